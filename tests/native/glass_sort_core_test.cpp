// The glass sort fix's rules: which hashes and where, the church's box by its strict edges, the
// class names the trace prints, and the trace's batches, gap and line.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "sim/glass_sort_core.h"

namespace {

GlassLists Lists()
{
    GlassLists l;
    BuildGlassLists(l);
    return l;
}

// Matching goes by the hash of the whole name, case included: l1_bozwelglass_1 is a pane, while
// the same name with a capital L is nothing.
TEST(GlassSortMatch, TheListedNamesAndNoOthers)
{
    const GlassLists l = Lists();
    struct Case {
        const char* name;
        GlassMatch match;
    } const kCases[] = {
        {"l1_bozwelglass_1", GlassMatch::Pane},       {"l1_bozwelglass_5", GlassMatch::Pane},
        {"l4_bozwelglass_3", GlassMatch::Pane},       {"l1_bozwelglass_Shape", GlassMatch::Pane},
        {"l4_bozwelglass_Shape", GlassMatch::Pane},   {"common_gens24Shape_013", GlassMatch::Church},
        {"common_gens24Shape_004", GlassMatch::Church}, {"common_gens35Shape_012", GlassMatch::Church},
        {"common_gens20Shape_005", GlassMatch::Church},
        // near names are other objects
        {"l1_bozwelglass_6", GlassMatch::None},       {"l4_bozwelglass_4", GlassMatch::None},
        {"L1_bozwelglass_1", GlassMatch::None},       {"common_gens24Shape_014", GlassMatch::None},
        {"l2_bozwelglass_1", GlassMatch::None},       {"", GlassMatch::None},
    };
    for (const Case& c : kCases) EXPECT_EQ(MatchGlass(l, NameHash64(c.name)), c.match) << c.name;
    int panes = 0;
    for (uint64_t h : l.panes) panes += MatchGlass(l, h) == GlassMatch::Pane;
    EXPECT_EQ(panes, kGlassPaneCount);
    EXPECT_EQ(l.churchCount, kGlassChurchCount);
}

// The box is x between 170 and 225 and z between -635 and -590, with the edges themselves outside.
// The last two points have the signs turned and the coordinates exchanged, so a mix-up of either
// would show.
TEST(GlassSortMatch, TheChurchBoxHasStrictEdges)
{
    struct Case {
        float x, z;
        bool in;
    } const kCases[] = {
        {200, -600, true},     {200, -500, false},    {170.01f, -600, true}, {170, -600, false},
        {224.99f, -600, true}, {225, -600, false},    {200, -590, false},    {200, -590.01f, true},
        {200, -635, false},    {200, -634.99f, true}, {-200, 600, false},    {600, -200, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(InGlassChurchBox(c.x, c.z), c.in) << c.x << ", " << c.z;
    EXPECT_EQ(kGlassFrontRankBits, 0xFF7FC99Eu);
    float f;
    // The constant is kept as bits, so they are copied into a float to be read. The value is
    // finite, just short of the lowest a float can hold, about -3.403e38.
    memcpy(&f, &kGlassFrontRankBits, 4);
    EXPECT_FLOAT_EQ(f, -3.4e38f);
}

// The trim drops .?A and the one letter after it, then stops at the first @, so .?AVOuter@Inner@@
// gives Outer. A name that does not fit the form is passed through, and a long one is cut at 23
// characters to leave room for the terminator.
TEST(GlassSortClassName, TrimsTheDecoratedName)
{
    struct Case {
        const char* decorated;
        const char* name;
    } const kCases[] = {
        {".?AVStaticEntityDSG@@", "StaticEntityDSG"},
        {".?AUtPoint@@", "tPoint"},
        {".?AVOuter@Inner@@", "Outer"},
        {"?AVNoDot@@", "?AVNoDot"},             // no leading full stop: kept
        {".?BVOther@@", ".?BVOther"},            // not ".?A": kept
        {".?AVAVeryLongClassNameIndeedThatGoesOn@@", "AVeryLongClassNameIndee"},  // 23 characters
        {".?A", ".?A"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        char out[24];
        // Filled with x first, so a terminator left out would show as extra characters.
        memset(out, 'x', sizeof out);
        TrimGlassClassName(c.decorated, out);
        EXPECT_STREQ(out, c.name) << c.decorated;
    }
}

// GlassTraceAdd answers true on the sixteenth entry, when the batch is full. GlassTraceLine then
// writes the line, empties the batch and takes the time it is given as the start of the gap.
TEST(GlassSortTrace, SixteenEntriesALineAndTwoSecondsBeforeTheNextBatch)
{
    GlassTrace t;
    const float cam[3] = {1.25f, -2, 300};
    uint32_t now = 100000;
    EXPECT_TRUE(GlassTraceWants(t, now)) << "the first batch starts at once";
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(GlassTraceAdd(t, 0x1000 + i, static_cast<float>(i), "Cls"));
    EXPECT_TRUE(GlassTraceWants(t, now + 5)) << "a batch begun goes on";
    EXPECT_TRUE(GlassTraceAdd(t, 0x2000, -3.4e38f, ""));
    char line[1024];
    GlassTraceLine(t, cam, now, line, sizeof line);
    const std::string s = line;
    // A backwards search from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(s.rfind("[ranktrace] cam(1.2,-2.0,300.0) 00001000/Cls:0.0  00001001/Cls:1.0  ", 0), 0u) << s;
    char last[80];
    snprintf(last, sizeof last, "  00002000/?:%.1f", static_cast<double>(-3.4e38f));
    EXPECT_EQ(s.substr(s.size() - strlen(last)), last) << "a class unknown prints \"?\"";
    EXPECT_EQ(t.count, 0);
    struct Gap {
        uint32_t after;
        bool wants;
    } const kGaps[] = {{0, false}, {1, false}, {1999, false}, {2000, true}, {5000, true}};
    for (const Gap& g : kGaps) EXPECT_EQ(GlassTraceWants(t, now + g.after), g.wants) << g.after;
    // the tick count's wrap is no gap of 4 billion ms backwards
    GlassTrace w;
    // From 0xFFFFFF00 to 0x100 is 512 ms once the 32-bit count wraps, which is too short; adding
    // 2000 wraps to 0x6D0 and is exactly the gap.
    GlassTraceLine(w, cam, 0xFFFFFF00u, line, sizeof line);
    EXPECT_FALSE(GlassTraceWants(w, 0x100));
    EXPECT_TRUE(GlassTraceWants(w, 0xFFFFFF00u + 2000));
}

// Each entry is 75 characters: 8 of address, 23 of name, 2 of punctuation and 42 of number. Ten
// with their two-space gaps take 768, so the limit of 820 falls inside the eleventh and cuts it
// short. The camera prefix does not count towards the limit.
TEST(GlassSortTrace, TheEntriesStopAt820Characters)
{
    GlassTrace t;
    const char* longName = "ABCDEFGHIJKLMNOPQRSTUVW";  // 23
    for (int i = 0; i < kGlassTraceEntries; ++i) GlassTraceAdd(t, 0xFFFFFFF0u + i, -3.4e38f, longName);
    const float cam[3] = {0, 0, 0};
    char line[2048];
    GlassTraceLine(t, cam, 0, line, sizeof line);
    const std::string prefix = "[ranktrace] cam(0.0,0.0,0.0) ";
    const std::string s = line;
    ASSERT_EQ(s.rfind(prefix, 0), 0u);
    EXPECT_EQ(s.size() - prefix.size(), kGlassTraceLineChars);
    // a short batch is whole
    GlassTrace few;
    GlassTraceAdd(few, 0xAB, 2.5f, "X");
    GlassTraceLine(few, cam, 0, line, sizeof line);
    EXPECT_STREQ(line, "[ranktrace] cam(0.0,0.0,0.0) 000000AB/X:2.5");
}

}  // namespace
