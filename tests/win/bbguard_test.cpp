// The billboard guard in the stand-in host with the real DLL: the batch slots' capacity, full
// slots, freed owners and elements, NULL slots and another build's or mod's bytes, as the
// stand-in's record shows what its host code stored, walked, drew and met, and as veltra.log
// reports it. Without the guard each broken shape is the host's fault at its own address.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
// Ends in a newline because it is spliced between other ini lines; without it the next setting
// would run on into the hook's name.
constexpr char kOff[] = "hooks_off=BbGuard\n";

// One finished run, held as parsed copies, so the queries below need neither the host nor its
// directory.
struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    // rfind with position 0 can match only at the start of a line, so text further along does not
    // count. The result keeps log order, which lets tests index the first and the twelfth report.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Compares whole lines, so a changed count or a missing full stop fails; use Lines where part
    // of the text varies.
    bool Logged(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    // For tags that must occur once in a run. The check is non-fatal because this returns a value:
    // with no event the caller goes on with an empty one, and with several it gets the first, the
    // failure being noted either way.
    rec::Event One(const std::string& tag) const
    {
        const auto all = rec::WithTag(events, tag);
        EXPECT_EQ(all.size(), 1u) << tag;
        return all.empty() ? rec::Event{} : all[0];
    }
    // Picks the site snapshot taken at the given stage, "start" or "end". A missing snapshot is
    // reported as a failure here, so a comparison made on the empty event cannot pass unnoticed.
    rec::Event Sites(const char* stage) const
    {
        for (const auto& e : rec::WithTag(events, "bb_sites"))
            if (e.Get("stage") == stage) return e;
        ADD_FAILURE() << "no bb_sites " << stage;
        return {};
    }
    // A site counts as written when its recorded value differs between the two snapshots; what was
    // written there is not examined.
    bool Changed(const std::string& site) const { return Sites("start").Get(site) != Sites("end").Get(site); }
    std::optional<rec::Event> Fault() const { return rec::First(events, "fault"); }
};

// Neither the exit code nor a fault is checked here, since runs that are expected to fault also
// come through this function; each test asserts what it needs.
Session Play(const std::string& ini, const std::string& args, int frames = 3)
{
    harness::GameDir dir;
    // The case's ini text lands under the [debug] heading, after log=1 and before the harness's
    // own lines, so every fragment passed in must end with a newline.
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks));
    Session s;
    // The wait text holds spaces, hence the escaped quotes around it. The case's own options go
    // last on the command line.
    s.run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled + "\" --bb-batches --frames " +
                            std::to_string(frames) + " " + args,
                        60000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    // Record and log are both read before dir goes out of scope at the end of this function.
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

// Pads to eight upper-case digits to match how addresses are printed: 0x58E58E becomes 0058E58E.
std::string Hex8(unsigned long long v)
{
    char b[16];
    snprintf(b, sizeof b, "%08llX", v);
    return b;
}

// The names under which bb_sites records the patched places; a name added here must also be a key
// in that event, and be weighed in every unchanged list of the last test.
const char* const kSites[] = {"capacity", "quadcap", "owner", "flush", "purge", "append"};

// The summary line as the stand-in's tally says it must read.
std::string Summary(const Session& s, const std::string& firstClass = "")
{
    // Good reads are worked out as keys minus zero keys: 14 walks of 3 keys with one zero each
    // give 42 - 14 = 28 good and 14 BAD.
    const rec::Event t = s.One("bb_tally");
    unsigned long long purged = 0, skipped = 0;
    // What a walk had before it minus what it keyed is what the purge removed. The sum is
    // unsigned, so a walk with more keys than entries would wrap to a huge number and fail the
    // match.
    for (const auto& w : rec::WithTag(s.events, "bb_walk")) purged += w.Num("before") - w.Num("keys");
    // The 3 is the number of elements in the host's batch at each flush; if that changes, this
    // must follow. Two drawn means one skipped.
    for (const auto& f : rec::WithTag(s.events, "bb_flush")) skipped += 3 - f.Num("drawn");
    return "[bbguard] summary: " + std::to_string(purged) + " purged from batch, " + std::to_string(t.Num("keys") - t.Num("zero")) +
           " good / " + std::to_string(t.Num("zero")) + " BAD element reads, " + std::to_string(skipped) + " skipped at flush, " +
           std::to_string(t.Num("refused")) + " of " + std::to_string(t.Num("appends")) + " append(s) refused as NULL" +
           (firstClass.empty() ? "" : ", first bad element class: " + firstClass);
}

