// Whole-map residency, the zone pins and the zone window in the stand-in host with the real
// DLL: what the host was asked to load (its record of each request), which dumps it was let do
// and which it was handed a name no file has, what stayed resident, and the dump-loop byte.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// Play hands this line to the host's --wait. It has to match the DLL's log text, or the wait is
// never met and the run ends in its timeout.
constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
// Dumps recognises a refusal by this name alone, so it must equal the name the DLL hands over in
// place of the real one.
constexpr char kRefusedName[] = "kelfrim_pinned_zone";

struct Entity {
    unsigned long long uid;
    uint32_t chunk;
};

struct ZoneFile {
    std::string name;  // in the art folder, without ".p3d"
    std::vector<Entity> entities;
};

// What one finished host run left behind: how it ended, the host's own record in order, and the
// DLL's log. The tests weigh the two against each other: the record shows what really happened,
// the log what the DLL says it did. The host has exited by the time a Session exists, so the
// queries here read fixed data.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test;
    // each comparison adds 0 or 1.
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Answers an empty string when no line matches, so a search in the result fails its
    // expectation instead of reading something absent.
    std::string FirstStarting(const std::string& prefix) const
    {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    std::string Summary() const { return FirstStarting("[levelload] CreateHeap hook"); }
    // The requests this system sent (the host's own triggers' are not "own").
    std::vector<rec::Event> OwnRequests() const
    {
        std::vector<rec::Event> out;
        for (const rec::Event& e : Tagged("request"))
            if (e.Get("own") == "1") out.push_back(e);
        return out;
    }
    // The site's bytes as recorded at the "end" stage, or an empty string if that stage was not
    // recorded. Comparing them with the "start" stage tells whether the DLL changed the site.
    std::string EndSite(const std::string& site) const
    {
        for (const rec::Event& e : Tagged("level_sites"))
            if (e.Get("stage") == "end") return e.Get(site);
        return "";
    }
    // The frame of the first zone file the host loaded.
    long FirstZoneLoadFrame() const
    {
        // Zone loads are placed by their position in the record: a "zoneload" belongs to the last
        // "frame" event before it. With frame 2, zoneload, frame 3 the answer is 2. Without any
        // zone load it is -1.
        long frame = 0;
        for (const rec::Event& e : events) {
            if (e.tag == "frame") frame = static_cast<long>(e.Num("n"));
            if (e.tag == "zoneload") return frame;
        }
        return -1;
    }
    // The record writes "-" for an empty list, which becomes an empty set here, as does a missing
    // "resident" event. A set is used because the order of the lists is not part of the check.
    std::set<std::string> Resident() const
    {
        std::set<std::string> out;
        const auto r = rec::First(events, "resident");
        if (!r || r->Get("names") == "-") return out;
        for (const std::string& n : Split(r->Get("names"))) out.insert(n);
        return out;
    }
    // Splits a comma list and drops empty items and "-", so "a,,b" gives a and b. After a trailing
    // comma the position equals the text's length; the loop still enters, finds an empty item and
    // stops there.
    static std::vector<std::string> Split(const std::string& text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at <= text.size()) {
            const size_t comma = text.find(',', at);
            const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!item.empty() && item != "-") out.push_back(item);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        return out;
    }
};

// The host's NameHash64 of a name: h = h x 65599 XOR each byte.
unsigned long long NameHash(const std::string& text)
{
    unsigned long long h = 0;
    // The multiplication binds before the XOR, and the product wraps at 64 bits. "a" gives 97;
    // "ab" gives 97 x 65599 = 6363103, XOR 98 = 6363069. The unsigned char keeps bytes above 0x7F
    // from being sign-extended into the upper bits.
    for (unsigned char c : text) h = h * 65599ull ^ c;
    return h;
}

// Runs one scenario from start to end: a fresh game folder with its ini and zone files, the host
// run to its exit, then the record and the log read back. The checks that hold for each scenario
// live here: the host started, stayed within 90 seconds, exited with 0 and recorded no fault.
// Callers only check what is special to them.
Session Play(const std::string& debug, const std::vector<ZoneFile>& files, const std::string& args)
{
    harness::GameDir dir;
    // The caller's keys go straight under [debug], and more ini text is appended directly after
    // them. Each key therefore has to end in a newline, or it would run into what follows.
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + harness::kNoDirect3DHooks));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const ZoneFile& f : files) {
        std::string text = "# a stand-in zone file\n";
        char line[96];
        for (const Entity& e : f.entities) {
            snprintf(line, sizeof line, "entity %016llX %X 1 2 3\n", e.uid, e.chunk);
            text += line;
        }
        EXPECT_TRUE(dir.Write("art\\" + f.name + ".p3d", text)) << f.name;
    }
    Session s;
    // The log line contains spaces, so the whole log: argument is quoted to reach the host as one.
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled + "\" " + args, 90000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    const auto fault = rec::First(s.events, "fault");
    // The message reads fault->line only when the expectation fails, which is when there is a
    // fault event to read.
    EXPECT_FALSE(fault) << fault->line;
    return s;
}

