// Real sound: an action of the shipped "H3" pack is played by a child process of this test into a
// private PulseAudio server whose null sink is recorded (once plainly, once while other sinks come
// and go), and once with no sound server at all. The child says "playing" on standard output when
// the action's run starts and reports what it saw as one last JSON line.
#include "Catalog.h"
#include "HangLimits.h"
#include "PetPlaybackController.h"
#include "SharedFrameStore.h"
#include "TempRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace PetPlayback;

namespace {

const QString kBundle = QStringLiteral(TAMSEL_BUNDLE_DIR);
const QString kPack = QStringLiteral("H3");
const QString kAction = QStringLiteral("dance_tamsel");
// The longest action with sound (about 12 s): outputs come and go while it plays.
const QString kLongAction = QStringLiteral("dance_pemri");
const char kChildFlag[] = "--play-child"; // followed by the action
const QByteArray kPlayingLine = QByteArrayLiteral("playing");
// Limits on hanging only: the child's clock follows its own progress, not the machine's speed.
constexpr int kChildLimitMs = 120'000;

// ---- The child: plays the action once with sound enabled and reports.

ReaderFunction bundleReader(const QString &packDir)
{
    return [packDir](const QString &path, qint64 maxBytes) -> ReadResult {
        QFile file(packDir + QLatin1Char('/') + path);
        if (!file.open(QIODevice::ReadOnly))
            return ReadResult::failure(QStringLiteral("Resource missing"));
        if (file.size() > maxBytes)
            return ReadResult::failure(QStringLiteral("Resource too large"));
        return ReadResult::success(file.readAll());
    };
}

// The run clock the child gives its player, in nanoseconds. It stands at 0 until the action's run
// starts, however long this machine takes to prepare the sound, so no preparation limit of the
// player can run out here. Then it follows real time, but while the action plays never more than
// one frame ahead of the frame on show: a machine too busy to decode the next page in time slows
// the action down instead of skipping its frames. So the action shows every frame, and a pet that
// stops advancing stops this clock too, and its action never ends.
class ChildRunClock {
public:
    explicit ChildRunClock(double fps) : m_fps(fps) { m_real.start(); }

    void follow(const PetPlaybackController *player, const QString &action)
    {
        m_player = player;
        m_action = action;
    }
    void release()
    {
        if (m_releasedAt < 0)
            m_releasedAt = m_real.nsecsElapsed();
    }
    qint64 now()
    {
        if (m_releasedAt < 0)
            return 0;
        qint64 value = m_real.nsecsElapsed() - m_releasedAt;
        if (m_player && m_player->action() == m_action) {
            const int next = m_player->displayedFrame() + 1;
            value = std::min(value, qint64(std::floor((next + 1) * 1e9 / m_fps)) - 1);
        }
        m_last = std::max(m_last, value);
        return m_last;
    }

private:
    const double m_fps;
    QElapsedTimer m_real;
    qint64 m_releasedAt = -1;
    qint64 m_last = 0;
    const PetPlaybackController *m_player = nullptr;
    QString m_action;
};

int playChild(const QString &action)
{
    const QString packDir = kBundle + QLatin1Char('/') + kPack;
    QFile manifest(packDir + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly))
        return 2;
    QString message;
    const std::optional<Catalog> catalog = Catalog::parse(manifest.readAll(), &message);
    if (!catalog || !catalog->clips.contains(action) || catalog->clips.value(action).audio.isEmpty())
        return 2;