TEST(BbGuard, BatchSlotsTakeTheConfiguredCapacityOnlyThroughTheirOwnCall)
{
    const struct Case {
        const char* name;
        std::string ini, args;
        unsigned long long capacity;
        bool raisedLine, earlyLine;
        // Expected as the only line with that prefix, so a second report fails too.
        std::string slotLine;  // the report's batch-slot line, empty for none
    } cases[] = {
        {"the default 2048", "", "", 2048, true, false,
         "[bbguard] batch slots: 24 allocated at 2048 quads each (asked for 100 at the call)."},
        {"0 leaves retail's 100", "bb_quad_capacity=0\n", "", 100, false, false, ""},
        {"a manager built before the patch", "", "--bb-manager-early", 100, false, true, ""},
        {"below retail: the host's own value stands", "bb_quad_capacity=64\n", "", 100, false, false,
         "[bbguard] batch slots: 24 allocated at 100 quads each (asked for 100 at the call)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, c.args);
        EXPECT_EQ(s.run.exitCode, 0u);
        const rec::Event slots = s.One("bb_slots");
        EXPECT_EQ(slots.Num("capacity"), c.capacity);
        EXPECT_EQ(slots.Num("same"), 1u);
        EXPECT_EQ(slots.Num("manager"), 1u);
        // The size in the text is 24 slots x 2048 quads x 92 bytes = 4,521,984 bytes, or 4416 KB.
        EXPECT_EQ(s.Logged("[bbguard] billboard batch slots raised to 2048 quads each (retail 100; ~4416 KB for all 24 slots)."),
                  c.raisedLine);
        // The address comes from the host's own record, so the log has to name the manager the
        // host really built.
        EXPECT_EQ(s.Logged("[bbguard] billboard batch manager already built (" + Hex8(slots.Num("at")) +
                           ") before the capacity patch - slots stay at 100 this session."),
                  c.earlyLine);
        // At 0 no slot line is written at all, while 64 still gives one, reporting the 100 that
        // stands.
        EXPECT_EQ(s.Lines("[bbguard] batch slots:"),
                  c.slotLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.slotLine});
        // the five guards go in whatever the capacity
        for (const char* site : {"quadcap", "owner", "flush", "purge", "append"}) EXPECT_TRUE(s.Changed(site)) << site;
    }
}

TEST(BbGuard, AQuadPastAFullSlotIsDroppedInsteadOfWrittenPastTheList)
{
    const struct Case {
        const char* name;
        std::string ini;
        int quads;
        // Quads that landed inside the list: 130 into 100 stores 100 and drops 30, the figure the
        // log line must give.
        unsigned long long stored;
        const char* canary;
        // Empty only for the run without the guard, and the count check below relies on that to
        // tell the runs apart.
        std::string quadLine;
    } cases[] = {
        {"130 into 100", "bb_quad_capacity=0\n", 130, 100, "intact",
         "[bbguard] quad capacity: 30 billboard quad(s) DROPPED because a batch slot was full (capacity 100). Each one would "
         "have been a 92-byte write past the list - heap corruption, stretched sprites, and eventually the 0x58BE4D crash. "
         "Frequent drops mean far sprites go missing: the capacity itself wants raising."},
        {"130 into 2048", "", 130, 130, "intact",
         "[bbguard] quad capacity: no billboard batch slot ever filled this session, so nothing was dropped."},
        {"vanilla: 130 into 100", std::string("bb_quad_capacity=0\n") + kOff, 130, 100, "overwritten", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, "--bb-quads " + std::to_string(c.quads));
        const rec::Event q = s.One("bb_quads");
        EXPECT_EQ(q.Num("stored"), c.stored);
        EXPECT_EQ(q.Get("canary"), c.canary);
        // what the host's count says: a dropped quad was never committed
        EXPECT_EQ(q.Num("count"), c.quadLine.empty() ? static_cast<unsigned long long>(c.quads) : c.stored);
        EXPECT_EQ(s.Lines("[bbguard] quad capacity:"),
                  c.quadLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.quadLine});
    }
}

