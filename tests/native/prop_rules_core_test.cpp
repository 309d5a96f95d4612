// The prop rules' Windows-free parts: the include list's line grammar and lines, and when a
// listed object is beyond its prop reach.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "world/prop_rules_core.h"

namespace {

// Rules for what is drawn at long range are checked here on hand-made data. Text lines fill the
// include list and the far-batch table, whose names are looked up by 64-bit hash; those lookups
// and a camera position then decide whether something is out of reach, replaced by its far copy or
// hidden. Both containers must be emptied before the first line is added, and a far cell's line
// must come before the lines of its members. The remaining tests cover interior zones, grass
// billboards and the session texts that report the counts.
struct IncludeCase {
    const char* line;
    IncludeLine result;
    const char* name;  // kept, for an Entry
    int level;
};

// An entry is a level from 1 to 7, a colon and a name; blanks around it are trimmed, and # or ;
// starts a comment. Text without a valid prefix is Skipped and counted, because the summary
// mentions it, while a prefix with no name after it is merely Ignored.
TEST(PropIncludeLines, EachLineIsReadByTheGrammar)
{
    const std::string forty(40, 'n');
    const std::string line40 = "2:" + forty + "\n";
    const IncludeCase cases[] = {
        {"", IncludeLine::Ignored, nullptr, 0},
        {"   \t\n", IncludeLine::Ignored, nullptr, 0},
        {"# a comment\n", IncludeLine::Ignored, nullptr, 0},
        {"  ; a comment\n", IncludeLine::Ignored, nullptr, 0},
        {"\r\n", IncludeLine::Ignored, nullptr, 0},
        {"1:\n", IncludeLine::Ignored, nullptr, 0},
        {"1:   ;only a comment\n", IncludeLine::Ignored, nullptr, 0},
        {"lamp_post\n", IncludeLine::Skipped, nullptr, 0},
        {"8:lamp_post\n", IncludeLine::Skipped, nullptr, 0},
        {"0:lamp_post\n", IncludeLine::Skipped, nullptr, 0},
        {"1lamp_post\n", IncludeLine::Skipped, nullptr, 0},
        {"\t 3:lamp_post \t\r\n", IncludeLine::Entry, "lamp_post", 3},
        {"7:bench_a;trailing\n", IncludeLine::Entry, "bench_a", 7},
        {"1:with blank inside", IncludeLine::Entry, "with blank inside", 1},
        {line40.c_str(), IncludeLine::Entry, nullptr, 2},
    };
    for (const IncludeCase& c : cases) {
        SCOPED_TRACE(c.line);
        PropIncludeList l;
        EmptyPropIncludeList(l);
        EXPECT_EQ(AddPropIncludeLine(l, c.line), c.result);
        EXPECT_EQ(l.skipped, c.result == IncludeLine::Skipped ? 1 : 0);
        ASSERT_EQ(l.count, c.result == IncludeLine::Entry ? 1 : 0);
        if (c.result != IncludeLine::Entry) continue;
        // A null name in an Entry row stands for the forty-character one, which is kept as 39. The
        // hash is taken from the shortened name, so it always agrees with the text stored beside
        // it.
        const std::string want = c.name ? c.name : forty.substr(0, 39);
        EXPECT_EQ(std::string(l.entries[0].name), want);
        EXPECT_EQ(l.entries[0].level, c.level);
        EXPECT_EQ(l.entries[0].found, 0);
        EXPECT_EQ(l.entries[0].hash, NameHash64(want.c_str()));
    }
}

TEST(PropIncludeLines, APairHeldIsIgnoredAndThe257thNewOneCaps)
{
    PropIncludeList l;
    EmptyPropIncludeList(l);
    EXPECT_EQ(AddPropIncludeLine(l, "1:lamp\n"), IncludeLine::Entry);
    EXPECT_EQ(AddPropIncludeLine(l, "1:lamp  \n"), IncludeLine::Duplicate);
    EXPECT_EQ(AddPropIncludeLine(l, "2:lamp\n"), IncludeLine::Entry) << "another level is another entry";
    // Two entries are held already, so counting from 2 puts each name at the index in its own
    // number: p255 is entry 255, as looked up below.
    for (int i = 2; i < kPropIncludeEntries; ++i)
        ASSERT_EQ(AddPropIncludeLine(l, ("3:p" + std::to_string(i)).c_str()), IncludeLine::Entry) << i;
    ASSERT_EQ(l.count, 256);
    // The search for a held pair comes before the test for a full list; in the other order, a
    // repeated line in a full file would stop the reader.
    EXPECT_EQ(AddPropIncludeLine(l, "1:lamp\n"), IncludeLine::Duplicate) << "a held pair does not cap the list";
    EXPECT_EQ(AddPropIncludeLine(l, "# still a comment\n"), IncludeLine::Ignored);
    EXPECT_EQ(AddPropIncludeLine(l, "4:one_more\n"), IncludeLine::Capped);
    EXPECT_EQ(AddPropIncludeLine(l, "4:after\n"), IncludeLine::Capped) << "the reader stops";
    EXPECT_EQ(l.count, 256);
    // Both hash and level must match: lamp was added for levels 1 and 2, so level 2 finds entry 1
    // and level 5 finds nothing.
    EXPECT_EQ(FindPropInclude(l, NameHash64("lamp"), 2), 1);
    EXPECT_EQ(FindPropInclude(l, NameHash64("lamp"), 5), -1);
    EXPECT_EQ(FindPropInclude(l, NameHash64("p255"), 3), 255);
    EXPECT_EQ(FindPropInclude(l, NameHash64("one_more"), 4), -1);
}

// The note in brackets appears only once a line has been skipped, so a clean file gets the short
// sentence.
TEST(PropIncludeLines, TheSummaryNamesSkippedLines)
{
    PropIncludeList l;
    EmptyPropIncludeList(l);
    char text[256];
    FormatPropIncludeSummary(l, text, sizeof text);
    EXPECT_STREQ(text, "veltra_prop_include.txt: 0 object(s) follow Prop Distance instead of Draw Distance.");
    AddPropIncludeLine(l, "1:a\n");
    AddPropIncludeLine(l, "no prefix\n");
    FormatPropIncludeSummary(l, text, sizeof text);
    EXPECT_STREQ(text, "veltra_prop_include.txt: 1 object(s) follow Prop Distance instead of Draw Distance (lines without "
                       "the required <level>: prefix were skipped).");
}

// All conditions must hold together: a camera, a level other than 0, a reach of at least 100 and a
// state that is not unreadable. 99.9 is already too short, and the object then keeps its ordinary
// draw distance.
TEST(PropIncludeReach, TheRuleAppliesOnlyWithACameraAFarPropReachAndAReadableSphere)
{
    struct Case {
        uint8_t state;
        bool camera;
        int32_t level;
        float reach;
        bool applies;
    } cases[] = {
        {kIncludeListed, true, 2, 700.0f, true},     {kIncludeSphereKnown, true, 2, 700.0f, true},
        {kIncludeUnreadable, true, 2, 700.0f, false}, {kIncludeListed, false, 2, 700.0f, false},
        {kIncludeListed, true, 0, 700.0f, false},     {kIncludeListed, true, 1, 100.0f, true},
        {kIncludeListed, true, 1, 99.9f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " " << c.camera << " " << c.level << " " << c.reach);
        EXPECT_EQ(PropIncludeMayApply(c.state, c.camera, c.level, c.reach), c.applies);
    }
}

// The distance is measured in three dimensions to the sphere's centre and must exceed reach plus
// radius, here 700 + 50. At -600 on two axes neither axis alone passes 750, but together they make
// 848.5. A NaN in the centre or radius never counts as beyond, so such an object is still drawn.
TEST(PropIncludeReach, ASphereIsBeyondPastTheReachPlusItsRadius)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float camera[3] = {0.0f, 2.0f, 0.0f};
    struct Case {
        float sphere[4];
        bool beyond;
    } cases[] = {
        {{740.0f, 2.0f, 0.0f, 50.0f}, false},  // 700 + 50
        {{900.0f, 2.0f, 0.0f, 50.0f}, true},
        {{0.0f, 2.0f, 750.0f, 50.0f}, false},  // on the edge: drawn
        {{0.0f, 2.0f, 750.5f, 50.0f}, true},
        {{-600.0f, 2.0f, -600.0f, 50.0f}, true},  // 848.5 m across both axes
        {{0.0f, 752.0f, 0.0f, 50.0f}, false},     // height counts too: 750
        {{nan, 2.0f, 0.0f, 50.0f}, false},
        {{900.0f, 2.0f, 0.0f, nan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sphere[0] << "," << c.sphere[1] << "," << c.sphere[2] << " r" << c.sphere[3]);
        EXPECT_EQ(PropIncludeBeyond(camera, c.sphere, 700.0f), c.beyond);
    }
}

TEST(PropIncludeSession, TheLineListsTheEntriesNeverFoundWhileShorterThan840Characters)
{
    PropIncludeList l;
    EmptyPropIncludeList(l);
    AddPropIncludeLine(l, "1:lamp\n");
    AddPropIncludeLine(l, "2:bench\n");
    AddPropIncludeLine(l, "3:sign\n");
    // Only bench is marked as found, so the line must name the other two, each with its level.
    l.entries[1].found = 1;
    char text[1200];
    FormatPropIncludeSession(l, 4, 17, 1, text, sizeof text);
    EXPECT_STREQ(text, "session: 4 listed object(s) found, 17 draw(s) skipped beyond the prop reach, 1 with no readable "
                       "sphere. Listed but never drawn this session (other levels, or a wrong name): 2 - 1:lamp, 3:sign.");
    // With nothing left to name, the line ends at the count 0, without a dash or an empty list.
    for (auto& e : l.entries) e.found = 1;
    FormatPropIncludeSession(l, 3, 0, 0, text, sizeof text);
    EXPECT_STREQ(text, "session: 3 listed object(s) found, 0 draw(s) skipped beyond the prop reach, 0 with no readable "
                       "sphere. Listed but never drawn this session (other levels, or a wrong name): 0.");
    // 39-character names: each piece is 43 characters with its separator, so 19 fit below 840
    EmptyPropIncludeList(l);
    // Two digits after 37 letters make exactly 39 characters, so no name is cut and every piece is
    // equally long. Nineteen pieces with their separators take 19 x 41 + 18 x 2 = 815 characters;
    // a twentieth would bring it to 858.
    for (int i = 0; i < 30; ++i) {
        std::string name = "1:" + std::string(37, 'x') + (i < 10 ? "0" : "") + std::to_string(i);
        AddPropIncludeLine(l, name.c_str());
    }
    ASSERT_EQ(l.count, 30);
    FormatPropIncludeSession(l, 0, 0, 0, text, sizeof text);
    const std::string t = text;
    // The count still gives all 30 missing entries, although the list after it stops at 19 names.
    EXPECT_NE(t.find(": 30 - 1:"), std::string::npos) << t;
    const std::string list = t.substr(t.find(" - ") + 3);
    EXPECT_LT(list.size() - 1, 840u) << "the list, without the closing full stop";
    EXPECT_NE(list.find("xx18"), std::string::npos);
    EXPECT_EQ(list.find("xx19"), std::string::npos) << list.size();
}

// ---- far batch

std::unique_ptr<FarList> NewFarList()
{
    // The table has 16384 slots besides its cells, so it lives on the heap rather than on a test's
    // stack.
    auto l = std::make_unique<FarList>();
    EmptyFarList(*l);
    return l;
}

// Hashes that all start at one slot: the XOR of their words is the same.
uint64_t Colliding(uint32_t k)
{
    // For k = 1 the words are 1 and 0x1235, for k = 2 they are 2 and 0x1236: both pairs XOR to
    // 0x1234, yet the 64-bit values differ, so each needs a slot of its own.
    return static_cast<uint64_t>(k) << 32 | (k ^ 0x1234u);
}

TEST(FarMembers, CollidingHashesProbeOnTo256SlotsAndNoFurther)
{
    auto l = NewFarList();
    const uint32_t start = FarMemberStart(Colliding(1));
    // The product is taken modulo 2^32 and masked to 14 bits, which gives slot 10740 here. The 256
    // probes therefore cover slots 10740 to 10995.
    EXPECT_EQ(start, ((0x1234u) * 0xFFFFF9B1u) & 0x3FFFu);
    for (uint32_t k = 1; k <= 256; ++k) {
        ASSERT_EQ(FarMemberStart(Colliding(k)), start);
        const int slot = FindFarMember(*l, Colliding(k), true);
        ASSERT_EQ(slot, static_cast<int>((start + k - 1) & 0x3FFF)) << k;
        // The cell number changes from each slot to the next, so a lookup that stopped one slot
        // early or late would return the wrong one.
        l->slots[slot].cell = static_cast<int16_t>(k % 7);
    }
    EXPECT_EQ(FindFarMember(*l, Colliding(257), true), -1) << "the 257th probe is never made";
    EXPECT_EQ(FindFarMember(*l, Colliding(257), false), -1);
    for (uint32_t k = 1; k <= 256; ++k) {
        EXPECT_EQ(FindFarMember(*l, Colliding(k), false), static_cast<int>((start + k - 1) & 0x3FFF)) << k;
        EXPECT_EQ(FarCellOf(*l, Colliding(k)), static_cast<int>(k % 7));
    }
    // This hash starts at slot 15049, outside the filled run, and meets an empty slot at once.
    // Asking twice matters: had the first lookup claimed the slot, the second would find it.
    EXPECT_EQ(FarCellOf(*l, 0x99ull), -1);
    EXPECT_EQ(FindFarMember(*l, 0x99ull, false), -1) << "a lookup takes no slot";
}

// A cell line gives level, zone, far copy and box; an obj line names a far copy and one member.
// The steps share one table, and the later counts and the summary depend on all the lines before
// them.
TEST(FarLines, BothFormsTheirLimitsAndWhatIsRefused)
{
    auto l = NewFarList();
    const std::string zone63(63, 'z'), copy127(127, 'c'), member127(127, 'm');
    const std::string cell = "cell 1 " + zone63 + " " + copy127 + " -10 0 -10 10 5 10\n";
    EXPECT_EQ(AddFarLine(*l, cell.c_str()), FarLine::Cell);
    ASSERT_EQ(l->count, 1);
    // The zone is cut to 23 characters when stored, but the far copy's name is hashed at its full
    // 127, since a hash of a shortened name would match no object.
    EXPECT_EQ(std::string(l->cells[0].zone), zone63.substr(0, 23));
    EXPECT_EQ(l->cells[0].farCopyHash, NameHash64(copy127.c_str()));
    EXPECT_EQ(l->cells[0].level, 1);
    EXPECT_EQ(l->cells[0].boxMin[0], -10.0f);
    EXPECT_EQ(l->cells[0].boxMax[1], 5.0f);
    EXPECT_EQ(l->cells[0].copyLoaded, 0);
    EXPECT_EQ(FarCellOf(*l, NameHash64(copy127.c_str())), 0) << "the far copy is the cell's own";
    // a member at the width limit, on a line of 511 characters
    std::string obj = "obj " + copy127 + " " + member127;
    // The two names and their separators take 259 characters; blanks fill up the rest and must not
    // become part of the member's name.
    obj += std::string(511 - obj.size(), ' ');
    ASSERT_EQ(obj.size(), 511u);
    EXPECT_EQ(AddFarLine(*l, obj.c_str()), FarLine::Member);
    EXPECT_EQ(FarCellOf(*l, NameHash64(member127.c_str())), 0);
    EXPECT_EQ(AddFarLine(*l, obj.c_str()), FarLine::Member) << "again in its own cell";
    // The line is refused because no cell has this far copy, and its member gets no entry.
    EXPECT_EQ(AddFarLine(*l, "obj nobody_copy tree\n"), FarLine::UnknownCell);
    EXPECT_EQ(FarCellOf(*l, NameHash64("tree")), -1);
    // a second cell: a name already of the first keeps its first cell
    EXPECT_EQ(AddFarLine(*l, "cell 2 l2z1.p3d far_b 5 5 5 -5 -5 -5\n"), FarLine::Cell) << "a negative box is stored";
    // The first assignment wins, so an object belongs to one cell only and the order of lines in
    // the file matters.
    EXPECT_EQ(AddFarLine(*l, ("obj far_b " + member127).c_str()), FarLine::TwoCells);
    EXPECT_EQ(FarCellOf(*l, NameHash64(member127.c_str())), 0);
    EXPECT_EQ(AddFarLine(*l, "obj far_b rock\n"), FarLine::Member);
    EXPECT_EQ(FarCellOf(*l, NameHash64("rock")), 1);
    EXPECT_EQ(AddFarLine(*l, "cell x l1z1 far_c 0 0 0 1 1 1\n"), FarLine::Ignored);
    EXPECT_EQ(AddFarLine(*l, "cell 1 l1z1 far_c 0 0 0 1 1\n"), FarLine::Ignored) << "a box of five numbers";
    EXPECT_EQ(AddFarLine(*l, "# cell 1 l1z1 far_c 0 0 0 1 1 1\n"), FarLine::Ignored);
    // The total equals the number of lines that returned Member: the long name, its repeat and
    // rock.
    EXPECT_EQ(l->members, 3);
    char text[320];
    FormatFarSummary(*l, 400.0f, text, sizeof text);
    EXPECT_STREQ(text, "veltra_far.txt: 2 cell(s), 3 member object(s) (some names in two cells - first kept) (members of "
                       "unknown cells skipped). A cell is drawn as its one far copy beyond 400 m, and only once that copy "
                       "has loaded.");
    // the 513th cell
    for (int i = 2; i < kFarCells; ++i)
        ASSERT_EQ(AddFarLine(*l, ("cell 3 l3z1 copy" + std::to_string(i) + " 0 0 0 1 1 1").c_str()), FarLine::Cell) << i;
    // Two cells were there and the loop added 510, so the table holds 512. The refused cell leaves
    // nothing behind: its copy's name is not found afterwards.
    EXPECT_EQ(AddFarLine(*l, "cell 3 l3z1 copy_last 0 0 0 1 1 1"), FarLine::Capped);
    EXPECT_EQ(l->count, 512);
    EXPECT_EQ(FarCellOf(*l, NameHash64("copy_last")), -1);
}

// On each axis the distance is how far the camera lies outside the box, or 0 between its sides,
// and the squares are added. The last row is 3, 3 and 4 outside, so 9 + 9 + 16 = 34. Staying with
// squares avoids a root per cell.
TEST(FarCells, BoxDistanceInsideAndOnEachSideAndTheFarTest)
{
    FarCell c{};
    const float mn[3] = {-10, 0, 20}, mx[3] = {10, 5, 40};
    for (int i = 0; i < 3; ++i) c.boxMin[i] = mn[i], c.boxMax[i] = mx[i];
    struct Case {
        float camera[3];
        double d2;
    } cases[] = {
        {{0, 2, 30}, 0.0},      {{-10, 0, 20}, 0.0},  // inside, on the corner
        {{-13, 2, 30}, 9.0},    {{14, 2, 30}, 16.0},  // x below, above
        {{0, -2, 30}, 4.0},     {{0, 8, 30}, 9.0},    // y
        {{0, 2, 10}, 100.0},    {{0, 2, 45}, 25.0},   // z
        {{-13, 8, 44}, 9.0 + 9.0 + 16.0},             // all three
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.camera[0] << "," << k.camera[1] << "," << k.camera[2]);
        EXPECT_DOUBLE_EQ(FarBoxDistanceSq(c, k.camera), k.d2);
    }
    // The box ends at z = 40, so these cameras are 401 and exactly 400 beyond it.
    const float out[3] = {0, 2, 30 + 10 + 401}, edge[3] = {0, 2, 40 + 400};
    EXPECT_FALSE(FarCellIsFar(c, out, 400.0f)) << "not before its copy is loaded";
    c.copyLoaded = 1;
    EXPECT_TRUE(FarCellIsFar(c, out, 400.0f));
    EXPECT_FALSE(FarCellIsFar(c, edge, 400.0f)) << "exactly at far_batch_m is near";
    // a box written the wrong way round: a distance still, never a fault
    FarCell bad{};
    // With the minimum at 5 and the maximum at -5 the camera at 0 is outside both sides, yet only
    // one of them counts: 25, not 50.
    bad.boxMin[0] = 5, bad.boxMax[0] = -5;
    const float mid[3] = {0, 0, 0};
    EXPECT_DOUBLE_EQ(FarBoxDistanceSq(bad, mid), 25.0);
}

