// The entity cost reports' rules without Windows: the rankings and their ties, the zone and
// class lists, the systems lines' wrapping, slow and fast frames and their bounds, the
// slow-frame table, the 20 worst frames, and both CSV formats against the Part's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/entcost_report_core.h"

namespace {

// Copies just the count entries in use, so comparing with a wanted vector checks both the length
// and the order.
std::vector<uint32_t> Indices(const TopList& t)
{
    return std::vector<uint32_t>(t.index, t.index + t.count);
}

TEST(EntCostReportCore, TopListsKeepTheLargestFirstAndTheEarlierAheadOnATie)
{
    struct Case {
        const char* name;
        int limit;
        std::vector<double> values;  // offered as index 0, 1, 2, ...
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"fewer than the limit", 5, {3, 9, 1}, {1, 0, 2}},
        {"the smallest fall out", 3, {5, 1, 7, 3, 9, 2}, {4, 2, 0}},
        {"ties keep the order offered", 4, {2, 5, 5, 2, 5}, {1, 2, 4, 0}},
        {"a tie with the last place stays out", 2, {4, 4, 4}, {0, 1}},
        {"none", 3, {}, {}},
        {"limit 1", 1, {1, 3, 2, 3}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopList t;
        StartTopList(t, c.limit);
        // The index is the position in values, so a tie shows which offer came first. With limit
        // 4, {2, 5, 5, 2, 5} gives 1, 2, 4 for the fives in the order offered, then 0, the earlier
        // of the two twos. Index 3 held the last place until the final 5 pushed it out.
        for (size_t i = 0; i < c.values.size(); ++i) OfferTop(t, static_cast<uint32_t>(i), c.values[i]);
        EXPECT_EQ(Indices(t), c.want);
        // The values must move together with their indices when an entry is inserted. Equal
        // neighbours are allowed because of the ties.
        for (int i = 1; i < t.count; ++i) EXPECT_GE(t.value[i - 1], t.value[i]);
    }
    // 40 offered rising: the 32 a list holds at most, the largest first
    TopList big;
    // A limit above the array's size is cut to kTopListMax; without that the offers below would
    // write past the end of the list.
    StartTopList(big, 99);
    EXPECT_EQ(big.limit, kTopListMax);
    for (uint32_t i = 0; i < 40; ++i) OfferTop(big, i, i);
    ASSERT_EQ(big.count, kTopListMax);
    EXPECT_EQ(big.index[0], 39u);
    // Each value equals its index, so the 32 largest of 0 to 39 are 39 down to 8.
    EXPECT_EQ(big.index[kTopListMax - 1], 8u);
}

// Hands out one static buffer that the next call overwrites, so whoever asks must use the text
// before asking for another name. The context is ignored, which is why the tests can pass nullptr.
const char* ZoneNameOf(void*, int index)
{
    static char name[16];
    snprintf(name, sizeof name, "z%d", index);
    return name;
}
// Uses a static buffer of its own, under the same rule as ZoneNameOf. An index below 0 stands for
// a row without a class entry and must be caught before the formatting.
const char* ClassNameOf(void*, int index)
{
    static char name[48];
    if (index < 0) return "?";
    snprintf(name, sizeof name, "Class%02dWithALongerName", index);
    return name;
}

TEST(EntCostReportCore, ZoneAndClassListsAddTheWindowsRowsAndRankThem)
{
    WindowAggregate a;
    StartWindowAggregate(a);
    // 10 frames; zone 3: 400 + 200 us in two rows; zone 0: 900; zone 7: 100; a row of a class the
    // table had no room for (-1)
    AddRowToAggregate(a, 11, 3, 0, 10, 400.0);
    // The arguments after the aggregate are the row's index, zone, class, draws and microseconds.
    AddRowToAggregate(a, 12, 0, 1, 20, 900.0);
    AddRowToAggregate(a, 13, 3, 0, 5, 200.0);
    AddRowToAggregate(a, 14, 7, -1, 1, 100.0);
    EXPECT_EQ(a.rowsDrawn, 4u);
    // The top list ranks single rows and not zones: 900, 400, 200 and 100 us belong to rows 12,
    // 11, 13 and 14.
    EXPECT_EQ(Indices(a.top), (std::vector<uint32_t>{12, 11, 13, 14}));
    char text[640];
    ZonesText(a, 10, ZoneNameOf, nullptr, text, sizeof text);
    // The cost is per frame and the number in brackets counts rows, not draws. Zone 3 has (400 +
    // 200) / 10 = 60 us from 2 rows, although those rows made 15 draws.
    EXPECT_STREQ(text, "z0 90(1)  z3 60(2)  z7 10(1)");
    ClassesText(a, 10, ClassNameOf, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "Class01WithALongerName 90  Class00WithALongerName 60  ? 10");
    // Class 0 sums the draws of both its rows, 10 + 5.
    EXPECT_EQ(a.classDraws[0], 15u);
    // The row with class -1 is counted in a slot behind the last real class, so classDraws needs
    // kClassEntries + 1 elements.
    EXPECT_EQ(a.classDraws[kClassEntries], 1u);

    WindowAggregate empty;
    StartWindowAggregate(empty);
    ZonesText(empty, 10, ZoneNameOf, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "(none)");
    ClassesText(empty, 10, ClassNameOf, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "(none)");
}

TEST(EntCostReportCore, TheZonesLineHoldsTheTwelveCostliestAndTheClassesLineStopsPast200Characters)
{
    WindowAggregate a;
    StartWindowAggregate(a);
    // Zone z and class z each get one row of 100 * (z + 1) us. With a frame count of 1 these costs
    // are printed unscaled, so zone 19 shows 2000 and zone 8 shows 900.
    for (int z = 0; z < 20; ++z) AddRowToAggregate(a, static_cast<uint32_t>(z), static_cast<int16_t>(z), static_cast<int16_t>(z), 1, 100.0 * (z + 1));
    char text[640];
    ZonesText(a, 1, ZoneNameOf, nullptr, text, sizeof text);
    std::string zones = text;
    EXPECT_EQ(zones.rfind("z19 2000(1)  z18 1900(1)", 0), 0u) << zones;
    EXPECT_NE(zones.find("z8 900(1)"), std::string::npos) << "the twelfth";
    EXPECT_EQ(zones.find("z7 "), std::string::npos) << "the thirteenth is left out";
    ClassesText(a, 1, ClassNameOf, nullptr, text, sizeof text);
    const std::string classes = text;
    // each item is 27 or 28 characters with its separator: items are added while the text is
    // shorter than 200, so it ends on the first item that takes it to 200 or past
    const size_t lastSeparator = classes.rfind("  ");
    // Items have only single blanks inside, so the last double blank marks where the final item
    // was joined on, and its position is the length of the text before that.
    ASSERT_NE(lastSeparator, std::string::npos);
    EXPECT_LT(lastSeparator, kClassesLineChars) << "the last item began below 200 characters";
    EXPECT_GE(classes.size(), kClassesLineChars) << classes;
    EXPECT_EQ(classes.rfind("Class19WithALongerName 2000  Class18", 0), 0u);
}

// The context is the test's vector. The line is copied into a string, so the wrapper may reuse its
// buffer once this returns.
void Collect(void* ctx, const char* line)
{
    static_cast<std::vector<std::string>*>(ctx)->push_back(line);
}

TEST(EntCostReportCore, SystemsLinesJoinItemsByThreeBlanksWithinAbout118Characters)
{
    std::vector<std::string> items;
    for (int i = 0; i < kSpanCount; ++i) {
        char item[64];
        // Item 7 takes the form of a system that has no numbers. Its format reads just the name;
        // printf-style functions ignore surplus arguments.
        snprintf(item, sizeof item, i == 7 ? "%s -1" : "%s %d/%d", SpanName(static_cast<uint32_t>(i)), i * 37, i * 1001);
        items.push_back(item);
    }
    std::vector<std::string> lines;
    LineWrap w;
    StartLineWrap(w, "[entcost]    ", Collect, &lines);
    for (const auto& item : items) AddLineItem(w, item.c_str());
    EndLineWrap(w);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_LE(lines[i].size(), kSystemsLineChars);
        ASSERT_EQ(lines[i].rfind("[entcost]    ", 0), 0u);
        // The prefix is 13 characters long: "[entcost]" and four blanks.
        const std::string body = lines[i].substr(13);
        // rfind with position 0 tests the first character alone, so a result of 0 means that the
        // body starts with a blank.
        EXPECT_NE(body.rfind(' ', 0), 0u) << "no separator at the start";
        // Puts back the three blanks that a line break swallows. The result can then be compared
        // with all items joined in one go, which shows a lost, doubled or reordered item.
        joined += (i ? "   " : "") + body;
        // full: the next line's first item would not have fitted
        if (i + 1 < lines.size()) {
            const std::string next = lines[i + 1].substr(13);
            // The first item of the next line ends at its first three blanks. If the line has one
            // item, find gives npos and substr takes the whole body.
            EXPECT_GT(lines[i].size() + 3 + next.substr(0, next.find("   ")).size(), kSystemsLineChars);
        }
    }
    std::string want;
    for (size_t i = 0; i < items.size(); ++i) want += (i ? "   " : "") + items[i];
    EXPECT_EQ(joined, want) << "every item once, in table order";

