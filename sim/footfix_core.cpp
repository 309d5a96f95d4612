/*
 * Turns the step length into values that make on-foot movement act as it does at 60 Hz.
 * FootBeginStep has to run first on each step: it sets the clock and the beat in the shared
 * FootFixState and rewrites the host constants. During the step the kick and get-in functions read
 * that beat, while the jump functions, gated by FootJumpCorrects, work out speeds.
 */
#include "sim/footfix_core.h"

#include <cmath>
#include <cstdio>

float FootScaledConstant(FootConstantKind kind, float base, float seconds)
{
    if (kind == FootConstantKind::Rate) return Single(Single(seconds / kSixtiethSecond) * base);
    const double perStep = base / 60.0;
    // From a base of 60 up, one 60 Hz step already goes the whole way, so the base stays; NaN
    // leaves here too. A base of 6 at 1/240 s gives (1 - 0.9^0.25) x 240, about 6.24.
    if (!(perStep < 1.0)) return base;
    // The per-second rate whose blend over this step leaves what 1 - base/60 leaves over 1/60 s
    // in proportion to the step's share of it.
    return static_cast<float>((1.0 - std::pow(1.0 - perStep, static_cast<double>(seconds) * 60.0)) / seconds);
}

void FootBeginStep(FootFixState& s, uint32_t stepMs, bool notPlain60, HostMemory& host)
{
    if (!s.installed) return;
    FootClock& c = s.clock;
    c.footSeconds = Single(static_cast<float>(stepMs) * 0.001f);
    c.corrected = notPlain60 && stepMs != 0;
    const bool fast = c.corrected && s.live && IsFastStep(c.footSeconds);
    if (fast) {
        // Numbers the 1/60 s window in which the step starts; the small term keeps rounding from
        // putting an exact multiple one window early. With 4 ms steps the beat falls at 0 and 20
        // ms (1.2), not at 16 ms (0.96).
        const int32_t w = static_cast<int32_t>(c.footSimMs * 0.06 + 0.000001);
        c.footBeat = c.footSimMs == 0 || w != c.footWindow;
        c.footWindow = w;
        c.footSimMs += stepMs;
    } else {
        c.footBeat = 1;
        c.footWindow = 0;
        c.footSimMs = 0;
    }
    for (ScaledHostConstant& row : s.constants) {
        float cur;
        if (!host.Get(row.address, &cur)) continue;
        // A value other than the one last written is the host's own change and becomes the new
        // base. Scaling our own output again would compound it step by step.
        const bool ours = row.isWritten && cur == row.written;
        const float m = ours ? row.base : cur;
        if (!fast) {
            if (ours) host.Put(row.address, row.base);
            row.isWritten = 0;
            continue;
        }
        if (!(m > 0 && m < 1000)) {
            row.isWritten = 0;
            continue;
        }
        const float v = FootScaledConstant(row.kind, m, c.footSeconds);
        row.base = m;
        row.written = v;
        row.isWritten = 1;
        if (cur != v) host.Put(row.address, v);
    }
}

bool FootJumpCorrects(const FootFixState& s, float t)
{
    return s.clock.corrected && s.live && t > 0 && t < kSixtiethSecond;
}

float FootArcCorrection(float gravity, float t)
{
    return Single(Single(Single(kSixtiethSecond - t) * -gravity) * 0.5f);
}

float FootTakeoffSpeed(float before, float after, float t)
{
    const float d = Single(after - before);
    if (d == 0) return after;
    // Going from 2 to 3 in 1/240 s becomes 2 + 1 x 4 = 6. FootJumpCorrects has to pass first,
    // since t divides here.
    return Single(before + Single(d * Single(kSixtiethSecond / t)));
}

FootKick FootKickFor(FootFixState& s, int32_t state)
{
    if (state != 2) return FootKick::Compare;
    if (!s.clock.footBeat) {
        s.counters.kicksHeld += 1;
        return FootKick::Hold;
    }
    s.counters.kicksGiven += 1;
    return FootKick::Give;
}

uint32_t FootGetIn(FootFixState& s, uint32_t eax, uint32_t ecx)
{
    s.counters.getInRuns += 1;
    // Off the beat 0 is subtracted, so the count stands still; the mask lets 0 wrap to 7.
    return ((eax - s.clock.footBeat) ^ ecx) & 7;
}

void FootReportText(const FootFixState& s, char* out, unsigned size)
{
    if (!size) return;
    out[0] = 0;
    if (!s.installed) return;
    const FootFixCounters& n = s.counters;
    snprintf(out, size,
             "[footfix] this session: %lu jump steps and %lu take-off steps corrected; surf counter ran %lu times, "
             "get-in counter %lu; traffic-hit kicks: %lu given, %lu held for the 60 Hz beat%s.",
             static_cast<unsigned long>(n.jumpSteps), static_cast<unsigned long>(n.takeoffSteps),
             static_cast<unsigned long>(n.surfRuns), static_cast<unsigned long>(n.getInRuns),
             static_cast<unsigned long>(n.kicksGiven), static_cast<unsigned long>(n.kicksHeld),
             s.trafficHit ? "" : " (site not installed)");
}
