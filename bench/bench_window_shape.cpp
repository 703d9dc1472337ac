// The per-frame cost of cutting the pet window to its outline where no compositor blends it: the
// silhouette of a presented frame at the window's size, and the comparison that skips an
// unchanged one, beside the baseline every presented frame pays anyway, preparing the frame's
// pixels for its texture upload (conversion to the premultiplied RGBA the scene graph uploads).
#include "WindowSilhouette.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFrameEdge = 256;

// A pet-like frame: a soft-edged body with a few transparent holes, drawn antialiased.
QImage petFrame(int variant)
{
    QImage frame(kFrameEdge, kFrameEdge, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 120, 40));
    painter.drawEllipse(QRectF(40 + variant, 60, 170, 150));
    painter.drawEllipse(QRectF(70, 20 + variant, 110, 90));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(QRectF(100, 120, 20, 20));
    painter.drawEllipse(QRectF(140, 120, 20, 20));
    return frame;
}

PetPlayback::AlphaSnapshot snapshotOf(const QImage &frame, int windowEdge, bool smooth)
{
    PetPlayback::AlphaSnapshot snapshot;
    snapshot.alpha = frame.convertToFormat(QImage::Format_Alpha8);
    snapshot.target = QRectF(0, 0, windowEdge, windowEdge);
    snapshot.itemWidth = windowEdge;
    snapshot.itemHeight = windowEdge;
    snapshot.valid = true;
    snapshot.smooth = smooth;
    return snapshot;
}

// Baseline: the frame scaled to the window and converted for upload, as a texture upload of a
// frame at the window's size starts.
void BM_FrameUploadPreparation(benchmark::State &state)
{
    const int edge = int(state.range(0));
    const QImage frame = petFrame(0).scaled(edge, edge);
    for (auto _ : state) {
        QImage upload = frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        benchmark::DoNotOptimize(upload.constBits());
    }
}

// A new silhouette per frame, frames alternating so no two in a row are alike; arg 1: smooth;
// arg 2: frames as large as the window, shown pixel for pixel (a pet at its own size).
void BM_SilhouettePerFrame(benchmark::State &state)
{
    const int edge = int(state.range(0));
    const bool smooth = state.range(1) != 0;
    const auto frame = [&state, edge](int variant) {
        const QImage image = petFrame(variant);
        return state.range(2) != 0 ? image.scaled(edge, edge) : image;
    };
    const PetPlayback::AlphaSnapshot frames[] = {snapshotOf(frame(0), edge, smooth), snapshotOf(frame(6), edge, smooth)};
    WindowSilhouette last;
    int n = 0;
    qint64 bands = 0;
    for (auto _ : state) {
        WindowSilhouette next = silhouetteOf(frames[n++ & 1], QSize(edge, edge), 1.0);
        const bool changed = !(next == last);
        benchmark::DoNotOptimize(changed);
        bands += next.bands.size();
        last = std::move(next);
    }
    state.counters["bands"] = benchmark::Counter(double(bands), benchmark::Counter::kAvgIterations);
}

// A new frame with the same outline: computed, compared, nothing sent. (A frame presented again
// is recognised before this and costs nothing.)
void BM_SilhouetteUnchanged(benchmark::State &state)
{
    const int edge = int(state.range(0));
    const PetPlayback::AlphaSnapshot frame = snapshotOf(petFrame(0), edge, true);
    const WindowSilhouette last = silhouetteOf(frame, QSize(edge, edge), 1.0);
    for (auto _ : state) {
        const WindowSilhouette next = silhouetteOf(frame, QSize(edge, edge), 1.0);
        benchmark::DoNotOptimize(next == last);
    }
}

} // namespace

BENCHMARK(BM_FrameUploadPreparation)->Arg(320)->Arg(448);
BENCHMARK(BM_SilhouettePerFrame)->Args({320, 0, 0})->Args({320, 1, 0})->Args({448, 1, 0})->Args({320, 0, 1})->Args({320, 1, 1});
BENCHMARK(BM_SilhouetteUnchanged)->Arg(448);

BENCHMARK_MAIN();