    // items of 20 characters after a prefix of 13: four make 102 characters, a fifth would make 125
    lines.clear();
    // The same LineWrap serves again: StartLineWrap must leave nothing of the earlier run behind.
    // Ten items fall into lines of 4, 4 and 2.
    StartLineWrap(w, "[entcost]    ", Collect, &lines);
    for (int i = 0; i < 10; ++i) AddLineItem(w, std::string(20, static_cast<char>('a' + i)).c_str());
    EndLineWrap(w);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 13u + 4 * 20 + 3 * 3);
    EXPECT_EQ(lines[1].substr(13, 20), std::string(20, 'e'));
    EXPECT_EQ(lines[2], "[entcost]    " + std::string(20, 'i') + "   " + std::string(20, 'j'));

    // an item longer than a line stands alone; nothing, no line
    lines.clear();
    StartLineWrap(w, "[x] ", Collect, &lines);
    AddLineItem(w, "a");
    // The long item first sends out the line holding "a", then goes out uncut, and "c" has to
    // begin a line of its own.
    AddLineItem(w, std::string(130, 'b').c_str());
    AddLineItem(w, "c");
    EndLineWrap(w);
    EXPECT_EQ(lines, (std::vector<std::string>{"[x] a", "[x] " + std::string(130, 'b'), "[x] c"}));
    lines.clear();
    StartLineWrap(w, "[x] ", Collect, &lines);
    // Ending without an item must not call Collect, or a line with the bare prefix would appear.
    EndLineWrap(w);
    EXPECT_TRUE(lines.empty());
}

