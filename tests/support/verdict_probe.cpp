// The verdict probe: a test binary whose cases end in each of the ways a test process can end,
// for the test of the verdict wrapper (cmake/gtest-verdict.sh) that ctest runs every case
// through. Built natively with the main below, and for Windows with the private-copy runner
// (tests/win/isolated_main.cpp) that the in-process test binaries use.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(Probe, RunsToItsEnd)
{
    EXPECT_EQ(2 + 2, 4);
}

// The second half never runs: the process ends with 0 before the case has finished, as a
// return into a dead frame that ends the process can make it, and GoogleTest prints no verdict.
TEST(Probe, EndsWithZeroHalfWay)
{
    EXPECT_EQ(2 + 2, 4);
    printf("probe: half-way, ending the process with 0\n");
    fflush(stdout);
    std::_Exit(0);
    ADD_FAILURE() << "the second half of the case";
}

TEST(Probe, FailsAnExpectation)
{
    EXPECT_EQ(2 + 2, 5);
}

}  // namespace

#ifndef _WIN32
// VELTRA_PROBE_EXIT: the process ends with this code after the verdict, as a sanitizer's report
// at exit makes it.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const char* code = getenv("VELTRA_PROBE_EXIT");
    return code ? atoi(code) : result;
}
#endif
