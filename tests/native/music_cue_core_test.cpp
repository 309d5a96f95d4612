// The found-card cue's machine over the music event table and the exit sting's timing rules.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/music_core.h"

namespace {

TEST(MusicKeyHash, GivesTheHostsKeysOfItsEventNames)
{
    struct Case {
        const char* name;
        uint32_t key;
    };
    const Case cases[] = {
        {"OF_Observatory", 0xCFCAFC92u},
        {"OF_found_card_dovan", 0x60011F2Eu},
        {"OF_Cryptic_Stash", 0xB15C8BD6u},
        {"ZIzid_FE_Crossfade", 0xFE1AF555u},
        {"", 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(MusicKeyHash(c.name), c.key) << c.name;
    // Capitals fold onto small letters. The host compares its characters signed: a byte from
    // 0x80 up is below 'a' too, and its shift wraps within the byte.
    EXPECT_EQ(MusicKeyHash("OF_OBSERVATORY"), 0xCFCAFC92u);
    EXPECT_EQ(MusicKeyHash("\xF0"), 0x10u);
    EXPECT_EQ(MusicKeyHash("a\xE0"), 97u * 31u + 0u);
}

TEST(MusicEventTable, RowsAreTwelveBytesFromTheTable)
{
    EXPECT_EQ(MusicRowValue(kRowFoundCard), 0x64ECE0u);
    EXPECT_EQ(MusicRowKey(kRowObservatory), 0x64ED48u);
    EXPECT_EQ(MusicRowValue(kRowObservatory), 0x64ED4Cu);
    EXPECT_EQ(MusicRowName(kRowCrypticStash), 0x64ED38u);
    EXPECT_EQ(MusicRowKey(kRowCrypticStash), 0x64ED3Cu);
}

// ---- the card machine: frames of (row 16, row 25, switch) and what each frame does

struct Frame {
    int32_t r16, r25;
    bool on;
    bool write;
    int32_t value;
    bool report;
    int state;
};

void Play(DovanCardMachine& m, const std::vector<Frame>& frames, int32_t* row16)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // Row 16 as the host holds it this frame: the test's own value, or what we wrote before.
        const int32_t r16 = f.r16 == INT32_MIN ? *row16 : f.r16;
        const DovanCardStep s = StepDovanCard(m, r16, f.r25, f.on);
        EXPECT_EQ(s.write, f.write) << "frame " << i;
        if (s.write) {
            EXPECT_EQ(s.value, f.value) << "frame " << i;
            *row16 = s.value;
        } else {
            *row16 = r16;
        }
        EXPECT_EQ(s.report, f.report) << "frame " << i;
        if (s.report) {
            EXPECT_EQ(s.state, f.state) << "frame " << i;
        }
    }
}
constexpr int32_t kAsWritten = INT32_MIN;  // row 16 as the previous frame left it

TEST(DovanCardMachine, SwitchedOffWhileAppliedPutsTheRetailEventBackOnTheNextFrame)
{
    DovanCardMachine m;
    DovanCardKeyIn(m, 0, 0);
    int32_t row16 = 0;
    Play(m,
         {
             {7, 12, true, true, 12, true, 1},           // the first load resolved the cue
             {kAsWritten, 12, true, false, 0, false, 1},  // kept, no second write
             {kAsWritten, 12, false, true, 7, true, 0},   // off: retail back, "off (toggle)"
             {kAsWritten, 12, false, false, 0, false, 0},
             {kAsWritten, 12, true, true, 12, true, 1},   // on again
         },
         &row16);
    EXPECT_EQ(m.applications, 2u);
}

TEST(DovanCardMachine, MusicWithoutTheCueReportsItOnceAndLeavesRow16Alone)
{
    DovanCardMachine m;
    DovanCardKeyIn(m, 0, 0);
    int32_t row16 = 0;
    Play(m,
         {
             {5, -1, true, false, 0, true, -1},
             {5, -1, true, false, 0, false, -1},
             {5, -1, false, false, 0, false, -1},
         },
         &row16);
    EXPECT_EQ(row16, 5);
    EXPECT_EQ(m.applications, 0u);
}

TEST(DovanCardMachine, AReloadThatPutsRow16BackIsAppliedAgain)
{
    DovanCardMachine m;
    DovanCardKeyIn(m, 0, 0);
    int32_t row16 = 0;
    Play(m,
         {
             {7, 12, true, true, 12, true, 1},
             {kAsWritten, 12, true, false, 0, false, 1},
             {7, 12, true, true, 12, false, 1},   // the host resolved row 16 anew: retail again
             {9, 14, true, true, 14, false, 1},   // another level's music
             {kAsWritten, 14, false, true, 9, true, 0},  // its own retail index goes back
         },
         &row16);
    EXPECT_EQ(m.applications, 3u);
}

TEST(DovanCardMachine, AKeyPutInAfterALoadActsFromTheNextLoad)
{
    DovanCardMachine m;
    // Music had loaded: row 25 holds OF_Observatory's index, not the Dovan cue's.
    DovanCardKeyIn(m, 7, 3);
    EXPECT_FALSE(m.loadSeen);
    int32_t row16 = 7;
    Play(m,
         {
             {7, 3, true, false, 0, false, 0},
             {7, 3, true, false, 0, false, 0},
             {8, 12, true, true, 12, true, 1},  // the next load resolved the new key
         },
         &row16);
    // A table with no music yet (both 0) follows the key at once.
    DovanCardMachine fresh;
    DovanCardKeyIn(fresh, 0, 0);
    EXPECT_TRUE(fresh.loadSeen);
    // Either row resolved means a load happened: OF_Observatory's own index may be 0.
    for (const auto& rows : {std::pair<int32_t, int32_t>{0, 5}, {5, 0}, {-1, -1}}) {
        DovanCardMachine loaded;
        DovanCardKeyIn(loaded, rows.first, rows.second);
        EXPECT_FALSE(loaded.loadSeen) << rows.first << ", " << rows.second;
    }
}

// ---- the pick log

TEST(MusicPick, CountsOnlyPoolsOfSixAndFour)
{
    struct Case {
        uint32_t value, pool;
        bool counted;
        uint32_t index;
        const char* note;
    };
    const Case cases[] = {
        {0, 0, false, 0, ""},
        {17, 5, false, 0, ""},
        {17, 6, true, 5, "  = Dovan reward (if this is the card pool)"},
        {16, 6, true, 4, "  = Dovan reward (if this is the card pool)"},
        {15, 6, true, 3, "  = tuba (if this is the card pool)"},
        {0x7FFF, 4, true, 3, ""},
        {8, 4, true, 0, ""},
    };
    for (const Case& c : cases) {
        MusicPick p{};
        ASSERT_EQ(ClassifyMusicPick(c.value, c.pool, &p), c.counted) << c.value << " of " << c.pool;
        if (!c.counted) continue;
        EXPECT_EQ(p.pool, c.pool);
        EXPECT_EQ(p.index, c.index) << c.value << " of " << c.pool;
        EXPECT_STREQ(p.note, c.note) << c.value << " of " << c.pool;
    }
}

// ---- the sting

TEST(ExitSting, HoldsOnlyTheFrontEndEventsThatWouldCutIt)
{
    std::vector<int> held;
    for (int e = -1; e < 64; ++e)
        if (IsStingHeldEvent(e)) held.push_back(e);
    EXPECT_EQ(held, (std::vector<int>{3, 9, 10, 15, 39}));
    EXPECT_FALSE(IsStingHeldEvent(kStingEvent)) << "the sting's own event passes";
}

TEST(ExitSting, PlaysFor3700MsFromANonZeroMarkAcrossTheTickWrap)
{
    EXPECT_FALSE(IsStingPlaying(0, 5));
    EXPECT_TRUE(IsStingPlaying(1000, 1000));
    EXPECT_TRUE(IsStingPlaying(1000, 4699));
    EXPECT_FALSE(IsStingPlaying(1000, 4700));
    EXPECT_TRUE(IsStingPlaying(0xFFFFFF00u, 0x100u)) << "512 ms across the wrap";
    EXPECT_EQ(StingStartMark(0), 1u);
    EXPECT_EQ(StingStartMark(77), 77u);
    uint32_t ms = 0;
    EXPECT_FALSE(StingOver(1000, 4699, false, &ms));
    EXPECT_TRUE(StingOver(1000, 4700, false, &ms));
    EXPECT_EQ(ms, 3700u);
    EXPECT_FALSE(StingOver(1000, 2599, true, &ms));
    EXPECT_TRUE(StingOver(1000, 2600, true, &ms));
    EXPECT_EQ(ms, 1600u);
}

TEST(ExitSting, CrossfadesOnlyOnAHeldThreeWithTheMarkerSeen)
{
    struct Case {
        bool done, failed;
        int32_t atKey;
        int held;
        int32_t row24;
        bool crossfade;
    };
    const Case cases[] = {
        {true, false, 0, 3, 6, true},     // key in before any load: seen at once
        {true, false, 0, 9, 6, false},    // not a 3
        {true, false, 0, -1, 6, false},   // nothing held
        {true, false, 0, 3, -1, false},   // this music has no marker
        {false, false, 0, 3, 6, false},   // no key
        {true, true, 0, 3, 6, false},     // the key failed
        {true, false, 4, 3, 4, false},    // key after a load: row 24 still the old event's
        {true, false, 4, 3, 6, true},     // a load since: the marker resolved
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        CrossfadeMarker m;
        CrossfadeKeyIn(m, c.atKey);
        m.done = c.done;
        m.failed = c.failed;
        EXPECT_EQ(StingCrossfades(m, c.held, c.row24), c.crossfade) << "case " << i;
    }
    // Once seen it stays seen, also when a later music resolves the marker to the old value.
    CrossfadeMarker m;
    CrossfadeKeyIn(m, 4);
    EXPECT_FALSE(StingCrossfades(m, -1, 6)) << "nothing held yet";
    EXPECT_TRUE(StingCrossfades(m, 3, 4));
}

}  // namespace
