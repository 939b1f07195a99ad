/*
 * Translates between key names and virtual-key codes. parse_key_token turns one token into the
 * codes for one slot: aliases give both sided codes, the table gives one code, and letters,
 * digits, numpadN, fN and vk_hex are computed. parse_combo splits the text on '+' and needs every
 * token to parse. key_name maps a single code back to a name, and key_display_name turns a name
 * into the German label shown to the user.
 */
#include "core/keys/key_names.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "core/util/text.h"

namespace vox {

namespace {

struct NamedKey {
    std::string_view name;
    uint32_t code;
};

// Each name here is also what key_name returns for its code, so a captured code prints in a form
// parse_key_token accepts.
constexpr std::array<NamedKey, 35> key_table{{
    {"ctrl_left", 0xA2},  {"ctrl_right", 0xA3}, {"shift_left", 0xA0}, {"shift_right", 0xA1},
    {"alt_left", 0xA4},   {"alt_right", 0xA5},  {"super_left", 0x5B}, {"super_right", 0x5C},
    {"space", 0x20},      {"escape", 0x1B},     {"tab", 0x09},        {"enter", 0x0D},
    {"backspace", 0x08},  {"capslock", 0x14},   {"insert", 0x2D},     {"delete", 0x2E},
    {"home", 0x24},       {"end", 0x23},        {"pageup", 0x21},     {"pagedown", 0x22},
    {"left", 0x25},       {"up", 0x26},         {"right", 0x27},      {"down", 0x28},
    {"pause", 0x13},      {"scrolllock", 0x91}, {"printscreen", 0x2C}, {"menu", 0x5D},
    {"comma", 0xBC},      {"period", 0xBE},     {"minus", 0xBD},      {"plus", 0xBB},
    {"hash", 0xBF},       {"caret", 0xDC},      {"less", 0xE2},
}};

struct Alias {
    std::string_view token;
    std::vector<uint32_t> codes;
};

const std::vector<Alias>& aliases() {
    // Tables are never destroyed: the detached hook thread may still name keys
    // while the process runs its exit handlers.
    static const auto* table = new std::vector<Alias>{
        {"ctrl", {0xA2, 0xA3}},  {"strg", {0xA2, 0xA3}},  {"control", {0xA2, 0xA3}},
        {"shift", {0xA0, 0xA1}}, {"umschalt", {0xA0, 0xA1}}, {"alt", {0xA4, 0xA5}},
        {"win", {0x5B, 0x5C}},   {"cmd", {0x5B, 0x5C}},   {"meta", {0x5B, 0x5C}},
        {"super", {0x5B, 0x5C}}, {"esc", {0x1B}},         {"return", {0x0D}},
    };
    return *table;
}

// An unsigned number in the given base over the whole text, or nothing.
std::optional<uint64_t> parse_unsigned(std::string_view digits, int base) {
    // An empty text is no number, so "numpad" or "vk_" alone is no key.
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Trailing text rejects the token, e.g. "f1x"; from_chars also rejects any sign.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Every '+' splits, keeping empty pieces: "ctrl++a" gives "ctrl", "", "a", and empty text gives
// one empty piece; an empty piece fails to parse, so the plus key must be written "plus".
std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) return tokens;
        start = plus + 1;
    }
}

}  // namespace

std::optional<std::vector<uint32_t>> parse_key_token(std::string_view raw) {
    // Trimmed and lowercased, so " Strg " matches "strg".
    const std::string token = to_lower(trim(raw));
    for (const auto& alias : aliases()) {
        if (alias.token == token) return alias.codes;
    }
    for (const auto& key : key_table) {
        if (key.name == token) return std::vector<uint32_t>{key.code};
    }
    // A single letter comes after the alias and table lookups, so "f" alone is the letter F, not a
    // function key.
    if (token.size() == 1) {
        const char c = token[0];
        // Letters map onto 0x41-0x5A and digits onto 0x30-0x39, e.g. "q" gives 0x41 + 16 = 0x51.
        if (c >= 'a' && c <= 'z') return std::vector<uint32_t>{uint32_t(c - 'a' + 0x41)};
        if (c >= '0' && c <= '9') return std::vector<uint32_t>{uint32_t(c - '0' + 0x30)};
    }
    const std::string_view view = token;
    if (view.starts_with("numpad")) {
        // numpad0 to numpad9 map onto 0x60-0x69; "numpad10" is rejected.
        if (auto n = parse_unsigned(view.substr(6), 10); n && *n <= 9) return std::vector<uint32_t>{uint32_t(0x60 + *n)};
    }
    if (view.starts_with("f")) {
        // f1 gives 0x6F + 1 = 0x70, f24 gives 0x87; f0 and f25 are rejected.
        if (auto n = parse_unsigned(view.substr(1), 10); n && *n >= 1 && *n <= 24) {
            return std::vector<uint32_t>{uint32_t(0x6F + *n)};
        }
    }
    if (view.starts_with("vk_")) {
        // Any hexadecimal code that fits in 32 bits is taken as it is, e.g. "vk_ff" gives 0xFF.
        if (auto n = parse_unsigned(view.substr(3), 16); n && *n <= 0xFFFFFFFFull) {
            return std::vector<uint32_t>{uint32_t(*n)};
        }
    }
    return std::nullopt;
}

