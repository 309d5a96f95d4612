// The draw gate in the stand-in host with the real DLL, whole-map residency on: the stand-in's
// zone files hold entities its WorldScene draws while the file is resident, its triggers ask for
// files and dump them, and its record says, frame by frame, how often each of those entities was
// drawn. What a case expects comes from the triggers alone: a hide-listed object draws while the
// host's own triggers hold its zone file, and not once they have dumped it, though it stays
// resident (the dump is refused).
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "zone_session.h"

namespace {

using zone::Uid;
using ZoneFile = zone::ZoneFile;

struct Session : zone::Played {
    int Starting(const std::string& prefix) const { return CountStarting(prefix); }
    // frame -> (shown, draws) of one entity (of one zone file, when the name is in several)
    std::map<int, std::pair<bool, unsigned>> Drawn(const std::string& name, const std::string& zone = "") const
    {
        std::map<int, std::pair<bool, unsigned>> out;
        for (const auto& e : rec::WithTag(events, "zone_object"))
            if (e.Get("uid") == Uid(name) && (zone.empty() || e.Get("zone") == zone + ".p3d"))
                out[static_cast<int>(e.Num("frame"))] = {e.Get("shown") == "1", static_cast<unsigned>(e.Num("draws"))};
        return out;
    }
    // frame -> whether the entity's patch showed in the frame's picture
    std::map<int, bool> Lit(const std::string& name) const
    {
        std::map<int, bool> out;
        for (const auto& e : rec::WithTag(events, "zone_patch"))
            if (e.Get("uid") == Uid(name)) out[static_cast<int>(e.Num("frame"))] = e.Get("lit") == "1";
        return out;
    }
};

// How the host plays: without a window, or drawing its zone objects' picture with Direct3D 8;
// with or without the outside launcher's Hacks.dll rewriting the world's constructor site.
struct Host {
    bool picture = false;
    bool launcher = false;
};

Session Play(const std::string& debug, const std::string& hide, const std::vector<ZoneFile>& files, const std::string& args,
             Host host = {})
{
    zone::Scenario sc;
    sc.debug = "loose_data=1\n" + debug;
    sc.files = {{"veltra_hide.txt", hide}};
    sc.zones = files;
    sc.launcher = host.launcher;
    sc.before = host.picture ? "--render d3d8 --zone-patches " : "--no-window ";
    if (host.launcher) sc.before += "--hacks-ctor-ms 150 ";
    sc.after = "--draw-objects 2 " + args;
    Session s;
    static_cast<zone::Played&>(s) = zone::Play(sc);
    return s;
}

const char kWholeMapWritten[] = "draw_gate=1\nforce_load_all=1\nkeep_all_zones=1\n";
const std::vector<ZoneFile> kLevel = {{"l1z1", {"tree_c"}}, {"l1r1", {"landform_a", "rock_b"}}, {"l1z2", {"wall_d"}}};
// The host's triggers: l1z1 and l1r1 asked for at frame 2 (loaded at 2 and 3), l1r1 dumped at
// 20 (refused: it stays resident), asked for again at 35 while still resident (the host's dedup
// loads nothing: only DoPreDynaLoad hears of it).
constexpr int kFrames = 45, kDumped = 20, kAskedAgain = 35;
const std::string kTriggers = "--level-at 1 --frames 45 --zone-load 2:art\\l1z1,art\\l1r1 --zone-dump 20:art\\l1r1 "
                              "--zone-ask 35:art\\l1r1";

TEST(DrawGate, AHideListedLandformDrawsOnlyWhileVanillasTriggersHoldItsZone)
{
    const Session s = Play(kWholeMapWritten, "1:landform_a\n", kLevel, kTriggers);
    EXPECT_TRUE(s.Logged("[drawgate] DoPreDynaLoad 004AC310 hooked - every file a gate asks for enters vanilla's draw "
                         "set, whether or not it still needs loading."));
    EXPECT_TRUE(s.Logged("[drawgate] veltra_hide.txt: 1 object(s) armed. They stay LOADED and are drawn only while vanilla "
                         "would have their zone file resident."));
    EXPECT_EQ(s.Starting("[drawgate] ARMED on no whole files plus 1 named object(s). "), 1);
    EXPECT_TRUE(s.Logged("[drawgate] hide-listed \"landform_a\" (L1 entry) first drawn: level 1, zone l1r1.p3d, class "
                         "PropDSG -> GATED (drawn only near its zone)"));
    // the dump was refused: the file stayed resident
    bool refused = false;
    for (const auto& d : rec::WithTag(s.events, "dump"))
        if (d.Get("asked") == "art\\l1r1.p3d") refused = d.Get("found") == "0";
    EXPECT_TRUE(refused);
    // asked for again at 35: dropped by the host's dedup, so no load came of it
    int asked = 0;
    for (const auto& r : rec::WithTag(s.events, "request"))
        if (r.Num("frame") == kAskedAgain) {
            asked += 1;
            EXPECT_EQ(r.Get("dropped"), "art\\l1r1.p3d") << r.line;
        }
    EXPECT_EQ(asked, 1);

    const auto landform = s.Drawn("landform_a"), rock = s.Drawn("rock_b"), tree = s.Drawn("tree_c");
    int shownFrames = 0, skipped = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
        SCOPED_TRACE(frame);
        const auto it = landform.find(frame);
        if (it == landform.end() || !it->second.first) continue;  // not loaded yet
        shownFrames += 1;
        EXPECT_TRUE(rock.at(frame).first);
        EXPECT_EQ(rock.at(frame).second, 1u) << "the other objects of l1r1 draw throughout";
        EXPECT_EQ(tree.at(frame).second, 1u);
        const bool held = frame < kDumped || frame >= kAskedAgain;
        EXPECT_EQ(it->second.second, held ? 1u : 0u) << "resident all along; drawn while vanilla's triggers hold l1r1";
        skipped += held ? 0 : 1;
    }
    EXPECT_GE(shownFrames, kFrames - 4) << "l1r1 resident from its load on";
    // the session line: the skips the triggers call for, against every draw the host made
    unsigned long long drawn = 0;
    for (const auto& f : rec::WithTag(s.events, "entcost_frame")) drawn += f.Num("draws");
    const unsigned long long all = drawn + static_cast<unsigned long long>(skipped);
    char line[256];
    snprintf(line, sizeof line, "[drawgate] session: %d of %llu object draws skipped (%.1f%%) across ", skipped, all,
             100.0 * skipped / static_cast<double>(all));
    EXPECT_EQ(s.Starting(line), 1) << line;
}

