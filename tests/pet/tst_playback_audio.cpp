// Sound of the playback controller: the in-memory player, its readiness and time-out, the output
// binding, volume, the offset of sound turned on part-way, and late answers. The controller runs on
// a hand-moved clock; outputs come from a fake source, so no sound server is needed.
#include "AudioOutputSource.h"
#include "HangLimits.h"
#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "SharedFrameStore.h"

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QMediaPlayer>
#include <QPointer>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>

using namespace PetPlayback;
using PetTest::clipSpec;
using PetTest::PetPackFixture;

namespace {

constexpr qint64 kMs = 1'000'000;
constexpr qint64 kAppBudget = 83'886'080;

// 16-bit mono PCM at 8 kHz: a quiet 440 Hz tone of the given length.
QByteArray toneWav(int ms)
{
    const int rate = 8000;
    const int samples = rate * ms / 1000;
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(6000 * std::sin(2 * std::numbers::pi * 440 * i / rate)), data.data() + 2 * i);
    QByteArray wav;
    const auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    const auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF");
    u32(36 + data.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(data.size());
    return wav + data;
}

PetPackFixture audioPack()
{
    PetPackFixture pack(32);
    pack.files().insert("sing.wav", toneWav(400));
    pack.files().insert("chant.wav", toneWav(2000));
    pack.files().insert("march.wav", toneWav(3000));
    pack.files().insert("mumble.wav", "RIFF-but-not-a-sound-at-all");
    pack.addClip(clipSpec("idle", 4, 4, true, 2, 0, {}));
    pack.addClip(clipSpec("sing", 4, 10, false, 4, 0, "sing.wav"));       // 0.4 s, once
    pack.addClip(clipSpec("chant", 24, 12, true, 8, 2.0, "chant.wav"));   // loops every 2 s
    pack.addClip(clipSpec("march", 30, 10, false, 0, 3.0, "march.wav"));  // 3 s, once
    pack.addClip(clipSpec("mumble", 4, 10, false, 4, 0, "mumble.wav"));   // bytes no decoder takes
    return pack;
}

AudioOutputDevice fakeDevice(const char *id)
{
    AudioOutputDevice device;
    device.id = id;
    device.description = QString::fromLatin1(id);
    return device; // null Qt handle: the backend's default device
}

// Outputs the test sets by hand; `notify` plays the system's change notice.
class FakeOutputSource : public AudioOutputSource {
public:
    QList<AudioOutputDevice> list{fakeDevice("speakers")};
    AudioOutputDevice preferred = fakeDevice("speakers");

    QList<AudioOutputDevice> outputs() const override { return list; }
    AudioOutputDevice defaultOutput() const override { return preferred; }
    void notify() { emit outputsChanged(); }
};

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct Rig {
    explicit Rig(const PetPackFixture &fixture = audioPack())
        : pack(fixture)
        , store(std::make_unique<SharedFrameStore>(pack.reader(), "fixture", nullptr, kAppBudget))
        , player(std::make_unique<PetPlaybackController>(store.get(), pack.catalog(), "pet", nullptr,
                                                         [this] { return nowNs; }))
    {
        player->setAudioOutputSourceFactory([this] {
            auto *made = new FakeOutputSource;
            source = made;
            return made;
        });
    }

    // Plays the action and waits until its clock runs (or it is paused at its start).
    bool start(const QString &id)
    {
        if (!player->playAction(id))
            return false;
        if (!QTest::qWaitFor([&] { return player->status() != QLatin1String("loading"); }, TestSupport::kWorkerLimitMs))
            return false;
        runStart = nowNs;
        return true;
    }
    void at(qint64 ms) { nowNs = runStart + ms * kMs; }
    quint64 audioGeneration() const { return quint64(player->diagnostics().value("audioGeneration").toDouble()); }
    QString warning() const { return player->diagnostics().value("audioWarning").toString(); }
    bool inMemory() const { return player->diagnostics().value("audioInMemory").toBool(); }
    // Hands the controller the sound of the pending request at once, as the store would later.
    void answer(const QByteArray &bytes, const QString &error = {})
    {
        emit store->audioReady("pet", audioGeneration(), bytes, error);
    }
    // Runs `seen` with each new player as it is made inside the store's answer.
    void onPlayerMade(QObject *context, std::function<void(QMediaPlayer *)> seen)
    {
        QObject::connect(store.get(), &SharedFrameStore::audioReady, context, [this, seen = std::move(seen)] {
            if (QMediaPlayer *media = player->mediaPlayer(); media && media != lastSeen) {
                lastSeen = media;
                seen(media);
            }
        });
    }
    // Cuts the current player's reports off, as if its backend never answered.
    void silenceBackend() { QObject::disconnect(player->mediaPlayer(), nullptr, player.get(), nullptr); }

    qint64 nowNs = 1'000 * kMs;
    qint64 runStart = 0;
    PetPackFixture pack;
    std::unique_ptr<SharedFrameStore> store;
    std::unique_ptr<PetPlaybackController> player;
    QPointer<FakeOutputSource> source;
    QMediaPlayer *lastSeen = nullptr;
};

bool sawState(const QSignalSpy &spy, QMediaPlayer::PlaybackState state)
{
    for (const QList<QVariant> &args : spy)
        if (args.at(0).value<QMediaPlayer::PlaybackState>() == state)
            return true;
    return false;
}

} // namespace

