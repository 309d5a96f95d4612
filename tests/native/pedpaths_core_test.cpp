// The pedestrian paths' rules: the path table's text form and layout, the polyline distance, the
// area at a point, the pin grammar and the pin pick, the school paths, the mission-name rule, the
// pavement overrides and the reach fitting's band walk.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "population/pedpaths_core.h"

namespace {

// One pavement point as a test gives it: x and z in metres on the ground plane, plus the area
// number. LayoutText prints it as X,Z,AREA, so a test states its geometry through the same text
// form the parser reads.
struct Point {
    float x, z;
    int area;
};
using Rows = std::map<std::pair<int, int>, std::vector<Point>>;

// A text of the whole layout: the given rows' points, the other rows empty, and the points the
// table still needs in level 7's last row, far from everything (a corner of the map no test uses).
std::string LayoutText(const Rows& rows)
{
    // The paths each level must have. They sum to 110 + 86 + 63 twice plus 87, which is 605 rows,
    // and the tests compare the parsed row count with kPedPathRows. Level 7's last path is
    // therefore index 86, the row that takes the filler.
    const int perLevel[7] = {110, 86, 63, 110, 86, 63, 87};
    // Counts the points the test supplies, to know how many filler points complete the total. The
    // row keys must lie inside the layout: a point under a key such as {1, 110} would be counted
    // here but not printed, and the text would come out short.
    size_t used = 0;
    for (const auto& r : rows) used += r.second.size();
    std::string text = "# test town\n";
    for (int level = 1; level <= 7; ++level)
        for (int path = 0; path < perLevel[level - 1]; ++path) {
            text += "path " + std::to_string(level) + " " + std::to_string(path);
            // A row the test did not give still gets its "path L P" line, with no points after it,
            // because the parser wants the whole layout in order.
            auto it = rows.find({level, path});
            std::vector<Point> points = it != rows.end() ? it->second : std::vector<Point>();
            if (level == 7 && path == 86)
                for (size_t k = used; k < static_cast<size_t>(kPedPathPoints); ++k)
                    points.push_back({9000.0f + static_cast<float>(k % 50), 9000.0f, 0});
            char b[64];
            for (const Point& p : points) {
                // %g keeps six significant digits, enough for coordinates such as 348.2 or 9049 to
                // read back as the same float. The leading space parts a point from the path index
                // or from the point before it.
                snprintf(b, sizeof b, " %g,%g,%d", p.x, p.z, p.area);
                text += b;
            }
            text += "\n";
        }
    return text;
}

// Builds a table by the real parser, so the geometry tests depend on the text form as well. It
// uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The table
// lives on the heap, and rows found in it stay valid only as long as the returned pointer owns it.
std::unique_ptr<PedPathTable> Table(const Rows& rows)
{
    auto t = std::make_unique<PedPathTable>();
    const std::string text = LayoutText(rows);
    char error[128];
    EXPECT_TRUE(ParsePedPathText(text.data(), text.size(), *t, error, sizeof error)) << error;
    return t;
}

// Collects the parsers' messages in the order they come. Each text is copied into a std::string,
// so a test can compare it after the parser's own buffer has gone.
struct Lines : PedPathLines {
    std::vector<std::string> all;
    void Line(const char* text) override { all.push_back(text); }
};

TEST(PedPathTable, TheLayoutBindsAndTheRowsFollowIt)
{
    // Path 1:0 has two points and 4:31 has one; the rows between them are empty. A row's first
    // index is thus the number of points before it, which makes 4:31 start at 2 even though
    // hundreds of rows precede it.
    auto t = Table({{{1, 0}, {{348.2f, -167.7f, 3}, {350, -160, 3}}}, {{4, 31}, {{0, 0, 5}}}});
    EXPECT_EQ(t->rowCount, kPedPathRows);
    EXPECT_EQ(t->pointCount, kPedPathPoints);
    const PedPathRow* first = FindPedPath(*t, 1, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->first, 0u);
    EXPECT_EQ(first->count, 2u);
    EXPECT_FLOAT_EQ(t->points[0][0], 348.2f);
    // areas runs parallel to points: entry 1 belongs to the second point of the first row.
    EXPECT_EQ(t->areas[1], 3);
    const PedPathRow* l4 = FindPedPath(*t, 4, 31);
    ASSERT_NE(l4, nullptr);
    EXPECT_EQ(l4->level, 4);
    EXPECT_EQ(l4->path, 31);
    EXPECT_EQ(l4->first, 2u);  // after level 1's two points
    EXPECT_EQ(FindPedPath(*t, 1, 110), nullptr);  // level 1 has 110 paths
    EXPECT_NE(FindPedPath(*t, 7, 86), nullptr);
    EXPECT_EQ(FindPedPath(*t, 8, 0), nullptr);
    int begin = 0, end = 0;
    // The range is half open, counted in rows rather than points. Level 3 begins after the 196
    // rows of levels 1 and 2 and ends at 259, so end itself is the first row of level 4.
    ASSERT_TRUE(PedPathLevelRows(*t, 3, &begin, &end));
    EXPECT_EQ(begin, 110 + 86);
    EXPECT_EQ(end - begin, 63);
}

TEST(PedPathTable, AnyTextOutsideTheLayoutLeavesTheTableEmpty)
{
    // Each bad text below is this good one with a single change, so a refusal can come only from
    // that change.
    const std::string good = LayoutText({{{1, 0}, {{1, 1, 0}, {2, 2, 0}}}});
    struct Case {
        const char* what;
        std::string text;
    };
    std::string swapped = good;
    // The newline in the search text ties the match to the whole index, not to the start of "path
    // 1 10". Row 1 then calls itself 2 where 1 is due, and the number of rows stays right.
    swapped.replace(swapped.find("path 1 1\n"), 9, "path 1 2\n");
    std::string badArea = good;
    badArea.replace(badArea.find(" 1,1,0"), 6, " 1,1,8");
    // Cutting at the last "path 7 86" removes that row together with its filler, so the text has
    // both a row and many points too few.
    std::string lastRowGone = good.substr(0, good.rfind("path 7 86"));
    std::string extraPoint = good;
    // The filler was sized before this point went in, so one more point takes the total from 5236
    // to 5237 while the rows remain in order.
    extraPoint.replace(extraPoint.find("path 2 0"), 8, "path 2 0 5,5,1");
    std::string notPoint = good;
    notPoint.replace(notPoint.find(" 1,1,0"), 6, " 1;1;0");
    const Case cases[] = {{"index out of order", swapped}, {"area 8", badArea}, {"a row missing", lastRowGone},
                          {"5237 points", extraPoint},     {"not X,Z,AREA", notPoint}};
    for (const Case& c : cases) {
        // A fresh table for each case. The parser must leave it with no rows and write a reason
        // into error, so a caller that ignores the return value finds no half-read paths.
        PedPathTable t;
        char error[128] = {};
        EXPECT_FALSE(ParsePedPathText(c.text.data(), c.text.size(), t, error, sizeof error)) << c.what;
        EXPECT_EQ(t.rowCount, 0) << c.what;
        EXPECT_EQ(FindPedPath(t, 1, 0), nullptr) << c.what;
        EXPECT_NE(error[0], '\0') << c.what;
    }
    // Comments and blank lines only: the built-in copy, a table without rows.
    const char empty[] = "# no rows\n\n   # still none\n";
    PedPathTable t;
    char error[64];
    // The length leaves out the literal's closing zero byte, since the parser takes a pointer and
    // a size. A text without rows is accepted, so zero rows alone do not mean failure; only the
    // return value tells the two apart.
    EXPECT_TRUE(ParsePedPathText(empty, sizeof empty - 1, t, error, sizeof error));
    EXPECT_EQ(t.rowCount, 0);
}

// Reads a file of the source tree in binary mode, with no line-end translation. The directory
// macro is joined straight to the relative path, so it has to end in a separator. A file that
// cannot be opened gives an empty string rather than a failure.
std::string ReadSource(const char* relative)
{
    std::string text;
    if (FILE* f = fopen((std::string(VELTRA_SOURCE_DIR) + relative).c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
        fclose(f);
    }
    return text;
}

// The built-in copy holds no rows; the stand-in town's copy is a whole table with every row the
// pavement rules name.
TEST(PedPathTable, TheShippedFiles)
{
    PedPathTable t;
    char error[128] = {};
    const std::string builtIn = ReadSource("data/veltra_ped_paths.txt");
    // A missing file would arrive here as an empty string, so this check tells it apart from a
    // file that holds comments only.
    ASSERT_FALSE(builtIn.empty());
    EXPECT_TRUE(ParsePedPathText(builtIn.data(), builtIn.size(), t, error, sizeof error)) << error;
    EXPECT_EQ(t.rowCount, 0);
    const std::string town = ReadSource("standin/town/veltra_ped_paths.txt");
    // The same table object is parsed into a second time, so its row count going from 0 to the
    // full layout also shows that a later parse replaces the earlier result.
    ASSERT_TRUE(ParsePedPathText(town.data(), town.size(), t, error, sizeof error)) << error;
    EXPECT_EQ(t.rowCount, kPedPathRows);
    const std::pair<int, int> named[] = {{1, 21}, {1, 18}, {4, 23}, {4, 31}, {4, 18}, {2, 65}, {2, 69}, {5, 65}, {1, 44}};
    for (const auto& n : named) {
        const PedPathRow* row = FindPedPath(t, n.first, n.second);
        ASSERT_NE(row, nullptr) << n.first << ":" << n.second;
        // Two points are the least that make a segment, so each named pavement has a length to
        // measure against.
        EXPECT_GT(row->count, 1u) << n.first << ":" << n.second;
    }
}

TEST(PedPathDistance, PolylineCases)
{
    // Path 1:0 is an L with its corner at (10, 0), 1:1 is a single point, and 1:2 is two equal
    // points, whose segment has length 0 and gives a projection nothing to divide by.
    auto t = Table({{{1, 0}, {{0, 0, 0}, {10, 0, 1}, {10, 10, 2}}},
                    {{1, 1}, {{5, 5, 0}}},
                    {{1, 2}, {{3, 3, 0}, {3, 3, 0}}}});
    const PedPathRow& a = *FindPedPath(*t, 1, 0);
    const PedPathRow& one = *FindPedPath(*t, 1, 1);
    const PedPathRow& still = *FindPedPath(*t, 1, 2);
    struct Case {
        const char* what;
        uint32_t first;
        int32_t count;
        float x, z, expected;
    };
    // Results are squared metres. The corner case shows the minimum over segments: from (12, 5)
    // the first segment clamps to (10, 0) and gives 4 + 25 = 29, the second projects to (10, 5)
    // and gives 4, so 4 is the answer. An empty or negative count gives kFarSq.
    const Case cases[] = {
        {"no points", a.first, 0, 1, 1, kFarSq},
        {"a negative count", a.first, -3, 1, 1, kFarSq},
        {"one point: to the point", one.first, 1, 8, 9, 9 + 16},
        {"a zero-length segment: to its point", still.first, 2, 6, 7, 9 + 16},
        {"projected inside the first segment", a.first, 3, 4, 3, 9},
        {"clamped before the first point", a.first, 3, -3, -4, 25},
        {"clamped past the last point", a.first, 3, 13, 14, 9 + 16},
        {"the corner: the nearer of two segments", a.first, 3, 12, 5, 4},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(DistanceSqToPath(*t, c.first, c.count, c.x, c.z), c.expected) << c.what;
}

TEST(PedPathArea, NearestPavementWithinTwelveMetresAndItsNearerEnd)
{
    // Path 0 runs along z = 0 from area 1 to area 2; path 3 runs along z = 20 in area 6.
    auto t = Table({{{2, 0}, {{0, 0, 1}, {100, 0, 2}}}, {{2, 3}, {{0, 20, 6}, {100, 20, 6}}}});
    struct Case {
        const char* what;
        float x, z;
        int area, path;
    };
    // The nearest segment is found first, then its nearer end names the area. At (50, 11) path 0
    // is 11 m off and path 3 only 9 m, so area 6 wins. The 12 m limit is exclusive. At x = 108 the
    // projection clamps to the end at 100, 8 m away, which gives area 2.
    const Case cases[] = {
        {"t below 0.5: the first end's area", 49, 5, 1, 0},
        {"t = 0.5: the end point's", 50, 5, 2, 0},
        {"nearer the other path", 50, 11, 6, 3},
        {"11.9 m away", 30, -11.9f, 1, 0},
        {"12 m away is out", 30, -12, -1, -1},
        {"past the end, inside the box's margin", 108, 0, 2, 0},
        {"nowhere near", 500, 500, -1, -1},
    };
    for (const Case& c : cases) {
        AreaCache cache;
        // Starts at a value no case expects, which shows that the call writes path on a miss as
        // well, where it must become -1.
        int path = 99;
        EXPECT_EQ(AreaAtPoint(*t, cache, 2, c.x, c.z, &path), c.area) << c.what;
        EXPECT_EQ(path, c.path) << c.what;
    }
    // Another level holds none of these paths.
    AreaCache cache;
    int path = 0;
    EXPECT_EQ(AreaAtPoint(*t, cache, 5, 49, 5, &path), -1);
    EXPECT_EQ(path, -1);
}

TEST(PedPathArea, TheSameQueryAnswersFromTheCache)
{
    auto t = Table({{{1, 0}, {{0, 0, 4}, {10, 0, 4}}}});
    AreaCache cache;
    int path = -1;
    ASSERT_EQ(AreaAtPoint(*t, cache, 1, 5, 1, &path), 4);
    // A repeated query with the same level, x and z returns the stored area 4 and path 0 without
    // looking at the table. Code that alters a table must expect the old answer at that point;
    // changing z from 1 to 2 is enough to compute afresh and see 7.
    t->areas[0] = t->areas[1] = 7;  // the table changes behind the cache
    EXPECT_EQ(AreaAtPoint(*t, cache, 1, 5, 1, &path), 4);
    EXPECT_EQ(path, 0);
    EXPECT_EQ(AreaAtPoint(*t, cache, 1, 5, 2, &path), 7);  // a new point is computed
}

TEST(PedPathArea, TheEmptyTableAnswersNoArea)
{
    PedPathTable t;
    AreaCache cache;
    int path = 5;
    EXPECT_EQ(AreaAtPoint(t, cache, 1, 0, 0, &path), -1);
    EXPECT_EQ(path, -1);
    EXPECT_EQ(AreaSetAround(t, 1, 0, 0, 100), 0u);
}

// The set is a bit mask in which bit n stands for area n. It tests the points, not the segments:
// with a reach of 115, the points 0, 50 and 90 m away count, while area 3's point at 120 does not,
// though its segment starts well within reach.
TEST(PedPathArea, TheSetAroundThePlayerHoldsTheAreasOfPointsWithinReach)
{
    auto t = Table({{{1, 0}, {{0, 0, 1}, {50, 0, 2}, {120, 0, 3}}}, {{1, 5}, {{0, 90, 5}}}});
    EXPECT_EQ(AreaSetAround(*t, 1, 0, 0, 115), (1u << 1) | (1u << 2) | (1u << 5));
    EXPECT_EQ(AreaSetAround(*t, 1, 0, 0, 60), (1u << 1) | (1u << 2));
    EXPECT_EQ(AreaSetAround(*t, 2, 0, 0, 500), 0u);
}

// ---- the pin grammar

struct PinFixture : ::testing::Test {
    std::unique_ptr<PedPathTable> t = Table({{{1, 12}, {{0, 0, 0}, {200, 0, 0}}},
                                             {{2, 0}, {{0, 0, 0}, {0, 50, 0}, {0, 80, 0}}},
                                             {{1, 3}, {{0, 30, 1}, {200, 30, 1}}}});
    PedPin pins[kPedPinMax];
    Lines lines;
};

TEST_F(PinFixture, ThePartsExampleKeepsItsClauseAndMissions)
{
    // The entry's order is level, model, path and tolerance, then the position clause after @ and
    // the missions after !. The tolerance is stored squared, 6 m as 36, so it compares directly
    // with the squared distances.
    ASSERT_EQ(ParsePedPins("1:modelname:12:6@x>100!missionA,missionB", *t, pins, lines), 1);
    const PedPin& p = pins[0];
    EXPECT_EQ(p.level, 1);
    EXPECT_STREQ(p.model, "modelname");
    EXPECT_EQ(p.path, 12);
    EXPECT_FLOAT_EQ(p.tolSq, 36);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.axis, 'x');
    EXPECT_EQ(p.cmp, '>');
    EXPECT_FLOAT_EQ(p.value, 100);
    ASSERT_EQ(p.missionCount, 2);
    EXPECT_STREQ(p.missions[0], "missionA");
    EXPECT_STREQ(p.missions[1], "missionB");
    // The nearest distance starts at kFarSq, so the first approach noted is sure to replace it.
    EXPECT_EQ(p.nearestSq, kFarSq);
    ASSERT_EQ(lines.all.size(), 2u);
    EXPECT_EQ(lines.all[0], "[pedvar] pin \"modelname\" on L1 path 12 appears only where x > 100.0.");
    EXPECT_EQ(lines.all[1], "[pedvar] pin 1: \"modelname\" on L1 path 12 (2 points, within 6m of it).");
}

TEST_F(PinFixture, EveryEntryAndItsLine)
{
    struct Case {
        const char* entry;
        int kept;
        const char* line;  // the first line
    };
    // Three outcomes are mixed here. A malformed or out-of-range entry, or a path the table lacks,
    // keeps no pin. A bad @ clause keeps the pin but drops the clause. A good entry without a
    // tolerance gets 8 m. Only the first message is compared, as a kept pin with a clause reports
    // the clause before its summary.
    const Case cases[] = {
        {"2:modelname:0", 1, "[pedvar] pin 1: \"modelname\" on L2 path 0 (3 points, within 8m of it)."},
        {"  \t2:modelname:0", 1, "[pedvar] pin 1: \"modelname\" on L2 path 0 (3 points, within 8m of it)."},
        {"0:modelname:3", 0,
         "[pedvar] ped_pin \"0:modelname:3\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."},
        {"2::3", 0, "[pedvar] ped_pin \"2::3\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."},
        {"8:boy1:0", 0, "[pedvar] ped_pin \"8:boy1:0\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."},
        {"1:boy1:-1", 0,
         "[pedvar] ped_pin \"1:boy1:-1\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."},
        {"1:boy1:3:0", 0,
         "[pedvar] ped_pin \"1:boy1:3:0\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped."},
        {"1:boy1", 0, "[pedvar] ped_pin \"1:boy1\" is malformed; expected level:model:path[:tolerance]. Skipped."},
        {"one:boy1:3", 0, "[pedvar] ped_pin \"one:boy1:3\" is malformed; expected level:model:path[:tolerance]. Skipped."},
        {"1:boy1:110", 0,
         "[pedvar] ped_pin \"1:boy1:110\": level 1 has no path 110. Skipped - run tools/ped_paths.py 1 --list for the real "
         "indices."},
        {"1:boy1:3@x=5", 1,
         "[pedvar] ped_pin \"1:boy1:3@x=5\": \"@x=5\" is not x>N, x<N, z>N or z<N - he may appear anywhere on the path."},
        {"1:boy1:3@y>5", 1,
         "[pedvar] ped_pin \"1:boy1:3@y>5\": \"@y>5\" is not x>N, x<N, z>N or z<N - he may appear anywhere on the path."},
        {"1:boy1:3@ z < -4.5", 1, "[pedvar] pin \"boy1\" on L1 path 3 appears only where z < -4.5."},
    };
    for (const Case& c : cases) {
        Lines l;
        PedPin p[kPedPinMax];
        EXPECT_EQ(ParsePedPins(c.entry, *t, p, l), c.kept) << c.entry;
        ASSERT_FALSE(l.all.empty()) << c.entry;
        EXPECT_EQ(l.all[0], c.line) << c.entry;
        // Among these entries only the one with @x=5 contains an equals sign, so this singles out
        // a pin that was kept although its clause was refused.
        if (c.kept && strchr(c.entry, '=')) {
            EXPECT_EQ(p[0].axis, 0) << "a refused clause leaves the pin without one";
        }
    }
}

TEST_F(PinFixture, SixteenPinsAtMostAndOneLineForTheRest)
{
    std::string text;
    // Makes m0 to m17, each closed by a semicolon. Pins m0 to m15 fill the array, m16 is named in
    // the overflow message, and m17 is passed over without a message of its own.
    for (int i = 0; i < 18; ++i) text += "1:m" + std::to_string(i) + ":3;";
    ASSERT_EQ(ParsePedPins(text.c_str(), *t, pins, lines), kPedPinMax);
    EXPECT_STREQ(pins[15].model, "m15");
    int ignored = 0;
    for (const std::string& l : lines.all) ignored += l.find("more than") != std::string::npos;
    EXPECT_EQ(ignored, 1);
    EXPECT_EQ(lines.all.back(), "[pedvar] ped_pin: more than 16 entries; \"1:m16:3\" and any after it are ignored.");
}

TEST_F(PinFixture, MissionsAreCutToElevenAndFourAreKept)
{
    // Both spaces and commas part the mission names, so the text holds five. The first is cut to
    // 11 characters, m2, m3 and m4 follow, and m5 is dropped. The match against a mission ignores
    // case, and an empty mission name matches none.
    ASSERT_EQ(ParsePedPins("1:boy1:3!averyverylongmission m2, m3 ,m4,m5", *t, pins, lines), 1);
    ASSERT_EQ(pins[0].missionCount, 4);
    EXPECT_STREQ(pins[0].missions[0], "averyverylo");
    EXPECT_STREQ(pins[0].missions[3], "m4");
    EXPECT_TRUE(IsPinMission(pins[0], "M3"));
    EXPECT_FALSE(IsPinMission(pins[0], "m5"));
    EXPECT_FALSE(IsPinMission(pins[0], ""));
}

TEST_F(PinFixture, TheClauseRefusesItsBoundaryAndCountsTheWrongEnd)
{
    ASSERT_EQ(ParsePedPins("1:boy1:12:6@x>100", *t, pins, lines), 1);
    struct Case {
        float x, z;
        bool dealt;
    };
    // The clause is strict, so x = 100 is refused and counted as the wrong end, as is x = 50. The
    // last point fails the 6 m tolerance before the clause matters, so it is not counted and
    // wrongEnd finishes at 2.
    const Case cases[] = {{100, 0, false}, {100.5f, 0, true}, {50, 0, false}, {150, 5.9f, true}, {150, 6.1f, false}};
    uint32_t wrong = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(PickPinAt(*t, pins, 1, nullptr, 1, c.x, c.z), c.dealt ? 0 : -1) << c.x << "," << c.z;
        if (!c.dealt && c.z < 6) ++wrong;
        EXPECT_EQ(pins[0].wrongEnd, wrong) << c.x;
    }
    EXPECT_EQ(PickPinAt(*t, pins, 1, nullptr, 2, 150, 0), -1) << "another level";
    // One flag per pin, in the order of pins. Passing null, as the calls above do, leaves the pin
    // in play.
    const bool inactive[1] = {false};
    EXPECT_EQ(PickPinAt(*t, pins, 1, inactive, 1, 150, 0), -1) << "an inactive pin";
}

TEST_F(PinFixture, TheNearestPinWinsAndApproachesAreCounted)
{
    // Both tolerances are 20 m, so between the paths the nearer one decides: at z = 14 the
    // distances are 14 and 16, at z = 15.1 they are 15.1 and 14.9. At z = 25 path 12 is out of
    // tolerance and the pin on path 3 remains.
    ASSERT_EQ(ParsePedPins("1:boy1:12:20;1:girl1:3:20", *t, pins, lines), 2);
    EXPECT_EQ(PickPinAt(*t, pins, 2, nullptr, 1, 50, 14), 0);
    EXPECT_EQ(PickPinAt(*t, pins, 2, nullptr, 1, 50, 16), 1);
    EXPECT_EQ(PickPinAt(*t, pins, 2, nullptr, 1, 50, 15.1f), 1);
    EXPECT_EQ(PickPinAt(*t, pins, 2, nullptr, 1, 50, 10), 0);
    EXPECT_EQ(PickPinAt(*t, pins, 2, nullptr, 1, 50, 25), 1);
    NotePinApproachAt(*t, pins, 2, 1, 50, 10);
    NotePinApproachAt(*t, pins, 2, 1, 50, 4);
    NotePinApproachAt(*t, pins, 2, 2, 50, 0);  // another level: not counted
    EXPECT_EQ(pins[0].attempts, 2u);
    // The smallest squared distance is kept, not the latest. Pin 0 goes from 100 down to 16. Pin 1
    // sees 400 and then 676, and stays at 400. The call for level 2 at z = 0 would have brought
    // pin 0 to 0 had it counted.
    EXPECT_FLOAT_EQ(pins[0].nearestSq, 16);
    EXPECT_FLOAT_EQ(pins[1].nearestSq, 400);
}

TEST(MissionName, TheRuleAndTheTwoPlaces)
{
    struct Case {
        const char* text;
        bool name;
    };
    // The accepted names have 2 to 14 characters, start with a letter and go on with letters,
    // digits or underscores. The 14 and 15 letter cases mark the upper edge.
    const Case cases[] = {{"m1", true},  {"a", false},           {"1abc", false}, {"le_3_4", true},
                          {"bad-name", false}, {"abcdefghijklmn", true}, {"abcdefghijklmno", false}, {"", false}};
    for (const Case& c : cases) {
        char b[16] = {};
        // Copies at most 15 bytes into a zeroed buffer of 16, so the text keeps its closing zero
        // even at the longest case.
        strncpy(b, c.text, 15);
        EXPECT_EQ(IsMissionName(b, sizeof b), c.name) << c.text;
    }
    char out[16];
    char at120[16] = "level1_m3", at116[16] = "other";
    // The first argument is used when it passes the name rule, the second when only it passes. If
    // both fail, out becomes empty, which matters because out still holds "other" from the call
    // before.
    ChooseMissionName(at120, at116, out);
    EXPECT_STREQ(out, "level1_m3");
    char junk[16] = {'\x01', 'x'};
    ChooseMissionName(junk, at116, out);
    EXPECT_STREQ(out, "other");
    char full[16];
    memset(full, 'a', sizeof full);  // no end within 16 bytes
    ChooseMissionName(full, junk, out);
    EXPECT_STREQ(out, "");
}

// ---- school paths

TEST(SchoolPaths, TheBuiltInPairsInOrderAndAnEntryReplacingThem)
{
    Rows rows;
    const int pairs[16][2] = {{1, 21}, {4, 23}, {1, 18}, {4, 24}, {1, 30}, {4, 27}, {1, 23}, {4, 31},
                              {1, 31}, {4, 32}, {1, 24}, {4, 28}, {1, 26}, {4, 29}, {1, 25}, {4, 18}};
    // Gives each pair's path its index as its x position, so a distance shows which path it was
    // measured to.
    for (const auto& p : pairs) rows[{p[0], p[1]}] = {{static_cast<float>(p[1]), 0, 3}, {static_cast<float>(p[1]), 9, 3}};
    auto t = Table(rows);
    Lines lines;
    SchoolPaths s;
    ParseSchoolPaths("", 10, *t, s, lines);
    EXPECT_TRUE(lines.all.empty());
    ASSERT_EQ(s.count, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s.paths[i].level, pairs[i][0]) << i;
        EXPECT_EQ(s.paths[i].path, pairs[i][1]) << i;
    }
    EXPECT_FLOAT_EQ(s.tolSq, 100);
    char text[256];
    FormatSchoolPairs(s, text, sizeof text);
    EXPECT_EQ(std::string(text).substr(0, 24), "L1:21 L4:23 L1:18 L4:24 ");
    // Parsing again into the same object replaces the 16 pairs. The distance below proves it: at x
    // = 24 the old pair 1:24 would be 0 m away, but path 21 is 3 m off, which gives 9.
    ParseSchoolPaths(" 1:21", 10, *t, s, lines);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(s.paths[0].path, 21);
    EXPECT_TRUE(LevelHasSchoolPaths(s, 1));
    EXPECT_FALSE(LevelHasSchoolPaths(s, 4));
    EXPECT_FLOAT_EQ(DistanceSqToSchoolPaths(*t, s, 1, 24, 4), 9);
    EXPECT_EQ(DistanceSqToSchoolPaths(*t, s, 4, 24, 4), kFarSq);
}