    SharedFrameStore store(bundleReader(packDir), QStringLiteral("shipped-h3"), nullptr, 83'886'080);
    ChildRunClock clock(catalog->clips.value(action).fps);
    PetPlaybackController player(&store, *catalog, QStringLiteral("pet"), nullptr, [&clock] { return clock.now(); });
    clock.follow(&player, action);
    QJsonObject report{{"frameCount", catalog->clips.value(action).frameCount}};
    int highestFrame = -1;
    int framesShown = 0;
    int bindings = 0; // the most the action's output binding reached; it goes with the action
    QObject::connect(&player, &PetPlaybackController::frameChanged, [&] {
        if (player.action() == action && player.displayedFrame() >= 0) {
            ++framesShown;
            highestFrame = qMax(highestFrame, player.displayedFrame());
            bindings = qMax(bindings, player.diagnostics().value("audioRoute").toObject().value("bindings").toInt());
        }
    });
    QObject::connect(&player, &PetPlaybackController::stateChanged, [&] {
        if (player.action() == action && player.status() == QLatin1String("playing")
            && !report.contains("started")) {
            clock.release();
            std::fputs(kPlayingLine.constData(), stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            const QJsonObject diagnostics = player.diagnostics();
            report.insert("started", true);
            report.insert("audioInMemoryAtStart", diagnostics.value("audioInMemory"));
            report.insert("boundAtStart", diagnostics.value("audioRoute").toObject().value("bound"));
        }
    });
    QObject::connect(&player, &PetPlaybackController::playbackCompleted,
                     [&](const QString &id, qulonglong, bool successful) {
                         // Before the return to "idle" clears the warning.
                         if (id == action) {
                             report.insert("successful", successful);
                             report.insert("audioWarning", player.diagnostics().value("audioWarning"));
                         }
                     });
    QObject::connect(&player, &PetPlaybackController::actionFinished, [&](const QString &id) {
        if (id != action)
            return;
        report.insert("finished", true);
        report.insert("bindings", bindings);
        // A little time for the last of the sound to leave the server before the process ends.
        QTimer::singleShot(500, qApp, &QCoreApplication::quit);
    });
    QTimer::singleShot(kChildLimitMs - 10'000, qApp, [] { QCoreApplication::exit(3); });

    player.setAudioEnabled(true);
    if (!player.playAction(action))
        return 2;
    const int code = QCoreApplication::exec();
    report.insert("highestFrame", highestFrame);
    report.insert("framesShown", framesShown);
    report.insert("status", player.status());
    report.insert("error", player.error());
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return code;
}

// ---- The parent.

// Every sound client (pactl, parec, the child) talks to the server in `runtimeDir` or to none:
// no inherited server address, and no server started on a client's behalf.
QProcessEnvironment soundEnvironment(const TestSupport::TempRoot &root, const QString &runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), root.write(QStringLiteral("client.conf"), "autospawn = no\n"));
    env.insert(QStringLiteral("HOME"), root.path()); // a server's cookie and state stay in here
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Ends a process this test started when the test leaves, however it leaves; a test killed on its
// time-out takes the process with it.
struct ProcessGuard {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ProcessGuard()
    {
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    ~ProcessGuard()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    QProcess *operator->() const { return process.get(); }
};

struct ChildRun {
    int exitCode = -1;
    bool finishedInTime = false;
    QJsonObject report;
    QString stderrTail;
};

// True once the child has said that its action's run started; false when it ended first.
bool waitUntilPlaying(QProcess &child, QByteArray *said)
{
    for (;;) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine();
            *said += line;
            if (line.trimmed() == kPlayingLine)
                return true;
        }
        if (!child.waitForReadyRead(kChildLimitMs))
            return false;
    }
}

ChildRun runChild(const QProcessEnvironment &env, const QString &action = kAction,
                  const std::function<void()> &whilePlaying = {})
{
    ProcessGuard child;
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), action});
    QByteArray output; // what the child said before its action played
    if (whilePlaying && child->waitForStarted(TestSupport::kHelperLimitMs) && waitUntilPlaying(*child.process, &output))
        whilePlaying();
    ChildRun run;
    run.finishedInTime = child->waitForStarted(TestSupport::kHelperLimitMs) && child->waitForFinished(kChildLimitMs);
    run.exitCode = child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1;
    const QList<QByteArray> lines = (output + child->readAllStandardOutput()).trimmed().split('\n');
    run.report = QJsonDocument::fromJson(lines.last()).object();
    // How it ended, then the end of what it said, without the GLib warnings the sound stack
    // prints whenever an output goes away: they filled the whole tail of a failed run.
    QByteArray said;
    for (const QByteArray &line : child->readAllStandardError().split('\n')) {
        if (!line.trimmed().isEmpty() && !line.contains("GLib-GObject-CRITICAL"))
            said += line + '\n';
    }
    run.stderrTail = (child->exitStatus() == QProcess::NormalExit
                          ? QStringLiteral("exit code %1\n").arg(child->exitCode())
                          : QStringLiteral("crashed (signal or abort)\n"))
        + QString::fromLocal8Bit(said.right(2000));
    return run;
}

// Root mean square of interleaved signed 16-bit little-endian samples, as a fraction of full scale.
double rms(const QByteArray &raw)
{
    const qsizetype samples = raw.size() / 2;
    if (samples == 0)
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double v = qFromLittleEndian<qint16>(raw.constData() + 2 * i) / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / double(samples));
}

