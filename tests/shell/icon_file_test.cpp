#include "core/shell/icon_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/shell/app_config.h"

namespace vox {
namespace {

uint32_t read16(const std::vector<uint8_t>& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }
uint32_t read32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

platform::RgbaImage filled(uint32_t width, uint32_t height, platform::Rgba colour) {
    platform::RgbaImage image{width, height, {}};
    for (uint32_t i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), {colour.red, colour.green, colour.blue, colour.alpha});
    }
    return image;
}

TEST(IconFileTest, ADirectoryOfBottomUpBgraBitmapsWithAnEmptyMask) {
    const std::vector<uint8_t> bytes = icon_file_bytes({filled(2, 1, {1, 2, 3, 4}), filled(256, 256, {0, 0, 0, 255}),
                                                        filled(257, 1, {}), platform::RgbaImage{3, 3, {1}}});
    ASSERT_EQ(read16(bytes, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(read16(bytes, 4), 2u);  // the too large and the broken image are left out
    EXPECT_EQ(bytes[6], 2);           // width
    EXPECT_EQ(bytes[7], 1);           // height
    EXPECT_EQ(read16(bytes, 6 + 6), 32u);
    EXPECT_EQ(bytes[6 + 16], 0);  // 256 pixels are written as 0
    const uint32_t size = read32(bytes, 6 + 8), offset = read32(bytes, 6 + 12);
    EXPECT_EQ(offset, 6u + 2 * 16);
    EXPECT_EQ(size, 40u + 2 * 4 + 4);          // header, two pixels, one mask row of 4 bytes
    EXPECT_EQ(read32(bytes, offset + 8), 2u);  // colour and mask rows together
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + offset + 40, bytes.begin() + offset + 48),
              (std::vector<uint8_t>{3, 2, 1, 4, 3, 2, 1, 4}));
    EXPECT_EQ(read32(bytes, 6 + 16 + 12), offset + size);
    EXPECT_EQ(bytes.size(), offset + size + read32(bytes, 6 + 16 + 8));
}

TEST(IconFileTest, TheExecutablesIconIsTheApplicationIconAtSevenSizes) {
    std::ifstream in(std::string(VOX_SOURCE_DIR) + "/app/voxtrellis.ico", std::ios::binary);
    const std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<uint8_t> drawn = app_icon_file_bytes();
    ASSERT_EQ(read16(drawn, 4), 7u);
    EXPECT_TRUE(stored == drawn) << "app/voxtrellis.ico is stale: write it again with write_app_icon";
}

}  // namespace
}  // namespace vox
