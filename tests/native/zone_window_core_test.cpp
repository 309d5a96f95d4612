// The zone window and the preloads without Windows: stream exceptions, the window's verdicts,
// the dump filter's order, the depth setter and report, the ring of gate load-sets and the
// level-1 sample points.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/zone_window_core.h"

namespace {

// Copies just the first count entries, so the tests compare whole std::string vectors by content
// and a missing, extra or reordered log line fails the comparison.
std::vector<std::string> Lines(const CoreLines& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.count; ++i) out.emplace_back(l.text[i]);
    return out;
}

// Feeds each name through the real tracking call instead of filling the table by hand, so names
// are filtered as they are in use: an indoor name passed here does not end up resident. The log
// lines go to a local and are dropped.
ZoneWindowState WindowOf(int depth, std::initializer_list<const char*> resident)
{
    ZoneWindowState w;
    w.depth = depth;
    CoreLines l;
    for (const char* r : resident) TrackResidentZoneCore(w, r, l);
    return w;
}

TEST(StreamExceptions, ParseMatchAndUselessAlone)
{
    StreamExceptions e;
    // Covers the parser's rules in one string: semicolon, comma and space all separate, the
    // extension is dropped, and the 26-letter name is cut to its first 23 characters.
    ParseStreamExceptions("l1z3.P3D;l1r4a, abcdefghijklmnopqrstuvwxyz", e);
    ASSERT_EQ(e.count, 3);
    EXPECT_STREQ(e.name[0], "l1z3");
    EXPECT_STREQ(e.name[2], "abcdefghijklmnopqrstuvw");
    // Matching ignores the directory, the letter case and the extension, because the engine's path
    // has all three while the stored entry is the bare lower-case name.
    EXPECT_TRUE(IsStreamExceptionCore(e, "art\\L1Z3.p3d"));
    EXPECT_TRUE(IsStreamExceptionCore(e, "l1r4a"));
    EXPECT_FALSE(IsStreamExceptionCore(e, "art\\l1r4b.p3d"));
    EXPECT_FALSE(IsStreamExceptionCore(StreamExceptions{}, "l1z3.p3d"));

    // With the other three arguments off, a filled list has nothing to make an exception from. The
    // next three lines switch on one argument at a time, and each alone makes the list useful. An
    // empty list is not reported as useless.
    EXPECT_TRUE(StreamExceptionsUseless(e, false, 0, 0));
    EXPECT_FALSE(StreamExceptionsUseless(e, true, 0, 0));
    EXPECT_FALSE(StreamExceptionsUseless(e, false, 2, 0));
    EXPECT_FALSE(StreamExceptionsUseless(e, false, 0, 1));
    EXPECT_FALSE(StreamExceptionsUseless(StreamExceptions{}, false, 0, 0));
}

