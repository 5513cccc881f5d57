// Where the module's failures are reported: the source path, the two
// function names, and the table of every statement whose failure is
// reported, by name, line and the statement it stands for. tests/paths.py
// keeps its own table, written from the behaviour, under the same names in
// Python's spelling (kColumnCheck there is COLUMN_CHECK).
#ifndef EVOKIT_REPORTED_LINES_H
#define EVOKIT_REPORTED_LINES_H

// The file name of the function's code object and of every traceback entry.
constexpr const char kSourcePath[] = "evokit\\evotrak";
// The function names of a failing call of `evotrak` and of a failing
// initialisation.
constexpr const char kFunctionName[] = "evotrak.evotrak";
constexpr const char kInitName[] = "init evotrak";

// X(name, line, statement). Lines 1 to 7 are the module's top level, the
// rest the body of `evotrak`. The binding shares line 7 with the definition.
#define EVOTRAK_REPORTED_LINES(X)                                                          \
    X(ModuleSetUp, 1, "the module's set-up, and __test__ = {}")                            \
    X(ImportMatplotlib, 3, "import matplotlib")                                            \
    X(ImportPyplot, 4, "import matplotlib.pyplot as plt")                                  \
    X(ImportNumpy, 5, "import numpy as np")                                                \
    X(Definition, 7,                                                                       \
      "def evotrak(ValueSet, Label, saveFlag, ax=None, gen=None, title='', save_path=''):") \
    X(Binding, 7, "binding a call's arguments to the seven parameters")                    \
    X(ColumnCheck, 48, "if ValueSet.shape[1] != 1:")                                       \
    X(ColumnError, 49, "    raise RuntimeError('... n*1 numpy array ...')")                \
    X(SaveCheck, 51, "if saveFlag != False and ax is not None:")                           \
    X(SaveError, 52, "    raise RuntimeError('... saveFlag must be False ...')")           \
    X(FontList, 55, "matplotlib.rcParams['font.sans-serif'] = [...]")                      \
    X(FontFamily, 56, "matplotlib.rcParams['font.family'] = 'sans-serif'")                 \
    X(UnicodeMinus, 58, "matplotlib.rcParams['axes.unicode_minus'] = False")               \
    X(DefaultTarget, 62, "if ax is None: ax = plt")                                        \
    X(Clear, 63, "ax.cla()")                                                               \
    X(ModeCheck, 64, "if gen is not None and gen >= 50:")                                  \
    X(WindowX, 65, "    x = np.array(range(gen - 50, gen))")                               \
    X(WindowY, 66, "    y = ValueSet[gen - 50:gen]")                                       \
    X(RowCount, 68, "    gen = ValueSet.shape[0]")                                         \
    X(AllX, 69, "    x = np.array(range(0, gen))")                                         \
    X(AllY, 70, "    y = ValueSet[0:gen]")                                                 \
    X(ValueCount, 71, "if len(np.where(~np.isnan(y))[0]) == 1:")                           \
    X(Scatter, 72, "    plt.scatter(..., label=Label)")                                    \
    X(Plot, 74, "    ax.plot(x, y, label=Label)")                                          \
    X(Xlabel, 75, "ax.xlabel('gen')")                                                      \
    X(Grid, 76, "ax.grid(True)")                                                           \
    X(Legend, 78, "ax.legend()")                                                           \
    X(SaveTest, 81, "if saveFlag == True:")                                                \
    X(Savefig, 82, "    plt.savefig(save_path + Label + '.png', dpi=600)")                 \
    X(Pause, 85, "plt.pause(0.1)")                                                         \
    X(Show, 86, "plt.show()")

// A reported statement: ReportedLine::kColumnCheck and so on.
#define EVOTRAK_REPORTED_LINE_NAME(name, line, statement) k##name,
enum class ReportedLine : int { EVOTRAK_REPORTED_LINES(EVOTRAK_REPORTED_LINE_NAME) kCount };
#undef EVOTRAK_REPORTED_LINE_NAME

constexpr int kReportedLineCount = static_cast<int>(ReportedLine::kCount);

#define EVOTRAK_REPORTED_LINE_NUMBER(name, line, statement) line,
constexpr int kLineNumbers[kReportedLineCount] = {
    EVOTRAK_REPORTED_LINES(EVOTRAK_REPORTED_LINE_NUMBER)};
#undef EVOTRAK_REPORTED_LINE_NUMBER

// The source line that a failure of the statement reports.
constexpr int line_number(ReportedLine statement) noexcept {
    return kLineNumbers[static_cast<int>(statement)];
}

#endif  // EVOKIT_REPORTED_LINES_H
