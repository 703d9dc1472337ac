/*
 * Checks when AudioDeviceBinding gives a media player its output, moves it to another device or
 * takes it away. A rig joins a real player to a hand-filled device source and a hand-moved clock,
 * so due times are exact to the millisecond and no test waits. The usual path is to set the clock,
 * change the devices, send a notice and then let the rig play the timer's expiry. Results are read
 * from the player and from the binding's JSON summary with its event log. Where due times matter,
 * notices go through the rig, which must know when the timer started.
 */
#include "AudioDeviceBinding.h"
#include "AudioOutputSource.h"
#include "FakeClock.h"

#include <QAudioOutput>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QMediaPlayer>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <stdexcept>

using PetPlayback::AudioDeviceBinding;
using PetPlayback::AudioOutputDevice;
using PetPlayback::AudioOutputSource;

// Needed for the test table that has a device as its column type.
Q_DECLARE_METATYPE(PetPlayback::AudioOutputDevice)

namespace {

// Outputs the test sets by hand; `notify` plays the system's change notice.
class FakeOutputSource : public AudioOutputSource {
public:
    QList<AudioOutputDevice> list;
    // Set apart from the list on purpose, so a test can name a default that is not among the
    // outputs.
    AudioOutputDevice preferred;

    QList<AudioOutputDevice> outputs() const override { return list; }
    AudioOutputDevice defaultOutput() const override { return preferred; }
    void notify() { emit outputsChanged(); }
};

AudioOutputDevice device(const char *id, bool isOutput = true)
{
    AudioOutputDevice d;
    d.id = id;
    d.description = QString::fromLatin1(id);
    d.isOutput = isOutput;
    return d;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList eventNames(const AudioDeviceBinding &binding)
{
    QStringList names;
    for (const QJsonValue &event : binding.summary().value("events").toArray())
        names << event.toObject().value("event").toString();
    return names;
}

// Searches from the newest event back. Without a match the result is an empty object, whose
// members read as 0, false or an empty string, so a missing event can look like a zero value.
QJsonObject lastEvent(const AudioDeviceBinding &binding, const QString &name)
{
    const QJsonArray events = binding.summary().value("events").toArray();
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        if (events.at(i).toObject().value("event").toString() == name)
            return events.at(i).toObject();
    }
    return {};
}

// One binding over a fake source and a hand-moved clock, with one usable default output "speakers".
struct Rig {
    // Clock and player are declared before the binding, so they are built first and destroyed
    // after it.
    TestSupport::FakeClock clock{0};
    std::unique_ptr<QMediaPlayer> player = std::make_unique<QMediaPlayer>();
    FakeOutputSource *source = new FakeOutputSource;
    std::unique_ptr<AudioDeviceBinding> binding;
    QStringList failures;
    // Counted before the binding exists, as the base that destructionDetachesThePlayer compares
    // with; it relies on the player being declared above.
    qsizetype playerChildren = player->children().size();
    qint64 armedAt = 0; // clock time the bind timer was last started

    Rig()
    {
        source->list = {device("speakers"), device("headset")};
        source->preferred = device("speakers");
        binding = std::make_unique<AudioDeviceBinding>(player.get(), QStringLiteral("instance-1"), nullptr, source,
                                                       clock.millis());
        // A marker value that the records must repeat; recordsCarryTheirFields looks for it.
        binding->generationSource = [] { return 7; };
        binding->failureSink = [this](const QString &text) { failures << text; };
    }

    // Found by object name, so this gives null if the binding's timer is ever named differently.
    QTimer *bindTimer() const { return binding->findChild<QTimer *>(QStringLiteral("bindTimer")); }

    // The system's change notice, noting when it starts the bind timer.
    void notify()
    {
        // Only a change from stopped to running sets armedAt. With notices at 100 and 450 it stays
        // 100, and the interval of 400 still ends at 500.
        const bool wasActive = bindTimer()->isActive();
        source->notify();
        if (!wasActive && bindTimer()->isActive())
            armedAt = clock.ms();
    }

