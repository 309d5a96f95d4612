// The node hold's rules: containment and the smallest box, where a registered node lies, the
// usable centre, point pins by level, the held list's cap and the de-duplicated append.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "world/node_hold_core.h"

namespace {

// A tree of boxes laid out as the host's node array: node i at array + i * 0xCC.
struct Tree {
    std::vector<NodeBox> boxes;
    // This base is only used for address arithmetic in Tree, since Read takes its boxes from the
    // vector by index. Node 3, for example, is at 0x10000000 + 3 * 0xCC = 0x10000264.
    uint32_t array = 0x10000000;
    // The view borrows this tree through the context pointer and takes the box count at the time
    // of the call. Fill `boxes` first, and keep the tree alive while the view is in use.
    NodeBoxes View() const { return {Read, this, array, static_cast<uint32_t>(boxes.size())}; }
    uint32_t Node(int i) const { return array + static_cast<uint32_t>(i) * kSpatialNodeSize; }
    static bool Read(const void* c, uint32_t i, NodeBox* out)
    {
        const Tree* t = static_cast<const Tree*>(c);
        // An index past the end is refused and *out is left as it was, so a caller must check the
        // result before using the box.
        if (i >= t->boxes.size()) return false;
        *out = t->boxes[i];
        return true;
    }
};

// The first three numbers are the low corner and the last three the high one. They are not sorted
// here, so each low value must be given first.
NodeBox Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return NodeBox{{x0, y0, z0}, {x1, y1, z1}};
}

TEST(NodeHoldCore, ContainmentIsInclusiveOnEveryAxis)
{
    const NodeBox b = Box(0, 0, 0, 10, 20, 30);
    struct Case {
        float p[3];
        bool inside;
    } cases[] = {{{0, 0, 0}, true},       {{10, 20, 30}, true},  {{5, 5, 5}, true},      {{-0.01f, 5, 5}, false},
                 {{5, 20.01f, 5}, false}, {{5, 5, 30.5f}, false}, {{10.01f, 20, 30}, false}};
    // Each outside case breaks one axis only, so a comparison missing for one side shows up alone.
    // The last one sits on the upper y and z faces and fails by x.
    for (const Case& c : cases) EXPECT_EQ(BoxContains(b, c.p), c.inside) << c.p[0] << "," << c.p[1] << "," << c.p[2];
    EXPECT_FLOAT_EQ(BoxVolume(b), 6000.0f);
}

TEST(NodeHoldCore, NestedBoxesHoldAllOrOnlyTheSmallest)
{
    Tree t;
    // For the point (0.5, 0.5, 0.5) node 1 is out of reach. The others have volumes of 8,000,000
    // (node 0), 8,000 (node 2) and 8 (node 3), so node 3 is the smallest and the full list comes
    // out in array order: 0, 2, 3.
    t.boxes = {Box(-100, -100, -100, 100, 100, 100), Box(50, 50, 50, 60, 60, 60), Box(-10, -10, -10, 10, 10, 10),
               Box(-1, -1, -1, 1, 1, 1)};
    const float p[3] = {0.5f, 0.5f, 0.5f};
    for (bool minimal : {false, true}) {
        // A fresh list for each pass, because nodes held before the call are kept and would change
        // both the count and the positions checked below.
        HeldNodes h{};
        const Containment c = HoldContaining(h, t.View(), p, minimal);
        EXPECT_EQ(c.smallest, 3);
        if (minimal) {
            ASSERT_EQ(h.count, 1);
            EXPECT_EQ(h.node[0], t.Node(3));
            EXPECT_EQ(c.added, 1);
        } else {
            ASSERT_EQ(h.count, 3);
            EXPECT_EQ(h.node[0], t.Node(0));
            EXPECT_EQ(h.node[1], t.Node(2));
            EXPECT_EQ(h.node[2], t.Node(3));
            EXPECT_EQ(c.added, 3);
        }
    }
    // No box holds the point: nothing added, smallest -1.
    HeldNodes h{};
    const float outside[3] = {500, 0, 0};
    const Containment none = HoldContaining(h, t.View(), outside, false);
    EXPECT_EQ(none.added, 0);
    EXPECT_EQ(none.smallest, -1);
    // A node held already is not appended again, and with `minimal` nodes held before stay.
    HeldNodes before{};
    // Node 1 does not hold the point and node 0 is not the smallest, so neither would be chosen by
    // this call. They stay in front in the order they were added, and `added` counts just the new
    // node 3.
    AddHeld(before, t.Node(1));
    AddHeld(before, t.Node(0));
    const Containment again = HoldContaining(before, t.View(), p, true);
    EXPECT_EQ(before.count, 3);
    EXPECT_EQ(before.node[0], t.Node(1));
    EXPECT_EQ(before.node[1], t.Node(0));
    EXPECT_EQ(before.node[2], t.Node(3));
    EXPECT_EQ(again.added, 1);
}

