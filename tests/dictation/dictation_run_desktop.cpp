// A whole dictation without a speaker and without a key: the test hooks
// start and stop a recording on the private PulseAudio server, the test WAV
// stands in for the microphone, the engine thread runs the fake engine
// library, and the text is typed into the keyboard double.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/app/app.h"
#include "core/audio/audio_handle.h"
#include "core/dictation/controller.h"
#include "core/dictation/test_hooks.h"
#include "core/engine/engine_handle.h"
#include "core/store/history.h"
#include "fake/fake_engine.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_key_state.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_sound_player.h"
#include "platform/service.h"
#include "tests/dictation/dictation_fixture.h"
#include "tests/dictation/test_pulse.h"

namespace vox {
namespace {

// Runs real PulseAudio recording and sound playback against a private server, with doubles only
// for the keys, the typed input and the clipboard.
class DictationRun : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after a skip here, which is why it checks root_ before removing
        // anything.
        if (!pulse_.start()) GTEST_SKIP() << "no PulseAudio server could be started";
        std::string pattern = (std::filesystem::temp_directory_path() / "vox-dictation-run-XXXXXX").string();
        // mkdtemp fills in the Xs in the buffer itself and returns it.
        root_ = mkdtemp(pattern.data());
        std::filesystem::create_directories(root_ / "data");
        // Set before the App exists, so its log and history go into this test's folder.
        setenv("VOXTRELLIS_DATA", (root_ / "data").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        platform::install_service<platform::AudioHost>(&audio_host_);
        platform::install_service<platform::SoundPlayer>(&sound_player_);
        platform::install_service<platform::KeyState>(&key_state_);
        platform::install_service<platform::InputInjector>(&injector_);
        platform::install_service<platform::Clipboard>(&clipboard_);
        // Reset here, before each test sets its own script.
        fake_engine::reset();
    }
    void TearDown() override {
        // Both variables are cleared so they reach no later test in the process.
        unsetenv("VOXTRELLIS_TEST_WAV");
        unsetenv("VOXTRELLIS_TEST_AUTORUN");
        pulse_.stop();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    std::string data_file(const std::string& name) const {
        std::ifstream in(root_ / "data" / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(data_file("voxtrellis.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    // The text the keyboard double received as Unicode key-downs.
    std::u16string typed() const {
        std::u16string text;
        for (const auto& batch : injector_.batches()) {
            for (const platform::KeyInput& input : batch) {
                // For Unicode inputs scan carries the UTF-16 code unit; key-ups are skipped so
                // each character counts once.
                if ((input.flags & platform::kInputUnicode) && !(input.flags & platform::kInputKeyUp)) {
                    text.push_back(char16_t(input.scan));
                }
            }
        }
        return text;
    }

    std::filesystem::path root_;
    test::TestPulse pulse_;
    platform::PulseAudioHost audio_host_;
    platform::PulseSoundPlayer sound_player_;
    platform::FakeKeyState key_state_;
    platform::FakeInputInjector injector_;
    platform::FakeClipboard clipboard_;
};

// Finds the first line that starts with the prefix; a missing line gives lines.size(), which sorts
// after every found index and fails a presence check against lines.size().
std::size_t index_of(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
}

TEST_F(DictationRun, TheTestHooksDriveAWholeDictation) {
    // Two seconds of a tone at half scale, 16 kHz mono.
    std::vector<int16_t> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(16384 * std::sin(2 * 3.14159265 * 440 * i / 16000.0));
    test::write_wav(root_ / "probe.wav", tone, 16000);
    setenv("VOXTRELLIS_TEST_WAV", (root_ / "probe.wav").c_str(), 1);
    // Three seconds of recording leave the live preview room for a cycle even
    // on a loaded machine.
    setenv("VOXTRELLIS_TEST_AUTORUN", "3", 1);
    // The leading space and the space before the comma let the test see the text cleaned, and
    // "Test" lets it see the replacement made.
    fake_engine::script().default_run.full_text = " Hallo Welt , das ist ein Test";

    Settings settings = default_settings();
    // Typing sends the text through the injector double, where typed() reads it back.
    settings.paste_method = "type";
    settings.sounds = true;
    settings.replacements = {{"test", "Probe"}};
    // The sending end goes to the App and the test hooks; the receiving end goes to the controller
    // thread.
    auto [controller, events] = make_channel<ControllerEvent>();
    auto app = std::make_shared<App>(start_engine(), start_audio(), settings, load_history(), controller);
    // The model is loaded before the controller and hooks start a dictation.
    ASSERT_TRUE(app->engine.request_model_load("/modelle/klein.gguf", "cpu", 0).ok());
    start_controller(app, std::move(events));
    start_test_hooks(app, controller);

    // Waits up to 30 seconds for the history file to grow past two bytes, and prints the log if it
    // never does.
    ASSERT_TRUE(test::eventually([&] { return data_file("history.json").size() > 2; }, std::chrono::seconds(30)))
        << testing::PrintToString(log_lines());
    const std::vector<HistoryEntry> history = *parse_history_json(data_file("history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "Hallo Welt, das ist ein Probe");
    EXPECT_EQ(history[0].audio_ms, 2000u);
    // Unlike the history text, the typed text ends with a space.
    EXPECT_EQ(typed(), u"Hallo Welt, das ist ein Probe ");

    const std::vector<std::string> lines = log_lines();
    const std::size_t opening = index_of(lines, "Kürzel gedrückt, öffne Mikrofon „“");
    const std::size_t started = index_of(lines, "Aufnahme gestartet: VoxTestSource");
    const std::size_t microphone = index_of(lines, "Test: Mikrofon lieferte ");
    const std::size_t stopped = index_of(lines, "Aufnahme beendet: 2000 ms Ton, Spitze 0.5000");
    const std::size_t dictated = index_of(lines, "Diktat: 2000 ms Ton in ");
    // Each step must be logged after the one before it, from the key press to the finished
    // dictation.
    EXPECT_LT(opening, started);
    EXPECT_LT(started, microphone);
    EXPECT_LT(microphone, stopped);
    EXPECT_LT(stopped, dictated);
    EXPECT_LT(dictated, lines.size()) << testing::PrintToString(lines);
    EXPECT_LT(index_of(lines, "Wächter: Phase 1, "), lines.size()) << "the watchdog logs while recording";
    EXPECT_LT(index_of(lines, "Test: Vorschau 1 nach "), lines.size()) << "the live preview showed the test WAV";
    // Polled, because the preview's closing line can be logged after the history is written.
    EXPECT_TRUE(test::eventually([&] { return index_of(log_lines(), "Vorschau: ") < log_lines().size(); }))
        << "the live preview ended with its recording";
    EXPECT_TRUE(test::eventually([&] { return app->status.get().state == "idle"; }));
}

}  // namespace
}  // namespace vox
