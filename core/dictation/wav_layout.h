#pragma once
// Finding the samples inside a RIFF WAV file.
#include <cstdint>
#include <optional>
#include <span>

namespace vox {

// Where the samples of a RIFF file lie and how they are laid out.
struct WavLayout {
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint16_t bits = 16;
    std::span<const uint8_t> data;
};

// Walks the chunks up to the first "data" chunk; the layout defaults to 16 kHz
// 16-bit mono unless a "fmt " chunk comes first. Nothing when the file is no
// RIFF file or ends before its data.
std::optional<WavLayout> find_wav_layout(std::span<const uint8_t> file);

}  // namespace vox
