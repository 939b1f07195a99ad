#include "core/shell/page_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vox {
namespace {

using platform::EmbeddedPage;

struct DocumentCase {
    const char* name;
    std::string page;
    std::optional<std::string> document;
};

void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.name; }

class PageDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

const std::vector<EmbeddedPage> pages = {
    {"/index.html",
     "<head><link rel=\"stylesheet\" href=\"app.css\"></head><body><script src=\"app.js\"></script></body>"},
    {"/app.css", "body{color:red}"},
    {"/app.js", "let s = '</script>'; go();"},
    {"/overlay.html", "<style>x{}</style><script>run();</script>"},
    {"/broken.html", "<link rel=\"stylesheet\" href=\"gone.css\"><script src=\"gone.js\"></script>"},
};

TEST_P(PageDocumentTest, WritesTheLinkedFilesIntoThePage) {
    EXPECT_EQ(page_document(pages, GetParam().page), GetParam().document);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageDocumentTest,
    ::testing::Values(
        DocumentCase{"StyleAndScriptInlined", "index.html",
                     "<head><style>body{color:red}</style></head><body><script>let s = '<\\/script>'; go();</script>"
                     "</body>"},
        DocumentCase{"SelfContainedPageUnchanged", "overlay.html", "<style>x{}</style><script>run();</script>"},
        DocumentCase{"LinksToMissingFilesKept", "broken.html",
                     "<link rel=\"stylesheet\" href=\"gone.css\"><script src=\"gone.js\"></script>"},
        DocumentCase{"UnknownPage", "nowhere.html", std::nullopt},
        DocumentCase{"PathWithSlash", "/index.html", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(VOX_SOURCE_DIR) + "/ui/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageDocumentShippedTest, TheMainPageNeedsNoOtherFile) {
    const std::string html = source_file("index.html"), css = source_file("app.css"), js = source_file("app.js");
    ASSERT_FALSE(html.empty() || css.empty() || js.empty());
    const std::string document =
        *page_document({{"/index.html", html}, {"/app.css", css}, {"/app.js", js}}, "index.html");
    EXPECT_EQ(document.find("href=\"app.css\""), std::string::npos);
    EXPECT_EQ(document.find("src=\"app.js\""), std::string::npos);
    EXPECT_NE(document.find(css), std::string::npos);
}

}  // namespace
}  // namespace vox
