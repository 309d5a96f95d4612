// The Hard mode table where it is built into nothing: this test binary carries other data files
// but no veltra_hard.txt, and no loose copy lies beside it.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/missions.h"
#include "record.h"
#include "win_harness.h"

namespace {

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

TEST(HardTableMissing, OneLineAndAnEmptyTable)
{
    for (const char* ini : {"[debug]\nlog=1\n", "[debug]\nlog=1\nloose_data=1\n"}) {
        SCOPED_TRACE(ini);
        harness::WriteFile(Here("veltra.ini"), ini);
        LoadSettings();
        OpenLog(true);
        LoadHardTable();
        CloseLog();
        const auto lines = rec::LogTexts(harness::ReadFile(Here("veltra.log")));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1),
                  (std::vector<std::string>{
                      "[data] veltra_hard.txt is not built into this DLL (kelfrim.rc) - the feature that reads it is off.",
                      "[hard] no veltra_hard.txt - Hard changes nothing."}));
        size_t n = 1;
        HardTableRows(&n);
        EXPECT_EQ(n, 0u);
    }
}

}  // namespace
