// The test programs' main on Windows. Worker threads of the code under test
// are detached and run to the very end, as in the program; Windows runs the
// static destructors while they still run, and joins nothing, so a test
// program could crash or hang after its last test. Like the program, it
// leaves without tearing anything down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(code);
}