TEST(EntCostReportCore, AFrameIsSlowOverTheThresholdFastUpToItAndNeitherOutsideZeroTo250Ms)
{
    // NaN makes every ordered comparison false. A range test that asks whether ms lies inside
    // rejects it, while one that asks whether ms lies outside would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double ms, threshold;
        FrameKind want;
    };
    // Both ends of the range are excluded: 0 and 250 are Neither, 249.99 is Slow. The threshold
    // itself belongs to Fast, so 2.5 against 2.5 is Fast and 2.5001 is Slow.
    const Case cases[] = {
        {0.0, 2.5, FrameKind::Neither},    {-1.0, 2.5, FrameKind::Neither},  {nan, 2.5, FrameKind::Neither},
        {250.0, 2.5, FrameKind::Neither},  {300.0, 2.5, FrameKind::Neither}, {249.99, 2.5, FrameKind::Slow},
        {2.5, 2.5, FrameKind::Fast},       {2.5001, 2.5, FrameKind::Slow},   {0.001, 2.5, FrameKind::Fast},
        {16.6, 16.7, FrameKind::Fast},     {16.8, 16.7, FrameKind::Slow},    {49.0, 50.0, FrameKind::Fast},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyFrame(c.ms, c.threshold), c.want) << c.ms << " against " << c.threshold;
}

// Builds a draw's row with the fields the slow table reads. The value-initialisation matters for
// the model: strncpy copies at most size - 1 characters, and the zero left behind them ends the
// text. The centre's x and z differ, so a mix-up of the two would show.
ObjectCostRow Row(uint64_t uid, int16_t zone, const char* model = "")
{
    ObjectCostRow r{};
    r.object = 0x1000;
    r.uid = uid;
    r.zone = zone;
    r.cls = 4;
    strncpy(r.model, model, sizeof r.model - 1);
    r.centre[0] = 12.0f;
    r.centre[2] = -7.0f;
    return r;
}