TEST(SchoolPaths, EveryLineAndTheThirtyThirdDropped)
{
    Rows rows;
    for (int i = 0; i < 40; ++i) rows[{2, i}] = {{0, static_cast<float>(i), 0}};
    auto t = Table(rows);
    struct Case {
        const char* text;
        float tol;
        int count;
        const char* line;
    };
    std::string many = "2:";
    // Entries 0 to 33 of level 2, two more than the limit. Entries 0 to 31 are kept, and the
    // message names 2:32, the first one dropped.
    for (int i = 0; i < 34; ++i) many += std::to_string(i) + ",";
    const Case cases[] = {
        {"", 0, 0,
         "[pedvar] ped_school_tol = 0: the schoolyard split is OFF, so L1/L4 zone 3 casts children over its whole corridor "
         "as vanilla does."},
        {"2-5", 10, 0, "[pedvar] ped_school_paths \"2-5\": expected level:idx[,idx...]. Skipped."},
        {"9:1;2:1", 10, 1, "[pedvar] ped_school_paths: level 9 is not 1-7. Skipped."},
        {"2:1, 90", 10, 1,
         "[pedvar] ped_school_paths: level 2 has no path 90 (from ped_school_paths). Skipped - run tools/ped_paths.py 2 "
         "--list for the real indices."},
        {many.c_str(), 10, 32, "[pedvar] ped_school_paths: more than 32 entries; \"2:32\" and any after it were DROPPED."},
    };
    for (const Case& c : cases) {
        Lines lines;
        SchoolPaths s;
        ParseSchoolPaths(c.text, c.tol, *t, s, lines);
        EXPECT_EQ(s.count, c.count) << c.text;
        // Exactly one message per case: a bad group such as 9:1 does not stop the good group after
        // it, and entries beyond the limit share a single message.
        ASSERT_EQ(lines.all.size(), 1u) << c.text;
        EXPECT_EQ(lines.all[0], c.line) << c.text;
        EXPECT_EQ(s.on, c.tol > 0);
    }
    // The empty table: no built-in pair is there, and they go quietly; a pair named in the key is
    // still refused with its line.
    PedPathTable none;
    Lines lines;
    SchoolPaths s;
    ParseSchoolPaths("", 10, none, s, lines);
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(lines.all.empty());
    ParseSchoolPaths("1:21", 10, none, s, lines);
    EXPECT_EQ(s.count, 0);
    ASSERT_EQ(lines.all.size(), 1u);
    EXPECT_EQ(lines.all[0],
              "[pedvar] ped_school_paths: level 1 has no path 21 (from ped_school_paths). Skipped - run tools/ped_paths.py 1 "
              "--list for the real indices.");
    // A whole table has every pair's row, with points or without.
    auto partial = Table({{{4, 23}, {{0, 0, 3}, {0, 9, 3}}}});
    ParseSchoolPaths("", 10, *partial, s, lines);
    EXPECT_EQ(s.count, 16);  // every row of the layout exists, with or without points
}

