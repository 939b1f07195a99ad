#pragma once
// Which model file the engine should hold, and the jobs that ask it to load
// one and publish the outcome.
#include <optional>
#include <string>

#include "core/app/app.h"

namespace vox {

inline constexpr const char* no_model_text =
    "Kein Modell gefunden. Lade eines oder lege eine .gguf-Datei in den Modellordner.";

// The `model` setting when it names an existing file; otherwise a found model
// file (one whose name contains "vevovivoz" first), stored as `model` and
// saved. Nothing when no model file exists.
std::optional<std::string> choose_model_path(App& app);

// Starts model_load_thread on a detached thread and returns at once.
void spawn_model_load(const AppRef& app);
void model_load_thread(const AppRef& app);

// Start-up: stores the engine's devices, then starts the first load.
void startup_devices_thread(const AppRef& app);

}  // namespace vox
