#include "ApplicationIdentity.h"

#include "SettingsWindowChrome.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickStyle>

namespace TamselApp {

void prepareProcess()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    QImageReader::setAllocationLimit(256);
}

void applyApplicationIdentity()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCoreApplication::setOrganizationName(QStringLiteral("BrenholdTamsel"));
    QCoreApplication::setApplicationName(QStringLiteral("TamselQt"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("塔森"));
    QGuiApplication::setWindowIcon(productIcon());
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.1"));
}

} // namespace TamselApp