TEST(DrawGate, WithoutTheRequestHookTheGateStaysIdleAndTheLandformDrawsEveryFrame)
{
    const Session s = Play(kWholeMapWritten, "1:landform_a\n", kLevel, kTriggers + " --alt-level-site predyna");
    EXPECT_TRUE(s.Logged("[drawgate] DoPreDynaLoad 004AC310 signature mismatch - the gate would only ever see dumps and "
                         "would hide the world. It stays IDLE (its empty-set failsafe draws everything)."));
    EXPECT_EQ(s.Starting("[drawgate] ARMED"), 0);
    EXPECT_EQ(s.Starting("[drawgate] session:"), 0);
    const auto landform = s.Drawn("landform_a");
    int shownFrames = 0;
    for (const auto& [frame, seen] : landform) {
        if (!seen.first) continue;
        shownFrames += 1;
        EXPECT_EQ(seen.second, 1u) << "frame " << frame << ": vanilla's own re-request goes unheard, so nothing gates";
    }
    EXPECT_GE(shownFrames, kFrames - 4);
}

TEST(DrawGate, WithTheGateOffEveryResidentObjectDraws)
{
    // residency_prepare forces draw_gate on, but as written it is 0: the gate is armed, not active
    const Session s = Play("force_load_all=1\nkeep_all_zones=1\n", "1:landform_a\n", kLevel, kTriggers);
    EXPECT_EQ(s.Starting("[drawgate] ARMED"), 0);
    int shownFrames = 0;
    for (const auto& [frame, seen] : s.Drawn("landform_a")) {
        if (!seen.first) continue;
        shownFrames += 1;
        EXPECT_EQ(seen.second, 1u) << frame;
    }
    EXPECT_GE(shownFrames, kFrames - 4);
}