TEST(WholeMapListing, ZonesThenRegionsLessExceptionsEachCutAtTheFirstMisfit)
{
    StreamExceptions e;
    ParseStreamExceptions("l1z3", e);
    const char* const zones[] = {"l1z1.p3d", "l1z3.p3d", "l1z2.p3d"};
    const char* const regions[] = {"l1r1.p3d", "l1r2.p3d"};
    WholeMapList list;
    // Left in the list on purpose: the build has to empty it first, or the count below would be 5
    // and this name would come first.
    AddWholeMapName(list, "stale.p3d");
    CoreLines l;
    // Three zones less the exception l1z3, plus two regions, gives 4. The skipped zone is the one
    // thing logged.
    EXPECT_EQ(BuildWholeMapListCore(list, zones, 3, regions, 2, e, l), 4);
    std::vector<std::string> names;
    for (int i = 0; i < list.count; ++i) names.emplace_back(list.text + list.offsets[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"l1z1.p3d", "l1z2.p3d", "l1r1.p3d", "l1r2.p3d"}));
    EXPECT_EQ(Lines(l), (std::vector<std::string>{"[zoneex] force-load skips 'l1z3.p3d' - it streams vanilla."}));

    // 4600 bytes of zone names: a long one ends the zone listing, the regions still fit.
    std::vector<std::string> big(46, std::string(99, 'z'));
    // The 46 names take 100 bytes each with their terminator, 4600 in all. This one needs 24 more
    // and does not fit. The next, a.p3d, needs just 6 and would fit, so it shows whether the zone
    // loop stops or merely skips.
    big.push_back("l1z_too_long_to_fit.p3d");
    big.push_back("a.p3d");
    std::vector<const char*> bz;
    // The pointers refer to the strings inside big, so they are taken only after the last
    // push_back; a later reallocation could leave them dangling.
    for (auto& b : big) bz.push_back(b.c_str());
    const char* const small[] = {"r.p3d", "s.p3d"};
    CoreLines l2;
    // 47 is the 46 long names plus r.p3d, which ends at byte 4606. s.p3d would end at 4612 and is
    // cut.
    EXPECT_EQ(BuildWholeMapListCore(list, bz.data(), static_cast<int>(bz.size()), small, 2, StreamExceptions{}, l2), 47);
    // r.p3d is as long as a.p3d, so finding it at index 46 proves that the zone pass ended at its
    // first misfit and that the region pass still ran afterwards.
    EXPECT_STREQ(list.text + list.offsets[46], "r.p3d");
}

TEST(ZonePinRequest, PinsOfTheLevelAndInjectLines)
{
    ZonePin pins[kMaxZonePins];
    // A pin counts for the level in its own name unless an @ suffix names another. For level 1
    // that selects l3z2@1, l1z6 and l4z4@1, while l2z1 stays out.
    const int n = ParseZonePins("l3z2@1 l1z6 l2z1 l4z4@1", pins);
    WholeMapList list;
    CoreLines l;
    // The argument after the level is the keep-list size quoted in the [inject] lines. Those lines
    // appear for foreign zones only, so l1z6 shows up just in the [pin] total.
    EXPECT_EQ(CollectPinRequest(pins, n, '1', 1, list, l), 3);
    std::vector<std::string> names;
    for (int i = 0; i < list.count; ++i) names.emplace_back(list.text + list.offsets[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"l3z2.p3d", "l1z6.p3d", "l4z4.p3d"}));
    EXPECT_EQ(Lines(l), (std::vector<std::string>{
                            "[inject] level 1: loading foreign zone 'l3z2.p3d' (keep-list has 1 entity).",
                            "[inject] level 1: loading foreign zone 'l4z4.p3d' (keep-list has 1 entity).",
                            "[pin] level 1: requesting 3 pinned zone file(s); they will be held resident for the level.",
                        }));
    CoreLines none;
    // No pin belongs to level 5, so the result is 0 and nothing is logged, not even a total of
    // zero.
    EXPECT_EQ(CollectPinRequest(pins, n, '5', 0, list, none), 0);
    EXPECT_EQ(none.count, 0);
    CoreLines two;
    CollectPinRequest(pins, n, '1', 2, list, two);
    EXPECT_NE(std::string(two.text[0]).find("(keep-list has 2 entities)"), std::string::npos);
}

