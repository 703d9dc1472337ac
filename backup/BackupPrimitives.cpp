#include "BackupPrimitives.h"

#include "Digest.h"
#include "FileSafety.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace TamselBackup {

QByteArray canonical(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString digest(const QByteArray &bytes)
{
    return TamselResources::sha256Hex(bytes);
}

bool isLinkFreePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    return TamselResources::isLinkFreePath(QFileInfo(path).absoluteFilePath());
}

QByteArray readFile(const QString &path, qint64 limit, ReadFailure *failure)
{
    const auto outcome = [failure](ReadFailure why) {
        if (failure)
            *failure = why;
        return QByteArray();
    };
    if (limit < 1 || !QDir::isAbsolutePath(path) || !isLinkFreePath(path))
        return outcome(ReadFailure::Refused);
    // lstat, open(O_NOFOLLOW), fstat: a link swapped in after the path check is not followed.
    TamselResources::BoundedRead read = TamselResources::readRegularFile(path, limit);
    if (read.error == TamselResources::BoundedReadError::ReadFailed)
        return outcome(ReadFailure::Unreadable);
    if (!read.ok() || read.bytes.isEmpty())
        return outcome(ReadFailure::Refused);
    if (failure)
        *failure = ReadFailure::None;
    return read.bytes;
}

bool fileHolds(const QString &path, qint64 limit, const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > limit || !QDir::isAbsolutePath(path) || !isLinkFreePath(path))
        return false;
    TamselResources::RegularFile file;
    if (file.open(path, limit) != TamselResources::BoundedReadError::None || file.size() != bytes.size())
        return false;
    // Read to the end whatever fstat said: a file that grew meanwhile holds other bytes.
    QByteArray piece(65536, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.readSome(piece.data(), piece.size());
        if (got < 0 || total + got > bytes.size())
            return false;
        if (got == 0)
            return total == bytes.size();
        if (std::memcmp(piece.constData(), bytes.constData() + total, size_t(got)) != 0)
            return false;
        total += got;
    }
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (bytes.size() < 1 || bytes.size() > MaxDocumentBytes)
        return false;
    if (path.isEmpty() || !isLinkFreePath(path))
        return false;
    const QFileInfo info(path);
    // The rename is only durable once its directory is synced.
    return TamselResources::replaceFile(info.absoluteFilePath(), bytes, TamselResources::FileAccess::OwnerOnly)
        && TamselResources::syncDirectory(info.absolutePath());
}

namespace {

// Proves, in one pass over bytes that Qt's parser accepted, that they are already Qt's compact form
// of what it parsed, so that writing the document out again to compare is not needed. It answers
// true only for the forms it is sure of: no white space; keys of printable ASCII in strictly
// ascending order; strings without escapes, of printable ASCII and well-formed UTF-8 (shortest
// form, no surrogates, no noncharacters); integers of at most 15 digits without a sign on zero;
// true, false and null. Anything else (an escape, a fraction, an exponent, a key out of order or
// twice) answers false and is compared the slow way.
class CompactFormProof {
public:
    explicit CompactFormProof(const QByteArray &bytes)
        : m_at(reinterpret_cast<const uchar *>(bytes.constData()))
        , m_end(m_at + bytes.size())
    {
    }

