#include "RecordingUserDriver.h"
#include "SoftwareUpdater.h"
#include "TamselQtUpdaterDelegate.h"
#include "UpdateEndpoint.h"
#include "UpdateServiceFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace TamselSoftware;

namespace {

const QString kUnfinished = QStringLiteral("更新检查未完成，当前安装仍保留。");

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One engine behind the real delegate, with a recording user driver in place of the window.
struct Chain {
    bool current = true;
    bool installReady = true;
    int quits = 0;
    QStringList reports;
    std::shared_ptr<TestSupport::RecordingUserDriver> user = std::make_shared<TestSupport::RecordingUserDriver>();
    std::shared_ptr<TamselQtUpdaterDelegate> delegate = std::make_shared<TamselQtUpdaterDelegate>();
    std::unique_ptr<SoftwareUpdater> engine;

    Chain(SoftwareUpdater::Configuration configuration)
    {
        delegate->current = [this] { return current; };
        delegate->installReady = [this] { return installReady; };
        delegate->report = [this](const QString &text) { reports << text; };
        configuration.quit = [this] { ++quits; };
        engine = std::make_unique<SoftwareUpdater>(std::move(configuration), user, delegate);
    }

    bool startAndCheck()
    {
        UpdateError error;
        if (!engine->start(error))
            return false;
        delegate->feed = updateFeed(serviceOrigin());
        delegate->permit = true;
        engine->checkForUpdates();
        return true;
    }
};

} // namespace

// The updater engine against the local HTTPS service on 127.0.0.1:443: what it refuses to start
// with, what it fetches and refuses, and what it leaves in its state directory when a cycle ends,
// when it is destroyed, and after it has handed the install over. Keys, archives and feeds are
// made with the release tool.
class SoftwareUpdaterTest : public QObject, protected UpdateServiceFixture {
    Q_OBJECT

    QByteArray m_publicKey;
    bool m_served = false;

    QString release() const { return m_root->filePath(QStringLiteral("R/releases/0.2.1-17")); }

    SoftwareUpdater::Configuration configuration() const
    {
        SoftwareUpdater::Configuration c;
        c.publicKey = m_publicKey;
        c.stateDirectory = state();
        c.clientBuild = 17;
        c.installation = { m_root->filePath(QStringLiteral("R")), QStringLiteral("0.2.1-17") };
        return c;
    }

    // Publishes release 0.2.2-18 (archive and signed feed); the archive's length can be misstated.
    void publish(qint64 lengthDelta = 0)
    {
        const QString tree = m_root->filePath(QStringLiteral("tree"));
        program(tree + QStringLiteral("/bin/tamsel"), "#!/bin/sh\nexit 0\n");
        program(tree + QStringLiteral("/bin/tamsel-software-install"), "#!/bin/sh\nexit 0\n");
        m_root->write(QStringLiteral("tree/Resources/software-install.json"), "{\"build\":18,\"version\":\"0.2.2\"}");
        const QString archive = m_site.filePath(QStringLiteral("app/qt/macos/tamsel-qt-0.2.2.zip"));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        QFile::remove(archive);
        const QJsonObject made =
            QJsonDocument::fromJson(tool({ QStringLiteral("archive"), key(), tree, archive }).value_or(QByteArray()))
                .object();
        QVERIFY(made.contains(QStringLiteral("signature")));
        const QJsonObject item {
            { "version", "0.2.2" }, { "build", 18 }, { "minimumClientBuild", 1 }, { "informationOnly", false },
            { "archive", QJsonObject { { "url", "https://127.0.0.2/app/qt/macos/tamsel-qt-0.2.2.zip" },
                                       { "length", made.value(QStringLiteral("length")).toDouble() + double(lengthDelta) },
                                       { "signature", made.value(QStringLiteral("signature")) } } },
            { "notes", "" }
        };
        m_site.write(QStringLiteral("items.json"), QJsonDocument(QJsonArray { item }).toJson(QJsonDocument::Compact));
        QVERIFY(tool({ QStringLiteral("feed"), key(), m_site.filePath(QStringLiteral("items.json")),
                        m_site.filePath(QStringLiteral("app/qt/macos/appcast.xml")) }));
    }

