#pragma once
// The top-level window with this title on the display, or 0.
#include <X11/Xlib.h>

#include <cstring>

inline Window find_titled(Display* display, const char* title) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && std::strcmp(name, title) == 0) {
            found = children[i];
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}
