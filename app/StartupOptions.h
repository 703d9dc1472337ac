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

} // namespace TamselApp
