#pragma once
// The vocabulary of key combinations: texts such as "ctrl_left+super_left"
// parsed into Windows virtual-key codes, which are the program's key codes on
// every operating system, and the German labels the pages show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vox {

// One slot lists interchangeable codes; any one of them held satisfies it.
using KeySlot = std::vector<uint32_t>;
using KeyCombo = std::vector<KeySlot>;

std::optional<std::vector<uint32_t>> parse_key_token(std::string_view token);
std::optional<KeyCombo> parse_combo(std::string_view text);
std::string key_name(uint32_t code);
std::vector<std::string> key_names(const std::vector<uint32_t>& codes);
std::string key_display_name(std::string_view token);
std::vector<std::string> combo_display_text(std::string_view text);

}  // namespace vox