// At depth 2 a file's dump is refused twice and let through on the third request. The first
// refusal takes the file into the held table; the third request releases it and removes it from
// both the held and the resident table.
TEST(ZoneWindow, DepthTwoRefusesTwiceThenDumps)
{
    ZoneWindowState w = WindowOf(2, {"art\\l1z1.p3d", "art\\l1z2.p3d", "art\\l1i1.p3d"});
    EXPECT_EQ(w.residentCount, 2);  // only outdoor zone names
    StreamExceptions none;
    CoreLines l;
    EXPECT_TRUE(WindowRefusesDump(w, "art\\l1z1.p3d", none, nullptr, 0, l));
    EXPECT_TRUE(WindowRefusesDump(w, "art\\l1z1.p3d", none, nullptr, 0, l));
    EXPECT_FALSE(WindowRefusesDump(w, "art\\l1z1.p3d", none, nullptr, 0, l));
    // Taken counts files, not refusals: two refusals of one file still give 1.
    EXPECT_EQ(w.taken, 1);
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(w.heldCount, 0);
    EXPECT_FALSE(IsResidentZone(w, "l1z1.p3d"));
    EXPECT_TRUE(IsResidentZone(w, "l1z2.p3d"));
    // Not resident, not outdoor: never refused.
    EXPECT_FALSE(WindowRefusesDump(w, "art\\l1z6.p3d", none, nullptr, 0, l));
    EXPECT_FALSE(WindowRefusesDump(w, "art\\l1i1.p3d", none, nullptr, 0, l));
    EXPECT_EQ(l.count, 0);
}

// The window steps aside in two different ways. An exception is let go at the first request and
// leaves the resident table. A pinned zone is not taken either, but there false only means that
// the window has no say; ShouldRefuseDumpCore still refuses it under the pin rule.
TEST(ZoneWindow, ExceptionDumpedAtOnceAndPinsLeftToTheirRule)
{
    StreamExceptions e;
    ParseStreamExceptions("l1z3", e);
    ZonePin pins[kMaxZonePins];
    const int n = ParseZonePins("l1z4", pins);
    ZoneWindowState w = WindowOf(2, {"l1z3.p3d", "l1z4.p3d"});
    CoreLines l;
    EXPECT_FALSE(WindowRefusesDump(w, "art\\l1z3.p3d", e, pins, n, l));
    EXPECT_FALSE(IsResidentZone(w, "l1z3"));
    EXPECT_FALSE(WindowRefusesDump(w, "art\\l1z4.p3d", e, pins, n, l));
    EXPECT_EQ(w.taken, 0);
}

TEST(ZoneWindow, LoweredToZeroReleasesHeldFilesAtTheirNextRequest)
{
    ZoneWindowState w = WindowOf(2, {"l1z1", "l1z2", "l1z3"});
    StreamExceptions none;
    CoreLines l;
    // One refusal each, so both files are held with a refusal still to come at depth 2. l1z3 is
    // resident but not held.
    for (const char* f : {"l1z1.p3d", "l1z2.p3d"}) ASSERT_TRUE(WindowRefusesDump(w, f, none, nullptr, 0, l));
    CoreLines set;
    // The setter changes the depth and leaves the held table alone. Files leave it one by one as
    // the engine asks again, which is why heldCount steps 2, 1, 0 below.
    ASSERT_TRUE(SetZoneWindowDepthCore(w, 0, false, set));
    EXPECT_EQ(Lines(set), (std::vector<std::string>{"[zonewin] depth 2 -> 0. The 2 file(s) still held will be released "
                                                    "as the engine next asks to dump them."}));
    EXPECT_FALSE(WindowRefusesDump(w, "l1z1.p3d", none, nullptr, 0, l));
    EXPECT_EQ(w.heldCount, 1);
    EXPECT_FALSE(WindowRefusesDump(w, "l1z2.p3d", none, nullptr, 0, l));
    EXPECT_FALSE(WindowRefusesDump(w, "l1z3.p3d", none, nullptr, 0, l));  // depth 0: not taken
    EXPECT_EQ(w.heldCount, 0);
    // l1z3 went through without having been held, so it leaves the resident table but does not
    // count as released.
    EXPECT_EQ(w.released, 2);
    EXPECT_EQ(w.residentCount, 0);
}