TEST(SchoolPaths, TheCorridorCountsEachPavementsSides)
{
    // Two pavements 30 m apart, of which only path 21 is a school path. A spawn is booked under
    // its nearest pavement, while its distance to the school path decides the side. So x = 10.5
    // still belongs to path 21 but counts as an adult, and x = 28 goes to path 22 as an adult.
    auto t = Table({{{1, 21}, {{0, 0, 3}, {0, 40, 3}}}, {{1, 22}, {{30, 0, 3}, {30, 40, 3}}}});
    Lines lines;
    SchoolPaths s;
    ParseSchoolPaths("1:21", 10, *t, s, lines);
    SchoolCorridor c;
    EXPECT_EQ(NoteCorridorSpawn(*t, s, c, 1, 2, 5), 21);
    EXPECT_EQ(NoteCorridorSpawn(*t, s, c, 1, 10, 5), 21);    // 10 m: still the children's side
    EXPECT_EQ(NoteCorridorSpawn(*t, s, c, 1, 10.5f, 5), 21);  // past it: the adults'
    EXPECT_EQ(NoteCorridorSpawn(*t, s, c, 1, 28, 5), 22);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c.entries[0].children, 2u);
    EXPECT_EQ(c.entries[0].adults, 1u);
    EXPECT_EQ(c.entries[1].adults, 1u);
    EXPECT_EQ(NoteCorridorSpawn(*t, s, c, 3, 0, 0), -1);  // a level without rows of its own
}