bool commandSucceeds(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                     QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(TestSupport::kHelperLimitMs) || !process.waitForFinished(TestSupport::kHelperLimitMs))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestPlaybackSound : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void soundReachesTheNullSink_data();
    void soundReachesTheNullSink();
    void noSoundServerStillPlaysFrames();
};

void TestPlaybackSound::initTestCase()
{
    QVERIFY2(QFile::exists(kBundle + QStringLiteral("/H3/manifest.json")), qPrintable(kBundle));
}

void TestPlaybackSound::soundReachesTheNullSink_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("outputChanges"); // null sinks loaded and unloaded while it plays
    QTest::newRow("one action") << kAction << 0;
    QTest::newRow("outputs change while it plays") << kLongAction << 14;
}

void TestPlaybackSound::soundReachesTheNullSink()
{
    QFETCH(QString, action);
    QFETCH(int, outputChanges);
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (pulseaudio.isEmpty() || pactl.isEmpty() || parec.isEmpty())
        QSKIP("pulseaudio, pactl and parec are needed for a private sound server");

    TestSupport::TempRoot root;
    QVERIFY(root.isValid());
    const QString runtimeDir = root.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtimeDir));
    QVERIFY(QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QProcessEnvironment env = soundEnvironment(root, runtimeDir);

    ProcessGuard server;
    server->setProcessEnvironment(env);
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start(pulseaudio, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--load=module-native-protocol-unix",
                               "--load=module-null-sink sink_name=petsink"});
    if (!server->waitForStarted(TestSupport::kHelperLimitMs))
        QSKIP("pulseaudio cannot be started on this machine");
    bool answering = false;
    QElapsedTimer waited;
    waited.start();
    while (!answering && server->state() == QProcess::Running && waited.elapsed() < TestSupport::kHelperLimitMs) {
        answering = commandSucceeds(pactl, {"info"}, env);
        if (!answering)
            server->waitForFinished(100); // returns early only when the server ends
    }
    if (!answering && server->state() != QProcess::Running) {
        const QByteArray log = server->readAll().right(1500);
        QSKIP(qPrintable(QStringLiteral("pulseaudio does not run on this machine: ") + QString::fromLocal8Bit(log)));
    }
    QVERIFY2(answering, "the private sound server never answered pactl info");

    const QString capturePath = root.filePath(QStringLiteral("capture.raw"));
    ProcessGuard recorder;
    recorder->setProcessEnvironment(env);
    recorder->setStandardOutputFile(capturePath);
    recorder->start(parec, {"-d", "petsink.monitor", "--format=s16le", "--rate=44100", "--channels=2"});
    QVERIFY(recorder->waitForStarted(TestSupport::kHelperLimitMs));
    // Recording has begun once the server lists the recorder's stream.
    bool recording = false;
    waited.restart();
    while (!recording && recorder->state() == QProcess::Running && waited.elapsed() < TestSupport::kHelperLimitMs) {
        QByteArray streams;
        recording = commandSucceeds(pactl, {"list", "short", "source-outputs"}, env, &streams)
            && !streams.trimmed().isEmpty();
        if (!recording)
            recorder->waitForFinished(100);
    }
    QVERIFY2(recording, "parec never attached to the null sink's monitor");

    // Each change adds or removes a sink; the output poll notices it within a second and the
    // binding re-binds at most every half second, so most changes re-bind while sound plays.
    QStringList failedCommands;
    const auto changeOutputs = [&] {
        QString loaded;
        for (int i = 0; i < outputChanges; ++i) {
            QThread::msleep(750);
            QByteArray out;
            if (loaded.isEmpty()) {
                if (commandSucceeds(pactl, {"load-module", "module-null-sink", QStringLiteral("sink_name=extra%1").arg(i)},
                                    env, &out))
                    loaded = QString::fromLatin1(out.trimmed());
                else
                    failedCommands << QStringLiteral("load %1").arg(i);
            } else {
                if (!commandSucceeds(pactl, {"unload-module", loaded}, env))
                    failedCommands << QStringLiteral("unload ") + loaded;
                loaded.clear();
            }
        }
    };
    const ChildRun run = runChild(env, action, outputChanges > 0 ? std::function<void()>(changeOutputs) : nullptr);
    recorder->terminate();
    QVERIFY(recorder->waitForFinished(TestSupport::kHelperLimitMs));
    QCOMPARE(failedCommands, QStringList());

    QVERIFY2(run.finishedInTime, qPrintable(run.stderrTail));
    QVERIFY2(run.exitCode == 0, qPrintable(run.stderrTail + QString::fromUtf8(QJsonDocument(run.report).toJson())));
    const QJsonObject &report = run.report;
    QVERIFY2(report.value("finished").toBool(), qPrintable(QJsonDocument(report).toJson()));
    QCOMPARE(report.value("audioWarning").toString(), QString());
    QCOMPARE(report.value("audioInMemoryAtStart").toBool(), true);
    QCOMPARE(report.value("started").toBool(), true);
    QCOMPARE(report.value("boundAtStart").toBool(), true);
    // The child's clock waits for the picture, so the action shows each of its frames once.
    QCOMPARE(report.value("highestFrame").toInt(), report.value("frameCount").toInt() - 1);
    QCOMPARE(report.value("framesShown").toInt(), report.value("frameCount").toInt());

    QFile capture(capturePath);
    QVERIFY(capture.open(QIODevice::ReadOnly));
    const QByteArray raw = capture.readAll();
    const double level = rms(raw);
    qInfo("recorded %lld bytes, RMS %.4f of full scale", qint64(raw.size()), level);
    QVERIFY2(raw.size() > 44'100 * 4, "less than a second was recorded");
    QVERIFY2(level > 0.005, qPrintable(QStringLiteral("the recording is silent: RMS %1").arg(level)));
    if (outputChanges == 0)
        return;

    // The output was re-bound while the action played, and the sound went on through it: the
    // action's sound is steady, so no whole second between its first and last may fall quiet (a
    // fresh output per binding restarted the stream, and now and then lost it for good).
    QVERIFY2(report.value("bindings").toInt() >= 4, qPrintable(QJsonDocument(report).toJson()));
    constexpr qsizetype kSecond = 4 * 44'100;
    QList<double> seconds;
    QStringList shown;
    for (qsizetype at = 0; at + kSecond <= raw.size(); at += kSecond) {
        seconds << rms(raw.mid(at, kSecond));
        shown << QString::number(seconds.last(), 'f', 3);
    }
    qInfo("RMS per second: %s", qPrintable(shown.join(QLatin1Char(' '))));
    const auto isSound = [](double level) { return level > 0.01; };
    const qsizetype first = std::find_if(seconds.cbegin(), seconds.cend(), isSound) - seconds.cbegin();
    const qsizetype last = seconds.crend() - std::find_if(seconds.crbegin(), seconds.crend(), isSound) - 1;
    QVERIFY2(last - first >= 8, "the sound did not last through the output changes");
    QList<double> inner = seconds.mid(first + 1, last - first - 1);
    std::sort(inner.begin(), inner.end());
    const double median = inner.at(inner.size() / 2);
    QVERIFY2(inner.first() >= median / 2,
             qPrintable(QStringLiteral("the sound dropped to %1 against a median of %2").arg(inner.first()).arg(median)));
}