TEST(NodeHoldCore, HeldListStopsAtSixtyFour)
{
    Tree t;
    // Box i is 2 + 2i wide and 2 by 2 on the other axes, so all 70 hold the origin and volumes
    // grow from 8 at node 0. The list fills at 64 with six still to come, and `smallest` is still
    // node 0.
    for (int i = 0; i < 70; ++i) t.boxes.push_back(Box(-1.0f - i, -1, -1, 1.0f + i, 1, 1));
    HeldNodes h{};
    const float p[3] = {0, 0, 0};
    const Containment c = HoldContaining(h, t.View(), p, false);
    EXPECT_EQ(h.count, kMaxHeldNodes);
    EXPECT_EQ(c.added, kMaxHeldNodes);
    EXPECT_EQ(c.smallest, 0);
    // The address lies outside the tree's 70 nodes, so it is not a duplicate: the refusal comes
    // from the full list.
    EXPECT_FALSE(AddHeld(h, 0x20000000));
    char line[200];
    FormatResolvedLine(line, sizeof line, h.count, 70);
    EXPECT_STREQ(line, "[hold] resolved 64 node(s) to hold visible (of 70 in the tree) - AT THE CAP, some were dropped.");
    // The warning follows the held count, not the gap to the tree's total: 63 of 70 leaves nodes
    // out too, yet gets no warning.
    FormatResolvedLine(line, sizeof line, 63, 70);
    EXPECT_STREQ(line, "[hold] resolved 63 node(s) to hold visible (of 70 in the tree).");
}

TEST(NodeHoldCore, RegisteredNodeMustLieOnABoundaryOfThisArray)
{
    // With 20 nodes of 0xCC (204) bytes the array covers 4080 bytes. Node 19 at +3876 is the last
    // one inside, and +4080 is already outside.
    const uint32_t array = 0x10000000, count = 20;
    struct Case {
        uint32_t node;
        NodeVerdict verdict;
        uint32_t index;
    } cases[] = {
        {array, NodeVerdict::Inside, 0},
        {array + 12 * 0xCC, NodeVerdict::Inside, 12},
        {array + 19 * 0xCC, NodeVerdict::Inside, 19},
        {array + 20 * 0xCC, NodeVerdict::Outside, 0},
        {array - 0xCC, NodeVerdict::Outside, 0},
        {array + 12 * 0xCC + 4, NodeVerdict::OffBoundary, 0},
        {0, NodeVerdict::Null, 0},
    };
    // The index is compared for Inside alone; the zeros in the other rows are fillers. The +4 row
    // is within the array but 2452 is not a multiple of 204, which tells OffBoundary from Outside.
    // Address 0 is also below the array, yet must be reported as Null.
    for (const Case& c : cases) {
        uint32_t index = 0;
        EXPECT_EQ(ClassifySpatialNode(c.node, array, count, &index), c.verdict) << std::hex << c.node;
        if (c.verdict == NodeVerdict::Inside) {
            EXPECT_EQ(index, c.index);
        }
    }
    EXPECT_STREQ(NodeVerdictReason(NodeVerdict::Null), "NULL, so WorldScene::Place never placed it");
    EXPECT_STREQ(NodeVerdictReason(NodeVerdict::Outside), "outside this tree's node array");
    EXPECT_STREQ(NodeVerdictReason(NodeVerdict::OffBoundary), "not on a node boundary");
}

