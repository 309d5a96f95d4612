// Foreign-world detection at start-up in the stand-in host with the real DLL: with and without
// the outside launcher's Hacks.dll, which by the host's command line rewrites the WorldScene
// constructor site after it loads or changes a byte of a manager's code.
#include <windows.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

struct Startup {
    harness::RunResult run;
    std::vector<std::string> log;
    std::vector<rec::Event> hacks;  // what Hacks.dll did
    std::vector<rec::Event> events;

    // The early probe's and the code check's lines (the draw-distance feature's own lines
    // share their prefix).
    std::vector<std::string> Probe() const
    {
        // Matches are kept in log order, so callers can compare the whole vector. No prefix begins
        // another one (the comparison is case-sensitive), so a line is added at most once.
        std::vector<std::string> out;
        for (const auto& l : log)
            for (const char* prefix : {"drawdist: early probe", "drawdist: EARLY PROBE", "drawdist: startup check"})
                if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// Checks here are EXPECT and not ASSERT, because gtest's fatal assertions need a function
// returning void. A failed run therefore still returns a Startup, and callers must assert before
// they index into it.
Startup Start(const std::string& debug, bool launcher, const std::string& args = "")
{
    harness::GameDir dir;
    // The caller's debug text continues the [debug] section opened here, so it must be empty or
    // whole key lines, each ending in a newline.
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nresidency_prepare=0\n" + debug + harness::kNoDirect3DHooks));
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    // All results are copied into strings and vectors, so they outlive the GameDir, which is local
    // to this function.
    Startup s;
    // The summary is logged once the probe and the code check are done.
    s.run = dir.RunHost("--no-window --frames 1 --level-at 1 --wait \"log:Mode B WPM::Update detour installed\" " + args);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    s.events = rec::Parse(dir.HostRecord());
    // Both sides are negated to compare plain bools: the host must record a launcher event exactly
    // when Hacks.dll was copied in.
    EXPECT_EQ(!rec::First(s.events, "launcher"), !launcher);
    return s;
}

// The expected texts are compared whole, so any change to the mod's wording, numbers or
// punctuation must be repeated here.
const char kNoLauncher[] =
    "drawdist: early probe - no Dravik' launcher in this process, so no map mod can be loaded: the remembered "
    "traffic_conflict_seen is ignored this session (the 5-second read clears it).";
const char kStillRetail[] =
    "drawdist: early probe - launcher present, ctor site still retail after 400 ms: no map mod detected at startup.";
const char kUntouched[] = "drawdist: startup check - ped and traffic code untouched by other mods; those features install.";

// The address is given as the log prints it, with eight hex digits, for example "004DA000" where
// the poke argument is "4DA000".
std::string Rewritten(const char* manager, const char* address, const char* standsDown)
{
    return std::string("drawdist: startup check - another mod has already rewritten ") + manager +
           " code (first difference from Quorbell.exe at " + address + "). " + standsDown +
           " stands down this launch; it is checked again every launch.";
}

const char kTraffic[] = "The traffic pool, cap and ring extension";
const char kPeds[] = "Ped density and the ped slot lift";

TEST(ForeignWorld, WithoutTheLauncherTheRememberedFlagIsIgnored)
{
    // The comparison covers the whole vector, so these runs also show that the code check logs
    // nothing when no launcher is present.
    EXPECT_EQ(Start("traffic_conflict_seen=1\n", false).Probe(), std::vector<std::string>{kNoLauncher});
    EXPECT_EQ(Start("", false).Probe(), std::vector<std::string>{}) << "nothing remembered, nothing to say";
    EXPECT_EQ(Start("foreign_world=0\ntraffic_conflict_seen=1\n", false).Probe(), std::vector<std::string>{})
        << "declared: no probe";
}

TEST(ForeignWorld, TheLauncherRewritingTheConstructorSiteIsSeenBeforeTheCodeCheck)
{
    // The rewrite is asked for at 150 ms, inside the probe's 400 ms wait, so the probe has to
    // notice it while still polling or waiting.
    const Startup s = Start("", true, "--hacks-ctor-ms 150");
    const auto ctor = rec::First(s.hacks, "ctor");
    ASSERT_TRUE(ctor);
    // through the library's own imports, as the launcher writes
    const auto write = rec::First(s.hacks, "write");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->Get("addr"), "0049B4F0");
    // Seven bytes are one whole instruction: C7 46 6C stores a 32-bit constant at [esi+6Ch], and
    // the last four bytes are that constant.
    EXPECT_EQ(write->Num("n"), 7u);
    EXPECT_EQ(write->Get("via"), "WriteProcessMemory");
    EXPECT_EQ(write->Get("ok"), "1");
    const auto lines = s.Probe();
    // Fatal, since lines[0] is read below. The single line also shows that the verdict replaces
    // the code check's line instead of preceding it.
    ASSERT_EQ(lines.size(), 1u) << "no code check after an early-probe verdict";
    const std::string prefix = "drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site within ";
    const std::string suffix =
        " ms of start (C7 46 6C 00 00 C8 43): another mod owns this world. Peds, the ped slot lift and the traffic pool "
        "stand down BEFORE installing, on this launch too.";
    // Strictly longer than both fixed parts together, so at least one character is left for the
    // number and the unsigned length subtractions below cannot wrap.
    ASSERT_GT(lines[0].size(), prefix.size() + suffix.size());
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
    // Cuts out what stands between prefix and suffix. A line reading "within 163 ms of start"
    // leaves "163".
    const std::string ms = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - suffix.size());
    // Digits alone are accepted, so atoi below cannot quietly turn other text into 0.
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    EXPECT_LE(atoi(ms.c_str()), 400);
    // the host's own record of the site as the launcher left it, and the world it built
    const auto sites = rec::WithTag(s.events, "level_sites");
    ASSERT_EQ(sites.size(), 2u);
    // The constant is a little-endian float: 00 00 48 43 is 0x43480000, or 200.0, and the
    // launcher's 00 00 C8 43 is 0x43C80000, or 400.0. That is why the scene below must report
    // 400.0.
    EXPECT_EQ(sites[0].Get("ctor_site"), "C7466C00004843");
    EXPECT_EQ(sites[1].Get("ctor_site"), "C7466C0000C843");
    const auto scene = rec::First(s.events, "worldscene");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->Get("draw_dist"), "400.0");
}