class TestPlaybackAudio : public QObject {
    Q_OBJECT
private slots:
    void soundStartsWithTheClock();
    void clockWaitsForTheSoundUntilTimeOut();
    void bufferSizeRule_data();
    void bufferSizeRule();
    void playerErrorLeavesTheRunSilent();
    void errorIsFinalForThatPlayer();
    void soundTurnedOnPartWayJoinsAtTheRunPosition_data();
    void soundTurnedOnPartWayJoinsAtTheRunPosition();
    void pauseSeekAndSuspensionMoveTheSound();
    void resetsDropThePlayer_data();
    void resetsDropThePlayer();
    void failedRunStaysSilent();
    void staleStoreAnswersAreIgnored();
    void latePlayerReportsAreDropped_data();
    void latePlayerReportsAreDropped();
    void volumeAndMuteFollowTheOutput();
    void exhaustedRouteBudgetWarns();
};

void TestPlaybackAudio::soundStartsWithTheClock()
{
    Rig rig;
    rig.player->setAudioEnabled(true);
    // Whether the sound was ready in the very step the clock started.
    bool readyAtStart = false;
    std::unique_ptr<QSignalSpy> states;
    QObject scope; // ends the watch before what it writes to
    rig.onPlayerMade(&scope, [&](QMediaPlayer *made) {
        states = std::make_unique<QSignalSpy>(made, &QMediaPlayer::playbackStateChanged);
    });
    connect(rig.player.get(), &PetPlaybackController::stateChanged, &scope, [&] {
        if (rig.player->status() == QLatin1String("playing") && !readyAtStart)
            readyAtStart = rig.player->readyToStart();
    });
    QVERIFY(rig.start("sing"));
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    QCOMPARE(rig.warning(), QString());
    QVERIFY(readyAtStart);
    QVERIFY(states);
    QTRY_VERIFY(sawState(*states, QMediaPlayer::PlayingState)); // started with the clock
    QVERIFY(rig.inMemory());
    QVERIFY(rig.pack.log()->snapshot().contains("sing.wav"));

    QMediaPlayer *media = rig.player->mediaPlayer();
    QVERIFY(media);
    QCOMPARE(media->source(), QUrl("memory:///sing.wav"));
    QCOMPARE(media->loops(), 1);
    QVERIFY(media->audioOutput());
    QVERIFY(qFuzzyCompare(media->audioOutput()->volume(), 0.35f));

    const QJsonObject route = rig.player->diagnostics().value("audioRoute").toObject();
    QCOMPARE(route.value("schema").toString(), QStringLiteral("pet-audio-device-binding/v2"));
    QCOMPARE(route.value("ownerInstanceID").toString(), QStringLiteral("pet"));
    QCOMPARE(route.value("bound").toBool(), true);
    QCOMPARE(route.value("deviceIdSha256").toString(), sha256Hex("speakers"));
    const QJsonArray events = route.value("events").toArray();
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().toObject().value("event").toString(), QStringLiteral("output.bound-fresh"));
    QCOMPARE(qint64(events.last().toObject().value("currentGeneration").toDouble()), qint64(rig.audioGeneration()));

    // With the sound ready and the last frame shown, the run is a success; "idle" then drops the sound.
    QSignalSpy completed(rig.player.get(), &PetPlaybackController::playbackCompleted);
    rig.at(350);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    rig.at(400);
    QTRY_COMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), true);
    QCOMPARE(rig.player->action(), QStringLiteral("idle"));
    QVERIFY(!rig.player->mediaPlayer());
    QVERIFY(!rig.inMemory());
    QCOMPARE(rig.player->diagnostics().value("audioRoute").toObject(), QJsonObject());

    // A looping clip's sound loops too.
    QVERIFY(rig.start("chant"));
    QVERIFY(rig.player->mediaPlayer());
    QCOMPARE(rig.player->mediaPlayer()->loops(), int(QMediaPlayer::Infinite));
}

