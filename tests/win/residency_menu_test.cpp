// The menu's switches of whole-map residency and the landmark pins in-process: what a change
// logs at once, and what the next level's heap then switches. This binary carries the host's
// layout; each test runs in a process of its own, so the feature's state starts fresh.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "world/residency.h"

namespace {

// Compares whole lines, so an expected text has to match down to its last full stop. Where a
// prefix is enough, or the number of occurrences matters, the tests call CountStarting instead.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(ResidencyMenu, TheWholeMapAskedWithoutTheLaunchKeysWaitsForARestart)
{
    // Neither force_load_all nor keep_all_zones is set, and that alone makes CanResideWholeMap
    // answer false below.
    hostmem::LoadIni("[debug]\nlog=1\nresidency_prepare=0\n");
    hostmem::LogCapture log;
    InstallResidencyKeys();
    EXPECT_FALSE(CanResideWholeMap());
    SetWholeMapResidency(true);
    SetWholeMapResidency(true);  // the same again: nothing
    ResidencyOnLevelHeap();
    ResidencyOnZoneFile('1');
    // A launched force-load sends its request on the second tick after a level's first zone file,
    // so four ticks would be enough for one to show up in the log.
    for (int i = 0; i < 4; ++i) TickForceLoadStep();
    EXPECT_FALSE(IsWholeMapResident());
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[residency] whole-map residency requested ON - applies at the next level "
                                            "load ONLY after a restart (not launched with force_load_all and "
                                            "keep_all_zones)."),
              1u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[forceload]"), 0u) << "nothing asked for";
}

TEST(ResidencyMenu, LaunchedWithBothKeysTheSwitchActsAtTheNextLevel)
{
    hostmem::LoadIni("[debug]\nlog=1\nforce_load_all=1\nkeep_all_zones=1\n");
    hostmem::LogCapture log;
    InstallResidencyKeys();
    EXPECT_EQ(InstallResidencyMode(true), std::string("BY NAME (draw gate sees dumps)"));
    ASSERT_TRUE(CanResideWholeMap());
    ResidencyOnLevelHeap();
    EXPECT_TRUE(IsWholeMapResident());
    EXPECT_TRUE(IsWholeMapByName());
    SetWholeMapResidency(false);
    // SetWholeMapResidency only records what is wanted. ResidencyOnLevelHeap puts it into force,
    // so a level keeps the mode it began with.
    EXPECT_TRUE(IsWholeMapResident()) << "until the next level";
    ResidencyOnLevelHeap();
    EXPECT_FALSE(IsWholeMapResident());
    EXPECT_FALSE(IsWholeMapByName()) << "its dumps go ahead";
    SetWholeMapResidency(true);
    ResidencyOnLevelHeap();
    EXPECT_TRUE(IsWholeMapResident());
    EXPECT_TRUE(IsWholeMapByName());
    const auto lines = log.Lines();
    // Each switch leaves two lines: one when it is asked for, one when the next level heap takes
    // it up.
    EXPECT_TRUE(Has(lines, "[residency] whole-map residency requested off - applies at the next level load."));
    EXPECT_TRUE(Has(lines, "[residency] this level: force-load off, zone dumps vanilla."));
    EXPECT_TRUE(Has(lines, "[residency] whole-map residency requested ON - applies at the next level load."));
    EXPECT_TRUE(Has(lines, "[residency] this level: force-load ON, zone dumps SUPPRESSED (whole map held)."));
}

TEST(ResidencyMenu, TheLandmarkRowOffLeavesTheNextLevelsPinsOut)
{
    hostmem::LoadIni("[debug]\nlog=1\nresidency_prepare=0\npin_zones=l1z4\npin_points=1 2 3\n");
    hostmem::LogCapture log;
    InstallResidencyKeys();
    InstallZonePinSetUp(true, "ON", true, true);
    // The hold exists because pin_points is given; with pin_zones alone, as in the last test,
    // there is none.
    EXPECT_TRUE(HasLandmarkHold());
    EXPECT_TRUE(IsLandmarkHoldOn()) << "pin_hold_nodes as shipped";
    // The pin is written as l1z4, yet it matches the name with its folder and extension here, and
    // without the folder further down.
    EXPECT_TRUE(IsPinnedZoneName("art\\l1z4.p3d"));
    SetLandmarkHold(false);
    EXPECT_TRUE(IsPinnedZoneName("art\\l1z4.p3d")) << "until the next level";
    ResidencyOnLevelHeap();
    EXPECT_FALSE(IsPinnedZoneName("art\\l1z4.p3d"));
    ResidencyOnZoneFile('1');
    // Pins are asked for some 600 ticks after a level's first zone file. Running 700 makes the
    // missing "requesting" line below proof that the pins are off, not merely late.
    for (int i = 0; i < 700; ++i) TickZonePinsStep();
    SetLandmarkHold(true);
    ResidencyOnLevelHeap();
    EXPECT_TRUE(IsPinnedZoneName("l1z4.p3d"));
    const auto lines = log.Lines();
    // The node hold reacts to the switch at once, while the zone pins wait for the next level
    // load.
    EXPECT_TRUE(Has(lines, "[hold] landmark node hold off; zone pins follow at the next level load"));
    EXPECT_TRUE(Has(lines, "[pin] this level: landmark zone pins off - zones stream as vanilla (Fixes > Landmark Pop-out)."));
    EXPECT_TRUE(Has(lines, "[pin] this level: landmark zone pins ON (Fixes > Landmark Pop-out)."));
    EXPECT_EQ(hostmem::CountStarting(lines, "[pin] level 1: requesting"), 0u) << "no pin asked for on that level";
    EXPECT_EQ(hostmem::CountStarting(lines, "[pin] RenderManager identity"), 0u);
}

TEST(ResidencyMenu, ZonePinsAloneHoldNoLandmark)
{
    hostmem::LoadIni("[debug]\nlog=1\nresidency_prepare=0\npin_zones=l1z4\n");
    InstallResidencyKeys();
    EXPECT_FALSE(HasLandmarkHold()) << "the row reads n/a";
    EXPECT_FALSE(IsLandmarkHoldArmed());
}

}  // namespace
