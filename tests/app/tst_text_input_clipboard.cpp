// Pastes into the inputs of Qt Quick Controls (a text field, a text area, an editable spin box, and
// fields with a validator, a maximum length or read-only), offscreen, driven by real key and mouse
// events, with the text read by a scripted reader that answers when the test says: where the text
// goes, and what is left alone when nothing comes, when the input changes meanwhile, and when a
// second paste comes while one waits.

#include "TextInputClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using TamselApp::TextInputClipboard;

namespace {

const QByteArray kInputs = R"(
import QtQuick
import QtQuick.Controls.Basic
Column {
    width: 400
    spacing: 4
    TextField { objectName: "field"; width: 400 }
    TextArea { objectName: "area"; width: 400; height: 80 }
    TextField { objectName: "digits"; width: 400; validator: IntValidator { bottom: 0; top: 9999 } }
    TextField { objectName: "short"; width: 400; maximumLength: 8 }
    TextField { objectName: "readOnly"; width: 400; readOnly: true }
    SpinBox { objectName: "spin"; editable: true; from: 0; to: 9999 }
}
)";

enum Gesture { CtrlV, ShiftInsert, MiddleClickAtEnd };

struct Place {
    QString text;
    int start = 0;
    int end = 0;
    int cursor = 0;
};

// Compared as text, which a failure prints.
QString shown(const Place &place)
{
    return QStringLiteral("\"%1\" [%2, %3] cursor %4").arg(place.text).arg(place.start).arg(place.end).arg(place.cursor);
}

} // namespace


class TextInputClipboardTest : public QObject {
    Q_OBJECT

    // A paste's read: the selection it reads, and where its text goes once the test answers.
    struct Read {
        QClipboard::Mode mode;
        std::function<void(QString)> done;
    };

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<TextInputClipboard> m_clipboard;
    std::vector<Read> m_reads;

    QQuickItem *input(const QString &name)
    {
        auto *item = m_window->findChild<QQuickItem *>(name);
        if (item && item->inherits("QQuickSpinBox"))
            return item->property("contentItem").value<QQuickItem *>();
        return item;
    }

    static Place placeOf(const QQuickItem *input)
    {
        return { input->property("text").toString(), input->property("selectionStart").toInt(),
                 input->property("selectionEnd").toInt(), input->property("cursorPosition").toInt() };
    }

    // Sets the input's text and selects from `start` to `end`, the cursor at `end`.
    static void prepare(QQuickItem *input, const QString &text, int start, int end)
    {
        input->setProperty("text", text);
        QMetaObject::invokeMethod(input, "select", Q_ARG(int, start), Q_ARG(int, end));
    }

    void perform(QQuickItem *input, Gesture gesture)
    {
        switch (gesture) {
        case CtrlV:
            input->forceActiveFocus();
            QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
            break;
        case ShiftInsert:
            input->forceActiveFocus();
            QTest::keyClick(m_window.get(), Qt::Key_Insert, Qt::ShiftModifier);
            break;
        case MiddleClickAtEnd: {
            // Right of the text's end, on its last line.
            const QPointF end(input->width() - 8, input->height() - 12);
            QTest::mouseClick(m_window.get(), Qt::MiddleButton, {}, input->mapToScene(end).toPoint());
            break;
        }
        }
    }

    // Answers the read at that index.
    void answer(std::size_t read, const QString &text)
    {
        QVERIFY(read < m_reads.size());
        m_reads.at(read).done(text);
    }

private slots:
    void init()
    {
        // A paste that Qt made itself would take this.
        QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own paste"));
        m_reads.clear();
        m_clipboard = std::make_unique<TextInputClipboard>(
            [this](QClipboard::Mode mode, std::function<void(QString)> done) { m_reads.push_back({ mode, std::move(done) }); },
            true);
        QQmlComponent component(&m_engine);
        component.setData(kInputs, QUrl());
        auto *root = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(420, 420);
        root->setParent(m_window.get());
        root->setParentItem(m_window->contentItem());
        m_window->show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_clipboard.reset();
    }

    // The text goes in place of the selection, or at the cursor, as they were when the keys were
    // pressed, or where the middle button was clicked, and the cursor comes after it. Nothing in
    // the input moves before the text has come.
    void pasteGoesWhereAsked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("gesture");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start"); // selected from here to end, the cursor at end
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursor");

