// The engine thread and its handle, served by the fake library.
#include <thread>

#include "core/app/phase_markers.h"
#include "core/engine/engine_handle.h"
#include "core/engine/model_loading.h"
#include "core/engine/transcription_run.h"
#include "core/util/named_thread.h"
#include "fake_fixture.h"

namespace vox {
namespace {

// Error text returned when a transcription is requested with no model loaded.
constexpr const char* no_model = "Kein Modell geladen. Wähle unter Modelle eines aus.";
// Error text returned when no listed device fits the device setting.
constexpr const char* no_device = "Kein Rechengerät gefunden (Engine-DLLs fehlen neben der EXE?).";

class EngineThread : public testing::FakeEngineTest {
protected:
    void SetUp() override {
        FakeEngineTest::SetUp();
        // Each test gets a new engine thread, started after the base fixture's SetUp.
        engine = start_engine();
    }
    // Replacing the handle with an empty one drops the test's last handle, which lets the engine
    // thread release its model and end.
    void release() override { engine = EngineHandle{}; }

    Result<EngineInfo> load(const std::string& device = "cpu") {
        // The path and the number 4 are passed through as given.
        return engine.request_model_load("/modelle/klein.gguf", device, 4);
    }
    Result<TranscribedText> transcribe(const std::string& language = "de",
                                       std::vector<std::string> vocabulary = {}) {
        // Each request sends 8000 samples of 0.1.
        return engine.request_transcription(std::vector<float>(8000, 0.1f), language, std::move(vocabulary));
    }
    Result<std::string> preview() { return engine.request_preview(std::vector<float>(8000, 0.1f), "de", {}); }
    static fake_engine::Run says(std::string text, std::int32_t status = 0) {
        fake_engine::Run run;
        run.full_text = std::move(text);
        run.status = status;
        return run;
    }
    // The runs after the warm-up.
    static std::vector<fake_engine::RunCall> requested_runs() {
        auto runs = fake_engine::runs();
        // The first recorded run is the warm-up done by the load, so a model must have been loaded
        // before this is called.
        runs.erase(runs.begin());
        return runs;
    }

    EngineHandle engine;
};

TEST_F(EngineThread, LoadWarmsUpAndDescribesTheModel) {
    // The abort flag is set before the load to show that the load resets it.
    engine.abort->store(true);
    auto info = load();
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->model_path, "/modelle/klein.gguf");
    EXPECT_EQ(info->arch, "fake-arch");
    EXPECT_EQ(info->variant, "tiny");
    EXPECT_EQ(info->backend, "fakecpu");
    EXPECT_EQ(info->device, "fake processor");
    EXPECT_EQ(info->languages, (std::vector<std::string>{"de", "en"}));
    EXPECT_TRUE(info->language_detect);
    EXPECT_FALSE(engine.abort->load()) << "the load clears the abort flag";

    // The load performs exactly one warm-up run of 16000 samples in "de", with no vocabulary and
    // with the abort callback installed.
    const auto runs = fake_engine::runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].samples, 16000u);
    EXPECT_EQ(runs[0].language, "de");
    EXPECT_TRUE(runs[0].vocabulary.empty());
    EXPECT_TRUE(runs[0].abort_callback_set);
}

TEST_F(EngineThread, MissingTextsLeaveFieldsEmptyAndWarmUpDetectsWithoutDe) {
    auto& s = fake_engine::script();
    // Missing arch, variant, backend and device texts come back as "". Since "de" is not among the
    // model's languages, the warm-up runs with no language.
    s.arch = s.variant = s.backend = std::nullopt;
    s.model_device = std::nullopt;
    s.languages = {"en", "fr"};
    s.language_detect = false;
    auto info = load();
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->arch, "");
    EXPECT_EQ(info->variant, "");
    EXPECT_EQ(info->backend, "");
    EXPECT_EQ(info->device, "");
    EXPECT_FALSE(info->language_detect);
    EXPECT_EQ(fake_engine::runs().at(0).language, std::nullopt);
}

TEST_F(EngineThread, WarmUpFailureStillLoadsAndCountsIntoLoadTime) {
    // The warm-up fails with status 2 after 60 ms, yet the model still loads and those 60 ms count
    // toward load_ms.
    fake_engine::Run slow_failure = says("", 2);
    slow_failure.lasts = std::chrono::milliseconds(60);
    fake_engine::script().runs = {slow_failure};
    auto info = load();
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_GE(info->load_ms, 60u);
}

