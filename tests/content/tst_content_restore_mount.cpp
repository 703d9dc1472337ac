/*
 * Restores a two-release cache while its lease directory is mounted read-only, and checks that the
 * failure is reported without touching the cache. The test signs and lays out releases 7 and 8 by
 * hand, opens the store, and only then makes ".readers" read-only. A hook on file reads detects a
 * fall back to release 7 and would lift the mount at that moment, so a wrong rollback could
 * succeed and be seen. After the failure the state bytes and both release trees are compared, then
 * the mount is released and the same store restores release 8.
 */
#include "CacheFileHook.h"
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "Digest.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReadOnlyBind.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "TempRoot.h"
#include "ThrownBy.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

using namespace TamselUpdates;

namespace {

const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
const QString scope = QString(64, QLatin1Char('b'));

// A file that cannot be opened gives empty bytes, which then differ from the expected content in
// the comparisons below.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reports failure instead of checking by itself, so the QVERIFY at the call ends the test there. A
// short write counts as failure too.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// A release that could not be checked at start-up is not a damaged one: the cache stays exactly
// as it was, and no rollback makes the previous release current. Failures are made for real with
// a read-only bind mount, which refuses even root.
class ContentRestoreMountTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // A skip in initTestCase skips the test functions as well, so nothing is laid out without
        // root.
        if (::geteuid() != 0)
            QSKIP("A read-only bind mount needs root, and only it refuses root a new lease");
    }

    void aLeaseThatCannotBeCreatedChangesNothing()
    {
        // Current 8 and previous 7, both intact, laid out as two activations leave them.
        const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
        // The key pair is new in each run. Its public half is set before a store exists, and the
        // state below records the digest of that same key as its trust value.
        qputenv("TAMSEL_TEST_CONTENT_KEY", key.publicKey().toBase64());
        const QString cacheRoot = m_root.filePath(QStringLiteral("cache/") + scope);
        const ContentUpdateStore::Options options{cacheRoot, scope, 17, 1};
        QVERIFY(QDir().mkpath(cacheRoot + QStringLiteral("/.readers")));
        QMap<qint64, QString> ids;
        for (qint64 sequence : {7, 8}) {
            const QByteArray document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundle, sequence, 17), key);
            ids[sequence] = makeReleaseID(document, sequence);
            const QString directory = cacheRoot + QStringLiteral("/releases/") + ids[sequence];
            QVERIFY(QDir().mkpath(directory));
            QVERIFY(writeAll(directory + QStringLiteral("/release.json"), document));
            for (const char *module : {"H3", "OriginalVideo", "Rooms"})
                QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundle + QLatin1Char('/') + QLatin1String(module), directory}), 0);
        }
        const QJsonObject state{{"schemaVersion", 1},
                                {"product", "pet-tamsel"},
                                {"storageNamespace", "qt-release-pet-tamsel-v1"},
                                {"deviceScope", scope},
                                {"trustSHA256", TamselResources::sha256Hex(key.publicKey())},
                                {"current", ids[8]},
                                {"previous", ids[7]},
                                {"highestSequence", 8}};
        // The exact bytes are kept, because the later comparisons are meant to catch even a
        // rewrite of the state with equal values.
        const QByteArray stateBytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
        QVERIFY(writeAll(cacheRoot + QStringLiteral("/state.json"), stateBytes));
        // The store is opened while ".readers" is still writable, so the restore is the first step
        // to meet the read-only mount.
        ContentUpdateStore store(options);
        ResourceGateway gateway(scope);

        TestSupport::ReadOnlyBind readOnlyReaders;
        if (!readOnlyReaders.bind(cacheRoot + QStringLiteral("/.readers")))
            QSKIP("Read-only bind mounts are refused here");

        // Should the restore go on to the previous release, it finds the leases writable again, as
        // after a passing failure; it must never get there.
        const QString previous = cacheRoot + QStringLiteral("/releases/") + ids[7] + QLatin1Char('/');
        bool previousRead = false;
        CacheFileHook::set([&](const QString &path) {
            // Reads of release 8 pass through unnoticed. The first read below release 7 sets the
            // flag and frees the mount; later ones do nothing, so it is released here once at
            // most.
            if (!path.startsWith(previous) || previousRead)
                return;
            previousRead = true;
            readOnlyReaders.release();
        });
        const QString outcome = thrownBy([&] { store.restore(gateway.begin()); });
        // The hook refers to local variables of this test, so it is cleared before they go out of
        // scope and before the second restore reads files.
        CacheFileHook::set({});
        QCOMPARE(outcome, QStringLiteral("Cannot protect resource reader"));
        QVERIFY(!previousRead);
        QCOMPARE(readAll(cacheRoot + QStringLiteral("/state.json")), stateBytes);
        QStringList releases = QDir(cacheRoot + QStringLiteral("/releases")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        releases.sort();
        QCOMPARE(releases, (QStringList{ids[7], ids[8]}));
        for (const QString &id : releases) {
            const QString directory = cacheRoot + QStringLiteral("/releases/") + id;
            // Parses the stored document again and checks the tree against it, so a file changed
            // or lost in either release shows up even though both directories are still there.
            const ContentRelease release = parseReleaseDocument(readAll(directory + QStringLiteral("/release.json")), options);
            QCOMPARE(thrownBy([&] { checkReleaseTree(directory, release); }), QString());
        }

        // Once leases can be created again, the next start runs the current release.
        readOnlyReaders.release();
        // The same store object is used again, which shows that the earlier failure left no
        // lasting refusal in it.
        const std::shared_ptr<const ContentSnapshot> restored = store.restore(gateway.begin());
        QVERIFY(restored);
        QCOMPARE(restored->identity(), ids[8]);
        QCOMPARE(readAll(cacheRoot + QStringLiteral("/state.json")), stateBytes);
    }
};

QTEST_GUILESS_MAIN(ContentRestoreMountTest)
#include "tst_content_restore_mount.moc"
