#pragma once
// Why a DLL does not load when the system only says "module not found": the
// DLLs it imports, read from its file, and the first of them (or of theirs)
// that is nowhere to be found or does not load.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vox::platform::win32 {

// The names in the import directory of a PE image (the file's bytes), in
// their order; empty for anything that is not a well-formed image. Delay-
// loaded DLLs are not listed: their absence does not stop a load.
std::vector<std::string> imported_dlls(std::span<const uint8_t> image);

struct UnloadableDll {
    std::string name;       // as the importing file names it
    std::string needed_by;  // the file name of the DLL that imports it
    // Imported by the examined file itself, not by one of its DLLs.
    bool direct = true;
    // False: no such file beside the importer or on the search path.
    bool found = false;
    std::string error;  // the system's error when it was found but failed
};

// Loads each DLL that the file at path imports, as the loader would, and
// follows a found one that fails into its own imports. Nothing when every
// import loads (or the file cannot be read).
std::optional<UnloadableDll> find_unloadable_import(const std::wstring& path);

// The German reason for the log: which DLL is missing or fails, and which DLL
// needs it when that is not the examined one.
std::string unloadable_text(const UnloadableDll& dll);

}  // namespace vox::platform::win32