TEST(ChooseDevice, KindsAreComparedExactly) {
    auto device = [](const char* kind) {
        DeviceDescriptor d;
        d.kind = kind;
        d.name = kind;
        return d;
    };
    struct Case {
        std::vector<DeviceDescriptor> devices;
        std::string setting;
        const char* chosen;  // name, or nullptr for none
    };
    // The "gpu" setting takes a gpu device, then an igpu device, then falls back to cpu. Any other
    // text, including "GPU" or an empty string, falls back to cpu. A cpu device needs the exact
    // kind "cpu", so "CPU" does not qualify, and a list with no cpu device or no devices at all
    // yields nullptr.
    const Case cases[] = {
        {{device("cpu"), device("gpu")}, "gpu", "gpu"},
        {{device("cpu"), device("igpu")}, "gpu", "igpu"},
        {{device("cpu")}, "gpu", "cpu"},
        {{device("gpu"), device("cpu")}, "GPU", "cpu"},
        {{device("gpu"), device("cpu")}, "", "cpu"},
        {{device("gpu"), device("cpu")}, "cpu", "cpu"},
        {{device("CPU")}, "cpu", nullptr},
        {{device("gpu")}, "cpu", nullptr},
        {{}, "gpu", nullptr},
    };
    for (const Case& c : cases) {
        const DeviceDescriptor* chosen = choose_device(c.devices, c.setting);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr) << c.setting;
        } else {
            ASSERT_NE(chosen, nullptr) << c.setting;
            EXPECT_EQ(chosen->name, c.chosen) << c.setting;
        }
    }
}

TEST_F(EngineThread, GpuSettingOnAProcessorOnlyMachineLoads) {
    // The default fake lists a single processor device, so the "gpu" setting falls back to it.
    EXPECT_TRUE(load("gpu").ok());
}

TEST_F(EngineThread, NoFittingDeviceFailsTheLoad) {
    fake_engine::Device gpu;
    gpu.kind = "gpu";
    // A list holding only a gpu device gives nothing for the "cpu" setting, and an empty list
    // gives nothing for "gpu". In both cases the library's model load is never called.
    fake_engine::script().devices = {gpu};
    auto info = load("cpu");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), no_device);
    fake_engine::script().devices.clear();
    EXPECT_EQ(load("gpu").error(), no_device);
    EXPECT_TRUE(fake_engine::records("transcribe_model_load_file").empty());
}

TEST_F(EngineThread, FailedLoadsExplainThemselvesAndLeaveNoModel) {
    ASSERT_TRUE(load().ok());
    struct Case {
        void (*arrange)(fake_engine::Script&);
        const char* text;
    };
    // A load failure and a session failure each get their own prefix, while a capabilities failure
    // keeps the bare binding text. Each case follows a successful load, so the old model is gone
    // too afterwards.
    const Case cases[] = {
        {[](fake_engine::Script& s) { s.load_status = 5; },
         "Modell lässt sich nicht laden: model load failed: load /modelle/klein.gguf: fake status text 5 (status 5)"},
        {[](fake_engine::Script& s) { s.caps_status = 6; },
         "model load failed: capabilities: fake status text 6 (status 6)"},
        {[](fake_engine::Script& s) { s.session_status = 7; },
         "Sitzung lässt sich nicht öffnen: out of memory: session init: fake status text 7 (status 7)"},
    };
    for (const Case& c : cases) {
        // Resetting the fake clears the previous case's script and call log before the next load.
        fake_engine::reset();
        c.arrange(fake_engine::script());
        auto info = load();
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error(), c.text);
        EXPECT_EQ(fake_engine::live_objects(), 0) << "whatever was built is released";
        EXPECT_EQ(transcribe().error(), no_model);
    }
}

TEST_F(EngineThread, LoadStatusEightWithoutBackendsNamesTheModules) {
    fake_engine::script().load_status = 8;
    // A device count of zero after the failed load is what brings in the backend-module hint.
    fake_engine::script().device_count_after_failed_load = 0;
    auto info = load();
    ASSERT_FALSE(info.ok());
    EXPECT_TRUE(info.error().starts_with(
        "Modell lässt sich nicht laden: backend error: load /modelle/klein.gguf: fake status text 8 (status 8); "
        "dynamic-backends builds"))
        << info.error();
}

