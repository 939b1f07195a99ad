/*
 * Turns a model file name into a display name. It strips every trailing ".gguf", cuts a
 * quantisation tag, and splits on dashes and underscores. Pieces made only of ASCII letters are
 * capitalised, and all pieces are joined with single spaces.
 */
#include "core/models/model_name.h"

#include <vector>

#include "core/util/text.h"

namespace vox {

namespace {

std::string_view without_gguf_suffixes(std::string_view name) {
    constexpr std::string_view suffix = ".gguf";
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return name;
}

// "-Q" followed by a digit starts a quantisation tag such as "-Q8_0".
std::string_view without_quantisation(std::string_view stem) {
    // Only the last "-Q" is tested, so "x-Q4-Qa" stays whole because "-Qa" has no digit.
    const size_t at = stem.rfind("-Q");
    if (at == std::string_view::npos || at + 2 >= stem.size()) return stem;
    const char next = stem[at + 2];
    if (next < '0' || next > '9') return stem;
    return stem.substr(0, at);
}

std::vector<std::string> name_pieces(std::string_view stem) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : stem) {
        // Runs of separators and a trailing separator give no empty pieces: "a__b-" gives "a" and
        // "b".
        if (c == '-' || c == '_') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void capitalise_word(std::string& piece) {
    for (char c : piece) {
        // A piece such as "v2" keeps its case. Pieces are never empty, so piece[0] exists.
        if (!is_ascii_letter(c)) return;
    }
    if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
}

}  // namespace

std::string model_display_name(std::string_view file_name) {
    std::string name;
    for (std::string& piece : name_pieces(without_quantisation(without_gguf_suffixes(file_name)))) {
        capitalise_word(piece);
        if (!name.empty()) name += ' ';
        name += piece;
    }
    return name;
}

bool model_name_less(std::string_view a, std::string_view b) { return to_lower(a) < to_lower(b); }

}  // namespace vox
