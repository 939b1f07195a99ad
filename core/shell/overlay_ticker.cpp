/*
 * Runs a detached loop. While recording, each tick reads the audio level, stores a decayed copy
 * and emits the level to the pages. On every overlay_check_every-th tick while not idle, the loop
 * re-shows the overlay as topmost or hides it. The loop owns the counter and passes it by
 * reference, so overlay_tick_once can also be driven step by step with any count.
 */
#include "core/shell/overlay_ticker.h"

#include <charconv>
#include <thread>

#include "core/app/app_handle.h"
#include "core/util/named_thread.h"

namespace vox {

namespace {

// The shortest text that reads back as the same 32-bit float.
std::string level_text(float level) {
    char text[32];
    // With no format given, to_chars writes the shortest round-trip form, and 32 characters hold
    // any float written that way.
    auto written = std::to_chars(text, text + sizeof text, level);
    return std::string(text, written.ptr);
}

void keep_overlay_on_top(App& app) {
    if (!app.settings.lock()->overlay) return;
    const platform::WindowHandle overlay = app.overlay_hwnd.load();
    platform::Desktop* desktop = app_handle();
    if (overlay != 0 && desktop) desktop->show_topmost_no_activate(overlay);
    // The window has just been shown; if the phase has since turned idle and the status reads
    // "idle", it is hidden again at once.
    if (app.phase.load() != phase_idle) return;
    const bool idle = app.status.lock()->state == "idle";
    if (idle && overlay != 0 && desktop) desktop->hide_window(overlay);
}

}  // namespace

void overlay_tick_once(App& app, uint32_t& counter) {
    const uint8_t phase = app.phase.load();
    if (phase == phase_recording) {
        const float level = app.audio.read_level();
        // The value emitted is the one read, while 0.6 of it is stored back, so a read of 0.5
        // leaves 0.3 for the meter to fall from.
        app.audio.store_level(level_decay * level);
        if (platform::Desktop* desktop = app_handle()) desktop->emit("level", level_text(level));
    }
    ++counter;
    // With a 33 ms tick and a check every 30 ticks, the overlay is re-asserted about every 990 ms.
    if (phase != phase_idle && counter % overlay_check_every == 0) keep_overlay_on_top(app);
}

void overlay_ticker_thread(const AppRef& app, const std::function<void()>& wait) {
    uint32_t counter = 0;
    for (;;) {
        wait();
        overlay_tick_once(*app, counter);
    }
}

void start_overlay_ticker(const AppRef& app) {
    spawn_detached(std::nullopt,
                   [app] { overlay_ticker_thread(app, [] { std::this_thread::sleep_for(overlay_tick); }); });
}

}  // namespace vox
