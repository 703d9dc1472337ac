/*
 * Turns the bytes of a signed feed into update items and picks the one to offer. read() unpacks
 * the envelope, checks the signature over the decoded payload, then parses that payload and stamps
 * the result of the check on each item. A broken format throws, whereas a failed signature check
 * does not stop the parse. offered() goes by build numbers alone, so the signing status travels
 * with the item it returns.
 */
#include "SoftwareFeed.h"

#include "StrictJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <stdexcept>

namespace TamselSoftware {

namespace {

[[noreturn]] void refuse(const char *why)
{
    throw std::runtime_error(why);
}

// Equal size plus each key present means the same set, so an unknown extra key is refused too.
// This holds as long as keys lists no name twice.
bool exactKeys(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const char *key : keys)
        if (!object.contains(QLatin1String(key)))
            return false;
    return true;
}

// A whole number in 0..limit, written as a JSON number.
qint64 wholeNumber(const QJsonValue &value, qint64 limit, const char *why)
{
    if (!value.isDouble())
        refuse(why);
    const double d = value.toDouble();
    // The range is tested first, so the conversion to qint64 is defined; the round trip then
    // refuses fractions. With limit 100, 27 passes while -1, 1.5 and 101 are refused.
    if (d < 0 || d > double(limit) || d != double(qint64(d)))
        refuse(why);
    return qint64(d);
}

ItemPtr readItem(const QJsonValue &value, bool verified)
{
    // toObject() gives an empty object for any other type, so the isObject() test can follow it.
    const QJsonObject object = value.toObject();
    if (!value.isObject()
        || !exactKeys(object, { "version", "build", "minimumClientBuild", "informationOnly", "archive", "notes" }))
        refuse("feed item keys invalid");
    auto item = std::make_shared<UpdateItem>();
    const QJsonValue version = object.value(QLatin1String("version"));
    if (!version.isString() || version.toString().isEmpty() || version.toString().size() > 64)
        refuse("feed item version invalid");
    item->version = version.toString();
    item->build = wholeNumber(object.value(QLatin1String("build")), 0x7fffffff, "feed item build invalid");
    item->minimumClientBuild = wholeNumber(object.value(QLatin1String("minimumClientBuild")), 0x7fffffff,
                                           "feed item minimum client build invalid");
    if (!object.value(QLatin1String("informationOnly")).isBool())
        refuse("feed item informationOnly invalid");
    item->informationOnly = object.value(QLatin1String("informationOnly")).toBool();
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!notes.isString() || notes.toString().size() > 16384)
        refuse("feed item notes invalid");
    item->notes = notes.toString();

    const QJsonValue archive = object.value(QLatin1String("archive"));
    // The key check above has ensured that "archive" is there, so null here was written out in the
    // feed.
    if (!archive.isNull()) {
        const QJsonObject a = archive.toObject();
        if (!archive.isObject() || !exactKeys(a, { "url", "length", "signature" }))
            refuse("feed archive keys invalid");
        const QJsonValue url = a.value(QLatin1String("url"));
        if (!url.isString())
            refuse("feed archive url invalid");
        // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
        item->fileURL = QUrl(url.toString(), QUrl::StrictMode);
        if (!item->fileURL.isValid())
            refuse("feed archive url invalid");
        item->length = wholeNumber(a.value(QLatin1String("length")), SoftwareFeed::MaxArchiveBytes,
                                   "feed archive length invalid");
        // wholeNumber() accepts 0, which is no usable archive length.
        if (item->length == 0)
            refuse("feed archive length invalid");
        if (!a.value(QLatin1String("signature")).isString()
            || !decodeCanonicalBase64(a.value(QLatin1String("signature")).toString(), &item->archiveSignature)
            || item->archiveSignature.size() != 64)
            refuse("feed archive signature invalid");
    } else if (!item->informationOnly) {
        // An item may leave out its archive only when it is information only; one that is
        // information only may still carry an archive, which is then checked in full.
        refuse("feed item without archive must be information only");
    }
    item->signingValidationStatus = verified ? SigningValidated : SigningFailed;
    return item;
}

} // namespace

bool decodeCanonicalBase64(const QString &text, QByteArray *bytes)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    const QByteArray latin = text.toLatin1();
    // toLatin1() replaces characters it cannot hold, so text that does not come back the same held
    // something outside Latin-1.
    if (QString::fromLatin1(latin) != text)
        return false;
    const auto result = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches spellings that decode but are not the canonical one: "QR==" decodes
    // to "A", which encodes as "QQ==", so it is refused. The output is written only on success.
    if (!result || result.decoded.toBase64() != latin)
        return false;
    *bytes = result.decoded;
    return true;
}

SoftwareFeed SoftwareFeed::read(const QByteArray &bytes, const QByteArray &publicKey, const Verifier &verify)
{
    const QJsonObject envelope = TamselUpdates::readStrictJsonObject(bytes, MaxBytes);
    if (!exactKeys(envelope, { "payload", "signature" }) || !envelope.value(QLatin1String("payload")).isString()
        || !envelope.value(QLatin1String("signature")).isString())
        refuse("feed envelope invalid");
    QByteArray payload, signature;
    if (!decodeCanonicalBase64(envelope.value(QLatin1String("payload")).toString(), &payload))
        refuse("feed payload encoding invalid");
    if (!decodeCanonicalBase64(envelope.value(QLatin1String("signature")).toString(), &signature))
        refuse("feed signature encoding invalid");

    SoftwareFeed feed;
    // A key or signature of the wrong size, or an empty verifier, gives an unverified feed rather
    // than an exception, and verify is not called with them.
    feed.verified = signature.size() == 64 && publicKey.size() == 32 && verify && verify(publicKey, payload, signature);

    const QJsonObject document = TamselUpdates::readStrictJsonObject(payload, MaxBytes);
    if (!exactKeys(document, { "format", "schemaVersion", "items" })
        || document.value(QLatin1String("format")).toString() != QLatin1String("pet-tamsel.software-feed")
        || !document.value(QLatin1String("schemaVersion")).isDouble()
        || document.value(QLatin1String("schemaVersion")).toDouble() != 1.0)
        refuse("feed format invalid");
    const QJsonValue items = document.value(QLatin1String("items"));
    if (!items.isArray() || items.toArray().size() > MaxItems)
        refuse("feed items invalid");
    QSet<qint64> builds;
    for (const QJsonValue &value : items.toArray()) {
        ItemPtr item = readItem(value, feed.verified);
        // Two items of one build would make the choice in offered() depend on their order in the
        // feed.
        if (builds.contains(item->build))
            refuse("feed lists a build twice");
        builds.insert(item->build);
        feed.items.append(std::move(item));
    }
    return feed;
}

ItemPtr SoftwareFeed::offered(qint64 clientBuild) const
{
    ItemPtr best;
    for (const ItemPtr &item : items) {
        // For client build 10 and items 9, 12 (minimum 5) and 15 (minimum 11), the choice is 12: 9
        // is not newer and 15 needs at least 11. Once on 12, the client is offered 15.
        if (item->build > clientBuild && item->minimumClientBuild <= clientBuild && (!best || item->build > best->build))
            best = item;
    }
    return best;
}

} // namespace TamselSoftware