TEST_F(EngineThread, FailedBackendInitFailsEveryLoadButListsDevices) {
    // The old engine is dropped before the reset so that the new start_engine meets init_status 8.
    // Backend init runs when the engine starts, and its failure is reported on every later load,
    // while the device list still works.
    engine = EngineHandle{};
    fake_engine::reset();
    fake_engine::script().init_status = 8;
    engine = start_engine();
    const std::string text = "backend error: init_backends_default: fake status text 8 (status 8)";
    EXPECT_EQ(load().error(), text);
    EXPECT_EQ(load().error(), text);
    EXPECT_EQ(engine.request_devices().size(), 1u);
    EXPECT_EQ(transcribe().error(), no_model);
    EXPECT_TRUE(fake_engine::records("transcribe_model_load_file").empty());
}

TEST_F(EngineThread, DevicesAreListedWithTrimmedDescriptions) {
    fake_engine::Device gpu;
    gpu.name = "Fake GPU";
    gpu.kind = "gpu";
    // The leading tab and trailing space are trimmed off.
    gpu.description = "\tgroß ";
    fake_engine::script().devices.push_back(gpu);
    const auto devices = engine.request_devices();
    ASSERT_EQ(devices.size(), 2u);
    // The first device is the fake's default processor.
    EXPECT_EQ(devices[0], (DeviceInfo{"Fake CPU", "cpu", "fake processor"}));
    EXPECT_EQ(devices[1], (DeviceInfo{"Fake GPU", "gpu", "groß"}));
}

TEST_F(EngineThread, TranscribeWithoutModelStillClearsAbort) {
    // A transcription that finds no model still resets the abort flag.
    engine.abort->store(true);
    EXPECT_EQ(transcribe().error(), no_model);
    EXPECT_FALSE(engine.abort->load());
}

TEST_F(EngineThread, TranscribeAnswersTrimmedTextInTheModelsLanguage) {
    // The requested "DE" picks the first tag with a "de" base, de-AT. The text is trimmed at both
    // ends, but the inner newline is kept.
    fake_engine::script().languages = {"de-AT", "de-DE", "en"};
    ASSERT_TRUE(load().ok());
    fake_engine::script().runs = {says("  Hallo Welt\nzwei  \n")};
    auto text = transcribe("DE", {"Voxtrellis"});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->text, "Hallo Welt\nzwei");
    const auto runs = requested_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].language, "de-AT");
    EXPECT_EQ(runs[0].vocabulary, (std::vector<std::string>{"Voxtrellis"}));
    EXPECT_EQ(runs[0].samples, 8000u);
}

TEST_F(EngineThread, FailedRunIsRepeatedOnceWithoutLanguageAndTerms) {
    ASSERT_TRUE(load().ok());
    // Status 10 triggers one retry with no language and no vocabulary, and took_ms covers both
    // runs.
    fake_engine::Run refused = says("", 10);
    refused.lasts = std::chrono::milliseconds(30);
    fake_engine::script().runs = {refused, says("Hallo")};
    auto text = transcribe("de", {"Begriff"});
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->text, "Hallo");
    EXPECT_GE(text->took_ms, 30u) << "the time covers both runs";
    const auto runs = requested_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].language, std::nullopt);
    EXPECT_TRUE(runs[1].vocabulary.empty());
}

TEST_F(EngineThread, TheRepeatsErrorIsTheAnswer) {
    ASSERT_TRUE(load().ok());
    // When the retry also fails, its status 17 is reported with the transcription prefix.
    fake_engine::script().runs = {says("", 10), says("", 17)};
    EXPECT_EQ(transcribe("de").error(),
              "Transkription fehlgeschlagen: input too long: run: fake status text 17 (status 17)");
}

TEST_F(EngineThread, RunWithoutLanguageOrTermsIsNotRepeated) {
    ASSERT_TRUE(load().ok());
    // "auto" selects no language and there are no terms, so nothing could be dropped and status 2
    // is returned without a retry; the second scripted run goes unused.
    fake_engine::script().runs = {says("", 2), says("nie")};
    EXPECT_EQ(transcribe("auto").error(),
              "Transkription fehlgeschlagen: not implemented by this model: run: fake status text 2 (status 2)");
    EXPECT_EQ(requested_runs().size(), 1u);
}