    bool objectDocument() { return m_at < m_end && *m_at == '{' && value() && m_at == m_end; }

private:
    bool value()
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            return string(false, nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object()
    {
        ++m_at;
        if (take('}'))
            return true;
        QByteArrayView previous;
        bool first = true;
        for (;;) {
            QByteArrayView key;
            if (!string(true, &key) || (!first && !ascending(previous, key)) || !take(':') || !value())
                return false;
            previous = key;
            first = false;
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool array()
    {
        ++m_at;
        if (take(']'))
            return true;
        for (;;) {
            if (!value())
                return false;
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool string(bool asciiOnly, QByteArrayView *content)
    {
        if (!take('"'))
            return false;
        const uchar *start = m_at;
        while (m_at < m_end) {
            // Runs of printable ASCII other than the quote and the backslash first: most of the text.
            while (m_at < m_end && *m_at >= 0x20 && *m_at < 0x7f && *m_at != '"' && *m_at != '\\')
                ++m_at;
            if (m_at == m_end)
                return false;
            const uchar c = *m_at;
            if (c == '"') {
                if (content)
                    *content = QByteArrayView(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c == '\\' || c < 0x20 || c == 0x7f)
                return false;
            if (c < 0x80)
                ++m_at;
            else if (asciiOnly || !utf8Sequence())
                return false;
        }
        return false;
    }

    // One well-formed UTF-8 sequence of a character that is no surrogate and no noncharacter.
    bool utf8Sequence()
    {
        const uchar lead = *m_at;
        int length = 0;
        char32_t code = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (m_end - m_at < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((m_at[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (m_at[i] & 0x3f);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)
            || (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) == 0xfffe)
            return false;
        m_at += length;
        return true;
    }

    bool number()
    {
        const uchar *start = m_at;
        take('-');
        const uchar *digits = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        const qptrdiff count = m_at - digits;
        if (count < 1 || count > 15 || (*digits == '0' && count > 1))
            return false;
        if (take('.')) {
            const uchar *fraction = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            if (m_at == fraction || (m_at < m_end && (*m_at == 'e' || *m_at == 'E')))
                return false;
            // A fraction is parsed into a double and written back in its shortest form; the text
            // must be that form already.
            const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(start), m_at - start);
            bool ok = false;
            const double parsed = text.toDouble(&ok);
            return ok && QByteArray::number(parsed, 'g', QLocale::FloatingPointShortest) == text;
        }
        // An integer is kept as one and written back digit for digit, except minus zero.
        return (*digits != '0' || digits == start) && (m_at == m_end || (*m_at != 'e' && *m_at != 'E'));
    }

    bool literal(const char *word)
    {
        const qsizetype length = qsizetype(std::strlen(word));
        if (m_end - m_at < length || std::memcmp(m_at, word, size_t(length)) != 0)
            return false;
        m_at += length;
        return true;
    }

    // Byte order is the writer's key order for ASCII keys.
    static bool ascending(QByteArrayView a, QByteArrayView b)
    {
        const int order = std::memcmp(a.data(), b.data(), size_t(qMin(a.size(), b.size())));
        return order < 0 || (order == 0 && a.size() < b.size());
    }

    bool take(uchar c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    const uchar *m_at;
    const uchar *m_end;
};

} // namespace

QJsonObject decodeCanonical(const QByteArray &bytes)
{
    if (bytes.size() < 1 || bytes.size() > MaxDocumentBytes)
        throw std::runtime_error("empty or oversized document");
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("invalid or noncanonical document");
    QJsonObject object = document.object();
    // Also refuses duplicate keys, which the parser folds into one.
    if (!CompactFormProof(bytes).objectDocument() && canonical(object) != bytes)
        throw std::runtime_error("invalid or noncanonical document");
    return object;
}

void requireExactKeys(const QJsonObject &object, QStringList keys)
{
    QStringList present = object.keys();
    std::sort(present.begin(), present.end());
    std::sort(keys.begin(), keys.end());
    if (present != keys)
        throw std::runtime_error("unknown or missing fields");
}

bool isEpochMillis(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    return std::isfinite(v) && std::floor(v) == v && v >= 1 && v <= double(MaxEpochMillis);
}

bool isSha256Hex(const QString &text)
{
    return TamselResources::isLowerHexSha256(text);
}

bool isDeviceKey(const QString &device)
{
    return !device.isEmpty() && device.size() <= 256 && !device.contains(QChar(0));
}

void validateOwner(const Owner &owner)
{
    if (!isUuidString(owner.profileID) || !isUuidString(owner.petInstanceID) || !isDeviceKey(owner.device))
        throw std::runtime_error("invalid local owner");
}

bool sameRevisions(const Revisions &a, const Revisions &b)
{
    return a == b;
}

} // namespace TamselBackup
