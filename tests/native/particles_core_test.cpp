// Particle timing's rules: the fixed 60 Hz clock at several frame times, its 120-tick cap and
// the sparkle discontinuity, coin capture/interpolation/restore, the render's and the HUD's
// counter cases, the gag and smoke gates, the pool census and the report's lines.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/particles_core.h"

namespace {

// Records what the clock asked of the host.
struct RecordingHost final : ParticleClockHost {
    // Holds the ms of each Update call, whatever led to it: a normal tick, the one collapsed
    // update after a coin hitch or a sparkle time passed through whole. Its size can therefore
    // exceed the tick count.
    std::vector<uint32_t> updates;
    std::vector<std::string> lines;
    // Counted apart from the updates because only real ticks announce themselves here; after a
    // coin hitch it stays at 120 while 121 updates are recorded.
    int beforeTicks = 0;
    void BeforeTick() override { beforeTicks += 1; }
    void Update(uint32_t ms) override { updates.push_back(ms); }
    void Line(const std::string& text) override { lines.push_back(text); }
};

TEST(ParticleClock, FrameTimesGiveTicksOnTheFiftyThirdsGrid)
{
    // Each case: the frames' elapsed ms, in turn, and the number of ticks each frame runs.
    struct Case {
        const char* name;
        std::vector<uint32_t> frames;
        // Indexed together with frames, so both lists need the same length. In the 30 fps case 33
        // ms are 99 thirds, which gives 1 tick and leaves 49; 34 ms bring that to 151, 3 ticks
        // with 1 left; the last 33 ms make exactly 100, 2 ticks with 0 left.
        std::vector<uint32_t> ticksPerFrame;
    } const kCases[] = {
        {"60 fps 17/17/16", {17, 17, 16, 17, 17, 16}, {1, 1, 1, 1, 1, 1}},
        // 4 ms = 12 thirds: a tick when the sum passes 50, 100, 150 ...
        {"240 fps 4 ms", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"30 fps 33/34/33", {33, 34, 33}, {1, 3, 2}},
        {"no time", {0, 0}, {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new clock and host for each case, since the remainder carried from one frame to the
        // next decides which frame gets the tick.
        ParticleClock clock;
        RecordingHost host;
        uint32_t total = 0;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            // The host's list grows over the whole case, so the size before the call is needed to
            // tell this frame's updates from earlier ones.
            const size_t before = host.updates.size();
            const ParticleClockResult r = ParticleClockRun(clock, ParticleClockKind::Coins, c.frames[i], host);
            EXPECT_EQ(r.ticks, c.ticksPerFrame[i]) << "frame " << i;
            EXPECT_EQ(host.updates.size() - before, c.ticksPerFrame[i]) << "a frame without a tick runs no update";
            // Whatever is left after a frame must be less than one tick; a full tick left behind
            // would be run a frame late.
            EXPECT_LT(clock.accumulator, kParticleTickThirds);
            total += r.ticks;
        }
        EXPECT_EQ(clock.ticks.load(), total);
        EXPECT_EQ(host.beforeTicks, static_cast<int>(total));
        EXPECT_TRUE(host.lines.empty());
        // The host's update sees the pattern 17, 17, 16 in turn.
        for (size_t i = 0; i < host.updates.size(); ++i) EXPECT_EQ(host.updates[i], kParticleTickPattern[i % 3]) << i;
    }
}

TEST(ParticleClock, ThirtyFramesAtFourMsRunOneTickEveryFiftyThirds)
{
    ParticleClock clock;
    RecordingHost host;
    // No single frame is long enough for a tick (12 of 50 thirds), so this passes only if the
    // clock carries every remainder forward without loss.
    for (int i = 0; i < 250; ++i) ParticleClockRun(clock, ParticleClockKind::Sparkles, 4, host);
    // 250 frames x 12 thirds = 3000 thirds = 60 ticks exactly.
    EXPECT_EQ(clock.ticks.load(), 60u);
    // Counting in whole thirds of a millisecond keeps the sum exact: nothing is left after 60
    // ticks, where a rounded tick length would drift.
    EXPECT_EQ(clock.accumulator, 0u);
}

TEST(ParticleClock, ACoinHitchRunsTheCapThenOneCollapsedUpdateAndLogsOnce)
{
    ParticleClock clock;
    RecordingHost host;
    // 3 s = 9000 thirds: 120 ticks take 6000, 3000 thirds = 1000 ms are left for one update.
    const ParticleClockResult r = ParticleClockRun(clock, ParticleClockKind::Coins, 3000, host);
    // The result counts the capped ticks only, while the clock's own counter further down also
    // includes the collapsed update.
    EXPECT_EQ(r.ticks, 120u);
    EXPECT_TRUE(r.collapsed);
    ASSERT_EQ(host.updates.size(), 121u);
    // The 3000 thirds that are left reach the host as one call of 3000 / 3 = 1000 ms, not as
    // further steps of 16 or 17 ms.
    EXPECT_EQ(host.updates.back(), 1000u);
    EXPECT_EQ(host.beforeTicks, 120) << "the collapsed update captures nothing";
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "[particles] CoinManager catch-up exceeded 120 fixed steps; collapsing remaining 1000 ms once.");
    // The collapsed update has used up the remaining time, so none of it may come back as extra
    // ticks in the next frame.
    EXPECT_EQ(clock.accumulator, 0u);
    EXPECT_EQ(clock.ticks.load(), 121u) << "the collapsed update counts as one more coin tick";
    // A second hitch: collapsed again, the line not written again.
    EXPECT_TRUE(ParticleClockRun(clock, ParticleClockKind::Coins, 3000, host).collapsed);
    EXPECT_EQ(host.lines.size(), 1u);
    // Each hitch adds 120 ticks and one collapsed update, so two hitches make 2 x 121 = 242; only
    // the log line is limited to one.
    EXPECT_EQ(clock.ticks.load(), 242u);
    // Exactly 120 ticks' worth (2000 ms) leaves nothing to collapse.
    ParticleClock exact;
    RecordingHost h;
    // 2000 ms are 6000 thirds, and 120 x 50 uses them all. Reaching the cap is therefore not
    // enough for a collapse; time must also be left over.
    const ParticleClockResult e = ParticleClockRun(exact, ParticleClockKind::Coins, 2000, h);
    EXPECT_EQ(e.ticks, 120u);
    EXPECT_FALSE(e.collapsed);
    EXPECT_TRUE(h.lines.empty());
}

TEST(ParticleClock, TheLongestSparkleUpdateThatIsNoDiscontinuityRunsItsTicks)
{
    // 49 thirds left and 1000 ms: 3049 thirds, 60 ticks, 49 left; no collapse, no line.
    ParticleClock clock;
    // 49 is the largest remainder a clock can hold between frames, so together with 1000 ms this
    // is the longest sum a sparkle frame can bring without being a discontinuity.
    clock.accumulator = 49;
    RecordingHost host;
    const ParticleClockResult r = ParticleClockRun(clock, ParticleClockKind::Sparkles, 1000, host);
    EXPECT_FALSE(r.passedThrough);
    EXPECT_EQ(r.ticks, 60u);
    EXPECT_FALSE(r.collapsed);
    // 60 ticks take 3000 of the 3049 thirds, and the old remainder survives unchanged.
    EXPECT_EQ(clock.accumulator, 49u);
    EXPECT_EQ(clock.ticks.load(), 60u);
    EXPECT_TRUE(host.lines.empty());
}

TEST(ParticleClock, ASparkleDiscontinuityPassesThroughOnceAndResets)
{
    ParticleClock clock;
    RecordingHost host;
    ParticleClockRun(clock, ParticleClockKind::Sparkles, 10, host);  // 30 thirds left, no tick
    ASSERT_EQ(clock.accumulator, 30u);
    const ParticleClockResult r = ParticleClockRun(clock, ParticleClockKind::Sparkles, 1500, host);
    EXPECT_TRUE(r.passedThrough);
    EXPECT_EQ(r.ticks, 0u);
    // The host gets the raw 1500 ms in a single call. The 30 thirds (10 ms) waiting in the
    // accumulator are dropped, not added to it.
    ASSERT_EQ(host.updates, std::vector<uint32_t>{1500});
    EXPECT_EQ(host.beforeTicks, 0);
    EXPECT_EQ(clock.accumulator, 0u);
    // Time passed through is no tick, unlike the coin clock's collapsed update, which does raise
    // this counter.
    EXPECT_EQ(clock.ticks.load(), 0u);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "[particles] Sparkle discontinuity 1500 ms passed through once; fixed clock reset.");
    // The same once-flag: a later discontinuity is not logged again.
    ParticleClockRun(clock, ParticleClockKind::Sparkles, 2000, host);
    EXPECT_EQ(host.lines.size(), 1u);
    // The coin clock has no discontinuity: 1500 ms are 90 ticks.
    ParticleClock coins;
    RecordingHost coinHost;
    // 1500 x 3 = 4500 thirds, and 4500 / 50 = 90 ticks, still below the cap of 120.
    EXPECT_EQ(ParticleClockRun(coins, ParticleClockKind::Coins, 1500, coinHost).ticks, 90u);
}

