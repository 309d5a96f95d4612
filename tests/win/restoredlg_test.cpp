// Restored dialogue sequencing in the stand-in game with the real DLL. The stand-in's
// coordinator plays what the scenario gives lines to (--line for a bark, --line-key for a
// conversation by its key), each for its length; a conversation that starts while another plays
// cuts it. The record says what the player hears: every conversation started ("dialog_play")
// and ended ("dialog_end": of itself, or cut), with the clock, and every record the host's
// HandleEvent got with a line ("dialog_record": its key and speakers).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogue_keys.h"
#include "game_session.h"

namespace {

using dialog_keys::Hash64;
using dialog_keys::Hex16;
using dialog_keys::Hex8;
using dialog_keys::Key;

// Level 1 loaded before the lines, the coordinator captured by a first event that has no line.
std::string Level(int level)
{
    return "--realtime --frame-ms 16 --level-at 1 --zone-load 1:art\\l" + std::to_string(level) + "z1 --dialog 2:231 ";
}

std::vector<rec::Event> Plays(const game::Play& p)
{
    return p.Tagged("dialog_play");
}

const rec::Event* EndOf(const game::Play& p, const std::string& id, std::vector<rec::Event>& keep)
{
    keep = p.Tagged("dialog_end");
    for (const auto& e : keep)
        if (e.Get("id") == id) return &e;
    return nullptr;
}

double Ms(const rec::Event& e)
{
    return std::stod(e.Get("t_ms"));
}

// A scripted line that comes while a bark plays is held and heard once the bark has ended of
// itself, in every runtime mode: the mode B frame's list and, outside it, the call before the
// single host update release it.
TEST(RestoreDlgSession, AScriptedLineDuringABarkIsHeardAfterTheBarkEnds)
{
    for (const char* mode : {"B", "off", "A"}) {
        SCOPED_TRACE(mode);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, std::string("[mode]\nactive=") + mode + "\n",
                                       Level(1) + "--frames 6 --line 192:500 --line-key intro:200 --dialog 4:192 "
                                                  "--dialog 5:293:intro --until dialog:ended:2");
        ASSERT_TRUE(p.Ended());
        const auto plays = Plays(p);
        ASSERT_EQ(plays.size(), 2u);
        EXPECT_EQ(plays[0].Get("event"), "192");
        EXPECT_EQ(plays[1].Get("event"), "293");
        EXPECT_EQ(plays[1].Get("key"), Hex8(Key("intro")));
        std::vector<rec::Event> ends;
        const rec::Event* bark = EndOf(p, plays[0].Get("id"), ends);
        ASSERT_NE(bark, nullptr);
        EXPECT_EQ(bark->Get("how"), "ended") << "the bark was not cut";
        EXPECT_GE(Ms(plays[1]), Ms(*bark)) << "the line starts once the bark is over";
        EXPECT_EQ(p.Count("[restoredlg] a scripted line (key " + Hex8(Key("intro")) + ") waits for the line now playing."), 1);
    }
}

// Two lines in a row during a bark: the second sends the first (which cuts the bark) and is held
// itself; both are heard in their order, neither cut.
TEST(RestoreDlgSession, TwoScriptedLinesDuringABarkAreBothHeardInTheirOrder)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(2) + "--frames 6 --line 192:400 --line-key first:150 --line-key "
                                                        "second:150 --dialog 4:192 --dialog 5:293:first "
                                                        "--dialog 6:293:second --until dialog:ended:3");
    ASSERT_TRUE(p.Ended());
    const auto plays = Plays(p);
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[1].Get("key"), Hex8(Key("first")));
    EXPECT_EQ(plays[2].Get("key"), Hex8(Key("second")));
    EXPECT_EQ(plays[1].Get("n"), "6") << "the second line sent the first";
    std::vector<rec::Event> ends;
    for (size_t i = 0; i < plays.size(); ++i) {
        const rec::Event* end = EndOf(p, plays[i].Get("id"), ends);
        ASSERT_NE(end, nullptr) << i;
        EXPECT_EQ(end->Get("how"), i == 0 ? "cut" : "ended") << i;
    }
}

