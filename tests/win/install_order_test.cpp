// The install loop in-process, over a table of steps of the test's own: named steps around and
// between steps that run always, so that every way a hooks_off list can name (or fail to name) a
// feature shows on the loop the real order runs through, without installing anything.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/install.h"
#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "win_harness.h"

namespace {

std::vector<std::string> g_ran;

void LoadHooksOff(const std::string& list)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[debug]\nhooks_off=" + list + "\n"));
    // The profile functions may keep a file cached; each case starts from the disk.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

const InstallStep kSteps[] = {
    {nullptr, [] { g_ran.push_back("always first"); }},
    {"RateFix", [] { g_ran.push_back("RateFix"); }},
    {"FootFix", [] { g_ran.push_back("FootFix"); }},
    {nullptr, [] { g_ran.push_back("always between"); }},
    {"PedVar", [] { g_ran.push_back("PedVar"); }},
    {"Traffic", [] { g_ran.push_back("Traffic"); }},
};

const std::vector<std::string> kAll = {"always first", "RateFix", "FootFix", "always between", "PedVar", "Traffic"};

struct HooksOffCase {
    const char* name;
    const char* list;  // [debug] hooks_off
    std::vector<std::string> ran;
    std::vector<std::string> lines;
};

void PrintTo(const HooksOffCase& c, std::ostream* os) { *os << c.name; }

class InstallOrder : public testing::TestWithParam<HooksOffCase> {};

TEST_P(InstallOrder, SkipsEachFeatureHooksOffNamesWithItsLineAndRunsTheRestInOrder)
{
    const auto& c = GetParam();
    LoadHooksOff(c.list);
    hostmem::LogCapture log;
    g_ran.clear();
    RunInstallSteps(kSteps, sizeof kSteps / sizeof kSteps[0]);
    EXPECT_EQ(g_ran, c.ran);
    EXPECT_EQ(log.Lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallOrder,
    testing::Values(HooksOffCase{"NothingListed", "", kAll, {}},
                    // a comma and a blank between them, in any case
                    HooksOffCase{"RateFixAndPedvar",
                                 "RateFix, pedvar",
                                 {"always first", "FootFix", "always between", "Traffic"},
                                 {"[hooks] SKIPPED RateFix (hooks_off)", "[hooks] SKIPPED PedVar (hooks_off)"}},
                    // a word that only begins a feature's name is not that feature
                    HooksOffCase{"OnlyAPartOfAName", "Rate", kAll, {}},
                    HooksOffCase{"TabsCommasAndBlanks",
                                 "  TRAFFIC\t,,footfix  ratefix",
                                 {"always first", "always between", "PedVar"},
                                 {"[hooks] SKIPPED RateFix (hooks_off)", "[hooks] SKIPPED FootFix (hooks_off)",
                                  "[hooks] SKIPPED Traffic (hooks_off)"}},
                    // steps that run always have no name to switch them off by
                    HooksOffCase{"NamesOfNoStep", "WPMUpdate always", kAll, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
