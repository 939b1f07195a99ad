/*
 * Cleans up dictated text: it splits UTF-8 into code points that keep their original bytes, drops
 * a blank in front of closing punctuation, and applies replacement rules that ignore case.
 * postprocess_text runs these steps in a fixed order: trim, remove the blank, then each
 * replacement rule, then the optional trailing space. replace_ignoring_case finds matches in a
 * lower-cased copy and copies the result from the original text at the same offsets, so it first
 * checks that those offsets line up.
 */
#include "core/dictation/text_cleanup.h"

#include <algorithm>
#include <vector>

#include "core/store/settings.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vox {

namespace {

// One decoded character plus the exact bytes it came from, so output can be rebuilt byte for byte
// even from ill-formed input.
struct CodePoint {
    char32_t value;
    std::string_view bytes;
    bool valid;
};

// An ill-formed sequence comes out as U+FFFD, keeping its bytes.
std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> out;
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = next_code_point(text, i);
        const std::string_view bytes = text.substr(start, i - start);
        // valid is false only when the decoder produced U+FFFD from bytes that do not encode
        // U+FFFD itself.
        out.push_back({c, bytes, c != U'\uFFFD' || bytes == "\uFFFD"});
    }
    return out;
}

bool is_mark(char32_t c) { return c == '.' || c == ',' || c == '?' || c == '!' || c == ':' || c == ';'; }

bool drops_before_mark(const std::vector<CodePoint>& cps, size_t i) {
    // Only a plain U+0020 qualifies, and only when a mark follows it directly. For "Hallo , Welt"
    // the blank goes; for "a  ." only the second blank goes.
    if (cps[i].value != U' ' || i + 1 >= cps.size() || !is_mark(cps[i + 1].value)) return false;
    // A mark followed by anything other than white space keeps its blank: "3 .5" stays unchanged,
    // but "ja ." at the end becomes "ja.".
    return i + 2 >= cps.size() || is_unicode_white_space(cps[i + 2].value);
}

// Offsets found in the lower-cased text are offsets in the text itself only
// when no character changes its length in bytes by lower-casing.
bool lower_casing_keeps_offsets(std::string_view text, const std::string& lowered) {
    // A change in total length already proves some offset moved; the per-character check below
    // also catches shifts that cancel out overall.
    if (lowered.size() != text.size()) return false;
    for (const CodePoint& cp : code_points(text)) {
        // Ill-formed bytes also fail the check, since their lower-cased form cannot be predicted.
        if (!cp.valid || to_lower(cp.bytes).size() != cp.bytes.size()) return false;
    }
    return true;
}

// Searches in haystack but copies from text at the same offsets, so the two must have equal
// layouts. Matches do not overlap: for text "Hallo HALLO", haystack "hallo hallo", needle "hallo"
// and to "Hi", the result is "Hi Hi".
std::string replace_at_matches(std::string_view text, std::string_view haystack, std::string_view needle,
                               std::string_view to) {
    std::string out;
    size_t w = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, w)) {
        out.append(text.substr(w, at - w));
        out.append(to);
        // Searching resumes after the whole match, which keeps a replacement from being matched
        // again.
        w = at + needle.size();
    }
    out.append(text.substr(w));
    return out;
}

}  // namespace

std::string remove_space_before_marks(std::string_view text) {
    const std::vector<CodePoint> cps = code_points(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        if (!drops_before_mark(cps, i)) out.append(cps[i].bytes);
    }
    return out;
}

std::string replace_ignoring_case(std::string_view text, std::string_view from, std::string_view to) {
    // An empty needle would match at every offset, so the text is returned unchanged.
    if (from.empty()) return std::string(text);
    const std::string lowered = to_lower(text);
    // If offsets would drift, the search falls back to exact, case-sensitive matching in the text
    // itself.
    if (!lower_casing_keeps_offsets(text, lowered)) return replace_at_matches(text, text, from, to);
    return replace_at_matches(text, lowered, to_lower(from), to);
}

std::string postprocess_text(std::string_view text, const Settings& settings) {
    std::string out = remove_space_before_marks(trim(text));
    // Rules run in stored order, and each rule sees the output of the rules before it.
    for (const Replacement& rule : settings.replacements) {
        const std::string_view from = trim(rule.from);
        // A rule whose source text is empty after trimming is skipped.
        if (!from.empty()) out = replace_ignoring_case(out, from, rule.to);
    }
    // No trailing space is added to text that ended up empty.
    if (settings.trailing_space && !out.empty()) out += ' ';
    return out;
}

std::size_t character_count(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is C3 A9: C3 counts
    // and A9 does not, so the count is 1.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

}  // namespace vox
