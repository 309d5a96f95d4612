// The raised capacities in the stand-in host with the real DLL: QueueSound's clip gate and
// AddTrigger's guard, as the stand-in's record shows what its code played, refused and stored,
// and as veltra.log reports it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

// What one host run left behind, read into memory so that the checks need neither the host nor its
// directory. events comes from the host, hacks from the other mod's record and stays without use
// in rows that do not load it.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events, hacks;
    std::vector<std::string> log;

    // Compares the whole text, so a changed word or number in a log message fails the row that
    // expects it.
    bool Logged(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    int LoggedStarting(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // For tags that must appear exactly once in a run. The size check is an EXPECT because gtest's
    // ASSERT cannot be used in a function that returns a value; with no event an empty one is
    // returned, so the caller's checks fail instead of reading all[0] of an empty vector.
    rec::Event One(const std::string& tag) const
    {
        const auto all = rec::WithTag(events, tag);
        EXPECT_EQ(all.size(), 1u) << tag;
        return all.empty() ? rec::Event{} : all[0];
    }
    // Whether the named site of the caps_sites lines changed between the start and the end.
    bool Changed(const std::string& site) const
    {
        rec::Event start, end;
        // Sorts the events by stage: "start" goes to start and whatever else to end, and a later
        // event of the same stage replaces the earlier one.
        for (const auto& e : rec::WithTag(events, "caps_sites")) (e.Get("stage") == "start" ? start : end) = e;
        // Two empty values would compare equal and read as "not changed", so a misspelt or
        // unrecorded site would pass in the rows that expect no write. These two checks make it
        // fail.
        EXPECT_FALSE(start.Get(site).empty()) << site;
        EXPECT_FALSE(end.Get(site).empty()) << site;
        // The comparison is with the host's own bytes at the start, not with retail's. A row that
        // starts with altered bytes therefore still counts as unchanged when the DLL leaves them
        // alone.
        return start.Get(site) != end.Get(site);
    }
};

// Makes one complete run: write the ini, copy the other mod in if asked, run the host to its end,
// then read the three files. Its checks are not fatal, so a failed run still returns a Session and
// the caller's checks report on it as well.
Session Play(const std::string& ini, const std::string& args, bool hacks = false)
{
    harness::GameDir dir;
    // The row's text follows directly after the [debug] section. A key without a header of its
    // own, such as limits_census=1 or hooks_off=Caps, therefore lands in [debug], and has to stand
    // before any [gameplay] header in the row.
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks));
    if (hacks) {
        EXPECT_TRUE(dir.CopyIn("Hacks.dll", outside::kHacksModule));
    }
    Session s;
    // The inner quotes keep the awaited log line, which contains spaces, together as one argument.
    // The row's own arguments come last.
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled + "\" " + args, 60000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    s.events = rec::Parse(dir.HostRecord());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    const auto wait = rec::First(s.events, "wait");
    // Without this check, the rows that expect the shipped behaviour would also pass if the DLL
    // had never installed anything: no log lines, no changed bytes and the game's own limit are
    // just what they look for.
    EXPECT_TRUE(wait && wait->Get("timeout") == "0") << "the install was seen";
    return s;
}

