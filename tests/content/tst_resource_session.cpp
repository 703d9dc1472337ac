/*
 * Builds gateways and sessions in memory and checks which arguments, origins and threads they
 * refuse, by exact message or exception type. A gateway is made from a device scope and an origin,
 * begin() hands out sessions, and fetch() is called only where it must throw, so no server is
 * needed. The expected texts also fix the order of the checks in fetch(): bad arguments are named
 * before the GUI thread is, and so is an ended session. The cases share only the constant scope
 * and can run in any order.
 */
#include "ResourceGateway.h"

#include <QUrl>
#include <QtConcurrent>
#include "ThrownBy.h"

#include <QtTest>

using TamselUpdates::ResourceGateway;

namespace {

const QString scope = QString(64, QLatin1Char('e'));


} // namespace

// The parts of a content session that need no network: origin rules, validity and identity,
// and the argument and thread checks that run before any traffic.
class ResourceSessionTest : public QObject {
    Q_OBJECT
private slots:
    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        // Taken from the gateway itself, so the rows follow whatever origin is configured and vary
        // just one part of it.
        const QString origin = ResourceGateway::configuredOrigin();
        const QString host = QUrl(origin).host();
        QTest::newRow("configured") << origin << true;
        QTest::newRow("trailing slash") << origin + QLatin1Char('/') << true;
        // Port 443 is the default for https, so this names the same server, yet the different
        // spelling is refused. Only the trailing slash is tolerated.
        QTest::newRow("explicit port") << origin + QStringLiteral(":443") << false;
        QTest::newRow("plain http") << QStringLiteral("http://") + host << false;
        QTest::newRow("path") << origin + QStringLiteral("/content") << false;
        QTest::newRow("query") << origin + QStringLiteral("/?a=1") << false;
        QTest::newRow("fragment") << origin + QStringLiteral("/#a") << false;
        QTest::newRow("user information") << QStringLiteral("https://user@") + host << false;
        QTest::newRow("another host") << QStringLiteral("https://elsewhere.invalid") << false;
        // An empty origin is an error and does not fall back to the configured one.
        QTest::newRow("empty") << QString() << false;
    }

    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QCOMPARE(thrownBy([&] { ResourceGateway gateway(scope, origin); }),
                 accepted ? QString() : QStringLiteral("Invalid fixed resource gateway"));
    }

    void aDeviceScopeIs64LowerHexCharacters()
    {
        // Each line breaks one rule: the right length with upper-case letters, then the right
        // letter with one character missing. The type is invalid_argument, not a runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ResourceGateway(QString(64, QLatin1Char('E'))));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ResourceGateway(QString(63, QLatin1Char('e'))));
        const QString machineScope = TamselUpdates::contentDeviceScope();
        QCOMPARE(machineScope.size(), 64);
        // Asked for twice because the value has to stay the same between calls on one machine.
        QCOMPARE(machineScope, TamselUpdates::contentDeviceScope());
    }

    void sessionsShareAnIdentityUntilTheGatewayMovesOn()
    {
        // Held by pointer so that the case can destroy the gateway while a session is still in
        // use.
        auto gateway = std::make_unique<ResourceGateway>(scope);
        const auto first = gateway->begin();
        const auto second = gateway->begin();
        QVERIFY(first->valid());
        QCOMPARE(first->deviceScope(), scope);
        // The identity belongs to the gateway's current state and not to the single begin() call.
        QCOMPARE(first->identity(), second->identity());
        QCOMPARE(first->identity().size(), 64);
        gateway->invalidate();
        QVERIFY(!first->valid());
        QVERIFY(!second->valid());
        const auto third = gateway->begin();
        QVERIFY(third->valid());
        QVERIFY(third->identity() != first->identity());
        // Compared while the third session is valid: a second gateway with the same scope still
        // gets another identity.
        QVERIFY(ResourceGateway(scope).begin()->identity() != third->identity());
        // A session may outlive its gateway, but it turns invalid. The request below is well
        // formed and made on the main thread, so the message shows that the ended session is
        // reported before the thread.
        gateway.reset();
        QVERIFY(!third->valid());
        QCOMPARE(thrownBy([&] { third->fetch(QStringLiteral("content/protected-v1.json"), 10, 17); }),
                 QStringLiteral("Resource authorization changed"));
    }

    void badRequestsAreRefusedBeforeAnyTraffic_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("clientBuild");
        const QString asset = QStringLiteral("assets/") + QString(64, QLatin1Char('a'));
        QTest::newRow("upper-case digest") << QStringLiteral("assets/") + QString(64, QLatin1Char('A')) << qint64(10) << 17;
        QTest::newRow("leading slash") << QStringLiteral("/content/protected-v1.json") << qint64(10) << 17;
        QTest::newRow("other document") << QStringLiteral("content/protected-v2.json") << qint64(10) << 17;
        QTest::newRow("digest of 63") << QStringLiteral("assets/") + QString(63, QLatin1Char('a')) << qint64(10) << 17;
        // The digest in front is complete, so the path has to be matched to its very end; a
        // pattern ending in $ could let a final newline through.
        QTest::newRow("trailing newline") << asset + QLatin1Char('\n') << qint64(10) << 17;
        QTest::newRow("maxBytes 0") << asset << qint64(0) << 17;
        // One byte above 32 MiB, which is 33554432.
        QTest::newRow("maxBytes 33554433") << asset << qint64(33554433) << 17;
        QTest::newRow("clientBuild 0") << asset << qint64(10) << 0;
        QTest::newRow("clientBuild 1000000000") << asset << qint64(10) << 1000000000;
    }

    void badRequestsAreRefusedBeforeAnyTraffic()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(int, clientBuild);
        const ResourceGateway gateway(scope);
        const auto session = gateway.begin();
        // On the GUI thread the argument check still comes first.
        QCOMPARE(thrownBy([&] { session->fetch(path, maxBytes, clientBuild); }), QStringLiteral("Invalid signed resource request"));
        // The same request from a pool thread must give the same message. Waiting for the result
        // keeps the variables captured by reference alive until the call has finished.
        QCOMPARE(QtConcurrent::run([&] { return thrownBy([&] { session->fetch(path, maxBytes, clientBuild); }); }).result(),
                 QStringLiteral("Invalid signed resource request"));
    }

    void theGuiThreadNeverDownloads()
    {
        const ResourceGateway gateway(scope);
        // The session is live and the arguments are valid, so the thread is the only thing left to
        // refuse. The main thread counts as the GUI thread even under the GUI-less test runner.
        QCOMPARE(thrownBy([&] { gateway.begin()->fetch(QStringLiteral("content/protected-v1.json"), 1000, 17); }),
                 QStringLiteral("Resource network must run off GUI thread"));
    }
};

QTEST_GUILESS_MAIN(ResourceSessionTest)
#include "tst_resource_session.moc"
