// The host pools in the stand-in host with the real DLL: the sound system SoundNucleusInitialize
// makes, and the dyna-load pool with a slot for each zone file resident at once, as the
// stand-in's record shows what its code was made with, and as veltra.log reports it.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// Compared as whole lines by Session::Logged. This text and kSoundRefused are also waits passed to
// the host, so a reworded log line fails both the wait and the comparison.
constexpr char kSoundMismatch[] =
    "[sndpool] SoundNucleusInitialize does not match retail - the sound memory pool stays as the game ships it.";
constexpr char kSoundRefused[] =
    "[sndpool] REFUSING: the sound system already exists, so its pool is already sized. Staying vanilla (about 10 MB).";
constexpr char kSoundOriginal[] =
    "[sndpool] the original game was chosen: the sound memory pool is still enlarged (nothing else is installed), so "
    "the Models launcher mod's added sounds cannot stall a level load if it is still ticked.";
// The game's pool: 0x58D000 bytes, 170 allocations.
constexpr unsigned long long kShippedBytes = 5820416, kShippedAllocations = 170;

// The allocation count grows with the byte budget and is cut to a whole number: 16 MB gives
// 16777216 x 170 / 5820416 = 490.02, so 490, and 6 MB gives 183.76, so 183. The function does not
// derive it; the caller passes both numbers and must keep them in step.
std::string SoundLine(int mb, unsigned allocations)
{
    return "[sndpool] sound memory pool: clip budget " + std::to_string(mb) +
           " MB (the game ships 5.5 MB), up to " + std::to_string(allocations) +
           " allocations (170). The [sndmem] lines show the size the game actually made.";
}

// These names are keys in the record's level_sites events, where Changed looks them up, so they
// must match what the host writes there.
const char* const kSoundSites[] = {"soundbudget", "soundallocs"};
const char* const kPoolSites[] = {"poolcount1", "poolcount2", "poolcount3", "poolcount4", "poolbound"};

// Holds parsed copies of everything a run left behind, because the game directory is local to Play
// and is gone by the time the tests look.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    bool Logged(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    // rfind with position 0 can match only at the start of the line, so a prefix quoted later in a
    // line does not count.
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // For a tag the run must record exactly once. A wrong count fails the test without stopping
    // it: with several events the first is returned, with none an empty event, so the caller's own
    // checks still run and report.
    rec::Event One(const std::string& tag) const
    {
        const auto all = Tagged(tag);
        EXPECT_EQ(all.size(), 1u) << tag;
        return all.empty() ? rec::Event{} : all[0];
    }
    // Which of the named sites the DLL changed between the start and the end of the run.
    std::map<std::string, bool> Changed(const std::vector<const char*>& names) const
    {
        std::map<std::string, bool> out;
        rec::Event start, end;
        // Any stage other than "start" lands in end, and a later event of the same kind replaces
        // an earlier one.
        for (const auto& e : Tagged("level_sites")) (e.Get("stage") == "start" ? start : end) = e;
        for (const char* n : names) {
            // Without this check a misspelt or unrecorded name would compare empty with empty and
            // pass as an unchanged site.
            EXPECT_FALSE(start.Get(n).empty()) << n;
            out[n] = start.Get(n) != end.Get(n);
        }
        return out;
    }
};

// A run with `ini` as veltra.ini (the log always on), the stand-in's `args` after the waits.
Session Play(const std::string& ini, const std::string& args, const std::vector<std::string>& waits)
{
    // The directory must outlive the run and both reads below, which is why the record and the log
    // are parsed before returning.
    harness::GameDir dir;
    // The caller's text continues the [debug] section until it opens one of its own. A bare key
    // such as sound_pool_mb therefore has to stand before any section header in `ini`; appended to
    // kOriginal it would fall under [gfx].
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini));
    std::string line = "--no-window --quiet-steps ";
    // Each wait is quoted because the log texts contain spaces; a text with a double quote in it
    // would break the command line. An empty list adds no wait at all.
    for (const std::string& w : waits) line += "--wait \"log:" + w + "\" ";
    Session s;
    s.run = dir.RunHost(line + args, 60000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    // A wait that ran out would leave the later checks looking at a game where the install may not
    // have happened yet, so it is reported here as the cause.
    for (const auto& w : s.Tagged("wait")) EXPECT_EQ(w.Get("timeout"), "0") << "the install was seen";
    return s;
}

