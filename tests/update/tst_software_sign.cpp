/*
 * Runs the release tool as a separate process and gives its output to the application's own code,
 * so the two sides are tested against each other. A key made by the openssl program signs an
 * archive, which is checked with the test verifier and unpacked with ArchiveUnpacker, and a feed,
 * which is read back with SoftwareFeed::read. The key and the temporary root are shared by all
 * tests, and the key has to exist before the first of them runs.
 */
#include "ArchiveUnpacker.h"
#include "Ed25519Verify.h"
#include "SoftwareFeed.h"
#include "TempRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

// The release tool as a program: a key made by openssl, an archive of an installed tree that the
// application's unpacker takes back file for file, and a feed the application's reader verifies.
class SoftwareSignTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;
    // Path of the PEM file with the private key, set in initTestCase. The tool gets the path and
    // not the key itself.
    QString m_key;

    // Runs the tool and returns its trimmed standard output when the exit code is the expected
    // one. Otherwise it logs the tool's error output and returns "failed", which no caller can
    // take for a key, a signature or JSON.
    static QByteArray tool(const QStringList &arguments, int expectedExit = 0)
    {
        QProcess p;
        p.start(QStringLiteral(TAMSEL_SOFTWARE_SIGN), arguments);
        if (!p.waitForFinished(30000) || p.exitCode() != expectedExit)
            qWarning() << p.readAllStandardError();
        return p.exitCode() == expectedExit ? p.readAllStandardOutput().trimmed() : QByteArray("failed");
    }

    // Asks the tool for the public half at each call, so the verification rests on what the tool
    // itself prints for this key file.
    QByteArray publicKey() const
    {
        return QByteArray::fromBase64(tool({ QStringLiteral("public-key"), m_key }));
    }

private slots:
    void initTestCase()
    {
        m_key = m_root.filePath(QStringLiteral("key.pem"));
        // The key comes from openssl and not from the tool, which shows that the tool reads an
        // ordinary PEM key.
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                                   { "genpkey", "-algorithm", "ed25519", "-out", m_key }), 0);
    }

    void keyAndBadArguments()
    {
        const QByteArray text = tool({ QStringLiteral("public-key"), m_key });
        // 32 bytes make 11 groups of three, the last one padded, and 11 times 4 characters is 44.
        QCOMPARE(text.size(), 44);
        QCOMPARE(QByteArray::fromBase64(text).size(), 32);
        tool({ QStringLiteral("sign-everything") }, 2);
        m_root.write(QStringLiteral("not-a-key.pem"), "-----BEGIN NOTHING-----\n");
        tool({ QStringLiteral("public-key"), m_root.filePath(QStringLiteral("not-a-key.pem")) }, 1);
    }

    void archiveRoundTrip()
    {
        m_root.write(QStringLiteral("tree/bin/tamsel"), "program");
        // Mode 0700 in the source tree, while 0755 is expected after unpacking: the execute bit is
        // carried over, the exact mode of the builder's file is not.
        QFile::setPermissions(m_root.filePath(QStringLiteral("tree/bin/tamsel")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_root.write(QStringLiteral("tree/Resources/software-install.json"), "{\"build\":18,\"version\":\"0.2.2\"}");
        const QString zip = m_root.filePath(QStringLiteral("tamsel-qt-0.2.2.zip"));
        const QJsonObject result = QJsonDocument::fromJson(
            tool({ QStringLiteral("archive"), m_key, m_root.filePath(QStringLiteral("tree")), zip })).object();
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The length comes out of JSON as a double and is cast back before it is compared with the
        // real size of the file.
        QCOMPARE(qint64(result.value(QStringLiteral("length")).toDouble()), qint64(bytes.size()));
        const QByteArray signature = QByteArray::fromBase64(result.value(QStringLiteral("signature")).toString().toLatin1());
        // The signature covers the whole zip file as written, so it can be checked before anything
        // is unpacked.
        QVERIFY(TestSupport::ed25519Verify(publicKey(), bytes, signature));

        const QString stage = m_root.filePath(QStringLiteral("stage"));
        // The unpacker is given a directory that already exists and is empty.
        QVERIFY(QDir().mkpath(stage));
        TamselSoftware::ArchiveUnpacker().unpack(zip, stage);
        QCOMPARE(m_root.read(QStringLiteral("stage/bin/tamsel")), QByteArray("program"));
        QCOMPARE(m_root.read(QStringLiteral("stage/Resources/software-install.json")),
                 QByteArray("{\"build\":18,\"version\":\"0.2.2\"}"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(stage + "/bin/tamsel").constData(), &st), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits too, so the comparison also
        // shows that none of them is set.
        QCOMPARE(st.st_mode & 07777, mode_t(0755));

        // A tree holding a link is not packed.
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), m_root.filePath(QStringLiteral("tree/bin/link"))));
        tool({ QStringLiteral("archive"), m_key, m_root.filePath(QStringLiteral("tree")),
               m_root.filePath(QStringLiteral("other.zip")) }, 1);
    }

    void signedFeed()
    {
        // Neither the address nor the 64 filler bytes belong to a real archive. The tool and the
        // reader check the form of an item and do not fetch what it points to.
        const QJsonArray items { QJsonObject { { "version", "0.2.2" },
                                               { "build", 18 },
                                               { "minimumClientBuild", 17 },
                                               { "informationOnly", false },
                                               { "archive", QJsonObject { { "url", "https://d.invalid/app/qt/macos/tamsel-qt-0.2.2.zip" },
                                                                          { "length", 100 },
                                                                          { "signature", QString::fromLatin1(QByteArray(64, 'x').toBase64()) } } },
                                               { "notes", "" } } };
        m_root.write(QStringLiteral("items.json"), QJsonDocument(items).toJson());
        const QString out = m_root.filePath(QStringLiteral("feed.json"));
        tool({ QStringLiteral("feed"), m_key, m_root.filePath(QStringLiteral("items.json")), out });
        const auto feed = TamselSoftware::SoftwareFeed::read(m_root.read(QStringLiteral("feed.json")), publicKey(),
                                                             TestSupport::ed25519Verify);
        QVERIFY(feed.verified);
        // A client at 17 just meets the minimum of 17, so the comparison includes the boundary.
        QCOMPARE(feed.offered(17)->build, 18);

        // Items the reader refuses give no feed.
        m_root.write(QStringLiteral("bad.json"), "[{\"build\":18}]");
        tool({ QStringLiteral("feed"), m_key, m_root.filePath(QStringLiteral("bad.json")),
               m_root.filePath(QStringLiteral("bad-feed.json")) }, 1);
        // A refused item list must not leave a feed file behind that could be published by
        // mistake.
        QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("bad-feed.json"))));
    }
};

QTEST_GUILESS_MAIN(SoftwareSignTest)
#include "tst_software_sign.moc"
