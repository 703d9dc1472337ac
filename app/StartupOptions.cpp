#include "StartupOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace TamselApp {

StartupOptions processCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption check(QStringLiteral("check-ui"),
                                   QStringLiteral("Load the QA farm offscreen with temporary guest data and muted audio."));
    const QCommandLineOption output(QStringLiteral("check-ui-output"),
                                    QStringLiteral("Save offscreen QA evidence to this directory (requires --check-ui)."),
                                    QStringLiteral("directory"));
    parser.addOption(check);
    parser.addOption(output);
    parser.process(app);

    StartupOptions options;
    options.checkMode = parser.isSet(check);
    if (parser.isSet(output))
        options.checkOutputDirectory = parser.value(output);
    options.outputWithoutCheck = parser.isSet(output) && !options.checkMode;
    return options;
}

QString checkOutputUsageLine()
{
    return QStringLiteral("Usage: %1 --check-ui [--check-ui-output directory]")
        .arg(QCoreApplication::applicationName());
}

} // namespace TamselApp