// Every zone file gated: the files only the force-load brought (this system's own loads) draw
// once a trigger of the game asks for them; the objects of no file ("dynamic") always draw.
TEST(DrawGate, UnderAllAFileOnlyTheForceLoadBroughtDrawsOnceVanillaAsksForIt)
{
    const Session s = Play(std::string(kWholeMapWritten) + "draw_gate_files=all\n", "", kLevel,
                           "--level-at 1 --frames 45 --zone-load 2:art\\l1z1,art\\l1r1 --zone-dump 20:art\\l1r1 "
                           "--zone-ask 30:art\\l1z2");
    EXPECT_EQ(s.Starting("[drawgate] ARMED on EVERY zone file (\"all\") plus 0 named object(s). "), 1);
    // until frame 30, l1z2 came with the force-load's request only
    for (const auto& r : rec::WithTag(s.events, "request"))
        if (r.Get("own") == "0" && r.Num("frame") < 30) {
            EXPECT_EQ(r.Get("names").find("l1z2"), std::string::npos) << r.line;
        }
    const auto wall = s.Drawn("wall_d"), landform = s.Drawn("landform_a"), tree = s.Drawn("tree_c");
    int wallShown = 0;
    for (const auto& [frame, seen] : wall) {
        if (!seen.first) continue;
        wallShown += 1;
        EXPECT_EQ(seen.second, frame >= 30 ? 1u : 0u) << "frame " << frame;
    }
    EXPECT_GE(wallShown, 30);
    for (const auto& [frame, seen] : landform) {
        if (seen.first) {
            EXPECT_EQ(seen.second, frame < kDumped ? 1u : 0u) << "frame " << frame;
        }
    }
    for (const auto& [frame, seen] : tree) {
        if (seen.first) {
            EXPECT_EQ(seen.second, 1u) << "frame " << frame;
        }
    }
    // the stand-in's own two objects were never admitted with a file: drawn every frame
    const auto objects = rec::WithTag(s.events, "entcost_object");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].Num("draws"), 2u * kFrames) << "opaque and translucent";
    EXPECT_EQ(objects[1].Num("draws"), 1u * kFrames);
}

// The names of draw_gate_files gate their own file and a zone of that name, not a longer one; a
// file named in pin_zones is never gated, whatever the lists say.
TEST(DrawGate, FileNamesGateTheirOwnFileAndAPinnedFileIsNeverGated)
{
    std::vector<ZoneFile> files = kLevel;
    files.push_back({"l1r10", {"arch_e"}});
    const Session s = Play(std::string(kWholeMapWritten) + "draw_gate_files=l1r1.P3D, l4r1\npin_zones=l1z2\n",
                           "1:wall_d\n", files, kTriggers);
    EXPECT_EQ(s.Starting("[drawgate] ARMED on l1r1, l4r1 plus 1 named object(s). "), 1);
    const auto landform = s.Drawn("landform_a"), rock = s.Drawn("rock_b"), arch = s.Drawn("arch_e"),
               wall = s.Drawn("wall_d");
    int archShown = 0, wallShown = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
        SCOPED_TRACE(frame);
        const bool held = frame < kDumped || frame >= kAskedAgain;
        if (landform.count(frame) && landform.at(frame).first) {
            EXPECT_EQ(landform.at(frame).second, held ? 1u : 0u) << "l1r1 is named: its whole file is gated";
            EXPECT_EQ(rock.at(frame).second, held ? 1u : 0u);
        }
        if (arch.count(frame) && arch.at(frame).first) {
            archShown += 1;
            EXPECT_EQ(arch.at(frame).second, 1u) << "l1r10 is not l1r1";
        }
        if (wall.count(frame) && wall.at(frame).first) {
            wallShown += 1;
            EXPECT_EQ(wall.at(frame).second, 1u) << "hide-listed, but its file is pinned";
        }
    }
    EXPECT_GE(archShown, 20) << "the force-load brought l1r10";
    EXPECT_GE(wallShown, 20);
}

// A fallback entry (a whole object, gated unless its split-out replacement loads): gated while
// armed; once the replacement is admitted, the next tick stands it down for good and the whole
// object draws near and far.
TEST(DrawGate, AFallbackStandsDownWhenItsReplacementLoadsAndThenDrawsEverywhere)
{
    const std::vector<ZoneFile> files = {{"l1z1", {"tree_c"}}, {"l1r1", {"whole_f"}}, {"l1z3", {"split_f"}}};
    const Session s = Play("residency_prepare=0\ndraw_gate=1\nkeep_all_zones=1\n", "1:whole_f unless split_f\n", files,
                           "--level-at 1 --frames 45 --zone-load 2:art\\l1z1,art\\l1r1 --zone-dump 20:art\\l1r1 "
                           "--zone-load 30:art\\l1z3");
    EXPECT_TRUE(s.Logged("[drawgate]   1 fallback entry (whole objects, used only without the models mod)."));
    EXPECT_EQ(s.Starting("[drawgate] models mod detected: fallback hide entry 1 stands down (its split-out replacement "
                         "loaded) - the kept parts now draw near and far."),
              1);
    // the replacement's admission, by the stand-in's record
    int admitted = 0;
    for (const auto& e : rec::WithTag(s.events, "entity")) admitted += e.Get("uid") == Uid("split_f");
    EXPECT_EQ(admitted, 1);
    int shown = 0;
    for (const auto& [frame, seen] : s.Drawn("whole_f")) {
        if (!seen.first) continue;
        shown += 1;
        const bool drawn = frame < kDumped || frame >= 30;
        EXPECT_EQ(seen.second, drawn ? 1u : 0u) << "frame " << frame << ": gated until its replacement came";
    }
    EXPECT_GE(shown, kFrames - 4);
}

