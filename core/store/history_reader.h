#pragma once
#include "core/store/history.h"
#include "core/store/json_cursor.h"

namespace vox {

// One entry, as an object with all five keys or an array of five values.
Result<HistoryEntry> deserialize_history_entry(JsonCursor& in);

}  // namespace vox
