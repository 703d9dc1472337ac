/*
 * Tests the delegate by itself, with no engine or driver: the answers it gives to the engine's
 * questions and the way it rewrites a download request. A fixture puts it into an armed cycle by
 * setting its three callables, the feed and the permit; each test then takes one of these away or
 * alters the item. The feed and permit are per-cycle state: asking for a check spends the permit,
 * and the end of the cycle clears both. The callables can be emptied, and the delegate must then
 * refuse rather than call them.
 */
#include "TamselQtUpdaterDelegate.h"
#include "UpdateEndpoint.h"
#include "UpdateItems.h"

#include <QNetworkRequest>
#include <QtTest>

using namespace TamselSoftware;

// Lets UpdateCheck be the type of a test data column. The macro has to stand at global scope,
// hence the qualified name.
Q_DECLARE_METATYPE(TamselSoftware::UpdateCheck)

namespace {

QUrl feedUrl() { return updateFeed(serviceOrigin()); }

// The path must begin with a slash, since QUrl treats a host followed by a relative path as
// invalid.
QUrl onDownloadHost(const QString &path)
{
    QUrl u = downloadOrigin();
    u.setPath(path);
    return u;
}

// A delegate in a running cycle, its predicates read from the fixture.
struct Fixture {
    bool current = true;
    bool ready = true;
    QStringList reports;
    // Its callables capture the fixture, so a Fixture must not be copied or moved once it is
    // built.
    TamselQtUpdaterDelegate delegate;

    Fixture()
    {
        delegate.current = [this] { return current; };
        delegate.installReady = [this] { return ready; };
        delegate.report = [this](const QString &text) { reports << text; };
        delegate.feed = feedUrl();
        // Armed by hand here. Tests of a refusal start from this state, so that one removed
        // condition explains the result.
        delegate.permit = true;
    }
};

} // namespace

class UpdaterDelegateTest : public QObject {
    Q_OBJECT

private slots:
    void refusalError()
    {
        const UpdateError e = TamselQtUpdaterDelegate::refusalError();
        QCOMPARE(e.domain, QStringLiteral("TamselQtUpdate"));
        QCOMPARE(e.code, 1);
        QCOMPARE(e.description, QStringLiteral("更新授权已变化或来源不适用于此客户端，请重新检查。"));
    }