// Zone files without entities, for the tests that care only about which files are loaded and
// dumped.
std::vector<ZoneFile> Files(std::initializer_list<const char*> names)
{
    std::vector<ZoneFile> out;
    for (const char* n : names) out.push_back({n, {}});
    return out;
}

// What became of each dump the host asked for: refused (handed the name no file has) or done.
std::vector<std::pair<std::string, bool>> Dumps(const Session& s)
{
    std::vector<std::pair<std::string, bool>> out;
    for (const rec::Event& d : s.Tagged("dump")) {
        const bool refused = d.Get("name") == kRefusedName;
        // Ties the two halves of the record together: a refused dump must find nothing under the
        // substituted name, and a dump let through must find its file. A refusal that still hit a
        // loaded list would fail here.
        EXPECT_EQ(d.Get("found"), refused ? "0" : "1") << d.line;
        out.push_back({d.Get("asked"), refused});
    }
    return out;
}

using DumpList = std::vector<std::pair<std::string, bool>>;

// ---- whole-map residency

const std::vector<ZoneFile> kLevelOne = Files({"l1z1", "l1z2", "l1z3", "l1z4", "l1r1", "l1r2", "l2z1", "l2r1"});

TEST(Residency, TheWholeMapIsAskedForOnceAndItsOutdoorDumpsAreRefusedByNameButTheException)
{
    const Session s = Play("force_load_all=1\nkeep_all_zones=1\nzone_stream_except=l1z3\n", kLevelOne,
                           "--level-at 1 --frames 40 --zone-load 2:art\\l1z1,art\\l1z3 --zone-dump 5:art\\l1z1,art\\l1z2,art\\l1z3 "
                           "--until \"log:[forceload] whole map in:\"");
    // With an exception named, the mode has to be by name: the dump byte stops the whole loop and
    // could not let a single file through.
    EXPECT_NE(s.Summary().find("mid-game zone-dump=BY NAME (exceptions stream); zone-pin=ON;"), std::string::npos)
        << s.Summary();
    EXPECT_TRUE(s.Logged("[zoneex] whole-map residency held BY NAME so 1 file(s) can keep streaming vanilla: l1z3. The "
                         "dump-loop byte stays retail; every other outdoor zone is pinned individually."));
    const auto own = s.OwnRequests();
    ASSERT_EQ(own.size(), 1u);
    // Two ticks from the first zone file: the one of its own frame, then the next.
    EXPECT_EQ(static_cast<long>(own[0].Num("frame")), s.FirstZoneLoadFrame() + 1);
    // The level's outdoor zones, then its regions, in whatever order the folder lists them.
    const auto names = Session::Split(own[0].Get("names"));
    // Of the eight files in the folder, l2z1 and l2r1 belong to another level and l1z3 is the
    // exception, which leaves three zones and two regions. The count is asserted first because the
    // iterators below step three names in.
    ASSERT_EQ(names.size(), 5u) << own[0].line;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 3),
              (std::set<std::string>{"l1z1.p3d", "l1z2.p3d", "l1z4.p3d"}));
    EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()), (std::set<std::string>{"l1r1.p3d", "l1r2.p3d"}));
    EXPECT_EQ(own[0].Get("dropped"), "l1z1.p3d") << "resident already";
    EXPECT_TRUE(s.Logged("[zoneex] force-load skips 'l1z3.p3d' - it streams vanilla."));
    EXPECT_TRUE(s.Logged("[forceload] level 1: requesting 5 zone/region files via HandleEvent(DYNAMIC_ZONE)."));
    // Each entry pairs the name the host asked to dump with whether it was refused. l1z3 keeps its
    // real name and goes, so it is the one loaded file missing from the resident set below.
    EXPECT_EQ(Dumps(s), (DumpList{{"art\\l1z1.p3d", true}, {"art\\l1z2.p3d", true}, {"art\\l1z3.p3d", false}}));
    EXPECT_EQ(s.EndSite("dumpbyte"), "7E") << "the dump loop runs: the draw gate hears each dump";
    EXPECT_EQ(s.Resident(), (std::set<std::string>{"l1z1.p3d", "l1z2.p3d", "l1z4.p3d", "l1r1.p3d", "l1r2.p3d"}));
    // The settle line counts what the layer held when the loading stopped (the dumps came while
    // the whole map was still loading): all of it.
    char settled[96];
    snprintf(settled, sizeof settled, "[forceload] whole map in: %zu load list(s) resident, loading stopped ",
             s.Resident().size());
    // Only the start of the line is compared. The number in it comes from the host's record, so
    // the DLL's own count is checked against what the host really held.
    EXPECT_EQ(s.LoggedStarting(settled), 1) << s.FirstStarting("[forceload] whole map in:");
}

