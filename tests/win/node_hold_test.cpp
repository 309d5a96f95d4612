// The landmark node hold in the stand-in host with the real DLL: which spatial-tree nodes the
// host's visible list held at each frame and which entities it drew (its record), against the
// pins the ini names and the stand-in's landmark world (standin/host/landmarks.cpp): node 12
// holds "landmark", nodes 13 and 14 hold the boxes round "unplaced" (never placed) and "offnode"
// (registered off a node boundary), node 15 "far" (past the far plane), nodes 16 and 17 "big"
// (radius 50) and "small" (49.9) past it, nodes 18 on the nested boxes round (0, 0, 150) inside
// the root, node 0.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

struct Frame {
    long n;
    std::vector<int> listed;
    std::vector<std::string> drawn;
    int stale;
    long coneTests;
    int mark;
    bool Lists(int node) const { return std::count(listed.begin(), listed.end(), node) > 0; }
    bool Drew(const std::string& name) const { return std::find(drawn.begin(), drawn.end(), name) != drawn.end(); }
};

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    if (text == "-") return out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::vector<Frame> frames;
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    const Frame* At(long n) const
    {
        for (const Frame& f : frames)
            if (f.n == n) return &f;
        return nullptr;
    }
};

// A level (its first zone file `zone`, which names the level) with the landmark world.
Session Play(const std::string& debug, const std::string& args, const std::string& zone = "l1z1", int zoneAt = 1,
             const std::string& zoneText = "", std::string* framesCsv = nullptr)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + harness::kNoDirect3DHooks));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    EXPECT_TRUE(dir.Write("art\\" + zone + ".p3d", "# a stand-in zone file\n" + zoneText));
    EXPECT_TRUE(dir.Write("art\\l1z2.p3d", "# a second zone file\n"));
    const harness::RunResult run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled +
                                                   "\" --level-at 1 --zone-load " + std::to_string(zoneAt) + ":art\\" + zone +
                                                   " --landmarks " + args,
                                               120000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    if (framesCsv) *framesCsv = dir.Read("veltra_frames.csv");
    const auto fault = rec::First(s.events, "fault");
    EXPECT_FALSE(fault) << fault->line;
    for (const rec::Event& e : rec::WithTag(s.events, "landmark_frame")) {
        Frame f{static_cast<long>(e.Num("n")), {}, Split(e.Get("drawn")), static_cast<int>(e.Num("stale")),
                static_cast<long>(e.Num("cone_tests")), static_cast<int>(e.Num("mark"))};
        for (const std::string& n : Split(e.Get("listed"))) f.listed.push_back(std::stoi(n));
        s.frames.push_back(f);
    }
    EXPECT_FALSE(s.frames.empty());
    return s;
}

// ---- the hold

