// Owns the X11 clipboard the way another program would, with nothing but xcb: offers each
// TARGET=FILE given (the file's bytes under that target) until another program takes the
// clipboard or it is ended; like xclip, it finishes the incremental transfers in progress before
// it leaves. Prints "owned" once the clipboard is its own, and one line for each piece of data it
// hands out, so a test can tell what a reader asked for:
//   "sent TARGET BYTES"      a whole target in one property
//   "incr TARGET ANNOUNCED"  an incremental transfer offered, announcing that size
//   "chunk BYTES"            one piece of it, asked for by the reader (0 ends the transfer)
//   "asked"                  a request left unanswered (--silent)
//   "late"                   the first request for an offered target, to be answered late (--late)
//   "stalled"                a further piece asked for but never sent (--stall, --stall-after)
//   "cleared"                another program took the clipboard
//   "requestor kept"/"requestor gone"
//                            whether the reader's window is still there a while after the
//                            empty last piece (--look-after MS), as some owners (xsel) still
//                            address it then
// Options: --incr sends every target incrementally, --announce N announces N bytes instead of the
// real size (--announce none: a notice without a number, as xclip sends it), --chunk N sends
// pieces of N bytes (default 4096), --pause MS waits that long before each piece, as a slow owner,
// --silent never answers, --stall sends no piece of an incremental transfer, as an owner that
// hangs halfway, --stall-after N sends N pieces before it hangs, --look-after MS looks for the
// reader's window MS milliseconds after an incremental transfer has ended, --late MS answers the
// first request for an offered target only MS milliseconds after it came, as a busy program.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t *c, const std::string &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Offer {
    std::string name;
    std::string bytes;
};

// One incremental transfer in progress, keyed by the reader's window and property.
struct Transfer {
    xcb_atom_t type;
    const std::string *bytes;
    std::size_t sent = 0;
    long long pieces = 0;
};

} // namespace

int main(int argc, char **argv)
{
    bool incremental = false;
    bool silent = false;
    long long stallAfter = -1; // pieces sent before it hangs; never
    int lookAfterMs = -1;
    int pauseMs = 0;
    int lateMs = 0;
    long long announce = -1; // the real size
    bool announceNothing = false;
    std::size_t chunk = 4096;
    std::map<xcb_atom_t, Offer> offers;
    std::vector<xcb_atom_t> order;

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--incr") {
            incremental = true;
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--stall") {
            stallAfter = 0;
        } else if (arg == "--stall-after" && i + 1 < argc) {
            stallAfter = std::atoll(argv[++i]);
        } else if (arg == "--look-after" && i + 1 < argc) {
            lookAfterMs = std::atoi(argv[++i]);
        } else if (arg == "--late" && i + 1 < argc) {
            lateMs = std::atoi(argv[++i]);
        } else if (arg == "--pause" && i + 1 < argc) {
            pauseMs = std::atoi(argv[++i]);
        } else if (arg == "--announce" && i + 1 < argc) {
            const std::string value = argv[++i];
            announceNothing = value == "none";
            announce = announceNothing ? -1 : std::atoll(value.c_str());
        } else if (arg == "--chunk" && i + 1 < argc) {
            chunk = std::size_t(std::atoll(argv[++i]));
        } else if (const std::size_t eq = arg.rfind('='); eq != std::string::npos) {
            // In one read: a file of hundreds of mebibytes, character by character, takes long.
            std::ifstream file(arg.substr(eq + 1), std::ios::binary | std::ios::ate);
            if (!file)
                return 2;
            Offer offer{arg.substr(0, eq), std::string(std::size_t(file.tellg()), '\0')};
            file.seekg(0);
            if (!file.read(offer.bytes.data(), std::streamsize(offer.bytes.size())))
                return 2;
            const xcb_atom_t target = atom(c, offer.name);
            order.push_back(target);
            offers[target] = std::move(offer);
        } else {
            return 2;
        }
    }

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t targets = atom(c, "TARGETS");
    const xcb_atom_t incr = atom(c, "INCR");

    // The server's time, from a property change of our own, so the ownership is not CurrentTime.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (found)
            now = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
        if (found)
            break;
    }
    xcb_set_selection_owner(c, window, clipboard, now);
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owned = owner && owner->owner == window;
    std::free(owner);
    if (!owned)
        return 1;
    say("owned");

    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    bool cleared = false;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            if (silent) {
                say("asked");
                break;
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = request->property == XCB_NONE ? request->target : request->property;
            const auto offer = offers.find(request->target);
            if (lateMs > 0 && offer != offers.end()) {
                say("late");
                std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(lateMs, 0)));
            }
            if (request->target == targets) {
                std::vector<xcb_atom_t> list{targets};
                list.insert(list.end(), order.begin(), order.end());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, XCB_ATOM_ATOM, 32,
                                    uint32_t(list.size()), list.data());
            } else if (offer == offers.end()) {
                notify.property = XCB_NONE;
            } else if (incremental) {
                const uint32_t size = uint32_t(announce >= 0 ? announce : (long long)offer->second.bytes.size());
                const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &watch);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, incr, 32,
                                    announceNothing ? 0 : 1, &size);
                transfers[{request->requestor, notify.property}] = Transfer{request->target, &offer->second.bytes};
                say("incr " + offer->second.name + " " + (announceNothing ? std::string("none") : std::to_string(size)));
            } else {
                const std::string &bytes = offer->second.bytes;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, notify.property, request->target, 8,
                                    uint32_t(bytes.size()), bytes.data());
                say("sent " + offer->second.name + " " + std::to_string(bytes.size()));
            }
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
            xcb_flush(c);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event);
            const auto transfer = transfers.find({change->window, change->atom});
            if (change->state != XCB_PROPERTY_DELETE || transfer == transfers.end())
                break;
            Transfer &t = transfer->second;
            if (stallAfter >= 0 && t.pieces >= stallAfter) {
                say("stalled");
                break;
            }
            // The reader took the last piece (or the INCR notice): the next one, or the empty end.
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const std::size_t size = std::min(chunk, t.bytes->size() - t.sent);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, change->window, change->atom, t.type, 8, uint32_t(size),
                                t.bytes->data() + t.sent);
            t.sent += size;
            ++t.pieces;
            say("chunk " + std::to_string(size));
            xcb_flush(c);
            if (size == 0) {
                transfers.erase(transfer);
                if (lookAfterMs >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(lookAfterMs));
                    xcb_generic_error_t *error = nullptr;
                    std::free(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, change->window), &error));
                    say(error ? "requestor gone" : "requestor kept");
                    std::free(error);
                }
            }
            break;
        }
        case XCB_SELECTION_CLEAR:
            say("cleared");
            cleared = true;
            break;
        default:
            break;
        }
        std::free(event);
        if (cleared && transfers.empty())
            break;
    }
    xcb_disconnect(c);
    return 0;
}