TEST(Residency, WithoutTheDrawGateTheDumpByteHoldsEveryDumpBeforeItIsNamed)
{
    // residency_prepare=0 is what separates this run from the one above: with no draw gate to
    // inform and no exception to stream, the dump byte is enough.
    const Session s = Play("residency_prepare=0\nforce_load_all=1\nkeep_all_zones=1\n", kLevelOne,
                           "--level-at 1 --frames 30 --zone-load 2:art\\l1z1 --zone-dump 20:art\\l1z1,art\\l1z2");
    EXPECT_NE(s.Summary().find("mid-game zone-dump=SUPPRESSED; zone-pin=off;"), std::string::npos) << s.Summary();
    EXPECT_EQ(s.EndSite("dumpbyte"), "EB");
    EXPECT_TRUE(s.Tagged("dump").empty()) << "the host's dump loop never ran, so no dump reached the filter";
    ASSERT_EQ(s.OwnRequests().size(), 1u) << "force-load as launched";
    // Four zones and two regions of level 1: l1z1 from the host's own load, the others from the
    // request.
    EXPECT_EQ(s.Resident().size(), 6u);
}

TEST(Residency, StreamExceptionsUnderKeepAllStreamByNameOrSayWhyTheyCannot)
{
    const std::string keys = "residency_prepare=0\nkeep_all_zones=1\nzone_stream_except=l1z3\n";
    // The exception is dumped between two refused files, so a filter that kept its answer from one
    // call to the next would show.
    const std::string level = "--level-at 1 --frames 20 --zone-load 2:art\\l1z1,art\\l1z2,art\\l1z3 --zone-dump "
                              "12:art\\l1z1,art\\l1z3,art\\l1z2";
    // The filter goes in for the exceptions alone: the other outdoor dumps are refused by name.
    const Session s = Play(keys, kLevelOne, level);
    EXPECT_NE(s.Summary().find("mid-game zone-dump=BY NAME (exceptions stream); zone-pin=ON;"), std::string::npos)
        << s.Summary();
    EXPECT_EQ(Dumps(s), (DumpList{{"art\\l1z1.p3d", true}, {"art\\l1z3.p3d", false}, {"art\\l1z2.p3d", true}}));
    EXPECT_EQ(s.EndSite("dumpbyte"), "7E");

    // Another build's dump call: no filter, so the byte holds the exception too, and says so.
    const Session b = Play(keys, kLevelOne, level + " --alt-level-site dumpcall");
    EXPECT_NE(b.Summary().find("mid-game zone-dump=SUPPRESSED; zone-pin=site mismatch (skipped);"), std::string::npos)
        << b.Summary();
    EXPECT_TRUE(b.Logged("[zoneex] the dump name filter is not installed, so the 1 stream exception(s) cannot stream: "
                         "whole-map residency holds them with the dump byte."));
    // Holding the exception as well is the price of the fallback: the byte works on the loop as a
    // whole and knows no names.
    EXPECT_EQ(b.EndSite("dumpbyte"), "EB");
    EXPECT_TRUE(b.Tagged("dump").empty());
}

