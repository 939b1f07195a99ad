// A page view against a stand-in for the web view library (wine has no
// WebView2 runtime): what the view hands the library, how a page's call
// reaches the core and its answer goes back through the library's return on
// the window thread, and how events are sent.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "core/shell/bridge_script.h"
#include "platform/windows/win32_page_view.h"

namespace vox {
namespace {

using platform::win32::WebviewLibrary;

// What the stand-in library was asked; one view at a time.
struct Recorded {
    HWND parent = nullptr;
    std::string bound_name, init_script, html;
    WebviewLibrary::BindCallback callback = nullptr;
    void* context = nullptr;
    std::vector<std::string> evaluated;
    std::vector<std::tuple<std::string, int, std::string, DWORD>> returned;  // id, status, json, thread
    bool refuse = false;
};
Recorded recorded;
int view_token;

WebviewLibrary stand_in() {
    WebviewLibrary library;
    library.create = [](int, void* parent) -> WebviewLibrary::View {
        recorded.parent = *static_cast<HWND*>(parent);
        // The address of view_token is the non-null view the tests get back; refuse makes create
        // fail with nullptr instead.
        return recorded.refuse ? nullptr : &view_token;
    };
    library.set_html = [](WebviewLibrary::View, const char* html) {
        recorded.html = html;
        return 0;
    };
    library.init = [](WebviewLibrary::View, const char* script) {
        recorded.init_script = script;
        return 0;
    };
    library.eval = [](WebviewLibrary::View, const char* script) {
        recorded.evaluated.push_back(script);
        return 0;
    };
    library.bind = [](WebviewLibrary::View, const char* name, WebviewLibrary::BindCallback callback, void* context) {
        recorded.bound_name = name;
        recorded.callback = callback;
        recorded.context = context;
        return 0;
    };
    library.return_result = [](WebviewLibrary::View, const char* id, int status, const char* json) {
        // The calling thread's id is stored with each return, so the tests can check which thread
        // answered the page.
        recorded.returned.emplace_back(id, status, json, GetCurrentThreadId());
        return 0;
    };
    library.get_native_handle = [](WebviewLibrary::View, int) -> void* { return nullptr; };
    return library;
}

class PageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorded = Recorded{};
        // The host window lives on the test thread, which is why the answers later arrive with
        // this thread's id.
        ASSERT_TRUE(main_thread.create().ok());
    }

    // Runs the window thread's queue until the library got `count` returns.
    void pump_until_returned(std::size_t count) {
        const DWORD deadline = GetTickCount() + 30000;
        MSG message;
        while (recorded.returned.size() < count && GetTickCount() < deadline) {
            // One message is dispatched per pass; with an empty queue the loop sleeps 5 ms instead
            // of spinning, until the count is reached or 30 seconds pass.
            if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            } else {
                Sleep(5);
            }
        }
    }

    // The bound callback is called directly, as the page would call the bound function; a view
    // must have been created first, or the callback is still null.
    void call(const char* id, const std::string& request) { recorded.callback(id, request.c_str(), recorded.context); }

    WebviewLibrary library = stand_in();
    platform::win32::HostWindow main_thread;
    HWND parent = reinterpret_cast<HWND>(0x1234);
    std::vector<platform::CommandCall> calls;
};

TEST_F(PageViewTest, HandsTheLibraryTheDocumentTheBridgeAndTheBoundFunction) {
    auto view = platform::win32::PageView::create(
        library, &parent, "<p>Seite</p>", [](platform::CommandCall) {}, main_thread);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(recorded.parent, parent);
    EXPECT_EQ(recorded.html, "<p>Seite</p>");
    EXPECT_EQ(recorded.bound_name, "__voxtrellisPost");
    EXPECT_EQ(recorded.init_script, platform::win32::page_init_script());
    EXPECT_NE(recorded.init_script.find(bridge_script), std::string::npos);
    EXPECT_NE(recorded.init_script.find("__voxtrellisKanal"), std::string::npos);
}

