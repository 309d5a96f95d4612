// The reward cars' rules: the save readers over a save laid out byte by byte as the host's, the
// slot schemes, the booth pictures' verdict, the completion figure and the tick's sync table.
#include "gameplay/cars_core.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace cars;

struct Save {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSaveBytes, 0);

    // A wager value of 0 counts as won, so a save left all zero would report wagers won on every
    // level.
    Save()
    {
        // every wager race not won: -1
        for (int level = 0; level < 7; ++level) Wager(level + 1, -1);
    }
    // Levels count from 1 and take 620 bytes each, so Level(7) starts at 6 x 620 = 3720. The
    // number is not checked.
    uint8_t* Level(int level) { return bytes.data() + (level - 1) * 620; }
    void Mission(int level, int index, const char* name, uint8_t done)
    {
        // Eight records of 32 bytes end at 136 + 256 = 392, where the races begin. An index of 8
        // would write into the first race.
        uint8_t* m = Level(level) + 136 + index * 32;
        memset(m, 0, 16);
        const size_t length = strlen(name);
        // A name of 16 or more characters fills the field and leaves no NUL, so a reader must stop
        // after 16 bytes by itself.
        memcpy(m, name, length < 16 ? length : 16);
        m[16] = done;
    }
    void Race(int level, int race, uint8_t done) { Level(level)[392 + race * 32 + 16] = done; }
    void Wager(int level, int32_t v) { memcpy(Level(level) + 548, &v, 4); }
    // count is given apart from names, so a test can claim more or fewer records than it writes.
    // Sixty records of 24 bytes fill the 0x5A0 bytes before the count; further names would run
    // into it. Records not named keep their old bytes.
    void Cars(const std::vector<const char*>& names, uint32_t count)
    {
        for (size_t i = 0; i < names.size(); ++i) {
            uint8_t* r = bytes.data() + 0x111C + i * 24;
            memset(r, 0, 24);
            memcpy(r, names[i], strnlen(names[i], 16));
        }
        memcpy(bytes.data() + 0x111C + 0x5A0, &count, 4);
    }
    const uint8_t* data() const { return bytes.data(); }
};

TEST(CarsSave, TheLayoutIsTheHostsSheet)
{
    // the car count lies 0x5A0 past the table, the last field the readers need
    EXPECT_EQ(kCarCountAt, 0x16BCu);
    EXPECT_EQ(kSaveBytes, 0x16C0u);
}

TEST(CarsSave, CarTableFindsTheCarByItsFirstSixteenCharacters)
{
    Save s;
    s.Cars({"famil_v", "oldwR_v", "tt"}, 3);
    EXPECT_EQ(CarInTable(s.data(), "oldwR_v"), 1);
    EXPECT_EQ(CarInTable(s.data(), "tt"), 1);
    EXPECT_EQ(CarInTable(s.data(), "redbrick"), 0);
    // a name that only begins like a listed one is not it
    EXPECT_EQ(CarInTable(s.data(), "t"), 0);
    // only the counted records count
    s.Cars({"famil_v", "oldwR_v", "tt"}, 2);
    EXPECT_EQ(CarInTable(s.data(), "tt"), 0);
}

TEST(CarsSave, ACarTableOfMoreThanSixtyIsBadData)
{
    Save s;
    s.Cars({"redbrick"}, 60);
    EXPECT_EQ(CarInTable(s.data(), "redbrick"), 1);
    s.Cars({"redbrick"}, 61);
    // The name is still in the first record, but a count over 60 makes the whole table unusable:
    // -1, as distinct from 0 for a car that is not listed.
    EXPECT_EQ(CarInTable(s.data(), "redbrick"), -1);
}

TEST(CarsSave, TheFinalMissionIsFoundByNameAmongLevelSevensEight)
{
    Save s;
    for (int i = 0; i < 8; ++i) s.Mission(7, i, i == 6 ? "m7" : "mx", 0);
    // 0 means the record was found and is not completed; -1 is kept for no such record.
    EXPECT_EQ(MissionDone(s.data(), 7, "m7"), 0);
    s.Mission(7, 6, "m7", 1);
    EXPECT_EQ(MissionDone(s.data(), 7, "m7"), 1);
    // an "m7" of another level is not Level 7's
    Save other;
    other.Mission(6, 6, "m7", 1);
    EXPECT_EQ(MissionDone(other.data(), 7, "m7"), -1);
    // the eighth record is looked at, a ninth would not be
    Save last;
    last.Mission(7, 7, "m7", 1);
    EXPECT_EQ(MissionDone(last.data(), 7, "m7"), 1);
    // no record named so: -1
    Save none;
    // All eight names begin with "m7" and are marked done, so a comparison by prefix would wrongly
    // give 1.
    for (int i = 0; i < 8; ++i) none.Mission(7, i, "m77", 1);
    EXPECT_EQ(MissionDone(none.data(), 7, "m7"), -1);
}

