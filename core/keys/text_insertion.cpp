#include "core/keys/text_insertion.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/keys/hook_state.h"
#include "core/keys/injected_marker.h"
#include "core/util/pacing.h"
#include "core/util/utf16.h"
#include "core/util/utf8.h"
#include "platform/clipboard.h"
#include "platform/key_state.h"
#include "platform/service.h"

namespace vox {

namespace {

using namespace std::chrono_literals;
using platform::KeyInput;

constexpr std::size_t kTypingBatch = 64;
constexpr std::chrono::milliseconds kTakeLimit{2000};

void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

KeyInput key_input(uint16_t vk, bool up) { return {vk, 0, up ? platform::kInputKeyUp : 0u, kInjectedMarker}; }

KeyInput unicode_input(uint16_t unit, bool up) {
    return {0, unit, platform::kInputUnicode | (up ? platform::kInputKeyUp : 0u), kInjectedMarker};
}

void add_character(std::vector<KeyInput>& queue, char32_t c) {
    if (c == '\r') return;
    if (c == '\n') {
        queue.push_back(key_input(0x0D, false));
        queue.push_back(key_input(0x0D, true));
        return;
    }
    std::u16string units;
    append_utf16(units, c);
    for (const char16_t unit : units) {
        queue.push_back(unicode_input(unit, false));
        queue.push_back(unicode_input(unit, true));
    }
}

// A batch that does not go out whole ends the typing: the rest would be
// typed with a gap in it. What went out stays typed.
Result<void> type_text(const std::string& text) {
    auto& injector = platform::service<platform::InputInjector>();
    const auto batches = typing_batches(text);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (Result<void> sent = injector.send(batches[i]); !sent) {
            return err("Text nicht vollständig getippt: " + sent.error());
        }
        if (batches[i].size() >= kTypingBatch) pause(4ms);
    }
    return {};
}

struct SavedClipboard {
    std::optional<std::string> text;
    std::optional<platform::ClipboardImage> image;
};

// An empty read is a read that went wrong more often than an empty
// clipboard; putting "nothing" back would wipe what the user had copied.
SavedClipboard save_clipboard(platform::Clipboard& clipboard) {
    SavedClipboard saved;
    if (auto text = clipboard.read_text(); text && !text->empty()) {
        saved.text = std::move(*text);
    } else if (auto image = clipboard.read_image(); image && !image->bytes.empty()) {
        saved.image = std::move(*image);
    }
    return saved;
}

void restore_clipboard_content(platform::Clipboard& clipboard, const SavedClipboard& saved) {
    if (saved.text) {
        (void)clipboard.write_text(*saved.text);
    } else if (saved.image) {
        (void)clipboard.write_image(*saved.image);
    }
}

// Two dictations that end close together would otherwise save each other's
// text as the user's content, and the user's content would be lost.
std::mutex& clipboard_round_trip() {
    static std::mutex* round_trip = new std::mutex;
    return *round_trip;
}

Result<void> paste_with_ctrl_v(const std::string& text, bool restore) {
    wait_modifiers_released();
    std::lock_guard one_at_a_time(clipboard_round_trip());
    auto& clipboard = platform::service<platform::Clipboard>();
    const SavedClipboard saved = save_clipboard(clipboard);
    if (Result<void> written = clipboard.write_text(text); !written) {
        return err("Zwischenablage nicht erreichbar: " + written.error());
    }
    pause(60ms);
    if (Result<void> pressed = platform::service<platform::InputInjector>().send(
            {key_input(0x11, false), key_input(0x56, false), key_input(0x56, true), key_input(0x11, true)});
        !pressed) {
        // Nothing was pasted, so nothing will fetch the dictated text: the
        // user's content goes back at once.
        if (restore) restore_clipboard_content(clipboard, saved);
        return err("Strg+V nicht gesendet: " + pressed.error());
    }
    if (restore) {
        pause(250ms);
        // Putting the old content back before the target has read the new
        // one would paste the old content.
        clipboard.wait_until_taken(kTakeLimit);
        restore_clipboard_content(clipboard, saved);
    }
    return {};
}

}  // namespace

std::vector<std::vector<KeyInput>> typing_batches(const std::string& text) {
    std::vector<std::vector<KeyInput>> batches;
    std::vector<KeyInput> queue;
    for (std::size_t i = 0; i < text.size();) {
        add_character(queue, next_code_point(text, i));
        if (queue.size() >= kTypingBatch) batches.push_back(std::exchange(queue, {}));
    }
    if (!queue.empty()) batches.push_back(std::move(queue));
    return batches;
}

InsertionWait insertion_wait(bool hotkey_held, bool modifiers_up, std::chrono::milliseconds down_for) {
    // Ctrl+V with the hotkey's keys still down is another shortcut, which the
    // focused application takes for something else or ignores: the text
    // would be lost while reported as inserted.
    if (hotkey_held) return InsertionWait::wait;
    if (modifiers_up || down_for >= modifier_stuck_limit) return InsertionWait::go;
    return InsertionWait::wait;
}

void wait_modifiers_released(const Pacing& pacing) {
    auto& keys = platform::service<platform::KeyState>();
    auto down_since = pacing.now();
    // Ends with the release of the last reported key of a held hotkey or of
    // a swallowed key; other modifiers end it after modifier_stuck_limit.
    for (;;) {
        const auto now = pacing.now();
        const bool held = hotkey_held() || swallowed_key_held();
        if (held) down_since = now;
        const bool all_up = !keys.is_down(0x10) && !keys.is_down(0x11) && !keys.is_down(0x12) && !keys.is_down(0x5B) &&
                            !keys.is_down(0x5C);
        const auto down_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - down_since);
        if (insertion_wait(held, all_up, down_for) == InsertionWait::go) return;
        pacing.sleep(15ms);
    }
}

void wait_modifiers_released() { wait_modifiers_released(real_pacing()); }

Result<void> paste_text(const std::string& text, const std::string& method, bool restore_clipboard) {
    if (method == "none") return {};
    if (method == "type") {
        wait_modifiers_released();
        return type_text(text);
    }
    return paste_with_ctrl_v(text, restore_clipboard);
}

Result<void> set_clipboard_text(const std::string& text) {
    if (Result<void> written = platform::service<platform::Clipboard>().write_text(text); !written) {
        return err("Zwischenablage nicht erreichbar: " + written.error());
    }
    return {};
}

}  // namespace vox
