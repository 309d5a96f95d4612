// Hard mode's rules without Windows: the trampolines the nine commands run through, what the
// script trackers keep, which table row a command takes, the argument arrays handed to the
// host, and the New Game difficulty prompt.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "gameplay/missions_core.h"

namespace {

// Reads four bytes in the machine's own order, so 6A 76 FF FF gives 0xFFFF766A on little-endian
// x86. The displacements read with it start one byte after an opcode and are often unaligned,
// which is why they are copied rather than read through a cast pointer.
uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The nine handlers' first bytes as the host ships them, and how much each trampoline takes.
struct Command {
    const char* name;
    uint32_t host;
    // Eight bytes are listed for every command, and the builder is handed just the first stolen
    // ones. A stolen count above eight would read past the vector.
    std::vector<uint8_t> bytes;
    // Has to end on an instruction boundary and cover the five bytes of a jump. SetCondTime takes
    // 7 because its first two instructions are 4 and 3 bytes long, and stopping at 5 would split
    // the second.
    int stolen;
    // Offset of an E8 call within the stolen bytes, or -1 for none. A relative call counts from
    // its own address, so its displacement has to be recalculated when it moves.
    int callAt;
};
const Command kCommands[] = {
    {"SelectMission", 0x450A10, {0x56, 0xE8, 0x6A, 0x76, 0xFF, 0xFF, 0x8B, 0xF0}, 6, 1},
    {"AddStage", 0x452CA0, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF}, 6, -1},
    {"SetStageTime", 0x452EC0, {0x56, 0xE8, 0xDA, 0xA8, 0x0B, 0x00, 0x50, 0xB9}, 6, 1},
    {"AddStageTime", 0x452F10, {0x56, 0xE8, 0x8A, 0xA8, 0x0B, 0x00, 0x50, 0xB9}, 6, 1},
    {"SetCondTime", 0x452AD0, {0x8B, 0x4C, 0x24, 0x08, 0x8B, 0x51, 0x04, 0xA1}, 7, -1},
    {"SetDurationTime", 0x454BA0, {0x8B, 0x0D, 0x90, 0x89, 0x6C, 0x00, 0x8B, 0x41}, 6, -1},
    {"SetFollowDistances", 0x452A30, {0x51, 0xA1, 0x90, 0x89, 0x6C, 0x00, 0x83, 0x78}, 6, -1},
    {"TargetCatchup", 0x454B20, {0x83, 0xEC, 0x2C, 0xA1, 0xA0, 0x91, 0x64, 0x00}, 8, -1},
    {"RaceCatchup", 0x454A00, {0x83, 0xEC, 0x24, 0xA1, 0xA0, 0x91, 0x64, 0x00}, 8, -1},
};
// The calls' targets, from the host's own code: the mission manager and the stage builder.
const std::map<std::string, uint32_t> kCallTargets = {
    {"SelectMission", 0x448080}, {"SetStageTime", 0x50D7A0}, {"AddStageTime", 0x50D7A0}};

