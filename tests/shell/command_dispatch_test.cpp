/*
 * Tests CommandDispatcher: it looks up a command name in its table, rejects unknown names, and
 * runs the handler on the calling thread or, for entries marked true, on the TaskPool. Each call
 * ends in one CommandReply(resolved, json_text). Values are encoded as JSON and failures as JSON
 * strings. The tests also check the error texts of the argument helpers string_arg and u64_arg.
 * The AnswerSlot promise lets a test wait for a reply sent from a pool thread.
 */
#include "core/shell/command_dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/shell/command_args.h"
#include "core/util/panic.h"

namespace vox {
namespace {

using nlohmann::json;

// One reply: resolved is false for a rejection, and json holds the encoded value or error text.
struct Answer {
    bool resolved;
    std::string json;
};

// Waits for the one answer of a call, from whichever thread it comes.
struct AnswerSlot {
    // A std::promise takes one value, so a second reply from the dispatcher would throw here.
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    CommandReply reply() {
        // The lambda keeps this, so the slot must outlive the reply; call waits on it before
        // returning, which keeps that true.
        return [this](bool resolved, std::string text) { promise.set_value({resolved, std::move(text)}); };
    }
    Answer get() { return future.get(); }
};

class DispatchTest : public ::testing::Test {
protected:
    // Two workers, so a panicking task can be followed by further calls in
    // APanickingTaskEndsOnlyThatTask.
    TaskPool pool{2};
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    // Each entry gives a name, whether it runs on the pool, and the handler. ran_on records which
    // thread ran the handler.
    CommandDispatcher dispatcher{{
                                     {"direct", false,
                                      [this](const json&) {
                                          ran_on = std::this_thread::get_id();
                                          return CommandAnswer::null();
                                      }},
                                     {"copy_text", false,
                                      [](const json& args) {
                                          auto text = string_arg(args, "copy_text", "text");
                                          if (!text) return CommandAnswer::rejection(text.error());
                                          // Rejects on purpose, so the tests reach both the
                                          // argument-error path and the failure path of a handler.
                                          return CommandAnswer::rejection("kaputt: " + *text);
                                      }},
                                     {"get_state", true,
                                      [this](const json&) {
                                          ran_on = std::this_thread::get_id();
                                          return CommandAnswer::value({{"version", "0.2.0"}});
                                      }},
                                     {"panics", true, [](const json&) -> CommandAnswer { panic("broken"); }},
                                 },
                                 pool};

    Answer call(const std::string& name, const std::string& args = "{}") {
        AnswerSlot slot;
        dispatcher.answer_call(name, args, slot.reply());
        return slot.get();
    }
};

TEST_F(DispatchTest, UnknownNamesAreRejectedAsSent) {
    // Names must match exactly: case, a missing letter or a trailing space all count as unknown.
    for (const char* name : {"GET_STATE", "get_stat", "get", "", "direct ", "nope"}) {
        Answer answer = call(name);
        EXPECT_FALSE(answer.resolved) << name;
        // The rejection is the message encoded as a JSON string, including its quotes.
        EXPECT_EQ(answer.json, json(std::string("Command ") + name + " not found").dump()) << name;
    }
}

TEST_F(DispatchTest, InvokeHandlerReportsUnknownNamesWithoutAnswering) {
    bool answered = false;
    // invoke_handler returns false for an unknown name and leaves the reply uncalled. answer_call
    // is the one that sends the "not found" rejection.
    EXPECT_FALSE(dispatcher.invoke_handler("Get_State", json::object(), [&](bool, std::string) { answered = true; }));
    EXPECT_FALSE(answered);
}

TEST_F(DispatchTest, DirectCommandsAnswerNullOnTheCallingThread) {
    bool answered = false;
    std::string text;
    EXPECT_TRUE(dispatcher.invoke_handler("direct", json::object(), [&](bool resolved, std::string json_text) {
        answered = resolved;
        text = json_text;
    }));
    // A direct handler answers before invoke_handler returns, so no waiting is needed here.
    EXPECT_TRUE(answered);  // before the handler returned
    EXPECT_EQ(text, "null");
    EXPECT_EQ(ran_on, caller);
}

TEST_F(DispatchTest, TaskCommandsRunOnThePool) {
    Answer answer = call("get_state");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, R"({"version":"0.2.0"})");
    // The handler ran on a pool thread, not on the thread that called.
    EXPECT_NE(ran_on, caller);
}

TEST_F(DispatchTest, CommandFailuresRejectWithTheirTextAsJsonString) {
    Answer answer = call("copy_text", R"({"text":"a\"b"})");
    EXPECT_FALSE(answer.resolved);
    // The failure text is encoded as JSON, so the inner quote is escaped as \".
    EXPECT_EQ(answer.json, R"("kaputt: a\"b")");
}

