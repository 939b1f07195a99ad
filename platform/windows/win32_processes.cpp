#include "platform/windows/win32_processes.h"

#include <windows.h>
// windows.h first: the shell header depends on it.
#include <shellapi.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/com_support.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_handle.h"

namespace vox::platform {

namespace {

using Handle = Win32Handle;

// The job all children join. It is never closed by the program: the system
// closes it when the process ends, and the children end with it.
Result<HANDLE> children_job() {
    static const Result<HANDLE> job = []() -> Result<HANDLE> {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created) return last_win32_error();
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            Error error = last_win32_error();
            CloseHandle(created);
            return error;
        }
        return created;
    }();
    return job;
}

class Win32Child : public ChildProcess {
public:
    Win32Child(Handle process, Handle error_pipe)
        : process_(std::move(process)), reader_([this, pipe = std::move(error_pipe)] { drain(pipe.get()); }) {}

    ~Win32Child() override {
        (void)terminate();
        join_reader();
    }

    Result<std::optional<uint32_t>> try_wait() override {
        std::lock_guard lock(state_mutex_);
        if (exit_code_) return std::optional<uint32_t>(*exit_code_);
        const DWORD waited = WaitForSingleObject(process_.get(), 0);
        if (waited == WAIT_TIMEOUT) return std::optional<uint32_t>();
        if (waited != WAIT_OBJECT_0) return last_win32_error();
        return collect_exit_code();
    }

    Result<void> terminate() override {
        std::lock_guard lock(state_mutex_);
        if (exit_code_) return {};
        // Fails with access denied when the child has just ended by itself;
        // the wait below tells.
        const bool terminated = TerminateProcess(process_.get(), 1);
        const DWORD terminate_error = terminated ? 0 : GetLastError();
        if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
            return err(win32_error_text(terminated ? GetLastError() : terminate_error));
        }
        auto code = collect_exit_code();
        if (!code) return err(code.error());
        return {};
    }

    std::string error_output() override {
        bool ended;
        {
            std::lock_guard lock(state_mutex_);
            ended = exit_code_.has_value();
        }
        // What the child wrote last may still sit in the pipe.
        if (ended) join_reader();
        std::lock_guard lock(output_mutex_);
        return output_;
    }

private:
    // With the state lock held, once the process has ended.
    Result<std::optional<uint32_t>> collect_exit_code() {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return last_win32_error();
        exit_code_ = code;
        return std::optional<uint32_t>(code);
    }

    void join_reader() {
        std::lock_guard lock(join_mutex_);
        if (reader_.joinable()) reader_.join();
    }

    void drain(HANDLE pipe) {
        char buffer[4096];
        DWORD got = 0;
        // Fails with a broken pipe once every writer has closed its end.
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(output_mutex_);
            output_.append(buffer, got);
        }
    }

    Handle process_;
    std::mutex state_mutex_;
    std::optional<uint32_t> exit_code_;
    std::mutex output_mutex_;
    std::string output_;
    std::mutex join_mutex_;
    std::thread reader_;
};

Result<Handle> open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null) return last_win32_error();
    return null;
}

// The child's ends of its standard handles, inheritable.
struct ChildEnds {
    Handle input, output, error;
};

// Our end of the error pipe stays uninheritable, so that no child holds it
// open and the reader sees the end of the output.
Result<ChildEnds> child_ends(Handle& error_reader) {
    auto input = open_null_device(GENERIC_READ);
    if (!input) return err(input.error());
    auto output = open_null_device(GENERIC_WRITE);
    if (!output) return err(output.error());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return last_win32_error();
    error_reader = Handle(read_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    return ChildEnds{std::move(*input), std::move(*output), Handle(write_end)};
}

// The attribute that hands the child exactly its standard handles, whatever
// else of the program is inheritable at that moment (a console's handles,
// the ends of a start on another thread).
class InheritedHandles {
public:
    static Result<std::unique_ptr<InheritedHandles>> of(const ChildEnds& ends) {
        std::unique_ptr<InheritedHandles> inherited(new InheritedHandles(ends));
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        inherited->storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherited->storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_win32_error();
        inherited->list_ = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited->handles_,
                                       sizeof inherited->handles_, nullptr, nullptr)) {
            return last_win32_error();
        }
        return inherited;
    }
    ~InheritedHandles() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    explicit InheritedHandles(const ChildEnds& ends)
        : handles_{ends.input.get(), ends.output.get(), ends.error.get()} {}

    HANDLE handles_[3];
    std::vector<uint8_t> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the child suspended, so that it belongs to the job before it runs
// any code (a child it starts then joins the job as well).
Result<Handle> start_in_job(const std::string& program, const std::vector<std::string>& args, const ChildEnds& ends) {
    auto job = children_job();
    if (!job) return err(job.error());
    auto inherited = InheritedHandles::of(ends);
    if (!inherited) return err(inherited.error());
    std::wstring line = wide_from_utf8(command_line(program, args));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ends.input.get();
    startup.StartupInfo.hStdOutput = ends.output.get();
    startup.StartupInfo.hStdError = ends.error.get();
    startup.lpAttributeList = (*inherited)->list();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
        return last_win32_error();
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // A child that cannot join the job or cannot start would never end by
    // itself: it is ended here and the start reported as failed.
    if (!AssignProcessToJobObject(*job, process.get()) || ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        Error error = last_win32_error();
        TerminateProcess(process.get(), 1);
        return error;
    }
    return process;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> Win32Processes::spawn(const std::string& program,
                                                            const std::vector<std::string>& args) {
    Handle error_reader;
    auto ends = child_ends(error_reader);
    if (!ends) return err(ends.error());
    auto process = start_in_job(program, args, *ends);
    if (!process) return err(process.error());
    return std::unique_ptr<ChildProcess>(std::make_unique<Win32Child>(std::move(*process), std::move(error_reader)));
}

Result<void> Win32Processes::open_folder(const std::string& path) {
    // COM for the shell's extensions, on a thread that may have it already.
    const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring folder = wide_from_utf8(path);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // Without asynchronous hand-over the call is done when it returns, so
    // the thread may end right after; no message box on failure.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = folder.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&execute)) return last_win32_error();
    return {};
}

}  // namespace vox::platform
