#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/audio/audio_handle.h"
#include "core/audio/microphone_list.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/service.h"

namespace vox {
namespace {

namespace fs = std::filesystem;

constexpr double tone_hz = 440.0;
constexpr double tone_seconds = 1.5;
constexpr double tone_peak = 0.5;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) output += chunk;
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

void put_le(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// 16-bit stereo at the sink's own rate, so the server plays it unchanged.
void write_tone_wav(const fs::path& path) {
    constexpr uint32_t rate = 44100;
    const auto frames = static_cast<uint32_t>(rate * tone_seconds);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put_le(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 2, 2);
    put_le(out, rate, 4);
    put_le(out, rate * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        double x = tone_peak * std::sin(2 * M_PI * tone_hz * i / rate);
        auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767)));
        put_le(out, sample, 2);
        put_le(out, sample, 2);
    }
}

class PulseRecording : public testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::temp_directory_path() / ("vox-audio-" + std::to_string(std::random_device{}()));
        for (const char* sub : {"home", "config", "data", "runtime"}) fs::create_directories(root / sub);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        std::string settings = run("bash " VOX_SOURCE_DIR "/scripts/test-pulse start " + (root / "pulse").string());
        std::size_t start = 0;
        while (start < settings.size()) {
            std::size_t end = settings.find('\n', start);
            std::string line = settings.substr(start, end - start);
            std::size_t eq = line.find('=');
            if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
            start = end == std::string::npos ? settings.size() : end + 1;
        }
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the private PulseAudio server did not start";
        static platform::PulseAudioHost host;
        platform::install_service<platform::AudioHost>(&host);
        audio = new AudioHandle(start_audio());
    }

    static void TearDownTestSuite() {
        if (audio) audio->take_recording();
        run("bash " VOX_SOURCE_DIR "/scripts/test-pulse stop " + (root / "pulse").string());
        fs::remove_all(root);
    }

    void TearDown() override { audio->take_recording(); }

    static inline fs::path root;
    static inline AudioHandle* audio = nullptr;
};

TEST_F(PulseRecording, ListsTheServersCaptureDevices) {
    EXPECT_EQ(list_microphones(), (std::vector<std::string>{"Monitor of VoxTestSink", "VoxTestSource", "VoxTestU8"}));
}

TEST_F(PulseRecording, OpensTheDefaultSourceAndRecordsFromIt) {
    auto name = audio->open_microphone("");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "VoxTestSource");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (audio->peek_recording(30).samples.size() < 1600 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(audio->take_recording().samples.size(), 1600u);
}

TEST_F(PulseRecording, RefusesAnEightBitSource) {
    auto opened = audio->open_microphone("VoxTestU8");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Mikrofon „VoxTestU8“ liefert ein Format, das Voxtrellis nicht kennt (U8).");
}

TEST_F(PulseRecording, RecordsAPlayedToneWithItsLevelLengthAndPitch) {
    fs::path wav = root / "tone.wav";
    write_tone_wav(wav);
    auto name = audio->open_microphone("Monitor of VoxTestSink");
    ASSERT_TRUE(name) << name.error();
    run("paplay --device=vox_test_sink " + wav.string());
    float level = audio->read_level();
    auto recording = audio->take_recording().samples;

    EXPECT_NEAR(level, tone_peak, 0.05);
    EXPECT_GE(recording.size(), static_cast<std::size_t>(16000 * (tone_seconds - 0.1)));
    EXPECT_LE(recording.size(), static_cast<std::size_t>(16000 * (tone_seconds + 20)));
    // The tone's zero crossings tell whether the rate conversion kept its pitch.
    auto loud = [](float x) { return std::fabs(x) > 0.1f; };
    auto first = std::find_if(recording.begin(), recording.end(), loud);
    auto last = std::find_if(recording.rbegin(), recording.rend(), loud).base();
    ASSERT_LT(first, last);
    std::size_t crossings = 0;
    for (auto it = first + 1; it != last; ++it) crossings += (*(it - 1) < 0) != (*it < 0);
    double seconds_loud = static_cast<double>(last - first) / 16000.0;
    EXPECT_NEAR(seconds_loud, tone_seconds, 0.2);
    EXPECT_NEAR(crossings / seconds_loud, 2 * tone_hz, 2 * tone_hz * 0.02);
}

}  // namespace
}  // namespace vox
