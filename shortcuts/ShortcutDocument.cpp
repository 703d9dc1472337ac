#include "ShortcutDocument.h"

#include <QJsonDocument>

namespace {

constexpr qsizetype kMaxPathUnits = 16384;
constexpr qsizetype kMaxIdentityUnits = 512;
constexpr qsizetype kMaxBookmarkUnits = 350000;
constexpr qsizetype kMaxBookmarkBytes = 262144;

bool isCanonicalBase64(const QString &text)
{
    // Any character outside Latin-1 becomes '?', which the decoder then refuses.
    const QByteArray latin1 = text.toLatin1();
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(latin1, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxBookmarkBytes)
        return false;
    // The decoder forgives missing padding; only the one canonical spelling is kept.
    return decoded.decoded.toBase64(QByteArray::Base64Encoding) == latin1;
}

} // namespace

bool hasExactKeys(const QJsonObject &object, std::initializer_list<QLatin1String> keys)
{
    if (object.size() != qsizetype(keys.size()))
        return false;
    for (const QLatin1String &key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

bool isBoundedText(const QJsonValue &value, qsizetype maxUnits, bool emptyAllowed)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.size() > maxUnits || (!emptyAllowed && text.isEmpty()))
        return false;
    return !text.contains(QChar(u'\0'));
}

bool isDisplayName(const QJsonValue &value)
{
    if (!isBoundedText(value, 100, false))
        return false;
    const QString name = value.toString();
    if (name.trimmed() != name)
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isNativeBinding(const QJsonObject &binding)
{
    if (!hasExactKeys(binding, {QLatin1String("path"), QLatin1String("identity"), QLatin1String("bookmark")}))
        return false;
    const QJsonValue path = binding.value(QLatin1String("path"));
    if (!isBoundedText(path, kMaxPathUnits, false) || !path.toString().startsWith(QLatin1Char('/')))
        return false;
    if (!isBoundedText(binding.value(QLatin1String("identity")), kMaxIdentityUnits, false))
        return false;
    const QJsonValue bookmark = binding.value(QLatin1String("bookmark"));
    return isBoundedText(bookmark, kMaxBookmarkUnits, false) && isCanonicalBase64(bookmark.toString());
}

bool isNativeBinding(const QVariantMap &binding)
{
    return isNativeBinding(QJsonObject::fromVariantMap(binding));
}

QByteArray compactDocumentBytes(const QVariantMap &state)
{
    return QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact);
}