    void apply()
    {
        binding->apply();
        armedAt = clock.ms();
    }

    // Plays the event loop's part: while the bind timer runs, move the clock to its expiry and fire it.
    void runTimer()
    {
        // Loops because an expiry may start the timer again, as it does when it comes too early;
        // it ends once a timeout leaves the timer stopped.
        for (QTimer *timer = bindTimer(); timer->isActive();) {
            // The maximum keeps the clock from going back when a test has already moved it past
            // the expiry.
            clock.set(std::max(clock.ms(), armedAt + timer->interval()));
            // An expired single-shot timer is already inactive when its slot runs, so it is
            // stopped first. The start time is set before the call because the slot may start the
            // timer again.
            timer->stop();
            armedAt = clock.ms();
            // The signal has a private argument and cannot be emitted from here; invoked by name
            // on the same thread, it runs before this line returns.
            QMetaObject::invokeMethod(timer, "timeout");
        }
    }

    int bindings() const { return binding->summary().value("bindings").toInt(); }
    qint64 lastBoundAt() const
    {
        // The rig's clock starts at 0, so elapsed time and clock time are the same number. Without
        // any binding this also gives 0.
        return qint64(lastEvent(*binding, QStringLiteral("output.bound-fresh")).value("elapsedMs").toDouble());
    }
};

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. Each test that needs a rig
// builds its own, so no binding, clock or event log carries over and the order of the tests does
// not matter.
class TestAudioDeviceBinding : public QObject {
    Q_OBJECT

private slots:
    void refusesMissingPlayerOrOwner_data();
    void refusesMissingPlayerOrOwner();
    void bindsAtOnceOnStart();
    void recordsCarryTheirFields();
    void notTheLiveMode();
    void reBindingTimes_data();
    void reBindingTimes();
    void earlyTimerRearms_data();
    void earlyTimerRearms();
    void carriesVolumeAndMute();
    void setVolumeClampsAndApplies();
    void degradesAfterTheBudget();
    void unusableDefaultOutput_data();
    void unusableDefaultOutput();
    void detachesAndReturns();
    void applyWithNothingPending();
    void stopIsFinal();
    void destructionDetachesThePlayer();
    void playerDestructionCloses();
    void eventLogIsBounded();
    void summaryFormat();
};

// An owner made of blanks counts as missing, just like an empty one.
void TestAudioDeviceBinding::refusesMissingPlayerOrOwner_data()
{
    QTest::addColumn<bool>("withPlayer");
    QTest::addColumn<QString>("owner");
    QTest::newRow("no player") << false << "instance-1";
    QTest::newRow("empty owner") << true << "";
    QTest::newRow("blank owner") << true << " \t";
}

void TestAudioDeviceBinding::refusesMissingPlayerOrOwner()
{
    QFETCH(bool, withPlayer);
    QFETCH(QString, owner);
    QMediaPlayer player;
    try {
        AudioDeviceBinding binding(withPlayer ? &player : nullptr, owner, nullptr, new FakeOutputSource);
        // Reached only if the constructor did not throw. All rows expect the same message,
        // whichever argument was at fault.
        QFAIL("constructed");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Audio binding requires a player and local owner instance ID"));
    }
}

// The clock is not moved and the timer is not run: the first binding happens inside start(),
// without the debounce that notices go through.
void TestAudioDeviceBinding::bindsAtOnceOnStart()
{
    Rig rig;
    QVERIFY(!rig.binding->output());
    rig.binding->start(true);

    QVERIFY(rig.binding->output());
    QCOMPARE(rig.player->audioOutput(), rig.binding->output());
    QVERIFY(!rig.bindTimer()->isActive());
    QCOMPARE(rig.bindings(), 1);
    QCOMPARE(rig.binding->summary().value("deviceIdSha256").toString(), sha256Hex("speakers"));
    QCOMPARE(eventNames(*rig.binding), QStringList({"refresh.request", "output.bound-fresh"}));
    // The volume a binding starts with when nobody has set one.
    QCOMPARE(rig.binding->output()->volume(), 0.35f);
    QVERIFY(!rig.binding->output()->isMuted());

    rig.binding->start(true); // effective once
    QCOMPARE(eventNames(*rig.binding).size(), 2);
}

void TestAudioDeviceBinding::recordsCarryTheirFields()
{
    Rig rig;
    // Moves off zero so that the elapsed time cannot be mistaken for a missing member, which would
    // read as 0.
    rig.clock.advance(40);
    rig.binding->start(true);

    const QJsonObject request = lastEvent(*rig.binding, "refresh.request");
    // QJsonObject gives its keys sorted, so the expected names must stand in alphabetical order.
    QCOMPARE(request.keys(), QStringList({"bindings", "bound", "currentGeneration", "deviceIdSha256", "diagnosticNs",
                                          "elapsedMs", "event", "ownerInstanceID", "reason"}));
    QCOMPARE(request.value("reason").toString(), QStringLiteral("initial"));
    QCOMPARE(request.value("elapsedMs").toInteger(), 40);
    QCOMPARE(request.value("ownerInstanceID").toString(), QStringLiteral("instance-1"));
    QCOMPARE(request.value("currentGeneration").toInt(), 7);
    // The request is recorded before the output is attached, so it still shows the unbound state
    // with no device hash.
    QCOMPARE(request.value("bound").toBool(), false);
    QCOMPARE(request.value("bindings").toInt(), 0);
    QCOMPARE(request.value("deviceIdSha256").toString(), QString());

    // Records made while binding carry no reason, and show the state after the binding.
    const QJsonObject bound = lastEvent(*rig.binding, "output.bound-fresh");
    QVERIFY(!bound.contains("reason"));
    QCOMPARE(bound.value("bound").toBool(), true);
    QCOMPARE(bound.value("bindings").toInt(), 1);
    QCOMPARE(bound.value("deviceIdSha256").toString(), sha256Hex("speakers"));
    QVERIFY(bound.value("diagnosticNs").toDouble() >= request.value("diagnosticNs").toDouble());

    rig.binding->generationSource = nullptr;
    rig.binding->record("probe", QString());
    // Without a generation source the record says -1, which differs from the 0 of an absent
    // member.
    QCOMPARE(lastEvent(*rig.binding, "probe").value("currentGeneration").toInt(), -1);
}

void TestAudioDeviceBinding::notTheLiveMode()
{
    Rig rig;
    rig.binding->start(false);
    rig.notify();
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.bindTimer()->isActive());
    QVERIFY(eventNames(*rig.binding).isEmpty());
    QCOMPARE(rig.binding->summary().value("enabled").toBool(), false);

