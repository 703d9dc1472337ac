/*
 * Checks the URL rules of the updater: which origin yields a feed, and which archive links are
 * accepted together with a feed. The rows hold host placeholders that are filled in before QUrl
 * parses the text, so the tables follow the configured hosts. An accepted archive on the download
 * host comes back as a request to the service that names the archive in its path item, and a
 * refusal comes back as an empty URL.
 */
#include "UpdateEndpoint.h"

#include <QtTest>

using namespace TamselSoftware;

// URLs are written with {S} for the configured service host and {D} for the download host.
namespace {
// Takes its text by value because QString::replace() edits in place. Text without placeholders,
// including the empty string, comes back unchanged.
QString expand(QString text)
{
    return text.replace(QLatin1String("{S}"), serviceOrigin().host())
        .replace(QLatin1String("{D}"), downloadOrigin().host());
}
QUrl url(const char *text) { return QUrl(expand(QString::fromUtf8(text))); }
// Still a template: it must pass through expand() or url() before it is used as an address.
const char *const kFeed = "https://{S}/v1/software?path=app/qt/macos/appcast.xml";
} // namespace

class UpdateEndpointTest : public QObject {
    Q_OBJECT

private slots:
    void originsAreDistinctHttpsHosts()
    {
        QCOMPARE(serviceOrigin().scheme(), QStringLiteral("https"));
        QCOMPARE(downloadOrigin().scheme(), QStringLiteral("https"));
        QVERIFY(!serviceOrigin().host().isEmpty());
        // The rows that swap {S} and {D} depend on this; with equal hosts they would no longer be
        // refusals.
        QVERIFY(serviceOrigin().host() != downloadOrigin().host());
    }

