#include "ApplicationIdentity.h"

#include "CredentialVault.h"
#include "SettingsWindowChrome.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickStyle>

#ifdef TAMSEL_TEST_SERVICES
#include "TestServiceTrust.h"

#include <cstdio>
#endif

namespace TamselApp {

void prepareProcess()
{
    PetSocial::CredentialVault::disableUserInteraction();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    QImageReader::setAllocationLimit(256);
}

void applyApplicationIdentity()
{
#ifdef TAMSEL_TEST_SERVICES
    // Test builds talk to local servers whose throw-away CA is named by TAMSEL_TEST_CA_FILE.
    if (!PetSocial::trustTestCertificateAuthority())
        std::fputs("Test CA file unreadable; local services will not be trusted.\n", stderr);
#endif
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCoreApplication::setOrganizationName(QStringLiteral("BrenholdTamsel"));
    QCoreApplication::setApplicationName(QStringLiteral("TamselQt"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("塔森"));
    QGuiApplication::setWindowIcon(productIcon());
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.1"));
}

} // namespace TamselApp