TEST(EntCostReportCore, TheSlowFrameTableKeysByUidAndZoneAndRefusesOnceFull)
{
    static SlowTable t;
    // Zero bytes make an empty table: the filling loop below likewise takes an entry without slow
    // or fast draws as free.
    memset(&t, 0, sizeof t);
    // Starts as true so that the EXPECT_FALSE after the first call proves that AddSlowDraw writes
    // the flag even when it succeeds.
    bool full = true;
    const int32_t a = AddSlowDraw(t, Row(0xABCDull, 3, "Compact"), 10.0, true, &full);
    EXPECT_FALSE(full);
    ASSERT_GE(a, 0);
    // This row has no model name, and the entry must still keep "Compact" from the first draw. The
    // false files its 4 us under the fast frames.
    EXPECT_EQ(AddSlowDraw(t, Row(0xABCDull, 3), 4.0, false, &full), a) << "the same object";
    EXPECT_EQ(AddSlowDraw(t, Row(0xABCDull, 3), 6.0, true, &full), a);
    const int32_t b = AddSlowDraw(t, Row(0xABCDull, 4), 1.0, true, &full);
    EXPECT_NE(b, a) << "another zone, another entry";
    const SlowObject& e = t.entries[a];
    // The slow draws of 10 and 6 us add up to 16; the fast one of 4 us is kept apart.
    EXPECT_FLOAT_EQ(e.slowUs, 16.0f);
    EXPECT_FLOAT_EQ(e.fastUs, 4.0f);
    EXPECT_EQ(e.slowDraws, 2u);
    EXPECT_EQ(e.fastDraws, 1u);
    EXPECT_STREQ(e.model, "Compact") << "its identity from its first draw";
    EXPECT_EQ(e.cls, 4);
    EXPECT_FLOAT_EQ(e.x, 12.0f);
    EXPECT_FLOAT_EQ(e.z, -7.0f);
    // Counts entries, not draws: four draws went into two entries.
    EXPECT_EQ(t.used, 2u);

    // every entry taken by others: a new object finds none within its 64 probes
    for (uint32_t i = 0; i < kSlowEntries; ++i)
        if (!t.entries[i].slowDraws && !t.entries[i].fastDraws) t.entries[i] = SlowObject{0x5000000000ull + i, {}, 0, 0, 9, 0, 0, 0, 1, 0};
    // The loop filled the entries directly and left used at 2, so the refusal here comes from the
    // probing and not from that count.
    EXPECT_EQ(AddSlowDraw(t, Row(0x77ull, 1), 1.0, true, &full), -1);
    EXPECT_TRUE(full) << "the line is due once";
    EXPECT_EQ(AddSlowDraw(t, Row(0x78ull, 1), 1.0, true, &full), -1);
    EXPECT_FALSE(full);
    // A draw of an object that already has an entry needs no free place, so a full table goes on
    // adding to it.
    EXPECT_EQ(AddSlowDraw(t, Row(0xABCDull, 3), 1.0, true, &full), a) << "those held still count";
}

TEST(EntCostReportCore, SlowTotalsTakeTheTimeOutsideTheWorldRenderAndOnlyHookedSpans)
{
    SlowTotals t{};
    double spans[kSpanCount];
    // -1 marks a span that is not hooked, as opposed to 0, a hooked span that took no time.
    for (double& s : spans) s = -1.0;
    spans[kSpanWorldRender] = 1500.0;
    spans[kSpanOpaque] = 700.0;
    AddToSlowTotals(t, 4.0, 300.0, 120, spans);
    spans[kSpanWorldRender] = -1.0;  // not hooked: all of the frame lies outside it
    AddToSlowTotals(t, 6.0, 100.0, 80, spans);
    EXPECT_EQ(t.frames, 2u);
    EXPECT_DOUBLE_EQ(t.ms, 10.0);
    EXPECT_DOUBLE_EQ(t.dispatchUs, 400.0);
    EXPECT_EQ(t.draws, 200u);
    // Frame times are in milliseconds and spans in microseconds, so 4 ms become 4000 us before the
    // 1500 us of the world render come off. With the second frame's 6000 the total is 8500.
    EXPECT_DOUBLE_EQ(t.outsideUs, (4000.0 - 1500.0) + 6000.0);
    EXPECT_DOUBLE_EQ(t.spanUs[kSpanWorldRender], 1500.0);
    EXPECT_DOUBLE_EQ(t.spanUs[kSpanOpaque], 1400.0);
    // The span was -1 in both frames. Adding the marker as if it were a time would give -2 here.
    EXPECT_DOUBLE_EQ(t.spanUs[kSpanCull], 0.0);
}

