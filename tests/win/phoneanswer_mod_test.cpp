// Phone-booth answering machines with the companion mod active (the launcher's Hacks.dll and
// "Veltra Models" enabled in its registry): the car out chosen again with its owner in it asks
// for the owner's conversation from the mod's table, then cancels the game's reply lines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "dialogue_keys.h"
#include "game_session.h"

namespace {

using dialog_keys::Hash64;
using dialog_keys::Hex16;
using dialog_keys::Hex8;
using dialog_keys::Key;

TEST(PhoneAnswerModSession, TheCarOutWithItsOwnerReachesTheAnsweringMachineAndTheReplyIsNotHeard)
{
    harness::LauncherRegistry registry;
    ASSERT_TRUE(registry.EnableModelsMod());
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn(outside::kHacksModule));
    ASSERT_TRUE(dir.CopyModelsModIn());
    const game::Play p = game::Run(dir, "[gameplay]\nanswer_machine=1\n",
                                   "--realtime --frame-ms 16 --dialog 1:231 --line 252:100 --line-key ansdlq:200 "
                                   "--frames 10 --car-out dalqu_v --booth 4:0");
    ASSERT_TRUE(p.Ended());
    const auto models = rec::First(p.events, "models");
    ASSERT_TRUE(models.has_value());
    ASSERT_EQ(models->Get("enabled"), "1") << "the launcher applied the companion mod";
    const auto records = p.Tagged("dialog_record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Get("event"), "293");
    EXPECT_EQ(records[0].Get("key"), Hex8(Key("ansdlq")));
    EXPECT_EQ(records[0].Get("s1"), Hex16(Hash64("dalquin")));
    EXPECT_EQ(records[0].Get("s2"), Hex16(Hash64("adalquin")));
    // 293, then 238, then the game's reply asked for and not played.
    std::vector<std::string> order;
    for (const auto& e : p.Tagged("dialog"))
        if (e.Get("n") == "4") order.push_back(e.Get("event"));
    EXPECT_EQ(order, (std::vector<std::string>{"293", "238", "252"}));
    const auto plays = p.Tagged("dialog_play");
    ASSERT_EQ(plays.size(), 1u) << "the answering machine, not the reply";
    EXPECT_EQ(plays[0].Get("key"), Hex8(Key("ansdlq")));
    EXPECT_EQ(p.Tagged("dialog_cancelled").size(), 1u);
    EXPECT_EQ(p.Count("[phoneanswer] dalqu_v picked again with its owner in it: conversation \"ansdlq\" asked for (the "
                      "game's own reply lines cancelled); queue playing before 0, after 1."),
              1);
}

}  // namespace
