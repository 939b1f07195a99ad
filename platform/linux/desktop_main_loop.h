#pragma once
// GTK may only be touched from the main thread; other threads queue work here.
#include <functional>

namespace vox::platform::gtk {

// Runs the work on the GTK main loop (later, even when called on the main thread).
void run_on_main(std::function<void()> work);

// Runs core code inside a GTK callback: a panic cannot unwind through the
// toolkit, and one on the main thread is fatal, so it is reported and the
// process ends with 101.
void call_from_main(const std::function<void()>& work);

}  // namespace vox::platform::gtk
