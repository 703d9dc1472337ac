#include "X11ClipboardReader.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

namespace {

// TARGETS is a list of atoms; a list longer than this is no ordinary owner's.
constexpr qint64 kTargetsLimitBytes = 64 * 1024;
// How often a wait looks at its stop flag (a cancel, or letting go abandoned).
constexpr int kStopCheckMs = 50;

struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

enum class Fetched { Ok, Refused, TooLarge, Failed };

using Clock = std::chrono::steady_clock;

} // namespace

struct X11ClipboardReader::Session {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_NONE;
    const std::atomic<bool> *cancelled = nullptr;
    const int hangMs;
    const std::shared_ptr<UnansweredOwners> unansweredOwners; // may be null
    Clock::time_point until = Clock::time_point::max(); // the read's deadline, if it has one
    qint64 transferred = 0;
    // The event XFixes reports a new owner of the clipboard by (-1 without XFixes), and whether
    // one came since the connection was made.
    int ownerChangeEvent = -1;
    bool ownerChanged = false;
    // The window that owned the clipboard when the last conversion was asked, and whether it is
    // gone since: destroyed, or already gone when it was to be watched.
    xcb_window_t owner = XCB_NONE;
    bool ownerGone = false;
    // The owner may still write into our property: a transfer given up on waits on it, or the
    // answer to a conversion the fetch stopped waiting for is still to come (unanswered: its target,
    // and the owner stands in unansweredOwners for us while owing).
    bool holding = false;
    xcb_atom_t unanswered = XCB_NONE;
    bool owing = false;
    bool targetsAsked = false;
    QList<xcb_atom_t> targets;

    xcb_atom_t clipboard = XCB_NONE; // the selection read: CLIPBOARD, or PRIMARY
    xcb_atom_t targetsAtom = XCB_NONE;
    xcb_atom_t utf8String = XCB_NONE;
    xcb_atom_t textAtom = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t plainUtf8 = XCB_NONE;
    xcb_atom_t plain = XCB_NONE;
    xcb_atom_t property = XCB_NONE;

    Session(const QByteArray &display, const std::atomic<bool> *cancel, int ownerHangMs, Selection selection,
            std::shared_ptr<UnansweredOwners> unanswered)
        : cancelled(cancel)
        , hangMs(ownerHangMs)
        , unansweredOwners(std::move(unanswered))
    {
        int screenNumber = 0;
        connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        if (xcb_connection_has_error(connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem <= 0)
            return;
        // A window of our own, destroyed with the connection: an owner left waiting in a transfer
        // we broke off can never write into a later read's property.
        window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

        const char *const names[] = {selection == Selection::Primary ? "PRIMARY" : "CLIPBOARD",
                                     "TARGETS", "UTF8_STRING", "TEXT", "INCR",
                                     "text/plain;charset=utf-8", "text/plain", "_TAMSEL_CLIPBOARD"};
        xcb_atom_t *const atoms[] = {&clipboard, &targetsAtom, &utf8String, &textAtom, &incr, &plainUtf8, &plain, &property};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
            *atoms[i] = reply ? reply->atom : XCB_NONE;
        }
        watchOwnerChanges();
    }

    // A transfer is taken only while its owner still owns the clipboard: once another program has
    // copied, nobody wants the old owner's text any more.
    void watchOwnerChanges()
    {
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present || clipboard == XCB_NONE)
            return;
        const Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        if (!version)
            return;
        ownerChangeEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        xcb_xfixes_select_selection_input(connection, window, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }

    ~Session()
    {
        settle();
        if (connection)
            xcb_disconnect(connection);
    }

    bool usable() const
    {
        return window != XCB_NONE && property != XCB_NONE && !xcb_connection_has_error(connection);
    }

    // The owner the conversion about to be asked reaches (the one the server names just before
    // it), watched for the end of its window: a transfer being let go of ends with its owner.
    void watchOwnerWindow()
    {
        const Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
        owner = reply ? reply->owner : XCB_NONE;
        ownerGone = false;
        if (owner == XCB_NONE)
            return;
        // A window gone already answers with an error, which the waits take for its end.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, owner, XCB_CW_EVENT_MASK, &events);
    }

    // The owner no longer owes us its answer: it came, the owner is gone, or we stopped listening.
    void settle()
    {
        if (std::exchange(owing, false) && unansweredOwners)
            unansweredOwners->remove(owner);
    }

