#include "core/util/utf8.h"

namespace vox {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct LeadByte {
    std::size_t length;  // 0: never starts a sequence
    unsigned char second_low;
    unsigned char second_high;
};

LeadByte classify(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the valid sequence at i, or of the invalid part to replace
// (negative).
long sequence_at(std::string_view bytes, std::size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return 1;
    const LeadByte lead = classify(c);
    if (lead.length == 0) return -1;
    std::size_t n = 1;
    while (n < lead.length && i + n < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i + n]);
        const unsigned char low = n == 1 ? lead.second_low : 0x80;
        const unsigned char high = n == 1 ? lead.second_high : 0xBF;
        if (b < low || b > high) break;
        ++n;
    }
    return n == lead.length ? static_cast<long>(n) : -static_cast<long>(n);
}

}  // namespace

char32_t next_code_point(std::string_view bytes, std::size_t& i) {
    const long n = sequence_at(bytes, i);
    if (n < 0) {
        i += static_cast<std::size_t>(-n);
        return U'\uFFFD';
    }
    const auto byte = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(bytes[i + k])); };
    char32_t c = 0;
    switch (n) {
        case 1:
            c = byte(0);
            break;
        case 2:
            c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
            break;
        case 3:
            c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
            break;
        default:
            c = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
    i += static_cast<std::size_t>(n);
    return c;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(replacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const long n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vox
