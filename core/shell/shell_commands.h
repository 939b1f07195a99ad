#pragma once
// The twelve commands of the pages: six answer at once with null or an error,
// six run as tasks and answer with the state snapshot.
#include <chrono>
#include <vector>

#include "core/app/app.h"
#include "core/shell/command_dispatch.h"

namespace vox {

inline constexpr std::chrono::milliseconds cancel_download_settle{600};

std::vector<CommandSpec> shell_commands(const AppRef& app);

}  // namespace vox
