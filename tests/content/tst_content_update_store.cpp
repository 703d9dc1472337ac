/*
 * Drives the content store through opening, preparing, activating, restoring and collecting, with
 * releases served by a local HTTPS server and other processes holding locks or being killed.
 * initTestCase() packs several signed releases into one site and keeps each document by label;
 * serve() then chooses which one the site offers. Cases get their own cache root, either built
 * through the store or laid out by threeActivated(), and then compare the state file, the release
 * directories, the leases and the requests made. Work on the store that may download or read whole
 * releases runs on a worker thread, under a session from the shared gateway.
 */
#include "CacheFileHook.h"
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "Digest.h"
#include "GroupedProcess.h"
#include "LocalHttpsServer.h"
#include "NfsFlock.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "TempRoot.h"
#include "ThrownBy.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace TamselUpdates;
using Outcome = ContentUpdateStore::PrepareOutcome;

namespace {

const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
const QString scope = QString(64, QLatin1Char('d'));

// The caller waits here until the task is done, so the lambdas passed in may capture its local
// variables by reference.
template <typename F>
auto offThread(F call)
{
    // The store downloads, and downloads never run on the GUI thread.
    // Waiting by polling: result() alone may run a task not yet started on this very thread.
    auto future = QtConcurrent::run(std::move(call));
    while (!future.isFinished())
        QThread::msleep(5);
    return future.result();
}

// The exception becomes text on the worker itself. Left to cross the thread, it would arrive as
// Qt's unhandled-exception type unless it derived from QException, and the message would be lost.
QString offThreadThrown(const std::function<void()> &call)
{
    return offThread([&] { return thrownBy(call); });
}

// Gives 0 for a path that does not exist, which equals none of the expected modes. A link is not
// followed.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The checks return from this helper only: after a failed write the test is marked as failed, but
// the caller carries on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A room image with one pixel changed: same size, other bytes.
void touchRoomImage(const QString &path, int seed)
{
    QImage image(path);
    QVERIFY(!image.isNull());
    // The seed picks both the position and the red value: seed 8 sets pixel (8, 8) to (8, 10,
    // 200). The image must be larger than the seed in both directions.
    image.setPixelColor(seed, seed, QColor(seed % 256, 10, 200));
    QVERIFY(image.save(path, "PNG"));
}

// Builds the complete set of eight state keys, with null for a pointer that is not set. The
// sequence goes in as a double, which holds integers exactly up to 2^53.
QJsonObject stateObject(const QString &device, const QJsonValue &current, const QJsonValue &previous, qint64 highest,
                        const QString &trust)
{
    return {{"schemaVersion", 1},        {"product", "pet-tamsel"},
            {"storageNamespace", "qt-release-pet-tamsel-v1"},
            {"deviceScope", device},     {"trustSHA256", trust},
            {"current", current},        {"previous", previous},
            {"highestSequence", double(highest)}};
}

// Lists hidden and special entries as well, so a leftover under an unusual name cannot escape the
// checks that a directory is empty.
QStringList entriesIn(const QString &directory)
{
    QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The fresh UUID gives each reader a file of its own, so two readers of one release can hold
// leases side by side.
QString leasePathFor(const QString &cacheRoot, const QString &releaseID)
{
    return cacheRoot + "/.readers/" + releaseID + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".lock";
}

// Whether strace runs here and can kill the process it traces at a chosen call.
QString straceMissing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        return QStringLiteral("strace is not installed");
    // An installed strace may still be denied tracing, for instance in a container, so it is tried
    // on the harmless command "true" first.
    QProcess probe;
    probe.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("strace cannot trace here");
    return {};
}

// Keeps a lock file held by a separate process, which a lock inside this process could not
// imitate: it can be killed without cleaning up. A test starts it, waits until the lock is held,
// and either kills it or lets the destructor end it.
class LockHolder {
public:
    LockHolder() = default;
    explicit LockHolder(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    // Returns true only once the helper has printed "held". Without that wait the store could run
    // before the lock is taken, and the result would depend on timing.
    bool start(const QString &path)
    {
        m_process.start(QStringLiteral(LOCK_HOLDER), {path});
        return m_process.waitForReadyRead(10000) && m_process.readAllStandardOutput().startsWith("held");
    }
    // SIGKILL leaves the helper no chance to remove its file, while the system drops its lock. The
    // wait makes sure that the process is gone before the test goes on.
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    // Closing the channel gives the helper the end of its input. After kill() both steps have
    // nothing left to do, and a helper still running after ten seconds is killed when the QProcess
    // member is destroyed.
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

} // namespace

class ContentUpdateStoreTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;
    TestSupport::LocalHttpsServer m_server;
    QString m_site;
    QMap<QString, QByteArray> m_documents; // by label: "7", "8", "9", "9b", "10"
    // Keyed by label and not by sequence, because "9" and "9b" share sequence 9 but have different
    // documents.
    QMap<QString, QString> m_ids;
    QByteArray m_trust;
    // One gateway serves the whole run. Each case asks it for a new session with begin(), also
    // after a case that invalidated the earlier ones.
    std::unique_ptr<ResourceGateway> m_gateway;
    int m_caches = 0;