TEST(NodeHoldCore, CentreAndPointPinRules)
{
    struct Centre {
        float c[3];
        bool usable;
    } centres[] = {{{0, 0, 0}, false},       {{0, 0, 1}, true},          {{99999, -99999, 5}, true},
                   {{100000, 0, 0}, false},  {{0, -100000, 0}, false},   {{1, 1, 1e30f}, false}};
    // A centre is refused when all three coordinates are zero, while a single non-zero one is
    // enough to pass. The limit of 100000 is exclusive, counts in both directions and applies to
    // each axis by itself.
    for (const Centre& c : centres) EXPECT_EQ(CentreUsable(c.c), c.usable) << c.c[0] << "," << c.c[1] << "," << c.c[2];
    // The level is a character and the current level a number, so '2' has to match 2. A level of 0
    // is the zero byte, not the digit '0', and makes the pin apply on whatever level is current.
    struct Pin {
        char level;
        int current;
        bool applies;
    } pins[] = {{0, 0, true}, {0, 3, true}, {'2', 2, true}, {'2', 1, false}, {'2', 0, false}, {'7', 7, true}};
    for (const Pin& p : pins) EXPECT_EQ(PointPinApplies(p.level, p.current), p.applies) << p.level << " on " << p.current;
}

TEST(NodeHoldCore, AppendSkipsListedNodesAndStaysWithinTheNodeCount)
{
    const uint32_t held[] = {0x1000, 0x2000, 0x3000};
    struct Case {
        std::vector<uint32_t> list;
        int32_t capacity;
        std::vector<uint32_t> after;
    } cases[] = {
        {{}, 100, {0x1000, 0x2000, 0x3000}},
        {{0x2000, 0x9000}, 100, {0x2000, 0x9000, 0x1000, 0x3000}},
        {{0x1000, 0x2000, 0x3000}, 100, {0x1000, 0x2000, 0x3000}},
        {{0x9000, 0x8000}, 3, {0x9000, 0x8000, 0x1000}},
        {{0x9000, 0x8000, 0x7000}, 3, {0x9000, 0x8000, 0x7000}},
    };
    // Capacity limits the whole list, not the number appended. With two entries and a capacity of
    // 3, just 0x1000 fits and the other two held nodes are dropped; a list already at 3 is left
    // alone. Entries present before keep their places at the front.
    for (const Case& c : cases) {
        uint32_t visible[16] = {};
        for (size_t i = 0; i < c.list.size(); ++i) visible[i] = c.list[i];
        // Starting from -1 makes the test notice a count that is not written: the cases that
        // append nothing still expect 0.
        int appended = -1;
        const int32_t n = AppendHeldNodes(visible, static_cast<int32_t>(c.list.size()), c.capacity, held, 3, &appended);
        ASSERT_EQ(n, static_cast<int32_t>(c.after.size()));
        EXPECT_EQ(appended, n - static_cast<int32_t>(c.list.size()));
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(visible[i], c.after[static_cast<size_t>(i)]) << i;
    }
}

TEST(NodeHoldCore, HeldNodesBelongToTheirTree)
{
    HeldNodes h{};
    h.array = 0x10000000, h.arrayCount = 20;
    // Base address and node count both have to match. A different count at the same address is
    // enough to make the held addresses stale, as the last check shows.
    EXPECT_FALSE(HeldAreStale(h, 0x10000000, 20));
    EXPECT_TRUE(HeldAreStale(h, 0x20000000, 20));
    EXPECT_TRUE(HeldAreStale(h, 0x10000000, 19));
}

