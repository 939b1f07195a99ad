#include <cstdio>

#include "core/util/named_thread.h"

int main() {
    vox::set_current_thread_name("main");
    std::puts("Voxtrellis 0.2.0");
    return 0;
}
