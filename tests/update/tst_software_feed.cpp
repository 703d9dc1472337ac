/*
 * Feeds SoftwareFeed::read with envelopes built in memory and checks what comes back. A list of
 * items becomes a compact JSON payload, the payload is signed with a generated Ed25519 key, and
 * both go Base64-encoded into the envelope; the tests spoil single stages of that path. A
 * well-formed feed whose signature does not match is still returned, marked unverified, while a
 * malformed one ends in a std::runtime_error. The signature check is handed to the reader as a
 * function, so it runs here on this fixture's own OpenSSL calls.
 */
#include "SoftwareFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

using namespace TamselSoftware;

namespace {

// A throw-away Ed25519 key for the fixtures.
class TestKey {
public:
    // Generates a key pair, or throws if an OpenSSL step fails. The context is freed by its
    // unique_ptr on both paths; the raw key pointer passes to a shared_ptr with EVP_PKEY_free as
    // its deleter, so copies of a TestKey share one key.
    TestKey()
    {
        EVP_PKEY *key = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("no key");
        m_key.reset(key, &EVP_PKEY_free);
    }
    QByteArray publicKey() const
    {
        // OpenSSL reads this as the room in the buffer and writes back the length used; a raw
        // Ed25519 public key is 32 bytes, so the two agree.
        size_t size = 32;
        QByteArray out(32, 0);
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(out.data()), &size);
        return out;
    }
    QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t size = 64;
        QByteArray out(64, 0);
        // The digest argument stays null because Ed25519 hashes internally and takes the message
        // in one call; there is no update step to split it over. The result is 64 bytes.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        return out;
    }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

// Has the parameter order the reader calls it with: key, message, signature. It answers false
// rather than throwing, which is how a bad signature differs from a malformed feed.
bool verify(const QByteArray &key, const QByteArray &message, const QByteArray &signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The order matters: pkey is null when the key bytes are not a valid raw key, and the && then
    // stops before it is used. The calls are compared with 1 because OpenSSL reports failure as 0
    // or as a negative number, which would count as true.
    return pkey && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
        == 1;
}

// One feed item with every key the reader asks for. The version follows from the build: 18 gives
// 0.2.2 and 20 gives 0.2.4. The archive signature is 64 filler bytes, enough here because reading
// a feed does not check it against an archive.
QJsonObject item(int build, int minimum = 0, bool informationOnly = false)
{
    return { { "version", QStringLiteral("0.2.%1").arg(build - 16) },
             { "build", build },
             { "minimumClientBuild", minimum },
             { "informationOnly", informationOnly },
             { "archive", QJsonObject { { "url", QStringLiteral("https://d.invalid/app/qt/macos/tamsel-qt-%1.zip").arg(build) },
                                        { "length", 1024 },
                                        { "signature", QString::fromLatin1(QByteArray(64, 's').toBase64()) } } },
             { "notes", "修复" } };
}

QByteArray payloadOf(const QJsonArray &items)
{
    return QJsonDocument(QJsonObject { { "format", "pet-tamsel.software-feed" }, { "schemaVersion", 1 }, { "items", items } })
        .toJson(QJsonDocument::Compact);
}