TEST_F(DispatchTest, ArgumentErrorsRejectBeforeTheBody) {
    struct Case {
        const char* args;
        const char* detail;
    };
    // An empty object, another key, an array or text that is not JSON all count as the missing
    // key. A wrong type is reported with its kind and value.
    const Case cases[] = {
        {"{}", "command copy_text missing required key text"},
        {R"({"other":"x"})", "command copy_text missing required key text"},
        {"[]", "command copy_text missing required key text"},
        {"not json", "command copy_text missing required key text"},
        {R"({"text":5})", "invalid type: integer `5`, expected a string"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"text":[1]})", "invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases) {
        Answer answer = call("copy_text", c.args);
        EXPECT_FALSE(answer.resolved) << c.args;
        EXPECT_EQ(answer.json, json(std::string("invalid args `text` for command `copy_text`: ") + c.detail).dump())
            << c.args;
    }
}

TEST_F(DispatchTest, APanickingTaskEndsOnlyThatTask) {
    // Silences the panic report for this test; the hook is reset at the end.
    set_panic_hook([](const std::string&, const std::string&) {});
    bool answered = false;
    // The reply is never called for a panicking task, so a plain flag is used here instead of an
    // AnswerSlot, which would block forever.
    dispatcher.answer_call("panics", "{}", [&](bool, std::string) { answered = true; });
    // The pool keeps serving: both workers are still there for the next calls.
    EXPECT_TRUE(call("get_state").resolved);
    EXPECT_TRUE(call("get_state").resolved);
    // Checked after two later calls have finished on the same pool, which gives the panicking task
    // time to have answered if it were going to.
    EXPECT_FALSE(answered);
    set_panic_hook(nullptr);
}

TEST(CommandArgsTest, UnsignedIdAcceptsOnlyWholeNonNegativeIntegers) {
    struct Case {
        const char* args;
        std::optional<uint64_t> value;
        const char* detail;
    };
    // The full u64 range is accepted. "1e3" counts as a floating point number even though its
    // value is whole, and is reported as 1000.0.
    const Case cases[] = {
        {R"({"id":7})", 7, ""},
        {R"({"id":0})", 0, ""},
        {R"({"id":18446744073709551615})", UINT64_MAX, ""},
        {R"({"id":-1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
        {R"({"id":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":1e3})", std::nullopt, "invalid type: floating point `1000.0`, expected u64"},
        {R"({"id":"7"})", std::nullopt, "invalid type: string \"7\", expected u64"},
        {R"({"id":true})", std::nullopt, "invalid type: boolean `true`, expected u64"},
        {R"({})", std::nullopt, "command delete_history missing required key id"},
    };
    for (const Case& c : cases) {
        auto id = u64_arg(json::parse(c.args), "delete_history", "id");
        if (c.value) {
            ASSERT_TRUE(id.ok()) << c.args;
            EXPECT_EQ(*id, *c.value);
        } else {
            ASSERT_FALSE(id.ok()) << c.args;
            EXPECT_EQ(id.error(), std::string("invalid args `id` for command `delete_history`: ") + c.detail);
        }
    }
}

}  // namespace
}  // namespace vox
