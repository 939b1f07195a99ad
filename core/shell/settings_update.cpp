/*
 * Decodes settings sent by the pages in either JSON form, rejects unknown key combinations and
 * bounds two numbers. Under the settings lock it then registers autostart, stores the settings,
 * writes the file and re-arms the hotkeys if they changed. After the lock is released, it cuts the
 * history if its limit changed and reloads the model when the model, device or threads differ. It
 * answers with the autostart error or a fresh snapshot.
 */
#include "core/shell/settings_update.h"

#include <algorithm>

#include "core/keys/hook_state.h"
#include "core/keys/key_names.h"
#include "core/models/model_load.h"
#include "core/shell/command_args.h"
#include "core/store/autostart.h"
#include "core/store/history.h"
#include "core/store/settings_file.h"

namespace vox {

Result<Settings> decode_settings_argument(const nlohmann::json& args, std::string_view command) {
    constexpr std::string_view key = "settings";
    auto value = arg_value(args, command, key);
    if (!value) return err(value.error());
    // A placeholder: each branch below either assigns read or returns.
    Result<Settings> read = err("");
    if (value->is_object()) {
        read = read_settings_object(*value);
    } else if (value->is_array()) {
        read = read_settings_array(*value);
    } else {
        return err(invalid_args_text(key, command,
                                     "invalid type: " + json_value_description(*value) + ", expected struct Settings"));
    }
    // Reader errors are wrapped with the key and command, like the type error above.
    if (!read) return err(invalid_args_text(key, command, read.error()));
    return read;
}

Settings restrict_settings(Settings settings) {
    // A limit of 900 becomes 500; threads of -3 become 0 and 100 becomes 64.
    settings.history_limit = std::min(settings.history_limit, max_history_limit);
    settings.threads = std::clamp(settings.threads, 0, max_threads);
    return settings;
}

namespace {

// Keeps the newest entries; history.json is written in any case.
void cut_history(App& app, uint64_t limit) {
    auto history = app.history.lock();
    // A limit of 0 empties the list.
    if (history->size() > limit) history->resize(static_cast<std::size_t>(limit));
    save_history(*history);
}

bool needs_reload(const Settings& before, const Settings& after) {
    return before.model != after.model || before.device != after.device || before.threads != after.threads;
}

}  // namespace

Result<StateSnapshot> save_settings(const AppRef& app, Settings settings) {
    // Both combinations are checked before anything is stored, so a rejected one changes nothing.
    if (!parse_combo(settings.hotkey)) return err("Dieses Tastenkürzel kennt Voxtrellis nicht.");
    if (!parse_combo(settings.cancel_key)) return err("Diese Abbruchtaste kennt Voxtrellis nicht.");
    settings = restrict_settings(std::move(settings));
    Settings previous;
    std::optional<std::string> autostart_error;
    {
        // Written and handed to the hook under the lock, so that a captured
        // combination or a model fallback stored meanwhile is never
        // overwritten by this older record.
        auto live = app->settings.lock();
        previous = *live;
        if (settings.autostart != previous.autostart) {
            auto registered = set_autostart(settings.autostart);
            if (!registered) {
                autostart_error = registered.error();
                // On failure the old value is kept, so the stored settings match what is
                // registered; the error is reported only after the rest is saved.
                settings.autostart = previous.autostart;
            }
        }
        *live = clone_settings(settings);
        save_settings_file(settings);
        // Re-arming clears the hook's held state; only a new combination needs it.
        if (settings.hotkey != previous.hotkey || settings.cancel_key != previous.cancel_key) {
            set_hotkeys(settings.hotkey, settings.cancel_key);
        }
    }
    // Runs outside the settings lock; cut_history takes the history lock on its own.
    if (settings.history_limit != previous.history_limit) cut_history(*app, settings.history_limit);
    if (needs_reload(previous, settings)) spawn_model_load(app);
    // Other fields stay saved even when this error is returned.
    if (autostart_error) return err(*autostart_error);
    return build_state_snapshot(*app);
}

}  // namespace vox
