#pragma once
// The Windows clipboard. The system keeps a copy of what is written, so
// content stays after the writer has gone. Text is CF_UNICODETEXT; images are
// device-independent bitmaps, CF_DIB or CF_DIBV5 (the one the owner placed
// first), kept as their bytes under the format's name.
#include "platform/clipboard.h"

namespace vox::platform {

inline constexpr const char* kDibFormat = "CF_DIB";
inline constexpr const char* kDibV5Format = "CF_DIBV5";

class Win32Clipboard : public Clipboard {
public:
    Result<std::string> read_text() override;
    Result<ClipboardImage> read_image() override;
    Result<void> write_text(const std::string& text) override;
    Result<void> write_image(const ClipboardImage& image) override;
};

}  // namespace vox::platform
