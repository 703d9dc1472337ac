/*
 * Opens a resource bundle from disk and serves its files only while it remains authorized. Opening
 * ties the index to an expected digest, fills a file table from it, and then requires the index,
 * the files named by the catalogs and scene, and the directory contents to agree exactly. Later
 * reads look up that table and check size and digest again each time. The snapshot and the readers
 * it hands out share one State, so revoking it stops them all. Failures inside are exceptions,
 * which callers see as an error text or a failed ReadResult.
 */
#include "ProtectedSnapshot.h"

#include "Digest.h"

#include "Catalog.h"
#include "FileSafety.h"
#include "ProductIdentity.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <stdexcept>

namespace TamselResources {

namespace {

constexpr qint64 indexLimit = 262144;
constexpr qint64 metadataLimit = 262144;
constexpr qint64 mediaLimit = 33554432;
constexpr qsizetype minEntries = 10;
constexpr qsizetype maxEntries = 1024;

const char indexFileName[] = "protected-index.json";

// Exceptions thrown here are caught in readState and openProtectedSnapshot, the two places that
// turn them into error texts.
[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

// The text must not come out empty, because openProtectedSnapshot recognises a rejected bundle by
// a non-empty error. An exception without a message, such as the one from listDirectory, therefore
// takes the fallback.
QString errorText(const std::exception &error, const char *fallback)
{
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

bool isModule(const QString &name)
{
    return name == QLatin1String("H3") || name == QLatin1String("OriginalVideo") || name == QLatin1String("Rooms");
}

// Files named here get the smaller metadataLimit in the index and cannot stand in as a page or as
// audio.
bool isMetadataName(const QString &member)
{
    return member == QLatin1String("H3/manifest.json") || member == QLatin1String("OriginalVideo/manifest.json")
        || member == QLatin1String("Rooms/scene.json");
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// 1..121 characters: an ASCII letter or digit, then letters, digits, "_", "." or "-"; no "..".
bool isResourceFileName(const QString &name)
{
    // Starting with a letter or digit rules out hidden names, and since "/" is not among the
    // accepted characters, a name cannot leave its module directory.
    if (name.isEmpty() || name.size() > 121 || !isAsciiAlnum(name.front()))
        return false;
    for (const QChar c : name) {
        if (!isAsciiAlnum(c) && c != QLatin1Char('_') && c != QLatin1Char('.') && c != QLatin1Char('-'))
            return false;
    }
    return !name.contains(QLatin1String(".."));
}

// Comparing key sets refuses a missing field as well as an unknown one, whatever order the keys
// come in.
QSet<QString> keySet(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// The type is tested as well as the value, so the string "1" does not pass for the number 1.
bool isNumber(const QJsonValue &value, double expected) { return value.isDouble() && value.toDouble() == expected; }

// Absolute, link-free, a regular file of 1..limit bytes (and of the expected size when one is
// given) that reads back exactly its size.
QByteArray boundedRead(const QString &path, qint64 limit, qint64 expected)
{
    if (QDir::isRelativePath(path) || !isLinkFreePath(path))
        fail("linked or relative resource path");
    RegularFile file;
    if (file.open(path) != BoundedReadError::None)
        fail("resource unavailable");
    const qint64 size = file.size();
    // A negative expected size means that none is known yet, as for the index itself, and only the
    // limit applies.
    if (size < 1 || size > limit || (expected >= 0 && size != expected))
        fail("resource size changed");
    QByteArray bytes;
    // Asking for one byte beyond the limit leaves room to notice growth: if a file of 1000 bytes
    // with a limit of 1000 has grown since size() was taken, 1001 bytes come back and the
    // comparison fails.
    if (file.read(limit + 1, &bytes) != BoundedReadError::None || bytes.size() != size)
        fail("resource changed during read");
    return bytes;
}

// The acquire load pairs with the release stores in revoke() and openProtectedSnapshot, so a
// thread that sees the flag also sees what was written before it.
bool stateValid(const ProtectedSnapshot::State &state)
{
    return !state.revoked.load(std::memory_order_acquire) && state.error.isEmpty();
}

PetPlayback::ReadResult readState(const ProtectedSnapshot::State &state, const QString &module, const QString &path,
                                  qint64 maxBytes, const std::function<void()> &beforeFinalCheck)
{
    try {
        if (!stateValid(state))
            fail("resource authorization expired");
        if (!isModule(module) || !isResourceFileName(path) || maxBytes < 1 || maxBytes > mediaLimit)
            fail("invalid resource request");
        const auto entry = state.files.constFind(module + QLatin1Char('/') + path);
        // The indexed size is held against the caller's budget before the disk is touched, so an
        // oversized file costs no read.
        if (entry == state.files.cend() || entry->bytes > maxBytes)
            fail("resource not listed or exceeds budget");
        // The indexed size is passed both as limit and as expected size, so a file even one byte
        // longer or shorter is refused before it is hashed.
        QByteArray bytes = boundedRead(state.root + QLatin1Char('/') + module + QLatin1Char('/') + path,
                                       entry->bytes, entry->bytes);
        if (sha256Hex(bytes).toLatin1() != entry->sha256)
            fail("stored resource digest mismatch");
        if (beforeFinalCheck)
            beforeFinalCheck();
        // Another thread may revoke the snapshot while the file is being read and hashed, so
        // validity is tested a second time just before the bytes leave. A revocation after this
        // point does not recall them.
        if (!stateValid(state)) {
            // Content revoked mid-read must not linger in freed memory.
            bytes.fill('\0');
            fail("resource authorization changed during read");
        }
        // The digest just checked travels with the bytes, so a page is hashed once per read.
        return PetPlayback::ReadResult::success(std::move(bytes), entry->sha256);
    } catch (const std::exception &error) {
        return PetPlayback::ReadResult::failure(errorText(error, "resource read refused"));
    } catch (...) {
        return PetPlayback::ReadResult::failure(QStringLiteral("resource read refused"));
    }
}

// The type bits lstat reports for the path, 0 when nothing stands there.
mode_t entryMode(const QString &path)
{
    // lstat reports a link as a link instead of describing its target. The 0 given for a vanished
    // entry matches no file type, so walkBundle rejects that entry too.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// The mode may hold only type bits, without permissions, when it comes from the directory listing.
// Use it with tests such as S_ISREG and for nothing else.
struct DirectoryEntry {
    QString name;
    mode_t mode = 0;
};

// Every entry but "." and "..", hidden ones too, unsorted, typed as the directory lists it.
QList<DirectoryEntry> listDirectory(const QString &directory)
{
    QList<DirectoryEntry> entries;
    DIR *dir = ::opendir(QFile::encodeName(directory).constData());
    // The empty message makes errorText use its fallback, so an unreadable directory is reported
    // as "protected bundle rejected".
    if (!dir)
        fail("");
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        const QString name = QFile::decodeName(raw);
        // The directory already says each entry's type on most file systems; lstat only when not.
        entries.append({name, item->d_type != DT_UNKNOWN ? mode_t(DTTOIF(item->d_type))
                                                         : entryMode(directory + QLatin1Char('/') + name)});
    }
    ::closedir(dir);
    return entries;
}

// Fills the file table; returns the content revision.
QString readIndex(ProtectedSnapshot::State &state, const QByteArray &indexBytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(indexBytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("invalid resource JSON");
    const QJsonObject index = document.object();
    static const QSet<QString> indexKeys{QStringLiteral("format"), QStringLiteral("schemaVersion"),
                                         QStringLiteral("product"), QStringLiteral("contentRevision"),
                                         QStringLiteral("modules"), QStringLiteral("files")};
    if (keySet(index) != indexKeys)
        fail("unknown or missing resource fields");
    const QJsonValue revision = index.value(QLatin1String("contentRevision"));
    // The modules value is compared as a whole array, so the names must also stand in the order
    // resourceModules() gives.
    if (index.value(QLatin1String("format")) != QJsonValue(QStringLiteral("pet-tamsel.qt-protected-bundle"))
        || !isNumber(index.value(QLatin1String("schemaVersion")), 1)
        || index.value(QLatin1String("product")) != QJsonValue(ProductIdentity::compiled().product())
        || !revision.isString() || !isLowerHexSha256(revision.toString())
        || index.value(QLatin1String("modules")) != QJsonValue(QJsonArray::fromStringList(resourceModules()))
        || !index.value(QLatin1String("files")).isObject())
        fail("resource index scope invalid");
    const QJsonObject files = index.value(QLatin1String("files")).toObject();
    if (files.size() < minEntries || files.size() > maxEntries)
        fail("resource entry count invalid");
    static const QSet<QString> entryKeys{QStringLiteral("sha256"), QStringLiteral("bytes")};
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString name = it.key();
        const QStringList parts = name.split(QLatin1Char('/'));
        // Exactly one slash is accepted: "H3/manifest.json" splits into two parts and passes,
        // while "manifest.json" and "H3/a/b.png" do not.
        if (parts.size() != 2 || !isModule(parts.at(0)) || !isResourceFileName(parts.at(1)) || !it.value().isObject())
            fail("invalid indexed resource name");
        const QJsonObject entryObject = it.value().toObject();
        if (keySet(entryObject) != entryKeys)
            fail("unknown or missing resource fields");
        const QJsonValue sha = entryObject.value(QLatin1String("sha256"));
        if (!sha.isString() || !isLowerHexSha256(sha.toString()))
            fail("resource encoding or digest invalid");
        ProtectedSnapshot::Entry entry;
        // The kind has to be known before the size is judged, since it chooses between the two
        // limits below.
        entry.metadata = isMetadataName(name);
        const QJsonValue bytes = entryObject.value(QLatin1String("bytes"));
        const double size = bytes.toDouble();
        // JSON numbers arrive as doubles, so 12.5, 0 and negative values are refused here. What
        // remains is a whole number of at most 33554432, which the conversion to qint64 keeps
        // exactly.
        if (!bytes.isDouble() || !std::isfinite(size) || size <= 0 || std::floor(size) != size
            || size > double(entry.metadata ? metadataLimit : mediaLimit))
            fail("invalid resource byte count");
        entry.bytes = qint64(size);
        entry.sha256 = sha.toString().toLatin1();
        state.files.insert(name, entry);
    }
    return revision.toString();
}

// Checks one pet module's catalog against the file table and adds the names it uses to covered.
// The manifest goes through readState and is thus verified by size and digest; pages and audio are
// only looked up here, and their bytes are checked when they are read.
void checkPetModule(const ProtectedSnapshot::State &state, const QString &module, int expectedFrames,
                    QSet<QString> &covered)
{
    const QString manifestName = QStringLiteral("manifest.json");
    const PetPlayback::ReadResult manifest = readState(state, module, manifestName, metadataLimit, {});
    if (!manifest.ok())
        fail("action metadata unavailable");
    const std::optional<PetPlayback::Catalog> catalog = PetPlayback::Catalog::parse(manifest.bytes, nullptr);
    if (!catalog || catalog->runtimeSchema != 4 || !catalog->packId.startsWith(QLatin1String("tamsel-2d-"))
        || catalog->clips.size() != 8)
        fail("invalid Tamsel paged catalog");
    covered.insert(module + QLatin1Char('/') + manifestName);
    qint64 frames = 0;
    for (const PetPlayback::Clip &clip : catalog->clips) {
        for (const PetPlayback::Atlas &atlas : clip.atlases) {
            const QString name = module + QLatin1Char('/') + atlas.file;
            const auto entry = state.files.constFind(name);
            // The lookup result is tested for the end of the table before it is dereferenced, so
            // the order of these conditions matters. Equal digests in catalog and index mean that
            // a page verified by readState is also the page the catalog describes.
            if (!atlas.paged || atlas.frameCount > 32 || entry == state.files.cend() || entry->metadata
                || entry->sha256 != atlas.sha256.toLatin1())
                fail("catalog page mismatch");
            covered.insert(name);
        }
        if (!clip.audio.isEmpty()) {
            const QString name = module + QLatin1Char('/') + clip.audio;
            const auto entry = state.files.constFind(name);
            // Only presence is compared for audio, since no digest of it is taken from the clip;
            // the index holds the one that readState uses.
            if (entry == state.files.cend() || entry->metadata)
                fail("catalog audio missing");
            covered.insert(name);
        }
        frames += clip.frameCount;
    }
    // Only the sum is compared, so this does not tell which clip gained or lost frames.
    if (frames != expectedFrames)
        fail("Tamsel frame coverage changed");
}

// Checks the scene description and adds it and its six weather pictures to covered. The pictures
// must be in the file table but are not opened here.
void checkRooms(const ProtectedSnapshot::State &state, QSet<QString> &covered)
{
    const PetPlayback::ReadResult sceneFile = readState(state, QStringLiteral("Rooms"), QStringLiteral("scene.json"),
                                                        metadataLimit, {});
    if (!sceneFile.ok())
        fail("room metadata unavailable");
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(sceneFile.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("invalid resource JSON");
    const QJsonObject scene = document.object();
    static const QStringList weathers{QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
                                      QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
    // Nine fixed keys and six weather names make fifteen required fields. For windows, lamp,
    // lampRadius and sunPatches only the presence of the key is checked, not the value.
    QSet<QString> sceneKeys{QStringLiteral("schemaVersion"), QStringLiteral("title"), QStringLiteral("width"),
                            QStringLiteral("height"), QStringLiteral("base"), QStringLiteral("windows"),
                            QStringLiteral("lamp"), QStringLiteral("lampRadius"), QStringLiteral("sunPatches")};
    for (const QString &weather : weathers)
        sceneKeys.insert(weather);
    if (keySet(scene) != sceneKeys)
        fail("unknown or missing resource fields");
    const QJsonValue title = scene.value(QLatin1String("title"));
    if (!isNumber(scene.value(QLatin1String("schemaVersion")), 1) || !isNumber(scene.value(QLatin1String("width")), 1086)
        || !isNumber(scene.value(QLatin1String("height")), 1448) || !title.isString() || title.toString().size() > 100)
        fail("Tamsel room dimensions invalid");
    // The base is the same file as the cloudy variant, so the loop below also proves that it is
    // listed.
    if (scene.value(QLatin1String("base")) != QJsonValue(QStringLiteral("farm-cloudy.png")))
        fail("Tamsel base room invalid");
    covered.insert(QStringLiteral("Rooms/scene.json"));
    for (const QString &weather : weathers) {
        const QString file = QStringLiteral("farm-%1.png").arg(weather);
        const QString name = QStringLiteral("Rooms/") + file;
        // Each weather key must name its own file: "rain" has to hold "farm-rain.png", and
        // "Rooms/farm-rain.png" has to be in the table.
        if (scene.value(weather) != QJsonValue(file) || !state.files.contains(name))
            fail("Tamsel room variant missing");
        covered.insert(name);
    }
}

// The directory must hold exactly the index and the three module directories, each holding only
// regular files; returns the member names found. The root and every directory above it were just
// found link-free, so an entry's full path is link-free when nothing below the root is a link:
// the entry itself, typed while listing, and for a member its module directory, looked
// at again once it has been listed.
QSet<QString> walkBundle(const QString &root)
{
    QSet<QString> found;
    for (const DirectoryEntry &entry : listDirectory(root)) {
        if (S_ISLNK(entry.mode))
            fail("linked bundle member");
        if (S_ISREG(entry.mode)) {
            if (entry.name != QLatin1String(indexFileName))
                fail("unlisted bundle file");
            // The index is left out of the result because covered, with which the result is
            // compared, holds only module members.
            continue;
        }
        if (!S_ISDIR(entry.mode) || !isModule(entry.name))
            fail("unlisted bundle module");
        const QString path = root + QLatin1Char('/') + entry.name;
        const QList<DirectoryEntry> members = listDirectory(path);
        // opendir follows links, so the path is examined after the listing to catch a link
        // standing in the module's place. An empty listing needs no such look: it adds no names,
        // and the missing members make the comparison in open fail.
        if (!members.isEmpty() && S_ISLNK(entryMode(path)))
            fail("nonregular bundle member");
        for (const DirectoryEntry &member : members) {
            if (!S_ISREG(member.mode))
                fail("nonregular bundle member");
            found.insert(entry.name + QLatin1Char('/') + member.name);
        }
    }
    return found;
}

// The order of steps carries the checks: the root is validated before anything is read from it,
// the index digest is matched before the index is parsed, and the file table is filled before the
// catalogs and scene are read through it.
void open(ProtectedSnapshot::State &state, const QString &root, const QByteArray &expectedIndexSHA256)
{
    // A NUL would cut the path short at the kernel boundary.
    if (root.isEmpty() || QDir::isRelativePath(root) || root.contains(QChar(u'\0')))
        fail("invalid resource root");
    // Checked and used in its clean form, so ".." cannot step through a link the walk never saw.
    const QString clean = QDir::cleanPath(root);
    if (!isLinkFreePath(clean) || !S_ISDIR(entryMode(clean)))
        fail("invalid resource root");
    // Must be set before the module checks, because readState builds its paths from it.
    state.root = clean;

    const QByteArray indexBytes = boundedRead(clean + QLatin1Char('/') + QLatin1String(indexFileName), indexLimit, -1);
    const QByteArray indexDigest = sha256Hex(indexBytes).toLatin1();
    // Both sides are hex text, not raw digest bytes, so the expected value has to be in the same
    // letter case as sha256Hex produces.
    if (indexDigest != expectedIndexSHA256)
        fail("resource index does not match compiled release");
    const QString contentRevision = readIndex(state, indexBytes);

    QSet<QString> covered;
    // The totals agree with the action tables in PetActionsModule.cpp: 72 + 4 × 48 + 107 + 99 +
    // 297 = 767 for H3, and 72 + 4 × 48 + 1 + 28 + 52 = 345 for OriginalVideo.
    checkPetModule(state, QStringLiteral("H3"), 767, covered);
    checkPetModule(state, QStringLiteral("OriginalVideo"), 345, covered);
    checkRooms(state, covered);
    const QList<QString> listed = state.files.keys();
    // An index entry that no catalog or scene refers to fails here. Once this holds, covered also
    // stands for the index, so the directory walk below needs only one comparison.
    if (QSet<QString>(listed.begin(), listed.end()) != covered)
        fail("extra or missing resource entries");
    if (walkBundle(clean) != covered)
        fail("bundle members or authorization changed");

    const ProductIdentity &product = ProductIdentity::compiled();
    // Four parts joined by colons: product, storage namespace, content revision and index digest.
    // A bundle with another revision or index thus gets another identity. It is set last, after
    // the checks have passed.
    state.identity = QStringList{product.product(), product.storageNamespace(), contentRevision,
                                 QString::fromLatin1(indexDigest)}
                         .join(QLatin1Char(':'));
}

} // namespace

namespace detail {

// Returns a snapshot even for a rejected bundle, so callers test valid() and not the pointer. A
// rejected one keeps its error text but loses its identity and file table, and it is marked
// revoked as the last step.
std::shared_ptr<ProtectedSnapshot> openProtectedSnapshot(const QString &root, const QByteArray &indexSHA256)
{
    auto state = std::make_shared<ProtectedSnapshot::State>();
    std::shared_ptr<ProtectedSnapshot> snapshot(new ProtectedSnapshot(state));
    try {
        open(*state, root, indexSHA256);
    } catch (const std::exception &error) {
        state->error = errorText(error, "protected bundle rejected");
    } catch (...) {
        state->error = QStringLiteral("protected bundle rejected");
    }
    if (!state->error.isEmpty()) {
        state->identity.clear();
        state->files.clear();
        state->revoked.store(true, std::memory_order_release);
    }
    return snapshot;
}

// Takes the same path as read(), with a callback that runs between the digest check and the second
// validity check, the point where a revocation during a read can be produced.
PetPlayback::ReadResult readProtected(const ProtectedSnapshot &snapshot, const QString &module, const QString &path,
                                      qint64 maxBytes, const std::function<void()> &beforeFinalCheck)
{
    return readState(*snapshot.m_state, module, path, maxBytes, beforeFinalCheck);
}

} // namespace detail

ProtectedSnapshot::ProtectedSnapshot(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::shared_ptr<ProtectedSnapshot> ProtectedSnapshot::openBundled(const QString &root)
{
    return detail::openProtectedSnapshot(root, ProductIdentity::compiled().bundledIndexSHA256());
}

bool ProtectedSnapshot::valid() const { return stateValid(*m_state); }

QString ProtectedSnapshot::error() const
{
    // A rejected bundle has both an error and the revoked flag, so the error is looked at first to
    // report the actual reason.
    if (!m_state->error.isEmpty())
        return m_state->error;
    if (m_state->revoked.load(std::memory_order_acquire))
        return QStringLiteral("resource authorization expired");
    return {};
}

// Stays available after revoke(), which leaves it untouched; it is empty for a bundle that was
// rejected on opening.
QString ProtectedSnapshot::identity() const { return m_state->identity; }

QStringList ProtectedSnapshot::modules() const { return valid() ? resourceModules() : QStringList(); }

PetPlayback::ReadResult ProtectedSnapshot::read(const QString &module, const QString &path, qint64 maxBytes) const
{
    return readState(*m_state, module, path, maxBytes, {});
}

PetPlayback::ReaderFunction ProtectedSnapshot::reader(const QString &module) const
{
    // The state is captured by shared ownership, so the reader may outlive the snapshot object and
    // still obeys a later revoke(). The module name is not checked until a read is made, and an
    // unknown one gives a failed result.
    return [state = m_state, module](const QString &path, qint64 maxBytes) {
        return readState(*state, module, path, maxBytes, {});
    };
}

// Nothing here clears the flag again, so a revoked snapshot stays refused and a new one has to be
// opened. Calling it twice does no harm, and bytes already handed out are not affected.
void ProtectedSnapshot::revoke() { m_state->revoked.store(true, std::memory_order_release); }

} // namespace TamselResources
