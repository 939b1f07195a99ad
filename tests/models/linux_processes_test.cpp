/*
 * Tests LinuxProcesses on a real system. It checks that arguments reach the child unchanged and
 * that stderr is drained so a chatty child can end. It also checks that terminate kills and reaps,
 * that missing programs give an error text, that open_folder runs xdg-open from PATH, and that
 * children end with the program. Most children are /bin/sh scripts started by start_shell and
 * polled by wait_for_exit. ExitHolder forks a tracer that uses ptrace to hold a killed child at
 * its exit, so one test can show that a child slow to die stalls no other. Tests that fork are
 * skipped under the thread sanitizer.
 */
#include "platform/linux/linux_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "tests/models/model_folder_fixture.h"

namespace vox::platform {
namespace {

// Real-time bound for children that end on their own; generous on purpose.
std::optional<uint32_t> wait_for_exit(ChildProcess& child) {
    // Polls every 10 ms for up to 30 s; an error from try_wait and a timeout both give nullopt,
    // which then fails the test's comparison with an exit code.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        Result<std::optional<uint32_t>> status = child.try_wait();
        if (!status) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Putting "-c", the script and "sh" first makes "sh" the shell's $0 and the given arguments $1
// onward, so "$@" sees exactly them. On a failed spawn the test is marked failed and nullptr
// returned, which callers check with ASSERT_TRUE.
std::unique_ptr<ChildProcess> start_shell(const std::string& script, std::vector<std::string> args = {}) {
    LinuxProcesses processes;
    args.insert(args.begin(), {"-c", script, "sh"});
    Result<std::unique_ptr<ChildProcess>> child = processes.spawn("/bin/sh", args);
    if (!child) ADD_FAILURE() << child.error();
    return child ? std::move(*child) : nullptr;
}

TEST(LinuxProcesses, ArgumentsReachTheChildUnchanged) {
    // Each argument holds something a shell would split or expand: a space, a variable, a glob and
    // an empty string.
    auto child = start_shell(R"(printf '%s|' "$@" >&2)", {"a b", "$HOME", "*", ""});
    ASSERT_TRUE(child);
    EXPECT_EQ(wait_for_exit(*child), 0u);
    // printf writes each argument followed by '|', so four arguments, the last one empty, end in
    // "||".
    EXPECT_EQ(child->error_output(), "a b|$HOME|*||");
}

TEST(LinuxProcesses, ChattyChildIsNotBlockedByItsErrorPipe) {
    // Far more than a pipe holds: the child only ends if the pipe is drained.
    auto child = start_shell("head -c 1000000 /dev/zero | tr '\\000' x >&2; echo; echo last line >&2; exit 3");
    ASSERT_TRUE(child);
    EXPECT_EQ(wait_for_exit(*child), 3u);
    const std::string output = child->error_output();
    // The size counts the million x characters plus the ten bytes of "last line\n"; the bare echo
    // writes to stdout, which is not captured.
    EXPECT_EQ(output.size(), 1000000u + 10u);
    EXPECT_TRUE(output.ends_with("last line\n"));
}

TEST(LinuxProcesses, TerminateEndsAndReapsTheChild) {
    // exec makes sleep the child process itself, so the kill reaches it directly and not a shell.
    auto child = start_shell("exec sleep 1000");
    ASSERT_TRUE(child);
    Result<std::optional<uint32_t>> running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->terminate());
    Result<std::optional<uint32_t>> ended = child->try_wait();
    ASSERT_TRUE(ended);
    // A child ended by a signal is reported as 128 plus the signal number, 137 for SIGKILL.
    EXPECT_EQ(*ended, std::optional<uint32_t>(128 + SIGKILL));
    // terminate on a child that is already reaped still reports success.
    EXPECT_TRUE(child->terminate());
}

// Holds a child that has been killed in the middle of its exit, as a child
// stuck in the kernel would stay, until release(): a process of its own
// traces it and keeps it stopped at its exit.
class ExitHolder {
public:
    // False when tracing is not allowed here.
    bool attach(pid_t pid) {
        // report_ carries single bytes from the tracer to the test: 'a' attached, 'f' failed, 'h'
        // held at exit. release_ carries the go-ahead back. Both pipes are made before fork so
        // both processes hold them.
        if (pipe(report_) != 0 || pipe(release_) != 0) return false;
        tracer_ = fork();
        // The forked process becomes the tracer and never returns from trace; the parent goes on
        // to read its first report.
        if (tracer_ == 0) trace(pid);
        // False when fork failed, when the tracer reported 'f', or when the read failed and gave
        // 0.
        return tracer_ > 0 && next_report() == 'a';
    }
    // Returns once the child, killed, waits at its exit.
    bool wait_until_held() { return next_report() == 'h'; }
    void release() {
        // The parent keeps release_[0] open, so this write does not meet a closed pipe even after
        // the tracer has exited.
        if (release_[1] >= 0) (void)!write(release_[1], "r", 1);
    }
    ~ExitHolder() {
        // Releasing first lets the tracer detach and exit; otherwise the waitpid below would wait
        // on a tracer blocked on its read.
        release();
        if (tracer_ > 0) waitpid(tracer_, nullptr, 0);
        for (int fd : {report_[0], report_[1], release_[0], release_[1]}) {
            if (fd >= 0) close(fd);
        }
    }

private:
    [[noreturn]] void trace(pid_t pid) {
        // PTRACE_SEIZE attaches without stopping the process, and PTRACE_O_TRACEEXIT makes it stop
        // once more as it begins to exit, even when killed with SIGKILL.
        if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
            (void)!write(report_[1], "f", 1);
            _exit(1);
        }
        (void)!write(report_[1], "a", 1);
        int status = 0;
        // Every other stop is resumed until the event in the status's upper bits is
        // PTRACE_EVENT_EXIT; the process then stays at its exit. __WALL lets the tracer wait on a
        // tracee that is not its own child.
        while (waitpid(pid, &status, __WALL) == pid && (status >> 16) != PTRACE_EVENT_EXIT) {
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        }
        (void)!write(report_[1], "h", 1);
        char byte;
        (void)!read(release_[0], &byte, 1);
        // Detaching lets the killed process finish exiting, so the waiting terminate in the test
        // can reap it.
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        _exit(0);
    }
    char next_report() {
        char byte = 0;
        // A failed read or end of file gives 0, which matches no report byte.
        return read(report_[0], &byte, 1) == 1 ? byte : 0;
    }

