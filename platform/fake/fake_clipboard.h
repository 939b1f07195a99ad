#pragma once
// Clipboard double: holds text or an image like a desktop clipboard, can be
// told to fail, and keeps a record of every write.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/clipboard.h"

namespace vox::platform {

class FakeClipboard : public Clipboard {
public:
    using Content = std::variant<std::monostate, std::string, ClipboardImage>;

    Result<std::string> read_text() override;
    Result<ClipboardImage> read_image() override;
    Result<void> write_text(const std::string& text) override;
    Result<void> write_image(const ClipboardImage& image) override;
    void wait_until_taken(std::chrono::milliseconds limit) override;

    void set_content(Content content);
    Content content() const;
    std::vector<Content> writes() const;
    // Every write fails with this text; nullopt lets them succeed again.
    void fail_writes(std::optional<std::string> error);
    void fail_reads(bool fail);
    // While held, every write waits, as when another application is slow to
    // give the clipboard up.
    void hold_writes(bool hold);
    // How many writes had happened at each wait for a reader, and its limit.
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> waits() const;

private:
    Result<void> write(Content content);

    mutable std::mutex mutex_;
    Content content_;
    std::vector<Content> writes_;
    std::optional<std::string> write_error_;
    bool fail_reads_ = false;
    bool hold_writes_ = false;
    std::condition_variable writes_released_;
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> waits_;
};

}  // namespace vox::platform
