// The real application under Xvfb while another program owns the clipboard and answers it slowly
// or not at all: a hung owner (xclip whose X writes never go out) costs the application nothing,
// with the farm window closed or open on each panel that holds text fields, and a slow xclip's
// copy stops nothing either; the same silent owner costs the product build nothing. The pet's
// frames are watched as the X server sees them (DAMAGE), and the test driver, on the GUI thread,
// is asked all along: neither may pause for longer than the bound. The machine's load alone also
// pauses frames, so the bound grows with what it costs a window that animates without pause and
// has nothing to do with the clipboard, watched meanwhile.

#include "DrivenApplication.h"
#include "FrameWatch.h"
#include "GroupedProcess.h"
#include "HeldXclip.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");

// The least a pause may be held against: far above a frame, far below what waiting for an
// owner's answer on the GUI thread costs (from most of a second for a slow owner to 5 s for each
// text field in turn for a hung one).
constexpr qint64 kLeastBoundMs = 500;
// How long the application is watched while the clipboard's owner stays silent.
constexpr int kSilentMs = 30'000;

} // namespace

class ClipboardOwnerXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QString m_pet; // the pet window's id
    FrameWatch m_petFrames;
    TestSupport::GroupedProcess m_control; // animated_window
    FrameWatch m_controlFrames;
    std::unique_ptr<HeldXclip> m_owner;
    int m_owners = 0; // xclips started, each traced to a file of its own

    TestDriverClient &driver() { return m_app.driver(); }

    // One question to the driver, about the pet, which shows throughout.
    bool driverAnswers()
    {
        const QJsonObject answer = driver().ask(
            {{"op", "property"}, {"name", "desktopPetSprite"}, {"property", "visible"}}, TestSupport::kHelperLimitMs);
        return answer.value(QLatin1String("value")).toString() == QLatin1String("true");
    }

    static bool farmShown()
    {
        return !XdoTool::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), kFarmTitle})
                    .isEmpty();
    }

    // Asks the driver over and over, a little apart, until `done` holds (or for the helpers' hang
    // limit); returns the longest wait for an answer, or -1 when one never came.
    qint64 longestDriverAnswerUntil(const std::function<bool()> &done)
    {
        qint64 longest = 0;
        const qint64 limit = monotonicMs() + TestSupport::kHelperLimitMs;
        do {
            const qint64 asked = monotonicMs();
            if (!driverAnswers())
                return -1;
            longest = std::max(longest, monotonicMs() - asked);
            QTest::qWait(100);
        } while (!done() && monotonicMs() < limit);
        return longest;
    }

    // Neither the pet nor the driver paused since that moment for longer than the bound: three
    // times what the load cost the control window meanwhile (the application, built with the
    // sanitizers, feels the load more), never less than the least bound, nor than what the
    // application's own work is allowed meanwhile.
    void expectNoPauseSince(qint64 from, qint64 driverLongest, FrameWatch *petFrames = nullptr, qint64 allowance = 0)
    {
        const qint64 to = monotonicMs();
        const qint64 pet = (petFrames ? *petFrames : m_petFrames).longestPause(from, to);
        const qint64 control = m_controlFrames.longestPause(from, to);
        const qint64 bound = std::max({kLeastBoundMs, 3 * control, allowance});
        QVERIFY2(driverLongest >= 0, "the test driver answers");
        QVERIFY2(pet < bound && driverLongest < bound,
                 qPrintable(QStringLiteral("the pet showed no frame for %1 ms and the driver's longest answer took %2 ms; "
                                           "the control window's longest pause %3 ms, bound %4 ms")
                                .arg(pet)
                                .arg(driverLongest)
                                .arg(control)
                                .arg(bound)));
    }

    // A held xclip owning the text (HeldXclip.h), traced to a file of its own.
    void startHeldXclip(const QByteArray &text, qint64 holdMicroseconds)
    {
        m_owner = std::make_unique<HeldXclip>();
        m_owner->start(text, holdMicroseconds, m_home.filePath(QStringLiteral("xclip-%1.trace").arg(++m_owners)));
    }

    void closePanels()
    {
        for (const char *panel : {"shortcutEditor", "shortcutsPanel", "localPanel", "accountPanel", "petDialog"}) {
            const QString name = QString::fromLatin1(panel);
            for (int tries = 0; driver().property(name, QStringLiteral("opened")) == QLatin1String("true"); ++tries) {
                QVERIFY2(tries < 20, panel);
                m_app.key(QStringLiteral("Escape"));
                QTest::qWait(200);
            }
        }
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "xclip", "strace"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
        x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the test itself runs offscreen
        m_control.setProcessEnvironment(x11);
        m_control.start(QStringLiteral(ANIMATED_WINDOW), {});
        const QString control = XdoTool::findWindow(QStringLiteral("animated control"), TestSupport::kStartLimitMs, &m_control);
        QVERIFY2(!control.isEmpty() && m_controlFrames.start(control), "the control window animates");

        m_app.start(m_home);
        m_pet = XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &m_app.process());
        QVERIFY2(!m_pet.isEmpty() && m_petFrames.start(m_pet), "the pet shows");
        // Past the start's own pauses (the pack's pages decoding): the pet plays on.
        QVERIFY2(QTest::qWaitFor([&] { return m_petFrames.count() >= 30; }, TestSupport::kStartLimitMs), "the pet plays");
    }

    void cleanup()
    {
        if (m_owner)
            m_owner->end();
        m_owner.reset();
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_petFrames.end();
        m_controlFrames.end();
        m_control.end();
    }

    // A program takes the clipboard and never answers anything (hung, stopped, busy) while the
    // farm window shows each panel with text fields, and while it is closed with only the pet on
    // the desktop. Recording is off, as at every start: nothing asks the owner anything.
    void silentOwnerStopsNothing_data()
    {
        QTest::addColumn<QStringList>("clicks"); // named controls, in turn
        QTest::addColumn<QString>("shown");      // what shows once they are clicked; none: the farm closes

        QTest::newRow("local tools, settings and reminders")
            << QStringList{"localToolsButton"} << QStringLiteral("localTabs");
        QTest::newRow("shortcut editor") << QStringList{"shortcutsButton", "addShortcutButton"}
                                         << QStringLiteral("shortcutName");
        QTest::newRow("account sign-in") << QStringList{"accountButton"} << QStringLiteral("emailField");
        QTest::newRow("farm window closed") << QStringList{"petSettingsButton", "hideFarmButton"} << QString();
    }

    void silentOwnerStopsNothing()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, shown);

        for (const QString &control : std::as_const(clicks))
            m_app.click(control);
        if (shown.isEmpty()) {
            QVERIFY2(QTest::qWaitFor([] { return !farmShown(); }, TestSupport::kHelperLimitMs), "the farm window closes");
            // Closed, the farm window lets its graphics go, and a second later its memory: the
            // pet plays on past that first.
            const qint64 closed = monotonicMs();
            QVERIFY2(QTest::qWaitFor([&] { return m_petFrames.playedSince(closed) >= 2000; }, TestSupport::kHelperLimitMs),
                     "the pet plays on with the farm window closed");
        } else {
            QVERIFY2(!driver().settledRect(shown).isNull(), qPrintable(shown));
        }

        startHeldXclip("never answered", 600'000'000);
        if (QTest::currentTestFailed())
            return;
        const qint64 from = monotonicMs();
        const qint64 driverLongest = longestDriverAnswerUntil([&] { return monotonicMs() - from >= kSilentMs; });
        m_app.shoot(QString::fromLatin1(QTest::currentDataTag()));
        expectNoPauseSince(from, driverLongest);
        QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites); // no request reached it

        closePanels();
        if (shown.isEmpty()) {
            // A right press on the pet brings the farm back.
            const XdoTool::Geometry pet = XdoTool::geometryOf(m_pet);
            m_app.clickAt(QPoint(pet.x + pet.width / 2, pet.y + pet.height / 2), 3);
            QVERIFY2(QTest::qWaitFor([] { return farmShown(); }, TestSupport::kHelperLimitMs), "the farm window shows again");
        }
    }

    // xclip, each of its answers 300 ms slow, copies while the application records the
    // clipboard: the text is read beside the GUI thread, and nothing on it waits. Recording a
    // text is work of the application's own, which a loaded machine draws out: a quick xclip's
    // copy, just before, tells what it costs now, and the slow one may cost that twice over.
    void slowOwnerStopsNothing()
    {
        m_app.startRecordingClipboard();
        if (QTest::currentTestFailed())
            return;
        const auto recorded = [this](int count) {
            return [this, count] {
                return driver().property(QStringLiteral("clipboardList"), QStringLiteral("count")) == QString::number(count);
            };
        };

        qint64 from = monotonicMs();
        startHeldXclip("copied by a quick owner", 1);
        const qint64 quickDriver = longestDriverAnswerUntil(recorded(1));
        QVERIFY2(recorded(1)(), "the quick owner's text is recorded");
        const qint64 quick = std::max(quickDriver, m_petFrames.longestPause(from, monotonicMs()));

        from = monotonicMs();
        startHeldXclip("copied by a slow owner", 300'000);
        const qint64 driverLongest = longestDriverAnswerUntil(recorded(2));
        QVERIFY2(recorded(2)(), "the slow owner's text is recorded");
        expectNoPauseSince(from, driverLongest, nullptr, 2 * quick);
    }

    // The product build as users run it, with no test driver: a silent owner for 30 s beside its
    // farm window costs its pet nothing either. The test command names the product build's
    // program; run by hand, name it as well.
    void productBuildStopsNothing()
    {
        const QString product = qEnvironmentVariable("TAMSEL_PRODUCT_EXECUTABLE");
        QVERIFY2(!product.isEmpty(), "TAMSEL_PRODUCT_EXECUTABLE names no product build: build it with "
                                     "scripts/build-product.sh and export "
                                     "TAMSEL_PRODUCT_EXECUTABLE=<repository>/build/bin/tamsel");
        QVERIFY2(QFileInfo(product).isExecutable(), qPrintable(product));
        m_app.stop(); // one application on the screen at a time

        TestSupport::TempRoot home;
        QProcessEnvironment environment = DrivenApplication::environmentOf(home);
        environment.remove(QStringLiteral("TAMSEL_TEST_DRIVER"));
        TestSupport::GroupedProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(product, {});
        const QString pet = XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &app);
        FrameWatch frames;
        QVERIFY2(!pet.isEmpty() && frames.start(pet), "the product's pet shows");
        QVERIFY2(QTest::qWaitFor([&] { return frames.count() >= 30; }, TestSupport::kStartLimitMs), "the pet plays");

        startHeldXclip("never answered", 600'000'000);
        if (QTest::currentTestFailed())
            return;
        const qint64 from = monotonicMs();
        QTest::qWait(kSilentMs);
        QVERIFY2(app.state() == QProcess::Running, "the product still runs");
        expectNoPauseSince(from, 0, &frames);
        QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites); // no request reached it
        app.signalGroup(SIGTERM);
        QVERIFY(app.waitForFinished(TestSupport::kHelperLimitMs));
        frames.end();
    }
};

QTEST_MAIN(ClipboardOwnerXvfb)
#include "tst_clipboard_owner_xvfb.moc"