    rig.binding->start(true); // the first start decided
    QVERIFY(!rig.binding->output());
}

// A binding is due at the later of notice + 150 ms and last binding + 500 ms. A notice at 349
// gives 499 against 500, so 500 wins; one at 351 gives 501, which is past the spacing.
void TestAudioDeviceBinding::reBindingTimes_data()
{
    QTest::addColumn<qint64>("firstNoticeAt");
    QTest::addColumn<qint64>("secondNoticeAt"); // -1: none
    QTest::addColumn<qint64>("boundAt");

    // The initial binding is at 0.
    QTest::newRow("long after: debounce only") << qint64(1000) << qint64(-1) << qint64(1150);
    QTest::newRow("two notices 10 ms apart") << qint64(1000) << qint64(1010) << qint64(1150);
    QTest::newRow("100 ms after a binding") << qint64(100) << qint64(-1) << qint64(500);
    QTest::newRow("debounce just inside the spacing") << qint64(349) << qint64(-1) << qint64(500);
    QTest::newRow("debounce just past the spacing") << qint64(351) << qint64(-1) << qint64(501);
    // A debounce started anew by the second notice would end at 450 + 150 = 600.
    QTest::newRow("second notice does not move the due time") << qint64(100) << qint64(450) << qint64(500);
}