TEST(HardTrampoline, RunsTheStolenBytesFromAnywhereAndJumpsBack)
{
    // Below the host, above it, at block offsets, and where the displacement wraps around.
    const uint32_t places[] = {0x00010000, 0x00A30040, 0x7FFE01A0, 0xFFFE0000};
    // Each command is built at each place. Addresses are uint32_t, so sums that pass 0xFFFFFFFF
    // wrap just as the processor's do, and the same checks hold for a trampoline above the host as
    // for one below it.
    for (const Command& c : kCommands) {
        for (uint32_t at : places) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            uint8_t out[kHardTrampolineSize];
            ASSERT_TRUE(HardBuildTrampoline(c.bytes.data(), c.stolen, c.callAt, c.host, at, out));
            for (int i = 0; i < c.stolen; ++i) {
                // The four displacement bytes of a moved call are meant to change, so they are
                // left out here and checked by their target below. With callAt 1 those are bytes 2
                // to 5; the opcode at byte 1 is still compared.
                if (c.callAt >= 0 && i > c.callAt && i <= c.callAt + 4) continue;
                EXPECT_EQ(out[i], c.bytes[static_cast<size_t>(i)]) << "byte " << i;
            }
            if (c.callAt >= 0) {
                EXPECT_EQ(out[c.callAt], 0xE8);
                // A call's displacement counts from the instruction after it. In the host,
                // SelectMission's call ends at 0x450A16, and adding 0xFFFF766A wraps to 0x448080;
                // the moved copy has to reach that same address from its new end.
                const uint32_t from = at + static_cast<uint32_t>(c.callAt) + 5;
                EXPECT_EQ(from + U32(out + c.callAt + 1), kCallTargets.at(c.name)) << "the call still reaches its target";
            }
            // An assertion, because the displacement read next means nothing unless a jump opcode
            // stands directly behind the stolen bytes.
            ASSERT_EQ(out[c.stolen], 0xE9);
            const uint32_t afterJump = at + static_cast<uint32_t>(c.stolen) + 5;
            // For SelectMission at 0x10000 the jump ends at 0x1000B and has to reach 0x450A16, so
            // its displacement is 0x440A0B. Landing on c.host itself would run into the patched
            // jump again and loop.
            EXPECT_EQ(afterJump + U32(out + c.stolen + 1), c.host + static_cast<uint32_t>(c.stolen))
                << "back to the first byte not stolen";
            // What follows the jump is filled with int3, so execution that strays there traps
            // instead of running leftover bytes.
            for (size_t i = static_cast<size_t>(c.stolen) + 5; i < kHardTrampolineSize; ++i) EXPECT_EQ(out[i], 0xCC);
        }
    }
}

TEST(HardTrampoline, RefusesWhatCannotBeMoved)
{
    // The E8 sits at index 1, so a call offset of 1 is valid and 2 is not. The bytes not listed
    // are zero and give the longest accepted length something to read.
    const uint8_t bytes[32] = {0x56, 0xE8, 1, 2, 3, 4, 0x90, 0x90};
    uint8_t out[kHardTrampolineSize];
    // A marker value, so that a refusal that had already started writing would show.
    memset(out, 0x11, sizeof out);
    EXPECT_FALSE(HardBuildTrampoline(bytes, 4, -1, 0x450000, 0x10000, out)) << "fewer than a jump's bytes";
    EXPECT_FALSE(HardBuildTrampoline(bytes, kHardStolenMax + 1, -1, 0x450000, 0x10000, out)) << "no room for the jump back";
    EXPECT_FALSE(HardBuildTrampoline(bytes, 6, 2, 0x450000, 0x10000, out)) << "no call there";
    // A call at 1 occupies bytes 1 to 5 and needs six stolen bytes. With five, its last
    // displacement byte would stay behind in the host.
    EXPECT_FALSE(HardBuildTrampoline(bytes, 5, 1, 0x450000, 0x10000, out)) << "the call runs past the stolen bytes";
    EXPECT_EQ(out[0], 0x11) << "nothing written";
    // The largest length is accepted where one more was refused. The call offset is -1 although
    // byte 1 is E8, so finding a call is the caller's job and the builder does not reject one it
    // was not told of.
    EXPECT_TRUE(HardBuildTrampoline(bytes, kHardStolenMax, -1, 0x450000, 0x10000, out));
}

TEST(HardTrampoline, TheJumpAtTheCommandReachesTheDetourAndFillsTheRestWithNops)
{
    uint8_t out[8];
    memset(out, 0, sizeof out);
    // The displacement is 0x6A001230 - 0x454B25 = 0x69BAC70B. The jump fills five of the eight
    // bytes, and the other three become NOPs so no half of an overwritten instruction remains.
    HardBuildJump(0x454B20, 0x6A001230, 8, out);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(0x454B25u + U32(out + 1), 0x6A001230u);
    EXPECT_EQ(out[5], 0x90);
    EXPECT_EQ(out[7], 0x90);
}

