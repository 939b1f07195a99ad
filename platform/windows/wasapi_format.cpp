/*
 * Converts between WAVEFORMATEX mix formats and InputConfig. An incoming format is reduced to a
 * format tag and a container bit width, which together select a SampleFormat. An outgoing
 * configuration is written as WAVEFORMATEXTENSIBLE, with the tag carried in the subformat GUID.
 * sample_format_of and wave_sample_of must stay inverse to each other, so that a configuration
 * read from a device maps back to the same tag and width.
 */
#include "platform/windows/wasapi_format.h"

#include <ks.h>
#include <ksmedia.h>

#include <optional>

namespace vox::platform {

namespace {

// The format tag, looking through the extensible wrapper.
std::optional<WORD> format_tag(const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return format.wFormatTag;
    // A cbSize smaller than the extension means SubFormat cannot be read, so the format counts as
    // unsupported.
    if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return std::nullopt;
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    // Only subformat GUIDs built from a classic wave tag can be reduced to a tag; any other GUID
    // gives none.
    if (!IS_VALID_WAVEFORMATEX_GUID(&extensible.SubFormat)) return std::nullopt;
    return EXTRACT_WAVEFORMATEX_ID(&extensible.SubFormat);
}

std::optional<SampleFormat> sample_format_of(WORD tag, WORD bits) {
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) return SampleFormat::F32;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 64) return SampleFormat::F64;
    if (tag != WAVE_FORMAT_PCM) return std::nullopt;
    // Only the container width is checked here, never wValidBitsPerSample. Widths other than 8, 16
    // and 32 give nothing.
    switch (bits) {
        case 8:
            return SampleFormat::U8;
        case 16:
            return SampleFormat::I16;
        case 32:
            return SampleFormat::I32;
        default:
            return std::nullopt;
    }
}

struct WaveSample {
    WORD tag;
    WORD bits;
};

std::optional<WaveSample> wave_sample_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return WaveSample{WAVE_FORMAT_PCM, 8};
        case SampleFormat::I16:
            return WaveSample{WAVE_FORMAT_PCM, 16};
        case SampleFormat::I32:
            return WaveSample{WAVE_FORMAT_PCM, 32};
        case SampleFormat::F32:
            return WaveSample{WAVE_FORMAT_IEEE_FLOAT, 32};
        case SampleFormat::F64:
            return WaveSample{WAVE_FORMAT_IEEE_FLOAT, 64};
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<InputConfig> input_config_of(const WAVEFORMATEX& format) {
    const std::optional<WORD> tag = format_tag(format);
    const std::optional<SampleFormat> sample = tag ? sample_format_of(*tag, format.wBitsPerSample) : std::nullopt;
    if (!sample) {
        // When no tag could be read, the raw WAVE_FORMAT_EXTENSIBLE tag is reported instead.
        return err("unsupported mix format (tag " + std::to_string(tag.value_or(format.wFormatTag)) + ", " +
                   std::to_string(format.wBitsPerSample) + " bits)");
    }
    return InputConfig{static_cast<uint32_t>(format.nSamplesPerSec), format.nChannels, *sample};
}

Result<WAVEFORMATEXTENSIBLE> wave_format_for(const InputConfig& config) {
    const std::optional<WaveSample> sample = wave_sample_of(config.format);
    if (!sample) return err("WASAPI has no sample format " + std::string(sample_format_name(config.format)));
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = config.channels;
    wave.Format.nSamplesPerSec = config.sample_rate;
    wave.Format.wBitsPerSample = sample->bits;
    // Example: 2 channels of F32 give a block of 2 × 32 / 8 = 8 bytes; at 48000 Hz that is 384000
    // bytes per second.
    wave.Format.nBlockAlign = static_cast<WORD>(config.channels * sample->bits / 8);
    wave.Format.nAvgBytesPerSec = config.sample_rate * wave.Format.nBlockAlign;
    // Counts the extension bytes after WAVEFORMATEX, the same size that format_tag requires when
    // reading.
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = sample->bits;
    // No speaker positions: the channels are taken in the device's order.
    wave.dwChannelMask = 0;
    // Builds the subformat GUID from the classic tag, the inverse of EXTRACT_WAVEFORMATEX_ID in
    // format_tag.
    INIT_WAVEFORMATEX_GUID(&wave.SubFormat, sample->tag);
    return wave;
}

}  // namespace vox::platform
