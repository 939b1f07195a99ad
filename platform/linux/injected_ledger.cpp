#include "platform/linux/injected_ledger.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace vox::platform {

namespace {

struct Note {
    unsigned keycode;
    bool down;
    uint64_t extra_info;
    std::chrono::steady_clock::time_point at;
};

// Notes that no hook claims (none runs) must not pile up or match much later.
constexpr auto kNoteLifetime = std::chrono::seconds(5);

std::mutex ledger_mutex;
std::deque<Note>& notes() {
    static std::deque<Note> pending;
    return pending;
}

void drop_stale(std::chrono::steady_clock::time_point now) {
    while (!notes().empty() && now - notes().front().at > kNoteLifetime) notes().pop_front();
}

}  // namespace

void note_injected(unsigned keycode, bool down, uint64_t extra_info) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(ledger_mutex);
    drop_stale(now);
    notes().push_back({keycode, down, extra_info, now});
}

std::optional<uint64_t> claim_injected(unsigned keycode, bool down) {
    std::lock_guard lock(ledger_mutex);
    drop_stale(std::chrono::steady_clock::now());
    for (auto it = notes().begin(); it != notes().end(); ++it) {
        if (it->keycode == keycode && it->down == down) {
            const uint64_t extra = it->extra_info;
            notes().erase(it);
            return extra;
        }
    }
    return std::nullopt;
}

}  // namespace vox::platform