TEST(EntCostReportCore, TheTwentyWorstFramesReplaceTheLeastBadAndComeOutWorstFirst)
{
    WorstFrames w{};
    // 1..30 ms in a scattered order
    std::vector<double> offered;
    // 7 and 30 have no common factor, so (i * 7) % 30 takes each value from 0 to 29 once: the
    // series runs 1, 8, 15, 22, 29, 6 and so on.
    for (int i = 0; i < 30; ++i) offered.push_back(static_cast<double>((i * 7) % 30 + 1));
    // PlaceWorstFrame hands out a place or null, and the caller must store ms in it, because later
    // calls compare against the stored times.
    for (double ms : offered)
        if (WorstFrame* f = PlaceWorstFrame(w, ms)) f->ms = ms;
    EXPECT_EQ(w.count, kWorstFrames);
    int order[kWorstFrames];
    ASSERT_EQ(WorstFrameOrder(w, order), kWorstFrames);
    // The frames are not sorted in place; order holds their positions, worst first. Of 1 to 30 ms
    // the list keeps 30 down to 11.
    for (int i = 0; i < kWorstFrames; ++i) EXPECT_DOUBLE_EQ(w.frame[order[i]].ms, 30.0 - i) << i;
    // A tie with the least bad frame is refused, so an equal time never displaces one already
    // kept.
    EXPECT_EQ(PlaceWorstFrame(w, 11.0), nullptr) << "no worse than the least bad kept";
    EXPECT_EQ(PlaceWorstFrame(w, 5.0), nullptr);
    WorstFrame* f = PlaceWorstFrame(w, 11.5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ms, 0.0) << "the place comes empty";
    f->ms = 11.5;
    // The order has to be asked for again after a replacement. 11.5 took the place of 11 and is
    // now the least bad, behind 12.
    WorstFrameOrder(w, order);
    EXPECT_DOUBLE_EQ(w.frame[order[kWorstFrames - 1]].ms, 11.5);
}