TEST(ZoneWindow, FullTablesReportOnce)
{
    ZoneWindowState w;
    w.depth = 1;
    CoreLines l;
    // Numbers 0 to 23 fill the 24 places; 24 and 25 do not fit. Both add to overflows, but only
    // the first is logged, so a long session does not repeat the message.
    for (int i = 0; i < 26; ++i) TrackResidentZoneCore(w, ("art\\l1z" + std::to_string(i) + ".p3d").c_str(), l);
    EXPECT_EQ(w.residentCount, kWinMaxHold);
    EXPECT_EQ(w.overflows, 2);
    EXPECT_EQ(Lines(l), (std::vector<std::string>{"[zonewin] RESIDENT TABLE FULL at 24 - 'l1z24.p3d' untracked, so a "
                                                  "dump of it will not be deferred. Raise WIN_MAXHOLD."}));
    StreamExceptions none;
    CoreLines h;
    // At depth 1 the first request for each file is refused, which puts all 24 in the held table
    // and fills it exactly, with no overflow yet.
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(WindowRefusesDump(w, ("l1z" + std::to_string(i)).c_str(), none, nullptr, 0, h));
    EXPECT_EQ(h.count, 0);
    // A 25th that is resident cannot be: the resident table only holds 24, so refill it.
    ClearZoneWindowTables(w);
    EXPECT_EQ(w.heldCount, 0);
    for (int i = 0; i < 24; ++i) {
        TrackResidentZoneCore(w, ("l1r" + std::to_string(i)).c_str(), l);
        ASSERT_TRUE(WindowRefusesDump(w, ("l1r" + std::to_string(i)).c_str(), none, nullptr, 0, h));
    }
    // Held table full: the held files are tracked resident too; a 25th resident one dumps on schedule.
    w.residentCount = 0;
    // Resetting the resident count by hand makes room for two new names while the held table stays
    // full, a state the normal calls above do not reach.
    TrackResidentZoneCore(w, "l1z99.p3d", l);
    TrackResidentZoneCore(w, "l1z98.p3d", l);
    // With no place to hold it, the file is let go at once instead of being refused without a
    // record. The second one does the same without a second message.
    EXPECT_FALSE(WindowRefusesDump(w, "l1z99.p3d", none, nullptr, 0, h));
    EXPECT_FALSE(WindowRefusesDump(w, "l1z98.p3d", none, nullptr, 0, h));
    EXPECT_EQ(Lines(h), (std::vector<std::string>{"[zonewin] HOLD TABLE FULL at 24 - 'l1z99.p3d' dumps on schedule."}));
    // Two overflows from the resident table and two from the held table. Clearing the tables in
    // between did not reset the counter.
    EXPECT_EQ(w.overflows, 4);
}