void TestAudioDeviceBinding::reBindingTimes()
{
    QFETCH(qint64, firstNoticeAt);
    QFETCH(qint64, secondNoticeAt);
    QFETCH(qint64, boundAt);

    Rig rig;
    rig.binding->start(true);
    // QPointer turns null when the output is deleted, so the later checks prove that the same
    // object lived on, not that a new one got its address.
    const QPointer<QAudioOutput> first = rig.binding->output();

    rig.clock.set(firstNoticeAt);
    // The default stays "speakers": a notice leads to a new binding even when the chosen device is
    // unchanged.
    rig.source->list.append(device("hdmi"));
    rig.notify();
    if (secondNoticeAt >= 0) {
        // Arming again for the same due time would show here: the row with notices at 1000 and
        // 1010 would go from 150 to 140.
        const int armed = rig.bindTimer()->interval();
        rig.clock.set(secondNoticeAt);
        rig.notify();
        QCOMPARE(rig.bindTimer()->interval(), armed); // the running timer is left alone
    }
    QVERIFY(rig.bindTimer()->isActive());
    // Qt's coarse timers may fire some percent off their interval, which would blur the spacing.
    QCOMPARE(rig.bindTimer()->timerType(), Qt::PreciseTimer);
    QVERIFY(rig.bindTimer()->isSingleShot());
    QCOMPARE(rig.bindings(), 1);

    rig.runTimer();
    QCOMPARE(rig.clock.ms(), boundAt);
    QCOMPARE(rig.bindings(), 2);
    QCOMPARE(rig.lastBoundAt(), boundAt);
    QVERIFY(first);
    QCOMPARE(rig.binding->output(), first.data());
    QCOMPARE(rig.player->audioOutput(), first.data());
    // Every notice is counted, although two close together lead to one binding.
    QCOMPARE(rig.binding->summary().value("notifications").toInt(), secondNoticeAt >= 0 ? 2 : 1);
    QCOMPARE(lastEvent(*rig.binding, "refresh.request").value("reason").toString(),
             QStringLiteral("audioOutputsChanged"));
}

void TestAudioDeviceBinding::earlyTimerRearms_data()
{
    QTest::addColumn<qint64>("applyAt");
    QTest::addColumn<int>("rearmMs");
    // A notice at 1000 is due at 1150.
    QTest::newRow("50 ms early") << qint64(1100) << 50;
    QTest::newRow("2 ms early") << qint64(1148) << 2;
    QTest::newRow("1 ms early") << qint64(1149) << 1;
}

void TestAudioDeviceBinding::earlyTimerRearms()
{
    QFETCH(qint64, applyAt);
    QFETCH(int, rearmMs);
    Rig rig;
    rig.binding->start(true);
    rig.clock.set(1000);
    rig.notify();
    // Stops the real timer so that the apply below stands in for an expiry that came too soon.
    rig.bindTimer()->stop();

    rig.clock.set(applyAt);
    // Goes through the rig, which notes the new start time for runTimer below.
    rig.apply();
    // Too early means no binding yet: the request stays pending and the timer is set to the
    // remainder, for example 1150 - 1100 = 50.
    QCOMPARE(rig.bindings(), 1);
    QVERIFY(rig.bindTimer()->isActive());
    QCOMPARE(rig.bindTimer()->interval(), rearmMs);
    QCOMPARE(rig.binding->summary().value("pending").toBool(), true);

    rig.runTimer();
    QCOMPARE(rig.bindings(), 2);
    QCOMPARE(rig.lastBoundAt(), qint64(applyAt + rearmMs));
}

