/*
 * Checks that the audio output source reports a change once, reads its devices fresh and polls on
 * a repeating one-second timer. Two tests swap the real device list for a lambda that returns a
 * local snapshot, so editing that snapshot acts as plugging or unplugging a device. The last test
 * runs against whatever devices the machine has and therefore checks only properties that hold for
 * an empty list too.
 */
#include "QtAudioOutputSource.h"

#include <QSignalSpy>
#include <QTest>

using PetPlayback::AudioOutputDevice;
using PetPlayback::QtAudioOutputSource;

namespace {

AudioOutputDevice device(const char *id, const char *description = "")
{
    AudioOutputDevice d;
    d.id = id;
    d.description = QString::fromLatin1(description);
    return d;
}

} // namespace

class TestQtAudioOutputSource : public QObject {
    Q_OBJECT

private slots:
    void reportsChangesOfIdsAndDefault_data();
    void reportsChangesOfIdsAndDefault();
    void readsFreshAndPollsEverySecond();
    void realDevicesWithoutAServer();
};

void TestQtAudioOutputSource::reportsChangesOfIdsAndDefault_data()
{
    QTest::addColumn<QByteArrayList>("ids");
    QTest::addColumn<QByteArray>("defaultId");
    QTest::addColumn<bool>("changed");
    // Starting point: outputs a, b with default a.
    QTest::newRow("nothing changed") << QByteArrayList{"a", "b"} << QByteArray("a") << false;
    QTest::newRow("output added") << QByteArrayList{"a", "b", "c"} << QByteArray("a") << true;
    QTest::newRow("output removed") << QByteArrayList{"a"} << QByteArray("a") << true;
    QTest::newRow("order changed") << QByteArrayList{"b", "a"} << QByteArray("a") << true;
    QTest::newRow("default changed") << QByteArrayList{"a", "b"} << QByteArray("b") << true;
    // An empty id stands for no default at all; the test turns it into a default-constructed
    // device.
    QTest::newRow("default gone") << QByteArrayList{"a", "b"} << QByteArray() << true;
}

void TestQtAudioOutputSource::reportsChangesOfIdsAndDefault()
{
    QFETCH(QByteArrayList, ids);
    QFETCH(QByteArray, defaultId);
    QFETCH(bool, changed);

    QtAudioOutputSource::Snapshot current{{device("a", "Speakers"), device("b")}, device("a")};
    // The lambda holds the snapshot by reference, so later edits reach the source. Construction
    // sets the baseline that the first poll compares against.
    QtAudioOutputSource source(nullptr, [&current] { return current; });
    QSignalSpy spy(&source, &PetPlayback::AudioOutputSource::outputsChanged);

    current.outputs.clear();
    for (const QByteArray &id : ids)
        current.outputs.append(device(id.constData(), "renamed")); // descriptions do not count
    current.defaultOutput = defaultId.isEmpty() ? AudioOutputDevice() : device(defaultId.constData());
    // Polling by hand keeps the count exact: no event loop runs here, so the timer cannot add a
    // poll.
    source.poll();
    QCOMPARE(spy.count(), changed ? 1 : 0);

    source.poll(); // a change is told once
    QCOMPARE(spy.count(), changed ? 1 : 0);
}

void TestQtAudioOutputSource::readsFreshAndPollsEverySecond()
{
    QtAudioOutputSource::Snapshot current{{device("a")}, device("a")};
    QtAudioOutputSource source(nullptr, [&current] { return current; });
    current.outputs.append(device("b"));
    current.defaultOutput = device("b");
    // No poll has run since the edit, so a cached list would still hold one device.
    QCOMPARE(source.outputs().size(), 2);
    QCOMPARE(source.defaultOutput().id, QByteArray("b"));

    // The timer is found by object name, so renaming it breaks this test.
    const QTimer *timer = source.findChild<QTimer *>(QStringLiteral("pollTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), QtAudioOutputSource::kPollIntervalMs);
    // The literal pins the period itself; the line above would follow any new value of the
    // constant.
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isSingleShot());
}

void TestQtAudioOutputSource::realDevicesWithoutAServer()
{
    // Headless there may be no sound server at all: the lists are then empty and nothing breaks.
    QtAudioOutputSource source;
    const QList<AudioOutputDevice> outputs = source.outputs();
    for (const AudioOutputDevice &output : outputs) {
        QVERIFY(!output.isNull());
        QVERIFY(output.isOutput);
    }
    QVERIFY(AudioOutputDevice::fromQt(QAudioDevice()).isNull());
    // Nothing is compared here: the poll only has to return.
    source.poll();
}

QTEST_MAIN(TestQtAudioOutputSource)
#include "tst_qt_audio_output_source.moc"