    bool endsOwner(const xcb_generic_event_t *event) const
    {
        if (owner == XCB_NONE)
            return false;
        if (event->response_type == 0) {
            const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
            return error->major_code == XCB_CHANGE_WINDOW_ATTRIBUTES && error->resource_id == owner;
        }
        return (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY
            && reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == owner;
    }

    // What ends a wait besides its deadline, a broken connection and a set stop flag.
    enum Stop { AtOwnerChange = 1, AtOwnerGone = 2 };

    // The first event `wanted` accepts before the deadline; none on timeout, a broken connection,
    // a set stop flag, or what `stops` names. Other events are dropped.
    Reply<xcb_generic_event_t> waitFor(Clock::time_point deadline,
                                       const std::function<bool(const xcb_generic_event_t *)> &wanted,
                                       const std::atomic<bool> *stop, int stops)
    {
        for (;;) {
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
                if ((event->response_type & 0x7f) == ownerChangeEvent)
                    ownerChanged = true;
                else if (endsOwner(event.get()))
                    ownerGone = true;
                else if (wanted(event.get()))
                    return event;
            }
            if (xcb_connection_has_error(connection) || (stop && stop->load())
                || ((stops & AtOwnerChange) && ownerChanged) || ((stops & AtOwnerGone) && ownerGone))
                return nullptr;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return nullptr;
            pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&socket, 1, int(std::min<qint64>(left, kStopCheckMs)));
        }
    }

    // The owner's answer to our conversion of the clipboard to that target.
    Reply<xcb_generic_event_t> waitForAnswer(xcb_atom_t target, Clock::time_point deadline, const std::atomic<bool> *stop,
                                             int stops = 0)
    {
        return waitFor(
            deadline,
            [&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    return false;
                const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
                return notify->requestor == window && notify->selection == clipboard && notify->target == target;
            },
            stop, stops);
    }

    // The owner's next piece of an incremental transfer: a new value of our property.
    bool waitForPiece(Clock::time_point deadline, const std::atomic<bool> *stop, int stops)
    {
        return bool(waitFor(
            deadline,
            [&](const xcb_generic_event_t *event) {
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                return change->window == window && change->atom == property && change->state == XCB_PROPERTY_NEW_VALUE;
            },
            stop, stops));
    }

    // The size of our property as it stands, without its contents.
    Reply<xcb_get_property_reply_t> probe()
    {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    }

    // Takes the property's whole value of that many bytes and deletes the property, which is also
    // what asks the owner for the next piece of an incremental transfer.
    bool take(uint32_t bytes, QByteArray *into)
    {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (bytes + 3) / 4), nullptr));
        if (!reply || reply->bytes_after != 0)
            return false;
        const int length = xcb_get_property_value_length(reply.get());
        transferred += length;
        into->append(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        xcb_flush(connection);
        return true;
    }

    // The selection converted to the target into our property, at most limit bytes of it, all
    // within the owner's time: an owner that drips its text cannot hold the reader for long.
    Fetched fetch(xcb_atom_t target, qint64 limit, QByteArray *into)
    {
        into->clear();
        if (!usable() || holding || Clock::now() >= until)
            return Fetched::Failed;
        const Clock::time_point deadline = std::min(Clock::now() + std::chrono::milliseconds(OwnerTimeoutMs), until);
        watchOwnerWindow();
        // An owner that has not answered another reader yet would not answer this one in time.
        if (unansweredOwners && owner != XCB_NONE && unansweredOwners->owes(owner))
            return Fetched::Failed;
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const Reply<xcb_generic_event_t> answer = waitForAnswer(target, deadline, cancelled);
        if (!answer) {
            // A busy owner may still answer, and one that answers with an incremental transfer
            // would wait on our property for good: `letGo` looks out for it.
            unanswered = target;
            holding = true;
            if (unansweredOwners && owner != XCB_NONE) {
                unansweredOwners->add(owner);
                owing = true;
            }
            return Fetched::Failed;
        }
        if (reinterpret_cast<const xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE)
            return Fetched::Refused;
        const Reply<xcb_get_property_reply_t> size = probe();
        if (!size || size->type == XCB_NONE)
            return Fetched::Failed;
        if (size->type != incr) {
            // The whole value is there already: its length is the owner's answer to "how much".
            if (size->bytes_after > limit) {
                xcb_delete_property(connection, window, property);
                xcb_flush(connection);
                return Fetched::TooLarge;
            }
            return take(size->bytes_after, into) ? Fetched::Ok : Fetched::Failed;
        }
        return fetchIncrementally(deadline, limit, into);
    }

    // ICCCM's INCR: the notice holds a lower bound of the size, or (as xclip sends it) no number at
    // all; deleting it starts the transfer, each deletion of a piece asks for the next, and an
    // empty piece ends it. Only pieces that fit the limit are taken, and only while the owner still
    // owns the clipboard; a transfer given up on for whatever reason is held for `letGo`, which
    // the read does not wait for.
    Fetched fetchIncrementally(Clock::time_point deadline, qint64 limit, QByteArray *into)
    {
        const Fetched result = transferIncrementally(deadline, limit, into);
        holding = result != Fetched::Ok;
        return result;
    }

    Fetched transferIncrementally(Clock::time_point deadline, qint64 limit, QByteArray *into)
    {
        const Reply<xcb_get_property_reply_t> notice(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, incr, 0, 1), nullptr));
        if (!notice)
            return Fetched::Failed;
        const int noticeBytes = xcb_get_property_value_length(notice.get());
        transferred += noticeBytes;
        if (noticeBytes >= 4 && *static_cast<const uint32_t *>(xcb_get_property_value(notice.get())) > limit)
            return Fetched::TooLarge;
        xcb_delete_property(connection, window, property);
        xcb_flush(connection);
        for (;;) {
            if (!waitForPiece(deadline, cancelled, AtOwnerChange))
                return Fetched::Failed;
            const Reply<xcb_get_property_reply_t> size = probe();
            if (!size || size->type == XCB_NONE)
                return Fetched::Failed;
            if (size->bytes_after == 0) {
                xcb_delete_property(connection, window, property);
                xcb_flush(connection);
                return Fetched::Ok;
            }
            if (into->size() + qint64(size->bytes_after) > limit)
                return Fetched::TooLarge;
            if (!take(size->bytes_after, into))
                return Fetched::Failed;
        }
    }

    // Lets the owner finish a transfer given up on, so that it goes on to serve the next program:
    // the piece at hand (or the notice) and every further one is deleted unread, which asks for
    // the next, until the empty last piece, however slowly the owner sends and whoever owns the
    // clipboard meanwhile. An answer that was not waited for is waited for here, for as long as
    // its owner lives: an owner answering late, busy or hung for a while, would otherwise wait on
    // our property for good once it answers with a notice. A whole value is deleted, a notice
    // starts the transfer as above. Only an owner that can send no more ends this sooner: its
    // window gone, or, once it has answered, nothing from it for the hang bound. Neither a cancel
    // nor the limit ends this, and only each piece's size comes to this process.
    void letGo(const std::atomic<bool> *abandoned)
    {
        if (!holding)
            return;
        holding = false;
        const auto hang = [this] { return Clock::now() + std::chrono::milliseconds(hangMs); };
        if (const xcb_atom_t target = std::exchange(unanswered, XCB_NONE)) {
            const Reply<xcb_generic_event_t> answer = waitForAnswer(target, Clock::time_point::max(), abandoned, AtOwnerGone);
            settle();
            if (!answer || reinterpret_cast<const xcb_selection_notify_event_t *>(answer.get())->property == XCB_NONE)
                return;
            const Reply<xcb_get_property_reply_t> size = probe();
            xcb_delete_property(connection, window, property);
            xcb_flush(connection);
            if (!size || size->type != incr)
                return;
        } else {
            xcb_delete_property(connection, window, property);
            xcb_flush(connection);
        }
        while (waitForPiece(hang(), abandoned, AtOwnerGone)) {
            const xcb_get_property_cookie_t size =
                xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
            xcb_delete_property(connection, window, property);
            xcb_flush(connection);
            const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, size, nullptr));
            if (!reply)
                return;
            // No property: the event told of a piece deleted already (the one at hand when this
            // began), and the next is still to come. Only an empty piece is the end.
            if (reply->type != XCB_NONE && reply->bytes_after == 0)
                return;
        }
    }

    void askTargets()
    {
        targetsAsked = true;
        QByteArray list;
        if (fetch(targetsAtom, kTargetsLimitBytes, &list) != Fetched::Ok)
            return;
        const qsizetype count = list.size() / qsizetype(sizeof(xcb_atom_t));
        for (qsizetype i = 0; i < count; ++i) {
            xcb_atom_t atom;
            std::memcpy(&atom, list.constData() + i * sizeof(xcb_atom_t), sizeof atom);
            if (atom != XCB_NONE && !targets.contains(atom))
                targets.append(atom);
        }
    }

    bool offered(xcb_atom_t atom) const { return atom != XCB_NONE && targets.contains(atom); }
};