void TestPlaybackAudio::clockWaitsForTheSoundUntilTimeOut()
{
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.player->playAction("chant"));
    rig.answer(toneWav(2000)); // the store's own answer comes later and finds nothing waiting
    QVERIFY(rig.player->mediaPlayer());
    rig.silenceBackend();
    const qint64 preparedAt = rig.nowNs;

    QTRY_COMPARE(rig.player->displayedFrame(), 0);
    QTest::qWait(50);
    QCOMPARE(rig.player->status(), QStringLiteral("loading")); // picture up, sound not loaded
    QVERIFY(!rig.player->readyToStart());

    rig.nowNs = preparedAt + 5'000 * kMs; // exactly 5 s is still within the limit
    QTest::qWait(30);
    QCOMPARE(rig.player->status(), QStringLiteral("loading"));
    QVERIFY(rig.player->mediaPlayer());

    QSignalSpy states(rig.player.get(), &PetPlaybackController::stateChanged);
    rig.nowNs = preparedAt + 5'000 * kMs + 1;
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));
    QCOMPARE(rig.warning(), QStringLiteral("Audio preparation timed out"));
    QVERIFY(!rig.player->mediaPlayer());
    QVERIFY(!rig.inMemory());
    QVERIFY(states.size() >= 1);
    // The picture goes on from the moment the sound gave up.
    rig.nowNs += 250 * kMs;
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
}

void TestPlaybackAudio::bufferSizeRule_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << qsizetype(0) << false;
    QTest::newRow("one byte") << qsizetype(1) << true;
    QTest::newRow("one byte over 32 MiB") << qsizetype(33'554'433) << false;
}

void TestPlaybackAudio::bufferSizeRule()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, accepted);
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.player->playAction("sing"));
    rig.answer(QByteArray(size, 'x'));
    QCOMPARE(rig.inMemory(), accepted);
    QCOMPARE(rig.player->mediaPlayer() != nullptr, accepted);
    if (accepted)
        return;
    QCOMPARE(rig.warning(), QStringLiteral("Audio buffer size invalid"));
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));
    QVERIFY(!rig.player->readyToStart());
}

void TestPlaybackAudio::playerErrorLeavesTheRunSilent()
{
    Rig rig;
    std::unique_ptr<QSignalSpy> errors;
    QObject scope;
    rig.onPlayerMade(&scope, [&](QMediaPlayer *made) {
        errors = std::make_unique<QSignalSpy>(made, &QMediaPlayer::errorOccurred);
    });
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.start("mumble"));
    QTRY_VERIFY(!rig.warning().isEmpty());
    QVERIFY(rig.player->mediaPlayer()); // it stays until the next reset
    QVERIFY(errors && !errors->isEmpty());
    QCOMPARE(rig.warning(), errors->first().at(1).toString()); // the first error the player gave
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    QCOMPARE(rig.player->error(), QString());

    QSignalSpy completed(rig.player.get(), &PetPlaybackController::playbackCompleted);
    rig.at(350);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    rig.at(400);
    QTRY_COMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(2).toBool(), false);
}