TEST(BbGuard, AFreedOwnerReadsAsAZeroKeyNamedOnceInFullThenCounted)
{
    // Must exceed 12, the number of bad entries named in full, so that the last two of the 14
    // exercise the silent counting.
    constexpr int kFrames = 14;
    const Session s = Play("", "--bb-dead-owner", kFrames);
    EXPECT_EQ(s.run.exitCode, 0u);
    EXPECT_FALSE(s.Fault());
    const rec::Event t = s.One("bb_tally");
    EXPECT_EQ(t.Num("zero"), static_cast<unsigned long long>(kFrames));  // one freed owner a walk
    // A zero key is still a key: the walk goes on past the freed owner and reads all three
    // entries.
    EXPECT_EQ(t.Num("keys"), 3ull * kFrames);
    const auto bad = s.Lines("[bbguard] BAD ENTRY #");
    // Fatal, because bad[0] and bad[11] are indexed below.
    ASSERT_EQ(bad.size(), 12u);
    EXPECT_NE(bad[0].find("container="), std::string::npos);
    EXPECT_NE(bad[0].find(" .?AVtBillboardBatch@@ count=3 idx=1 | elem="), std::string::npos) << bad[0];
    EXPECT_NE(bad[0].find(" .?AVtBillboardQuadGroup@@ | owner="), std::string::npos) << bad[0];
    EXPECT_NE(bad[0].find(" (no rtti / freed)  <-- owner pointer is not a readable object; substituting a zero key."),
              std::string::npos)
        << bad[0];
    EXPECT_EQ(bad[11].rfind("[bbguard] BAD ENTRY #12: ", 0), 0u);
    // one dump of the batch's three slots, before the first line
    const auto slots = s.Lines("[bbguard]   slot ");
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_NE(slots[0].find(".?AVStaticEntityDSG@@"), std::string::npos) << slots[0];
    // Entry 1 is the freed one, agreeing with idx=1 in the first bad entry; entry 0 still names
    // its owner's class.
    EXPECT_NE(slots[1].find("(no rtti / freed)"), std::string::npos) << slots[1];
    EXPECT_EQ(s.Lines("[bbguard] (further bad entries counted silently)").size(), 1u);
    // The class named is the element's, which is still readable; only its owner is gone.
    EXPECT_TRUE(s.Logged(Summary(s, ".?AVtBillboardQuadGroup@@")));
    // No slot was NULL in this run, so the append guard had nothing to refuse and the verdict must
    // claim no more than that.
    EXPECT_TRUE(s.Logged("[bbguard] " + std::to_string(t.Num("appends")) +
                         " append(s) all had a live slot, so the guard is installed and exercised but UNPROVEN - the fault "
                         "condition simply did not arise. A quiet session is not evidence that it is fixed."));
}

TEST(BbGuard, BrokenBatchesFaultWhereTheHostReadsThemUnlessGuarded)
{
    const struct Case {
        const char* name;
        const char* args;
        // Compared as eight hex digits with the fault event's address, so the run must stop at
        // this very instruction and not merely somewhere.
        unsigned long long faultAt;  // without the guard
    } cases[] = {
        {"freed owner: the key read", "--bb-dead-owner", 0x58E58E},
        {"freed element: the flush's method call", "--bb-dead-element", 0x58E08C},
        {"NULL slot: the set-up's write through 0x14", "--bb-null-slot", 0x58E1EB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session vanilla = Play(kOff, c.args, 2);
        const auto fault = vanilla.Fault();
        // Fatal because fault is dereferenced next; it also ends the test, leaving the remaining
        // cases unplayed.
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->Get("address"), Hex8(c.faultAt));
        // Same host options and frame count as the run above, so the guard is the only difference
        // between the two.
        const Session guarded = Play("", c.args, 2);
        EXPECT_EQ(guarded.run.exitCode, 0u);
        EXPECT_FALSE(guarded.Fault());
    }
}

TEST(BbGuard, AFreedElementIsSkippedAtTheFlushAndPurgedBeforeTheWalk)
{
    constexpr int kFrames = 3;
    const Session s = Play("", "--bb-dead-element", kFrames);
    EXPECT_EQ(s.run.exitCode, 0u);
    // One of the three elements is dead, so two are drawn and the rest of the flush still happens.
    for (const auto& f : rec::WithTag(s.events, "bb_flush")) EXPECT_EQ(f.Num("drawn"), 2u);
    for (const auto& w : rec::WithTag(s.events, "bb_walk")) {
        EXPECT_EQ(w.Num("before"), 3u);
        EXPECT_EQ(w.Num("keys"), 2u);   // the purge left two
        EXPECT_EQ(w.Num("after"), 3u);  // and the append committed one more
    }
    const auto flush = s.Lines("[bbguard] FLUSH skipped dead element #");
    // One report a frame; the count also shows that the flush guard really ran, which the loops
    // over events alone would not.
    ASSERT_EQ(flush.size(), static_cast<size_t>(kFrames));
    EXPECT_NE(flush[0].find(" vtbl=0BAD0000 (not an image vtable) - not drawing it."), std::string::npos) << flush[0];
    const auto purged = s.Lines("[bbguard] purged dead tBillboardQuadGroup ");
    ASSERT_EQ(purged.size(), static_cast<size_t>(kFrames));
    EXPECT_NE(purged[0].find(" (slot 1 of 3) before it was walked."), std::string::npos) << purged[0];
    // No first bad class is given: the purge takes the element out before the walk could read it.
    // Over three frames this comes to 3 purged and 3 skipped.
    EXPECT_TRUE(s.Logged(Summary(s)));
}

