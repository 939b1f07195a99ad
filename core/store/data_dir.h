#pragma once
// The one folder that holds everything the program keeps: settings.json,
// history.json, voxtrellis.log and the "models" folder.
#include <filesystem>

namespace vox {

// VOXTRELLIS_DATA when it is set and not empty, else the roaming
// application-data folder with "Voxtrellis" appended (a relative
// "./Voxtrellis" when that folder cannot be had). Creates the folder and its
// "models" sub-folder on every call; never fails.
std::filesystem::path data_dir();

// data_dir() joined with "models" (created by data_dir()).
std::filesystem::path models_dir();

// A probe run: VOXTRELLIS_DATA is set and not empty. Such a run keeps its own
// data and leaves the normal program's autostart entry and hotkey alone.
bool probe_mode();

}  // namespace vox