TEST(CarsSave, RacesAreCountedOverTheSevenLevels)
{
    struct Case {
        const char* name;
        int races;  // street races won, from the first level on
        // Pairs of level and value; a level not listed keeps the -1 from the constructor.
        std::vector<std::pair<int, int32_t>> wagers;
        int extraByteLevel;  // a completed byte of 2 in this level's first race (0: none)
        int won, wagersWon;
        bool bad;
    };
    // Any wager value from 0 up counts as won, so 0 and 12 make two. A completed byte of 2 or a
    // wager of -2 sets bad and adds nothing to the tallies, while the valid entries are still
    // counted.
    const Case cases[] = {
        {"all 21", 21, {}, 0, 21, 0, false},
        {"20", 20, {{3, 0}, {7, 12}}, 0, 20, 2, false},
        {"none", 0, {}, 0, 0, 0, false},
        {"a byte 2", 5, {}, 7, 5, 0, true},
        {"a wager -2", 21, {{4, -2}}, 0, 21, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Save s;
        // Three races to a level: i = 4 is level 2, race 1. With 20 races only the third race of
        // level 7 stays open.
        for (int i = 0; i < c.races; ++i) s.Race(i / 3 + 1, i % 3, 1);
        for (auto [level, v] : c.wagers) s.Wager(level, v);
        if (c.extraByteLevel) s.Race(c.extraByteLevel, 0, 2);
        const RaceTally t = CountRaces(s.data());
        EXPECT_EQ(t.won, c.won);
        EXPECT_EQ(t.wagers, c.wagersWon);
        EXPECT_EQ(t.bad, c.bad);
    }
}

TEST(CarsSlots, NamesAreComparedAsUpToSixteenCharacters)
{
    char unterminated[16];
    // All 16 bytes are used and no NUL follows, so reading a 17th would leave the array.
    memcpy(unterminated, "abcdefghijklmnop", 16);
    EXPECT_TRUE(NameIs(unterminated, "abcdefghijklmnop"));
    EXPECT_TRUE(NameIs(unterminated, "abcdefghijklmnopq"));  // the 17th is not looked at
    // A shorter name must not match a longer one, whichever side it is on.
    EXPECT_FALSE(NameIs("tt", "t"));
    EXPECT_FALSE(NameIs("t", "tt"));
    EXPECT_TRUE(SlotFree(""));
    EXPECT_TRUE(SlotFree("NULL"));
    EXPECT_FALSE(SlotFree("NULLX"));
    EXPECT_FALSE(SlotFree("goldcards"));
}

TEST(CarsSlots, TheSpareSchemeAndTheCardsScheme)
{
    struct Case {
        const char* name;
        // The initialisers are the readable flag, then F, K and G. The spare scheme needs both F
        // and G, so a foreign name in either gives Taken; the cards scheme is decided by F once K
        // is filled. An unreadable state or a free K means Wait for both.
        Slots s;
        Binding spare, cards;
    };
    const Case cases[] = {
        {"not readable", {false, "", "cards", ""}, Binding::Wait, Binding::Wait},
        {"rewards not loaded (K free)", {true, "", "NULL", ""}, Binding::Wait, Binding::Wait},
        {"both free", {true, "", "l7cards", "NULL"}, Binding::Add, Binding::Add},
        {"the car in G", {true, "", "l7cards", "oldwR_v"}, Binding::Bound, Binding::Add},
        {"the car in F", {true, "oldwR_v", "l7cards", ""}, Binding::Taken, Binding::Bound},
        {"F taken", {true, "othermod", "l7cards", ""}, Binding::Taken, Binding::Taken},
        {"G taken", {true, "", "l7cards", "othermod"}, Binding::Taken, Binding::Add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecideSpareBinding(c.s, "oldwR_v"), c.spare);
        EXPECT_EQ(DecideCardsBinding(c.s, "oldwR_v"), c.cards);
    }
}

TEST(CarsSlots, ThePicturesVerdict)
{
    // At 2 the flag makes no difference; at 0 or 1 the flag alone decides.
    EXPECT_EQ(PictureVerdict(2, false), 1);
    EXPECT_EQ(PictureVerdict(2, true), 1);
    EXPECT_EQ(PictureVerdict(1, false), 0);
    EXPECT_EQ(PictureVerdict(1, true), 1);
    EXPECT_EQ(PictureVerdict(0, false), 0);
    EXPECT_EQ(PictureVerdict(0, true), 1);
}

TEST(CarsCompletion, NinetyNinePointNineNineNineExactlyStaysLocked)
{
    EXPECT_FALSE(CompletionEarns(99.999f));
    EXPECT_TRUE(CompletionEarns(100.0f));
    // Floats near 100 lie less than 0.00001 apart, so this is a distinct value just above the
    // limit, which itself does not earn.
    EXPECT_TRUE(CompletionEarns(99.9991f));
    EXPECT_FALSE(CompletionEarns(-1.0f));
}

TEST(CarsCompletion, TheFigureIsUsedOnlyWithinZeroToOneHundredAndAHalf)
{
    EXPECT_EQ(CompletionFigure(0.0f), 0.0f);
    // 100.5 is exact in binary, so this really tests that the upper bound is included.
    EXPECT_EQ(CompletionFigure(100.5f), 100.5f);
    EXPECT_EQ(CompletionFigure(100.51f), -1.0f);
    EXPECT_EQ(CompletionFigure(-0.01f), -1.0f);
    // Each ordered comparison with NaN is false. The range test must therefore accept what lies
    // inside; one that rejects what is below or above would let NaN through.
    EXPECT_EQ(CompletionFigure(__builtin_nanf("")), -1.0f);
    EXPECT_EQ(CompletionFigure(__builtin_inff()), -1.0f);
}

TEST(CarsCompletion, AMoveOfMoreThanAHundredthAndAHalfIsLoggedAgain)
{
    // the first figure is always logged (the last starts at -1)
    EXPECT_TRUE(CompletionWorthLogging(0.0f, -1.0f));
    // The limit lies between 0.04 and 0.06 and holds for moves in both directions.
    EXPECT_FALSE(CompletionWorthLogging(50.04f, 50.0f));
    EXPECT_TRUE(CompletionWorthLogging(50.06f, 50.0f));
    EXPECT_FALSE(CompletionWorthLogging(49.96f, 50.0f));
    EXPECT_TRUE(CompletionWorthLogging(49.94f, 50.0f));
    // -1 stands for an unusable figure and is not logged, however far it is from the last one.
    EXPECT_FALSE(CompletionWorthLogging(-1.0f, 50.0f));
}

TEST(CarsSync, TheTicksTable)
{
    struct Case {
        const char* name;
        // In order: switched on, earned, unlocked, in the car table, the present kind, and whether
        // the completion figure is known.
        SyncIn in;
        int32_t kind;
        SyncAction action;
    };
    // A kind of -1 means leave it alone. Otherwise it is the value to set: 3 while switched on, 0
    // while switched off. Switching off locks even an earned car, but a missing figure does not
    // lock, because "not earned" is then unproven.
    const Case cases[] = {
        {"earned, first time", {true, true, false, false, 3, true}, -1, SyncAction::CallUnlock},
        {"earned, in the table", {true, true, false, true, 3, true}, -1, SyncAction::SetByte},
        {"earned, unlocked", {true, true, true, false, 3, true}, -1, SyncAction::None},
        {"hidden kind shown", {true, false, false, false, 0, true}, 3, SyncAction::None},
        {"not earned, unlocked", {true, false, true, false, 3, true}, -1, SyncAction::Lock},
        {"switched off, unlocked", {false, true, true, true, 3, true}, 0, SyncAction::Lock},
        {"switched off, locked", {false, true, false, false, 0, true}, -1, SyncAction::None},
        {"no figure: not locked", {true, false, true, false, 3, false}, -1, SyncAction::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncOut out = DecideSync(c.in);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.action, c.action);
    }
}

TEST(CarsSync, TicksActEveryHalfSecondAcrossTheClocksWrap)
{
    // With the last argument false there is no earlier tick to measure from, so 5 ms is already
    // due.
    EXPECT_TRUE(TickDue(5, 0, false));
    EXPECT_FALSE(TickDue(1499, 1000, true));
    EXPECT_TRUE(TickDue(1500, 1000, true));
    EXPECT_FALSE(TickDue(100, 0xFFFFFF00u, true));  // 356 ms across the wrap
    // 0xFFFFFF00 is 256 ms before the wrap, so 300 + 256 = 556 ms have passed. This works only if
    // the difference is taken in unsigned 32-bit arithmetic.
    EXPECT_TRUE(TickDue(300, 0xFFFFFF00u, true));
}

}  // namespace
