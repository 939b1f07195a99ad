#include "core/shell/state_snapshot.h"

#include <gtest/gtest.h>

#include "core/models/catalog.h"
#include "tests/shell/shell_fixture.h"

namespace vox {
namespace {

using nlohmann::json;

class StateSnapshotTest : public testing::ShellTest {};

constexpr const char* default_settings_json =
    R"({"model":"","device":"cpu","threads":0,"language":"de","hotkey":"ctrl_left+super_left",)"
    R"("cancel_key":"escape","mode":"ptt","microphone":"","paste_method":"ctrl_v","restore_clipboard":true,)"
    R"("trailing_space":true,"sounds":false,"overlay":true,"live_preview":true,"history_limit":50,)"
    R"("autostart":false,"start_hidden":false,"replacements":[],"vocabulary":[]})";

TEST_F(StateSnapshotTest, RightAfterStartAsCompactJsonWithItsKeysInOrder) {
    const std::string text = snapshot_text(build_state_snapshot(*app));
    StateSnapshot catalog_only;
    catalog_only.catalog = list_catalog();
    const std::string catalog = to_json(catalog_only)["catalog"].dump();
    const std::string expected =
        std::string(R"({"version":"0.2.0","settings":)") + default_settings_json +
        R"(,"status":{"state":"loading","message":""},"models":[],"devices":[],)"
        R"("microphones":["Eingebautes Mikrofon","USB-Mikrofon"],"engine":null,"engine_error":null,"history":[],)"
        R"("hotkey_labels":)" +
        json(combo_display_text("ctrl_left+super_left")).dump() + R"(,"cancel_labels":)" +
        json(combo_display_text("escape")).dump() + R"(,"models_dir":)" + json((data / "models").string()).dump() +
        R"(,"catalog":)" + catalog + R"(,"download":null})";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(std::filesystem::is_directory(data / "models"));
}

TEST_F(StateSnapshotTest, CopiesWhatAppHolds) {
    app->status.set({"error", "Kein Ton \"laut\"\n"});
    app->devices.set({{"CPU", "cpu", "Prozessor"}});
    app->engine_info.set(EngineInfo{"/m/a.gguf", "whisper", "small", "cpu", "CPU", {"de", "en"}, true, 812});
    app->engine_error.set("Kein Modell gefunden. Lade eines oder lege eine .gguf-Datei in den Modellordner.");
    app->history.set({{1702000000000, "Grüße", 1500, 300, "Klein"}});
    Settings settings;
    settings.hotkey = "f9";
    settings.cancel_key = "ctrl_left+q";
    app->settings.set(settings);
    std::filesystem::remove_all(data / "models");

    const json snapshot = json::parse(snapshot_text(build_state_snapshot(*app)));
    EXPECT_EQ(snapshot["status"], json({{"state", "error"}, {"message", "Kein Ton \"laut\"\n"}}));
    EXPECT_EQ(snapshot["devices"], json::parse(R"([{"name":"CPU","kind":"cpu","description":"Prozessor"}])"));
    EXPECT_EQ(snapshot["engine"]["load_ms"], 812);
    EXPECT_EQ(snapshot["engine"]["languages"], json({"de", "en"}));
    EXPECT_EQ(snapshot["engine_error"],
              "Kein Modell gefunden. Lade eines oder lege eine .gguf-Datei in den Modellordner.");
    EXPECT_EQ(snapshot["history"],
              json::parse(R"([{"id":1702000000000,"text":"Grüße","audio_ms":1500,"took_ms":300,"model":"Klein"}])"));
    EXPECT_EQ(snapshot["hotkey_labels"], json(combo_display_text("f9")));
    EXPECT_EQ(snapshot["cancel_labels"].size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(data / "models"));
}

}  // namespace
}  // namespace vox
