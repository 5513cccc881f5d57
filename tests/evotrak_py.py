"""The progress plot written in plain Python: the reference that the tests compare the module with.

Same signature, same globals (``matplotlib``, ``plt``, ``np``, each looked up at
every use) and the same steps in the same order as ``evokit.evotrak.evotrak``.
tests/helpers.py (``python_twin``) runs it under globals of a test's choosing;
bench/run.py also times it as it is and compiled with Cython from this very file.
"""

import matplotlib
import matplotlib.pyplot as plt
import numpy as np


def evotrak(ValueSet, Label, saveFlag, ax=None, gen=None, title='', save_path=''):
    """Draw the progress of a single-objective run (plain-Python reference)."""
    if ValueSet.shape[1] != 1:
        raise RuntimeError('error in evotrak: ValueSet must be n*1 numpy array. '
                           '(ValueSet必须是n行1列的Numpy类型列向量。)')
    if saveFlag != False and ax is not None:  # noqa: E712 -- compared, never converted
        raise RuntimeError('error in evotrak: The saveFlag must be False when ax is not None. '
                           '(当ax不为None时，saveFlag必须为False。)')

    matplotlib.rcParams['font.sans-serif'] = ['SimHei', 'Microsoft YaHei', 'PingFang SC', 'Heiti SC',
                                              'Noto Sans CJK SC', 'Source Han Sans SC',
                                              'WenQuanYi Zen Hei', 'Arial Unicode MS', 'DejaVu Sans']
    matplotlib.rcParams['font.family'] = 'sans-serif'
    matplotlib.rcParams['axes.unicode_minus'] = False

    if ax is None:
        ax = plt
    ax.cla()
    if gen is not None and gen >= 50:
        # The window of the last 50 generations.
        x = np.array(range(gen - 50, gen))
        y = ValueSet[gen - 50:gen]
    else:
        gen = ValueSet.shape[0]
        x = np.array(range(0, gen))
        y = ValueSet[0:gen]

    present = np.where(~np.isnan(y))[0]
    if len(present) == 1:
        i = present[0]
        plt.scatter(x[i], y[i], label=Label)
    else:
        ax.plot(x, y, label=Label)
    ax.xlabel('gen')
    ax.grid(True)
    ax.legend()

    if saveFlag == True:  # noqa: E712 -- 1 == True saves too
        plt.savefig(save_path + Label + '.png', dpi=600)
    plt.pause(0.1)
    plt.show()
    return ax
