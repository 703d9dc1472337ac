#include "SocialClient.h"
#include "SocialEndpoints.h"

#include <QTest>

using namespace PetSocial;

// The official endpoint and the scope origin name every user's scope directory and keyring item:
// a changed value silently moves them all.
class SocialEndpointsTest : public QObject {
    Q_OBJECT

private slots:
    void releaseValues()
    {
        QCOMPARE(QStringLiteral(TAMSEL_SOCIAL_RELEASE_ENDPOINT), QStringLiteral("https://social.pet-tamsel.invalid"));
        QCOMPARE(QStringLiteral(TAMSEL_SOCIAL_RELEASE_SCOPE_ENDPOINT), QStringLiteral("https://social-scope.pet-tamsel.invalid"));
        // The scope text is the URL's default formatting: no trailing slash is added.
        const QUrl scope(QStringLiteral(TAMSEL_SOCIAL_RELEASE_SCOPE_ENDPOINT));
        QCOMPARE(sha256Hex(scope.toString() + "|0f8fad5b-d9cb-469f-a165-70867728950e"),
                 QStringLiteral("3f885fc932bf197c7f4c5f3f0acd03a848407ede791e31cbbe4b09f360275d05"));
    }

    void thisBuild()
    {
#ifdef TAMSEL_TEST_SERVICES
        QCOMPARE(SocialClient::officialEndpoint().toString(), QStringLiteral("https://127.0.0.1:8443"));
        QCOMPARE(SocialClient::scopeUrlFor(SocialClient::officialEndpoint()).toString(), QStringLiteral("https://127.0.0.2:8443"));
#else
        QCOMPARE(SocialClient::officialEndpoint().toString(), QStringLiteral(TAMSEL_SOCIAL_ENDPOINT));
        QCOMPARE(SocialClient::scopeUrlFor(SocialClient::officialEndpoint()).toString(), QStringLiteral(TAMSEL_SOCIAL_SCOPE_ENDPOINT));
#endif
        const QUrl other(QStringLiteral("https://127.0.0.3:9"));
        QCOMPARE(SocialClient::scopeUrlFor(other), other);
        QVERIFY(SocialClient::officialEndpoint() != SocialClient::scopeUrlFor(SocialClient::officialEndpoint()));
    }
};

QTEST_GUILESS_MAIN(SocialEndpointsTest)
#include "tst_social_endpoints.moc"