void TestPlaybackSound::noSoundServerStillPlaysFrames()
{
    TestSupport::TempRoot root;
    QVERIFY(root.isValid());
    const QString runtimeDir = root.filePath(QStringLiteral("empty-runtime"));
    QVERIFY(QDir().mkpath(runtimeDir));
    const QProcessEnvironment env = soundEnvironment(root, runtimeDir);

    const ChildRun run = runChild(env);
    QVERIFY2(run.finishedInTime, qPrintable(run.stderrTail));
    QVERIFY2(run.exitCode == 0, qPrintable(run.stderrTail + QString::fromUtf8(QJsonDocument(run.report).toJson())));
    const QJsonObject &report = run.report;
    QVERIFY2(report.value("finished").toBool(), qPrintable(QJsonDocument(report).toJson()));
    QCOMPARE(report.value("error").toString(), QString());
    QCOMPARE(report.value("started").toBool(), true);
    QCOMPARE(report.value("boundAtStart").toBool(), false);
    QCOMPARE(report.value("highestFrame").toInt(), report.value("frameCount").toInt() - 1);
    QCOMPARE(report.value("framesShown").toInt(), report.value("frameCount").toInt());
}

int main(int argc, char **argv)
{
    const bool child = argc > 2 && qstrcmp(argv[1], kChildFlag) == 0;
    QGuiApplication app(argc, argv);
    if (child)
        return playChild(QString::fromLocal8Bit(argv[2]));
    TestPlaybackSound test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playback_sound.moc"
