#include "ApplicationIdentity.h"
#include "ApplicationShell.h"
#include "InstallOutcome.h"
#include "SceneGraphBackend.h"
#include "StartupOptions.h"
#include "TerminationSignals.h"

#include <QApplication>

#ifdef TAMSEL_TEST_SERVICES
#include "TestDriver.h"
#endif

#include <cstdio>

namespace {

QStringList rawArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    // The installer's word is for this start alone: out of the environment before anything (a bus
    // launcher, a shortcut, the next installer) could inherit it.
    const QByteArray installerWord = TamselSoftware::InstallOutcome::takeFromEnvironment();
    // Help, version and usage errors need no display: a GUI application object would abort
    // without one before the parser could answer.
    const TamselApp::EarlyCommandLine early =
        TamselApp::readCommandLineEarly(rawArguments(argc, argv), TamselApp::displayReachable());
    if (early.answerWithoutDisplay) {
        if (const int code = TamselApp::answerCommandLine(argc, argv); code >= 0)
            return code;
    }
    // The social credential vault's process-wide interaction switch goes first once it exists.
    TamselApp::prepareProcess(early.checkMode);
    QApplication app(argc, argv);
    TamselApp::applyApplicationIdentity();

    const TamselApp::StartupOptions options = TamselApp::processCommandLine(app);
    if (options.outputWithoutCheck) {
        std::fprintf(stderr, "%s\n", TamselApp::checkOutputUsageLine().toLocal8Bit().constData());
        return TamselApp::ExitUsage;
    }
    // From here on Ctrl+C, a logout or `kill` quit as the application's own quit does; it outlives
    // the shell, so that one more during the shell's end still ends the process at once.
    TamselApp::TerminationSignals termination(options.checkMode);
    TamselApp::installChineseTranslations();

    TamselApp::chooseSceneGraphBackend();
    TamselApp::ApplicationShell shell(options);
    shell.setInstallerWord(installerWord);
    if (const int code = shell.start(); code != TamselApp::StartupReady)
        return code;
#ifdef TAMSEL_TEST_SERVICES
    const auto driver = TamselApp::TestDriver::fromEnvironment();
#endif
    return termination.runEventLoop();
}
