// The level-load hooks in the stand-in host with the real DLL: the level's heaps, its zone-file
// and entity loads and its dumps, as the stand-in records them and as veltra.log and
// veltra_entities.csv report them.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// Unsigned 32-bit, so 4095 * kMiB is 0xFFF00000 and still fits, while 4096 * kMiB would wrap to 0.
constexpr uint32_t kMiB = 1024 * 1024;
// Must match the log line exactly, since Play has the host wait for it before the level arguments
// take effect.
constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

struct Entity {
    unsigned long long uid;
    uint32_t chunk;
    float x, y, z;
};

// One zone file as a test describes it. Play writes it to disk through ZoneText, and the tests
// work out their expected lines from the same data.
struct ZoneFile {
    std::string name;  // as the host names it, without ".p3d"
    std::vector<Entity> entities;
    std::vector<unsigned long long> billboards;
};

struct Level {
    // Each line has to end in a newline, because Play appends more settings directly after this
    // text.
    std::string debug;  // lines of [debug]; the log is always on
    std::vector<ZoneFile> files;
    std::string args;  // the stand-in's, after the wait for the install
    bool stepLines = false;  // the record's line for every world step
};

// All that one run left behind, read into memory by Play because the game folder is a local there.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    bool haveCsv = false;
    std::vector<std::string> csv;
    std::vector<std::string> frames;  // veltra_frames.csv

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    // Compares whole lines; use LoggedStarting when only the beginning is known.
    bool Logged(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Each comparison adds 0 or 1 to the count.
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // An empty string means that the summary was not logged, as happens when no streaming key asks
    // for a hook.
    std::string Summary() const
    {
        for (const auto& l : log)
            if (l.rfind("[levelload] CreateHeap hook", 0) == 0) return l;
        return "";
    }
    // A heap that was not recorded fails the test here but still returns an empty event, so the
    // caller's remaining checks run.
    rec::Event Heap(unsigned id) const
    {
        for (const auto& e : Tagged("heap"))
            if (e.Num("id") == id) return e;
        ADD_FAILURE() << "no heap " << id;
        return {};
    }
    // The host records the bytes of its sites at "start" and at "end"; comparing the two shows
    // what was patched in between.
    rec::Event Sites(const std::string& stage) const
    {
        for (const auto& e : Tagged("level_sites"))
            if (e.Get("stage") == stage) return e;
        ADD_FAILURE() << "no level_sites at " << stage;
        return {};
    }
};

std::string ZoneText(const ZoneFile& f)
{
    std::string text = "# a stand-in zone file\n";
    char line[160];
    for (const Entity& e : f.entities) {
        // UIDs are padded to 16 hex digits and coordinates keep three decimals. The first entity
        // of LevelOneFiles becomes "entity 1122334455667788 3F00000 1.250 -2.500 300.750".
        snprintf(line, sizeof line, "entity %016llX %X %.3f %.3f %.3f\n", e.uid, e.chunk, e.x, e.y, e.z);
        text += line;
    }
    for (unsigned long long b : f.billboards) {
        snprintf(line, sizeof line, "billboard %016llX\n", b);
        text += line;
    }
    return text;
}

// Sets up a game folder, runs the host in it and collects the record, log and CSV files. It
// returns a value, so it can use only EXPECT: gtest's ASSERT needs a void function. A failed setup
// is therefore reported and the run goes on.
Session Play(const Level& level)
{
    harness::GameDir dir;
    std::string ini = "[debug]\nlog=1\n" + level.debug + harness::kNoDirect3DHooks;
    EXPECT_TRUE(dir.Write("veltra.ini", ini));
    // Zone names carry the art folder, so it is made before the files are written.
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const ZoneFile& f : level.files) EXPECT_TRUE(dir.Write(f.name + ".p3d", ZoneText(f))) << f.name;
    Session s;
    // The wait comes ahead of the level's own arguments, so the hooks are in before the first heap
    // is created. Its quotes keep the log line, which has spaces, in one argument.
    s.run = dir.RunHost(std::string("--no-window ") + (level.stepLines ? "" : "--quiet-steps ") + "--wait \"log:" +
                            kInstalled + "\" " + level.args,
                        60000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    // haveCsv tells a trace file that was not written from one that is there.
    const std::string csv = dir.Read("veltra_entities.csv", &s.haveCsv);
    s.csv = rec::Lines(csv);
    s.frames = rec::Lines(dir.Read("veltra_frames.csv"));
    // If the wait had run out, the level would have started without the hooks and the checks after
    // it would mean nothing.
    const auto wait = rec::First(s.events, "wait");
    EXPECT_TRUE(wait && wait->Get("timeout") == "0") << "the install was seen";
    return s;
}

// The six sites the level-load feature changes, with the bytes the stand-in records for each.
const char* const kSites[] = {"createheap", "redirect", "chunk", "unlink", "billboard", "dumpcall"};