// Pins the precedence: the window decides first, then the by-name rule, then the pins. The reason
// returned is that of the first rule to refuse, so l1z6, although pinned, gives ByName when that
// rule is on and Pin when it is off.
TEST(DumpFilter, OrderWindowByNamePins)
{
    StreamExceptions e;
    ParseStreamExceptions("l1z3", e);
    ZonePin pins[kMaxZonePins];
    const int n = ParseZonePins("l1z6 l3z2@1", pins);
    struct Case {
        const char* name;
        int depth;
        bool byName, foreign;
        const char* file;
        DumpRefusal want;
    } cases[] = {
        {"window first", 1, true, false, "art\\l1z1.p3d", DumpRefusal::Window},
        {"by name without window", 0, true, false, "art\\l1z1.p3d", DumpRefusal::ByName},
        {"exception streams under by name", 0, true, false, "art\\l1z3.p3d", DumpRefusal::None},
        {"indoor file passes by name", 0, true, false, "art\\l1i1.p3d", DumpRefusal::None},
        {"pinned outdoor under by name", 0, true, false, "art\\l1z6.p3d", DumpRefusal::ByName},
        {"pin without by name", 1, false, false, "art\\l1z6.p3d", DumpRefusal::Pin},
        {"foreign pin", 0, false, false, "l3z2.p3d", DumpRefusal::Pin},
        {"another mod's world: no pin refusal", 0, false, true, "art\\l1z6.p3d", DumpRefusal::None},
        {"nothing on", 0, false, false, "art\\l1z1.p3d", DumpRefusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, since a refusal changes the tables and would alter the next
        // verdict. l1z1, l1z3 and l1z6 are resident so that the window has the chance to act on
        // them.
        ZoneWindowState w = WindowOf(c.depth, {"l1z1", "l1z3", "l1z6"});
        DumpFilterContext ctx;
        ctx.byName = c.byName;
        ctx.exceptions = &e;
        ctx.pins = pins;
        ctx.pinCount = n;
        ctx.foreignWorld = c.foreign;
        CoreLines l;
        EXPECT_EQ(ShouldRefuseDumpCore(w, c.file, ctx, l), c.want);
    }
    ZoneWindowState w;
    CoreLines l;
    // A null file name is not refused, even with a default context that has no exceptions or pins
    // set.
    EXPECT_EQ(ShouldRefuseDumpCore(w, nullptr, DumpFilterContext{}, l), DumpRefusal::None);
}

TEST(DumpFilter, BurstsAreDumpsMoreThan250msApart)
{
    ZoneWindowState w = WindowOf(1, {"l1z1", "l1z2"});
    DumpFilterContext c;
    c.diag = true;
    c.playerX = 12.4f;
    c.playerZ = -7.6f;
    std::vector<std::string> log;
    // The gap is measured from the previous dump, not from the start of the burst. 1350 is 250
    // after 1100, which is not more than 250, so it stays in burst 1 although 350 past its start.
    // 1601 is 251 after 1350 and opens burst 2.
    for (uint32_t t : {1000u, 1100u, 1350u, 1601u, 1700u}) {
        c.now = t;
        CoreLines l;
        ShouldRefuseDumpCore(w, "l1z1.p3d", c, l);
        for (auto& s : Lines(l)) log.push_back(s);
    }
    EXPECT_EQ(w.bursts, 2);
    ASSERT_EQ(log.size(), 2u);
    // The line shows the tables before this request is handled: l1z1 is still resident and not yet
    // held. The position is rounded to the nearest whole number, 12.4 to 12 and -7.6 to -8.
    EXPECT_EQ(log[0], "[zonewin] burst 1 @(12,-8): resident[2] = l1z1 l1z2 | held[0] = -");
    // The request at 1100 was the second for l1z1 at depth 1, so it was released there and only
    // l1z2 remains.
    EXPECT_EQ(log[1], "[zonewin] burst 2 @(12,-8): resident[1] = l1z2 | held[0] = -");
}

TEST(ZoneWindow, DepthSetterInstallAndReport)
{
    ZoneWindowState w;
    CoreLines l;
    // The result tells whether the depth changed. It is false when keep-all blocks a non-zero
    // depth, with a line that says so, and false without a line when the depth is already the one
    // asked for.
    EXPECT_FALSE(SetZoneWindowDepthCore(w, 2, true, l));
    EXPECT_EQ(Lines(l), (std::vector<std::string>{"[zonewin] depth 2 ignored - keep_all_zones holds every zone."}));
    CoreLines s;
    // 7 is above the range and is clamped to 3; the log gives the depth in force, not the one
    // requested.
    EXPECT_TRUE(SetZoneWindowDepthCore(w, 7, false, s));
    EXPECT_EQ(w.depth, 3);
    EXPECT_EQ(Lines(s), (std::vector<std::string>{"[zonewin] depth 0 -> 3 (0 file(s) tracked resident)."}));
    CoreLines same;
    EXPECT_FALSE(SetZoneWindowDepthCore(w, 3, false, same));
    EXPECT_EQ(same.count, 0);
    CoreLines down;  // turning it off goes through under keep-all
    EXPECT_TRUE(SetZoneWindowDepthCore(w, 0, true, down));
    EXPECT_EQ(w.depth, 0);

    ZoneWindowState k;
    CoreLines i;
    // Installing follows the same keep-all rule as the setter: the depth stays 0 and the log says
    // why.
    InstallZoneWindowDepth(k, 2, true, i);
    EXPECT_EQ(k.depth, 0);
    EXPECT_NE(std::string(i.text[0]).find("zone_window=2 ignored - keep_all_zones"), std::string::npos);
    CoreLines j;
    InstallZoneWindowDepth(k, 2, false, j);
    EXPECT_EQ(k.depth, 2);
    EXPECT_NE(std::string(j.text[0]).find("Expect roughly 6 resident files"), std::string::npos);

    CoreLines r;
    ReportZoneWindow(k, r);
    EXPECT_EQ(r.count, 2);  // nothing was ever taken
    // Set by hand to a consistent end state: 3 taken is 2 released plus 1 still held. The refusals
    // per file in the text come from the depth.
    k.taken = 3;
    k.released = 2;
    k.heldCount = 1;
    k.bursts = 5;
    CoreLines r2;
    ReportZoneWindow(k, r2);
    EXPECT_EQ(Lines(r2), (std::vector<std::string>{"[zonewin] session: 3 file(s) taken into the window, 2 released after "
                                                   "2 refusal(s) each, 1 still held at exit, 0 overflow(s). Depth 2, 0 "
                                                   "file(s) resident now, 5 dump burst(s) seen."}));
    // Depth 0 silences the report even though the counters are not zero.
    k.depth = 0;
    CoreLines r3;
    ReportZoneWindow(k, r3);
    EXPECT_EQ(r3.count, 0);
}

TEST(Ring, TableSizes)
{
    const int sizes[] = {8, 11, 11, 13, 11, 11, 8};
    // Levels are passed as digit characters, hence the subtraction for the index. An unknown level
    // such as '8' gives an empty row, so callers can loop over size without a check of their own.
    for (char lv = '1'; lv <= '7'; ++lv) EXPECT_EQ(RingTable(lv).size, sizes[lv - '1']) << lv;
    EXPECT_EQ(RingTable('8').size, 0);
    EXPECT_STREQ(RingTable('4').sets[12], "l4r1 l4r2 l4z2 l4z3");
    EXPECT_STREQ(RingTable('3').sets[6], "l3r4 l3r5_dam l3z4 l3z5");
}

std::vector<std::string> Names(const WholeMapList& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.count; ++i) out.emplace_back(l.text + l.offsets[i]);
    return out;
}

