// Holds a file as another program would, until its standard input ends:
//   file_holder image PATH   mapped as a program's image, as a running copy
//                            that no longer answers holds its DLLs
//   file_holder open PATH    opened without sharing, as a backup tool may
//   file_holder read PATH    opened for reading, shared for reading and
//                            writing but not for deleting or renaming
// Prints "gehalten" once the file is held.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

bool hold(const wchar_t* how, const wchar_t* path) {
    if (std::wcscmp(how, L"image") == 0) {
        return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE) != nullptr;
    }
    DWORD share = 0;
    if (std::wcscmp(how, L"read") == 0) {
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (std::wcscmp(how, L"open") != 0) {
        return false;
    }
    return CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || !hold(argv[1], argv[2])) {
        std::printf("nicht gehalten (%lu)\n", GetLastError());
        return 1;
    }
    std::printf("gehalten\n");
    std::fflush(stdout);
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
    }
    return 0;
}