TEST(NodeHoldCore, DiagnosticLines)
{
    char line[240];
    // 1.25 is exact in binary, so one decimal is a true tie; the expected text has it going to the
    // even digit, 1.2.
    const float p[3] = {1.25f, -2, 3};
    FormatContainingLine(line, sizeof line, true, 2, p, 3, 7);
    EXPECT_STREQ(line, "[hold] entity 2 at (1.2,-2.0,3.0): 3 containing node(s), smallest is node 7");
    // The flag switches the wording from "entity" to "point". A count of zero brings the long
    // warning, with the smallest index printed as -1.
    FormatContainingLine(line, sizeof line, false, 0, p, 0, -1);
    EXPECT_STREQ(line, "[hold] point 0 at (1.2,-2.0,3.0): 0 containing node(s), smallest is node -1   <== NO node contains "
                       "this point, so this centre holds NOTHING");
    FormatHoldDiagLine(line, sizeof line, 2, 120, 9, HoldWait::Waiting);
    EXPECT_STREQ(line, "[pindiag] hold: 2 node(s) held, 120 appended/sec, visible list was 9 before append   <== still "
                       "waiting for a node");
    FormatHoldDiagLine(line, sizeof line, 0, 0, 0, HoldWait::GaveUp);
    EXPECT_STREQ(line, "[pindiag] hold: 0 node(s) held, 0 appended/sec, visible list was 0 before append   <== gave up "
                       "waiting for a node");
    // The warning looks at the watched draws alone: 40 draws in total do not suppress it.
    FormatDrawDiagLine(line, sizeof line, 40, 0);
    EXPECT_STREQ(line, "[pindiag] instanced draws/sec: total=40 watched=0   <== NOT DRAWN");
    FormatConeDiagLine(line, sizeof line, 300, 12, 55.5f, 50);
    EXPECT_STREQ(line, "[pindiag] cone tests/sec: 300, exempt=12, largest radius seen 55.5 (floor 50.0)");
}

TEST(NodeHoldCore, ResidentListLineMarksPinnedListsAndStopsAt480Characters)
{
    ResidentLists none{};
    ResidentLists two{};
    two.count = 2;
    two.uid[0] = 0x0123456789ABCDEFull, two.uid[1] = 0x1111111122222222ull;
    two.pinned[1] = true;
    char line[600];
    // The number before the arrow is passed in by the caller, and the one after it is the list's
    // own count. The star marks the pinned entry, here index 1.
    FormatResidentListsLine(line, sizeof line, 0, two);
    EXPECT_STREQ(line, "[pindiag] resident lists 0 -> 2: 0123456789ABCDEF 1111111122222222*");
    FormatResidentListsLine(line, sizeof line, 2, none);
    EXPECT_STREQ(line, "[pindiag] resident lists 2 -> 0: -");
    EXPECT_FALSE(SameResidentLists(two, none));
    ResidentLists other = two;
    EXPECT_TRUE(SameResidentLists(two, other));
    // The count stays 2, so this difference can be found only by comparing the UIDs themselves.
    other.uid[1] = 5;
    EXPECT_FALSE(SameResidentLists(two, other));
    // 64 lists of 17 characters each: the text ends at the last whole UID within 480.
    ResidentLists full{};
    full.count = 64;
    for (int i = 0; i < 64; ++i) full.uid[i] = static_cast<uint64_t>(i + 1);
    FormatResidentListsLine(line, sizeof line, 63, full);
    const std::string text = line, prefix = "[pindiag] resident lists 63 -> 64: ";
    // Searching backwards from position 0 can match at the start only, which makes this a
    // starts-with check. It must hold before the prefix is cut off below.
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    const std::string items = text.substr(prefix.size());
    EXPECT_LE(items.size(), 480u);
    // That makes 475 characters; one more separator and UID would reach 492, past the limit of
    // 480.
    EXPECT_EQ(items.size(), 16u + 27u * 17u) << "28 UIDs of 16 and their separators";
}

