// Writes the application icon as a Windows icon file, for the executable's
// resources (app/voxtrellis.ico):
//   write_app_icon app/voxtrellis.ico
#include <cstdio>
#include <fstream>

#include "core/shell/icon_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_app_icon FILE\n", stderr);
        return 2;
    }
    const std::vector<uint8_t> bytes = vox::app_icon_file_bytes();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