    // Nothing a cycle downloads or unpacks is left, and the engine never asked for what it must not.
    void verifyCycleLeftNothing(const Chain &chain) const
    {
        QVERIFY(!QFileInfo::exists(state() + QStringLiteral("/staging")));
        QVERIFY(!QFileInfo::exists(state() + QStringLiteral("/download.zip")));
        QVERIFY(!QFileInfo::exists(state() + QStringLiteral("/install-plan.json")));
        for (const char *never : { "permissionRequest", "releaseNotes", "releaseNotesFailed", "installedAndRelaunched" })
            QCOMPARE(chain.user->count(QLatin1String(never)), 0);
    }

private slots:
    void initTestCase()
    {
        makeSigningKey();
        m_publicKey = QByteArray::fromBase64(tool({ QStringLiteral("public-key"), key() }).value_or(QByteArray()));
        QCOMPARE(m_publicKey.size(), 32);
        QString why;
        m_served = m_server.start(m_site.path(), &why, TestSupport::LocalHttpsServer::Certificate::Trusted);
        if (m_served)
            QVERIFY(m_server.trustInThisProcess());
        else
            qWarning("the tests over HTTPS skip: %s", qPrintable(why));
    }

    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        m_server.setRules({});
        m_server.clearLog();
    }

    void startRefusesWhatItCannotWorkWith_data()
    {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("started");
        QTest::newRow("good") << 32 << "data/software-update" << true;
        QTest::newRow("a key of 31 bytes") << 31 << "data/software-update" << false;
        QTest::newRow("a key of 33 bytes") << 33 << "data/software-update" << false;
        QTest::newRow("below a regular file") << 32 << "file/software-update" << false;
        QTest::newRow("through a linked directory") << 32 << "linked/software-update" << false;
        QTest::newRow("a relative path") << 32 << "" << false;
    }

    void startRefusesWhatItCannotWorkWith()
    {
        QFETCH(int, keyBytes);
        QFETCH(QString, directory);
        QFETCH(bool, started);
        m_root->write(QStringLiteral("file"), "x");
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("data"))));
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("data")), m_root->filePath(QStringLiteral("linked"))));

        SoftwareUpdater::Configuration c = configuration();
        c.publicKey = m_publicKey.left(qMin(keyBytes, 32)) + QByteArray(qMax(0, keyBytes - 32), 'k');
        c.stateDirectory = directory.isEmpty() ? QStringLiteral("data/software-update") : m_root->filePath(directory);
        Chain chain(c);
        UpdateError error;
        QCOMPARE(chain.engine->start(error), started);
        QCOMPARE(chain.engine->canCheckForUpdates(), started);
        if (started)
            QCOMPARE(modeOf(c.stateDirectory), mode_t(0700));
        else
            QVERIFY(!error.description.isEmpty());
    }

    void startClearsWhatEarlierRunsLeft()
    {
        m_root->write(QStringLiteral("data/software-update/staging/bin/tamsel"), "half unpacked");
        m_root->write(QStringLiteral("data/software-update/download.zip"), "half downloaded");
        m_root->write(QStringLiteral("data/software-update/install-plan.json"), "{}");
        m_root->write(QStringLiteral("data/software-update/install-outcome.json"), "{\"outcome\":\"installed\"}");
        QVERIFY(::chmod(QFile::encodeName(state()).constData(), 0755) == 0);
        Chain chain(configuration());
        UpdateError error;
        QVERIFY(chain.engine->start(error));
        QCOMPARE(modeOf(state()), mode_t(0700));
        verifyCycleLeftNothing(chain);
        // The installer's record of the last install is not a leftover.
        QVERIFY(QFileInfo::exists(state() + QStringLiteral("/install-outcome.json")));
    }

    void refusedAnswersEndTheCycle_data()
    {
        QTest::addColumn<QJsonArray>("rules");
        QTest::addColumn<bool>("staleAtDownload");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("error");
        const QStringList feedOnly { kFeedPath };
        const QStringList both { kFeedPath, kArchivePath };
        const auto rule = [](const QString &path, const QJsonObject &knobs) {
            QJsonObject r = knobs;
            r.insert(QStringLiteral("path"), path);
            return QJsonArray { r };
        };
        QTest::newRow("feed redirected")
            << rule(kFeedPath, { { "location", "https://127.0.0.1/v1/software?path=app/qt/macos/other.xml" } })
            << false << feedOnly << "无法读取软件更新源。";
        QTest::newRow("feed answered 500") << rule(kFeedPath, { { "status", 500 } }) << false << feedOnly
                                           << "无法读取软件更新源。";
        QTest::newRow("feed of 1 MiB that is no feed") << rule(kFeedPath, { { "bodyBytes", 1048576 } }) << false
                                                       << feedOnly << "软件更新源格式无效。";
        QTest::newRow("feed over 1 MiB") << rule(kFeedPath, { { "bodyBytes", 1048577 } }) << false << feedOnly
                                         << "软件更新源过大。";
        QTest::newRow("stale before the download: denied without a connection")
            << QJsonArray() << true << feedOnly << "更新包地址未获授权。";
        QTest::newRow("archive redirected")
            << rule(kArchivePath, { { "location", "https://127.0.0.1/v1/software?path=app/qt/macos/tamsel-qt-0.2.3.zip" } })
            << false << both << "更新包下载失败。";
        QTest::newRow("archive answered 404") << rule(kArchivePath, { { "status", 404 } }) << false << both
                                              << "更新包下载失败。";
    }

    void refusedAnswersEndTheCycle()
    {
        if (!m_served)
            QSKIP("127.0.0.1:443 is not available");
        QFETCH(QJsonArray, rules);
        QFETCH(bool, staleAtDownload);
        QFETCH(QStringList, paths);
        QFETCH(QString, error);
        publish();
        m_server.setRules(rules);

        Chain chain(configuration());
        QVERIFY(chain.startAndCheck());
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updaterError"))
                                     || chain.user->count(QStringLiteral("updateFound")),
                                 30000);
        if (chain.user->count(QStringLiteral("updateFound"))) {
            chain.current = !staleAtDownload;
            QVERIFY(chain.user->choose(UpdateChoice::Install));
            QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updaterError")), 30000);
        }
        QCOMPARE(chain.user->error.description, error);
        QVERIFY(chain.engine->sessionInProgress());
        QVERIFY(chain.user->acknowledge());
        QVERIFY(!chain.engine->sessionInProgress());
        QCOMPARE(chain.reports, QStringList { kUnfinished });
        verifyCycleLeftNothing(chain);
        QCOMPARE(m_server.requestedPaths(), paths);
    }

    void anArchiveLongerThanListedIsCutOffAfterOneByteMore()
    {
        if (!m_served)
            QSKIP("127.0.0.1:443 is not available");
        publish(-1);
        Chain chain(configuration());
        QVERIFY(chain.startAndCheck());
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updateFound")), 30000);
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updaterError")), 30000);
        QCOMPARE(chain.user->error.description, QStringLiteral("更新包大小与更新源不符。"));
        QCOMPARE(chain.user->count(QStringLiteral("extracting")), 0);
        QVERIFY(chain.user->acknowledge());
        verifyCycleLeftNothing(chain);
    }

    void destroyingTheEngineMidDownloadLeavesNothing()
    {
        if (!m_served)
            QSKIP("127.0.0.1:443 is not available");
        publish();
        m_server.setRules({ QJsonObject { { "path", kArchivePath },
                                          { "slowBody", QJsonObject { { "chunk", 512 }, { "intervalMs", 200 } } } } });
        Chain chain(configuration());
        QVERIFY(chain.startAndCheck());
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updateFound")), 30000);
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("data")) > 0, 30000);
        QVERIFY(QFileInfo::exists(state() + QStringLiteral("/download.zip")));
        chain.engine.reset();
        verifyCycleLeftNothing(chain);
        // The end of a cycle is the engine's to report; its destruction ends none.
        QVERIFY(chain.reports.isEmpty());
    }

    void installHandsStagingAndPlanToTheInstaller()
    {
        if (!m_served)
            QSKIP("127.0.0.1:443 is not available");
        publish();
        // The running release's installer: records the plan it was given.
        const QString started = m_root->filePath(QStringLiteral("installer-started"));
        program(release() + QStringLiteral("/bin/tamsel-software-install"),
                "#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(started) + "'\n");
        Chain chain(configuration());
        QVERIFY(chain.startAndCheck());
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updateFound")), 30000);
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("readyToInstall")), 60000);
        QVERIFY(QFileInfo(state() + QStringLiteral("/staging/bin/tamsel")).isExecutable());
        QVERIFY(!QFileInfo::exists(state() + QStringLiteral("/download.zip")));
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("installing")), 30000);
        QCOMPARE(chain.quits, 1);

        const QString plan = state() + QStringLiteral("/install-plan.json");
        QCOMPARE(modeOf(plan), mode_t(0600));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(m_root->read(QStringLiteral("installer-started"))), plan, 30000);
        const QJsonObject written = QJsonDocument::fromJson(m_root->read(QStringLiteral("data/software-update/install-plan.json"))).object();
        QCOMPARE(written.value(QStringLiteral("release")).toString(), QStringLiteral("0.2.2-18"));
        QCOMPARE(written.value(QStringLiteral("pid")).toInteger(), qint64(QCoreApplication::applicationPid()));

        // The application quits now; what the installer needs stays.
        chain.engine.reset();
        QVERIFY(QFileInfo::exists(plan));
        QVERIFY(QFileInfo(state() + QStringLiteral("/staging/bin/tamsel")).isExecutable());
        QVERIFY(chain.reports.isEmpty());
    }

    void aRelaunchNotAllowedAtTheLastStepEndsTheCycle()
    {
        if (!m_served)
            QSKIP("127.0.0.1:443 is not available");
        publish();
        Chain chain(configuration());
        QVERIFY(chain.startAndCheck());
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updateFound")), 30000);
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("readyToInstall")), 60000);
        chain.installReady = false;
        QVERIFY(chain.user->choose(UpdateChoice::Install));
        QTRY_VERIFY_WITH_TIMEOUT(chain.user->count(QStringLiteral("updaterError")), 30000);
        QCOMPARE(chain.user->count(QStringLiteral("installing")), 0);
        QCOMPARE(chain.quits, 0);
        QVERIFY(chain.user->acknowledge());
        verifyCycleLeftNothing(chain);
    }
};

QTEST_GUILESS_MAIN(SoftwareUpdaterTest)
#include "tst_software_updater.moc"