std::map<std::string, bool> SitesChanged(const Session& s)
{
    // Works from the bytes the host recorded, not from the log, so a hook that only claims to be
    // installed does not count.
    std::map<std::string, bool> changed;
    const rec::Event start = s.Sites("start"), end = s.Sites("end");
    for (const char* site : kSites) changed[site] = start.Get(site) != end.Get(site);
    return changed;
}

// Every call of a level function the stand-in made: at the host's code after the site every
// register, the flags, the stack and the x87 depth were as the site should leave them, and so
// after the return. Answers how many calls went each way through each site ("unlink/in_a").
std::map<std::string, int> ExpectEveryLevelCallKept(const Session& s)
{
    // The counts matter as much as the checks in the loop, which pass when there are no calls at
    // all. Callers compare the map with the exact numbers they expect.
    std::map<std::string, int> ways;
    for (const rec::Event& e : s.Tagged("levelcall")) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(e.Get("probed"), "1") << "the host's code after the site ran";
        EXPECT_EQ(e.Get("regs"), "1");
        EXPECT_EQ(e.Get("flags"), "1");
        EXPECT_EQ(e.Get("stack"), "1");
        EXPECT_EQ(e.Get("x87"), "0");
        EXPECT_EQ(e.Get("x87_after"), "0");
        const std::string path = e.Get("path");
        // A path of "-" means that the site has no branches, and the key is then the bare site
        // name, as in "createheap". Otherwise the two are joined, as in "unlink/not_in_a".
        ways[e.Get("site") + (path == "-" ? "" : "/" + path)] += 1;
    }
    return ways;
}

// The host's own sizes, what it asked CreateHeap for.
void ExpectHeaps(const Session& s, uint32_t zoneHeap)
{
    // Heap 7 is the zone heap, the only one whose size the hook may change. The other eight must
    // get what was asked for, which catches a hook that enlarges too much.
    for (unsigned id = 3; id <= 11; ++id) {
        const rec::Event h = s.Heap(id);
        EXPECT_EQ(h.Num("size"), id == 7 ? zoneHeap : h.Num("asked")) << "heap " << id;
    }
}

TEST(LevelLoad, TheZoneHeapAndWhatIsHookedFollowTheKeys)
{
    // A case that expects this size shows that the request passed through unchanged.
    const uint32_t shipped = 18 * kMiB;  // what the stand-in's level asks for
    const struct Case {
        const char* name;
        const char* debug;
        uint32_t zoneHeap;
        const char* summary;  // null: none logged
        std::vector<std::string> lines;
        std::vector<std::string> changed;
    } cases[] = {
        {"residency_prepare, the default", "",
         64 * kMiB,
         "[levelload] CreateHeap hook ok; RedirectChunks hook ok; zone-heap enlarge=ON (target=64 MB); load-list "
         "pool=ENLARGED (40 slots); mid-game zone-dump=BY NAME (draw gate sees dumps); zone-pin=ON; chunk-hook=on; "
         "force-load-all=ON; diag=0",
         {"[residency] pools prepared at launch (residency_prepare); this session starts with whole-map residency off - "
          "the Draw Distance row can change it at any level load.",
          "[residency] whole-map residency held BY NAME: the dump-loop byte stays retail and each outdoor zone's dump is "
          "refused as it comes, so the draw gate hears vanilla drop a file and veltra_hide.txt objects hide when you leave "
          "their zone.",
          "[pin] mission-restart guard: DumpAllDynaLoads partition=on, DumpDynaLoad recovery=on.",
          "[levelload] forcing loadlist_slots=40: force_load_all requests every zone file at once, and the vanilla 7-slot "
          "(or 24-slot) dyna-load list would overflow into a NULL entry (crash @0x56F338).",
          "[levelload] residency feature enabled with too-small zone_heap_mb; forcing a 64 MB heap floor to avoid OOM.",
          "[teardown] DumpDynaLoad NULL-owner guard installed at 004AC7FA. A NULL container A now takes the engine's "
          "existing 'not in A' branch (004AC821) instead of faulting.",
          "[teardown] NULL-owner guard fired 0 time(s) this session - the crash condition never arose, so the guard is "
          "UNPROVEN, not proven."},
         {"createheap", "redirect", "chunk", "unlink", "dumpcall"}},
        {"zone_heap_mb 48 alone", "residency_prepare=0\nzone_heap_mb=48\n", 48 * kMiB,
         "[levelload] CreateHeap hook ok; RedirectChunks hook skipped; zone-heap enlarge=ON (target=48 MB); load-list "
         "pool=off (7 slots); mid-game zone-dump=off; zone-pin=off; chunk-hook=off; force-load-all=off; diag=0",
         {},
         {"createheap"}},
        {"every streaming key off", "residency_prepare=0\n", shipped, nullptr, {}, {}},
        {"switched off by name", "hooks_off=RateFix, levelload\n", shipped, nullptr, {"[hooks] SKIPPED LevelLoad (hooks_off)"}, {}},
        {"load_profile alone", "residency_prepare=0\nload_profile=1\n", shipped, nullptr,
         {"[bb] billboard identification ON - logging every billboard's name UID and the zone it arrives with. Decode with "
          "tools/uidmap.py."},
         {"billboard"}},
        {"the largest zone heap that fits", "residency_prepare=0\nzone_heap_mb=4095\n", 4095u * kMiB,
         "[levelload] CreateHeap hook ok; RedirectChunks hook skipped; zone-heap enlarge=ON (target=4095 MB); load-list "
         "pool=off (7 slots); mid-game zone-dump=off; zone-pin=off; chunk-hook=off; force-load-all=off; diag=0",
         {},
         {"createheap"}},
        {"a zone heap past 32 bits", "residency_prepare=0\nzone_heap_mb=4096\n", shipped, nullptr,
         {"[levelload] zone_heap_mb=4096 is more than a heap size can hold (at most 4095 MB) - ignored; the zone heap keeps "
          "the game's own size."},
         {}},
    };
    // Each case runs a fresh host with its own settings, and no zone files are needed, because
    // heaps and hooks are settled when the level starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.debug, {}, "--level-at 1 --frames 3"});
        EXPECT_EQ(s.run.exitCode, 0u);
        ExpectHeaps(s, c.zoneHeap);
        // Counts the [levelload] lines the case allows, so that an unexpected extra line fails
        // too. The default case comes to three: the summary and two lines from its list.
        int levelLoadLines = c.summary ? 1 : 0;
        if (c.summary) {
            EXPECT_EQ(s.Summary(), c.summary);
        }
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(s.Logged(line)) << line;
            // Lines with other tags, such as [residency] or [teardown], must be present but are
            // not counted.
            levelLoadLines += line.rfind("[levelload]", 0) == 0;
        }
        EXPECT_EQ(s.LoggedStarting("[levelload]"), levelLoadLines);
        // Checked both ways: a listed site must have changed and an unlisted one must not. The
        // default case changes five sites and leaves billboard alone.
        for (const auto& [site, changed] : SitesChanged(s)) {
            bool expected = false;
            for (const std::string& name : c.changed) expected = expected || name == site;
            EXPECT_EQ(changed, expected) << site;
        }
    }
}