// Each case a session of its own, so that the sessions (each with its Direct3D set-up) run side by
// side.
struct CodeCheckCase {
    // Becomes the gtest case name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    const char* debug;
    const char* poke;  // the byte Hacks.dll changes
    std::vector<std::string> lines;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodeCheckCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const CodeCheckCase& c, std::ostream* os) { *os << c.name; }

class ForeignWorldCodeCheck : public testing::TestWithParam<CodeCheckCase> {};

TEST_P(ForeignWorldCodeCheck, NamesTheFirstRangeAnotherModChanged)
{
    const auto& c = GetParam();
    // The null test comes first because building a std::string from a null pointer is undefined.
    const Startup s = Start(c.debug, true, c.poke ? std::string("--hacks-poke ") + c.poke : "");
    // Confirms that the byte really was changed where asked; otherwise a silent failure to poke
    // would look like a fault in the code check.
    if (c.poke) {
        const auto poke = rec::First(s.hacks, "poke");
        ASSERT_TRUE(poke);
        EXPECT_EQ(poke->Get("ok"), "1");
        EXPECT_EQ(poke->Get("addr"), std::string("00") + c.poke);
    }
    // Order matters: the probe's line must come before the code check's line.
    EXPECT_EQ(s.Probe(), c.lines);
}

