#pragma once
// One embedded page as a whole document: the style sheets and scripts it links
// from the other embedded pages are written into it. For a web view that is
// handed the page as text and so has no address to fetch them from.
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_host.h"

namespace vox {

// page is a path in the embedded pages without the leading '/'; none when no
// such page is embedded. A link to a file that is not embedded stays as it is.
std::optional<std::string> page_document(const std::vector<platform::EmbeddedPage>& pages, const std::string& page);

}  // namespace vox
