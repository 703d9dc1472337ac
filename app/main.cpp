#include "ApplicationIdentity.h"
#include "ApplicationShell.h"
#include "StartupOptions.h"

#include <QApplication>

#ifdef TAMSEL_TEST_SERVICES
#include "TestServiceTrust.h"
#endif

#include <cstdio>

int main(int argc, char **argv)
{
    // The social credential vault's process-wide interaction switch goes first once it exists.
    TamselApp::prepareProcess();
    QApplication app(argc, argv);
    TamselApp::applyApplicationIdentity();
#ifdef TAMSEL_TEST_SERVICES
    if (!TamselResources::trustTestCertificateAuthority())
        std::fprintf(stderr, "TAMSEL_TEST_CA_FILE holds no readable certificate\n");
#endif

    const TamselApp::StartupOptions options = TamselApp::processCommandLine(app);
    if (options.outputWithoutCheck) {
        std::fprintf(stderr, "%s\n", TamselApp::checkOutputUsageLine().toLocal8Bit().constData());
        return TamselApp::ExitUsage;
    }

    TamselApp::ApplicationShell shell(options);
    if (const int code = shell.start(); code != TamselApp::StartupReady)
        return code;
    return app.exec();
}