const std::string kMod = harness::kNoDirect3DHooks;
constexpr char kOriginal[] = "[launch]\nstartup=vanilla\n[gfx]\nd3d_hooks=0\n";
// The wait for runs that should log no line about the pool under test, such as sound_pool_mb=0,
// where there is no pool text to wait for.
constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

// Each case is checked from three sides: the size the sound system was made with, the exact set of
// [sndpool] lines, and whether the two code sites changed.
TEST(SoundPool, TheGameMakesItsSoundSystemWithThePoolTheKeysAsk)
{
    const struct Case {
        const char* name;
        std::string ini;
        std::string args;
        std::vector<std::string> waits;
        // An enlarged pool is the key's value in MB times 1048576: 128 gives 134217728. The case
        // with another build's bytes expects 171 allocations, not 170: that is the altered host's
        // own number, and it has to come through untouched.
        unsigned long long bytes, allocations;
        std::vector<std::string> lines;  // every [sndpool] line
        // One flag for both sites, so a run that changed the budget but not the allocation count,
        // or the reverse, fails.
        bool written;
    } cases[] = {
        {"16 MB, the default", kMod, "", {SoundLine(16, 490)}, 16777216, 490, {SoundLine(16, 490)}, true},
        {"128 MB", "sound_pool_mb=128\n" + kMod, "", {SoundLine(128, 3920)}, 134217728, 3920, {SoundLine(128, 3920)}, true},
        {"6 MB", "sound_pool_mb=6\n" + kMod, "", {SoundLine(6, 183)}, 6291456, 183, {SoundLine(6, 183)}, true},
        {"0: left as it ships", "sound_pool_mb=0\n" + kMod, "", {kInstalled}, kShippedBytes, kShippedAllocations, {}, false},
        {"the sound system made first", kMod, "--sound-first", {kSoundRefused}, kShippedBytes, kShippedAllocations,
         {kSoundRefused}, false},
        {"another build's bytes", kMod, "--alt-caps-site sound", {kSoundMismatch}, kShippedBytes, 171, {kSoundMismatch},
         false},
        {"the original game chosen", kOriginal, "", {}, 16777216, 490, {SoundLine(16, 490), kSoundOriginal}, true},
        {"the original game, original_sound_pool 0", "[launch]\noriginal_sound_pool=0\nstartup=vanilla\n", "", {},
         kShippedBytes, kShippedAllocations, {}, false},
        {"the original game, sound_pool_mb 0", std::string("sound_pool_mb=0\n") + kOriginal, "", {}, kShippedBytes,
         kShippedAllocations, {}, false},
    };
    std::vector<const char*> sites(std::begin(kSoundSites), std::end(kSoundSites));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, "--level-at 2 --frames 3 " + c.args, c.waits);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event made = s.One("soundpool");
        EXPECT_EQ(made.Num("bytes"), c.bytes);
        EXPECT_EQ(made.Num("allocations"), c.allocations);
        // The count together with the search below makes the list exact: an extra [sndpool] line
        // fails here, a missing or reworded one there.
        EXPECT_EQ(s.LoggedStarting("[sndpool]"), static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        for (const auto& [site, changed] : s.Changed(sites)) EXPECT_EQ(changed, c.written) << site;
    }
}

