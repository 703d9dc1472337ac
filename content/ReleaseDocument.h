#pragma once

#include "ContentUpdateStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The signed release document of the content service, "content/protected-v1.json": an outer object
// with a canonical Base64 payload and an Ed25519 signature over the payload's bytes. Parsing checks
// the signature before the payload is examined and then reads the payload strictly; any rule that
// fails throws std::runtime_error naming it, and nothing partial is returned.
namespace TamselUpdates {

struct ContentFile {
    QString name;
    QString sha256; // 64 lower-case hex characters
    qint64 bytes = 0;

    bool operator==(const ContentFile &) const = default;
};

struct ContentModule {
    QString id;
    QString kind;
    qint32 schemaVersion = 0;
    QList<ContentFile> files; // document order

    bool operator==(const ContentModule &) const = default;
};

struct ContentRelease {
    qint64 sequence = 0;
    qint32 minClientBuild = 0;
    QList<ContentModule> modules; // document order

    bool operator==(const ContentRelease &) const = default;
};

inline constexpr qint64 releaseDocumentLimit = 1048576;
inline constexpr qint64 maxSequence = 9007199254740991; // 2^53 - 1
inline constexpr qint64 maxResourceBytes = 33554432;
inline constexpr qint64 releaseByteBudget = 201326592;

// Verifies with the product's content key (options.publicKey()) and applies the options'
// client build and sequence floor.
ContentRelease parseReleaseDocument(const QByteArray &document, const ContentUpdateStore::Options &options);
// The same with the verifying key given, for the release tool, which signs with its own key.
ContentRelease parseReleaseDocument(const QByteArray &document, const QByteArray &publicKey, qint32 clientBuild,
                                    qint64 sequenceFloor);

// The bytes of a JSON string holding canonical, padded, standard Base64.
QByteArray decodeCanonicalBase64(const QJsonValue &value);

// 1..100 ASCII characters, a letter or digit first, then letters, digits, "_", "." or "-"; no "..",
// no final dot, and no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, alone
// or followed by a dot).
bool isSafeResourceName(const QString &name);

// Each required key must be present ("Missing metadata field"), then every key must be required
// or optional ("Unknown metadata field").
void requireJsonFields(const QJsonObject &object, const QStringList &required, const QStringList &optional = {});

// A finite, integral JSON number within [minimum, maximum], else "Invalid integer metadata".
qint64 readJsonInteger(const QJsonValue &value, qint64 minimum, qint64 maximum);

} // namespace TamselUpdates