TEST(Residency, AWarpDumpsTheWholeMapAndTheNextZoneFileAsksForItAgain)
{
    // The first zone file at frame 2 sets off the first request, the warp at 20 empties the layer,
    // and the zone file at 25 sets off the second. Without a later zone file the dumped map would
    // not be asked for again.
    const Session s = Play("force_load_all=1\nkeep_all_zones=1\n", kLevelOne,
                           "--level-at 1 --frames 40 --zone-load 2:art\\l1z1 --dump-all 20 --zone-load 25:art\\l1z2");
    const auto own = s.OwnRequests();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(s.LoggedStarting("[forceload] zones dumped by the engine (from "), 1);
    const auto warp = rec::First(s.events, "dumpall");
    ASSERT_TRUE(warp);
    EXPECT_EQ(warp->Get("start"), "0") << "nothing pinned: every list dumped";
    EXPECT_EQ(warp->Get("kept"), "-");
    // Six lists were resident when the warp came, and six are again at the end, so the second
    // request restored the whole map and not just l1z2.
    EXPECT_EQ(warp->Num("resident"), 6u);
    EXPECT_EQ(own[1].Get("dropped"), "l1z2.p3d") << "the zone file that re-armed it is resident again";
    EXPECT_EQ(s.Resident().size(), 6u);
}

// ---- the dump sites as another build has them

// Every checked call of the two dump functions: at the host's code after each site the
// registers, the flags, the stack and the x87 depth as the site leaves them, and so after the
// return. Answers how many of each.
std::map<std::string, int> DumpCallsKept(const Session& s)
{
    std::map<std::string, int> ways;
    for (const rec::Event& e : s.Tagged("levelcall")) {
        const std::string site = e.Get("site");
        // The other level sites are recorded under the same tag; only calls of the two dump
        // functions count here.
        if (site != "dumpall" && site != "dumpdyna") continue;
        SCOPED_TRACE(e.line);
        EXPECT_EQ(e.Get("probed"), "1");
        EXPECT_EQ(e.Get("regs"), "1");
        EXPECT_EQ(e.Get("flags"), "1");
        EXPECT_EQ(e.Get("stack"), "1");
        EXPECT_EQ(e.Get("x87"), "0");
        EXPECT_EQ(e.Get("x87_after"), "0");
        ways[site] += 1;
    }
    return ways;
}

TEST(Residency, EachDumpSiteOfAnotherBuildIsLeftAsShippedWithItsPartOff)
{
    const auto files = Files({"l1z1", "l1z2", "l1z3"});
    const std::string pins = "residency_prepare=0\npin_zones=l1z2\n";
    const std::string level =
        "--level-at 1 --frames 20 --zone-load 2:art\\l1z1,art\\l1z2,art\\l1z3 --dump-all 10";
    // The expected numbers follow from three resident files with l1z2 pinned. With the partition
    // on, the pinned list moves to index 0 and the host dumps from 1: two DumpDynaLoad calls. With
    // the partition site altered, or with no pins at all, it dumps from 0: three calls. An altered
    // dumpdyna site does not disturb the partition, so its row keeps start 1 and two calls.
    const struct Case {
        const char* site;
        std::string debug;
        const char* line;        // its line
        const char* start;       // the start index the host dumped from
        std::map<std::string, int> calls;  // the dump calls through the sites
    } cases[] = {
        {"", pins, "[pin] mission-restart guard: DumpAllDynaLoads partition=on, DumpDynaLoad recovery=on.", "1",
         {{"dumpall", 1}, {"dumpdyna", 2}}},
        {"dumpall", pins, "[pin] mission-restart guard: DumpAllDynaLoads partition=FAILED, DumpDynaLoad recovery=on.", "0",
         {{"dumpall", 1}, {"dumpdyna", 3}}},
        {"dumpdyna", pins, "[pin] mission-restart guard: DumpAllDynaLoads partition=on, DumpDynaLoad recovery=FAILED.",
         "1", {{"dumpall", 1}, {"dumpdyna", 2}}},
        {"dumpbyte", "residency_prepare=0\nkeep_all_zones=1\n", nullptr, "0", {{"dumpall", 1}, {"dumpdyna", 3}}},
    };
    for (const Case& c : cases) {
        // An empty site name stands for the unaltered host; the option is then left off the
        // command line.
        SCOPED_TRACE(*c.site ? c.site : "as shipped");
        const Session s =
            Play(c.debug, files, level + (*c.site ? std::string(" --alt-level-site ") + c.site : std::string()));
        // Shows that the host really altered the site. Otherwise a mistyped site name would let
        // the run pass for an unaltered one.
        if (*c.site) {
            ASSERT_TRUE(rec::First(s.events, "alt_site"));
        }
        // The dumpbyte row has no pins, hence no guard line and a null here.
        if (c.line) {
            EXPECT_TRUE(s.Logged(c.line)) << c.line;
        }
        const auto warp = rec::First(s.events, "dumpall");
        ASSERT_TRUE(warp);
        EXPECT_EQ(warp->Get("start"), c.start);
        EXPECT_EQ(DumpCallsKept(s), c.calls);
        // The site another build has is left as it is; the others are ours.
        for (const char* site : {"dumpall", "dumpdyna", "dumpbyte"}) {
            std::string start;
            for (const rec::Event& e : s.Tagged("level_sites"))
                if (e.Get("stage") == "start") start = e.Get(site);
            const bool changed = start != s.EndSite(site);
            // What the DLL is expected to patch: the two dump functions, and only in the rows that
            // set pins. The byte is expected unchanged throughout, because the pin rows do not use
            // it and in the keep_all_zones row it is the altered site.
            const bool ours = std::string(site) != "dumpbyte" ? c.debug == pins : false;
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            EXPECT_EQ(changed, ours && site != std::string(c.site)) << site;
        }
    }
    // The dump byte of another build: residency by byte is off, and the host dumps as shipped.
    const Session b = Play("residency_prepare=0\nkeep_all_zones=1\n", files,
                           "--level-at 1 --frames 12 --zone-load 2:art\\l1z1,art\\l1z2 --zone-dump 8:art\\l1z1 "
                           "--alt-level-site dumpbyte");
    // The same mismatch seen from the other side: the summary names the skipped part, and a dump
    // the byte would have held goes through under its real name.
    EXPECT_NE(b.Summary().find("mid-game zone-dump=site mismatch (skipped);"), std::string::npos) << b.Summary();
    EXPECT_EQ(Dumps(b), (DumpList{{"art\\l1z1.p3d", false}}));
}

