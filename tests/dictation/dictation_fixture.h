/*
 * Gives the dictation tests in-process doubles for the engine and audio threads, each a
 * RequestServer that answers requests on its own thread from answers the test scripts under a
 * mutex, and records every call for later checks. Gate lets a test hold a transcription request
 * mid-way and release it when it chooses. DictationTest gives each test a fresh temporary data and
 * home folder and points the environment at it. It installs the sound, key, injector and clipboard
 * doubles as services, resets the shared hook state and desktop events, and only then builds an
 * App wired to the two fakes. speech and write_wav make audio input for the checks.
 */
#pragma once
// Doubles for everything the dictation talks to: an engine and an audio
// thread that answer as the test scripts them, the desktop, the sound player,
// the keyboard services, and a data folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/app/app_handle.h"
#include "core/audio/audio_handle.h"
#include "core/engine/engine_handle.h"
#include "core/keys/hook_state.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_key_state.h"
#include "platform/fake/fake_sound_player.h"
#include "platform/service.h"
#include "tests/support/test_environment.h"

namespace vox::test {

// Polls until the condition holds; the bound is generous, it only keeps a
// broken test from hanging.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(10)) {
    // The deadline is fixed once before polling, so time spent inside the condition counts against
    // the bound; a condition already true returns at once without sleeping.
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        // A one millisecond pause keeps the poll from spinning a core while still reacting
        // quickly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Serves one kind of request channel on a thread of its own until destroyed.
template <class Request>
class RequestServer {
public:
    // The channel is made here: the public sender is what a handle copies, and the receiver moves
    // into the serving thread. The thread starts in the body, after every member is constructed,
    // so it sees serve_ set and stop_ false.
    explicit RequestServer(std::function<void(Request&)> serve) : serve_(std::move(serve)) {
        auto [tx, rx] = make_channel<Request>();
        sender = std::move(tx);
        thread_ = std::thread([this, rx = std::move(rx)]() mutable {
            // The 5 ms receive timeout makes the loop look at stop_ at least that often, so
            // destruction is not held up by an idle channel.
            while (!stop_.load()) {
                if (std::optional<Request> request = rx.recv_for(std::chrono::milliseconds(5))) serve_(*request);
            }
        });
    }
    // join waits for a serve in progress, including one held at a closed Gate.
    ~RequestServer() {
        stop_.store(true);
        thread_.join();
    }

    // Public so a handle can be built from it.
    Sender<Request> sender;

private:
    std::function<void(Request&)> serve_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A gate that a served request may wait at until the test opens it.
class Gate {
public:
    // open_ starts true, so pass returns at once until a test closes the gate.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // notify_all after the lock is released wakes every held request together.
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The waiting count lets a test poll someone_waiting, for example with eventually, until a
        // request is really held before acting on it.
        ++waiting_;
        changed_.notify_all();
        // The predicate guards against spurious wakeups; a thread leaves the count only once the
        // gate is open.
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool someone_waiting() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

// Keeps the sample count rather than the samples, which is all the checks compare.
struct TranscribeCall {
    std::size_t samples;
    std::string language;
    std::vector<std::string> vocabulary;
};

class FakeEngine {
public:
    FakeEngine()
        : server_([this](EngineRequest& r) { serve(r); }),
          handle{server_.sender, std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<std::atomic<bool>>(false)} {}

    // Every later transcription receives this same answer until it is replaced.
    void answer_transcriptions(Result<TranscribedText> answer) {
        std::lock_guard lock(mutex_);
        transcription_ = std::move(answer);
    }
    void answer_previews(std::function<Result<std::string>(const std::vector<float>&)> answer) {
        std::lock_guard lock(mutex_);
        preview_ = std::move(answer);
    }
    std::vector<TranscribeCall> transcriptions() {
        std::lock_guard lock(mutex_);
        return transcriptions_;
    }
    std::vector<std::size_t> previews() {
        std::lock_guard lock(mutex_);
        return previews_;
    }

    Gate transcription_gate;

private:
    void serve(EngineRequest& request) {
        // A transcription is recorded before it waits at the gate, so a test can see a held
        // request through transcriptions(). The lock is dropped while waiting, so the test may
        // read calls or change the answer meanwhile; the answer is read after the gate, so a
        // change made while held is the one sent.
        if (auto* t = std::get_if<EngineRequest::Transcribe>(&request.message)) {
            {
                std::lock_guard lock(mutex_);
                transcriptions_.push_back({t->samples.size(), t->language, t->vocabulary});
            }
            transcription_gate.pass();
            std::lock_guard lock(mutex_);
            t->reply.send(transcription_);
        } else if (auto* p = std::get_if<EngineRequest::Preview>(&request.message)) {
            // The preview answer is copied out under the lock and called outside it, so an answer
            // that calls back into the fixture, such as answer_previews or the test's clock,
            // cannot deadlock on mutex_.
            std::function<Result<std::string>(const std::vector<float>&)> answer;
            {
                std::lock_guard lock(mutex_);
                previews_.push_back(p->samples.size());
                answer = preview_;
            }
            p->reply.send(answer(p->samples));
        }
    }

