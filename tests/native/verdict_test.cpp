// The verdict wrapper every ctest run of a GoogleTest case goes through (cmake/gtest-verdict.sh):
// a case passes only when its process ended with 0 and printed GoogleTest's verdict. Each way a
// case can end is played by the verdict probe, natively and (under the run's Wine) as a Windows
// binary through the private-copy runner; each case's ending is checked both bare and through
// the wrapper, so the table shows what ctest alone would have made of it.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Ended {
    int code = -1;    // the exit code, -1 for a signal or no start
    std::string out;  // stdout and stderr
};

Ended Run(const std::string& command)
{
    Ended e;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return e;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) e.out.append(buffer, n);
    const int status = pclose(p);
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return e;
}

const std::string kWrapper = std::string(VELTRA_SOURCE_DIR) + "cmake/gtest-verdict.sh";

struct Case {
    const char* name;
    const char* filter;
    const char* environment;  // set for the probe, or empty
    int bare;                 // the probe's own exit code
    bool passes;              // through the wrapper
};

const Case kCases[] = {
    {"runs to its end", "Probe.RunsToItsEnd", "", 0, true},
    {"ends with 0 half-way", "Probe.EndsWithZeroHalfWay", "", 0, false},
    {"fails an expectation", "Probe.FailsAnExpectation", "", 1, false},
    {"passes, then the process ends with 3", "Probe.RunsToItsEnd", "VELTRA_PROBE_EXIT=3 ", 3, false},
};

void ExpectEndings(const std::string& runner, bool windows)
{
    for (const Case& c : kCases) {
        if (windows && *c.environment) continue;  // the private-copy runner ends with the verdict's own code
        SCOPED_TRACE(c.name);
        const std::string args = std::string(" --gtest_filter=") + c.filter;
        const Ended bare = Run(std::string(c.environment) + runner + args);
        ASSERT_EQ(bare.code, c.bare) << bare.out;
        const Ended wrapped = Run(std::string(c.environment) + kWrapper + " " + runner + args);
        if (c.passes) {
            EXPECT_EQ(wrapped.code, 0) << wrapped.out;
        } else {
            EXPECT_NE(wrapped.code, 0) << wrapped.out;
            EXPECT_NE(wrapped.code, -1) << wrapped.out;
        }
        EXPECT_EQ(wrapped.out.find("[ RUN      ] " + std::string(c.filter)) != std::string::npos, true)
            << "the case ran, its output passed on: " << wrapped.out;
    }
    // The listing ctest discovers the cases with goes through untouched.
    const Ended listing = Run(kWrapper + " " + runner + " --gtest_list_tests");
    EXPECT_EQ(listing.code, 0) << listing.out;
    EXPECT_NE(listing.out.find("  EndsWithZeroHalfWay"), std::string::npos) << listing.out;
}

TEST(VerdictWrapper, PassesACaseOnlyOnItsOwnVerdictNatively)
{
    ExpectEndings(VELTRA_VERDICT_PROBE, false);
}

TEST(VerdictWrapper, PassesACaseOnlyOnItsOwnVerdictUnderWineThroughThePrivateCopy)
{
    ExpectEndings(std::string(VELTRA_SOURCE_DIR) + "cmake/wine-run.sh " + VELTRA_WIN_BIN + "veltra_verdict_probe.exe",
                  true);
}

}  // namespace
