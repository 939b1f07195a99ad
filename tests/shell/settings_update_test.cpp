#include "core/shell/settings_update.h"

#include <gtest/gtest.h>

#include "core/store/settings_file.h"
#include "tests/shell/shell_fixture.h"

namespace vox {
namespace {

using nlohmann::json;

class SaveSettingsTest : public testing::ShellTest {
protected:
    Settings live() { return app->settings.get(); }
    bool hook_held() {
        HookStateGuard state;
        return state->held;
    }
    void hold_hotkey() {
        HookStateGuard state;
        state->held = true;
    }
    bool reload_started() {
        return testing::eventually([&] { return app->engine_error.get().has_value(); });
    }
};

TEST_F(SaveSettingsTest, InvalidCombinationsChangeNothing) {
    struct Case {
        const char* hotkey;
        const char* cancel_key;
        const char* error;
    };
    const Case cases[] = {
        {"ctrl_left+nonsense", "escape", "Dieses Tastenkürzel kennt Voxtrellis nicht."},
        {"", "escape", "Dieses Tastenkürzel kennt Voxtrellis nicht."},
        {"ctrl_left+super_left", "nonsense", "Diese Abbruchtaste kennt Voxtrellis nicht."},
        {"nonsense", "nonsense", "Dieses Tastenkürzel kennt Voxtrellis nicht."},
    };
    for (const Case& c : cases) {
        Settings edited = live();
        edited.hotkey = c.hotkey;
        edited.cancel_key = c.cancel_key;
        edited.language = "en";
        auto saved = save_settings(app, edited);
        ASSERT_FALSE(saved.ok()) << c.hotkey;
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(live(), Settings{});
        EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
    }
}

TEST_F(SaveSettingsTest, HistoryLimitAndThreadsAreRestricted) {
    struct Case {
        uint64_t history_limit;
        int32_t threads;
        uint64_t stored_limit;
        int32_t stored_threads;
    };
    const Case cases[] = {{1000, -3, 500, 0}, {500, 100, 500, 64}, {20, 8, 20, 8}, {0, 0, 0, 0}, {501, 64, 500, 64}};
    for (const Case& c : cases) {
        Settings edited = live();
        edited.history_limit = c.history_limit;
        edited.threads = c.threads;
        auto saved = save_settings(app, edited);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved->settings.history_limit, c.stored_limit);
        EXPECT_EQ(saved->settings.threads, c.stored_threads);
        EXPECT_EQ(live().history_limit, c.stored_limit);
        auto on_disk = parse_settings_json(settings_file());
        ASSERT_TRUE(on_disk.ok());
        EXPECT_EQ(on_disk->threads, c.stored_threads);
    }
}

TEST_F(SaveSettingsTest, ASaveWhileTheHotkeyIsHeldKeepsItHeld) {
    hold_hotkey();
    Settings edited = live();
    edited.language = "en";
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_TRUE(hook_held());
    EXPECT_EQ(parse_settings_json(settings_file())->language, "en");

    edited.hotkey = "ctrl_right";
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_FALSE(hook_held());
    HookStateGuard state;
    EXPECT_EQ(state->hotkey, parse_combo("ctrl_right").value());
}

TEST_F(SaveSettingsTest, TheHistoryIsCutOnlyWhenTheLimitChanges) {
    app->history.set(entries(30));
    Settings edited = live();
    edited.history_limit = 50;
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_FALSE(std::filesystem::exists(data / "history.json"));

    edited.history_limit = 10;
    auto saved = save_settings(app, edited);
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(saved->history.size(), 10u);
    EXPECT_EQ(saved->history.front().id, 1030u);
    EXPECT_EQ(saved->history.back().id, 1021u);
    EXPECT_EQ(json::parse(history_file()).size(), 10u);

    std::filesystem::remove(data / "history.json");
    edited.history_limit = 40;
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_EQ(json::parse(history_file()).size(), 10u);

    edited.history_limit = 0;
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_EQ(history_file(), "[]");
}

TEST_F(SaveSettingsTest, ModelDeviceOrThreadsChangeStartsAReload) {
    Settings edited = live();
    edited.language = "en";
    edited.vocabulary = {"Voxtrellis"};
    ASSERT_TRUE(save_settings(app, edited).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(app->engine_error.get().has_value());

    edited.device = "gpu";
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_TRUE(reload_started());
}

TEST_F(SaveSettingsTest, ThreadsClampedToTheStoredValueStartNoReload) {
    Settings stored = live();
    stored.threads = 64;
    app->settings.set(stored);
    Settings edited = stored;
    edited.threads = 100;
    ASSERT_TRUE(save_settings(app, edited).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(app->engine_error.get().has_value());
}

TEST_F(SaveSettingsTest, AFailedAutostartKeepsTheOldValueButAppliesTheRest) {
    leave_probe_mode();
    autostart.fail_with("Zugriff verweigert (os error 5)");
    app->history.set(entries(5));
    Settings edited = live();
    edited.autostart = true;
    edited.history_limit = 2;
    edited.model = "anderes.gguf";
    auto saved = save_settings(app, edited);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Zugriff verweigert (os error 5)");
    EXPECT_FALSE(live().autostart);
    EXPECT_EQ(live().history_limit, 2u);
    EXPECT_FALSE(parse_settings_json(settings_file())->autostart);
    EXPECT_EQ(app->history.get().size(), 2u);
    EXPECT_TRUE(reload_started());

    // The next save that asks for autostart tries again.
    autostart.fail_with(std::nullopt);
    ASSERT_TRUE(save_settings(app, edited).ok());
    EXPECT_TRUE(live().autostart);
    EXPECT_EQ(autostart.entries().count("Voxtrellis"), 1u);
}

TEST(DecodeSettingsArgumentTest, ObjectsArraysAndMismatches) {
    auto keyed =
        decode_settings_argument(json::parse(R"({"settings":{"language":"en","unknown":1}})"), "save_settings");
    ASSERT_TRUE(keyed.ok()) << keyed.error();
    EXPECT_EQ(keyed->language, "en");
    EXPECT_EQ(keyed->hotkey, "ctrl_left+super_left");

    auto positional = decode_settings_argument(json::parse(R"({"settings":["a.gguf","gpu"]})"), "save_settings");
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_EQ(positional->model, "a.gguf");
    EXPECT_EQ(positional->device, "gpu");

    const std::string lead = "invalid args `settings` for command `save_settings`: ";
    auto missing = decode_settings_argument(json::object(), "save_settings");
    EXPECT_EQ(missing.error(), lead + "command save_settings missing required key settings");
    auto text = decode_settings_argument(json::parse(R"({"settings":"x"})"), "save_settings");
    EXPECT_EQ(text.error(), lead + "invalid type: string \"x\", expected struct Settings");
    auto wrong = decode_settings_argument(json::parse(R"({"settings":{"threads":"viele"}})"), "save_settings");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().rfind(lead, 0), 0u) << wrong.error();
}

}  // namespace
}  // namespace vox