    pid_t tracer_ = 0;
    int report_[2] = {-1, -1};
    int release_[2] = {-1, -1};
};

TEST(LinuxProcesses, AChildSlowToDieHoldsUpNoOtherChild) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the tracer is forked from a threaded test program";
#endif
    test::ModelFolderFixture fixture;
    const std::filesystem::path pid_file = fixture.root() / "pid";
    // The shell writes its own pid and exec keeps that pid for sleep, so the file names the
    // process that terminate will kill.
    auto stuck = start_shell("echo $$ > \"$1\"; exec sleep 1000", {pid_file.string()});
    ASSERT_TRUE(stuck);
    // The file may exist before the shell has written to it, so the size must also be nonzero.
    while (!std::filesystem::exists(pid_file) || std::filesystem::file_size(pid_file) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ExitHolder holder;
    if (!holder.attach(pid)) GTEST_SKIP() << "processes cannot be traced here";

    // terminate runs on its own thread because it blocks until the held child is reaped, which
    // only happens after release.
    std::thread terminating([&] { EXPECT_TRUE(stuck->terminate()); });
    ASSERT_TRUE(holder.wait_until_held());
    // While terminate waits for the stuck child, others start and end.
    auto other = std::async(std::launch::async, [] {
        auto child = start_shell("exit 4");
        return child ? wait_for_exit(*child) : std::nullopt;
    });
    // If starting or reaping another child had to wait for the stuck one, this 20 s wait would run
    // out while the holder still holds it.
    const bool in_time = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    holder.release();
    terminating.join();
    EXPECT_TRUE(in_time);
    EXPECT_EQ(other.get(), 4u);
    EXPECT_EQ(*stuck->try_wait(), std::optional<uint32_t>(128 + SIGKILL));
}

TEST(LinuxProcesses, MissingProgramIsAnErrorText) {
    LinuxProcesses processes;
    for (const char* program : {"/nonexistent/curl", "vox-no-such-program"}) {
        Result<std::unique_ptr<ChildProcess>> child = processes.spawn(program, {});
        ASSERT_FALSE(child);
        // Both a path and a name looked up in PATH fail with the same error text carrying error
        // number 2.
        EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
    }
}

TEST(LinuxProcesses, OpenFolderHandsThePathToXdgOpen) {
    test::ModelFolderFixture fixture;
    const std::filesystem::path bin = fixture.root() / "bin";
    const std::filesystem::path seen = fixture.root() / "seen";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        // The fake xdg-open writes its first argument to a temporary file and renames it, so the
        // test never reads a half-written file.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << seen.string() << ".tmp\"\nmv \"" << seen.string()
               << ".tmp\" \"" << seen.string() << "\"\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = getenv("PATH");
    // The fake's folder comes first in PATH so it is found before any real xdg-open; PATH is
    // restored right after the call.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    LinuxProcesses processes;
    // The path contains spaces to show it arrives as one argument.
    Result<void> opened = processes.open_folder("/tmp/Modelle mit Leerzeichen");
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened) << opened.error();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(seen) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(seen);
    std::string argument;
    std::getline(in, argument);
    EXPECT_EQ(argument, "/tmp/Modelle mit Leerzeichen");
}