TEST(ParticleClock, AnElapsedTimeNearTheTopDoesNotWrap)
{
    ParticleClock clock;
    clock.accumulator = 49;
    RecordingHost host;
    // 3 x 0x60000000 overflows 32 bits: formed in 32 bits it would wrap to a short time.
    const ParticleClockResult r = ParticleClockRun(clock, ParticleClockKind::Coins, 0x60000000u, host);
    // The tick count and the collapse alone would not reveal a wrap: the product cut to 32 bits is
    // 0x20000000 thirds, still far above the cap's 6000. The length of the last update is what
    // tells the two apart.
    EXPECT_EQ(r.ticks, 120u);
    EXPECT_TRUE(r.collapsed);
    // The expected remainder is formed in 64 bits: the old 49 thirds plus the new time, less 120
    // ticks of 50. Divided by 3 it fits 32 bits again, and the odd third is cut off.
    const uint64_t rest = 49 + 3ull * 0x60000000u - 120ull * 50;
    EXPECT_EQ(host.updates.back(), static_cast<uint32_t>(rest / 3));
}

// A copy of a coin array.
std::vector<uint8_t> Coins(int n)
{
    // Zeroed bytes laid out by the header's stride and offsets, so the functions under test read
    // them as they would the host's own array. A coin that is not set has state 0 and is not
    // interpolated.
    return std::vector<uint8_t>(static_cast<size_t>(n) * kCoinStride, 0);
}
void SetCoin(std::vector<uint8_t>& a, int i, float x, float y, float z, int32_t state)
{
    const float p[3] = {x, y, z};
    // The fields are copied bytewise because the buffer is plain bytes; a cast to float or int32_t
    // could break the alignment and aliasing rules.
    std::memcpy(&a[i * kCoinStride + kCoinPositionOffset], p, sizeof p);
    std::memcpy(&a[i * kCoinStride + kCoinStateOffset], &state, sizeof state);
}
float CoinX(const std::vector<uint8_t>& a, int i)
{
    float x;
    std::memcpy(&x, &a[i * kCoinStride + kCoinPositionOffset], sizeof x);
    return x;
}