// ---- the zone cap

TEST(Residency, TheZoneCapByNameReleasesTheRefusalAndNeverTouchesTheByte)
{
    // The dumps come at frame 30, after the third zone file has filled the cap, so both are let
    // through although keep_all_zones is set.
    const Session s = Play("force_load_all=1\nkeep_all_zones=1\nzone_cap=3\n", kLevelOne,
                           "--level-at 1 --frames 40 --zone-load 2:art\\l1z1 --zone-dump 30:art\\l1z1,art\\l1z2");
    EXPECT_TRUE(s.Logged("[zonecap] bounded residency ON: hold the first 3 zone files of a level, then let the engine dump "
                         "normally."));
    EXPECT_TRUE(s.Logged("[zonecap] 3/3 zone files loaded - dumping released to vanilla."));
    EXPECT_EQ(Dumps(s), (DumpList{{"art\\l1z1.p3d", false}, {"art\\l1z2.p3d", false}}));
    // Looks at each recorded stage and not just the last, so a byte patched and later put back
    // would be noticed too.
    for (const rec::Event& e : s.Tagged("level_sites")) EXPECT_EQ(e.Get("dumpbyte"), "7E") << e.Get("stage");
}

// ---- zone pins

TEST(ZonePins, AnotherLevelsZoneIsAskedForAfterSixHundredFramesWithOnlyItsKeptEntities)
{
    // The ini names the entity in plain text while the zone file carries its hash. The entity is
    // kept only if the DLL hashes "lamp post" to the same number as NameHash does. The second uid
    // is in no keep-list and must be turned away.
    const unsigned long long kept = NameHash("lamp post"), other = 0x1234ull;
    std::vector<ZoneFile> files = Files({"l1z1", "l1z2"});
    files.push_back({"l3z2", {{kept, 0x3F00000}, {other, 0x3F00000}}});
    // The @1 has level 1 load a zone that belongs to level 3. The run lasts 640 frames so that
    // both the request, about 600 in, and the dumps at 630 fall inside it.
    const Session s = Play("residency_prepare=0\npin_zones=l3z2@1\ninject_keep=lamp post\n", files,
                           "--level-at 1 --frames 640 --zone-load 2:art\\l1z1 --zone-dump 630:l3z2,art\\l1z1");
    const auto own = s.OwnRequests();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].Get("names"), "l3z2.p3d");
    // The frame of the first zone file counts as tick 1, so tick 600 comes 599 frames later: a
    // file loaded in frame 2 gives a request in frame 601.
    EXPECT_EQ(static_cast<long>(own[0].Num("frame")), s.FirstZoneLoadFrame() + 599);
    EXPECT_TRUE(s.Logged("[inject] level 1: loading foreign zone 'l3z2.p3d' (keep-list has 1 entity)."));
    EXPECT_TRUE(s.Logged("[pin] level 1: requesting 1 pinned zone file(s); they will be held resident for the level."));
    int admitted = 0, refused = 0;
    for (const rec::Event& e : s.Tagged("entity")) {
        if (e.Get("zone") != "l3z2.p3d") continue;
        // The uid is compared as text, so the kept hash is formatted just as the zone file has it:
        // 16 upper-case hex digits with leading zeros.
        const bool isKept = e.Get("uid") == [&] {
            char t[24];
            snprintf(t, sizeof t, "%016llX", kept);
            return std::string(t);
        }();
        EXPECT_EQ(e.Get("admitted"), isKept ? "1" : "0") << e.line;
        (isKept ? admitted : refused) += 1;
    }
    // Both counts are checked because the loop alone would also pass with no entity events at all.
    EXPECT_EQ(admitted, 1);
    EXPECT_EQ(refused, 1);
    char line[128];
    // The two 32-bit halves printed one after the other give the same 16 digits as the whole
    // number: 0x1234 becomes 00000000 and 00001234.
    snprintf(line, sizeof line, "[inject] admitted entity %08X%08X (chunk 3F00000) from l3z2.p3d",
             static_cast<unsigned>(kept >> 32), static_cast<unsigned>(kept));
    EXPECT_TRUE(s.Logged(line)) << line;
    // The pinned file is never dumped; the host's other files are.
    EXPECT_EQ(Dumps(s), (DumpList{{"l3z2.p3d", true}, {"art\\l1z1.p3d", false}}));
    EXPECT_EQ(s.Resident(), (std::set<std::string>{"l3z2.p3d"}));
}