TEST(NodeHold, ThePinnedEntitysNodeIsListedOnEveryBuildSoTheCorridorCannotBlankIt)
{
    struct Case {
        const char* ini;
        bool held;
    } cases[] = {{"pin_entities=landmark\n", true}, {"pin_entities=landmark\npin_hold_nodes=0\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const Session s = Play(c.ini, "--frames 30 --corridor 10:20:landmark");
        EXPECT_EQ(s.LoggedStarting("[pindiag] captured watched entity #0 ptr="), 1);
        EXPECT_EQ(s.Logged("[hold] entity 0 is registered in node 12 - holding it directly."), c.held);
        ASSERT_TRUE(s.At(30));
        for (const Frame& f : s.frames) {
            const bool corridor = f.n >= 10 && f.n <= 20;
            if (f.n < 3) continue;  // the entity is admitted at the level's first frame
            // Outside the corridor the host lists node 12 itself; inside, only the hold does.
            EXPECT_EQ(f.Lists(12), c.held || !corridor) << "frame " << f.n;
            EXPECT_EQ(f.Drew("landmark"), c.held || !corridor) << "frame " << f.n;
            // A node the host lists itself is not appended a second time.
            EXPECT_LE(std::count(f.listed.begin(), f.listed.end(), 12), 1) << "frame " << f.n;
            EXPECT_EQ(f.stale, 0);
            EXPECT_TRUE(f.Drew("filler3")) << "the rest of the world as vanilla";
        }
    }
}

TEST(NodeHold, ARebuiltTreeIsResolvedAgainBeforeAnyNodeIsAppended)
{
    const Session s = Play("pin_entities=landmark\n", "--frames 30 --corridor 10:25:landmark --spatial-rebuild 15");
    ASSERT_TRUE(rec::First(s.events, "landmark_rebuild"));
    for (const Frame& f : s.frames) {
        if (f.n < 3) continue;
        EXPECT_EQ(f.stale, 0) << "frame " << f.n << ": a node of the freed array was handed to the host";
        EXPECT_TRUE(f.Lists(12)) << "frame " << f.n;
        EXPECT_TRUE(f.Drew("landmark")) << "frame " << f.n;
    }
}

TEST(NodeHold, PointPinsHoldTheirContainingNodesOnTheirLevel)
{
    struct Case {
        const char* ini;
        const char* zone;
        bool held;
        bool minimal;
        int zoneAt;  // the frame the level's first zone file is asked for
    } cases[] = {
        {"pin_points=0 0 150\n", "l1z1", true, false, 1},
        {"pin_points=0 0 150\n", "l2z1", true, false, 1},
        {"pin_points=2:0 0 150\n", "l1z1", false, false, 1},
        {"pin_points=2:0 0 150\n", "l2z1", true, false, 1},
        {"pin_points=2:0 0 150\npin_zones=l2z9\n", "l2z1", true, false, 1},
        {"pin_points=0 0 150\npin_hold_minimal=1\n", "l1z1", true, true, 1},
        // The tree is built before the level is known: held once its zone file names it.
        {"pin_points=2:0 0 150\n", "l2z1", true, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + c.zone + " at " + std::to_string(c.zoneAt));
        const Session s = Play(c.ini, "--frames 12", c.zone, c.zoneAt);
        const Frame* f = s.At(12);
        ASSERT_TRUE(f);
        // Root, the larger nested box and the smallest: all three, or only the smallest.
        EXPECT_EQ(f->Lists(19), c.held);
        EXPECT_EQ(f->Lists(18), c.held && !c.minimal);
        EXPECT_EQ(f->Lists(0), c.held && !c.minimal);
        if (c.held) {
            EXPECT_TRUE(s.Logged(std::string("[hold] point 0 at (0.0,0.0,150.0): ") + (c.minimal ? "1" : "3") +
                                 " containing node(s), smallest is node 19"));
        }
    }
}

TEST(NodeHold, EntitiesWithoutAUsableNodeFallBackToTheirCentreAndSayWhyOnTheLastTry)
{
    const Session s = Play("pin_entities=unplaced,offnode\n",
                           "--frames 3 --until \"log:[hold] entity 1 (\" --wait-deadline-ms 100000");
    EXPECT_TRUE(s.Logged("[hold] entity 0 at (130.0,0.0,100.0): 2 containing node(s), smallest is node 13"));
    EXPECT_TRUE(s.Logged("[hold] entity 1 at (140.0,0.0,100.0): 1 containing node(s), smallest is node 14"));
    int nullLines = 0, boundaryLines = 0;
    for (const std::string& l : s.log) {
        nullLines += l.rfind("[hold] entity 0 (", 0) == 0 &&
                     l.find("mpSpatialNode reads 00000000 - NULL, so WorldScene::Place never placed it. Node array") !=
                         std::string::npos;
        boundaryLines += l.rfind("[hold] entity 1 (", 0) == 0 && l.find(" - not on a node boundary. ") != std::string::npos;
    }
    EXPECT_EQ(nullLines, 1);
    EXPECT_EQ(boundaryLines, 1);
    ASSERT_FALSE(s.frames.empty());
    const Frame& last = s.frames.back();
    EXPECT_TRUE(last.Lists(13) && last.Lists(14)) << "held by their centres";
    EXPECT_TRUE(last.Drew("offnode")) << "its node held by its centre";
    // One line per resolve only when the held count changes.
    EXPECT_EQ(s.LoggedStarting("[hold] resolved 3 node(s) to hold visible (of 20 in the tree)."), 1);
}

TEST(NodeHold, SeventyNestedBoxesFillTheHoldListToItsCap)
{
    const Session s = Play("pin_points=0 0 150\n", "--frames 8 --nested 70");
    EXPECT_TRUE(s.Logged("[hold] resolved 64 node(s) to hold visible (of 87 in the tree) - AT THE CAP, some were dropped."));
    const Frame* f = s.At(8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->stale, 0);
    EXPECT_LE(f->listed.size(), 87u);
}

// The host's name hash of a name (the stand-in names its entities and spheres by it).
std::string Hash(const std::string& name)
{
    unsigned long long h = 0;
    for (unsigned char ch : name) h = h * 65599ull ^ ch;
    char uid[17];
    snprintf(uid, sizeof uid, "%016llX", h);
    return uid;
}

// What the stand-in's world-sphere schedule (--world-spheres) leaves after each call, as the
// host's own code computes it: a stub that lost a register the host goes on with breaks it.
void ExpectTheHostsSphereOps(const Session& s)
{
    std::vector<std::string> ops;
    for (const rec::Event& e : rec::WithTag(s.events, "wsphere_op"))
        ops.push_back(e.Get("op") + ":" + e.Get("name") + ":" + e.Get("active") + ":" + e.Get("ids") + ":" + e.Get("guts"));
    ASSERT_EQ(ops.size(), 17u + 3 + 1 + 2 + 1);
    EXPECT_EQ(ops[0], "addguts:filler1:0:-:1");
    EXPECT_EQ(ops[16], "addguts:small:0:-:17");
    EXPECT_EQ(ops[17], "activate:ws0:1:00005100:17");
    EXPECT_EQ(ops[19], "activate:ws2:3:00005100,00005101,00005102:17");
    EXPECT_EQ(ops[20], "deactivate:ws1:2:00005100,00005102:17");
    EXPECT_EQ(ops[21], "removeguts:landmark:2:00005100,00005102:16");
    EXPECT_EQ(ops[22], "addguts:landmark:2:00005100,00005102:17");
    EXPECT_EQ(ops[23], "activate:ws3:3:00005100,00005102,00005103:17");
}

int CountStarting(const Session& s, const std::string& prefix)
{
    return s.LoggedStarting(prefix);
}

// Each of the eight sites as another build has it: that hook's FAILED line, the site left as
// that build has it, the others in and doing their work. A failed visible-list hook holds
// nothing; a failed cone hook exempts nothing; a failed spatial-tree hook dumps no tree.
TEST(NodeHold, ASiteOfAnotherBuildLeavesItsHookOutAndTheOthersIn)
{
    const std::string draw = "[pin] InstStatEntityDSG draw-probe=%s, 1 entity named for the node hold.";
    const std::string hold = "[hold] node hold %s - the pinned entities' tree nodes are appended to the visible list each "
                             "frame, so a transition corridor cannot drop them. Costs a few nodes, not the whole tree.";
    const std::string cone = "[pin] vis-cone exemption %s for spheres >= 50.0 radius (landmarks stay visible through a "
                             "transition corridor; everything smaller is culled exactly as vanilla).";
    const std::string forensics =
        "[pindiag] forensics ON (ActivateWS=%s DeactivateWS=%s AddGuts=%s RemoveGuts=%s, 1 watched entity). Logging every "
        "dyna-load dump, every world-sphere activate/deactivate, every change to the resident zone list, and the watched "
        "entities entering/leaving the world.";
    auto with = [](std::string text, const char* value) { return text.replace(text.find("%s"), 2, value); };
    struct Case {
        const char* site;
        const char* bytes;  // as the other build has them
    } cases[] = {{"draw", "5689CE8B06"},
                 {"visible", "5589E583E4F8"},
                 {"cone", "8A477083C4E4"},
                 {"tree", "8B48304983600400909090"},
                 {"wsact", "5589E583E4F8"},
                 {"wsdeact", "5589E583E4F8"},
                 {"addguts", "538B9C2408000000"},
                 {"removeguts", "68FFFFFFFF68E82F5E00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        const std::string name = c.site;
        const Session s = Play("hooks_off=DrawDist\npin_entities=landmark\npin_vis_cone_min_radius=50\npin_diag=1\n",
                               std::string("--frames 14 --corridor 5:14:landmark --world-spheres --alt-hold-site ") + c.site);
        auto state = [&](const char* site) { return name == site ? "FAILED" : "ok"; };
        EXPECT_TRUE(s.Logged(with(draw, name == "draw" ? "FAILED" : "on")));
        EXPECT_TRUE(s.Logged(with(hold, name == "visible" ? "FAILED" : "ARMED")));
        EXPECT_TRUE(s.Logged(with(cone, name == "cone" ? "FAILED" : "ARMED")));
        EXPECT_TRUE(s.Logged(with(with(with(with(forensics, state("wsact")), state("wsdeact")), state("addguts")),
                                  state("removeguts"))));
        EXPECT_EQ(s.Logged("InstallInlineHook 0x0049B3D0: SIGNATURE MISMATCH - patch skipped."), name == "tree");
        const auto sites = rec::First(s.events, "landmark_sites");
        ASSERT_TRUE(sites);
        EXPECT_EQ(sites->Get(c.site), c.bytes) << "left as that build has it";
        const Frame* f = s.At(14);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Drew("landmark"), name != "visible") << "in the corridor only the hold lists it";
        EXPECT_EQ(f->Drew("big"), name != "cone");
        // The forensics of each hook that went in, none of one that did not.
        EXPECT_EQ(CountStarting(s, "[recon] tree="), name == "tree" ? 0 : 1);
        EXPECT_EQ(CountStarting(s, "[pindiag] ActivateWS uid="), name == "wsact" ? 0 : 4);
        EXPECT_EQ(CountStarting(s, "[pindiag] DEACTIVATEWS uid="), name == "wsdeact" ? 0 : 1);
        EXPECT_EQ(CountStarting(s, "[pindiag] AddGuts     entity "), name == "addguts" ? 0 : 2);
        EXPECT_EQ(CountStarting(s, "[pindiag] REMOVEGUTS  entity "), name == "removeguts" ? 0 : 1);
        ExpectTheHostsSphereOps(s);
        for (const rec::Event& t : rec::WithTag(s.events, "landmark_tree"))
            EXPECT_EQ(t.Num("n"), 20) << "the tree's build counted its nodes, frame " << t.Get("frame");
    }
}

// The forensics against the stand-in's record: the tree dumped once at its first build after the
// capture (of 30 builds), the calls line with what the host called, the world-sphere line at
// each change of the active spheres, the pinned entity's guts lines, the first 12 billboards'
// [bbpos] lines with the zone they came with, and the AddGuts calls and sphere activations of
// each frame in the frame trace's guts and ws columns.
TEST(NodeHold, TheForensicsFollowTheTreeTheSpheresAndTheGutsAsTheHostCalledThem)
{
    const char* names[] = {"filler1", "filler2", "filler3", "filler4", "filler5", "filler6", "filler7", "filler8", "filler9",
                           "filler10", "filler11", "landmark", "unplaced", "offnode", "far", "big", "small"};
    std::string billboards;
    for (const char* n : names) billboards += "billboard " + Hash(n) + "\n";
    std::string frames;
    const Session s = Play("pin_diag=1\nload_profile=1\nhitch_ms=5000\npin_entities=landmark\npin_zones=l1z9\n",
                           "--frames 30 --world-spheres --zone-load 3:art\\l1z2 --zone-dump 7:art\\l1z2 --dump-all 9", "l1z1",
                           1, billboards, &frames);
    ASSERT_TRUE(s.At(30));
    ExpectTheHostsSphereOps(s);

    // [recon]: once, with the tree as the record has it.
    const auto world = rec::First(s.events, "landmark_world");
    ASSERT_TRUE(world);
    std::vector<std::string> recon;
    for (const std::string& l : s.log)
        if (l.rfind("[recon] ", 0) == 0) recon.push_back(l);
    ASSERT_EQ(recon.size(), 1u + 2 + 8) << "the tree, the watched entity's two lines, four nodes' two each";
    EXPECT_EQ(recon[0], "[recon] tree=" + world->Get("tree") + " nodes=" + world->Get("nodes") +
                            " count=20 flags=00000003 list=" + world->Get("list") + " n=0");
    // The landmark's centre (120, 0, 100) at dwords 21..23, 0 left out; its radius 1 at dword 24.
    EXPECT_EQ(recon[1].rfind("[recon] entity 0 @", 0), 0u);
    EXPECT_NE(recon[1].find(" dw[0..23]: "), std::string::npos) << recon[1];
    EXPECT_NE(recon[1].find("[21]=120.0 [23]=100.0 "), std::string::npos) << recon[1];
    EXPECT_NE(recon[2].find(" dw[24..47]: [24]=1.0 "), std::string::npos) << recon[2];
    // The root's box, +-60000 round the origin, is node 0's floats 43..48.
    EXPECT_EQ(recon[3].rfind("[recon] node[0] f[0..25]: ", 0), 0u);
    EXPECT_EQ(recon[4].rfind("[recon] node[0] f[26..50]: ", 0), 0u);
    EXPECT_NE(recon[4].find(" -60000.0 -60000.0 -60000.0 60000.0 60000.0 60000.0 "), std::string::npos) << recon[4];
    EXPECT_EQ(recon[10].rfind("[recon] node[3] f[26..50]: ", 0), 0u);

    // The calls line: at each change, the last with every call the host made.
    long dumpDyna = 0, dumpAll = 0, ws = 0, add = 0, remove = 0, activations = 0;
    for (const rec::Event& e : s.events) {
        dumpDyna += e.tag == "unlink";
        dumpAll += e.tag == "dumpall";
        if (e.tag != "wsphere_op") continue;
        const std::string op = e.Get("op");
        ws += op == "activate" || op == "deactivate";
        activations += op == "activate";
        add += op == "addguts";
        remove += op == "removeguts";
    }
    ASSERT_GT(dumpDyna, 0);
    ASSERT_EQ(dumpAll, 1);
    std::string calls;
    for (const std::string& l : s.log)
        if (l.rfind("[pindiag] calls: ", 0) == 0) calls = l;
    EXPECT_EQ(calls, "[pindiag] calls: DumpDynaLoad=" + std::to_string(dumpDyna) + " DumpAll=" + std::to_string(dumpAll) +
                         " WS=" + std::to_string(ws) + " AddGuts=" + std::to_string(add) +
                         " RemoveGuts=" + std::to_string(remove));

    // [wsphere]: one line at each change of the active count, the active spheres' dwords.
    std::vector<std::string> spheres;
    for (const std::string& l : s.log)
        if (l.rfind("[wsphere] ", 0) == 0) spheres.push_back(l);
    const std::vector<std::string> expected = {
        "[wsphere] 0 of 4 world spheres ACTIVE  []",
        "[wsphere] 3 of 4 world spheres ACTIVE  [00005100 00005101 00005102 ]",
        "[wsphere] 2 of 4 world spheres ACTIVE  [00005100 00005102 ]",
        "[wsphere] 3 of 4 world spheres ACTIVE  [00005100 00005102 00005103 ]",
    };
    EXPECT_EQ(spheres, expected);

    // The spheres by UID, the pinned entity in and out of the world.
    EXPECT_EQ(CountStarting(s, "[pindiag] ActivateWS uid=" + Hash("ws0") + " from "), 1);
    EXPECT_EQ(CountStarting(s, "[pindiag] DEACTIVATEWS uid=" + Hash("ws1") + " from "), 1);
    EXPECT_EQ(CountStarting(s, "[pindiag] AddGuts     entity "), 2);
    EXPECT_EQ(CountStarting(s, "[pindiag] REMOVEGUTS  entity "), 1);

    // [bbpos]: the first 12 entities the host put in the world, each a billboard of l1z1.
    std::vector<std::string> bbpos;
    for (const std::string& l : s.log)
        if (l.rfind("[bbpos] ", 0) == 0) bbpos.push_back(l);
    ASSERT_EQ(bbpos.size(), 12u);
    for (size_t i = 0; i < bbpos.size(); ++i) {
        EXPECT_NE(bbpos[i].find(" uid=" + Hash(names[i]) + " home=l1z1 dwords: 0:"), std::string::npos) << bbpos[i];
        EXPECT_NE(bbpos[i].find(" 14:"), std::string::npos) << "15 dwords";
    }

    // The frame trace: AddGuts calls and activations, every one in some frame's row.
    const auto rows = rec::Lines(frames);
    ASSERT_GE(rows.size(), 2u);
    const auto header = rec::CsvFields(rows[0]);
    ASSERT_EQ(header[3], "guts");
    ASSERT_EQ(header[4], "ws");
    long guts = 0, wsCount = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto row = rec::CsvFields(rows[i]);
        guts += atol(row[3].c_str());
        wsCount += atol(row[4].c_str());
    }
    EXPECT_EQ(guts, add);
    EXPECT_EQ(wsCount, activations);
}