TEST(CoinInterpolation, MovingCoinsAreDrawnBetweenTicksAndPutBack)
{
    // The from values are what the capture sees, the to values what the host's tick leaves behind.
    // Only x differs between them, so the distance moved is simply toX - fromX.
    struct Case {
        const char* name;
        float fromX;
        int32_t fromState;
        float toX;
        int32_t toState;
        bool moves;
    } const kCases[] = {
        {"flying coin", 0, 3, 10, 3, true},
        {"jump of exactly 20 units", 0, 3, 20, 3, true},
        {"jump over 20 units is drawn where the host put it", 0, 3, 20.5f, 3, false},
        {"state changed in the tick", 0, 3, 10, 4, false},
        {"state 0 (lying)", 0, 0, 10, 0, false},
        {"state 8", 0, 8, 10, 8, true},
        {"state 9", 0, 9, 10, 9, false},
        {"standing still", 5, 3, 5, 3, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that no capture, moved flag or interpolation count is
        // carried over from the case before.
        auto holder = std::make_unique<CoinInterpolation>();
        CoinInterpolation& ci = *holder;
        auto coins = Coins(2);
        SetCoin(coins, 0, c.fromX, 1, 2, c.fromState);
        SetCoin(coins, 1, 100, 0, 0, 3);  // a coin that does not move
        // The order matters: capture before the host's tick, interpolate after it, restore after
        // the render. A capture taken after the tick would hold the new positions and leave
        // nothing to interpolate.
        CoinCapture(ci, coins.data(), 2);
        EXPECT_TRUE(ci.isCaptured);
        SetCoin(coins, 0, c.toX, 1, 2, c.toState);  // the host's tick
        // At alpha 0.25 the flying coin is drawn at 0 + 10 x 0.25 = 2.5 and the jump of 20 units
        // at 5. Only coins whose position is really changed count in the result, so the standing
        // one adds nothing.
        const int moved = CoinInterpolate(ci, 0.25f, coins.data(), 2);
        EXPECT_EQ(moved, c.moves ? 1 : 0);
        EXPECT_FLOAT_EQ(CoinX(coins, 0), c.moves ? c.fromX + (c.toX - c.fromX) * 0.25f : c.toX);
        EXPECT_FLOAT_EQ(CoinX(coins, 1), 100);
        EXPECT_EQ(ci.interpolations.load(), moved);
        // Without this step the host would run its next tick from the drawn position, not from its
        // own. Coins that were not moved must come through it untouched.
        CoinRestore(ci, coins.data(), 2);
        EXPECT_FLOAT_EQ(CoinX(coins, 0), c.toX) << "the host's position after the render";
        // Both the overall flag and the coin's own mark are cleared, so a restore has nothing left
        // over from an earlier frame to put back.
        EXPECT_FALSE(ci.anyMoved);
        EXPECT_EQ(ci.moved[0], 0);
    }
}

TEST(CoinInterpolation, NothingMovesWithoutACaptureOrAtAlphaZero)
{
    auto holder = std::make_unique<CoinInterpolation>();
    CoinInterpolation& ci = *holder;
    auto coins = Coins(1);
    SetCoin(coins, 0, 0, 0, 0, 3);
    // A null array leaves no capture behind, so the interpolation below returns 0 although the
    // coin has gone from 0 to 5.
    CoinCapture(ci, nullptr, 1);
    EXPECT_FALSE(ci.isCaptured);
    SetCoin(coins, 0, 5, 0, 0, 3);
    EXPECT_EQ(CoinInterpolate(ci, 0.5f, coins.data(), 1), 0);
    CoinCapture(ci, coins.data(), 1);
    SetCoin(coins, 0, 10, 0, 0, 3);
    // Alpha 0 means hands off, not the start of the tick: the coin stays at the host's 10 and is
    // not drawn at the captured 5.
    EXPECT_EQ(CoinInterpolate(ci, 0, coins.data(), 1), 0);
    EXPECT_FLOAT_EQ(CoinX(coins, 0), 10);
    // A collapsed update, or interpolation switched off, drops the capture.
    ParticleClockResult collapsed;
    collapsed.collapsed = true;
    // After a collapsed update the capture is older than the single long step that followed it, so
    // drawing between the two would be wrong; it is dropped even with interpolation on.
    CoinClockAfterRun(ci, collapsed, true);
    EXPECT_FALSE(ci.isCaptured);
    CoinCapture(ci, coins.data(), 1);
    CoinClockAfterRun(ci, ParticleClockResult{}, false);
    EXPECT_FALSE(ci.isCaptured);
    CoinCapture(ci, coins.data(), 1);
    // Only a run without a collapse and with interpolation on keeps the capture for the render.
    CoinClockAfterRun(ci, ParticleClockResult{}, true);
    EXPECT_TRUE(ci.isCaptured);
}

TEST(CoinInterpolation, AtMostAThousandCoinsAreHandled)
{
    auto holder = std::make_unique<CoinInterpolation>();
    CoinInterpolation& ci = *holder;
    auto coins = Coins(1200);
    for (int i = 0; i < 1200; ++i) SetCoin(coins, i, 0, 0, 0, 1);
    CoinCapture(ci, coins.data(), 1200);
    EXPECT_EQ(ci.capturedCount, kCoinMaxHandled);
    for (int i = 0; i < 1200; ++i) SetCoin(coins, i, 4, 0, 0, 1);
    // The count passed in is larger than the limit, so capture, interpolation and restore must
    // each stop at the same coin. Index 999 is the last one handled and is drawn halfway at 2;
    // index 1000 keeps the host's 4.
    EXPECT_EQ(CoinInterpolate(ci, 0.5f, coins.data(), 1200), kCoinMaxHandled);
    EXPECT_FLOAT_EQ(CoinX(coins, 999), 2);
    EXPECT_FLOAT_EQ(CoinX(coins, 1000), 4);
    CoinRestore(ci, coins.data(), 1200);
    EXPECT_FLOAT_EQ(CoinX(coins, 999), 4);
}

TEST(CoinAlpha, FollowsTheClockOnlyWhenLiveAndInterpolating)
{
    // Alpha is the accumulator's share of a tick of 50 thirds: 25 / 50 = 0.5 and 49 / 50 = 0.98. A
    // value above a full tick, such as 80, is held at 1 so no coin is drawn past its newest
    // position.
    EXPECT_FLOAT_EQ(CoinAlpha(25, true, true), 0.5f);
    EXPECT_FLOAT_EQ(CoinAlpha(0, true, true), 0);
    EXPECT_FLOAT_EQ(CoinAlpha(49, true, true), 0.98f);
    EXPECT_FLOAT_EQ(CoinAlpha(80, true, true), 1);
    // With either flag off alpha is 0, which the interpolation takes as nothing to move.
    EXPECT_FLOAT_EQ(CoinAlpha(25, false, true), 0);
    EXPECT_FLOAT_EQ(CoinAlpha(25, true, false), 0);
}

TEST(TickCounter, RenderAndHudCasesAgainstTheTicksSinceTheLastCall)
{
    // The floors are the lowest values of a signed 32-bit and a signed 16-bit number; a counter
    // lowered for many ticks at once stops there and does not wrap.
    const int64_t kRenderFloor = INT32_MIN, kHudFloor = -32768;
    struct Case {
        const char* name;
        bool live;
        bool known;
        uint32_t seen, ticks;
        int64_t counter, floor;
        CounterCase kind;
        // The host lowers the counter by one itself, so the plan takes off only the ticks beyond
        // the first: three ticks turn 7 into 7 - 2 = 5. The HUD case would reach 2 - 39999 =
        // -39997 and is held at -32768. Without a tick the call sees at least 1, and a counter
        // already at 0 is passed on as it is.
        int64_t forCall;
        // putBack tells the caller to undo the host's step after the call; storeSeen says whether
        // the tick count is remembered. In a frame without a tick only the first is set.
        bool putBack, storeSeen;
    } const kCases[] = {
        {"first call", true, false, 0, 5, 7, kRenderFloor, CounterCase::Plain, 7, false, true},
        {"one tick", true, true, 4, 5, 7, kRenderFloor, CounterCase::Plain, 7, false, true},
        {"no tick: counter kept", true, true, 5, 5, 7, kRenderFloor, CounterCase::NoTick, 7, true, false},
        {"no tick: counter made at least 1", true, true, 5, 5, 0, kRenderFloor, CounterCase::NoTick, 1, true, false},
        {"no tick: negative counter", true, true, 5, 5, -3, kHudFloor, CounterCase::NoTick, 1, true, false},
        {"three ticks", true, true, 2, 5, 7, kRenderFloor, CounterCase::Several, 5, false, true},
        {"three ticks, counter 0", true, true, 2, 5, 0, kRenderFloor, CounterCase::Plain, 0, false, true},
        {"many ticks: render goes below 0", true, true, 0, 100, 7, kRenderFloor, CounterCase::Several, -92, false, true},
        {"HUD at its floor", true, true, 0, 40000, 2, kHudFloor, CounterCase::Several, -32768, false, true},
        {"tick count wrapped", true, true, 0xFFFFFFFFu, 2, 9, kRenderFloor, CounterCase::Several, 7, false, true},
        {"live off", false, true, 5, 5, 7, kRenderFloor, CounterCase::Plain, 7, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TickCounterSeen seen{c.known, c.seen};
        // The ticks since the last call are an unsigned difference, so a wrapped count still
        // works: 2 - 0xFFFFFFFF gives 3, and 9 becomes 7.
        const CounterPlan p = PlanTickCounter(c.live, seen, c.ticks, c.counter, c.floor);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.counterForCall, c.forCall);
        EXPECT_EQ(p.putBack, c.putBack);
        EXPECT_EQ(p.storeSeen, c.storeSeen);
        StoreTickCounterSeen(seen, p, c.ticks);
        EXPECT_EQ(seen.ticks, c.storeSeen ? c.ticks : c.seen);
        // Storing must also mark the count as known; otherwise each later call would be taken for
        // the first one.
        EXPECT_TRUE(seen.known || !c.storeSeen);
    }
}

TEST(TickCounter, AHostCounterStepsOncePerTickAtAnyFrameRate)
{
    // The host's render steps its counter down by one per call; frames of 4 ms (240 fps) over
    // 300 frames run 72 ticks: the counter must fall by 72, not by 300.
    struct Case {
        uint32_t frameMs;
        int frames;
    } const kCases[] = {{4, 300}, {33, 60}, {17, 60}, {7, 200}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.frameMs);
        ParticleClock clock;
        RecordingHost host;
        TickCounterSeen seen;
        // Starts high enough that the counter stays far above 0 in these runs, so the rules for a
        // counter at or below 0 do not affect the sum.
        int64_t counter = 100000;
        for (int f = 0; f < c.frames; ++f) {
            ParticleClockRun(clock, ParticleClockKind::Coins, c.frameMs, host);
            const CounterPlan p = PlanTickCounter(true, seen, clock.ticks.load(), counter, INT32_MIN);
            int64_t value = p.counterForCall;
            value -= 1;  // the host's own step
            // In a frame without a tick the host's step is thrown away and the old value kept;
            // otherwise the stepped value is the new counter.
            counter = p.putBack ? counter : value;
            StoreTickCounterSeen(seen, p, clock.ticks.load());
        }
        // The first render only learns the count: it steps once itself.
        const uint32_t ticks = clock.ticks.load();
        // The ticks of the first frame come before the first render, which cannot know how many
        // there were and lets the host step once. A separate clock finds their number.
        int64_t firstTicks = 0;
        {
            ParticleClock probe;
            RecordingHost h;
            firstTicks = ParticleClockRun(probe, ParticleClockKind::Coins, c.frameMs, h).ticks;
        }
        // At 33 ms, 60 frames give 118 ticks with 1 in the first frame, so the fall is 118 - 1 + 1
        // = 118. At 4 ms the first frame has no tick but its render still steps, so the fall is 72
        // - 0 + 1 = 73.
        EXPECT_EQ(100000 - counter, static_cast<int64_t>(ticks - firstTicks) + 1);
    }
}

