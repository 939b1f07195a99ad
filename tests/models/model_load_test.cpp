/*
 * Tests how the model to load is chosen and how model_load_thread loads it through a FakeEngine.
 * It uses a temporary home, a fake desktop that records events, and an app built around the
 * engine's handle. The tests cover the fallback choice among files in the models folder and its
 * saving to settings.json. They also cover what is stored, logged and published for a success and
 * a failure, and the status during a recording. Finally they cover loads overlapping on several
 * threads, whose order the engine's hold and release calls set. TearDown drops the app before the
 * fixture's members are destroyed.
 */
#include "core/models/model_load.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/status.h"
#include "core/store/settings_file.h"
#include "tests/app/app_fixture.h"
#include "tests/models/fake_engine.h"
#include "tests/models/model_folder_fixture.h"

namespace vox {
namespace {

constexpr uint64_t mib = 1024 * 1024;

class ModelLoad : public ::testing::Test {
protected:
    void TearDown() override { app.reset(); }

    // resize_file gives each model a 30 MiB size without writing data.
    std::filesystem::path add_model(const std::string& file) {
        const std::filesystem::path path = home.models() / file;
        { std::ofstream create(path); }
        std::filesystem::resize_file(path, 30 * mib);
        return path;
    }

    // Missing or unparsable settings.json gives nullopt, so a test can tell "nothing saved" from a
    // saved value.
    std::optional<std::string> saved_model() {
        std::ifstream in(home.data() / "settings.json");
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        Result<Settings> settings = parse_settings_json(text.str());
        if (!settings) return std::nullopt;
        return settings->model;
    }