TEST(EntCostReportCore, TheObjectsCsvRowFollowsThePartsFormat)
{
    EntCostCsvRow r{};
    r.window = 3;
    r.seconds = 4077;
    r.level = 2;
    r.zone = "l2z1.p3d";
    // Chunk and uid are written as hexadecimal with leading zeros, two digits and sixteen, and
    // without a 0x.
    r.chunk = 0x05;
    r.uid = 0x0123456789ABCDEFull;
    r.cls = "PropDSG";
    // An empty model must still leave its field, seen as two commas in a row, or the columns after
    // it would shift.
    r.model = "";
    r.passes = 3;
    r.x = 1.5f, r.y = -3.0f, r.z = 100.0f, r.extent = 6.0f;
    r.frames = 300;
    r.draws = 8;
    r.us = 1000.0;
    r.meshDraws = 16;
    // More than 32 bits can hold, so a count narrowed on its way into the row would show.
    r.vertices = 123456789012ull;
    char line[320];
    const int n = FormatEntCostCsvRow(line, sizeof line, r);
    // The 125.00 is derived, 1000 us over 8 draws, and has no field of its own in the row.
    const std::string want = "3,4077,2,l2z1.p3d,05,0123456789ABCDEF,PropDSG,,3,1.5,-3.0,100.0,6.0,300,8,1000.0,125.00,16,123456789012\n";
    EXPECT_EQ(std::string(line), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
    // a row without draws: 0 us per draw; the header's 19 columns against the row's
    r.draws = 0;
    FormatEntCostCsvRow(line, sizeof line, r);
    EXPECT_NE(std::string(line).find(",300,0,1000.0,0.00,"), std::string::npos) << line;
    // Columns are commas plus one, which holds here because none of the names used contains a
    // comma.
    auto columns = [](const std::string& s) { return std::count(s.begin(), s.end(), ',') + 1; };
    EXPECT_EQ(columns(kEntCostCsvHeader), 19);
    EXPECT_EQ(columns(want), 19);
    // A row that does not fit gives -1 instead of a length, so a caller can tell a cut line from a
    // whole one.
    EXPECT_EQ(FormatEntCostCsvRow(line, 40, r), -1) << "cut";
}

TEST(EntCostReportCore, TheFramesCsvHasOneColumnPerSpanAndItsRowsFollowThePartsFormat)
{
    char header[1024];
    ASSERT_GT(FormatCostFramesHeader(header, sizeof header), 0);
    const std::string h = header;
    EXPECT_EQ(h.rfind("frame,sec,ms,px,py,pz,level,cars,peds,tree_us,tree_calls,mesh_draws,mesh_in_objects,verts,unattrib_us,"
                      "wrl_render_us,cull_list_us,opaque_us,translucent_us,billboards_us,",
                      0),
              0u)
        << h;
    EXPECT_NE(h.find(",flares_us,view_end_us,scene_us,wpm_us,pre_us,post_us,present_us,pre_faults\n"), std::string::npos) << h;
    // 15 columns come before the spans and 6 after them, from scene_us to pre_faults; there is one
    // comma fewer than columns.
    EXPECT_EQ(std::count(h.begin(), h.end(), ','), 15 + kSpanCount + 6 - 1);

    CostFrameRow r{};
    r.frame = 42;
    r.seconds = 99;
    r.ms = 16.6667;
    // 10.25 lies exactly between 10.2 and 10.3, and the expected row has the even digit, 10.2.
    r.position[0] = 10.25f, r.position[1] = 2.0f, r.position[2] = -40.0f;
    r.level = 3;
    r.cars = 12;
    r.peds = 7;
    r.dispatchUs = 812.4;
    r.dispatches = 310;
    r.meshDraws = 900;
    r.meshDrawsInObjects = 640;
    r.vertices = 51200;
    r.unattributedUs = 3.6;
    // Every fifth span, 4, 9 and so on, is marked as not hooked and must come out as -1. Span 0 is
    // hooked with 0 us and prints 0.
    for (int i = 0; i < kSpanCount; ++i) r.spanUs[i] = i % 5 == 4 ? -1.0 : 100.0 * i;
    r.sceneUs = 5000.2;
    r.wpmUs = 2000.0;
    r.preUs = 11, r.postUs = 22, r.presentUs = 33, r.pageFaults = 4;
    char line[1024];
    ASSERT_GT(FormatCostFramesCsvRow(line, sizeof line, r), 0);
    // Microseconds are rounded to whole numbers, not cut: 812.4 gives 812 and 3.6 gives 4.
    std::string want = "42,99,16.667,10.2,2.0,-40.0,3,12,7,812,310,900,640,51200,4";
    for (int i = 0; i < kSpanCount; ++i) want += i % 5 == 4 ? ",-1" : "," + std::to_string(100 * i);
    want += ",5000,2000,11,22,33,4\n";
    EXPECT_EQ(std::string(line), want);
    EXPECT_EQ(FormatCostFramesCsvRow(line, 60, r), -1);
}

TEST(EntCostReportCore, AnObjectIsShownByItsModelOrElseByItsUid)
{
    // 24 characters and the terminating zero.
    char out[25];
    // This uid has bits in both 32-bit halves, so a label made from the low half alone would fail.
    ObjectLabel("", 0x00000001FFFFFFFEull, out);
    EXPECT_STREQ(out, "00000001FFFFFFFE");
    ObjectLabel("Sedan", 0x1ull, out);
    EXPECT_STREQ(out, "Sedan");
    ObjectLabel("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x1ull, out);
    EXPECT_STREQ(out, "ABCDEFGHIJKLMNOPQRSTUVWX") << "at most 24 characters";
}

}  // namespace
