#pragma once
// Feeds the overlay's level meter while recording and, about once a second
// while busy, keeps the overlay on top (or hides it once all is idle again).
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/app/app.h"

namespace vox {

inline constexpr std::chrono::milliseconds overlay_tick{33};
inline constexpr uint32_t overlay_check_every = 30;
inline constexpr float level_decay = 0.6f;

// One tick; counter is the ticker's own count.
void overlay_tick_once(App& app, uint32_t& counter);

// Forever: wait, then tick. The wait is the caller's (33 ms in the program).
[[noreturn]] void overlay_ticker_thread(const AppRef& app, const std::function<void()>& wait);

void start_overlay_ticker(const AppRef& app);

}  // namespace vox
