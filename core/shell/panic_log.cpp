/*
 * Sends every panic report to the application log as one German line that names the thread in
 * German quotation marks.
 */
#include "core/shell/panic_log.h"

#include "core/store/log.h"
#include "core/util/panic.h"

namespace vox {

std::string panic_log_line(const std::string& thread_name, const std::string& report) {
    return "PANIK im Thread \u201E" + thread_name + "\u201C: " + report;
}

void install_panic_hook() {
    set_panic_hook([](const std::string& thread_name, const std::string& report) {
        append_log(panic_log_line(thread_name, report));
    });
}

}  // namespace vox
