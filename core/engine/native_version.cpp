/*
 * Compares the loaded library's version with binding_version by base version only. The result
 * lives in a function-local static, so the library is asked once per process.
 */
#include "core/engine/native_version.h"

#include "core/engine/native_text.h"
#include "transcribe.h"

namespace vox {

std::string base_version(std::string_view version) {
    std::size_t end = 0;
    while (end < version.size() && ((version[end] >= '0' && version[end] <= '9') || version[end] == '.')) ++end;
    while (end > 0 && version[end - 1] == '.') --end;
    return std::string(version.substr(0, end));
}

std::optional<std::string> version_mismatch(const char* loaded) {
    const std::string loaded_text = text_from_native(loaded);
    if (base_version(loaded_text) == base_version(binding_version)) return std::nullopt;
    // The message shows the full loaded text, not just its base.
    return "loaded transcribe library is " + loaded_text + ", but these bindings were generated for " +
           std::string(binding_version) + " (base versions must match pre-1.0)";
}

const std::optional<std::string>& check_native_version() {
    static const std::optional<std::string> mismatch = version_mismatch(transcribe_version());
    return mismatch;
}

}  // namespace vox
