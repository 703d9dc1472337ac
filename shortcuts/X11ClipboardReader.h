#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// Another program's X11 clipboard (the CLIPBOARD selection, or the middle-click selection PRIMARY),
// read over a connection of the reader's own, so that it may run on any thread and never waits on
// the application's connection.
// The owner is asked for a text's size before the text is transferred: a text that cannot fit the
// limit is never transferred, and one whose size is not known beforehand (an incremental transfer
// announcing less than it brings, or no size at all) is transferred only up to the limit. An
// incremental transfer given up on, or an answer not waited for, is left to `letGo`, which carries
// it to its end without its pieces being read, so that the owner goes on to serve other programs;
// an owner that has not answered is waited for as long as it lives, however late it answers.
// Formats and texts come out as Qt's own clipboard gives them, from the same targets and with the
// same decoding.
class X11ClipboardReader {
public:
    // As long as Qt waits for a clipboard owner's answer; here for all of one target's transfer.
    // Letting go of a transfer is not bound by it.
    static constexpr int OwnerTimeoutMs = 5000;
    // An owner that sends nothing more of a transfer being let go of for this long is taken as
    // hung. Its answer to the conversion is not bound by it.
    static constexpr int OwnerHangMs = 60000;

    enum class Selection { Clipboard, Primary };

    // The owners that owe one of the readers sharing this the answer to a conversion it stopped
    // waiting for. That reader alone waits for it, in `letGo`; the others ask such an owner
    // nothing and fail at once, so that an owner that never answers holds one reader, however
    // often it is read. Owners are X window ids, whichever selection they were asked for: a window
    // that owes one answer has every later request queued behind it. Safe to share between threads.
    class UnansweredOwners {
    public:
        bool owes(quint32 owner) const;
        void add(quint32 owner);
        void remove(quint32 owner);

    private:
        mutable std::mutex m_mutex;
        QHash<quint32, int> m_owners; // each with the number of readers it owes
    };

    struct Text {
        enum Status {
            Read,
            NoText,   // no plain-text target offered
            TooLong,  // more than the maximum for certain; nothing over the limit was transferred
            Failed,   // refused, broken off, not answered in time, or cancelled
        };
        Status status = Failed;
        QString text; // empty unless Read
    };

    // Connects to the display of that name (empty: the default one). A set cancelled flag (when
    // given) ends any wait for the owner at once, as a failure; the answer or the incremental
    // transfer still to come is then held for `letGo`, like any other given up on. Readers given
    // the same unanswered owners (when given) never wait on one owner side by side.
    explicit X11ClipboardReader(const QByteArray &display, const std::atomic<bool> *cancelled = nullptr,
                                int ownerHangMs = OwnerHangMs, Selection selection = Selection::Clipboard,
                                std::shared_ptr<UnansweredOwners> unansweredOwners = nullptr);
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader &) = delete;
    X11ClipboardReader &operator=(const X11ClipboardReader &) = delete;

    // The clipboard's formats named as Qt names them (the X11 text targets all as "text/plain",
    // "text/x-moz-url" as "text/uri-list"); empty without an owner or an answer.
    QStringList formats();
    // The plain text in at most maximumLength UTF-16 units' worth of bytes, from the target Qt
    // reads it from. The caller still compares its length with the maximum.
    Text text(int maximumLength);
    // Every later wait for the owner ends by then at the latest, as a failure (a wait given up on
    // this way is held for `letGo` like any other): one bound for all the transfers of a read.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    // Bytes of clipboard data received from the X server so far, by every call.
    qint64 transferred() const;

    // The owner may still write to this reader's window: an incremental transfer was given up on
    // while its owner still sends it, or the owner's answer was not waited for. Such an owner
    // waits on the window until it is let go of, and the reader transfers nothing more.
    bool holdsTransfer() const;
    // Lets go of that transfer: its pieces are deleted unread, each deletion asking for the next,
    // until the owner ends it with the empty last piece. An answer still to come is waited for
    // first, however late it comes: a whole value is deleted, and a notice of an incremental
    // transfer is let go of as above. It ends sooner only when the owner can send no more (its
    // window is destroyed, or, once it has answered, it sent nothing for the hang bound) or a set
    // abandoned flag (when given) says so. The window is still the owner's to address after this
    // returns; some owners (xsel) do.
    void letGo(const std::atomic<bool> *abandoned = nullptr);

private:
    struct Session;
    std::unique_ptr<Session> d;
};
