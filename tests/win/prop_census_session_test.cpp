// The prop census in the stand-in host with the real DLL: the host's five visible-list loops
// test the stand-in's objects through WorldScene::IsSphereInCone every frame (and another caller
// tests one more), some of them admitted while a zone file loads; the record says every test.
// The test works veltra_props.csv from the record by the census's rules: each object tested at
// one of the five sites once per run (its seen set keyed by address and uid low dword, 64 probes
// from ((uid low XOR address) >> 3) x 0x9E3779B1 >> 16), with the level of the zone file loaded
// last, the zone that admitted it ("dynamic" for none), the loop, the class, the uid high dword
// first, the radius and centre of its first test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"
#include "zone_session.h"

namespace {

constexpr char kHeader[] = "level,zone,list,class,uid,radius,x,y,z";
// The census's start line, "ON" or "HOOK FAILED (signature)".
std::string CensusLine(const std::string& state)
{
    return "[census] WorldScene::IsSphereInCone census " + state +
           ". Every object the five MarkCameraVisible loops test is written ONCE to veltra_props.csv with the radius the "
           "engine compares. For a complete level, hold the whole map (Enhanced/Enhanced+) and set [debug] "
           "pin_no_vis_cone = 1 so every node is walked, not just the ones in view.";
}
const std::string kCensusOn = CensusLine("ON");
const std::string kCensusFailed = CensusLine("HOOK FAILED (signature)");
constexpr char kSetFull[] = "[census] set FULL - later objects are not recorded. Capped, not wrapped.";
// The draw distance as a player gathering the prop-distance lists has it (its cone hook is in
// whatever these say, with the retail bytes).
constexpr char kPropDistance[] = "[drawdist]\nenabled=1\nmultiplier=3\nprop_distance=2\n";

struct Session : zone::Played {
    std::vector<std::string> csv;

    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(log, prefix); }
    int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
};

// One session in `dir` (its art folder holding the empty zone file `zoneFile`, l1z4 unless
// told): the level from frame 1, the zone file asked for at frame 2 (it admits the zoned
// objects), the objects tested from frame 4 once the census has said how it stands. `ini` is
// the lines after [debug] prop_census=1.
Session Play(const harness::GameDir& dir, const std::string& ini, const std::string& args,
             const std::string& zoneFile = "l1z4")
{
    zone::Scenario sc;
    sc.debug = "prop_census=1\n" + ini;
    sc.zones = {{zoneFile, {}}};
    sc.before = "--no-window ";
    sc.after = "--level-at 1 --zone-load 2:art\\" + zoneFile + " --prop-zone " + zoneFile +
               ".p3d --prop-objects 4 --prop-wait \"log:[census] \" " + args;
    sc.timeoutMs = 120000;
    sc.readBack = {"veltra_props.csv"};
    Session s;
    static_cast<zone::Played&>(s) = zone::Play(dir, sc);
    s.csv = rec::Lines(s.files["veltra_props.csv"]);
    EXPECT_TRUE(rec::First(s.events, "end")) << "the host played to its end";
    for (const auto& w : rec::WithTag(s.events, "prop_wait")) {
        EXPECT_EQ(w.Get("timeout"), "0") << "the census said how it stands before the first test";
    }
    return s;
}

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    return Play(dir, ini, args);
}

uint32_t Hex32(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16));
}

std::string Fixed(const std::string& value, int places)
{
    char b[48];
    snprintf(b, sizeof b, "%.*f", places, static_cast<double>(static_cast<float>(atof(value.c_str()))));
    return b;
}

// What the record says the census must have written, by its rules.
struct Worked {
    std::vector<std::string> rows;  // in the order of their first tests
    unsigned tests = 0;             // at the five sites
    unsigned otherTests = 0;
    bool full = false;              // a 64-slot window was found full
    std::set<std::string> otherUids;
};