TEST(SoundPool, TheOriginalGameChangesOnlyThePool)
{
    const Session s = Play(kOriginal, "--level-at 2 --frames 3", {});
    EXPECT_EQ(s.run.exitCode, 0u);
    // Sites from the level-load hooks and the dyna-load pool are put in one list with the sound
    // sites, so a single comparison shows that the sound pair changed and the others did not.
    std::vector<const char*> all = {"createheap", "redirect", "chunk", "unlink", "billboard", "dumpcall"};
    all.insert(all.end(), std::begin(kPoolSites), std::end(kPoolSites));
    all.insert(all.end(), std::begin(kSoundSites), std::end(kSoundSites));
    for (const auto& [site, changed] : s.Changed(all)) {
        const bool sound = site == "soundbudget" || site == "soundallocs";
        EXPECT_EQ(changed, sound) << site;
    }
    EXPECT_EQ(s.One("soundpool").Num("allocations"), 490u);
    EXPECT_EQ(s.LoggedStarting("[levelload]"), 0);
}

// Zone files l1z1 .. l1zN, all asked for at once.
std::string ZoneLoad(int frame, int n)
{
    // ZoneLoad(3, 2) gives "--zone-load 3:art\l1z1,art\l1z2". The comma goes before each name but
    // the first, so no empty name trails the list.
    std::string names;
    for (int i = 1; i <= n; ++i) names += (i > 1 ? "," : "") + std::string("art\\l1z") + std::to_string(i);
    return "--zone-load " + std::to_string(frame) + ":" + names;
}

// Only the start of the line: it serves as a wait and as a prefix to search for, while the rest of
// the line varies with the outcome.
constexpr char kSummary[] = "[levelload] CreateHeap hook";

TEST(LoadListPool, FortyZoneFilesCoResidentEachTakeASlot)
{
    // force_load_all (with keep_all_zones, by residency_prepare, the default) asks for 40.
    const Session s = Play(kMod, "--level-at 2 --frames 44 " + ZoneLoad(3, 40), {kSummary});
    EXPECT_EQ(s.run.exitCode, 0u);
    EXPECT_TRUE(s.Logged("[levelload] forcing loadlist_slots=40: force_load_all requests every zone file at once, and "
                         "the vanilla 7-slot (or 24-slot) dyna-load list would overflow into a NULL entry (crash "
                         "@0x56F338)."));
    const rec::Event pool = s.One("dynaload_pool");
    EXPECT_EQ(pool.Num("slots"), 40u);
    EXPECT_EQ(pool.Num("table"), 40u);
    // The clearing must cover the enlarged pool, at 184 for each slot: 40 x 184 = 7360. A clear
    // left at the shipped 7 x 184 = 1288 would leave the added slots uninitialised.
    EXPECT_EQ(pool.Num("cleared"), 40u * 184);
    EXPECT_EQ(pool.Get("guard_intact"), "1");
    const auto slots = s.Tagged("dynaload_slot");
    ASSERT_EQ(slots.size(), 40u);
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].Get("null"), "0") << i;
        // The indexes run 0 to 39 without a repeat, so the files hold 40 different slots at the
        // same time.
        EXPECT_EQ(slots[i].Num("index"), i);
    }
    const auto begun = s.Tagged("dynaload_begun");
    // Must be an ASSERT: back() on an empty vector is undefined behaviour.
    ASSERT_EQ(begun.size(), 40u);
    EXPECT_EQ(begun.back().Num("used"), 40u);
    EXPECT_EQ(begun.back().Get("guard_intact"), "1");
    std::vector<const char*> sites(std::begin(kPoolSites), std::end(kPoolSites));
    for (const auto& [site, changed] : s.Changed(sites)) EXPECT_TRUE(changed) << site;
}

