#include "HangLimits.h"
#include "InstallOutcome.h"
#include "ProcessesBelow.h"
#include "SmallTmpfs.h"
#include "UpdateServiceFixture.h"
#include "ZipWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kOldProgram = "#!/bin/sh\necho old >> \"$TAMSEL_TEST_MARKER\"\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new >> \"$TAMSEL_TEST_MARKER\"\n";
const QByteArray kFailingProgram = "#!/bin/sh\nexit 127\n";
// Uses up the inodes left beside it, then fails.
const QByteArray kInodeEater = "#!/bin/sh\ni=0\nwhile [ $i -lt 100000 ] && true 2>/dev/null > \"$(dirname \"$0\")/../fill-$i\"; "
                               "do i=$((i + 1)); done\nexit 1\n";

// Every file below a directory: relative path -> (SHA-256, mode).
QMap<QString, QPair<QByteArray, uint>> treeDigest(const QString &root)
{
    QMap<QString, QPair<QByteArray, uint>> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        files.insert(QDir(root).relativeFilePath(path),
                     { QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256), uint(st.st_mode & 07777) });
    }
    return files;
}

} // namespace

// The whole update road as a user meets it: a harness process runs controller, driver and engine
// from R/current/bin of a temporary installation R (release 0.2.1-17 with the real installer)
// against the local HTTPS service on 127.0.0.1:443, which also listens on 127.0.0.2:443 (the
// download host) only to log. Keys, archives and feeds are made with the release tool.
class SoftwareUpdateEndToEndTest : public QObject, protected UpdateServiceFixture {
    Q_OBJECT

    QString m_mounted;
    QStringList m_kept; // releases kept open by this test
    std::unique_ptr<TestSupport::SmallTmpfs> m_disk; // holds R and the state directory when mounted

    QString r(const QString &relative = {}) const
    {
        const QString root = m_disk ? m_disk->filePath(QStringLiteral("R")) : m_root->filePath(QStringLiteral("R"));
        return root + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }

    QByteArray sign(const QByteArray &bytes) const
    {
        FILE *file = std::fopen(QFile::encodeName(key()).constData(), "rb");
        EVP_PKEY *pkey = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
        if (file)
            std::fclose(file);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        QByteArray signature(64, 0);
        size_t size = 64;
        const bool ok = pkey && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
            && EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &size,
                              reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()))
                == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(pkey);
        return ok ? signature : QByteArray();
    }

    static void copyProgram(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QVERIFY(QFile::copy(from, to));
        QVERIFY(::chmod(QFile::encodeName(to).constData(), 0755) == 0);
    }

    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // R with release 0.2.1-17: the old program, the real installer, the harness, its manifest.
    void layInstallation()
    {
        const QString release = r(QStringLiteral("releases/0.2.1-17"));
        program(release + QStringLiteral("/bin/tamsel"), kOldProgram);
        copyProgram(QStringLiteral(TAMSEL_SOFTWARE_INSTALL), release + QStringLiteral("/bin/tamsel-software-install"));
        copyProgram(QStringLiteral(TAMSEL_UPDATE_HARNESS), release + QStringLiteral("/bin/software_update_harness"));
        put(release + QStringLiteral("/Resources/software-install.json"), manifest("0.2.1", 17));
        QVERIFY(QFile::link(QStringLiteral("releases/0.2.1-17"), r(QStringLiteral("current"))));
        QVERIFY(QDir().mkpath(state()));
    }

    // Release 0.2.3-19 added and switched in as scripts/install.sh does, by another process.
    void installNewerRelease()
    {
        program(r(QStringLiteral("releases/0.2.3-19/bin/tamsel")), kNewProgram);
        put(r(QStringLiteral("releases/0.2.3-19/Resources/software-install.json")), manifest("0.2.3", 19));
        QProcess script;
        script.start(QStringLiteral("sh"), { QStringLiteral("-c"),
                                             QStringLiteral("ln -sfn releases/0.2.3-19 \"$1/current.new\" && "
                                                            "mv -T \"$1/current.new\" \"$1/current\""),
                                             QStringLiteral("sh"), r() });
        QVERIFY(script.waitForFinished(TestSupport::kHelperLimitMs));
        QCOMPARE(script.exitCode(), 0);
    }

    struct Run {
        int exitCode = -1;
        QJsonObject result;
    };

    // Runs the harness from R/current/bin, or from another program relative to R.
    Run runHarness(const QJsonObject &scenario,
                   const QString &harnessProgram = QStringLiteral("current/bin/software_update_harness"))
    {
        m_root->write(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson(QJsonDocument::Compact));
        QProcess harness;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAMSEL_TEST_MARKER"), m_root->filePath(QStringLiteral("marker")));
        harness.setProcessEnvironment(env);
        harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        harness.start(r(harnessProgram),
                      { state(), m_root->filePath(QStringLiteral("scenario.json")),
                        m_root->filePath(QStringLiteral("result.json")) });
        Run run;
        if (!harness.waitForFinished(240000)) { // generous: under load a bomb takes a while to refuse
            harness.kill();
            harness.waitForFinished();
            return run;
        }
        run.exitCode = harness.exitStatus() == QProcess::NormalExit ? harness.exitCode() : -1;
        run.result = QJsonDocument::fromJson(m_root->read(QStringLiteral("result.json"))).object();
        return run;
    }

    QString current() const { return QFile::symLinkTarget(r(QStringLiteral("current"))); }
    QString currentLink() const
    {
        QByteArray buffer(4096, 0);
        const ssize_t n = ::readlink(QFile::encodeName(r(QStringLiteral("current"))).constData(), buffer.data(),
                                     size_t(buffer.size()));
        return n > 0 ? QString::fromUtf8(buffer.left(n)) : QString();
    }
    bool stagingGone() const
    {
        return !QFileInfo::exists(state() + QStringLiteral("/staging"))
            && !QFileInfo::exists(state() + QStringLiteral("/download.zip"))
            && !QFileInfo::exists(state() + QStringLiteral("/install-plan.json"));
    }
    QString outcome() const
    {
        QFile file(state() + QStringLiteral("/install-outcome.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("outcome")).toString();
    }
    QStringList calls(const Run &run) const
    {
        QStringList list;
        for (const QJsonValue &v : run.result.value(QStringLiteral("calls")).toArray())
            list << v.toString();
        return list;
    }
    static QStringList statuses(const QJsonObject &result)
    {
        QStringList list;
        for (const QJsonValue &v : result.value(QStringLiteral("statuses")).toArray())
            list << v.toString();
        return list;
    }

    // The program of a release the user keeps open once the installer has started it: it leaves its
    // marker and runs the harness beside it (under strace's arguments, if any) as that build,
    // without a check, until stopKept(name); its status lines land in kept(name) as they come.
    QByteArray keptOpen(const QString &name, const QByteArray &marker, int build, const QByteArray &strace = {})
    {
        const QString scenario = m_root->write(
            name + QStringLiteral("-scenario.json"),
            QJsonDocument(QJsonObject { { "check", false },
                                        { "clientBuild", build },
                                        { "runUntil", m_root->filePath(name + QStringLiteral("-quit")) } })
                .toJson(QJsonDocument::Compact));
        m_kept << name;
        const QByteArray exec = strace.isEmpty() ? QByteArray("exec")
                                                 : "ASAN_OPTIONS=detect_leaks=0 exec strace " + strace;
        const QString result = m_root->filePath(name + QStringLiteral("-result.json"));
        return "#!/bin/sh\necho " + marker + " >> \"$TAMSEL_TEST_MARKER\"\n" + exec
            + " \"$(dirname \"$0\")/software_update_harness\" '" + state().toUtf8() + "' '" + scenario.toUtf8() + "' '"
            + result.toUtf8() + "'\n";
    }
    QJsonObject kept(const QString &name) const
    {
        return QJsonDocument::fromJson(m_root->read(name + QStringLiteral("-result.json"))).object();
    }
    // Quits it; it removes the file as it ends, its last lines written.
    void stopKept(const QString &name)
    {
        m_kept.removeAll(name);
        const QString quit = m_root->write(name + QStringLiteral("-quit"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(quit), TestSupport::kHelperLimitMs);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: port 443 and a read-only bind mount");
        QString why;
        if (!m_server.start(m_site.path(), &why, TestSupport::LocalHttpsServer::Certificate::Trusted, true))
            QSKIP(qPrintable(why));
        trustServiceAndNewKey();
    }

    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        m_stateElsewhere.clear();
        layInstallation();
        m_server.setRules({});
        m_server.clearLog();
    }

    void cleanup()
    {
        // A release still kept open after a failure ends once its folder is gone, if not before.
        for (const QString &name : std::exchange(m_kept, {}))
            m_root->write(name + QStringLiteral("-quit"), {});
        // Whatever is still running from here (the installer and what it started, tracers) ends now.
        QVERIFY(TestSupport::endProcessesBelow(m_root->path()));
        if (m_disk) {
            QVERIFY(TestSupport::endProcessesBelow(m_disk->path()));
            m_disk.reset();
        }
        if (!m_mounted.isEmpty()) {
            ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
            m_mounted.clear();
        }
    }

    void installsTheNewReleaseAndStartsIt()
    {
        publishRelease(kNewProgram);
        const QString tree = m_root->filePath(QStringLiteral("tree"));
        // The service sets a cookie with the feed; it must never come back.
        m_server.setRules({ QJsonObject { { "path", kFeedPath }, { "cookie", "session=feed; Path=/" } } });
        const auto before = treeDigest(r(QStringLiteral("releases/0.2.1-17")));

        const Run run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(calls(run).contains(QStringLiteral("installing")), qPrintable(calls(run).join(" | ")));
        // The engine never asks for a permission prompt or release notes, nor says "installed".
        for (const char *never : { "permission", "notes", "installed" })
            QVERIFY2(!calls(run).contains(QLatin1String(never)), qPrintable(calls(run).join(" | ")));

        QTRY_COMPARE_WITH_TIMEOUT(outcome(), QStringLiteral("installed"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(m_root->read(QStringLiteral("marker"))), QStringLiteral("new\n"),
                                  20000);
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.2-18"));
        QCOMPARE(treeDigest(r(QStringLiteral("releases/0.2.2-18"))), treeDigest(tree));
        QCOMPARE(treeDigest(r(QStringLiteral("releases/0.2.1-17"))), before);
        QVERIFY(stagingGone());
        QCOMPARE(m_server.requestedPaths(), QStringList({ kFeedPath, kArchivePath }));
        for (const QJsonObject &request : m_server.requests()) {
            const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                QVERIFY2(it.key().compare(QStringLiteral("cookie"), Qt::CaseInsensitive) != 0,
                         qPrintable(it.value().toString()));
        }
        QVERIFY(m_server.secondRequests().isEmpty());
    }

    void refusedUpdatesKeepTheInstalledRelease_data()
    {
        QTest::addColumn<QString>("archiveKind");
        QTest::addColumn<QString>("feedKind");
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QJsonArray>("rules");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("offers");

        const QString unfinished = QStringLiteral("更新检查未完成，当前安装仍保留。");
        const QString ended = QStringLiteral("软件更新检查已结束。");
        const QJsonObject install { { "atFound", "install" } };
        const QStringList feedOnly { kFeedPath };
        const QStringList both { kFeedPath, kArchivePath };
        // archive kind, feed kind, scenario, server rules, requests, final status, update prompts
        QTest::newRow("broken feed signature") << "good" << "bad-signature" << install << QJsonArray() << feedOnly << unfinished << 0;
        QTest::newRow("tampered archive") << "tampered" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("archive on the service host") << "good" << "service-host" << install << QJsonArray() << feedOnly << unfinished << 0;
        QTest::newRow("archive named tamsel-qt-1..2.zip") << "good" << "double-dot" << install << QJsonArray() << feedOnly << unfinished << 0;
        QTest::newRow("wrong size") << "good" << "wrong-size" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("truncated archive") << "truncated" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("wrong version inside") << "wrong-version" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("downgrade only") << "good" << "downgrade" << install << QJsonArray() << feedOnly << ended << 0;
        QTest::newRow("zip entry with ..") << "dotdot" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("zip entry with an absolute path") << "absolute" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("zip entry that is a link") << "link" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("zip entry that is a device") << "device" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("zip size bomb") << "bomb" << "ok" << install << QJsonArray() << both << unfinished << 1;
        QTest::newRow("information-only item") << "good" << "info-only" << install << QJsonArray() << feedOnly << unfinished << 0;
        QTest::newRow("restart-safe false at check")
            << "good" << "ok" << QJsonObject { { "safeAtCheck", false } } << QJsonArray() << QStringList()
            << QStringLiteral("请结束当前互动后再检查软件更新。") << 0;
        const QJsonArray slow { QJsonObject { { "path", kArchivePath },
                                              { "slowBody", QJsonObject { { "chunk", 1024 }, { "intervalMs", 200 } } } } };
        QTest::newRow("restart-safe false mid-download")
            << "large" << "ok" << QJsonObject { { "atFound", "install" }, { "atData", "unsafe" } } << slow << both
            << QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。") << 1;
        QTest::newRow("cancel mid-download")
            << "large" << "ok" << QJsonObject { { "atFound", "install" }, { "atData", "cancel" } } << slow << both
            << QStringLiteral("已取消软件更新，当前版本继续运行。") << 1;
        QTest::newRow("stale at the prompt, then the same build again")
            << "good" << "ok" << QJsonObject { { "atFound", "stale-then-again" } } << QJsonArray()
            << QStringList { kFeedPath, kFeedPath } << ended << 2;
        // The install prompt asks the controller's current(): an unsafe moment ends the cycle there
        // and then, with no waiting for a safe one.
        QTest::newRow("restart-safe false at the install prompt")
            << "good" << "ok" << QJsonObject { { "atFound", "install" }, { "atReady", "unsafe-install" } }
            << QJsonArray() << both << unfinished << 1;
        QTest::newRow("new program exits 127: rolled back")
            << "failing" << "ok" << install << QJsonArray() << both << QString() << 1;
        QTest::newRow("R on a read-only mount: no driver")
            << "good" << "read-only" << install << QJsonArray() << QStringList()
            << QStringLiteral("当前安装暂不支持自动更新。") << 0;
    }

    void refusedUpdatesKeepTheInstalledRelease()
    {
        QFETCH(QString, archiveKind);
        QFETCH(QString, feedKind);
        QFETCH(QJsonObject, scenario);
        QFETCH(QJsonArray, rules);
        QFETCH(QStringList, paths);
        QFETCH(QString, status);
        QFETCH(int, offers);

        QByteArray archive;
        if (archiveKind == QLatin1String("good") || archiveKind == QLatin1String("tampered")
            || archiveKind == QLatin1String("truncated") || archiveKind == QLatin1String("wrong-version")
            || archiveKind == QLatin1String("failing") || archiveKind == QLatin1String("large")) {
            const QString tree = makeTree(archiveKind == QLatin1String("failing") ? kFailingProgram : kNewProgram,
                                          archiveKind == QLatin1String("wrong-version") ? QStringLiteral("0.2.3")
                                                                                         : QStringLiteral("0.2.2"));
            if (archiveKind == QLatin1String("large")) // long enough to still be arriving after the watch
                m_root->write(QStringLiteral("tree/Resources/padding.bin"), noise(64 * 1024));
            QVERIFY(tool({ QStringLiteral("archive"), key(), tree, m_root->filePath(QStringLiteral("out.zip")) }));
            archive = m_root->read(QStringLiteral("out.zip"));
            if (archiveKind == QLatin1String("truncated"))
                archive.truncate(archive.size() / 2);
        } else if (archiveKind == QLatin1String("bomb")) {
            archive = bomb();
        } else {
            TestSupport::ZipWriter zip;
            zip.addFile(QStringLiteral("bin/tamsel"), kNewProgram, 0755);
            zip.addFile(QStringLiteral("bin/tamsel-software-install"), kStandInInstaller, 0755);
            zip.addFile(QStringLiteral("Resources/software-install.json"), manifest("0.2.2", 18));
            if (archiveKind == QLatin1String("dotdot"))
                zip.addFile(QStringLiteral("Resources/../../escaped"), "x");
            else if (archiveKind == QLatin1String("absolute"))
                zip.addFile(m_root->filePath(QStringLiteral("escaped")), "x");
            else if (archiveKind == QLatin1String("link"))
                zip.addSymlink(QStringLiteral("Resources/link"), "/etc/passwd");
            else if (archiveKind == QLatin1String("device"))
                zip.addSpecial(QStringLiteral("Resources/null"), 020666);
            archive = zip.bytes();
        }
        QByteArray signature = sign(archive);
        QVERIFY(!signature.isEmpty());
        if (archiveKind == QLatin1String("tampered"))
            archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 0x55);

        QJsonObject offered = item(archive, signature);
        if (feedKind == QLatin1String("service-host"))
            offered = item(archive, signature, QStringLiteral("https://127.0.0.1/app/qt/macos/tamsel-qt-0.2.2.zip"));
        else if (feedKind == QLatin1String("double-dot"))
            offered = item(archive, signature, QStringLiteral("https://127.0.0.2/app/qt/macos/tamsel-qt-1..2.zip"));
        else if (feedKind == QLatin1String("downgrade"))
            offered = item(archive, signature, QStringLiteral("https://127.0.0.2/app/qt/macos/tamsel-qt-0.2.2.zip"), 16);
        else if (feedKind == QLatin1String("wrong-size")) {
            QJsonObject a = offered.value(QStringLiteral("archive")).toObject();
            a.insert(QStringLiteral("length"), double(archive.size() - 1));
            offered.insert(QStringLiteral("archive"), a);
        } else if (feedKind == QLatin1String("info-only")) {
            offered.insert(QStringLiteral("informationOnly"), true);
            offered.insert(QStringLiteral("archive"), QJsonValue::Null);
        }
        publish(archive, { offered },
                feedKind == QLatin1String("double-dot") ? QStringLiteral("tamsel-qt-1..2.zip")
                                                        : QStringLiteral("tamsel-qt-0.2.2.zip"));
        if (feedKind == QLatin1String("bad-signature")) {
            // The same payload under a signature of something else.
            QJsonObject envelope = QJsonDocument::fromJson(m_site.read(QStringLiteral("app/qt/macos/appcast.xml"))).object();
            envelope.insert(QStringLiteral("signature"), QString::fromLatin1(sign("another payload").toBase64()));
            m_site.write(QStringLiteral("app/qt/macos/appcast.xml"), QJsonDocument(envelope).toJson(QJsonDocument::Compact));
        }
        if (feedKind == QLatin1String("read-only")) {
            m_mounted = r();
            QVERIFY(::mount(QFile::encodeName(m_mounted).constData(), QFile::encodeName(m_mounted).constData(), nullptr,
                            MS_BIND, nullptr)
                    == 0);
            QVERIFY(::mount(nullptr, QFile::encodeName(m_mounted).constData(), nullptr,
                            MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)
                    == 0);
        }
        m_server.setRules(rules);
        const auto before = treeDigest(r(QStringLiteral("releases/0.2.1-17")));

        const Run run = runHarness(scenario);
        QCOMPARE(run.exitCode, 0);
        const QStringList seen = calls(run);
        if (archiveKind == QLatin1String("failing")) {
            QVERIFY2(seen.contains(QStringLiteral("installing")), qPrintable(seen.join(" | ")));
            QTRY_COMPARE_WITH_TIMEOUT(outcome(), QStringLiteral("rolled-back"), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(m_root->read(QStringLiteral("marker"))), QStringLiteral("old\n"),
                                      20000);
        } else {
            QCOMPARE(run.result.value(QStringLiteral("status")).toString(), status);
            QVERIFY2(!seen.contains(QStringLiteral("installing")), qPrintable(seen.join(" | ")));
            QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("escaped"))));
        }
        QCOMPARE(run.result.value(QStringLiteral("available")).toBool(), feedKind != QLatin1String("read-only"));
        QCOMPARE(int(seen.filter(QStringLiteral("found 0.2.2-18")).size()), offers);
        if (scenario.contains(QLatin1String("atReady")))
            QVERIFY2(seen.contains(QStringLiteral("ready")), qPrintable(seen.join(" | ")));
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.1-17"));
        QCOMPARE(treeDigest(r(QStringLiteral("releases/0.2.1-17"))), before);
        QTRY_VERIFY(stagingGone());
        QCOMPARE(m_server.requestedPaths(), paths);
        QVERIFY(m_server.secondRequests().isEmpty());
        if (!rules.isEmpty()) // the slow body was cut off: the harness ended long before it could arrive
            QVERIFY(!QFileInfo::exists(r(QStringLiteral("releases/0.2.2-18"))));
    }

    // A new release that exits at once is switched back and removed, so the same build is offered
    // again and installs once it is fixed on the service. The release that runs after each install
    // tells how it went in the panel's status, once: the earlier one at its start, the new one as
    // soon as the installer records the install after its trial, while it runs; the next start
    // tells nothing.
    void failedReleaseInstallsOnceFixed()
    {
        publishRelease(kFailingProgram);
        Run run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(), QStringLiteral("rolled-back"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(m_root->read(QStringLiteral("marker"))), QStringLiteral("old\n"),
                                  20000);
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.1-17"));
        QVERIFY(!QFileInfo::exists(r(QStringLiteral("releases/0.2.2-18"))));

        // The same version and build, fixed: it runs the update chain, kept open.
        publishRelease(keptOpen(QStringLiteral("new"), "new", 18), { QStringLiteral(TAMSEL_UPDATE_HARNESS) });
        run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.result.value(QStringLiteral("initialStatus")).toString(),
                 QStringLiteral("塔森 0.2.2 未能启动，已回到之前的版本。"));
        QVERIFY2(calls(run).contains(QStringLiteral("found 0.2.2-18")), qPrintable(calls(run).join(" | ")));
        QVERIFY2(calls(run).contains(QStringLiteral("installing")), qPrintable(calls(run).join(" | ")));
        const QString installed = QStringLiteral("已更新到塔森 0.2.2。");
        QTRY_COMPARE_WITH_TIMEOUT(kept(QStringLiteral("new")).value(QStringLiteral("status")).toString(), installed,
                                  60000);
        QCOMPARE(kept(QStringLiteral("new")).value(QStringLiteral("available")).toBool(), true);
        QCOMPARE(outcome(), QString()); // taken by the run it concerns
        QCOMPARE(QString::fromLatin1(m_root->read(QStringLiteral("marker"))), QStringLiteral("old\nnew\n"));
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.2-18"));
        stopKept(QStringLiteral("new"));
        QCOMPARE(statuses(kept(QStringLiteral("new"))),
                 QStringList({ QStringLiteral("可手动检查软件更新。"), installed }));

        run = runHarness({ { "check", false }, { "clientBuild", 18 } });
        QCOMPARE(run.result.value(QStringLiteral("available")).toBool(), true);
        QCOMPARE(statuses(run.result), QStringList { QStringLiteral("可手动检查软件更新。") });
        QVERIFY(stagingGone());
    }

    // Link creation fails for good from the installer's second link on (strace), so the switch back
    // from a release that failed to start leaves "current" on it, and the installer starts the
    // earlier release by its own path, where links fail too at first. That release says in its
    // panel what happened and what to do; once space is back it points "current" back at itself:
    // at quit, or else at its next start. A newer release switched in meanwhile by another process
    // (as scripts/install.sh does) stays, also when it lands while the switch at quit is under way.
    void strandedReleaseSaysWhatToDo_data()
    {
        QTest::addColumn<QByteArray>("tracing"); // strace's injections into the earlier release
        QTest::addColumn<QString>("newerRelease"); // switched in "" never, "before quitting", "while switching"
        QTest::addColumn<QString>("currentAfterQuit");
        const QByteArray links = "-e trace=symlink,symlinkat -e inject=symlink,symlinkat:error=ENOSPC:when=";
        QTest::newRow("space freed before quitting") << links + "1" << "" << "releases/0.2.1-17";
        QTest::newRow("still full at quit") << links + "1+" << "" << "releases/0.2.2-18";
        QTest::newRow("a newer release installed before quitting")
            << links + "1" << "before quitting" << "releases/0.2.3-19";
        // The exchange at quit is held up for two seconds, so the newer release lands after the last
        // look at "current": the exchange takes it out and it goes back in.
        QTest::newRow("a newer release installed while the switch at quit is under way")
            << QByteArray("-e trace=symlink,symlinkat,renameat2 -e inject=symlink,symlinkat:error=ENOSPC:when=1 "
                          "-e inject=renameat2:delay_enter=2000000")
            << "while switching" << "releases/0.2.3-19";
    }

    void strandedReleaseSaysWhatToDo()
    {
        QFETCH(QByteArray, tracing);
        QFETCH(QString, newerRelease);
        QFETCH(QString, currentAfterQuit);
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");
        const QByteArray links = "-e trace=symlink,symlinkat -e inject=symlink,symlinkat:error=ENOSPC:when=";
        const QString trace = m_root->filePath(QStringLiteral("trace"));
        // Not following children: the releases it starts are not its links.
        program(r(QStringLiteral("releases/0.2.1-17/bin/tamsel-software-install")),
                "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -o '" + trace.toUtf8() + "' " + links + "2+ '"
                    + TAMSEL_SOFTWARE_INSTALL + "' \"$@\"\n");
        program(r(QStringLiteral("releases/0.2.1-17/bin/tamsel")),
                keptOpen(QStringLiteral("old"), "old", 17, "-o /dev/null " + tracing));
        publishRelease(kFailingProgram);

        const Run run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        const TamselSoftware::InstallOutcome failed { QStringLiteral("0.2.2-18"), QStringLiteral("failed"), {} };
        const QString stranded = failed.strandedText(QStringLiteral("0.2.1-17"));
        QTRY_COMPARE_WITH_TIMEOUT(kept(QStringLiteral("old")).value(QStringLiteral("status")).toString(), stranded,
                                  60000);
        QCOMPARE(kept(QStringLiteral("old")).value(QStringLiteral("available")).toBool(), false);
        QVERIFY(m_root->read(QStringLiteral("trace")).contains("(INJECTED)"));
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.2-18"));
        QCOMPARE(outcome(), QStringLiteral("failed"));
        if (newerRelease == QLatin1String("before quitting"))
            installNewerRelease();
        if (newerRelease == QLatin1String("while switching")) {
            m_kept.removeAll(QStringLiteral("old"));
            const QString quit = m_root->write(QStringLiteral("old-quit"), {});
            // The switch's own link is there from just before its last look until after the exchange.
            QTRY_VERIFY_WITH_TIMEOUT(!QDir(r()).entryList({ QStringLiteral("current.new.*") },
                                                         QDir::AllEntries | QDir::System).isEmpty(),
                                     TestSupport::kHelperLimitMs);
            installNewerRelease();
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(quit), TestSupport::kHelperLimitMs);
        } else {
            stopKept(QStringLiteral("old"));
        }
        QCOMPARE(statuses(kept(QStringLiteral("old"))), QStringList { stranded });
        QCOMPARE(currentLink(), currentAfterQuit);
        QCOMPARE(QDir(r()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({ "current", "releases" }));

        if (currentAfterQuit == QLatin1String("releases/0.2.3-19")) {
            QCOMPARE(outcome(), QString()); // no news to the newer release
        } else if (currentAfterQuit == QLatin1String("releases/0.2.1-17")) {
            QCOMPARE(outcome(), QString());
            // The next start through "current" is the earlier release, able to update again.
            const Run next = runHarness({ { "check", false } });
            QCOMPARE(next.result.value(QStringLiteral("available")).toBool(), true);
            QCOMPARE(statuses(next.result), QStringList { QStringLiteral("可手动检查软件更新。") });
        } else {
            QCOMPARE(outcome(), QStringLiteral("failed"));
            // Started by its path again once space is back.
            const Run next
                = runHarness({ { "check", false } }, QStringLiteral("releases/0.2.1-17/bin/software_update_harness"));
            QCOMPARE(next.result.value(QStringLiteral("available")).toBool(), true);
            QCOMPARE(statuses(next.result), QStringList { failed.restoredText() });
            QCOMPARE(currentLink(), QStringLiteral("releases/0.2.1-17"));
            QCOMPARE(outcome(), QString());
        }
        QVERIFY(stagingGone());
    }

    // R and the state directory on a small file system whose inodes the new release uses up before
    // it fails: the installer can neither point "current" back nor record the outcome, and starts
    // the earlier release by its own path, telling it what happened as it starts it. That release
    // says what to do; once inodes are freed and it quits, "current" runs it again.
    void strandedWithoutInodesStillKnows()
    {
        if (!TestSupport::SmallTmpfs::canMount())
            QSKIP("needs root to mount a tmpfs");
        m_disk = std::make_unique<TestSupport::SmallTmpfs>();
        if (!m_disk->mount(QStringLiteral("size=1g,nr_inodes=64")))
            QSKIP("cannot mount a tmpfs here");
        m_stateElsewhere = m_disk->filePath(QStringLiteral("data/software-update"));
        layInstallation();
        program(r(QStringLiteral("releases/0.2.1-17/bin/tamsel")), keptOpen(QStringLiteral("old"), "old", 17));
        publishRelease(kInodeEater);

        const Run run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        const QString stranded = TamselSoftware::InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("failed"), {} }
                                     .strandedText(QStringLiteral("0.2.1-17"));
        QTRY_COMPARE_WITH_TIMEOUT(kept(QStringLiteral("old")).value(QStringLiteral("status")).toString(), stranded,
                                  60000);
        QCOMPARE(kept(QStringLiteral("old")).value(QStringLiteral("available")).toBool(), false);
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.2-18"));
        QCOMPARE(QDir(state()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList()); // nothing recorded
        const QStringList fills = QDir(r(QStringLiteral("releases/0.2.2-18"))).entryList({ QStringLiteral("fill-*") });
        QVERIFY(!fills.isEmpty());

        for (const QString &fill : fills)
            QVERIFY(QFile::remove(r(QStringLiteral("releases/0.2.2-18/")) + fill));
        stopKept(QStringLiteral("old"));
        QCOMPARE(statuses(kept(QStringLiteral("old"))), QStringList { stranded });
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.1-17"));
        // The next start through "current" is the earlier release, able to update again, with no news.
        const Run next = runHarness({ { "check", false } });
        QCOMPARE(next.result.value(QStringLiteral("available")).toBool(), true);
        QCOMPARE(statuses(next.result), QStringList { QStringLiteral("可手动检查软件更新。") });
    }

    // The switch back from a release that failed to start meets a failing rename or sync (the
    // running release's installer runs under strace, which fails that one call): it still ends
    // with "current" on the old release, that release started and the outcome recorded.
    void rollbackSurvivesAFailedRenameOrSync_data()
    {
        QTest::addColumn<QStringList>("injected"); // "@R" stands for R
        // The first rename onto "current" is the switch to the new release, the second the way back.
        QTest::newRow("rename fails")
            << QStringList { "-P", "@R/current.new", "-e", "trace=rename", "-e", "inject=rename:error=ENOSPC:when=2" };
        QTest::newRow("sync fails")
            << QStringList { "-P", "@R", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2" };
    }

    void rollbackSurvivesAFailedRenameOrSync()
    {
        QFETCH(QStringList, injected);
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");
        injected.replaceInStrings(QStringLiteral("@R"), r());
        QStringList quoted;
        for (const QString &argument : injected + QStringList { QStringLiteral(TAMSEL_SOFTWARE_INSTALL) })
            quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
        const QString trace = m_root->filePath(QStringLiteral("trace"));
        // No leak check under ptrace.
        program(r(QStringLiteral("releases/0.2.1-17/bin/tamsel-software-install")),
                "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -f -o '" + trace.toUtf8() + "' "
                    + quoted.join(QLatin1Char(' ')).toUtf8() + " \"$@\"\n");
        publishRelease(kFailingProgram);

        const Run run = runHarness({ { "atFound", "install" } });
        QCOMPARE(run.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(), QStringLiteral("rolled-back"), 60000);
        QVERIFY(m_root->read(QStringLiteral("trace")).contains("(INJECTED)"));
        QCOMPARE(currentLink(), QStringLiteral("releases/0.2.1-17"));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(m_root->read(QStringLiteral("marker"))), QStringLiteral("old\n"),
                                  20000);
        QVERIFY(!QFileInfo::exists(r(QStringLiteral("releases/0.2.2-18"))));
        QVERIFY(stagingGone());
    }