TEST_F(EngineThread, BlankTranscriptGivesEmptyText) {
    ASSERT_TRUE(load().ok());
    // A transcript of only whitespace trims to "".
    fake_engine::script().runs = {says(" \n\t ")};
    EXPECT_EQ(transcribe()->text, "");
}

TEST_F(EngineThread, PreviewNeedsAModelAndEnabledPreviews) {
    // A preview needs both a loaded model and previews enabled. Without either it answers "keine
    // Vorschau", no run is started, and the engine marker stays 0.
    engine.preview_enabled->store(true);
    EXPECT_EQ(preview().error(), "keine Vorschau");
    EXPECT_EQ(phase_markers().get(PhaseMarker::engine), 0u);
    ASSERT_TRUE(load().ok());
    engine.preview_enabled->store(false);
    EXPECT_EQ(preview().error(), "keine Vorschau");
    EXPECT_EQ(requested_runs().size(), 0u);
}

TEST_F(EngineThread, PreviewAnswersTheTextWithoutTouchingAbort) {
    ASSERT_TRUE(load().ok());
    engine.preview_enabled->store(true);
    std::string thread_name;
    std::uint32_t marker_during = 0;
    fake_engine::Run run = says(" Vorschau ");
    // The during callback runs inside the library run. It sees the thread named "engine" and the
    // engine marker at 1, and the marker is back at 0 once the preview returns.
    run.during = [&] {
        thread_name = current_thread_name();
        marker_during = phase_markers().get(PhaseMarker::engine);
    };
    fake_engine::script().runs = {run};
    EXPECT_EQ(preview().value(), "Vorschau");
    EXPECT_EQ(thread_name, "engine");
    EXPECT_EQ(marker_during, 1u);
    EXPECT_EQ(phase_markers().get(PhaseMarker::engine), 0u);
}

TEST_F(EngineThread, PreviewFinishedAfterPreviewsWereDisabledIsDiscarded) {
    ASSERT_TRUE(load().ok());
    engine.preview_enabled->store(true);
    fake_engine::Run run = says("zu spät");
    // Previews are disabled while the run is in progress, so its finished text is discarded and
    // "abgebrochen" is returned.
    run.during = [flag = engine.preview_enabled] { flag->store(false); };
    fake_engine::script().runs = {run};
    EXPECT_EQ(preview().error(), "abgebrochen");
}

TEST_F(EngineThread, AbortCutsARunningPreviewShort) {
    ASSERT_TRUE(load().ok());
    engine.preview_enabled->store(true);
    fake_engine::Run endless = says("halb");
    endless.until_aborted = true;
    // The first endless run blocks until abort. The preview's retry without language is also
    // endless but ends at its first poll, because abort is still set. The third run serves the
    // later transcription.
    fake_engine::script().runs = {endless, endless, says("fertig")};

    Result<std::string> answer = err("");
    std::thread previewer([&] { answer = preview(); });
    while (!fake_engine::run_waiting_for_abort()) std::this_thread::yield();
    // What the controller does at the stop of a recording.
    engine.preview_enabled->store(false);
    engine.abort->store(true);
    previewer.join();
    EXPECT_EQ(answer.error(), "abgebrochen");
    const auto runs = requested_runs();
    ASSERT_EQ(runs.size(), 2u) << "the retry without language ends at the library's first poll";
    EXPECT_EQ(runs[1].language, std::nullopt);

    auto final_text = transcribe();
    ASSERT_TRUE(final_text.ok()) << final_text.error();
    EXPECT_EQ(final_text->text, "fertig");
    // The final transcription resets abort before it runs, so it succeeds and leaves the flag
    // false.
    EXPECT_FALSE(engine.abort->load());
}

TEST_F(EngineThread, ReleasesSessionBeforeModelWhenTheLastHandleGoes) {
    ASSERT_TRUE(load().ok());
    release();
    // The engine thread frees its objects after the handle goes, not during release(), so the test
    // waits up to 10 seconds for that.
    ASSERT_TRUE(fake_engine::wait_until_released(std::chrono::seconds(10)));
    const auto calls = fake_engine::calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "transcribe_session_free");
    EXPECT_EQ(calls.back(), "transcribe_model_free");
}

