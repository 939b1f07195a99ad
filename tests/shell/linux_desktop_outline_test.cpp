// The outline a transparent page reports, and the window pixels it covers
// when the window is cut to it.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/desktop_outline.h"

namespace vox::platform::gtk {
namespace {

int area(const std::vector<PixelRun>& runs) {
    int sum = 0;
    for (const PixelRun& run : runs) sum += run.width;
    return sum;
}

TEST(PageOutline, ReportsThatAreNoListOfPartsChangeNothing) {
    struct Case {
        const char* json;
        std::size_t parts;  // when it is read
    };
    const Case read[] = {
        {"[]", 0},
        {R"([{"x":130,"y":114,"width":300,"height":48,"radius":24}])", 1},
        {R"([{"x":20,"y":62.3,"width":520,"height":43.7,"radius":10},)"
         R"({"x":130,"y":114,"width":300,"height":48,"radius":24}])",
         2},
        // Parts without area show nothing.
        {R"([{"x":1,"y":1,"width":0,"height":48,"radius":0},{"x":1,"y":1,"width":4,"height":-2,"radius":0}])", 0},
    };
    for (const Case& c : read) {
        auto parts = parse_outline(c.json);
        ASSERT_TRUE(parts.has_value()) << c.json;
        EXPECT_EQ(parts->size(), c.parts) << c.json;
    }
    const char* refused[] = {
        "", "null", "{}", R"("[]")", "[1]",
        R"([{"x":0,"y":0,"width":10,"height":10}])",
        R"([{"x":"0","y":0,"width":10,"height":10,"radius":0}])",
        R"([{"x":0,"y":0,"width":10,"height":10,"radius":0}, 5])",
    };
    for (const char* json : refused) EXPECT_FALSE(parse_outline(json).has_value()) << json;
    std::string many = "[";
    for (int i = 0; i < 17; ++i) many += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1,"radius":0})";
    EXPECT_FALSE(parse_outline(many + "]").has_value());
    auto negative = parse_outline(R"([{"x":0,"y":0,"width":8,"height":8,"radius":-3}])");
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(area(outline_pixels(*negative, 100, 100)), 64);
}

TEST(PageOutline, CoversThePixelsWhoseCentresLieInsideTheRoundedParts) {
    // A square part: its whole rows.
    EXPECT_EQ(outline_pixels({{10, 5, 4, 3, 0}}, 100, 100),
              (std::vector<PixelRun>{{10, 5, 4}, {10, 6, 4}, {10, 7, 4}}));
    // Edges between pixels: a pixel counts when its centre is inside.
    EXPECT_EQ(outline_pixels({{10.4, 2.6, 5, 1, 0}}, 100, 100), (std::vector<PixelRun>{{10, 3, 5}}));

    // The pill: half circles at both ends, symmetric, as wide as the part in
    // its middle rows, none of its box's corners.
    const auto pill = outline_pixels({{130, 114, 300, 48, 24}}, 560, 168);
    ASSERT_EQ(pill.size(), 48u);
    for (std::size_t row = 0; row < pill.size(); ++row) {
        const PixelRun& run = pill[row];
        const PixelRun& mirrored = pill[pill.size() - 1 - row];
        EXPECT_EQ(run.y, 114 + static_cast<int>(row));
        EXPECT_EQ(run.x, mirrored.x);
        EXPECT_EQ(run.width, mirrored.width);
        EXPECT_EQ(run.x - 130, 430 - (run.x + run.width)) << "row " << row;
        EXPECT_GT(run.x, 130 - 1);
    }
    EXPECT_EQ(pill[23].x, 130);
    EXPECT_EQ(pill[23].width, 300);
    EXPECT_GT(pill[0].x, 130 + 10);
    const double exact = 300.0 * 48 - (4 - M_PI) * 24 * 24;
    EXPECT_NEAR(area(pill), exact, exact * 0.005);

    // A radius larger than half the part's height is cut to it.
    EXPECT_EQ(outline_pixels({{130, 114, 300, 48, 99}}, 560, 168), pill);
}

TEST(PageOutline, PartsMergeAndStayInsideTheWindow) {
    // Two overlapping parts give one run per row.
    EXPECT_EQ(outline_pixels({{0, 0, 6, 1, 0}, {4, 0, 6, 1, 0}}, 100, 100), (std::vector<PixelRun>{{0, 0, 10}}));
    // Touching parts too; separate ones stay apart.
    EXPECT_EQ(outline_pixels({{0, 0, 4, 1, 0}, {4, 0, 2, 1, 0}, {8, 0, 1, 1, 0}}, 100, 100),
              (std::vector<PixelRun>{{0, 0, 6}, {8, 0, 1}}));
    // A part reaching beyond the window is cut at its edges.
    EXPECT_EQ(outline_pixels({{-5, -2, 10, 4, 0}}, 3, 100), (std::vector<PixelRun>{{0, 0, 3}, {0, 1, 3}}));
    EXPECT_EQ(outline_pixels({{90, 90, 20, 20, 0}}, 95, 92), (std::vector<PixelRun>{{90, 90, 5}, {90, 91, 5}}));
    EXPECT_TRUE(outline_pixels({}, 560, 168).empty());
}

}  // namespace
}  // namespace vox::platform::gtk
