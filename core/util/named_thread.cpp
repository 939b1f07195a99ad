#include "core/util/named_thread.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/util/panic.h"
#include "platform/thread_name.h"

namespace vox {

namespace {

// The name lives in storage that needs no destructor: MinGW's emulated
// thread-local storage frees a thread-local object's memory before its
// destructor runs at the thread's end, so a string's destructor would free
// whatever another thread had put there meanwhile (the Windows program's heap
// corrupted by each named thread that ended). Our names are short; a longer
// one is cut at a character's start.
struct ThreadName {
    std::array<char, 32> text{};
    std::size_t length = 0;
    bool set = false;
};
static_assert(std::is_trivially_destructible_v<ThreadName>);
thread_local ThreadName thread_name;

bool continues_a_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string current_thread_name() {
    return thread_name.set ? std::string(thread_name.text.data(), thread_name.length) : "?";
}

void set_current_thread_name(std::string name) {
    std::size_t length = std::min(name.size(), thread_name.text.size());
    if (length < name.size()) {
        while (length > 0 && continues_a_character(name[length])) --length;
    }
    std::copy_n(name.begin(), length, thread_name.text.begin());
    thread_name.length = length;
    thread_name.set = true;
}

std::thread spawn_thread(std::optional<std::string> name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
        if (name) {
            set_current_thread_name(*name);
            platform::name_current_thread(*name);
        }
        run_guarded(body);
    });
}

void spawn_detached(std::optional<std::string> name, std::function<void()> body) {
    spawn_thread(std::move(name), std::move(body)).detach();
}

}  // namespace vox