    void allowedItem_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("valid item") << "" << true;
        QTest::newRow("no item") << "null" << false;
        QTest::newRow("no predicate") << "no-current" << false;
        QTest::newRow("stale cycle") << "stale" << false;
        // The statuses on both sides of 1 are refused, so a test for "not zero" would not be
        // enough.
        QTest::newRow("signature not checked") << "status=0" << false;
        QTest::newRow("signature failed") << "status=2" << false;
        QTest::newRow("information only") << "information-only" << false;
        QTest::newRow("archive on the service host") << "service-host" << false;
        QTest::newRow("archive name refused") << "name" << false;
        // The feed also marks a running cycle: clearing it refuses an item that is otherwise
        // valid.
        QTest::newRow("outside a cycle") << "no-feed" << false;
    }

    // allowedItem, and shouldProceedWithUpdate with its refusal error over the same items.
    void allowedItem()
    {
        QFETCH(QString, change);
        QFETCH(bool, allowed);
        Fixture f;
        std::shared_ptr<UpdateItem> item = TestSupport::allowedUpdateItem();
        // At most one branch runs, so a refusal has a single cause. In the status rows mid(7) cuts
        // off the seven characters of "status=", which turns "status=2" into 2.
        if (change == QLatin1String("null"))
            item.reset();
        else if (change == QLatin1String("no-current"))
            f.delegate.current = nullptr;
        else if (change == QLatin1String("stale"))
            f.current = false;
        else if (change.startsWith(QLatin1String("status=")))
            item->signingValidationStatus = change.mid(7).toInt();
        else if (change == QLatin1String("information-only"))
            item->informationOnly = true;
        else if (change == QLatin1String("service-host"))
            item->fileURL.setHost(serviceOrigin().host());
        else if (change == QLatin1String("name"))
            item->fileURL = onDownloadHost(QStringLiteral("/app/qt/macos/tamsel-qt-1..2.zip"));
        else if (change == QLatin1String("no-feed"))
            f.delegate.feed = QUrl();

        QCOMPARE(f.delegate.allowedItem(item), allowed);
        UpdateError error;
        QCOMPARE(f.delegate.shouldProceedWithUpdate(item, UpdateCheck::UserInitiated, &error), allowed);
        // An accepted item must leave the fresh error at code 0; a refusal fills in code 1 from
        // refusalError().
        QCOMPARE(error.code, allowed ? 0 : 1);
        // Asking again gives the same answer, unlike the one-time permit for a check, and the
        // error pointer may be null.
        QCOMPARE(f.delegate.shouldProceedWithUpdate(item, UpdateCheck::UserInitiated, nullptr), allowed);
    }

    void permit_data()
    {
        QTest::addColumn<UpdateCheck>("kind");
        QTest::addColumn<bool>("permit");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("feed");
        QTest::addColumn<bool>("allowed");
        // The rows below differ from this one in a single column besides the result, so each
        // refusal can be traced to that condition.
        QTest::newRow("user check") << UpdateCheck::UserInitiated << true << true << true << true;
        QTest::newRow("background check") << UpdateCheck::Background << true << true << true << false;
        QTest::newRow("information check") << UpdateCheck::InformationOnly << true << true << true << false;
        QTest::newRow("not armed") << UpdateCheck::UserInitiated << false << true << true << false;
        QTest::newRow("stale") << UpdateCheck::UserInitiated << true << false << true << false;
        QTest::newRow("no feed") << UpdateCheck::UserInitiated << true << true << false << false;
    }

    // One check per arming, whatever its outcome; a refusal carries the refusal error.
    void permit()
    {
        QFETCH(UpdateCheck, kind);
        QFETCH(bool, permit);
        QFETCH(bool, current);
        QFETCH(bool, feed);
        QFETCH(bool, allowed);
        Fixture f;
        f.delegate.permit = permit;
        f.current = current;
        if (!feed)
            f.delegate.feed = QUrl();
        UpdateError error;
        QCOMPARE(f.delegate.mayPerformUpdateCheck(kind, &error), allowed);
        // Holds for refused checks too: a background check is turned down and still uses up the
        // permit.
        QVERIFY(!f.delegate.permit);
        QCOMPARE(error.domain, allowed ? QString() : QStringLiteral("TamselQtUpdate"));
        // The second ask in the same cycle is refused, also without an error pointer.
        QVERIFY(!f.delegate.mayPerformUpdateCheck(UpdateCheck::UserInitiated, nullptr));
    }

    void fixedAnswers()
    {
        Fixture f;
        QVERIFY(!f.delegate.shouldPromptForPermissionToCheckForUpdates());
        QVERIFY(!f.delegate.shouldDownloadReleaseNotes(TestSupport::allowedUpdateItem()));
        // The engine is given the encoded form as a string. Without a feed the string is empty.
        QCOMPARE(f.delegate.feedURLString(), QString::fromUtf8(feedUrl().toEncoded()));
        f.delegate.feed = QUrl();
        QCOMPARE(f.delegate.feedURLString(), QString());
    }

    void downloadRewrite_data()
    {
        QTest::addColumn<bool>("current");
        QTest::addColumn<QString>("requested"); // path on the download host, or a full URL
        QTest::addColumn<QString>("target");    // empty: the denied URL
        // The expected address is the feed with its file name exchanged:
        // path=app/qt/macos/appcast.xml becomes path=app/qt/macos/tamsel-qt-0.2.2.zip. This relies
        // on "appcast.xml" occurring once in the feed.
        const QString authorized = updateFeed(serviceOrigin()).toString(QUrl::FullyEncoded)
                                       .replace(QLatin1String("appcast.xml"), QLatin1String("tamsel-qt-0.2.2.zip"));
        QTest::newRow("authorized") << true << "/app/qt/macos/tamsel-qt-0.2.2.zip" << authorized;
        QTest::newRow("stale cycle") << false << "/app/qt/macos/tamsel-qt-0.2.2.zip" << "";
        QTest::newRow("refused name") << true << "/app/qt/macos/tamsel-qt-1..2.zip" << "";
        // The path is the permitted one, so the host alone causes the refusal. The .invalid domain
        // is reserved and never resolves.
        QTest::newRow("other host") << true << "https://elsewhere.invalid/app/qt/macos/tamsel-qt-0.2.2.zip" << "";
    }

    // Every download is rewritten: to the service, or to a URL that cannot load; never with
    // cookies and never from a cache.
    void downloadRewrite()
    {
        QFETCH(bool, current);
        QFETCH(QString, requested);
        QFETCH(QString, target);
        Fixture f;
        f.current = current;
        QNetworkRequest request(requested.startsWith(QLatin1Char('/')) ? onDownloadHost(requested) : QUrl(requested));
        // Starts from the opposite settings so that the delegate has to overwrite them. For the
        // cache this matters: AlwaysNetwork is 0, and an unset attribute also reads as 0 through
        // toInt(), so without PreferCache the check below would pass even if nothing had been
        // written.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        // The item is the same allowed one in all rows; what varies is the request's URL and the
        // current flag.
        f.delegate.willDownloadUpdate(TestSupport::allowedUpdateItem(), request);
        QCOMPARE(request.url().toString(QUrl::FullyEncoded),
                 target.isEmpty() ? QStringLiteral("tamsel-update-denied:///invalid") : target);
        // These checks run for denied rows as well, so the cookie and cache settings must not
        // depend on whether the URL was accepted.
        QCOMPARE(request.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt(), int(QNetworkRequest::Manual));
        QCOMPARE(request.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt(), int(QNetworkRequest::Manual));
        QCOMPARE(request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
                 int(QNetworkRequest::AlwaysNetwork));
    }

    void relaunch_data()
    {
        QTest::addColumn<bool>("current");
        QTest::addColumn<int>("ready"); // -1: no predicate
        QTest::addColumn<bool>("allowed");
        QTest::newRow("current and ready") << true << 1 << true;
        QTest::newRow("not ready") << true << 0 << false;
        QTest::newRow("no readiness predicate") << true << -1 << false;
        // Readiness alone is not enough: a stale cycle refuses the relaunch even when the
        // installation could go ahead.
        QTest::newRow("stale though ready") << false << 1 << false;
    }

    void relaunch()
    {
        QFETCH(bool, current);
        QFETCH(int, ready);
        QFETCH(bool, allowed);
        Fixture f;
        f.current = current;
        // -1 also stores false here, but that value is never read because the predicate is removed
        // just below.
        f.ready = ready == 1;
        if (ready < 0)
            f.delegate.installReady = nullptr;
        QCOMPARE(f.delegate.shouldRelaunchApplication(), allowed);
    }

    void endOfCycle_data()
    {
        QTest::addColumn<bool>("withError");
        QTest::addColumn<QString>("text");
        QTest::newRow("finished") << false << QStringLiteral("软件更新检查已结束。");
        QTest::newRow("failed") << true << QStringLiteral("更新检查未完成，当前安装仍保留。");
    }

    void endOfCycle()
    {
        QFETCH(bool, withError);
        QFETCH(QString, text);
        Fixture f;
        // None of these values appears in the expected text, so the report must be a fixed
        // sentence and not the engine's own description.
        const UpdateError error { QStringLiteral("x"), 3, QStringLiteral("y") };
        f.delegate.didFinishUpdateCycle(UpdateCheck::UserInitiated, withError ? &error : nullptr);
        QCOMPARE(f.reports, QStringList { text });
        // The fixture had set both, so finding them cleared is the work of didFinishUpdateCycle().
        QVERIFY(!f.delegate.permit);
        QVERIFY(f.delegate.feed.isEmpty());
        // With the callables emptied (the driver is gone) a late end reports nothing, and
        // everything is refused.
        f.delegate.report = nullptr;
        f.delegate.current = nullptr;
        f.delegate.didFinishUpdateCycle(UpdateCheck::UserInitiated, nullptr);
        // Still the single report from the first end of cycle.
        QCOMPARE(f.reports.size(), 1);
        // The end of the cycle cleared both, so they are set again; otherwise the refusals below
        // could come from them and not from the emptied predicate.
        f.delegate.feed = feedUrl();
        f.delegate.permit = true;
        QVERIFY(!f.delegate.mayPerformUpdateCheck(UpdateCheck::UserInitiated, nullptr));
        QVERIFY(!f.delegate.allowedItem(TestSupport::allowedUpdateItem()));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(UpdaterDelegateTest)
#include "tst_updater_delegate.moc"
