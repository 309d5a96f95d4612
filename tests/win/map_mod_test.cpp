// The map-mod level scan in the stand-in host with the real DLL: in another mod's world the
// whole-map request (the host's record of it) holds the files on disk and the map mod's own zone
// names, read from its level file (loose in the mod's folder, or an entry of its packed archive)
// or else from the zone triggers the host made, wherever the launcher's rewrite of AddTrigger
// keeps them, capped by the load-list pool. The launcher's registry values are the test's own:
// this runs in the binary that holds the lock on them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
constexpr char kRequesting[] = "[forceload] level 1: requesting ";
// Another mod's world from the first frame to the last: declared, and the flag of the launch
// before, which the start-up verdict answers from until the declaration is read.
constexpr char kForeign[] = "foreign_world=1\ntraffic_conflict_seen=1\n";

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events, hacks;
    std::vector<std::string> log;

    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(log, prefix); }
    // The names of the n-th request this system sent (from 0).
    std::vector<std::string> Requested(size_t n = 0) const
    {
        for (const rec::Event& e : rec::WithTag(events, "request"))
            if (e.Get("own") == "1" && n-- == 0) return Split(e.Get("names"));
        return {};
    }
    size_t Requests() const
    {
        size_t n = 0;
        for (const rec::Event& e : rec::WithTag(events, "request")) n += e.Get("own") == "1";
        return n;
    }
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

struct File {
    std::string path;  // in the game folder
    std::string bytes;
};

const std::vector<std::string> kOnDisk = {"l1z1", "l1z2", "l1r1"};

Session Play(const std::string& debug, const std::vector<File>& files, const std::string& args, bool launcher = true,
             const std::string& until = kRequesting)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nforce_load_all=1\nkeep_all_zones=1\n" + debug +
                                            harness::kNoDirect3DHooks));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const std::string& f : kOnDisk) EXPECT_TRUE(dir.Write("art\\" + f + ".p3d", "# a stand-in zone file\n"));
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    for (const File& f : files) {
        // The folders on the way.
        for (size_t at = f.path.find('\\'); at != std::string::npos; at = f.path.find('\\', at + 1))
            CreateDirectoryA(dir.File(f.path.substr(0, at)).c_str(), nullptr);
        EXPECT_TRUE(dir.Write(f.path, f.bytes)) << f.path;
    }
    Session s;
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled + "\" --level-at 1 --frames 6 " +
                            args + " --until \"log:" + until + "\"",
                        90000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    const auto fault = rec::First(s.events, "fault");
    EXPECT_FALSE(fault) << fault->line;
    return s;
}

// A level file's bytes: its zone lists' names among other bytes, padded past 4096.
std::string LevelFile(const std::vector<std::string>& marked, size_t size = 5000)
{
    std::string b = std::string("P3D\xFF\x01\x00", 6);
    for (const std::string& m : marked) b += std::string("\x02\x00", 2) + m + std::string("\x00\x07", 2);
    b.resize(size, '\x11');
    return b;
}