        const QString multiline = QStringLiteral("粘贴\n第二行");
        QTest::newRow("Ctrl+V replaces the selection of a field")
            << "field" << int(CtrlV) << "alpha beta gamma" << 6 << 10 << int(QClipboard::Clipboard) << "粘贴"
            << "alpha 粘贴 gamma" << 8;
        QTest::newRow("Shift+Insert at the cursor of a field")
            << "field" << int(ShiftInsert) << "alpha beta" << 5 << 5 << int(QClipboard::Clipboard) << "-x-"
            << "alpha-x- beta" << 8;
        QTest::newRow("middle click pastes where clicked, beside the selection")
            << "field" << int(MiddleClickAtEnd) << "alpha beta" << 0 << 5 << int(QClipboard::Selection) << "!"
            << "alpha beta!" << 11;
        QTest::newRow("Ctrl+V replaces the selection of a text area")
            << "area" << int(CtrlV) << "one\ntwo\nthree" << 4 << 7 << int(QClipboard::Clipboard) << multiline
            << "one\n粘贴\n第二行\nthree" << 10;
        QTest::newRow("Shift+Insert at the cursor of a text area")
            << "area" << int(ShiftInsert) << "one\ntwo" << 3 << 3 << int(QClipboard::Clipboard) << multiline
            << "one粘贴\n第二行\ntwo" << 9;
        QTest::newRow("middle click at the end of a text area")
            << "area" << int(MiddleClickAtEnd) << "one\ntwo" << 0 << 3 << int(QClipboard::Selection) << multiline
            << "one\ntwo粘贴\n第二行" << 13;
        QTest::newRow("Ctrl+V in an editable spin box")
            << "spin" << int(CtrlV) << "0" << 0 << 1 << int(QClipboard::Clipboard) << "42" << "42" << 2;
        QTest::newRow("within a field's maximum length")
            << "short" << int(CtrlV) << "abcdefgh" << 2 << 4 << int(QClipboard::Clipboard) << "XYZ" << "abXYefgh" << 4;
    }

    void pasteGoesWhereAsked()
    {
        QFETCH(QString, name);
        QFETCH(int, gesture);
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, mode);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        QFETCH(int, cursor);

        QQuickItem *field = input(name);
        QVERIFY(field);
        prepare(field, text, start, end);
        const Place before = placeOf(field);
        perform(field, Gesture(gesture));
        QCOMPARE(m_reads.size(), std::size_t(1));
        QCOMPARE(int(m_reads.front().mode), mode);
        QCOMPARE(shown(placeOf(field)), shown(before));

        answer(0, pasted);
        QCOMPARE(shown(placeOf(field)), shown(Place { expected, cursor, cursor, cursor }));
    }

    // No text (none offered, a silent owner, the deadline): the input is left exactly as it was,
    // its selection and cursor too. Qt's own paste would put the empty text in place of the
    // selection, and its middle click would move the cursor to the click.
    void nothingArrivesLeavesTheInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("gesture");

        for (const char *name : { "field", "area" }) {
            QTest::addRow("Ctrl+V in %s", name) << name << int(CtrlV);
            QTest::addRow("Shift+Insert in %s", name) << name << int(ShiftInsert);
            QTest::addRow("middle click in %s", name) << name << int(MiddleClickAtEnd);
        }
    }

    void nothingArrivesLeavesTheInput()
    {
        QFETCH(QString, name);
        QFETCH(int, gesture);

        QGuiApplication::clipboard()->clear();
        QQuickItem *field = input(name);
        QVERIFY(field);
        prepare(field, QStringLiteral("keep this text"), 5, 9);
        const Place before = placeOf(field);
        perform(field, Gesture(gesture));
        for (const Read &read : m_reads)
            read.done(QString());
        QCOMPARE(shown(placeOf(field)), shown(before));
        QCOMPARE(m_reads.size(), std::size_t(1));
    }

    // Text the input refuses (its validator, or no room left) leaves it as it was, its selection
    // too, even where the paste was asked elsewhere than the cursor is now.
    void refusedTextLeavesTheInput()
    {
        QQuickItem *digits = input(QStringLiteral("digits"));
        prepare(digits, QStringLiteral("1234"), 1, 3);
        const Place before = placeOf(digits);
        perform(digits, CtrlV);
        answer(0, QStringLiteral("no digits"));
        QCOMPARE(shown(placeOf(digits)), shown(before));

        QQuickItem *full = input(QStringLiteral("short"));
        prepare(full, QStringLiteral("abcdefgh"), 2, 2);
        perform(full, CtrlV);
        QMetaObject::invokeMethod(full, "select", Q_ARG(int, 6), Q_ARG(int, 4)); // moved meanwhile
        const Place moved = placeOf(full);
        answer(1, QStringLiteral("more"));
        QCOMPARE(shown(placeOf(full)), shown(moved));
    }

    // Read-only inputs, a spin box's input (which does not take the middle button) and a
    // platform without a middle-click selection take no paste: nothing is read.
    void noPasteWhereNoneIsTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("gesture");
        QTest::addColumn<bool>("selectionPastes");

        QTest::newRow("Ctrl+V in a read-only field") << "readOnly" << int(CtrlV) << true;
        QTest::newRow("middle click on a read-only field") << "readOnly" << int(MiddleClickAtEnd) << true;
        QTest::newRow("middle click on a spin box") << "spin" << int(MiddleClickAtEnd) << true;
        QTest::newRow("middle click without a selection") << "field" << int(MiddleClickAtEnd) << false;
    }

    void noPasteWhereNoneIsTaken()
    {
        QFETCH(QString, name);
        QFETCH(int, gesture);
        QFETCH(bool, selectionPastes);

        m_clipboard = std::make_unique<TextInputClipboard>(
            [this](QClipboard::Mode mode, std::function<void(QString)> done) { m_reads.push_back({ mode, std::move(done) }); },
            selectionPastes);
        QQuickItem *field = input(name);
        QVERIFY(field);
        prepare(field, QStringLiteral("12"), 0, 1);
        perform(field, Gesture(gesture));
        QVERIFY(m_reads.empty());
        QCOMPARE(field->property("text").toString(), QStringLiteral("12"));
    }

    // While the text is on its way the input may change: gone, edited or made read-only, it
    // takes nothing; with only its cursor moved, the text still goes where it was asked.
    void inputChangesMeanwhile()
    {
        QQuickItem *field = input(QStringLiteral("field"));
        prepare(field, QStringLiteral("alpha beta"), 0, 5);
        perform(field, CtrlV);
        QTest::keyClick(m_window.get(), Qt::Key_End);
        answer(0, QStringLiteral("omega"));
        QCOMPARE(shown(placeOf(field)), shown(Place { QStringLiteral("omega beta"), 5, 5, 5 }));

        perform(field, CtrlV);
        QTest::keyClick(m_window.get(), Qt::Key_Z);
        const Place edited = placeOf(field);
        answer(1, QStringLiteral("late"));
        QCOMPARE(shown(placeOf(field)), shown(edited));

        perform(field, CtrlV);
        field->setProperty("readOnly", true); // which moves the cursor to the end
        const Place readOnly = placeOf(field);
        answer(2, QStringLiteral("late"));
        QCOMPARE(shown(placeOf(field)), shown(readOnly));

        QQuickItem *area = input(QStringLiteral("area"));
        perform(area, CtrlV);
        delete area;
        answer(3, QStringLiteral("late"));
        QCOMPARE(shown(placeOf(field)), shown(readOnly));
    }

    // A second paste while one waits takes its place: the text of the same selection's read goes
    // where the later one asked, and only there; a read of the other selection is made anew and
    // the first read's text, when it comes, goes nowhere.
    void laterPasteTakesThePlace()
    {
        QQuickItem *field = input(QStringLiteral("field"));
        QQuickItem *area = input(QStringLiteral("area"));
        prepare(field, QStringLiteral("field"), 0, 5);
        prepare(area, QStringLiteral("area"), 4, 4);
        perform(field, CtrlV);
        perform(area, ShiftInsert);
        QCOMPARE(m_reads.size(), std::size_t(1));
        answer(0, QStringLiteral("+"));
        QCOMPARE(placeOf(field).text, QStringLiteral("field"));
        QCOMPARE(shown(placeOf(area)), shown(Place { QStringLiteral("area+"), 5, 5, 5 }));

        perform(area, CtrlV);
        perform(field, MiddleClickAtEnd);
        QCOMPARE(m_reads.size(), std::size_t(3));
        QCOMPARE(m_reads.at(2).mode, QClipboard::Selection);
        answer(1, QStringLiteral("from the clipboard"));
        QCOMPARE(placeOf(area).text, QStringLiteral("area+"));
        QCOMPARE(placeOf(field).text, QStringLiteral("field"));
        answer(2, QStringLiteral("!"));
        QCOMPARE(placeOf(field).text, QStringLiteral("field!"));
        QCOMPARE(placeOf(area).text, QStringLiteral("area+"));
    }
};

QTEST_MAIN(TextInputClipboardTest)
#include "tst_text_input_clipboard.moc"
