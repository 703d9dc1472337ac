/*
 * Checks a pet.actions module against fixed rules: one pack per module id, eight named actions
 * with exact frame counts, sound for two of the dances, and pages that match the catalog. The
 * manifest is parsed first and then drives the walk over clips, audio and pages. Files the clips
 * refer to are collected along the way and must in the end equal the module's own listing. A
 * broken rule throws and ends the check.
 */
#include "PetActionsModule.h"

#include "Catalog.h"
#include "Digest.h"
#include "ModuleResources.h"
#include "StrictJson.h"

#include <QBuffer>
#include <QImageReader>
#include <QMap>
#include <QSet>

#include <stdexcept>

namespace TamselUpdates {

namespace {

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

constexpr qint64 manifestLimit = 262144;
constexpr int requiredFrameSize = 320;
constexpr qsizetype requiredClipCount = 8;
constexpr int maxPageFrames = 32;

// Five actions are common and three depend on the module, so either table has eight entries, the
// number requiredClipCount demands. An id other than H3 gets the second table, which is why
// validatePetActions settles the id first.
QMap<QString, int> requiredActions(const QString &module)
{
    QMap<QString, int> actions{
        {QStringLiteral("dance_tamsel"), 72}, {QStringLiteral("drink"), 48}, {QStringLiteral("loosen_soil"), 48},
        {QStringLiteral("sow"), 48},          {QStringLiteral("water"), 48},
    };
    if (module == QLatin1String("H3")) {
        actions.insert(QStringLiteral("idle"), 107);
        actions.insert(QStringLiteral("stretch"), 99);
        actions.insert(QStringLiteral("dance_pemri"), 297);
    } else {
        actions.insert(QStringLiteral("idle"), 1);
        actions.insert(QStringLiteral("stretch"), 28);
        actions.insert(QStringLiteral("dance"), 52);
    }
    return actions;
}

// An empty result is a rule too: a clip such as drink, or the plain dance, must name no audio.
QString expectedAudio(const QString &action)
{
    if (action == QLatin1String("dance_tamsel") || action == QLatin1String("dance_pemri"))
        return action + QLatin1String(".m4a");
    return {};
}

// Reads the size without decoding pixels. A failure gives an invalid QSize, which equals no real
// page size.
QSize pngHeaderSize(const QByteArray &bytes)
{
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&device, "png");
    reader.setAutoTransform(false);
    return reader.size();
}

} // namespace

void validatePetActions(const ContentModule &module, const PetPlayback::ReaderFunction &reader)
{
    const bool h3 = module.id == QLatin1String("H3");
    if (module.kind != QLatin1String("pet.actions") || !(h3 || module.id == QLatin1String("OriginalVideo"))
        || module.schemaVersion != 4)
        fail("Unknown Tamsel action module");

    const QByteArray manifest = readModuleResource(reader, QStringLiteral("manifest.json"), manifestLimit);
    readStrictJsonObject(manifest, manifestLimit);
    const std::optional<PetPlayback::Catalog> catalog = PetPlayback::Catalog::parse(manifest, nullptr);
    const QString packId = h3 ? QStringLiteral("tamsel-2d-h3-v1") : QStringLiteral("tamsel-2d-originalvideo-v1");
    if (!catalog || catalog->runtimeSchema != 4 || catalog->packId != packId
        || catalog->frameSize != requiredFrameSize || catalog->clips.size() != requiredClipCount)
        fail("Tamsel paged catalog mismatch");

    const QMap<QString, int> actions = requiredActions(module.id);
    QSet<QString> listed;
    for (const ContentFile &file : module.files)
        listed.insert(file.name);
    // The manifest counts as used from the start, so the module has to list it as well.
    QSet<QString> used{QStringLiteral("manifest.json")};
    QSet<QString> inspected;
    QImage decoded; // pages of one size are decoded over one another

    // QMap keeps the clips in ascending identifier order, by UTF-16 code units.
    for (const PetPlayback::Clip &clip : catalog->clips) {
        const auto required = actions.constFind(clip.id);
        if (required == actions.constEnd() || clip.frameCount != *required)
            fail("Tamsel action/frame coverage changed");
        if (clip.audio != expectedAudio(clip.id))
            fail("Tamsel action audio coverage changed");
        if (!clip.audio.isEmpty()) {
            if (!listed.contains(clip.audio))
                fail("Audio missing from signed release");
            used.insert(clip.audio);
            if (!inspected.contains(clip.audio)) {
                // Called for its checks alone: the audio must be readable, not empty and within
                // the limit, and the bytes are then dropped.
                readModuleResource(reader, clip.audio, maxResourceBytes);
                inspected.insert(clip.audio);
            }
        }
        for (const PetPlayback::Atlas &page : clip.atlases) {
            if (!page.paged || page.frameCount > maxPageFrames || !listed.contains(page.file))
                fail("Tamsel page missing or exceeds budget");
            used.insert(page.file);
            const QByteArray bytes = readModuleResource(reader, page.file, maxResourceBytes);
            if (TamselResources::sha256Hex(bytes) != page.sha256)
                fail("Page plaintext digest mismatch");
            // A page file may serve several atlases. Its bytes have just matched this entry's
            // digest, so only this entry's own width and height remain to be compared, and the
            // header is enough for that.
            if (inspected.contains(page.file)) {
                if (pngHeaderSize(bytes) != QSize(page.width, page.height))
                    fail("Repeated page geometry mismatch");
                continue;
            }
            checkPngGeometry(bytes, page.width, page.height, decoded);
            inspected.insert(page.file);
        }
    }
    // Set equality works both ways: a listed file that no clip uses fails here.
    if (used != listed)
        fail("Extra or missing Tamsel action resources");
}

} // namespace TamselUpdates