void TestAudioDeviceBinding::carriesVolumeAndMute()
{
    Rig rig;
    rig.binding->start(true);
    // Set on the output itself and not through the binding, so the binding has to pick up changes
    // made behind its back.
    rig.binding->output()->setVolume(0.8f);
    rig.binding->output()->setMuted(true);
    const QPointer<QAudioOutput> first = rig.binding->output();

    // Well past the 500 ms spacing after the binding at 0, so only the debounce delays the switch.
    rig.clock.set(2000);
    rig.source->preferred = device("headset");
    rig.notify();
    rig.runTimer();

    QCOMPARE(rig.bindings(), 2);
    // The output the player already has is pointed at the new device: no new output stream.
    QVERIFY(first);
    QCOMPARE(rig.binding->output(), first.data());
    QCOMPARE(rig.player->audioOutput(), first.data());
    QCOMPARE(rig.binding->output()->volume(), 0.8f);
    QVERIFY(rig.binding->output()->isMuted());
    QCOMPARE(rig.binding->volume(), 0.8f);
    QVERIFY(rig.binding->muted());
    QCOMPARE(rig.binding->summary().value("deviceIdSha256").toString(), sha256Hex("headset"));
}

void TestAudioDeviceBinding::setVolumeClampsAndApplies()
{
    Rig rig;
    // No output exists yet: the clamped value is kept and given to the output that start()
    // attaches.
    rig.binding->setVolume(1.7f);
    QCOMPARE(rig.binding->volume(), 1.0f);
    rig.binding->start(true);
    QCOMPARE(rig.binding->output()->volume(), 1.0f);
    rig.binding->setVolume(-0.2f);
    QCOMPARE(rig.binding->output()->volume(), 0.0f);
    rig.binding->setVolume(0.5f);
    QCOMPARE(rig.binding->output()->volume(), 0.5f);
}

void TestAudioDeviceBinding::degradesAfterTheBudget()
{
    Rig rig;
    rig.binding->start(true);
    // Starts at 2 because the binding made by start() counts towards the budget.
    for (int i = 2; i <= AudioDeviceBinding::kMaxBindings; ++i) {
        // One second exceeds both the debounce and the spacing, so each notice gets its own
        // binding.
        rig.clock.advance(1000);
        rig.notify();
        rig.runTimer();
        QCOMPARE(rig.bindings(), i);
    }
    QVERIFY(rig.failures.isEmpty());

    // The notice after the last allowed binding detaches the output instead. The count stays at 32
    // and the failure text is reported once.
    rig.clock.advance(1000);
    rig.notify();
    rig.runTimer();
    QJsonObject summary = rig.binding->summary();
    QCOMPARE(summary.value("degraded").toBool(), true);
    QCOMPARE(summary.value("bound").toBool(), false);
    QCOMPARE(summary.value("bindings").toInt(), 32);
    QCOMPARE(summary.value("deviceIdSha256").toString(), QString());
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("output.degraded-budget"));
    QCOMPARE(rig.failures, QStringList({"Audio route notification budget exhausted; output detached"}));

    // Final: later notices neither record nor bind.
    const qsizetype events = eventNames(*rig.binding).size();
    rig.clock.advance(1000);
    rig.notify();
    rig.binding->request("manual", true);
    rig.binding->apply();
    QVERIFY(!rig.bindTimer()->isActive());
    QCOMPARE(eventNames(*rig.binding).size(), events);
    QVERIFY(!rig.binding->output());
    QCOMPARE(rig.failures.size(), 1);
    // The loop sent 31 notices, the one that ran out of budget is the 32nd and the one after it
    // the 33rd. A degraded binding goes on counting notices it no longer acts on.
    QCOMPARE(rig.binding->summary().value("notifications").toInt(), 33);
}

void TestAudioDeviceBinding::unusableDefaultOutput_data()
{
    QTest::addColumn<AudioOutputDevice>("preferred");
    QTest::newRow("no default") << AudioOutputDevice();
    QTest::newRow("default not listed") << device("bluetooth");
    // The id is in the list, so it is the device's own output flag that makes it unusable.
    QTest::newRow("default is an input") << device("speakers", false);
}

