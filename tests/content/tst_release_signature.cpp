/*
 * Checks Ed25519 verification at three levels: the C-style bridge, the wrapper
 * verifyReleaseSignature() and the shared routine ed25519Verify(). The bridge returns 0 for a
 * valid signature and 1 for a refusal, while the other two return true or false. Published vectors
 * are run unchanged and with single bits flipped, then wrong lengths and null pointers are tried
 * on a vector known to pass. Bridge and wrapper refuse an empty message, which the shared routine
 * accepts.
 */
#include "ReleaseSignature.h"

#include <QtTest>

// The RFC 8032 section 7.1 Ed25519 vectors, run through the byte-level bridge and the wrapper.
namespace {

// The fields other than the name are hex text: 64 digits for a key, 128 for a signature, and none
// for an empty message.
struct Vector {
    const char *name;
    const char *publicKey;
    const char *message;
    const char *signature;
};

// The messages are 0, 1, 2 and 64 bytes long. Adjacent string literals are joined, so a wrapped
// value is still one hex string.
const Vector vectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
     "5bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eae"
     "b4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9"
     "716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44236"
     "43ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c1"
     "38ac17ad9bef1177331a704"},
};

// constData() isn't null even for an empty array, so null pointers have to be passed to the bridge
// directly, as the last test does.
const unsigned char *bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

int bridge(const QByteArray &key, const QByteArray &message, const QByteArray &signature)
{
    return tamsel_resource_ed25519_verify(bytes(key), size_t(key.size()), bytes(message), size_t(message.size()),
                                          bytes(signature), size_t(signature.size()));
}

// Works on its own copy, so the caller's array keeps its value. Bits count from the lowest bit of
// byte 0: bit 9 is mask 0x02 in byte 1. The bit must lie inside the data.
QByteArray flipped(QByteArray data, int bit)
{
    data[bit / 8] = char(data[bit / 8] ^ (1 << (bit % 8)));
    return data;
}

} // namespace

class ReleaseSignatureTest : public QObject {
    Q_OBJECT
private slots:
    void rfcVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("expected");
        for (const Vector &v : vectors) {
            const QByteArray key = QByteArray::fromHex(v.publicKey);
            const QByteArray message = QByteArray::fromHex(v.message);
            const QByteArray signature = QByteArray::fromHex(v.signature);
            // The empty message of TEST 1 is refused by the bridge's own length rule, although the
            // signature is a valid one.
            const int valid = message.isEmpty() ? 1 : 0;
            QTest::addRow("%s as published", v.name) << key << message << signature << valid;
            QTest::addRow("%s key bit flipped", v.name) << flipped(key, 9) << message << signature << 1;
            QTest::addRow("%s signature R bit flipped", v.name) << key << message << flipped(signature, 3) << 1;
            // A signature is 32 bytes of R followed by 32 bytes of S. Bit 3 falls in byte 0, and
            // bit 260 in byte 32, the first of S.
            QTest::addRow("%s signature S bit flipped", v.name) << key << message << flipped(signature, 260) << 1;
            // Flips the top bit of the last byte, so 72 becomes f2 in TEST 2. An empty message has
            // no bit to flip, and the index would be -1.
            if (!message.isEmpty())
                QTest::addRow("%s message bit flipped", v.name) << key << flipped(message, message.size() * 8 - 1)
                                                              << signature << 1;
        }
    }

    void rfcVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QFETCH(int, expected);
        QCOMPARE(bridge(key, message, signature), expected);
        QCOMPARE(TamselUpdates::verifyReleaseSignature(key, message, signature), expected == 0);
        // The shared routine under the bridge knows no length rule: it takes TEST 1's empty message.
        const bool published = !QByteArray(QTest::currentDataTag()).endsWith("flipped");
        QCOMPARE(TamselUpdates::ed25519Verify(key, message, signature), published);
    }

    void wrongLengthsAndNullPointersAreRefused()
    {
        const Vector &v = vectors[1];
        const QByteArray key = QByteArray::fromHex(v.publicKey);
        const QByteArray message = QByteArray::fromHex(v.message);
        const QByteArray signature = QByteArray::fromHex(v.signature);
        // Shows that the unchanged input passes, so the refusals below come from what each call
        // changes.
        QCOMPARE(bridge(key, message, signature), 0);

        QCOMPARE(bridge(key.left(31), message, signature), 1);
        QCOMPARE(bridge(key + '\0', message, signature), 1);
        QCOMPARE(bridge(key, message, signature.left(63)), 1);
        QCOMPARE(bridge(key, message, signature + '\0'), 1);
        QCOMPARE(bridge(key, QByteArray(1048577, 'x'), signature), 1);
        // The lengths stay correct for this one-byte message, so the null pointer is the one thing
        // wrong in each call.
        QCOMPARE(tamsel_resource_ed25519_verify(nullptr, 32, bytes(message), 1, bytes(signature), 64), 1);
        QCOMPARE(tamsel_resource_ed25519_verify(bytes(key), 32, nullptr, 1, bytes(signature), 64), 1);
        QCOMPARE(tamsel_resource_ed25519_verify(bytes(key), 32, bytes(message), 1, nullptr, 64), 1);

        // The wrapper must apply the length rules too, since callers can reach it without using
        // the bridge themselves.
        QVERIFY(!TamselUpdates::verifyReleaseSignature(key.left(31), message, signature));
        QVERIFY(!TamselUpdates::verifyReleaseSignature(key, message, signature.left(63)));
        QVERIFY(!TamselUpdates::verifyReleaseSignature(key, QByteArray(), signature));
        QVERIFY(!TamselUpdates::verifyReleaseSignature(key, QByteArray(1048577, 'x'), signature));
    }
};

QTEST_GUILESS_MAIN(ReleaseSignatureTest)
#include "tst_release_signature.moc"
