#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the multimedia headers depend on it.
#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include "platform/windows/wasapi_format.h"

namespace vox::platform {
namespace {

WAVEFORMATEX plain(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

WAVEFORMATEXTENSIBLE extensible(WORD tag, WORD channels, DWORD rate, WORD bits, WORD valid_bits) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format = plain(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = valid_bits;
    INIT_WAVEFORMATEX_GUID(&format.SubFormat, tag);
    return format;
}

struct MixCase {
    const char* what;
    WAVEFORMATEXTENSIBLE format;
    SampleFormat expected;
};

// The shared-mode mix format is float almost everywhere; integer formats
// show up with some drivers.
TEST(WasapiFormat, MixFormatsBecomeConfigurations) {
    const MixCase cases[] = {
        {"extensible float", extensible(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 32), SampleFormat::F32},
        {"extensible 16-bit", extensible(WAVE_FORMAT_PCM, 2, 44100, 16, 16), SampleFormat::I16},
        {"24 bits in 32", extensible(WAVE_FORMAT_PCM, 2, 96000, 32, 24), SampleFormat::I32},
        {"extensible 8-bit", extensible(WAVE_FORMAT_PCM, 1, 8000, 8, 8), SampleFormat::U8},
        {"extensible double", extensible(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 64, 64), SampleFormat::F64},
    };
    for (const MixCase& c : cases) {
        auto config = input_config_of(c.format.Format);
        ASSERT_TRUE(config) << c.what << ": " << config.error();
        EXPECT_EQ(config->format, c.expected) << c.what;
        EXPECT_EQ(config->channels, c.format.Format.nChannels) << c.what;
        EXPECT_EQ(config->sample_rate, c.format.Format.nSamplesPerSec) << c.what;
    }
    auto plain_float = input_config_of(plain(WAVE_FORMAT_IEEE_FLOAT, 1, 16000, 32));
    ASSERT_TRUE(plain_float);
    EXPECT_EQ(plain_float->format, SampleFormat::F32);
    auto plain_pcm = input_config_of(plain(WAVE_FORMAT_PCM, 2, 22050, 16));
    ASSERT_TRUE(plain_pcm);
    EXPECT_EQ(plain_pcm->format, SampleFormat::I16);
}

TEST(WasapiFormat, FormatsWithoutASampleTypeAreErrors) {
    EXPECT_FALSE(input_config_of(extensible(WAVE_FORMAT_PCM, 2, 48000, 24, 24).Format));
    EXPECT_FALSE(input_config_of(plain(WAVE_FORMAT_ALAW, 1, 8000, 8)));
    WAVEFORMATEX cut = plain(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32);
    cut.cbSize = 0;
    EXPECT_FALSE(input_config_of(cut));
}

TEST(WasapiFormat, ConfigurationsBecomeWaveFormatsAndBack) {
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8}) {
        const InputConfig config{44100, 2, format};
        auto wave = wave_format_for(config);
        ASSERT_TRUE(wave) << sample_format_name(format);
        EXPECT_EQ(wave->Format.nBlockAlign, 2 * wave->Format.wBitsPerSample / 8);
        auto back = input_config_of(wave->Format);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->format, format);
        EXPECT_EQ(back->sample_rate, 44100u);
        EXPECT_EQ(back->channels, 2);
    }
    auto unsigned16 = wave_format_for({48000, 1, SampleFormat::U16});
    ASSERT_FALSE(unsigned16);
    EXPECT_EQ(unsigned16.error(), "WASAPI has no sample format U16");
}

}  // namespace
}  // namespace vox::platform