// The 60-tick lines against the stand-in's own counts: every frame it draws the same entities
// and runs the same cone tests, so each full window of 60 ticks holds 60 frames of them.
TEST(NodeHold, TheSixtyTickLinesCountWhatTheHostDrewAndTested)
{
    const Session s = Play("hooks_off=DrawDist\npin_diag=1\npin_entities=landmark\n", "--frames 200");
    ASSERT_TRUE(s.At(200));
    size_t drawn = 0;
    for (const Frame& f : s.frames) {
        if (f.n < 3) continue;
        if (drawn == 0) drawn = f.drawn.size();
        ASSERT_EQ(f.drawn.size(), drawn) << "frame " << f.n << ": a steady world";
        ASSERT_EQ(f.coneTests, 16);
        ASSERT_TRUE(f.Drew("landmark"));
    }
    std::vector<std::string> draws, cones, holds;
    for (const std::string& l : s.log) {
        if (l.rfind("[pindiag] instanced draws/sec: ", 0) == 0) draws.push_back(l);
        if (l.rfind("[pindiag] cone tests/sec: ", 0) == 0) cones.push_back(l);
        if (l.rfind("[pindiag] hold: ", 0) == 0) holds.push_back(l);
    }
    ASSERT_GE(draws.size(), 3u);
    ASSERT_GE(cones.size(), 3u);
    ASSERT_GE(holds.size(), 3u);
    // The second window is the first whole one.
    EXPECT_EQ(draws[1], "[pindiag] instanced draws/sec: total=" + std::to_string(60 * drawn) + " watched=60");
    EXPECT_EQ(cones[1], "[pindiag] cone tests/sec: 960, exempt=0, largest radius seen 50.0 (floor 0.0)");
    // Root and node 12 held; the root, which the host never lists, goes in at every frame's first
    // build together with node 12, which the host then finds listed.
    EXPECT_EQ(holds[1], "[pindiag] hold: 2 node(s) held, 120 appended/sec, visible list was 0 before append");
}