void TestPlaybackAudio::errorIsFinalForThatPlayer()
{
    // A backend may still report loaded media after its error; that player stays silent.
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.player->playAction("sing"));
    rig.answer(toneWav(400));
    QMediaPlayer *media = rig.player->mediaPlayer();
    QVERIFY(media);
    emit media->errorOccurred(QMediaPlayer::FormatError, "decoder gave up");
    emit media->mediaStatusChanged(QMediaPlayer::LoadedMedia);
    rig.silenceBackend(); // what was already reported still arrives
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));
    QTest::qWait(30);
    QCOMPARE(rig.warning(), QStringLiteral("decoder gave up"));
    QVERIFY(!rig.player->readyToStart());
    QCOMPARE(rig.player->mediaPlayer(), media);
    QVERIFY(media->playbackState() != QMediaPlayer::PlayingState);
}

void TestPlaybackAudio::soundTurnedOnPartWayJoinsAtTheRunPosition_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<qint64>("positionMs");
    QTest::newRow("looping, second round") << "chant" << 3500 << true << qint64(1500);
    QTest::newRow("looping, exact round") << "chant" << 4000 << true << qint64(0);
    QTest::newRow("once") << "march" << 1250 << true << qint64(1250);
    QTest::newRow("looping, playing") << "chant" << 3500 << false << qint64(1500);
}

void TestPlaybackAudio::soundTurnedOnPartWayJoinsAtTheRunPosition()
{
    QFETCH(QString, action);
    QFETCH(int, runMs);
    QFETCH(bool, paused);
    QFETCH(qint64, positionMs);
    Rig rig;
    QVERIFY(rig.start(action));
    rig.at(runMs); // the run's clock stands still here unless the test moves it
    if (paused)
        rig.player->pause();

    // Catch the player as it is made to watch what it is told.
    std::unique_ptr<QSignalSpy> states;
    qint64 positionAtReady = -1;
    QObject scope; // its queued calls go with it, before what they write to
    rig.onPlayerMade(&scope, [&](QMediaPlayer *media) {
        states = std::make_unique<QSignalSpy>(media, &QMediaPlayer::playbackStateChanged);
        connect(media, &QMediaPlayer::mediaStatusChanged, &scope, [&, media] {
            // Posted after the controller's own queued report: runs once that has been handled.
            QMetaObject::invokeMethod(&scope, [&, media] {
                if (positionAtReady < 0 && rig.player->mediaPlayer() == media && rig.player->readyToStart())
                    positionAtReady = media->position();
            }, Qt::QueuedConnection);
        });
    });
    rig.player->setAudioEnabled(true);
    QTRY_VERIFY(rig.player->readyToStart());
    QTRY_VERIFY(positionAtReady >= 0);
    QCOMPARE(positionAtReady, positionMs);
    QVERIFY(states);
    if (paused) {
        QTest::qWait(50);
        QVERIFY(!sawState(*states, QMediaPlayer::PlayingState));
        QCOMPARE(rig.player->mediaPlayer()->position(), positionMs);
        rig.player->resume();
    }
    QTRY_VERIFY(sawState(*states, QMediaPlayer::PlayingState));
}

void TestPlaybackAudio::pauseSeekAndSuspensionMoveTheSound()
{
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.start("march"));
    QMediaPlayer *media = rig.player->mediaPlayer();
    QVERIFY(media);
    QSignalSpy states(media, &QMediaPlayer::playbackStateChanged);

    rig.player->pause();
    QTRY_VERIFY(sawState(states, QMediaPlayer::PausedState));
    QVERIFY(rig.player->seekTo(1200));
    QCOMPARE(media->position(), 1200);
    states.clear();
    rig.player->resume();
    QTRY_VERIFY(sawState(states, QMediaPlayer::PlayingState));

    states.clear();
    rig.player->setSuspended(true);
    QCOMPARE(rig.player->status(), QStringLiteral("paused"));
    QTRY_VERIFY(sawState(states, QMediaPlayer::PausedState));
    states.clear();
    rig.player->setSuspended(false);
    QTRY_VERIFY(sawState(states, QMediaPlayer::PlayingState));
    QCOMPARE(rig.player->mediaPlayer(), media); // the same sound throughout
}

