/*
 * Checks how a ResourceSession fetches from a local HTTPS server that can be told to misbehave.
 * One server lasts for the whole run: initTestCase starts it and makes this process trust it, and
 * init clears its rules and log before each test and data row. A test sets its rules, runs the
 * fetch on a pool thread through fetchOffThread, and compares the error text, the bytes or the
 * requests the server logged.
 */
#include "HangLimits.h"
#include "LocalHttpsServer.h"
#include "ResourceGateway.h"
#include "TempRoot.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

using TamselUpdates::ResourceGateway;
using TamselUpdates::ResourceSession;

namespace {

const QString scope = QString(64, QLatin1Char('f'));
const QString document = QStringLiteral("content/protected-v1.json");
// The last part is not the digest of the bytes served under it, so these tests cover the transport
// and not the content.
const QString asset = QStringLiteral("assets/") + QString(64, QLatin1Char('b'));

// The outcome of one fetch. An empty error means success, and finishedAtMs stays 0 unless a clock
// was passed in.
struct Fetched {
    QByteArray bytes;
    QString error;
    qint64 finishedAtMs = 0;
};

// Runs fetch on a pool thread, as the content worker does, while the GUI thread's loop keeps
// running for timers that act on the gateway meanwhile.
Fetched fetchOffThread(const std::shared_ptr<const ResourceSession> &session, const QString &path, qint64 maxBytes,
                       const QElapsedTimer *clock = nullptr)
{
    // The task copies the session pointer and the path. The clock is only pointed to, which holds
    // because this function doesn't return before the task is done.
    QFuture<Fetched> future = QtConcurrent::run([=] {
        Fetched result;
        try {
            // A failed fetch throws. The catch turns that into text here, so the tests can compare
            // messages and no exception crosses threads.
            result.bytes = session->fetch(path, maxBytes, 17);
        } catch (const std::exception &error) {
            result.error = QString::fromUtf8(error.what());
        }
        // Read on the pool thread, because the loop below notices the end only at its next 5 ms
        // step.
        result.finishedAtMs = clock ? clock->elapsed() : 0;
        return result;
    });
    // Waiting in result() would block the event loop, and the timer that invalidates a gateway
    // during a fetch would not fire.
    while (!future.isFinished())
        QTest::qWait(5);
    return future.result();
}

// Adds the path a rule applies to. The default "*" covers whichever path the test asks for.
QJsonObject rule(const QJsonObject &knobs, const QString &path = QStringLiteral("*"))
{
    QJsonObject r = knobs;
    r.insert(QStringLiteral("path"), path);
    return r;
}

} // namespace

class ContentDownloadTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;
    // Declared after the root, so it is destroyed first and doesn't outlive the directory it
    // serves from.
    TestSupport::LocalHttpsServer m_server;

    // A server that can't start counts as a skip with its reason, since that says nothing about
    // the fetch itself.
    void startOrSkip(TestSupport::LocalHttpsServer::Certificate certificate)
    {
        QString why;
        if (!m_server.start(m_root.path(), &why, certificate))
            QSKIP(qPrintable(why));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_root.write(document, "{\"payload\":\"\",\"signature\":\"\"}");
        m_root.write(asset, QByteArray(5000, 'a'));
        startOrSkip(TestSupport::LocalHttpsServer::Certificate::Trusted);
        // Without this the server's certificate would be refused and the fetches meant to succeed
        // would fail.
        QVERIFY(m_server.trustInThisProcess());
    }

    // Tests compare the exact number of requests, so entries left by an earlier one would break
    // them.
    void init()
    {
        m_server.setRules({});
        m_server.clearLog();
    }

    void aListedPathIsFetchedWithAPlainGet()
    {
        const ResourceGateway gateway(scope);
        const Fetched fetched = fetchOffThread(gateway.begin(), document, 1000);
        QCOMPARE(fetched.error, QString());
        QCOMPARE(fetched.bytes, m_root.read(document));
        const QList<QJsonObject> requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0]["method"].toString(), QStringLiteral("GET"));
        QCOMPARE(requests[0]["path"].toString(), QLatin1Char('/') + document);
        QCOMPARE(requests[0]["body"].toString(), QString());
        // The file is exactly 5,000 bytes long, which shows that the limit itself is still
        // allowed.
        QVERIFY(fetchOffThread(gateway.begin(), asset, 5000).error.isEmpty());
    }

    void answersOfTheService_data()
    {
        QTest::addColumn<QJsonObject>("knobs");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("expected");
        // Only a 403 is reported as a denial; the other error statuses share one message. A 204 is
        // a success in HTTP but is refused here as well.
        QTest::newRow("403") << QJsonObject{{"status", 403}} << qint64(1000) << "Resource request denied";
        QTest::newRow("404") << QJsonObject{{"status", 404}} << qint64(1000) << "Resource transport failed";
        QTest::newRow("500") << QJsonObject{{"status", 500}} << qint64(1000) << "Resource transport failed";
        QTest::newRow("204") << QJsonObject{{"status", 204}} << qint64(1000) << "Resource request failed";
        // Both this body and the next are over the limit of 1,000 bytes, but they end with
        // different messages, so each size has its own row.
        QTest::newRow("20,000 bytes for 1,000") << QJsonObject{{"bodyBytes", 20000}} << qint64(1000)
                                                << "Resource request failed";
        QTest::newRow("40,000 bytes for 1,000") << QJsonObject{{"bodyBytes", 40000}} << qint64(1000)
                                                << "Resource response exceeds bound";
        // 32 x 1024 x 1024 is 33,554,432: a body of exactly the limit arrives, and the next row
        // adds one byte and is refused. The empty text stands for no error.
        QTest::newRow("exactly 32 MiB") << QJsonObject{{"bodyBytes", 33554432}} << qint64(33554432) << "";
        QTest::newRow("32 MiB and one byte") << QJsonObject{{"bodyBytes", 33554433}} << qint64(33554432)
                                             << "Resource response exceeds bound";
    }

    void answersOfTheService()
    {
        QFETCH(QJsonObject, knobs);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, expected);
        m_server.setRules({rule(knobs)});
        // These rows are about sizes, not time: 32 MiB through TLS in a sanitizer build on a loaded
        // machine can outlast the 30 s deadline, which has its own test below.
        const ResourceGateway gateway(scope, ResourceGateway::configuredOrigin(), 30000, 180000);
        const Fetched fetched = fetchOffThread(gateway.begin(), asset, maxBytes);
        QCOMPARE(fetched.error, expected);
        // A refused answer must not hand over the part that had already arrived.
        if (expected.isEmpty())
            QCOMPARE(fetched.bytes.size(), maxBytes);
        else
            QVERIFY(fetched.bytes.isEmpty());
    }

    void aRedirectIsNeverFollowed()
    {
        // The rule covers the document's path only. A followed redirect would reach the asset,
        // which exists, and show up as a second path in the log.
        m_server.setRules({rule({{"location", QLatin1Char('/') + asset}}, QLatin1Char('/') + document)});
        const ResourceGateway gateway(scope);
        QCOMPARE(fetchOffThread(gateway.begin(), document, 1000).error, QStringLiteral("Resource redirects are not allowed"));
        QCOMPARE(m_server.requestedPaths(), QStringList{QLatin1Char('/') + document});
    }

    void aCookieIsNeverSentBack()
    {
        m_server.setRules({rule({{"cookie", "session=secret; Path=/"}})});
        // Both fetches go through one gateway, so a cookie it kept from the first answer would
        // appear in the second request.
        const ResourceGateway gateway(scope);
        QVERIFY(fetchOffThread(gateway.begin(), document, 1000).error.isEmpty());
        QVERIFY(fetchOffThread(gateway.begin(), document, 1000).error.isEmpty());
        const QList<QJsonObject> requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        for (const QJsonObject &request : requests) {
            // Header names ignore case in HTTP, so "cookie" would count too.
            for (const QString &header : request["headers"].toObject().keys())
                QVERIFY2(header.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) != 0, qPrintable(header));
        }
    }

    // Only the limit under test can end these fetches in time: the server's silence and the other
    // limit last ten minutes, so a missing limit runs into the hang limit however fast the machine.
    void aSilentServerRunsIntoTheTransferTimeout()
    {
        m_server.setRules({rule({{"stallMs", 600000}})});
        // The third argument is the transfer timeout, here 500 ms, and the fourth the deadline for
        // the whole fetch.
        const ResourceGateway gateway(scope, ResourceGateway::configuredOrigin(), 500, 600000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetchOffThread(gateway.begin(), document, 1000).error, QStringLiteral("Resource transport failed"));
        QVERIFY2(clock.elapsed() < TestSupport::kHelperLimitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void aTrickleRunsIntoTheDeadline()
    {
        // 100 bytes a second, never silent for long: without the deadline the whole asset arrives
        // after 50 s and the fetch succeeds.
        m_server.setRules({rule({{"slowBody", QJsonObject{{"chunk", 100}, {"intervalMs", 1000}}}})});
        // The limits are swapped here: 800 ms for the whole fetch, and a transfer timeout too long
        // to matter.
        const ResourceGateway gateway(scope, ResourceGateway::configuredOrigin(), 600000, 800);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(fetchOffThread(gateway.begin(), asset, 5000).error, QStringLiteral("Resource transport failed"));
        QVERIFY2(clock.elapsed() < TestSupport::kHelperLimitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void invalidatingAbortsARunningDownloadPromptly()
    {
        // 100 bytes a second: left running, the fetch would go on until its 30 s deadline.
        m_server.setRules({rule({{"slowBody", QJsonObject{{"chunk", 100}, {"intervalMs", 1000}}}})});
        ResourceGateway gateway(scope);
        QElapsedTimer clock;
        clock.start();
        // Stays negative until the timer has fired, which the check further down relies on.
        qint64 invalidatedAt = -1;
        // Fires on this thread while fetchOffThread waits in its event loop. By then the session
        // has long begun, so a running fetch is what gets invalidated.
        QTimer::singleShot(400, [&] {
            invalidatedAt = clock.elapsed();
            gateway.invalidate();
        });
        const Fetched fetched = fetchOffThread(gateway.begin(), asset, 5000, &clock);
        // This text differs from that of a timeout, so a fetch that merely ran out of time would
        // not pass.
        QCOMPARE(fetched.error, QStringLiteral("Resource authorization changed"));
        QVERIFY(invalidatedAt >= 0);
        // The session poll runs every 100 ms; a loaded machine takes longer, a fetch left running
        // far longer.
        QVERIFY2(fetched.finishedAtMs - invalidatedAt < 10000,
                 qPrintable(QStringLiteral("%1 ms").arg(fetched.finishedAtMs - invalidatedAt)));
    }

    void certificatesOutsideTheTestCaOrForAnotherHostAreRefused_data()
    {
        // The certificate travels as an int, which QtTest can store in a column without
        // registering the enum.
        QTest::addColumn<int>("certificate");
        QTest::newRow("untrusted CA") << int(TestSupport::LocalHttpsServer::Certificate::UntrustedCa);
        QTest::newRow("another host") << int(TestSupport::LocalHttpsServer::Certificate::OtherHost);
    }

    void certificatesOutsideTheTestCaOrForAnotherHostAreRefused()
    {
        QFETCH(int, certificate);
        startOrSkip(TestSupport::LocalHttpsServer::Certificate(certificate));
        const ResourceGateway gateway(scope);
        const Fetched fetched = fetchOffThread(gateway.begin(), document, 1000);
        // The trusted server comes back before the comparisons, because a failed one returns at
        // once and would leave the wrong certificate in place for later tests.
        startOrSkip(TestSupport::LocalHttpsServer::Certificate::Trusted);
        QCOMPARE(fetched.error, QStringLiteral("Resource transport failed"));
        // The connection is refused during the TLS handshake, before any HTTP request is sent, so
        // the server has nothing to log.
        QVERIFY(m_server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ContentDownloadTest)
#include "tst_content_download.moc"
