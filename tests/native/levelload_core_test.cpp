// The level-load rules without Windows: what the installer does for a set of keys, the
// summary line, the level digit, the loader's busy test and the loading-queue description.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/levelload_core.h"

namespace {

// Checks the functions of world/levelload_core.h by plain calls on values built in memory, so no
// game or hook is involved. The planning tests turn a set of keys into a plan, and the summary
// tests turn a status into one line of text. The level tests carry one tracker through a run of
// calls, where each result depends on the calls before it. The queue tests read entries through a
// callback into a fake ring of slots. No test shares state with another, but within a test a value
// is often changed step by step, so the order of its statements matters.
constexpr uint32_t kMiB = 1024 * 1024;

// residency_prepare 1, the default: force_load_all, keep_all_zones and draw_gate forced on.
LevelLoadKeys Residency()
{
    // Starts from the defaults, which ask for nothing: the "all off" row below expects an early
    // return for them.
    LevelLoadKeys k;
    k.forceLoadAll = k.keepAllZones = k.drawGate = true;
    return k;
}

TEST(LevelLoadPlan, WhatEachSetOfKeysInstalls)
{
    // The rows fill this by position, so a new field must go into each row at the same place. The
    // six flags are easily swapped without a compile error. The target is in bytes and the floor
    // in megabytes.
    struct Case {
        const char* name;
        LevelLoadKeys keys;
        bool early, guard, billboards, redirect, dump, chunks;
        uint32_t target, floorMb;
    };
    LevelLoadKeys heap48;
    heap48.zoneHeapMb = 48;
    // A copy with one more key, so a changed result can be laid to that key: hitchMs alone returns
    // early, but beside a 48 MB heap it brings in the redirect hook.
    LevelLoadKeys heap48Hitch = heap48;
    heap48Hitch.hitchMs = 50;
    LevelLoadKeys hitchOnly;
    hitchOnly.hitchMs = 50;
    LevelLoadKeys heap48EntCost = heap48;
    heap48EntCost.entCost = true;
    LevelLoadKeys profileOnly;
    profileOnly.loadProfile = true;
    LevelLoadKeys diag;
    diag.levelLoadDiag = true;
    LevelLoadKeys widen;
    widen.zoneGateWiden = 2;
    LevelLoadKeys lead;
    lead.zoneTriggerLead = 0.5f;
    LevelLoadKeys pins;
    pins.zonePinsListed = true;
    LevelLoadKeys pinsPreload = pins;
    pinsPreload.zonePreload = true;
    LevelLoadKeys keep40;
    keep40.keepAllZones = true;
    keep40.zoneHeapMb = 40;
    // Pairs with keep40 to bracket the least size accepted with keepAllZones: 40 MB stands as
    // asked and leaves the floor at 0, while 31 MB is too small and becomes 64 MB.
    LevelLoadKeys keep31 = keep40;
    keep31.zoneHeapMb = 31;
    LevelLoadKeys slots;
    slots.loadListSlots = 8;
    LevelLoadKeys pinText;
    // Keys written but with no entry parsed are enough to prevent the early return, yet they hook
    // nothing; the parsed flag added in the next case brings in the chunk hook.
    pinText.pinEntitiesWritten = true;
    LevelLoadKeys pinEntities = pinText;
    pinEntities.pinEntitiesListed = true;
    // Point pins alone: the hold's hooks go in, and the zone-file loads name the level they hold on.
    LevelLoadKeys points;
    points.pinPointsListed = true;
    LevelLoadKeys keepAndGate;
    keepAndGate.keepAllZones = keepAndGate.drawGate = true;
    // The draw gate alone: it hears the zone-file loads and tags the entities they bring.
    LevelLoadKeys gateOnly;
    gateOnly.drawGate = true;
    LevelLoadKeys keepExcept;
    // Exceptions count only beside keepAllZones, where they switch the dump filter on. Alone they
    // leave the plan at its early return.
    keepExcept.keepAllZones = keepExcept.streamExceptionsListed = true;
    LevelLoadKeys exceptOnly;
    exceptOnly.streamExceptionsListed = true;
    LevelLoadKeys window;
    window.zoneWindowDepth = 1;
    window.levelLoadDiag = true;
    // The window alone: it needs the zone-file loads to know what is resident, and the filter.
    LevelLoadKeys windowAlone;
    windowAlone.zoneWindowDepth = 2;

    // In the last two columns, a target with floor 0 is the size the key asked for, and 64 MB with
    // floor 64 is a size supplied by the floor. An early return goes with a target of 0, but it
    // does not mean an empty plan: load_profile alone returns early and still sets billboards.
    const Case cases[] = {
        {"all off", LevelLoadKeys{}, true, false, false, false, false, false, 0, 0},
        {"residency_prepare", Residency(), false, true, false, true, true, true, 64 * kMiB, 64},
        {"zone_heap_mb 48", heap48, false, false, false, false, false, false, 48 * kMiB, 0},
        {"zone_heap_mb 48 and hitch_ms", heap48Hitch, false, false, false, true, false, false, 48 * kMiB, 0},
        {"zone_heap_mb 48 and ent_cost", heap48EntCost, false, false, false, true, false, true, 48 * kMiB, 0},
        {"hitch_ms alone streams nothing", hitchOnly, true, false, false, false, false, false, 0, 0},
        {"load_profile alone", profileOnly, true, false, true, false, false, false, 0, 0},
        {"level_load_diag", diag, false, false, false, true, false, false, 0, 0},
        // Their level change comes from the zone-file loads.
        {"zone_gate_widen", widen, false, false, false, true, false, false, 64 * kMiB, 64},
        {"zone_trigger_lead", lead, false, false, false, true, false, false, 64 * kMiB, 64},
        {"pins alone", pins, false, false, false, true, true, false, 0, 0},
        {"pins with preload", pinsPreload, false, false, false, true, true, false, 64 * kMiB, 64},
        {"keep_all_zones at 40 MB", keep40, false, true, false, false, false, false, 40 * kMiB, 0},
        {"keep_all_zones at 31 MB", keep31, false, true, false, false, false, false, 64 * kMiB, 64},
        {"eight load-list slots", slots, false, false, false, false, false, false, 64 * kMiB, 64},
        {"pin_entities written, none parsed", pinText, false, false, false, false, false, false, 0, 0},
        {"pin entities parsed", pinEntities, false, false, false, false, false, true, 0, 0},
        {"point pins alone", points, false, false, false, true, false, false, 0, 0},
        {"keep_all_zones and draw_gate", keepAndGate, false, true, false, true, true, true, 64 * kMiB, 64},
        {"draw_gate alone", gateOnly, false, false, false, true, false, true, 0, 0},
        {"keep_all_zones with stream exceptions", keepExcept, false, true, false, false, true, false, 64 * kMiB, 64},
        {"stream exceptions alone", exceptOnly, true, false, false, false, false, false, 0, 0},
        {"the zone window", window, false, false, false, true, true, false, 0, 0},
        {"the zone window alone", windowAlone, false, false, false, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The checks below are the same lines for every row, so the name is what tells which row
        // failed.
        SCOPED_TRACE(c.name);
        const LevelLoadPlan p = PlanLevelLoad(c.keys);
        EXPECT_EQ(p.earlyReturn, c.early);
        EXPECT_EQ(p.nullOwnerGuard, c.guard);
        EXPECT_EQ(p.billboards, c.billboards);
        EXPECT_EQ(p.hookRedirect, c.redirect);
        EXPECT_EQ(p.dumpFilter, c.dump);
        EXPECT_EQ(p.hookChunks, c.chunks);
        EXPECT_EQ(p.heapTarget, c.target);
        EXPECT_EQ(p.heapFloorMb, c.floorMb);
        EXPECT_FALSE(p.heapRefused);
    }
}

TEST(LevelLoadPlan, PinsAloneGetA32MbFloorOnlyWhenTheyStreamSomething)
{
    LevelLoadKeys k;
    k.zonePinsListed = true;
    // The one difference from the "pins alone" row, which has no floor. A widen of 1 with pins
    // gives 32 MB, where a widen of 2 without pins gives 64 MB.
    k.zoneGateWiden = 1;
    const LevelLoadPlan p = PlanLevelLoad(k);
    EXPECT_EQ(p.heapFloorMb, 32u);
    EXPECT_EQ(p.heapTarget, 32 * kMiB);
}

// The size is multiplied by 1048576 and must stay below 2^32. 4095 gives 4293918720, which fits. A
// wrapped product could not be told from a real size: 4096 would become 0, as if no heap were
// asked for, and 2147483647 would become the same bytes as 4095. Zero and negative sizes are not
// refused; they count as no request.
TEST(LevelLoadPlan, AZoneHeapWhoseBytesDoNotFit32BitsIsRefused)
{
    const struct {
        int32_t mb;
        bool refused;
        uint32_t target;
    } cases[] = {
        {4095, false, 4095u * kMiB},  // 0xFFF00000
        {4096, true, 0},              // 2^32 exactly
        {2147483647, true, 0},
        {1, false, kMiB},
        {0, false, 0},
        {-48, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mb);
        LevelLoadKeys k;
        k.zoneHeapMb = c.mb;
        const LevelLoadPlan p = PlanLevelLoad(k);
        EXPECT_EQ(p.heapRefused, c.refused);
        EXPECT_EQ(p.heapTarget, c.target);
        // The heap size is the only key set here, so without a target there is nothing to install,
        // whether the size was refused or never asked for.
        EXPECT_EQ(p.earlyReturn, c.target == 0);
    }
    // a refused size under a residency feature takes the floor
    LevelLoadKeys k = Residency();
    // The refusal stays marked in the plan even though the floor then supplies a target, so both
    // must be checked.
    k.zoneHeapMb = 5000;
    const LevelLoadPlan p = PlanLevelLoad(k);
    EXPECT_TRUE(p.heapRefused);
    EXPECT_EQ(p.heapTarget, 64 * kMiB);
}

TEST(LevelLoadPlan, ForceLoadWithoutKeepingIsWarnedAbout)
{
    LevelLoadKeys k;
    k.forceLoadAll = true;
    EXPECT_TRUE(PlanLevelLoad(k).warnForceWithoutKeep);
    k.keepAllZones = true;
    EXPECT_FALSE(PlanLevelLoad(k).warnForceWithoutKeep);
}

std::string Summary(const LevelLoadStatus& s)
{
    char line[512];
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_GT(FormatLevelLoadSummary(line, sizeof line, s), 0);
    return line;
}

// The redirect hook has three outcomes made of two flags: not attempted reads "skipped", attempted
// and hooked reads "ok", attempted but not hooked reads "FAIL". CreateHeap has one flag and so no
// "skipped".
TEST(LevelLoadSummary, SaysWhetherRedirectChunksWasAttemptedWhicheverKeyAskedForIt)
{
    LevelLoadStatus s;
    s.createHeapHooked = true;
    s.heapTarget = 48 * kMiB;
    EXPECT_EQ(Summary(s),
              "[levelload] CreateHeap hook ok; RedirectChunks hook skipped; zone-heap enlarge=ON (target=48 MB); load-list "
              "pool=off (7 slots); mid-game zone-dump=off; zone-pin=off; chunk-hook=off; force-load-all=off; diag=0");
    s.redirectAttempted = true;
    s.redirectHooked = true;
    EXPECT_NE(Summary(s).find("RedirectChunks hook ok;"), std::string::npos);
    // redirectAttempted is still true from the step above, which is why this reads as a failure
    // and not as skipped.
    s.redirectHooked = false;
    s.createHeapHooked = false;
    s.heapTarget = 0;
    // This text appears word for word after "zone-pin=", not after "mid-game zone-dump=", which
    // stays off.
    s.dumpFilter = "site mismatch (skipped)";
    s.chunkHook = "HOOK FAIL (sig mismatch)";
    s.forceLoadAll = true;
    s.diag = 1;
    EXPECT_EQ(Summary(s),
              "[levelload] CreateHeap hook FAIL (sig mismatch); RedirectChunks hook FAIL (sig mismatch); zone-heap "
              "enlarge=off (target=0 MB); load-list pool=off (7 slots); mid-game zone-dump=off; zone-pin=site mismatch "
              "(skipped); chunk-hook=HOOK FAIL (sig mismatch); force-load-all=ON; diag=1");
}

// An unknown number gives "?" and not null, so the result can go straight into a format string. 2
// and 12 lie just outside named numbers.
TEST(LevelLoadNames, AllocatorsByName)
{
    EXPECT_STREQ(AllocatorName(3), "PERSISTENT");
    EXPECT_STREQ(AllocatorName(7), "LEVEL_ZONE");
    EXPECT_STREQ(AllocatorName(11), "LEVEL_AUDIO");
    EXPECT_STREQ(AllocatorName(2), "?");
    EXPECT_STREQ(AllocatorName(12), "?");
    EXPECT_STREQ(AllocatorName(0xFFFFFFFFu), "?");
}

// The result is a character, '1' and not 1, or 0 for no level. The name must begin with "art\l" in
// lower case, with the digit at index 5. The name "art\l" ends exactly there, so the terminator is
// what gets read.
TEST(LevelDigit, OnlyTheHostsOwnZoneFilesNameALevel)
{
    const struct {
        const char* name;
        char digit;
    } cases[] = {
        {"art\\l1z1.p3d", '1'}, {"art\\l1z1", '1'}, {"art\\l7r2.p3d", '7'}, {"art\\l8z1.p3d", '8'},
        {"art\\l9z1.p3d", '9'}, {"art\\l0z1.p3d", 0},   {"art\\lxz1.p3d", 0},  {"art\\L1z1.p3d", 0},
        {"art\\int01.p3d", 0},  {"art\\frontend.p3d", 0}, {"l1z1.p3d", 0},     {"art\\l", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ZoneFileLevelDigit(c.name), c.digit) << c.name;
}

TEST(LevelDigit, TheCurrentLevelFollowsTheZoneFilesOfEachLevel)
{
    LevelTracker t;
    EXPECT_EQ(CurrentLevel(t), 0);
    EXPECT_TRUE(NoteZoneFile(t, "art\\l1z1.p3d"));
    EXPECT_EQ(CurrentLevel(t), 1);
    EXPECT_FALSE(NoteZoneFile(t, "art\\l1r2.p3d")) << "the same level";
    EXPECT_FALSE(NoteZoneFile(t, "art\\int03.p3d")) << "an interior names no level";
    EXPECT_FALSE(NoteZoneFile(t, "l2z1.p3d")) << "a bare name, as the system's own requests go";
    EXPECT_EQ(CurrentLevel(t), 1);

    // This hides the level but keeps the digit last seen. So the next l1 file returns false, as no
    // new level, and still makes level 1 current again.
    NoteLevelHeap(t);
    EXPECT_EQ(CurrentLevel(t), 0) << "from the level heap until its first zone file";
    EXPECT_FALSE(NoteZoneFile(t, "art\\l1z3.p3d")) << "the level seen before";
    EXPECT_EQ(CurrentLevel(t), 1);
    EXPECT_TRUE(NoteZoneFile(t, "art\\l3z1.p3d"));
    EXPECT_EQ(CurrentLevel(t), 3);

    // 8 and 9 are stored as digits and reported as a change, but only 1 to 7 count as a current
    // level.
    for (const char* beyond : {"art\\l8z1.p3d", "art\\l9z1.p3d"}) {
        EXPECT_TRUE(NoteZoneFile(t, beyond));
        EXPECT_EQ(t.digit, beyond[5]);
        EXPECT_EQ(CurrentLevel(t), 0) << beyond;
    }
    t.pinLevel = '4';
    EXPECT_EQ(CurrentLevel(t), 4) << "the pins' level when the zone files name none of 1 to 7";
    NoteZoneFile(t, "art\\l2z1.p3d");
    EXPECT_EQ(CurrentLevel(t), 2);
}

TEST(LevelDigit, TheFilePartFollowsTheLastFolder)
{
    EXPECT_STREQ(FilePart("art\\l1z1.p3d"), "l1z1.p3d");
    EXPECT_STREQ(FilePart("art/sub\\l2.p3d"), "l2.p3d");
    EXPECT_STREQ(FilePart("l3.p3d"), "l3.p3d");
    EXPECT_STREQ(FilePart("art\\"), "");
}

// Positions that differ are busy too, even with the flag clear. The test is for inequality, not
// order: in a ring, 199 and 0 are a wrapped queue with work left.
TEST(LoadingQueue, TheLoadingFlagAloneIsBusy)
{
    EXPECT_FALSE(LoaderBusy(0, 5, 5));
    EXPECT_TRUE(LoaderBusy(1, 5, 5));
    EXPECT_TRUE(LoaderBusy(0, 5, 6));
    EXPECT_TRUE(LoaderBusy(0, 199, 0));
}

// The sum must be taken in 64 bits and the remainder brought back above zero, since % keeps the
// sign in C++: -3 - 1 = -4 gives 196. At the extremes, 2147483647 + 3 gives slot 50 and the lowest
// int minus 1 gives 151.
TEST(LoadingQueue, SlotsWrapAtBothEnds)
{
    EXPECT_EQ(QueueSlot(0, -1, 200), 199u);
    EXPECT_EQ(QueueSlot(199, 1, 200), 0u);
    EXPECT_EQ(QueueSlot(205, 0, 200), 5u);
    EXPECT_EQ(QueueSlot(-3, -1, 200), 196u);
    EXPECT_EQ(QueueSlot(-401, 0, 200), 199u);
    EXPECT_EQ(QueueSlot(2147483647, 3, 200), static_cast<uint32_t>((2147483647LL + 3) % 200));
    EXPECT_EQ(QueueSlot(-2147483647 - 1, -1, 200), static_cast<uint32_t>(((-2147483648LL - 1) % 200 + 200) % 200));
}

// Stands in for the ring with entries of 148 bytes, each holding a name that contains its own slot
// number, so the output shows which slot was read.
struct FakeQueue {
    std::vector<std::vector<uint8_t>> entries;
    explicit FakeQueue(uint32_t n) : entries(n, std::vector<uint8_t>(148, 0))
    {
        for (uint32_t i = 0; i < n; ++i) Put(i, "art\\l1z" + std::to_string(i) + ".p3d");
    }
    void Put(uint32_t i, const std::string& text)
    {
        std::fill(entries[i].begin(), entries[i].end(), 0);
        // Text of 148 bytes or more fills the entry and leaves no terminator, a case the formatter
        // has to bear.
        memcpy(entries[i].data(), text.data(), std::min<size_t>(text.size(), 148));
    }
    static const uint8_t* Entry(const void* self, uint32_t slot)
    {
        // at() throws on a slot outside the ring, so an index that was not wrapped fails the test
        // instead of reading stray memory.
        return static_cast<const FakeQueue*>(self)->entries.at(slot).data();
    }
    std::string Describe(int32_t head, int32_t tail, uint8_t loading, int size = 1024) const
    {
        // Filled with 'x' so that the terminator has to come from the formatter and not from a
        // zeroed buffer.
        std::vector<char> out(static_cast<size_t>(size), 'x');
        QueueView q{head, tail, loading, static_cast<uint32_t>(entries.size()), Entry, this};
        FormatLoadingQueue(out.data(), size, q);
        return out.data();
    }
};

// Five entries are shown, from one before the head to three after it. The tail does not bound
// them: with head and tail both 0 the queue still lists all five.
TEST(LoadingQueue, TheDescriptionShowsTheEntriesAroundTheHead)
{
    FakeQueue q(200);
    EXPECT_EQ(q.Describe(10, 12, 1), "head 10 tail 12 loading 1; [9] 'art\\l1z9.p3d' [10 = head] 'art\\l1z10.p3d' [11] "
                                      "'art\\l1z11.p3d' [12] 'art\\l1z12.p3d' [13] 'art\\l1z13.p3d'");
    EXPECT_EQ(q.Describe(0, 0, 0), "head 0 tail 0 loading 0; [199] 'art\\l1z199.p3d' [0 = head] 'art\\l1z0.p3d' [1] "
                                    "'art\\l1z1.p3d' [2] 'art\\l1z2.p3d' [3] 'art\\l1z3.p3d'");
    // The header prints the head as given, while the slots use it wrapped: 398 and -2 both land on
    // 198.
    EXPECT_EQ(q.Describe(398, 7, 0), "head 398 tail 7 loading 0; [197] 'art\\l1z197.p3d' [198 = head] 'art\\l1z198.p3d' "
                                      "[199] 'art\\l1z199.p3d' [0] 'art\\l1z0.p3d' [1] 'art\\l1z1.p3d'");
    EXPECT_EQ(q.Describe(-2, 0, 0), "head -2 tail 0 loading 0; [197] 'art\\l1z197.p3d' [198 = head] 'art\\l1z198.p3d' "
                                     "[199] 'art\\l1z199.p3d' [0] 'art\\l1z0.p3d' [1] 'art\\l1z1.p3d'");
}

TEST(LoadingQueue, EntryTextStopsAtTheFirstByteThatIsNotPrintable)
{
    // The length counts 12 characters of name, the control byte and 7 of "garbage", so the bytes
    // after the stop are really in the entry.
    FakeQueue q(200);
    q.Put(5, std::string("art\\l2z1.p3d\x01garbage", 20));
    // No zero byte anywhere in this entry, so only the limit of 128 ends the text; the closing
    // quote in the check proves the cut.
    q.Put(6, std::string(148, 'a'));
    q.Put(4, "tab\there");
    const std::string d = q.Describe(5, 6, 0);
    EXPECT_NE(d.find(" [4] 'tab'"), std::string::npos) << d;
    EXPECT_NE(d.find(" [5 = head] 'art\\l2z1.p3d'"), std::string::npos) << d;
    EXPECT_NE(d.find(" [6] '" + std::string(128, 'a') + "'"), std::string::npos) << "at most 128 characters: " << d;
}

// An entry is started only while enough room is left, so none is cut in half. The header takes 24
// characters, the first entry 19 and the head's entry 26, which gives the 43 and 69 below. The 150
// bytes kept free at size 210 cover the longest entry of this ring, 144 characters with "[199 =
// head]" and 128 of text.
TEST(LoadingQueue, EntriesStopWhenThereIsNoRoomForAnother)
{
    FakeQueue q(200);
    EXPECT_EQ(q.Describe(3, 3, 0, 100), "head 3 tail 3 loading 0;") << "no room for even one";
    const std::string two = q.Describe(3, 3, 0, 210);
    EXPECT_EQ(two, "head 3 tail 3 loading 0; [2] 'art\\l1z2.p3d' [3 = head] 'art\\l1z3.p3d'") << "the second starts at 43 < 60, the third would at 69";
    // 19 characters and the terminator fill the 20 bytes.
    EXPECT_EQ(q.Describe(3, 3, 0, 20), "head 3 tail 3 loadi") << "the header is cut to the buffer";
    EXPECT_EQ(q.Describe(123456789, -987654321, 255, 8), "head 12");
}

}  // namespace
