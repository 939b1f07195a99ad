/*
 * Builds a complete mono 16-bit PCM WAV in memory from a list of frequencies. put_header writes
 * the 44-byte RIFF header, with little-endian fields, for the known data size. Each frequency then
 * adds samples_per_tone samples of a sine shaped by envelope and scaled by loudness, tone after
 * tone.
 */
#include "core/dictation/tone_wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

namespace vox {

namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
// Peak amplitude as a fraction of full scale.
constexpr float loudness = 0.22f;
constexpr size_t header_size = 44;

// Rises from and falls back to silence, so consecutive tones join without a click.
float envelope(uint32_t n) {
    // u runs from 0 to just under 1 across one tone, so sin(u*pi) starts at silence, peaks
    // mid-tone and falls back again.
    const float u = float(n) / float(samples_per_tone);
    // An exponent below 1 raises values between 0 and 1, which widens the loud middle of the tone.
    return std::pow(std::sin(u * pi), 0.7f);
}

int16_t tone_sample(float frequency, uint32_t n) {
    // n restarts at 0 for every tone, so each tone begins at phase zero.
    const float t = float(n) / float(tone_sample_rate);
    const float value = std::sin(t * frequency * two_pi) * envelope(n) * loudness;
    // Scaled to 16-bit full scale; the clamp keeps the conversion to int16_t in range.
    return int16_t(std::clamp(value * 32767.0f, -32768.0f, 32767.0f));
}

void put_tag(std::vector<uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    // Low byte first, as WAV's little-endian fields require.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, uint16_t(v));
    put_u16(out, uint16_t(v >> 16));
}

void put_header(std::vector<uint8_t>& out, uint32_t data_bytes) {
    put_tag(out, "RIFF");
    // The RIFF size counts everything after its own 8-byte header: 44 - 8 = 36 header bytes plus
    // the data.
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, tone_sample_rate);
    // Byte rate is the sample rate times 2 bytes per mono 16-bit frame; the 2 that follows is that
    // frame size.
    put_u32(out, tone_sample_rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_bytes);
}

}  // namespace

std::vector<uint8_t> build_tone_wav(std::span<const float> frequencies) {
    // 2 bytes per sample. Two tones give 2 * 1653 * 2 = 6612 data bytes and a 6656-byte file. An
    // empty span gives a bare header that declares 0 data bytes.
    const uint32_t data_bytes = uint32_t(frequencies.size()) * samples_per_tone * 2;
    std::vector<uint8_t> wav;
    wav.reserve(header_size + data_bytes);
    put_header(wav, data_bytes);
    for (const float f : frequencies) {
        // The signed sample is written with its two's-complement bits unchanged.
        for (uint32_t n = 0; n < samples_per_tone; ++n) put_u16(wav, uint16_t(tone_sample(f, n)));
    }
    return wav;
}

}  // namespace vox
