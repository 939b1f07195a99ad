#pragma once
// The pages are drawn without the graphics card, so the program's own
// process needs no OpenGL. Left alone, GTK's check of the display's GL
// visuals and WebKit's EGL display would each load the system's GL driver
// (Mesa's with its LLVM: about 10 MiB of the process, and eight idle drawing
// threads). The web process needs EGL and keeps it.

namespace vox::platform::gtk {

// Before any other thread starts: tells GTK (through GDK_GL, read when it
// opens the display) to leave GL alone, and lets the EGL library, which
// reads its list of drivers once on its first call, read an empty one. What
// the user set in the environment is kept.
void leave_gl_unloaded();

// Once GTK has opened the display: takes GDK_GL back, so that the web
// process and every program started from here get the user's environment.
void restore_gl_environment();

}  // namespace vox::platform::gtk
