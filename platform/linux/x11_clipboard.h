#pragma once
// The X11 clipboard (the CLIPBOARD selection). X11 keeps no copy: the owner
// serves the content to each application that asks, so a thread of our own
// answers those requests for as long as we own the selection. Reads use a
// connection of their own each time.
#include <mutex>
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

private:
    struct WriteRequest {
        Content content;
        ReplySender<Result<void>> reply;
    };

    Result<void> write(Content content);
    Result<void> start_server();

    std::mutex mutex_;
    bool server_running_ = false;
    int wake_pipe_[2] = {-1, -1};
    std::vector<WriteRequest> requests_;
};

}  // namespace vox::platform