void TestPlaybackAudio::resetsDropThePlayer_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("audio turned off") << "off";
    QTest::newRow("hold") << "hold";
    QTest::newRow("stop") << "stop";
    QTest::newRow("clear") << "clear";
    QTest::newRow("store revoked") << "revoke";
}

void TestPlaybackAudio::resetsDropThePlayer()
{
    QFETCH(QString, step);
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.start("march"));
    QPointer<QMediaPlayer> media = rig.player->mediaPlayer();
    QVERIFY(media);
    const quint64 generation = rig.audioGeneration();
    rig.at(300);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);

    if (step == "off")
        rig.player->setAudioEnabled(false);
    else if (step == "hold")
        QVERIFY(rig.player->holdFrame("idle", 1));
    else if (step == "stop")
        rig.player->stop();
    else if (step == "clear")
        rig.player->clear();
    else
        rig.store->revoke();
    QVERIFY(media.isNull());
    QVERIFY(!rig.player->mediaPlayer());
    QVERIFY(!rig.inMemory());
    QVERIFY(rig.audioGeneration() > generation);
    QCOMPARE(rig.warning(), QString());
    if (step == "off") {
        // The picture goes on without the sound.
        QCOMPARE(rig.player->action(), QStringLiteral("march"));
        rig.at(500);
        QTRY_COMPARE(rig.player->displayedFrame(), 5);
        QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    }
    QTest::qWait(30);
    QVERIFY(!rig.player->mediaPlayer());
}

void TestPlaybackAudio::failedRunStaysSilent()
{
    PetPackFixture pack = audioPack();
    pack.files()["march.png"] = "broken";
    Rig rig(pack);
    QVERIFY(rig.player->playAction("march"));
    QTRY_COMPARE(rig.player->status(), QStringLiteral("error"));
    rig.player->setAudioEnabled(true);
    QTest::qWait(50);
    QVERIFY(!rig.pack.log()->snapshot().contains("march.wav"));
    QVERIFY(!rig.player->mediaPlayer());
    // A new run picks the sound up again.
    QVERIFY(rig.player->playAction("sing"));
    QTRY_VERIFY(rig.player->mediaPlayer());
}

void TestPlaybackAudio::staleStoreAnswersAreIgnored()
{
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.player->playAction("sing"));
    const quint64 generation = rig.audioGeneration();
    emit rig.store->audioReady("other", generation, toneWav(400), QString());
    emit rig.store->audioReady("pet", generation - 1, toneWav(400), QString());
    emit rig.store->audioReady("pet", generation - 1, QByteArray(), "late failure");
    QVERIFY(!rig.player->mediaPlayer());
    QCOMPARE(rig.warning(), QString());
    // Still waiting: the answer of the current generation is taken.
    rig.answer(QByteArray(), "Audio read size invalid");
    QCOMPARE(rig.warning(), QStringLiteral("Audio read size invalid"));
    // Once answered, a repeat of the same generation changes nothing.
    rig.answer(toneWav(400));
    QVERIFY(!rig.player->mediaPlayer());
    QCOMPARE(rig.warning(), QStringLiteral("Audio read size invalid"));
}

void TestPlaybackAudio::latePlayerReportsAreDropped_data()
{
    QTest::addColumn<bool>("report_is_error");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("ready, current player") << false << false;
    QTest::newRow("ready, player replaced") << false << true;
    QTest::newRow("error, current player") << true << false;
    QTest::newRow("error, player replaced") << true << true;
}

void TestPlaybackAudio::latePlayerReportsAreDropped()
{
    QFETCH(bool, report_is_error);
    QFETCH(bool, replaced);
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.player->playAction("chant"));
    rig.answer(toneWav(2000));
    QMediaPlayer *first = rig.player->mediaPlayer();
    QVERIFY(first);
    // Reported by the first player, not yet delivered.
    if (report_is_error)
        emit first->errorOccurred(QMediaPlayer::ResourceError, "first player failed");
    else
        emit first->mediaStatusChanged(QMediaPlayer::LoadedMedia);
    rig.silenceBackend();
    if (replaced) {
        rig.player->setAudioEnabled(false);
        rig.player->setAudioEnabled(true);
        rig.answer(toneWav(2000));
        QVERIFY(rig.player->mediaPlayer());
        rig.silenceBackend();
    }
    QTRY_COMPARE(rig.player->displayedFrame(), 0);
    QTest::qWait(50);
    if (!replaced) {
        QCOMPARE(rig.player->status(), QStringLiteral("playing"));
        QCOMPARE(rig.warning(), report_is_error ? QStringLiteral("first player failed") : QString());
        QCOMPARE(rig.player->readyToStart(), !report_is_error);
        return;
    }
    QCOMPARE(rig.player->status(), QStringLiteral("loading"));
    QCOMPARE(rig.warning(), QString());
    QVERIFY(!rig.player->readyToStart());
}

