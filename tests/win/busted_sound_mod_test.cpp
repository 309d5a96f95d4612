// Level 7's busted sound with the companion mod: the stand-in launcher loaded and the mod ticked
// in its registry, the mod's sounds (busted_halloween among them) join the game's sound bank, and
// a bust on Level 7 asks for the mod's sound, which then plays. Every test of this binary holds
// the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record_checks.h"

namespace {

TEST(BustedSoundMod, WithTheModLevelSevensBustPlaysItsSound)
{
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    for (const int level : {7, 1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        harness::GameDir dir;
        ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
        ASSERT_TRUE(dir.CopyModelsModIn());
        const game::Play p = game::Run(dir, "", "--frames 5 --sound-level " + std::to_string(level) + " --busted 3 ");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        const auto models = rec::First(p.events, "models");
        ASSERT_TRUE(models);
        EXPECT_EQ(models->Get("enabled"), "1");
        const auto sounds = p.Tagged("sound");
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].Get("name"), level == 7 ? outside::kBustedSoundName : "busted");
        EXPECT_EQ(sounds[0].Get("played"), "1") << "the mod's sound is in the bank";
        EXPECT_EQ(sounds[0].Get("values"), "1");
        EXPECT_EQ(p.CountStarting("[bustedsnd] busted on Level 7, but"), 0);
        EXPECT_TRUE(p.Logged(std::string("[bustedsnd] session: busted 1 time(s); Level 7's sound played ") +
                             (level == 7 ? "1" : "0") + " time(s), 0 left to the game (no Models mod)."));
    }
}

}  // namespace
