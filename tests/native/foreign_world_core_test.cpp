// Foreign-world rules without Windows: the code comparison that leaves our own writes out, the
// start-up verdict, the "[world]" line and the settling read's truth table.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/foreign_world_core.h"

namespace {

// Serves as the site of a rewritten world. The settling test expects these same seven bytes
// spelled in hex inside its log line, so a change here needs the same change there.
constexpr uint8_t kRewritten[7] = {0xC7, 0x46, 0x6C, 0x00, 0x00, 0xC8, 0x43};

// Holds two copies of one stretch of code, one as on disk and one as in memory, equal until Change
// is called. The 0x1E00 bytes from kBase end at 0x4DBC00, the same span as the VehicleCentral
// range tested below.
struct Code {
    static constexpr uintptr_t kBase = 0x4D9E00;
    std::vector<uint8_t> file, memory;
    Code() : file(0x1E00), memory(0x1E00)
    {
        // Neighbouring bytes differ, so comparing the copies at offsets that do not line up would
        // show as a change. The cast keeps the low eight bits: i = 37 gives 262, stored as 6.
        for (size_t i = 0; i < file.size(); ++i) file[i] = memory[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // XOR with a nonzero mask is sure to alter the byte, but a second call on the same address
    // would restore it. The address must lie inside the copy, as nothing checks it.
    void Change(uintptr_t at) { memory[at - kBase] ^= 0x5A; }
    uintptr_t First(uintptr_t from, uintptr_t to, std::vector<HostRange> skip = {}) const
    {
        // Both pointers are moved to the byte for from, since the limits are addresses but the
        // buffers must begin at the lower one. If from is the end of the copy, they point one past
        // it and must not be read.
        return FirstCodeDifference(from, to, memory.data() + (from - kBase), file.data() + (from - kBase), skip.data(),
                                   skip.size());
    }
};

// The changes pile up on one Code object, so each expectation depends on the Change calls above
// it. A result of 0 stands for no difference.
TEST(CodeDifference, TheFirstChangedByteOutsideOurOwnWrites)
{
    Code c;
    const uintptr_t end = Code::kBase + c.file.size();
    EXPECT_EQ(c.First(Code::kBase, end), 0u) << "untouched";

    c.Change(0x4DB630);
    c.Change(0x4DB700);
    EXPECT_EQ(c.First(Code::kBase, end), 0x4DB630u);
    EXPECT_EQ(c.First(0x4DB631, end), 0x4DB700u) << "from where the range starts";
    EXPECT_EQ(c.First(Code::kBase, 0x4DB630), 0u) << "the end is exclusive";

    // our own hook over the first change: the next one is another mod's
    EXPECT_EQ(c.First(Code::kBase, end, {{0x4DB630, 0x4DB637}}), 0x4DB700u);
    EXPECT_EQ(c.First(Code::kBase, end, {{0x4DB630, 0x4DB637}, {0x4DB6F0, 0x4DB710}}), 0u);
    // spans out of order, overlapping, repeated, empty or outside the range change nothing
    EXPECT_EQ(c.First(Code::kBase, end,
                      {{0x4DB6F0, 0x4DB701}, {0x400000, 0x401000}, {0x4DB700, 0x4DB705}, {0x4DB62E, 0x4DB631},
                       {0x4DB630, 0x4DB630}, {0x4DB62E, 0x4DB631}}),
              0u);
    // Spans are half-open like the range: one stops at 0x4DB630 and the other begins at 0x4DB631,
    // so the changed byte between them is still reported.
    EXPECT_EQ(c.First(Code::kBase, end, {{0x4DB62F, 0x4DB630}, {0x4DB631, 0x4DB640}}), 0x4DB630u)
        << "a span on either side of the byte does not hide it";
    EXPECT_EQ(c.First(Code::kBase, end, {{0x400000, 0x500000}}), 0u) << "a span over the whole range";

    c.Change(Code::kBase);
    c.Change(end - 1);
    EXPECT_EQ(c.First(Code::kBase, end, {{0x4DB630, 0x4DB710}}), Code::kBase);
    EXPECT_EQ(c.First(Code::kBase, end, {{Code::kBase, Code::kBase + 1}, {0x4DB630, 0x4DB710}}), end - 1);
    EXPECT_EQ(c.First(end - 1, end), end - 1);
    // An empty range has nothing to compare and gives 0, even though the byte just before it was
    // changed.
    EXPECT_EQ(c.First(end, end), 0u);
}

TEST(CodeDifference, TheManagerRanges)
{
    ASSERT_EQ(sizeof kManagerCodeRanges / sizeof kManagerCodeRanges[0], 3u);
    EXPECT_STREQ(kManagerCodeRanges[0].name, "PedestrianManager");
    EXPECT_EQ(kManagerCodeRanges[0].start, 0x502000u);
    EXPECT_EQ(kManagerCodeRanges[0].end, 0x504200u);
    EXPECT_FALSE(kManagerCodeRanges[0].traffic);
    EXPECT_STREQ(kManagerCodeRanges[1].name, "TrafficManager");
    EXPECT_EQ(kManagerCodeRanges[1].start, 0x4FF800u);
    EXPECT_EQ(kManagerCodeRanges[1].end, 0x501400u);
    EXPECT_STREQ(kManagerCodeRanges[2].name, "VehicleCentral");
    EXPECT_EQ(kManagerCodeRanges[2].start, 0x4D9E00u);
    EXPECT_EQ(kManagerCodeRanges[2].end, 0x4DBC00u);
    EXPECT_TRUE(kManagerCodeRanges[1].traffic && kManagerCodeRanges[2].traffic);
}

// The arguments are the probe's own verdict, whether the probe cleared the flag, and the flag
// remembered from the last launch. A set verdict wins by itself; otherwise the flag counts unless
// it was cleared.
TEST(WorldVerdict, TheStartUpVerdict)
{
    EXPECT_FALSE(StartupVerdict(0, false, 0));
    EXPECT_TRUE(StartupVerdict(0, false, 1)) << "remembered from the last launch";
    EXPECT_FALSE(StartupVerdict(0, true, 1)) << "unless the probe cleared it";
    EXPECT_TRUE(StartupVerdict(1, true, 0)) << "a rewrite the probe saw";
    EXPECT_TRUE(StartupVerdict(1, false, 7));
}

std::string WorldLine(bool answer, bool settled, bool declared)
{
    char line[320];
    FormatWorldLine(line, sizeof line, answer, settled, declared);
    return line;
}

// Settled is looked at before declared: an unsettled line names the flag from the last launch, and
// only a settled one tells a declaration from a reading of the world.
TEST(WorldVerdict, TheWorldLine)
{
    EXPECT_EQ(WorldLine(false, false, false),
              "[world] retail map (flag from last launch). Features keyed to retail entity names, UIDs and zone file names "
              "are active: pin_zones, pin_entities, zone_gate_widen.");
    EXPECT_EQ(WorldLine(true, true, false),
              "[world] ANOTHER MOD OWNS THIS WORLD (world read). Features keyed to retail entity names, UIDs and zone file "
              "names STAND DOWN: pin_zones, pin_entities, zone_gate_widen.");
    EXPECT_EQ(WorldLine(false, true, true),
              "[world] retail map (DECLARED in veltra.ini, not read from the world). Features keyed to retail entity names, "
              "UIDs and zone file names are active: pin_zones, pin_entities, zone_gate_widen.");
    EXPECT_NE(WorldLine(true, false, true).find("THIS WORLD (flag from last launch)"), std::string::npos)
        << "not settled: the flag, declared or not";
}

// Builds one reading: -1 leaves the choice to the site, 0 declares the vanilla map and 1 a foreign
// one. siteRead and vanillaLineLogged keep the struct's defaults, and a test that needs other
// values sets them afterwards.
SettleInputs Inputs(int32_t declaration, bool retail, int32_t remembered, uint8_t verdict = 0, bool cleared = false)
{
    SettleInputs in;
    in.declaration = declaration;
    memcpy(in.site, retail ? kWorldSceneCtorRetail : kRewritten, 7);
    in.remembered = remembered;
    in.verdict = verdict;
    in.probeCleared = cleared;
    return in;
}

std::string Write(const SettleOutcome& o)
{
    // A null pointer means the remembered flag is not to be written. Turning it into a dash lets
    // the table compare plain text and keeps null out of the string constructor.
    return o.writeRemembered ? o.writeRemembered : "-";
}

TEST(WorldSettle, TheTruthTable)
{
    // verdictBefore goes in and verdict is expected out; write is the new flag text or a dash. A
    // write is expected only where the flag would change: auto on a rewritten site writes 1 over 0
    // and leaves 1 alone.
    struct Row {
        int32_t declaration;
        bool retail;
        int32_t remembered;
        uint8_t verdictBefore;
        uint8_t verdict;
        const char* write;
        bool hook;
    };
    const Row rows[] = {
        // auto, not retail: foreign, remembered for the next launch, the site left alone
        {-1, false, 0, 0, 1, "1", false},
        {-1, false, 1, 0, 1, "-", false},
        // auto, retail: the verdict stays as the early probe left it; the flag follows the site
        {-1, true, 0, 0, 0, "-", true},
        {-1, true, 1, 0, 0, "0", true},
        {-1, true, 0, 1, 1, "-", true},
        {-1, true, 1, 1, 1, "0", true},
        // declared foreign
        {1, false, 0, 0, 1, "1", false},
        {1, false, 1, 0, 1, "-", false},
        {1, true, 0, 0, 1, "1", true},
        {1, true, 1, 0, 1, "-", true},
        // declared retail: the flag is never touched; the hook engine refuses a rewritten site
        {0, true, 0, 1, 0, "-", true},
        {0, true, 1, 1, 0, "-", true},
        {0, false, 0, 1, 0, "-", true},
        {0, false, 1, 0, 0, "-", true},
    };
    for (const Row& r : rows) {
        // int{} matters here, because a uint8_t would be streamed as a character and be unreadable
        // in the trace.
        SCOPED_TRACE(testing::Message() << "declared " << r.declaration << (r.retail ? " retail" : " not retail")
                                        << " remembered " << r.remembered << " verdict " << int{r.verdictBefore});
        const SettleOutcome o = DecideSettle(Inputs(r.declaration, r.retail, r.remembered, r.verdictBefore));
        EXPECT_EQ(o.verdict, r.verdict);
        EXPECT_EQ(Write(o), r.write);
        EXPECT_EQ(o.installCtorHook, r.hook);
        EXPECT_EQ(o.siteNotRetail, !r.retail);
    }
}

TEST(WorldSettle, AnUnreadableSiteDecidesNothing)
{
    // Retail bytes with the flag set would otherwise clear the flag and ask for the hook, as the
    // table shows. Expecting neither proves that siteRead is respected, and the earlier verdict of
    // 1 must survive.
    SettleInputs in = Inputs(-1, true, 1, 1);
    in.siteRead = false;
    const SettleOutcome o = DecideSettle(in);
    EXPECT_EQ(o.verdict, 1);
    EXPECT_EQ(Write(o), "-");
    EXPECT_FALSE(o.installCtorHook);
    ASSERT_EQ(o.lineCount, 1);
    EXPECT_STREQ(o.lines[0], "drawdist: ctor site @0049B4F0 unreadable; scaling disabled.");
}

TEST(WorldSettle, TheLinesOfEachReading)
{
    SettleOutcome o = DecideSettle(Inputs(-1, false, 0));
    ASSERT_EQ(o.lineCount, 1);
    EXPECT_STREQ(o.lines[0],
                 "drawdist: ctor site @0049B4F0 is not retail (C7 46 6C 00 00 C8 43 )- another mod owns this world, so "
                 "draw-distance scaling stays OFF and its hook is left alone. Remembered for next launch, when peds, the "
                 "slot lift and the traffic pool can stand down BEFORE they install.");

    // auto on a retail site, remembered: the vanilla-map line once a launch, then the flag cleared
    SettleInputs in = Inputs(-1, true, 1, 0, true);
    o = DecideSettle(in);
    ASSERT_EQ(o.lineCount, 2);
    EXPECT_EQ(std::string(o.lines[0]).rfind("drawdist: ctor site @0049B4F0 is untouched retail and [debug] foreign_world is "
                                            "auto, so this is being treated as the VANILLA MAP.",
                                            0),
              0u);
    EXPECT_STREQ(o.lines[1],
                 "drawdist: the ctor site is untouched retail, so no world-replacing mod is present - traffic_conflict_seen "
                 "cleared. The startup probe already let full ped density, the traffic pool and MAX_MODELS install this "
                 "launch.");
    EXPECT_TRUE(o.vanillaLineLogged);
    // The outcome's mark is fed back by hand here, as the decision learns of an earlier line
    // through its inputs.
    in.vanillaLineLogged = true;
    in.probeCleared = false;
    o = DecideSettle(in);
    ASSERT_EQ(o.lineCount, 1) << "the vanilla-map line is logged once";
    EXPECT_NE(std::string(o.lines[0]).find("cleared. Full ped density, the traffic pool and MAX_MODELS return on the next "
                                           "launch."),
              std::string::npos);

    // Declaration and site disagree, so three lines come out: the declaration with its note, the
    // draw distance that stays on, and the flag left at 1.
    o = DecideSettle(Inputs(1, true, 1));
    ASSERT_EQ(o.lineCount, 3);
    EXPECT_STREQ(o.lines[0],
                 "drawdist: foreign_world DECLARED 1 in veltra.ini; the ctor site @0049B4F0 reads retail. Standing down as "
                 "declared. NOTE the declaration DISAGREES with the site - if that is not deliberate, remove the key and let "
                 "it auto-detect.");
    EXPECT_STREQ(o.lines[1],
                 "drawdist: the map is declared foreign but the ctor site is untouched retail, so the 200.0 base is OURS to "
                 "scale. Draw distance stays ON; only the name-keyed features stand down.");
    EXPECT_EQ(std::string(o.lines[2]).rfind("drawdist: the ctor site is untouched retail, but foreign_world is DECLARED 1, so "
                                            "traffic_conflict_seen is left at 1.",
                                            0),
              0u);

    o = DecideSettle(Inputs(0, false, 0));
    ASSERT_EQ(o.lineCount, 1);
    EXPECT_STREQ(o.lines[0],
                 "drawdist: foreign_world DECLARED 0 in veltra.ini; the ctor site @0049B4F0 reads NOT retail. Treating this as "
                 "the vanilla map as declared. NOTE the declaration DISAGREES with the site - if that is not deliberate, "
                 "remove the key and let it auto-detect.");
    o = DecideSettle(Inputs(0, true, 0));
    ASSERT_EQ(o.lineCount, 1);
    EXPECT_STREQ(o.lines[0],
                 "drawdist: foreign_world DECLARED 0 in veltra.ini; the ctor site @0049B4F0 reads retail. Treating this as the "
                 "vanilla map as declared.");
}

}  // namespace