// Zone files of one level: entities of every traced chunk and others, and a billboard each.
std::vector<ZoneFile> LevelOneFiles()
{
    // The chunks 0x3F00009, 0x3F00002 and 0x1234567 are not traced, so their entities load without
    // a CSV row. l1z3 and l1z5 hold no billboard, which covers loads where the host's state stays
    // 0.
    return {
        {"art\\l1z1", {{0x1122334455667788ull, 0x3F00000, 1.25f, -2.5f, 300.75f}, {0xAAull, 0x3F00009, 4, 5, 6},
                        {0xBBull, 0x3F0000A, -1, -2, -3}, {0xCC00000001ull, 0x3F00001, 10.04f, 20.06f, 30.5f},
                        {0xDDull, 0x1234567, 7, 8, 9}},
         {0x0000000100000002ull}},
        {"art\\l1r2", {{0x0101010101010101ull, 0x3F00003, 0.5f, 0.5f, 0.5f}, {0x0202ull, 0x3F00002, 1, 1, 1}},
         {0x0000000300000004ull}},
        {"art\\l1z3", {{0x0303ull, 0x3F00000, -7.5f, 8.25f, 9.125f}}, {}},
        {"art\\l1z4", {{0x0404ull, 0x3F0000A, 1, 2, 3}}, {0x0000000500000006ull}},
        {"art\\l1z5", {{0x0505ull, 0x3F00001, 3, 2, 1}}, {}},
    };
}

// The result points into the caller's vector, so the vector must outlive it. Null means that no
// file has that name.
const ZoneFile* FileNamed(const std::vector<ZoneFile>& files, const std::string& hostName)
{
    for (const ZoneFile& f : files)
        if (f.name + ".p3d" == hostName) return &f;
    return nullptr;
}

