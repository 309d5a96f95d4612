// The lens-flare read fix's rules over a query interface of the test's own: each query answers
// after a set number of asks (or never, or with a failure), and counts the references it was
// given and handed back.
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixes/flarefix_core.h"

namespace {

constexpr int32_t kOk = 0, kNotReady = 1, kFail = static_cast<int32_t>(0x8876086C);

struct Query {
    int readyAfter = 1;  // asks before it answers; -1 never
    bool fails = false;
    uint32_t pixels = 64;
    int asks = 0;
    int refs = 1;  // the launcher's own
};

struct Queries {
    std::vector<Query> q;
    explicit Queries(size_t n) : q(n) {}
    static int32_t Ask(void* query, uint32_t* out, void*)
    {
        auto* x = static_cast<Query*>(query);
        ++x->asks;
        if (x->fails) return kFail;
        if (x->readyAfter < 0 || x->asks < x->readyAfter) return kNotReady;
        *out = x->pixels;
        return kOk;
    }
    static void AddRef(void* query, void*) { ++static_cast<Query*>(query)->refs; }
    static void Release(void* query, void*) { --static_cast<Query*>(query)->refs; }
    FlareQueryOps ops{Ask, AddRef, Release, nullptr};
};

struct Read {
    FlareVerdict verdict;
    int32_t hr;
    uint32_t data;
};

Read DoRead(FlareState& s, Queries& qs, Query& q)
{
    uint32_t data = 0xDEADBEEF;
    int32_t hr = -1;
    const FlareVerdict v = FlareRead(s, qs.ops, &q, &data, &hr);
    return {v, hr, data};
}

// The first frame of a flare: nothing known, 0 and the query held; the next frame collects its
// answer into the slot, and the new query, not yet ready, is answered with it.
TEST(FlareFixCore, AFirstFrameReadsZeroAndALaterFrameCollectsTheAnswer)
{
    FlareState s{};
    Queries qs(3);
    qs.q[0].readyAfter = 2;
    qs.q[1].readyAfter = 3;
    qs.q[2].readyAfter = 1;
    Read r = DoRead(s, qs, qs.q[0]);
    EXPECT_EQ(r.verdict, FlareVerdict::kAnswered);
    EXPECT_EQ(r.hr, kOk);
    EXPECT_EQ(r.data, 0u);
    EXPECT_EQ(qs.q[0].refs, 2) << "held with a reference of ours";
    EXPECT_EQ(qs.q[0].asks, 1) << "asked once, without waiting";
    FlareFrameTick(s);
    r = DoRead(s, qs, qs.q[1]);
    EXPECT_EQ(r.data, 64u) << "the held query's answer, collected this frame";
    EXPECT_EQ(qs.q[0].refs, 1) << "collected and let go";
    EXPECT_EQ(qs.q[1].refs, 2);
    FlareFrameTick(s);
    qs.q[1].pixels = 10;
    r = DoRead(s, qs, qs.q[2]);
    EXPECT_EQ(r.data, 64u) << "answered at once: its own result";
    EXPECT_EQ(qs.q[1].refs, 2) << "still not ready after two asks";
    EXPECT_EQ(s.counters.reads, 3u);
    EXPECT_EQ(s.counters.alreadyAnswered, 1u);
    EXPECT_EQ(s.counters.fromEarlierFrame, 2u);
    EXPECT_EQ(s.counters.beforeAnyResult, 1u);
    EXPECT_EQ(s.counters.lateCollected, 1u);
    FlareReleaseHeld(s, qs.ops);
    for (const Query& q : qs.q) EXPECT_EQ(q.refs, 1) << "every reference back to the launcher's";
    EXPECT_EQ(FlareHeldCount(s), 0);
}

// Slots go by read order within the frame: flare k of one frame is slot k of the next.
TEST(FlareFixCore, SlotsFollowTheReadOrderAndThe33rdReadIsLeftToBlock)
{
    FlareState s{};
    Queries qs(33 * 2);
    for (int i = 0; i < 33; ++i) {
        qs.q[i].readyAfter = 2;
        qs.q[i].pixels = 100 + static_cast<uint32_t>(i);
        qs.q[33 + i].readyAfter = -1;
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(DoRead(s, qs, qs.q[i]).verdict, FlareVerdict::kAnswered);
    EXPECT_EQ(DoRead(s, qs, qs.q[32]).verdict, FlareVerdict::kPassThrough);
    EXPECT_EQ(qs.q[32].asks, 0) << "the caller's own flushing read runs";
    EXPECT_EQ(s.counters.beyond, 1u);
    FlareFrameTick(s);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(DoRead(s, qs, qs.q[33 + i]).data, 100u + static_cast<uint32_t>(i)) << i;
    EXPECT_EQ(s.counters.reads, 33u + 32u);
    EXPECT_EQ(FlareHeldCount(s), 32);
}

TEST(FlareFixCore, AQueryHeldSixtyOneFramesExpires)
{
    FlareState s{};
    Queries qs(62);
    for (Query& q : qs.q) q.readyAfter = -1;
    DoRead(s, qs, qs.q[0]);
    // Only one flare in some frames, none in others: the held query is asked when its slot is read.
    for (int f = 1; f <= 60; ++f) FlareFrameTick(s);
    DoRead(s, qs, qs.q[1]);  // held 60 frames ago: kept; the slot now holds 2
    EXPECT_EQ(qs.q[0].refs, 2);
    EXPECT_EQ(s.counters.expired, 0u);
    FlareFrameTick(s);
    DoRead(s, qs, qs.q[2]);  // 61 frames
    EXPECT_EQ(qs.q[0].refs, 1);
    EXPECT_EQ(qs.q[1].refs, 2);
    EXPECT_EQ(s.counters.expired, 1u);
}

TEST(FlareFixCore, AFifthPendingQueryEvictsTheOldestAndFailuresAreCounted)
{
    FlareState s{};
    Queries qs(6);
    for (Query& q : qs.q) q.readyAfter = -1;
    for (int f = 0; f < 5; ++f) {
        DoRead(s, qs, qs.q[f]);
        FlareFrameTick(s);
    }
    EXPECT_EQ(qs.q[0].refs, 1) << "the oldest let go";
    for (int i = 1; i < 5; ++i) EXPECT_EQ(qs.q[i].refs, 2) << i;
    EXPECT_EQ(s.counters.evicted, 1u);
    EXPECT_EQ(FlareHeldCount(s), 4);

    // A held query that fails is counted and let go; the current one's failure is the caller's.
    qs.q[1].fails = true;
    qs.q[5].fails = true;
    const Read r = DoRead(s, qs, qs.q[5]);
    EXPECT_EQ(r.verdict, FlareVerdict::kAnswered);
    EXPECT_EQ(r.hr, kFail);
    EXPECT_EQ(r.data, 0xDEADBEEFu) << "nothing written";
    EXPECT_EQ(qs.q[1].refs, 1);
    EXPECT_EQ(qs.q[5].refs, 1) << "not held";
    EXPECT_EQ(s.counters.errors, 2u);
    EXPECT_EQ(FlareHeldCount(s), 3);
}

// A query asked again that this fix holds: the launcher keeps its queries now, so the fix lets
// everything go and stands down.
TEST(FlareFixCore, AHeldQueryAskedAgainStandsDown)
{
    FlareState s{};
    Queries qs(2);
    qs.q[0].readyAfter = -1;
    qs.q[1].readyAfter = 1;
    DoRead(s, qs, qs.q[0]);
    DoRead(s, qs, qs.q[1]);
    FlareFrameTick(s);
    const uint64_t reads = s.counters.reads;
    EXPECT_EQ(DoRead(s, qs, qs.q[0]).verdict, FlareVerdict::kStandDown);
    EXPECT_EQ(s.counters.reads, reads) << "not counted as a read";
    EXPECT_EQ(qs.q[0].refs, 1);
    EXPECT_EQ(FlareHeldCount(s), 0);
    // The slots forgot what they knew.
    for (const FlareSlot& slot : s.slots) EXPECT_FALSE(slot.known);
}

TEST(FlareFixCore, TheSessionLineIsThePartsText)
{
    FlareCounters c{};
    c.reads = 96;
    c.alreadyAnswered = 30;
    c.fromEarlierFrame = 66;
    c.beforeAnyResult = 3;
    c.lateCollected = 60;
    c.expired = 1;
    c.evicted = 2;
    c.errors = 4;
    c.beyond = 5;
    char line[512];
    ASSERT_GT(FormatFlareFixReport(line, sizeof line, c, false), 0);
    EXPECT_STREQ(line,
                 "[flarefix] 96 lens-flare occlusion read(s): 30 already answered, 66 answered from an earlier frame (3 "
                 "before any result existed), 60 late answers collected, 1 expired, 2 evicted, 4 error(s), 5 beyond 32 "
                 "slots left to block.");
    ASSERT_GT(FormatFlareFixReport(line, sizeof line, c, true), 0);
    EXPECT_EQ(strncmp(line, "[flarefix] (stood down mid-session, see above) 96 lens-flare", 60), 0) << line;
}

}  // namespace
