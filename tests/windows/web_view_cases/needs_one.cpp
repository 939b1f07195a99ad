// A DLL that imports one function (VOX_NEEDS) of another DLL and exports one
// of its own (VOX_PROVIDES).
extern "C" __declspec(dllimport) int VOX_NEEDS();
extern "C" __declspec(dllexport) int VOX_PROVIDES() { return VOX_NEEDS() + 1; }
