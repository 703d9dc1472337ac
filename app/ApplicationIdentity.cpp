#include "ApplicationIdentity.h"

#include "CredentialVault.h"
#include "SettingsWindowChrome.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QQuickStyle>

#include <cstdio>
#include <malloc.h>

#ifdef TAMSEL_TEST_SERVICES
#include "TestServiceTrust.h"
#endif

namespace TamselApp {

void prepareProcess(bool checkMode)
{
    PetSocial::CredentialVault::disableUserInteraction();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", checkMode ? QByteArrayLiteral("offscreen") : QByteArrayLiteral("xcb"));
    QImageReader::setAllocationLimit(256);
    // Decoded pet pages, their conversions and the compressed input are megabytes each and short
    // lived. glibc would raise its mmap threshold after the first one is freed and serve the rest
    // from its heaps, which keep the freed pages resident; a fixed threshold above a frame (a few
    // hundred kilobytes, cut and uploaded many times a second, best served from the heap without
    // a fresh mapping each time) hands every page-sized buffer back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

void returnFreedMemory()
{
    malloc_trim(0);
}

void applyApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("BrenholdTamsel"));
    QCoreApplication::setApplicationName(QStringLiteral("TamselQt"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.2.1"));
}

void applyApplicationIdentity()
{
#ifdef TAMSEL_TEST_SERVICES
    // Test builds talk to local servers whose throw-away CA is named by TAMSEL_TEST_CA_FILE.
    if (!TamselResources::trustTestCertificateAuthority())
        std::fputs("Test CA file unreadable; local services will not be trusted.\n", stderr);
#endif
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    applyApplicationNames();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("塔森"));
    QGuiApplication::setWindowIcon(productIcon());
}

int installChineseTranslations()
{
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    int loaded = 0;
    for (const char *catalogue : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), directory)
            && QCoreApplication::installTranslator(translator)) {
            ++loaded;
        } else {
            delete translator;
        }
    }
    return loaded;
}

} // namespace TamselApp
