#pragma once
// The record readers of settings, shared by the text reader and the readers
// of parsed values.
#include "core/store/json_cursor.h"
#include "core/store/settings.h"

namespace vox {

// A record of settings needs at most three levels (record, list, replacement);
// deeper containers are only skipped or rejected.
inline constexpr int kSettingsReadDepth = 3;

Result<Settings> deserialize_settings(JsonCursor& in);
Result<Replacement> deserialize_replacement(JsonCursor& in);

}  // namespace vox