TEST(ZonePins, AWarpKeepsThePinnedListsOrWhileLoadingAsksForThemAgain)
{
    const auto files = Files({"l1z1", "l1z2", "l1z3", "l1z4", "l1z5", "l1z6"});
    const std::string keys = "residency_prepare=0\npin_zones=l1z2,l1z4\n";
    const std::string level = "--level-at 1 --zone-load 2:art\\l1z1,art\\l1z2,art\\l1z3,art\\l1z4,art\\l1z5";
    {
        SCOPED_TRACE("settled: two of five pinned");
        const Session s = Play(keys, files, level + " --frames 30 --dump-all 20");
        const auto warp = rec::First(s.events, "dumpall");
        ASSERT_TRUE(warp);
        EXPECT_EQ(warp->Num("resident"), 5u);
        // Five lists are resident and two are pinned. The pinned ones are moved to indices 0 and
        // 1, so dumping from 2 takes the other three.
        EXPECT_EQ(warp->Get("start"), "2");
        EXPECT_EQ(warp->Get("kept"), "l1z2.p3d,l1z4.p3d");
        // Compared as a set, because moving the pinned lists to the front may change the order of
        // the rest.
        EXPECT_EQ(std::set<std::string>({"l1z1.p3d", "l1z3.p3d", "l1z5.p3d"}),
                  [&] {
                      const auto d = Session::Split(warp->Get("dumped"));
                      return std::set<std::string>(d.begin(), d.end());
                  }());
        EXPECT_EQ(s.LoggedStarting("[pin] DumpAllDynaLoads(start=0) from "), 1);
        EXPECT_NE(s.FirstStarting("[pin] DumpAllDynaLoads(start=0) from ")
                      .find(" would have dumped 5 list(s); 2 pinned one(s) moved out of range, dumping from 2 instead."),
                  std::string::npos);
        EXPECT_EQ(s.Resident(), (std::set<std::string>{"l1z2.p3d", "l1z4.p3d"}));
        EXPECT_TRUE(s.Logged("[pin] zone pin ARMED: l1z2, l1z4 (loaded ~10s into the level, then held resident; all other "
                             "zones dump normally)."));
    }
    {
        SCOPED_TRACE("while loading: no partition, the pins asked for again");
        // The warp comes while the sixth file waits in the loader's queue.
        const Session s = Play(keys, files, level + " --zone-load 19:art\\l1z6,art\\l1z3 --frames 330 --dump-all 20");
        // With a file still loading the lists are not reordered: the warp starts at 0 and takes
        // the pinned ones too. One "pinned zone uid=" line is expected for each of the two lost
        // pins, then a single request for both.
        const auto warp = rec::First(s.events, "dumpall");
        ASSERT_TRUE(warp);
        EXPECT_EQ(warp->Get("start"), "0");
        EXPECT_EQ(s.LoggedStarting("[pin] pinned zone uid="), 2);
        EXPECT_EQ(s.LoggedStarting("[pin] DumpAllDynaLoads("), 0);
        const auto own = s.OwnRequests();
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].Get("names"), "l1z2.p3d,l1z4.p3d");
        // The warp is at frame 20, so the request falls in frame 319, inside the 330 frames the
        // run lasts.
        EXPECT_EQ(own[0].Num("frame"), 20u + 299u) << "300 ticks from the warp's frame, its own the first";
    }
}

