#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace TamselApp {

// The clipboard as the application's text inputs (text fields and areas, editable spin boxes)
// meet it. On X11 every question Qt asks of the clipboard goes to whichever program owns it and
// waits for its answer on the GUI thread, up to 5 s each: an owner that is hung, stopped or busy
// would freeze the pet and every window.
//
// Qt Quick's inputs each ask the clipboard at every change whether it now holds text, to tell
// whether they could paste, and an answer that never came is asked for again at the next. Nothing
// here shows whether an input could paste, so the inputs are kept from asking: at each change,
// every text input of the application's windows is first told nothing more of the clipboard's
// changes.
//
// A paste the user asks for (the paste keys, Ctrl+V and Shift+Insert; where the platform has a
// middle-click selection, Ctrl+Shift+Insert and a middle click on an input that takes the middle
// button, as Qt's inputs do) would have Qt ask three questions in turn on the GUI thread, and
// then put what came, nothing from a silent owner, in place of the input's selection. Such a
// paste is taken from the input instead: its text is read through `read` while the GUI thread goes
// on, and once it comes it goes where the user asked, as typed text does (in one step to undo,
// within the input's maximum length and validator), the cursor after it: in place of the
// selection, or at the cursor, as they were when the keys were pressed; at the clicked place for
// a middle click. A paste that gets nothing leaves the input as it was, and so does one whose text
// comes once the input is gone, read-only or edited. One paste waits at a time: a later one takes
// its place, and its text, when it reads the same selection.
class TextInputClipboard final : public QObject {
public:
    // Reads the plain text a paste takes from that clipboard (QClipboard::Selection: the
    // middle-click selection) and hands it to `done` on the GUI thread, at once or later; empty:
    // nothing to paste.
    using Read = std::function<void(QClipboard::Mode mode, std::function<void(QString)> done)>;

    // Installs itself on the application, for as long as it lives. `selectionPastes`: the platform
    // has a middle-click selection (X11). Make it before the first text input exists (before the
    // interface loads): the clipboard's listeners are called in the order they connected, and this
    // one must come first.
    TextInputClipboard(Read read, bool selectionPastes);
    ~TextInputClipboard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where a paste goes: the selection it replaces (start == end: none), and the cursor, at one
    // end of it.
    struct Place {
        int start = 0;
        int end = 0;
        int cursor = 0;
    };

    // The input's selection and cursor as they stand.
    static Place placeOf(const QQuickItem *input);
    void request(QQuickItem *input, QClipboard::Mode mode, Place place);
    void arrived(quint64 read, const QString &text);
    bool middleClick(QQuickItem *input, QMouseEvent *event);

    Read m_read;
    const bool m_selectionPastes;
    quint64 m_reads = 0;
    // The paste waiting for its text; none while `read` is 0.
    struct Waiting {
        quint64 read = 0;
        QClipboard::Mode mode = QClipboard::Clipboard;
        QPointer<QQuickItem> input;
        QString text; // the input's text when the user asked
        Place place;
    } m_waiting;
    // The input the middle button went down on, and the place there.
    QPointer<QQuickItem> m_middlePressed;
    int m_middlePosition = 0;
};

} // namespace TamselApp
