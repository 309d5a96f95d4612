// Foreign-world detection at start-up in the stand-in host with the real DLL: with and without
// the outside launcher's Hacks.dll, which by the host's command line rewrites the WorldScene
// constructor site after it loads or changes a byte of a manager's code.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "win_harness.h"

namespace {

struct Startup {
    harness::RunResult run;
    std::vector<std::string> log;
    std::vector<rec::Event> hacks;  // what Hacks.dll did
    std::vector<rec::Event> events;

    std::vector<std::string> Drawdist() const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind("drawdist: ", 0) == 0) out.push_back(l);
        return out;
    }
};

Startup Start(const std::string& debug, bool launcher, const std::string& args = "")
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nresidency_prepare=0\n" + debug + harness::kNoDirect3DHooks));
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    Startup s;
    // The summary is logged once the probe and the code check are done.
    s.run = dir.RunHost("--no-window --frames 1 --level-at 1 --wait \"log:Mode B WPM::Update detour installed\" " + args);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    s.events = rec::Parse(dir.HostRecord());
    EXPECT_EQ(!rec::First(s.events, "launcher"), !launcher);
    return s;
}

const char kNoLauncher[] =
    "drawdist: early probe - no Dravik' launcher in this process, so no map mod can be loaded: the remembered "
    "traffic_conflict_seen is ignored this session (the 5-second read clears it).";
const char kStillRetail[] =
    "drawdist: early probe - launcher present, ctor site still retail after 400 ms: no map mod detected at startup.";
const char kUntouched[] = "drawdist: startup check - ped and traffic code untouched by other mods; those features install.";

std::string Rewritten(const char* manager, const char* address, const char* standsDown)
{
    return std::string("drawdist: startup check - another mod has already rewritten ") + manager +
           " code (first difference from Quorbell.exe at " + address + "). " + standsDown +
           " stands down this launch; it is checked again every launch.";
}

const char kTraffic[] = "The traffic pool, cap and ring extension";
const char kPeds[] = "Ped density and the ped slot lift";

TEST(ForeignWorld, WithoutTheLauncherTheRememberedFlagIsIgnored)
{
    EXPECT_EQ(Start("traffic_conflict_seen=1\n", false).Drawdist(), std::vector<std::string>{kNoLauncher});
    EXPECT_EQ(Start("", false).Drawdist(), std::vector<std::string>{}) << "nothing remembered, nothing to say";
    EXPECT_EQ(Start("foreign_world=0\ntraffic_conflict_seen=1\n", false).Drawdist(), std::vector<std::string>{})
        << "declared: no probe";
}

TEST(ForeignWorld, TheLauncherRewritingTheConstructorSiteIsSeenBeforeTheCodeCheck)
{
    const Startup s = Start("", true, "--hacks-ctor-ms 150");
    const auto ctor = rec::First(s.hacks, "ctor");
    ASSERT_TRUE(ctor);
    // through the library's own imports, as the launcher writes
    const auto write = rec::First(s.hacks, "write");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->Get("addr"), "0049B4F0");
    EXPECT_EQ(write->Num("n"), 7u);
    EXPECT_EQ(write->Get("via"), "WriteProcessMemory");
    EXPECT_EQ(write->Get("ok"), "1");
    const auto lines = s.Drawdist();
    ASSERT_EQ(lines.size(), 1u) << "no code check after an early-probe verdict";
    const std::string prefix = "drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site within ";
    const std::string suffix =
        " ms of start (C7 46 6C 00 00 C8 43): another mod owns this world. Peds, the ped slot lift and the traffic pool "
        "stand down BEFORE installing, on this launch too.";
    ASSERT_GT(lines[0].size(), prefix.size() + suffix.size());
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
    const std::string ms = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - suffix.size());
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    EXPECT_LE(atoi(ms.c_str()), 400);
    // the host's own record of the site as the launcher left it, and the world it built
    const auto sites = rec::WithTag(s.events, "level_sites");
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].Get("ctor_site"), "C7466C00004843");
    EXPECT_EQ(sites[1].Get("ctor_site"), "C7466C0000C843");
    const auto scene = rec::First(s.events, "worldscene");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->Get("draw_dist"), "400.0");
}

TEST(ForeignWorld, TheCodeCheckNamesTheFirstRangeAnotherModChanged)
{
    const struct {
        const char* name;
        const char* debug;
        const char* poke;  // the byte Hacks.dll changes
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing changed", "", nullptr, {kStillRetail, kUntouched}},
        {"a VehicleCentral byte", "", "4DA000", {kStillRetail, Rewritten("VehicleCentral", "004DA000", kTraffic)}},
        {"the last VehicleCentral byte", "", "4DBBFF", {kStillRetail, Rewritten("VehicleCentral", "004DBBFF", kTraffic)}},
        {"just past VehicleCentral", "", "4DBC00", {kStillRetail, kUntouched}},
        {"a TrafficManager byte", "", "500010", {kStillRetail, Rewritten("TrafficManager", "00500010", kTraffic)}},
        {"a PedestrianManager byte", "", "503FF0", {kStillRetail, Rewritten("PedestrianManager", "00503FF0", kPeds)}},
        {"remembered, retail", "traffic_conflict_seen=1\n", nullptr,
         {"drawdist: early probe - launcher present, ctor site still retail after 400 ms: no map mod detected at startup - "
          "the remembered traffic_conflict_seen is ignored this session.",
          kUntouched}},
        {"declared retail: the code check alone", "foreign_world=0\n", "4DA000",
         {Rewritten("VehicleCentral", "004DA000", kTraffic)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Startup s = Start(c.debug, true, c.poke ? std::string("--hacks-poke ") + c.poke : "");
        if (c.poke) {
            const auto poke = rec::First(s.hacks, "poke");
            ASSERT_TRUE(poke);
            EXPECT_EQ(poke->Get("ok"), "1");
            EXPECT_EQ(poke->Get("addr"), std::string("00") + c.poke);
        }
        EXPECT_EQ(s.Drawdist(), c.lines);
    }
}

}  // namespace
