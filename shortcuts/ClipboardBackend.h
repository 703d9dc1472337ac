#pragma once

#include "X11ClipboardReader.h"

#include <QClipboard>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One read of the clipboard's plain text.
struct ClipboardRead {
    enum Status : int {
        // Nothing read: the change count moved (before or during the read), no text was
        // obtained, or the text is longer than the maximum.
        NotRead = 0,
        // Deliberately left alone: marked by a password manager, copied files, a transient or
        // auto-generated marker, or no plain-text form at all.
        Skipped = 1,
        Read = 2,
    };
    int status = NotRead;
    QString text; // empty unless the status is Read
};

// The system clipboard as the clipboard history sees it.
class ClipboardBackend {
public:
    // How long the system clipboard's end (at quit) waits for the transfers still being let go
    // of before it leaves them.
    static constexpr int QuitWaitMs = 2000;
    // How long a paste waits for its text, all told, before it gives up.
    static constexpr int PasteDeadlineMs = 3000;
    // The longest text a paste takes, in UTF-16 units; a longer one is not transferred.
    static constexpr int PasteMaximumLength = 1000000;

    virtual ~ClipboardBackend() = default;
    // The clipboard's change counter; absent when unknown.
    virtual std::optional<qint64> changeCount() = 0;
    // The plain text, provided the change count is still the expected one.
    virtual ClipboardRead readText(qint64 expectedChangeCount, int maximumLength) = 0;
    // The same read, its result handed to `done` on the calling thread: at once, or later from
    // that thread's event loop while another program's text is on its way. Never once the
    // backend is gone.
    virtual void readTextAsync(qint64 expectedChangeCount, int maximumLength, std::function<void(ClipboardRead)> done)
    {
        done(readText(expectedChangeCount, maximumLength));
    }
    // Replaces the clipboard's contents with the text; true when it now holds it.
    virtual bool writeText(const QString &text) = 0;
    // The plain text a paste the user asked for takes from the clipboard, or from the middle-click
    // selection (QClipboard::Selection), handed to `done` on the calling thread: at once, or later
    // from that thread's event loop, within PasteDeadlineMs, while another program's text is on its
    // way. Empty when there is nothing to paste: no text, none in time, or a longer one than
    // PasteMaximumLength. Never once the backend is gone. A backend without pastes has nothing.
    virtual void readPasteAsync(QClipboard::Mode mode, std::function<void(QString)> done)
    {
        Q_UNUSED(mode)
        done({});
    }
};

// The application's clipboard (the history never reads the middle-click selection; a paste may).
// Needs a QGuiApplication; without one there is no clipboard and the result is null. On X11
// another program's text is read off the GUI thread, and only when its size fits; a transfer not
// taken is let go of until its owner ends it, or sends nothing more of it for ownerHangMs, and an
// answer not waited for is let go of whenever it comes, as long as its owner lives.
std::unique_ptr<ClipboardBackend> makeClipboardBackend(int ownerHangMs = X11ClipboardReader::OwnerHangMs);
