// The prop rules in the stand-in host with the real DLL. The stand-in's zone files hold entities
// its WorldScene draws while the file is resident, each answering its GetBoundingSphere with the
// centre and radius its line gives; the camera stands still at the origin. What a case expects
// comes from those spheres and the rule: Prop Distance Enhanced reaches 700 m, so a listed
// object is drawn while its centre lies within 700 m plus its radius.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "zone_session.h"

namespace {

constexpr int kFrames = 20;

using zone::Uid;

struct Session : zone::Played {
    int Starting(const std::string& prefix) const { return CountStarting(prefix); }
    // The frames the entity was resident, and those of them it was drawn in.
    std::pair<int, int> Drawn(const std::string& name) const
    {
        int shown = 0, drawn = 0;
        for (const auto& e : rec::WithTag(events, "zone_object"))
            if (e.Get("uid") == Uid(name) && e.Get("shown") == "1") {
                shown += 1;
                drawn += e.Num("draws") > 0;
            }
        return {shown, drawn};
    }
    std::string Lines(const std::string& prefix) const
    {
        std::string out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out += l + "\n";
        return out;
    }
    unsigned SphereCalls(const std::string& name) const
    {
        for (const auto& e : rec::WithTag(events, "zone_object_end"))
            if (e.Get("uid") == Uid(name)) return static_cast<unsigned>(e.Num("sphere_calls"));
        return ~0u;
    }
};

using Drawn = std::vector<std::pair<std::string, std::string>>;  // name, what follows its uid
using ZoneFile = zone::ZoneFile;

// `launcher`: the outside launcher's Hacks.dll rewrites the world's constructor site as the game
// starts, so that another mod owns the world.
Session PlayLevel(const std::string& ini, const std::string& include, const std::string& farList, const std::vector<ZoneFile>& files,
                  const std::string& args, bool launcher = false)
{
    zone::Scenario sc;
    sc.debug = "loose_data=1\nent_cost=1\nresidency_prepare=0\n" + ini;
    if (!include.empty()) sc.files.push_back({"veltra_prop_include.txt", include});
    if (!farList.empty()) sc.files.push_back({"veltra_far.txt", farList});
    sc.zones = files;
    sc.launcher = launcher;
    sc.before = "--no-window ";
    sc.after = std::string("--draw-objects 2 ") + (launcher ? "--hacks-ctor-ms 150 " : "") + args;
    Session s;
    static_cast<zone::Played&>(s) = zone::Play(sc);
    return s;
}

// The level's one zone file: each line "name" and what follows its uid.
Session Play(const std::string& ini, const std::string& include, const Drawn& drawn)
{
    return PlayLevel(ini, include, "", {{"l1z1", {drawn.begin(), drawn.end()}}},
                     "--camera-place 0,0,0 --level-at 1 --frames " + std::to_string(kFrames) + " --zone-load 2:art\\l1z1");
}

const std::vector<std::pair<std::string, std::string>> kObjects = {
    {"lamp_near", " sphere 740 0 0 50"},    // 740 m: within 700 + 50
    {"lamp_far", " sphere 0 0 900 50"},     // 900 m: beyond
    {"lamp_broken", " sphere 900 0 0 -1"},  // its sphere does not count
    {"lamp_nowhere", " sphere-outside"},    // its GetBoundingSphere lies in no image
    {"lamp_unlisted", " sphere 0 0 5000 1"},
};
const char kList[] = "# the lamps\n1:lamp_near\n1:lamp_far\n  1:lamp_broken ; radius -1\n1:lamp_nowhere\nlamp_unlisted\n"
                     "2:lamp_far\n";

TEST(PropInclude, UnderEnhancedAListedObjectDrawsWithinTheReachPlusItsRadiusOnly)
{
    const Session s = Play("[drawdist]\nprop_distance=2\n", kList, kObjects);
    EXPECT_EQ(s.Starting("[propinc] veltra_prop_include.txt: 5 object(s) follow Prop Distance instead of Draw Distance "
                         "(lines without the required <level>: prefix were skipped)."),
              1);
    struct Want {
        const char* name;
        bool drawn;
        unsigned sphereCalls;  // asked once, or never
    } wants[] = {
        {"lamp_near", true, 1}, {"lamp_far", false, 1}, {"lamp_broken", true, 1}, {"lamp_nowhere", true, 0},
        {"lamp_unlisted", true, 0},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const auto [shown, drawn] = s.Drawn(w.name);
        EXPECT_GE(shown, kFrames - 4);
        EXPECT_EQ(drawn, w.drawn ? shown : 0);
        EXPECT_EQ(s.SphereCalls(w.name), w.sphereCalls);
    }
    EXPECT_EQ(s.Starting("[propinc] \"lamp_near\" (level 1, PropDSG) found at (740, 0, 0), radius 50 m: drawn only within "
                         "700 m of it (Prop Distance)."),
              1);
    EXPECT_EQ(s.Starting("[propinc] \"lamp_far\" (level 1, PropDSG) found at (0, 0, 900), radius 50 m: drawn only within "
                         "700 m of it (Prop Distance)."),
              1);
    EXPECT_EQ(s.Starting("[propinc] \"lamp_broken\" (level 1): its bounding sphere could not be read - it keeps following "
                         "Draw Distance."),
              1);
    EXPECT_EQ(s.Starting("[propinc] \"lamp_nowhere\" (level 1): its bounding sphere could not be read - it keeps following "
                         "Draw Distance."),
              1);
    // the session line: lamp_far skipped on every frame it was resident; the entries never found
    // are those whose sphere was never read (the unreadable two draw, but were never found)
    const int farFrames = s.Drawn("lamp_far").first;
    char line[400];
    snprintf(line, sizeof line,
             "[propinc] session: 2 listed object(s) found, %d draw(s) skipped beyond the prop reach, 2 with no readable "
             "sphere. Listed but never drawn this session (other levels, or a wrong name): 3 - 1:lamp_broken, "
             "1:lamp_nowhere, 2:lamp_far.",
             farFrames);
    EXPECT_EQ(s.Starting(line), 1) << line << "\n" << s.Lines("[propinc] session");
}

TEST(PropInclude, UnderVanillaOrSwitchedOffEveryListedObjectDraws)
{
    struct Case {
        const char* name;
        const char* ini;
        bool read;  // the list is read
    } cases[] = {
        {"Vanilla", "[drawdist]\nprop_distance=0\n", true},
        {"switched off", "[drawdist]\nprop_distance=2\nprop_include=0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, kList, kObjects);
        for (const auto& [name, shape] : kObjects) {
            SCOPED_TRACE(name);
            const auto [shown, drawn] = s.Drawn(name);
            EXPECT_GE(shown, kFrames - 4);
            EXPECT_EQ(drawn, shown);
            EXPECT_EQ(s.SphereCalls(name), 0u) << "no sphere asked for";
        }
        EXPECT_EQ(s.Starting("[propinc] off ([drawdist] prop_include = 0): veltra_prop_include.txt is not read."), c.read ? 0 : 1);
        EXPECT_EQ(s.Starting("[propinc] veltra_prop_include.txt: 5 object(s)"), c.read ? 1 : 0);
        EXPECT_EQ(s.Starting("[propinc] session: 0 listed object(s) found, 0 draw(s) skipped"), c.read ? 1 : 0);
    }
}

// A list of one line longer than the reader's buffer: its first 511 characters are the line,
// the rest is discarded rather than read as further lines.
TEST(PropInclude, AListOfOneTenKilobyteLineIsOneLine)
{
    std::string list = "1:lamp_far" + std::string(10230, ' ') + "1:lamp_near\n";
    const Session s = Play("[drawdist]\nprop_distance=2\n", list, kObjects);
    EXPECT_EQ(s.Starting("[propinc] veltra_prop_include.txt: 1 object(s) follow Prop Distance instead of Draw Distance."), 1);
    EXPECT_EQ(s.Drawn("lamp_far").second, 0);
    const auto nearDrawn = s.Drawn("lamp_near");
    EXPECT_EQ(nearDrawn.second, nearDrawn.first);
    EXPECT_EQ(s.SphereCalls("lamp_near"), 0u) << "not listed: the rest of the long line was discarded";
}

// ---- far batch

// One cell: its members in l1z1 (its box 0..10 on each axis), its far copy in l1f1 loaded later.
const char kFar[] = "# one cell\ncell 1 l1z1.p3d far_copy 0 0 0 10 10 10\nobj far_copy tree_a\nobj far_copy tree_b\n"
                    "obj nobody_copy tree_c\n";
const std::vector<ZoneFile> kFarLevel = {{"l1z1", {{"tree_a", ""}, {"tree_b", ""}, {"bush_c", ""}}},
                                         {"l1f1", {{"far_copy", ""}}}};
constexpr int kFarFrames = 46;
// Near until frame 15, 1000 m out until 30, near until 35, out again; the far copy's file
// dumped at 40 (the members' stays).
const std::string kFarMoves = "--camera-place 5,5,5 --camera-place 1000,5,5@frame:15 --camera-place 5,5,5@frame:30 "
                              "--camera-place 1000,5,5@frame:35 --level-at 1 --frames 46 --zone-load 2:art\\l1z1 ";

// frame -> draws of a resident entity
std::map<int, unsigned> DrawsByFrame(const Session& s, const std::string& name)
{
    std::map<int, unsigned> out;
    for (const auto& e : rec::WithTag(s.events, "zone_object"))
        if (e.Get("uid") == Uid(name) && e.Get("shown") == "1") out[static_cast<int>(e.Num("frame"))] = static_cast<unsigned>(e.Num("draws"));
    return out;
}

TEST(FarBatch, BeyondFarBatchMTheCellIsItsCopyAloneAndNearItsMembersUntilTheCopysFileGoes)
{
    const Session s = PlayLevel("[drawdist]\nfar_batch=1\nfar_batch_m=400\n", "", kFar, kFarLevel,
                                kFarMoves + "--zone-load 4:art\\l1f1 --zone-dump 40:art\\l1f1");
    EXPECT_EQ(s.Starting("[farbatch] veltra_far.txt: 1 cell(s), 2 member object(s) (members of unknown cells skipped). A "
                         "cell is drawn as its one far copy beyond 400 m, and only once that copy has loaded."),
              1);
    EXPECT_EQ(s.Starting("[farbatch] far copy " + Uid("far_copy") + " loaded - cell 0 (l1z1.p3d) can now swap."), 1);
    const auto a = DrawsByFrame(s, "tree_a"), b = DrawsByFrame(s, "tree_b"), bush = DrawsByFrame(s, "bush_c"),
               copy = DrawsByFrame(s, "far_copy");
    struct Span {
        int from, to;            // frames, away from the moves by one frame either side
        unsigned member, copy;   // draws a frame
    } spans[] = {
        {6, 14, 1, 0},    // near: the members, the copy held back
        {17, 29, 0, 1},   // out: the copy alone
        {32, 34, 1, 0},   // near again
        {37, 39, 0, 1},   // out again
    };
    for (const Span& sp : spans)
        for (int f = sp.from; f <= sp.to; ++f) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(a.count(f) && b.count(f) && copy.count(f));
            EXPECT_EQ(a.at(f), sp.member);
            EXPECT_EQ(b.at(f), sp.member);
            EXPECT_EQ(copy.at(f), sp.copy);
            EXPECT_EQ(bush.at(f), 1u) << "not a member";
        }
    // the copy's file dumped while out: it is gone, and the members draw again
    for (int f = 42; f <= kFarFrames; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(copy.count(f), 0u) << "dumped";
        EXPECT_EQ(a.at(f), 1u);
        EXPECT_EQ(b.at(f), 1u);
    }
    // the session line against the stand-in's own tally: only the far batch skips here
    unsigned long long replaced = 0, heldBack = 0, copyDraws = 0;
    for (const auto* m : {&a, &b})
        for (const auto& [f, n] : *m) replaced += n == 0;
    for (const auto& [f, n] : copy) (n ? copyDraws : heldBack) += 1;
    char line[320];
    snprintf(line, sizeof line,
             "[farbatch] session: 1 of 1 cell(s) had their far copy loaded; %llu member draw(s) replaced, %llu far-copy "
             "draw(s), %llu far-copy draw(s) held back while near; 3 near/far swap(s).",
             replaced, copyDraws, heldBack);
    EXPECT_EQ(s.Starting(line), 1) << line;
}

TEST(FarBatch, WithoutItsCopyOrItsListNothingSwaps)
{
    struct Case {
        const char* name;
        const char* farList;
        const char* line;
    } cases[] = {
        {"copy never admitted", kFar, "[farbatch] session: 0 of 1 cell(s) had their far copy loaded; 0 member draw(s) "
                                      "replaced, 0 far-copy draw(s), 0 far-copy draw(s) held back while near; 0 near/far "
                                      "swap(s)."},
        {"no list", "", "[farbatch] far_batch = 1 but veltra_far.txt is missing - nothing to swap."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = PlayLevel("[drawdist]\nfar_batch=1\n", "", c.farList, kFarLevel, kFarMoves);
        EXPECT_EQ(s.Starting(c.line), 1);
        for (const char* name : {"tree_a", "tree_b", "bush_c"}) {
            const auto d = DrawsByFrame(s, name);
            EXPECT_GE(d.size(), static_cast<size_t>(kFarFrames - 4)) << name;
            for (const auto& [f, n] : d) EXPECT_EQ(n, 1u) << name << " frame " << f;
        }
    }
}

// Another mod's world: the copy loaded and the camera out past far_batch_m, yet every member
// and the copy draw on every frame.
TEST(FarBatch, InAnotherModsWorldNothingSwaps)
{
    const Session s = PlayLevel("[drawdist]\nfar_batch=1\n", "", kFar, kFarLevel, kFarMoves + "--zone-load 4:art\\l1f1", true);
    EXPECT_EQ(s.Starting("drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site"), 1);
    EXPECT_EQ(s.Starting("[farbatch] far copy " + Uid("far_copy") + " loaded - cell 0 (l1z1.p3d) can now swap."), 1);
    for (const char* name : {"tree_a", "tree_b", "far_copy"}) {
        const auto d = DrawsByFrame(s, name);
        EXPECT_GE(d.size(), static_cast<size_t>(kFarFrames - 6)) << name;
        for (const auto& [f, n] : d) EXPECT_EQ(n, 1u) << name << " frame " << f;
    }
    EXPECT_EQ(s.Starting("[farbatch] session: 1 of 1 cell(s) had their far copy loaded; 0 member draw(s) replaced, 0 far-copy "
                         "draw(s), 0 far-copy draw(s) held back while near; "),
              1);
}

// ---- interiors

const std::vector<ZoneFile> kInteriorLevel = {{"l1z1", {{"tree_a", ""}}}, {"l1i1", {{"room_a", ""}}}, {"l1i2", {{"room_b", ""}}}};
struct StateFrom {
    int frame;
    int state;  // 0 outside, 1 inside, -1 unknown
    const char* arg;
};
// Outside, inside (mIn), entering (mEntryRequested), outside, a byte out of range, no manager,
// outside again.
const StateFrom kStates[] = {{1, 0, "1:0,0"},  {15, 1, "15:1,0"}, {22, 1, "22:0,1"}, {28, 0, "28:0,0"},
                             {32, -1, "32:2,0"}, {36, -1, "36:none"}, {40, 0, "40:0,0"}};

int StateAt(int frame)
{
    int state = -1;
    for (const StateFrom& s : kStates)
        if (s.frame <= frame) state = s.state;
    return state;
}

std::string StateArgs()
{
    std::string args = "--level-at 1 --frames 45 --zone-load 2:art\\l1z1,art\\l1i1,art\\l1i2 ";
    for (const StateFrom& s : kStates) args += std::string("--interior-state ") + s.arg + " ";
    return args;
}

TEST(Interiors, AnInteriorsRoomsDrawOnlyWhileTheHostSaysInsideOrCannotBeRead)
{
    const Session s = PlayLevel("", "", "", kInteriorLevel, StateArgs());
    EXPECT_EQ(s.Starting("[interiors] ARMED: an interior's geometry draws only while the engine says you are inside one "
                         "(InteriorManager 006C8FF8, mIn +0x28 / mEntryRequested +0x08 - read, never called)."),
              1);
    const auto a = DrawsByFrame(s, "room_a"), b = DrawsByFrame(s, "room_b"), tree = DrawsByFrame(s, "tree_a");
    long skipped = 0, inside = 0;
    int outsideFrames = 0;
    for (int f = 1; f <= 45; ++f) {
        SCOPED_TRACE(f);
        const int state = StateAt(f);
        const unsigned want = state == 0 ? 0u : 1u;
        bool room = false;
        for (const auto* r : {&a, &b}) {
            if (!r->count(f)) continue;
            room = true;
            EXPECT_EQ(r->at(f), want);
            skipped += want ? 0 : 1;
        }
        if (tree.count(f)) {
            EXPECT_EQ(tree.at(f), 1u) << "not an interior";
        }
        // the state is read at a frame's first interior draw
        inside += room && state == 1;
        outsideFrames += room && state == 0;
    }
    EXPECT_GE(outsideFrames, 15);
    char line[400];
    snprintf(line, sizeof line,
             "[interiors] session: %ld interior draw(s) skipped while you were outside; the engine reported INSIDE on %ld "
             "frame(s) (state unreadable on some frames - those drew as vanilla). An interior no longer hangs in the sky at "
             "long draw distance.",
             skipped, inside);
    EXPECT_EQ(s.Starting(line), 1) << line << "\n" << s.Lines("[interiors] session");
}

TEST(Interiors, SwitchedOffEveryRoomDraws)
{
    const Session s = PlayLevel("interior_hide=0\n", "", "", kInteriorLevel, StateArgs());
    EXPECT_EQ(s.Starting("[interiors]"), 0);
    for (const char* name : {"room_a", "room_b", "tree_a"}) {
        const auto d = DrawsByFrame(s, name);
        EXPECT_GE(d.size(), 40u) << name;
        for (const auto& [f, n] : d) EXPECT_EQ(n, 1u) << name << " frame " << f;
    }
}

// ---- prop billboards

// frame -> the group's quad bytes ("1" visible, "0" hidden, "x" freed), or its visible count
std::map<int, std::string> GroupBits(const Session& s, const std::string& name)
{
    std::map<int, std::string> out;
    for (const auto& e : rec::WithTag(s.events, "zone_group"))
        if (e.Get("uid") == Uid(name)) out[static_cast<int>(e.Num("frame"))] = e.Get("bits") == "-" ? e.Get("visible") : e.Get("bits");
    return out;
}

std::string Scatter(const std::string& drawable, const std::string& rest)
{
    return " scatter " + Uid(drawable) + " " + rest;
}

// Prop Distance Enhanced reaches 700 m, so the grass reach is 700 x 0.25 = 175 m. The quads of a
// group stand 100 m apart along x from the origin.
const std::vector<ZoneFile> kScatterLevel = {{"l1z1",
                                              {{"w_grass", Scatter("grass", "20 0 0 100")},
                                               {"w_nine", Scatter("nine", "9 0 0 100")},
                                               {"w_huge", Scatter("huge", "4097 0 0 0.5")},
                                               {"w_big", Scatter("big", "20 0 0 100 size=0.7")},
                                               {"w_authored", Scatter("authored", "20 0 0 100 hidden=19")},
                                               {"w_freed", Scatter("freed", "20 0 0 100 freed=0@12")},
                                               {"lamp", ""}}}};
// At the origin until 15, then at 1000 m, 3 m further at 20, 4 m from 1000 at 25.
const std::string kScatterMoves = "--camera-place 0,0,0 --camera-place 1000,0,0@frame:15 --camera-place 1003,0,0@frame:20 "
                                  "--camera-place 1004,0,0@frame:25 --level-at 1 --frames 30 --zone-load 2:art\\l1z1 ";

std::string Bits(std::initializer_list<int> visible, int n = 20)
{
    std::string bits(static_cast<size_t>(n), '0');
    for (int i : visible) bits[static_cast<size_t>(i)] = '1';
    return bits;
}

TEST(PropBillboards, AGrassGroupsFarQuadsHideAndNearOnesShowAsTheCameraMoves)
{
    const Session s = PlayLevel("[drawdist]\nprop_distance=2\n", "", "", kScatterLevel, kScatterMoves);
    const auto grass = GroupBits(s, "grass"), freed = GroupBits(s, "freed");
    struct Span {
        int from, to;
        std::string grass;
    } spans[] = {
        {5, 14, Bits({0, 1})},         // from the origin: 0 and 100 m
        {17, 30, Bits({9, 10, 11})},   // from 1000 m (and 1003, 1004): 900, 1000, 1100
    };
    for (const Span& sp : spans)
        for (int f = sp.from; f <= sp.to; ++f) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(grass.count(f));
            EXPECT_EQ(grass.at(f), sp.grass);
        }
    // the groups that cannot follow Prop Distance are left as authored
    for (int f = 3; f <= 30; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(GroupBits(s, "nine").at(f), std::string(9, '1')) << "9 quads";
        EXPECT_EQ(GroupBits(s, "huge").at(f), "4097") << "4097 quads";
        EXPECT_EQ(GroupBits(s, "big").at(f), std::string(20, '1')) << "quads of 0.7 m";
        EXPECT_EQ(GroupBits(s, "authored").at(f), std::string(19, '1') + "0") << "one hidden as authored";
    }
    // the freed quad: the walk that meets it is refused, and the group stays as it was
    for (int f = 5; f <= 11; ++f) EXPECT_EQ(freed.at(f), Bits({0, 1})) << f;
    for (int f = 12; f <= 30; ++f) EXPECT_EQ(freed.at(f), "x1" + std::string(18, '0')) << f;
    // every group is drawn every frame
    for (const char* w : {"w_grass", "w_nine", "w_huge", "w_big", "w_authored", "w_freed", "lamp"}) {
        const auto [shown, drawn] = s.Drawn(w);
        EXPECT_EQ(drawn, shown) << w;
    }
    EXPECT_EQ(s.Starting("[propbb] scatter group "), 2);
    // walks: the grass at the origin, at 1000 and at 1004 (not at 1003); the freed group at the
    // origin. Hidden: 18 of each at the origin, then the grass's 0 and 100; shown: 900-1100.
    EXPECT_EQ(s.Starting("[propbb] session: on; 2 grass/flower group(s) followed Prop Distance (last reach 175 m), 4 "
                         "re-evaluation(s), 38 quad(s) hidden and 3 shown again, 1 group(s) refused on a fault."),
              1)
        << s.Lines("[propbb] session");
}

TEST(PropBillboards, SwitchedOffEveryQuadShows)
{
    const Session s = PlayLevel("[drawdist]\nprop_distance=2\nprop_billboards=0\n", "", "", kScatterLevel, kScatterMoves);
    for (const auto& [f, bits] : GroupBits(s, "grass")) EXPECT_EQ(bits, std::string(20, '1')) << f;
    EXPECT_EQ(s.Starting("[propbb] session: off ([drawdist] prop_billboards = 0); 2 grass/flower group(s) followed Prop "
                         "Distance (last reach 175 m), "),
              1)
        << s.Lines("[propbb] session");
}

// The group's wrapper made anew at its address (another own hash): a new row, which qualifies
// again with the quads this rule hid, so that they show when the camera comes near.
TEST(PropBillboards, AGroupMadeAnewAfterItsQuadsWereHiddenShowsThemWhenTheCameraComesNear)
{
    const std::vector<ZoneFile> level = {{"l1z1", {{"w_grass", Scatter("grass", "20 0 0 100")}}}};
    const Session s = PlayLevel("[drawdist]\nprop_distance=2\n", "", "", level, kScatterMoves + "--wrapper-reuse 10");
    const auto grass = GroupBits(s, "grass");
    for (int f = 5; f <= 14; ++f) EXPECT_EQ(grass.at(f), Bits({0, 1})) << f;
    for (int f = 17; f <= 30; ++f) EXPECT_EQ(grass.at(f), Bits({9, 10, 11})) << f;
    EXPECT_EQ(s.Starting("[propbb] scatter group "), 2) << "the row made anew qualified again";
}

}  // namespace
