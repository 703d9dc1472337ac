/*
 * Reads the command line at two points of a start. readCommandLineEarly works on bare arguments
 * and never ends the process; processCommandLine needs an application object and may end it. Both
 * use the same Parser, so they know the same options. answerCommandLine serves the cases that need
 * no display.
 */
#include "StartupOptions.h"

#include "ApplicationIdentity.h"
#include "ApplicationShell.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace TamselApp {

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption check{QStringLiteral("check-ui"),
                             QStringLiteral("Load the QA farm offscreen with temporary guest data and muted audio.")};
    QCommandLineOption output{QStringLiteral("check-ui-output"),
                              QStringLiteral("Save offscreen QA evidence to this directory (requires --check-ui)."),
                              QStringLiteral("directory")};

    // The parser member is declared first and so is built first; help and version are initialised
    // by calls on it.
    Parser() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.addOption(check);
        parser.addOption(output);
    }

    StartupOptions options() const
    {
        StartupOptions options;
        options.checkMode = parser.isSet(check);
        if (parser.isSet(output))
            options.checkOutputDirectory = parser.value(output);
        // Output without check mode is only recorded here; the caller turns it into a usage error.
        options.outputWithoutCheck = parser.isSet(output) && !options.checkMode;
        return options;
    }
};

} // namespace

StartupOptions processCommandLine(const QCoreApplication &app)
{
    Parser p;
    p.parser.process(app);
    return p.options();
}

QString checkOutputUsageLine()
{
    return QStringLiteral("Usage: %1 --check-ui [--check-ui-output directory]")
        .arg(QCoreApplication::applicationName());
}

EarlyCommandLine readCommandLineEarly(const QStringList &arguments, bool displayReachable)
{
    Parser p;
    EarlyCommandLine early;
    // parse() reports failure instead of exiting. With no display the error is answered at once,
    // as the normal start could not get far enough to do so.
    if (!p.parser.parse(arguments)) {
        early.answerWithoutDisplay = !displayReachable;
        return early;
    }
    const StartupOptions options = p.options();
    early.checkMode = options.checkMode;
    // addHelpOption() also registers --help-all, which isSet(p.help) does not cover.
    early.answerWithoutDisplay = p.parser.isSet(p.help) || p.parser.isSet(QStringLiteral("help-all"))
        || p.parser.isSet(p.version) || options.outputWithoutCheck;
    return early;
}

// "wayland" gives true without a look at DISPLAY, while "xcb" or no choice needs DISPLAY to be
// non-empty.
bool displayReachable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Without a choice the process runs on X11 (see prepareProcess).
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    return !qgetenv("DISPLAY").isEmpty();
}

// A return of -1 is not an exit code: it tells the caller to go on with the normal start.
int answerCommandLine(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    applyApplicationNames();
    const StartupOptions options = processCommandLine(app);
    if (options.outputWithoutCheck) {
        std::fprintf(stderr, "%s\n", checkOutputUsageLine().toLocal8Bit().constData());
        return ExitUsage;
    }
    // Only reached when the early reading and the parser disagree; the normal start takes over.
    return -1;
}

} // namespace TamselApp
