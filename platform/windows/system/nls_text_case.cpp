/*
 * Lowers and uppers UTF-16 text by Unicode's full case mapping. LCMapStringEx with the invariant
 * locale gives the one-to-one result. A walk over the code points then replaces those with a
 * special-casing entry, and when lowering it turns a capital sigma that ends a word into the final
 * form. The generated tables are searched by binary search, so each must stay sorted by code
 * point.
 */
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/text_case.h"
#include "platform/windows/system/unicode_casing_tables.h"

namespace vox::platform {

namespace {

constexpr char32_t capital_sigma = 0x03A3;
constexpr char16_t final_sigma = 0x03C2;

// LCMapStringEx maps one UTF-16 unit to one: the simple mappings.
std::u16string simple_mapping(std::u16string_view text, DWORD flags) {
    // An empty view returns at once, so a zero length is never passed to LCMapStringEx.
    if (text.empty()) return {};
    const auto* in = reinterpret_cast<const wchar_t*>(text.data());
    const int length = int(text.size());
    const DWORD all = flags | LCMAP_LINGUISTIC_CASING;
    const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, all, in, length, nullptr, 0, nullptr, nullptr, 0);
    // If the sizing call fails, the text comes back unchanged rather than as an error.
    if (needed <= 0) return std::u16string(text);
    std::u16string out(size_t(needed), u'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, all, in, length, reinterpret_cast<wchar_t*>(out.data()), needed, nullptr,
                  nullptr, 0);
    return out;
}

bool in_ranges(const CodeRange* ranges, std::size_t count, char32_t c) {
    const CodeRange* end = ranges + count;
    // upper_bound finds the first range that starts after c, so c lies in a range only if the
    // range before that one ends at or after c. With ranges {0x41,0x5A},{0x61,0x7A}, c=0x5B lands
    // on the second range; the first range ends at 0x5A, so the result is false.
    const CodeRange* at = std::upper_bound(ranges, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return at != ranges && c <= (at - 1)->last;
}

bool is_cased(char32_t c) { return in_ranges(cased_ranges, cased_ranges_count, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(case_ignorable_ranges, case_ignorable_ranges_count, c); }

const SpecialCasing* special_casing(char32_t c) {
    const SpecialCasing* end = special_casings + special_casings_count;
    const SpecialCasing* at =
        std::lower_bound(special_casings, end, c, [](const SpecialCasing& s, char32_t v) { return s.code < v; });
    return at != end && at->code == c ? at : nullptr;
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point at i and its length in units; a lone surrogate is itself.
char32_t code_point_at(std::u16string_view text, std::size_t i, std::size_t& length) {
    if (is_high(text[i]) && i + 1 < text.size() && is_low(text[i + 1])) {
        length = 2;
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    }
    length = 1;
    return text[i];
}

char32_t code_point_before(std::u16string_view text, std::size_t end, std::size_t& length) {
    // A low unit preceded by a high one is read as a pair from its start. Otherwise the single
    // unit before end is returned, even when it is a lone surrogate.
    if (end >= 2 && is_low(text[end - 1]) && is_high(text[end - 2])) return code_point_at(text, end - 2, length);
    return code_point_at(text, end - 1, length);
}

// The Final_Sigma condition: a cased letter before (case-ignorable ones
// skipped) and none after.
bool ends_a_word(std::u16string_view text, std::size_t start, std::size_t end) {
    std::size_t length = 0;
    bool cased_before = false;
    // Steps backward one code point at a time, using the length set by code_point_before. A sigma
    // at the start of the text has nothing before it and so never ends a word.
    for (std::size_t i = start; i > 0; i -= length) {
        const char32_t c = code_point_before(text, i, length);
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    // After the sigma, the first code point that is not case-ignorable decides: a cased one means
    // the sigma is inside a word. Reaching the end of the text means the sigma ends the word.
    for (std::size_t i = end; i < text.size(); i += length) {
        const char32_t c = code_point_at(text, i, length);
        if (is_case_ignorable(c)) continue;
        return !is_cased(c);
    }
    return true;
}

// Windows knows only the one-to-one mappings; the others and the final
// sigma are laid over them from the Unicode tables.
std::u16string full_mapping(std::u16string_view text, bool lower) {
    const std::u16string simple = simple_mapping(text, lower ? LCMAP_LOWERCASE : LCMAP_UPPERCASE);
    // The loop below copies units from simple at the same offsets they have in text, which holds
    // only when the lengths match. Otherwise the simple result is returned without the special
    // mappings.
    if (simple.size() != text.size()) return simple;
    std::u16string out;
    out.reserve(text.size());
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); i += length) {
        const char32_t c = code_point_at(text, i, length);
        const SpecialCasing* special = special_casing(c);
        // An entry whose pointer for this direction is null falls back to the simple result.
        const char16_t* replacement = special ? (lower ? special->lower : special->upper) : nullptr;
        // This check comes before the table lookup, so when lowering, the final-sigma rule wins
        // over any table entry for U+03A3.
        if (lower && c == capital_sigma && ends_a_word(text, i, i + length)) {
            out += final_sigma;
        } else if (replacement) {
            out += replacement;
        } else {
            // Copies this code point's units from simple, which is two units for a surrogate pair.
            out.append(simple, i, length);
        }
    }
    return out;
}

}  // namespace

std::u16string lower_case(std::u16string_view text) { return full_mapping(text, true); }

std::u16string upper_case(std::u16string_view text) { return full_mapping(text, false); }

}  // namespace vox::platform