// The resident-list line, on each change of the current render layer's lists only: the UIDs of
// the files the stand-in loaded (its record), a pinned one marked.
TEST(NodeHold, TheResidentListLineFollowsEachChangeOfTheLayersLists)
{
    const Session s = Play("pin_diag=1\npin_zones=l1z2\n", "--frames 12 --zone-load 4:art\\l1z2");
    std::vector<std::string> uids;
    for (const rec::Event& e : rec::WithTag(s.events, "zoneload")) {
        std::string name = e.Get("name");
        name = name.substr(name.find_last_of('\\') + 1);
        unsigned long long h = 0;
        for (unsigned char ch : name) h = h * 65599ull ^ ch;
        char uid[17];
        snprintf(uid, sizeof uid, "%016llX", h);
        uids.push_back(uid);
    }
    ASSERT_EQ(uids.size(), 2u);
    std::vector<std::string> lines;
    for (const std::string& l : s.log)
        if (l.rfind("[pindiag] resident lists ", 0) == 0) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << "one line a change, none while the lists stay";
    EXPECT_EQ(lines[0], "[pindiag] resident lists 0 -> 1: " + uids[0]);
    EXPECT_EQ(lines[1], "[pindiag] resident lists 1 -> 2: " + uids[0] + " " + uids[1] + "*");
}