    test::TempHome home;
    platform::FakeDesktop& desktop = test::connected_desktop();
    test::FakeEngine engine;
    AppRef app = test::make_app(engine.handle());
};

TEST_F(ModelLoad, FallbackPrefersVevovivozAndIsSaved) {
    struct Case {
        std::vector<std::string> files;
        std::string chosen;
    };
    // A file with vevovivoz in its name is chosen when present; otherwise
    // canary-180m-flash-Q8_0.gguf wins over zeta.gguf.
    const Case cases[] = {
        {{"canary-180m-flash-Q8_0.gguf", "parakeet-vevovivoz-Q8_0.gguf"}, "parakeet-vevovivoz-Q8_0.gguf"},
        {{"canary-180m-flash-Q8_0.gguf", "zeta.gguf"}, "canary-180m-flash-Q8_0.gguf"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh models folder holding only its files, and the cleared configured
        // model makes the fallback apply.
        std::filesystem::remove_all(home.models());
        std::filesystem::create_directories(home.models());
        for (const std::string& file : c.files) add_model(file);
        app->settings.lock()->model = "";
        const std::string expected = (home.models() / c.chosen).string();
        EXPECT_EQ(choose_model_path(*app), expected);
        EXPECT_EQ(app->settings.lock()->model, expected);
        EXPECT_EQ(saved_model(), expected);
    }
}

TEST_F(ModelLoad, ExistingConfiguredFileIsUsedAsIs) {
    add_model("parakeet-vevovivoz-Q8_0.gguf");
    const std::string elsewhere = (home.root() / "mine.bin").string();
    { std::ofstream create(elsewhere); }
    app->settings.lock()->model = elsewhere;
    EXPECT_EQ(choose_model_path(*app), elsewhere);
    // A configured file that exists is returned unchanged and nothing is written to settings.json.
    EXPECT_EQ(saved_model(), std::nullopt);

    // A folder is no model file: the fallback applies.
    app->settings.lock()->model = home.root().string();
    EXPECT_EQ(choose_model_path(*app), (home.models() / "parakeet-vevovivoz-Q8_0.gguf").string());
}

TEST_F(ModelLoad, WithoutModelFileTheEngineIsNotAsked) {
    app->engine_info.set(test::FakeEngine::info_for("old"));
    model_load_thread(app);
    EXPECT_TRUE(engine.loaded_paths().empty());
    // The old engine_info is cleared and no_model_text stored as the error, while the status stays
    // idle after one refresh.
    EXPECT_EQ(app->engine_info.get(), std::nullopt);
    EXPECT_EQ(app->engine_error.get(), std::optional<std::string>(no_model_text));
    EXPECT_EQ(app->status.get().state, "idle");
    EXPECT_EQ(desktop.events("refresh").size(), 1u);
    EXPECT_EQ(saved_model(), std::nullopt);
}

TEST_F(ModelLoad, OutcomeIsStoredLoggedAndPublished) {
    const std::string good = add_model("parakeet-vevovivoz-Q8_0.gguf").string();
    const std::string bad = add_model("broken.gguf").string();
    engine.fail_loads_of(bad, "Modelldatei kaputt");

    app->settings.lock()->model = good;
    model_load_thread(app);
    EXPECT_EQ(app->engine_info.get(), test::FakeEngine::info_for(good));
    EXPECT_EQ(app->engine_error.get(), std::nullopt);
    EXPECT_EQ(app->status.get().state, "idle");
    // The line comes from the FakeEngine's info: name, device and load time.
    EXPECT_NE(home.log().find("Modell geladen: Parakeet auf CPU (cpu) in 12 ms\n"), std::string::npos);

    app->settings.lock()->model = bad;
    model_load_thread(app);
    EXPECT_EQ(app->engine_info.get(), std::nullopt);
    EXPECT_EQ(app->engine_error.get(), std::optional<std::string>("Modelldatei kaputt"));
    EXPECT_NE(home.log().find("Modell-Fehler: Modelldatei kaputt\n"), std::string::npos);
    // Two loads give two refreshes, and each load publishes loading and then idle: four status
    // events in all.
    EXPECT_EQ(desktop.events("refresh").size(), 2u);
    const std::vector<std::string> statuses = desktop.events("status");
    EXPECT_EQ(statuses,
              (std::vector<std::string>{R"({"state":"loading","message":""})", R"({"state":"idle","message":""})",
                                        R"({"state":"loading","message":""})", R"({"state":"idle","message":""})"}));
}

TEST_F(ModelLoad, ARecordingKeepsItsStatus) {
    app->settings.lock()->model = add_model("a.gguf").string();
    set_status(*app, "recording", "");
    // During phase_recording, model_load_thread leaves the recording status in place instead of
    // publishing loading and idle.
    app->phase = phase_recording;
    model_load_thread(app);
    EXPECT_EQ(app->status.get().state, "recording");
}

TEST_F(ModelLoad, OverlappingLoadsStayLoadingUntilTheLastEnds) {
    const std::string first = add_model("a.gguf").string();
    const std::string second = add_model("b.gguf").string();
    // hold_loads makes each engine load wait for release_one_load, so the test decides when each
    // finishes.
    engine.hold_loads();
    app->settings.lock()->model = first;
    std::thread one([&] { model_load_thread(app); });
    engine.wait_for_loads(1);
    app->settings.lock()->model = second;
    std::thread two([&] { model_load_thread(app); });
    // The second waits for the first's outcome before it asks the engine.
    while (app->loading.load() < 2) std::this_thread::yield();

    engine.release_one_load();
    engine.wait_for_loads(2);
    // With the first load finished and the second still held, the status stays loading; it goes
    // idle only after the last load ends.
    EXPECT_EQ(app->status.get().state, "loading");
    engine.release_one_load();
    one.join();
    two.join();
    EXPECT_EQ(app->status.get().state, "idle");
    EXPECT_EQ(engine.loaded_paths(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(app->engine_info.get(), test::FakeEngine::info_for(second));
}

TEST_F(ModelLoad, TheNewestRequestWinsWhicheverLoadAsksFirst) {
    const std::string first = add_model("a.gguf").string();
    const std::string second = add_model("b.gguf").string();
    // The first load stops in its "loading" status, after it has read the
    // settings and before it asks the engine.
    desktop.hold_next_emit();
    app->settings.lock()->model = first;
    std::thread one([&] { model_load_thread(app); });
    desktop.wait_until_held();
    // A second save chooses another model; its load (during a recording, so
    // without a status of its own) gets to the engine first.
    app->settings.lock()->model = second;
    app->phase = phase_recording;
    // This load runs to its end on the test thread while the first thread is held at its loading
    // emit.
    model_load_thread(app);
    app->phase = phase_idle;
    desktop.release_held();
    one.join();
    // Only the second path reached the engine: once released, the first load does not load the
    // model it had read.
    EXPECT_EQ(engine.loaded_paths(), std::vector<std::string>{second});
    EXPECT_EQ(app->engine_info.get(), test::FakeEngine::info_for(second));
    EXPECT_EQ(app->status.get().state, "idle");
}

TEST_F(ModelLoad, OutcomesAreStoredInTheEnginesOrder) {
    std::vector<std::string> paths;
    for (const char* file : {"a.gguf", "b.gguf", "c.gguf", "d.gguf"}) paths.push_back(add_model(file).string());
    // Twenty rounds of four racing threads, each setting the model and then loading; the check
    // must hold for whatever interleaving occurs.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> loads;
        for (const std::string& path : paths) {
            loads.emplace_back([&, path] {
                app->settings.lock()->model = path;
                model_load_thread(app);
            });
        }
        for (std::thread& load : loads) load.join();
        // Whatever order the loads took, the stored one is the one the
        // engine served last, which is the model it now holds.
        EXPECT_EQ(app->engine_info.get(), test::FakeEngine::info_for(engine.loaded_paths().back()));
    }
}

TEST_F(ModelLoad, StartUpStoresDevicesThenLoads) {
    const std::vector<DeviceInfo> devices{{"cpu", "cpu", "Prozessor"}, {"vulkan0", "gpu", "Grafik"}};
    engine.set_devices(devices);
    const std::string model = add_model("a.gguf").string();
    // Devices are stored before the call returns, while the model load finishes later; its refresh
    // event is awaited for up to 20 s.
    startup_devices_thread(app);
    EXPECT_EQ(app->devices.get(), devices);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (desktop.events("refresh").empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(engine.loaded_paths(), std::vector<std::string>{model});
}

}  // namespace
}  // namespace vox
