// The application controller over the shipped content and over snapshots with injected faults:
// installing each pack, the farm's actions, replacing and revoking snapshots, failed installations
// that keep the running pet, and the quiet mode and reduced motion driving the player.
#include "TamselApplication.h"

#include "Catalog.h"
#include "FarmStore.h"
#include "LocalTools.h"
#include "ProtectedSnapshot.h"
#include "SharedFrameStore.h"

#include "FakeSnapshot.h"
#include "FakeClock.h"
#include "TempRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using AppTest::FakeSnapshot;
using PetPlayback::PetPlaybackController;
using PetPlayback::SharedFrameStore;

namespace {

// TAMSEL_BUNDLE_DIR comes from the build and has to expand to a string literal, because
// QStringLiteral accepts nothing else.
const QString kBundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
const QString profile = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
const QString pet = QStringLiteral("6f1c2a9e-3b4d-4c5e-8f70-112233445566");
// The tests compare both messages word for word. This one is expected for a snapshot that is
// already invalid when offered; the next one for content that fails while it is being installed,
// even when there was no pet to keep.
const QString textCheckInstallation = QStringLiteral("塔森素材暂时无法读取，请检查安装文件。");
const QString textKeepCurrent = QStringLiteral("塔森素材暂时无法读取，继续保留当前可用素材。");

// Opens the shipped content afresh for the caller, so a test can hold two snapshots of the same
// content and revoke one while the other goes on reading.
std::shared_ptr<TamselResources::ResourceSnapshot> bundled()
{
    return TamselResources::ProtectedSnapshot::openBundled(kBundle);
}

// Reads the manifest straight from disk, past the snapshot classes, so that expectations do not
// depend on the code under test. A file that cannot be opened or parsed gives an empty object
// rather than a failure, so callers have to check for emptiness where it matters.
QJsonObject shippedManifest(const QString &pack)
{
    QFile file(kBundle + "/" + pack + "/manifest.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The clips a pack offers as buttons, straight from its manifest: previewable, not "idle".
QStringList previewableClips(const QString &pack)
{
    QStringList ids;
    const QJsonObject clips = shippedManifest(pack).value("clips").toObject();
    for (auto it = clips.begin(); it != clips.end(); ++it) {
        // A clip without a "previewable" entry counts as previewable, since toBool(true) supplies
        // the default; only an explicit false hides it.
        if (it.key() != "idle" && it.value().toObject().value("previewable").toBool(true))
            ids.append(it.key());
    }
    ids.sort();
    return ids;
}

// Sorted like previewableClips(), so comparing the two lists tests which actions are offered and
// not their order.
QStringList actionIds(const PetPlaybackController &player)
{
    QStringList ids;
    for (const QVariant &entry : player.actions())
        ids.append(entry.toMap().value("id").toString());
    ids.sort();
    return ids;
}

// Recomputes the store identity independently: the SHA-256, in hex, of a compact JSON array
// holding the schema tag, the content identity and the pack. Both packs of one snapshot therefore
// get different identities. The JSON is joined by hand without escaping, so the identity must not
// contain quotes or backslashes.
QString expectedStoreIdentity(const QString &identity, const QString &pack)
{
    const QByteArray json = "[\"tamsel-frame-store/v1\",\"" + identity.toUtf8() + "\",\"" + pack.toUtf8() + "\"]";
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

// The shipped H3 manifest with the idle clip's breathing frames moved, so that the rest frame is
// not frame 0: rest 10, peak 60 of 107 frames.
QByteArray breathingManifest()
{
    QJsonObject manifest = shippedManifest("H3");
    // Qt's JSON objects are values, so clips and idle are copies. The changes take effect only
    // because idle is put back into clips and clips back into the manifest.
    QJsonObject clips = manifest.value("clips").toObject();
    QJsonObject idle = clips.value("idle").toObject();
    idle.insert("breathRestFrame", 10);
    idle.insert("breathPeakFrame", 60);
    clips.insert("idle", idle);
    manifest.insert("clips", clips);
    return QJsonDocument(manifest).toJson(QJsonDocument::Compact);
}

// Ways to make an installation fail. EmptyIdentity is applied when the fake snapshot is created,
// the others through its state in failedInstallationKeepsTheRunningPet().
enum class Fault { ManifestMissing, ManifestGarbage, ManifestTooLarge, EmptyIdentity, EmptyReader, ReadThrows,
                   RevokedWhileBuilding };

} // namespace

// Lets Fault travel through QVariant as a column of the test data table. The macro has to stand at
// global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TamselApplicationTest : public QObject {
    Q_OBJECT

private:
    // Declared so that later members depend on earlier ones: app uses tools, and tools works in
    // the directory of root. Destruction in reverse order then matches cleanup().
    std::unique_ptr<TestSupport::TempRoot> root;
    TestSupport::FakeClock wall;
    // The breathing clock in seconds, read by tools through a lambda. It moves only when a test
    // adds to it.
    double breath = 100.0;
    // The player's clock in nanoseconds. Clips make no progress in time until a test advances it.
    qint64 playerNs = 0;
    std::unique_ptr<LocalTools> tools;
    std::unique_ptr<TamselApplication> app;

    // Hands the app a raw pointer to tools, so tools must exist first and outlive it. The starting
    // pack is taken from the saved settings, so a test that wants another pack or reduced motion
    // from the start saves that setting before calling this. A null snapshot is allowed.
    void makeApp(std::shared_ptr<TamselResources::ResourceSnapshot> snapshot)
    {
        app = std::make_unique<TamselApplication>(std::move(snapshot), pet, tools.get(), nullptr,
                                                  [this] { return playerNs; });
    }
    QString packSetting() const { return tools->settingsObject().value("petAssetPack").toString(); }
    // Calls the timer's work by its meta-object name, so a test moves breathing on at once instead
    // of waiting. A failing QVERIFY here leaves only this helper; the calling test is marked
    // failed but runs on.
    void tickBreathing() { QVERIFY(QMetaObject::invokeMethod(tools.get(), "tick")); }

private slots:
    // Runs before every test function and every data row, so saved settings, the farm and the two
    // clocks start afresh and no test sees another's pack choice.
    void init()
    {
        root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(root->isValid());
        breath = 100.0;
        playerNs = 0;
        tools = std::make_unique<LocalTools>(root->path(), profile, pet, wall.millis(), [this] { return breath; },
                                             false);
        QVERIFY(tools->healthy());
    }
    void cleanup()
    {
        // The order matters: app still refers to tools, and tools to files below root, so each is
        // released before what it depends on.
        app.reset();
        tools.reset();
        root.reset();
    }

    void installsEachShippedPack_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::newRow("H3") << "H3";
        QTest::newRow("OriginalVideo") << "OriginalVideo";
    }
    void installsEachShippedPack()
    {
        QFETCH(QString, pack);
        // Saved before the app exists, so this covers the constructor picking the pack from the
        // settings, not a later switch.
        QVERIFY(tools->setSetting("petAssetPack", pack));
        const auto snapshot = bundled();
        QVERIFY(snapshot->valid());
        makeApp(snapshot);

        QVERIFY(app->resourcesAvailable());
        QCOMPARE(app->pack(), pack);
        QCOMPARE(app->error(), QString());
        PetPlaybackController *player = app->player();
        QVERIFY(player);
        QCOMPARE(player->instanceID(), pet);
        QCOMPARE(player->action(), QStringLiteral("idle"));
        // Without this check an unreadable manifest would give an empty expected list, which a
        // player offering no actions would match.
        QVERIFY(!previewableClips(pack).isEmpty());
        QCOMPARE(actionIds(*player), previewableClips(pack));
        // The pet really draws from the shipped atlases.
        QTRY_VERIFY(player->displayedFrame() >= 0);

        const QJsonObject diagnostics = app->diagnostics();
        // keys() returns the names in sorted order, so the expected list is alphabetical, and an
        // added or dropped key fails the test.
        QCOMPARE(diagnostics.keys(), (QStringList{"accountEnabled", "error", "pack", "player", "product",
                                                  "resourcesAvailable", "store"}));
        QCOMPARE(diagnostics.value("product").toString(), QStringLiteral("pet-tamsel"));
        QCOMPARE(diagnostics.value("pack").toString(), pack);
        QCOMPARE(diagnostics.value("resourcesAvailable").toBool(), true);
        QCOMPARE(diagnostics.value("accountEnabled").toBool(), false);
        QCOMPARE(diagnostics.value("player").toObject().value("schema").toString(),
                 QStringLiteral("pet-playback-instance/v1"));
        const QJsonObject store = diagnostics.value("store").toObject();
        QCOMPARE(store.value("schema").toString(), QStringLiteral("pet-frame-store/v1"));
        QCOMPARE(store.value("contentIdentity").toString(), expectedStoreIdentity(snapshot->identity(), pack));

        // Choosing the pack already running changes nothing.
        QSignalSpy packChanged(app.get(), &TamselApplication::packChanged);
        QVERIFY(app->selectPack(pack));
        QCOMPARE(app->player(), player);
        QCOMPARE(packChanged.count(), 0);
    }

    void switchingPacksBuildsANewPlayer()
    {
        const auto snapshot = bundled();
        makeApp(snapshot);
        // QPointer turns null when its object is destroyed. The checks after the switch run
        // without an event loop in between, so they also require the old player and store to be
        // gone by the time selectPack() returns.
        QPointer<PetPlaybackController> oldPlayer = app->player();
        QPointer<SharedFrameStore> oldStore = app->frameStore();
        QVERIFY(oldPlayer && oldStore);
        QSignalSpy packChanged(app.get(), &TamselApplication::packChanged);

        // Pack names are matched exactly, including case, and a refused name announces nothing.
        QVERIFY(!app->selectPack("h3"));
        QVERIFY(!app->selectPack("originalvideo"));
        QVERIFY(!app->selectPack(""));
        QCOMPARE(packChanged.count(), 0);

        QVERIFY(app->selectPack("OriginalVideo"));
        QCOMPARE(app->pack(), QStringLiteral("OriginalVideo"));
        QCOMPARE(packSetting(), QStringLiteral("OriginalVideo"));
        // The switch also saves the setting, and a saved setting can itself trigger a switch. A
        // count of one shows that the two routes do not install or announce the pack twice.
        QCOMPARE(packChanged.count(), 1);
        QVERIFY(oldPlayer.isNull());
        QVERIFY(oldStore.isNull());
        QVERIFY(app->player());
        QCOMPARE(actionIds(*app->player()), previewableClips("OriginalVideo"));
        // The same content stays in use: switching packs revokes nothing.
        QVERIFY(snapshot->valid());
        QCOMPARE(app->snapshot(), snapshot);
        QCOMPARE(app->frameStore()->statistics().value("contentIdentity").toString(),
                 expectedStoreIdentity(snapshot->identity(), "OriginalVideo"));
    }

    void committedFarmActionsPlayTheMatchingClip()
    {
        makeApp(bundled());
        FarmStore farm(root->path(), profile, pet, wall.millis(), [] { return 0.5; });
        QVERIFY(farm.healthy());
        // Sender and receiver live in the same thread, so the slot runs before the farm call
        // returns and the action can be compared directly, without waiting.
        connect(&farm, &FarmStore::actionCommitted, app.get(), &TamselApplication::playFarmAction);
        PetPlaybackController *player = app->player();

        QVERIFY(farm.loosen(0));
        QCOMPARE(player->action(), QStringLiteral("loosen_soil"));
        QVERIFY(farm.sow(0, "radish"));
        QCOMPARE(player->action(), QStringLiteral("sow"));
        QVERIFY(farm.water(0));
        QCOMPARE(player->action(), QStringLiteral("water"));
        QTRY_VERIFY(player->playing());
        QCOMPARE(app->player(), player);

        // While the breathing exercise is shown the pet takes no farm action.
        QVERIFY(farm.loosen(1));
        QVERIFY(farm.sow(1, "radish"));
        tools->presentBreathing(true);
        // The farm still accepts and commits the watering during quiet; only the clip is withheld.
        QVERIFY(farm.water(1));
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(player->userPaused());
    }

    // Names that must not start a clip. "Water" shows that case counts, since "water" does play
    // when the farm sends it.
    void onlyFarmActionsPlay_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("harvest") << "harvest";
        QTest::newRow("a dance clip") << "dance_tamsel";
        QTest::newRow("upper case") << "Water";
        QTest::newRow("empty") << "";
    }
    void onlyFarmActionsPlay()
    {
        QFETCH(QString, action);
        makeApp(bundled());
        app->playFarmAction(action);
        // playFarmAction() reports nothing to its caller, so a refusal shows only in the pet
        // staying idle.
        QCOMPARE(app->player()->action(), QStringLiteral("idle"));
    }

