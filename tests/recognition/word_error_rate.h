#pragma once
// Word error rate of a recognised text against the true one, on words
// compared without regard to case and punctuation.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vox {

// Lower case (ASCII and the German capitals), every punctuation mark a word
// break, apostrophes kept inside words ("don't").
inline std::vector<std::string> normalised_words(std::string_view text) {
    static constexpr std::string_view capitals[][2] = {{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}};
    static constexpr std::string_view marks[] = {"„", "“", "”", "‚", "‘", "’", "–", "—", "…", "«", "»"};
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
        const auto* c = std::find_if(std::begin(capitals), std::end(capitals), [&](auto& p) { return starts(p[0]); });
        const auto* m = std::find_if(std::begin(marks), std::end(marks), starts);
        if (c != std::end(capitals)) {
            plain += (*c)[1];
            i += (*c)[0].size();
        } else if (m != std::end(marks)) {
            plain += ' ';
            i += m->size();
        } else {
            const auto byte = static_cast<unsigned char>(text[i++]);
            const bool word_byte = byte >= 0x80 || std::isalnum(byte) || byte == '\'';
            plain += word_byte ? static_cast<char>(std::tolower(byte)) : ' ';
        }
    }
    std::vector<std::string> words;
    for (std::size_t at = 0; (at = plain.find_first_not_of(' ', at)) != std::string::npos;) {
        const std::size_t end = std::min(plain.find(' ', at), plain.size());
        words.push_back(plain.substr(at, end - at));
        at = end;
    }
    return words;
}

struct WordErrors {
    std::size_t edits = 0;  // substitutions, deletions and insertions
    std::size_t words = 0;  // in the true text

    WordErrors& operator+=(const WordErrors& other) {
        edits += other.edits;
        words += other.words;
        return *this;
    }
    double rate() const { return words == 0 ? 0.0 : static_cast<double>(edits) / static_cast<double>(words); }
};

// The fewest word edits that turn the true text into the recognised one.
inline WordErrors word_errors(std::string_view truth, std::string_view recognised) {
    const std::vector<std::string> want = normalised_words(truth);
    const std::vector<std::string> got = normalised_words(recognised);
    std::vector<std::size_t> row(got.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= want.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= got.size(); ++j) {
            const std::size_t substitute = diagonal + (want[i - 1] == got[j - 1] ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitute});
        }
    }
    return {row.back(), want.size()};
}

// For each word of the true text, whether a fewest-edits alignment with the
// recognised text misses it: deletes it, or sets another word in its place.
// A recognised sentence whose true words are nearly all missed was lost,
// whether it is gone or another sentence stands in its place.
inline std::vector<bool> missed_words(std::string_view truth, std::string_view recognised) {
    const std::vector<std::string> want = normalised_words(truth);
    const std::vector<std::string> got = normalised_words(recognised);
    const std::size_t n = want.size(), m = got.size();
    std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) cost[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) cost[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t substitute = cost[i - 1][j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1);
            cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, substitute});
        }
    }
    std::vector<bool> missed(n, false);
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (want[i - 1] == got[j - 1] ? 0 : 1)) {
            --i;
            --j;
            missed[i] = want[i] != got[j];
        } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
            missed[--i] = true;
        } else {
            --j;
        }
    }
    return missed;
}

}  // namespace vox