std::optional<KeyCombo> parse_combo(std::string_view text) {
    KeyCombo combo;
    for (std::string_view token : split_plus(text)) {
        auto codes = parse_key_token(token);
        // One unknown token rejects the whole combination.
        if (!codes) return std::nullopt;
        combo.push_back(std::move(*codes));
    }
    return combo;
}

std::string key_name(uint32_t code) {
    for (const auto& key : key_table) {
        // The table is searched first, so sided modifiers come back as ctrl_left and the like,
        // never as an alias.
        if (key.code == code) return std::string(key.name);
    }
    if (code >= 0x41 && code <= 0x5A) return std::string(1, char('a' + (code - 0x41)));
    if (code >= 0x30 && code <= 0x39) return std::string(1, char('0' + (code - 0x30)));
    // snprintf rather than string concatenation: GCC 12 warns falsely (-Wrestrict) on the latter at -O3.
    char buf[24];
    // Other codes print as vk_ with at least two lowercase hex digits, e.g. 0x7 gives "vk_07".
    if (code >= 0x60 && code <= 0x69) {
        std::snprintf(buf, sizeof buf, "numpad%u", unsigned(code - 0x60));
    } else if (code >= 0x70 && code <= 0x87) {
        std::snprintf(buf, sizeof buf, "f%u", unsigned(code - 0x6F));
    } else {
        std::snprintf(buf, sizeof buf, "vk_%02x", unsigned(code));
    }
    return buf;
}

std::vector<std::string> key_names(const std::vector<uint32_t>& codes) {
    std::vector<std::string> names;
    names.reserve(codes.size());
    for (uint32_t code : codes) names.push_back(key_name(code));
    return names;
}

std::string key_display_name(std::string_view raw) {
    const std::string token = to_lower(trim(raw));
    std::string base = token;
    std::string suffix;
    // Only a final "_left" or "_right" becomes a suffix: "alt_right" gives "Alt rechts",
    // "super_left" gives "Win links".
    if (size_t cut = token.rfind('_'); cut != std::string::npos) {
        const std::string_view after = std::string_view(token).substr(cut + 1);
        if (after == "left" || after == "right") {
            base = token.substr(0, cut);
            suffix = after == "left" ? " links" : " rechts";
        }
    }
    // Never destroyed, like the alias table.
    static const auto* labels = new std::vector<std::pair<std::vector<std::string_view>, std::string_view>>{
        {{"alt"}, "Alt"},
        {{"win", "meta", "super"}, "Win"},
        {{"esc", "escape"}, "Esc"},
        {{"ctrl", "strg", "control"}, "Strg"},
        {{"shift"}, "Umschalt"},
        {{"space"}, "Leertaste"},
        {{"enter"}, "Enter"},
        {{"delete"}, "Entf"},
        {{"insert"}, "Einfg"},
        {{"pageup"}, "Bild auf"},
        {{"pagedown"}, "Bild ab"},
        {{"capslock"}, "Feststell"},
        {{"backspace"}, "Rücktaste"},
    };
    for (const auto& [bases, label] : *labels) {
        for (std::string_view candidate : bases) {
            if (candidate == base) return std::string(label) + suffix;
        }
    }
    // Unlabelled names are uppercased, e.g. "f5" gives "F5" and "vk_ff" gives "VK_FF".
    return to_upper(base) + suffix;
}

std::vector<std::string> combo_display_text(std::string_view text) {
    std::vector<std::string> labels;
    // Works on raw text, so it also labels tokens parse_combo rejects; an empty piece gives an
    // empty label.
    for (std::string_view token : split_plus(text)) labels.push_back(key_display_name(token));
    return labels;
}

}  // namespace vox