// The vehicle watch: 30 of the host's 30 slots taken (kinds in turn user, AI, traffic, traffic,
// another), then 25 from frame 6: SATURATED, then recovered, each active line near the wall.
TEST(NodeHold, TheVehicleWatchSaysWhenTheSlotsRunOutAndWhenTheyComeBack)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nload_profile=1\n") + harness::kNoDirect3DHooks));
    const harness::RunResult run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled +
                                                   "\" --frames 8 --vehicles 30:01223 --vehicles 25:01223@6 "
                                                   "--until \"log:[vehpool] recovered to 25/30.\"",
                                               120000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u);
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    std::vector<std::string> lines;
    for (const std::string& l : log)
        if (l.rfind("[vehpool] ", 0) == 0) lines.push_back(l);
    // 30 slots of the five kinds in turn: 6 user, 6 AI, 12 traffic, 6 another; 25: 5, 5, 10, 5.
    const std::vector<std::string> expected = {
        "[vehpool] SATURATED at 30/30 - AddVehicleToActiveList has no slot left and 0x4DB124 is where that goes wrong. "
        "user=6 ai=6 traffic=12 other=6",
        "[vehpool] 30/30 active (peak 30) - user=6 ai=6 traffic=12 other=6  <== NEAR THE WALL",
    };
    ASSERT_GE(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    // Every later check at 30 says so again (26 or more); the first at 25 recovers.
    size_t at = 2;
    while (at < lines.size() && lines[at] == expected[1]) ++at;
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at], "[vehpool] recovered to 25/30.");
    EXPECT_EQ(lines[at + 1], "[vehpool] 25/30 active (peak 30) - user=5 ai=5 traffic=10 other=5  <== NEAR THE WALL");
}