// A process counts as gone when its /proc stat file cannot be read, or when its state is Z.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state follows the command name in parentheses; a zombie is dead.
    const size_t close = line.rfind(')');
    // In a line like "1234 (sleep) S ...", the state letter sits two places after the last ')'.
    // rfind is used because a command name may itself contain ')'.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(LinuxProcesses, ChildrenEndWithTheProgram) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the child leaves its reader thread running on purpose, which the thread sanitizer reports";
#endif
    // The program itself ends with std::_Exit, which runs no exit handler:
    // it ends its children first, and they are gone, reaped, when it is.
    struct Case {
        const char* how;
        void (*end)();
        bool reaped_before_the_end;
    };
    // With std::exit only the later wait for the child to go applies. With end_child_processes
    // followed by std::_Exit, the child must already be reaped when the death test's process ends.
    const Case cases[] = {
        {"exit", [] { std::exit(0); }, false},
        {"_Exit",
         [] {
             end_child_processes();
             std::_Exit(0);
         },
         true},
    };
    for (const Case& c : cases) {
        test::ModelFolderFixture fixture;
        const std::filesystem::path pid_file = fixture.root() / "pid";
        // EXPECT_EXIT runs the block in a new process, so the shell is that process's child and
        // its pid reaches the test only through the file.
        EXPECT_EXIT(
            {
                LinuxProcesses processes;
                auto started =
                    processes.spawn("/bin/sh", {"-c", "echo $$ > \"$1\"; exec sleep 1000", "sh", pid_file.string()});
                while (!std::filesystem::exists(pid_file) || std::filesystem::file_size(pid_file) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                c.end();
            },
            ::testing::ExitedWithCode(0), "")
            << c.how;
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0) << c.how;
        if (c.reaped_before_the_end) {
            // No /proc entry at all means no zombie was left, so the child had been reaped.
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << c.how;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls for up to 30 s until the child's stat entry is gone or shows a zombie.
        while (!process_gone(pid) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(process_gone(pid)) << c.how;
    }
}

TEST(LinuxProcesses, NoChildStartsOnceTheProgramEnds) {
    // Once end_child_processes has run, spawn refuses with "the program is ending"; the exit code
    // carries that result out of the death test.
    EXPECT_EXIT(
        {
            end_child_processes();
            LinuxProcesses processes;
            Result<std::unique_ptr<ChildProcess>> child = processes.spawn("/bin/sh", {"-c", "exec sleep 1000"});
            std::_Exit(!child && child.error() == "the program is ending" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vox::platform