TEST(BbGuard, ANullSlotUnCommitsTheCountAndTheVerdictSaysSo)
{
    // The verdict text further down spells out "3 refused", so the two must change together.
    constexpr int kFrames = 3;
    const Session s = Play("", "--bb-null-slot", kFrames);
    EXPECT_EQ(s.run.exitCode, 0u);
    // A healthy walk ends at 4, three entries plus the one appended. Here the append is refused
    // and the count taken back, leaving 3.
    for (const auto& w : rec::WithTag(s.events, "bb_walk")) EXPECT_EQ(w.Num("after"), 3u);
    EXPECT_EQ(s.One("bb_tally").Num("refused"), static_cast<unsigned long long>(kFrames));
    EXPECT_TRUE(s.Logged(Summary(s)));
    EXPECT_TRUE(s.Logged("[bbguard] the 3 refused append(s) would each have been the crash at 0x58E1EB (NULL this, write to "
                         "0x14). Containment held, but the batch is still being left with a hole - root cause open."));
}

TEST(BbGuard, EachSiteAsAnotherBuildHasItLeavesItsGuardsOutAndTheOthersIn)
{
    // The lists show a chain: owner, flush, purge, append go in in that order, and a mismatch at
    // one leaves out that one and those after it. Capacity and quadcap each stand alone, so a
    // mismatch there costs only itself.
    const struct Case {
        const char* name;
        std::string ini, args;
        std::vector<std::string> unchanged;  // every other site is written
        // Empty means the log must hold no guard line whatever, as with hooks_off; bb_guard=0 by
        // contrast announces itself.
        std::string line;
    } cases[] = {
        {"capacity", "", "--alt-site capacity", {"capacity"},
         "[bbguard] billboard quad-capacity site mismatch at 0058E516 - batch slots stay at retail's 100 quads."},
        {"quad capacity", "", "--alt-site quadcap", {"quadcap"},
         "[bbguard] quad-capacity site mismatch at 0058D5AE - NOT installed, the billboard batch can still overflow its 100-quad "
         "slots."},
        {"owner", "", "--alt-site owner", {"owner", "flush", "purge", "append"},
         "[bbguard] signature mismatch at 0058E586 (+3); guard NOT installed, staying vanilla."},
        {"owner taken by another hook", "", "--bb-owner-hooked", {"owner", "flush", "purge", "append"},
         "[bbguard] signature mismatch at 0058E586 (+0); guard NOT installed, staying vanilla."},
        {"flush", "", "--alt-site flush", {"flush", "purge", "append"},
         "[bbguard] flush-site signature mismatch at 0058E08A (+1); flush guard NOT installed."},
        {"purge", "", "--alt-site purge", {"purge", "append"},
         "[bbguard] purge-site signature mismatch at 0058E550 (+1); purge NOT installed (the two consumer guards still apply)."},
        {"append", "", "--alt-site append", {"append"},
         "[bbguard] append-site signature mismatch at 0058E5D7 (+0); the NULL-slot guard is NOT installed, so 0x58E1EB can "
         "still be reached. The other three guards still apply."},
        {"hooks_off", kOff, "", {"capacity", "quadcap", "owner", "flush", "purge", "append"}, ""},
        {"bb_guard=0", "bb_guard=0\n", "", {"capacity", "quadcap", "owner", "flush", "purge", "append"},
         "[bbguard] disabled by bb_guard=0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = Play(c.ini, c.args, 2);
        EXPECT_EQ(s.run.exitCode, 0u);
        EXPECT_FALSE(s.Fault());
        // Checks both directions: a listed site must be untouched and an unlisted one written, so
        // a guard that goes in without its forerunner fails as well.
        for (const char* site : kSites) {
            bool kept = false;
            for (const auto& u : c.unchanged) kept = kept || u == site;
            EXPECT_EQ(s.Changed(site), !kept) << site;
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(s.Logged(c.line)) << c.line;
        } else {
            EXPECT_TRUE(s.Lines("[bbguard]").empty());
        }
        // the host's work as without the guard: every group drawn, every walk keyed and appended
        for (const auto& w : rec::WithTag(s.events, "bb_walk")) {
            EXPECT_EQ(w.Num("keys"), 3u);
            EXPECT_EQ(w.Num("after"), 4u);
        }
    }
    // with the append site never in, a quiet session is no proof
    const Session hooked = Play("", "--bb-owner-hooked", 2);
    EXPECT_TRUE(hooked.Logged("[bbguard] the append site NEVER RAN, so the guard is untested and a quiet session proves nothing "
                              "about it. If a crash at 0x58E1EB recurs, it arrived by some other route and this guard is not it."));
}

}  // namespace
