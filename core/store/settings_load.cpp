#include "core/store/data_dir.h"
#include "core/store/file_io.h"
#include "core/store/other_app_import.h"
#include "core/store/settings_file.h"

namespace vox {

namespace {

Settings first_start_settings() {
    Settings settings = default_settings();
    import_other_app_settings(settings);
    save_settings_file(settings);
    return settings;
}

}  // namespace

Settings load_settings() {
    std::filesystem::path path = data_dir() / "settings.json";
    remove_stale_temporary_files(path);
    FileRead file = read_file(path);
    switch (file.outcome) {
        case FileRead::Outcome::read: {
            Result<Settings> settings = parse_settings_json(file.bytes);
            if (settings) return std::move(settings.value());
            keep_rejected_file(path, settings.error());
            return default_settings();
        }
        case FileRead::Outcome::missing:
            // A probe run starts from the defaults and leaves no trace until
            // something is saved.
            return probe_mode() ? default_settings() : first_start_settings();
        case FileRead::Outcome::failed:
            // The file exists but could not be read this time: writing the
            // defaults over it would lose it for good.
            log_unreadable_file(path, file.error);
            return default_settings();
    }
    return default_settings();
}

}  // namespace vox