// ---- pavement overrides

TEST(Pavement, LimitRowsCastsAndClasses)
{
    // The value returned is the limit itself, and -1 means the pavement has no row. Since 0 is a
    // real limit, a caller has to test against -1 and not against zero.
    EXPECT_EQ(PavementLimitRow(4, 31), 0);
    EXPECT_EQ(PavementLimitRow(1, 31), 3);
    EXPECT_EQ(PavementLimitRow(4, 18), 0);
    EXPECT_EQ(PavementLimitRow(1, 18), -1);
    EXPECT_EQ(PavementLimitRow(2, 44), -1);
    EXPECT_EQ(PavementLimitFor(PavementLimitRow(4, 31), 1), 0) << "L4 path 31 gives 0";
    EXPECT_EQ(PavementLimitFor(-1, 1), 1) << "class 1 gives 1";
    EXPECT_EQ(PavementLimitFor(-1, 2), 2);
    EXPECT_EQ(PavementLimitFor(-1, 3), 3) << "class 3: no limit";
    EXPECT_EQ(PavementLimitFor(-1, 0), 3) << "the Halloween rows' 0";
    EXPECT_EQ(PavementLimitFor(PavementLimitRow(1, 44), 1), 3) << "a row beats the class";
    for (const auto& lp : {std::pair<int, int>{2, 65}, {2, 69}, {5, 65}, {5, 69}}) {
        // The list ends with a null pointer instead of having a count, so a reader walks it until
        // null. A pavement without a cast of its own gives a null list, which is why the pointer
        // is asserted before it is read.
        const char* const* m = PathCastModels(lp.first, lp.second);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m[0], "const1");
        EXPECT_STREQ(m[1], "const2");
        EXPECT_STREQ(m[2], "sail4");
        EXPECT_EQ(m[3], nullptr);
    }
    EXPECT_EQ(PathCastModels(2, 66), nullptr);
    EXPECT_EQ(PathCastModels(3, 65), nullptr);
}

