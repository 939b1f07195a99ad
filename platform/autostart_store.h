#pragma once
// The system's list of programs started at log-on.
#include <string>
#include <vector>

#include "core/util/result.h"

namespace vox::platform {

class AutostartStore {
public:
    virtual ~AutostartStore() = default;

    // Makes the system start the running executable with these arguments at
    // log-on, replacing an entry of that name. Errors are the system's message
    // followed by " (os error N)".
    virtual Result<void> add_entry(const std::string& name, const std::vector<std::string>& arguments) = 0;
    // Takes the entry of that name out; a missing entry is no error.
    virtual Result<void> remove_entry(const std::string& name) = 0;
};

}  // namespace vox::platform
