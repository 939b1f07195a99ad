#include "whisper/known_inventions.h"

#include <regex>
#include <string>

namespace transcribe_impl::whisper {

namespace {

// Lower case, marks as blanks, one blank between words; letters beyond ASCII
// stay as they are.
std::string plain_words(std::string_view text) {
    std::string words;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool word = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= 'A' && byte <= 'Z');
        if (word) {
            words += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : c;
        } else if (!words.empty() && words.back() != ' ') {
            words += ' ';
        }
    }
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

const std::regex& inventions() {
    static const std::regex pattern = [] {
        const std::string broadcaster = "(wdr|swr|ndr|zdf|zdfneo|ard|br|mdr|hr|rbb|sr|orf|srf|3sat|arte|funk)";
        const std::string line = "((copyright |© )?" + broadcaster + "( \\d{4})?" +
                                 "|untertitel(ung)?( im auftrag)? (des|der|von|vom|für) .+" +
                                 "|(vielen )?danke? (fürs|für s|für das) zuschauen" +
                                 "|thanks?( you)?( very much)? for watching" + "|subtitles by .+" +
                                 "|ご視聴ありがとうございました)";
        return std::regex(line + "( " + line + ")*", std::regex::ECMAScript | std::regex::optimize);
    }();
    return pattern;
}

}  // namespace

bool is_known_invention(std::string_view text) {
    const std::string words = plain_words(text);
    return !words.empty() && std::regex_match(words, inventions());
}

}  // namespace transcribe_impl::whisper
