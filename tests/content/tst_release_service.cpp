/*
 * Takes a release from packing to reading by running the real tool as a child process and then
 * acting as a client in this process. tool() reduces a run to an exit code, its output and its
 * last error line, and download() stages a served release in a cache directory for the snapshot to
 * open. One test follows the shipped content the whole way; the others damage an asset or add a
 * file and expect a specific refusal. The tests share one temporary root, so the names they create
 * in it must stay distinct.
 */
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "Digest.h"
#include "LocalHttpsServer.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#include "TempRoot.h"

#include <QDir>
#include <QProcess>
#include <QUuid>
#include <QtConcurrent>
#include <QtTest>

#include <sys/stat.h>

using namespace TamselUpdates;

namespace {

// The shipped content itself, at a path fixed when the test is built. Tests copy it before they
// change anything, so it must stay untouched.
const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
// The store options and the gateway are both given this value, so client and session work in the
// same scope.
const QString scope = QString(64, QLatin1Char('a'));

struct Run {
    // Stays at -1 when the tool didn't start, crashed or ran out of time. The tests expect 0 or 1,
    // so such a run passes neither as a success nor as a refusal.
    int exitCode = -1;
    QString out;
    QString err;
};

Run tool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(TAMSEL_RELEASE_TOOL), arguments);
    Run run;
    // Blocks for up to four minutes, since packing works on the full content. On a timeout the
    // tool is killed when process goes out of scope.
    if (!process.waitForFinished(240000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // The refusal is the last line; Qt may warn about its environment before it.
    run.err = QString::fromUtf8(process.readAllStandardError()).trimmed().split(QLatin1Char('\n')).constLast();
    return run;
}

// Downloads the served release into directory the way a client stages one: the document, then
// every listed file by its digest, each written once and never replaced.
QString download(const std::shared_ptr<const ResourceSession> &session, const ContentUpdateStore::Options &options,
                 const QString &cacheRoot)
{
    const QByteArray document = session->fetch(QStringLiteral("content/protected-v1.json"), 1048576, 17);
    // Parsing comes before any path is built, because module ids and file names from the document
    // become parts of paths below. A document that is refused throws here and leaves nothing on
    // disk.
    const ContentRelease release = parseReleaseDocument(document, options);
    const QString directory = cacheRoot + QStringLiteral("/releases/") + makeReleaseID(document, release.sequence);
    // Throws because QVERIFY returns from a void function and this one returns a path. The
    // exception reaches the test through the future's result().
    if (!QDir().mkpath(directory))
        throw std::runtime_error("mkpath");
    for (const ContentModule &module : release.modules) {
        QDir().mkpath(directory + QLatin1Char('/') + module.id);
        for (const ContentFile &file : module.files)
            publishNewResourceFile(directory + QLatin1Char('/') + module.id + QLatin1Char('/') + file.name,
                                   session->fetch(QStringLiteral("assets/") + file.sha256, file.bytes, 17));
    }
    // Written last, so a download that fails midway leaves a directory without release.json.
    publishNewResourceFile(directory + QStringLiteral("/release.json"), document);
    return directory;
}

} // namespace

