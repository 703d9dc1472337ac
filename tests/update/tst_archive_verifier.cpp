/*
 * Signs a generated 3 MiB archive with a fresh Ed25519 key, writes it to disk and asks
 * ArchiveVerifier for a verdict on path, listed length, key and signature. Each row but the first
 * spoils one of these inputs after signing and expects a refusal. The signer is a member of the
 * test object, so the rows share one key pair.
 */
#include "ArchiveVerifier.h"
#include "ReleaseSignature.h"
#include "TempRoot.h"

#include <QFile>
#include <QtTest>

#include <openssl/evp.h>

using TamselSoftware::ArchiveVerifier;

namespace {

// Owns the OpenSSL key and frees it on destruction, so an instance must not be copied.
struct Signer {
    QByteArray publicKey;
    EVP_PKEY *key = nullptr;

    Signer()
    {
        EVP_PKEY_CTX *keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(keygen);
        EVP_PKEY_keygen(keygen, &key);
        EVP_PKEY_CTX_free(keygen);
        // The buffer needs its 32 bytes beforehand, since OpenSSL writes into it and takes the
        // length as the space available.
        publicKey.resize(32);
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(publicKey.data()), &length);
    }
    ~Signer() { EVP_PKEY_free(key); }

    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(64, 0);
        size_t length = 64;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing; it also signs the message in
        // one call and not in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        return signature;
    }
};

} // namespace

// The whole-archive check: it shares the content check's Ed25519 routine but not its 1 MiB limit.
class ArchiveVerifierTest : public QObject {
    Q_OBJECT

    TestSupport::TempRoot m_root;
    Signer m_signer;

private slots:
    void verdicts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("valid");
        QTest::newRow("a 3 MiB archive as signed") << "" << true;
        QTest::newRow("one byte changed") << "tampered" << false;
        QTest::newRow("listed one byte longer") << "longer" << false;
        QTest::newRow("listed one byte shorter") << "shorter" << false;
        QTest::newRow("another key") << "key" << false;
        QTest::newRow("reached through a link") << "link" << false;
        QTest::newRow("a directory in its place") << "directory" << false;
        QTest::newRow("listed beyond 512 MiB") << "huge" << false;
    }

    void verdicts()
    {
        QFETCH(QString, fault);
        QFETCH(bool, valid);

        // The shifted term varies the pattern between blocks: byte 0 is 0 and byte 512 is 1, where
        // i * 131 alone would repeat every 256 bytes.
        QByteArray archive(3 << 20, 0);
        for (int i = 0; i < archive.size(); ++i)
            archive[i] = char(i * 131 + (i >> 9));
        // Signing comes before any tampering, so the signature belongs to the unchanged bytes.
        const QByteArray signature = m_signer.sign(archive);
        // The content check refuses a message of this size; the archive check must not.
        QVERIFY(!TamselUpdates::verifyReleaseSignature(m_signer.publicKey, archive, signature));

        QString path = m_root.filePath(QStringLiteral("download-%1.zip").arg(QTest::currentDataTag()));
        qint64 length = archive.size();
        QByteArray key = m_signer.publicKey;
        // One bit flips at offset 1048576, a third of the way in, and the length stays right.
        if (fault == QLatin1String("tampered"))
            archive[archive.size() / 3] = char(archive.at(archive.size() / 3) ^ 1);
        m_root.write(QFileInfo(path).fileName(), archive);
        if (fault == QLatin1String("longer"))
            ++length;
        else if (fault == QLatin1String("shorter"))
            --length;
        else if (fault == QLatin1String("key"))
            key = Signer().publicKey;
        else if (fault == QLatin1String("link")) {
            // The link leads to the intact archive, so the link itself is the one thing to refuse.
            const QString link = path + QStringLiteral(".link");
            QVERIFY(QFile::link(path, link));
            path = link;
        } else if (fault == QLatin1String("directory")) {
            path = m_root.path();
        } else if (fault == QLatin1String("huge")) {
            // Just the listed length grows; the file stays at 3 MiB.
            length = ArchiveVerifier::MaxBytes + 1;
        }
        QCOMPARE(ArchiveVerifier::verify(path, length, key, signature), valid);
    }
};

QTEST_GUILESS_MAIN(ArchiveVerifierTest)
#include "tst_archive_verifier.moc"
