#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/text_case.h"

namespace vox::platform {

namespace {

icu::UnicodeString unicode_string(std::u16string_view text) {
    return icu::UnicodeString(text.data(), int32_t(text.size()));
}

std::u16string utf16(const icu::UnicodeString& text) { return std::u16string(text.getBuffer(), size_t(text.length())); }

}  // namespace

// The root locale gives the default mappings, whatever the user's language.
std::u16string lower_case(std::u16string_view text) {
    return utf16(unicode_string(text).toLower(icu::Locale::getRoot()));
}

std::u16string upper_case(std::u16string_view text) {
    return utf16(unicode_string(text).toUpper(icu::Locale::getRoot()));
}

}  // namespace vox::platform