// ---- the reach fitting

TEST(PedReachFit, SegmentWeights)
{
    struct Case {
        int row, cls;
        bool enhanced;
        float w;
    };
    // In Enhanced the limit sets the weight: 0 gives 0, 1 gives 0.45, 2 gives 0.75 and 3 gives 1.
    // The pavement's row goes before its class, so row 1 with class 3 weighs 0.45. Outside
    // Enhanced the weight is 1 even for a limit of 0.
    const Case cases[] = {{0, 2, true, 0},      {1, 3, true, 0.45f},  {2, 1, true, 0.75f}, {3, 1, true, 1},
                          {-1, 1, true, 0.45f}, {-1, 2, true, 0.75f}, {-1, 3, true, 1},    {-1, 0, true, 1},
                          {0, 1, false, 1},     {-1, 1, false, 1}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(FitSegmentWeight(c.row, c.cls, c.enhanced), c.w) << c.row << "/" << c.cls;
}

TEST(PedReachFit, TheBandWalkStopsRoundsAndCaps)
{
    struct Case {
        const char* what;
        // The bands not listed in a case are zero, as C++ fills the rest of an array from a short
        // initializer.
        float weighted[kFitBands];
        float near[kFitBands];
        float d;
        int32_t c;
        float k;
        float reach;
        int32_t cap;
    };
    // 150 m of near pavement is the least the walk divides by.
    const Case cases[] = {
        {"sparse pavement: reach to the row's multiplier", {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
         {10, 10, 10, 10, 10, 10, 10, 10}, 1.5f, 20, 1, 1.5f, 6},
        {"a cap of at least 2", {1}, {1}, 1.25f, 20, 1, 1.25f, 2},
        {"rounding: 7 x 32.1/150 = 1.498 -> 1 -> 2", {32.1f}, {32.1f}, 1.0f, 20, 1, 1.0f, 2},
        {"rounding: 7 x 150/150 x 0.5 = 3.5 -> 4", {150}, {150}, 1.0f, 20, 0.5f, 1.0f, 4},
        {"too many at band 7: C at band 7, then stop", {400, 0, 0, 0, 0, 0, 0, 0, 100}, {400}, 2.0f, 5, 1, 1.0f, 5},
        {"over C from band 8: stop, keep band 8's answer", {150, 0, 0, 0, 0, 0, 0, 0, 0, 50}, {150}, 2.0f, 8, 1, 1.125f, 7},
        {"D below band 7's reach: nothing changes", {150}, {150}, 0.9f, 20, 1, 1.0f, 7},
        {"the walk ends after band 23",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1}, 9.0f, 20, 1, 3.0f, 2},
    };
    for (const Case& c : cases) {
        const FitResult r = FitBands(c.weighted, c.near, c.d, c.c, c.k);
        EXPECT_FLOAT_EQ(r.reach, c.reach) << c.what;
        EXPECT_EQ(r.cap, c.cap) << c.what;
    }
    // Changes of 0.2 up and 0.125 down are held at the old multiplier, while 0.25 up and 0.375
    // down are taken, so the reach does not follow a step of a single band.
    EXPECT_FLOAT_EQ(KeepFitMultiplier(1.0f, 1.2f), 1.0f);
    EXPECT_FLOAT_EQ(KeepFitMultiplier(1.0f, 1.25f), 1.25f);
    EXPECT_FLOAT_EQ(KeepFitMultiplier(1.5f, 1.375f), 1.5f);
    EXPECT_FLOAT_EQ(KeepFitMultiplier(1.5f, 1.125f), 1.125f);
}

TEST(PedReachFit, SegmentsAroundThePlayerByBandAndWeight)
{
    // Along x from the player at the origin: a 9 m segment in band 0 (midpoint 4.5 m) of area 1
    // (class 1 in Enhanced weighs 0.45), 9 m in band 1 of area 2 (0.75); L4 path 31 (a limit of
    // 0) adds nothing weighted but its near length; a segment whose midpoint is 225 m out (band
    // 24) is not counted.
    auto t = Table({{{4, 0}, {{0, 0, 1}, {9, 0, 2}, {18, 0, 2}}},
                    {{4, 31}, {{0, 5, 3}, {30, 5, 3}}},
                    {{4, 7}, {{220, 0, 3}, {230, 0, 3}}}});
    // Indexed by area number, so areas 1, 2 and 3 have classes 1, 2 and 3 and the rest have 0. A
    // segment takes the area of its first point: the one from area 1 to area 2 weighs as class 1.
    const int classes[16] = {0, 1, 2, 3};
    FitInput in{3.0f, 20, 1.0f, true, classes};
    const FitResult r = FitPavementReach(*t, 4, 0, 0, in);
    EXPECT_EQ(r.segments, 3);
    EXPECT_FLOAT_EQ(r.nearLength, 150);  // 48 m near: the least is 150
    // weighted: band 0 9 x 0.45 = 4.05, band 1 9 x 0.75 = 6.75: sum 10.8 -> 7 x 10.8 / 150 = 0.5
    // -> 1 -> cap 2 at every band up to 23 (f = 24: 3.0)
    EXPECT_FLOAT_EQ(r.reach, 3.0f);
    EXPECT_EQ(r.cap, 2);
    // Crowding 3: Enhanced 7 x 3 x 10.8 / 150 = 1.51 -> 2; at Vanilla+ every segment weighs 1:
    // 7 x 3 x 48 / 150 = 6.72 -> 7.
    in.k = 3;
    EXPECT_EQ(FitPavementReach(*t, 4, 0, 0, in).cap, 2);
    in.enhanced = false;
    EXPECT_EQ(FitPavementReach(*t, 4, 0, 0, in).cap, 7);
    // 200 m of pavement within band 0 against a cap of 6: 7 x 200 / 200 = 7 exceeds it at band 7,
    // which takes the cap; band 8 stops the walk.
    Rows dense;
    // Each row is 10 m long with its midpoint at x = 0, and the last lies at z = 3.8, so all 20
    // fall in band 0. Their 200 m exceed the minimum of 150, so the real length is the divisor
    // here.
    for (int i = 0; i < 20; ++i) dense[{1, i}] = {{-5, static_cast<float>(i) * 0.2f, 3}, {5, static_cast<float>(i) * 0.2f, 3}};
    auto d = Table(dense);
    in.enhanced = true;
    in.k = 1;
    in.c = 6;
    const FitResult r2 = FitPavementReach(*d, 1, 0, 0, in);
    EXPECT_EQ(r2.cap, 6);
    EXPECT_FLOAT_EQ(r2.reach, 1.0f);
    EXPECT_FLOAT_EQ(r2.nearLength, 200);
}

}  // namespace