// The vehicle comes before the third and fourth values in the parameter list, unlike the numbered
// fields. The texts are copied without a length check, so they must fit the row's arrays; fields
// without a parameter, such as hardCon, are left for the test to set.
HardRow Row(int level, int kind, int stage, const char* mission, const char* v1, const char* v2 = "",
            const char* vehicle = "", const char* v3 = "", const char* v4 = "")
{
    HardRow r{};
    r.level = level;
    r.kind = kind;
    r.stage = stage;
    strcpy(r.mission, mission);
    strcpy(r.value1, v1);
    strcpy(r.value2, v2);
    strcpy(r.value3, v3);
    strcpy(r.value4, v4);
    strcpy(r.vehicle, vehicle);
    return r;
}

// Plays a script's opening through the real trackers instead of setting fields. The stage counts
// from 0, so three AddStage calls leave it at 2, and none leaves it at -1, before the first stage.
HardScriptState Script(const char* mission, int stages)
{
    HardScriptState s{};
    const char* args[] = {"SelectMission", mission};
    HardNoteSelectMission(&s, 2, args);
    for (int i = 0; i < stages; ++i) HardNoteAddStage(&s);
    return s;
}

TEST(HardScript, SelectMissionStartsTheMissionAndEachAddStageAStage)
{
    HardScriptState s = Script("m2", 3);
    EXPECT_EQ(s.stage, 2);
    int nth = -1;
    ASSERT_TRUE(HardCountTimerCommand(&s, kHardAddTime, 2, &nth));
    const struct {
        const char* why;
        int count;
        const char* second;
        const char* mission;
    } cases[] = {
        {"the mission's id", 2, "m2", "m2"},
        {"no argument", 1, "m2", ""},
        {"a null argument", 2, nullptr, ""},
        {"cut to seven characters", 2, "sr1abcdefgh", "sr1abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const char* args[] = {"SelectMission", c.second};
        // The count decides what may be read: with a count of 1 the mission stays empty although
        // the array holds "m2" behind the name. A missing or null id still resets the stage.
        HardNoteSelectMission(&s, c.count, args);
        EXPECT_STREQ(s.mission, c.mission);
        EXPECT_EQ(s.stage, -1);
        HardNoteAddStage(&s);
        ASSERT_TRUE(HardCountTimerCommand(&s, kHardAddTime, 2, &nth));
        // From the second case on, the turn before has already counted a timer command at stage 0,
        // so a count carried over would give 1 here.
        EXPECT_EQ(nth, 0) << "the counts start again";
    }
}

TEST(HardScript, TimerCommandsAreCountedPerKindAndStage)
{
    HardScriptState s = Script("m1", 0);
    int nth = -1;
    EXPECT_FALSE(HardCountTimerCommand(&s, kHardStageTime, 2, &nth)) << "before the first AddStage";
    HardNoteAddStage(&s);
    EXPECT_FALSE(HardCountTimerCommand(&s, kHardStageTime, 1, &nth)) << "no value";
    EXPECT_FALSE(HardCountTimerCommand(&s, kHardFollowDist, 3, &nth)) << "not a timer";
    for (int expected : {0, 1, 2}) {
        ASSERT_TRUE(HardCountTimerCommand(&s, kHardAddTime, 2, &nth));
        EXPECT_EQ(nth, expected);
    }
    // Still 0 after the two refused stage-time calls above: a command that is turned down does not
    // use up a turn.
    ASSERT_TRUE(HardCountTimerCommand(&s, kHardStageTime, 2, &nth));
    EXPECT_EQ(nth, 0) << "another kind";
    HardNoteAddStage(&s);
    ASSERT_TRUE(HardCountTimerCommand(&s, kHardAddTime, 2, &nth));
    EXPECT_EQ(nth, 0) << "another stage";
    // The start value is read once, while the stage is 1, so the loop runs 63 times and ends on
    // 64. Counted stages are 0 to 63; the stage number may go past them, but timer commands are
    // then refused.
    for (int i = s.stage; i < kHardStageCount; ++i) HardNoteAddStage(&s);
    EXPECT_EQ(s.stage, kHardStageCount);
    EXPECT_FALSE(HardCountTimerCommand(&s, kHardAddTime, 2, &nth)) << "stage 64";
}

TEST(HardRows, ATimerCommandTakesTheRowOfItsTurnInFileOrder)
{
    // Two rows match level, kind, stage and mission, "10" and "12". The others each miss on one of
    // these and carry values from 96 to 99, so a wrong pick shows in the result.
    const std::vector<HardRow> rows = {
        Row(1, kHardAddTime, 2, "m2", "10"), Row(1, kHardStageTime, 2, "m2", "99"), Row(2, kHardAddTime, 2, "m2", "98"),
        Row(1, kHardAddTime, 2, "M2", "12"), Row(1, kHardAddTime, 1, "m2", "97"), Row(1, kHardAddTime, 2, "m3", "96"),
    };
    const HardScriptState s = Script("m2", 3);
    const HardRow* first = HardFindTimerRow(rows.data(), rows.size(), kHardAddTime, 1, s, 0);
    const HardRow* second = HardFindTimerRow(rows.data(), rows.size(), kHardAddTime, 1, s, 1);
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first->value1, "10");
    EXPECT_STREQ(second->value1, "12") << "the mission compared without case";
    EXPECT_EQ(HardFindTimerRow(rows.data(), rows.size(), kHardAddTime, 1, s, 2), nullptr) << "a third finds none";
    EXPECT_EQ(HardFindTimerRow(rows.data(), rows.size(), kHardAddTime, 3, s, 0), nullptr) << "another level";
}

