// The real application under Xvfb quit by a signal as by its own quit: Ctrl+C in the terminal that
// runs it (SIGINT to its process group), a logout or `kill` (SIGTERM to it), the terminal closed
// (SIGHUP to its process group). Its quit handlers run and its objects go in their order, as the
// order in which it lets go of its store locks shows (inotify): the schedule's at the quit notice,
// then, as the objects go, the desktop pet's, the shortcuts', the room's, the local tools', the
// farm's, and the coordinator lock last. It exits with status 0 and every document loads again.
//
// The test build runs signed in to the local social service (a private session bus with its own
// gnome-keyring holds the sign-in), with a sync held by the service and xclip's answer to the
// clipboard history's read on its way when the signal comes: neither holds up the quit, and xclip,
// let go of within the quit, still owns what it copied. A second signal ends a quit held up by an
// owner that does not answer. A signal during the start quits once the event loop runs, or
// dismisses the start's dialog so that the start ends with its own code. The product build, as
// users run it, quits so too.

#include "DesktopPlacement.h"
#include "FarmStore.h"
#include "LocalTools.h"
#include "NativeTargets.h"
#include "RoomSettings.h"
#include "ScheduleStore.h"
#include "Session.h"
#include "ShortcutStore.h"
#include "SocialClient.h"
#include "StoreModules.h"

#include "DrivenApplication.h"
#include "GroupedProcess.h"
#include "HeldXclip.h"
#include "SocialFake.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kEmail = QStringLiteral("quit@example.com");
const QString kConnected = QStringLiteral("已连接 · 消息保留30天");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");
// Far over the clipboard history's limit: xclip hands it out in pieces, and the history, having
// asked for it, gives it up and lets go of the transfer.
const QByteArray kCopied = QByteArray("copied while the application quits ").repeated(60'000);

// The store locks in the order a quit lets go of them.
const QStringList kReleaseOrder{
    QStringLiteral("schedule-local-v1.json.lock"),   // ScheduleStore::invalidate on the quit notice
    QStringLiteral("desktop-placement-v1.json.lock"), // the objects going: the desktop pet first,
    QStringLiteral("shortcuts-local-v1.json.lock"),
    QStringLiteral("room-local-v1.json.lock"),
    QStringLiteral("local-tools-v1.json.lock"),
    QStringLiteral("farm.lock"),
    QStringLiteral("backup-coordinator.lock"), // the backup session last of all
};

// The lock files removed from a directory, in the order of their removal.
class LockReleases {
public:
    explicit LockReleases(const QString &directory)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_DELETE) >= 0;
    }
    ~LockReleases()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LockReleases(const LockReleases &) = delete;
    LockReleases &operator=(const LockReleases &) = delete;

    bool watching() const { return m_watching; }

    QStringList released()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (const char *at = buffer; at < buffer + size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (name.endsWith(QLatin1String(".lock")))
                    m_released.append(name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_released;
    }

    // Waits for that lock file to go, in this thread alone, so that nothing else holds up noticing
    // it; false once the process has ended without removing it.
    bool waitFor(const QString &name, QProcess &process)
    {
        const QDeadlineTimer limit(TestSupport::kHelperLimitMs);
        while (!released().contains(name)) {
            if (limit.hasExpired() || process.waitForFinished(0) || process.state() == QProcess::NotRunning)
                return released().contains(name);
            pollfd ready{m_fd, POLLIN, 0};
            ::poll(&ready, 1, 100);
        }
        return true;
    }

private:
    int m_fd;
    bool m_watching = false;
    QStringList m_released;
};

// A terminal's foreground job takes these signals as they come, whatever the test was started with
// (a background job of a shell ignores SIGINT); in a process group of its own, as GroupedProcess
// wants it.
void asInATerminal()
{
    ::setpgid(0, 0);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_DFL);
}

void deliver(QProcess &process, int number, bool toGroup)
{
    const pid_t pid = pid_t(process.processId());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(toGroup ? -pid : pid, number), 0);
}

QString storageRootIn(const TestSupport::TempRoot &home)
{
    return home.filePath(QStringLiteral("data/BrenholdTamsel/TamselQt/f1-guest"));
}

bool opener(const QUrl &, const QString &)
{
    return true;
}

// What another program pastes now.
QByteArray pasted()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(TestSupport::kHelperLimitMs)) {
        xclip.kill();
        xclip.waitForFinished();
    }
    return xclip.readAllStandardOutput();
}

} // namespace

class QuitBySignalXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::SocialFake m_fake;
    std::unique_ptr<HeldXclip> m_owner;
    int m_owners = 0;
    TestSupport::TempRoot m_traces;

    void type(const QString &text) const
    {
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

    void startDriven(DrivenApplication &app, const TestSupport::TempRoot &home)
    {
        app.process().setChildProcessModifier(asInATerminal);
        app.start(home);
    }

    // Signed in by e-mail code through the account panel, which stays open.
    void signIn(DrivenApplication &app)
    {
        app.click(QStringLiteral("accountButton"));
        app.click(QStringLiteral("emailField"));
        type(kEmail);
        app.click(QStringLiteral("requestCodeButton"));
        QString code;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         code = m_fake.control(QStringLiteral("/control/mailbox"), {{"email", kEmail}}).value("code").toString();
                         return !code.isEmpty();
                     },
                     TestSupport::kHelperLimitMs),
                 "a code is mailed");
        app.click(QStringLiteral("codeField"));
        type(code);
        app.click(QStringLiteral("verifyButton"));
        QVERIFY2(QTest::qWaitFor([&] { return app.driver().text(QStringLiteral("accountStatus")) == kConnected; },
                                 TestSupport::kHelperLimitMs),
                 qPrintable(app.driver().text(QStringLiteral("accountStatus"))));
    }

    // A sync the service holds, on its way when the application quits.
    void holdASync(DrivenApplication &app)
    {
        QVERIFY(m_fake.script({{"path", "/v1/sync"}, {"hold", true}}));
        const qsizetype before = m_fake.requestsTo(QStringLiteral("/v1/sync")).size();
        app.click(QStringLiteral("refreshButton"));
        QVERIFY2(QTest::qWaitFor([&] { return m_fake.requestsTo(QStringLiteral("/v1/sync")).size() > before; },
                                 TestSupport::kHelperLimitMs),
                 "the application syncs");
    }

    // xclip copies kCopied; the notice that begins its answer to the history's read of the text is
    // held that long. Returns once that answer is on its way.
    void copyAnsweredLate(qint64 holdMicroseconds)
    {
        const QString trace = m_traces.filePath(QStringLiteral("xclip-%1.trace").arg(++m_owners));
        m_owner = std::make_unique<HeldXclip>();
        m_owner->start(kCopied, holdMicroseconds, trace, QStringLiteral("13"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(QTest::qWaitFor([&] { return m_owner->writes(false) >= 13 || !m_owner->running(); },
                                 TestSupport::kHelperLimitMs),
                 "the application reads the text");
        QVERIFY2(m_owner->running() && m_owner->writes(true) < 13, "the answer is on its way");
        // The write held is that notice: a property change of 6 words, with no size in it (xclip's).
        QFile log(trace);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList writes = QString::fromLatin1(log.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("writev("));
        QVERIFY2(writes.size() >= 13 && writes.at(12).contains(QLatin1String("iov_base=\"\\22\\0\\6\\0")),
                 qPrintable(writes.value(12)));
    }

    // Waits for the application to end by itself: its exit status, or -1 when a signal ended it.
    static int exitOf(QProcess &process)
    {
        if (!process.waitForFinished(TestSupport::kHelperLimitMs))
            return -2;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Every document of the run parses, and the backup session (its lock free again), the stores and
    // the social client load what the application left, as its next start in that home would.
    void expectDocumentsWhole(const TestSupport::TempRoot &home, bool signedIn)
    {
        // The device key the shortcut document belongs to is the home's.
        const QByteArray ownHome = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", ownHome); });
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString root = storageRootIn(home);
        QDirIterator documents(root, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (documents.hasNext()) {
            QFile file(documents.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            QVERIFY2(QJsonDocument::fromJson(file.readAll(), &error).isObject(), qPrintable(file.fileName()));
            ++count;
        }
        QVERIFY(count >= 7);

        const std::shared_ptr<TamselShortcuts::NativeTargets> targets = TamselShortcuts::makeNativeTargets();
        QVERIFY(targets);
        TamselBackup::Session session(root, targets->deviceKey(), TamselBackup::coreModules());
        QVERIFY2(session.ready(), qPrintable(session.error()));
        FarmStore farm(root, {}, {});
        QVERIFY2(farm.healthy(), qPrintable(farm.error()));
        const QString profile = farm.profileID();
        const QString pet = farm.petInstanceID();
        LocalTools tools(root, profile, pet, {}, {}, false);
        QVERIFY2(tools.healthy(), qPrintable(tools.error()));
        ScheduleStore schedule(root, profile, pet, {}, false);
        QVERIFY(schedule.healthy());
        RoomSettings room(root, profile, pet);
        QVERIFY(room.healthy());
        ShortcutStore shortcuts(root, profile, pet, targets, &opener);
        QVERIFY2(shortcuts.healthy(), qPrintable(shortcuts.message()));
        DesktopPlacement placement(root, profile, pet);
        QVERIFY2(placement.healthy(), qPrintable(placement.message()));
        if (signedIn) {
            PetSocial::SocialClient social(root + QStringLiteral("/social"), profile, pet,
                                           PetSocial::SocialClient::officialEndpoint());
            QVERIFY(QTest::qWaitFor([&] { return !social.restoringCredentials(); }, TestSupport::kHelperLimitMs));
            QCOMPARE(social.profile().value(QStringLiteral("name")).toString(), QStringLiteral("小塔"));
            QVERIFY2(social.notice().isEmpty(), qPrintable(social.notice()));
        }
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "xclip", "strace"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run through keyring-session.sh");
        QVERIFY(m_fake.start());
        // The application trusts the service's throw-away CA.
        qputenv("TAMSEL_TEST_CA_FILE", QFile::encodeName(m_fake.caFile()));
    }

    void init()
    {
        QVERIFY(m_fake.reset());
        m_fake.control(QStringLiteral("/control/account"), {{"email", kEmail}, {"name", "小塔"}});
    }

    void cleanup()
    {
        if (m_owner)
            m_owner->end();
        m_owner.reset();
        m_fake.clearScripts();
    }

    // Signed in, with a sync held by the service and xclip's answer to the clipboard history on its
    // way: the signal quits as the quit button does. xclip's answer comes within the moment the
    // quit gives transfers being let go of: it is let go of, and xclip still owns its text.
    void quitsAsItsOwnQuitDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toGroup");

        QTest::newRow("Ctrl+C: SIGINT to its process group") << int(SIGINT) << true;
        QTest::newRow("kill: SIGTERM") << int(SIGTERM) << false;
    }

    void quitsAsItsOwnQuitDoes()
    {
        QFETCH(int, signal);
        QFETCH(bool, toGroup);

        TestSupport::TempRoot home;
        DrivenApplication app(QStringLiteral(TAMSEL_ARTIFACT_DIR));
        startDriven(app, home);
        if (QTest::currentTestFailed())
            return;
        app.startRecordingClipboard();
        app.key(QStringLiteral("Escape"));
        // Gone, not only closing: a closing panel's overlay still takes the next click.
        QTRY_COMPARE_WITH_TIMEOUT(app.driver().property(QStringLiteral("localPanel"), QStringLiteral("visible")),
                                  QStringLiteral("false"), TestSupport::kHelperLimitMs);
        signIn(app);
        if (QTest::currentTestFailed())
            return;
        holdASync(app);
        if (QTest::currentTestFailed())
            return;
        LockReleases releases(storageRootIn(home));
        QVERIFY(releases.watching());

        copyAnsweredLate(1'000'000);
        if (QTest::currentTestFailed())
            return;
        deliver(app.process(), signal, toGroup);

        QCOMPARE(exitOf(app.process()), 0);
        QCOMPARE(releases.released(), kReleaseOrder);
        QVERIFY2(m_owner->running(), "xclip still owns the clipboard");
        QVERIFY2(pasted() == kCopied, "another program pastes the whole text");
        m_fake.clearScripts(); // the held sync gets its answer only now, long after the quit
        expectDocumentsWhole(home, true);
    }

    // The quit is held up: xclip's answer does not come, and the quit gives it a moment. Another
    // signal then ends the process at once, with the objects still to go never gone (their locks
    // left as a killed process leaves them).
    void secondSignalEndsAHeldQuit()
    {
        TestSupport::TempRoot home;
        DrivenApplication app(QStringLiteral(TAMSEL_ARTIFACT_DIR));
        startDriven(app, home);
        if (QTest::currentTestFailed())
            return;
        app.startRecordingClipboard();
        if (QTest::currentTestFailed())
            return;
        LockReleases releases(storageRootIn(home));
        QVERIFY(releases.watching());
        copyAnsweredLate(600'000'000);
        if (QTest::currentTestFailed())
            return;

        deliver(app.process(), SIGTERM, false);
        // The clipboard history goes right after the shortcut store.
        QVERIFY2(releases.waitFor(QStringLiteral("shortcuts-local-v1.json.lock"), app.process()),
                 "the quit reaches the clipboard history");
        deliver(app.process(), SIGINT, true);
        QVERIFY(app.process().waitForFinished(TestSupport::kHelperLimitMs));
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(app.process().exitCode(), int(SIGINT));
        QCOMPARE(releases.released(), kReleaseOrder.mid(0, 3));
        QVERIFY(QFileInfo::exists(storageRootIn(home) + QStringLiteral("/backup-coordinator.lock")));
    }

    // The terminal goes while the start waits for the storage folder (held by another program):
    // once the start is over, the application quits as always.
    void signalDuringTheStartQuitsOnceRunning()
    {
        TestSupport::TempRoot home;
        const QString root = storageRootIn(home);
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const int folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(::flock(folder, LOCK_EX), 0);

        DrivenApplication app(QStringLiteral(TAMSEL_ARTIFACT_DIR));
        app.process().setChildProcessModifier(asInATerminal);
        app.process().setProcessEnvironment(DrivenApplication::environmentOf(home));
        app.process().setProcessChannelMode(QProcess::ForwardedChannels);
        app.process().start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        QVERIFY(app.process().waitForStarted());
        // The kernel's table of locks names each process waiting for one after "->".
        const QRegularExpression waiter(QStringLiteral("->\\s+FLOCK\\s+ADVISORY\\s+WRITE\\s+%1\\s").arg(app.process().processId()));
        const bool waits = QTest::qWaitFor(
            [&] {
                QFile locks(QStringLiteral("/proc/locks"));
                return locks.open(QIODevice::ReadOnly) && QString::fromLatin1(locks.readAll()).contains(waiter);
            },
            TestSupport::kStartLimitMs);
        LockReleases releases(root);
        if (waits)
            deliver(app.process(), SIGHUP, true);
        ::close(folder);
        QVERIFY2(waits, "the start waits for the storage folder");
        QVERIFY(releases.watching());
        QCOMPARE(exitOf(app.process()), 0);
        QCOMPARE(releases.released(), kReleaseOrder);
        expectDocumentsWhole(home, false);
    }

    // A start that stops shows why in a dialog and ends once it is closed: a signal closes it, and
    // the start ends with its own code.
    void signalDismissesTheStartsDialog_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("another copy runs") << QStringLiteral("本地恢复未完成") << 22;
        QTest::newRow("damaged farm document") << QStringLiteral("塔森无法启动") << 3;
    }

    void signalDismissesTheStartsDialog()
    {
        QFETCH(QString, title);
        QFETCH(int, exitCode);

        TestSupport::TempRoot home;
        const QString root = storageRootIn(home);
        QVERIFY(QDir().mkpath(root));
        QProcess holder;
        if (exitCode == 22) {
            holder.start(QStringLiteral(LOCK_HOLDER), {root + QStringLiteral("/backup-coordinator.lock")});
            QVERIFY(holder.waitForReadyRead(TestSupport::kHelperLimitMs));
            QCOMPARE(holder.readAll(), QByteArray("held\n"));
        } else {
            QFile farm(root + QStringLiteral("/farm-v1.json"));
            QVERIFY(farm.open(QIODevice::WriteOnly));
            QVERIFY(farm.write("{") == 1);
        }

        TestSupport::GroupedProcess app;
        app.setChildProcessModifier(asInATerminal);
        app.setProcessEnvironment(DrivenApplication::environmentOf(home));
        app.start(QStringLiteral(TAMSEL_EXECUTABLE), {});
        const bool shown = !XdoTool::findWindow(QLatin1Char('^') + title, TestSupport::kStartLimitMs, &app).isEmpty();
        if (shown)
            deliver(app, SIGTERM, false);
        const int code = exitOf(app);
        holder.closeWriteChannel();
        holder.waitForFinished();
        QVERIFY2(shown, app.readAllStandardError().constData());
        QCOMPARE(code, exitCode);
    }

    // The product build as users run it, with no test driver and nothing of the test build's.
    void productBuildQuitsAsItsOwnQuitDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toGroup");

        QTest::newRow("Ctrl+C: SIGINT to its process group") << int(SIGINT) << true;
        QTest::newRow("logout: SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("terminal closed: SIGHUP to its process group") << int(SIGHUP) << true;
    }

    void productBuildQuitsAsItsOwnQuitDoes()
    {
        QFETCH(int, signal);
        QFETCH(bool, toGroup);

        const QString product = qEnvironmentVariable("TAMSEL_PRODUCT_EXECUTABLE");
        QVERIFY2(!product.isEmpty(), "TAMSEL_PRODUCT_EXECUTABLE names no product build: build it with "
                                     "scripts/build-product.sh and export "
                                     "TAMSEL_PRODUCT_EXECUTABLE=<repository>/build/bin/tamsel");
        QVERIFY2(QFileInfo(product).isExecutable(), qPrintable(product));

        TestSupport::TempRoot home;
        QProcessEnvironment environment = DrivenApplication::environmentOf(home);
        environment.remove(QStringLiteral("TAMSEL_TEST_DRIVER"));
        TestSupport::GroupedProcess app;
        app.setChildProcessModifier(asInATerminal);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(product, {});
        QVERIFY2(!XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &app).isEmpty(), "the product's pet shows");
        LockReleases releases(storageRootIn(home));
        QVERIFY(releases.watching());

        deliver(app, signal, toGroup);
        QCOMPARE(exitOf(app), 0);
        QCOMPARE(releases.released(), kReleaseOrder);
        expectDocumentsWhole(home, false);
    }
};

QTEST_MAIN(QuitBySignalXvfb)
#include "tst_quit_by_signal_xvfb.moc"
