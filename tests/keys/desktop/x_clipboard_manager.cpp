// A clipboard manager for one save: owns CLIPBOARD_MANAGER, and when an
// application asks it to save the clipboard (SAVE_TARGETS), fetches the
// clipboard as UTF8_STRING from that application, writes it to OUTPUT,
// answers and ends. OUTPUT.ready appears once it owns the selection.
//   x_clipboard_manager OUTPUT
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path + ".tmp", std::ios::binary) << bytes;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

XEvent next_of_type(Display* display, int type) {
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != type);
    return event;
}

std::string fetch_clipboard(Display* display, Window window) {
    const Atom into = XInternAtom(display, "MANAGER_COPY", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                      into, window, CurrentTime);
    const XEvent notify = next_of_type(display, SelectionNotify);
    if (notify.xselection.property == None) return {};
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, into, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &items, &after,
                       &data);
    std::string bytes(reinterpret_cast<char*>(data), items);
    XFree(data);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x_clipboard_manager OUTPUT\n");
        return 2;
    }
    const std::string output = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window) return 1;
    write_file(output + ".ready", "");
    for (;;) {
        const XEvent event = next_of_type(display, SelectionRequest);
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (request.selection != manager || request.target != XInternAtom(display, "SAVE_TARGETS", False)) continue;
        write_file(output, fetch_clipboard(display, window));
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = manager;
        reply.xselection.target = request.target;
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XCloseDisplay(display);
        return 0;
    }
}
