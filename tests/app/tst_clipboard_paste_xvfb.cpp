// Pastes the user asks for in the real application under Xvfb: real Ctrl+V, Shift+Insert and
// middle clicks in a text field and a text area (the account panel's friend code and message,
// shown once signed in to the local social service). With a program that owns the clipboard or
// the middle-click selection and never answers (xclip whose X writes never go out), the pet's
// frames (watched through DAMAGE, beside a window that animates without pause) and the test
// driver's answers never pause for longer than the bound, and the input is left as it was, its
// selection too. With programs that answer, as users run them (xclip, xsel, a Qt and a GTK
// program), the whole text lands where the user asked.

#include "ClipboardBackend.h"
#include "DrivenApplication.h"
#include "FrameWatch.h"
#include "GroupedProcess.h"
#include "HeldXclip.h"
#include "SocialFake.h"

#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");
const QString kEmail = QStringLiteral("paste@example.com");

// The least a pause may be held against: far above a frame, far below what waiting for a silent
// owner on the GUI thread costs (5 s for each of the questions a paste asks).
constexpr qint64 kLeastBoundMs = 500;
// How long the application is watched after a paste the silent owner never answers: well past
// the paste's giving up.
constexpr int kWatchMs = 2 * ClipboardBackend::PasteDeadlineMs + 2000;

// What the input holds before each paste: "beta" selected from its end, the cursor before it.
const QString kText = QStringLiteral("alpha beta gamma");
constexpr int kSelectionStart = 6;
constexpr int kSelectionEnd = 10;
// What the answering owners paste.
const QString kPasted = QStringLiteral("粘贴 whole ✓");

enum Gesture { CtrlV, ShiftInsert, CtrlShiftInsert, MiddleClick };

// An input's text, selection and cursor, as text that a failure prints.
QString inputState(const QString &text, int start, int end, int cursor)
{
    return QStringLiteral("\"%1\" [%2, %3] cursor %4").arg(text).arg(start).arg(end).arg(cursor);
}

} // namespace


class ClipboardPasteXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::SocialFake m_fake;
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QString m_pet; // the pet window's id
    FrameWatch m_petFrames;
    TestSupport::GroupedProcess m_control; // animated_window
    FrameWatch m_controlFrames;
    std::unique_ptr<HeldXclip> m_silent;
    std::unique_ptr<TestSupport::GroupedProcess> m_owner; // an owner that answers
    int m_traces = 0;

    TestDriverClient &driver() { return m_app.driver(); }

    static QProcessEnvironment x11Environment()
    {
        QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
        x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the test itself runs offscreen
        return x11;
    }

    QString stateOf(const QString &input)
    {
        return inputState(driver().property(input, QStringLiteral("text")),
                          driver().property(input, QStringLiteral("selectionStart")).toInt(),
                          driver().property(input, QStringLiteral("selectionEnd")).toInt(),
                          driver().property(input, QStringLiteral("cursorPosition")).toInt());
    }

    // The input with the mouse's focus, holding kText with "beta" selected. Typed again when a
    // key went astray (on a loaded machine a modifier may come too late).
    void prepare(const QString &input)
    {
        const QString prepared = inputState(kText, kSelectionStart, kSelectionEnd, kSelectionStart);
        for (int tries = 0; tries < 3; ++tries) {
            m_app.click(input);
            m_app.key(QStringLiteral("ctrl+a"));
            XdoTool::run(QStringLiteral("xdotool"),
                         {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kText});
            m_app.key(QStringLiteral("End"));
            for (int i = kSelectionEnd; i < kText.size(); ++i)
                m_app.key(QStringLiteral("Left"));
            for (int i = kSelectionStart; i < kSelectionEnd; ++i)
                m_app.key(QStringLiteral("shift+Left"));
            if (QTest::qWaitFor([&] { return stateOf(input) == prepared; }, 10000))
                return;
        }
        QCOMPARE(stateOf(input), prepared);
    }

    void perform(const QString &input, Gesture gesture)
    {
        switch (gesture) {
        case CtrlV:
            m_app.key(QStringLiteral("ctrl+v"));
            break;
        case ShiftInsert:
            m_app.key(QStringLiteral("shift+Insert"));
            break;
        case CtrlShiftInsert:
            m_app.key(QStringLiteral("ctrl+shift+Insert"));
            break;
        case MiddleClick: {
            // Right of the text's end, on its only line (its last): the end of the text.
            const QRect r = driver().settledRect(input);
            QVERIFY(!r.isNull());
            m_app.clickAt(QPoint(r.right() - 8, input == QLatin1String("messageField") ? r.bottom() - 8 : r.center().y()), 2);
            break;
        }
        }
    }

    static QString selectionOf(Gesture gesture)
    {
        return gesture == MiddleClick || gesture == CtrlShiftInsert ? QStringLiteral("primary") : QStringLiteral("clipboard");
    }

    // A program that answers, owning the selection with kPasted; returns once it answers for it.
    void startOwner(const QString &owner, const QString &selection)
    {
        const bool primary = selection == QLatin1String("primary");
        m_owner = std::make_unique<TestSupport::GroupedProcess>();
        m_owner->setProcessEnvironment(x11Environment());
        m_owner->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (owner == QLatin1String("xclip")) {
            m_owner->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), selection});
        } else if (owner == QLatin1String("xsel")) {
            m_owner->start(QStringLiteral("xsel"), {QStringLiteral("--nodetach"),
                                                    primary ? QStringLiteral("--primary") : QStringLiteral("--clipboard"),
                                                    QStringLiteral("--input")});
        } else if (owner == QLatin1String("Qt")) {
            QStringList arguments{kPasted};
            if (primary)
                arguments << QStringLiteral("--selection");
            m_owner->start(QStringLiteral(QT_OWNER), arguments);
        } else {
            // Debian's own Python, which has the GTK bindings.
            QStringList arguments{QStringLiteral(GTK_OWNER), kPasted};
            if (primary)
                arguments << QStringLiteral("--primary");
            m_owner->start(QStringLiteral("/usr/bin/python3"), arguments);
        }
        QVERIFY2(m_owner->waitForStarted(), qPrintable(owner));
        if (owner == QLatin1String("xclip") || owner == QLatin1String("xsel")) {
            m_owner->write(kPasted.toUtf8());
            m_owner->closeWriteChannel();
        }
        QVERIFY2(QTest::qWaitFor([&] {
                     return XdoTool::run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), selection})
                         == kPasted;
                 }, TestSupport::kHelperLimitMs),
                 qPrintable(owner + QStringLiteral(" owns the selection")));
    }

    void signIn()
    {
        m_app.click(QStringLiteral("accountButton"));
        m_app.click(QStringLiteral("emailField"));
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kEmail});
        m_app.click(QStringLiteral("requestCodeButton"));
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(code = m_fake.control(QStringLiteral("/control/mailbox"), {{"email", kEmail}}).value(QStringLiteral("code")).toString())
                 .isEmpty(),
            20000);
        m_app.click(QStringLiteral("codeField"));
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), code});
        m_app.click(QStringLiteral("verifyButton"));
        QVERIFY2(!driver().settledRect(QStringLiteral("messageField")).isNull(), "signed in, the message field shows");
        // Signed in, the account synchronises every 15 s, saving it and refreshing the panel: work
        // of the application's own, which a loaded machine draws out. Refused by the service, it
        // comes a minute apart and costs next to nothing. The first synchronisation asked once the
        // refusal is scripted (the one at sign-in may have been answered already) is refused.
        QVERIFY(m_fake.script({{"path", "/v1/sync"}, {"status", 503}}));
        const qsizetype syncs = m_fake.requestsTo(QStringLiteral("/v1/sync")).size();
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.requestsTo(QStringLiteral("/v1/sync")).size() > syncs, 60000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs through keyring-session.sh");
        for (const char *tool : {"xdotool", "xclip", "xsel", "strace", "/usr/bin/python3"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        m_control.setProcessEnvironment(x11Environment());
        m_control.start(QStringLiteral(ANIMATED_WINDOW), {});
        const QString control = XdoTool::findWindow(QStringLiteral("animated control"), TestSupport::kStartLimitMs, &m_control);
        QVERIFY2(!control.isEmpty() && m_controlFrames.start(control), "the control window animates");

        QVERIFY(m_fake.start());
        QVERIFY(m_fake.reset());
        m_fake.control(QStringLiteral("/control/account"), {{"email", kEmail}, {"name", QStringLiteral("小塔")}});
        // The application trusts the fake's throw-away CA.
        qputenv("TAMSEL_TEST_CA_FILE", m_fake.caFile().toLocal8Bit());
        m_app.start(m_home);
        m_pet = XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &m_app.process());
        QVERIFY2(!m_pet.isEmpty() && m_petFrames.start(m_pet), "the pet shows");
        signIn();
        // Past the start's own pauses (the pack's pages decoding) and the account's refused
        // synchronisation: the pet plays on.
        const qint64 signedIn = monotonicMs();
        QVERIFY2(QTest::qWaitFor([&] { return m_petFrames.playedSince(signedIn) >= 3000; }, TestSupport::kStartLimitMs),
                 "the pet plays");
    }

    void cleanup()
    {
        if (m_silent)
            m_silent->end();
        m_silent.reset();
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

    void silentOwnerStopsNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("gesture");

        for (const char *input : {"friendCodeField", "messageField"}) {
            QTest::addRow("Ctrl+V in %s", input) << input << int(CtrlV);
            QTest::addRow("Shift+Insert in %s", input) << input << int(ShiftInsert);
            QTest::addRow("middle click in %s", input) << input << int(MiddleClick);
        }
    }

    // A program owns the clipboard, or the middle-click selection, and never answers (hung,
    // stopped, busy). A paste from it gets nothing: it must cost the pet and the windows nothing
    // and leave the input as it was.
    void silentOwnerStopsNothing()
    {
        QFETCH(QString, input);
        QFETCH(int, gesture);

        prepare(input);
        if (QTest::currentTestFailed())
            return;
        const QString before = stateOf(input);
        m_silent = std::make_unique<HeldXclip>();
        m_silent->start("never answered", 600'000'000, m_home.filePath(QStringLiteral("xclip-%1.trace").arg(++m_traces)),
                        {}, selectionOf(Gesture(gesture)));
        if (QTest::currentTestFailed())
            return;

        // Every question to the driver from here on is timed: it answers on the GUI thread.
        driver().takeLongestAnswerMs();
        const qint64 from = monotonicMs();
        perform(input, Gesture(gesture));
        QVERIFY2(keepAskingUntil(driver(), [&] { return monotonicMs() - from >= kWatchMs; }), "the test driver answers");
        const qint64 to = monotonicMs();
        const qint64 driverLongest = driver().takeLongestAnswerMs();
        m_app.shoot(QString::fromLatin1(QTest::currentDataTag()));
        QCOMPARE(stateOf(input), before);
        expectNoPause(&m_petFrames, m_controlFrames, from, to, driverLongest, kLeastBoundMs);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(m_silent->asked(), "the paste asked the owner");
    }

    void quickOwnerPastesWhole_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("gesture");

        for (const char *owner : {"xclip", "xsel", "Qt", "GTK"}) {
            for (const char *input : {"friendCodeField", "messageField"}) {
                QTest::addRow("%s, Ctrl+V in %s", owner, input) << owner << input << int(CtrlV);
                QTest::addRow("%s, Shift+Insert in %s", owner, input) << owner << input << int(ShiftInsert);
                QTest::addRow("%s, middle click in %s", owner, input) << owner << input << int(MiddleClick);
            }
        }
        // As Qt's inputs do, these keys paste the middle-click selection.
        for (const char *input : {"friendCodeField", "messageField"})
            QTest::addRow("xclip, Ctrl+Shift+Insert in %s", input) << "xclip" << input << int(CtrlShiftInsert);
    }

    // The keys put the whole text in place of the selection, a middle click where it clicked (the
    // end of the text); the cursor comes after it.
    void quickOwnerPastesWhole()
    {
        QFETCH(QString, owner);
        QFETCH(QString, input);
        QFETCH(int, gesture);

        prepare(input);
        if (QTest::currentTestFailed())
            return;
        startOwner(owner, selectionOf(Gesture(gesture)));
        if (QTest::currentTestFailed())
            return;
        perform(input, Gesture(gesture));

        const QString text = gesture == MiddleClick ? kText + kPasted
                                                    : kText.left(kSelectionStart) + kPasted + kText.mid(kSelectionEnd);
        const int cursor = gesture == MiddleClick ? int(text.size()) : kSelectionStart + int(kPasted.size());
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(input), inputState(text, cursor, cursor, cursor), 20000);
    }
};

QTEST_MAIN(ClipboardPasteXvfb)
#include "tst_clipboard_paste_xvfb.moc"