    void replacingTheSnapshotRevokesTheOld()
    {
        const auto first = bundled();
        makeApp(first);
        // Taken before the replacement, because revoking a snapshot has to reach readers already
        // handed out and not merely stop new ones. The successful read beforehand proves that the
        // later failure comes from the revocation.
        const PetPlayback::ReaderFunction firstReader = first->reader("H3");
        QVERIFY(firstReader("manifest.json", TamselApplication::kManifestMaxBytes).ok());
        QPointer<PetPlaybackController> oldPlayer = app->player();
        QPointer<SharedFrameStore> oldStore = app->frameStore();
        QSignalSpy resourcesChanged(app.get(), &TamselApplication::resourcesChanged);

        // Serves the shipped files under another identity, which is enough for the app to treat it
        // as new content and rebuild the player and store.
        const auto second = FakeSnapshot::make("content-2", bundled());
        QVERIFY(app->setResources(second));
        QCOMPARE(resourcesChanged.count(), 1);
        QCOMPARE(app->snapshot(), second);
        QVERIFY(!first->valid());
        QVERIFY(!firstReader("manifest.json", TamselApplication::kManifestMaxBytes).ok());
        // Revocation covers the whole snapshot: a direct read outside the pack in use fails as
        // well.
        QVERIFY(!first->read("Rooms", "farm-sunny.png", 33554432).ok());
        QVERIFY(oldPlayer.isNull());
        QVERIFY(oldStore.isNull());
        QVERIFY(app->player());
        QCOMPARE(app->frameStore()->statistics().value("contentIdentity").toString(),
                 expectedStoreIdentity("content-2", "H3"));
        QTRY_VERIFY(app->player()->displayedFrame() >= 0);
    }

