// One cursor poll of the pet window controller (cursor read, geometry check, snapshot copy and
// alpha hit test) beside its bare cursor read, on a shown pet window with a presented frame.
#include "PetWindowController.h"
#include "PetWindowRig.h"

#include <QCursor>
#include <QGuiApplication>
#include <QtCore/qtestsupport_core.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct Scene {
    PetTest::PetWindowRig rig;
    PetWindowController controller;
    bool ready = false;

    Scene()
    {
        if (!rig.waitForFrame() || !controller.attach(rig.window(), rig.sprite()))
            return;
        rig.window()->setPosition(100, 100);
        rig.window()->show();
        ready = QTest::qWaitFor([this] { return controller.geometryCommitted(); }, 10000);
    }
};

Scene *scene()
{
    static std::unique_ptr<Scene> instance = std::make_unique<Scene>();
    return instance->ready ? instance.get() : nullptr;
}

// Baseline: the global cursor read every poll starts with.
void BM_CursorPosOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QCursor::pos());
}

// The whole poll with the cursor over an opaque (0) or a transparent (1) pixel of the pet.
void BM_PollWithHitTest(benchmark::State &state)
{
    Scene *s = scene();
    if (!s) {
        state.SkipWithError("pet window did not present a frame");
        return;
    }
    const QPoint inWindow = state.range(0) == 0 ? s->rig.opaquePoint() : s->rig.transparentPoint();
    QCursor::setPos(s->rig.window()->position() + inWindow);
    s->controller.poll(); // the one native switch happens here, outside the timing
    const bool expectIgnoring = state.range(0) != 0;
    for (auto _ : state) {
        s->controller.poll();
        benchmark::DoNotOptimize(s->controller.ignoringMouse());
    }
    if (s->controller.ignoringMouse() != expectIgnoring)
        state.SkipWithError("poll did not reach the expected input state");
}

} // namespace

BENCHMARK(BM_CursorPosOnly);
BENCHMARK(BM_PollWithHitTest)->Arg(0)->Arg(1);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
