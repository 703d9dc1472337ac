#include "StartupOptions.h"

#include <QApplication>
#include <QQuickStyle>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCoreApplication::setOrganizationName(QStringLiteral("BrenholdTamsel"));
    QCoreApplication::setApplicationName(QStringLiteral("TamselQt"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("塔森"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.1"));

    const TamselApp::StartupOptions options = TamselApp::processCommandLine(app);
    if (options.outputWithoutCheck) {
        std::fprintf(stderr, "%s\n", TamselApp::checkOutputUsageLine().toLocal8Bit().constData());
        return 2;
    }
    return 0;
}
