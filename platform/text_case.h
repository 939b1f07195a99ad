#pragma once
// Case mapping of UTF-16 text with the Unicode standard's default full
// mappings, independent of the user's language: context-sensitive final sigma
// included, and a result that can be longer or shorter than its input.
// The core calls these itself, so they are plain functions, not a service.
#include <string>
#include <string_view>

namespace vox::platform {

std::u16string lower_case(std::u16string_view text);
std::u16string upper_case(std::u16string_view text);

}  // namespace vox::platform
