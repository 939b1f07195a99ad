#include "platform/fake/fake_clipboard.h"

namespace vox::platform {

Result<std::string> FakeClipboard::read_text() {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return err("clipboard busy");
    if (auto* text = std::get_if<std::string>(&content_)) return *text;
    return err("no text on the clipboard");
}

Result<ClipboardImage> FakeClipboard::read_image() {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return err("clipboard busy");
    if (auto* image = std::get_if<ClipboardImage>(&content_)) return *image;
    return err("no image on the clipboard");
}

Result<void> FakeClipboard::write_text(const std::string& text) { return write(text); }

Result<void> FakeClipboard::write_image(const ClipboardImage& image) { return write(image); }

Result<void> FakeClipboard::write(Content content) {
    std::unique_lock lock(mutex_);
    writes_released_.wait(lock, [&] { return !hold_writes_; });
    if (write_error_) return err(*write_error_);
    writes_.push_back(content);
    content_ = std::move(content);
    return {};
}

void FakeClipboard::wait_until_taken(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    waits_.emplace_back(writes_.size(), limit);
}

std::vector<std::pair<std::size_t, std::chrono::milliseconds>> FakeClipboard::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

void FakeClipboard::set_content(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
}

FakeClipboard::Content FakeClipboard::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

std::vector<FakeClipboard::Content> FakeClipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void FakeClipboard::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

void FakeClipboard::fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
}

void FakeClipboard::hold_writes(bool hold) {
    {
        std::lock_guard lock(mutex_);
        hold_writes_ = hold;
    }
    writes_released_.notify_all();
}

}  // namespace vox::platform
