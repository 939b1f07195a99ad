// The test programs' main on Windows. Worker threads of the code under test
// are detached and run to the very end, as in the program; Windows runs the
// static destructors while they still run, and joins nothing, so a test
// program could crash or hang after its last test. Like the program, it
// leaves without tearing anything down: TerminateProcess stops every thread
// at once, where an orderly exit lets them run on into the process's end
// (under wine, exiting in order broke running threads' calls into the wine
// server).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return code;
}
