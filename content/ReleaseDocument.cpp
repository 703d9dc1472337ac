/*
 * Turns the bytes of a release document into a ContentRelease or throws. parseReleaseDocument
 * unwraps payload and signature, has the signature checked over the decoded payload, and then
 * hands each module entry to readModule. That step matches the module against a fixed table and
 * adds file sizes to a sum carried from one module to the next, so the byte budget covers the
 * whole release. The release's own numbers must be read before its modules, because readModule
 * consults minClientBuild.
 */
#include "ReleaseDocument.h"

#include "ReleaseSignature.h"
#include "StrictJson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace TamselUpdates {

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

struct ModuleRule {
    const char *id;
    const char *kind;
    qint32 schemaVersion;
    qsizetype maxFiles;
};

// Id, kind and schemaVersion have to match one row together: "Rooms" with "pet.actions" and 4 is
// refused although each value occurs in the table. Rows whose ids differed in case alone could not
// appear in one release, because readModule compares folded ids.
constexpr ModuleRule moduleRules[] = {
    {"H3", "pet.actions", 4, 1024},
    {"OriginalVideo", "pet.actions", 4, 1024},
    {"Rooms", "room.scene", 1, 64},
};

const ModuleRule *findRule(const QString &id, const QString &kind, qint32 schemaVersion)
{
    for (const ModuleRule &rule : moduleRules) {
        if (id == QLatin1String(rule.id) && kind == QLatin1String(rule.kind) && schemaVersion == rule.schemaVersion)
            return &rule;
    }
    return nullptr;
}

// Anchored with \A and \z, because $ would also accept a digest followed by a newline.
// readStoredResource later compares digests as text, so upper-case hex cannot count as the same
// digest.
bool isLowerHexDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return pattern.match(text).hasMatch();
}

// earlierIds holds the case-folded ids of the modules before this one, and totalBytes points at
// the running sum for the release. The release passed in is still being filled and has to carry
// minClientBuild already.
ContentModule readModule(const QJsonValue &value, const ContentRelease &release, const QSet<QString> &earlierIds,
                         qint64 *totalBytes)
{
    if (!value.isObject())
        fail("Invalid module");
    const QJsonObject object = value.toObject();
    requireJsonFields(object, {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("schemaVersion"),
                               QStringLiteral("files")});
    ContentModule module;
    // toString gives an empty string when the value is not a JSON string. Such an id then fails
    // isSafeResourceName and such a kind matches no table row, so wrong types need no test of
    // their own.
    module.id = object.value(QLatin1String("id")).toString();
    module.kind = object.value(QLatin1String("kind")).toString();
    // The range 1 to 4 makes the cast to qint32 lossless; which version goes with which id is left
    // to findRule.
    module.schemaVersion = qint32(readJsonInteger(object.value(QLatin1String("schemaVersion")), 1, 4));
    if (!isSafeResourceName(module.id) || earlierIds.contains(module.id.toCaseFolded()))
        fail("Unsupported/duplicate module");
    const ModuleRule *rule = findRule(module.id, module.kind, module.schemaVersion);
    if (!rule)
        fail("Unsupported Tamsel module");
    // A release that holds a pet.actions module and declares minClientBuild 9 is refused, whatever
    // build is running; with 10 it passes.
    if (module.kind == QLatin1String("pet.actions") && release.minClientBuild < 10)
        fail("Module minimum build inconsistent");
    const QJsonValue filesValue = object.value(QLatin1String("files"));
    if (!filesValue.isArray())
        fail("Files required");
    const QJsonArray files = filesValue.toArray();
    if (files.isEmpty() || files.size() > rule->maxFiles)
        fail("Invalid file count");
    QSet<QString> names;
    for (const QJsonValue &fileValue : files) {
        if (!fileValue.isObject())
            fail("Invalid file descriptor");
        const QJsonObject fileObject = fileValue.toObject();
        requireJsonFields(fileObject, {QStringLiteral("name"), QStringLiteral("sha256"), QStringLiteral("bytes")});
        ContentFile file;
        file.name = fileObject.value(QLatin1String("name")).toString();
        file.sha256 = fileObject.value(QLatin1String("sha256")).toString();
        file.bytes = readJsonInteger(fileObject.value(QLatin1String("bytes")), 1, maxResourceBytes);
        // Folding makes "Walk.png" and "walk.png" duplicates, so two listed files cannot fall onto
        // one where the file system ignores case.
        const QString folded = file.name.toCaseFolded();
        if (!isSafeResourceName(file.name) || !isLowerHexDigest(file.sha256) || names.contains(folded))
            fail("Unsafe/duplicate file or digest");
        names.insert(folded);
        *totalBytes += file.bytes;
        // Testing after each addition keeps the sum far from overflow, as one step adds at most
        // maxResourceBytes. Six files of 33554432 bytes come to exactly 201326592 and pass; one
        // more byte fails.
        if (*totalBytes > releaseByteBudget)
            fail("Release byte budget exceeded");
        module.files.append(file);
    }
    return module;
}

} // namespace