    // Overwrites the one document that the site offers. The assets of the packed releases stay
    // beside each other, since they are stored under their digests.
    void serve(const QString &label) { writeAll(m_site + QStringLiteral("/content/protected-v1.json"), m_documents[label]); }

    // Gives the digests asked for, in the order of the requests: "/assets/" has 8 characters, so
    // mid(8) leaves just the name. Requests for the release document are left out.
    QStringList assetRequests() const
    {
        QStringList assets;
        for (const QString &path : m_server.requestedPaths()) {
            if (path.startsWith(QLatin1String("/assets/")))
                assets.append(path.mid(8));
        }
        return assets;
    }

    // Only the path is new; nothing is created. The counter gives "caches/1/<scope>", then
    // "caches/2/<scope>", so cases do not see each other's releases or locks.
    QString freshCacheRoot() { return m_root.filePath(QStringLiteral("caches/%1/").arg(++m_caches)) + scope; }

    ContentUpdateStore::Options options(const QString &cacheRoot) const { return {cacheRoot, scope, 17, 1}; }

    ContentUpdateStore::PrepareResult prepare(ContentUpdateStore &store)
    {
        const auto session = m_gateway->begin();
        return offThread([&] { return store.prepare(session); });
    }

    // Prepares and activates the release served now; returns its ID.
    QString prepareAndActivate(ContentUpdateStore &store)
    {
        // Preparing and activating use the same session, since the activation is given the session
        // under which the snapshot was made.
        const auto session = m_gateway->begin();
        const ContentUpdateStore::PrepareResult result = offThread([&] { return store.prepare(session); });
        // An empty ID stands for "nothing new", so the caller's comparison with the expected ID
        // fails instead of a null snapshot being used.
        if (result.outcome != Outcome::New || !result.snapshot)
            return {};
        store.activate(result.snapshot, session);
        return result.snapshot->identity();
    }

    // A cache as three activations in turn leave it: current 9, previous 8, and 7 historical. It
    // is laid out directly from the served files, so a case pays for copying, not for validating.
    QString threeActivated()
    {
        // An empty result means that the layout failed; callers check for it before they open a
        // store on the path.
        const QString cacheRoot = freshCacheRoot();
        if (!QDir().mkpath(cacheRoot + QStringLiteral("/.readers")))
            return {};
        for (const char *label : {"7", "8", "9"}) {
            const QString directory = cacheRoot + QStringLiteral("/releases/") + m_ids[label];
            if (!QDir().mkpath(directory))
                return {};
            writeAll(directory + QStringLiteral("/release.json"), m_documents[label]);
            // The signed document itself says which modules and files belong to the release, so
            // the tree matches what the store will check.
            for (const ContentModule &module : parseReleaseDocument(m_documents[label], options(cacheRoot)).modules) {
                if (!QDir().mkpath(directory + QLatin1Char('/') + module.id))
                    return {};
                for (const ContentFile &file : module.files) {
                    // Assets lie in the site under their digest and in the cache under module and
                    // name. QFile::copy does not overwrite, so two entries with one target would
                    // make this fail.
                    if (!QFile::copy(m_site + QStringLiteral("/assets/") + file.sha256,
                                     directory + QLatin1Char('/') + module.id + QLatin1Char('/') + file.name))
                        return {};
                }
            }
        }
        writeAll(cacheRoot + QStringLiteral("/state.json"),
                 QJsonDocument(stateObject(scope, m_ids["9"], m_ids["8"], 9, QString::fromLatin1(m_trust)))
                     .toJson(QJsonDocument::Compact));
        return cacheRoot;
    }

    QStringList releases(const QString &cacheRoot) const
    {
        // Unfinished stages and links count as well as finished releases, so a comparison with the
        // expected IDs also proves that no stage was left.
        QStringList names = QDir(cacheRoot + QStringLiteral("/releases")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
        qputenv("TAMSEL_TEST_CONTENT_KEY", key.publicKey().toBase64());
        m_trust = TamselResources::sha256Hex(key.publicKey()).toLatin1();
        m_site = m_root.filePath(QStringLiteral("site"));
        const QString content = m_root.filePath(QStringLiteral("content"));
        // The images are changed below, so this works on a copy and leaves the bundle as it is.
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, content}), 0);
        // 7 is the shipped content; 8 changes one room image, 9 one more; "9b" is 9's content
        // signed as another document with the same sequence; 10 changes a third image.
        const auto pack = [&](const QString &label, qint64 sequence, qint32 minBuild) {
            const QString id = TamselRelease::packRelease(content, sequence, minBuild, key, m_site);
            m_ids[label] = id;
            // The next pack writes its document to the same place, so this one has to be read
            // right after packing.
            m_documents[label] = readAll(m_site + QStringLiteral("/content/protected-v1.json"));
        };
        pack(QStringLiteral("7"), 7, 17);
        touchRoomImage(content + QStringLiteral("/Rooms/farm-rain.png"), 8);
        pack(QStringLiteral("8"), 8, 17);
        touchRoomImage(content + QStringLiteral("/Rooms/farm-snow.png"), 9);
        pack(QStringLiteral("9"), 9, 17);
        // Only the minimum build differs, 16 instead of 17. That is enough for a different
        // document and ID while the files stay those of 9.
        pack(QStringLiteral("9b"), 9, 16);
        touchRoomImage(content + QStringLiteral("/Rooms/farm-night.png"), 10);
        pack(QStringLiteral("10"), 10, 17);
        QVERIFY(m_documents[QStringLiteral("9")] != m_documents[QStringLiteral("9b")]);