TEST(Ring, ScoresAndNeighboursOfTheBestSets)
{
    // Level 1's index 4 (l1r3 l1r4a l1z3 l1z4) fits all four, no other set does.
    ZoneWindowState w = WindowOf(1, {"l1r3", "l1r4a", "l1z3", "l1z4"});
    const RingRow ring = RingTable('1');
    // A set scores one point for each of its names that is resident, and every set that reaches
    // the best score becomes a candidate.
    RingScore s = ScoreRing(ring, w, nullptr, 0);
    EXPECT_EQ(s.best, 4);
    ASSERT_EQ(s.candidateCount, 1);
    EXPECT_EQ(s.candidates[0], 4);
    WholeMapList list;
    StreamExceptions none;
    EXPECT_EQ(CollectRingNeighbours(ring, s, w, none, nullptr, 0, list), 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"l1r2.p3d", "l1z6.p3d"}));  // index 3's and 5's missing names

    // Index 0's neighbours are 1 and size - 1; exceptions and pins are never asked for.
    ZoneWindowState w0 = WindowOf(1, {"l1r1", "l1r2", "l1z1", "l1z2"});
    // The table is a ring, so with 8 sets index 0 lies next to 1 and 7. l1r4b is left out as an
    // exception and l1z3 as a pin.
    RingScore s0 = ScoreRing(ring, w0, nullptr, 0);
    ASSERT_EQ(s0.candidates[0], 0);
    StreamExceptions e;
    ParseStreamExceptions("l1r4b", e);
    ZonePin pins[kMaxZonePins];
    const int n = ParseZonePins("l1z3", pins);
    WholeMapList l0;
    CollectRingNeighbours(ring, s0, w0, e, pins, n, l0);
    EXPECT_EQ(Names(l0), (std::vector<std::string>{"l1r4a.p3d", "l1z4.p3d", "l1z6.p3d"}));

    // A pinned resident name does not score.
    ZonePin p2[kMaxZonePins];
    const int n2 = ParseZonePins("l1r3 l1r4a l1z3", p2);
    // A pinned file stays resident wherever the player is, so it says nothing about the position.
    // With three of the four names pinned, l1z4 alone scores and five sets tie at 1.
    RingScore sp = ScoreRing(ring, w, p2, n2);
    EXPECT_EQ(sp.best, 1);  // only l1z4 counts: sets 3 to 7
    EXPECT_EQ(sp.candidateCount, 5);
    EXPECT_EQ(sp.candidates[0], 3);
}

