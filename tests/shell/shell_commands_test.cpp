#include "core/shell/shell_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "core/store/settings_file.h"
#include "platform/desktop_host.h"
#include "platform/fake/desktop_host_fake.h"
#include "tests/shell/shell_fixture.h"

namespace vox {
namespace {

using nlohmann::json;

struct Answer {
    bool resolved;
    json value;
};

class ShellCommandsTest : public testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        dispatcher.emplace(shell_commands(app), pool);
        platform::install_service<platform::DesktopHost>(&host);
    }
    void TearDown() override {
        platform::install_service<platform::DesktopHost>(nullptr);
        ShellTest::TearDown();
    }

    Answer call(const std::string& name, const json& args = json::object()) {
        std::promise<Answer> answer;
        auto future = answer.get_future();
        dispatcher->answer_call(name, args.dump(), [&](bool resolved, std::string text) {
            answer.set_value({resolved, json::parse(text)});
        });
        return future.get();
    }

    void expect_rejected(const std::string& name, const json& args, const std::string& text) {
        Answer answer = call(name, args);
        EXPECT_FALSE(answer.resolved) << name << " " << args.dump();
        EXPECT_EQ(answer.value, text) << name << " " << args.dump();
    }

    TaskPool pool{2};
    std::optional<CommandDispatcher> dispatcher;
    platform::FakeDesktopHost host;
};

TEST_F(ShellCommandsTest, DirectCommandsAnswerNull) {
    EXPECT_EQ(call("toggle_record").value, nullptr);
    auto sent = controller.try_recv();
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(std::holds_alternative<controller_event::Toggle>(*sent));

    EXPECT_EQ(call("capture_hotkey", {{"target", "cancel_key"}}).value, nullptr);
    EXPECT_EQ(app->capture_target.get(), "cancel_key");
    {
        HookStateGuard state;
        EXPECT_TRUE(state->capture.has_value());
    }
    EXPECT_EQ(call("cancel_capture").value, nullptr);
    EXPECT_EQ(app->capture_target.get(), "cancel_key");
    {
        HookStateGuard state;
        EXPECT_FALSE(state->capture.has_value());
    }
    EXPECT_TRUE(call("capture_hotkey", {{"target", "etwas"}}).resolved);
    EXPECT_EQ(app->capture_target.get(), "etwas");

    EXPECT_EQ(call("copy_text", {{"text", "Grüße"}}).value, nullptr);
    ASSERT_EQ(clipboard.writes().size(), 1u);
    EXPECT_EQ(std::get<std::string>(clipboard.writes()[0]), "Grüße");

    EXPECT_EQ(call("open_models_dir").value, nullptr);
    EXPECT_EQ(processes.opened_folders(), std::vector<std::string>{(data / "models").string()});

    EXPECT_EQ(call("quit_app").value, nullptr);
    EXPECT_EQ(host.exit_code, 0);
}

TEST_F(ShellCommandsTest, FailuresAndBadArgumentsReject) {
    expect_rejected("copy_text", json::object(),
                    "invalid args `text` for command `copy_text`: command copy_text missing required key text");
    expect_rejected("copy_text", {{"text", 5}},
                    "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(clipboard.writes().empty());
    clipboard.fail_writes("belegt");
    expect_rejected("copy_text", {{"text", "x"}}, "Zwischenablage nicht erreichbar: belegt");
    expect_rejected("capture_hotkey", json::object(),
                    "invalid args `target` for command `capture_hotkey`: command capture_hotkey missing required key "
                    "target");
    expect_rejected("delete_history", {{"id", -1}},
                    "invalid args `id` for command `delete_history`: invalid value: integer `-1`, expected u64");
    expect_rejected("delete_history", {{"id", 1.5}},
                    "invalid args `id` for command `delete_history`: invalid type: floating point `1.5`, expected u64");
    expect_rejected("download_model", {{"id", "gibt-es-nicht"}}, "Dieses Modell kennt Voxtrellis nicht.");
    expect_rejected("save_settings", {{"settings", {{"hotkey", "quatsch"}}}},
                    "Dieses Tastenkürzel kennt Voxtrellis nicht.");
    expect_rejected("Get_State", json::object(), "Command Get_State not found");
}

TEST_F(ShellCommandsTest, ToggleOnAClosedChannelStillAnswersNull) {
    controller = Receiver<ControllerEvent>();
    EXPECT_EQ(call("toggle_record").value, nullptr);
}

TEST_F(ShellCommandsTest, HistoryCommandsWriteTheFileAndAnswerTheSnapshot) {
    std::vector<HistoryEntry> list = entries(3);
    list.push_back({1002, "Doppelt", 1, 1, ""});
    app->history.set(list);

    Answer deleted = call("delete_history", {{"id", 1002}});
    ASSERT_TRUE(deleted.resolved);
    ASSERT_EQ(deleted.value["history"].size(), 2u);
    EXPECT_EQ(deleted.value["history"][0]["id"], 1003);
    EXPECT_EQ(deleted.value["history"][1]["id"], 1001);
    EXPECT_EQ(json::parse(history_file()).size(), 2u);

    std::filesystem::remove(data / "history.json");
    ASSERT_TRUE(call("delete_history", {{"id", 77}}).resolved);
    EXPECT_EQ(json::parse(history_file()).size(), 2u);

    Answer cleared = call("clear_history");
    EXPECT_EQ(cleared.value["history"], json::array());
    EXPECT_EQ(history_file(), "[]");
    EXPECT_EQ(call("clear_history").value["history"], json::array());
}

TEST_F(ShellCommandsTest, SnapshotCommandsAnswerTheWholeState) {
    Answer state = call("get_state");
    ASSERT_TRUE(state.resolved);
    EXPECT_EQ(state.value["version"], "0.2.0");
    EXPECT_EQ(state.value.size(), 14u);

    Settings edited;
    edited.language = "en";
    edited.history_limit = 1000;
    Answer saved = call("save_settings", {{"settings", json::parse(to_json(edited).dump())}});
    ASSERT_TRUE(saved.resolved) << saved.value;
    EXPECT_EQ(saved.value["settings"]["language"], "en");
    EXPECT_EQ(saved.value["settings"]["history_limit"], 500);

    const auto started = std::chrono::steady_clock::now();
    Answer cancelled = call("cancel_download");
    EXPECT_GE(std::chrono::steady_clock::now() - started, cancel_download_settle);
    EXPECT_EQ(cancelled.value["download"], nullptr);
}

}  // namespace
}  // namespace vox
