/*
 * Checks single values of a shortcut document and bounds the bytes they take as compact JSON. The
 * JSON overloads test the type and hand on to the text overloads, while nativeBindingBound joins
 * the key, text and Base64 checks, so that isNativeBinding needs to look only at the sign of its
 * result. The bounds may come out too large but are meant not to come out too small, which lets a
 * caller add them up and skip writing a document out when the sum is within its limit.
 */
#include "ShortcutDocument.h"

#include <QJsonDocument>

#include <array>

namespace {

constexpr qsizetype kMaxPathUnits = 16384;
constexpr qsizetype kMaxIdentityUnits = 512;
// A cheap first test, slightly looser than the byte limit: 262144 bytes need 349528 Base64
// characters, so from there up to 350000 the byte count in isCanonicalBase64 decides.
constexpr qsizetype kMaxBookmarkUnits = 350000;
constexpr qsizetype kMaxBookmarkBytes = 262144;

// The value of each ASCII character as a Base64 digit, -1 for none.
constexpr std::array<qint8, 128> kBase64Digits = [] {
    std::array<qint8, 128> digits{};
    digits.fill(-1);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        digits[std::size_t(alphabet[i])] = qint8(i);
    return digits;
}();

// The one spelling Base64 encoding gives: the standard alphabet, whole quartets, "=" only as the
// last one or two characters, and zero in the bits of the last digit that carry no data. Read in
// place: this runs for every bound item of every check.
bool isCanonicalBase64(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0 || size % 4 != 0)
        return false;
    const qsizetype padding = text.endsWith(u"==") ? 2 : text.endsWith(u'=') ? 1 : 0;
    if (size / 4 * 3 - padding > kMaxBookmarkBytes)
        return false;
    // Keeps the last digit for the test of its unused bits. "QQ==" ends in digit 16, and 16 & 0x0f
    // is 0, so it passes; "QR==" ends in 17, which leaves 1, and is refused although both decode
    // to the same byte.
    int last = 0;
    for (qsizetype i = 0; i < size - padding; ++i) {
        const char16_t c = text[i].unicode();
        last = c < 128 ? kBase64Digits[c] : -1;
        if (last < 0)
            return false;
    }
    return (last & (padding == 2 ? 0x0f : padding == 1 ? 0x03 : 0)) == 0;
}

} // namespace

bool hasExactKeys(const QJsonObject &object, std::initializer_list<QLatin1String> keys)
{
    // With equal sizes and every listed key present there is no room for another key, provided the
    // list itself has no duplicates.
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const QLatin1String &key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

bool hasSortedKeys(const QJsonObject &object, std::initializer_list<QLatin1String> sortedKeys)
{
    if (object.size() != qsizetype(sortedKeys.size()))
        return false;
    // The size test above keeps this iterator in range: it steps once for each key and ends at the
    // object's end.
    QJsonObject::const_iterator member = object.constBegin();
    for (const QLatin1String &key : sortedKeys) {
        if (member.key() != key)
            return false;
        ++member;
    }
    return true;
}

bool isBoundedText(const QString &text, qsizetype maxUnits, bool emptyAllowed)
{
    if (text.size() > maxUnits || (!emptyAllowed && text.isEmpty()))
        return false;
    return !text.contains(QChar(u'\0'));
}

bool isBoundedText(const QJsonValue &value, qsizetype maxUnits, bool emptyAllowed)
{
    return value.isString() && isBoundedText(value.toString(), maxUnits, emptyAllowed);
}

bool isDisplayName(const QString &name)
{
    if (!isBoundedText(name, 100, false) || name.trimmed() != name)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isDisplayName(const QJsonValue &value)
{
    return value.isString() && isDisplayName(value.toString());
}

qint64 compactTextBound(const QString &text)
{
    // Starts with the two quotes. A surrogate pair counts 12 bytes although its UTF-8 form takes
    // 4, which keeps the result an upper bound.
    qint64 bytes = 2;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit == 0x7f || c.isSurrogate())
            bytes += 6;
        else if (unit == u'"' || unit == u'\\')
            bytes += 2;
        else if (unit < 0x80)
            bytes += 1;
        else
            bytes += unit < 0x800 ? 2 : 3;
    }
    return bytes;
}

qint64 compactObjectFrame(std::initializer_list<QLatin1String> keys)
{
    // Counts one comma for each key, one more than is written. The keys "id" and "name" give 2 + 2
    // + 5 + 7 = 16, while the real frame takes 15.
    qint64 bytes = 2 + qint64(keys.size());
    for (const QLatin1String &key : keys)
        bytes += key.size() + 3;
    return bytes;
}

qint64 nativeBindingBound(const QJsonObject &binding, QString *path)
{
    const auto keys = {QLatin1String("bookmark"), QLatin1String("identity"), QLatin1String("path")};
    if (!hasSortedKeys(binding, keys))
        return -1;
    const QJsonObject::const_iterator member = binding.constBegin();
    const QJsonValueConstRef bookmarkValue = member[0];
    const QJsonValueConstRef identityValue = member[1];
    const QJsonValueConstRef pathValue = member[2];
    if (!pathValue.isString() || !identityValue.isString() || !bookmarkValue.isString())
        return -1;
    QString pathText = pathValue.toString();
    const QString identity = identityValue.toString();
    const QString bookmark = bookmarkValue.toString();
    if (!isBoundedText(pathText, kMaxPathUnits, false) || !pathText.startsWith(QLatin1Char('/'))
        || !isBoundedText(identity, kMaxIdentityUnits, false) || !isBoundedText(bookmark, kMaxBookmarkUnits, false)
        || !isCanonicalBase64(bookmark))
        return -1;
    // Base64 is written as it is.
    const qint64 bound = compactObjectFrame(keys) + 2 + bookmark.size() + compactTextBound(identity.size())
        + compactTextBound(pathText.size());
    // Moved out after the bound has read its size, and written on success only, so a refused
    // binding leaves the caller's string as it was.
    if (path)
        *path = std::move(pathText);
    return bound;
}

bool isNativeBinding(const QJsonObject &binding)
{
    return nativeBindingBound(binding, nullptr) >= 0;
}

bool isNativeBinding(const QVariantMap &binding)
{
    return isNativeBinding(QJsonObject::fromVariantMap(binding));
}

QByteArray compactDocumentBytes(const QVariantMap &state)
{
    return QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact);
}
