#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/dictation/sounds.h"
#include "platform/linux/pulse_sound_player.h"

namespace vox {
namespace {

namespace fs = std::filesystem;

// A private PulseAudio server with a null sink, whose monitor source hears
// everything played.
class PulseServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "vox-pulse-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir_ / "pulse").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket().string()).c_str(), 1);
        const std::string log = "--log-target=file:" + (dir_ / "pulse.log").string();
        const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string();
        std::vector<std::string> args{"pulseaudio",
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      log,
                                      "-L",
                                      native,
                                      "-L",
                                      "module-null-sink sink_name=vox_sink"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&server_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) return;
        for (int i = 0; i < 200 && !fs::exists(socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started_ = fs::exists(socket());
    }
    static void TearDownTestSuite() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    void SetUp() override {
        if (!started_) GTEST_SKIP() << "no PulseAudio server could be started";
    }

    static fs::path socket() { return dir_ / "native"; }

    static inline fs::path dir_;
    static inline pid_t server_ = 0;
    static inline bool started_ = false;
};

int peak_heard_while(int blocks_of_100_ms, const std::function<void()>& play) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 22050, 1};
    // Small fragments: the default ones hold two seconds of sound.
    const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), 4410};
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "vox-test", PA_STREAM_RECORD, "vox_sink.monitor", "listen", &spec, nullptr,
                                   &attr, &error);
    if (!rec) return -1;
    play();
    int peak = 0;
    std::vector<int16_t> block(2205);
    for (int i = 0; i < blocks_of_100_ms && peak < 3000; ++i) {
        if (pa_simple_read(rec, block.data(), block.size() * 2, &error) != 0) break;
        for (int16_t s : block) peak = std::max(peak, std::abs(int(s)));
    }
    pa_simple_free(rec);
    return peak;
}

TEST_F(PulseServer, PlaysTheStartSignal) {
    platform::PulseSoundPlayer player;
    EXPECT_GT(peak_heard_while(30, [&] { player.play_wav_async(start_sound_wav()); }), 3000);
}

TEST_F(PulseServer, SkipsWhatIsNoSixteenBitWav) {
    std::vector<uint8_t> eight_bit = start_sound_wav();
    eight_bit[34] = 8;
    const std::vector<uint8_t> garbage(100, 0x41);
    platform::PulseSoundPlayer player;
    EXPECT_LT(peak_heard_while(10,
                               [&] {
                                   player.play_wav_async(eight_bit);
                                   player.play_wav_async(garbage);
                               }),
              100);
}

}  // namespace
}  // namespace vox