// The hold off from the menu (Veltra > Fixes, its first row, Left) and on again (Right): from the
// first build after the switch nothing is appended, so the corridor blanks the landmark as in
// vanilla; on again, the nodes kept from the first resolve are appended at once, without a new
// resolve.
TEST(NodeHoldMenu, TheHoldOffFromTheMenuAppendsNothingAndOnAgainTheKeptNodes)
{
    constexpr int kMenuKey = 0x9A;
    const std::string off = "[hold] landmark node hold off; zone pins follow at the next level load";
    const std::string on = "[hold] landmark node hold ON (Fixes > Landmark Pop-out); zone pins follow at the next level load";
    std::string keys = "--frames 60 --corridor 10:60:landmark --key-down " + std::to_string(kMenuKey) + "@20";
    for (int i = 0; i < 7; ++i) keys += " --press-key 0x28@20:300";  // Down to "Fixes"
    keys += " --press-key 0x0D@20:300";                              // into its page
    keys += " --hold-key \"0x25@20=" + off + "\" --hold-key \"0x27@40=" + on + "\"";
    const Session s = Play("pin_entities=landmark\n[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n", keys);
    ASSERT_TRUE(s.Logged(off));
    ASSERT_TRUE(s.Logged(on));
    ASSERT_TRUE(s.At(60));
    for (const Frame& f : s.frames) {
        if (f.n < 10) continue;
        const bool held = f.n < 20 || f.n >= 40;
        EXPECT_EQ(f.Lists(12), held) << "frame " << f.n;
        EXPECT_EQ(f.Drew("landmark"), held) << "frame " << f.n;
        EXPECT_TRUE(f.Drew("filler3")) << "frame " << f.n;
    }
    EXPECT_EQ(s.LoggedStarting("[hold] resolved "), 1) << "the kept nodes, not a new resolve";
    EXPECT_EQ(s.LoggedStarting("[hold] entity 0 is registered in node 12 - holding it directly."), 1);
}

