#include "platform/linux/x11_window_ping.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <atomic>

#include "platform/linux/x11_display.h"

namespace vox::platform {

Window focused_top_level(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    if (focus == None || focus == PointerRoot || focus == root) return 0;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    for (Window window = focus;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, protocols, 0, 0, False, XA_ATOM, &type, &format, &items, &after, &data);
        if (data) XFree(data);
        if (type == XA_ATOM) return window;
        Window tree_root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &tree_root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        // A window of a client without any protocols stands for itself.
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

bool answers_ping(Display* display, Window top_level) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!top_level || !XGetWMProtocols(display, top_level, &protocols, &count)) return false;
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const bool listed = std::find(protocols, protocols + count, ping) != protocols + count;
    XFree(protocols);
    return listed;
}

bool window_exists(Display* display, Window window) {
    ErrorTrap trap(display);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && trap.sync() == 0;
}

namespace {

bool is_answer(const XEvent& event, Atom protocols, Atom ping, long stamp) {
    const XClientMessageEvent& message = event.xclient;
    return event.type == ClientMessage && message.message_type == protocols && message.format == 32 &&
           static_cast<Atom>(message.data.l[0]) == ping && message.data.l[1] == stamp;
}

}  // namespace

PingAnswers ping_round_trips(Display* display, const std::set<Window>& top_levels,
                             std::chrono::steady_clock::time_point deadline,
                             const std::function<bool(const PingAnswers&)>& enough) {
    // Told apart from the window manager's own pings, which carry times.
    static std::atomic<long> stamps{0x56580000};
    const long stamp = ++stamps;
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // A client sends its answer to the root window, to every client that
    // listens there for structure changes. Listening to the window itself
    // tells when it is destroyed meanwhile.
    XSelectInput(display, root, SubstructureNotifyMask);
    PingAnswers answers;
    std::size_t waiting = 0;
    for (Window top_level : top_levels) {
        ErrorTrap trap(display);
        XSelectInput(display, top_level, StructureNotifyMask);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = top_level;
        request.xclient.message_type = protocols;
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(ping);
        request.xclient.data.l[1] = stamp;
        request.xclient.data.l[2] = static_cast<long>(top_level);
        XSendEvent(display, top_level, False, NoEventMask, &request);
        const bool sent = trap.sync() == 0;
        answers[top_level] = sent ? PingAnswer::none : PingAnswer::gone;
        if (sent) ++waiting;
    }
    const auto settle = [&](Window window, PingAnswer answer) {
        auto found = answers.find(window);
        if (found == answers.end() || found->second != PingAnswer::none) return;
        found->second = answer;
        --waiting;
    };
    while (waiting > 0 && !enough(answers)) {
        while (waiting > 0 && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (is_answer(event, protocols, ping, stamp)) {
                settle(static_cast<Window>(event.xclient.data.l[2]), PingAnswer::answered);
            } else if (event.type == DestroyNotify) {
                settle(event.xdestroywindow.window, PingAnswer::gone);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (waiting == 0 || enough(answers) || left.count() <= 0) break;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
    XSelectInput(display, root, NoEventMask);
    {
        ErrorTrap destroyed_meanwhile(display);
        for (Window top_level : top_levels) XSelectInput(display, top_level, NoEventMask);
        destroyed_meanwhile.sync();
    }
    while (XPending(display)) {
        XEvent dropped;
        XNextEvent(display, &dropped);
    }
    return answers;
}

}  // namespace vox::platform
