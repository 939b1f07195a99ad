#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/audio/audio_handle.h"
#include "core/audio/microphone_list.h"
#include "core/dictation/sounds.h"
#include "platform/service.h"
#include "platform/windows/wasapi_audio_host.h"
#include "platform/windows/win32_sound_player.h"

namespace vox::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kToneHz = 440.0;
constexpr double kTonePeak = 0.5;
constexpr uint32_t kToneRate = 44100;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 16-bit stereo WAV of a sine tone.
std::vector<uint8_t> tone_wav(double seconds, double peak) {
    const auto frames = static_cast<uint32_t>(kToneRate * seconds);
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
    put_le(wav, 36 + frames * 4, 4);
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
    for (uint32_t value : {16u, 1u, 2u}) put_le(wav, value, value == 16 ? 4 : 2);
    put_le(wav, kToneRate, 4);
    put_le(wav, kToneRate * 4, 4);
    put_le(wav, 4, 2);
    put_le(wav, 16, 2);
    for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
    put_le(wav, frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = peak * std::sin(2 * std::numbers::pi * kToneHz * i / kToneRate);
        const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767)));
        put_le(wav, sample, 2);
        put_le(wav, sample, 2);
    }
    return wav;
}

// Hands a WAV to the test desktop, which plays it into the null sink with
// paplay (a sound from outside the program under test) and deletes it once
// played. The test waits for that at its end, so no tone runs into the next.
class OutsideTone {
public:
    explicit OutsideTone(const std::vector<uint8_t>& wav) {
        const char* folder = std::getenv("VOX_PLAY_DIR");
        if (!folder) {
            ADD_FAILURE() << "run under tests/windows/run_wine_desktop.sh";
            return;
        }
        static int count = 0;
        wav_ = fs::path(folder) / ("tone-" + std::to_string(++count) + ".wav");
        const fs::path part = fs::path(wav_).replace_extension(".part");
        std::ofstream(part, std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        fs::rename(part, wav_);
    }
    ~OutsideTone() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!wav_.empty() && fs::exists(wav_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    OutsideTone(const OutsideTone&) = delete;
    OutsideTone& operator=(const OutsideTone&) = delete;

private:
    fs::path wav_;
};

// Records float frames from the default device and keeps the loudest mono
// sample, as the program's level does.
class Recorder {
public:
    explicit Recorder(AudioHost& host) {
        device_ = host.default_input_device();
        if (!device_) return;
        auto config = host.default_input_config(*device_);
        if (!config) {
            error_ = config.error();
            return;
        }
        config_ = *config;
        auto stream = host.build_input_stream(
            *device_, config_.channels, config_.sample_rate, config_.format,
            [this](const void* data, std::size_t count) { take(static_cast<const float*>(data), count); },
            [this](const std::string& error) {
                std::lock_guard lock(mutex_);
                error_ = error;
            });
        if (!stream) {
            error_ = stream.error();
            return;
        }
        stream_ = std::move(*stream);
    }

    InputConfig config() const { return config_; }
    InputStream* stream() { return stream_.get(); }
    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Waits until the stream delivers, so that nothing played after it is
    // missed.
    bool delivering() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return blocks_ >= 5; });
    }

    // Waits until the loudest sample reaches the threshold or the time is up.
    float loudest_once_above(float threshold, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return loudest_ >= threshold; });
        return loudest_;
    }

private:
    void take(const float* samples, std::size_t count) {
        std::lock_guard lock(mutex_);
        const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
        for (std::size_t i = 0; i + channels <= count; i += channels) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += samples[i + c];
            loudest_ = std::max(loudest_, std::abs(sum / static_cast<float>(channels)));
        }
        ++blocks_;
        changed_.notify_all();
    }

    std::optional<AudioDeviceId> device_;
    InputConfig config_;
    std::unique_ptr<InputStream> stream_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string error_;
    float loudest_ = 0;
    int blocks_ = 0;
};

TEST(WasapiAudioHost, ListsCaptureDevicesWithTheirFriendlyNames) {
    WasapiAudioHost host;
    auto devices = host.input_devices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_FALSE(devices->empty());
    std::vector<std::string> names;
    for (const AudioDeviceId& device : *devices) {
        auto name = host.device_name(device);
        ASSERT_TRUE(name) << name.error();
        names.push_back(*name);
    }
    const auto default_device = host.default_input_device();
    ASSERT_TRUE(default_device);
    EXPECT_NE(std::find(devices->begin(), devices->end(), *default_device), devices->end());
    EXPECT_NE(std::find(names.begin(), names.end(), *host.device_name(*default_device)), names.end());
    std::string all;
    for (const std::string& name : names) all += name + "; ";
    EXPECT_NE(all.find("VoxTestSource"), std::string::npos) << all;
}

TEST(WasapiAudioHost, AnUnknownDeviceIsAnError) {
    WasapiAudioHost host;
    EXPECT_FALSE(host.device_name("{0.0.1.00000000}.{nicht-da}"));
    EXPECT_FALSE(host.default_input_config("{0.0.1.00000000}.{nicht-da}"));
}

// The sink's monitor is the default capture device: a half-scale tone played
// into the sink comes back at about half scale.
TEST(WasapiAudioHost, RecordsAToneWithItsLevel) {
    WasapiAudioHost host;
    Recorder recorder(host);
    ASSERT_NE(recorder.stream(), nullptr) << recorder.error();
    EXPECT_EQ(recorder.config().format, SampleFormat::F32);
    ASSERT_TRUE(recorder.stream()->play(std::chrono::steady_clock::now()));
    ASSERT_TRUE(recorder.delivering());
    const OutsideTone tone(tone_wav(1.5, kTonePeak));
    const float loudest = recorder.loudest_once_above(0.45f, 30s);
    EXPECT_NEAR(loudest, kTonePeak, 0.05);
    EXPECT_EQ(recorder.error(), "");
}

