// Particle timing's clocks, coin interpolation, counter cases, gates, census and lines (see
// particles_core.h).
#include "sim/particles_core.h"

#include <cstdarg>
#include <cstring>

#include "core/format.h"

namespace {

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    FormatStringV(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The coin is a raw byte copy, so floats go in and out by memcpy, which needs neither alignment
// nor a matching type.
void ReadPosition(const uint8_t* coin, float out[3]) { std::memcpy(out, coin + kCoinPositionOffset, 3 * sizeof(float)); }
void WritePosition(uint8_t* coin, const float in[3]) { std::memcpy(coin + kCoinPositionOffset, in, 3 * sizeof(float)); }

// The ceiling of 1000 is also the length of the captured, restore and moved arrays, so an index
// below the result fits all three; a negative count becomes an empty loop.
int Handled(int count) { return count < 0 ? 0 : (count > kCoinMaxHandled ? kCoinMaxHandled : count); }

}  // namespace

// Elapsed time is banked in thirds of a millisecond so that a 60 Hz tick is a whole number. With 7
// ms calls the bank goes 21, 42, 63: the third call runs one tick and leaves 13. Ticks of 17, 17
// and 16 ms add up to 50 ms, or 150 thirds, exactly three ticks, so the host's time does not drift
// from the clock.
ParticleClockResult ParticleClockRun(ParticleClock& clock, ParticleClockKind kind, uint32_t elapsedMs,
                                     ParticleClockHost& host)
{
    ParticleClockResult result;
    // Only sparkles pass through. The test is strict: 1000 ms still runs as 60 ticks, while 1001
    // ms goes to the host whole and moves neither the tick count nor the pattern.
    if (kind == ParticleClockKind::Sparkles && elapsedMs > kSparkleDiscontinuityMs) {
        host.Update(elapsedMs);
        if (!clock.logged) {
            clock.logged = true;
            host.Line(Text("[particles] Sparkle discontinuity %u ms passed through once; fixed clock reset.", elapsedMs));
        }
        clock.accumulator = 0;
        result.passedThrough = true;
        return result;
    }
    // Formed in 64 bits: an elapsed time near 2^32 ms must not wrap into a short one.
    uint64_t accumulator = clock.accumulator + 3ull * elapsedMs;
    while (accumulator >= kParticleTickThirds && result.ticks < kParticleMaxTicksPerCall) {
        accumulator -= kParticleTickThirds;
        host.BeforeTick();
        host.Update(kParticleTickPattern[clock.pattern]);
        clock.pattern = (clock.pattern + 1) % 3;
        // Counted after the update, so code that reads the counter during Update still sees the
        // previous tick's number.
        clock.ticks.fetch_add(1);
        result.ticks += 1;
    }
    // For coins, 2500 ms is 7500 thirds: 120 ticks use 6000, and the remaining 1500 become one 500
    // ms update. If less than a tick is left after the 120th, nothing collapses and the remainder
    // carries over.
    if (result.ticks == kParticleMaxTicksPerCall && accumulator >= kParticleTickThirds) {
        const uint32_t restMs = static_cast<uint32_t>(accumulator / 3);
        if (!clock.logged) {
            clock.logged = true;
            host.Line(kind == ParticleClockKind::Coins
                          ? Text("[particles] CoinManager catch-up exceeded %u fixed steps; collapsing remaining %u ms once.",
                                 kParticleMaxTicksPerCall, restMs)
                          : Text("[particles] Sparkle catch-up exceeded %u fixed steps; collapsing remaining %u ms once.",
                                 kParticleMaxTicksPerCall, restMs));
        }
        host.Update(restMs);
        accumulator = 0;
        // However long the collapsed update was, it adds a single tick to the coin counter; the
        // sparkle counter stays as it is.
        if (kind == ParticleClockKind::Coins) clock.ticks.fetch_add(1);
        result.collapsed = true;
    }
    // The value is below 50 on either way here, so narrowing to 32 bits loses nothing.
    clock.accumulator = static_cast<uint32_t>(accumulator);
    return result;
}

void CoinClockAfterRun(CoinInterpolation& ci, const ParticleClockResult& r, bool interpolate)
{
    // A capture from before a collapsed update would spread that whole jump over one tick's worth
    // of drawing.
    if (r.collapsed || !interpolate) ci.isCaptured = false;
}

// An accumulator of 25 gives 0.5. A result of 0 makes CoinInterpolate leave the coins untouched.
float CoinAlpha(uint32_t accumulator, bool live, bool interpolate)
{
    if (!live || !interpolate) return 0;
    const float alpha = static_cast<float>(accumulator) / static_cast<float>(kParticleTickThirds);
    return alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
}

void CoinCapture(CoinInterpolation& ci, const uint8_t* coins, int count)
{
    if (!coins) {
        ci.isCaptured = false;
        ci.capturedCount = 0;
        return;
    }
    const int n = Handled(count);
    for (int i = 0; i < n; ++i) {
        const uint8_t* coin = coins + static_cast<size_t>(i) * kCoinStride;
        ReadPosition(coin, ci.captured[i].position);
        std::memcpy(&ci.captured[i].state, coin + kCoinStateOffset, sizeof(int32_t));
    }
    ci.capturedCount = n;
    ci.isCaptured = true;
}

int CoinInterpolate(CoinInterpolation& ci, float alpha, uint8_t* coins, int count)
{
    // Written as a negated comparison so that a NaN alpha is refused too.
    if (!ci.isCaptured || !(alpha > 0)) return 0;
    int n = Handled(count);
    // Coins beyond the captured count have no earlier position to start from.
    if (n > ci.capturedCount) n = ci.capturedCount;
    int moved = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t* coin = coins + static_cast<size_t>(i) * kCoinStride;
        int32_t state;
        std::memcpy(&state, coin + kCoinStateOffset, sizeof state);
        const CoinSnapshot& was = ci.captured[i];
        // If the state changed since the capture, the two positions need not belong to one
        // movement, so the coin stays where the host put it.
        if (state != was.state || state < 1 || state > 8) continue;
        float now[3];
        ReadPosition(coin, now);
        float d[3];
        float sq = 0;
        for (int k = 0; k < 3; ++k) {
            d[k] = now[k] - was.position[k];
            sq += d[k] * d[k];
        }
        // A move of (3, 4, 0) gives 25 and passes; 30 units gives 900 and does not. The negation
        // also turns away NaN positions.
        if (!(sq > kCoinMinMoveSq && sq <= kCoinMaxJumpSq)) continue;
        // Saved before the overwrite. CoinRestore has to run before the next CoinInterpolate, or
        // this would save a drawn position as the host's.
        std::memcpy(ci.restore[i], now, sizeof now);
        float drawn[3];
        // From 10 to 14 with alpha 0.5, the coin is drawn at 12.
        for (int k = 0; k < 3; ++k) drawn[k] = was.position[k] + d[k] * alpha;
        WritePosition(coin, drawn);
        ci.moved[i] = 1;
        ci.anyMoved = true;
        moved += 1;
        ci.interpolations.fetch_add(1);
    }
    return moved;
}