TEST(Ring, NothingFitsRetriesEightTimesThenGivesUp)
{
    ZoneWindowState w = WindowOf(1, {"l2z1"});
    RingPreloadState r;
    ArmRingPreload(r, '1');
    StreamExceptions none;
    WholeMapList list;
    int ticks = 0, runs = 0;
    std::vector<int> runAt;
    std::vector<std::string> log;
    RingOutcome last = RingOutcome::Nothing;
    // Runs on far past the last attempt, which falls at 240 + 8 * 180 = 1680, so a preload that
    // kept firing after giving up would raise the run count above 9.
    for (; ticks < 5000; ++ticks) {
        if (!TickRingPreload(r)) continue;
        ++runs;
        runAt.push_back(ticks + 1);
        CoreLines l;
        // A run that finds no fit arms the next try itself; the loop only ticks. Nine attempts log
        // two lines, the first and the last, and the ones between are silent.
        last = RunRingPreload(r, w, none, nullptr, 0, list, l);
        for (auto& s : Lines(l)) log.push_back(s);
    }
    EXPECT_EQ(runs, 9);
    EXPECT_EQ(last, RingOutcome::GaveUp);
    EXPECT_EQ(runAt.front(), 240);
    for (size_t i = 1; i < runAt.size(); ++i) EXPECT_EQ(runAt[i] - runAt[i - 1], 180);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[ringpre] only 1 file(s) resident so far - too few to place on L1's ring. Waiting for the spawn set.");
    EXPECT_EQ(log[1], "[ringpre] gave up after 9 attempts with 1 resident file(s) on L1. The window still widens as you "
                      "drive, just without the head start.");
}

TEST(Ring, RunLogsTheRequestAndAmbiguity)
{
    // l1z4 and l1z6 are in sets 5, 6 and 7: three candidates, the first two used: the
    // neighbours 4 and 6 of set 5, then 5 and 7 of set 6.
    ZoneWindowState w = WindowOf(2, {"l1z4", "l1z6"});
    RingPreloadState r;
    ArmRingPreload(r, '1');
    StreamExceptions none;
    WholeMapList list;
    AddWholeMapName(list, "stale.p3d");  // the run starts from an empty list
    CoreLines l;
    // Set 4 comes first and gives l1r3, l1r4a and l1z3, since its fourth name l1z4 is resident.
    // Names already listed or resident are not added again, which leaves five files.
    EXPECT_EQ(RunRingPreload(r, w, none, nullptr, 0, list, l), RingOutcome::Request);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"l1r3.p3d", "l1r4a.p3d", "l1z3.p3d", "l1r6.p3d", "l1r4b.p3d"}));
    ASSERT_EQ(l.count, 2);
    EXPECT_STREQ(l.text[0], "[ringpre] L1 depth 2: 3 candidate position(s) on a ring of 8 (best is index 5), requesting 5 "
                            "neighbour file(s): l1r3.p3d l1r4a.p3d l1z3.p3d l1r6.p3d l1r4b.p3d");
    EXPECT_NE(std::string(l.text[1]).find("AMBIGUOUS - 3 sets fit"), std::string::npos);

    // Sets 5 and 6 of level 7 fit; their neighbours are resident but for l7r1, an exception.
    ZoneWindowState full = WindowOf(1, {"l7r6", "l7z6", "l7z7", "l7r7", "l7z1"});
    StreamExceptions e;
    ParseStreamExceptions("l7r1", e);
    RingPreloadState r7;
    ArmRingPreload(r7, '7');
    CoreLines l7;
    // The list still holds the five names of the run above and has to come back empty. l7r1 is not
    // resident, but as an exception it is not requested, so the outcome is the same as if it were.
    EXPECT_EQ(RunRingPreload(r7, full, e, nullptr, 0, list, l7), RingOutcome::AllResident);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(Lines(l7), (std::vector<std::string>{"[ringpre] L7 ring index 5: neighbours already resident, nothing to request."}));
}