Worked Work(const std::vector<rec::Event>& events)
{
    constexpr uint32_t kSlots = 65536, kProbes = 64;
    std::vector<std::pair<uint32_t, uint32_t>> seen(kSlots, {0, 0});
    Worked w;
    int level = 0;
    for (const auto& e : events) {
        if (e.tag == "zoneload") {
            // the level is the digit after the "l" of the zone file loaded last
            const std::string name = e.Get("name");
            const size_t at = name.rfind('\\');
            const std::string file = at == std::string::npos ? name : name.substr(at + 1);
            if (file.size() > 1 && (file[0] == 'l' || file[0] == 'L') && file[1] >= '1' && file[1] <= '7') level = file[1] - '0';
            continue;
        }
        if (e.tag != "prop_cone") continue;
        const std::string site = e.Get("site");
        if (site == "other") {
            w.otherTests += 1;
            w.otherUids.insert(e.Get("uid"));
            continue;
        }
        w.tests += 1;
        const uint32_t object = Hex32(e.Get("object"));
        const uint32_t uidLow = Hex32(e.Get("uid").substr(8));
        uint32_t slot = static_cast<uint32_t>((((uidLow ^ object) >> 3) * 0x9E3779B1ull) & 0xFFFFFFFFull) >> 16;
        bool added = false, known = false;
        for (uint32_t p = 0; p < kProbes && !added && !known; ++p, slot = (slot + 1) % kSlots) {
            if (seen[slot] == std::make_pair(object, uidLow)) known = true;
            else if (seen[slot].first == 0) seen[slot] = {object, uidLow}, added = true;
        }
        if (known) continue;
        if (!added) {
            w.full = true;
            continue;
        }
        const std::string zone = e.Get("zone") == "-" ? "dynamic" : e.Get("zone");
        w.rows.push_back(std::to_string(level) + "," + zone + "," + site + "," + e.Get("class") + "," + e.Get("uid") + "," +
                         Fixed(e.Get("radius"), 4) + "," + Fixed(e.Get("x"), 1) + "," + Fixed(e.Get("y"), 1) + "," +
                         Fixed(e.Get("z"), 1));
    }
    return w;
}

std::string SessionLine(size_t rows, unsigned tests)
{
    return "[census] " + std::to_string(rows) + " object(s) recorded from " + std::to_string(tests) + " cone test(s).";
}

// The tests the record shows are the host's own: each loop's return address follows a call of
// IsSphereInCone, and IsSphereInCone counted each frame's tests itself.
void ExpectTheHostsOwnTests(const Session& s)
{
    const auto cones = rec::WithTag(s.events, "prop_cone");
    ASSERT_FALSE(cones.empty());
    const std::map<std::string, std::string> returns = {{"static-entity", "0049C2BD"}, {"anim-collision", "0049C440"},
                                                        {"anim", "0049C5C3"},          {"dyna-phys", "0049C74D"},
                                                        {"static-phys", "0049C914"}};
    for (const auto& c : cones) {
        EXPECT_EQ(c.Get("calls"), "1") << c.line;
        if (c.Get("site") != "other") {
            EXPECT_EQ(c.Get("ret"), returns.at(c.Get("site"))) << c.line;
        }
    }
    for (const auto& f : rec::WithTag(s.events, "prop_frame")) {
        EXPECT_EQ(f.Num("host_tests"), f.Num("tests") + f.Num("other")) << f.line;
    }
}

std::vector<std::string> Body(const std::vector<std::string>& csv)
{
    return csv.empty() ? csv : std::vector<std::string>(csv.begin() + 1, csv.end());
}