// Eight files against seven slots: indexes 0 to 6 get a slot and index 7 gets null. The crash is
// the expected result, so the test wants a failing exit code and no "end" event.
TEST(LoadListPool, AsShippedTheEighthFileGetsANullSlotAndTheGameFaults)
{
    // No streaming key: nothing asks for the pool, and the level load installs nothing.
    const Session s = Play("residency_prepare=0\n" + kMod, "--level-at 2 --frames 14 " + ZoneLoad(3, 8), {kInstalled});
    EXPECT_NE(s.run.exitCode, 0u) << "the game ended at the null slot";
    const rec::Event pool = s.One("dynaload_pool");
    EXPECT_EQ(pool.Num("slots"), 7u);
    EXPECT_EQ(pool.Num("cleared"), 7u * 184);
    const auto slots = s.Tagged("dynaload_slot");
    ASSERT_EQ(slots.size(), 8u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(slots[i].Get("null"), "0") << i;
    EXPECT_EQ(slots[7].Get("null"), "1");
    EXPECT_TRUE(s.Tagged("end").empty()) << "the game did not play on";
}

TEST(LoadListPool, AnotherModsPoolIsRaisedOnlyForTheWholeMapAndBelow72)
{
    const struct Case {
        const char* name;
        std::string ini;
        // The slot count another mod is played as having set; 0 leaves the option off the command
        // line.
        int sized;  // 0: as shipped
        const char* alt;
        std::string line;
        unsigned long long slots;
        // Measured from the start of the run, when the other mod's size is already in the sites,
        // so "72 already" counts as unchanged.
        bool written;
        // The "(40 slots)" in the ABORTED texts is not the pool in force, which is 72, 32 or 7
        // slots in those cases; `slots` holds that.
        const char* status;
    } cases[] = {
        {"32 with the whole map", "", 32, nullptr,
         "[levelload] pool: another mod had sized it to 32 slots (all sites alike); raised to 72.", 72, true,
         "load-list pool=ENLARGED (72 slots)"},
        {"72 already", "", 72, nullptr, "[levelload] pool: another mod already sized it to 72 slots - left as it is.", 72,
         false, "load-list pool=ABORTED (see above) (40 slots)"},
        {"32 without the whole map", "map_mod_whole_map=0\n", 32, nullptr,
         "[levelload] pool: another mod already sized it to 32 slots - left as it is.", 32, false,
         "load-list pool=ABORTED (see above) (40 slots)"},
        {"another build's bytes", "", 0, "pool", "[levelload] pool-enlarge ABORT: site 004AB62C != 07 (no change)", 7,
         false, "load-list pool=ABORTED (see above) (40 slots)"},
    };
    std::vector<const char*> sites(std::begin(kPoolSites), std::end(kPoolSites));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = "--level-at 2 --frames 3";
        if (c.sized) args += " --pool-sized " + std::to_string(c.sized);
        if (c.alt) args += std::string(" --alt-caps-site ") + c.alt;
        const Session s = Play(c.ini + kMod, args, {kSummary});
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_TRUE(s.Logged(c.line)) << c.line;
        // Both the "pool:" and the "pool-enlarge" messages begin this way, so one match means the
        // decision was logged once and no second, contradictory one followed.
        EXPECT_EQ(s.LoggedStarting("[levelload] pool"), 1);
        const rec::Event pool = s.One("dynaload_pool");
        EXPECT_EQ(pool.Num("slots"), c.slots);
        EXPECT_EQ(pool.Num("table"), c.slots);
        EXPECT_EQ(pool.Num("cleared"), c.slots * 184);
        EXPECT_EQ(pool.Get("guard_intact"), "1");
        bool summary = false;
        // If several summary lines were logged the last one decides; if there is none, `summary`
        // stays false and the test fails.
        for (const auto& l : s.log)
            if (l.rfind(kSummary, 0) == 0) summary = l.find(c.status) != std::string::npos;
        EXPECT_TRUE(summary) << c.status;
        for (const auto& [site, changed] : s.Changed(sites)) EXPECT_EQ(changed, c.written) << site;
    }
}