X11ClipboardReader::X11ClipboardReader(const QByteArray &display, const std::atomic<bool> *cancelled, int ownerHangMs,
                                       Selection selection, std::shared_ptr<UnansweredOwners> unansweredOwners)
    : d(std::make_unique<Session>(display, cancelled, ownerHangMs, selection, std::move(unansweredOwners)))
{
}

void X11ClipboardReader::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    d->until = deadline;
}

bool X11ClipboardReader::UnansweredOwners::owes(quint32 owner) const
{
    const std::lock_guard lock(m_mutex);
    return m_owners.contains(owner);
}

void X11ClipboardReader::UnansweredOwners::add(quint32 owner)
{
    const std::lock_guard lock(m_mutex);
    ++m_owners[owner];
}

void X11ClipboardReader::UnansweredOwners::remove(quint32 owner)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_owners.find(owner);
    if (found != m_owners.end() && --found.value() == 0)
        m_owners.erase(found);
}

X11ClipboardReader::~X11ClipboardReader() = default;

qint64 X11ClipboardReader::transferred() const
{
    return d->transferred;
}

bool X11ClipboardReader::holdsTransfer() const
{
    return d->holding;
}

void X11ClipboardReader::letGo(const std::atomic<bool> *abandoned)
{
    d->letGo(abandoned);
}