    void sameContentKeepsEverything()
    {
        const auto first = bundled();
        makeApp(first);
        PetPlaybackController *player = app->player();
        QSignalSpy packChanged(app.get(), &TamselApplication::packChanged);
        QSignalSpy stateChanged(app.get(), &TamselApplication::stateChanged);
        QSignalSpy resourcesChanged(app.get(), &TamselApplication::resourcesChanged);
        // A separate snapshot of identical content. The offer succeeds, yet the app stays with the
        // first one, and the unused one is not revoked, so its owner can go on using it.
        const auto again = bundled();
        QVERIFY(app->setResources(again));
        QCOMPARE(app->player(), player);
        QCOMPARE(app->snapshot(), first);
        QVERIFY(again->valid());
        // Adding the counts checks all three signals at once, as the sum is zero only if none was
        // sent.
        QCOMPARE(packChanged.count() + stateChanged.count() + resourcesChanged.count(), 0);
    }

    void snapshotRevokedElsewhereClearsAtTheNextAction()
    {
        const auto first = bundled();
        makeApp(first);
        // Guarded because the refused action below is expected to destroy the player, after which
        // a plain pointer would dangle.
        QPointer<PetPlaybackController> player = app->player();
        QSignalSpy resourcesChanged(app.get(), &TamselApplication::resourcesChanged);
        first->revoke();
        QVERIFY(!app->resourcesAvailable());
        // The refused action is where the app drops the player and the snapshot and announces the
        // change, once.
        QVERIFY(!app->playAction("stretch"));
        QVERIFY(player.isNull());
        QVERIFY(!app->player());
        QVERIFY(!app->snapshot());
        // The pack name outlives its content, so it still says what was last installed. It is
        // empty only when nothing has been installed yet, as controllerWithoutContent() shows.
        QCOMPARE(app->pack(), QStringLiteral("H3"));
        QCOMPARE(resourcesChanged.count(), 1);
        QVERIFY(!app->selectPack("OriginalVideo"));
    }

