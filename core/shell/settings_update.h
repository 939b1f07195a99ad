#pragma once
// The pages' one way to change the settings: check, restrict, store, write,
// and carry out what the changed fields imply.
#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/shell/state_snapshot.h"
#include "core/util/result.h"

namespace vox {

inline constexpr uint64_t max_history_limit = 500;
inline constexpr int32_t max_threads = 64;

// The `settings` argument: an object (keyed form) or an array (positional form).
Result<Settings> decode_settings_argument(const nlohmann::json& args, std::string_view command);

// history_limit at most 500, threads within 0..64.
Settings restrict_settings(Settings settings);

Result<StateSnapshot> save_settings(const AppRef& app, Settings settings);

}  // namespace vox
