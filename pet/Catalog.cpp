/*
 * Turns the bytes of a pet manifest into a Catalog, or refuses the manifest as a whole.
 * Catalog::parse wraps parseOrThrow, in which a broken rule throws through refuse() and the thrown
 * text becomes the caller's message. The steps run in a fixed order because later ones lean on
 * earlier ones: schema and frame size, action groups, reserved file names, clips, budgets, then
 * triggers, with ParseState carrying what they share. The remaining methods work on a finished
 * catalog: they place a frame in its item, find the atlas that holds it and list the actions to
 * offer.
 */
#include "Catalog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

// An item of 200 x 100 with scale 0.5, offsetX 0.1 and offsetY 0.2 gives x = 20, y = 100 * (1 -
// 0.2 - 0.5) = 30 and a size of 100 x 50, so the bottom edge lies at 80. A positive offsetY
// therefore lifts the frame.
QRectF Presentation::rect(const QSizeF &itemSize) const
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    return QRectF(w * offsetX, h * (1.0 - offsetY - scale), w * scale, h * scale);
}

// A whole atlas has no digest, so its key looks like "idle.png::1024:512" and rests on name and
// size alone. Columns and frame range are left out because they do not change the decoded image;
// clips that cut the same image differently share one key.
QString Atlas::key() const
{
    return file + QLatin1Char(':') + sha256 + QLatin1Char(':') + QString::number(width) + QLatin1Char(':')
        + QString::number(height);
}

int Clip::atlasForFrame(int frame) const
{
    if (frame < 0 || frame >= frameCount)
        return -1;
    for (int i = 0; i < atlases.size(); ++i) {
        const Atlas &a = atlases.at(i);
        // The range is half open: with pages of 64 frames starting at 0 and 64, frame 63 belongs
        // to the first page and frame 64 to the second.
        if (a.startFrame <= frame && frame < a.startFrame + a.frameCount)
            return i;
    }
    return -1;
}

