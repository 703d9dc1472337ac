/*
 * Sends requests through the client's transport to a fake TLS server and checks the Result that
 * comes back, or the requests the server logged. A test scripts the answer for a path, calls send,
 * and reads the outcome; with no script the fake gives its ordinary answer. One fake serves the
 * whole run, while the client is new for each test, so init clears leftover scripts and registers
 * the token again. The fake's log carries on between tests, so counts are compared with one taken
 * just before. A test that restarts the fake has to leave an ordinary one running.
 */
#include "SocialClient.h"
#include "SocialClientState.h"
#include "SocialTransport.h"

#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#include "TempRoot.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <optional>

using namespace PetSocial;
using TestSupport::SocialFake;

namespace {

const QString profileId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString petId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString token = QString(64, QLatin1Char('b'));

// An empty result means the callback has not run, which differs from a Result that carries an
// error. Check done() before reading it.
struct Exchange {
    std::optional<Result> result;
    bool done() const { return result.has_value(); }
};

} // namespace

class SocialTransportTest : public QObject {
    Q_OBJECT

    SocialFake m_fake;
    // Declared before the client, so it outlives it. The directory is shared by the tests, but the
    // credential store is made anew in init.
    TestSupport::TempRoot m_root;
    std::unique_ptr<SocialClient> m_client;

    SocialClient::State &state() { return m_client->state(); }