// The same player's view drawn with Direct3D 8: the landform's patch of the picture goes dark once
// vanilla's trigger dumps l1r1 and lights again when a trigger asks for it; its neighbour's stays lit.
TEST(DrawGate, TheLandformsPatchGoesDarkAndLightsAgainInTheDirect3D8Picture)
{
    const Session s = Play(kWholeMapWritten, "1:landform_a\n", kLevel, kTriggers, Host{true, false});
    const auto landform = s.Drawn("landform_a"), rock = s.Drawn("rock_b");
    const auto landformLit = s.Lit("landform_a"), rockLit = s.Lit("rock_b");
    int dark = 0, lit = 0;
    for (int frame = 1; frame <= kFrames; ++frame) {
        SCOPED_TRACE(frame);
        if (!landform.count(frame) || !landform.at(frame).first) continue;
        ASSERT_TRUE(landformLit.count(frame)) << "every frame's picture is read back";
        ASSERT_TRUE(rockLit.count(frame));
        const bool held = frame < kDumped || frame >= kAskedAgain;
        EXPECT_EQ(landformLit.at(frame), held);
        EXPECT_TRUE(rockLit.at(frame));
        (held ? lit : dark) += 1;
        EXPECT_EQ(rock.at(frame).second, 1u);
    }
    EXPECT_EQ(dark, kAskedAgain - kDumped) << "dark from the dump to the request";
    EXPECT_GE(lit, kFrames - 4 - dark);
    EXPECT_TRUE(landformLit.count(kAskedAgain) && landformLit.at(kAskedAgain)) << "lit again at the request's frame";
}

// Another mod owns the world (the launcher rewrote the constructor site): one stand-down line; the
// retail entry draws everywhere; the "mapmod" entry gates only the copy in its own zone file; the
// models mod's own piece stays gated.
TEST(DrawGate, InAnotherModsWorldOnlyMapModEntriesInTheirOwnFileAndModelsModPiecesStayGated)
{
    const std::vector<ZoneFile> files = {{"l1z1", {"tree_c"}},
                                         {"l1r1", {"landform_a", "rock_b", "zizid_hut"}},
                                         {"l1z2", {"rock_b", "wall_d"}}};
    const Session s = Play(kWholeMapWritten, "1:landform_a\n1:rock_b mapmod l1r1\n1:zizid_hut\n", files, kTriggers,
                           Host{false, true});
    EXPECT_EQ(s.Starting("drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site"), 1);
    EXPECT_EQ(s.Starting("[drawgate] another mod owns this world: the retail names in veltra_hide.txt STAND DOWN. Still "
                         "gated: the Veltra Models mod's own zizid_ pieces, and 1 \"mapmod\" entr(ies) - retail objects "
                         "the map mod ships unchanged, matched only in their own zone file."),
              1);
    EXPECT_TRUE(s.Logged("[drawgate] hide-listed \"landform_a\" (L1 entry) first drawn: level 1, zone l1r1.p3d, class "
                         "PropDSG -> STOOD DOWN - map mod's world, drawn everywhere"));
    struct Want {
        const char* name;
        const char* zone;
        bool gated;  // drawn only while vanilla's triggers hold l1r1
    };
    const Want wants[] = {
        {"landform_a", "l1r1", false}, {"rock_b", "l1r1", true}, {"zizid_hut", "l1r1", true},
        {"rock_b", "l1z2", false},     {"wall_d", "l1z2", false}, {"tree_c", "l1z1", false},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(std::string(want.name) + " in " + want.zone);
        int shown = 0, skipped = 0;
        for (const auto& [frame, seen] : s.Drawn(want.name, want.zone)) {
            if (!seen.first) continue;
            shown += 1;
            const bool held = frame < kDumped || frame >= kAskedAgain;
            EXPECT_EQ(seen.second, !want.gated || held ? 1u : 0u) << "frame " << frame;
            skipped += seen.second == 0;
        }
        EXPECT_GE(shown, 20);
        if (want.gated) {
            EXPECT_EQ(skipped, kAskedAgain - kDumped);
        }
    }
}

}  // namespace