TEST(PropCensusSession, EachObjectTheFiveLoopsTestIsWrittenOnceWithItsLevelZoneListAndClassAndTheOtherCallerNot)
{
    const Session s = Play(kPropDistance, "--prop-file-check 9 --frames 10");
    ExpectTheHostsOwnTests(s);
    const Worked w = Work(s.events);
    // The scenario holds what the rules are about: objects in two loops and over frames, zoned
    // and not, one that moves, and the other caller's object zoned too.
    std::map<std::string, std::set<std::string>> sites;
    std::map<std::string, std::set<std::string>> centres;
    for (const auto& c : rec::WithTag(s.events, "prop_cone")) {
        sites[c.Get("uid")].insert(c.Get("site"));
        centres[c.Get("uid")].insert(c.Get("x"));
    }
    ASSERT_EQ(w.rows.size(), 8u);
    std::set<std::string> lists;
    for (const std::string& r : w.rows) lists.insert(rec::CsvFields(r)[2]);
    EXPECT_EQ(lists.size(), 5u) << "each loop's own object, found in its own list";
    ASSERT_EQ(w.otherUids.size(), 1u);
    EXPECT_EQ(sites[*w.otherUids.begin()], std::set<std::string>{"other"});
    EXPECT_EQ(std::count_if(sites.begin(), sites.end(), [](const auto& p) { return p.second.size() == 2; }), 2);
    EXPECT_EQ(std::count_if(centres.begin(), centres.end(), [](const auto& p) { return p.second.size() > 1; }), 1);
    EXPECT_EQ(std::count_if(w.rows.begin(), w.rows.end(), [](const std::string& r) { return r.find(",dynamic,") != std::string::npos; }), 4);
    EXPECT_EQ(std::count_if(w.rows.begin(), w.rows.end(), [](const std::string& r) { return r.find(",l1z4.p3d,") != std::string::npos; }), 4);
    bool strangerAdmitted = false;
    for (const auto& a : rec::WithTag(s.events, "prop_admit")) strangerAdmitted |= a.Get("uid") == *w.otherUids.begin();
    EXPECT_TRUE(strangerAdmitted);
    // An object whose memory another took after its admission: the tag is the old uid's.
    const auto reused = rec::First(s.events, "prop_reused");
    ASSERT_TRUE(reused);
    EXPECT_EQ(std::count_if(w.rows.begin(), w.rows.end(),
                            [&](const std::string& r) { return r.find(",dynamic,dyna-phys,DynaPhysDSG," + reused->Get("uid")) != std::string::npos; }),
              1);
    EXPECT_EQ(w.otherTests, 7u) << "seven frames of tests, one from the other caller each";

    ASSERT_FALSE(s.csv.empty());
    EXPECT_EQ(s.csv[0], kHeader);
    EXPECT_EQ(Body(s.csv), w.rows);
    EXPECT_EQ(s.Count(kCensusOn), 1);
    EXPECT_EQ(s.Starting("[census] "), (std::vector<std::string>{kCensusOn, SessionLine(w.rows.size(), w.tests)}));
    // While the game runs the file is open.
    const auto check = rec::First(s.events, "prop_file");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->Get("held"), "1");
}

