#pragma once
// The user's preferences. The field order is also the key order of the JSON
// form and the element order of its positional form.
#include <cstdint>
#include <string>
#include <vector>

namespace vox {

struct Replacement {
    std::string from;
    std::string to;

    bool operator==(const Replacement&) const = default;
};

struct Settings {
    std::string model;
    std::string device = "cpu";
    int32_t threads = 0;
    std::string language = "de";
    std::string hotkey = "ctrl_left+super_left";
    std::string cancel_key = "escape";
    std::string mode = "ptt";
    std::string microphone;
    std::string paste_method = "ctrl_v";
    bool restore_clipboard = true;
    bool trailing_space = true;
    bool sounds = false;
    bool overlay = true;
    bool live_preview = true;
    uint64_t history_limit = 50;
    bool autostart = false;
    bool start_hidden = false;
    std::vector<Replacement> replacements;
    std::vector<std::string> vocabulary;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsFieldCount = 19;

Settings default_settings();

// An independent deep copy (the record owns all its texts and lists).
Settings clone_settings(const Settings& settings);

}  // namespace vox