// A destroy line cuts the bark that plays; a bark asked for while the destroy line plays is never
// heard, and the destroy line plays to its end.
TEST(RestoreDlgSession, ADestroyLineReplacesABarkAndABarkDuringItIsNotHeard)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(1) + "--frames 8 --line 192:3000 --line 193:3000 --line-key "
                                                        "casbah:400 --dialog 4:192 --dialog 5:293:casbah "
                                                        "--dialog 7:193 --until dialog:ended:2");
    ASSERT_TRUE(p.Ended());
    const auto plays = Plays(p);
    ASSERT_EQ(plays.size(), 2u) << "the second bark never plays";
    EXPECT_EQ(plays[0].Get("event"), "192");
    EXPECT_EQ(plays[1].Get("key"), Hex8(Key("casbah")));
    std::vector<rec::Event> ends;
    const rec::Event* bark = EndOf(p, plays[0].Get("id"), ends);
    ASSERT_NE(bark, nullptr);
    EXPECT_EQ(bark->Get("how"), "cut");
    const rec::Event* destroy = EndOf(p, plays[1].Get("id"), ends);
    ASSERT_NE(destroy, nullptr);
    EXPECT_EQ(destroy->Get("how"), "ended");
    EXPECT_EQ(p.Count("[restoredlg] a destroy line (key " + Hex8(Key("casbah")) + ") replaces the bark now playing."), 1);
    EXPECT_EQ(p.Count("[restoredlg] a bark (event 0C1) asked for during a destroy line - dropped."), 1);
}

// Leaving the level while a line is held drops it: the bark ends (300 ms, well within the 60
// frames of 16 ms), and nothing more plays.
TEST(RestoreDlgSession, LeavingTheLevelDropsTheHeldLine)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Level(3) + "--frames 60 --line 192:300 --line-key intro:100 --dialog 4:192 "
                                                        "--dialog 5:293:intro --level-heap 6 --until dialog:ended:1");
    ASSERT_TRUE(p.Ended());
    const auto plays = Plays(p);
    ASSERT_EQ(plays.size(), 1u) << "only the bark";
    EXPECT_EQ(plays[0].Get("event"), "192");
    EXPECT_EQ(p.CountStarting("[restoredlg] session: 0 scripted line(s) played at once, 1 waited for a line to end (0 hit "
                              "the time limit, 1 could not be sent)"),
              1);
}

// A pickup's conversation in level 4 is given Tovia as its second speaker; with the art switch
// off it keeps its one speaker. The first stays the host's.
TEST(RestoreDlgSession, ALevelFourPickupCarriesThePlayerAsItsSecondSpeaker)
{
    const uint64_t first = 0x0123456789ABCDEFull;
    const struct {
        const char* ini;
        uint64_t second;
    } cases[] = {
        {"", Hash64("tovia")},
        {"[art]\nrestored_dialogue=0\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, Level(4) + "--frames 5 --pickup 4:" + Hex16(first));
        ASSERT_TRUE(p.Ended());
        const auto records = p.Tagged("dialog_record");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Get("key"), Hex8(Key("ketchup")));
        EXPECT_EQ(records[0].Get("s1"), Hex16(first));
        EXPECT_EQ(records[0].Get("s2"), Hex16(c.second));
    }
}

// With the art switch off a scripted line during a bark goes to the host as it came: it cuts the
// bark at once.
TEST(RestoreDlgSession, WithTheArtSwitchOffAScriptedLineIsNotHeld)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[art]\nrestored_dialogue=0\n",
                                   Level(1) + "--frames 6 --line 192:2000 --line-key intro:100 --dialog 4:192 "
                                              "--dialog 5:293:intro --until dialog:ended:2");
    ASSERT_TRUE(p.Ended());
    const auto plays = Plays(p);
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[1].Get("n"), "5") << "asked and heard in the same frame";
    std::vector<rec::Event> ends;
    const rec::Event* bark = EndOf(p, plays[0].Get("id"), ends);
    ASSERT_NE(bark, nullptr);
    EXPECT_EQ(bark->Get("how"), "cut");
}

// Each byte of the pickup copy another build may hold (here an equal encoding of its address):
// the Part's line, nothing written, and the pickup keeps the host's one speaker. The last two of
// the thirteen bytes replaced are compared too.
TEST(RestoreDlgSession, APickupSiteNotAsRetailIsLeftAsItCame)
{
    for (const char* poke : {"45997B:64", "45997F:64"}) {
        SCOPED_TRACE(poke);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", Level(4) + "--frames 5 --poke " + poke + " --pickup 4:" + Hex16(42));
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count("[restoredlg] CollectibleObjective::Collect at 00459974 does not match retail - the ketchup "
                          "conversation stays silent."),
                  1);
        EXPECT_EQ(p.CountStarting("[restoredlg] installed at "), 0);
        const auto records = p.Tagged("dialog_record");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Get("s1"), Hex16(42));
        EXPECT_EQ(records[0].Get("s2"), Hex16(0));
    }
}

}  // namespace
