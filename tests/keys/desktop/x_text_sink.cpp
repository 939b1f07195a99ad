// A tiny X client for the desktop tests: a focused window that keeps what is
// typed into it, pastes the clipboard on Ctrl+V and writes its whole text to
// the file named by its first argument after every change.
//   x_text_sink FILE [--answers-ping] [--lagging]
// --answers-ping lists the window manager's ping among its protocols and
// answers it, as toolkits do; --lagging makes it a client that falls behind,
// handling one event every few milliseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

void append_utf8(std::string& text, unsigned long c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character a key symbol types, or 0.
unsigned long char_of(KeySym symbol) {
    if (symbol == XK_Return) return '\n';
    if ((symbol >= 0x20 && symbol <= 0x7E) || (symbol >= 0xA0 && symbol <= 0xFF)) return symbol;
    if ((symbol & 0xFF000000) == 0x01000000) return symbol & 0x00FFFFFF;
    return 0;
}

void save(const char* path, const std::string& text) {
    const std::string temporary = std::string(path) + ".part";
    std::ofstream(temporary, std::ios::binary) << text;
    std::rename(temporary.c_str(), path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bool answers_ping = false, lagging = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        answers_ping = answers_ping || option == "--answers-ping";
        lagging = lagging || option == "--lagging";
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 100, 0, 0, 0xFFFFFF);
    XSelectInput(d, window, KeyPressMask | StructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    if (answers_ping) XSetWMProtocols(d, window, &ping, 1);
    XMapWindow(d, window);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom transfer = XInternAtom(d, "SINK_PASTE", False);
    std::string text;
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (lagging) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping) {
            event.xclient.window = DefaultRootWindow(d);
            XSendEvent(d, event.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
            XFlush(d);
        } else if (event.type == MapNotify) {
            // Xlib sets up its key translation with the first lookup and
            // misses mapping changes made meanwhile; toolkits do it at start.
            XKeyEvent first{};
            first.type = KeyPress;
            first.display = d;
            first.keycode = XKeysymToKeycode(d, XK_space);
            XLookupString(&first, nullptr, 0, nullptr, nullptr);
            XSetInputFocus(d, window, RevertToParent, CurrentTime);
            XSync(d, False);
            save(argv[1], text);  // ready
        } else if (event.type == MappingNotify) {
            // As toolkits do: typed characters arrive on remapped keycodes.
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == KeyPress) {
            KeySym symbol = NoSymbol;
            char ignored[8];
            XLookupString(&event.xkey, ignored, sizeof ignored, &symbol, nullptr);
            if ((event.xkey.state & ControlMask) && (symbol == XK_v || symbol == XK_V)) {
                XConvertSelection(d, clipboard, utf8, transfer, window, event.xkey.time);
            } else if (unsigned long c = char_of(symbol); c && !(event.xkey.state & ControlMask)) {
                append_utf8(text, c);
                save(argv[1], text);
            }
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, window, transfer, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (data) {
                text.append(reinterpret_cast<char*>(data), items);
                XFree(data);
            }
            save(argv[1], text);
        }
    }
}
