#pragma once
// The X11 clipboard (the CLIPBOARD selection). X11 keeps no copy: the owner
// serves the content to each application that asks, so a thread of our own
// answers those requests for as long as we own the selection. Reads use a
// connection of their own each time.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/util/oneshot.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_display.h"

namespace vox::platform {

class X11Clipboard : public Clipboard {
public:
    using Content = std::variant<std::string, ClipboardImage>;

    Result<std::string> read_text() override;
    Result<ClipboardImage> read_image() override;
    Result<void> write_text(const std::string& text) override;
    Result<void> write_image(const ClipboardImage& image) override;
    void wait_until_taken(std::chrono::milliseconds limit) override;

    // For the program's end, when the content we own would vanish with us:
    // asks a running clipboard manager to keep it (SAVE_TARGETS) and waits
    // until it has, or the limit has passed. False when there is no manager,
    // nothing of ours on the clipboard, or the manager did not answer in time.
    bool hand_over_to_manager(std::chrono::milliseconds limit);

    struct HandOver {
        ReplySender<bool> reply;
        std::chrono::milliseconds limit;
    };

private:
    struct WriteRequest {
        Content content;
        ReplySender<Result<void>> reply;
    };

    Result<void> write(Content content);
    Result<void> start_server();

    std::mutex mutex_;
    std::condition_variable taken_changed_;
    bool taken_ = false;  // the content written last was handed out
    bool server_running_ = false;
    int wake_pipe_[2] = {-1, -1};
    std::vector<WriteRequest> requests_;
    std::optional<HandOver> hand_over_;
};

}  // namespace vox::platform
