// The pedestrian cap in another mod's world, which looks for the outside launcher's enabled map
// mods in the registry: a mod with FCM in its name keeps the raised cap. The launcher's keys are
// in the run's shared Wine prefix: this binary's tests hold the registry's ctest lock.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population_session.h"

namespace {

using popsession::LevelAt;
using popsession::Play;
using popsession::Session;

constexpr char kForeign[] = "foreign_world=0\ntraffic_conflict_seen=1\ntraffic_max=5\nped_max=14\n";

// The launcher's list of enabled mods for the length of a test.
class EnabledMods {
public:
    explicit EnabledMods(const std::vector<std::string>& names)
    {
        EXPECT_TRUE(registry_.WriteEnabledModsKey());
        for (const auto& n : names) EXPECT_TRUE(registry_.WriteEnabledMod(n.c_str(), REG_SZ, "1", 2));
    }

private:
    harness::LauncherRegistry registry_;
};

TEST(LauncherMods, AnFcmMapModKeepsTheRaisedCapInAnotherModsWorld)
{
    EnabledMods mods({"Better Cars", "my fcM Full Game Plus", "Zoo Crowds"});
    const Session s = Play({kForeign, "--frames 200" + LevelAt(5)});
    EXPECT_TRUE(s.Logged(
        "[peds] another mod owns the world: 'my fcM Full Game Plus' is enabled in the launcher - its name has FCM in it, and "
        "Fully Connected Map is measured with the full pedestrian pool (FCM Full Game Plus 2026-10-20: 20 pedestrians, "
        "mpCharacter peak 58 of 64) - keeping ped_max 14. Any other map mod gets the vanilla seven."))
        << testing::PrintToString(s.Starting("[peds]"));
    EXPECT_EQ(s.Peak("peds"), 14) << "nor does the spawn decision cut it";
    const auto peak = s.Starting("[peds] map mod session: the character list peaked at ");
    ASSERT_EQ(peak.size(), 1u);
    EXPECT_NE(peak[0].find("(full pedestrian pool)"), std::string::npos) << peak[0];
}

TEST(LauncherMods, AnyOtherMapModGetsTheVanillaSevenUnlessPedCapIsAllowed)
{
    EnabledMods mods({"Better Cars", "F C M"});
    {
        const Session s = Play({kForeign, "--frames 200" + LevelAt(5)});
        EXPECT_TRUE(s.Logged("[peds] another mod owns the world (remembered flag or startup probe): ped_max 14 -> 7 at install, "
                             "so the pool and the spawn radii are vanilla too - not just the live cap. Add PedCap to [debug] "
                             "foreign_allow to keep it."));
        EXPECT_EQ(s.Peak("peds"), 7);
        EXPECT_EQ(s.Peak("in_manager"), 7);
    }
    {
        const Session s = Play({std::string(kForeign) + "foreign_allow=PedCap\n", "--frames 200" + LevelAt(5)});
        EXPECT_TRUE(s.Logged("[peds] another mod owns the world, but foreign_allow names PedCap - keeping ped_max 14. 2026-08-19 "
                             "measured mpCharacter 59-61/64 against a map mod that loads its own cast; FCM Vanilla does not load "
                             "one. Watch the mpCharacter peak."));
        EXPECT_EQ(s.Peak("peds"), 14);
    }
}

}  // namespace