private:
    // Bytes that no compression shrinks.
    static QByteArray noise(int size)
    {
        QByteArray bytes(size, 0);
        QRandomGenerator generator(27);
        for (char &c : bytes)
            c = char(generator.generate());
        return bytes;
    }

    // A deflated archive whose one entry expands past the unpacker's 1 GiB limit.
    QByteArray bomb()
    {
        const QString path = m_root->filePath(QStringLiteral("bomb.zip"));
        archive *writer = archive_write_new();
        archive_write_set_format_zip(writer);
        archive_write_set_options(writer, "zip:compression=deflate");
        archive_write_open_filename(writer, QFile::encodeName(path).constData());
        const qint64 size = (qint64(1) << 30) + (qint64(1) << 20);
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, "Resources/bomb.bin");
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, size);
        archive_write_header(writer, entry);
        const QByteArray zeros(4 << 20, '\0');
        for (qint64 done = 0; done < size; done += zeros.size())
            archive_write_data(writer, zeros.constData(), size_t(qMin<qint64>(zeros.size(), size - done)));
        archive_entry_free(entry);
        archive_write_close(writer);
        archive_write_free(writer);
        return m_root->read(QStringLiteral("bomb.zip"));
    }
};

QTEST_GUILESS_MAIN(SoftwareUpdateEndToEndTest)
#include "tst_software_update_e2e.moc"