// Drops the folder, as the CSV's zone column does: "art\l1z1.p3d" gives "l1z1.p3d". A path without
// a backslash comes back whole.
std::string FilePart(const std::string& path)
{
    const auto cut = path.find_last_of('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The four chunk ids that get a CSV row. They are not a continuous range: 0x3F00002 and 0x3F00009
// lie between them and are left out.
bool Traced(uint32_t chunk)
{
    return chunk == 0x3F00000 || chunk == 0x3F00001 || chunk == 0x3F00003 || chunk == 0x3F0000A;
}

TEST(LevelLoad, EachCallerOfAZoneLoadAndTheEntityTrace)
{
    const auto files = LevelOneFiles();
    // The five names pair up with the five --load-via entries, so l1z1 and l1z5 load as zones and
    // the three between them come from the other callers.
    const Session s = Play({"level_load_diag=1\nload_profile=1\n", files,
                            "--camera-at 0 --level-at 1 --frames 10 --zone-load 2:art\\l1z1,art\\l1r2,art\\l1z3,art\\l1z4,"
                            "art\\l1z5 --load-via zone,cascade,other,unknown,zone"});
    EXPECT_EQ(s.run.exitCode, 0u);
    const auto loads = s.Tagged("zoneload");
    ASSERT_EQ(loads.size(), 5u);

    // The lines each caller gets, the ordinal counting the zone loads only; what the entity
    // trace shows, with the zone file the host last loaded as a zone.
    std::vector<std::string> expected;
    std::vector<std::string> rows = {"zone,chunk,uid,x,y,z"};
    // Only a zone load moves this on. While l1r2, l1z3 and l1z4 load through other callers it
    // stays at l1z1, so their rows and billboards are expected under that name.
    std::string lastZone = "(none)";
    int ordinal = 0;
    char text[256];
    for (const rec::Event& load : loads) {
        const std::string name = load.Get("name"), via = load.Get("via");
        EXPECT_EQ(load.Get("found"), "1") << name;
        if (via == "zone") {
            // The ordinal counts zone loads alone, so l1z5 is #2 although it is the fifth load.
            snprintf(text, sizeof text, "[leveldiag] dynaload #%d ZONE file='%s' (no camera yet)", ++ordinal, name.c_str());
            lastZone = name;
        } else if (via == "cascade") {
            snprintf(text, sizeof text, "[leveldiag] dynaload cascade (ret=004A9400) buf='%s'", name.c_str());
        } else if (via == "other") {
            snprintf(text, sizeof text, "[leveldiag] dynaload other (ret=004A8AE8)");
        } else {
            ASSERT_EQ(via, "unknown");
            // The return address of an unknown caller is taken from the host's record, as it is
            // not a fixed one.
            snprintf(text, sizeof text, "[leveldiag] dynaload UNKNOWN caller (ret=%s)", load.Get("ret").c_str());
        }
        expected.push_back(text);
        const ZoneFile* f = FileNamed(files, name);
        ASSERT_TRUE(f) << name;
        // Compared with every entity in the file, traced or not: the chunk hook may only watch.
        EXPECT_EQ(load.Num("loaded"), f->entities.size()) << "no entity is refused";
        for (const Entity& e : f->entities) {
            if (!Traced(e.chunk)) continue;
            // Coordinates are rounded to one decimal, so 10.04 and 20.06 are written as 10.0 and
            // 20.1.
            snprintf(text, sizeof text, "%s,%07X,%016llX,%.1f,%.1f,%.1f", FilePart(lastZone).c_str(), e.chunk, e.uid, e.x, e.y,
                     e.z);
            rows.push_back(text);
        }
        // Billboard lines come after the line of the load that brings them, and the comparison
        // below depends on that order.
        for (unsigned long long b : f->billboards) {
            snprintf(text, sizeof text, "[bb] billboard uid=%016llX while loading '%s'", b, lastZone.c_str());
            expected.push_back(text);
        }
    }
    // The prefix includes "uid" to keep out the line that announces billboard logging at startup.
    std::vector<std::string> seen;
    for (const auto& l : s.log)
        if (l.rfind("[leveldiag]", 0) == 0 || l.rfind("[bb] billboard uid", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(s.haveCsv);
    EXPECT_EQ(s.csv, rows);
    // The displaced byte load reached the host: each billboard saw the state of its own load.
    for (const rec::Event& load : loads) EXPECT_EQ(load.Num("state"), load.Num("billboards") ? 0x40 + load.Num("n") : 0);
}

TEST(LevelLoad, AZoneLoadLineCarriesTheCameraAfterTheLatestStep)
{
    // The final true asks for a record line for every world step, which is where the cam events
    // are read from.
    const Session s =
        Play({"level_load_diag=1\n", {{"art\\l2z1", {}, {}}}, "--level-at 1 --frames 8 --zone-load 6:art\\l2z1", true});
    // the camera as the latest step before the load left it
    std::string x, y, z;
    // Each cam event overwrites the one before and the loop stops at the first zone load, which
    // leaves the latest position the hook could have seen.
    for (const rec::Event& e : s.events) {
        if (e.tag == "cam") x = e.Get("x"), y = e.Get("y"), z = e.Get("z");
        if (e.tag == "zoneload") break;
    }
    // Without a cam event the strings are empty and atof would turn them into a believable 0.0.
    ASSERT_FALSE(x.empty());
    char line[160];
    // The recorded numbers are parsed and rounded to one decimal again, to match the precision of
    // the log line.
    snprintf(line, sizeof line, "[leveldiag] dynaload #1 ZONE file='art\\l2z1.p3d' at (%.1f, %.1f, %.1f)", atof(x.c_str()),
             atof(y.c_str()), atof(z.c_str()));
    EXPECT_TRUE(s.Logged(line)) << line;
}

TEST(LevelLoad, LongZoneNamesAreCut)
{
    // the longest name the host's queue holds: 147 characters
    const std::string name = "art\\l3z1_" + std::string(147 - 4 - 9, 'n');
    // Nine characters of prefix, 134 of 'n' and four of ".p3d" make 147; with the terminator that
    // fills a 148-byte queue entry.
    ASSERT_EQ((name + ".p3d").size(), 147u);
    const Session s = Play({"level_load_diag=1\nload_profile=1\n", {{name, {{0x77ull, 0x3F00000, 1, 2, 3}}, {0x99ull}}},
                            "--camera-at 0 --level-at 1 --frames 6 --zone-load 2:" + name + "," + name +
                                " --load-via zone,cascade"});
    // The zone line prints the whole name, while the cascade line, the billboard line and the CSV
    // row work from the first 63 characters.
    const std::string full = name + ".p3d";
    EXPECT_TRUE(s.Logged("[leveldiag] dynaload #1 ZONE file='" + full + "' (no camera yet)"));
    EXPECT_TRUE(s.Logged("[leveldiag] dynaload cascade (ret=004A9400) buf='" + full.substr(0, 63) + "'"));
    EXPECT_TRUE(s.Logged("[bb] billboard uid=0000000000000099 while loading '" + full.substr(0, 63) + "'"));
    ASSERT_TRUE(s.haveCsv);
    // The header and two rows: the same file is loaded twice, and its one traced entity is written
    // each time.
    ASSERT_EQ(s.csv.size(), 3u);
    // The name is cut before the folder is dropped, so 59 characters remain and the ".p3d" is
    // gone.
    EXPECT_EQ(s.csv[1], FilePart(full.substr(0, 63)) + ",3F00000,0000000000000077,1.0,2.0,3.0");
}

TEST(LevelLoad, TheNullOwnerGuardTakesTheNotInABranch)
{
    const std::vector<ZoneFile> files = {{"art\\l1z1", {}, {}}, {"art\\l1z2", {}, {}}, {"art\\l1z3", {}, {}}};
    // l1z2 is the list without an owner. l1z3 loads after the dumps, so the guarded run also has
    // to keep working once the guard has fired.
    const std::string args =
        "--level-at 1 --frames 10 --null-owner art\\l1z2 --zone-load 2:art\\l1z1,art\\l1z2 --zone-dump 5:art\\l1z1,art\\l1z2 "
        "--zone-load 6:art\\l1z3";

    // residency_prepare is left at its default, and that is what puts the guard in.
    const Session guarded = Play({"load_profile=1\n", files, args});
    EXPECT_EQ(guarded.run.exitCode, 0u);
    EXPECT_FALSE(rec::First(guarded.events, "fault"));
    ASSERT_TRUE(rec::First(guarded.events, "end"));
    const auto unlinks = guarded.Tagged("unlink");
    ASSERT_EQ(unlinks.size(), 2u);
    // The first list has its owner and must still take the normal path through the guarded site.
    EXPECT_EQ(unlinks[0].Get("in_a"), "1");
    EXPECT_EQ(unlinks[1].Get("in_a"), "0") << "the list without an owner took the host's own branch";
    EXPECT_EQ(unlinks[1].Get("lists_in_a"), "0") << "and left container A as it was";
    EXPECT_TRUE(guarded.Logged("[teardown] NULL-owner guard has fired 1 time(s) so far (each one would have been a crash)."));
    EXPECT_TRUE(guarded.Logged("[teardown] NULL-owner guard fired 1 time(s) this session - each one would have been a crash."));
    // The files are empty, so no chunk or billboard call appears. Both dumps return, one through
    // each branch of the unlink.
    EXPECT_EQ(ExpectEveryLevelCallKept(guarded), (std::map<std::string, int>{{"createheap", 9}, {"dumpdyna", 2},
                                                                             {"unlink/in_a", 1}, {"unlink/not_in_a", 1}}));

    // as shipped the unlink reads through the null container
    const Session shipped = Play({"residency_prepare=0\n", files, args});
    // A process ended by an unhandled exception has the exception's code as its exit code.
    EXPECT_EQ(shipped.run.exitCode, static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(rec::First(shipped.events, "end"));
    const auto fault = rec::First(shipped.events, "fault");
    ASSERT_TRUE(fault);
    // Three bytes past 004AC7FA, where the guard goes in, so the guard gets to test the container
    // before this read.
    EXPECT_EQ(fault->Get("address"), "004AC7FD") << "the unlink's read of container A's field";
    const auto dumps = shipped.Tagged("dump");
    // Both dumps began but only one unlink was recorded, which places the fault inside the second.
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[1].Get("name"), "art\\l1z2.p3d");
    EXPECT_EQ(shipped.Tagged("unlink").size(), 1u);
}

// The level's callers of the heap, entity-chunk, billboard and unlink sites check what every
// call left, as shipped and through each of the feature's stubs and guards: a level of entities
// and billboards, a dump of a list in container A and one of a list without one.
TEST(LevelLoad, EveryLevelSiteKeepsTheRegistersFlagsStackAndX87AsTheHostLeavesThem)
{
    // Three entities and three billboards in all, which gives the counts of 3 for chunk and
    // billboard in each case below.
    const std::vector<ZoneFile> files = {
        {"art\\l1z1", {{0x11ull, 0x3F00000, 1, 2, 3}, {0x12ull, 0x3F00009, 4, 5, 6}}, {0x21ull, 0x22ull}},
        {"art\\l1z2", {{0x13ull, 0x3F0000A, 7, 8, 9}}, {0x23ull}},
        {"art\\l1z3", {}, {}},
    };
    const std::string level = "--level-at 1 --frames 10 --zone-load 2:art\\l1z1,art\\l1z2,art\\l1z3 --zone-dump 6:art\\l1z1";
    // Kept apart from the common arguments because the run as shipped has no guard, and dumping a
    // list without an owner would end it with an access violation.
    const std::string nullOwner = " --null-owner art\\l1z3 --zone-dump 7:art\\l1z3";
    const struct Case {
        const char* name;
        const char* debug;
        std::string args;
        std::map<std::string, int> ways;
    } cases[] = {
        {"as shipped", "residency_prepare=0\n", level,
         {{"createheap", 9}, {"chunk", 3}, {"billboard", 3}, {"dumpdyna", 1}, {"unlink/in_a", 1}}},
        {"through the heap hook, the chunk hook and the null-owner guard", "", level + nullOwner,
         {{"createheap", 9}, {"chunk", 3}, {"billboard", 3}, {"dumpdyna", 2}, {"unlink/in_a", 1}, {"unlink/not_in_a", 1}}},
        {"and the billboard log", "load_profile=1\n", level + nullOwner,
         {{"createheap", 9}, {"chunk", 3}, {"billboard", 3}, {"dumpdyna", 2}, {"unlink/in_a", 1}, {"unlink/not_in_a", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play({c.debug, files, c.args});
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_FALSE(rec::First(s.events, "fault"));
        // An exact match of the whole map, so a call that was skipped, repeated or sent down the
        // other branch fails the case.
        EXPECT_EQ(ExpectEveryLevelCallKept(s), c.ways);
    }
}

TEST(LevelLoad, DumpsGoThroughTheFilterWithTheHostsNamesAndRegisters)
{
    // Dumped in the reverse of the load order, followed by l9z9, which was not loaded. A filter
    // that passed on a wrong or stale name would show up.
    const std::vector<ZoneFile> files = {{"art\\l1z1", {}, {}}, {"art\\l1z2", {}, {}}};
    const Session s = Play({"", files, "--level-at 1 --frames 6 --zone-load 2:art\\l1z1,art\\l1z2 --zone-dump 4:art\\l1z2,"
                                       "art\\l1z1,art\\l9z9"});
    // Checked first, since the name and register checks below would pass just as well with no
    // filter in place.
    EXPECT_TRUE(SitesChanged(s)["dumpcall"]);
    const auto dumps = s.Tagged("dump");
    ASSERT_EQ(dumps.size(), 3u);
    const char* names[] = {"art\\l1z2.p3d", "art\\l1z1.p3d", "art\\l9z9.p3d"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dumps[i].Get("name"), names[i]);
        EXPECT_EQ(dumps[i].Get("list_ok"), "1") << "ECX as the name function left it";
        // A name that is not loaded still goes through the filter and reaches the host, which then
        // finds nothing to dump.
        EXPECT_EQ(dumps[i].Get("found"), i < 2 ? "1" : "0");
    }
    // Two loaded files, two unlinks: the filter is in place but refuses neither dump.
    EXPECT_EQ(s.Tagged("unlink").size(), 2u);
}

// The status line every 120 frames: the zone loads since the one before.
long LoadsOnStatusLine(const Session& s, int frame)
{
    // The trailing space keeps frame=12 from matching the line for frame=120.
    const std::string prefix = "modeB: frame=" + std::to_string(frame) + " ";
    for (const auto& l : s.log) {
        if (l.rfind(prefix, 0) != 0) continue;
        // The search text is eight characters long, so at + 8 is the first digit. A result of -1
        // means that the line or the field was not found, as distinct from a count of 0.
        const auto at = l.find(" loads=+");
        return at == std::string::npos ? -1 : atol(l.c_str() + at + 8);
    }
    return -1;
}

// The frame each zone load happened before.
std::map<int, std::vector<rec::Event>> LoadsByFrame(const Session& s)
{
    std::map<int, std::vector<rec::Event>> out;
    // A load is filed under the latest frame event before it in the record, and loads ahead of the
    // first frame go under 0.
    int frame = 0;
    for (const rec::Event& e : s.events) {
        if (e.tag == "frame") frame = static_cast<int>(e.Num("n"));
        if (e.tag == "zoneload") out[frame].push_back(e);
    }
    return out;
}

TEST(LevelLoad, TheHitchDetectorCountsZoneLoadsWhenOnlyItAsksForRedirectChunks)
{
    // With the same two keys but no hitch_ms, the summary reads "RedirectChunks hook skipped", so
    // the hook checked below is there for the hitch detector alone.
    const Session s = Play({"residency_prepare=0\nzone_heap_mb=48\nhitch_ms=5000\n",
                            {{"art\\l1z1", {}, {}}, {"art\\l1z2", {}, {}}, {"art\\l1z3", {}, {}}},
                            "--level-at 1 --frames 240 --zone-load 10:art\\l1z1 --zone-load 60:art\\l1z2,art\\l1z1 "
                            "--zone-load 200:art\\l1z3 --load-via zone,other"});
    EXPECT_NE(s.Summary().find("RedirectChunks hook ok;"), std::string::npos) << s.Summary();
    long first = 0, second = 0;
    // Splits at the first status line: one load from frame 10 and two from frame 60 make 3, and
    // the one from frame 200 falls to the second.
    for (const auto& [frame, loads] : LoadsByFrame(s)) (frame <= 120 ? first : second) += static_cast<long>(loads.size());
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(LoadsOnStatusLine(s, 120), first);
    // Expecting 1 and not 4 shows that the count starts again after each status line.
    EXPECT_EQ(LoadsOnStatusLine(s, 240), second);
}

TEST(LevelLoad, TheFrameTraceCountsEachFramesEntityChunksAndZoneFiles)
{
    auto files = LevelOneFiles();
    const Session s = Play({"hitch_ms=5000\nload_profile=1\n", files,
                            "--level-at 1 --frames 20 --zone-load 3:art\\l1z1,art\\l1r2 --zone-load 9:art\\l1z3,art\\l1z4 "
                            "--load-via zone,cascade,zone,unknown"});
    const auto byFrame = LoadsByFrame(s);
    ASSERT_GE(s.frames.size(), 2u);
    const auto header = rec::CsvFields(s.frames[0]);
    // The rows below are read by position, so this pins down which columns 2 and 5 are.
    ASSERT_EQ(header[2], "chunks");
    ASSERT_EQ(header[5], "req");
    int rows = 0, withLoads = 0;
    for (size_t i = 1; i < s.frames.size(); ++i) {
        const auto row = rec::CsvFields(s.frames[i]);
        ASSERT_EQ(row.size(), header.size()) << s.frames[i];
        const int frame = atoi(row[0].c_str());
        // Frames without a load keep these zeros, so a count carried over from an earlier frame
        // fails.
        long chunks = 0, req = 0;
        if (auto it = byFrame.find(frame); it != byFrame.end()) {
            // Here chunks counts all entities loaded, traced or not: the load of l1z1 adds 5,
            // though only three of them get a row in the entity trace.
            for (const rec::Event& load : it->second) chunks += static_cast<long>(load.Num("loaded")), req += 1;
            withLoads += 1;
        }
        EXPECT_EQ(atol(row[2].c_str()), chunks) << "frame " << frame;
        EXPECT_EQ(atol(row[5].c_str()), req) << "frame " << frame;
        ++rows;
    }
    EXPECT_EQ(rows, 19) << "every frame but the first";
    // Four loads in four different frames, so each of them is checked in a row of its own.
    EXPECT_EQ(withLoads, 4);
}

TEST(LevelLoad, EachSiteChangedLeavesItAsShippedAndTheOthersIn)
{
    // What shows each site went in, and what shows it was left alone.
    const std::map<std::string, std::string> in = {
        {"createheap", "CreateHeap hook ok;"},
        {"redirect", "RedirectChunks hook ok;"},
        {"chunk", "chunk-hook=on;"},
        {"unlink", "[teardown] DumpDynaLoad NULL-owner guard installed at 004AC7FA."},
        {"billboard", "[bb] billboard identification ON"},
        {"dumpcall", "zone-pin=ON;"},
    };
    // Some of these are fragments of longer lines, which is why they are searched for with has and
    // not with Logged.
    const std::map<std::string, std::string> refused = {
        {"createheap", "InstallInlineHook 0x00444DA0: SIGNATURE MISMATCH - patch skipped."},
        {"redirect", "InstallInlineHook 0x004A8770: SIGNATURE MISMATCH - patch skipped."},
        {"chunk", "InstallInlineHook 0x004A8EB0: SIGNATURE MISMATCH - patch skipped."},
        {"unlink", "[teardown] DumpDynaLoad unlink signature mismatch at 004AC7FA - NOT patching."},
        {"billboard", "[bb] LoadObject signature mismatch at 004B0D93 - not logging."},
        {"dumpcall", "zone-pin=site mismatch (skipped);"},
    };
    // Only these three are looked up in the summary line as well. The dumpcall text above is
    // itself part of that line, and the other two sites report on lines of their own.
    const std::map<std::string, std::string> summaryWhenRefused = {
        {"createheap", "CreateHeap hook FAIL (sig mismatch);"},
        {"redirect", "RedirectChunks hook FAIL (sig mismatch);"},
        {"chunk", "chunk-hook=HOOK FAIL (sig mismatch);"},
    };
    auto has = [](const Session& s, const std::string& text) {
        for (const auto& l : s.log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    // One run per site. The host alters the code at that site before the hooks go in, so its
    // signature check has to fail while the other five succeed.
    for (const char* site : kSites) {
        SCOPED_TRACE(site);
        // Both keys are needed: load_profile brings in the billboard hook, and level_load_diag the
        // dynaload lines that show the redirect hook at work.
        const Session s = Play({"level_load_diag=1\nload_profile=1\n",
                                {{"art\\l1z1", {{0x11ull, 0x3F00000, 1, 2, 3}}, {0x22ull}}, {"art\\l1z2", {}, {}}},
                                std::string("--alt-level-site ") + site +
                                    " --camera-at 0 --level-at 1 --frames 8 --zone-load 2:art\\l1z1,art\\l1z2 --zone-dump "
                                    "5:art\\l1z2"});
        EXPECT_EQ(s.run.exitCode, 0u);
        // Confirms that the host did alter the site; otherwise the run would say nothing about a
        // refusal.
        ASSERT_TRUE(rec::First(s.events, "alt_site"));
        EXPECT_TRUE(has(s, refused.at(site))) << refused.at(site);
        if (summaryWhenRefused.count(site)) {
            EXPECT_NE(s.Summary().find(summaryWhenRefused.at(site)), std::string::npos) << s.Summary();
        }
        for (const auto& [other, line] : in) {
            // Every site but the altered one must report success, so one refusal may not hold up
            // the rest.
            EXPECT_EQ(has(s, line), other != site) << other << ": " << line;
        }
        // The altered site must hold the same bytes at the end as at the start: a refused hook
        // writes nothing.
        for (const auto& [name, changed] : SitesChanged(s)) EXPECT_EQ(changed, name != site) << name;
        // what the host did through the changed site is as it shipped
        const std::string what = site;
        const auto loads = s.Tagged("zoneload");
        ASSERT_EQ(loads.size(), 2u);
        // Without the heap hook the zone heap keeps the 18 MB the level asks for; otherwise it
        // gets the 64 MB floor.
        EXPECT_EQ(s.Heap(7).Num("size"), what == "createheap" ? 18 * kMiB : 64 * kMiB);
        EXPECT_EQ(s.LoggedStarting("[leveldiag] dynaload #"), what == "redirect" ? 0 : 2);
        // The trace file is written from the chunk hook, so without that hook there is no file at
        // all.
        EXPECT_EQ(s.haveCsv, what != "chunk");
        EXPECT_EQ(s.LoggedStarting("[bb] billboard uid="), what == "billboard" ? 0 : 1);
        EXPECT_EQ(loads[0].Num("billboards"), 1u);
        // 0x40 plus the load's number, here 1. The host must reach this state whether the
        // billboard site is hooked or left alone.
        EXPECT_EQ(loads[0].Num("state"), 0x41u);
        const auto dumps = s.Tagged("dump");
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(dumps[0].Get("found"), "1");
        EXPECT_EQ(dumps[0].Get("list_ok"), "1");
        ASSERT_EQ(s.Tagged("unlink").size(), 1u);
        EXPECT_EQ(s.Tagged("unlink")[0].Get("in_a"), "1");
        const auto ways = ExpectEveryLevelCallKept(s);
        // The counts are the same for all six runs, because the host makes the same calls whether
        // a site is hooked or refused.
        EXPECT_EQ(ways, (std::map<std::string, int>{
                            {"createheap", 9}, {"chunk", 1}, {"billboard", 1}, {"dumpdyna", 1}, {"unlink/in_a", 1}}));
    }
}

}  // namespace