// The action-button table's 19 sites, by their instruction's address.
std::vector<const char*> ActionSiteNames()
{
    // The order does not matter, since Changed returns a map, but each name must be a key in the
    // level_sites events.
    return {"abm405ECC", "abm405F03", "abm405FE6", "abm40609D", "abm40617C", "abm4061E7", "abm40624E",
            "abm406282", "abm4063C7", "abm4063F7", "abm4064BB", "abm4064E5", "abm406500", "abm405EF8",
            "abm405EE6", "abm405EDF", "abm40639B", "abm404E53", "abm4060E6"};
}

// The offsets follow from 512 slots: entries of 16 bytes end at 8 + 0x2000 = 0x2008, one flag byte
// per slot ends at 0x2208, then come the dword and the byte, and the size rounds up to 0x2210.
// With 128 slots the same sum gives 16 + 17 x 128 = 2192, or 0x890.
constexpr char kAbmEnlarged[] =
    "[abm] ActionButtonManager ENLARGED 128 -> 512 slots. Layout: entries@+8, flags@+2008, dword@+2208, byte@+220C, "
    "sizeof=2210 (8720 bytes, was 2192). 19 sites patched.";

TEST(ActionButtons, TwoHundredParkedCarsRegisterInATableOf512)
{
    // load_profile: the count before each zone file, after the cars (frame 2) and the unparking.
    const Session s = Play("load_profile=1\n" + kMod,
                           "--level-at 1 --frames 5 --parked-cars 200 --unpark-one --zone-load 3:art\\l1z1", {kSummary});
    EXPECT_EQ(s.run.exitCode, 0u);
    EXPECT_TRUE(s.Logged(kAbmEnlarged));
    EXPECT_EQ(s.One("abm_made").Num("size"), 0x2210u) << "16 + 17 x 512";
    const auto cars = s.Tagged("abm_car");
    ASSERT_EQ(cars.size(), 200u);
    for (size_t i = 0; i < cars.size(); ++i) {
        EXPECT_EQ(cars[i].Get("null"), "0") << i;
        EXPECT_EQ(cars[i].Num("index"), i);
    }
    const rec::Event all = s.One("abm_cars");
    EXPECT_EQ(all.Num("registered"), 200u);
    EXPECT_EQ(all.Num("read_back"), 200u) << "every entry reads back its car";
    EXPECT_EQ(all.Num("used"), 200u);
    EXPECT_EQ(all.Num("told"), 200u);
    EXPECT_EQ(all.Num("found"), 199u);
    EXPECT_EQ(all.Get("enter"), "1");
    EXPECT_EQ(all.Get("bit_in"), "1");
    EXPECT_EQ(all.Get("exit"), "1");
    EXPECT_EQ(all.Get("bit_out"), "0");
    EXPECT_EQ(all.Get("known"), "1");
    EXPECT_EQ(all.Get("destroyed"), "1");
    // 200 registered less the one destroyed. The release at the end must find the same 199.
    EXPECT_EQ(all.Num("used_after"), 199u);
    EXPECT_EQ(all.Get("guard_intact"), "1");
    const rec::Event end = s.One("abm_end");
    EXPECT_EQ(end.Num("released"), 199u);
    EXPECT_EQ(end.Get("guard_intact"), "1");
    // The peak is the highest count taken, not the highest reached: 200 cars were registered, but
    // this count came after one had gone.
    EXPECT_TRUE(s.Logged("[abm] before zone #1 'art\\l1z1.p3d': 199/512 action slots used (peak 199)"));
    for (const auto& [site, changed] : s.Changed(ActionSiteNames())) EXPECT_TRUE(changed) << site;
}