// Takes payload and signature separately, so that a test can pair a payload with a signature made
// over other bytes or by another key.
QByteArray envelope(const QByteArray &payload, const QByteArray &signature)
{
    return QJsonDocument(QJsonObject { { "payload", QString::fromLatin1(payload.toBase64()) },
                                       { "signature", QString::fromLatin1(signature.toBase64()) } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

class SoftwareFeedTest : public QObject {
    Q_OBJECT

    TestKey m_key;

    // Reads with the public key of m_key, whoever signed the bytes. A feed signed by another key
    // therefore comes back unverified.
    SoftwareFeed read(const QByteArray &bytes) { return SoftwareFeed::read(bytes, m_key.publicKey(), verify); }
    QByteArray signedFeed(const QByteArray &payload) { return envelope(payload, m_key.sign(payload)); }

private slots:
    void signedFeedAndOffer()
    {
        // The builds are out of order on purpose: the list must keep the feed's order, while the
        // offer must pick by build number and not by position.
        const SoftwareFeed feed = read(signedFeed(payloadOf({ item(18), item(20, 18), item(19, 17), item(16) })));
        QVERIFY(feed.verified);
        QCOMPARE(feed.items.size(), 4);
        const ItemPtr first = feed.items.first();
        QCOMPARE(first->version, QStringLiteral("0.2.2"));
        QCOMPARE(first->length, 1024);
        QCOMPARE(first->archiveSignature, QByteArray(64, 's'));
        QCOMPARE(first->notes, QStringLiteral("修复"));
        QCOMPARE(first->signingValidationStatus, int(SigningValidated));
        QCOMPARE(first->fileURL.toString(), QStringLiteral("https://d.invalid/app/qt/macos/tamsel-qt-18.zip"));
        // 20 needs client 18; 19 is the highest this client may take; nothing above 20.
        QCOMPARE(feed.offered(17)->build, 19);
        // A client at 17 is refused 20, which asks for 18, and gets 19. A client at 18 meets that
        // minimum and gets 20 directly.
        QCOMPARE(feed.offered(18)->build, 20);
        QVERIFY(!feed.offered(20));
        // An empty item list is a valid feed with nothing to offer, not an error.
        QVERIFY(!read(signedFeed(payloadOf({}))).offered(17));
    }

    void signatureThatDoesNotVerify_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("other key") << "key";
        QTest::newRow("changed payload") << "payload";
        QTest::newRow("short signature") << "short";
    }

    // Still read, but every item is marked unverified, so none is ever downloaded.
    void signatureThatDoesNotVerify()
    {
        QFETCH(QString, fault);
        const QByteArray payload = payloadOf({ item(18) });
        // "key" signs the right bytes with a second key, "payload" keeps the signature of build 18
        // over a payload that lists 19, and "short" cuts the 64 signature bytes to 63. None of
        // them is malformed as JSON or Base64, so read() must return and not throw.
        QByteArray bytes;
        if (fault == QLatin1String("key"))
            bytes = envelope(payload, TestKey().sign(payload));
        else if (fault == QLatin1String("payload"))
            bytes = envelope(payloadOf({ item(19) }), m_key.sign(payload));
        else
            bytes = envelope(payload, m_key.sign(payload).left(63));
        const SoftwareFeed feed = read(bytes);
        QVERIFY(!feed.verified);
        QCOMPARE(feed.items.size(), 1);
        QCOMPARE(feed.items.first()->signingValidationStatus, int(SigningFailed));
    }

    // Each row is a feed that read() must refuse. An empty reason means that the exception type is
    // enough and its text is not compared.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // This is not the key the reader is given, so these signatures would not verify anyway.
        // That does not weaken the rows: a wrong signature alone does not throw, so a refusal has
        // to come from the fault the row names.
        TestKey key;
        const auto sign = [&](const QJsonArray &items) {
            const QByteArray p = payloadOf(items);
            return envelope(p, key.sign(p));
        };
        const auto withItem = [&](const std::function<void(QJsonObject &)> &change) {
            QJsonObject i = item(18);
            change(i);
            return sign({ i });
        };
        // toObject() returns a copy, so the changed archive has to be inserted into the item again
        // before the item is signed.
        const auto withArchive = [&](const std::function<void(QJsonObject &)> &change) {
            return withItem([&](QJsonObject &i) {
                QJsonObject a = i.value("archive").toObject();
                change(a);
                i.insert("archive", a);
            });
        };
        const QByteArray good = sign({ item(18) });
        QJsonObject extra = QJsonDocument::fromJson(good).object();
        extra.insert("x", 1);

        QTest::newRow("not JSON") << QByteArray("nope") << "";
        QTest::newRow("extra envelope key") << QJsonDocument(extra).toJson(QJsonDocument::Compact)
                                            << "feed envelope invalid";
        // The text is written by hand because a QJsonObject cannot hold the same key twice.
        QTest::newRow("duplicate envelope key") << QByteArray("{\"payload\":\"e30=\",\"payload\":\"e30=\",\"signature\":\"e30=\"}") << "";
        // The payload lacks its "=" padding: three characters where canonical Base64 has four.
        QTest::newRow("payload not canonical Base64")
            << QByteArray("{\"payload\":\"e30\",\"signature\":\"") + QByteArray(64, 's').toBase64() + "\"}" << "feed payload encoding invalid";
        // Bytes of 0xfb make the two alphabets differ: three of them split into the 6-bit values
        // 62, 63, 47 and 59, and 62 and 63 are "+" and "/" in the standard alphabet but "-" and
        // "_" in this one. The padding and the 64 byte length are right, so the alphabet is the
        // one fault.
        QTest::newRow("URL-safe Base64 signature")
            << QByteArray("{\"payload\":\"e30=\",\"signature\":\"") + QByteArray(64, '\xfb').toBase64(QByteArray::Base64UrlEncoding) + "\"}"
            << "feed signature encoding invalid";
        const auto payloadRow = [&](const char *name, const QJsonObject &doc) {
            const QByteArray p = QJsonDocument(doc).toJson(QJsonDocument::Compact);
            QTest::newRow(name) << envelope(p, key.sign(p)) << "feed format invalid";
        };
        payloadRow("other format", { { "format", "other" }, { "schemaVersion", 1 }, { "items", QJsonArray() } });
        payloadRow("schema 2", { { "format", "pet-tamsel.software-feed" }, { "schemaVersion", 2 }, { "items", QJsonArray() } });
        payloadRow("extra key", { { "format", "pet-tamsel.software-feed" }, { "schemaVersion", 1 }, { "items", QJsonArray() }, { "x", 1 } });
        QJsonArray many;
        // Builds 18 to 50, all different, so the count is refused and not a duplicate.
        for (int b = 18; b < 18 + 33; ++b)
            many.append(item(b));
        QTest::newRow("33 items") << sign(many) << "feed items invalid";
        QTest::newRow("duplicate build") << sign({ item(18), item(18) }) << "feed lists a build twice";
        QTest::newRow("item key missing") << withItem([](QJsonObject &i) { i.remove("notes"); }) << "feed item keys invalid";
        QTest::newRow("item extra key") << withItem([](QJsonObject &i) { i.insert("skip", true); }) << "feed item keys invalid";
        QTest::newRow("fractional build") << withItem([](QJsonObject &i) { i.insert("build", 18.5); }) << "feed item build invalid";
        QTest::newRow("build as text") << withItem([](QJsonObject &i) { i.insert("build", "18"); }) << "feed item build invalid";
        QTest::newRow("negative minimum") << withItem([](QJsonObject &i) { i.insert("minimumClientBuild", -1); })
                                          << "feed item minimum client build invalid";
        QTest::newRow("empty version") << withItem([](QJsonObject &i) { i.insert("version", ""); }) << "feed item version invalid";
        QTest::newRow("no archive, not information only") << withItem([](QJsonObject &i) { i.insert("archive", QJsonValue::Null); })
                                                           << "feed item without archive must be information only";
        QTest::newRow("archive extra key") << withArchive([](QJsonObject &a) { a.insert("sha", "x"); }) << "feed archive keys invalid";
        // 512 << 20 is 536870912 bytes, and the row asks for one more. JSON numbers are doubles,
        // which hold whole numbers of this size exactly, so the extra byte is not rounded away.
        QTest::newRow("archive too long") << withArchive([](QJsonObject &a) { a.insert("length", double(qint64(512) << 20) + 1); })
                                          << "feed archive length invalid";
        QTest::newRow("empty archive") << withArchive([](QJsonObject &a) { a.insert("length", 0); }) << "feed archive length invalid";
        // 63 bytes encode to 84 characters with no padding, which is proper Base64. The decoding
        // succeeds and the length has to be what is refused.
        QTest::newRow("archive signature 63 bytes")
            << withArchive([](QJsonObject &a) { a.insert("signature", QString::fromLatin1(QByteArray(63, 's').toBase64())); })
            << "feed archive signature invalid";
        // The 1048576 payload characters alone fill 1 MiB; the JSON around them takes the input
        // over it.
        QTest::newRow("over 1 MiB") << QByteArray("{\"payload\":\"") + QByteArray(1 << 20, 'A') + "\",\"signature\":\"\"}" << "";
    }

    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // An exception that is not a std::runtime_error passes this handler and fails the test as
        // well.
        try {
            read(bytes);
            QFAIL("the feed was accepted");
        } catch (const std::runtime_error &e) {
            if (!reason.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), reason);
        }
    }

    void informationOnlyWithoutArchive()
    {
        QJsonObject i = item(18, 0, true);
        // A null archive is accepted here because informationOnly is true; the same null with
        // false is a refused row above.
        i.insert("archive", QJsonValue::Null);
        const SoftwareFeed feed = read(signedFeed(payloadOf({ i })));
        QVERIFY(feed.items.first()->isInformationOnlyUpdate());
        QVERIFY(feed.items.first()->fileURL.isEmpty());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it for
// the slots to be found and linked.
QTEST_GUILESS_MAIN(SoftwareFeedTest)
#include "tst_software_feed.moc"
