#include "platform/linux/linux_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/errno_text.h"

extern char** environ;

namespace vox::platform {

namespace {

// Children that have not been reaped yet. Their pids cannot be reused while
// they are listed, so they may be signalled safely under the lock; reaping
// happens under the same lock, but never a wait that can block: one child
// that is slow to die must not hold up every other spawn and poll.
struct LiveChildren {
    std::mutex mutex;
    std::set<pid_t> pids;
    bool ending = false;  // the program is ending: no new children
};

// Never destroyed: detached threads may still reap their child while the
// program exits.
LiveChildren& live_children() {
    static LiveChildren* children = new LiveChildren;
    return *children;
}

constexpr auto kEndingGrace = std::chrono::seconds(2);

// False when the program is ending; the caller then ends the child itself.
bool remember_child(pid_t pid) {
    static std::once_flag exit_hook;
    LiveChildren& children = live_children();
    std::call_once(exit_hook, [] { std::atexit(end_child_processes); });
    std::lock_guard lock(children.mutex);
    if (children.ending) return false;
    children.pids.insert(pid);
    return true;
}

// errno of kill; ESRCH once the child has been reaped.
int kill_if_live(pid_t pid) {
    LiveChildren& children = live_children();
    std::lock_guard lock(children.mutex);
    if (children.pids.count(pid) == 0) return ESRCH;
    return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

// Returns once the child has ended, leaving it unreaped so that its pid
// stays reserved.
void wait_until_ended(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

struct Reaped {
    pid_t got;   // waitpid's result
    int status;  // filled when got is the child
    int error;   // errno when got is negative
};

// Reaps pid if it has ended; the registry lock must be held.
Reaped reap_locked(LiveChildren& children, pid_t pid) {
    Reaped reaped{0, 0, 0};
    do {
        reaped.got = waitpid(pid, &reaped.status, WNOHANG);
        reaped.error = reaped.got < 0 ? errno : 0;
    } while (reaped.error == EINTR);
    if (reaped.got == pid || reaped.error == ECHILD) children.pids.erase(pid);
    return reaped;
}

Reaped reap(pid_t pid) {
    LiveChildren& children = live_children();
    std::lock_guard lock(children.mutex);
    return reap_locked(children, pid);
}

class LinuxChild : public ChildProcess {
public:
    LinuxChild(pid_t pid, int error_pipe) : pid_(pid), reader_([this, error_pipe] { drain(error_pipe); }) {}

    ~LinuxChild() override {
        (void)terminate();
        join_reader();
    }

    Result<std::optional<uint32_t>> try_wait() override {
        std::lock_guard lock(state_mutex_);
        if (exit_code_) return std::optional<uint32_t>(*exit_code_);
        const Reaped reaped = reap(pid_);
        if (reaped.got < 0) return err(errno_text(reaped.error));
        if (reaped.got == 0) return std::optional<uint32_t>();
        exit_code_ = exit_code_of(reaped.status);
        return std::optional<uint32_t>(*exit_code_);
    }

    Result<void> terminate() override {
        std::lock_guard lock(state_mutex_);
        if (exit_code_) return {};
        const int kill_error = kill_if_live(pid_);
        wait_until_ended(pid_);
        const Reaped reaped = reap(pid_);
        if (reaped.got != pid_) return err(errno_text(kill_error != 0 ? kill_error : reaped.error));
        exit_code_ = exit_code_of(reaped.status);
        return {};
    }

    std::string error_output() override {
        bool ended;
        {
            std::lock_guard lock(state_mutex_);
            ended = exit_code_.has_value();
        }
        // Once the child has ended, what it wrote last may still sit in the
        // pipe: wait for the reader to reach the end.
        if (ended) join_reader();
        std::lock_guard lock(output_mutex_);
        return output_;
    }

private:
    void join_reader() {
        std::lock_guard lock(join_mutex_);
        if (reader_.joinable()) reader_.join();
    }

    void drain(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            std::lock_guard lock(output_mutex_);
            output_.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
    }

    const pid_t pid_;
    std::mutex state_mutex_;
    std::optional<uint32_t> exit_code_;
    std::mutex output_mutex_;
    std::string output_;
    std::mutex join_mutex_;
    std::thread reader_;
};

std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Standard input and output from and to the null device; standard error to
// error_fd, or the null device too when it is negative.
class ChildFiles {
public:
    explicit ChildFiles(int error_fd) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        if (error_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions_, error_fd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
        }
    }
    ~ChildFiles() { posix_spawn_file_actions_destroy(&actions_); }
    ChildFiles(const ChildFiles&) = delete;
    ChildFiles& operator=(const ChildFiles&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// posix_spawnp searches PATH only for a name without a slash, as wanted.
Result<pid_t> start(const std::string& program, const std::vector<std::string>& args, int error_fd) {
    ChildFiles files(error_fd);
    std::vector<char*> argv = argument_vector(program, args);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), files.get(), nullptr, argv.data(), environ);
    if (rc != 0) return err(errno_text(rc));
    return pid;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> LinuxProcesses::spawn(const std::string& program,
                                                            const std::vector<std::string>& args) {
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) return err(errno_text(errno));
    Result<pid_t> pid = start(program, args, error_pipe[1]);
    close(error_pipe[1]);
    if (!pid) {
        close(error_pipe[0]);
        return err(pid.error());
    }
    if (!remember_child(*pid)) {
        kill(*pid, SIGKILL);
        while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(error_pipe[0]);
        return err("the program is ending");
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<LinuxChild>(*pid, error_pipe[0]));
}

void end_child_processes() {
    LiveChildren& children = live_children();
    std::lock_guard lock(children.mutex);
    children.ending = true;
    for (pid_t pid : children.pids) kill(pid, SIGKILL);
    const auto give_up = std::chrono::steady_clock::now() + kEndingGrace;
    while (!children.pids.empty() && std::chrono::steady_clock::now() < give_up) {
        const std::set<pid_t> pids = children.pids;
        for (pid_t pid : pids) reap_locked(children, pid);
        if (!children.pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<void> LinuxProcesses::open_folder(const std::string& path) {
    Result<pid_t> pid = start("xdg-open", {path}, -1);
    if (!pid) return err(pid.error());
    // xdg-open hands the folder to the file manager and ends; reap it.
    std::thread([child = *pid] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace vox::platform
