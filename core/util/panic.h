#pragma once
// A panic ends the thread it happens on, never the process (unless it is the
// main thread). It is raised for a broken invariant or a poisoned lock and is
// reported through one process-wide hook that start-up installs.
#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace vox {

class Panic : public std::exception {
public:
    explicit Panic(std::string report) : report_(std::move(report)) {}
    const char* what() const noexcept override { return report_.c_str(); }
    // "panicked at file:line:column", and ":\n" with the text when there is one.
    const std::string& report() const { return report_; }

private:
    std::string report_;
};

std::string panic_report(std::string_view text, const std::source_location& where);

[[noreturn]] void panic(std::string_view text,
                        const std::source_location& where = std::source_location::current());

// Receives (thread name, report). Without a hook the report goes to stderr.
using PanicHook = std::function<void(const std::string&, const std::string&)>;
void set_panic_hook(PanicHook hook);

// Hands a panic of the calling thread to the hook.
void report_panic(const std::string& report);

// Runs the body; a panic or any other exception escaping it is reported and
// swallowed, so only this unit of work ends.
void run_guarded(const std::function<void()>& body);

}  // namespace vox