TEST(GagGate, OneRoundPerTickPerGag)
{
    GagGate g;
    EXPECT_TRUE(GagGatePass(g, 0x1000, 1));
    EXPECT_FALSE(GagGatePass(g, 0x1000, 1));
    EXPECT_FALSE(GagGatePass(g, 0x1000, 1));
    EXPECT_TRUE(GagGatePass(g, 0x1010, 1)) << "another slot";
    EXPECT_TRUE(GagGatePass(g, 0x1000, 2));
    // Two gags sharing a direct-mapped slot (0x1000 and 0x1200) both pass, each time.
    ASSERT_EQ(GagGateSlot(0x1000), GagGateSlot(0x1200));
    EXPECT_TRUE(GagGatePass(g, 0x1200, 2));
    // The other gag has just taken over the slot, so this one is no longer remembered and passes a
    // second time on tick 2. A shared slot can let an extra round through but does not hold back
    // one that is due.
    EXPECT_TRUE(GagGatePass(g, 0x1000, 2));
    EXPECT_EQ(g.passed.load(), 5);
    EXPECT_EQ(g.heldBack.load(), 2);
    // A key of 0 on tick 0 is a gag like any other: its first round runs.
    GagGate fresh;
    // A new gate must tell an empty slot from a remembered key 0 on tick 0, or this first round
    // would be held back.
    EXPECT_TRUE(GagGatePass(fresh, 0, 0));
    EXPECT_FALSE(GagGatePass(fresh, 0, 0));
}

