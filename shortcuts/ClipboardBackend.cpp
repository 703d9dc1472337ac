#include "ClipboardBackend.h"

#include "X11ClipboardReader.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

// Formats whose presence means the text must not be kept: a password manager's mark, copied
// files (a file manager's list, or a bare URI list that Qt would also offer as text), and the
// markers other programs use for concealed, transient or generated content.
bool markedAsSkipped(const QStringList &formats)
{
    for (const QString &format : formats) {
        if (format == QLatin1String("x-kde-passwordManagerHint") || format == QLatin1String("text/uri-list")
            || format == QLatin1String("x-special/gnome-copied-files")
            || format.startsWith(QLatin1String("org.nspasteboard.")))
            return true;
    }
    return false;
}

// Another program's clipboard on X11, in the same order of checks as through Qt: the formats
// first, then the text, whose size the owner is asked for before anything is transferred.
ClipboardRead readFromOwner(X11ClipboardReader &reader, int maximumLength)
{
    const QStringList formats = reader.formats();
    if (markedAsSkipped(formats) || !formats.contains(QLatin1String("text/plain")))
        return { ClipboardRead::Skipped, {} };
    X11ClipboardReader::Text text = reader.text(maximumLength);
    if (text.status != X11ClipboardReader::Text::Read || text.text.size() > maximumLength)
        return {};
    return { ClipboardRead::Read, std::move(text.text) };
}

// Reads another program's clipboard on X11 (the history's reads, and the pastes', which may read
// the middle-click selection), each time with a reader of its own. A transfer a read gives up on
// is let go of on a thread of its own, for as long as its owner takes, so that the reads never
// wait on it; several may run at once, one for each owner left in the middle of one. An owner
// that has not answered a read is waited for by that read's reader alone, as long as it lives:
// the reads after it, history's or paste's, fail at once without asking it, so that however often
// a hung owner is read, it holds one thread, one connection and one window.
// A reader done with (its connection and window) is kept until a read begun after has ended: some
// owners (xsel) still address the reader's window once its transfer is over, and a window gone by
// then is an X error that ends the owner, taking what it copied off the clipboard.
class OwnerReads {
public:
    OwnerReads(QByteArray display, std::shared_ptr<std::atomic<bool>> cancelled, int ownerHangMs)
        : m_display(std::move(display))
        , m_cancelled(std::move(cancelled))
        , m_ownerHangMs(ownerHangMs)
    {
        // Each transfer waits on its owner alone, however many there are.
        m_lettingGo.setMaxThreadCount(std::numeric_limits<int>::max());
    }

    ClipboardRead read(int maximumLength)
    {
        return withReader(X11ClipboardReader::Selection::Clipboard,
                          [&](X11ClipboardReader &reader) { return readFromOwner(reader, maximumLength); });
    }

    // A paste's text from that selection, all of it read by the deadline; empty otherwise.
    QString paste(X11ClipboardReader::Selection selection, std::chrono::steady_clock::time_point deadline)
    {
        return withReader(selection, [&](X11ClipboardReader &reader) {
            reader.setDeadline(deadline);
            X11ClipboardReader::Text text = reader.text(ClipboardBackend::PasteMaximumLength);
            const bool whole = text.status == X11ClipboardReader::Text::Read
                && text.text.size() <= ClipboardBackend::PasteMaximumLength;
            return whole ? std::move(text.text) : QString();
        });
    }

    // At quit: transfers still being let go of get a moment to end, then are dropped.
    void finish()
    {
        if (!m_lettingGo.waitForDone(ClipboardBackend::QuitWaitMs)) {
            m_abandoned = true;
            m_lettingGo.waitForDone();
        }
    }

private:
    // One read with a reader of its own, which is then kept, or let go of first when it holds a
    // transfer.
    template <typename Read>
    std::invoke_result_t<Read &, X11ClipboardReader &> withReader(X11ClipboardReader::Selection selection, Read read)
    {
        // The readers done with so far go once this read has ended.
        const std::vector<std::shared_ptr<X11ClipboardReader>> earlier = takeDone();
        auto reader =
            std::make_shared<X11ClipboardReader>(m_display, m_cancelled.get(), m_ownerHangMs, selection, m_unanswered);
        auto result = read(*reader);
        if (reader->holdsTransfer()) {
            m_lettingGo.start([this, reader] {
                reader->letGo(&m_abandoned);
                keep(reader);
            });
        } else {
            keep(std::move(reader));
        }
        return result;
    }

    void keep(std::shared_ptr<X11ClipboardReader> reader)
    {
        const std::lock_guard lock(m_mutex);
        m_done.push_back(std::move(reader));
    }

    std::vector<std::shared_ptr<X11ClipboardReader>> takeDone()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_done, {});
    }

    const QByteArray m_display;
    const std::shared_ptr<std::atomic<bool>> m_cancelled;
    const int m_ownerHangMs;
    const std::shared_ptr<X11ClipboardReader::UnansweredOwners> m_unanswered =
        std::make_shared<X11ClipboardReader::UnansweredOwners>();
    std::atomic<bool> m_abandoned = false;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<X11ClipboardReader>> m_done;
    QThreadPool m_lettingGo; // last: its threads are done before the members they use go
};

// The display of the application's own X connection; nothing on other platforms.
std::optional<QByteArray> x11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    Display *display = x11->display();
    return display ? QByteArray(XDisplayString(display)) : QByteArray();
}