    // Sends one request and waits for its callback (or for waitMs to pass).
    Exchange send(const QString &path, bool post = true, int timeout = 15000, bool survive = false,
                  const QJsonObject &body = { { "a", 1 } }, int waitMs = 20000)
    {
        // The callback may still fire after the wait has given up and send has returned. Shared
        // ownership keeps its target alive, where a captured local would dangle.
        auto exchange = std::make_shared<Exchange>();
        sendRequest(state(), path, body, post, token, [exchange](const Result &r) { exchange->result = r; }, timeout,
                    survive);
        (void)QTest::qWaitFor([&] { return exchange->done(); }, waitMs);
        // The default wait of 20000 is longer than the default time-out of 15000, so the
        // transport's own deadline comes first and a missing callback is a real failure.
        return *exchange;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_fake.start());
        // The client's official endpoint must be the fake's address. A mismatch stops the run
        // here, since Qt Test skips the test functions once initTestCase fails.
        QCOMPARE(m_fake.url(), SocialClient::officialEndpoint());
    }

    void init()
    {
        QVERIFY(m_fake.clearScripts());
        m_fake.acceptToken(token);
        m_client = std::make_unique<SocialClient>(m_root.path(), profileId, petId, m_fake.url(), nullptr,
                                                  std::make_shared<TestSupport::MemoryCredentialStore>());
        QVERIFY(m_client->configured());
    }

    void cleanup() { m_client.reset(); }

    void replies_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("bodyKept");
        QTest::newRow("success") << QJsonObject{} << 200 << QString() << true;
        // 4194304 bytes is the largest body taken. One byte more, in the next row, gives
        // "protocol" and no body, although the status stays 200.
        QTest::newRow("4194304 bytes") << QJsonObject{ { "size", 4194304 } } << 200 << QString() << true;
        QTest::newRow("4194305 bytes") << QJsonObject{ { "size", 4194305 } } << 200 << "protocol" << false;
        // A 200 must hold a JSON object with something in it; an empty object is refused just like
        // an array or broken text.
        QTest::newRow("empty object") << QJsonObject{ { "raw", "{}" } } << 200 << "protocol" << false;
        QTest::newRow("array") << QJsonObject{ { "raw", "[]" } } << 200 << "protocol" << false;
        QTest::newRow("no body") << QJsonObject{ { "raw", "" } } << 200 << "protocol" << false;
        QTest::newRow("malformed") << QJsonObject{ { "raw", "{\"a\":" } } << 200 << "protocol" << false;
        QTest::newRow("service error") << QJsonObject{ { "status", 401 }, { "body", QJsonObject{ { "error", "unauthorized" } } } }
                                       << 401 << "unauthorized" << true;
        // The code must be a string. The number 7 is ignored and the general "unavailable" stands
        // in for it.
        QTest::newRow("error that is no text") << QJsonObject{ { "status", 429 }, { "body", QJsonObject{ { "error", 7 } } } }
                                               << 429 << "unavailable" << true;
        // A refusal is never a success, and only a plain code counts as one.
        const auto refusal = [](int status, const QString &code) {
            return QJsonObject{ { "status", status }, { "body", QJsonObject{ { "error", code } } } };
        };
        QTest::newRow("empty error with 409") << refusal(409, "") << 409 << "unavailable" << true;
        QTest::newRow("empty error with 503") << refusal(503, "") << 503 << "unavailable" << true;
        QTest::newRow("error holding U+0000") << refusal(409, QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                                              << 409 << "protocol" << true;
        // 81 characters is one too many for a code and 80, in the next row, is passed on
        // unchanged. The body is kept in both cases.
        QTest::newRow("error of 81 characters") << refusal(409, QString(81, QLatin1Char('e'))) << 409 << "protocol"
                                                << true;
        QTest::newRow("error of 80 characters") << refusal(409, QString(80, QLatin1Char('e'))) << 409
                                                << QString(80, QLatin1Char('e')) << true;
        QTest::newRow("error with an emoji") << refusal(400, QStringLiteral("bad_\U0001F600")) << 400 << "protocol"
                                             << true;
        // A body that is not JSON is no protocol error when the status already tells of failure,
        // so this is "unavailable", unlike malformed text with a 200.
        QTest::newRow("HTML gateway page") << QJsonObject{ { "status", 502 }, { "html", true } } << 502 << "unavailable" << false;
        QTest::newRow("redirect not followed") << QJsonObject{ { "redirect", "/v1/sync" } } << 302 << "unavailable" << true;
        QTest::newRow("redirect with error") << QJsonObject{ { "redirect", "/v1/sync" }, { "body", QJsonObject{ { "error", "moved" } } } }
                                             << 302 << "moved" << true;
        // The headers arrived, so the status is 200, but the transfer broke off. That counts as a
        // failed connection and not as bad data.
        QTest::newRow("closed mid-body") << QJsonObject{ { "closeMidBody", true } } << 200 << "unavailable" << false;
    }
    void replies()
    {
        QFETCH(QJsonObject, script);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, bodyKept);
        const QString path = QStringLiteral("/v1/profile");
        if (!script.isEmpty()) {
            // The path is added here so that the rows need not repeat it. An empty script is not
            // sent at all, which leaves the fake's ordinary answer.
            script.insert("path", path);
            QVERIFY(m_fake.script(script));
        }
        const qsizetype toPath = m_fake.requestsTo(path).size();
        const qsizetype toSync = m_fake.requestsTo("/v1/sync").size();
        const Exchange exchange = send(path);
        QVERIFY(exchange.done());
        const Result &r = *exchange.result;
        QCOMPARE(r.error, error);
        QCOMPARE(r.status, status);
        // Both times are set on failures too, not just on success.
        QVERIFY(r.sentAt > 0 && r.receivedAt >= r.sentAt);
        if (bodyKept)
            QVERIFY(!r.body.isEmpty());
        // The status is part of the condition because a refusal with an unacceptable code, such as
        // a 409, is also "protocol" yet keeps its body.
        if (script.value("size").toInt() == 4194305 || (error == "protocol" && status == 200))
            QVERIFY(r.body.isEmpty());
        // A redirect is the answer, never a second request.
        QCOMPARE(m_fake.requestsTo("/v1/sync").size(), toSync);
        // Exactly one request was made, so a failure is not retried behind the caller's back.
        QCOMPARE(m_fake.requestsTo(path).size(), toPath + 1);
    }

    // How a request is dressed on the wire.
    void requestShape()
    {
        const qsizetype before = m_fake.requests().size();
        QVERIFY(send(QStringLiteral("/v1/profile"), true, 15000, false, { { "name", "小塔" }, { "b", true } }).done());
        QVERIFY(send(QStringLiteral("/v1/sync"), false).done());
        const QList<QJsonObject> log = m_fake.requests().mid(before);
        QCOMPARE(log.size(), 2);
        const QJsonObject post = log.at(0);
        QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
        // QJsonObject keeps its keys sorted, so "b" comes before "name" although it was given
        // second. The text is compact, with the Chinese characters sent as they are and not
        // escaped.
        QCOMPARE(post.value("body").toString(), QStringLiteral("{\"b\":true,\"name\":\"小塔\"}"));
        const QJsonObject headers = post.value("headers").toObject();
        QCOMPARE(headers.value("Authorization").toString(), "Bearer " + token);
        QCOMPARE(headers.value("Accept").toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
        const QJsonObject get = log.at(1);
        QCOMPARE(get.value("method").toString(), QStringLiteral("GET"));
        // send passed its default body for this GET as well, and the transport must leave it out
        // along with its content type.
        QCOMPARE(get.value("body").toString(), QString());
        QVERIFY(!get.value("headers").toObject().contains("Content-Type"));
    }

    void cookiesAreNeverSent()
    {
        // The cookie's path covers the whole server, so a client with a cookie jar would return it
        // on both later requests, the sync included.
        QVERIFY(m_fake.script({ { "path", "/v1/profile" }, { "setCookie", "session=abc; Path=/" } }));
        QVERIFY(send(QStringLiteral("/v1/profile")).result->error.isEmpty());
        QVERIFY(send(QStringLiteral("/v1/profile")).result->error.isEmpty());
        QVERIFY(send(QStringLiteral("/v1/sync"), false).result->error.isEmpty());
        // The whole log is searched, so requests of earlier tests are covered too.
        for (const QJsonObject &entry : m_fake.requests()) {
            const QStringList names = entry.value("headers").toObject().keys();
            QVERIFY2(!names.contains("Cookie", Qt::CaseInsensitive), qPrintable(entry.value("path").toString()));
        }
    }

    // A body that keeps arriving, one byte a second, is cut at the deadline even though the
    // transfer never stalls for the whole time-out.
    void trickleIsCutAtTheDeadline()
    {
        // 40 bytes at one a second would take about 40 seconds, far past the 3000 ms allowed,
        // while each gap stays well below it.
        QVERIFY(m_fake.script({ { "path", "/v1/activities/pulse" }, { "trickle", true }, { "size", 40 } }));
        QElapsedTimer clock;
        clock.start();
        const Exchange exchange = send(QStringLiteral("/v1/activities/pulse"), true, 3000);
        QVERIFY(exchange.done());
        QCOMPARE(exchange.result->error, QStringLiteral("unavailable"));
        // The lower bound leaves 100 ms for timer inaccuracy. The upper one shows that the cut
        // came from the deadline and not from the body's end.
        QVERIFY2(clock.elapsed() >= 2900 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    }

    void silenceTimesOut()
    {
        QVERIFY(m_fake.script({ { "path", "/v1/activities/ready" }, { "noAnswer", true } }));
        const Exchange exchange = send(QStringLiteral("/v1/activities/ready"), true, 1000);
        QVERIFY(exchange.done());
        QCOMPARE(exchange.result->error, QStringLiteral("unavailable"));
        // No response line arrived, so there is no HTTP status to report, unlike the connection
        // closed in mid-body.
        QCOMPARE(exchange.result->status, 0);
    }

    // A reply of an earlier sign-in epoch never reaches its callback unless the request survives;
    // after shutdown none does.
    void dropsAcrossEpochs()
    {
        // Both answers are held back so that the epoch changes while the two requests are still
        // under way.
        QVERIFY(m_fake.script({ { "path", "/v1/profile" }, { "delay", 0.5 } }));
        QVERIFY(m_fake.script({ { "path", "/v1/auth/verify" }, { "delay", 0.5 } }));
        int dropped = 0;
        std::optional<Result> survived;
        sendRequest(state(), "/v1/profile", { { "a", 1 } }, true, token, [&](const Result &) { ++dropped; }, 15000, false);
        sendRequest(state(), "/v1/auth/verify", { { "a", 1 } }, true, {}, [&](const Result &r) { survived = r; }, 15000, true);
        // A new generation stands for another sign-in. The first request was sent with survive off
        // and must go silent; the second was sent with it on and must still report.
        state().generation = newLowerUuid();
        QTRY_VERIFY_WITH_TIMEOUT(survived.has_value(), 10000);
        QVERIFY(survived->error.isEmpty());
        // The survivor may finish first. Waiting until nothing is in flight gives the other
        // request its chance to call back wrongly, and ends both before the captured locals go.
        QTRY_VERIFY(state().inFlight.isEmpty());
        QCOMPARE(dropped, 0);

        int afterShutdown = 0;
        // Survive is on deliberately: shutdown must silence even a request that outlives a change
        // of epoch.
        sendRequest(state(), "/v1/auth/verify", { { "a", 1 } }, true, {}, [&](const Result &) { ++afterShutdown; }, 15000, true);
        QCOMPARE(state().inFlight.size(), 1);
        m_client->shutdown();
        QVERIFY(state().inFlight.isEmpty());
        // The event loop keeps running for a second, so a late reply would have time to reach the
        // callback.
        QTest::qWait(1000);
        QCOMPARE(afterShutdown, 0);
    }

    // A server whose certificate comes from another CA is never talked to.
    void foreignCertificate()
    {
        m_fake.stop();
        SocialFake::Options options;
        options.untrustedCertificate = true;
        QVERIFY(m_fake.start(options));
        // Counted after the restart, so that only this test's own request could raise the number.
        const qsizetype before = m_fake.requests().size();
        const Exchange exchange = send(QStringLiteral("/v1/profile"));
        QVERIFY(exchange.done());
        QCOMPARE(exchange.result->error, QStringLiteral("unavailable"));
        QCOMPARE(exchange.result->status, 0);
        // The handshake fails before any HTTP is sent, so neither the path nor the token reaches
        // the server.
        QCOMPARE(m_fake.requests().size(), before);
        m_fake.stop();
        // The trusted fake is put back, because initTestCase starts it only once and the other
        // tests rely on it.
        QVERIFY(m_fake.start());
    }
};

// A core application is enough: network replies and timers need the event loop but no display.
QTEST_GUILESS_MAIN(SocialTransportTest)
#include "tst_social_transport.moc"
