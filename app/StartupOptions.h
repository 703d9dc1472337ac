#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace TamselApp {

struct StartupOptions {
    bool checkMode = false;
    QString checkOutputDirectory; // empty when not given
    bool outputWithoutCheck = false;
};

// Parses the command line. Help, version and malformed options are answered by the parser
// itself, which ends the process as QCommandLineParser::process does.
StartupOptions processCommandLine(const QCoreApplication &app);

// The one line printed when --check-ui-output comes without --check-ui.
QString checkOutputUsageLine();

// What the raw arguments ask for, read before any application object exists.
struct EarlyCommandLine {
    // Help, version or a usage error: answered without a display (answerCommandLine).
    bool answerWithoutDisplay = false;
    bool checkMode = false;
};

// `displayReachable`: whether a GUI application object could connect to a display at all.
// Arguments the parser refuses are left to the normal start while a display is reachable, since
// they may be Qt's own (-platform, -display, …), which only the GUI application object takes.
EarlyCommandLine readCommandLineEarly(const QStringList &arguments, bool displayReachable);
// Whether a GUI application object can start: a platform other than X11 was chosen, or an X
// display is named.
bool displayReachable();

// Answers help, version or the usage error on a core application object: prints what the parser
// or the shell prints and returns the exit code (help and version end the process in the parser).
int answerCommandLine(int &argc, char **argv);

} // namespace TamselApp
