#include "platform/windows/win32_clipboard.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace vox::platform {

namespace {

// Another program may hold the clipboard open for a moment.
constexpr int kOpenTries = 20;
constexpr auto kOpenPause = std::chrono::milliseconds(10);

// The clipboard is open while this lives; one opening per operation. It is
// opened with a message-only window of the calling thread, so that emptying
// it makes that window the owner: a clipboard emptied while opened without a
// window has no owner, and the system may then refuse SetClipboardData. The
// window goes with the opening; the system keeps what was set.
class OpenClipboardScope {
public:
    static Result<std::unique_ptr<OpenClipboardScope>> open() {
        std::unique_ptr<OpenClipboardScope> scope(new OpenClipboardScope);
        for (int attempt = 1;; ++attempt) {
            if (OpenClipboard(scope->owner_)) {
                scope->opened_ = true;
                return scope;
            }
            if (attempt == kOpenTries) return last_win32_error();
            std::this_thread::sleep_for(kOpenPause);
        }
    }
    ~OpenClipboardScope() {
        if (opened_) CloseClipboard();
        if (owner_) DestroyWindow(owner_);
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

private:
    // When no window can be made, the clipboard is opened without an owner.
    OpenClipboardScope()
        : owner_(CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}

    HWND owner_;
    bool opened_ = false;
};

// The bytes of a format's global memory block.
Result<std::vector<uint8_t>> read_format(UINT format) {
    HANDLE data = GetClipboardData(format);
    if (!data) return last_win32_error();
    const void* bytes = GlobalLock(data);
    if (!bytes) return last_win32_error();
    const auto* first = static_cast<const uint8_t*>(bytes);
    std::vector<uint8_t> copy(first, first + GlobalSize(data));
    GlobalUnlock(data);
    return copy;
}

// Empties the clipboard and hands it a copy of the bytes; the system owns
// the block once it has taken it.
Result<void> write_format(UINT format, const void* bytes, std::size_t size) {
    auto opened = OpenClipboardScope::open();
    if (!opened) return err(opened.error());
    if (!EmptyClipboard()) return last_win32_error();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return last_win32_error();
    void* target = GlobalLock(block);
    if (!target) {
        Error error = last_win32_error();
        GlobalFree(block);
        return error;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(block);
    if (!SetClipboardData(format, block)) {
        Error error = last_win32_error();
        GlobalFree(block);
        return error;
    }
    return {};
}

std::optional<UINT> image_format_id(const std::string& name) {
    if (name == kDibFormat) return CF_DIB;
    if (name == kDibV5Format) return CF_DIBV5;
    return std::nullopt;
}

// The formats are listed in the order the owner placed them, the ones the
// system derives from them after; the first bitmap is the original.
std::optional<UINT> first_bitmap_format() {
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
        if (format == CF_DIB || format == CF_DIBV5) return format;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> Win32Clipboard::read_text() {
    auto opened = OpenClipboardScope::open();
    if (!opened) return err(opened.error());
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return err("no text on the clipboard");
    auto bytes = read_format(CF_UNICODETEXT);
    if (!bytes) return err(bytes.error());
    std::wstring_view text(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t));
    // The block may be larger than the text; the text ends at its first zero.
    text = text.substr(0, text.find(L'\0'));
    return utf8_from_wide(text);
}

Result<ClipboardImage> Win32Clipboard::read_image() {
    auto opened = OpenClipboardScope::open();
    if (!opened) return err(opened.error());
    const std::optional<UINT> format = first_bitmap_format();
    if (!format) return err("no image on the clipboard");
    auto bytes = read_format(*format);
    if (!bytes) return err(bytes.error());
    return ClipboardImage{*format == CF_DIB ? kDibFormat : kDibV5Format, std::move(*bytes)};
}

Result<void> Win32Clipboard::write_text(const std::string& text) {
    const std::wstring wide = wide_from_utf8(text);
    return write_format(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

Result<void> Win32Clipboard::write_image(const ClipboardImage& image) {
    const std::optional<UINT> format = image_format_id(image.format);
    if (!format) return err("the clipboard takes no image of the format " + image.format);
    return write_format(*format, image.bytes.data(), image.bytes.size());
}

}  // namespace vox::platform