TEST(SmokeGate, OnePuffPerTickWithTheCarsMovementPerTick)
{
    // The first four values are the call's input, the last three the expected decision. The steps
    // run in turn on one gate, so each depends on the place and tick stored by those before it.
    struct Step {
        uint32_t car, tick;
        bool read;
        float x;
        bool skip;
        bool given;
        float vx;
    } const kSteps[] = {
        {0x2000, 10, true, 0, false, false, 0},   // first puff: the host's own velocity
        {0x2000, 10, true, 1, true, false, 0},    // same tick: skipped
        {0x2000, 11, true, 3, false, true, 3},    // moved 3 in one tick (from the first puff's place)
        {0x2000, 13, true, 9, false, true, 3},    // 6 over two ticks
        {0x2000, 17, true, 21, false, true, 3},   // 12 over four ticks: still given
        {0x2000, 22, true, 36, false, false, 0},  // five ticks: kept
        {0x2000, 23, false, 0, false, false, 0},  // position unreadable: kept
        {0x2000, 24, true, 40, false, false, 0},  // after an unreadable one: kept
        {0x2000, 25, true, 42, false, true, 2},
        {0x2200, 25, true, 0, false, false, 0},   // another car in the same slot: passes, kept
        {0x2000, 25, true, 42, false, false, 0},  // and the first is a stranger again: passes, kept
    };
    ASSERT_EQ(SmokeGateSlot(0x2000), SmokeGateSlot(0x2200));
    SmokeGate g;
    long given = 0, kept = 0;
    for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
        const Step& s = kSteps[i];
        SCOPED_TRACE(i);
        const float pos[3] = {s.x, 0, 1};
        // A null position stands for one that could not be read. The puff still passes, but the
        // next one then has no earlier place to measure from.
        const SmokeDecision d = SmokeGatePass(g, s.car, s.tick, s.read ? pos : nullptr);
        EXPECT_EQ(d.skip, s.skip);
        // A null velocity leaves the host's own in force. Otherwise it is the distance divided by
        // the ticks between, as in (9 - 3) / 2 = 3.
        EXPECT_EQ(d.velocity != nullptr, s.given);
        if (d.velocity) {
            EXPECT_FLOAT_EQ(d.velocity[0], s.vx);
            EXPECT_FLOAT_EQ(d.velocity[1], 0);
            EXPECT_FLOAT_EQ(d.velocity[2], 0);
        }
        // A skipped puff counts as neither given nor kept, so of the eleven steps four are given,
        // six kept and one is in no total.
        if (!s.skip) (s.given ? given : kept) += 1;
    }
    EXPECT_EQ(g.given.load(), given);
    EXPECT_EQ(g.kept.load(), kept);
}

