#include "ApplicationIdentity.h"
#include "ApplicationShell.h"
#include "SceneGraphBackend.h"
#include "StartupOptions.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The social credential vault's process-wide interaction switch goes first once it exists.
    TamselApp::prepareProcess();
    QApplication app(argc, argv);
    TamselApp::applyApplicationIdentity();

    const TamselApp::StartupOptions options = TamselApp::processCommandLine(app);
    if (options.outputWithoutCheck) {
        std::fprintf(stderr, "%s\n", TamselApp::checkOutputUsageLine().toLocal8Bit().constData());
        return TamselApp::ExitUsage;
    }

    TamselApp::chooseSceneGraphBackend();
    TamselApp::ApplicationShell shell(options);
    if (const int code = shell.start(); code != TamselApp::StartupReady)
        return code;
    return app.exec();
}