// Over QClipboard in mode Clipboard. X11 has no change counter, so the backend keeps its own,
// moved by every change Qt reports. Reading the counter costs nothing. Another program's text on
// X11 is not read through Qt, which transfers it whole on the GUI thread before anyone can look at
// its length: the history's reads go to a worker with a connection of its own, which asks the
// owner for the size first. While this process owns the clipboard the text is at hand, and
// offscreen and on other platforms Qt reads it as before. A paste reads the clipboard or the
// middle-click selection the same ways, on workers of its own, all of its read bound by one
// deadline; what it gives up on is let go of with the history's.
class SystemClipboard final : public ClipboardBackend {
public:
    SystemClipboard(QClipboard *clipboard, std::optional<QByteArray> x11Display, int ownerHangMs)
        : m_clipboard(clipboard)
        , m_ownerReads(x11Display ? std::make_shared<OwnerReads>(*x11Display, m_cancelled, ownerHangMs) : nullptr)
    {
        QObject::connect(m_clipboard, &QClipboard::dataChanged, &m_context, [this] { ++m_changes; });
        m_pool.setMaxThreadCount(1);
    }

    ~SystemClipboard() override
    {
        // A read waiting on its owner gives up at once; its result dies with the watchers. What it
        // and earlier reads gave up on is let go of for a moment more.
        m_cancelled->store(true);
        m_pool.waitForDone();
        m_pastes.waitForDone();
        if (m_ownerReads)
            m_ownerReads->finish();
    }

    std::optional<qint64> changeCount() override { return m_changes; }

    ClipboardRead readText(qint64 expectedChangeCount, int maximumLength) override
    {
        if (m_changes != expectedChangeCount)
            return {};
        if (fromOtherX11Owner()) {
            ClipboardRead read = m_ownerReads->read(maximumLength);
            return m_changes == expectedChangeCount ? read : ClipboardRead {};
        }
        const QMimeData *data = m_clipboard->mimeData(QClipboard::Clipboard);
        // The formats come before hasText(): Qt offers a bare URI list as text too.
        if (!data || markedAsSkipped(data->formats()) || !data->hasText())
            return { ClipboardRead::Skipped, {} };
        QString text = data->text();
        if (m_changes != expectedChangeCount || text.size() > maximumLength)
            return {};
        return { ClipboardRead::Read, std::move(text) };
    }

    void readTextAsync(qint64 expectedChangeCount, int maximumLength, std::function<void(ClipboardRead)> done) override
    {
        if (m_changes != expectedChangeCount || !fromOtherX11Owner()) {
            done(readText(expectedChangeCount, maximumLength));
            return;
        }
        auto *watcher = new QFutureWatcher<ClipboardRead>(&m_context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &m_context,
                         [this, watcher, expectedChangeCount, done = std::move(done)] {
                             watcher->deleteLater();
                             // A change while the text travelled makes it stale.
                             done(m_changes == expectedChangeCount ? watcher->result() : ClipboardRead {});
                         });
        watcher->setFuture(QtConcurrent::run(&m_pool, [reads = m_ownerReads, maximumLength] { return reads->read(maximumLength); }));
    }

    void readPasteAsync(QClipboard::Mode mode, std::function<void(QString)> done) override
    {
        if (!fromOtherX11Owner(mode)) {
            const QMimeData *data = m_clipboard->mimeData(mode);
            done(data && data->hasText() ? data->text() : QString());
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PasteDeadlineMs);
        const X11ClipboardReader::Selection selection =
            mode == QClipboard::Selection ? X11ClipboardReader::Selection::Primary : X11ClipboardReader::Selection::Clipboard;
        auto *watcher = new QFutureWatcher<QString>(&m_context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &m_context, [watcher, done = std::move(done)] {
            watcher->deleteLater();
            done(watcher->result());
        });
        // Beside the history's reads, which may be waiting on a silent owner themselves.
        watcher->setFuture(QtConcurrent::run(&m_pastes, [reads = m_ownerReads, selection, deadline] {
            return reads->paste(selection, deadline);
        }));
    }

    bool writeText(const QString &text) override
    {
        m_clipboard->setText(text, QClipboard::Clipboard);
        // Owned by this process now, so this reads back the local copy without a round trip.
        const QMimeData *data = m_clipboard->mimeData(QClipboard::Clipboard);
        return data && data->hasText() && data->text() == text;
    }

private:
    bool fromOtherX11Owner(QClipboard::Mode mode = QClipboard::Clipboard) const
    {
        return m_ownerReads && !(mode == QClipboard::Selection ? m_clipboard->ownsSelection() : m_clipboard->ownsClipboard());
    }

    QClipboard *m_clipboard;
    const std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<OwnerReads> m_ownerReads; // null where the clipboard is not X11's
    QThreadPool m_pool;   // the history's reads, one at a time
    QThreadPool m_pastes; // the pastes' reads, each bound by its deadline
    QObject m_context; // ends the counter's connection and the pending reads with the backend
    qint64 m_changes = 0;
};

} // namespace

std::unique_ptr<ClipboardBackend> makeClipboardBackend(int ownerHangMs)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return std::make_unique<SystemClipboard>(QGuiApplication::clipboard(), x11Display(), ownerHangMs);
}