TEST(ClipGate, ClipSoundsPlayUpToTheLimitInForce)
{
    const struct Case {
        const char* name;
        std::string ini;
        int asked;
        const char* alt;
        // The two add up to asked in each row, for example 40 + 10 = 50 at the default limit. In
        // the last row the 26 comes from the host's altered gate, which shows that the DLL left it
        // alone.
        unsigned long long played, refused;
        std::vector<std::string> lines;  // every [caps] clip line
        // Kept apart because the census at 25 writes only one of them: the jump changes so that
        // refusals can be counted, while the compare keeps its operand since the limit is still
        // 25.
        bool jump, limit;                // the sites written
    } cases[] = {
        {"40 at once at 40, the default", "", 40, nullptr, 40, 0,
         {"[caps] clip sounds: up to 40 at once (the game ships 25, with 64 players behind the gate).",
          "[caps] clip sounds: limit 40, 0 refused."},
         true, true},
        {"50 at 40", "", 50, nullptr, 40, 10,
         {"[caps] clip sounds: up to 40 at once (the game ships 25, with 64 players behind the gate).",
          "[caps] clip sounds: limit 40, 10 refused."},
         true, true},
        {"as shipped: 25", "[gameplay]\nclip_sound_limit=25\n", 40, nullptr, 25, 15, {}, false, false},
        {"the census at 25", "limits_census=1\n[gameplay]\nclip_sound_limit=25\n", 40, nullptr, 25, 15,
         {"[caps] clip sounds: up to 25 at once (the game ships 25, with 64 players behind the gate).",
          "[caps] clip sounds: limit 25, 15 refused."},
         true, false},
        {"another build's bytes", "", 40, "clip", 26, 14,
         {"[caps] QueueSound's clip gate does not match retail - it stays at 25."}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = "--frames 4 --clip-sounds " + std::to_string(c.asked);
        // A null alt leaves the host with its normal bytes; a name makes it start with different
        // bytes at that site, which the DLL must recognise and leave alone.
        if (c.alt) args += std::string(" --alt-caps-site ") + c.alt;
        const Session s = Play(c.ini, args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event clip = s.One("clip");
        EXPECT_EQ(clip.Num("played"), c.played);
        EXPECT_EQ(clip.Num("refused"), c.refused);
        int lines = 0;
        // rfind with position 0 matches only at the start of the text. The count is compared with
        // the number of expected lines and each of those is then looked for, so together the
        // checks rule out an extra line, a repeated one and a missing one.
        for (const auto& l : s.log) lines += l.rfind("[caps] clip sounds", 0) == 0 || l.rfind("[caps] QueueSound", 0) == 0;
        EXPECT_EQ(lines, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        EXPECT_EQ(s.Changed("clipjump"), c.jump);
        // the compare's operand is the site's eighth byte
        rec::Event start, end;
        for (const auto& e : rec::WithTag(s.events, "caps_sites")) (e.Get("stage") == "start" ? start : end) = e;
        // The site is recorded as hex, two digits a byte, so the eighth byte starts at digit 7 * 2
        // = 14. Looking at that byte alone separates a new limit from other changes within the
        // site. The recorded text must have at least 14 digits, or substr throws.
        EXPECT_EQ(start.Get("clip").substr(14, 2) != end.Get("clip").substr(14, 2), c.limit);
    }
}

// The %s is filled in by TriggerWarning and not by printf, so that one text serves for each
// refused count.
constexpr char kTriggerWarning[] =
    "[caps] WARNING: the game's 500 trigger volumes are all in use - %s refused so far. A refused trigger does not "
    "fire; the write past the list it replaces would have corrupted memory.";

std::string TriggerWarning(int refused)
{
    std::string line = kTriggerWarning;
    // Replaces exactly the two characters of the placeholder. The text must contain %s: without it
    // find gives npos and replace throws std::out_of_range.
    return line.replace(line.find("%s"), 2, std::to_string(refused));
}

TEST(TriggerGuard, AFullListRefusesTheNextVolumeUnlessAnotherModRaisedIt)
{
    const struct Case {
        const char* name;
        std::string ini;
        int asked;
        std::string args;
        bool hacks;
        // With the guard on, 600 asked gives 500 added and 100 refused. Without it, 501 asked
        // gives 501 added, the last of them beyond the list. With the other mod's longer list, all
        // 600 are added whether that mod came before or after the guard.
        unsigned long long added;
        // False in the rows where the 501st volume is really written past the 500 entries. They
        // show that the host reproduces the damage, and so that an intact guard in the other rows
        // means something.
        bool guardIntact;
        std::vector<std::string> lines;  // every [caps] trigger line
        // True also where the other mod raises the list after the install: the guard was written
        // first, then found nothing to refuse, so its closing line says 0 and no warning is
        // expected.
        bool written;
    } cases[] = {
        {"the 501st", "", 501, "", false, 500, true,
         {"[caps] trigger volume guard on: a 501st trigger volume is refused and reported instead of written past the "
          "game's list of 500.",
          TriggerWarning(1), "[caps] trigger volume guard: 1 refused."},
         true},
        {"600", "", 600, "", false, 500, true,
         {"[caps] trigger volume guard on: a 501st trigger volume is refused and reported instead of written past the "
          "game's list of 500.",
          TriggerWarning(100), "[caps] trigger volume guard: 100 refused."},
         true},
        {"the guard off", "[gameplay]\ntrigger_volume_guard=0\n", 501, "", false, 501, false, {}, false},
        {"another build's bytes", "", 501, "--alt-caps-site trigger", false, 501, false,
         {"[caps] AddTrigger does not match retail - no trigger volume guard."}, false},
        {"another mod's list before the install", "", 600, "--hacks-triggers 4096", true, 600, true,
         {"[caps] AddTrigger does not match retail - no trigger volume guard."}, false},
        {"another mod's list after the install", "", 600, "--hacks-at 2 --triggers-at 3 --hacks-triggers 4096", true, 600,
         true,
         {"[caps] trigger volume guard on: a 501st trigger volume is refused and reported instead of written past the "
          "game's list of 500.",
          "[caps] trigger volume guard: 0 refused."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's arguments are added at the end, so a row can set the frame in which the other
        // mod loads and the one in which the triggers are added.
        const Session s = Play(c.ini, "--frames 5 --add-triggers " + std::to_string(c.asked) + " " + c.args, c.hacks);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event t = s.One("triggers");
        EXPECT_EQ(t.Num("added"), c.added);
        EXPECT_EQ(t.Num("count"), c.added);
        EXPECT_EQ(t.Get("guard_intact"), c.guardIntact ? "1" : "0");
        int lines = 0;
        // Any [caps] WARNING line is counted here, whatever it is about, so a warning from another
        // table during this run would fail the row too.
        for (const auto& l : s.log)
            lines += l.rfind("[caps] trigger", 0) == 0 || l.rfind("[caps] AddTrigger", 0) == 0 || l.rfind("[caps] WARNING", 0) == 0;
        EXPECT_EQ(lines, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        EXPECT_EQ(s.Changed("trigger"), c.written);
        if (c.hacks) {
            const auto mod = rec::First(s.hacks, "triggers");
            // Fatal because mod is dereferenced next. It leaves the whole test, so the rows after
            // this one are not run.
            ASSERT_TRUE(mod);
            EXPECT_EQ(mod->Get("ok"), "1");
        }
    }
}

TEST(SoundGroupWatch, AFullGroupsRefusalIsCountedKeptAndWarnedAbout)
{
    const std::string watchOn = "[caps] sound group watch on: a sound refused by a full sound group (80 clips) is reported.";
    const struct Case {
        const char* name;
        std::string ini;
        int asked;
        const char* alt;
        // Whether the watch is expected to be installed, which is not the same as the ini key: the
        // census turns it on even with sound_group_watch=0.
        bool on;
    } cases[] = {
        {"81 clips", "", 81, nullptr, true},
        {"83 clips", "", 83, nullptr, true},
        {"80 clips", "", 80, nullptr, true},
        {"the watch off", "[gameplay]\nsound_group_watch=0\n", 81, nullptr, false},
        {"the watch off, the census on", "limits_census=1\n[gameplay]\nsound_group_watch=0\n", 81, nullptr, true},
        {"another build's bytes", "", 81, "soundgroup", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = "--frames 130 --group-sounds " + std::to_string(c.asked);
        if (c.alt) args += std::string(" --alt-caps-site ") + c.alt;
        const Session s = Play(c.ini, args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event g = s.One("group_sounds");
        // The smaller of 80 and asked, in every row. The watch only reports, so the group stores
        // the same number of clips whether it is on, off or refused by a mismatch. The casts avoid
        // comparing signed with unsigned.
        EXPECT_EQ(g.Num("stored"), 80u < static_cast<unsigned>(c.asked) ? 80u : static_cast<unsigned>(c.asked));
        EXPECT_EQ(g.Get("guard_intact"), "1");
        const int refused = c.asked > 80 ? c.asked - 80 : 0;
        std::vector<std::string> lines;
        // The expected log is built from the refused count. For 83 clips that is the watch line,
        // the warning, the closing report and three keys, six lines in all; for 80 clips only the
        // watch line and the report.
        if (c.on) {
            lines.push_back(watchOn);
            if (refused)
                lines.push_back("[caps] WARNING: " + std::to_string(refused) +
                                " sound(s) were refused by a full sound group (80 clips each) and will not play. A mod has "
                                "added clips to a group that was nearly full; the keys are listed at exit.");
            // "80 of 80" can stand as fixed text because no row asks for fewer than 80 clips. A
            // row with fewer would need the number worked out.
            lines.push_back("[caps] sound groups: fullest held 80 of 80 clips; " + std::to_string(refused) +
                            " sound(s) refused" + (refused ? " - WARNING, those sounds never loaded." : "."));
            // The refused clips are those numbered from 80 on, counting from 0, so with 83 asked
            // the keys are AB000050, AB000051 and AB000052. The group object is taken from the
            // host's record, since its value is known only once the host has run.
            for (int i = 0; i < refused; ++i) {
                char line[128];
                snprintf(line, sizeof line, "[caps] sound refused by a full sound group: resource key %08X, group object %s.",
                         0xAB000000u + 80u + static_cast<unsigned>(i), g.Get("group").c_str());
                lines.push_back(line);
            }
        } else if (c.alt) {
            lines.push_back("[caps] SoundCluster::AddResource does not match retail - sounds per group are not counted.");
        }
        int logged = 0;
        // The match is case-sensitive, so "[caps] sound" does not cover the SoundCluster mismatch
        // line and that needs a prefix of its own. Warnings count only if they mention a sound
        // group, unlike in the trigger test.
        for (const auto& l : s.log)
            logged += l.rfind("[caps] sound", 0) == 0 || l.rfind("[caps] SoundCluster", 0) == 0 ||
                      (l.rfind("[caps] WARNING", 0) == 0 && l.find("sound group") != std::string::npos);
        EXPECT_EQ(logged, static_cast<int>(lines.size()));
        for (const std::string& line : lines) EXPECT_TRUE(s.Logged(line)) << line;
        EXPECT_EQ(s.Changed("soundgroup"), c.on);
    }
}

constexpr char kBreakablesLine[] =
    "[caps] breakable zone lists: 32 names per breakable type (the game ships 10; whole-map loading reached 9).";
constexpr char kDeletionsLine[] =
    "[caps] entity deletion list: 30000 (the game ships 5000; a map mod's whole map dumped 5397 into it at one warp).";

TEST(ConstructorSizedTables, BreakableListsAndTheDeletionListAreSizedBeforeTheGameBuildsThem)
{
    const struct Case {
        const char* name;
        std::string ini;
        std::string args;
        // names and past add up to the 32 names the host is asked to add: 10 kept leaves 22 past
        // the end of the list. deletions is the size of the deletion list, not the number of
        // entities put into it.
        unsigned long long names, past, deletions;
        // About the deletion list alone. The 5397 entities fit in 30000 but overrun 5000, so it is
        // false in the two rows where that list keeps its shipped size.
        bool guardIntact;
        std::vector<std::string> lines;  // every [caps] line of these two tables
        // Two flags because the tables are independent: a refusal or a mismatch on one must not
        // keep the other from being raised.
        bool breakablesWritten, deletionsWritten;
    } cases[] = {
        {"the defaults", "", "", 32, 0, 30000, true, {kBreakablesLine, kDeletionsLine}, true, true},
        {"10 names", "[gameplay]\nbreakable_zone_names=10\n", "", 10, 22, 30000, true, {kDeletionsLine}, false, true},
        {"the BreakablesManager built first", "", "--breakables-first", 10, 22, 30000, true,
         {"[caps] REFUSING the breakable zone list size: the game has already built its breakables manager. The lists "
          "stay at 10 names.",
          kDeletionsLine},
         false, true},
        {"the RenderManager built first", "", "--deletions-first", 32, 0, 5000, false,
         {kBreakablesLine,
          "[caps] REFUSING the entity deletion list size: the game has already built its RenderManager. It stays at "
          "5000."},
         true, false},
        {"another build's breakables", "", "--alt-caps-site breakables", 10, 22, 30000, true,
         {"[caps] BreakablesManager's constructor does not match retail - breakable zone lists stay at 10 names.",
          kDeletionsLine},
         false, true},
        {"another build's RenderManager", "", "--alt-caps-site deletions", 32, 0, 5000, false,
         {kBreakablesLine,
          "[caps] RenderManager's constructor does not match retail - the entity deletion list stays at 5000."},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, "--frames 3 --breakable-names 32 --warp-deletions 5397 " + c.args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event b = s.One("breakables");
        EXPECT_EQ(b.Num("lists"), 34u);
        EXPECT_EQ(b.Num("names"), c.names);
        EXPECT_EQ(b.Num("past"), c.past);
        const rec::Event d = s.One("deletions");
        EXPECT_EQ(d.Num("size"), c.deletions);
        EXPECT_EQ(d.Get("guard_intact"), c.guardIntact ? "1" : "0") << "5397 entities at one warp";
        int lines = 0;
        // Searches within the text, since the refusals and the size lines have no common
        // beginning. A line that meets several of the conditions, as the BreakablesManager
        // mismatch does, still counts once.
        for (const auto& l : s.log)
            lines += l.find("breakable") != std::string::npos || l.find("deletion list") != std::string::npos ||
                     l.rfind("[caps] RenderManager", 0) == 0 || l.rfind("[caps] BreakablesManager", 0) == 0;
        EXPECT_EQ(lines, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        EXPECT_EQ(s.Changed("breakables"), c.breakablesWritten);
        EXPECT_EQ(s.Changed("deletions"), c.deletionsWritten);
    }
}

constexpr char kCoinLine[] =
    "[caps] coin pool: 500 coins (the game ships 200; with the whole map loaded Level 1 places 207 and Level 4 230, so "
    "coins knocked out of things went straight to the counter).";

// Level 4's 230 coins with the whole map loaded: placed and walked by every loop the pool's
// operands bound, or, at the game's 200, the last 30 straight to the counter.
TEST(CoinPool, AWholeMapsCoinsArePlacedAndWalkedByEveryLoop)
{
    const struct Case {
        const char* name;
        std::string ini, args;
        // placed and counter add up to the 230 coins asked. bytes is 44 times the pool size, so
        // 500 coins give 22000 and 200 give 8800. walked equals placed, while drawList follows the
        // size of the pool and not the coins in it.
        unsigned long long placed, counter, bytes, walked, drawList;
        std::vector<std::string> lines;  // every [caps] coin line
        bool written;
    } cases[] = {
        {"500, the default", "", "", 230, 0, 22000, 230, 500, {kCoinLine}, true},
        {"1000", "[gameplay]\ncoin_pool=1000\n", "", 230, 0, 44000, 230, 1000,
         {"[caps] coin pool: 1000 coins (the game ships 200; with the whole map loaded Level 1 places 207 and Level 4 "
          "230, so coins knocked out of things went straight to the counter)."},
         true},
        {"as shipped: 200", "[gameplay]\ncoin_pool=200\n", "", 200, 30, 8800, 200, 200, {}, false},
        {"the coins allocated first", "", "--coins-first", 200, 30, 8800, 200, 200,
         {"[caps] REFUSING the coin pool size: a level has already allocated its 200 coins. The pool stays at 200."},
         false},
        {"another build's CoinManager", "", "--alt-caps-site coins", 200, 30, 8800, 200, 200,
         {"[caps] CoinManager does not match retail at 005064C9 - the coin pool stays at 200."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, "--frames 3 --coins 230 " + c.args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event coins = s.One("coins");
        EXPECT_EQ(coins.Num("placed"), c.placed);
        EXPECT_EQ(coins.Num("counter"), c.counter);
        EXPECT_EQ(coins.Num("bytes"), c.bytes);
        // Six loops over the pool, each with its own bound. Checking them one by one shows which
        // was left at 200 when the others were raised, as it would walk 200 coins instead of 230.
        for (const char* walk : {"by_index", "by_ebp", "by_edi", "by_edx", "by_esi", "drawn"})
            EXPECT_EQ(coins.Num(walk), c.walked) << walk;
        EXPECT_EQ(coins.Num("draw_list"), c.drawList);
        // Expected in every row, also at 200 coins: there the 30 that do not fit go to the counter
        // and are not written past the array.
        EXPECT_EQ(coins.Get("guard_intact"), "1") << "nothing written past the coin array";
        int lines = 0;
        for (const auto& l : s.log) lines += l.rfind("[caps] coin", 0) == 0 || l.rfind("[caps] CoinManager", 0) == 0 ||
                                              l.rfind("[caps] REFUSING the coin", 0) == 0;
        EXPECT_EQ(lines, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        // The coin sites are recorded under a tag of their own, with all of them in one field, so
        // Changed, which reads caps_sites, cannot be used.
        rec::Event start, end;
        for (const auto& e : rec::WithTag(s.events, "coin_sites")) (e.Get("stage") == "start" ? start : end) = e;
        ASSERT_FALSE(start.Get("sites").empty());
        EXPECT_EQ(start.Get("sites") != end.Get("sites"), c.written);
    }
}

std::string IntersectionsLine(int limit)
{
    return "[caps] intersections: up to " + std::to_string(limit) +
           " updated per frame (the game ships 5, one list entry per traffic car is the most it can need).";
}

// The expected closing line. With 40 intersections asked at a limit of 32 it reads 32 of 32 and 8
// refused.
std::string IntersectionsReport(int peak, int limit, int refused)
{
    return "[caps] intersections: most updated in one frame " + std::to_string(peak) + " of " + std::to_string(limit) +
           "; " + std::to_string(refused) + " refused.";
}

TEST(IntersectionList, TheIntersectionsOfAFrameAreUpdatedUpToTheLimit)
{
    const struct Case {
        const char* name;
        std::string ini;
        int asked;
        const char* alt;
        // The smaller of asked and the limit in force; what is left over appears as refused in the
        // report, such as 16 - 5 = 11 in the census row.
        unsigned long long updated;
        std::vector<std::string> lines;
        // True for the census at 5 as well. Here both sites change even though the limit stays as
        // shipped, unlike the clip gate, whose compare operand is left as it was.
        bool written;
    } cases[] = {
        {"16 at 16, the default", "", 16, nullptr, 16, {IntersectionsLine(16), IntersectionsReport(16, 16, 0)}, true},
        {"40 at 32", "[gameplay]\nintersection_updates=32\n", 40, nullptr, 32,
         {IntersectionsLine(32), IntersectionsReport(32, 32, 8)}, true},
        {"as shipped: 5", "[gameplay]\nintersection_updates=5\n", 16, nullptr, 5, {}, false},
        {"the census at 5", "limits_census=1\n[gameplay]\nintersection_updates=5\n", 16, nullptr, 5,
         {IntersectionsLine(5), IntersectionsReport(5, 5, 11)}, true},
        {"another build's bytes", "", 16, "intersections", 5,
         {"[caps] UpdateIntersection does not match retail - intersections stay at 5 per frame."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = "--frames 3 --intersections " + std::to_string(c.asked);
        if (c.alt) args += std::string(" --alt-caps-site ") + c.alt;
        const Session s = Play(c.ini, args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event i = s.One("intersections");
        EXPECT_EQ(i.Num("updated"), c.updated);
        // The list must hold exactly the intersections that were updated, so one that is refused
        // may not leave an entry behind.
        EXPECT_EQ(i.Num("listed"), c.updated);
        int lines = 0;
        for (const auto& l : s.log) lines += l.rfind("[caps] intersections", 0) == 0 || l.rfind("[caps] UpdateIntersection", 0) == 0;
        EXPECT_EQ(lines, static_cast<int>(c.lines.size()));
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        EXPECT_EQ(s.Changed("intersections"), c.written);
        EXPECT_EQ(s.Changed("intersectionjump"), c.written);
    }
}

constexpr char kQueueLine[] = "[caps] loading queue: 256 requests can wait (the game ships 200; 164 measured).";
constexpr char kQueueMismatch[] =
    "[caps] LoadingManager's queue code does not match retail - the loading queue stays at 200.";

// Counts the lines on the queue whatever the outcome, moved or mismatched, so that a second
// attempt shows up as a second line.
int QueueLines(const Session& s)
{
    int n = 0;
    for (const auto& l : s.log) n += l.rfind("[caps] loading queue", 0) == 0 || l.rfind("[caps] LoadingManager", 0) == 0;
    return n;
}

// Has to give the same names as the host's burst, numbered from 0 and padded to three digits: 7
// becomes art\qb007.p3d.
std::string BurstName(int i)
{
    char name[32];
    snprintf(name, sizeof name, "art\\qb%03d.p3d", i);
    return name;
}

// The files the host's loader took from its queue, in order.
std::vector<std::string> Loaded(const Session& s)
{
    std::vector<std::string> names;
    for (const auto& e : rec::WithTag(s.events, "zoneload")) names.push_back(e.Get("name"));
    return names;
}

// A burst of 250 requests at once, beyond the 200 of the game's queue (which holds 199 of
// them): every request the ring holds is taken in order, and only through the host's queue
// code, which reaches the moved array or its own.
TEST(LoadingQueue, ABurstBeyondTheShippedQueueIsServedInOrderOnceItMoved)
{
    const struct Case {
        const char* name;
        std::string ini, args;
        // 199 and not 200 at the shipped size, the number at which the host also reports the queue
        // as full. The moved queue takes all 250 and is not full.
        int queued;
        int cancelled;  // the burst's file cancelled, -1 none
        std::vector<std::string> lines;
        // False for a mismatch at any of the three queue sites tried. One site that differs must
        // keep all of them unwritten, because code using the new array and code using the old one
        // would no longer share a queue.
        bool moved;
    } cases[] = {
        {"256, the default", "", "", 250, -1, {kQueueLine}, true},
        {"256, one request cancelled", "", "--queue-cancel 7", 250, 7, {kQueueLine}, true},
        {"as shipped: 200", "[gameplay]\nloading_queue=200\n", "", 199, -1, {}, false},
        {"the feature left out", "hooks_off=Caps\n", "", 199, -1, {}, false},
        {"another build's first entry site", "", "--alt-caps-site queue@43E3CF", 199, -1, {kQueueMismatch}, false},
        {"another build's CancelSlot", "", "--alt-caps-site queue@43E743", 199, -1, {kQueueMismatch}, false},
        {"another build's last divisor", "", "--alt-caps-site queue@43E866", 199, -1, {kQueueMismatch}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run has to last until the queue has drained, since the checks below want every
        // queued file loaded and a count of 0 at the end. A larger burst needs more frames.
        const Session s = Play(c.ini, "--frames 262 --level-at 2 --queue-burst 250 " + c.args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event burst = s.One("queue_burst");
        EXPECT_EQ(burst.Num("frame"), 3u);
        EXPECT_EQ(burst.Num("queued"), static_cast<unsigned>(c.queued));
        EXPECT_EQ(burst.Num("full"), 250u - static_cast<unsigned>(c.queued));
        // The repeated request comes on top of the 250: queued and full already add up to 250 by
        // themselves, for example 199 + 51.
        EXPECT_EQ(burst.Num("duplicate"), 1u) << "the first file asked again while it waits";
        EXPECT_EQ(burst.Num("count"), static_cast<unsigned>(c.queued));
        EXPECT_EQ(burst.Num("is_full"), c.queued == 199 ? 1u : 0u);
        EXPECT_EQ(burst.Num("cancelled"), c.cancelled >= 0 ? 1u : 0u);
        std::vector<std::string> expected;
        // Comparing the vectors checks order as well as content. With file 7 cancelled, 249 names
        // are expected, and the cancelled entry appears as the one skipped in queue_end.
        for (int i = 0; i < c.queued; ++i)
            if (i != c.cancelled) expected.push_back(BurstName(i));
        EXPECT_EQ(Loaded(s), expected);
        const rec::Event end = s.One("queue_end");
        EXPECT_EQ(end.Num("loads"), expected.size());
        EXPECT_EQ(end.Num("skipped"), c.cancelled >= 0 ? 1u : 0u) << "every entry taken was a request queued, but the one cancelled";
        EXPECT_EQ(end.Num("count"), 0u);
        EXPECT_EQ(QueueLines(s), static_cast<int>(c.lines.size())) << "attempted once";
        for (const std::string& line : c.lines) EXPECT_TRUE(s.Logged(line)) << line;
        const auto moved = rec::WithTag(s.events, "queue_moved");
        // Fatal because moved[0] is read below.
        ASSERT_EQ(moved.size(), c.moved ? 1u : 0u);
        if (c.moved) {
            // The burst is recorded in frame 3, so the move may come in that frame at the latest.
            // No loads before it means that nothing was served from the game's array.
            EXPECT_LT(moved[0].Num("frame"), 4u) << "moved before the burst";
            EXPECT_EQ(moved[0].Num("loads"), 0u);
        }
        EXPECT_EQ(s.Changed("queue"), c.moved);
        EXPECT_EQ(s.Changed("queuecounts"), c.moved);
    }
}

// Requests already waiting, or the loader busy, hold the move back until the queue is empty and
// the loader idle: the game's own requests are never left in its own array.
TEST(LoadingQueue, TheMoveWaitsForAnEmptyQueueAndAnIdleLoader)
{
    const struct Case {
        const char* name;
        std::string args;
        // A lower bound only. 30 requests from frame 2 on keep the queue in use through frame 31,
        // and a loader busy for 20 frames from frame 2 is busy through frame 21.
        unsigned long long after;  // the move comes after this frame
        // In the second row the burst comes at frame 30, well after the loader is idle again, so
        // the move finds an empty queue and no file has been loaded yet.
        unsigned long long loads;  // with this many loaded from the game's own array
    } cases[] = {
        {"30 requests at the level's start", "--queue-burst-at 2", 31, 30},
        {"the loader busy 20 frames", "--loader-busy 2:20 --queue-burst-at 30", 21, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play("", "--frames 70 --level-at 2 --queue-burst 30 " + c.args);
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_EQ(s.One("queue_burst").Num("queued"), 30u);
        const rec::Event moved = s.One("queue_moved");
        EXPECT_GT(moved.Num("frame"), c.after);
        EXPECT_EQ(moved.Num("loads"), c.loads) << "every request waiting was served from the game's array first";
        EXPECT_EQ(moved.Num("count"), 0u);
        // All 30 files arrive in both rows, whether they were served before the move or after it,
        // and none is skipped.
        EXPECT_EQ(Loaded(s).size(), 30u);
        EXPECT_EQ(s.One("queue_end").Num("skipped"), 0u);
        EXPECT_EQ(QueueLines(s), 1);
        EXPECT_TRUE(s.Logged(kQueueLine));
    }
}

}  // namespace