TEST(L1Preload, NearestSampleAndSettle)
{
    EXPECT_EQ(NearestL1Zone(220, -178), 0);
    EXPECT_EQ(NearestL1Zone(-351, 243), 4);
    // Squared distances are 137² + 202² = 59573 against 289² + 262² = 152165, so zone 4 wins
    // clearly.
    EXPECT_EQ(NearestL1Zone(-100, 100), 4);  // (-237, 302) beats (189, -162)
    EXPECT_EQ(NearestL1Zone(0, -100), 0);
    EXPECT_EQ(NearestL1Zone(400, -20), 0);  // (407, -29)
    // The zone number is an index into the level-1 table, not the digit in the file name: 4 stands
    // for l1z6.
    EXPECT_STREQ(L1ZoneName(4), "l1z6");
    const char* const* names = nullptr;
    // Returns the count and points names at the neighbour list. The next call points it elsewhere,
    // so each list is read before the following lookup.
    ASSERT_EQ(L1Neighbours(0, &names), 6);
    EXPECT_STREQ(names[5], "l1r7");
    ASSERT_EQ(L1Neighbours(4, &names), 5);
    EXPECT_STREQ(names[0], "l1z4");

    L1PreloadState s;
    ResetL1Preload(s);
    std::vector<std::pair<uint32_t, int>> asked;
    // 60 ticks a second: the camera at a zone-0 sample for 10 s, then at a zone-4 sample.
    for (uint32_t t = 0; t < 20000; t += 16) {
        const int zone = t < 10000 ? NearestL1Zone(404, 102) : NearestL1Zone(-245, 249);
        // Called every tick, but a sample is taken only about once a second, and a zone settles
        // when two samples in a row agree.
        if (L1SampleDue(s, t)) NoteL1Sample(s, zone, t);
        const bool busy = t >= 10000 && t < 15000;  // the loader busy for a while after the move
        // A negative result means nothing is due. After the move, zone 4 settles at about 11 s and
        // would be asked for at about 14 s, but the loader is busy until 15 s. The request has to
        // wait, not be lost, and each settled zone is asked for once.
        const int due = L1RequestDue(s, t, busy);
        if (due >= 0) asked.push_back({t, due});
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].second, 0);
    // First sighting at 0, settled at the second (1000), asked 3 s later.
    EXPECT_GE(asked[0].first, 4000u);
    EXPECT_LT(asked[0].first, 4100u);
    EXPECT_EQ(asked[1].second, 4);
    EXPECT_GE(asked[1].first, 15000u);

    // Not consecutive: a zone seen once between two others never settles.
    L1PreloadState c;
    ResetL1Preload(c);
    // Two samples in a row settle zone 0. The following 4, 0, 4 never repeats a zone back to back,
    // so the settled zone stays 0, as when the camera sways across a border.
    NoteL1Sample(c, 0, 0);
    NoteL1Sample(c, 0, 1000);
    NoteL1Sample(c, 4, 2000);
    NoteL1Sample(c, 0, 3000);
    NoteL1Sample(c, 4, 4000);
    EXPECT_EQ(c.settled, 0);
}

}  // namespace
