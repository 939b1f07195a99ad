// A DLL that the web view cases import but that is not where they look.
extern "C" __declspec(dllexport) int vox_absent_answer() { return 41; }