TEST(HardRows, AWholeNumberEqualToTheScriptsLeavesTheCommandAlone)
{
    const struct {
        const char* row;
        const char* scripted;
        bool differs;
    } cases[] = {
        {"40.5", "40", false}, {"15", "40", true}, {"40", "40.9", false}, {"-1", "-1.5", false},
        {"x", "0", false},     {"10000", "9999", true}, {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " against " + c.scripted);
        // Both texts are cut to whole numbers toward zero before they are compared: "-1.5" becomes
        // -1, where rounding down would give -2. Text without a number counts as 0, so "x" equals
        // "0".
        EXPECT_EQ(HardTimerValueDiffers(Row(1, kHardCondTime, 0, "m1", c.row), c.scripted), c.differs);
    }
}

TEST(HardRows, ACatchupRowIsTheVehiclesAndItsValuesCompareAsText)
{
    const std::vector<HardRow> rows = {
        Row(1, kHardCatchup, 2, "m5", "1000", "1001", "cVan"),
        Row(1, kHardCatchup, 2, "m5", "5", "6", "cSedan"),
        Row(1, kHardFollowDist, 2, "m5", "0", "167"),
    };
    const HardScriptState s = Script("m5", 3);
    const HardRow* van = HardFindParamsRow(rows.data(), rows.size(), kHardCatchup, 1, s, "CVAN");
    ASSERT_NE(van, nullptr);
    EXPECT_STREQ(van->value1, "1000");
    EXPECT_STREQ(HardFindParamsRow(rows.data(), rows.size(), kHardCatchup, 1, s, "cSedan")->value1, "5");
    EXPECT_EQ(HardFindParamsRow(rows.data(), rows.size(), kHardCatchup, 1, s, "cTruck"), nullptr);
    // Follow distances belong to no vehicle, so null is passed and the row with an empty vehicle
    // is found.
    const HardRow* follow = HardFindParamsRow(rows.data(), rows.size(), kHardFollowDist, 1, s, nullptr);
    ASSERT_NE(follow, nullptr);
    const char* same[] = {"SetFollowDistances", "0", "167"};
    const char* other[] = {"SetFollowDistances", "0", "167.0"};
    // The last two arguments are the index of the first value in the script's array and how many
    // to compare; here words 1 and 2 are held against value1 and value2.
    EXPECT_FALSE(HardParamsDiffer(*follow, same, 1, 2));
    EXPECT_TRUE(HardParamsDiffer(*follow, other, 1, 2)) << "text, not numbers";
    const HardRow race = Row(7, kHardRaceCatchup, 0, "m7", "80", "1.0", "lanwi_v", "1.0", "1.5");
    const char* scripted[] = {"SetStageAIRaceCatchupParams", "lanwi_v", "80", "0.5", "1.0", "1.5"};
    // The race command has the vehicle at word 1, so its four values start at 2. The second
    // differs, "0.5" against the row's "1.0", and one difference is enough.
    EXPECT_TRUE(HardParamsDiffer(race, scripted, 2, 4));
    // The index counts from 0, so 3 is value4.
    EXPECT_STREQ(HardRowValue(race, 3), "1.5");
}

