// The Hard mode table without Windows: its grammar line by line, the car lines against retail
// car files handed in by the test, the paths a car line may name, the hard car file's name, the
// summary line, and the built-in table against the retail car files the cross build made.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "gameplay/missions_core.h"

namespace {

// Retail car files by path, and every path asked for.
struct CarFiles {
    std::map<std::string, std::string> files;
    // Paths in the order they were asked for, found or not. An empty list is how a test proves
    // that a line was refused before its file was opened.
    std::vector<std::string> asked;

    // Has the callback shape ParseHardTable takes. The context comes back as a bare pointer and is
    // cast without a check, so whoever passes this function must pass a CarFiles with it. On false
    // the text is left as it was.
    static bool Open(void* context, const char* path, std::string* text)
    {
        auto* self = static_cast<CarFiles*>(context);
        // Recorded before the lookup, so that a missing file still shows up as asked for.
        self->asked.push_back(path);
        auto it = self->files.find(path);
        if (it == self->files.end()) return false;
        *text = it->second;
        return true;
    }
};

// The rows and counts of one parse, kept together so that a test can check that the two agree.
struct Parsed {
    std::vector<HardRow> rows;
    HardTableCounts counts;
};

// Runs the parser over the text. Without car files an empty set stands in, so a car line that gets
// as far as opening its retail file is answered with false and becomes a bad line.
Parsed Parse(const std::string& text, CarFiles* cars = nullptr)
{
    Parsed p;
    CarFiles none;
    CarFiles* files = cars ? cars : &none;
    p.counts = ParseHardTable(text.data(), text.size(), CarFiles::Open, files, &p.rows);
    return p;
}

// The van of the table's own example, with the retail values its comment gives.
constexpr char kVanPath[] = "scripts\\cars\\Missions\\level01\\M5evade.con";
// One setter for each of the nine keys a car line can carry, so any single key can be tested
// against a known retail value.
constexpr char kVanRetail[] =
    "SetTopSpeedKmh(140.0);\nSetGasScale(5.0);\nSetSlipGasScale(8.0);\nSetTireGrip(30.0);\nSetHitPoints(100.0);\n"
    "SetMass(1500.0);\nSetSlipSteering(65.0);\nSetMaxWheelTurnAngle(35.0);\nSetHighSpeedSteeringDrop(0.3);\n";
// The same nine values as the file above, some spelled differently (gas 5 against 5.0, hp 100
// against 100.0). The line counts as equal only if numbers are compared and not their text.
constexpr char kVanRetailLine[] =
    "car 1 cVan Missions\\level01\\M5evade.con speed 140.0 gas 5 slipgas 8.0 grip 30 hp 100 mass 1500 slipsteer 65 "
    "turn 35 hsdrop 0.3";

// A set holding just the van's file; a test passes other contents to try how the setters are read,
// while the path stays the one its car lines name.
CarFiles Van(const std::string& retail = kVanRetail)
{
    CarFiles c;
    c.files[kVanPath] = retail;
    return c;
}

// Puts a header over the lines, because a line before the first header gives no row. The default
// header is why most expected rows begin with L1 m5.
std::string Section(const std::string& body, const char* header = "[L1 m5]")
{
    return std::string(header) + "\n" + body;
}

// Writes every field the tests care about into one string, so that a single comparison also
// catches a value left in a field that should be empty, and a failure prints the whole row.
std::string Row(const HardRow& r)
{
    std::ostringstream out;
    out << "L" << r.level << " " << r.mission << " kind=" << r.kind << " stage=" << r.stage << " v=" << r.value1 << ","
        << r.value2 << "," << r.value3 << "," << r.value4 << " car=" << r.vehicle << " con=" << r.hardCon;
    return out.str();
}

// Keeps the parser's order, so a comparison with a list checks the order of the rows as well as
// their contents.
std::vector<std::string> Rows(const Parsed& p)
{
    std::vector<std::string> out;
    for (const auto& r : p.rows) out.push_back(Row(r));
    return out;
}

// The number of words decides. Extra words after stage_time or follow_dist are ignored, while
// catchup needs exactly five: with 7 added it is a bad line. Stage numbers are read from their
// leading digits, so 4abc gives 4 and x gives 0, but the result must lie in 0 to 63.
TEST(HardTable, EachKindOfLineWritesItsRow)
{
    const struct {
        const char* line;
        std::string row;  // empty: a bad line
    } cases[] = {
        {"stage_time 1 15", "L1 m5 kind=2 stage=1 v=15,,, car= con="},
        {"add_time 2 10", "L1 m5 kind=3 stage=2 v=10,,, car= con="},
        {"cond_time 1 10000", "L1 m5 kind=4 stage=1 v=10000,,, car= con="},
        {"dur_time 5 0.5", "L1 m5 kind=5 stage=5 v=0.5,,, car= con="},
        {"stage_time 3 40 more words here", "L1 m5 kind=2 stage=3 v=40,,, car= con="},
        {"follow_dist 2 0 167", "L1 m5 kind=6 stage=2 v=0,167,, car= con="},
        {"follow_dist 2 0 167 9 9", "L1 m5 kind=6 stage=2 v=0,167,, car= con="},
        {"follow_dist 2 0", ""},
        {"catchup 2 cVan 1000 1001", "L1 m5 kind=7 stage=2 v=1000,1001,, car=cVan con="},
        {"catchup 2 cVan 1000", ""},
        {"catchup 2 cVan 1000 1001 7", ""},
        {"race_catchup 0 lanwi_v 80 1.0 1.0 1.5", "L1 m5 kind=8 stage=0 v=80,1.0,1.0,1.5 car=lanwi_v con="},
        {"race_catchup 0 lanwi_v 80 1.0 1.0", ""},
        // at most seven words are read, so an eighth is never seen
        {"race_catchup 0 lanwi_v 80 1.0 1.0 1.5 2.5", "L1 m5 kind=8 stage=0 v=80,1.0,1.0,1.5 car=lanwi_v con="},
        {"stage_time 63 5", "L1 m5 kind=2 stage=63 v=5,,, car= con="},
        {"stage_time 64 5", ""},
        {"stage_time -1 5", ""},
        {"stage_time 99999999999999999999 5", ""},
        {"stage_time x 5", "L1 m5 kind=2 stage=0 v=5,,, car= con="},
        {"stage_time 4abc 5", "L1 m5 kind=2 stage=4 v=5,,, car= con="},
        {"Stage_time 1 5", ""},
        {"speed_time 1 5", ""},
        {"car 1 cVan", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Parsed p = Parse(Section(c.line));
        // A refused line leaves no row and is counted once; the two are checked together so that a
        // line can neither vanish silently nor leave a half-filled row behind.
        if (c.row.empty()) {
            EXPECT_TRUE(p.rows.empty());
            EXPECT_EQ(p.counts.badLines, 1);
        } else {
            EXPECT_EQ(Rows(p), std::vector<std::string>{c.row});
            EXPECT_EQ(p.counts.badLines, 0);
            // Follow and catch-up rows are counted here too: timerRows takes in every kind except
            // the car rows.
            EXPECT_EQ(p.counts.timerRows, 1u);
        }
    }
}

// What separates these from bad lines is that they have fewer than three words once the comment is
// cut off, or no valid section to belong to. In the # case "stage_time 1 # 15" shrinks to two
// words. The NUL case passes its length of 15, since a string built from the literal alone would
// already end at the NUL.
TEST(HardTable, LinesWithoutARowAreSkippedSilently)
{
    const struct {
        const char* name;
        std::string text;
        size_t rows;
    } cases[] = {
        {"a comment after a line", Section("stage_time 1 15 # the script says 40"), 1},
        {"the line behind a #", Section("# stage_time 1 15"), 0},
        {"half behind a #", Section("stage_time 1 # 15"), 0},
        {"fewer than three words", Section("stage_time 1\ncatchup 2\nx"), 0},
        {"blank and empty lines", Section("\n   \n\t\n"), 0},
        {"before the first header, well formed", "stage_time 1 15\nadd_time 2 10\n[L1 m2]\n", 0},
        {"after a header of level 0", Section("stage_time 1 15", "[L0 m1]"), 0},
        {"a NUL ends the line's text", Section(std::string("stage_time 1\0 5", 15)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.text);
        EXPECT_EQ(p.rows.size(), c.rows);
        EXPECT_EQ(p.counts.badLines, 0);
    }
}

// Each header is placed between a valid [L7 m1] and one timer line. If the header is accepted the
// row carries its level and mission; if it is refused the earlier section simply goes on, and the
// row lands in L7 m1.
TEST(HardTable, SectionHeaders)
{
    const struct {
        const char* header;
        int level;        // 0: not a header, the rows stay in [L7 m1]
        // Not looked at when level is 0, where the row is expected under m1.
        const char* mission;
    } cases[] = {
        {"[L2 m3]", 2, "m3"},
        {"   [L2 sr1]", 2, "sr1"},
        {"\t[L2\tbm1]", 2, "bm1"},
        {"[L 2 m3]", 2, "m3"},
        {"[L2m3]", 2, "m3"},
        {"[L+2 m3]", 2, "m3"},
        {"[L2 m3] and words after it", 2, "m3"},
        {"[L2 m3]# a comment", 2, "m3"},
        {"[L12 abcdefg]", 12, "abcdefg"},
        {"[L-3 m1]", -3, "m1"},
        // sscanf's %7[...] takes seven letters of eight and still answers 2: the bracket decides
        {"[L2 abcdefgh]", 0, ""},
        {"[L2 m3", 0, ""},
        {"[L2 m-3]", 0, ""},
        {"[L2 ]", 0, ""},
        {"[Lx m3]", 0, ""},
        {"[l2 m3]", 0, ""},
        {"L2 m3]", 0, ""},
        {"[L99999999999 m3]", 0, ""},
        {"# [L2 m3]", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const Parsed p = Parse(std::string("[L7 m1]\n") + c.header + "\nstage_time 1 15\n");
        // Exactly one row in either case: a refused header must not end the section before it and
        // so lose the lines that follow.
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0].level, c.level ? c.level : 7);
        EXPECT_STREQ(p.rows[0].mission, c.level ? c.mission : "m1");
    }
}

TEST(HardTable, TextIsCutToItsFieldAndLinesToTheirLength)
{
    // 511 characters of a line are read: the value's last characters lie past them.
    std::string longLine = "stage_time 1 ";
    // Blanks fill the line up to 508 characters and the five digits bring it to 513. Only
    // characters 509 to 511 are still read, so the value becomes 123 and the 45 is lost.
    longLine += std::string(508 - longLine.size(), ' ') + "12345";
    ASSERT_EQ(longLine.size(), 513u);
    // and the rest of a longer line never becomes a line of its own
    const std::string tail = "stage_time 1 5" + std::string(600, ' ') + "stage_time 2 6";
    // Two limits apply in turn: a word is cut to 47 characters, then the row's field to 23. With
    // the 60-letter word the 7 has to arrive as the second value; if the 13 letters cut off became
    // a word of their own, they would take its place.
    const std::string word47(47, 'w'), word60(60, 'x');
    const struct {
        const char* name;
        std::string line;
        std::string row;
    } cases[] = {
        {"a value past the line's 511 characters", longLine, "L1 m5 kind=2 stage=1 v=123,,, car= con="},
        {"the rest of a long line", tail, "L1 m5 kind=2 stage=1 v=5,,, car= con="},
        {"a value cut to 23", "stage_time 1 123456789012345678901234567890",
         "L1 m5 kind=2 stage=1 v=12345678901234567890123,,, car= con="},
        {"a vehicle cut to 23", "catchup 2 abcdefghijklmnopqrstuvwxyz 1 2",
         "L1 m5 kind=7 stage=2 v=1,2,, car=abcdefghijklmnopqrstuvw con="},
        {"a word past 47 is cut, not split", "follow_dist 2 " + word60 + " 7",
         "L1 m5 kind=6 stage=2 v=" + std::string(23, 'x') + ",7,, car= con="},
        {"a word of 47", "stage_time 2 " + word47, "L1 m5 kind=2 stage=2 v=" + std::string(23, 'w') + ",,, car= con="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(Section(c.line + "\n"));
        EXPECT_EQ(Rows(p), std::vector<std::string>{c.row});
        // Cutting is not an error: a shortened line still gives its row and is not counted as bad.
        EXPECT_EQ(p.counts.badLines, 0);
    }
    // Seven letters are the longest mission name a header accepts, and the field must hold all of
    // them.
    const Parsed section = Parse("[L1 abcdefg]\ncatchup 2 cVan 1 2\n");
    ASSERT_EQ(section.rows.size(), 1u);
    EXPECT_STREQ(section.rows[0].mission, "abcdefg");
}

TEST(HardTable, ACarLineIsTunedOnlyWhereItDiffersFromItsRetailFile)
{
    // Speed and slipsteer are left at their retail values and the other seven keys differ. One
    // differing key is enough to make the line a tuned one.
    const std::string vanKeys =
        " speed 140.0 gas 7.5 slipgas 12.0 grip 45.0 hp 150.0 mass 5000.0 slipsteer 65.0 turn 52.5 hsdrop 0.45";
    const struct {
        // Rows worth tracing: 0.300000001 rounds to the same 32-bit float as 0.3, so nothing
        // differs. In "mass speed 1 hp" the pairs are mass with speed and 1 with hp, and a mass of
        // "speed" is not 1500. A nan equals no number, so it always differs. In the last case 250
        // blanks leave only "SetMa" within the 255 characters, so the mass stays 7.
        const char* name;
        std::string line;
        std::string retail;
        bool tuned;
    } cases[] = {
        {"the table's own van", "car 1 cVan Missions\\level01\\M5evade.con" + vanKeys, kVanRetail, true},
        {"every key as retail", kVanRetailLine, kVanRetail, false},
        {"one key off by a little", "car 1 cVan Missions\\level01\\M5evade.con hsdrop 0.31", kVanRetail, true},
        {"equal as 32-bit floats", "car 1 cVan Missions\\level01\\M5evade.con hsdrop 0.300000001 mass 1.5e3", kVanRetail,
         false},
        {"the value - leaves the key out", "car 1 cVan Missions\\level01\\M5evade.con speed - mass -", kVanRetail, false},
        {"a key outside the nine", "car 1 cVan Missions\\level01\\M5evade.con power 900", kVanRetail, false},
        {"a key without a value ends the scan", "car 1 cVan Missions\\level01\\M5evade.con speed 140 mass", kVanRetail,
         false},
        {"words are read two by two: mass has the value speed", "car 1 cVan Missions\\level01\\M5evade.con mass speed 1 hp",
         kVanRetail, true},
        {"keys are case-sensitive", "car 1 cVan Missions\\level01\\M5evade.con Speed 999", kVanRetail, false},
        {"no keys at all", "car 1 cVan Missions\\level01\\M5evade.con", kVanRetail, false},
        {"a value that is not a number", "car 1 cVan Missions\\level01\\M5evade.con mass nan", kVanRetail, true},
        {"a key the retail file lacks", "car 1 cVan Missions\\level01\\M5evade.con grip 99", "SetMass(1500.0);\n", false},
        {"a comment after the keys", "car 1 cVan Missions\\level01\\M5evade.con mass 1500 # hp 1", kVanRetail, false},
        // the retail file's reading
        {"a setter after blanks", "car 1 cVan Missions\\level01\\M5evade.con mass 8 hp 1",
         "  SetMass(7);\n\tSetHitPoints(1);", true},
        {"a setter after a tab", "car 1 cVan Missions\\level01\\M5evade.con mass 7 hp 2",
         "  SetMass(7);\n\tSetHitPoints(1);", true},
        {"a setter inside another word", "car 1 cVan Missions\\level01\\M5evade.con mass 8", "xSetMass(7);\n", false},
        {"a setter without its bracket", "car 1 cVan Missions\\level01\\M5evade.con mass 7", "SetMass (8);\n", false},
        {"a setter behind //", "car 1 cVan Missions\\level01\\M5evade.con mass 7", "SetMass(7); // SetMass(8);\n",
         false},
        {"the later setter wins", "car 1 cVan Missions\\level01\\M5evade.con mass 7", "SetMass(8);\nSetMass(7);\n",
         false},
        {"the later setter wins in one line", "car 1 cVan Missions\\level01\\M5evade.con mass 8",
         "SetMass(8); SetMass(7);\n", true},
        {"a setter past the file line's 255 characters",
         "car 1 cVan Missions\\level01\\M5evade.con mass 7", "SetMass(7);\n" + std::string(250, ' ') + "SetMass(8);\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CarFiles cars = Van(c.retail);
        const Parsed p = Parse(Section(c.line + "\n"), &cars);
        // The line is counted as seen whether or not it is tuned, and a line equal to retail is
        // not a bad one. It only adds no row, so the rows alone cannot tell how many car lines the
        // table has.
        EXPECT_EQ(p.counts.carLinesSeen, 1);
        EXPECT_EQ(p.counts.badLines, 0);
        EXPECT_EQ(p.counts.timerRows, 0u);
        EXPECT_EQ(p.counts.tunedCars, c.tuned ? 1 : 0);
        ASSERT_EQ(p.rows.size(), c.tuned ? 1u : 0u);
        if (c.tuned) {
            EXPECT_EQ(p.rows[0].kind, kHardCar);
            EXPECT_EQ(p.rows[0].stage, 1);
            EXPECT_STREQ(p.rows[0].vehicle, "cVan");
            EXPECT_STREQ(p.rows[0].hardCon, "Missions\\H\\L1m5s1_cVan.con");
        }
    }
}

// The keys follow the car file's word, even when its text stands earlier in the line.
TEST(HardTable, TheKeysAreReadAfterTheCarFilesWord)
{
    // Vehicle and file are both M5 here. Looking for the file's text from the start of the line
    // would stop at the vehicle, and the pairs would then be "M5 speed" and a lone 140, which tune
    // nothing. Read from the right place, speed 140 differs from 150.
    CarFiles cars;
    cars.files["scripts\\cars\\M5"] = "SetTopSpeedKmh(150);\n";
    const Parsed p = Parse(Section("car 1 M5 M5 speed 140\n"), &cars);
    EXPECT_EQ(p.counts.tunedCars, 1);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_STREQ(p.rows[0].hardCon, "Missions\\H\\L1m5s1_M5.con");
}

TEST(HardTable, ACarLineWhoseRetailFileIsMissingIsABadLine)
{
    CarFiles cars = Van();
    const Parsed p = Parse(Section("stage_time 1 5\ncar 2 cVan Missions\\level01\\M5gone.con speed 1\nstage_time 2 6\n"), &cars);
    EXPECT_EQ(cars.asked, std::vector<std::string>{"scripts\\cars\\Missions\\level01\\M5gone.con"});
    EXPECT_EQ(p.counts.carLinesSeen, 1);
    EXPECT_EQ(p.counts.tunedCars, 0);
    EXPECT_EQ(p.counts.badLines, 1);
    EXPECT_EQ(p.rows.size(), 2u) << "the rows around it stay";
}

// A car line's file and vehicle become paths: the retail file read here, the hard file the host
// opens. Neither may leave the game's folder.
TEST(HardTable, ACarLineNamingAPathOutsideTheGameIsABadLine)
{
    // Refused are a colon anywhere, a slash of either kind at the start, and a part between
    // slashes that is exactly two dots. Dots inside a longer name, as in x..y.con, are allowed.
    // The vehicle follows the same rule because it becomes part of the hard file's name.
    const struct {
        const char* con;
        const char* vehicle;
        bool safe;
    } cases[] = {
        {"Missions\\level01\\M5evade.con", "cVan", true},
        {"Missions/level01/M5evade.con", "cVan", true},
        {"Missions\\x..y.con", "c..Van", true},
        {"C:\\Windows\\win.ini", "cVan", false},
        {"C:win.ini", "cVan", false},
        {"Missions\\a:stream", "cVan", false},
        {"\\Windows\\win.ini", "cVan", false},
        {"/etc/passwd", "cVan", false},
        {"..\\..\\veltra.ini", "cVan", false},
        {"Missions\\..\\..\\..\\x.con", "cVan", false},
        {"Missions/../x.con", "cVan", false},
        {"Missions\\level01\\..", "cVan", false},
        {"Missions\\level01\\M5evade.con", "..\\..\\cVan", false},
        {"Missions\\level01\\M5evade.con", "c\\..", false},
        {"Missions\\level01\\M5evade.con", "\\cVan", false},
        {"Missions\\level01\\M5evade.con", "d:Van", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.con) + " " + c.vehicle);
        EXPECT_EQ(IsSafeCarPathToken(c.con) && IsSafeCarPathToken(c.vehicle), c.safe);
        CarFiles cars;
        // The file is supplied for every case, the refused ones included, so a bad line can only
        // come from the path rule and not from a missing file. Its mass of 1.0 against the line's
        // 2 makes each accepted case a tuned one.
        cars.files[std::string("scripts\\cars\\") + c.con] = "SetMass(1.0);\n";
        const Parsed p = Parse(Section(std::string("car 1 ") + c.vehicle + " " + c.con + " mass 2\n"), &cars);
        EXPECT_EQ(p.counts.carLinesSeen, 1);
        EXPECT_EQ(p.counts.badLines, c.safe ? 0 : 1);
        EXPECT_EQ(p.counts.tunedCars, c.safe ? 1 : 0);
        EXPECT_EQ(cars.asked.size(), c.safe ? 1u : 0u) << "an unsafe path is never opened";
    }
    // A file name cut at 47 characters would name another file.
    CarFiles cars;
    // The folder takes 9 characters and the name 39, which makes 48, one more than a word can
    // hold.
    const std::string con48 = "Missions\\" + std::string(39, 'a');
    ASSERT_EQ(con48.size(), 48u);
    // The shortened name is there to be found, so a parser that went on with the cut word would
    // open it and the checks below would fail.
    cars.files["scripts\\cars\\" + con48.substr(0, 47)] = "SetMass(1.0);\n";
    const Parsed cut = Parse(Section("car 1 cVan " + con48 + " mass 2\n"), &cars);
    EXPECT_EQ(cut.counts.badLines, 1);
    EXPECT_TRUE(cars.asked.empty());
}

TEST(HardTable, TheHardCarFileNameIsShortenedFromTheVehiclesEnd)
{
    // The room left for the vehicle is 31 less everything else in the name. For L1 sr1 stage 12
    // the rest takes 24, so seven characters of yarrow_v remain; for L7 abcdefg stage 63 it takes
    // 28 and three remain. The last two cases need more than 31 before any of the vehicle is
    // written, so no name can be made.
    const struct {
        int level;
        const char* mission;
        int stage;
        const char* vehicle;
        const char* name;  // null: does not fit
    } cases[] = {
        {1, "m5", 1, "cVan", "Missions\\H\\L1m5s1_cVan.con"},
        // Missions\H\L1m5s1_ and .con take 22 characters: nine of the vehicle fit in 31
        {1, "m5", 1, "abcdefghi", "Missions\\H\\L1m5s1_abcdefghi.con"},
        {1, "m5", 1, "abcdefghij", "Missions\\H\\L1m5s1_abcdefghi.con"},
        {1, "m5", 1, "abcdefghijklmnopqrstuvwxyz", "Missions\\H\\L1m5s1_abcdefghi.con"},
        {1, "sr1", 12, "yarrow_v", "Missions\\H\\L1sr1s12_yarrow_.con"},
        {7, "abcdefg", 63, "wxyz", "Missions\\H\\L7abcdefgs63_wxy.con"},
        {7, "abcdefg", 63, "z", "Missions\\H\\L7abcdefgs63_z.con"},
        {-2147483647 - 1, "abcdefg", 63, "cVan", nullptr},
        {1234567, "abcdefg", 63, "cVan", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vehicle);
        char name[32];
        // Filled without a terminator, so the string checks below pass only if the function ends
        // the name itself, and on failure really writes an empty one.
        memset(name, 'X', sizeof name);
        const bool fits = BuildHardCarFileName(name, c.level, c.mission, c.stage, c.vehicle);
        EXPECT_EQ(fits, c.name != nullptr);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
            EXPECT_LE(strlen(name), static_cast<size_t>(outside::kHardCarFileMax));
        } else {
            EXPECT_STREQ(name, "");
        }
    }
    // A tuned car whose name cannot be made is a bad line, not a row.
    CarFiles cars;
    cars.files["scripts\\cars\\x.con"] = "SetMass(1.0);\n";
    // Mass 2 against 1.0 makes the car a tuned one, so the line gets as far as the naming step.
    // There L1234567 with abcdefg and s63 already needs 34 characters, and the line is refused.
    const Parsed p = Parse("[L1234567 abcdefg]\ncar 63 cVan x.con mass 2\n", &cars);
    EXPECT_EQ(p.counts.badLines, 1);
    EXPECT_TRUE(p.rows.empty());
}

// The fuzz test reads the numbers back out of this line with sscanf and looks for "not
// understood", so a change to the wording has to be made in both places.
TEST(HardTable, SummaryLine)
{
    char line[256];
    HardTableCounts counts;
    counts.timerRows = 258;
    counts.tunedCars = 16;
    counts.carLinesSeen = 101;
    EXPECT_GT(FormatHardSummary(line, sizeof line, "the copy built into the DLL", counts), 0);
    EXPECT_STREQ(line,
                 "[hard] table (the copy built into the DLL): 258 timer / follow / catch-up row(s), 16 of 101 opponent car(s) "
                 "tuned.");
    // One bad line is enough to change the ending; the line does not say how many there were.
    counts.badLines = 1;
    FormatHardSummary(line, sizeof line, "x", counts);
    EXPECT_STREQ(line,
                 "[hard] table (x): 258 timer / follow / catch-up row(s), 16 of 101 opponent car(s) tuned - some lines not "
                 "understood.");
}

// ---- The built-in table, with the retail car files the cross build wrote beside the stand-in.

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are, line ends included. A file that cannot be opened
    // gives an empty string and no error, so a wrong path shows up in the callers' own checks.
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Retail car files from the cross build's scripts\cars\ folder.
bool OpenBuiltCarFile(void*, const char* path, std::string* text)
{
    // The table's paths use backslashes, which are ordinary characters in a file name on the host,
    // so they are turned into slashes before the path is joined to the build folder.
    std::string relative = path;
    for (char& c : relative)
        if (c == '\\') c = '/';
    const std::filesystem::path file = std::filesystem::path(VELTRA_WIN_BIN) / relative;
    // Without this check a missing file would be read as an empty text and answered with true, and
    // its car line would pass as untuned when it should be a bad line.
    if (!std::filesystem::is_regular_file(file)) return false;
    *text = ReadFile(file);
    return true;
}

std::string BuiltInTable()
{
    return ReadFile(std::filesystem::path(VELTRA_SOURCE_DIR) / "data" / "veltra_hard.txt");
}

TEST(BuiltInHardTable, HoldsTheCountsAndTellingRowsAndNamesTheModsHardFiles)
{
    const std::string text = BuiltInTable();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // This number and the counts below are fixed to the table's present contents, so an edit to
    // the data file has to be matched here. The fuzz test also expects 258 timer rows and 101 car
    // lines.
    EXPECT_EQ(lines, 521u);
    std::vector<HardRow> rows;
    const HardTableCounts counts = ParseHardTable(text.data(), text.size(), OpenBuiltCarFile, nullptr, &rows);
    EXPECT_EQ(counts.badLines, 0);
    // 89 stage_time, 61 add_time, 87 cond_time, 18 dur_time and one each of the other three
    EXPECT_EQ(counts.timerRows, 89u + 61 + 87 + 18 + 1 + 1 + 1);
    EXPECT_EQ(counts.carLinesSeen, 101);
    std::map<int, int> perKind;
    // Collected from the rows and not from the headers, so a section counts only if at least one
    // of its lines gave a row.
    std::set<std::pair<int, std::string>> sections;
    for (const auto& r : rows) {
        ++perKind[r.kind];
        sections.insert({r.level, r.mission});
    }
    // Comparing the whole map also rules out a row of any kind not listed. Kind 100 is the car
    // rows, which must agree with the parser's own count of tuned cars.
    EXPECT_EQ(perKind, (std::map<int, int>{{2, 89}, {3, 61}, {4, 87}, {5, 18}, {6, 1}, {7, 1}, {8, 1}, {100, counts.tunedCars}}));
    for (int level = 1; level <= 7; ++level)
        for (const char* m : {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "sr1", "sr2", "sr3", "bm1"})
            EXPECT_TRUE(sections.count({level, m})) << "L" << level << " " << m;
    // Seven levels of eleven missions make 77. With each of them found above, this size leaves no
    // room for a section outside that grid.
    EXPECT_EQ(sections.size(), 77u);

    // Every tuned car drives with a hard file the companion mod's stand-in carries, and each of
    // those files is named by one tuned car.
    std::set<std::string> modFiles;
    // The iterator throws when the folder does not exist, so the test fails instead of comparing
    // two empty sets.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(VELTRA_WIN_BIN) / "models" / "scripts" /
                                                               "cars" / "Missions" / "H"))
        modFiles.insert("Missions\\H\\" + e.path().filename().string());
    std::set<std::string> named;
    for (const auto& r : rows)
        if (r.kind == kHardCar) named.insert(r.hardCon);
    // Equal sets check both directions: no row names a file that is not there, and no file lies
    // there without a row that uses it.
    EXPECT_EQ(named, modFiles);
    // The set of names drops repeats, so it could match even if two cars shared a file. Comparing
    // the count of tuned cars with the number of files rules that out.
    EXPECT_EQ(static_cast<size_t>(counts.tunedCars), modFiles.size());

