#pragma once

#include "PetPainter.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace ContentGen {

// One action of a pack as the manifest lists it.
struct ClipRecipe {
    QString id;
    QString title;
    QString group;
    int sortOrder = 0;
    int frameCount = 1;
    double fps = 24.0;
    bool loop = false;
    bool sound = false;
    int breathRestFrame = -1; // -1: not written
    int breathPeakFrame = -1;
};

struct PackSpec {
    QString module;
    QString packId;
    PetStyle style;
    QList<ClipRecipe> clips;
};

// A run of one clip's frames on one atlas page.
struct PageSpec {
    QString clip;
    QString file;
    int startFrame = 0;
    int frameCount = 0;
    int columns = 0;
};

// Lays out and renders the atlas pages of a pet pack and writes its manifest.
class PetPackWriter {
public:
    static constexpr int kFrameSize = 320;
    // Small pages keep a whole idle loop decoded: the frame store charges a decode twice its
    // decoded size plus 32 MiB, and all of a loop's pages plus that charge for one page must fit
    // its 80 MiB budget, or every page change evicts the page the loop needs next.
    static constexpr int kFramesPerPage = 8;
    static constexpr int kColumns = 4;

    static PackSpec h3();
    static PackSpec originalVideo();

    // Pages of at most 8 frames, 4 columns (fewer when a page holds fewer frames).
    static QList<PageSpec> pages(const ClipRecipe &clip);

    // One atlas page with every cell drawn, transparent where the pet is not.
    static QImage renderPage(const PackSpec &pack, const PageSpec &page);

    // The manifest, given each page file's SHA-256 (lower-case hex) by file name.
    static QByteArray manifest(const PackSpec &pack, const std::function<QString(const QString &)> &pageDigest);

    static QString soundFile(const ClipRecipe &clip) { return clip.id + QStringLiteral(".m4a"); }
};

} // namespace ContentGen