TEST_F(PageViewTest, ALibraryThatCannotCreateItsViewGivesNoView) {
    recorded.refuse = true;
    EXPECT_EQ(platform::win32::PageView::create(
                  library, &parent, "", [](platform::CommandCall) {}, main_thread),
              nullptr);
}

TEST_F(PageViewTest, CallsReachTheCoreAndAnswersReturnOnTheWindowThread) {
    auto view = platform::win32::PageView::create(
        library, &parent, "", [&](platform::CommandCall call) { calls.push_back(std::move(call)); }, main_thread);
    ASSERT_NE(view, nullptr);
    // Each request is a JSON array whose one element is a string holding the call object; args
    // reach the core as the same JSON text, non-ASCII included.
    call("1", R"(["{\"id\":\"s:1\",\"cmd\":\"get_state\",\"args\":{\"a\":[1,\"ü\"]}}"])");
    call("2", R"(["{\"id\":\"s:2\",\"cmd\":\"copy_text\"}"])");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "get_state");
    EXPECT_EQ(calls[0].args_json, R"({"a":[1,"ü"]})");
    // A call without args reaches the core with "{}".
    EXPECT_EQ(calls[1].args_json, "{}");

    // The answers come from another thread, as a core answering later would give them.
    std::thread([&] {
        calls[0].answer(true, R"({"version":"0.2.0"})");
        calls[1].answer(false, R"("Kein Text")");
    }).join();
    // Nothing returns until the window thread runs its queue, which the pump below does.
    EXPECT_TRUE(recorded.returned.empty()) << "answers wait for the window thread";
    pump_until_returned(2);
    ASSERT_EQ(recorded.returned.size(), 2u);
    // An answer with true comes back as status 0, one with false as status 1; the page's call id
    // is kept.
    EXPECT_EQ(recorded.returned[0],
              std::make_tuple(std::string("1"), 0, std::string(R"({"version":"0.2.0"})"), GetCurrentThreadId()));
    EXPECT_EQ(recorded.returned[1],
              std::make_tuple(std::string("2"), 1, std::string(R"("Kein Text")"), GetCurrentThreadId()));
}

TEST_F(PageViewTest, MalformedCallsAreRejectedWithoutReachingTheCore) {
    auto view = platform::win32::PageView::create(
        library, &parent, "", [&](platform::CommandCall call) { calls.push_back(std::move(call)); }, main_thread);
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> malformed = {
        "", "[]", "[1]", R"(["kein json"])", R"(["{\"cmd\":5}"])", R"(["[\"get_state\"]"])", R"({"cmd":"get_state"})"};
    for (const std::string& request : malformed) call("9", request);
    EXPECT_TRUE(calls.empty());
    // These rejections are returned right away on the calling thread, with no pump in between.
    ASSERT_EQ(recorded.returned.size(), malformed.size());
    for (const auto& [id, status, json, thread] : recorded.returned) EXPECT_EQ(status, 1) << json;
}

TEST_F(PageViewTest, EventsAreEvaluatedWithTheirNameAsJson) {
    auto view = platform::win32::PageView::create(
        library, &parent, "", [](platform::CommandCall) {}, main_thread);
    ASSERT_NE(view, nullptr);
    view->deliver_event("status", R"({"state":"idle","message":"\"fertig\""})");
    view->deliver_event("a\"b", "null");
    ASSERT_EQ(recorded.evaluated.size(), 2u);
    EXPECT_EQ(
        recorded.evaluated[0],
        R"(window.__voxtrellisEmit && window.__voxtrellisEmit("status", {"state":"idle","message":"\"fertig\""});)");
    // The event name is written as a JSON string, quotes escaped, and the payload is inserted as
    // it stands; the guard skips the call when the page defines no emitter.
    EXPECT_EQ(recorded.evaluated[1], R"(window.__voxtrellisEmit && window.__voxtrellisEmit("a\"b", null);)");
}

}  // namespace
}  // namespace vox