TEST(SparklePool, SizeCensusAndPeriod)
{
    // The size is held between 150 and 2000; a negative setting ends at the lower bound and must
    // not turn into a huge unsigned number.
    EXPECT_EQ(SparklePoolSize(600), 600u);
    EXPECT_EQ(SparklePoolSize(150), 150u);
    EXPECT_EQ(SparklePoolSize(10), 150u);
    EXPECT_EQ(SparklePoolSize(-5), 150u);
    EXPECT_EQ(SparklePoolSize(5000), 2000u);

    SparklePoolCensus c;
    EXPECT_TRUE(SparklePoolCensusDue(c, 1000));
    // 499 ms after the first check is one too few. A refusal must not restart the period, or the
    // check at 1500 would not be due either.
    EXPECT_FALSE(SparklePoolCensusDue(c, 1499));
    EXPECT_TRUE(SparklePoolCensusDue(c, 1500));
    // Across the tick count's wrap.
    SparklePoolCensus w;
    EXPECT_TRUE(SparklePoolCensusDue(w, 0xFFFFFF00u));
    // 0x100 ms lead up to the wrap and 0xF3 follow it, 256 + 243 = 499; one more makes the 500
    // that are needed.
    EXPECT_FALSE(SparklePoolCensusDue(w, 0x000000F3u));
    EXPECT_TRUE(SparklePoolCensusDue(w, 0x000000F4u));

    // A pool is counted only with a non-zero address and a size from 1 to 8192, which keeps the
    // census from walking memory on a null or implausible value.
    EXPECT_FALSE(SparklePoolCensusable(0, 600));
    EXPECT_FALSE(SparklePoolCensusable(0x1000, 0));
    EXPECT_TRUE(SparklePoolCensusable(0x1000, 8192));
    EXPECT_FALSE(SparklePoolCensusable(0x1000, 8193));

    std::vector<uint8_t> entries(600 * kSparkleEntryStride, 0);
    for (int i = 0; i < 200; ++i) entries[i * kSparkleEntryStride + kSparkleInUseOffset] = 1;
    entries[300 * kSparkleEntryStride + kSparkleInUseOffset] = 0xFE;  // other bits: not in use
    entries[301 * kSparkleEntryStride + kSparkleInUseOffset + 1] = 1;  // the next byte: not in use
    // Only the lowest bit of the in-use byte counts, so the two decoy entries add nothing to the
    // 200.
    EXPECT_EQ(CountSparklesInUse(entries.data(), 600), 200u);
    SparklePoolCensusCount(c, 600, 200);
    SparklePoolCensusCount(c, 600, 100);
    SparklePoolCensusCount(c, 600, 600);
    SparklePoolCensusCount(c, 150, 150);
    // Size follows the latest call while peak keeps the maximum. Full counts 600 of 600 and 150 of
    // 150; over150 counts 200 and 600 but not exactly 150. Asking whether a check is due does not
    // raise the number of checks.
    EXPECT_EQ(c.checks, 4ul);
    EXPECT_EQ(c.size, 150u);
    EXPECT_EQ(c.peak, 600u);
    EXPECT_EQ(c.full, 2ul);
    EXPECT_EQ(c.over150, 2ul);
}

