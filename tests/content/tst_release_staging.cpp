/*
 * Generates a signed release from the build's bundle once, then opens, reads, damages and leases
 * copies of it on disk, and also checks how single resource files are published. initTestCase
 * fills the members the later cases build on, so it has to run first, as Qt Test arranges. A case
 * usually copies the pristine tree under releases/, begins a session on a gateway, opens the copy
 * with the shared store context, and compares results or exact exception texts. The cases share
 * one cache, and several count the files in .readers, so a case must drop its snapshots and
 * readers before it ends.
 */
#include "ContentFileRules.h"
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "Digest.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "TempRoot.h"
#include "UpdatedSnapshot.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QUuid>
#include "ThrownBy.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TamselUpdates;

namespace {

const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
// Sixty-four lower-case hexadecimal characters, the form a gateway accepts as a device scope. The
// store options and the gateways must use the same value, or an opening is refused.
const QString scope = QString(64, QLatin1Char('c'));


bool copyTree(const QString &from, const QString &to)
{
    // The target must not exist yet: cp would otherwise put the copy inside it, one level too
    // deep. The -a option keeps links as links. QProcess::execute returns a negative number when
    // cp cannot start or crashes, so only 0 counts as success.
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

// A failed check in here returns from this helper only, so by default the calling case is marked
// as failed but runs on. The QFile destructor flushes and closes, which makes the bytes visible to
// whoever reads the path next.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with bytes they know are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names of the lease files now held in the cache. An absent .readers directory would also give an
// empty list, which is why initTestCase creates it before anything is counted.
QStringList leases(const QString &cacheRoot)
{
    return QDir(cacheRoot + QStringLiteral("/.readers")).entryList(QDir::Files | QDir::Hidden);
}

// The message of the runtime_error a call throws, and whether it is a verdict on what was checked
// rather than a check the system could not make.
struct Thrown {
    QString text;
    bool verdict = false;
};

Thrown thrownWithKind(const std::function<void()> &call)
{
    // Handlers are tried in order, so CannotCheck has to be caught before the general
    // runtime_error; the other way round, a failure to check would be reported as a verdict.
    // Exceptions of other families pass through and fail the case.
    try {
        call();
    } catch (const CannotCheck &e) {
        return {QString::fromUtf8(e.what()), false};
    } catch (const std::runtime_error &e) {
        return {QString::fromUtf8(e.what()), true};
    }
    // With no exception the text is empty and verdict is false, so a case that expects a refusal
    // fails on the text.
    return {};
}

// While it lives, this process can open no new file descriptor: the soft limit sits at the lowest
// free one, so every open fails with EMFILE.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // POSIX gives open the lowest unused number, so every number below it is taken. With 0 to
        // 6 in use this yields 7, and the number is free again after the close.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        struct rlimit limit = m_saved;
        // The soft limit is one more than the highest number that may be handed out. A limit of 7
        // allows 0 to 6, all taken, so the next open fails although descriptors already open keep
        // working.
        limit.rlim_cur = rlim_t(lowestFree);
        // A failed open gives -1, which would turn into a huge limit in the cast; testing it first
        // keeps setrlimit from being called with that value.
        m_active = lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    // Only the soft limit was lowered and the hard one was kept, so an ordinary process may raise
    // it again. Leaving the scope early, as a failed QVERIFY does, restores it too.
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    // A case has to check this before it relies on the shortage, because the constructor does not
    // report a failure in any other way.
    bool active() const { return m_active; }

private:
    struct rlimit m_saved {};
    bool m_active = false;
};

} // namespace

class ReleaseStagingTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;
    // Holds releases/ for the release trees and .readers/ for the lease files.
    QString m_cache;
    // The undamaged tree that each copy is taken from, kept outside the cache. Link faults also
    // point into it, so cases must not change it.
    QString m_pristine;
    // The exact signed bytes. They are stored as release.json and also passed to each opening, and
    // the release ID is derived from them.
    QByteArray m_document;
    QString m_id;
    ContentUpdateStore::Context m_store;
    // Shared by most cases. Invalidating it ends the sessions begun so far, but a later begin()
    // gives a valid one, so each case begins its own.
    std::unique_ptr<ResourceGateway> m_gateway;
    int m_copies = 0;

    // A fresh copy of the release at releases/<ID>, so each case damages its own.
    QString publishedCopy()
    {
        // The directory name equals the release ID, which is the kind of opening that takes a
        // lease. The path is the same for each case, so the old copy is removed first; an empty
        // result means that copying failed.
        const QString directory = m_cache + QStringLiteral("/releases/") + m_id;
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), directory});
        return copyTree(m_pristine, directory) ? directory : QString();
    }

    QString stagingCopy()
    {
        // The random suffix gives each case its own directory, so damage done by one data row
        // cannot reach the next and nothing has to be removed first.
        const QString directory = m_cache + QStringLiteral("/releases/stage-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        return copyTree(m_pristine, directory) ? directory : QString();
    }

    std::shared_ptr<const ContentSnapshot> open(const QString &directory)
    {
        // The session is begun here and not handed back, so this suits cases that look at the
        // snapshot but make no readers, since reader() must be given a matching session.
        return openContentSnapshot(m_store, directory, m_document, m_gateway->begin());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The key pair is new for each run. Its public half goes into the environment before the
        // first opening, and the private half is gone when this function returns, so later cases
        // cannot sign another acceptable document.
        const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
        // The client trusts the test key only in a build with the test service seams.
        qputenv("TAMSEL_TEST_CONTENT_KEY", key.publicKey().toBase64());
        m_document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundle, 7, 17), key);
        m_id = makeReleaseID(m_document, 7);
        m_cache = m_root.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(m_cache + QStringLiteral("/releases")));
        QVERIFY(QDir().mkpath(m_cache + QStringLiteral("/.readers")));
        m_pristine = m_root.filePath(QStringLiteral("pristine"));
        QVERIFY(QDir().mkpath(m_pristine));
        writeFile(m_pristine + QStringLiteral("/release.json"), m_document);
        // Only the three modules join release.json. The bundle's own index file stays behind,
        // because an extra entry beside the modules makes the opening fail.
        for (const char *module : {"H3", "OriginalVideo", "Rooms"})
            QVERIFY(copyTree(bundle + QLatin1Char('/') + QLatin1String(module), m_pristine + QLatin1Char('/') + QLatin1String(module)));
        m_store.options = {m_cache, scope, 17, 1};
        // A fresh value for this run, which the opening case finds again in the snapshot's data.
        m_store.instanceID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_gateway = std::make_unique<ResourceGateway>(scope);
    }

    void theReleaseIdNamesSequenceAndDocumentDigest()
    {
        // The ID is the decimal sequence, a hyphen and the first 16 hexadecimal digits of the
        // document's SHA-256. For sequence 7 that makes 18 characters, and signing different bytes
        // gives a different ID even at the same sequence.
        QCOMPARE(m_id, QStringLiteral("7-") + TamselResources::sha256Hex(m_document).left(16));
        QCOMPARE(makeReleaseID("x", 123), QStringLiteral("123-") + TamselResources::sha256Hex("x").left(16));
    }

    void aPublishedReleaseOpensWithALeaseAndReadsEveryListedFile()
    {
        const QString directory = publishedCopy();
        // Kept in a variable because every reader below has to be requested with the session that
        // the snapshot was opened with.
        const auto session = m_gateway->begin();
        const std::shared_ptr<const ContentSnapshot> snapshot =
            openContentSnapshot(m_store, directory, m_document, session);
        QCOMPARE(snapshot->identity(), m_id);
        QCOMPARE(snapshot->release().sequence, 7);
        QCOMPARE(snapshot->release().modules.size(), 3);
        QCOMPARE(snapshot->directory(QStringLiteral("Rooms")), directory + QStringLiteral("/Rooms"));
        // Module names are matched with their case. An unknown name gives an empty path here,
        // while reader() throws for one.
        QCOMPARE(snapshot->directory(QStringLiteral("rooms")), QString());
        QCOMPARE(snapshot->data()->storeInstanceID, m_store.instanceID);
        QCOMPARE(snapshot->data()->sessionIdentity, session->identity());
        QCOMPARE(snapshot->data()->document, m_document);

        const QStringList held = leases(m_cache);
        QCOMPARE(held.size(), 1);
        // A lease name is the release ID, a hyphen, a lower-case UUID and .lock. The first group
        // takes out the ID, a sequence of 1 to 16 digits without a leading zero plus 16 digest
        // digits. The UUID lets several leases on one release exist side by side.
        static const QRegularExpression leaseName(QStringLiteral(
            "\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\.lock\\z"));
        const QRegularExpressionMatch match = leaseName.match(held.first());
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1), m_id);

        for (const ContentModule &module : snapshot->release().modules) {
            const PetPlayback::ReaderFunction read = snapshot->reader(module.id, session);
            for (const ContentFile &file : module.files) {
                // The largest permitted bound is fine for a small file: it is a ceiling, not an
                // expected size.
                const PetPlayback::ReadResult result = read(file.name, maxResourceBytes);
                QVERIFY2(result.ok(), qPrintable(module.id + QLatin1Char('/') + file.name + QLatin1String(": ") + result.error));
                // Compared with the file on disk, so the reader must hand over the stored bytes
                // unchanged.
                QCOMPARE(result.bytes, readFile(directory + QLatin1Char('/') + module.id + QLatin1Char('/') + file.name));
            }
        }

        // What a reader refuses, and why.
        const PetPlayback::ReaderFunction h3 = snapshot->reader(QStringLiteral("H3"), session);
        const ContentFile manifest = snapshot->release().modules[0].files.constFirst();
        // scene.json is listed for Rooms, but a reader made for H3 serves H3's list only. The next
        // line shows that file names are matched with their case as well.
        QCOMPARE(h3(QStringLiteral("scene.json"), 65536).error, QStringLiteral("Resource is not signed-listed"));
        QCOMPARE(h3(QStringLiteral("MANIFEST.JSON"), 65536).error, QStringLiteral("Resource is not signed-listed"));
        // Bounds of 0 and of one above the maximum are invalid in themselves. A bound one byte
        // below the listed size is valid but too small for this file, and gets another message.
        // The exact size passes, so the bound is inclusive.
        QCOMPARE(h3(manifest.name, 0).error, QStringLiteral("Resource session changed or invalid bound"));
        QCOMPARE(h3(manifest.name, maxResourceBytes + 1).error, QStringLiteral("Resource session changed or invalid bound"));
        QCOMPARE(h3(manifest.name, manifest.bytes - 1).error, QStringLiteral("Resource session changed"));
        QVERIFY(h3(manifest.name, manifest.bytes).bytes.size() == manifest.bytes);
        // A refused read carries no partial data next to its error.
        QVERIFY(h3(manifest.name, manifest.bytes - 1).bytes.isEmpty());

        QCOMPARE(thrownBy([&] { snapshot->reader(QStringLiteral("Extra"), session); }), QStringLiteral("Module not present"));
        // The same scope is not enough: a second gateway has its own session identity, so its
        // session does not match the snapshot.
        ResourceGateway other(scope);
        QCOMPARE(thrownBy([&] { snapshot->reader(QStringLiteral("H3"), other.begin()); }),
                 QStringLiteral("Snapshot session mismatch"));
        // A default-constructed snapshot has no session to match, so reader() reports a mismatch;
        // release() on the same kind of object reports that it is empty.
        QCOMPARE(thrownBy([&] { ContentSnapshot().reader(QStringLiteral("H3"), session); }),
                 QStringLiteral("Snapshot session mismatch"));
        QCOMPARE(thrownBy([&] { ContentSnapshot().release(); }), QStringLiteral("Empty snapshot"));

        // A damaged file is caught on the next read; the other files still read.
        writeFile(directory + QStringLiteral("/H3/") + manifest.name, readFile(directory + QStringLiteral("/H3/") + manifest.name).replace(2, 1, "#"));
        // One byte was swapped for another, so the size still fits and the digest has to find the
        // damage. The reader was made before the change, which shows that the bytes are checked
        // when they are read and not only at opening.
        QCOMPARE(h3(manifest.name, manifest.bytes).error, QStringLiteral("Stored resource digest/size mismatch"));
        QVERIFY(h3(snapshot->release().modules[0].files.constLast().name, maxResourceBytes).ok());

        // Once the gateway moves on, nothing reads and no reader can be made.
        m_gateway->invalidate();
        // The file is intact and the bound valid, so the ended session is the remaining reason for
        // this refusal.
        QCOMPARE(h3(snapshot->release().modules[0].files.constLast().name, maxResourceBytes).error,
                 QStringLiteral("Resource session changed or invalid bound"));
        QCOMPARE(thrownBy([&] { snapshot->reader(QStringLiteral("H3"), session); }), QStringLiteral("Snapshot session mismatch"));
    }

    void leasesLastAsLongAsAnyCopyOrReader()
    {
        const QString directory = publishedCopy();
        const auto session = m_gateway->begin();
        // Two openings of one directory in one session take two separate leases, so either can end
        // without freeing the other.
        auto first = openContentSnapshot(m_store, directory, m_document, session);
        auto second = openContentSnapshot(m_store, directory, m_document, session);
        const QStringList two = leases(m_cache);
        QCOMPARE(two.size(), 2);
        QVERIFY(two[0] != two[1]);

        PetPlayback::ReaderFunction rooms = second->reader(QStringLiteral("Rooms"), session);
        // Copying a snapshot shares its data and its lease. Resetting first therefore leaves two
        // lease files, and only overwriting the copy brings the count down to one.
        ContentSnapshot copy = *first;
        first.reset();
        QCOMPARE(leases(m_cache).size(), 2);
        copy = ContentSnapshot();
        QCOMPARE(leases(m_cache).size(), 1);
        second.reset();
        // Only the reader function still holds the second release's data, and with it the lease,
        // which another process cannot take.
        const QString leasePath = m_cache + QStringLiteral("/.readers/") + leases(m_cache).constFirst();
        // A second lock object on the held file. A stale time of 0 stops an old lock from being
        // taken over because of its age, and a timeout of 0 makes the attempt return at once.
        QLockFile probe(leasePath);
        probe.setStaleLockTime(0);
        QVERIFY(!probe.tryLock(0));
        QVERIFY(rooms(QStringLiteral("scene.json"), 65536).ok());
        // Dropping the function releases the last hold. The lease file must then be deleted, not
        // just unlocked, and the path was saved earlier because the list is empty by now.
        rooms = nullptr;
        QVERIFY(leases(m_cache).isEmpty());
        QVERIFY(!QFile::exists(leasePath));
    }

    void aStagingDirectoryOpensWithoutALease()
    {
        const QString directory = stagingCopy();
        const auto snapshot = open(directory);
        // The directory is named stage- and a UUID, yet the identity is the release ID, so it does
        // not come from the directory name.
        QCOMPARE(snapshot->identity(), m_id);
        QVERIFY(!snapshot->data()->lease);
        QVERIFY(leases(m_cache).isEmpty());
    }

    void anUpdatedSnapshotLastsWhileItsSessionDoes()
    {
        // A gateway of its own, so that this case can end sessions at a chosen moment without
        // touching the shared one.
        auto gateway = std::make_unique<ResourceGateway>(scope);
        const auto session = gateway->begin();
        const auto content = openContentSnapshot(m_store, stagingCopy(), m_document, session);
        auto snapshot = std::make_shared<UpdatedSnapshot>(content, session);
        QVERIFY(snapshot->valid());
        QCOMPARE(snapshot->error(), QString());
        QCOMPARE(snapshot->modules(), (QStringList{"H3", "OriginalVideo", "Rooms"}));
        // Five parts joined by colons. The session identity and the release ID are among them, so
        // the value changes when the gateway moves on or another release is opened.
        const QString identity = QStringList{"pet-tamsel", "qt-release-pet-tamsel-v1", scope, session->identity(), m_id}.join(':');
        QCOMPARE(snapshot->identity(), identity);
        QVERIFY(snapshot->read("Rooms", "scene.json", 65536).ok());
        // The two refusals differ: a wrongly spelled module counts as unavailable, while a file
        // that Rooms does not list is refused by name.
        QCOMPARE(snapshot->read("rooms", "scene.json", 65536).error, QStringLiteral("Resource snapshot expired or module unavailable"));
        QCOMPARE(snapshot->read("Rooms", "manifest.json", 65536).error, QStringLiteral("Resource is not signed-listed"));

        // A reader outlives its snapshot object, and obeys a revoke of another one only if made from it.
        PetPlayback::ReaderFunction rooms = snapshot->reader("Rooms");
        // Shares content and session with the first snapshot but has a revocation of its own,
        // which is what the next lines tell apart.
        auto second = std::make_shared<UpdatedSnapshot>(content, session);
        PetPlayback::ReaderFunction revokedRooms = second->reader("Rooms");
        snapshot.reset();
        QVERIFY(rooms("scene.json", 65536).ok());
        // Called twice because a repeated revoke has to be harmless.
        second->revoke();
        second->revoke();
        QCOMPARE(revokedRooms("scene.json", 65536).error, QStringLiteral("Resource snapshot expired or module unavailable"));
        // Revoking empties the module list and sets an error but leaves the identity as it was.
        QCOMPARE(second->identity(), identity);
        QCOMPARE(second->error(), QStringLiteral("Resource authorization expired"));
        QVERIFY(second->modules().isEmpty());
        QVERIFY(rooms("scene.json", 65536).ok());

        // The gateway moving on ends it without a revoke.
        auto third = std::make_shared<UpdatedSnapshot>(content, session);
        // This reaches through the shared session, so the reader that survived the revoke of the
        // other snapshot stops here too.
        gateway->invalidate();
        QVERIFY(!third->valid());
        QVERIFY(third->modules().isEmpty());
        QCOMPARE(third->error(), QStringLiteral("Resource authorization expired"));
        QCOMPARE(rooms("scene.json", 65536).error, QStringLiteral("Resource snapshot expired or module unavailable"));
        // The constructor refuses an expired session even with good content, and on the next line
        // missing content even with a live session.
        QCOMPARE(thrownBy([&] { UpdatedSnapshot late(content, session); }), QStringLiteral("Verified update snapshot required"));
        QCOMPARE(thrownBy([&] { UpdatedSnapshot empty(nullptr, gateway->begin()); }), QStringLiteral("Verified update snapshot required"));
    }

    void refusedOpenings_data()
    {
        // A fault is an operation, optionally followed by a path inside the release and a new
        // name, with colons between them. The test body splits the text and applies it to a fresh
        // copy.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no directory") << "remove" << "Release directory missing";
        QTest::newRow("a relative path") << "relative" << "Clean absolute path required";
        // The leading dot matters: the extra entry has to be counted although ordinary listings
        // hide it.
        QTest::newRow("hidden file beside the modules") << "root:.DS_Store" << "Unexpected release entries";
        QTest::newRow("module directory is a link") << "link:H3" << "Unsafe release tree";
        QTest::newRow("unexpected name instead of a module") << "rename:Rooms:Rooms2" << "Unsafe release tree";
        QTest::newRow("module is a file") << "filemodule:Rooms" << "Module directory missing";
        QTest::newRow("extra file in a module") << "extra:H3/notes.txt" << "Unexpected module entries";
        QTest::newRow("a listed file is a directory") << "dir:Rooms/farm-snow.png" << "Unsafe module tree";
        QTest::newRow("a listed file is a link") << "filelink:Rooms/farm-snow.png" << "Unsafe module tree";
        QTest::newRow("one byte changed") << "change:OriginalVideo/manifest.json" << "Stored resource digest/size mismatch";
        QTest::newRow("one byte shorter") << "shorten:Rooms/farm-rain.png" << "Stored resource digest/size mismatch";
        // Too long and too short end differently. A file above its listed size is rejected as
        // oversized, while a shorter one stays within the bound and fails the digest and size
        // comparison.
        QTest::newRow("one byte longer") << "lengthen:Rooms/farm-rain.png" << "Missing, special or oversized resource";
        QTest::newRow("document signed by another key") << "resign" << "Release signature invalid";
        QTest::newRow("invalid session") << "invalid-session" << "Resource authorization required";
        QTest::newRow("session of another device") << "other-scope" << "Resource authorization required";
    }

    void refusedOpenings()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QString directory = stagingCopy();
        QVERIFY(!directory.isEmpty());
        QByteArray document = m_document;
        std::shared_ptr<const ResourceSession> session = m_gateway->begin();
        std::unique_ptr<ResourceGateway> otherGateway;
        // "rename:Rooms:Rooms2" gives the operation rename, a target of Rooms inside the copy, and
        // Rooms2 as the new name. Operations of a single word leave the target empty and must not
        // use it.
        const QStringList parts = fault.split(QLatin1Char(':'));
        const QString op = parts[0];
        const QString target = parts.size() > 1 ? directory + QLatin1Char('/') + parts[1] : QString();
        if (op == QLatin1String("remove")) {
            QVERIFY(QDir(directory).removeRecursively());
        } else if (op == QLatin1String("relative")) {
            // The copy on disk is left alone; only the form of the path is wrong.
            directory = QStringLiteral("releases/") + m_id;
        } else if (op == QLatin1String("root") || op == QLatin1String("extra")) {
            // Both operations add a file that the release does not list; the path decides whether
            // it lands beside the modules or inside one.
            writeFile(target, "x");
        } else if (op == QLatin1String("link")) {
            // The entry count stays right, so the link itself is what is refused.
            QVERIFY(QDir(target).removeRecursively());
            QVERIFY(QFile::link(m_pristine + QLatin1Char('/') + parts[1], target));
        } else if (op == QLatin1String("rename")) {
            QVERIFY(QFile::rename(target, directory + QLatin1Char('/') + parts[2]));
        } else if (op == QLatin1String("filemodule")) {
            // The name and the number of entries stay right, so the wrong type is the only fault.
            // The dir operation does the same to a listed file.
            QVERIFY(QDir(target).removeRecursively());
            writeFile(target, "x");
        } else if (op == QLatin1String("dir")) {
            QVERIFY(QFile::remove(target));
            QVERIFY(QDir().mkdir(target));
        } else if (op == QLatin1String("filelink")) {
            QVERIFY(QFile::remove(target));
            // The link leads to identical bytes in the pristine tree. Its content would pass the
            // digest, so the refusal has to come from its being a link.
            QVERIFY(QFile::link(m_pristine + QLatin1Char('/') + parts[1], target));
        } else if (op == QLatin1String("change")) {
            // The length stays the same, so comparing sizes would not notice this change.
            writeFile(target, readFile(target).replace(3, 1, "#"));
        } else if (op == QLatin1String("shorten")) {
            writeFile(target, readFile(target).chopped(1));
        } else if (op == QLatin1String("lengthen")) {
            writeFile(target, readFile(target) + "x");
        } else if (op == QLatin1String("resign")) {
            // The payload is the same and the signature is well formed, but the key is not the one
            // in the environment. The new document is both stored and passed to the opening, so
            // the two agree and the signature is the only fault.
            document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundle, 7, 17),
                                                     TamselRelease::ReleaseKey::generate());
            writeFile(directory + QStringLiteral("/release.json"), document);
        } else if (op == QLatin1String("invalid-session")) {
            otherGateway = std::make_unique<ResourceGateway>(scope);
            session = otherGateway->begin();
            otherGateway->invalidate();
        } else if (op == QLatin1String("other-scope")) {
            // The gateway is held outside this branch because its session ends when the gateway is
            // destroyed; the scope then has to be the sole reason for refusal.
            otherGateway = std::make_unique<ResourceGateway>(QString(64, QLatin1Char('d')));
            session = otherGateway->begin();
        }
        const Thrown thrown = thrownWithKind([&] { openContentSnapshot(m_store, directory, document, session); });
        QCOMPARE(thrown.text, expected);
        // Each of these faults is a finding about the release or the request, so none may be
        // reported as a check that could not be made.
        QVERIFY(thrown.verdict);
        // Staging copies take no lease, and a refused opening must not leave one behind.
        QVERIFY(leases(m_cache).isEmpty());
    }

    // With no descriptor left the release cannot be read at all: that is no finding against it, and
    // it must not read as one (an empty listing would look like a wrong tree).
    void aReleaseTheSystemCannotReadIsNoVerdict()
    {
        const QString directory = publishedCopy();
        QVERIFY(!directory.isEmpty());
        const auto session = m_gateway->begin();
        // Worked out before the descriptors run out, since the direct read below needs the listed
        // name, size and digest.
        const ContentFile manifest = parseReleaseDocument(m_document, m_store.options).modules.constFirst().files.constFirst();
        // Only caught while no descriptor is left: the sanitizer's type checks need one themselves.
        std::exception_ptr failedOpening;
        // Holds the exception beyond the block, so it can be sorted by type once files can be
        // opened again.
        std::exception_ptr failedReading;
        {
            DescriptorsExhausted exhausted;
            QVERIFY(exhausted.active());
            try {
                openContentSnapshot(m_store, directory, m_document, session);
            } catch (...) {
                failedOpening = std::current_exception();
            }
            // A try block of its own, so that the read is attempted even though the opening before
            // it threw.
            try {
                readStoredResource(directory + QStringLiteral("/H3"), manifest);
            } catch (...) {
                failedReading = std::current_exception();
            }
        }
        // Has to come before the rethrows: passing an empty exception pointer to
        // std::rethrow_exception is undefined behaviour.
        QVERIFY(failedOpening && failedReading);
        const Thrown opening = thrownWithKind([&] { std::rethrow_exception(failedOpening); });
        const Thrown reading = thrownWithKind([&] { std::rethrow_exception(failedReading); });
        QCOMPARE(opening.text, QStringLiteral("Release tree unreadable"));
        QVERIFY(!opening.verdict);
        QCOMPARE(reading.text, QStringLiteral("Cannot open resource"));
        QVERIFY(!reading.verdict);
        QVERIFY(leases(m_cache).isEmpty());
        // With the limit restored the same file reads at its full size, so the shortage was the
        // cause and not the stored file.
        QCOMPARE(readStoredResource(directory + QStringLiteral("/H3"), manifest).size(), manifest.bytes);
    }

    void publishingNeverReplacesAndLeavesNoTemporaryFile()
    {
        const QString directory = m_root.filePath(QStringLiteral("publish"));
        QVERIFY(QDir().mkpath(directory));
        const QString destination = directory + QStringLiteral("/page.png");
        publishNewResourceFile(destination, "first");
        QCOMPARE(readFile(destination), QByteArray("first"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(destination).constData(), &st), 0);
        // Only the permission bits are compared: the owner may read and write, and group and
        // others get nothing.
        QCOMPARE(st.st_mode & 0777, 0600u);

        // The old bytes are read again afterwards, because an exception alone would not show that
        // the file was left untouched.
        QCOMPARE(thrownBy([&] { publishNewResourceFile(destination, "second"); }), QStringLiteral("Resource destination exists"));
        QCOMPARE(readFile(destination), QByteArray("first"));
        const QString link = directory + QStringLiteral("/dangling");
        // An existence check follows links and reports a dangling one as absent, so the link
        // itself has to be noticed. Writing through it would create the file it points to, and the
        // check after the refusal looks for that.
        QVERIFY(QFile::link(directory + QStringLiteral("/nowhere"), link));
        QCOMPARE(thrownBy([&] { publishNewResourceFile(link, "x"); }), QStringLiteral("Symlink/junction rejected"));
        QVERIFY(!QFile::exists(directory + QStringLiteral("/nowhere")));
        QCOMPARE(thrownBy([&] { publishNewResourceFile(directory + QStringLiteral("/missing/file"), "x"); }),
                 QStringLiteral("Cannot publish resource file"));
        // Hidden brings up leftovers whose names begin with a dot, and System is needed for QDir
        // to list a broken link. The two expected names are therefore everything the successful
        // and the refused calls left here.
        QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (QStringList{QStringLiteral("dangling"), QStringLiteral("page.png")}));
    }
};

QTEST_MAIN(ReleaseStagingTest)
#include "tst_release_staging.moc"