    void clearingAndEmptySnapshots()
    {
        const auto first = bundled();
        makeApp(first);
        QSignalSpy packChanged(app.get(), &TamselApplication::packChanged);
        QSignalSpy resourcesChanged(app.get(), &TamselApplication::resourcesChanged);
        // A null snapshot is a valid request to clear and returns true, whereas a revoked one is
        // refused below. The content held so far is revoked on the way.
        QVERIFY(app->setResources(nullptr));
        QVERIFY(!first->valid());
        QVERIFY(!app->player());
        QVERIFY(!app->frameStore());
        QVERIFY(!app->resourcesAvailable());
        QCOMPARE(app->pack(), QStringLiteral("H3"));
        QCOMPARE(packChanged.count(), 1);
        QCOMPARE(resourcesChanged.count(), 1);
        const QJsonObject diagnostics = app->diagnostics();
        QCOMPARE(diagnostics.value("player").toObject(), QJsonObject());
        QCOMPARE(diagnostics.value("store").toObject(), QJsonObject());
        QCOMPARE(diagnostics.value("resourcesAvailable").toBool(), false);

        app->clearResources(); // nothing held: nothing announced
        QCOMPARE(resourcesChanged.count(), 1);

        // An invalid snapshot is refused with the installation message; the next good one clears it.
        auto stale = FakeSnapshot::make("content-2", bundled());
        stale->revoke();
        QVERIFY(!app->setResources(stale));
        QCOMPARE(app->error(), textCheckInstallation);
        QVERIFY(app->setResources(bundled()));
        QCOMPARE(app->error(), QString());
        QVERIFY(app->player());
    }