// 4DBBFF is reported and 4DBC00 is not, which fixes the end of the VehicleCentral range.
// VehicleCentral and TrafficManager changes stand down the traffic features, PedestrianManager
// changes the ped features. With foreign_world=0 the probe's line disappears but the code check
// still runs and reports.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignWorldCodeCheck,
    testing::Values(
        CodeCheckCase{"NothingChanged", "", nullptr, {kStillRetail, kUntouched}},
        CodeCheckCase{"AVehicleCentralByte", "", "4DA000", {kStillRetail, Rewritten("VehicleCentral", "004DA000", kTraffic)}},
        CodeCheckCase{"TheLastVehicleCentralByte", "", "4DBBFF", {kStillRetail, Rewritten("VehicleCentral", "004DBBFF", kTraffic)}},
        CodeCheckCase{"JustPastVehicleCentral", "", "4DBC00", {kStillRetail, kUntouched}},
        CodeCheckCase{"ATrafficManagerByte", "", "500010", {kStillRetail, Rewritten("TrafficManager", "00500010", kTraffic)}},
        CodeCheckCase{"APedestrianManagerByte", "", "503FF0", {kStillRetail, Rewritten("PedestrianManager", "00503FF0", kPeds)}},
        CodeCheckCase{"RememberedRetail", "traffic_conflict_seen=1\n", nullptr,
                      {"drawdist: early probe - launcher present, ctor site still retail after 400 ms: no map mod detected at "
                       "startup - the remembered traffic_conflict_seen is ignored this session.",
                       kUntouched}},
        CodeCheckCase{"DeclaredRetailTheCodeCheckAlone", "foreign_world=0\n", "4DA000",
                      {Rewritten("VehicleCentral", "004DA000", kTraffic)}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the settled verdict, read once about 5 s after the draw-distance tick starts

const char kSite[] = "0049B4F0";
// Expected in the two cases that leave foreign_world unset and the site retail, whether or not a
// conflict was remembered.
const char kVanillaMap[] =
    "drawdist: ctor site @0049B4F0 is untouched retail and [debug] foreign_world is auto, so this is being treated as the "
    "VANILLA MAP. If you are running a connected-map or total-conversion mod, set foreign_world = 1 - auto only notices a "
    "map mod that changes the draw distance, and the cull and the landmark pins are keyed to retail entity names.";
const char kHookInstalled[] = "drawdist: ctor hook installed (site still retail after settling).";
const char kHookFailed[] = "drawdist: ctor hook install failed; scaling disabled.";
// Starts with a space because it is appended to the declaration's sentence on the same log line.
// It is expected when declaration and site contradict each other: 1 with a retail site, or 0 with
// a rewritten one.
const char kDisagrees[] =
    " NOTE the declaration DISAGREES with the site - if that is not deliberate, remove the key and let it auto-detect.";

// One row of the settle table. The lines must not be empty, since the test uses the first for
// timing and the last as the host's wait condition.
struct SettleCase {
    const char* name;
    const char* debug;  // [debug] lines
    bool rewritten;     // Hacks.dll rewrites the constructor site as the game starts
    std::vector<std::string> lines;
    // A single character, because the test compares just one character after the equals sign.
    const char* remembered;  // traffic_conflict_seen in veltra.ini afterwards; null: never written
    // Sets the expected end state and also adds a wait for the constructor's log line, so a true
    // value on a case without a hook would leave the host waiting for a line that does not come.
    bool hooked;
};

void PrintTo(const SettleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Milliseconds since midnight of a log line's "[hh:mm:ss.mmm] " stamp; -1 without one.
long StampMs(const std::string& line)
{
    unsigned h, m, sec, ms;
    // All four numbers must be read. "[00:01:02.345] " gives ((0 * 60 + 1) * 60 + 2) * 1000 + 345
    // = 62345; the largest time of day, 86,399,999, fits a 32-bit long.
    if (sscanf(line.c_str(), "[%u:%u:%u.%u]", &h, &m, &sec, &ms) != 4) return -1;
    return ((static_cast<long>(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

// Takes the raw lines, as the stamp is needed, and so searches anywhere in the line. The first
// match decides; -1 means either no match or a match without a stamp.
long StampOf(const std::vector<std::string>& raw, const std::string& text)
{
    for (const auto& l : raw)
        if (l.find(text) != std::string::npos) return StampMs(l);
    return -1;
}

class WorldSettle : public testing::TestWithParam<SettleCase> {};

TEST_P(WorldSettle, TheSettledReadingDecidesOnceAfterFiveSeconds)
{
    const SettleCase& c = GetParam();
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + c.debug + harness::kNoDirect3DHooks));
    if (c.rewritten) {
        ASSERT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    // The level starts once the settle has said its last line, so a constructor hook in place by
    // then sees its scene built.
    const std::string last = c.lines.back();
    // The awaited text goes inside double quotes on the command line, so an expected last line
    // must not contain a double quote itself.
    std::string args = "--no-window --quiet-steps --frames 3 --level-at 1 --wait \"log:" + last + "\"";
    // At 100 ms the site is rewritten long before the reading at about five seconds, so the settle
    // sees the changed bytes.
    if (c.rewritten) args += " --hacks-ctor-ms 100";
    if (c.hooked) args += " --view-wait \"2:log:drawdist: WorldScene constructed at\"";
    const harness::RunResult run = dir.RunHost(args, 60000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    // Checks nothing when no view_wait was recorded; when hooked, it separates a wait that was met
    // from one that ran out.
    for (const auto& w : rec::WithTag(events, "view_wait")) EXPECT_EQ(w.Get("timeout"), "0") << w.line;

    const std::string text = dir.Read("veltra.log");
    std::vector<std::string> settle;
    for (const auto& l : rec::LogTexts(text))
        for (const char* prefix : {"drawdist: ctor site @", "drawdist: foreign_world DECLARED", "drawdist: the map is declared",
                                   "drawdist: the ctor site is untouched", "drawdist: ctor hook install"})
            if (l.rfind(prefix, 0) == 0) settle.push_back(l);
    // An exact match over all five prefixes, so an extra line, such as a hook installation in a
    // case that should stand down, fails as well as a missing one.
    EXPECT_EQ(settle, c.lines);

    // not before 5 s of the service thread, which starts after the install's last line
    const auto raw = rec::Lines(text);
    // Measured to the first settle line, the earliest sign of the verdict. The last line would
    // hide a reading that began too soon.
    const long installed = StampOf(raw, "Mode B WPM::Update detour installed"), settled = StampOf(raw, c.lines.front());
    ASSERT_GE(installed, 0);
    ASSERT_GE(settled, 0);
    // Allows 20 ms of slack between the timer and the log stamps, so a difference of 4980 ms still
    // passes.
    EXPECT_GE(settled - installed, 5000 - 20) << "the settle came early";

    const std::string ini = dir.Read("veltra.ini");
    const size_t at = ini.find("traffic_conflict_seen=");
    if (c.remembered) {
        ASSERT_NE(at, std::string::npos) << ini;
        // 22 is the length of "traffic_conflict_seen=", so this is the first character of the
        // value.
        EXPECT_EQ(ini.substr(at + 22, 1), c.remembered) << ini;
        // Searching again from one past the first hit finds a second copy of the key, which would
        // appear if the value were appended instead of replaced.
        EXPECT_EQ(ini.find("traffic_conflict_seen=", at + 1), std::string::npos) << "one key: " << ini;
    } else {
        EXPECT_EQ(at, std::string::npos) << ini;
    }

    // the constructor site at the end, and whether the hook saw the level's scene
    const auto sites = rec::WithTag(events, "level_sites");
    ASSERT_EQ(sites.size(), 2u);
    if (c.hooked) {
        // E9 is the x86 near jump that the hook puts over the site. The bytes after it depend on
        // where the detour lies, so just the first is compared.
        EXPECT_EQ(sites[1].Get("ctor_site").substr(0, 2), "E9") << sites[1].line;
    } else {
        // Without a hook all seven bytes must match, either retail (200.0) or as Hacks.dll left
        // them (400.0).
        EXPECT_EQ(sites[1].Get("ctor_site"), c.rewritten ? "C7466C0000C843" : "C7466C00004843") << "left as it was";
    }
    const auto scene = rec::First(events, "view_level");
    ASSERT_TRUE(rec::HasFields(scene, {"scene", "draw_dist"}));
    int constructed = 0;
    // Counts lines naming exactly the scene the host recorded. The text after the address is part
    // of the match, so a longer address with the same beginning does not count.
    for (const auto& l : rec::LogTexts(text)) constructed += l.rfind("drawdist: WorldScene constructed at " + scene->Get("scene") +
                                                                      " (vtable 0060CF44).", 0) == 0;
    // Exactly one when hooked: zero would mean the hook missed the scene, two that it ran or
    // logged twice for it.
    EXPECT_EQ(constructed, c.hooked ? 1 : 0);
    // The hook overwrites the instruction that stores this value, so a hooked run still showing
    // 200.0 proves that the detour carries out the store itself.
    EXPECT_EQ(scene->Get("draw_dist"), c.rewritten ? "400.0" : "200.0") << "the constructor's own store, hooked or not";
}

// The cases cross the declaration (unset, 1, 0) with the state of the site. Unset, the site
// decides: rewritten stores 1, and retail turns a remembered 1 into 0 but writes no key where none
// was. Declared 1 keeps the key at 1 even on a retail site, yet the hook still goes in, since the
// 200.0 store is intact. Declared 0 on a rewritten site tries the hook, fails, and leaves both
// site and ini alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorldSettle,
    testing::Values(
        SettleCase{"AutoSiteRewritten", "", true,
                   {std::string("drawdist: ctor site @") + kSite +
                    " is not retail (C7 46 6C 00 00 C8 43 )- another mod owns this world, so draw-distance scaling stays OFF and "
                    "its hook is left alone. Remembered for next launch, when peds, the slot lift and the traffic pool can stand "
                    "down BEFORE they install."},
                   "1", false},
        SettleCase{"AutoRetailRememberedForeign", "traffic_conflict_seen=1\n", false,
                   {kVanillaMap,
                    "drawdist: the ctor site is untouched retail, so no world-replacing mod is present - traffic_conflict_seen "
                    "cleared. The startup probe already let full ped density, the traffic pool and MAX_MODELS install this launch.",
                    kHookInstalled},
                   "0", true},
        SettleCase{"AutoRetail", "", false, {kVanillaMap, kHookInstalled}, nullptr, true},
        SettleCase{"DeclaredForeignSiteRewritten", "foreign_world=1\n", true,
                   {std::string("drawdist: foreign_world DECLARED 1 in veltra.ini; the ctor site @") + kSite +
                    " reads NOT retail. Standing down as declared."},
                   "1", false},
        SettleCase{"DeclaredForeignSiteRetail", "foreign_world=1\ntraffic_conflict_seen=1\n", false,
                   {std::string("drawdist: foreign_world DECLARED 1 in veltra.ini; the ctor site @") + kSite +
                        " reads retail. Standing down as declared." + kDisagrees,
                    "drawdist: the map is declared foreign but the ctor site is untouched retail, so the 200.0 base is OURS to "
                    "scale. Draw distance stays ON; only the name-keyed features stand down.",
                    "drawdist: the ctor site is untouched retail, but foreign_world is DECLARED 1, so traffic_conflict_seen is "
                    "left at 1. The site does not get to overrule the declaration - clearing it here would let peds, pedvar, "
                    "traffic and vcring install in full on the next launch, on a map they must stand down for.",
                    kHookInstalled},
                   "1", true},
        SettleCase{"DeclaredRetailSiteRewritten", "foreign_world=0\n", true,
                   {std::string("drawdist: foreign_world DECLARED 0 in veltra.ini; the ctor site @") + kSite +
                        " reads NOT retail. Treating this as the vanilla map as declared." + kDisagrees,
                    kHookFailed},
                   nullptr, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
