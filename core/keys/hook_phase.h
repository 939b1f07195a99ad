#pragma once
// The hook's progress marker for the test watchdog: 1 while the procedure
// runs, 0 when it finished normally, 2 on every timer tick.
#include <atomic>
#include <cstdint>

namespace vox {

inline std::atomic<uint32_t> hook_phase_cell{0};

inline void set_hook_phase(uint32_t value) { hook_phase_cell.store(value, std::memory_order_relaxed); }

}  // namespace vox