// ---- the cone exemption and render-all

TEST(NodeHold, TheConeFloorAnswersLargeSpheresWithoutTheHostsTest)
{
    struct Case {
        const char* ini;
        bool exempt;
        const char* line;
    } cases[] = {
        {"hooks_off=DrawDist\npin_vis_cone_min_radius=50\n", true,
         "[pin] vis-cone exemption ARMED for spheres >= 50.0 radius (landmarks stay visible through a transition corridor; "
         "everything smaller is culled exactly as vanilla)."},
        {"pin_vis_cone_min_radius=50\n", false,
         "[pin] vis-cone exemption FAILED for spheres >= 50.0 radius (landmarks stay visible through a transition corridor; "
         "everything smaller is culled exactly as vanilla)."},
        {"hooks_off=DrawDist\npin_diag=1\n", false, "[pin] vis-cone probe on (floor 0 = measuring only, nothing exempted)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        const Session s = Play(c.ini, "--frames 8");
        EXPECT_TRUE(s.Logged(c.line));
        const Frame* f = s.At(8);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Drew("big"), c.exempt);
        EXPECT_FALSE(f->Drew("small")) << "49.9 is tested by the host and lies past its far plane";
        // 16 placed entities are tested each frame; the exempt one never reaches the host's test.
        EXPECT_EQ(f->coneTests, c.exempt ? 15 : 16);
    }
}

TEST(NodeHold, RenderAllSetsTheMarkEverythingByteAndDrawsPastTheFarPlane)
{
    const Session on = Play("pin_no_vis_cone=1\n", "--frames 8");
    const Frame* f = on.At(8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mark, 1);
    EXPECT_TRUE(f->Drew("far"));
    EXPECT_EQ(f->coneTests, 0) << "every sphere answered at once";
    EXPECT_EQ(on.LoggedStarting("[pin] render-all engaged (WorldScene "), 1);
    const Session off = Play("pin_entities=landmark\n", "--frames 8");
    f = off.At(8);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mark, 0);
    EXPECT_FALSE(f->Drew("far"));
    EXPECT_EQ(off.LoggedStarting("[pin] render-all engaged"), 0);
}

}  // namespace
