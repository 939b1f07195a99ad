#pragma once
// Our pages live under a scheme of their own, served from the bytes compiled
// into the executable; nothing is read from the disk.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/desktop_host.h"

namespace vox::platform::gtk {

inline constexpr const char* page_scheme = "voxtrellis";
// Every page of ours starts with this; nothing else gets the bridge.
inline constexpr const char* page_origin = "voxtrellis://localhost/";

std::string page_uri(const std::string& page);
bool is_own_page(const char* uri);
std::string mime_type_of(const std::string& path);

// The pages must outlive the context.
void register_page_scheme(WebKitWebContext* context, const std::vector<EmbeddedPage>* pages);

}  // namespace vox::platform::gtk
