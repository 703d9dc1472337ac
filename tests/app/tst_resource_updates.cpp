#include "ApplicationIdentity.h"
#include "ApplicationShell.h"

#include "CacheFileHook.h"
#include "ContentUpdateStore.h"
#include "Digest.h"
#include "FarmResourceSlot.h"
#include "HangLimits.h"
#include "LocalHttpsServer.h"
#include "LocalTools.h"
#include "PetPlaybackController.h"
#include "ProtectedSnapshot.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "ResourceUpdateController.h"
#include "TamselApplication.h"

#include "TemporaryHome.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using namespace TamselApp;

namespace {

QString g_site;
QString g_content;
QMap<QString, QByteArray> g_documents;
QMap<QString, QString> g_ids;

const char waitingText[] = "素材已准备好，等待当前互动结束。";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void serve(const QString &label) { writeAll(g_site + QStringLiteral("/content/protected-v1.json"), g_documents[label]); }

QString status(const ApplicationShell &shell) { return shell.resourceUpdates()->status(); }

QStringList filesBelow(const QString &directory)
{
    QStringList files;
    for (QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    return files;
}

// Whether a live process holds the reader lease of a release: its lock file's flock is taken.
bool leaseHeldFor(const QString &cacheRoot, const QString &releaseID)
{
    const QDir readers(cacheRoot + QStringLiteral("/.readers"));
    for (const QString &name : readers.entryList(QDir::Files | QDir::Hidden)) {
        if (!name.startsWith(releaseID))
            continue;
        const int fd = ::open(QFile::encodeName(readers.filePath(name)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (held)
            return true;
    }
    return false;
}

// Keeps the pet in a non-idle action for as long as it lives.
class BusyPet : public QObject {
public:
    explicit BusyPet(TamselApplication *app) : m_app(app)
    {
        play();
        connect(app->player(), &PetPlayback::PetPlaybackController::stateChanged, this, [this] { play(); });
    }
    void play()
    {
        if (m_app->player() && m_app->player()->action() == QLatin1String("idle"))
            m_app->player()->playAction(QStringLiteral("dance_pemri"));
    }

private:
    TamselApplication *m_app;
};

} // namespace

// The shell in-process with the real user interface, against a real local content service: the
// footer's button checks, the pet switches only when idle and safe, and the cache says so.
class ResourceUpdatesTest : public QObject {
    Q_OBJECT

    TestSupport::LocalHttpsServer m_server;
    std::unique_ptr<ApplicationShell> m_shell;

    QString cacheRoot() const
    {
        return m_shell->resourceUpdates()->cacheBase() + QLatin1Char('/') + TamselUpdates::contentDeviceScope();
    }

    QJsonObject state() const { return QJsonDocument::fromJson(readAll(cacheRoot() + QStringLiteral("/state.json"))).object(); }

    QStringList assetRequests() const
    {
        QStringList assets;
        for (const QString &path : m_server.requestedPaths()) {
            if (path.startsWith(QLatin1String("/assets/")))
                assets.append(path);
        }
        return assets;
    }

    QObject *footer(const char *name) const { return m_shell->farmWindow()->findChild<QObject *>(QLatin1String(name)); }

    void startShell()
    {
        m_shell = std::make_unique<ApplicationShell>(StartupOptions{});
        QCOMPARE(m_shell->start(), int(StartupReady));
        QVERIFY(m_shell->resourceUpdates());
        // The restore starts on the next turn of the event loop.
        QTest::qWait(50);
        QTRY_VERIFY_WITH_TIMEOUT(!m_shell->resourceUpdates()->busy(), 120000);
    }

    void click(const char *name)
    {
        QObject *button = footer(name);
        QVERIFY(button);
        QVERIFY(button->property("enabled").toBool());
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }

private slots:
    void initTestCase()
    {
        QString why;
        if (!m_server.start(g_site, &why))
            QSKIP(qPrintable(why));
        QVERIFY(m_server.trustInThisProcess());
    }

    void cleanup() { m_shell.reset(); }

    void checkWaitsForTheIdlePetThenSwitches()
    {
        serve(QStringLiteral("7"));
        startShell();
        QCOMPARE(status(*m_shell), QStringLiteral("使用内置素材，可检查更新。"));
        QCOMPARE(footer("resourceUpdateMessage")->property("text").toString(), status(*m_shell));
        QCOMPARE(footer("checkResourceUpdates")->property("text").toString(), QStringLiteral("检查素材更新"));
        TamselApplication *app = m_shell->application();
        const auto builtIn = TamselResources::ProtectedSnapshot::openBundled(QStringLiteral(TAMSEL_BUNDLE_DIR));
        QVERIFY(app->setResources(builtIn));
        const QString oldIdentity = builtIn->identity();

        auto busy = std::make_unique<BusyPet>(app);
        QVERIFY(app->player()->action() != QLatin1String("idle"));
        click("checkResourceUpdates");
        QCOMPARE(status(*m_shell), QStringLiteral("正在下载并验证素材…"));
        QCOMPARE(footer("checkResourceUpdates")->property("text").toString(), QStringLiteral("正在检查素材…"));
        QVERIFY(!footer("checkResourceUpdates")->property("enabled").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QString::fromUtf8(waitingText), 180000);
        QCOMPARE(app->snapshot()->identity(), oldIdentity);
        QVERIFY(!m_shell->restartSafeNow());

        busy.reset();
        app->player()->stop();
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 7 · 已验证。"), 60000);
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 7);
        QVERIFY(app->snapshot()->identity().endsWith(QLatin1Char(':') + g_ids["7"]));
        const QByteArray rain = readAll(g_content + QStringLiteral("7/Rooms/farm-rain.png"));
        QCOMPARE(app->snapshot()->read(QStringLiteral("Rooms"), QStringLiteral("farm-rain.png"), 33554432).bytes, rain);
        QSize size;
        const QString generation = m_shell->farmResources()->imagePrefix().section(QLatin1Char('/'), -2, -2);
        const QImage served = m_shell->farmResources()->image(generation + QStringLiteral("/rain"), &size, QSize());
        QCOMPARE(served.convertToFormat(QImage::Format_ARGB32), QImage::fromData(rain).convertToFormat(QImage::Format_ARGB32));

        const QJsonObject cache = state();
        QCOMPARE(cache.value("current").toString(), g_ids["7"]);
        QVERIFY(cache.value("previous").isNull());
        QCOMPARE(cache.value("highestSequence").toInteger(), 7);

        // Checking again finds the installed release and downloads nothing.
        m_server.clearLog();
        click("checkResourceUpdates");
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 7 · 已是最新。"), 120000);
        QVERIFY(assetRequests().isEmpty());

        // 8: a shown breathing view holds the switch back; a user pause of a busy pet does not.
        serve(QStringLiteral("8"));
        m_server.clearLog();
        LocalTools *tools = m_shell->localTools();
        tools->presentBreathing(true);
        click("checkResourceUpdates");
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QString::fromUtf8(waitingText), 180000);
        QCOMPARE(assetRequests().size(), 1);
        m_server.clearLog();
        m_shell->resourceUpdates()->check(); // a release waits: nothing starts
        QTest::qWait(700);
        QCOMPARE(status(*m_shell), QString::fromUtf8(waitingText));
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(m_shell->resourceUpdates()->busy());
        busy = std::make_unique<BusyPet>(app);
        tools->presentBreathing(false);
        QCOMPARE(status(*m_shell), QString::fromUtf8(waitingText));
        app->player()->pause();
        QVERIFY(app->player()->userPaused());
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 8 · 已验证。"), 60000);
        busy.reset();

        // A replay of 7 is refused and changes nothing.
        const QByteArray before = readAll(cacheRoot() + QStringLiteral("/state.json"));
        serve(QStringLiteral("7"));
        m_server.clearLog();
        click("checkResourceUpdates");
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材更新未完成，继续使用当前可用素材。"), 120000);
        QVERIFY(assetRequests().isEmpty());
        QCOMPARE(readAll(cacheRoot() + QStringLiteral("/state.json")), before);
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
    }

    void aNewShellRestoresWithoutTheNetwork()
    {
        m_server.clearLog();
        startShell();
        QCOMPARE(status(*m_shell), QStringLiteral("素材版本 8 · 已验证。"));
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(m_shell->application()->snapshot()->identity().endsWith(g_ids["8"]));
        const QStringList leases = QDir(cacheRoot() + QStringLiteral("/.readers")).entryList(QDir::Files);
        QVERIFY(!leases.isEmpty());
        QVERIFY(leases.first().startsWith(g_ids["8"]));
    }

    void invalidatingDuringAJobRestoresAgain()
    {
        startShell();
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        serve(QStringLiteral("9"));
        m_server.setRules({QJsonObject{{"prefix", "/assets/"}, {"slowBody", QJsonObject{{"chunk", 1000}, {"intervalMs", 100}}}}});
        m_shell->resourceUpdates()->check();
        QTRY_VERIFY_WITH_TIMEOUT(!assetRequests().isEmpty(), 60000);
        m_shell->resourceUpdates()->invalidate();
        QCOMPARE(status(*m_shell), QStringLiteral("正在恢复本机素材…"));
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 0);
        QVERIFY(!m_shell->application()->snapshot() || !m_shell->application()->snapshot()->identity().endsWith(g_ids["8"]));
        // The dropped download ends first; the restore that follows brings 8 back.
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 8 · 已验证。"), 180000);
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        m_server.setRules({});
    }

