#pragma once
// The process's resident memory from /proc/self/status, in MiB: now (VmRSS)
// and its peak so far (VmHWM). 0 where the system has no such file.
#include <fstream>
#include <string>

namespace vox::bench {

inline double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    for (double kib = 0; status >> key;) {
        if (key == field + ":" && status >> kib) return kib / 1024.0;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

inline double resident_mib() { return status_mib("VmRSS"); }
inline double peak_resident_mib() { return status_mib("VmHWM"); }

}  // namespace vox::bench
