#pragma once
// Tables generated at build time from the Unicode data files: the full case
// mappings that are not one-to-one, and the two properties of the
// final-sigma rule. Each table is sorted by code point.
#include <cstddef>

namespace vox::platform {

struct SpecialCasing {
    char32_t code;
    const char16_t* lower;  // nullptr: the one-to-one mapping applies
    const char16_t* upper;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const SpecialCasing special_casings[];
extern const std::size_t special_casings_count;
extern const CodeRange cased_ranges[];
extern const std::size_t cased_ranges_count;
extern const CodeRange case_ignorable_ranges[];
extern const std::size_t case_ignorable_ranges_count;

}  // namespace vox::platform