void TestAudioDeviceBinding::unusableDefaultOutput()
{
    QFETCH(AudioOutputDevice, preferred);
    Rig rig;
    rig.source->preferred = preferred;
    rig.binding->start(true);
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(rig.bindings(), 0);
    QCOMPARE(eventNames(*rig.binding), QStringList({"refresh.request", "refresh.no-output"}));
    // Nothing stays pending after a failed attempt: there is no retry until another notice comes.
    QCOMPARE(rig.binding->summary().value("pending").toBool(), false);

    // The next notice tries again.
    rig.source->preferred = device("headset");
    rig.clock.set(300);
    rig.notify();
    rig.runTimer();
    QCOMPARE(rig.bindings(), 1);
    // 300 + 150 = 450. The failed attempt at 0 was no binding, so the 500 ms spacing does not
    // apply; counted from 0 it would give 500.
    QCOMPARE(rig.lastBoundAt(), qint64(450));
}

void TestAudioDeviceBinding::detachesAndReturns()
{
    Rig rig;
    rig.binding->start(true);
    rig.binding->output()->setVolume(0.6f);

    rig.clock.set(1000);
    // The default is still "speakers" but no longer listed. The headset is there, yet the binding
    // detaches and does not fall back to it.
    rig.source->list = {device("headset")};
    rig.notify();
    rig.runTimer();
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("output.detached-no-device"));
    QCOMPARE(rig.binding->summary().value("deviceIdSha256").toString(), QString());
    QCOMPARE(rig.bindings(), 1);

    // With nothing bound, a second unusable notice only says so.
    rig.clock.set(2000);
    rig.notify();
    rig.runTimer();
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("refresh.no-output"));

    rig.clock.set(3000);
    rig.source->list = {device("speakers")};
    rig.notify();
    rig.runTimer();
    QCOMPARE(rig.bindings(), 2);
    // The volume set before the loss outlives the time without an output.
    QCOMPARE(rig.binding->output()->volume(), 0.6f);
}

// An apply without a request neither binds nor detaches; it only leaves a record, even long after
// the last binding.
void TestAudioDeviceBinding::applyWithNothingPending()
{
    Rig rig;
    rig.binding->start(true);
    QAudioOutput *bound = rig.binding->output();
    rig.clock.set(5000);
    rig.binding->apply();
    QCOMPARE(rig.binding->output(), bound);
    QCOMPARE(rig.bindings(), 1);
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("refresh.no-output"));
}

void TestAudioDeviceBinding::stopIsFinal()
{
    Rig rig;
    rig.binding->start(true);
    rig.clock.set(1000);
    // Leaves a request waiting, so that stop() has a running timer and a pending state to clear.
    rig.notify();
    QVERIFY(rig.bindTimer()->isActive());

    rig.binding->stop();
    QVERIFY(!rig.bindTimer()->isActive());
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.player->audioOutput());
    const QJsonObject summary = rig.binding->summary();
    QCOMPARE(summary.value("closed").toBool(), true);
    QCOMPARE(summary.value("pending").toBool(), false);
    QCOMPARE(summary.value("bound").toBool(), false);
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("output.stopped"));

    const qsizetype events = eventNames(*rig.binding).size();
    rig.binding->stop();
    rig.notify();
    rig.binding->request("manual", true);
    QCOMPARE(eventNames(*rig.binding).size(), events);
    // The notice after stop() is not counted, unlike one after the budget ran out, which still is.
    QCOMPARE(rig.binding->summary().value("notifications").toInt(), 1); // disconnected
    QVERIFY(!rig.player->audioOutput());
}

void TestAudioDeviceBinding::destructionDetachesThePlayer()
{
    Rig rig;
    rig.binding->start(true);
    QVERIFY(rig.player->audioOutput());
    rig.binding.reset();
    QVERIFY(!rig.player->audioOutput());
    QCOMPARE(rig.player->children().size(), rig.playerChildren); // nothing of the binding stays on the player
}