// Index 128 is the 129th car, the first beyond the shipped table. As with the eighth zone file,
// the crash is what the test expects.
TEST(ActionButtons, AsShippedThe129thParkedCarGetsANullEntryAndTheGameFaults)
{
    const Session s = Play("action_slots=0\n" + kMod, "--frames 4 --parked-cars 129", {kInstalled});
    EXPECT_NE(s.run.exitCode, 0u) << "the game ended at the null entry";
    EXPECT_EQ(s.One("abm_made").Num("size"), 0x890u);
    const auto cars = s.Tagged("abm_car");
    ASSERT_EQ(cars.size(), 129u);
    for (size_t i = 0; i < 128; ++i) EXPECT_EQ(cars[i].Get("null"), "0") << i;
    EXPECT_EQ(cars[128].Get("null"), "1");
    EXPECT_TRUE(s.Tagged("abm_cars").empty()) << "the game did not go on";
}

TEST(ActionButtons, AFullTableIsReportedSaturatedAndNearTheWall)
{
    // As shipped, 128 cars fill the table; the watch reports it once it next counts.
    const Session s = Play("action_slots=0\n" + kMod,
                           "--frames 4 --parked-cars 128 --until \"log:[abm] SATURATED at 128/128\"", {kInstalled});
    EXPECT_EQ(s.run.exitCode, 0u);
    EXPECT_EQ(s.One("abm_cars").Num("used"), 128u);
    // With no car leaving, the watch should log the empty table, the saturation and the full
    // count, and no recovery.
    EXPECT_TRUE(s.Logged("[abm] SATURATED at 128/128 - every AddAction from here is REFUSED (parked cars stop "
                         "registering)."));
    EXPECT_TRUE(s.Logged("[abm] 128/128 slots used (peak 128)  <== NEAR THE WALL"));
    EXPECT_EQ(s.LoggedStarting("[abm] recovered"), 0);
    // The first count the watch took, before the cars: the table as the game made it.
    ASSERT_GE(s.LoggedStarting("[abm] "), 3);
    EXPECT_TRUE(s.Logged("[abm] 0/128 slots used (peak 0)"));
}

TEST(ActionButtons, TheTableStaysAsShippedWhenItsCodeDiffersOrItExists)
{
    const struct Case {
        const char* name;
        std::string ini;
        const char* args;
        std::string wait;
        // Prefixes, unlike the sound cases' whole lines, because the refusal goes on with an
        // address that is not known beforehand.
        std::vector<std::string> lines;  // every [abm] line before the watch's
        unsigned long long size;
        // In the last case the table grows although action_slots is 0: zone_gate_widen=2 is enough
        // to bring the enlargement in.
        bool written;
    } cases[] = {
        {"the manager made first", kMod, "--abm-first", "[abm] REFUSING",
         {"[abm] REFUSING to enlarge: ActionButtonManager already constructed at "}, 0x890, false},
        {"another build's bytes", kMod, "--alt-caps-site abm", "[abm] ABORT",
         {"[abm] ABORT: 0040617C (Update iteration count) is not the expected 128 - binary mismatch, leaving "
          "ActionButtonManager vanilla."},
         0x890, false},
        {"action_slots 0", "action_slots=0\n" + kMod, "", kInstalled, {}, 0x890, false},
        {"action_slots 0 with widened gates", "action_slots=0\nzone_gate_widen=2\n" + kMod, "", kSummary,
         {"[abm] ActionButtonManager ENLARGED 128 -> 512 slots."}, 0x2210, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, std::string("--frames 3 ") + c.args, {c.wait});
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_EQ(s.One("abm_made").Num("size"), c.size);
        int install = 0;
        // The watch's periodic counts share the [abm] tag and their number depends on timing, so
        // they are left out by their " slots used (peak " text and only the install's lines are
        // counted.
        for (const auto& l : s.log) install += l.rfind("[abm] ", 0) == 0 && l.find(" slots used (peak ") == std::string::npos;
        EXPECT_EQ(install, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_GE(s.LoggedStarting(line), 1) << line;
        for (const auto& [site, changed] : s.Changed(ActionSiteNames())) EXPECT_EQ(changed, c.written) << site;
    }
}

}  // namespace
