#include "core/store/settings_file.h"

#include <mutex>

#include "core/store/data_dir.h"
#include "core/store/file_io.h"

namespace vox {

void save_settings_file(const Settings& settings) {
    // Callers on different threads may save at the same moment; one writer
    // at a time keeps the last save the one that stays.
    static std::mutex writing;
    std::string text = settings_file_text(settings);
    std::lock_guard lock(writing);
    (void)replace_file(data_dir() / "settings.json", text);
}

}  // namespace vox
