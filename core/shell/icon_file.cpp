/*
 * Writes an ICO file from RGBA images. It starts with a six-byte header holding the image count,
 * then one 16-byte entry per kept image with its size and offset, then each image's bitmap in the
 * same order. Empty images, images larger than 256 pixels and images with the wrong pixel count
 * are left out, and the count covers only the rest.
 */
#include "core/shell/icon_file.h"

#include "core/shell/app_config.h"

namespace vox {

namespace {

constexpr uint32_t dir_size = 6, entry_size = 16, header_size = 40;

// All fields are little-endian.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

bool usable(const platform::RgbaImage& image) {
    return image.width > 0 && image.height > 0 && image.width <= 256 && image.height <= 256 &&
           image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

// Mask rows are padded to whole 32-bit words: width 48 gives 8 bytes.
uint32_t mask_row_bytes(const platform::RgbaImage& image) { return (image.width + 31) / 32 * 4; }

uint32_t bitmap_size(const platform::RgbaImage& image) {
    return header_size + image.width * image.height * 4 + mask_row_bytes(image) * image.height;
}

// A bitmap in an icon: its header counts the colour rows and the mask rows
// together, rows go from the bottom, pixels are BGRA; the mask is all zero,
// the alpha channel decides.
void put_bitmap(std::vector<uint8_t>& out, const platform::RgbaImage& image) {
    put32(out, header_size);
    put32(out, image.width);
    put32(out, image.height * 2);
    put16(out, 1);
    put16(out, 32);
    // Compression, image size, the two resolutions and the two colour counts, all zero.
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (uint32_t row = image.height; row-- > 0;) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(std::size_t{row} * image.width + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    out.insert(out.end(), std::size_t{mask_row_bytes(image)} * image.height, 0);
}

}  // namespace

std::vector<uint8_t> icon_file_bytes(const std::vector<platform::RgbaImage>& images) {
    std::vector<const platform::RgbaImage*> kept;
    for (const platform::RgbaImage& image : images) {
        if (usable(image)) kept.push_back(&image);
    }
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(kept.size()));
    // Bitmaps follow the directory. A single 64-pixel image starts at 22 and takes 40 + 16384 +
    // 512 = 16936 bytes.
    uint32_t offset = dir_size + entry_size * static_cast<uint32_t>(kept.size());
    for (const platform::RgbaImage* image : kept) {
        out.push_back(static_cast<uint8_t>(image->width));  // 256 is written as 0
        out.push_back(static_cast<uint8_t>(image->height));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, bitmap_size(*image));
        put32(out, offset);
        offset += bitmap_size(*image);
    }
    // Bitmaps are written in the same order as the entries, so the offsets above match.
    for (const platform::RgbaImage* image : kept) put_bitmap(out, *image);
    return out;
}

std::vector<uint8_t> app_icon_file_bytes() {
    std::vector<platform::RgbaImage> images;
    // One image for each size in app_icon_sizes.
    for (uint32_t size : app_icon_sizes) images.push_back(app_icon_image(size));
    return icon_file_bytes(images);
}

}  // namespace vox