TEST(ZonePins, InAnotherModsWorldThePinsStandDownOnce)
{
    // The run goes past the 600 ticks after which a pin would be asked for, so the empty request
    // list means the pins stood down and were not just waiting. The dump at 630 shows that the
    // pinned file is no longer held either.
    const Session s = Play("residency_prepare=0\nforeign_world=1\ntraffic_conflict_seen=1\npin_zones=l1z2\n", Files({"l1z1", "l1z2"}),
                           "--level-at 1 --frames 640 --zone-load 2:art\\l1z1,art\\l1z2 --zone-dump 630:art\\l1z2");
    EXPECT_EQ(s.LoggedStarting("[pin] zone pin STOOD DOWN: another mod owns this world"), 1);
    EXPECT_TRUE(s.OwnRequests().empty());
    EXPECT_EQ(Dumps(s), (DumpList{{"art\\l1z2.p3d", false}}));
}

// ---- the zone window

TEST(ZoneWindow, DepthTwoRefusesTwiceAndDumpsAtTheThirdAndAnExceptionAtOnce)
{
    const Session s = Play("residency_prepare=0\nzone_window=2\nzone_stream_except=l1z2\n", Files({"l1z1", "l1z2", "l1z3"}),
                           "--level-at 1 --frames 40 --zone-load 2:art\\l1z1,art\\l1z2,art\\l1z3 --zone-dump "
                           "10:art\\l1z1,art\\l1z2 --zone-dump 20:art\\l1z1 --zone-dump 30:art\\l1z1");
    EXPECT_TRUE(s.Logged("[zonewin] rolling window depth 2: the last 2 gate load-set(s) are held on top of the current one. "
                         "Dumps are DEFERRED, nothing extra is loaded, so this costs memory and not streaming. Expect "
                         "roughly 6 resident files against 4 vanilla and 13 whole-map."));
    const DumpList dumps = Dumps(s);
    // At frame 10 both files are asked for: l1z1 is refused for the first time and l1z2, the
    // exception, goes at once. Frame 20 brings the second refusal of l1z1, which uses up depth 2,
    // and at frame 30 it is dumped.
    EXPECT_EQ(dumps, (DumpList{{"art\\l1z1.p3d", true},
                               {"art\\l1z2.p3d", false},
                               {"art\\l1z1.p3d", true},
                               {"art\\l1z1.p3d", false}}));
    // The report's counts are the record's: one file taken, released after its two refusals.
    const std::string report = s.FirstStarting("[zonewin] session: ");
    EXPECT_EQ(report.rfind("[zonewin] session: 1 file(s) taken into the window, 1 released after 2 refusal(s) each, 0 still "
                           "held at exit, 0 overflow(s). Depth 2, 1 file(s) resident now, ",
                           0),
              0u)
        << report;
    // l1z3 stays because the host never asked to dump it; the window itself holds nothing any
    // more.
    EXPECT_EQ(s.Resident(), (std::set<std::string>{"l1z3.p3d"}));
}

TEST(ZoneWindow, KeepAllZonesLeavesTheWindowAtZero)
{
    const Session s = Play("force_load_all=1\nkeep_all_zones=1\nzone_window=2\n", kLevelOne,
                           "--level-at 1 --frames 12 --zone-load 2:art\\l1z1");
    // The setting is turned down with a line in the log, so a user who sets both keys can see why
    // the window does nothing.
    EXPECT_TRUE(s.Logged("[zonewin] zone_window=2 ignored - keep_all_zones already holds every zone, so the window has "
                         "nothing left to defer. Pick one."));
    EXPECT_EQ(s.LoggedStarting("[zonewin] session:"), 0) << "depth 0 at exit";
}