TEST(HardArgs, TheArrayHoldsEightOrTheCountAndTheRowsValues)
{
    std::vector<std::string> words;
    for (int i = 0; i < 70; ++i) words.push_back("a" + std::to_string(i));
    std::vector<const char*> args;
    // The pointers are taken in a second loop, once the vector has stopped growing; taken earlier,
    // they could be left dangling when it moves its strings.
    for (const std::string& w : words) args.push_back(w.c_str());
    const char* values[] = {"x", "y"};
    const struct {
        int count, first, number, entries;
    } cases[] = {
        {2, 1, 1, 8}, {4, 2, 2, 8}, {8, 2, 2, 8}, {9, 1, 1, 9}, {12, 2, 2, 12}, {kHardArgsMax, 1, 1, kHardArgsMax},
        {kHardArgsMax + 1, 1, 1, 0}, {-1, 1, 1, 0}, {3, 7, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        const char* out[kHardArgsMax];
        for (auto& p : out) p = nullptr;
        // Words before the first replaced index are kept, the row's values go in, and free entries
        // up to eight become empty strings, not null. A count of 4 with first 2 gives a0, a1, x, y
        // and four empties. The last case is refused: its values would land on 7 and 8, past eight
        // entries.
        const int entries = HardBuildArgs(args.data(), c.count, c.first, values, c.number, out, kHardArgsMax);
        ASSERT_EQ(entries, c.entries);
        for (int i = 0; i < entries; ++i) {
            const char* expected = i >= c.first && i < c.first + c.number ? values[i - c.first]
                                   : i < c.count                          ? args[static_cast<size_t>(i)]
                                                                          : "";
            EXPECT_STREQ(out[i], expected) << i;
        }
        if (!entries) {
            EXPECT_EQ(out[0], nullptr) << "nothing written";
        }
    }
}

TEST(HardArgs, AValueListIsCutForItsLogLine)
{
    char out[96];
    const char* few[] = {"80", "1.0", "1.0", "1.5"};
    HardJoinValues(out, few, 4);
    EXPECT_STREQ(out, "80, 1.0, 1.0, 1.5");
    const std::string w(30, 'w');
    const char* long4[] = {w.c_str(), w.c_str(), w.c_str(), w.c_str()};
    // Joined in full this would be 4 * 30 + 3 * 2 = 126 characters. The buffer holds 95 and the
    // terminator, so 92 characters stay and three dots follow.
    HardJoinValues(out, long4, 4);
    EXPECT_EQ(strlen(out), 95u);
    EXPECT_EQ(std::string(out).substr(92), "...");
    EXPECT_EQ(std::string(out).substr(0, 32), w + ", ");
}

TEST(HardArgs, AnOpponentCarDrivesWithTheHardCarFile)
{
    HardRow row = Row(1, kHardCar, 1, "m5", "", "", "cVan");
    strcpy(row.hardCon, "Missions\\H\\L1m5s1_cVan.con");
    const char* args[] = {"AddStageVehicle", "cVan", "m5_cvan", "NULL", "Missions\\level01\\M5evade.con", "extra"};
    const struct {
        int count, after;
        const char* was;
        const char* fifth;
    } cases[] = {
        {4, 5, "its own .con", ""},
        {5, 5, "Missions\\level01\\M5evade.con", ""},
        {6, 6, "Missions\\level01\\M5evade.con", "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The count is passed by address and updated by the call, so each case works on its own
        // copy.
        int count = c.count;
        const char* out[8];
        const char* was = nullptr;
        // The fifth word becomes the row's hardCon. A script with four words gains one, and a
        // longer one has its fifth replaced while later words stay. The name that was replaced
        // comes back through the last parameter, with a stock phrase when there was none.
        HardBuildCarArgs(args, &count, row, out, &was);
        EXPECT_EQ(count, c.after);
        EXPECT_STREQ(was, c.was);
        EXPECT_STREQ(out[4], row.hardCon);
        EXPECT_STREQ(out[1], "cVan");
        EXPECT_STREQ(out[3], "NULL");
        EXPECT_STREQ(out[5], c.fifth);
        EXPECT_STREQ(out[7], "");
    }
    const HardScriptState s = Script("M5", 2);
    // Mission and vehicle both match without regard to case, and the result points into the
    // caller's array, so it lasts no longer than the rows do.
    EXPECT_EQ(HardFindCarRow(&row, 1, 1, s, "cvan"), &row);
    EXPECT_EQ(HardFindCarRow(&row, 1, 1, s, nullptr), nullptr);
}

TEST(HardPrompt, TheNewGameQuestionBecomesTheDifficultyPrompt)
{
    HardPrompt p{5, 2, {1, 0, 0}, 1};
    // The second argument chooses the variant: false gives two answers, true gives another prompt
    // id and a third answer that leads back. The structure is rewritten in place, flag included.
    ASSERT_TRUE(HardRewritePrompt(&p, false));
    EXPECT_EQ(p.id, outside::kPromptNewGameDifficulty);
    EXPECT_EQ(p.answers, 2);
    EXPECT_EQ(p.answerIds[0], outside::kAnswerNormal);
    EXPECT_EQ(p.answerIds[1], outside::kAnswerHard);
    EXPECT_EQ(p.flag, 0);
    HardPrompt q{5, 2, {1, 0, 0}, 1};
    ASSERT_TRUE(HardRewritePrompt(&q, true));
    EXPECT_EQ(q.id, outside::kPromptNewGameDifficultyInProgress);
    EXPECT_EQ(q.answers, 3);
    EXPECT_EQ(q.answerIds[2], outside::kAnswerBack);
    // Same answers and flag as the prompts above, so the id alone decides that this one is left
    // untouched.
    HardPrompt other{9, 2, {1, 0, 0}, 1};
    EXPECT_FALSE(HardRewritePrompt(&other, false));
    EXPECT_EQ(other.id, 9);
    EXPECT_EQ(other.answerIds[0], 1);
}

TEST(HardPrompt, AnswersGoOnWithADifficultyOrCancel)
{
    const struct {
        uint32_t message, prompt, answer;
        bool ours, goOn, hard;
    } cases[] = {
        {77, 75, 14, true, true, false}, {77, 75, 15, true, true, true}, {77, 76, 15, true, true, true},
        {77, 76, 16, true, false, false}, {77, 76, 3, true, false, false}, {77, 5, 1, false, false, false},
        {78, 75, 15, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + "/" + std::to_string(c.prompt) + "/" + std::to_string(c.answer));
        // Both start as the opposite of what is expected, so a result the function failed to write
        // cannot pass by chance.
        bool goOn = !c.goOn, hard = !c.hard;
        ASSERT_EQ(HardReadPromptAnswer(c.message, c.prompt, c.answer, &goOn, &hard), c.ours);
        if (!c.ours) continue;
        EXPECT_EQ(goOn, c.goOn);
        // The difficulty is compared just when the game goes on; after a cancel its value is left
        // open, and callers should not rely on it.
        if (c.goOn) {
            EXPECT_EQ(hard, c.hard);
        }
    }
}

}  // namespace
