/*
 * Turns one embedded page into a self-contained HTML document. A regular expression finds
 * stylesheet links and empty script tags whose target contains no slash, and each target is looked
 * up among the embedded pages. A match is replaced by an inline style or script element holding
 * that page's bytes. Text between matches is copied unchanged.
 */
#include "core/shell/page_document.h"

#include <regex>

namespace vox {

namespace {

// Linear search by exact path; the first page with that path wins.
const platform::EmbeddedPage* find_page(const std::vector<platform::EmbeddedPage>& pages, const std::string& path) {
    for (const platform::EmbeddedPage& page : pages) {
        if (page.path == path) return &page;
    }
    return nullptr;
}

// A script that contains "</script" would end its element early.
std::string escaped_script(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "</script>" comes out as "<\/script>": "<\/" is written, i skips past the '/', and
        // "script>" is then copied character by character.
        if (text.compare(i, 8, "</script") == 0) {
            out += "<\\/";
            i += 1;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string inlined(const std::smatch& link, const platform::EmbeddedPage* target) {
    if (target == nullptr) return link.str(0);
    // Which tag matched is read from the start of the whole match, not from which group captured.
    const bool script = link.str(0).rfind("<script", 0) == 0;
    if (script) return "<script>" + escaped_script(target->bytes) + "</script>";
    // Style sheet bytes are inserted as they are, without the escaping that scripts get.
    return "<style>" + std::string(target->bytes) + "</style>";
}

}  // namespace

std::optional<std::string> page_document(const std::vector<platform::EmbeddedPage>& pages, const std::string& page) {
    const platform::EmbeddedPage* found = find_page(pages, "/" + page);
    if (found == nullptr) return std::nullopt;
    static const std::regex link(
        R"re(<link\s+rel="stylesheet"\s+href="([^"/]+)"\s*/?>|<script\s+src="([^"/]+)"\s*>\s*</script>)re",
        std::regex::icase);
    const std::string html(found->bytes);
    std::string document;
    auto last = html.cbegin();
    for (std::sregex_iterator at(html.begin(), html.end(), link), end; at != end; ++at) {
        const std::smatch& match = *at;
        // Exactly one of the two alternatives matched, so its group holds the file name.
        const std::string target = match[1].matched ? match.str(1) : match.str(2);
        document.append(last, match[0].first);
        document += inlined(match, find_page(pages, "/" + target));
        // last marks the end of the previous match, so text between tags is appended exactly once.
        last = match[0].second;
    }
    document.append(last, html.cend());
    return document;
}

}  // namespace vox
