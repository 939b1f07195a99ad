#include "platform/linux/desktop_gl.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vox::platform::gtk {

namespace {

bool gdk_gl_set_here = false;

constexpr const char* egl_driver_list = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr int egl_extensions = 0x3055;  // EGL_EXTENSIONS

// The EGL library is already loaded (WebKit needs it); asking it for its
// extensions makes it read its list of drivers now.
void read_empty_egl_driver_list() {
    if (std::getenv(egl_driver_list) != nullptr || std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) return;
    void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (egl == nullptr) return;
    using QueryString = const char* (*)(void* display, int name);
    if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
        setenv(egl_driver_list, "", 1);
        query(nullptr, egl_extensions);  // on no display: the client extensions
        unsetenv(egl_driver_list);
    }
    dlclose(egl);
}

}  // namespace

void leave_gl_unloaded() {
    if (std::getenv("GDK_GL") == nullptr) {
        setenv("GDK_GL", "disable", 1);
        gdk_gl_set_here = true;
    }
    read_empty_egl_driver_list();
}

// setenv may move the environment while other threads read it, unsetenv does
// not: it only closes the gap, and GDK_GL, added last, has nothing after it.
void restore_gl_environment() {
    if (!gdk_gl_set_here) return;
    unsetenv("GDK_GL");
    gdk_gl_set_here = false;
}

}  // namespace vox::platform::gtk