TEST(NodeHoldCore, VehicleWatchLinesFollowTheCount)
{
    // One watch runs through all the steps, so their order matters: each expectation depends on
    // the last total printed, the peak and whether the pool was full.
    VehicleWatch w;
    struct Step {
        VehicleCounts c;
        // Changes count from the last total printed: 8 is 2 away from 6 and stays silent, then 10
        // is 4 away from 6 and prints. At 26, a move of one is enough. Reaching 30 or leaving it
        // puts its own line ahead of the count line, and the peak stays at 30 when the total falls
        // to 27.
        std::vector<std::string> lines;
    } steps[] = {
        {{1, 2, 3, 0}, {"[vehpool] 6/30 active (peak 6) - user=1 ai=2 traffic=3 other=0"}},
        {{1, 2, 5, 0}, {}},  // moved by 2
        {{1, 2, 7, 0}, {"[vehpool] 10/30 active (peak 10) - user=1 ai=2 traffic=7 other=0"}},
        {{1, 2, 22, 0}, {"[vehpool] 25/30 active (peak 25) - user=1 ai=2 traffic=22 other=0  <== NEAR THE WALL"}},
        {{1, 2, 23, 0}, {"[vehpool] 26/30 active (peak 26) - user=1 ai=2 traffic=23 other=0  <== NEAR THE WALL"}},
        {{1, 2, 26, 1},
         {"[vehpool] SATURATED at 30/30 - AddVehicleToActiveList has no slot left and 0x4DB124 is where that goes wrong. "
          "user=1 ai=2 traffic=26 other=1",
          "[vehpool] 30/30 active (peak 30) - user=1 ai=2 traffic=26 other=1  <== NEAR THE WALL"}},
        {{1, 2, 24, 0}, {"[vehpool] recovered to 27/30.", "[vehpool] 27/30 active (peak 30) - user=1 ai=2 traffic=24 other=0  <== NEAR THE WALL"}},
        {{1, 2, 21, 0}, {}},  // 24: moved by 3 from 27
    };
    for (const Step& s : steps) {
        VehicleLines out;
        NoteVehicleCounts(w, s.c, out);
        ASSERT_EQ(out.count, static_cast<int>(s.lines.size())) << s.c.Total();
        for (int i = 0; i < out.count; ++i) EXPECT_EQ(out.text[i], s.lines[static_cast<size_t>(i)]);
    }
}

// Copies the float's bytes instead of converting its value, so the formatters get the dword as it
// would lie in memory. A cast to uint32_t would turn 120.0 into the integer 120.
uint32_t Bits(float f)
{
    uint32_t d;
    memcpy(&d, &f, sizeof d);
    return d;
}

// The float filter of [recon] and [bbpos]: strictly inside +-4000, more than 0.01 from 0.
TEST(NodeHoldCore, ReconAndBbposShowOnlyPlausibleFloats)
{
    struct Case {
        float v;
        bool plausible;
    } cases[] = {{120.0f, true}, {-3999.9f, true}, {4000.0f, false}, {-4000.0f, false}, {0.0f, false},
                 {0.01f, false}, {-0.01f, false}, {0.011f, true}, {1e30f, false}, {NAN, false}};
    // NAN has to be refused as well. It compares false with everything, so a filter written as
    // "reject if too large or too small" would let it through.
    for (const Case& c : cases) EXPECT_EQ(PlausibleFloat(c.v), c.plausible) << c.v;

    uint32_t dwords[48] = {};
    // The zero at 22 and the NaN bits at 30 must be left out, while their neighbours keep their
    // own index in the text. Both ends of a range are included, as [23], [24] and [47] show.
    dwords[21] = Bits(120.0f), dwords[22] = Bits(0.0f), dwords[23] = Bits(100.0f);
    dwords[24] = Bits(1.0f), dwords[30] = 0x7FC00000u, dwords[47] = Bits(-2.5f);
    dwords[5] = 0x00401000u;  // a pointer: a denormal as a float
    char line[1600];
    FormatReconDwords(line, sizeof line, dwords, 0, 23);
    EXPECT_STREQ(line, "[21]=120.0 [23]=100.0 ");
    FormatReconDwords(line, sizeof line, dwords, 24, 47);
    EXPECT_STREQ(line, "[24]=1.0 [47]=-2.5 ");
    // This range holds only zeros and the pointer at 5, so nothing passes the filter and the fixed
    // text replaces an empty line.
    FormatReconDwords(line, sizeof line, dwords, 0, 20);
    EXPECT_STREQ(line, "(none plausible)");

    float node[51] = {};
    // Each value is its index less 0.5, so the text shows which elements were read: 26 to 29 give
    // 25.5 to 28.5. The 49.5 looked for below is element 50, the last of the range.
    for (int i = 0; i < 51; ++i) node[i] = static_cast<float>(i) - 0.5f;
    FormatReconFloats(line, sizeof line, node, 26, 29);
    EXPECT_STREQ(line, "25.5 26.5 27.5 28.5");
    FormatReconFloats(line, sizeof line, node, 0, 50);
    EXPECT_EQ(std::string(line).rfind("-0.5 0.5 1.5 ", 0), 0u);
    EXPECT_NE(std::string(line).find(" 49.5"), std::string::npos);

    uint32_t bb[kBbposDwords] = {};
    // Here no dword is skipped: one that is not a plausible float is printed as eight hex digits.
    // 0x005F0000 would be a tiny denormal as a float, so it appears in hex, as do the zeros.
    bb[0] = 0x005F0000u, bb[1] = Bits(62.5f), bb[14] = Bits(-589.8f);
    FormatBbposDwords(line, sizeof line, bb, kBbposDwords);
    EXPECT_STREQ(line,
                 "0:005F0000 1:62.5 2:00000000 3:00000000 4:00000000 5:00000000 6:00000000 7:00000000 8:00000000 "
                 "9:00000000 10:00000000 11:00000000 12:00000000 13:00000000 14:-589.8 ");
}

