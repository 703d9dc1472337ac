// Tells when a window's contents change, as the X server sees it (the DAMAGE extension): prints
// "watching" once it watches the window given (as a number, e.g. from xdotool), then the time of
// each change as "frame MS", in milliseconds of the monotonic clock. Ends when the window goes
// or its output is closed. A program that stops drawing, for whatever reason, shows as a gap.
//   window_frames WINDOW
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW\n", argv[0]);
        return 2;
    }
    const xcb_window_t window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // Structure events tell of the window's end.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &events));
    if (error) {
        std::fprintf(stderr, "no window 0x%x\n", window);
        return 1;
    }
    // One event whenever the damage goes from empty to not empty; each is taken away at once, so
    // that the next drawing reports again.
    const xcb_damage_damage_t watch = xcb_generate_id(c);
    xcb_damage_create(c, watch, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(c);
    std::printf("watching\n");
    std::fflush(stdout);
    const int notify = damage->first_event + XCB_DAMAGE_NOTIFY;
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const int type = event->response_type & 0x7f;
        std::free(event);
        if (type == notify) {
            xcb_damage_subtract(c, watch, XCB_NONE, XCB_NONE);
            xcb_flush(c);
            if (std::printf("frame %lld\n", monotonicMs()) < 0 || std::fflush(stdout) != 0)
                break;
        } else if (type == XCB_DESTROY_NOTIFY) {
            break;
        }
    }
    xcb_disconnect(c);
    return 0;
}
