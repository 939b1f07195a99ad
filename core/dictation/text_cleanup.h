#pragma once
// Turns the engine's raw text into the text that is inserted, kept in the
// history and shown as the live preview.
#include <string>
#include <string_view>

namespace vox {

struct Settings;

// Trims, drops a blank before a closing punctuation mark, applies the user's
// replacements in order and appends the trailing space when asked to.
std::string postprocess_text(std::string_view text, const Settings& settings);

// A single U+0020 in front of one of . , ? ! : ; that ends the text or is
// followed by white space goes; nothing else changes.
std::string remove_space_before_marks(std::string_view text);

// Every occurrence of `from`, leftmost first and not overlapping, becomes
// `to`. Case is ignored when lower-casing keeps every character of the text
// at its length in bytes; otherwise the match is exact.
std::string replace_ignoring_case(std::string_view text, std::string_view from, std::string_view to);

// The number of characters (code points) of a UTF-8 text, as log lines count them.
std::size_t character_count(std::string_view text);

}  // namespace vox