TEST(NodeHoldCore, WorldSphereCallsAndForensicsLines)
{
    char ids[208], line[400];
    const uint32_t active[] = {0x5100, 0x5102};
    FormatActiveSphereIds(ids, sizeof ids, active, 2);
    // The ids text made by the call above goes in as it is. Each id ends with a space, which
    // explains the one before the closing bracket.
    FormatWorldSphereLine(line, sizeof line, 2, 4, ids);
    EXPECT_STREQ(line, "[wsphere] 2 of 4 world spheres ACTIVE  [00005100 00005102 ]");
    FormatActiveSphereIds(ids, sizeof ids, active, 0);
    EXPECT_STREQ(ids, "");
    // 64 active: whole ids of 9 characters within 200.
    uint32_t many[kMaxWorldSpheres];
    for (int i = 0; i < kMaxWorldSpheres; ++i) many[i] = 0xA0000000u + static_cast<uint32_t>(i);
    FormatActiveSphereIds(ids, sizeof ids, many, kMaxWorldSpheres);
    // 22 ids take 198 characters, and a 23rd would end at 207, so it is left out whole instead of
    // being cut.
    EXPECT_EQ(strlen(ids), 22u * 9u);

    FormatCallsLine(line, sizeof line, DiagCalls{3, 1, 5, 18, 1});
    EXPECT_STREQ(line, "[pindiag] calls: DumpDynaLoad=3 DumpAll=1 WS=5 AddGuts=18 RemoveGuts=1");
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas would split this into several macro arguments.
    EXPECT_FALSE((DiagCalls{3, 1, 5, 18, 1} == DiagCalls{3, 1, 5, 18, 2}));

    // The closing sentence is the same whatever the hooks' states are, so both checks below share
    // it.
    const std::string tail =
        "Logging every dyna-load dump, every world-sphere activate/deactivate, every change to the resident zone list, "
        "and the watched entities entering/leaving the world.";
    // Three states give three words: ok, FAILED and n/a for a hook that was not tried. Zero takes
    // the plural "entities"; the second call, with 1, takes the singular.
    FormatForensicsLine(line, sizeof line, HookState::Ok, HookState::Failed, HookState::NotTried, HookState::NotTried, 0);
    EXPECT_EQ(std::string(line),
              "[pindiag] forensics ON (ActivateWS=ok DeactivateWS=FAILED AddGuts=n/a RemoveGuts=n/a, 0 watched entities). " +
                  tail);
    FormatForensicsLine(line, sizeof line, HookState::Ok, HookState::Ok, HookState::Ok, HookState::Failed, 1);
    EXPECT_EQ(std::string(line),
              "[pindiag] forensics ON (ActivateWS=ok DeactivateWS=ok AddGuts=ok RemoveGuts=FAILED, 1 watched entity). " +
                  tail);
}

}  // namespace
