#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <optional>

namespace PetPlayback {

// Where a clip's frames sit inside the drawing item; offsets are fractions of the item's size.
struct Presentation {
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    // x = W*offsetX, y = H*(1 - offsetY - scale), size = scale * item: the frame keeps its
    // left edge at W*offsetX and its bottom edge at H*(1 - offsetY).
    QRectF rect(const QSizeF &itemSize) const;
};

// One PNG image holding a run of a clip's frames, cells filled row by row.
struct Atlas {
    QString file;
    QString sha256; // lower-case hex for a page; empty for a whole atlas
    int startFrame = 0;
    int frameCount = 0;
    int columns = 0;
    int width = 0;
    int height = 0;
    bool paged = false;

    // Names one decoded image wherever atlases are cached, wanted or failed.
    QString key() const;

    bool operator==(const Atlas &) const = default;
};

struct Clip {
    QString id;
    QString title;
    QString audio;
    QString group;
    int frameCount = 0;
    int sortOrder = 0;
    double fps = 0.0;
    double duration = 0.0;
    bool loop = false;
    bool previewable = true;
    int breathRestFrame = -1;
    int breathPeakFrame = -1;
    Presentation presentation;
    QList<Atlas> atlases;

    // Index into atlases of the atlas holding the frame, or -1.
    int atlasForFrame(int frame) const;
};

// The validated, immutable form of a pet pack's "manifest.json".
struct Catalog {
    int runtimeSchema = 1;
    int frameSize = 0;
    QString packId;
    QString manifestSha256;
    QMap<QString, Clip> clips;
    QMap<QString, QString> triggers;

    // Never throws. On refusal returns nothing and sets *message (when given) to the reason.
    static std::optional<Catalog> parse(const QByteArray &manifest, QString *message);

    // The previewable clips other than "idle", for the user interface.
    QVariantList actions() const;
};

} // namespace PetPlayback