    const std::vector<std::string> telling = {
        "L1 m2 kind=2 stage=1 v=15,,, car= con=",
        "L1 m2 kind=3 stage=2 v=10,,, car= con=",
        "L1 m3 kind=4 stage=1 v=10000,,, car= con=",
        "L1 m5 kind=100 stage=1 v=,,, car=cVan con=Missions\\H\\L1m5s1_cVan.con",
        "L1 m5 kind=6 stage=2 v=0,167,, car= con=",
        "L1 m5 kind=7 stage=2 v=1000,1001,, car=cVan con=",
        "L1 m7 kind=8 stage=0 v=80,1.0,1.0,1.5 car=lanwi_v con=",
        "L5 m2 kind=5 stage=5 v=0.5,,, car= con=",
    };
    std::set<std::string> all;
    for (const auto& r : rows) all.insert(Row(r));
    for (const auto& t : telling) EXPECT_TRUE(all.count(t)) << t;
    // With 87 cond_time rows, at least 44 must carry 10000. The value is compared as text, so the
    // same number written as 10000.0 would not count.
    size_t cond = 0, cond10000 = 0;
    for (const auto& r : rows) {
        if (r.kind != kHardCondTime) continue;
        ++cond;
        cond10000 += !strcmp(r.value1, "10000");
    }
    EXPECT_GT(cond10000 * 2, cond) << "most cond_time rows carry 10000";
}

// The van's retail file carries the values the table's comment names; its second line, for a
// later stage, repeats them and so adds no row.
TEST(BuiltInHardTable, TheVansRetailFileHoldsItsRetailValues)
{
    // Opened directly first, so that a missing or misplaced file is reported as such and not as a
    // bad line further down.
    std::string file;
    ASSERT_TRUE(OpenBuiltCarFile(nullptr, kVanPath, &file));
    const std::string text = Section(std::string(kVanRetailLine) + "\n");
    std::vector<HardRow> rows;
    // The line lists all nine keys with the values from the comment. Any one of them that differs
    // from the built file would make the car a tuned one and break the last check.
    const HardTableCounts counts = ParseHardTable(text.data(), text.size(), OpenBuiltCarFile, nullptr, &rows);
    EXPECT_EQ(counts.carLinesSeen, 1);
    EXPECT_EQ(counts.badLines, 0);
    EXPECT_EQ(counts.tunedCars, 0);
}

}  // namespace