    std::mutex mutex_;
    // Default answer: a successful transcription, used until a test scripts another.
    Result<TranscribedText> transcription_{TranscribedText{"Hallo Welt", 100}};
    // By default every preview fails, so nothing is shown until a test scripts an answer.
    std::function<Result<std::string>(const std::vector<float>&)> preview_ = [](const std::vector<float>&) {
        return Result<std::string>(err("keine Vorschau"));
    };
    std::vector<TranscribeCall> transcriptions_;
    std::vector<std::size_t> previews_;
    // Declared after the state it serves from: it is constructed last and destroyed first, so the
    // serving thread is joined before that state goes away.
    RequestServer<EngineRequest> server_;

public:
    // Declared after server_, so server_.sender exists when the handle copies it.
    EngineHandle handle;
};

class FakeAudio {
public:
    FakeAudio()
        : server_([this](AudioRequest& r) { serve(r); }),
          handle{server_.sender, std::make_shared<std::atomic<float>>(0.0f)} {}

    void answer_open(Result<std::string> answer) {
        std::lock_guard lock(mutex_);
        open_ = std::move(answer);
    }
    void set_recording(std::vector<float> samples, std::optional<std::string> stream_error = std::nullopt) {
        std::lock_guard lock(mutex_);
        // Sets only the samples and the optional stream error; the third field is left empty.
        recording_ = Recording{std::move(samples), std::move(stream_error), std::nullopt};
    }
    void set_recording(Recording recording) {
        std::lock_guard lock(mutex_);
        recording_ = std::move(recording);
    }
    void answer_snapshots(std::function<RecordingWindow(uint32_t)> answer) {
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(answer);
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int stops() {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    // The moments the starts and stops were asked for, in order.
    std::vector<std::chrono::steady_clock::time_point> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    int cancels() {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    // Tells the running recording's owner that its stream failed, as the
    // sound library's thread does; false when no recording runs.
    bool fail_stream() {
        // The notice is copied under the lock and called outside it, because serve needs the same
        // mutex and the owner's reaction may send requests this fake must answer.
        StreamFailureNotice notice;
        {
            std::lock_guard lock(mutex_);
            notice = notice_;
        }
        if (!notice) return false;
        notice();
        return true;
    }

private:
    void serve(AudioRequest& request) {
        // The whole request is handled under one lock, so the recorded lists and counters change
        // together.
        std::lock_guard lock(mutex_);
        if (auto* start = std::get_if<audio_request::Start>(&request)) {
            opened_.push_back(start->microphone);
            asked_.push_back(start->asked);
            // A failure notice is kept only when the scripted open succeeds; after a failed open,
            // a stop or a cancel there is none, and fail_stream returns false.
            notice_ = open_ ? std::move(start->on_failure) : StreamFailureNotice{};
            start->reply.send(open_);
        } else if (auto* stop = std::get_if<audio_request::Stop>(&request)) {
            ++stops_;
            asked_.push_back(stop->asked);
            notice_ = {};
            // A stop is answered with the scripted recording, a default Recording unless the test
            // set one.
            stop->reply.send(recording_);
        } else if (auto* snapshot = std::get_if<audio_request::Snapshot>(&request)) {
            // The snapshot answer runs under mutex_, so it must not call back into this FakeAudio.
            snapshot->reply.send(snapshot_(snapshot->seconds));
        } else {
            ++cancels_;
            notice_ = {};
        }
    }

    std::mutex mutex_;
    // By default every start succeeds with this microphone name.
    Result<std::string> open_{std::string("Testmikrofon")};
    Recording recording_;
    std::function<RecordingWindow(uint32_t)> snapshot_ = [](uint32_t) { return RecordingWindow{}; };
    std::vector<std::string> opened_;
    std::vector<std::chrono::steady_clock::time_point> asked_;
    StreamFailureNotice notice_;  // of the running recording
    int stops_ = 0;
    int cancels_ = 0;
    // Declared last for the same reason as in FakeEngine: its thread is joined before the state it
    // reads is destroyed.
    RequestServer<AudioRequest> server_;

public:
    AudioHandle handle;
};

// One double for the whole test program, as the application handle is set
// only once. Never destroyed: error resets may still publish while the
// program exits.
inline platform::FakeDesktop& shared_desktop() {
    // A function-local static is initialised once even under concurrent calls, so set_app_handle
    // runs a single time for the whole program.
    static platform::FakeDesktop* const desktop = [] {
        auto* d = new platform::FakeDesktop;
        set_app_handle(d);
        return d;
    }();
    return *desktop;
}

class DictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every data and configuration path is pointed into this test's own temporary folder. The
        // test WAV variable is cleared so an earlier test's file is not fed to this one.
        root_ = test_env::make_temp_folder("vox-dictation-");
        std::filesystem::create_directories(data());
        test_env::set("VOXTRELLIS_DATA", root_ / "data");
        test_env::set("HOME", root_ / "home");
        test_env::set("XDG_CONFIG_HOME", root_ / "home" / ".config");
        test_env::set("XDG_DATA_HOME", root_ / "home" / ".local" / "share");
        test_env::set("XDG_CACHE_HOME", root_ / "home" / ".cache");
        test_env::unset("VOXTRELLIS_TEST_WAV");
        // Services are installed before the App is created, so it finds these doubles from the
        // start.
        platform::install_service<platform::SoundPlayer>(&sounds);
        platform::install_service<platform::KeyState>(&key_state);
        platform::install_service<platform::InputInjector>(&injector);
        platform::install_service<platform::Clipboard>(&clipboard);
        {
            // Scoped so the guard ends before the App is built.
            HookStateGuard state;
            *state = HookState{};
        }
        // The desktop double is shared by all tests, so events left by earlier tests are cleared
        // here.
        desktop.clear();
        Settings settings = default_settings();
        // Live preview and pasting are off, so each test turns on only what it checks.
        settings.live_preview = false;
        settings.paste_method = "none";
        // Starts with an empty history and a default-constructed controller sender.
        app = std::make_shared<App>(engine.handle, audio.handle, settings, std::vector<HistoryEntry>{},
                                    Sender<ControllerEvent>{});
    }

    void TearDown() override {
        // Error resets and jobs may still hold the App; they end on their own.
        platform::install_service<platform::SoundPlayer>(nullptr);
        platform::install_service<platform::KeyState>(nullptr);
        platform::install_service<platform::InputInjector>(nullptr);
        platform::install_service<platform::Clipboard>(nullptr);
        test_env::unset("VOXTRELLIS_TEST_WAV");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path data() const { return root_ / "data"; }

    // A missing file reads as an empty string.
    std::string read_data_file(const std::string& name) const {
        std::ifstream in(data() / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The log lines without their time stamps.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(read_data_file("voxtrellis.log"));
        // Each line is cut after its first "] ", so "[t] Vorschau: x" becomes "Vorschau: x".
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    // True only for an exact match of a whole line.
    bool logged(const std::string& line) const {
        const std::vector<std::string> lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    StatusInfo status() { return app->status.get(); }

    bool recording_flag() {
        // The hook state is read under its guard.
        HookStateGuard state;
        return state->recording;
    }

    // A reference to the one program-wide desktop double; its events are cleared in SetUp.
    platform::FakeDesktop& desktop = shared_desktop();
    platform::FakeSoundPlayer sounds;
    platform::FakeKeyState key_state;
    platform::FakeInputInjector injector;
    platform::FakeClipboard clipboard;
    FakeEngine engine;
    FakeAudio audio;
    // Declared last, so the fixture lets go of the App before the doubles it uses are destroyed.
    AppRef app;

private:
    std::filesystem::path root_;
};

// Samples that pass both checks: long and loud enough.
inline std::vector<float> speech(std::size_t n = 16000, float peak = 0.5f) {
    // All zero but one peak sample in the middle: speech() gives 16000 samples with 0.5 at index
    // 8000; n of 0 gives an empty vector and writes nothing.
    std::vector<float> samples(n, 0.0f);
    if (n > 0) samples[n / 2] = peak;
    return samples;
}

// A 16-bit PCM WAV file with the canonical 44-byte header.
inline void write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples, uint32_t rate,
                      uint16_t channels = 1, uint16_t bits = 16) {
    // Every field is written little-endian, low byte first.
    std::vector<uint8_t> bytes;
    // Byte by byte: GCC 12 misreads a four-byte range insert as an overflow.
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(t[i]));
    };
    auto u16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    };
    const uint32_t data_bytes = uint32_t(samples.size() * 2);
    tag("RIFF");
    // The RIFF size is the file length minus eight: 36 header bytes plus the data, so 32000
    // samples give 64000 data bytes and 64036.
    u32(36 + data_bytes);
    tag("WAVE");
    tag("fmt ");
    // A 16-byte fmt chunk with format 1, plain PCM.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    // Byte rate and block align always count two bytes per sample, whatever bits says; mono at
    // 16000 Hz gives 32000 bytes a second and a block of 2.
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(bits);
    tag("data");
    u32(data_bytes);
    // The samples vector holds every channel's samples interleaved; each is stored as two bytes.
    for (int16_t s : samples) u16(uint16_t(s));
    // The temporary stream closes at the end of the statement, so the file is complete when
    // write_wav returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace vox::test