    void aJobEndingAfterShutdownChangesNothing()
    {
        startShell();
        serve(QStringLiteral("9"));
        m_server.setRules({QJsonObject{{"prefix", "/assets/"}, {"slowBody", QJsonObject{{"chunk", 1000}, {"intervalMs", 100}}}}});
        ResourceUpdateController *controller = m_shell->resourceUpdates();
        controller->check();
        QTRY_VERIFY_WITH_TIMEOUT(!assetRequests().isEmpty(), 60000);
        int emitted = 0;
        connect(controller, &ResourceUpdateController::changed, this, [&] { ++emitted; });
        controller->shutdown();
        // Told after the controller's own watcher, which was told first of the aborted job's end.
        QFutureWatcher<ResourceUpdateController::Result> ended;
        QSignalSpy endedSpy(&ended, &QFutureWatcherBase::finished);
        ended.setFuture(controller->job());
        QVERIFY(!endedSpy.isEmpty() || endedSpy.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(emitted, 0);
        QCOMPARE(controller->sequence(), 8);
        m_server.setRules({});
    }

    // A prepare of another process, killed mid-download, leaves its lock and its staging
    // directory behind; the application's next check still succeeds and its collection removes
    // the directory without following the links planted in it.
    void aPrepareKilledMidDownloadBlocksTheNextCheckInNothing()
    {
        startShell();
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        const QString root = cacheRoot();
        m_shell.reset();

        const auto stagesIn = [&] {
            return QDir(root + QStringLiteral("/releases")).entryList({QStringLiteral("stage-*")}, QDir::Dirs | QDir::Hidden);
        };
        const QStringList earlier = stagesIn();
        serve(QStringLiteral("9"));
        m_server.clearLog();
        m_server.setRules({QJsonObject{{"prefix", "/assets/"}, {"slowBody", QJsonObject{{"chunk", 1000}, {"intervalMs", 100}}}}});
        QProcess helper;
        helper.start(QStringLiteral(PREPARE_HELPER), {root, TamselUpdates::contentDeviceScope()});
        QVERIFY(helper.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!assetRequests().isEmpty() || helper.state() != QProcess::Running, 120000);
        QVERIFY2(helper.state() == QProcess::Running, helper.readAllStandardError().constData());
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(30000));
        m_server.setRules({});

        QStringList stages = stagesIn();
        for (const QString &name : earlier)
            stages.removeAll(name);
        QCOMPARE(stages.size(), 1);
        QVERIFY(QFile::exists(root + QStringLiteral("/.update.lock")));
        const QString stage = root + QStringLiteral("/releases/") + stages.first();
        const QString outside = QFileInfo(root).path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        writeAll(outside + QStringLiteral("/kept"), "still here");
        QVERIFY(QFile::link(outside + QStringLiteral("/kept"), stage + QStringLiteral("/planted")));
        QVERIFY(QFile::link(outside, stage + QStringLiteral("/planted-directory")));

        startShell();
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        QVERIFY(m_shell->application()->player());
        m_shell->application()->player()->pause(); // a user pause lets the release through at once
        click("checkResourceUpdates");
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 9 · 已验证。"), 180000);
        // The collection after the activation: only 8 and 9 remain, and what the links named stays.
        QTRY_VERIFY_WITH_TIMEOUT(!m_shell->resourceUpdates()->busy(), 60000);
        QStringList releases = QDir(root + QStringLiteral("/releases")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        releases.sort();
        QStringList expected{g_ids["8"], g_ids["9"]};
        expected.sort();
        QCOMPARE(releases, expected);
        QCOMPARE(readAll(outside + QStringLiteral("/kept")), QByteArray("still here"));

        // A replay of 8, or another document with sequence 9: refused, nothing fetched or written.
        const QByteArray before = readAll(root + QStringLiteral("/state.json"));
        for (const char *label : {"8", "9b"}) {
            serve(QLatin1String(label));
            m_server.clearLog();
            click("checkResourceUpdates");
            QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材更新未完成，继续使用当前可用素材。"), 120000);
            QVERIFY(assetRequests().isEmpty());
            QCOMPARE(readAll(root + QStringLiteral("/state.json")), before);
            QCOMPARE(m_shell->resourceUpdates()->sequence(), 9);
        }
    }

    // The real executable restores 9 from the cache alone and holds its lease while it runs; with
    // one file of 9 damaged, the next start runs 8.
    void theRealExecutableRestoresAndDamageRollsBack()
    {
        startShell();
        const QString root = cacheRoot();
        m_shell.reset();
        QVERIFY(!leaseHeldFor(root, g_ids["9"]));
        m_server.clearLog();
        QProcess tamsel;
        tamsel.start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        QVERIFY(tamsel.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(leaseHeldFor(root, g_ids["9"]) || tamsel.state() != QProcess::Running, 180000);
        QVERIFY2(tamsel.state() == QProcess::Running, tamsel.readAllStandardError().constData());
        QVERIFY(m_server.requests().isEmpty());
        tamsel.terminate();
        QVERIFY(tamsel.waitForFinished(60000));
        QVERIFY(!leaseHeldFor(root, g_ids["9"]));

        const QString damaged = root + QStringLiteral("/releases/") + g_ids["9"] + QStringLiteral("/Rooms/farm-cloudy.png");
        writeAll(damaged, readAll(damaged).chopped(1));
        startShell();
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        QVERIFY(m_server.requests().isEmpty());
        const QJsonObject cache = state();
        QCOMPARE(cache.value("current").toString(), g_ids["8"]);
        QVERIFY(cache.value("previous").isNull());
        QCOMPARE(cache.value("highestSequence").toInteger(), 9);
    }

    void quittingDuringADownloadReturnsPromptly()
    {
        // Sixteen bytes a second keep the transfer from falling silent, and the deadline is moved
        // well past the hang limit below: a fetch the quit does not abort holds the quit for minutes.
        qputenv("TAMSEL_TEST_CONTENT_DEADLINE_MS", QByteArray::number(3 * TestSupport::kWorkerLimitMs));
        startShell();
        qunsetenv("TAMSEL_TEST_CONTENT_DEADLINE_MS");
        serve(QStringLiteral("10"));
        m_server.setRules({QJsonObject{{"prefix", "/assets/"}, {"slowBody", QJsonObject{{"chunk", 16}, {"intervalMs", 1000}}}}});
        m_shell->resourceUpdates()->check();
        QTRY_VERIFY_WITH_TIMEOUT(!assetRequests().isEmpty(), 60000);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        m_shell.reset(); // waits for the worker, whose fetch the session poll aborts
        QVERIFY2(clock.elapsed() < TestSupport::kWorkerLimitMs, qPrintable(QString::number(clock.elapsed())));
        m_server.setRules({});
    }

    // The collection that follows an activation re-reads whole releases. Held on the worker partway
    // through one of them until the application has quit, it reads not one more file after that:
    // the quit ends it as it ends a download.
    void quittingRightAfterAnActivationDoesNotWaitForTheCollection()
    {
        startShell();
        QCOMPARE(m_shell->resourceUpdates()->sequence(), 8);
        m_shell->application()->player()->pause(); // a user pause lets each release through at once
        serve(QStringLiteral("10"));
        click("checkResourceUpdates");
        QTRY_COMPARE_WITH_TIMEOUT(status(*m_shell), QStringLiteral("素材版本 10 · 已验证。"), 180000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_shell->resourceUpdates()->busy(), 60000);
        // 11 makes 10 the previous release and 8 a historical one, which a whole collection removes.
        const QString root = cacheRoot();
        const QString historical = root + QStringLiteral("/releases/") + g_ids["8"];
        const QStringList historicalFiles = filesBelow(historical);

        struct Hold {
            std::mutex mutex;
            std::condition_variable changed;
            int seen = 0;
            bool held = false;
            bool released = false;
            int afterRelease = 0;
        } hold;
        CacheFileHook::set([&](const QString &path) {
            std::unique_lock<std::mutex> lock(hold.mutex);
            if (hold.released) {
                ++hold.afterRelease;
                return;
            }
            if (!path.startsWith(historical + QLatin1Char('/')) || ++hold.seen != 2)
                return;
            hold.held = true;
            hold.changed.notify_all();
            // Only a hang guard: the test releases it as soon as the application has quit.
            hold.changed.wait_for(lock, std::chrono::minutes(5), [&] { return hold.released; });
        });
        const auto held = [&] {
            const std::lock_guard<std::mutex> lock(hold.mutex);
            return hold.held;
        };
        serve(QStringLiteral("11"));
        click("checkResourceUpdates");
        QTRY_VERIFY_WITH_TIMEOUT(held(), 180000);

        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        {
            const std::lock_guard<std::mutex> lock(hold.mutex);
            hold.released = true;
        }
        hold.changed.notify_all();
        m_shell.reset(); // waits for the worker
        CacheFileHook::set({});
        QCOMPARE(hold.afterRelease, 0);
        QCOMPARE(filesBelow(historical), historicalFiles);
        const QJsonObject cache = QJsonDocument::fromJson(readAll(root + QStringLiteral("/state.json"))).object();
        QCOMPARE(cache.value("current").toString(), g_ids["11"]);
        QCOMPARE(cache.value("previous").toString(), g_ids["10"]);
    }
};

int main(int argc, char **argv)
{
    TemporaryHome home;
    const QString root = home.root();
    QApplication app(argc, argv);
    // The executable's own name and maker, so both keep their data in the same place.
    applyApplicationIdentity();

    // 7 is the shipped content with one room image changed; 8 changes one more.
    const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
    qputenv("TAMSEL_TEST_CONTENT_KEY", key.publicKey().toBase64());
    g_site = root + QStringLiteral("/site");
    g_content = root + QStringLiteral("/content-");
    const auto pack = [&](const QString &label, const QString &base, const QString &image, int seed) {
        const QString from = g_content + label;
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), base, from});
        QImage picture(from + QStringLiteral("/Rooms/") + image);
        picture.setPixelColor(seed, seed, QColor(200, 20, seed));
        picture.save(from + QStringLiteral("/Rooms/") + image, "PNG");
        g_ids[label] = TamselRelease::packRelease(from, label.toLongLong(), 17, key, g_site);
        g_documents[label] = readAll(g_site + QStringLiteral("/content/protected-v1.json"));
    };
    pack(QStringLiteral("7"), QStringLiteral(TAMSEL_BUNDLE_DIR), QStringLiteral("farm-rain.png"), 7);
    pack(QStringLiteral("8"), g_content + QStringLiteral("7"), QStringLiteral("farm-snow.png"), 8);
    pack(QStringLiteral("9"), g_content + QStringLiteral("8"), QStringLiteral("farm-night.png"), 9);
    // "9b": the content of 9 signed as another document with the same sequence; its files are 9's.
    g_documents[QStringLiteral("9b")] =
        TamselRelease::signedDocument(TamselRelease::releasePayload(g_content + QStringLiteral("9"), 9, 16), key);
    // 10: 9's files under a new sequence, so after a rollback to 8 it has a file to download; 11
    // the same again, so all of it comes from 10.
    for (const qint64 sequence : {10, 11}) {
        const QString label = QString::number(sequence);
        g_documents[label] =
            TamselRelease::signedDocument(TamselRelease::releasePayload(g_content + QStringLiteral("9"), sequence, 17), key);
        g_ids[label] = TamselUpdates::makeReleaseID(g_documents[label], sequence);
    }

    ResourceUpdatesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resource_updates.moc"
