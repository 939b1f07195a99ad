/*
 * Finds the sample data and its format in a RIFF WAV byte buffer. It walks the chunks from offset
 * 12, records the format fields of a "fmt " chunk, and stops at the first "data" chunk. Each
 * chunk's declared size moves the walk on by header plus body plus one pad byte when the size is
 * odd.
 */
#include "core/dictation/wav_layout.h"

#include <algorithm>
#include <string_view>

namespace vox {

namespace {

constexpr size_t chunk_header_size = 8;
constexpr size_t first_chunk_at = 12;
// The fields of a "fmt " chunk that are read, counted from its header.
constexpr size_t fmt_bytes_needed = 24;

// Little-endian, as in RIFF.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
    return uint32_t(u16_at(b, at)) | uint32_t(u16_at(b, at + 2)) << 16;
}

bool tag_at(std::span<const uint8_t> b, size_t at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), b.begin() + at);
}

void read_fmt_chunk(std::span<const uint8_t> file, size_t chunk, WavLayout& layout) {
    // A "fmt " chunk cut short by the end of the file leaves the defaults in place.
    if (file.size() - chunk < fmt_bytes_needed) return;
    // Channels sit 10 bytes into the chunk: 8 bytes of header, then the 2-byte format code. A
    // count of 0 is raised to 1.
    layout.channels = std::max<uint16_t>(u16_at(file, chunk + 10), 1);
    layout.rate = u32_at(file, chunk + 12);
    layout.bits = u16_at(file, chunk + 22);
}

}  // namespace

std::optional<WavLayout> find_wav_layout(std::span<const uint8_t> file) {
    if (file.size() < 44 || !tag_at(file, 0, "RIFF")) return std::nullopt;
    WavLayout layout;
    // 64-bit offsets: a declared chunk size near 4 GiB must not wrap around.
    uint64_t chunk = first_chunk_at;
    while (chunk + chunk_header_size <= file.size()) {
        const uint64_t size = u32_at(file, chunk + 4);
        const uint64_t data_start = chunk + chunk_header_size;
        if (tag_at(file, chunk, "data")) {
            // A data size that claims more than the file holds is clipped to the bytes actually
            // present.
            const uint64_t data_end = std::min<uint64_t>(data_start + size, file.size());
            layout.data = file.subspan(data_start, data_end - data_start);
            return layout;
        }
        if (tag_at(file, chunk, "fmt ")) read_fmt_chunk(file, chunk, layout);
        // Odd sizes take a pad byte: a 17-byte chunk at 12 puts the next one at 12 + 8 + 17 + 1 =
        // 38.
        chunk = data_start + size + size % 2;
    }
    return std::nullopt;
}

}  // namespace vox
