// From the shell's start-up to the farm window's first frame, in-process on the offscreen
// platform: the whole start-up of a normal run (backup session and coordinator lock, the stores
// over an existing storage root, the built-in content, the QML engine with the full farm window,
// the pet window) until the farm window reports frameSwapped, then the orderly teardown. The
// baseline, in the same run, is a bare ApplicationWindow of the same size loaded by a fresh QML
// engine until its first frame. Every iteration builds and destroys everything.
#include "ApplicationIdentity.h"
#include "ApplicationShell.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Runs the event loop until the window has presented a frame; false after 10 s.
bool waitForFirstFrame(QQuickWindow *window)
{
    QEventLoop loop;
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    window->requestUpdate();
    loop.exec();
    return swapped;
}

void shellStartToFirstFrame(benchmark::State &state)
{
    for (auto _ : state) {
        TamselApp::ApplicationShell shell(TamselApp::StartupOptions {});
        if (shell.start() != TamselApp::StartupReady) {
            state.SkipWithError("shell did not start");
            return;
        }
        if (!waitForFirstFrame(shell.farmWindow())) {
            state.SkipWithError("no frame from the farm window");
            return;
        }
    }
}

void bareQuickWindowToFirstFrame(benchmark::State &state)
{
    const QByteArray qml = "import QtQuick\nimport QtQuick.Controls\n"
                           "ApplicationWindow { width: 1120; height: 820; visible: true; color: \"#f5f3ea\" }\n";
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        engine.loadData(qml);
        auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                      : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window || !waitForFirstFrame(window)) {
            state.SkipWithError("no frame from the bare window");
            return;
        }
    }
}

BENCHMARK(bareQuickWindowToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(shellStartToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The storage root lives in a home of its own; after the first iteration it holds documents,
    // so the measured start is the everyday one, not the first run.
    QTemporaryDir home;
    const QString root = QDir(home.path()).canonicalPath();
    QDir().mkpath(root + "/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    TamselApp::prepareProcess();
    QApplication app(argc, argv);
    TamselApp::applyApplicationIdentity();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
