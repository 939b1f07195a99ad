#pragma once
// The speech clips of the recognition tests: 16 kHz mono 16-bit WAV files.
#include <filesystem>
#include <optional>
#include <vector>

namespace vox::test_env {

// The clip's samples scaled to [-1, 1); nothing when the file is missing or
// not 16 kHz mono 16-bit PCM.
std::optional<std::vector<float>> read_speech_clip(const std::filesystem::path& path);

}  // namespace vox::test_env