QStringList X11ClipboardReader::formats()
{
    if (!d->targetsAsked)
        d->askTargets();
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (const xcb_atom_t atom : std::as_const(d->targets))
        cookies.append(xcb_get_atom_name(d->connection, atom));
    QStringList result;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        const Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(d->connection, cookies.at(i), nullptr));
        const xcb_atom_t atom = d->targets.at(i);
        QString format;
        if (atom == XCB_ATOM_STRING || atom == d->utf8String || atom == d->textAtom)
            format = QStringLiteral("text/plain");
        else if (atom == XCB_ATOM_PIXMAP)
            format = QStringLiteral("image/ppm");
        else if (reply)
            format = QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        if (format == QLatin1String("text/x-moz-url"))
            format = QStringLiteral("text/uri-list");
        if (!format.isEmpty() && !result.contains(format))
            result.append(format);
    }
    return result;
}

X11ClipboardReader::Text X11ClipboardReader::text(int maximumLength)
{
    if (!d->targetsAsked)
        d->askTargets();
    // A UTF-8 text needs at least one byte for every three UTF-16 units (a Latin-1 text one for
    // each), and may end in one NUL that is dropped: anything longer cannot fit the maximum.
    const qint64 limit = 3 * qint64(qMax(0, maximumLength)) + 1;
    QByteArray bytes;
    // Qt asks for the target that names its charset first, and takes its bytes as they are.
    if (d->offered(d->plainUtf8)) {
        switch (d->fetch(d->plainUtf8, limit, &bytes)) {
        case Fetched::Ok:
            return {Text::Read, QString::fromUtf8(bytes)};
        case Fetched::TooLarge:
            return {Text::TooLong, {}};
        case Fetched::Refused:
        case Fetched::Failed:
            break; // Qt goes on to the X11 text targets
        }
    }
    for (const xcb_atom_t target : {d->utf8String, xcb_atom_t(XCB_ATOM_STRING), d->textAtom, d->plain}) {
        if (!d->offered(target))
            continue;
        switch (d->fetch(target, limit, &bytes)) {
        case Fetched::Ok:
            break;
        case Fetched::TooLarge:
            return {Text::TooLong, {}};
        case Fetched::Refused:
        case Fetched::Failed:
            return {Text::Failed, {}};
        }
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        const bool latin1 = target == XCB_ATOM_STRING || target == d->textAtom;
        return {Text::Read, latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes)};
    }
    return {Text::NoText, {}};
}
