/*
 * Builds a signed content release from a directory of modules, and checks a published one,
 * throwing at the first problem. Packing lists and digests the source files into a JSON payload,
 * signs it and puts the result through checkRelease before it writes anything. The assets are then
 * stored under their digests, followed by the signed document. Verifying reads that document back
 * and runs the same check; the two paths differ in the locator they pass, which turns a listed
 * file into a path.
 */
#include "ReleasePacker.h"

#include "ContentFileRules.h"
#include "Digest.h"
#include "FileSafety.h"
#include "PetActionsModule.h"
#include "ReleaseStaging.h"
#include "RoomSceneModule.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace TamselRelease {

namespace {

using TamselUpdates::ContentFile;
using TamselUpdates::ContentModule;

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

// The id is also the name of the module's subdirectory in the source tree.
struct ModuleKind {
    const char *id;
    const char *kind;
    int schemaVersion;
};
// The order here is the order of modules in the payload, so changing it changes the signed bytes.
constexpr ModuleKind moduleKinds[] = {
    {"H3", "pet.actions", 4}, {"OriginalVideo", "pet.actions", 4}, {"Rooms", "room.scene", 1}};

// Works on the text of the path, which need not exist. From /work, "out/../rel/" becomes
// "/work/rel"; with no trailing slash left, callers can append "/name". A second pass changes
// nothing.
QString absoluteClean(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The listed file from wherever locate puts it, with its kind, size and digest proven, as a client
// reads a stored file: the client's texts on refusal.
QByteArray readListedFile(const ContentModule &module, const ContentFile &file, const FileLocator &locate)
{
    // The path is split because the name on disk may differ from the listed one: among the assets,
    // a file is called by its digest.
    const QFileInfo where(locate(module, file));
    return TamselUpdates::readStoredResource(where.path(), {where.fileName(), file.sha256, file.bytes});
}

// Reads the listed file from wherever locate puts it, proving its size and digest, as a client's
// module reader does.
PetPlayback::ReaderFunction listedReader(const ContentModule &module, const FileLocator &locate)
{
    // Module and locator are captured by value, so the reader stays valid after this function's
    // arguments are gone.
    return [module, locate](const QString &name, qint64 maxBytes) -> PetPlayback::ReadResult {
        for (const ContentFile &file : module.files) {
            if (file.name != name)
                continue;
            // A reader reports trouble in its result, so an exception from the file check is
            // turned into a failure carrying the same text.
            try {
                const QByteArray bytes = readListedFile(module, file, locate);
                // The caller's bound is applied on top of the listed size; exactly maxBytes is
                // still accepted.
                if (bytes.size() > maxBytes)
                    return PetPlayback::ReadResult::failure(QStringLiteral("Resource exceeds bound"));
                return PetPlayback::ReadResult::success(bytes);
            } catch (const std::exception &error) {
                return PetPlayback::ReadResult::failure(QString::fromUtf8(error.what()));
            }
        }
        return PetPlayback::ReadResult::failure(QStringLiteral("Resource is not signed-listed"));
    };
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // The bytes go to a temporary file that commit renames into place. With the fallback off, open
    // fails where no temporary file can be made, instead of overwriting the target directly. On
    // failure the earlier file stays as it was.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !TamselResources::writeFully(file, bytes) || !file.commit())
        fail(QStringLiteral("Cannot write %1").arg(path));
}

void makeDirectory(const QString &path)
{
    // An existing directory counts as success, so packing into the same place again works.
    if (!QDir().mkpath(path))
        fail(QStringLiteral("Cannot create %1").arg(path));
}

} // namespace

QByteArray releasePayload(const QString &from, qint64 sequence, qint32 minClientBuild)
{
    const QString root = absoluteClean(from);
    QJsonArray modules;
    for (const ModuleKind &kind : moduleKinds) {
        const QString directory = root + QLatin1Char('/') + QLatin1String(kind.id);
        // Sorted by name, so the same files give the same payload. Hidden and system entries are
        // listed too, so a stray one is not silently skipped; subdirectories are not listed. A
        // missing directory yields an empty list and fails below.
        const QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        if (names.isEmpty())
            fail(QStringLiteral("No files in %1").arg(directory));
        QJsonArray files;
        for (const QString &name : names) {
            const QString path = directory + QLatin1Char('/') + name;
            const QByteArray bytes = TamselUpdates::readBoundedResourceFile(path, TamselUpdates::maxResourceBytes);
            files.append(QJsonObject{{QStringLiteral("name"), name},
                                     {QStringLiteral("sha256"), TamselResources::sha256Hex(bytes)},
                                     {QStringLiteral("bytes"), double(bytes.size())}});
        }
        modules.append(QJsonObject{{QStringLiteral("id"), QLatin1String(kind.id)},
                                   {QStringLiteral("kind"), QLatin1String(kind.kind)},
                                   {QStringLiteral("schemaVersion"), kind.schemaVersion},
                                   {QStringLiteral("files"), files}});
    }
    const QJsonObject payload{{QStringLiteral("schemaVersion"), 1},
                              {QStringLiteral("sequence"), double(sequence)},
                              {QStringLiteral("minClientBuild"), minClientBuild},
                              {QStringLiteral("modules"), modules}};
    // QJsonObject keeps its keys sorted and the compact form adds no whitespace, so equal input
    // gives equal bytes to sign.
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

// The signature covers the raw payload bytes, not their base64 text. Base64 carries those bytes
// through the JSON unchanged, so a verifier checks exactly what was signed.
QByteArray signedDocument(const QByteArray &payload, const ReleaseKey &key)
{
    const QJsonObject document{{QStringLiteral("payload"), QString::fromLatin1(payload.toBase64())},
                               {QStringLiteral("signature"), QString::fromLatin1(key.sign(payload).toBase64())}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QString checkRelease(const QByteArray &document, const QByteArray &publicKey, const FileLocator &locate)
{
    // Parsing comes first because the file list used below is taken from the document.
    const TamselUpdates::ContentRelease release =
        TamselUpdates::parseReleaseDocument(document, publicKey, clientBuild, 1);
    // Every file first, so a flipped, short, long or linked one is named by its cause rather than
    // by the validator that could not read it.
    for (const ContentModule &module : release.modules) {
        for (const ContentFile &file : module.files)
            readListedFile(module, file, locate);
    }
    for (const ContentModule &module : release.modules) {
        // Anything that is not pet.actions goes to the room validator, so a new kind in the table
        // above needs its own branch here.
        if (module.kind == QLatin1String("pet.actions"))
            TamselUpdates::validatePetActions(module, listedReader(module, locate));
        else
            TamselUpdates::validateRoomScene(module, listedReader(module, locate));
    }
    return TamselUpdates::makeReleaseID(document, release.sequence);
}

QString packRelease(const QString &from, qint64 sequence, qint32 minClientBuild, const ReleaseKey &key,
                    const QString &out)
{
    const QString root = absoluteClean(from);
    const QByteArray document = signedDocument(releasePayload(root, sequence, minClientBuild), key);
    // The check runs against the source files before any directory is made, so a refused release
    // leaves the output untouched.
    const QString id = checkRelease(document, key.publicKey(), [&root](const ContentModule &module, const ContentFile &file) {
        return root + QLatin1Char('/') + module.id + QLatin1Char('/') + file.name;
    });

    const QString target = absoluteClean(out);
    makeDirectory(target + QStringLiteral("/assets"));
    makeDirectory(target + QStringLiteral("/content"));
    // Parsed a second time because checkRelease hands back only the release ID.
    const TamselUpdates::ContentRelease release =
        TamselUpdates::parseReleaseDocument(document, key.publicKey(), clientBuild, 1);
    for (const ContentModule &module : release.modules) {
        for (const ContentFile &file : module.files) {
            // Named by content, so files with equal bytes share one asset. If two modules list the
            // same sound, the first writes it and the second finds it there.
            const QString asset = target + QStringLiteral("/assets/") + file.sha256;
            if (QFileInfo::exists(asset)) {
                // Same name, same digest: the file already served is the one wanted.
                TamselUpdates::readStoredResource(target + QStringLiteral("/assets"), {file.sha256, file.sha256, file.bytes});
                continue;
            }
            // The source is read again against its listed entry, so a file that changed since the
            // check is refused and not published under the wrong digest.
            TamselUpdates::publishNewResourceFile(
                asset, TamselUpdates::readStoredResource(root + QLatin1Char('/') + module.id, file));
        }
    }
    // Written last, so the document does not appear before the assets it lists. If an asset fails,
    // an earlier document stays in place.
    writeFileAtomically(target + QStringLiteral("/content/protected-v1.json"), document);
    return id;
}

QString verifyRelease(const QByteArray &publicKey, const QString &directory)
{
    const QString root = absoluteClean(directory);
    const QByteArray document = TamselUpdates::readBoundedResourceFile(root + QStringLiteral("/content/protected-v1.json"),
                                                                       TamselUpdates::releaseDocumentLimit);
    // Assets of all modules lie in one flat directory, so the locator needs only the digest and
    // ignores the module.
    return checkRelease(document, publicKey, [&root](const ContentModule &, const ContentFile &file) {
        return root + QStringLiteral("/assets/") + file.sha256;
    });
}

} // namespace TamselRelease