void CoinRestore(CoinInterpolation& ci, uint8_t* coins, int count)
{
    if (!ci.anyMoved) return;
    const int n = Handled(count);
    // Goes over all slots, not just the current count, so that marks left by a since shortened
    // array are cleared as well; only slots inside the count are written.
    for (int i = 0; i < kCoinMaxHandled; ++i) {
        if (!ci.moved[i]) continue;
        if (i < n) WritePosition(coins + static_cast<size_t>(i) * kCoinStride, ci.restore[i]);
        ci.moved[i] = 0;
    }
    ci.anyMoved = false;
}

CounterPlan PlanTickCounter(bool live, const TickCounterSeen& seen, uint32_t ticks, int64_t counter, int64_t floor)
{
    CounterPlan plan;
    plan.counterForCall = counter;
    // The plain plan still stores the tick count, so the first live call after a load or a
    // switch-on measures from a recent mark.
    if (!live || !seen.known) return plan;
    // A signed difference: the tick counter may wrap.
    const int64_t t = static_cast<int32_t>(ticks - seen.ticks);
    if (t <= 0) {
        plan.kind = CounterCase::NoTick;
        plan.counterForCall = counter < 1 ? 1 : counter;
        plan.putBack = true;
        plan.storeSeen = false;
    } else if (t > 1 && counter > 0) {
        plan.kind = CounterCase::Several;
        // With counter 10 and 3 ticks, the call gets 8 and its own step down makes it 7, one per
        // tick.
        const int64_t stepped = counter - t + 1;
        plan.counterForCall = stepped < floor ? floor : stepped;
    }
    return plan;
}

void StoreTickCounterSeen(TickCounterSeen& seen, const CounterPlan& plan, uint32_t ticks)
{
    if (!plan.storeSeen) return;
    seen.known = true;
    seen.ticks = ticks;
}

// Drops the low four bits and masks, so the slot count must be a power of two. Key 0x1230 lands in
// slot 3, and keys 512 apart share a slot.
int GagGateSlot(uint32_t key) { return static_cast<int>((key >> 4) & (kGagGateSlots - 1)); }

bool GagGatePass(GagGate& g, uint32_t key, uint32_t tick)
{
    GagGate::Entry& e = g.entries[GagGateSlot(key)];
    // The used flag keeps a zeroed entry from matching key 0 at tick 0.
    if (e.used && e.key == key && e.tick == tick) {
        g.heldBack.fetch_add(1);
        return false;
    }
    g.passed.fetch_add(1);
    e.key = key;
    e.tick = tick;
    e.used = true;
    return true;
}

int SmokeGateSlot(uint32_t car) { return static_cast<int>((car >> 4) & (kSmokeGateSlots - 1)); }