void requireJsonFields(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    for (const QString &key : required) {
        if (!object.contains(key))
            fail("Missing metadata field");
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!required.contains(it.key()) && !optional.contains(it.key()))
            fail("Unknown metadata field");
    }
}

qint64 readJsonInteger(const QJsonValue &value, qint64 minimum, qint64 maximum)
{
    if (!value.isDouble())
        fail("Invalid integer metadata");
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < double(minimum) || number > double(maximum) || number != std::floor(number))
        fail("Invalid integer metadata");
    // The range test has to come before this cast, because converting a double that qint64 cannot
    // hold is undefined behaviour.
    const qint64 integer = qint64(number);
    // The double comparison rounds bounds beyond 2^53; the integer one is exact.
    if (integer < minimum || integer > maximum)
        fail("Invalid integer metadata");
    return integer;
}

QByteArray decodeCanonicalBase64(const QJsonValue &value)
{
    if (!value.isString())
        fail("Expected base64");
    const QByteArray text = value.toString().toLatin1();
    // For example, "QR==" carries the same byte as "QQ==", 0x41, and is refused because encoding
    // that byte gives the second form. A byte sequence thus has one accepted spelling.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail("Invalid canonical base64");
    // Latin-1 conversion turns characters it cannot hold into "?", which never survives the
    // round trip; neither do line breaks, missing padding or non-zero unused bits.
    if (decoded.decoded.toBase64(QByteArray::Base64Encoding) != text
        || QString::fromLatin1(text) != value.toString())
        fail("Invalid canonical base64");
    return decoded.decoded;
}

// With no "/" allowed and a letter or digit in front, a name stays a single entry of its directory
// when it is appended to a path. "con.txt" is refused as a device name while "console.txt" passes,
// because the reserved word must be followed by a dot or the end.
bool isSafeResourceName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,99}\\z"));
    static const QRegularExpression reserved(
        QStringLiteral("\\A(?i:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\\..*)?\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String("..")) && !name.endsWith(QLatin1Char('.'))
        && !reserved.match(name).hasMatch();
}

ContentRelease parseReleaseDocument(const QByteArray &document, const ContentUpdateStore::Options &options)
{
    return parseReleaseDocument(document, options.publicKey(), options.clientBuild, options.sequenceFloor);
}

ContentRelease parseReleaseDocument(const QByteArray &document, const QByteArray &publicKey, qint32 clientBuild,
                                    qint64 sequenceFloor)
{
    const QJsonObject outer = readStrictJsonObject(document, releaseDocumentLimit);
    requireJsonFields(outer, {QStringLiteral("payload"), QStringLiteral("signature")});
    const QByteArray payload = decodeCanonicalBase64(outer.value(QLatin1String("payload")));
    const QByteArray signature = decodeCanonicalBase64(outer.value(QLatin1String("signature")));
    if (signature.size() != 64 || publicKey.size() != 32)
        fail("Invalid release signature size");
    if (!verifyReleaseSignature(publicKey, payload, signature))
        fail("Release signature invalid");

    const QJsonObject object = readStrictJsonObject(payload, releaseDocumentLimit);
    requireJsonFields(object, {QStringLiteral("schemaVersion"), QStringLiteral("sequence"),
                               QStringLiteral("minClientBuild"), QStringLiteral("modules")});
    ContentRelease release;
    // The returned value is dropped; the call is there for its check that schemaVersion is exactly
    // 1.
    readJsonInteger(object.value(QLatin1String("schemaVersion")), 1, 1);
    release.sequence = readJsonInteger(object.value(QLatin1String("sequence")), 1, maxSequence);
    release.minClientBuild = qint32(readJsonInteger(object.value(QLatin1String("minClientBuild")), 1, 999999999));
    // Both limits are inclusive: with a floor of 7, sequence 7 passes and 6 fails; for client
    // build 12, a release asking for 12 passes and one asking for 13 fails.
    if (release.sequence < sequenceFloor || release.minClientBuild > clientBuild)
        fail("Release floor/client build incompatible");
    const QJsonValue modulesValue = object.value(QLatin1String("modules"));
    if (!modulesValue.isArray())
        fail("Modules required");
    const QJsonArray modules = modulesValue.toArray();
    // Three modules with distinct ids, each matching a row of a three-row table, means that every
    // row appears exactly once. A new row in moduleRules needs this count changed too.
    if (modules.size() != 3)
        fail("Invalid module count");
    QSet<QString> ids;
    qint64 totalBytes = 0;
    for (const QJsonValue &value : modules) {
        ContentModule module = readModule(value, release, ids, &totalBytes);
        ids.insert(module.id.toCaseFolded());
        release.modules.append(std::move(module));
    }
    return release;
}

} // namespace TamselUpdates
