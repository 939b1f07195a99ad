/*
 * Converts bytes to UTF-8 text one sequence at a time. sequence_length measures the well-formed
 * sequence or bad subpart at the front of the input, using lead_byte's table of allowed
 * second-byte ranges. lossy_utf8 then copies each good sequence and writes one replacement for
 * each bad part.
 */
#include "core/models/lossy_utf8.h"

#include <cstdint>

namespace vox {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct LeadByte {
    size_t continuation_bytes;  // 0: not a valid lead byte
    uint8_t second_low;
    uint8_t second_high;
};

// The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after ED)
// and values past U+10FFFF (after F4). C0, C1 and F5 upward are not lead bytes at all.
LeadByte lead_byte(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at the start of bytes, or the length of
// its maximal bad subpart (at least 1) with well_formed false.
size_t sequence_length(std::string_view bytes, bool& well_formed) {
    const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    well_formed = false;
    if (at(0) < 0x80) {
        well_formed = true;
        return 1;
    }
    const LeadByte lead = lead_byte(at(0));
    if (lead.continuation_bytes == 0) return 1;
    if (bytes.size() < 2 || at(1) < lead.second_low || at(1) > lead.second_high) return 1;
    size_t length = 2;
    while (length <= lead.continuation_bytes) {
        // Example: E2 82 followed by the end of input gives length 2 and one replacement. For F0
        // 80, the second byte is out of range, so F0 and 80 each become a replacement.
        if (length >= bytes.size() || at(length) < 0x80 || at(length) > 0xBF) return length;
        ++length;
    }
    well_formed = true;
    return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        bool well_formed = false;
        const size_t length = sequence_length(bytes, well_formed);
        if (well_formed) {
            text.append(bytes.substr(0, length));
        } else {
            text.append(replacement);
        }
        bytes.remove_prefix(length);
    }
    return text;
}

}  // namespace vox