    void endpoints_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("valid");
        QTest::newRow("bare origin") << "https://{S}" << true;
        // With or without the slash the origin must give the same feed, so the path is not simply
        // appended to the text.
        QTest::newRow("root path") << "https://{S}/" << true;
        QTest::newRow("longer path") << "https://{S}/v1" << false;
        QTest::newRow("http") << "http://{S}" << false;
        // Port 443 is the https default and would reach the same server, yet writing it out is
        // refused.
        QTest::newRow("explicit 443") << "https://{S}:443" << false;
        QTest::newRow("other port") << "https://{S}:8443/" << false;
        QTest::newRow("user info") << "https://user@{S}" << false;
        // QUrl distinguishes an empty query from none, so a bare "?" counts as a query. The same
        // holds for a bare "#" and the fragment.
        QTest::newRow("empty query") << "https://{S}/?" << false;
        QTest::newRow("query") << "https://{S}/?a=b" << false;
        QTest::newRow("fragment") << "https://{S}/#top" << false;
        QTest::newRow("empty fragment") << "https://{S}/#" << false;
        QTest::newRow("download host") << "https://{D}" << false;
        QTest::newRow("empty") << "" << false;
    }

    // validEndpoint, and updateFeed over the same origins.
    void endpoints()
    {
        QFETCH(QString, origin);
        QFETCH(bool, valid);
        const QUrl u(expand(origin));
        QCOMPARE(validEndpoint(u), valid);
        QCOMPARE(updateFeed(u), valid ? url(kFeed) : QUrl());
        // The encoded text is compared as well, which pins the exact spelling of the address and
        // not just the equality of two QUrl objects.
        if (valid)
            QCOMPARE(updateFeed(u).toString(QUrl::FullyEncoded), expand(QString::fromLatin1(kFeed)));
    }

    void archives_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("expected"); // the path item of the result; empty: refused

        const QString feed = QString::fromLatin1(kFeed);
        const QString dir = QStringLiteral("https://{D}/app/qt/macos/");
        // The expected value has no leading slash: the URL path /app/qt/macos/tamsel-qt-1.0.zip
        // becomes the item app/qt/macos/tamsel-qt-1.0.zip.
        QTest::newRow("plain") << feed << dir + "tamsel-qt-1.0.zip" << "app/qt/macos/tamsel-qt-1.0.zip";
        QTest::newRow("underscore and dash") << feed << dir + "tamsel-qt-a_b-c.zip" << "app/qt/macos/tamsel-qt-a_b-c.zip";
        // Between "tamsel-qt-" and ".zip" there must be something that neither starts with a dash
        // nor holds two dots in a row: "1.0" and "a_b-c" pass, while "", "-1" and "1..2" do not.
        QTest::newRow("nothing after prefix") << feed << dir + "tamsel-qt-.zip" << "";
        QTest::newRow("dash after prefix") << feed << dir + "tamsel-qt--1.zip" << "";
        QTest::newRow("two dots") << feed << dir + "tamsel-qt-1..2.zip" << "";
        QTest::newRow("upper-case suffix") << feed << dir + "tamsel-qt-1.ZIP" << "";
        QTest::newRow("signature file") << feed << dir + "tamsel-qt-1.zip.sig" << "";
        QTest::newRow("no prefix") << feed << dir + "other-1.zip" << "";
        QTest::newRow("space") << feed << dir + "tamsel-qt-1 2.zip" << "";
        QTest::newRow("non-ASCII letter") << feed << dir + QString::fromUtf8("tamsel-qt-ä.zip") << "";
        // %25 is an encoded percent sign, so the decoded name is tamsel-qt-1%2.zip, which still
        // holds a percent sign.
        QTest::newRow("percent escape") << feed << dir + "tamsel-qt-1%252.zip" << "";
        QTest::newRow("sub-directory") << feed << dir + "beta/tamsel-qt-1.zip" << "";
        // Resolving the dots would lead back to the permitted directory, so a check on the
        // normalised path alone would let this through.
        QTest::newRow("dot-dot segment") << feed << dir + "../macos/tamsel-qt-1.zip" << "";
        QTest::newRow("query") << feed << dir + "tamsel-qt-1.zip?x=1" << "";
        QTest::newRow("empty query") << feed << dir + "tamsel-qt-1.zip?" << "";
        QTest::newRow("fragment") << feed << dir + "tamsel-qt-1.zip#f" << "";
        QTest::newRow("user info") << feed << "https://u@{D}/app/qt/macos/tamsel-qt-1.zip" << "";
        QTest::newRow("explicit 443") << feed << "https://{D}:443/app/qt/macos/tamsel-qt-1.zip" << "";
        QTest::newRow("http") << feed << "http://{D}/app/qt/macos/tamsel-qt-1.zip" << "";
        QTest::newRow("on the service host") << feed << "https://{S}/app/qt/macos/tamsel-qt-1.zip" << "";

        // The same archive as in the accepted "plain" row, so in the rows below the feed alone is
        // the reason for the refusal.
        const QString good = dir + "tamsel-qt-1.0.zip";
        QTest::newRow("feed with extra item") << feed + "&x=1" << good << "";
        // Both items carry the same value, and the repetition is still refused.
        QTest::newRow("feed with two paths") << feed + "&path=app/qt/macos/appcast.xml" << good << "";
        QTest::newRow("feed for another file") << "https://{S}/v1/software?path=app/qt/macos/other.xml" << good << "";
        QTest::newRow("feed on another path") << "https://{S}/v2/software?path=app/qt/macos/appcast.xml" << good << "";
        QTest::newRow("feed on another host") << "https://{D}/v1/software?path=app/qt/macos/appcast.xml" << good << "";
        QTest::newRow("feed with fragment") << feed + "#f" << good << "";
        QTest::newRow("feed with port") << "https://{S}:443/v1/software?path=app/qt/macos/appcast.xml" << good << "";
        QTest::newRow("empty feed") << "" << good << "";
    }

    void archives()
    {
        QFETCH(QString, feed);
        QFETCH(QString, archive);
        QFETCH(QString, expected);
        const QUrl result = authorizedArchive(QUrl(expand(feed)), QUrl(expand(archive)));
        // An empty expectation stands for a refusal. The message prints the URL that was returned
        // in its place, if there was one.
        if (expected.isEmpty()) {
            QVERIFY2(result.isEmpty(), qPrintable(result.toString()));
            return;
        }
        // Always the service: the feed with its one path item naming the archive.
        QCOMPARE(result.toString(QUrl::FullyEncoded),
                 expand(QStringLiteral("https://{S}/v1/software?path=") + expected));
    }
};

QTEST_GUILESS_MAIN(UpdateEndpointTest)
#include "tst_update_endpoint.moc"
