#include "core/store/utf8_repair.h"

#include <unicode/unistr.h>

namespace vox {

std::string utf8_repaired(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

}  // namespace vox