// The whole road of a release: the tool packs the shipped content, the local service serves it,
// a client fetches it and opens it.
class ReleaseServiceTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void theShippedContentPacksServesAndOpens()
    {
        const QString key = m_root.filePath(QStringLiteral("release.key"));
        const Run keygen = tool({QStringLiteral("keygen"), QStringLiteral("--out"), key});
        QCOMPARE(keygen.exitCode, 0);
        // 32 key bytes encode to 44 Base64 characters. fromBase64() skips characters it doesn't
        // know, so the length of the text is checked as well as that of the key.
        const QByteArray publicKey = QByteArray::fromBase64(keygen.out.toLatin1());
        QCOMPARE(keygen.out.size(), 44);
        QCOMPARE(publicKey.size(), 32);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(key).constData(), &st), 0);
        // The private key must be readable and writable by its owner alone.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // The path now holds a key, and a second keygen on it must be refused.
        QCOMPARE(tool({QStringLiteral("keygen"), QStringLiteral("--out"), key}).exitCode, 1);

        const QString served = m_root.filePath(QStringLiteral("served"));
        const Run pack = tool({QStringLiteral("pack"), QStringLiteral("--from"), bundle, QStringLiteral("--sequence"),
                               QStringLiteral("7"), QStringLiteral("--key"), key, QStringLiteral("--out"), served});
        QVERIFY2(pack.exitCode == 0, qPrintable(pack.err));
        const QByteArray document = m_root.read(QStringLiteral("served/content/protected-v1.json"));
        // A release id is the sequence, a dash and the first 16 hex digits of the document's
        // SHA-256, so it changes with any change to the document.
        QCOMPARE(pack.out, QStringLiteral("7-") + TamselResources::sha256Hex(document).left(16));

        const Run verify = tool({QStringLiteral("verify"), QStringLiteral("--public-key"), keygen.out, served});
        QCOMPARE(verify.exitCode, 0);
        QCOMPARE(verify.out, QStringLiteral("ok ") + pack.out);
        // This key has the right length but belongs to no key pair used here, so the refusal is
        // about the signature and not the size of the key.
        const Run otherKey = tool({QStringLiteral("verify"), QStringLiteral("--public-key"),
                                   QString::fromLatin1(QByteArray(32, '\x01').toBase64()), served});
        QCOMPARE(otherKey.exitCode, 1);
        QCOMPARE(otherKey.err, QStringLiteral("Release signature invalid"));

        TestSupport::LocalHttpsServer server;
        QString why;
        // The tool's own checks have run by now, so a machine that can't start the server skips
        // just the client half.
        if (!server.start(served, &why))
            QSKIP(qPrintable(why));
        QVERIFY(server.trustInThisProcess());
        // The options below carry no key, so the one made by this run is put in the environment
        // before the client parses the release.
        qputenv("TAMSEL_TEST_CONTENT_KEY", publicKey.toBase64());

        const QString cacheRoot = m_root.filePath(QStringLiteral("cache"));
        // download() creates the releases tree but not this directory, so it is made before the
        // snapshot is opened.
        QVERIFY(QDir().mkpath(cacheRoot + QStringLiteral("/.readers")));
        ContentUpdateStore::Context store{{cacheRoot, scope, 17, 1}, QUuid::createUuid().toString(QUuid::WithoutBraces)};
        ResourceGateway gateway(scope);
        const auto session = gateway.begin();
        // The lambda holds references to locals of this test. That works because the loop below
        // waits for the end of the task, with no check in between that could return early.
        QFuture<QString> downloading = QtConcurrent::run([&] { return download(session, store.options, cacheRoot); });
        while (!downloading.isFinished()) // result() alone may run the task on this thread
            QThread::msleep(5);
        const QString directory = downloading.result();
        // Client and tool work out the id separately, one from the fetched bytes and one while
        // packing, and must agree.
        QCOMPARE(QFileInfo(directory).fileName(), pack.out);

        const auto snapshot = openContentSnapshot(store, directory, document, session);
        QCOMPARE(snapshot->identity(), pack.out);
        QCOMPARE(snapshot->release().modules.size(), 3);
        QVERIFY(snapshot->data()->lease);
        for (const ContentModule &module : snapshot->release().modules) {
            // Reads each listed file back through the snapshot, with its listed size as the limit,
            // and hashes the result, so the bytes are followed from the bundle to the reader.
            const PetPlayback::ReaderFunction read = snapshot->reader(module.id, session);
            for (const ContentFile &file : module.files) {
                const PetPlayback::ReadResult result = read(file.name, file.bytes);
                QVERIFY2(result.ok(), qPrintable(result.error));
                QCOMPARE(TamselResources::sha256Hex(result.bytes), file.sha256);
            }
        }
    }

    void verifyNamesTheCauseOfABadAsset_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        // A shorter or altered file can be read and then fails the comparison, while one extra
        // byte already exceeds the listed size and gives the other text. The link leads to correct
        // bytes, so being a link is its one fault.
        QTest::newRow("a flipped byte") << "flip" << "Stored resource digest/size mismatch";
        QTest::newRow("one byte short") << "short" << "Stored resource digest/size mismatch";
        QTest::newRow("one byte long") << "long" << "Missing, special or oversized resource";
        QTest::newRow("a link to an intact copy") << "link" << "Symlink/junction rejected";
        QTest::newRow("missing") << "missing" << "Missing, special or oversized resource";
    }

    // A served asset that is wrong is refused with the text a client gives, not with the text of
    // the validator that could not read it.
    void verifyNamesTheCauseOfABadAsset()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        // Static because the function runs once per row and the prepared tree serves them all. It
        // is set last, so a setup that fails partway is tried again by the next row.
        static QString publicKey;
        const QString pristine = m_root.filePath(QStringLiteral("served-pristine"));
        if (publicKey.isEmpty()) {
            // The shipped content laid out as the service serves it, signed, without the packer's
            // validation of every image: the tool's verify below is what is tested.
            const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
            const QByteArray document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundle, 7, 17), key);
            m_root.write(QStringLiteral("served-pristine/content/protected-v1.json"), document);
            QVERIFY(QDir().mkpath(pristine + QStringLiteral("/assets")));
            for (const ContentModule &module : parseReleaseDocument(document, key.publicKey(), 17, 1).modules) {
                for (const ContentFile &file : module.files) {
                    const QString asset = pristine + QStringLiteral("/assets/") + file.sha256;
                    // The existence test has to come first, since QFile::copy() doesn't overwrite
                    // and would report failure for a repeated digest.
                    QVERIFY(QFileInfo::exists(asset) // files of equal bytes are served once
                            || QFile::copy(bundle + QLatin1Char('/') + module.id + QLatin1Char('/') + file.name, asset));
                }
            }
            publicKey = QString::fromLatin1(key.publicKey().toBase64());
        }
        const QString served = m_root.filePath(QStringLiteral("served-") + fault);
        // Each fault gets its own copy, so the damage done for one row can't reach the next.
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine, served}), 0);
        QFile rain(bundle + QStringLiteral("/Rooms/farm-rain.png"));
        QVERIFY(rain.open(QIODevice::ReadOnly));
        const QByteArray good = rain.readAll();
        // Assets are named by their digest, so the file is found by hashing the intact image. The
        // damaged bytes later go under that same name.
        const QString asset = served + QStringLiteral("/assets/") + TamselResources::sha256Hex(good);
        // Removed for every fault: it is the whole of "missing", and a link can't be created while
        // the name is taken.
        QVERIFY(QFile::remove(asset));
        QByteArray bad = good;
        // One changed bit keeps the size and alters the digest, so the size alone can't reveal it.
        if (fault == QLatin1String("flip"))
            bad[100] = char(bad[100] ^ 0x01);
        else if (fault == QLatin1String("short"))
            bad.chop(1);
        else if (fault == QLatin1String("long"))
            bad.append('\0');
        if (fault == QLatin1String("link")) {
            // The target is an intact copy outside the served tree, so its digest and size would
            // pass.
            QVERIFY(QFile::link(m_root.write(QStringLiteral("intact-") + fault, good), asset));
        } else if (fault != QLatin1String("missing")) {
            QFile file(asset);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bad), bad.size());
        }
        const Run verify = tool({QStringLiteral("verify"), QStringLiteral("--public-key"), publicKey, served});
        QCOMPARE(verify.exitCode, 1);
        QCOMPARE(verify.err, expected);
    }

    void packRefusesWhatAClientWouldRefuse()
    {
        const QString key = m_root.filePath(QStringLiteral("refusing.key"));
        QCOMPARE(tool({QStringLiteral("keygen"), QStringLiteral("--out"), key}).exitCode, 0);
        const QString from = m_root.filePath(QStringLiteral("content"));
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, from}), 0);
        // The extra file is a copy of a valid image, so its name is what is wrong with it and not
        // its content.
        QVERIFY(QFile::copy(from + QStringLiteral("/Rooms/farm-rain.png"), from + QStringLiteral("/Rooms/farm-fog.png")));
        const QString out = m_root.filePath(QStringLiteral("refused"));
        const Run pack = tool({QStringLiteral("pack"), QStringLiteral("--from"), from, QStringLiteral("--sequence"),
                               QStringLiteral("8"), QStringLiteral("--key"), key, QStringLiteral("--out"), out});
        QCOMPARE(pack.exitCode, 1);
        QCOMPARE(pack.err, QStringLiteral("Extra or missing Tamsel room resources"));
        // A refused pack must not leave an output directory that could be served by mistake.
        QVERIFY(!QFileInfo::exists(out));
    }
};

QTEST_GUILESS_MAIN(ReleaseServiceTest)
#include "tst_release_service.moc"
