#pragma once
// A round trip through another client: the window manager's ping, which a
// client answers when it comes to it in its event queue, so only after it
// has handled (and translated) every key event sent to it before. Clients
// that do not list the ping among their protocols (xterm, plain Xlib
// programs) give no such answer.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

namespace vox::platform {

// The top-level window of the one with the keyboard focus: the first one up
// from it that lists window-manager protocols; 0 when there is none.
Window focused_top_level(Display* display);

bool answers_ping(Display* display, Window top_level);

bool window_exists(Display* display, Window window);

enum class PingAnswer { answered, gone, none };

using PingAnswers = std::map<Window, PingAnswer>;

// Pings the windows all at once and waits for their answers until each has
// one, until `enough` holds for those so far or until the deadline; gone for
// a window destroyed before it answers, none for one still silent. Events
// of other kinds that arrive on the display meanwhile are dropped.
PingAnswers ping_round_trips(Display* display, const std::set<Window>& top_levels,
                             std::chrono::steady_clock::time_point deadline,
                             const std::function<bool(const PingAnswers&)>& enough);

}  // namespace vox::platform