void PutDword(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// The launcher's archive: its marker, one directory entry naming `entry` at 1024 in the form
// asked (1 or 2), the data at 8192.
std::string Archive(const std::string& entry, const std::string& data, int form)
{
    std::string b(8192, '\0');
    b.replace(0, 4, outside::kModArchiveMarker, 4);
    constexpr size_t p = 1024;
    for (size_t i = 0; i < entry.size(); ++i) b[p + 2 + 2 * i] = entry[i];
    if (form == 1) {
        PutDword(b, p + 512 + 0x14, 8192);
        PutDword(b, p + 512 + 0x0C, static_cast<uint32_t>(data.size()));
    } else {
        PutDword(b, p + 512 + 0x02, static_cast<uint32_t>(data.size()));
        PutDword(b, p + 512 + 0x0A, 8192);
        PutDword(b, p + 512 + 0x14, 0x1234);  // the first form's offset, no multiple of 512
    }
    return b + data;
}

std::set<std::string> Set(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

std::set<std::string> WithDisk(std::set<std::string> mod)
{
    for (const std::string& f : kOnDisk) mod.insert(f + ".p3d");
    return mod;
}

// ---- the mod's own level file

TEST(MapModScan, AnEnabledModsLevelFileNamesItsZonesLooseOrInItsArchiveInEitherForm)
{
    harness::LauncherRegistry registry;
    static const char kOn[] = "1";
    ASSERT_TRUE(registry.WriteEnabledMod("Bare Mod", REG_SZ, kOn, sizeof kOn));
    ASSERT_TRUE(registry.WriteEnabledMod("City", REG_SZ, kOn, sizeof kOn));
    // The level file's names: two zones and a region of the mod, an interior, a name that does
    // not begin with l and a digit, one on disk already, one not ending a list.
    const std::string level = LevelFile({"l1z7.p3d;", "L1Z8.P3D@", "l1r5.p3d;", "l1i2_shop.p3d;", "xl1z9.p3d;",
                                         "l1z1.p3d@", "l1z6.p3d "});
    const std::set<std::string> wanted = WithDisk({"l1z7.p3d", "l1z8.p3d", "l1r5.p3d"});
    // The triggers name other files: with a level file they are not read.
    const std::string triggers = "--zone-triggers 2:l1z30.p3d --zone-load 3:art\\l1z1";
    const struct Case {
        const char* name;
        File file;
        const char* path;  // as logged, below the game folder
    } cases[] = {
        {"loose", {"Mods\\City\\CustomFiles\\art\\L1_TERRA.p3d", level}, "Mods\\City\\CustomFiles\\art\\L1_TERRA.p3d"},
        {"archive, first form", {"Mods\\City.lmlm", Archive("l1_terra.P3D", level, 1)}, "Mods\\City.lmlm"},
        {"archive, second form", {"Mods\\City.lmlm", Archive("L1_TERRA.p3d", level, 2)}, "Mods\\City.lmlm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(kForeign, {c.file}, triggers);
        EXPECT_EQ(Set(s.Requested()), wanted);
        EXPECT_EQ(s.Requested().size(), wanted.size()) << "each once";
        const auto own = s.Starting("[forceload] map mod: 'City' has its own L1_TERRA (5000 bytes, ");
        ASSERT_EQ(own.size(), 1u);
        const std::string tail = std::string(c.path) + "): its zone lists name 3 file(s) beyond the 3 already listed.";
        EXPECT_EQ(own[0].substr(own[0].size() - tail.size()), tail) << own[0];
        EXPECT_TRUE(s.Starting("[forceload] map mod: trigger tracker").empty()) << "the level file answers";
        EXPECT_TRUE(s.Logged("[forceload] map mod: 0 zone trigger(s) name 3 file(s) beyond the 3 on disk (0 interior "
                             "name(s) left out). Load-list pool: 40."));
        for (const char* added : {"l1z7.p3d", "l1z8.p3d", "l1r5.p3d"})
            EXPECT_EQ(s.Starting(std::string("[forceload]   + ") + added).size(), 1u) << added;
        EXPECT_TRUE(s.Logged("[forceload] level 1: requesting 6 zone/region files via HandleEvent(DYNAMIC_ZONE)."));
    }
}

TEST(MapModScan, OutsideAnotherModsWorldOrWithoutTheKeyNothingIsAdded)
{
    harness::LauncherRegistry registry;
    static const char kOn[] = "1";
    ASSERT_TRUE(registry.WriteEnabledMod("City", REG_SZ, kOn, sizeof kOn));
    const File file{"Mods\\City\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile({"l1z7.p3d;"})};
    for (const char* debug : {"foreign_world=0\n", "foreign_world=1\ntraffic_conflict_seen=1\nmap_mod_whole_map=0\n"}) {
        SCOPED_TRACE(debug);
        const Session s = Play(debug, {file}, "--zone-triggers 2:l1z30.p3d --zone-load 3:art\\l1z1");
        EXPECT_EQ(Set(s.Requested()), WithDisk({}));
        EXPECT_TRUE(s.Starting("[forceload] map mod:").empty());
    }
}

TEST(MapModScan, TheCapIsThePoolLessEightWithTheRestLeftToStream)
{
    harness::LauncherRegistry registry;
    static const char kOn[] = "1";
    ASSERT_TRUE(registry.WriteEnabledMod("City", REG_SZ, kOn, sizeof kOn));
    // force_load_all sizes the pool to 40 slots: 32 names, of 3 on disk and 40 of the mod.
    std::vector<std::string> marked;
    for (int i = 10; i < 50; ++i) marked.push_back("l1z" + std::to_string(i) + ".p3d;");
    const Session s = Play(kForeign, {{"Mods\\City\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile(marked)}},
                           "--zone-load 3:art\\l1z1");
    const auto pool = rec::First(s.events, "dynaload_pool");
    ASSERT_TRUE(pool);
    ASSERT_EQ(pool->Num("slots"), 40u);
    const auto names = s.Requested();
    ASSERT_EQ(names.size(), 32u);
    EXPECT_TRUE(s.Logged("[forceload] map mod: CAPPED at 32 of 43 files - the pool holds too few, and overflowing it "
                         "crashes. The rest stream as the map mod loads them."));
    // The files on disk first, then the level file's names in its order.
    EXPECT_EQ(Set(std::vector<std::string>(names.begin(), names.begin() + 3)), WithDisk({}));
    for (size_t i = 3; i < names.size(); ++i) EXPECT_EQ(names[i], "l1z" + std::to_string(7 + i) + ".p3d");
}

// ---- the zone triggers, wherever the launcher keeps them

TEST(MapModScan, WithoutALevelFileTheZoneTriggersNameTheFilesThroughEachFormOfAddTrigger)
{
    harness::LauncherRegistry registry;
    static const char kOn[] = "1";
    ASSERT_TRUE(registry.WriteEnabledMod("City", REG_SZ, kOn, sizeof kOn));
    // Four zone triggers: two names each (one shared), one with +0xB8 set, one naming an
    // interior; a volume of another kind.
    const std::string triggers =
        "--zone-triggers 2:l1z7.p3d,art\\l1z8.p3d/l1z8.p3d,l1z9.p3d/!l1z20.p3d/l1i2_shop.p3d,l1r4.p3d/other";
    const std::set<std::string> wanted = WithDisk({"l1z7.p3d", "art\\l1z8.p3d", "l1z8.p3d", "l1z9.p3d", "l1r4.p3d"});
    const struct Case {
        const char* name;
        const char* args;
        const char* description;
    } cases[] = {
        {"retail", "", "inline (retail)"},
        {"a jump over the store", "--hacks-addtrigger jump", "store in the launcher's AddTrigger"},
        {"a jump before the store", "--hacks-addtrigger jump-early", "store in the launcher's AddTrigger"},
        {"the store with another displacement", "--hacks-addtrigger disp8", "store rewritten in place"},
        {"the store into the launcher's array", "--hacks-addtrigger abs", "store rewritten in place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(kForeign, {}, triggers + " --zone-load 3:art\\l1z1 " + c.args);
        const auto added = rec::First(s.events, "zone_triggers");
        ASSERT_TRUE(added);
        EXPECT_EQ(added->Num("added"), 5u);
        const uint32_t tracker = static_cast<uint32_t>(added->Num("tracker"));
        uint32_t array = tracker + 0x0C;
        if (const auto rewrite = rec::First(s.hacks, "addtrigger")) {
            EXPECT_EQ(rewrite->Get("ok"), "1");
            array = rewrite->Get("into") == "own" ? static_cast<uint32_t>(rewrite->Num("list")) : tracker + 0x40;
        }
        EXPECT_EQ(Set(s.Requested()), wanted);
        EXPECT_TRUE(s.Logged("[forceload] map mod: no enabled mod in 2 folder(s) (1 enabled) has its own L1_TERRA - zone "
                             "lists not read."));
        const auto scan = s.Starting("[forceload] map mod: trigger tracker ");
        ASSERT_EQ(scan.size(), 1u);
        char line[160];
        snprintf(line, sizeof line, "[forceload] map mod: trigger tracker %08X counts 5; volume list %08X (%s), 5 volume(s) in it.",
                 tracker, array, c.description);
        EXPECT_EQ(scan[0].substr(0, strlen(line)), line);
        EXPECT_TRUE(s.Logged("[forceload] map mod: locator kinds (vtable x count; zone locator is 00606DDC): 00606DDC x4  "
                             "00606E40 x1  00000000 x0  00000000 x0  00000000 x0  00000000 x0"));
        EXPECT_TRUE(s.Logged("[forceload] map mod: 4 zone trigger(s) name 5 file(s) beyond the 3 on disk (1 interior name(s) "
                             "left out). Load-list pool: 40."));
        EXPECT_EQ(s.Starting("[forceload] map mod: AddTrigger live: ").size(), 1u);
    }
}

TEST(MapModScan, BehindTheTriggerGuardTheLaunchersLateJumpStillLeadsToItsArray)
{
    harness::LauncherRegistry registry;
    // The guard goes in at the install over AddTrigger's first bytes; the launcher attaches at
    // frame 2 and puts its jump three bytes before the store: the first jump in the function is
    // then ours.
    const Session s = Play(kForeign, {},
                           "--hacks-at 2 --hacks-addtrigger jump-early --zone-triggers 3:l1z7.p3d/l1z8.p3d "
                           "--zone-load 4:art\\l1z1");
    ASSERT_EQ(s.Starting("[caps] trigger volume guard on").size(), 1u);
    const auto rewrite = rec::First(s.hacks, "addtrigger");
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(rewrite->Get("ok"), "1");
    const auto added = rec::First(s.events, "zone_triggers");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Num("added"), 2u);
    EXPECT_EQ(Set(s.Requested()), WithDisk({"l1z7.p3d", "l1z8.p3d"}));
    char line[160];
    snprintf(line, sizeof line, "[forceload] map mod: trigger tracker %08X counts 2; volume list %08X (store in the "
             "launcher's AddTrigger), 2 volume(s) in it. AddTrigger begins E9 ",
             static_cast<uint32_t>(added->Num("tracker")), static_cast<uint32_t>(rewrite->Num("list")));
    const auto scan = s.Starting("[forceload] map mod: trigger tracker ");
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].substr(0, strlen(line)), line);
}

TEST(MapModScan, TriggersMadeAfterTheFirstRequestAreAskedForWhenItAsksAgain)
{
    harness::LauncherRegistry registry;
    // One trigger before the level's first request, one after it; frames at a steady pace
    // until the first pass asks again, 5 s after the request.
    const Session s = Play(kForeign, {},
                           "--realtime --frame-ms 20 --zone-triggers 2:l1z7.p3d --zone-load 3:art\\l1z1 "
                           "--zone-triggers 10:l1z8.p3d",
                           true, "[forceload] map mod: asking again");
    ASSERT_EQ(s.Requests(), 2u);
    EXPECT_EQ(Set(s.Requested(0)), WithDisk({"l1z7.p3d"}));
    EXPECT_EQ(Set(s.Requested(1)), WithDisk({"l1z7.p3d", "l1z8.p3d"}));
    EXPECT_EQ(s.Starting("[forceload] map mod: asking again, ").size(), 1u);
    EXPECT_EQ(s.Starting("[forceload]   + l1z7.p3d").size(), 1u) << "each name once a run";
    EXPECT_EQ(s.Starting("[forceload]   + l1z8.p3d").size(), 1u);
    EXPECT_EQ(s.Starting("[forceload] map mod: AddTrigger live: ").size(), 1u) << "once a run";
    EXPECT_EQ(s.Starting("[forceload] map mod: trigger tracker ").size(), 2u);
}

// ---- the launcher's registry values as they may come

TEST(MapModScan, RegistryFoldersWithoutTerminatorsAreReadAndModNamesLeavingTheirFolderNever)
{
    harness::LauncherRegistry registry;
    static const char kOn[] = "1";
    // Each enabled name but the last climbs out of the mods folder or names another drive: a
    // level file placed where it would lead is never read.
    for (const char* name : {"..\\Escape", "Sub\\City", "C:City", "Next/City", "Far City"})
        ASSERT_TRUE(registry.WriteEnabledMod(name, REG_SZ, kOn, sizeof kOn));
    const File escape{"Escape\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile({"l1z60.p3d;"})};
    const File sub{"Mods\\Sub\\City\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile({"l1z61.p3d;"})};
    const File slash{"Mods\\Next\\City\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile({"l1z62.p3d;"})};
    // The last mod lies in a folder the launcher's value names, a value whose strings carry no
    // NUL at all at its end.
    const File farCity{"More Mods\\Far City\\CustomFiles\\art\\L1_TERRA.p3d", LevelFile({"l1z63.p3d;"})};
    // The folders' value names the session's own game folder, so this session is set up here.
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nforce_load_all=1\nkeep_all_zones=1\n") + kForeign +
                                            harness::kNoDirect3DHooks));
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const std::string& f : kOnDisk) EXPECT_TRUE(dir.Write("art\\" + f + ".p3d", "# a stand-in zone file\n"));
    EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    for (const File& f : {escape, sub, slash, farCity}) {
        for (size_t at = f.path.find('\\'); at != std::string::npos; at = f.path.find('\\', at + 1))
            CreateDirectoryA(dir.File(f.path.substr(0, at)).c_str(), nullptr);
        EXPECT_TRUE(dir.Write(f.path, f.bytes)) << f.path;
    }
    std::string folders = dir.File("Nowhere") + '\0' + dir.File("More Mods");  // no terminator after it
    ASSERT_TRUE(registry.WriteLauncherValue(outside::kModsFoldersValue, REG_MULTI_SZ, folders.data(),
                                            static_cast<unsigned long>(folders.size())));
    const auto run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled +
                                     "\" --level-at 1 --frames 6 --zone-load 3:art\\l1z1 --until \"log:" + kRequesting + "\"",
                                 90000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    std::vector<std::string> requested;
    for (const rec::Event& e : rec::WithTag(events, "request"))
        if (e.Get("own") == "1") {
            requested = Session::Split(e.Get("names"));
            break;
        }
    EXPECT_EQ(Set(requested), WithDisk({"l1z63.p3d"}));
    const auto own = rec::Starting(log, "[forceload] map mod: '");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].rfind("[forceload] map mod: 'Far City' has its own L1_TERRA (5000 bytes, ", 0), 0u) << own[0];
    EXPECT_NE(own[0].find("More Mods\\Far City\\CustomFiles\\art\\L1_TERRA.p3d): its zone lists name 1 file(s) beyond the 3 "
                          "already listed."),
              std::string::npos)
        << own[0];
}

}  // namespace
