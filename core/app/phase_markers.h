#pragma once
// Five process-wide progress cells in which long-running threads note how far
// they have come, so that a hanging test run shows which thread stopped where.
// Nothing decides on them; writes are plain relaxed stores.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vox {

// In the order the watchdog prints them.
enum class PhaseMarker : std::size_t { preview, controller, audio, engine, hook };

inline constexpr std::array<PhaseMarker, 5> all_phase_markers = {
    PhaseMarker::preview, PhaseMarker::controller, PhaseMarker::audio, PhaseMarker::engine, PhaseMarker::hook};

// "Vorschau", "Steuerung", "Ton", "Engine", "Hook".
std::string_view phase_marker_label(PhaseMarker marker);

class PhaseMarkers {
public:
    void set(PhaseMarker marker, std::uint32_t value) {
        cells_[static_cast<std::size_t>(marker)].store(value, std::memory_order_relaxed);
    }
    std::uint32_t get(PhaseMarker marker) const {
        return cells_[static_cast<std::size_t>(marker)].load(std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<std::uint32_t>, 5> cells_{};
};

PhaseMarkers& phase_markers();

}  // namespace vox