TEST(RingPreload, TheFittingSetsNeighboursAreAskedForOnceOrItGivesUpAfterNine)
{
    {
        SCOPED_TRACE("resident files fit ring index 0");
        // Four resident and five asked for: more lists than the game's seven slots hold.
        const Session s = Play("residency_prepare=0\nzone_window=1\nloadlist_slots=24\n", Files({"l1r1", "l1r2", "l1z1", "l1z2"}),
                               "--level-at 1 --frames 270 --zone-load 2:art\\l1r1,art\\l1r2,art\\l1z1,art\\l1z2");
        const auto own = s.OwnRequests();
        ASSERT_EQ(own.size(), 1u);
        // Index 0's neighbours 7 and 1, less what is resident, in that order.
        EXPECT_EQ(own[0].Get("names"), "l1r4a.p3d,l1r4b.p3d,l1z4.p3d,l1z6.p3d,l1z3.p3d");
        // The 240th tick, with the first zone file's own frame as the first. The run of 270 frames
        // leaves room after it for a second request, which the size check above would catch.
        EXPECT_EQ(static_cast<long>(own[0].Num("frame")), s.FirstZoneLoadFrame() + 239);
        // One candidate position means the four resident files fit a single place on the ring, so
        // the neighbours to ask for are not in doubt.
        EXPECT_TRUE(s.Logged("[ringpre] L1 depth 1: 1 candidate position(s) on a ring of 8 (best is index 0), requesting 5 "
                             "neighbour file(s): l1r4a.p3d l1r4b.p3d l1z4.p3d l1z6.p3d l1z3.p3d"));
    }
    {
        SCOPED_TRACE("nothing fits");
        // A single resident file is too little to place on the ring. The 1700 frames give all nine
        // attempts time to pass, so that the closing line is reached.
        const Session s = Play("residency_prepare=0\nzone_window=1\n", Files({"l1z9"}),
                               "--level-at 1 --frames 1700 --zone-load 2:art\\l1z9");
        EXPECT_TRUE(s.OwnRequests().empty());
        EXPECT_TRUE(s.Logged("[ringpre] only 1 file(s) resident so far - too few to place on L1's ring. Waiting for the "
                             "spawn set."));
        EXPECT_TRUE(s.Logged("[ringpre] gave up after 9 attempts with 1 resident file(s) on L1. The window still widens as "
                             "you drive, just without the head start."));
    }
}

// ---- the level-1 zone preload, on real time (it samples the camera once a second)

TEST(ZonePreload, TheSettledZonesNeighboursAreAskedForOnceThenTheNextZones)
{
    // A sample point of l1z1 (zone 0 of the table), then, once that zone's request is made, one of
    // l1z6 (zone 4).
    const Session s = Play("residency_prepare=0\nzone_preload=1\n", Files({"l1z1", "l1z2", "l1z6"}),
                           "--realtime --fps 60 --level-at 1 --frames 30 --zone-load 2:art\\l1z1 "
                           "--camera-place 220,0,-178 --camera-place \"-351,0,243@log:[preload] settled in l1z1\" "
                           "--until \"log:[preload] settled in l1z6\" --wait-deadline-ms 60000");
    EXPECT_TRUE(s.Logged("[preload] zone preload ARMED: L1 table (6 zones, ring + z1<->z3 shortcut), position-tracked at "
                         "1 Hz, fires 3s after settling when the loader is idle. Dumping stays vanilla."));
    // The run ends on the log line of the second settling, so exactly two requests are due, one
    // for each zone, however often the camera was sampled in between.
    const auto own = s.OwnRequests();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].Get("names"), "l1z2.p3d,l1z3.p3d,l1z7.p3d,l1r1.p3d,l1r2.p3d,l1r7.p3d");
    // l1z7 is a neighbour of both zones and is named in both requests: the preload does not filter
    // out what it asked for before.
    EXPECT_EQ(own[1].Get("names"), "l1z4.p3d,l1z7.p3d,l1r4a.p3d,l1r4b.p3d,l1r6.p3d");
    EXPECT_TRUE(s.Logged("[preload] settled in l1z1 -> requesting 6 neighbor files (already-resident ones dedup to "
                         "no-ops)."));
    EXPECT_TRUE(s.Logged("[preload] settled in l1z6 -> requesting 5 neighbor files (already-resident ones dedup to "
                         "no-ops)."));
    // The move came after the first request, and the second request after the move.
    const auto places = s.Tagged("camera_place");
    // Asserted before the second place is read by index below.
    ASSERT_EQ(places.size(), 2u);
    // The move waits for the log line of the first request, so it may fall in the same frame. The
    // second request has to be strictly later, because the camera must first settle in the new
    // zone for three seconds.
    EXPECT_GE(places[1].Num("frame"), own[0].Num("frame"));
    EXPECT_GT(own[1].Num("frame"), places[1].Num("frame"));
}

}  // namespace
