/*
 * Turns library strings into std::string through lossy_utf8, with NULL (and, for the optional
 * form, empty) meaning no text.
 */
#include "core/engine/native_text.h"

namespace vox {

std::string text_from_native(const char* text) { return text == nullptr ? std::string() : lossy_utf8(text); }

std::optional<std::string> optional_text_from_native(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    return lossy_utf8(text);
}

}  // namespace vox
