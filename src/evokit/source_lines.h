// Where the module's failures are reported: the source path, the two
// function names and the line of every statement whose failure is reported,
// each named once beside the statement it stands for.
#ifndef EVOKIT_SOURCE_LINES_H
#define EVOKIT_SOURCE_LINES_H

// The file name of the function's code object and of every traceback entry.
constexpr const char kSourcePath[] = "evokit\\evotrak";
// A failure of a call of `evotrak`, and of the module's initialisation.
constexpr const char kFunctionName[] = "evotrak.evotrak";
constexpr const char kInitName[] = "init evotrak";

namespace source_line {
// The module's top level.
constexpr int kModuleSetUp = 1;        // the module's set-up, and `__test__ = {}`
constexpr int kImportMatplotlib = 3;   // import matplotlib
constexpr int kImportPyplot = 4;       // import matplotlib.pyplot as plt
constexpr int kImportNumpy = 5;        // import numpy as np
constexpr int kDefEvotrak = 7;         // def evotrak(ValueSet, Label, saveFlag, ax=None, gen=None,
                                       //             title='', save_path=''):
                                       // also where a call's arguments are bound
// The body of `evotrak`.
constexpr int kColumnCheck = 48;       // if ValueSet.shape[1] != 1:
constexpr int kColumnError = 49;       //     raise RuntimeError('... n*1 numpy array ...')
constexpr int kSaveCheck = 51;         // if saveFlag != False and ax is not None:
constexpr int kSaveError = 52;         //     raise RuntimeError('... saveFlag must be False ...')
constexpr int kFontList = 55;          // matplotlib.rcParams['font.sans-serif'] = [...]
constexpr int kFontFamily = 56;        // matplotlib.rcParams['font.family'] = 'sans-serif'
constexpr int kUnicodeMinus = 58;      // matplotlib.rcParams['axes.unicode_minus'] = False
constexpr int kDefaultTarget = 62;     // if ax is None: ax = plt
constexpr int kClear = 63;             // ax.cla()
constexpr int kModeCheck = 64;         // if gen is not None and gen >= 50:
constexpr int kWindowX = 65;           //     x = np.array(range(gen - 50, gen))
constexpr int kWindowY = 66;           //     y = ValueSet[gen - 50:gen]
constexpr int kRowCount = 68;          //     gen = ValueSet.shape[0]
constexpr int kAllX = 69;              //     x = np.array(range(0, gen))
constexpr int kAllY = 70;              //     y = ValueSet[0:gen]
constexpr int kValueCount = 71;        // if len(np.where(~np.isnan(y))[0]) == 1:
constexpr int kScatter = 72;           //     plt.scatter(..., label=Label)
constexpr int kPlot = 74;              //     ax.plot(x, y, label=Label)
constexpr int kXLabel = 75;            // ax.xlabel('gen')
constexpr int kGrid = 76;              // ax.grid(True)
constexpr int kLegend = 78;            // ax.legend()
constexpr int kSaveTest = 81;          // if saveFlag == True:
constexpr int kSavefig = 82;           //     plt.savefig(save_path + Label + '.png', dpi=600)
constexpr int kPause = 85;             // plt.pause(0.1)
constexpr int kShow = 86;              // plt.show()
}  // namespace source_line

#endif  // EVOKIT_SOURCE_LINES_H