namespace {

constexpr qsizetype kMaxManifestBytes = 262'144;
constexpr int kMaxFrameSize = 512;
constexpr int kMaxPackIdUtf8Bytes = 128;
constexpr int kMaxClipsSchema1 = 32;
constexpr int kMaxClips = 256;
constexpr int kMaxActionGroups = 16;
constexpr int kMaxTitleUnits = 30;
constexpr int kMaxClipFrames = 720;
constexpr double kMaxFps = 120.0;
constexpr double kMaxDurationSeconds = 120.0;
// Equal to the frame limit of a clip, since a page holds at least one frame.
constexpr int kMaxPages = 720;
constexpr int kMaxPageFrames = 64;
constexpr int kMaxColumns = 64;
constexpr qint64 kMaxPageSide = 4096;
// At four bytes per pixel this is 16,777,216 bytes, the page limit that the decoder applies again.
// The whole atlas limit below matches the decoder's 128,000,000 bytes in the same way.
constexpr qint64 kMaxPagePixels = 4'194'304;
constexpr qint64 kMaxWholeAtlasPixels = 32'000'000;
constexpr int kMaxDistinctFilesSchema1 = 64;
constexpr int kMaxDistinctFiles = 1024;
constexpr qint64 kMaxPixelsSchema1 = 80'000'000;

// Being noreturn, it lets the checks below read as plain guards: code after a refuse() may rely on
// the condition having held.
[[noreturn]] void refuse(const char *message) { throw std::runtime_error(message); }

// The four value-reading rules of the manifest format. Each refuses with its own message.

int readInteger(const QJsonObject &object, const QString &key, int fallback)
{
    // Only a missing key takes the fallback. An explicit null is present and not a number, so it
    // is refused, unlike in readText, where null counts as missing.
    if (!object.contains(key))
        return fallback;
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        refuse("Non-integral metadata");
    const double v = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined behaviour. 3.0 passes and 3.5 is refused; -2147483648 is refused too, as the range
    // is symmetric.
    if (!std::isfinite(v) || std::trunc(v) != v || v < -2147483647.0 || v > 2147483647.0)
        refuse("Non-integral metadata");
    return static_cast<int>(v);
}

QString readText(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        refuse("Invalid text metadata");
    return value.toString();
}

bool readBoolean(const QJsonObject &object, const QString &key, bool fallback)
{
    if (!object.contains(key))
        return fallback;
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        refuse("Invalid boolean metadata");
    return value.toBool();
}

// Absence or a wrong type falls back to a value the caller's range check then refuses.
double readNumber(const QJsonObject &object, const QString &key, double fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

bool isAbsentOrNull(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

// Members are visited in ascending key order by UTF-16 code unit, whatever the JSON container keeps.
QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The name patterns are ASCII-only and match the whole text; written by hand so that no Unicode case
// folding or end-of-line anchoring can widen them.
bool isAsciiLower(QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); }
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiAlnum(QChar c)
{
    return isAsciiLower(c) || isAsciiDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// [a-z][a-z0-9_-]{0,maxTail}
bool isIdentity(const QString &text, int maxTail)
{
    // maxTail does not count the first letter, so 63 allows names of up to 64 characters.
    if (text.isEmpty() || text.size() > maxTail + 1 || !isAsciiLower(text.front()))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](QChar c) {
        return isAsciiLower(c) || isAsciiDigit(c) || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
}

// [A-Za-z0-9][A-Za-z0-9_.-]* followed by one of the extensions (each given with its dot).
bool isBasename(const QString &text, std::initializer_list<const char *> extensions, Qt::CaseSensitivity cs)
{
    if (text.isEmpty() || !isAsciiAlnum(text.front()))
        return false;
    // A slash or backslash is not among the accepted characters, so an accepted name cannot
    // contain a directory part.
    const bool charsOk = std::all_of(text.begin() + 1, text.end(), [](QChar c) {
        return isAsciiAlnum(c) || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('-');
    });
    if (!charsOk)
        return false;
    // The leading character is alphanumeric, so it always stays in front of the dotted extension.
    for (const char *extension : extensions) {
        if (text.endsWith(QLatin1String(extension), cs))
            return true;
    }
    return false;
}

bool isPngBasename(const QString &text) { return isBasename(text, {".png"}, Qt::CaseSensitive); }

bool isAudioBasename(const QString &text)
{
    // Letter case is ignored for audio extensions but not for images: "Step.WAV" passes while
    // "idle.PNG" is refused.
    return isBasename(text, {".m4a", ".wav", ".caf", ".aiff"}, Qt::CaseInsensitive);
}

// Upper-case digits are refused because the decoder compares this text exactly with the lower-case
// output of toHex().
bool isLowerHexDigest(const QString &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// The length counts UTF-16 units before trimming, so surrounding spaces use up the limit and a
// character outside the basic plane counts twice. A title of spaces alone is refused.
bool isTitle(const QString &title) { return title.size() <= kMaxTitleUnits && !title.trimmed().isEmpty(); }

// Rounds up to full rows: 10 frames in 4 columns at 256 pixels need (10 + 3) / 4 = 3 rows, so 768
// pixels. The product is 64-bit because the callers check their limits only afterwards.
qint64 atlasHeight(int frameCount, int columns, int frameSize)
{
    return qint64((frameCount + columns - 1) / columns) * frameSize;
}

// The working data of a single parse. The two file sets serve different ends: reserved finds name
// clashes whatever the letter case, while distinctFiles counts files against the budget.
struct ParseState {
    int schema = 1;
    int frameSize = 0;
    QSet<QString> actionGroups;
    QSet<QString> reserved; // lower-case names
    QSet<QString> distinctFiles; // exact names
};

// Has to run before the clips are read, because readClip refuses a group that is not in
// state.actionGroups. Without the key no group is known, and clips may then only leave theirs
// empty.
void validateActionGroups(const QJsonObject &root, ParseState &state)
{
    if (!root.contains(QStringLiteral("actionGroups")))
        return;
    const QJsonValue groupsValue = root.value(QStringLiteral("actionGroups"));
    if (!groupsValue.isObject())
        refuse("Action groups invalid");
    const QJsonObject groups = groupsValue.toObject();
    if (groups.size() > kMaxActionGroups)
        refuse("Too many action groups");
    for (const QString &id : sortedKeys(groups)) {
        const QJsonValue group = groups.value(id);
        if (!isIdentity(id, 31) || !group.isObject())
            refuse("Action group identity invalid");
        // A missing title becomes an empty string, which isTitle refuses, so a group cannot do
        // without one.
        const QString title = readText(group.toObject(), QStringLiteral("title"), QString());
        if (!isTitle(title))
            refuse("Action group title invalid");
        state.actionGroups.insert(id);
    }
}

void readPagedStorage(const QJsonObject &clipObject, Clip &clip, ParseState &state)
{
    const QJsonValue pagesValue = clipObject.value(QStringLiteral("pages"));
    if (state.schema != 4 || !pagesValue.isArray() || !isAbsentOrNull(clipObject, QStringLiteral("file"))
        || !isAbsentOrNull(clipObject, QStringLiteral("columns")))
        refuse("Paged and whole atlas storage conflict");
    const QJsonArray pages = pagesValue.toArray();
    if (pages.isEmpty() || pages.size() > kMaxPages)
        refuse("Page count invalid");

    // Number of frames covered so far, and so the startFrame the next page must have. A clip of
    // 100 frames can use pages 0+64 and 64+36; a gap, an overlap or a further page is refused.
    int covered = 0;
    for (const QJsonValue &pageValue : pages) {
        if (!pageValue.isObject())
            refuse("Page metadata invalid");
        const QJsonObject page = pageValue.toObject();
        const QString file = readText(page, QStringLiteral("file"), QString());
        const QString sha256 = readText(page, QStringLiteral("sha256"), QString());
        const int startFrame = readInteger(page, QStringLiteral("startFrame"), -1);
        const int frameCount = readInteger(page, QStringLiteral("frameCount"), -1);
        const int columns = readInteger(page, QStringLiteral("columns"), -1);
        const QString reservedName = file.toLower();
        // The name is tested before it is added to the reserved set below, so two pages cannot
        // share a file, neither within a clip nor across clips. Comparing with the frames still
        // uncovered keeps covered from passing clip.frameCount.
        if (!isPngBasename(file) || state.reserved.contains(reservedName) || !isLowerHexDigest(sha256)
            || startFrame != covered || frameCount < 1 || frameCount > kMaxPageFrames
            || frameCount > clip.frameCount - covered || columns < 1 || columns > kMaxColumns)
            refuse("Page coverage, path or digest invalid");

        const qint64 width = qint64(columns) * state.frameSize;
        const qint64 height = atlasHeight(frameCount, columns, state.frameSize);
        // Both limits matter. With 512-pixel frames in 4 columns, 16 frames make 2048 x 2048 and
        // just fit; a 17th starts a fifth row, and 2048 x 2560 exceeds the pixel limit although
        // both sides are below 4096.
        if (width > kMaxPageSide || height > kMaxPageSide || width * height > kMaxPagePixels)
            refuse("Page pixel budget exceeded");

        state.reserved.insert(reservedName);
        state.distinctFiles.insert(file);
        covered += frameCount;

        Atlas atlas;
        atlas.file = file;
        atlas.sha256 = sha256;
        atlas.startFrame = startFrame;
        atlas.frameCount = frameCount;
        atlas.columns = columns;
        atlas.width = int(width);
        atlas.height = int(height);
        atlas.paged = true;
        clip.atlases.append(atlas);
    }
    // Too many frames were refused in the loop, so this catches pages that end early.
    if (covered != clip.frameCount)
        refuse("Pages do not cover all frames");
}

// Reads a clip stored in a single image. Unlike pages, several clips may name the same file, which
// then counts once in distinctFiles. The descriptor gets no digest, and only the pixel count
// limits its size, not the length of a side.
void readWholeAtlasStorage(const QJsonObject &clipObject, Clip &clip, ParseState &state)
{
    const QString file = readText(clipObject, QStringLiteral("file"), QString());
    const int columns = readInteger(clipObject, QStringLiteral("columns"), -1);
    if (columns < 1 || columns > kMaxColumns || !isPngBasename(file))
        refuse("Whole atlas basename or columns invalid");
    const qint64 width = qint64(columns) * state.frameSize;
    const qint64 height = atlasHeight(clip.frameCount, columns, state.frameSize);
    if (width * height > kMaxWholeAtlasPixels)
        refuse("Whole atlas pixel budget exceeded");
    state.distinctFiles.insert(file);

    Atlas atlas;
    atlas.file = file;
    atlas.startFrame = 0;
    atlas.frameCount = clip.frameCount;
    atlas.columns = columns;
    // The narrowing loses nothing: width is at most 64 * 512 and height at most 720 * 512.
    atlas.width = int(width);
    atlas.height = int(height);
    atlas.paged = false;
    clip.atlases.append(atlas);
}

Presentation readPresentation(const QJsonObject &clipObject)
{
    Presentation presentation;
    // Missing or null keeps the defaults, which make the frame fill the whole item.
    if (isAbsentOrNull(clipObject, QStringLiteral("presentation")))
        return presentation;
    const QJsonValue value = clipObject.value(QStringLiteral("presentation"));
    if (!value.isObject())
        refuse("Presentation invalid");
    const QJsonObject object = value.toObject();
    // The fallbacks lie outside the accepted ranges, so an object that is present must give all
    // three numbers: one with only a scale of 1 is refused because offsetX becomes 9.
    presentation.scale = readNumber(object, QStringLiteral("scale"), -1.0);
    presentation.offsetX = readNumber(object, QStringLiteral("offsetX"), 9.0);
    presentation.offsetY = readNumber(object, QStringLiteral("offsetY"), 9.0);
    const auto offsetOk = [](double v) { return std::isfinite(v) && std::abs(v) <= 0.5; };
    if (!std::isfinite(presentation.scale) || presentation.scale < 0.5 || presentation.scale > 1.5
        || !offsetOk(presentation.offsetX) || !offsetOk(presentation.offsetY))
        refuse("Presentation bounds invalid");
    return presentation;
}

bool breathFrameOk(const QJsonObject &clipObject, const QString &key, int value, int frameCount)
{
    // The fallback -1 is accepted only when the key is missing; a manifest that writes -1 itself
    // is refused.
    return !clipObject.contains(key) || (value >= 0 && value < frameCount);
}

// Reads one clip and adds its file names to the state. Frame count comes first because duration,
// breathing frames and both storage forms are checked against it.
Clip readClip(const QString &id, const QJsonObject &object, ParseState &state)
{
    if (!isIdentity(id, 63))
        refuse("Action identity invalid");
    if (!isAbsentOrNull(object, QStringLiteral("protection")))
        refuse("Legacy X1 protection unsupported");

    Clip clip;
    clip.id = id;
    clip.frameCount = readInteger(object, QStringLiteral("frameCount"), -1);
    clip.fps = readNumber(object, QStringLiteral("fps"), -1.0);
    if (clip.frameCount < 1 || clip.frameCount > kMaxClipFrames || !std::isfinite(clip.fps) || clip.fps <= 0.0
        || clip.fps > kMaxFps)
        refuse("Clip frame count or fps invalid");

    // Without the key the duration follows from the frames: 48 at 24 fps last 2 seconds. The limit
    // below applies to this value too, so 720 frames at 5 fps, 144 seconds, are refused unless the
    // manifest gives a shorter duration.
    clip.duration = object.contains(QStringLiteral("duration"))
        ? readNumber(object, QStringLiteral("duration"), -1.0)
        : clip.frameCount / clip.fps;
    if (!std::isfinite(clip.duration) || clip.duration <= 0.0 || clip.duration > kMaxDurationSeconds)
        refuse("Clip duration invalid");

    clip.loop = readBoolean(object, QStringLiteral("loop"), false);
    clip.previewable = readBoolean(object, QStringLiteral("previewable"), true);

    // The id stands in for a missing title but must still pass isTitle, so a clip with an id of
    // more than 30 characters needs a title of its own.
    clip.title = readText(object, QStringLiteral("title"), id);
    clip.group = readText(object, QStringLiteral("group"), QString());
    clip.sortOrder = readInteger(object, QStringLiteral("sortOrder"), 0);
    if (!isTitle(clip.title) || (!clip.group.isEmpty() && !state.actionGroups.contains(clip.group)))
        refuse("Clip display metadata invalid");

    clip.audio = readText(object, QStringLiteral("audio"), QString());
    if (!clip.audio.isEmpty()) {
        if (!isAudioBasename(clip.audio))
            refuse("Audio basename invalid");
        state.distinctFiles.insert(clip.audio);
    }

    const QString restKey = QStringLiteral("breathRestFrame");
    const QString peakKey = QStringLiteral("breathPeakFrame");
    clip.breathRestFrame = readInteger(object, restKey, -1);
    clip.breathPeakFrame = readInteger(object, peakKey, -1);
    if (!breathFrameOk(object, restKey, clip.breathRestFrame, clip.frameCount)
        || !breathFrameOk(object, peakKey, clip.breathPeakFrame, clip.frameCount))
        refuse("Breathing frame invalid");

    clip.presentation = readPresentation(object);

    // A null "pages" counts as missing and selects the whole atlas. Other values go to the paged
    // reader, which refuses them if the schema is not 4 or "file" or "columns" is also set.
    if (isAbsentOrNull(object, QStringLiteral("pages")))
        readWholeAtlasStorage(object, clip, state);
    else
        readPagedStorage(object, clip, state);
    return clip;
}

// Needs the finished clip map, since a target must be the id of a clip in it. An unknown trigger
// name refuses the whole manifest instead of being skipped.
QMap<QString, QString> readTriggers(const QJsonObject &root, const QMap<QString, Clip> &clips)
{
    QMap<QString, QString> triggers;
    if (!root.contains(QStringLiteral("triggers")))
        return triggers;
    const QJsonValue value = root.value(QStringLiteral("triggers"));
    if (!value.isObject())
        refuse("Triggers invalid");
    const QJsonObject object = value.toObject();
    static const QStringList names{QStringLiteral("petClick"), QStringLiteral("waterReminder"),
                                   QStringLiteral("movementReminder")};
    for (const QString &name : sortedKeys(object)) {
        const QJsonValue target = object.value(name);
        if (!names.contains(name) || !target.isString() || !clips.contains(target.toString()))
            refuse("Trigger reference invalid");
        triggers.insert(name, target.toString());
    }
    return triggers;
}

Catalog parseOrThrow(const QByteArray &manifest)
{
    // Checked before parsing, so an oversized manifest costs neither a JSON tree nor a hash.
    if (manifest.isEmpty() || manifest.size() > kMaxManifestBytes)
        refuse("Manifest size invalid");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuse("Manifest JSON invalid");
    const QJsonObject root = document.object();

    ParseState state;
    Catalog catalog;
    // A manifest without the key is read as schema 1 and gets its smaller limits.
    state.schema = readInteger(root, QStringLiteral("runtimeSchema"), 1);
    if (state.schema != 1 && state.schema != 2 && state.schema != 4)
        refuse("Unsupported catalog schema (legacy X1 pilot is not migrated)");
    const int frameWidth = readInteger(root, QStringLiteral("frameWidth"), -1);
    const int frameHeight = readInteger(root, QStringLiteral("frameHeight"), -1);
    // Frames must be square, because a single frameSize stands for both sides from here on.
    if (frameWidth < 1 || frameWidth > kMaxFrameSize || frameHeight != frameWidth)
        refuse("Frame dimensions invalid");
    state.frameSize = frameWidth;
    catalog.packId = readText(root, QStringLiteral("pack_id"), QString());
    // The limit counts UTF-8 bytes, not characters: 128 bytes hold only 64 two-byte letters. A
    // missing id stays empty and is accepted.
    if (catalog.packId.toUtf8().size() > kMaxPackIdUtf8Bytes)
        refuse("Pack identity too long");
    catalog.runtimeSchema = state.schema;
    catalog.frameSize = state.frameSize;
    // Taken over the bytes as given, so a change in white space alone yields another digest.
    catalog.manifestSha256 =
        QString::fromLatin1(QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex());

    const QJsonValue clipsValue = root.value(QStringLiteral("clips"));
    if (!clipsValue.isObject())
        refuse("Clip map missing");
    const QJsonObject clips = clipsValue.toObject();
    const int maxClips = state.schema == 1 ? kMaxClipsSchema1 : kMaxClips;
    if (clips.isEmpty() || clips.size() > maxClips)
        refuse("Clip count invalid");

    validateActionGroups(root, state);

    const QStringList clipIds = sortedKeys(clips);
    // Whole-atlas and audio names are reserved before any page is looked at, so a page can never
    // take (in any letter case) the name of a file another clip relies on.
    for (const QString &id : clipIds) {
        const QJsonValue value = clips.value(id);
        if (!value.isObject())
            refuse("Clip must be object");
        const QJsonObject object = value.toObject();
        for (const QString &key : {QStringLiteral("file"), QStringLiteral("audio")}) {
            const QString name = readText(object, key, QString());
            if (!name.isEmpty())
                state.reserved.insert(name.toLower());
        }
    }

    // The manifest counts as one of the files, which leaves 63 others for schema 1.
    state.distinctFiles.insert(QStringLiteral("manifest.json"));
    qint64 pixelTotal = 0;
    for (const QString &id : clipIds) {
        Clip clip = readClip(id, clips.value(id).toObject(), state);
        // Counts frames, not image area: empty cells add nothing, and clips sharing a file each
        // count in full. The sum needs 64 bits, as 256 clips of 720 frames at 512 pixels reach
        // about 48 billion.
        pixelTotal += qint64(clip.frameCount) * state.frameSize * state.frameSize;
        catalog.clips.insert(id, std::move(clip));
    }

    const auto idle = catalog.clips.constFind(QStringLiteral("idle"));
    if (idle == catalog.clips.constEnd() || !idle->loop)
        refuse("Looping idle required");

    const int maxFiles = state.schema == 1 ? kMaxDistinctFilesSchema1 : kMaxDistinctFiles;
    // The pixel total is limited for schema 1 only; at 512 pixels, 80,000,000 allow 305 frames
    // over all clips.
    if (state.distinctFiles.size() > maxFiles || (state.schema == 1 && pixelTotal > kMaxPixelsSchema1))
        refuse("Catalog resource budget exceeded");

    catalog.triggers = readTriggers(root, catalog.clips);
    return catalog;
}

} // namespace

std::optional<Catalog> Catalog::parse(const QByteArray &manifest, QString *message)
{
    // Cleared first, so that after a success the caller does not find the reason of an earlier
    // refusal.
    if (message)
        *message = QString();
    try {
        return parseOrThrow(manifest);
    } catch (const std::exception &e) {
        if (message)
            *message = QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

QVariantList Catalog::actions() const
{
    // Pointers spare copying whole clips. They stay valid because this method is const and the map
    // does not change while they are in use.
    QList<const Clip *> listed;
    for (const Clip &clip : clips) {
        if (clip.previewable && clip.id != QLatin1String("idle"))
            listed.append(&clip);
    }
    // The map already orders by id, so a stable sort on sortOrder leaves ties in id order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Clip *a, const Clip *b) { return a->sortOrder < b->sortOrder; });
    QVariantList result;
    result.reserve(listed.size());
    for (const Clip *clip : listed) {
        result.append(QVariantMap{{QStringLiteral("id"), clip->id},
                                  {QStringLiteral("title"), clip->title},
                                  {QStringLiteral("group"), clip->group},
                                  {QStringLiteral("loop"), clip->loop}});
    }
    return result;
}

} // namespace PetPlayback
