#include "platform/windows/win32_engine_library.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32_error.h"

namespace vox::platform::win32 {

namespace {

constexpr const wchar_t* library_name = L"transcribe.dll";

// Explorer runs an executable opened inside a zip file from a temporary
// folder of its own, without the files beside it: the usual way to get here.
std::string reason_text(DWORD error) {
    if (error == ERROR_MOD_NOT_FOUND) {
        return "Voxtrellis kann nicht starten: transcribe.dll fehlt im Ordner von voxtrellis.exe.\n\n"
               "Wurde Voxtrellis direkt aus der ZIP-Datei gestartet? Dann entpacke zuerst die ganze ZIP-Datei "
               "(Rechtsklick auf die Datei, „Alle extrahieren…“) und starte voxtrellis.exe im entpackten Ordner. "
               "Sonst installiere Voxtrellis neu.";
    }
    return "Voxtrellis kann nicht starten: transcribe.dll lässt sich nicht laden: " + win32_error_text(error) +
           "\n\nInstalliere Voxtrellis neu oder entpacke die ZIP-Datei noch einmal ganz.";
}

}  // namespace

bool load_engine_library() {
    // The same search as the first engine call's (the program's folder
    // first); the module stays loaded, so that call finds it again.
    if (LoadLibraryW(library_name) != nullptr) return true;
    const DWORD error = GetLastError();
    MessageBoxW(nullptr, wide_from_utf8(reason_text(error)).c_str(), L"Voxtrellis", MB_OK | MB_ICONERROR);
    return false;
}

}  // namespace vox::platform::win32
