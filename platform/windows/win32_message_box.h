#pragma once
// The warning box that tells the user what they must know when the program
// has no window of its own to say it in.
#include <string>

namespace vox::platform::win32 {

enum class BoxFocus {
    // Asked for by the user (a window opened): the box comes to the
    // foreground, as the window would have.
    take,
    // The program's own doing (a start at log-on): the box appears on the
    // screen, and the application the user works in keeps the focus.
    leave,
};

// Shows the text with an OK button under the title "Voxtrellis" and waits for
// the answer, running the thread's messages meanwhile. One box at a time on
// a thread.
void show_warning_box(const std::string& text, BoxFocus focus);

}  // namespace vox::platform::win32