// ---- interiors

TEST(Interiors, TheZoneNameRule)
{
    // Only the part after the last slash or backslash counts, in either case: l, a level from 1 to
    // 7, then i. The i must come directly after the level, so l1r1i does not match.
    struct Case {
        const char* zone;
        bool interior;
    } cases[] = {
        {"l1i1.p3d", true},       {"L7I02.p3d", true},        {"art\\l3i5.p3d", true}, {"art/l2i.p3d", true},
        {"l1z1.p3d", false},      {"l8i1.p3d", false},        {"l0i1.p3d", false},      {"xl1i1.p3d", false},
        {"art\\l1z1\\x.p3d", false}, {"l1", false},        {"", false},              {"l1r1i.p3d", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInteriorZoneName(c.zone), c.interior) << c.zone;
}

// Either byte at 1 means inside, both at 0 mean outside. A byte above 1 or a failed read gives -1,
// unknown, even if the other byte is valid; the session text says such frames draw as usual.
TEST(Interiors, TheFramesStateFromTheTwoBytes)
{
    struct Case {
        bool readable;
        uint8_t in, req;
        int state;
    } cases[] = {
        {true, 0, 0, 0}, {true, 1, 0, 1}, {true, 0, 1, 1}, {true, 1, 1, 1},
        {true, 2, 0, -1}, {true, 0, 2, -1}, {true, 1, 2, -1}, {true, 255, 0, -1}, {false, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readable << " " << int(c.in) << " " << int(c.req));
        EXPECT_EQ(InteriorState(c.readable, c.in, c.req), c.state);
    }
}

// The flags are whether some frame was unreadable and whether outside was ever seen. The closing
// sentence depends on them: with nothing skipped, it tells a session with no interior to skip from
// one that never read outside.
TEST(Interiors, TheSessionLineSaysWhatTheStateAllowed)
{
    char text[400];
    FormatInteriorSession(12, 5, false, true, text, sizeof text);
    EXPECT_STREQ(text, "session: 12 interior draw(s) skipped while you were outside; the engine reported INSIDE on 5 frame(s). "
                       "An interior no longer hangs in the sky at long draw distance.");
    FormatInteriorSession(0, 0, true, true, text, sizeof text);
    EXPECT_STREQ(text, "session: 0 interior draw(s) skipped while you were outside; the engine reported INSIDE on 0 frame(s) "
                       "(state unreadable on some frames - those drew as vanilla). No interior was ever loaded while you "
                       "were outside, so there was nothing to skip.");
    FormatInteriorSession(0, 3, false, false, text, sizeof text);
    EXPECT_STREQ(text, "session: 0 interior draw(s) skipped while you were outside; the engine reported INSIDE on 3 frame(s). "
                       "The state never read OUTSIDE, so nothing could be skipped - check InteriorManager at 006C8FF8.");
}

// ---- prop billboards

TEST(PropBillboards, TheGrassReachFollowsThePropReach)
{
    // The reach is prop reach times grass distance, but never below 63: 700 x 0.25 = 175, while
    // 100 x 0.25 = 25 is raised to 63. A prop reach of zero or less means no limit, written as
    // 1e9.
    struct Case {
        float propReach, grassDistance, reach;
    } cases[] = {
        {0.0f, 0.25f, 1e9f}, {-1.0f, 0.25f, 1e9f}, {100.0f, 0.25f, 63.0f}, {100.0f, 1.0f, 100.0f},
        {700.0f, 0.25f, 175.0f}, {700.0f, 0.1f, 70.0f}, {63.25f, 0.25f, 63.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(GrassReach(c.propReach, c.grassDistance), c.reach) << c.propReach << " " << c.grassDistance;
}

TEST(PropBillboards, WhichGroupsAndQuadsQualify)
{
    EXPECT_FALSE(BillboardCountQualifies(9));
    EXPECT_TRUE(BillboardCountQualifies(10));
    EXPECT_TRUE(BillboardCountQualifies(4096));
    EXPECT_FALSE(BillboardCountQualifies(4097));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A quad needs both sizes above 0 and at most 0.6, and coordinates within 20000 either way. A
    // hidden quad qualifies only in a remembered group; without that exception, quads this rule
    // had hidden could never be shown again. NaN fails the size and position tests alike.
    struct Case {
        const char* name;
        uint8_t visible;
        float a, b;
        float position[3];
        bool remembered;
        bool qualifies;
    } cases[] = {
        {"visible", 1, 0.5f, 0.5f, {10, 0, 10}, false, true},
        {"at the size limit", 1, 0.6f, 0.6f, {10, 0, 10}, false, true},
        {"0.7 m", 1, 0.7f, 0.5f, {10, 0, 10}, false, false},
        {"no height", 1, 0.5f, 0.0f, {10, 0, 10}, false, false},
        {"negative", 1, -0.5f, 0.5f, {10, 0, 10}, false, false},
        {"hidden", 0, 0.5f, 0.5f, {10, 0, 10}, false, false},
        {"hidden by this rule", 0, 0.5f, 0.5f, {10, 0, 10}, true, true},
        {"another byte", 2, 0.5f, 0.5f, {10, 0, 10}, true, false},
        {"at 20000", 1, 0.5f, 0.5f, {20000, -20000, 0}, false, true},
        {"past 20000", 1, 0.5f, 0.5f, {20001, 0, 0}, false, false},
        {"NaN position", 1, 0.5f, 0.5f, {nan, 0, 0}, false, false},
        {"NaN size", 1, nan, 0.5f, {0, 0, 0}, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(BillboardQuadQualifies(c.visible, c.a, c.b, c.position, c.remembered), c.qualifies) << c.name;
}

TEST(PropBillboards, WithinTheReachAndWhenAGroupIsWalkedAgain)
{
    const float camera[3] = {0, 0, 0};
    const float at[3] = {175, 0, 0}, past[3] = {175.1f, 0, 0}, distant[3] = {2e8f, 0, 0};
    EXPECT_TRUE(BillboardQuadWithin(at, camera, 175.0f));
    EXPECT_FALSE(BillboardQuadWithin(past, camera, 175.0f));
    // From 1e8 up the distance is not considered, which is how the 1e9 of an unlimited reach lets
    // every quad through. At 9e7 it is measured again, and 2e8 is outside.
    EXPECT_TRUE(BillboardQuadWithin(distant, camera, 1e8f)) << "at 1e8 every distance is within";
    EXPECT_FALSE(BillboardQuadWithin(distant, camera, 9e7f));
    const float last[3] = {1000, 0, 0}, three[3] = {1003, 0, 0}, four[3] = {1000, 4, 0}, diag[3] = {1002.9f, 2.9f, 0};
    // A group is walked again only after the camera has moved far enough or the reach has changed,
    // so small movements cost nothing. The last check keeps the camera still, which shows that a
    // new reach is enough by itself.
    EXPECT_FALSE(BillboardNeedsWalk(175.0f, 175.0f, three, last));
    EXPECT_TRUE(BillboardNeedsWalk(175.0f, 175.0f, four, last)) << "4 m, in any direction";
    EXPECT_TRUE(BillboardNeedsWalk(175.0f, 175.0f, diag, last)) << "4.1 m across two axes";
    EXPECT_TRUE(BillboardNeedsWalk(1e9f, 175.0f, last, last)) << "another reach";
}

TEST(PropBillboards, TheRememberedGroupsAndTheSessionLine)
{
    auto m = std::make_unique<BillboardMemory>();
    m->count = 0;
    EXPECT_FALSE(IsRememberedGroup(*m, 0x1000, 7));
    EXPECT_TRUE(RememberGroup(*m, 0x1000, 7));
    EXPECT_TRUE(RememberGroup(*m, 0x1000, 7));
    EXPECT_EQ(m->count, 1);
    EXPECT_TRUE(IsRememberedGroup(*m, 0x1000, 7));
    EXPECT_FALSE(IsRememberedGroup(*m, 0x1000, 8)) << "another group at a reused address";
    // One group is held already, so starting at 1 fills the memory exactly; the 4-byte steps keep
    // the addresses distinct.
    for (int i = 1; i < kBillboardMemory; ++i) ASSERT_TRUE(RememberGroup(*m, 0x2000 + 4u * i, 1));
    // A refusal matters to the caller: a group hidden without being remembered could not be
    // recognised later and would stay hidden.
    EXPECT_FALSE(RememberGroup(*m, 0x9000, 9)) << "full: such a group is not hidden";
    EXPECT_TRUE(RememberGroup(*m, 0x1000, 7)) << "one held still is";
    char text[400];
    FormatBillboardSession(true, 2, 175.0f, 4, 38, 3, 1, text, sizeof text);
    EXPECT_STREQ(text, "session: on; 2 grass/flower group(s) followed Prop Distance (last reach 175 m), 4 re-evaluation(s), "
                       "38 quad(s) hidden and 3 shown again, 1 group(s) refused on a fault.");
    // The unlimited reach of 1e9 is printed as 0 m rather than as a huge distance.
    FormatBillboardSession(false, 0, 1e9f, 0, 0, 0, 0, text, sizeof text);
    EXPECT_STREQ(text, "session: off ([drawdist] prop_billboards = 0); 0 grass/flower group(s) followed Prop Distance (last "
                       "reach 0 m), 0 re-evaluation(s), 0 quad(s) hidden and 0 shown again, 0 group(s) refused on a fault.");
}

}  // namespace