        QString why;
        // Without a server there is nothing to download from, and a skip here skips the test
        // functions too.
        if (!m_server.start(m_site, &why))
            QSKIP(qPrintable(why));
        QVERIFY(m_server.trustInThisProcess());
        m_gateway = std::make_unique<ResourceGateway>(scope);
    }

    // Runs before each data row as well, so the slow downloads or logged requests of one case do
    // not reach the next.
    void init()
    {
        m_server.setRules({});
        m_server.clearLog();
    }

    void aNewCacheIsPrivateAndOpensAgain()
    {
        const QString cacheRoot = freshCacheRoot();
        // Creates the parent alone. The cache root itself is left to the store, whose choice of
        // modes is what the test looks at.
        QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
        ContentUpdateStore store(options(cacheRoot));
        for (const QString &directory : {cacheRoot, cacheRoot + QStringLiteral("/releases"), cacheRoot + QStringLiteral("/.readers")})
            QCOMPARE(modeOf(directory), mode_t(0700));
        QCOMPARE(modeOf(cacheRoot + QStringLiteral("/state.json")), mode_t(0600));
        const QJsonObject expected = stateObject(scope, QJsonValue::Null, QJsonValue::Null, 0, QString::fromLatin1(m_trust));
        QCOMPARE(readAll(cacheRoot + QStringLiteral("/state.json")), QJsonDocument(expected).toJson(QJsonDocument::Compact));
        // The state has exactly the eight keys of stateObject(), and a fresh cache leaves no lock
        // file behind once it is open.
        QCOMPARE(store.state().size(), 8);
        QVERIFY(!QFile::exists(cacheRoot + QStringLiteral("/.update.lock")));
        // Opening an existing cache must read back the same state. With both pointers null there
        // is nothing to run, so the restore gives a null snapshot and no error.
        ContentUpdateStore again(options(cacheRoot));
        QCOMPARE(again.state(), expected);
        QVERIFY(!offThread([&] { return again.restore(m_gateway->begin()); }));
    }

    void refusedStates_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("expected");
        const QString trust = QString::fromLatin1(m_trust);
        const auto compact = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        // No release directory exists for this pointer, yet the state is accepted: opening the
        // store judges the form of the pointers, and not whether their files are there.
        const QJsonObject good = stateObject(scope, "7-0123456789abcdef", QJsonValue::Null, 7, trust);
        QTest::newRow("good") << compact(good) << "";
        QJsonObject ninth = good;
        ninth.insert("note", 1);
        QTest::newRow("a ninth key") << compact(ninth) << "Unknown metadata field";
        QJsonObject seventh = good;
        seventh.remove("previous");
        QTest::newRow("a key missing") << compact(seventh) << "Missing metadata field";
        QTest::newRow("another device scope")
            << compact(stateObject(QString(64, 'e'), QJsonValue::Null, QJsonValue::Null, 0, trust))
            << "Cache schema/trust incompatible; preserved";
        QTest::newRow("another signing key")
            << compact(stateObject(scope, QJsonValue::Null, QJsonValue::Null, 0, QString(64, 'a')))
            << "Cache schema/trust incompatible; preserved";
        // Spaces after a JSON document are allowed, so the padding changes only the size: 4097
        // bytes are refused, and one space fewer gives 4096, which pass.
        QByteArray big = compact(good);
        big += QByteArray(4097 - big.size(), ' ');
        QTest::newRow("4,097 bytes") << big << "Missing, special or oversized resource";
        QTest::newRow("4,096 bytes") << big.chopped(1) << "";
        QTest::newRow("duplicate pointers")
            << compact(stateObject(scope, "7-0123456789abcdef", "7-0123456789abcdef", 7, trust)) << "Duplicate cache pointers";
        // Sequence 8 with a highest sequence of 7 contradicts itself, since the highest must cover
        // the release in use.
        QTest::newRow("a pointer above highestSequence")
            << compact(stateObject(scope, "8-0123456789abcdef", QJsonValue::Null, 7, trust)) << "Invalid cache release pointer";
        QTest::newRow("an unsafe pointer")
            << compact(stateObject(scope, "../7-0123456789abcdef", QJsonValue::Null, 7, trust)) << "Invalid cache release pointer";
        // 2^53 is where a double stops telling neighbouring integers apart: 2^53 + 1 would read as
        // the same value. The number is put into the text so that the parser meets exactly these
        // digits.
        QTest::newRow("highestSequence 2^53")
            << compact(stateObject(scope, QJsonValue::Null, QJsonValue::Null, 0, trust)).replace("\"highestSequence\":0", "\"highestSequence\":9007199254740992")
            << "Invalid integer metadata";
        QTest::newRow("schemaVersion 2") << compact(stateObject(scope, QJsonValue::Null, QJsonValue::Null, 0, trust)).replace("\"schemaVersion\":1", "\"schemaVersion\":2")
                                         << "Invalid integer metadata";
    }

    void refusedStates()
    {
        QFETCH(QByteArray, state);
        QFETCH(QString, expected);
        const QString cacheRoot = freshCacheRoot();
        QVERIFY(QDir().mkpath(cacheRoot + QStringLiteral("/releases")));
        writeAll(cacheRoot + QStringLiteral("/state.json"), state);
        QCOMPARE(thrownBy([&] { ContentUpdateStore store(options(cacheRoot)); }), expected);
        // A refused state must stay byte for byte as it was. The accepted rows show in the same
        // way that opening a cache does not rewrite it.
        QCOMPARE(readAll(cacheRoot + QStringLiteral("/state.json")), state);
    }

    // Follows one cache through its life, so the order of the steps matters: later parts rely on
    // the releases, pointers and highest sequence that the earlier ones left.
    void aReleaseIsPreparedActivatedReusedCollectedAndRolledBack()
    {
        const QString cacheRoot = freshCacheRoot();
        QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
        ContentUpdateStore store(options(cacheRoot));
        const QString id7 = m_ids["7"], id8 = m_ids["8"], id9 = m_ids["9"];

        serve("7");
        QCOMPARE(prepareAndActivate(store), id7);
        QCOMPARE(store.state().value("current").toString(), id7);
        QVERIFY(store.state().value("previous").isNull());
        QCOMPARE(store.state().value("highestSequence").toInteger(), 7);

        // The current release again: nothing is downloaded.
        m_server.clearLog();
        ContentUpdateStore::PrepareResult again = prepare(store);
        QCOMPARE(int(again.outcome), int(Outcome::AlreadyCurrent));
        QCOMPARE(again.snapshot->identity(), id7);
        QVERIFY(assetRequests().isEmpty());
        again.snapshot.reset(); // its lease would keep 7 from collection

        // 8 changes one room image: exactly that file is fetched, the rest comes from 7.
        serve("8");
        m_server.clearLog();
        // Done without prepareAndActivate(), because the requests and the new files are looked at
        // between preparing and activating.
        const auto session8 = m_gateway->begin();
        const ContentUpdateStore::PrepareResult prepared8 = offThread([&] { return store.prepare(session8); });
        QCOMPARE(int(prepared8.outcome), int(Outcome::New));
        // The release already lies under its final name before it is activated; only the state
        // does not point at it yet.
        const QString rain = TamselResources::sha256Hex(readAll(cacheRoot + "/releases/" + id8 + "/Rooms/farm-rain.png"));
        QCOMPARE(assetRequests(), QStringList{rain});
        store.activate(prepared8.snapshot, session8);

        // A reader of another process holds 7 while 9 becomes current.
        const QString lease = cacheRoot + "/.readers/" + id7 + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".lock";
        LockHolder holder;
        // The lease is held before 9 is activated. From then on 8 is the previous release and 7 is
        // protected by nothing but this reader.
        QVERIFY(holder.start(lease));
        serve("9");
        QCOMPARE(prepareAndActivate(store), id9);
        // Activating does not delete older releases; that is left to the collection.
        QCOMPARE(releases(cacheRoot), (QStringList{id7, id8, id9}));
        ContentUpdateStore::GarbageReport report = offThread([&] { return store.collectGarbage(m_gateway->begin()); });
        QVERIFY(report.removed.isEmpty());
        QVERIFY(report.retained.contains(id7));
        // Killed, the reader leaves a stale lease, which the next collection clears with 7.
        holder.kill();
        QVERIFY(QFile::exists(lease));
        // Measured while 7 still exists in memory as a document. The bytes reclaimed must exceed
        // it, so the module files have to be counted too.
        const qint64 document7 = m_documents["7"].size();
        report = offThread([&] { return store.collectGarbage(m_gateway->begin()); });
        QCOMPARE(report.removed, QStringList{id7});
        QVERIFY(report.reclaimedBytes > document7);
        QVERIFY(!QFile::exists(lease));
        QCOMPARE(releases(cacheRoot), (QStringList{id8, id9}));
        QCOMPARE(store.state().value("current").toString(), id9);
        QCOMPARE(store.state().value("previous").toString(), id8);

        // Replays and equivocations change nothing and download nothing.
        const QByteArray state = readAll(cacheRoot + "/state.json");
        // The two labels fail for different reasons: 8 lies below the highest sequence 9, while
        // "9b" has sequence 9 itself but is not the document already accepted for it.
        for (const char *label : {"8", "9b"}) {
            serve(label);
            m_server.clearLog();
            QCOMPARE(offThreadThrown([&] { store.prepare(m_gateway->begin()); }), QStringLiteral("Release replay/equivocation rejected"));
            QVERIFY(assetRequests().isEmpty());
            QCOMPARE(readAll(cacheRoot + "/state.json"), state);
        }

        // One damaged file of 9: the restore runs 8 and makes it current.
        const QString damaged = cacheRoot + "/releases/" + id9 + "/Rooms/farm-sunny.png";
        // One byte is replaced and the length stays the same, so comparing sizes would not find
        // the damage; the content has to be checked.
        writeAll(damaged, readAll(damaged).replace(100, 1, "#"));
        m_server.clearLog();
        const auto restored = offThread([&] { return store.restore(m_gateway->begin()); });
        QVERIFY(restored);
        QCOMPARE(restored->identity(), id8);
        // The restore works from the cache alone and does not even ask for the release document.
        QVERIFY(m_server.requests().isEmpty());
        const QJsonObject after = store.state();
        QCOMPARE(after.value("current").toString(), id8);
        // The damaged release is not kept as a way back, so the pointer is null. The highest
        // sequence stays at 9, so falling back to 8 does not open the door to older documents.
        QVERIFY(after.value("previous").isNull());
        QCOMPARE(after.value("highestSequence").toInteger(), 9);
    }

    void theCacheLockOfAnotherProcessMeansBusy()
    {
        const QString cacheRoot = freshCacheRoot();
        QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
        ContentUpdateStore store(options(cacheRoot));
        serve("7");
        // The snapshot has to be prepared before the lock is taken, otherwise there would be
        // nothing to activate under it.
        const auto session = m_gateway->begin();
        const ContentUpdateStore::PrepareResult prepared = offThread([&] { return store.prepare(session); });
        QVERIFY(prepared.snapshot);

        LockHolder holder;
        QVERIFY(holder.start(cacheRoot + "/.update.lock"));
        // A busy cache is reported in two ways: preparing and collecting say so in their result,
        // while restoring, activating and opening a store throw.
        QCOMPARE(int(prepare(store).outcome), int(Outcome::Busy));
        QVERIFY(offThread([&] { return store.collectGarbage(session); }).busy);
        QCOMPARE(offThreadThrown([&] { store.restore(session); }), QStringLiteral("Resource cache busy"));
        QCOMPARE(thrownBy([&] { store.activate(prepared.snapshot, session); }), QStringLiteral("Resource cache busy"));
        QCOMPARE(thrownBy([&] { ContentUpdateStore second(options(cacheRoot)); }), QStringLiteral("Resource cache busy"));
    }

    void aPrepareKilledMidDownloadBlocksNothing()
    {
        const QString cacheRoot = freshCacheRoot();
        QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
        { ContentUpdateStore create(options(cacheRoot)); }
        serve("7");
        // 1000 bytes every 100 ms are about 10 kB a second, which leaves time to kill the helper
        // in the middle of a download.
        m_server.setRules({QJsonObject{{"prefix", "/assets/"}, {"slowBody", QJsonObject{{"chunk", 1000}, {"intervalMs", 100}}}}});
        QProcess helper;
        helper.start(QStringLiteral(PREPARE_HELPER), {cacheRoot, scope});
        QVERIFY(helper.waitForStarted(10000));
        // The first asset request shows that the helper has read the document and begun to fetch
        // files, so a stage is expected to exist when it is killed.
        QTRY_VERIFY_WITH_TIMEOUT(!assetRequests().isEmpty(), 60000);
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(10000));
        // Back to full speed before this process downloads the same release.
        m_server.setRules({});

        QStringList stages = QDir(cacheRoot + "/releases").entryList({QStringLiteral("stage-*")}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(stages.size(), 1);
        // The lock file outlives its killed owner. That alone must not make the cache busy, as the
        // preparation below shows.
        QVERIFY(QFile::exists(cacheRoot + "/.update.lock"));
        const QString stage = cacheRoot + "/releases/" + stages.first();
        const QString target = m_root.write(QStringLiteral("kept-target"), "still here");
        // Links are planted in the abandoned stage, one to a file and one to the directory that
        // holds the whole test. Clearing the stage must remove the links and leave their targets
        // alone.
        QVERIFY(QFile::link(target, stage + "/H3/planted"));
        QVERIFY(QFile::link(m_root.path(), stage + "/planted-directory"));

        ContentUpdateStore store(options(cacheRoot));
        QCOMPARE(prepareAndActivate(store), m_ids["7"]);
        // The collection may find the stage already gone. What counts is the state after both
        // steps: release 7 is the only entry.
        offThread([&] { return store.collectGarbage(m_gateway->begin()); });
        QCOMPARE(releases(cacheRoot), QStringList{m_ids["7"]});
        QCOMPARE(readAll(target), QByteArray("still here"));
        // This file is reachable through the planted directory link, so it would be lost if the
        // removal went through it.
        QVERIFY(QFileInfo::exists(m_root.filePath(QStringLiteral("site/content/protected-v1.json"))));
    }

    void aDamagedReleaseThatWasNeverActivatedIsStagedAgain()
    {
        const QString cacheRoot = freshCacheRoot();
        QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
        ContentUpdateStore store(options(cacheRoot));
        serve("10");
        // The result is a temporary, so its snapshot is dropped at the end of this statement and
        // does not hold the release while it is damaged.
        QCOMPARE(int(prepare(store).outcome), int(Outcome::New));
        const QString night = cacheRoot + "/releases/" + m_ids["10"] + "/Rooms/farm-night.png";
        const QByteArray good = readAll(night);
        // Cutting off the last byte changes the size, unlike the replaced byte in the life-cycle
        // test above.
        writeAll(night, good.left(good.size() - 1));
        m_server.clearLog();
        const ContentUpdateStore::PrepareResult again = prepare(store);
        // The damaged directory already has the right name. Preparing again must check it instead
        // of trusting the name, replace it, and still report a new release, since it was never
        // activated.
        QCOMPARE(int(again.outcome), int(Outcome::New));
        QCOMPARE(again.snapshot->identity(), m_ids["10"]);
        QCOMPARE(readAll(night), good);
        QVERIFY(!assetRequests().isEmpty());
        QCOMPARE(releases(cacheRoot), QStringList{m_ids["10"]});
    }

    void aLeaseProbeKilledMidwayLeavesNothingInTheWay_data()
    {
        QTest::addColumn<QString>("call");
        // The two rows stop the collector at different points: while it finds out whether the
        // lease is held, and when it is about to delete it. The second row names both calls that
        // can remove a file.
        QTest::newRow("at the lock test") << "flock";
        QTest::newRow("at the removal") << "unlink,unlinkat";
    }

    // A collection in another process is killed while it probes a stale lease, at that very call
    // (strace kills it there). Nothing it leaves may stop the next collection: the lease is judged
    // again and goes, and so does the release it no longer protects.
    void aLeaseProbeKilledMidwayLeavesNothingInTheWay()
    {
        QFETCH(QString, call);
        if (const QString missing = straceMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        const QString cacheRoot = threeActivated();
        QVERIFY(!cacheRoot.isEmpty());
        ContentUpdateStore store(options(cacheRoot));
        // A reader of 7 that was killed: its lease stays, and no process holds it.
        const QString lease = leasePathFor(cacheRoot, m_ids["7"]);
        // Leaves a lease that was really locked once, just as a crashed reader would.
        LockHolder reader;
        QVERIFY(reader.start(lease));
        reader.kill();
        QVERIFY(QFile::exists(lease));

        TestSupport::GroupedProcess collector;
        // "-f" follows the helper's threads, "-P" limits the tracing to calls on this lease, and
        // the injected signal kills the helper at the chosen call. Without the path filter it
        // would already die at a lock or removal elsewhere in the cache.
        collector.start(QStringLiteral("strace"), {"-f", "-o", "/dev/null", "-P", lease, "-e", "trace=" + call, "-e",
                                                   "inject=" + call + ":signal=KILL", QStringLiteral(PREPARE_HELPER),
                                                   cacheRoot, scope, "collect"});
        QVERIFY(collector.waitForFinished(120000));
        // strace passes the tracee's death on by killing itself with the same signal, or as 128 + 9.
        QVERIFY2(collector.exitStatus() == QProcess::CrashExit || collector.exitCode() == 128 + SIGKILL,
                 collector.readAllStandardError().constData());
        // Shows that the helper got as far as its collection, so the death was not a failure to
        // start.
        QVERIFY(collector.readAllStandardOutput().startsWith("collecting"));
        // The lease is still there in both rows, so the kill came before the removal took effect,
        // and no release had been removed by then.
        QVERIFY(QFile::exists(lease));
        QCOMPARE(releases(cacheRoot), (QStringList{m_ids["7"], m_ids["8"], m_ids["9"]}));

        ContentUpdateStore::GarbageReport report;
        QCOMPARE(offThreadThrown([&] { report = store.collectGarbage(m_gateway->begin()); }), QString());
        QCOMPARE(report.removed, QStringList{m_ids["7"]});
        // An empty directory means more than that the lease is gone: the interrupted probe has
        // left no helper file of its own either.
        QCOMPARE(entriesIn(cacheRoot + "/.readers"), QStringList());
        QCOMPARE(releases(cacheRoot), (QStringList{m_ids["8"], m_ids["9"]}));
    }

    void aStaleLeaseGoesAndALiveOneKeepsItsRelease_data()
    {
        // Supplies the rows for the "nfs" column, so the same test runs under the ordinary flock
        // rule and under the one of NFS.
        TestSupport::addFlockRuleRows();
    }

    // Two readers of 7 in other processes: one was killed and left its lease, the other still
    // reads. A collection in another process removes the stale lease and keeps 7 for the live
    // reader; once that reader is gone too, the next collection removes its lease and 7. The same
    // on NFS, where only a descriptor open for writing may take an exclusive flock.
    void aStaleLeaseGoesAndALiveOneKeepsItsRelease()
    {
        QFETCH(bool, nfs);
        const QString cacheRoot = threeActivated();
        QVERIFY(!cacheRoot.isEmpty());
        // The readers and the collector get this same environment. If only one side followed the
        // NFS rule, they would not be judging the locks on equal terms.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (nfs)
            TestSupport::followNfsFlockRule(environment);
        LockHolder killed(environment);
        QVERIFY(killed.start(leasePathFor(cacheRoot, m_ids["7"])));
        killed.kill();
        const QString live = leasePathFor(cacheRoot, m_ids["7"]);
        LockHolder reader(environment);
        QVERIFY(reader.start(live));
        // The killed reader's file is still present, so the collection has one stale lease and one
        // live lease to tell apart.
        QCOMPARE(entriesIn(cacheRoot + "/.readers").size(), 2);

        // Returns an empty string for success only: error output is passed on, and "failed" is
        // added after a timeout, a crash or an exit code other than 0. The cause then appears in
        // the failed comparison.
        const auto collect = [&] {
            QProcess collector;
            collector.setProcessEnvironment(environment);
            collector.start(QStringLiteral(PREPARE_HELPER), {cacheRoot, scope, "collect"});
            const bool done = collector.waitForFinished(120000);
            return QString::fromLocal8Bit(collector.readAllStandardError())
                + (done && collector.exitStatus() == QProcess::NormalExit && collector.exitCode() == 0 ? "" : "failed");
        };
        QCOMPARE(collect(), QString());
        // The one name left is that of the live lease. Release 7 stays for its sake, although the
        // stale lease of the same release has gone.
        QCOMPARE(entriesIn(cacheRoot + "/.readers"), QStringList{QFileInfo(live).fileName()});
        QCOMPARE(releases(cacheRoot), (QStringList{m_ids["7"], m_ids["8"], m_ids["9"]}));

        reader.kill();
        QCOMPARE(collect(), QString());
        QCOMPARE(entriesIn(cacheRoot + "/.readers"), QStringList());
        QCOMPARE(releases(cacheRoot), (QStringList{m_ids["8"], m_ids["9"]}));
        // The cache folder could not be flocked: the rule was in force.
        QCOMPARE(QFileInfo::exists(cacheRoot + "/directory-guard.lock"), nfs);
    }

    // Qt's own stale-lock removal parks "<lease>.rmlock" beside a lease while it works, and an
    // earlier build probed leases that way: one left by a process that was killed goes, and its
    // release with it; one a live process holds keeps that release.
    void aLeftoverRemovalLockGoesOnceItsOwnerIsGone()
    {
        const QString cacheRoot = threeActivated();
        QVERIFY(!cacheRoot.isEmpty());
        ContentUpdateStore store(options(cacheRoot));
        // Only the removal lock exists, with no lease beside it, so the collection must take the
        // release ID from this name to know what it protects.
        const QString removalLock = leasePathFor(cacheRoot, m_ids["7"]) + ".rmlock";
        LockHolder owner;
        QVERIFY(owner.start(removalLock));

        ContentUpdateStore::GarbageReport report;
        QCOMPARE(offThreadThrown([&] { report = store.collectGarbage(m_gateway->begin()); }), QString());
        // While the owner lives, the file counts like a reader's lease: nothing is removed, and 7
        // is reported as retained.
        QVERIFY(report.removed.isEmpty());
        QVERIFY(report.retained.contains(m_ids["7"]));
        QVERIFY(QFile::exists(removalLock));

        owner.kill();
        // The file survives its owner, so the next collection has to find out from the lock, and
        // not from the file, that nobody is using it.
        QVERIFY(QFile::exists(removalLock));
        QCOMPARE(offThreadThrown([&] { report = store.collectGarbage(m_gateway->begin()); }), QString());
        QCOMPARE(report.removed, QStringList{m_ids["7"]});
        QCOMPARE(entriesIn(cacheRoot + "/.readers"), QStringList());
    }

    void aStagingNamedLinkIsRemovedWithoutFollowingIt_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("to a directory") << "directory";
        QTest::newRow("to a file") << "file";
        QTest::newRow("dangling") << "nothing";
    }

    void aStagingNamedLinkIsRemovedWithoutFollowingIt()
    {
        QFETCH(QString, target);
        const QString cacheRoot = threeActivated();
        QVERIFY(!cacheRoot.isEmpty());
        ContentUpdateStore store(options(cacheRoot));
        // For the target "nothing" no file is made under this name, and the link below dangles.
        const QString outside = m_root.filePath(QStringLiteral("outside-") + target);
        if (target == QLatin1String("directory"))
            m_root.write(QStringLiteral("outside-directory/kept"), "still here");
        else if (target == QLatin1String("file"))
            m_root.write(QStringLiteral("outside-file"), "still here");
        // The name has the form of an unfinished stage, which collection clears away, but here it
        // belongs to a link instead of a directory.
        const QString link = cacheRoot + "/releases/stage-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(QFile::link(outside, link));

        ContentUpdateStore::GarbageReport report;
        QCOMPARE(offThreadThrown([&] { report = store.collectGarbage(m_gateway->begin()); }), QString());
        // The link is cleared without being reported: the list of removed entries holds release 7
        // alone.
        QCOMPARE(report.removed, QStringList{m_ids["7"]});
        QCOMPARE(releases(cacheRoot), (QStringList{m_ids["8"], m_ids["9"]}));
        if (target == QLatin1String("directory"))
            QCOMPARE(readAll(outside + "/kept"), QByteArray("still here"));
        else if (target == QLatin1String("file"))
            QCOMPARE(readAll(outside), QByteArray("still here"));
    }

    void collectionStopsBetweenFilesOnceTheSessionEnds_data()
    {
        // The row names the release at whose files the session ends. The "removing" column tells
        // whether that happens while its files are read or while they are deleted.
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("removing");
        QTest::newRow("verifying the current release") << "9" << false;
        QTest::newRow("verifying the previous release") << "8" << false;
        QTest::newRow("verifying a historical release") << "7" << false;
        QTest::newRow("removing a historical release") << "7" << true;
    }

    // The session ends (the application quits) while collection is at its second file of one
    // step: the collection reads and removes no further file and keeps the rest for a later run.
    void collectionStopsBetweenFilesOnceTheSessionEnds()
    {
        QFETCH(QString, release);
        QFETCH(bool, removing);
        const QString cacheRoot = threeActivated();
        QVERIFY(!cacheRoot.isEmpty());
        ContentUpdateStore store(options(cacheRoot));
        // The final separator limits the match to files inside this release directory.
        const QString directory = cacheRoot + "/releases/" + m_ids[release] + "/";
        // Each listed file (all but release.json) is read once before the first is removed.
        int listed = -1;
        // The count starts at -1 to leave out release.json: a directory with that document and
        // three other files gives 3.
        for (QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++listed;
        // With three listed files, calls 1 to 3 are reads, 4 is the first removal and 5, which is
        // 3 + 2, the second. When only verifying, the second read is the point to stop.
        const int stopAt = removing ? listed + 2 : 2;

        int seen = 0; // only the worker touches these until the collection has returned
        int afterEnd = 0;
        bool ended = false;
        // Counts calls for this release until the chosen one, then ends the session from inside
        // the collection. After that a call for a file anywhere in the cache counts as one too
        // many.
        CacheFileHook::set([&](const QString &path) {
            if (ended) {
                ++afterEnd;
            } else if (path.startsWith(directory) && ++seen == stopAt) {
                m_gateway->invalidate();
                ended = true;
            }
        });
        const QString outcome = offThreadThrown([&] { store.collectGarbage(m_gateway->begin()); });
        CacheFileHook::set({});
        QCOMPARE(outcome, QStringLiteral("Maintenance authority changed"));
        // Guards against an empty success: if the chosen file were never reached, no call could
        // have come after the end either.
        QVERIFY(ended);
        QCOMPARE(afterEnd, 0);
        QVERIFY(QFileInfo::exists(cacheRoot + "/releases/" + m_ids["7"]));
        // In the removing row some files of 7 are already gone, so only its directory is certain
        // to remain; in the others the document must be there as well.
        if (!removing)
            QVERIFY(QFileInfo::exists(cacheRoot + "/releases/" + m_ids["7"] + "/release.json"));
    }

    void refusedCollections_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        // A row with an empty message expects the collection to succeed in spite of the extra
        // entry.
        QTest::newRow("an unknown lease") << "unknown-lease" << "Unknown reader lease; preserved";
        QTest::newRow("a directory among the leases") << "lease-directory" << "Unsafe reader lease; preserved";
        // Made by the lock takes where the directory cannot be flocked (NFS); kept, as the removal below shows.
        QTest::newRow("the guard file of the leases' locks") << "lock-guard" << "";
        QTest::newRow("4,097 release entries") << "4097" << "Maintenance inventory exceeds bound; preserved";
        QTest::newRow("4,096 release entries") << "4096" << "";
    }

    void refusedCollections()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        static QString cacheRoot;
        static std::unique_ptr<ContentUpdateStore> store;
        // The variables are static because Qt calls this function anew for each row, and preparing
        // a release each time would repeat the same download.
        if (!store) {
            // One activated release serves every row; each row undoes its own fault.
            cacheRoot = freshCacheRoot();
            QVERIFY(QDir().mkpath(QFileInfo(cacheRoot).path()));
            store = std::make_unique<ContentUpdateStore>(options(cacheRoot));
            serve("7");
            QCOMPARE(prepareAndActivate(*store), m_ids["7"]);
        }
        QStringList made;
        if (fault == QLatin1String("unknown-lease")) {
            writeAll(cacheRoot + "/.readers/notes.txt", "x");
            made = {cacheRoot + "/.readers/notes.txt"};
        } else if (fault == QLatin1String("lock-guard")) {
            writeAll(cacheRoot + "/.readers/directory-guard.lock", "");
            made = {cacheRoot + "/.readers/directory-guard.lock"};
        } else if (fault == QLatin1String("lease-directory")) {
            // The name is a proper lease name for a release, so the entry can be refused only for
            // being a directory.
            QVERIFY(QDir().mkdir(cacheRoot + "/.readers/7-0123456789abcdef-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".lock"));
            made = QDir(cacheRoot + "/.readers").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (QString &name : made)
                name = cacheRoot + "/.readers/" + name;
        } else {
            // The release already there counts towards the limit: for 4097 entries 4096
            // directories are added, and for 4096 just 4095.
            const int extra = fault.toInt() - releases(cacheRoot).size();
            for (int i = 0; i < extra; ++i) {
                const QString path = cacheRoot + QStringLiteral("/releases/unknown-%1").arg(i);
                QVERIFY(QDir().mkdir(path));
                made << path;
            }
        }
        const QString outcome = offThreadThrown([&] { store->collectGarbage(m_gateway->begin()); });
        // The fault is undone before the outcome is compared, so a failed row does not spoil the
        // next. Each removal must succeed, which also proves that the collection left the unknown
        // entries in place.
        for (const QString &path : made)
            QVERIFY(QFileInfo(path).isDir() ? QDir().rmdir(path) : QFile::remove(path));
        QCOMPARE(outcome, expected);
        // Release 7 is the current one and must survive both the refused and the completed
        // collections.
        QCOMPARE(releases(cacheRoot), QStringList{m_ids["7"]});
    }
};

QTEST_GUILESS_MAIN(ContentUpdateStoreTest)
#include "tst_content_update_store.moc"
