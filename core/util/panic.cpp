#include "core/util/panic.h"

#include <cstdio>
#include <mutex>

#include "core/util/named_thread.h"

namespace vox {

namespace {
std::mutex hook_mutex;
PanicHook& hook_slot() {
    static PanicHook hook;
    return hook;
}
}  // namespace

std::string panic_report(std::string_view text, const std::source_location& where) {
    std::string report = "panicked at ";
    report += where.file_name();
    report += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
    if (!text.empty()) {
        report += ":\n";
        report += text;
    }
    return report;
}

void panic(std::string_view text, const std::source_location& where) { throw Panic(panic_report(text, where)); }

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex);
    hook_slot() = std::move(hook);
}

void report_panic(const std::string& report) {
    PanicHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    const std::string name = current_thread_name();
    if (hook) {
        hook(name, report);
    } else {
        std::fprintf(stderr, "thread '%s' %s\n", name.c_str(), report.c_str());
    }
}

void run_guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const Panic& p) {
        report_panic(p.report());
    } catch (const std::exception& e) {
        report_panic(std::string("panicked at an exception:\n") + e.what());
    } catch (...) {
        report_panic("panicked at an unknown exception");
    }
}

}  // namespace vox