// 300 more objects in the dyna-phys loop: while the game runs the file holds the header and the
// first 256 rows at least (what its buffer wrote besides, at most the rows so far); at the exit
// all of them. A second run in the same folder, on another level, appends its own rows (a seen
// set of its own) without a second header.
TEST(PropCensusSession, FullBlocksOf256RowsReachTheFileWhileTheGameRunsAndASecondRunAppendsWithoutAHeader)
{
    harness::GameDir dir;
    const std::string args = "--prop-many 300 --prop-file-check 4 --prop-file-check 5 --prop-file-check 7 --frames 8";
    const Session first = Play(dir, kPropDistance, args);
    ExpectTheHostsOwnTests(first);
    const Worked w1 = Work(first.events);
    ASSERT_GT(w1.rows.size(), 300u);
    int fullBlocks = 0;
    for (const auto& f : rec::WithTag(first.events, "prop_file")) {
        // the rows of the objects tested before that frame, in full blocks of 256
        std::set<std::string> uids;
        for (const auto& c : rec::WithTag(first.events, "prop_cone"))
            if (c.Num("n") < f.Num("n") && c.Get("site") != "other") uids.insert(c.Get("uid"));
        const unsigned before = static_cast<unsigned>(uids.size());
        fullBlocks += before >= 256;
        EXPECT_GE(f.Num("lines"), before < 256 ? 0u : 1u + before / 256 * 256) << f.line;
        EXPECT_LE(f.Num("lines"), 1u + before) << f.line;
        EXPECT_EQ(f.Get("held"), "1") << f.line;
    }
    EXPECT_EQ(fullBlocks, 2) << "two looks after a full block";
    EXPECT_EQ(first.Starting("[census] "), (std::vector<std::string>{kCensusOn, SessionLine(w1.rows.size(), w1.tests)}));
    ASSERT_FALSE(first.csv.empty());
    EXPECT_EQ(first.csv[0], kHeader);
    EXPECT_EQ(Body(first.csv), w1.rows);

    const Session second = Play(dir, kPropDistance, args, "l3z2");
    const Worked w2 = Work(second.events);
    ASSERT_EQ(w2.rows.size(), w1.rows.size());
    EXPECT_EQ(rec::CsvFields(w2.rows[0])[0], "3");
    EXPECT_EQ(rec::CsvFields(w2.rows[0])[1], "l3z2.p3d");
    std::vector<std::string> want = {kHeader};
    want.insert(want.end(), w1.rows.begin(), w1.rows.end());
    want.insert(want.end(), w2.rows.begin(), w2.rows.end());
    EXPECT_EQ(second.csv, want);
    EXPECT_EQ(second.Starting("[census] "), (std::vector<std::string>{kCensusOn, SessionLine(w2.rows.size(), w2.tests)}));
}

// 70 objects whose uids all start at one slot: the 64-slot window fills, one line says so, and
// the objects past it are not written.
TEST(PropCensusSession, AWindowOfTheSeenSetThatFillsSaysSoOnceAndRecordsNoMore)
{
    const Session s = Play(kPropDistance, "--prop-cluster 70 --frames 6");
    const Worked w = Work(s.events);
    ASSERT_TRUE(w.full) << "the record's uids fill one window";
    EXPECT_LT(w.rows.size(), 6u + 70u);
    EXPECT_EQ(s.Count(kSetFull), 1);
    EXPECT_EQ(Body(s.csv), w.rows);
    EXPECT_EQ(s.Starting("[census] ").back(), SessionLine(w.rows.size(), w.tests));
}

// IsSphereInCone's entry as another build has it (the same instructions): no cone hook, the
// failed line, the file closed at once with its header only, no session line.
TEST(PropCensusSession, WithoutTheConeHookItSaysSoAndTheFileIsClosedWithItsHeader)
{
    const Session s = Play(kPropDistance, "--alt-hold-site cone --prop-file-check 6 --frames 8");
    ASSERT_FALSE(rec::WithTag(s.events, "prop_cone").empty());
    EXPECT_EQ(s.Starting("[census] "), std::vector<std::string>{kCensusFailed});
    EXPECT_EQ(s.csv, std::vector<std::string>{kHeader});
    const auto check = rec::First(s.events, "prop_file");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->Get("held"), "0") << "closed while the game runs";
    EXPECT_EQ(check->Get("lines"), "1");
}

// A folder where the file should be: the one line, and nothing else of the census.
TEST(PropCensusSession, AFileThatCannotBeOpenedLeavesItOff)
{
    harness::GameDir dir;
    ASSERT_TRUE(CreateDirectoryA(dir.File("veltra_props.csv").c_str(), nullptr));
    const Session s = Play(dir, kPropDistance, "--frames 6");
    ASSERT_FALSE(rec::WithTag(s.events, "prop_cone").empty());
    EXPECT_EQ(s.Starting("[census] "), std::vector<std::string>{"[census] could not open veltra_props.csv; census off."});
    RemoveDirectoryA(dir.File("veltra_props.csv").c_str());
}

}  // namespace