SmokeDecision SmokeGatePass(SmokeGate& g, uint32_t car, uint32_t tick, const float* position)
{
    SmokeDecision decision;
    const int slot = SmokeGateSlot(car);
    SmokeGate::Entry& e = g.entries[slot];
    const bool same = e.used && e.car == car;
    // Returns before the entry is touched, so the stored position remains the one from the tick's
    // first call.
    if (same && e.tick == tick) {
        decision.skip = true;
        return decision;
    }
    const uint32_t d = tick - e.tick;
    // Movement is averaged over a gap of at most 4 ticks: 6 units in 3 ticks gives 2 per tick. The
    // unsigned difference survives a counter wrap.
    if (position && same && e.valid && d >= 1 && d <= 4) {
        for (int k = 0; k < 3; ++k) g.velocity[slot][k] = (position[k] - e.position[k]) / static_cast<float>(d);
        // Points into the gate's own storage for this slot, so it holds until the slot's velocity
        // is next computed.
        decision.velocity = g.velocity[slot];
        g.given.fetch_add(1);
    } else {
        g.kept.fetch_add(1);
    }
    e.car = car;
    e.tick = tick;
    e.used = true;
    // Without a position the entry is marked invalid, so the next call cannot measure from an
    // outdated one.
    e.valid = position != nullptr;
    if (position) std::memcpy(e.position, position, sizeof e.position);
    return decision;
}

bool SparklePoolCensusDue(SparklePoolCensus& c, uint32_t nowMs)
{
    // The first call is due whatever the time; after that the unsigned difference stays right when
    // the millisecond clock wraps.
    if (c.checked && nowMs - c.lastMs < kSparkleCensusPeriodMs) return false;
    c.checked = true;
    c.lastMs = nowMs;
    return true;
}

uint32_t CountSparklesInUse(const uint8_t* entries, uint32_t count)
{
    uint32_t inUse = 0;
    for (uint32_t i = 0; i < count; ++i) inUse += entries[static_cast<size_t>(i) * kSparkleEntryStride + kSparkleInUseOffset] & 1;
    return inUse;
}

// The upper limit keeps a census copy to 8192 entries of 44 bytes, 360448 bytes.
bool SparklePoolCensusable(uint32_t array, uint32_t count) { return array != 0 && count != 0 && count <= kSparklePoolCensusMax; }

void SparklePoolCensusCount(SparklePoolCensus& c, uint32_t count, uint32_t inUse)
{
    c.checks += 1;
    c.size = count;
    if (inUse > c.peak) c.peak = inUse;
    if (inUse >= count) c.full += 1;
    // Strictly more than 150: a pool with exactly 150 in use is not counted here.
    if (inUse > kSparklePoolHost) c.over150 += 1;
}

uint32_t SparklePoolSize(int32_t configured)
{
    // Clamped while still signed; a negative setting cast first would come out as 2000 instead of
    // 150.
    if (configured < 150) return 150;
    if (configured > 2000) return 2000;
    return static_cast<uint32_t>(configured);
}

std::string ParticlesSummaryLine(bool live, float hostGlintScale, bool glintApplied)
{
    // The four 1s and the 0.10 are fixed text, not readings; only the switch, the host's scale and
    // the glint result come from the arguments.
    return Text("[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), %s; HUD glint radial scale "
                "%.2f->0.10 %s.",
                live ? "ON" : "off ([gameplay] particle_timing = 0)", static_cast<double>(hostGlintScale),
                glintApplied ? "OK" : "NOT APPLIED");
}

std::string ParticlesInterpolationLine(bool interpolate)
{
    return Text("[particles] coin render interpolation %s. The 60 Hz clock above is what makes collected coins travel at a "
                "correct speed; without this they also only MOVE 60 times a second while the game renders far faster, "
                "which is the stepping you can see on the way to the player.",
                interpolate ? "ON" : "off (interpolate_coins = 0)");
}

std::vector<std::string> ParticlesReportLines(const ParticlesReport& r)
{
    std::vector<std::string> lines;
    if (r.gagPassed || r.gagHeld)
        lines.push_back(Text("[particles] gag sparkles: %ld call(s) passed on the 60 Hz tick, %ld extra per-frame call(s) "
                             "held back.",
                             r.gagPassed, r.gagHeld));
    if (r.smokeGiven || r.smokeKept)
        lines.push_back(Text("[particles] damage smoke: %ld spawn(s) given the car's movement over the tick, %ld kept the "
                             "game's own (a car's first puff).",
                             r.smokeGiven, r.smokeKept));
    if (r.poolSize || r.poolPeak || r.poolFull || r.poolChecks || r.poolOver150)
        lines.push_back(Text("[particles] sparkle pool: %u in size, peak %u in use; %lu of %lu checks found it completely "
                             "full, %lu found more than the game's own 150 in use.",
                             r.poolSize, r.poolPeak, r.poolFull, r.poolChecks, r.poolOver150));
    // Depends on the switches at report time, so interpolations made before a switch-off are not
    // listed.
    if (r.live && r.interpolate && r.interpolations)
        lines.push_back(Text("[particles] %ld coin-slot interpolations this session (one per moving coin per rendered frame; "
                             "0 while none were ever collected).",
                             r.interpolations));
    return lines;
}
