#include <windows.h>

#include "platform/text_case.h"

namespace vox::platform {

namespace {

// LCMapStringEx maps one UTF-16 unit to one: the simple mappings.
std::u16string simple_mapping(std::u16string_view text, DWORD flags) {
    if (text.empty()) return {};
    const auto* in = reinterpret_cast<const wchar_t*>(text.data());
    const int length = int(text.size());
    const DWORD all = flags | LCMAP_LINGUISTIC_CASING;
    const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, all, in, length, nullptr, 0, nullptr, nullptr, 0);
    if (needed <= 0) return std::u16string(text);
    std::u16string out(size_t(needed), u'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, all, in, length, reinterpret_cast<wchar_t*>(out.data()), needed, nullptr,
                  nullptr, 0);
    return out;
}

}  // namespace

std::u16string lower_case(std::u16string_view text) { return simple_mapping(text, LCMAP_LOWERCASE); }

std::u16string upper_case(std::u16string_view text) { return simple_mapping(text, LCMAP_UPPERCASE); }

}  // namespace vox::platform