void TestPlaybackAudio::volumeAndMuteFollowTheOutput()
{
    Rig rig;
    rig.player->setVolume(0.6f); // before any player: the next output takes it
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.start("chant"));
    QMediaPlayer *media = rig.player->mediaPlayer();
    QVERIFY(media && media->audioOutput());
    QVERIFY(qFuzzyCompare(media->audioOutput()->volume(), 0.6f));

    const QList<QPair<float, float>> volumes{{0.25f, 0.25f},
                                             {1.5f, 1.0f},
                                             {-1.0f, 0.0f},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto &[given, applied] : volumes) {
        rig.player->setVolume(given);
        QCOMPARE(media->audioOutput()->volume(), applied);
    }

    // Mute and volume set on the output survive a change of the default output.
    rig.player->setVolume(0.4f);
    media->audioOutput()->setMuted(true);
    const QPointer<QAudioOutput> before = media->audioOutput();
    QVERIFY(rig.source);
    rig.source->list.append(fakeDevice("headphones"));
    rig.source->preferred = fakeDevice("headphones");
    rig.nowNs += 600 * kMs;
    rig.source->notify();
    rig.nowNs += 200 * kMs; // the binding's wait has passed on the controller's clock
    QTRY_COMPARE(rig.player->diagnostics().value("audioRoute").toObject().value("deviceIdSha256").toString(),
                 sha256Hex("headphones"));
    QVERIFY(before);
    QCOMPARE(media->audioOutput(), before.data()); // re-pointed, not replaced
    QVERIFY(media->audioOutput()->isMuted());
    QVERIFY(qFuzzyCompare(media->audioOutput()->volume(), 0.4f));
    QCOMPARE(rig.player->diagnostics().value("audioRoute").toObject().value("bindings").toInt(), 2);
}

void TestPlaybackAudio::exhaustedRouteBudgetWarns()
{
    Rig rig;
    rig.player->setAudioEnabled(true);
    QVERIFY(rig.start("chant"));
    QVERIFY(rig.source);
    const QString exhausted = QStringLiteral("Audio route notification budget exhausted; output detached");
    // A receiver that answers the warning with another action replaces the binding that gave it.
    QString warningSeen;
    QObject scope;
    connect(rig.player.get(), &PetPlaybackController::stateChanged, &scope, [&] {
        if (warningSeen.isEmpty() && rig.warning() == exhausted) {
            warningSeen = rig.warning();
            rig.player->playAction("sing");
        }
    });
    const auto route = [&] { return rig.player->diagnostics().value("audioRoute").toObject(); };
    for (int binding = 2; binding <= 32; ++binding) {
        rig.nowNs += 600 * kMs;
        rig.source->notify();
        rig.nowNs += 200 * kMs;
        QTRY_COMPARE(route().value("bindings").toInt(), binding);
    }
    // (The backend may have reported a stream error while its output was swapped under it; the
    // exhausted budget's text replaces whatever warning there is.)
    QVERIFY(rig.warning() != exhausted);
    rig.nowNs += 600 * kMs;
    rig.source->notify();
    rig.nowNs += 200 * kMs;
    QTRY_COMPARE(warningSeen, exhausted);
    QCOMPARE(rig.player->action(), QStringLiteral("sing"));
    QTRY_VERIFY(rig.player->mediaPlayer());
    QCOMPARE(route().value("degraded").toBool(), false); // a fresh binding for the new sound
}

QTEST_MAIN(TestPlaybackAudio)
#include "tst_playback_audio.moc"