TEST_F(EngineThread, NewLoadReleasesTheOldModelFirst) {
    ASSERT_TRUE(load().ok());
    ASSERT_TRUE(load().ok());
    const auto calls = fake_engine::calls();
    // Both searches run from the end. The free lying further from the end than the last load means
    // it was called before that load.
    auto second_load = std::find(calls.rbegin(), calls.rend(), "transcribe_model_load_file");
    auto freed = std::find(calls.rbegin(), calls.rend(), "transcribe_model_free");
    ASSERT_NE(freed, calls.rend());
    EXPECT_GT(freed - calls.rbegin(), second_load - calls.rbegin()) << "freed before the second load";
}

TEST(EngineHandleChannels, ClosedChannelsGiveTheirTexts) {
    auto [sender, receiver] = make_channel<EngineRequest>();
    // The handle is built from the sender and two fresh flags that both start false.
    EngineHandle handle{sender, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    {
        // Destroying the receiver closes the channel, so every later send fails.
        Receiver<EngineRequest> gone = std::move(receiver);
    }
    EXPECT_EQ(handle.request_model_load("/m.gguf", "cpu", 1).error(), "sending on a closed channel");
    EXPECT_EQ(handle.request_transcription({0.0f}, "de", {}).error(), "sending on a closed channel");
    EXPECT_EQ(handle.request_preview({0.0f}, "de", {}).error(), "sending on a closed channel");
    // A device request on a failed channel yields an empty list, not an error.
    EXPECT_TRUE(handle.request_devices().empty());
}

TEST(EngineHandleChannels, DroppedRequestGivesTheReceivingText) {
    auto [sender, receiver] = make_channel<EngineRequest>();
    EngineHandle handle{sender, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
    // This thread receives each request and discards it without answering, so each waiting request
    // reports the receiving error instead.
    std::thread dropper([receiver = std::move(receiver)]() mutable {
        while (auto request = receiver.recv()) {
        }
    });
    EXPECT_EQ(handle.request_model_load("/m.gguf", "cpu", 1).error(), "receiving on a closed channel");
    EXPECT_EQ(handle.request_transcription({0.0f}, "de", {}).error(), "receiving on a closed channel");
    EXPECT_EQ(handle.request_preview({0.0f}, "de", {}).error(), "receiving on a closed channel");
    EXPECT_TRUE(handle.request_devices().empty());
    // Dropping the handle and the sender closes the channel, so recv returns empty and the
    // thread's loop ends before the join.
    handle = EngineHandle{};
    sender = Sender<EngineRequest>();
    dropper.join();
}

TEST(SelectLanguage, MatchesTagsAsTheModelSpellsThem) {
    const std::vector<std::string> tags = {"en", "de-DE", "de-AT", "DE", "pt-BR"};
    // A tag matching the requested text exactly, ignoring case, beats an earlier tag that only
    // shares the base. A base match needs a hyphen after the base, so "d" matches nothing, and
    // only the exact text "auto" means detection.
    EXPECT_EQ(select_language(tags, "de"), "DE") << "an exact tag wins over an earlier one with a region";
    EXPECT_EQ(select_language({"de-DE", "de-AT"}, "DE"), "de-DE");
    EXPECT_EQ(select_language(tags, "pt"), "pt-BR");
    EXPECT_EQ(select_language(tags, "auto"), std::nullopt);
    EXPECT_EQ(select_language(tags, ""), std::nullopt);
    EXPECT_EQ(select_language({"auto"}, "Auto"), "auto") << "only the exact text auto means detection";
    EXPECT_EQ(select_language(tags, "fr"), std::nullopt);
    EXPECT_EQ(select_language(tags, "d"), std::nullopt);
}

TEST(EngineJson, KeysInFieldOrder) {
    // The fields are given in the same order as the keys expected in the dump.
    EngineInfo info{"/m.gguf", "a", "v", "b", "d", {"de"}, true, 12};
    EXPECT_EQ(to_json(info).dump(),
              R"({"model_path":"/m.gguf","arch":"a","variant":"v","backend":"b","device":"d","languages":["de"],)"
              R"("language_detect":true,"load_ms":12})");
    EXPECT_EQ(to_json(DeviceInfo{"CPU", "cpu", "x"}).dump(), R"({"name":"CPU","kind":"cpu","description":"x"})");
}

}  // namespace
}  // namespace vox
