#include "TextInputClipboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSet>

#include <utility>

namespace TamselApp {

namespace {

bool isTextInput(const QObject *object)
{
    return object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit");
}

// Every object under the windows: child objects (a closed popup and its contents hang from the
// item that declares it) and child items (the delegates of views have no parent object).
void visit(QObject *object, QSet<QObject *> &seen, QClipboard *clipboard)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (isTextInput(object))
        QObject::disconnect(clipboard, &QClipboard::dataChanged, object, nullptr);
    for (QObject *child : object->children())
        visit(child, seen, clipboard);
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            visit(child, seen, clipboard);
    }
}

QString textOf(const QQuickItem *input)
{
    return input->property("text").toString();
}

// The text position under a point of the input.
int positionAt(QQuickItem *input, QPointF point)
{
    int position = 0;
    if (input->inherits("QQuickTextEdit")) {
        QMetaObject::invokeMethod(input, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(double, point.x()),
                                  Q_ARG(double, point.y()));
        return position;
    }
    // A text input offers its position at a point only as an input method's question, which
    // takes the origin for no point at all: a hair to its right is the same place.
    if (point.isNull())
        point.setX(0.5);
    QVariant answer;
    QMetaObject::invokeMethod(input, "inputMethodQuery", Q_RETURN_ARG(QVariant, answer),
                              Q_ARG(Qt::InputMethodQuery, Qt::ImCursorPosition), Q_ARG(QVariant, point));
    return answer.toInt();
}

} // namespace

TextInputClipboard::TextInputClipboard(Read read, bool selectionPastes)
    : m_read(std::move(read))
    , m_selectionPastes(selectionPastes)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Disconnected while the signal is being emitted, the inputs' own handlers further down the
    // list are not called for this change either.
    connect(clipboard, &QClipboard::dataChanged, this, [clipboard] {
        QSet<QObject *> seen;
        for (QWindow *window : QGuiApplication::allWindows()) {
            visit(window, seen, clipboard);
            if (auto *quick = qobject_cast<QQuickWindow *>(window))
                visit(quick->contentItem(), seen, clipboard);
        }
    });
    // Qt Quick hands each key and mouse event to its item through the application, so this sees
    // them before the input does.
    QCoreApplication::instance()->installEventFilter(this);
}

TextInputClipboard::~TextInputClipboard() = default;

bool TextInputClipboard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return false;
    // A read-only input pastes nothing, and Qt's own handling of it asks the clipboard nothing.
    if (!isTextInput(watched) || watched->property("readOnly").toBool())
        return false;
    auto *input = static_cast<QQuickItem *>(watched);
    if (type != QEvent::KeyPress)
        return middleClick(input, static_cast<QMouseEvent *>(event));

    auto *key = static_cast<QKeyEvent *>(event);
    if (!key->matches(QKeySequence::Paste))
        return false;
    const bool selection = m_selectionPastes && key->key() == Qt::Key_Insert
        && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    request(input, selection ? QClipboard::Selection : QClipboard::Clipboard, placeOf(input));
    key->accept();
    return true;
}

// Qt's inputs move the cursor to the clicked place when the middle button goes down, and paste
// there when it comes up; here nothing moves before the text has come.
bool TextInputClipboard::middleClick(QQuickItem *input, QMouseEvent *event)
{
    if (event->button() != Qt::MiddleButton || !m_selectionPastes || !(input->acceptedMouseButtons() & Qt::MiddleButton))
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_middlePressed = input;
        m_middlePosition = positionAt(input, event->position());
        if (input->property("activeFocusOnPress").toBool())
            input->forceActiveFocus(Qt::MouseFocusReason);
    } else if (event->type() == QEvent::MouseButtonRelease && m_middlePressed == input) {
        m_middlePressed = nullptr;
        request(input, QClipboard::Selection, { m_middlePosition, m_middlePosition, m_middlePosition });
    }
    // Accepted, the press makes the input take the release too.
    event->accept();
    return true;
}

TextInputClipboard::Place TextInputClipboard::placeOf(const QQuickItem *input)
{
    return { input->property("selectionStart").toInt(), input->property("selectionEnd").toInt(),
             input->property("cursorPosition").toInt() };
}

void TextInputClipboard::request(QQuickItem *input, QClipboard::Mode mode, Place place)
{
    // A read of the same selection under way serves this paste too.
    const bool reading = m_waiting.read != 0 && m_waiting.mode == mode;
    m_waiting = { reading ? m_waiting.read : ++m_reads, mode, input, textOf(input), place };
    if (reading)
        return;
    m_read(mode, [self = QPointer<TextInputClipboard>(this), read = m_waiting.read](const QString &text) {
        if (self)
            self->arrived(read, text);
    });
}

void TextInputClipboard::arrived(quint64 read, const QString &text)
{
    if (read != m_waiting.read)
        return; // a later paste, reading the other selection, took this one's place
    const Waiting paste = std::exchange(m_waiting, {});
    QQuickItem *input = paste.input;
    if (text.isEmpty() || !input || input->property("readOnly").toBool() || textOf(input) != paste.text)
        return;

    // A selection is made from the end the cursor is not at.
    const auto moveTo = [input](const Place &place) {
        if (place.start == place.end)
            input->setProperty("cursorPosition", place.cursor);
        else if (place.cursor == place.start)
            QMetaObject::invokeMethod(input, "select", Q_ARG(int, place.end), Q_ARG(int, place.start));
        else
            QMetaObject::invokeMethod(input, "select", Q_ARG(int, place.start), Q_ARG(int, place.end));
    };
    const Place before = placeOf(input);
    moveTo(paste.place);
    // Committed as an input method commits typed text: it replaces the selection, and the input's
    // maximum length and validator apply.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(input, &commit);
    if (textOf(input) == paste.text) // refused: the input is left as it was
        moveTo(before);
}

} // namespace TamselApp
