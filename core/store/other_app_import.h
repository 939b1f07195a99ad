#pragma once
// Taking over preferences from another dictation application that the user
// may have used before, on the first start only.
#include <string_view>

#include "core/store/settings.h"

namespace vox {

// That application's folder inside the roaming application-data folder (its
// application identifier), holding its "settings_store.json".
inline constexpr std::string_view kOtherAppFolderName = "com.pais.handy";

// Sets hotkey, microphone, language and mode from that application's store
// where it holds usable values; leaves everything else as it is. Any failure
// (no such folder or file, invalid JSON) just ends the import.
void import_other_app_settings(Settings& settings);

}  // namespace vox
