// From the shell's start-up to the farm window's first frame, in-process on the offscreen
// platform: the whole start-up of a normal run (backup session and coordinator lock, the stores
// over an existing storage root, the built-in content, the QML engine with the full farm window,
// the pet window) until the farm window reports frameSwapped, then the orderly teardown. The
// baseline, in the same run, is a bare ApplicationWindow of the same size loaded by a fresh QML
// engine until its first frame. Every iteration builds and destroys everything.
#include "ApplicationIdentity.h"
#include "ApplicationShell.h"

#ifdef TAMSEL_TEST_SERVICES
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"
#endif

#include <QApplication>
#include <QStandardPaths>
#include <QDir>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

#ifdef TAMSEL_TEST_SERVICES
// The content signing key of this run, trusted from the first start on: every start, the one with
// an empty cache too, makes the cache under the key it trusts, and a cache made under another key
// is kept and refused.
const TamselRelease::ReleaseKey &contentKey()
{
    static const TamselRelease::ReleaseKey key = [] {
        TamselRelease::ReleaseKey made = TamselRelease::ReleaseKey::generate();
        qputenv("TAMSEL_TEST_CONTENT_KEY", made.publicKey().toBase64());
        return made;
    }();
    return key;
}

// Puts the shipped content into the content cache as an activated release, so every start of the
// shell restores it: verifying and hashing it on the worker while the window comes up. Returns
// why it could not, or nothing.
std::string cacheActivatedRelease()
{
    const TamselRelease::ReleaseKey &key = contentKey();
    const QString bundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
    const QByteArray document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundle, 7, 17), key);
    const QString scope = TamselUpdates::contentDeviceScope();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/updates/qt-release-pet-tamsel-v1/content-v1");
    if (scope.isEmpty() || !QDir().mkpath(base))
        return "no content cache folder";
    try {
        TamselUpdates::ContentUpdateStore store({base + QLatin1Char('/') + scope, scope, 17, 1});
        const QString id = TamselUpdates::makeReleaseID(document, 7);
        const QString directory = base + QLatin1Char('/') + scope + QStringLiteral("/releases/") + id;
        QDir().mkpath(directory);
        QFile release(directory + QStringLiteral("/release.json"));
        if (!release.open(QIODevice::WriteOnly) || release.write(document) != document.size())
            return "release document not written";
        release.close();
        for (const QString module : {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}) {
            QDir().mkpath(directory + QLatin1Char('/') + module);
            for (const QString &name : QDir(bundle + QLatin1Char('/') + module).entryList(QDir::Files))
                QFile::copy(bundle + QLatin1Char('/') + module + QLatin1Char('/') + name,
                            directory + QLatin1Char('/') + module + QLatin1Char('/') + name);
        }
        TamselUpdates::ResourceGateway gateway(scope);
        const auto session = gateway.begin();
        store.activate(store.openCachedRelease(id, session), session);
        return {};
    } catch (const std::exception &error) {
        return error.what();
    }
}

void shellStartWithActivatedRelease(benchmark::State &state)
{
    static const std::string failure = cacheActivatedRelease();
    if (!failure.empty()) {
        state.SkipWithError(("could not cache a release: " + failure).c_str());
        return;
    }
    shellStartToFirstFrame(state);
}
#endif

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
#ifdef TAMSEL_TEST_SERVICES
BENCHMARK(shellStartWithActivatedRelease)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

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
#ifdef TAMSEL_TEST_SERVICES
    contentKey();
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
