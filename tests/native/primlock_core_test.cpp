// The prim-stream lock census's rules: bytes used with the overflow rule, the size classes, the
// window and session figures worked by hand, the other-lock sites (the 65th dropped), the
// description cache's slot, the fix's plan for a stream lock and after its unlock, and the
// driver's 120 s wait on a given clock.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "render/fixes/primlock_core.h"

namespace {

struct UseCase {
    uint32_t vertices;
    int32_t size;
    bool drawing, over;
    uint64_t product;
    uint32_t used;
};

TEST(PrimLockUse, BytesUsedAreVerticesTimesSizeCappedAtOneBuffer)
{
    const UseCase cases[] = {
        {10, 24, true, false, 240, 240},
        {688, 24, true, false, 16512, 16512},               // exactly one buffer
        {689, 24, true, true, 16536, 16512},                // one vertex over
        {100, 0, false, false, 0, 0},                       // no vertex size: empty
        {100, -4, false, false, 0, 0},                      // a negative size: empty
        {0x80000000u, 4, true, true, 0x200000000ull, 16512}, // past 32 bits: over, not wrapped to 0
        {0xFFFFFFFFu, 0x7FFFFFFF, true, true, 0xFFFFFFFFull * 0x7FFFFFFFull, 16512},
    };
    for (const UseCase& c : cases) {
        const PrimFlushUse u = PrimFlushBytes(c.vertices, c.size);
        EXPECT_EQ(u.drawing, c.drawing) << c.vertices << " x " << c.size;
        EXPECT_EQ(u.over, c.over) << c.vertices << " x " << c.size;
        EXPECT_EQ(u.product, c.product) << c.vertices << " x " << c.size;
        EXPECT_EQ(u.used, c.used) << c.vertices << " x " << c.size;
    }
}

TEST(PrimLockUse, SizeClassesCloseAtTheirBounds)
{
    const std::pair<uint64_t, int> cases[] = {{1, 0},    {256, 0},   {257, 1},   {1024, 1},  {1025, 2},
                                              {4096, 2}, {4097, 3},  {12384, 3}, {12385, 4}, {1ull << 40, 4}};
    for (const auto& c : cases) EXPECT_EQ(PrimSizeClass(c.first), c.second) << c.first;
}

TEST(PrimLockWindow, FlushesCountByKindAndTheWindowLineHoldsTheWorkedFigures)
{
    PrimWindow w;
    w.frames = 4;
    w.locks = 8;
    PrimNoteFlush(w, 10, 24, false);     // 240: <=256
    PrimNoteFlush(w, 100, 24, false);    // 2400: <=4K
    PrimNoteFlush(w, 700, 24, true);     // 16800: over, >12K, unlocked
    PrimNoteFlush(w, 5, 0, false);       // empty
    EXPECT_EQ(w.flushes, 4u);
    EXPECT_EQ(w.drawingFlushes, 3u);
    EXPECT_EQ(w.bytesUsed, 240u + 2400u + 16800u);
    EXPECT_EQ(w.overBuffer, 1u);
    EXPECT_EQ(w.empty, 1u);
    EXPECT_EQ(w.unlocked, 1u);
    const uint64_t classes[kPrimSizeClasses] = {1, 0, 1, 0, 1};
    for (int i = 0; i < kPrimSizeClasses; ++i) EXPECT_EQ(w.bySize[i], classes[i]) << i;
    char line[600];
    FormatPrimWindow(line, sizeof line, "window", w);
    // per frame: 2 locks, 0.75 drawing flushes, 19440 / 4 = 4860 used, 8 x 16512 / 4 = 33024
    // dirtied, 19440 x 100 / 132096 = 14.716 %, 19440 / 3 = 6480 per flush
    EXPECT_STREQ(line,
                 "[primlock] window: 4 frames. Per frame: 2.0 locks, 0.8 drawing flushes, 4860 bytes used against 33024 "
                 "bytes dirtied (14.7% of what is uploaded is actually used). Avg used per flush 6480 of 16512. Flushes "
                 "by bytes used: empty 1, <=256 1, <=1K 0, <=4K 1, <=12K 0, >12K 1. Over buffer 1, flush while unlocked "
                 "1.");
    PrimRun run;
    run.frames = 9;
    PrimCloseWindow(w, run);
    EXPECT_EQ(run.locks, 8u);
    EXPECT_EQ(run.drawingFlushes, 3u);
    EXPECT_EQ(run.bytesUsed, 19440u);
    EXPECT_EQ(run.overBuffer, 1u);
    EXPECT_EQ(w.frames, 0u);
    EXPECT_EQ(w.locks + w.flushes + w.bytesUsed + w.empty + w.unlocked + w.bySize[4], 0u);
}

TEST(PrimLockWindow, ZeroDenominatorsPrintZero)
{
    char line[600];
    PrimWindow w;
    FormatPrimWindow(line, sizeof line, "window", w);
    EXPECT_STREQ(line,
                 "[primlock] window: 0 frames. Per frame: 0.0 locks, 0.0 drawing flushes, 0 bytes used against 0 bytes "
                 "dirtied (0.0% of what is uploaded is actually used). Avg used per flush 0 of 16512. Flushes by bytes "
                 "used: empty 0, <=256 0, <=1K 0, <=4K 0, <=12K 0, >12K 0. Over buffer 0, flush while unlocked 0.");
    PrimRun run;
    FormatPrimSession(line, sizeof line, run);
    EXPECT_STREQ(line,
                 "[primlock] session: 0 frames, 0.0 locks/frame, 0.0 drawing flushes/frame, 0 of 0 dirtied bytes/frame "
                 "used (0.0%), 0 flush(es) over the buffer size.");
    // frames but no locks: the share is 0, not a division by zero
    run.frames = 10;
    FormatPrimSession(line, sizeof line, run);
    EXPECT_NE(std::string(line).find("0 of 0 dirtied bytes/frame used (0.0%)"), std::string::npos) << line;
}

TEST(PrimLockSession, TheSessionLineIsTheRunTotalsPerFrame)
{
    PrimRun run;
    run.frames = 300;
    run.locks = 600;          // 2 per frame, 33024 dirtied per frame
    run.drawingFlushes = 450; // 1.5
    run.bytesUsed = 1500000;  // 5000 per frame: 15.14 %
    run.overBuffer = 7;
    char line[400];
    FormatPrimSession(line, sizeof line, run);
    EXPECT_STREQ(line,
                 "[primlock] session: 300 frames, 2.0 locks/frame, 1.5 drawing flushes/frame, 5000 of 33024 dirtied "
                 "bytes/frame used (15.1%), 7 flush(es) over the buffer size.");
}

TEST(PrimLockFix, TheFixLineSaysWhenTheFixWasDisabled)
{
    char line[400];
    PrimFixCounts c{12, 3456, 1, 0};
    FormatPrimFix(line, sizeof line, c);
    EXPECT_STREQ(line,
                 "[primlock] fix: 12 stream lock(s) taken without dirtying, 3456 byte(s) marked for upload after them, 1 "
                 "unlock(s) fell back to a full-buffer dirty, 0 flag rejection(s).");
    c.rejections = 1;
    FormatPrimFix(line, sizeof line, c);
    EXPECT_STREQ(line,
                 "[primlock] fix: 12 stream lock(s) taken without dirtying, 3456 byte(s) marked for upload after them, 1 "
                 "unlock(s) fell back to a full-buffer dirty, 1 flag rejection(s) - FIX WAS DISABLED.");
}

TEST(PrimLockSites, LocksCountBySiteAndA65thSiteIsDropped)
{
    static PrimSites t;
    PrimClearSites(t);
    EXPECT_EQ(PrimLockBytes(0, 100, 4096), 100u);
    EXPECT_EQ(PrimLockBytes(96, 0, 4096), 4000u);
    EXPECT_EQ(PrimLockBytes(4096, 0, 4096), 0u);
    EXPECT_EQ(PrimLockBytes(5000, 0, 4096), 0u);
    PrimNoteOtherLock(t, 0x401000, 0, 0, 8192, 1);    // whole managed
    PrimNoteOtherLock(t, 0x401000, 0, 128, 4096, 0);  // ranged from 0, default pool: not whole
    for (uint32_t i = 1; i < kPrimSiteCount; ++i) PrimNoteOtherLock(t, 0x500000 + i, 0, 16, 16, 0);
    ASSERT_EQ(t.count, kPrimSiteCount);
    PrimNoteOtherLock(t, 0x600000, 0, 0, 1000, 1);    // the 65th site
    PrimNoteOtherLock(t, 0x500001, 0, 16, 16, 0);     // a known site still counts
    EXPECT_EQ(t.count, kPrimSiteCount);
    EXPECT_EQ(t.dropped, 1u);
    EXPECT_EQ(t.locks, 2u + 63u + 1u + 1u);
    EXPECT_EQ(t.bytes, 8192u + 128u + 63u * 16u + 1000u + 16u);
    const PrimSite& a = t.sites[0];
    EXPECT_EQ(a.site, 0x401000u);
    EXPECT_EQ(a.locks, 2u);
    EXPECT_EQ(a.whole, 1u);
    EXPECT_EQ(a.bytes, 8320u);
    EXPECT_EQ(a.largest, 8192u);
    EXPECT_EQ(a.managed, 1u);
    EXPECT_EQ(t.sites[1].locks, 2u);
    for (int i = 0; i < t.count; ++i) EXPECT_NE(t.sites[i].site, 0x600000u);
}

TEST(PrimLockSites, TheReportTakesTheMostBytesFirstAmongSitesWithLocks)
{
    static PrimSites t;
    PrimClearSites(t);
    const uint32_t bytes[] = {100, 300, 300, 50, 900, 10, 20, 30, 40, 60, 70, 80};
    for (uint32_t i = 0; i < 12; ++i) PrimNoteOtherLock(t, 0x1000 + i, 0, bytes[i], 4096, 0);
    t.sites[4].locks = 0;  // reported already: never again
    int order[10];
    const int n = PrimTopSites(t, order, 10);
    const int expected[10] = {1, 2, 0, 11, 10, 9, 3, 8, 7, 6};  // 300 (the first of equals), 300, 100, 80, ...
    ASSERT_EQ(n, 10);
    for (int i = 0; i < n; ++i) EXPECT_EQ(order[i], expected[i]) << i;
    char line[300];
    t.sites[1].whole = 1;
    FormatPrimSiteLine(line, sizeof line, "Quorbell.exe", 0x1A2B3, t.sites[1], 4);
    EXPECT_STREQ(line,
                 "[primlock]   Quorbell.exe+01A2B3  0.25 locks/frame  75 bytes/frame  whole-buffer 100%  managed 0%  "
                 "largest buffer 4096");
    FormatPrimOtherHeader(line, sizeof line, t, 0);  // no frames: counted as one
    EXPECT_STREQ(line, "[primlock] other VB locks (not the stream): 12.0/frame, 1960 bytes dirtied/frame. By site:");
    EXPECT_STREQ(PrimFileName("C:\\game\\sub/pddidx8r.dll"), "pddidx8r.dll");
    EXPECT_STREQ(PrimFileName("Quorbell.exe"), "Quorbell.exe");
}

TEST(PrimLockDesc, TheCacheSlotIsTheTopTenBitsOfTheGoldenHashOfTheEighth)
{
    // 0x12345678 / 8 = 0x02468ACF; x 0x9E3779B1 mod 2^32 = 0x7EDAD01F; its top ten bits 507
    EXPECT_EQ(PrimDescSlot(0x12345678), 507u);
    EXPECT_EQ(PrimDescSlot(0), 0u);
    EXPECT_EQ(PrimDescSlot(7), 0u);     // the same eighth
    EXPECT_EQ(PrimDescSlot(8), 632u);  // 0x9E3779B1's top ten bits
    EXPECT_LT(PrimDescSlot(0xFFFFFFF8u), static_cast<unsigned>(kPrimDescSlots));
}

TEST(PrimLockFix, OnlyWholeUnflaggedStreamLocksGoWithoutDirtying)
{
    struct Case {
        bool enabled;
        int index;
        uint32_t offset, size, flags;
        PrimLockRoute route;
    } const cases[] = {
        {true, 3, 0, 0, 0, PrimLockRoute::NoDirty},
        {false, 3, 0, 0, 0, PrimLockRoute::Plain},   // census only, or the fix turned off
        {true, -1, 0, 0, 0, PrimLockRoute::Plain},   // not a stream buffer
        {true, 3, 0, 256, 0, PrimLockRoute::Plain},  // ranged
        {true, 3, 16, 0, 0, PrimLockRoute::Plain},
        {true, 3, 0, 0, 0x2000, PrimLockRoute::Plain},  // flagged (discard)
        {true, 3, 0, 0, 0x8000, PrimLockRoute::Plain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrimPlanLock(c.enabled, c.index, c.offset, c.size, c.flags), c.route)
            << c.enabled << " " << c.index << " " << c.offset << " " << c.size << " " << c.flags;
}

TEST(PrimLockFix, AfterTheUnlockExactlyTheDrawnBytesOrTheWholeBufferAreDirtied)
{
    PrimRingState r;
    // no lock pending: nothing
    EXPECT_EQ(PrimPlanUnlock(r, 2).kind, PrimRelock::None);
    // pending and told: exactly those bytes, once
    PrimNoDirtyTaken(r, 2);
    PrimNoteUsed(r, 2, PrimFlushBytes(30, 24));
    PrimRelock p = PrimPlanUnlock(r, 2);
    EXPECT_EQ(p.kind, PrimRelock::Exact);
    EXPECT_EQ(p.bytes, 720u);
    EXPECT_EQ(PrimPlanUnlock(r, 2).kind, PrimRelock::None);
    // over the buffer: capped
    PrimNoDirtyTaken(r, 2);
    PrimNoteUsed(r, 2, PrimFlushBytes(1000, 24));
    p = PrimPlanUnlock(r, 2);
    EXPECT_EQ(p.kind, PrimRelock::Exact);
    EXPECT_EQ(p.bytes, kPrimBufferBytes);
    // told it used nothing: no second lock
    PrimNoDirtyTaken(r, 5);
    PrimNoteUsed(r, 5, PrimFlushBytes(30, 0));
    EXPECT_EQ(PrimPlanUnlock(r, 5).kind, PrimRelock::None);
    // a flush of an earlier batch does not count for the next lock of the buffer
    PrimNoteUsed(r, 6, PrimFlushBytes(30, 24));
    PrimNoDirtyTaken(r, 6);
    EXPECT_EQ(PrimPlanUnlock(r, 6).kind, PrimRelock::Whole);
    EXPECT_EQ(PrimPlanUnlock(r, 6).kind, PrimRelock::None);
    // another buffer's flush tells nothing about this one
    PrimNoDirtyTaken(r, 0);
    PrimNoteUsed(r, 1, PrimFlushBytes(30, 24));
    EXPECT_EQ(PrimPlanUnlock(r, 0).kind, PrimRelock::Whole);
    // out of the ring: nothing
    PrimNoDirtyTaken(r, 8);
    EXPECT_EQ(PrimPlanUnlock(r, 8).kind, PrimRelock::None);
    EXPECT_EQ(PrimPlanUnlock(r, -1).kind, PrimRelock::None);
}

TEST(PrimLockDriverWait, TheDriverIsWaitedForUntilMoreThan120sPassed)
{
    struct Case {
        uint32_t first;
        uint32_t gaveUpAt;  // the first tick that gives up
    } const cases[] = {
        {5000, 5000 + 120001},
        {0, 1 + 120001},  // a tick count of 0 is noted as 1
        {0xFFFFF000u, 0xFFFFF000u + 120001u},  // across the wrap
    };
    for (const Case& c : cases) {
        PrimDriverWait w;
        EXPECT_FALSE(PrimDriverGaveUp(w, c.first));
        EXPECT_FALSE(PrimDriverGaveUp(w, c.first + 60000));
        EXPECT_FALSE(PrimDriverGaveUp(w, c.gaveUpAt - 1)) << c.first;
        EXPECT_TRUE(PrimDriverGaveUp(w, c.gaveUpAt)) << c.first;
    }
}

}  // namespace
