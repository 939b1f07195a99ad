#include "core/util/named_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/util/panic.h"
#include "tests/support/allocating_threads.h"

namespace vox {
namespace {

TEST(NamedThread, PanicEndsOnlyTheThreadAndReportsItsName) {
    std::string seen_name, seen_report;
    set_panic_hook([&](const std::string& name, const std::string& report) {
        seen_name = name;
        seen_report = report;
    });
    spawn_thread("engine", [] { panic("kaputt"); }).join();
    set_panic_hook(nullptr);
    EXPECT_EQ(seen_name, "engine");
    EXPECT_TRUE(seen_report.starts_with("panicked at ")) << seen_report;
    EXPECT_TRUE(seen_report.ends_with(":\nkaputt")) << seen_report;
}

TEST(NamedThread, UnnamedThreadIsQuestionMark) {
    std::string name;
    spawn_thread(std::nullopt, [&] { name = current_thread_name(); }).join();
    EXPECT_EQ(name, "?");
}

TEST(NamedThread, ALongNameIsCutAtACharactersStart) {
    const struct {
        std::string name, kept;
    } cases[] = {
        {"audio", "audio"},
        {"", ""},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(40, 'a'), std::string(32, 'a')},
        // "ü" takes two bytes, the second of which would be the 33rd.
        {std::string(31, 'a') + "\xC3\xBC" + "x", std::string(31, 'a')},
    };
    for (const auto& c : cases) {
        std::string seen;
        spawn_thread(c.name, [&] { seen = current_thread_name(); }).join();
        EXPECT_EQ(seen, c.kept) << c.name;
    }
}

// A named thread's end frees nothing of another thread's (the Windows build
// once freed, at each end, whatever lay where the name had been).
TEST(NamedThread, EndingThreadsLeaveTheHeapWhole) {
    {
        test_env::AllocatingThreads allocating;
        for (int i = 0; i < 2000; ++i) {
            spawn_thread(i % 2 ? "audio" : "a name longer than a short string", [] {}).join();
        }
    }
    std::vector<std::string> after(1000, std::string(40, 'y'));
    EXPECT_EQ(after.back(), std::string(40, 'y'));
}

}  // namespace
}  // namespace vox