// The player goes first here, while a notice is pending. The binding must close itself and keep
// its summary readable without the player.
void TestAudioDeviceBinding::playerDestructionCloses()
{
    Rig rig;
    rig.binding->start(true);
    rig.clock.set(1000);
    rig.notify();

    rig.player.reset();
    const QJsonObject summary = rig.binding->summary();
    QCOMPARE(summary.value("closed").toBool(), true);
    QCOMPARE(summary.value("bound").toBool(), false);
    QVERIFY(!rig.binding->output());
    QVERIFY(!rig.bindTimer()->isActive());
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("output.stopped"));

    // Calls after the close must leave no record, so "output.stopped" stays the last event.
    rig.binding->apply();
    rig.binding->request("manual", true);
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("output.stopped"));
}

void TestAudioDeviceBinding::eventLogIsBounded()
{
    Rig rig;
    for (int i = 0; i < AudioDeviceBinding::kMaxEvents; ++i)
        rig.binding->record(QStringLiteral("e%1").arg(i), QString());
    QCOMPARE(rig.binding->summary().value("eventsDropped").toInt(), 0);

    // A full log keeps its oldest records and drops the new one, so the last entry is still e127.
    rig.binding->record("overflow", "why");
    const QJsonObject summary = rig.binding->summary();
    QCOMPARE(summary.value("events").toArray().size(), 128);
    QCOMPARE(summary.value("eventsDropped").toInt(), 1);
    QCOMPARE(eventNames(*rig.binding).last(), QStringLiteral("e127"));

    // Work goes on while the log is full.
    rig.binding->start(true);
    QVERIFY(rig.binding->output());
    // One dropped above, and two more from start(): its request and its binding.
    QCOMPARE(rig.binding->summary().value("eventsDropped").toInt(), 3);
}

void TestAudioDeviceBinding::summaryFormat()
{
    Rig rig;
    rig.binding->start(true);
    const QJsonObject summary = rig.binding->summary();
    QStringList expectedKeys{"schema",        "enabled",       "ownerInstanceID", "bound",
                             "closed",        "pending",       "degraded",        "deviceIdSha256",
                             "bindings",      "notifications", "typedExerciseRequests",
                             "maxBindings",   "debounceMs",    "minimumBindIntervalMs",
                             "automaticErrorRetries",          "events",          "eventsDropped",
                             "coverage"};
    // Sorted to match the order of keys(). The whole list is compared, so adding, dropping or
    // renaming a member of the summary fails here.
    expectedKeys.sort();
    QCOMPARE(summary.keys(), expectedKeys);
    QCOMPARE(summary.value("schema").toString(), QStringLiteral("pet-audio-device-binding/v2"));
    QCOMPARE(summary.value("enabled").toBool(), true);
    QCOMPARE(summary.value("ownerInstanceID").toString(), QStringLiteral("instance-1"));
    QCOMPARE(summary.value("bound").toBool(), true);
    QCOMPARE(summary.value("closed").toBool(), false);
    QCOMPARE(summary.value("pending").toBool(), false);
    QCOMPARE(summary.value("degraded").toBool(), false);
    // The binding made by start() is no notice: one binding, zero notifications.
    QCOMPARE(summary.value("notifications").toInt(), 0);
    QCOMPARE(summary.value("typedExerciseRequests").toInt(), 0);
    QCOMPARE(summary.value("maxBindings").toInt(), 32);
    QCOMPARE(summary.value("debounceMs").toInt(), 150);
    QCOMPARE(summary.value("minimumBindIntervalMs").toInt(), 500);
    QCOMPARE(summary.value("automaticErrorRetries").toInt(), 0);
    QCOMPARE(summary.value("coverage").toString(),
             QStringLiteral("Binding selection only; backend state is not audible output or audiovisual sync; no real "
                            "device switch is established by policy tests"));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below it.
QTEST_MAIN(TestAudioDeviceBinding)
#include "tst_audio_device_binding.moc"