    void controllerWithoutContent()
    {
        makeApp(nullptr);
        QVERIFY(!app->player());
        QVERIFY(!app->resourcesAvailable());
        QCOMPARE(app->pack(), QString());
        QVERIFY(!app->selectPack("H3"));
        QVERIFY(!app->playAction("idle"));
        // These calls return nothing to check. The point is that they pass without a player and
        // leave no error behind, including when quiet mode starts and ends.
        app->playFarmAction("water");
        app->rest();
        app->togglePause();
        tools->presentBreathing(true);
        tools->presentBreathing(false);
        QCOMPARE(app->error(), QString());
        QCOMPARE(app->diagnostics().value("player").toObject(), QJsonObject());
    }

    void failedInstallationKeepsTheRunningPet_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("manifest missing") << Fault::ManifestMissing << textKeepCurrent;
        QTest::newRow("manifest not a catalog") << Fault::ManifestGarbage << textKeepCurrent;
        QTest::newRow("manifest over 256 KiB") << Fault::ManifestTooLarge << textKeepCurrent;
        QTest::newRow("empty identity") << Fault::EmptyIdentity << textKeepCurrent;
        QTest::newRow("frame store refuses the reader") << Fault::EmptyReader << textKeepCurrent;
        QTest::newRow("read throws") << Fault::ReadThrows << textKeepCurrent;
        // A snapshot withdrawn during the installation is refused like the rest, but counts as no
        // fault of the content, so no message is expected.
        QTest::newRow("revoked while building") << Fault::RevokedWhileBuilding << QString();
    }
    void failedInstallationKeepsTheRunningPet()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        const auto first = bundled();
        makeApp(first);
        QPointer<PetPlaybackController> player = app->player();
        QPointer<SharedFrameStore> store = app->frameStore();
        const PetPlayback::ReaderFunction firstReader = first->reader("H3");

        auto next = FakeSnapshot::make(fault == Fault::EmptyIdentity ? QString() : "content-2", bundled());
        // A reference into the live fake, so faults set through it take effect on the next read.
        // They have to be in place before setResources() runs.
        FakeSnapshot::State &state = next->state();
        switch (fault) {
        case Fault::ManifestMissing: state.missing.insert("H3/manifest.json"); break;
        // Valid JSON with no clips in it, so the refusal has to come from the catalog check and
        // not from the JSON parser.
        case Fault::ManifestGarbage: state.files.insert("H3/manifest.json", R"({"clips":{}})"); break;
        case Fault::ManifestTooLarge: {
            QByteArray padded = shippedManifest("H3").isEmpty() ? QByteArray() : QJsonDocument(shippedManifest("H3")).toJson();
            // Pads to one byte over 256 KiB (262144): a manifest of 100000 bytes gets 162145
            // spaces. Trailing spaces keep the JSON valid, so size is the only reason to refuse
            // it.
            padded.append(QByteArray(262145 - padded.size(), ' '));
            state.files.insert("H3/manifest.json", padded);
            break;
        }
        case Fault::EmptyIdentity: break;
        case Fault::EmptyReader: state.emptyReader = true; break;
        case Fault::ReadThrows: state.throwing.insert("H3/manifest.json"); break;
        // Fires when the app asks for a reader, so the snapshot is still valid when offered and
        // lost halfway through. Capturing state by reference is fine because next outlives the
        // call.
        case Fault::RevokedWhileBuilding: state.onReader = [&state] { state.revoked = true; }; break;
        }

        QVERIFY(!app->setResources(next));
        QCOMPARE(app->error(), message);
        // A refused snapshot ends up revoked, so nothing can go on reading from content the app
        // turned down.
        QVERIFY(!next->valid());
        QCOMPARE(app->player(), player.data());
        QCOMPARE(app->frameStore(), store.data());
        // The two comparisons above would also pass if everything had become null; this makes sure
        // that the old player and store are still alive.
        QVERIFY(player && store);
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(player->status() != QStringLiteral("cleared"));
        QVERIFY(!store->isRevoked());
        QVERIFY(first->valid());
        QCOMPARE(app->snapshot(), first);
        QVERIFY(firstReader("manifest.json", TamselApplication::kManifestMaxBytes).ok());
        QCOMPARE(packSetting(), QStringLiteral("H3"));
        // Playing a new clip proves that the kept pet still works and is not just a leftover
        // object.
        QVERIFY(app->playAction("stretch"));
        QTRY_VERIFY(player->playing());
    }

    void failedPackSwitchKeepsTheHeldSnapshot()
    {
        auto snapshot = FakeSnapshot::make("content-1", bundled());
        // Only the second pack is broken, so the first installation with H3 succeeds.
        snapshot->state().throwing.insert("OriginalVideo/manifest.json");
        makeApp(snapshot);
        PetPlaybackController *player = app->player();
        QVERIFY(player);
        // Reached through the settings signal, as when the farm window saves the choice.
        QVERIFY(tools->setSetting("petAssetPack", "OriginalVideo"));
        QCOMPARE(app->pack(), QStringLiteral("H3"));
        QCOMPARE(app->player(), player);
        QCOMPARE(app->error(), textKeepCurrent);
        // Unlike a refused replacement, this snapshot is also the one feeding the running pet, so
        // a failed switch must not revoke it.
        QVERIFY(snapshot->valid());
        QCOMPARE(app->snapshot(), std::static_pointer_cast<TamselResources::ResourceSnapshot>(snapshot));

        // Second fault on the same snapshot: the read now succeeds but the manifest is not JSON.
        // The outcome has to be the same as for a read that throws.
        snapshot->state().throwing.clear();
        snapshot->state().files.insert("OriginalVideo/manifest.json", "not json");
        QVERIFY(!app->selectPack("OriginalVideo"));
        QCOMPARE(app->error(), textKeepCurrent);
        QVERIFY(snapshot->valid());
    }

    // With no earlier pet to fall back on, the app is left without a player, and the broken
    // snapshot is still revoked.
    void firstInstallationFailing()
    {
        auto broken = FakeSnapshot::make("content-1", bundled());
        broken->state().missing.insert("H3/manifest.json");
        makeApp(broken);
        QVERIFY(!app->player());
        QVERIFY(!app->resourcesAvailable());
        QCOMPARE(app->error(), textKeepCurrent);
        QVERIFY(!broken->valid());
    }

    void refusedPackSettingKeepsThePet()
    {
        makeApp(bundled());
        PetPlaybackController *player = app->player();
        // Another program rewrote the preferences: the pack choice cannot be saved.
        QFile file(tools->documentPath());
        QVERIFY(file.open(QIODevice::Append));
        // One extra space leaves the settings' meaning unchanged, but the file is no longer what
        // tools wrote, and that is enough for the save to be refused.
        file.write(" ");
        file.close();
        QVERIFY(!app->selectPack("OriginalVideo"));
        QCOMPARE(app->pack(), QStringLiteral("H3"));
        QCOMPARE(app->player(), player);
        // The refusal concerns the settings and not the content, so the content error stays empty.
        QCOMPARE(app->error(), QString());
    }

    void quietHoldsTheBreathingPose()
    {
        auto snapshot = FakeSnapshot::make("content-1", bundled());
        snapshot->state().files.insert("H3/manifest.json", breathingManifest());
        makeApp(snapshot);
        PetPlaybackController *player = app->player();
        QVERIFY(player);
        QVERIFY(!player->userPaused());

        // Shown but not started: the rest frame.
        tools->presentBreathing(true);
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(player->userPaused());
        // Frame 10 is the rest frame from breathingManifest(). Having moved it off 0 tells the
        // breathing pose apart from the first frame, which reduced motion uses later on.
        QTRY_COMPARE(player->displayedFrame(), 10);

        // The pet refuses every action while quiet.
        QVERIFY(!app->selectPack("OriginalVideo"));
        QVERIFY(!app->playAction("stretch"));
        // This call and the two after it return no result, so the unchanged action, pause, frame
        // and player below stand in for their refusal.
        app->togglePause();
        app->rest();
        app->playFarmAction("water");
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(player->userPaused());
        QCOMPARE(player->displayedFrame(), 10);
        QCOMPARE(app->player(), player);

        // The exercise breathes in to the peak frame in half a cycle of 8 s, and out again.
        tools->startBreathing();
        // Breathing in covers frames 10 to 60 in 4 s, so 2 s gives 35 and 4 s gives 60. Breathing
        // out goes forward through the end of the clip to frame 10 of the next round, 10 + 107 -
        // 60 = 57 frames; halfway, at 6 s, that is 60 + 28.5, shown as 88.
        const QList<QPair<double, int>> steps{{2.0, 35}, {2.0, 60}, {2.0, 88}};
        for (const auto &[seconds, frame] : steps) {
            // The clock moves before the tick, because the tick works out the pose from the time
            // it reads.
            breath += seconds;
            tickBreathing();
            QVERIFY(player->userPaused());
            QTRY_COMPARE(player->displayedFrame(), frame);
        }

        // Reduced motion keeps the rest frame throughout.
        QVERIFY(tools->setSetting("reduceMotion", true));
        QTRY_COMPARE(player->displayedFrame(), 10);
        breath += 2.0;
        tickBreathing();
        QTRY_COMPARE(player->displayedFrame(), 10);

        // Quiet over with reduced motion on: the idle pet stands still on its first frame.
        tools->resetBreathing();
        tools->presentBreathing(false);
        // The pause outlasts quiet mode because reduced motion now holds the pet, on frame 0
        // instead of the breathing rest frame.
        QVERIFY(player->userPaused());
        QTRY_COMPARE(player->displayedFrame(), 0);

        // Reduced motion off: back to the idle loop.
        QVERIFY(tools->setSetting("reduceMotion", false));
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(!player->userPaused());
        QVERIFY(!player->userPaused());
    }

    void quietEndingReleasesTheHold()
    {
        makeApp(bundled());
        PetPlaybackController *player = app->player();
        tools->presentBreathing(true);
        QVERIFY(player->userPaused());
        // With reduced motion off, nothing else holds the pet, so the pause set by quiet mode has
        // to go with it and actions are accepted again.
        tools->presentBreathing(false);
        QCOMPARE(player->action(), QStringLiteral("idle"));
        QVERIFY(!player->userPaused());
        QVERIFY(app->playAction("stretch"));
        QCOMPARE(player->action(), QStringLiteral("stretch"));
    }

    void reducedMotionHoldsTheIdlePetAgainAfterAnAction()
    {
        QVERIFY(tools->setSetting("reduceMotion", true));
        makeApp(bundled());
        PetPlaybackController *player = app->player();
        QVERIFY(player->userPaused());
        QTRY_COMPARE(player->displayedFrame(), 0);

        // Reduced motion stops the idle loop only; an action the user asks for still plays.
        QVERIFY(app->playAction("water"));
        QCOMPARE(player->action(), QStringLiteral("water"));
        // Waits for the clip to be running before the clock jumps, so that the jump counts towards
        // the clip.
        QTRY_VERIFY(player->playing());
        // 48 frames at 24 fps last 2 s, so 3 s is safely past the end and the pet returns to idle,
        // where the hold has to be set again.
        playerNs += 3'000'000'000; // "water" runs 48 frames at 24 fps
        QTRY_COMPARE(player->action(), QStringLiteral("idle"));
        QTRY_VERIFY(player->userPaused());
        QTRY_COMPARE(player->displayedFrame(), 0);
    }

    void packChosenWhileQuietIsAppliedWhenQuietEnds()
    {
        makeApp(bundled());
        tools->presentBreathing(true);
        // Saving the setting succeeds during quiet while the running pack stays; selectPack()
        // would be refused outright at this point.
        QVERIFY(tools->setSetting("petAssetPack", "OriginalVideo"));
        QCOMPARE(app->pack(), QStringLiteral("H3"));

        tools->presentBreathing(false);
        // Polled, since the postponed switch need not be finished when presentBreathing() returns.
        QTRY_COMPARE(app->pack(), QStringLiteral("OriginalVideo"));
        QCOMPARE(packSetting(), QStringLiteral("OriginalVideo"));
        QCOMPARE(app->player()->action(), QStringLiteral("idle"));
        QCOMPARE(app->error(), QString());
    }

    void contentUpdateKeepsTheUsersPause_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("paused") << true;
        QTest::newRow("playing") << false;
    }
    // The pause is the user's choice and not a property of one player, so it has to carry over to
    // the player built for new content, and a playing pet must not come back paused.
    void contentUpdateKeepsTheUsersPause()
    {
        QFETCH(bool, paused);
        makeApp(bundled());
        if (paused)
            app->togglePause();
        QCOMPARE(app->player()->userPaused(), paused);
        // Guarded: the old player may be gone, and a new one can be given its address.
        QPointer<PetPlaybackController> before = app->player();
        QVERIFY(app->setResources(FakeSnapshot::make("content-2", bundled())));
        // If the old player has been destroyed, before.data() is null and differs from the new
        // one; if it still exists, the addresses have to differ.
        QVERIFY(app->player() && app->player() != before.data());
        QCOMPARE(app->player()->userPaused(), paused);
        QCOMPARE(app->player()->paused(), paused);
    }

    void windowsFollowEveryNewPlayer()
    {
        auto farmWindow = std::make_unique<QQuickWindow>();
        auto petWindow = std::make_unique<QQuickWindow>();
        makeApp(nullptr);
        // Windows given before any content are attached once a pet exists.
        app->attachWindow(farmWindow.get());
        app->attachDesktopWindow(petWindow.get());
        QVERIFY(app->setResources(bundled()));
        // Asks app for its player on each call, so after a switch it reports on the new player and
        // not on the one it replaced.
        const auto attached = [this] {
            return app->player()->diagnostics().value("lifecycle").toObject().value("attached").toBool();
        };
        QVERIFY(attached());

        QVERIFY(app->selectPack("OriginalVideo"));
        QVERIFY(attached());

        // A window that is gone is not handed to the next player.
        farmWindow.reset();
        QVERIFY(app->setResources(FakeSnapshot::make("content-2", bundled())));
        QVERIFY(!attached());
        petWindow.reset();
        // With both windows gone, building a player still has to work.
        QVERIFY(app->selectPack("H3"));
        QVERIFY(app->player());
    }

    void restAndPauseDriveThePlayer()
    {
        makeApp(bundled());
        PetPlaybackController *player = app->player();
        // Gives rest() something to end; from idle, the last check would pass even if rest() did
        // nothing.
        QVERIFY(app->playAction("stretch"));
        app->togglePause();
        QVERIFY(player->userPaused());
        app->togglePause();
        QVERIFY(!player->userPaused());
        app->rest();
        QCOMPARE(player->action(), QStringLiteral("idle"));
    }
};

// Supplies main() with a Qt application, which the windows above need. The .moc include after it
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TamselApplicationTest)
#include "tst_tamsel_application.moc"