// The program's start sound (peaks of 0.22 of full scale) reaches the sink.
TEST(Win32SoundPlayer, PlaysTheStartSoundFromMemory) {
    WasapiAudioHost host;
    Recorder recorder(host);
    ASSERT_NE(recorder.stream(), nullptr) << recorder.error();
    ASSERT_TRUE(recorder.stream()->play(std::chrono::steady_clock::now()));
    ASSERT_TRUE(recorder.delivering());
    Win32SoundPlayer().play_wav_async(start_sound_wav());
    EXPECT_NEAR(recorder.loudest_once_above(0.18f, 30s), 0.22, 0.04);
}

// The audio thread of the program on WASAPI: the default device by its
// friendly name, the input level and a 16 kHz recording of the tone.
TEST(WasapiAudioHost, TheAudioThreadRecordsThroughIt) {
    static WasapiAudioHost host;
    platform::install_service<AudioHost>(&host);
    const std::vector<std::string> microphones = list_microphones();
    AudioHandle audio = start_audio();
    auto name = audio.open_microphone("");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, host.device_name(*host.default_input_device()).value());
    EXPECT_NE(std::find(microphones.begin(), microphones.end(), *name), microphones.end());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (audio.peek_recording(1).samples.size() < 1600 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const OutsideTone tone(tone_wav(1.5, kTonePeak));
    while (audio.read_level() < 0.45f && std::chrono::steady_clock::now() < deadline + 30s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NEAR(audio.read_level(), kTonePeak, 0.05);
    const std::vector<float> recording = audio.take_recording().samples;
    float loudest = 0;
    for (float sample : recording) loudest = std::max(loudest, std::abs(sample));
    EXPECT_NEAR(loudest, kTonePeak, 0.05);
    EXPECT_EQ(audio.read_level(), 0.0f);
}

// A recording keeps every sample from the moment the microphone runs to the
// stop, the last packets before it included, however late a loaded machine
// hands them over, and nothing from outside: it lasts at least from the
// moment the microphone was open until the stop was asked for, less the
// 10-30 ms that winepulse takes to hand over its first packet, and at most
// from asking for the microphone until asking for the stop. The device
// is the null source, which hands over its samples as it goes, as a
// microphone does; the sink's monitor hands on what the sink rendered, up to
// two seconds ahead of a tone that an outside player starts, and so had
// passed that on before a recording began.
TEST(WasapiAudioHost, ARecordingLastsAsLongAsTheHold) {
    static WasapiAudioHost host;
    platform::install_service<AudioHost>(&host);
    const std::vector<std::string> microphones = list_microphones();
    const auto source = std::find_if(microphones.begin(), microphones.end(),
                                     [](const std::string& name) { return name.find("VoxTestSource") != name.npos; });
    ASSERT_NE(source, microphones.end());
    AudioHandle audio = start_audio();
    using Ms = std::chrono::duration<double, std::milli>;
    for (const auto hold : {1500ms, 800ms}) {
        const auto asked = std::chrono::steady_clock::now();
        auto name = audio.open_microphone(*source, asked);
        ASSERT_TRUE(name) << name.error();
        ASSERT_EQ(*name, *source);
        const auto opened = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(hold);
        const auto stopping = std::chrono::steady_clock::now();
        const Recording recording = audio.take_recording(stopping);
        const double recorded_ms = static_cast<double>(recording.samples.size()) / 16.0;
        EXPECT_GE(recorded_ms, Ms(stopping - opened).count() - 60.0) << "held for " << hold.count() << " ms";
        EXPECT_LE(recorded_ms, Ms(stopping - asked).count()) << "held for " << hold.count() << " ms";
        EXPECT_FALSE(recording.fault);
        EXPECT_FALSE(recording.stream_error);
    }
}

// Whether a stream is finished or released: no data callback runs after.
// The null source hands over its samples as it goes, so finishing waits for
// them no longer than the stream's latency says.
TEST(WasapiAudioHost, AStreamFinishedOrReleasedCallsBackNoMore) {
    WasapiAudioHost host;
    auto devices = host.input_devices();
    ASSERT_TRUE(devices) << devices.error();
    const auto device = std::find_if(devices->begin(), devices->end(), [&](const AudioDeviceId& id) {
        const auto name = host.device_name(id);
        return name && name->find("VoxTestSource") != std::string::npos;
    });
    ASSERT_NE(device, devices->end());
    auto config = host.default_input_config(*device);
    ASSERT_TRUE(config) << config.error();
    for (const bool finish : {false, true}) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto stream = host.build_input_stream(
            *device, config->channels, config->sample_rate, config->format,
            [calls](const void*, std::size_t) { ++*calls; }, [](const std::string&) {});
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE((*stream)->play(std::chrono::steady_clock::now()));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (*calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_GT(*calls, 0);
        if (finish) {
            const CaptureEnd end = (*stream)->finish(std::chrono::steady_clock::now());
            EXPECT_GT(end.frames_delivered, 0u);
            EXPECT_FALSE(end.timed_out);
        } else {
            stream->reset();
        }
        const int after = *calls;
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(*calls, after) << (finish ? "finished" : "released");
    }
}

}  // namespace
}  // namespace vox::platform
