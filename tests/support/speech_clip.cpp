#include "tests/support/speech_clip.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/dictation/wav_layout.h"

namespace vox::test_env {

std::optional<std::vector<float>> read_speech_clip(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<WavLayout> wav = find_wav_layout(bytes);
    if (!wav || wav->channels != 1 || wav->rate != 16000 || wav->bits != 16) return std::nullopt;
    std::vector<float> samples;
    samples.reserve(wav->data.size() / 2);
    for (std::size_t i = 0; i + 1 < wav->data.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(wav->data[i] | (wav->data[i + 1] << 8));
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

}  // namespace vox::test_env