TEST(ParticlesLines, InstallAndReportTexts)
{
    EXPECT_EQ(ParticlesSummaryLine(true, 0.2f, true),
              "[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), ON; HUD glint radial scale "
              "0.20->0.10 OK.");
    EXPECT_EQ(ParticlesSummaryLine(false, 0.25f, false),
              "[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), off ([gameplay] "
              "particle_timing = 0); HUD glint radial scale 0.25->0.10 NOT APPLIED.");
    // rfind with position 0 can only match at the start, so this pins the beginning of the line
    // and leaves the rest open.
    EXPECT_EQ(ParticlesInterpolationLine(false).rfind("[particles] coin render interpolation off (interpolate_coins = 0). "
                                                      "The 60 Hz clock",
                                                      0),
              0u);

    ParticlesReport r;
    // A report with nothing to tell writes no lines at all.
    EXPECT_TRUE(ParticlesReportLines(r).empty());
    r.gagHeld = 3;
    r.smokeGiven = 4;
    r.smokeKept = 1;
    r.poolSize = 600;
    r.poolPeak = 210;
    r.poolFull = 1;
    r.poolChecks = 9;
    r.poolOver150 = 2;
    // Set while interpolation is still off, to show that the flag and not the number decides
    // whether the coin line appears.
    r.interpolations = 77;
    r.live = true;
    r.interpolate = false;
    const std::vector<std::string> off = ParticlesReportLines(r);
    ASSERT_EQ(off.size(), 3u) << "no coin line while interpolation is off";
    EXPECT_EQ(off[0], "[particles] gag sparkles: 0 call(s) passed on the 60 Hz tick, 3 extra per-frame call(s) held back.");
    EXPECT_EQ(off[1], "[particles] damage smoke: 4 spawn(s) given the car's movement over the tick, 1 kept the game's own "
                      "(a car's first puff).");
    EXPECT_EQ(off[2], "[particles] sparkle pool: 600 in size, peak 210 in use; 1 of 9 checks found it completely full, 2 "
                      "found more than the game's own 150 in use.");
    r.interpolate = true;
    const std::vector<std::string> on = ParticlesReportLines(r);
    // Only the flag has changed, and the coin line joins at the end, after the three others.
    ASSERT_EQ(on.size(), 4u);
    EXPECT_EQ(on[3], "[particles] 77 coin-slot interpolations this session (one per moving coin per rendered frame; 0 "
                     "while none were ever collected).");
}

}  // namespace
