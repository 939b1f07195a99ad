#pragma once
// The application as the desktop host builds it: identity, the two windows,
// the embedded pages and the icon. Fixed at build time.
#include <vector>

#include "platform/desktop_host.h"

namespace vox {

inline constexpr const char* product_name = "Voxtrellis";
inline constexpr const char* app_version = "0.2.0";
inline constexpr const char* app_identifier = "org.voxtrellis.desktop";
inline constexpr const char* package_description = "Voxtrellis: lokales Diktieren per Tastenkuerzel";

platform::WindowSpec main_window_spec();
platform::WindowSpec overlay_window_spec();

// The application icon: a dark rounded square with nine amber bars, the
// tallest in the centre red.
platform::RgbaImage app_icon_image(uint32_t size);

platform::AppContext build_app_context(std::vector<platform::EmbeddedPage> pages);

// Builds the context on a thread with an 8 MiB stack and waits for it. A
// thread that cannot start is a panic; one that panics ends the process (101).
platform::AppContext generate_context(std::vector<platform::EmbeddedPage> pages);

}  // namespace vox
