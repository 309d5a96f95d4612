/*
 * Computes the camera smoothing on steps shorter than 1/60 s so that the steps of one 60 Hz window
 * together move a value about as one 60 Hz step would. CamBeginStep must come first: it puts the
 * step's share of a 60 Hz step, the progress through the window and the beat that closes it into
 * the clock of CamFixState. CamSmooth, CamWallPush, CamEaseIn and CamFallLag read that clock
 * during the step and stamp their history with step numbers, so that a gap shows; CamEndStep
 * clears the active flags. The walker lag seen by CamSmooth feeds the stick gain of a later
 * CamBeginStep.
 */
#include "sim/camfix_core.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kSixtieth = 1.0 / 60.0;

// The returns of the aim-ahead callers and of the walker camera's lag call.
constexpr uint32_t kAimReturns[5] = {0x4234BB, 0x4234D6, 0x4234ED, 0x42AF98, 0x42AFC4};
constexpr uint32_t kWalkerLagReturn = 0x42C2F2;
// The zoom filter's return: its lag is the host's own per call, not scaled to the step.
constexpr uint32_t kZoomReturn = 0x4277CD;

double Min1(double t)
{
    return t < 1 ? t : 1;
}

// A slot of `table` for `key`: its own, else a free one (null key or unused for 600 steps),
// which `fresh` prepares; null when the table is full.
template <class Slot, int N>
Slot* FindOrTake(Slot (&table)[N], uintptr_t key, uint32_t steps, bool* taken)
{
    *taken = false;
    for (Slot& slot : table)
        if (slot.key == key) return &slot;
    // Reclaiming waits until the whole table has been searched, since a free slot can lie ahead of
    // the key's own. The unsigned difference stays right when the step counter wraps.
    for (Slot& slot : table) {
        if (slot.key == 0 || steps - slot.lastSteps > kCamSlotAgeSteps) {
            slot = Slot{};
            slot.key = key;
            *taken = true;
            return &slot;
        }
    }
    return nullptr;
}

FilterSlot* Filter(CamFixState& s, uintptr_t key)
{
    bool taken;
    FilterSlot* slot = FindOrTake(s.filters, key, s.clock.camSteps, &taken);
    if (!slot) {
        s.n.overflows += 1;
        return nullptr;
    }
    // Two steps back means "not called on the previous step". The cleared 0 would read as the
    // previous step when camSteps is 1.
    if (taken) slot->lastSteps = s.clock.camSteps - 2;
    return slot;
}

// The host zeroing a velocity it had been given as nonzero, on consecutive steps.
void CountZeroed(const CamClock& c, FilterSlot& slot, float velocity)
{
    // A zero counts only if the last call left a nonzero velocity one step ago; a nonzero velocity
    // coming in starts the count again. Callers change method at 2, so a single reset by the host
    // is not enough.
    if (velocity != 0) slot.zeroed = 0;
    else if (slot.lastSteps == c.camSteps - 1 && slot.lastVelocity != 0) slot.zeroed += 1;
}

}  // namespace

// At t = 0 this is the identity; at t = 1 all four are 0, so the value arrives and stops. At t =
// 0.5 they are 0.5, 0.125, -1.5 and -0.25.
CamCoefficients CamCoefficientsAt(double t)
{
    const double b = 1 - t;
    return {(2 * t + 1) * b * b, t * b * b, -6 * t * b, (1 - 3 * t) * b};
}

// M(t) has determinant b^4 and half trace b^2 c, so its eigenvalues have size b^2 and an angle
// theta whose cosine is c and sine omega. The power r turns these into size b^(2r) and angle r
// theta, and k1 and k0 rebuild the matrix from them; r = 1 gives 1 and 0. t must be below 1,
// because b is a divisor.
void CamPowerFactors(double t, double r, double* k1, double* k0)
{
    const double b = 1 - t;
    const double disc = 2 - 2 * t - t * t;
    const double omega = std::sqrt(disc > 0 ? disc : 0) * t / b;
    const double c = ((1 - t) - t * t) / b;
    const double p = std::pow(b * b, r);
    if (omega > 0.000000001) {
        const double theta = std::atan2(omega, c);
        *k1 = std::sin(r * theta) * (p / (b * b)) / omega;
        *k0 = std::cos(r * theta) * p - *k1 * b * b * c;
    } else {
        *k1 = p * r / (b * b);
        *k0 = (1 - r) * p;
    }
}

// Powers multiply up: with a steady target, four steps of r = 0.25 land exactly where one whole
// step does, which four cubics with a quarter of the lag would not.
void CamPowerStep(double t, double r, double* x, double* v)
{
    double k1, k0;
    CamPowerFactors(t, r, &k1, &k0);
    const CamCoefficients m = CamCoefficientsAt(t);
    // Both results need the old x and v, so neither is written back before both are known.
    const double nx = (k1 * m.a + k0) * *x + k1 * m.b * *v;
    const double nv = k1 * m.c * *x + (k1 * m.d + k0) * *v;
    *x = nx;
    *v = nv;
}

// Compares how far the value moves per step for a constant offset once its velocity has settled: g
// for a 60 Hz step, f for a fast one. The gain g / f, times r, makes a fast step move r of the 60
// Hz distance. For a = 0.08 and r = 0.24, g is about 0.118 and f about 0.030, a gain of about 4.
double SolveStickTurnGain(double a, double r)
{
    if (!(a > 0 && a < 1) || !(r > 0 && r < 1)) return 1;
    const double b = 1 - a;
    const CamCoefficients m = CamCoefficientsAt(a);
    const double disc = 2 - 2 * a - a * a;
    const double e = b - a * a;
    // Here the matrix has no usable real power or its angle is past a right angle. A gain of 1 / r
    // makes the stick factor 1, the full turn on each fast step.
    if (disc <= 0.000001 || e < 0) return 1 / r;
    double k1, k0;
    CamPowerFactors(a, r, &k1, &k0);
    // A settled velocity satisfies v = C x + D v, so v = C x / (1 - D). This is that divisor for
    // the fast step; the test below keeps it away from 0.
    const double bigE = 1 - (k1 * m.d + k0);
    if (std::fabs(1 - m.d) < 0.000000001 || std::fabs(bigE) < 0.000000001) return 1 / r;
    const double f = 1 - (k1 * m.a + k0) - (k1 * m.c) * (k1 * m.b) / bigE;
    if (f <= 0.000000001) return 1 / r;
    const double g = (1 - m.a) - m.c * m.b / (1 - m.d);
    if (g <= 0) return 1 / r;
    const double q = g / f;
    // The limits keep gain times r, the factor CamBeginStep stores, between r and 2.
    if (q < 1) return 1;
    return q < 2 / r ? q : 2 / r;
}

double CamSmoothstep(double u)
{
    return (3 - 2 * u) * u * u;
}

double CamWallPushValue(double v, double r)
{
    if (v >= 1) return 1;
    // y is the share left after the step, and the next line inverts the smoothstep for 1 - y. For
    // v = 0.5 and r = 0.25, y is 0.5^0.25 = 0.841 and the push about 0.25; four of them leave 0.5
    // again.
    const double y = std::pow(1 - CamSmoothstep(v), r);
    return 0.5 - std::sin(std::asin(1 - 2 * (1 - y)) / 3);
}

void CamBeginStep(CamFixState& s, uint32_t stepMs, bool notPlain60)
{
    if (!s.on.installed) return;
    CamClock& c = s.clock;
    const double dt = stepMs * 0.001;
    // A 16 ms step is fast, with ratio 0.96; a 17 ms step is not. A zero step or a switched-off
    // fix also takes the branch that resets the clock.
    if (notPlain60 && s.on.live && stepMs != 0 && dt < kSixtieth) {
        c.camSteps += 1;
        // One millisecond is 0.06 of a window, and the beat is the step on which the whole number
        // of windows changes. With 4 ms steps from 0 that is the fifth, at 20 ms (1.2 windows).
        // The small addition keeps an exact boundary from rounding down.
        const int32_t w0 = static_cast<int32_t>(c.camSimMs * 0.06 + 0.000001);
        c.camSimMs += stepMs;
        const int32_t w1 = static_cast<int32_t>(c.camSimMs * 0.06 + 0.000001);
        c.camBeat = w1 != w0;
        if (c.camBeat) {
            c.remaining = 0;
        } else {
            const double left = (w0 + 1) - c.camSimMs * 0.06;
            c.remaining = left < 0 ? 0 : left > 1 ? 1 : left;
        }
        c.ratio = dt / kSixtieth;
        // accum still holds the previous step's progress here; 1 means that step closed a window,
        // so this one opens the next.
        if (c.accum >= 1) {
            c.windowCount += 1;
            c.prevAccum = 0;
        } else {
            c.prevAccum = c.accum;
        }
        if (c.camBeat) {
            c.accum = 1;
        } else {
            const double a = stepMs * 0.06 + c.prevAccum;
            // Progress reaches 1 on the beat alone. The cap stops rounding or uneven steps from
            // opening a new window early. With 4 ms steps it runs 0.24, 0.48, 0.72, 0.96, 1.
            c.accum = a < 0.999 ? a : 0.999;
        }
        c.stepActive = 1;
        if (s.on.stickTurn) {
            // The lag is the one CamSmooth last stored, from an earlier step, because the stick
            // factor is needed before this step's smoothing calls.
            c.lastGain = SolveStickTurnGain(c.walkerLag, c.ratio);
            volatile float factor = static_cast<float>(c.lastGain * c.ratio);
            c.stickFactor = factor;
            c.stickActive = 1;
            s.n.stickSteps += 1;
        }
    } else {
        c.stepActive = 0;
        c.ratio = 1;
        c.camBeat = 1;
        c.camSimMs = 0;
        c.remaining = 0;
        c.stickActive = 0;
        // A full accum makes the next fast step open a new window rather than join an old one.
        c.accum = 1;
        c.prevAccum = 0;
    }
}

void CamEndStep(CamFixState& s)
{
    // From here CamWallPush and CamFallLag return their input and CamEaseIn reports the call
    // unhandled; CamSmooth does not test these flags.
    s.clock.stepActive = 0;
    s.clock.stickActive = 0;
}

bool CamAimsAhead(uint32_t returnAddress)
{
    for (uint32_t r : kAimReturns)
        if (r == returnAddress) return true;
    return false;
}

namespace {

// The lag of a 60 Hz step: the passed one over the ratio, but the zoom filter's as it is passed.
double LevelTwoLag(const CamClock& c, const CamCall& call)
{
    return Min1(call.returnAddress == kZoomReturn ? call.lag : call.lag / c.ratio);
}

bool LevelTwo(CamFixState& s, CamCall& call)
{
    // Keeps the value and velocity at the window's start and evaluates one cubic from there at
    // growing progress u, so a full window ends where a single 60 Hz step would. False, with the
    // call untouched, only when the filter table is full.
    const CamClock& c = s.clock;
    FilterSlot* slot = Filter(s, call.key);
    if (!slot) return false;
    const bool sameWindow = slot->lastSteps == c.camSteps - 1 && slot->window == c.windowCount;
    const double desired = call.desired;
    if (s.on.fovReset) {
        CountZeroed(c, *slot, call.velocity);
        // With its velocity zeroed on every step, the cubic would restart each time and crawl: at
        // t = 0.5 and ratio 0.25 four restarts leave 0.84 of the offset, not 0.5. Scaling by
        // a^ratio leaves 0.841 per step and 0.5 after four.
        if (slot->zeroed >= 2) {
            const double t = LevelTwoLag(c, call);
            if (t > 0) {
                const double x = call.value - desired;
                const double a = CamCoefficientsAt(t).a;
                call.value = static_cast<float>(std::pow(a, c.ratio) * x + desired);
                call.velocity = static_cast<float>(t * -6 * (1 - t) * c.ratio * x);
                s.n.resetAudit += 1;
                slot->lastValue = call.value;
                slot->lastVelocity = call.velocity;
                slot->lastSteps = c.camSteps;
                slot->window = c.windowCount;
                return true;
            }
        }
    }
    const bool hostZeroed = call.velocity == 0 && slot->lastVelocity != 0;
    if (sameWindow && !hostZeroed) {
        // A change the host made between calls moves the start by the same amount, or the cubic
        // would overwrite it. The last results are stored as the floats handed back, so an
        // untouched value gives a difference of 0.
        slot->startValue += call.value - slot->lastValue;
        slot->startVelocity += call.velocity - slot->lastVelocity;
    } else {
        slot->u = 0;
        slot->startValue = call.value;
        slot->startVelocity = call.velocity;
        slot->window = c.windowCount;
        // A filter that joins partway covers just the rest of the window: joined at 0.48, u ends
        // at 0.52 t.
        slot->startAccum = c.prevAccum;
    }
    const double t = LevelTwoLag(c, call);
    if (t > 0) {
        const double u = (c.accum - slot->startAccum) * t;
        // u may only grow, so a smaller lag later in the window cannot move the value backwards.
        if (u > slot->u) slot->u = u;
    }
    if (slot->u >= 1) {
        call.value = call.desired;
        call.velocity = 0;
    } else {
        const double u = slot->u;
        const CamCoefficients m = CamCoefficientsAt(u);
        const double xs = slot->startValue - desired, vs = slot->startVelocity;
        call.value = static_cast<float>(m.a * xs + desired + m.b * vs);
        call.velocity = static_cast<float>(m.d * vs - 6 * u * (1 - u) * xs);
    }
    s.n.windowCubic += 1;
    slot->lastValue = call.value;
    slot->lastVelocity = call.velocity;
    slot->lastSteps = c.camSteps;
    return true;
}

// Aims the desired value of a target moving at a steady rate ahead to the window's end.
double AimAhead(CamFixState& s, const CamCall& call)
{
    const CamClock& c = s.clock;
    double desired = call.desired;
    AimSlot* slot = nullptr;
    for (AimSlot& a : s.aim)
        if (a.key == call.key) slot = &a;
    if (!slot) {
        // A target seen for the first time has no rate yet, so it is returned as it is; the same
        // happens when the table is full.
        for (AimSlot& a : s.aim) {
            if (a.key == 0 || c.camSteps - a.lastSteps > kCamSlotAgeSteps) {
                a = AimSlot{call.key, c.camSteps, call.desired, 0, 0};
                break;
            }
        }
        return desired;
    }
    if (slot->lastSteps == c.camSteps - 1) {
        // The rate is per 60 Hz step: 0.24 moved at ratio 0.24 is a rate of 1, and with 0.76 of
        // the window remaining the aim goes 0.76 ahead.
        const double rate = (static_cast<double>(call.desired) - slot->lastDesired) / c.ratio;
        // Steady means that two successive rates differ by at most half the larger: 1 and 1.9
        // pass, 1 and 2.1 do not. The first call makes the slot and the second its rate, so the
        // third is the earliest that can be aimed.
        const double bound = 0.5 * std::fmax(std::fabs(rate), std::fabs(slot->rate)) + 0.000001;
        if (slot->valid && std::fabs(rate - slot->rate) <= bound) {
            s.n.aimed += 1;
            desired += rate * c.remaining;
        }
        slot->rate = rate;
        slot->valid = 1;
    } else if (slot->lastSteps != c.camSteps) {
        // A gap makes the old rate useless. A second call within the same step keeps it.
        slot->valid = 0;
    }
    slot->lastSteps = c.camSteps;
    slot->lastDesired = call.desired;
    return desired;
}

}  // namespace

bool CamSmooth(CamFixState& s, CamCall& call)
{
    const CamClock& c = s.clock;
    call.aimedDesired = call.desired;
    if (!call.listed) {
        // If LevelTwo finds no slot, the call goes back to the host's routine and is counted as
        // such.
        if (c.level >= 2 && LevelTwo(s, call)) return true;
        s.n.leftToGame += 1;
        return false;
    }
    s.n.replaced += 1;
    FilterSlot* slot = nullptr;
    bool reseed = false;
    if (c.level >= 2) {
        slot = Filter(s, call.key);
        if (slot) {
            // This must run before lastSteps is overwritten, as it checks that the last call was
            // one step ago.
            CountZeroed(c, *slot, call.velocity);
            slot->lastSteps = c.camSteps;
            reseed = slot->zeroed >= 2;
        }
    }
    // The passed lag is already scaled to the step; dividing gives the 60 Hz lag, so 0.06 at ratio
    // 0.24 becomes 0.25.
    const double t = Min1(call.lag / c.ratio);
    if (call.returnAddress == kWalkerLagReturn && t > 0 && t < 1) s.clock.walkerLag = t;
    if (t <= 0) {
        if (slot) slot->lastVelocity = call.velocity;
        return true;
    }
    // Arrives at once, and keeps t = 1 out of the power step, which divides by 1 - t.
    if (t >= 1) {
        call.value = call.desired;
        call.velocity = 0;
        if (slot) slot->lastVelocity = 0;
        return true;
    }
    const double desired = CamAimsAhead(call.returnAddress) ? AimAhead(s, call) : call.desired;
    call.aimedDesired = static_cast<float>(desired);
    const double x = call.value - desired, v = call.velocity;
    const CamCoefficients m = CamCoefficientsAt(t);
    if (reseed) {
        s.n.reseeded += 1;
        call.value = static_cast<float>(std::pow(m.a, c.ratio) * x + desired);
        call.velocity = static_cast<float>(c.ratio * m.c * x);
    } else {
        // e goes negative past t = 0.618 and disc past about 0.732, so with bigLag on the first
        // test covers both.
        const double e = (1 - t) - t * t;
        const bool big = s.on.bigLag && e < 0;
        if (big) s.n.bigLagAudit += 1;
        const double disc = 2 - 2 * t - t * t;
        if (disc <= 0.000001 || big) {
            // Between beats the value stays as it is and the call still counts as handled; the
            // beat then takes the whole 60 Hz step.
            if (!c.camBeat) {
                s.n.held += 1;
            } else {
                call.value = static_cast<float>(m.a * x + desired + m.b * v);
                call.velocity = static_cast<float>(m.c * x + m.d * v);
            }
        } else {
            double nx = x, nv = v;
            CamPowerStep(t, c.ratio, &nx, &nv);
            call.value = static_cast<float>(nx + desired);
            call.velocity = static_cast<float>(nv);
        }
    }
    if (slot) slot->lastVelocity = call.velocity;
    return true;
}

float CamWallPush(CamFixState& s, float v)
{
    const CamClock& c = s.clock;
    // The host's constant is a fixed per-step push, never scaled by the step: the lag itself.
    const double t = v;
    if (!(c.stepActive && c.level >= 2 && t > 0)) return v;
    s.n.wallPush += 1;
    return static_cast<float>(CamWallPushValue(t, c.ratio));
}

int32_t CamEaseIn(CamFixState& s, double value, bool* handled)
{
    const CamClock& c = s.clock;
    *handled = c.stepActive && c.level >= 2;
    if (!*handled) return 0;
    // The fraction cut off is carried to the next step: 4.3 four times gives 4, 4, 4, 5, where
    // separate cuts give 16 in all. It is dropped on the beat and after a missed step.
    const double carry = c.camSteps - s.easeLastUse <= 1 ? s.easeCarry : 0;
    const double x = value + carry;
    const int32_t result = static_cast<int32_t>(x);
    s.easeCarry = c.camBeat ? 0 : x - result;
    s.easeLastUse = c.camSteps;
    s.n.easeIn += 1;
    return result;
}

double CamFallLag(CamFixState& s, double drop)
{
    const CamClock& c = s.clock;
    if (!c.stepActive) return drop;
    s.fall[s.fallIndex] = {c.camSteps, c.ratio, drop};
    double ratios = 0, weighted = 0;
    uint32_t expect = c.camSteps;
    for (int i = 0; i < kCamFallRing; ++i) {
        const CamFallEntry& e = s.fall[(s.fallIndex - i + kCamFallRing) % kCamFallRing];
        // A missed step ends the walk back. The ratio test rejects unused entries, whose step
        // number 0 can match early on.
        if (e.steps != expect || !(e.ratio > 0)) break;
        ratios += e.ratio;
        weighted += e.ratio * e.drop;
        expect -= 1;
        // At ratio 0.24 four steps make 0.96, so a fifth is taken in; at 0.25 four are enough.
        if (ratios >= 0.99) break;
    }
    s.fallIndex = (s.fallIndex + 1) % kCamFallRing;
    // Dividing by the ratios found gives a true mean even while the history is short. Drops
    // alternating between -3 and 0 at ratio 0.25 give -1.5, below -1 on every step, where the
    // single drop passes on every other one.
    const double value = ratios > 0 ? weighted / ratios : drop;
    s.n.fallSteps += 1;
    if ((value < -1) != (drop < -1)) s.n.fallDiffer += 1;
    return value;
}

int CamReportLines(const CamFixState& s, char (*lines)[400], int capacity)
{
    int count = 0;
    const auto u = [](uint32_t v) { return static_cast<unsigned long>(v); };
    const CamCounters& n = s.n;
    // Null once the array is full, so later lines are left out and the count stays at those
    // written.
    auto line = [&]() -> char* { return count < capacity ? lines[count++] : nullptr; };
    if (s.on.stickTurn) {
        if (char* l = line())
            snprintf(l, 400,
                     "[camfix] cam_stick_turn: %lu fast steps; walker lag %.3f, last stick gain %.2f (a fast step is %.2f "
                     "of a 60 Hz one; the game alone turns at about 1/gain of its 60 Hz speed).",
                     u(n.stickSteps), s.clock.walkerLag, s.clock.lastGain, s.clock.ratio);
    }
    if (!s.on.installed) return count;
    if (s.on.fallLag) {
        if (char* l = line())
            snprintf(l, 400,
                     "[camfix] cam_fall_lag: %lu walker camera steps at 240 Hz, %lu where the window's drop gave a "
                     "different answer from the single step's.",
                     u(n.fallSteps), u(n.fallDiffer));
    }
    if (char* l = line())
        snprintf(l, 400,
                 "[camfix] this session: %lu camera smoothing calls replaced (%lu aimed ahead, %lu held for the 60 Hz "
                 "beat), %lu left to the game.",
                 u(n.replaced), u(n.aimed), u(n.held), u(n.leftToGame));
    if (s.clock.level >= 2) {
        if (char* l = line())
            snprintf(l, 400,
                     "[camfix] level 2: %lu FOV / hand-over / twist calls on the window cubic, %lu re-seeded rod steps, "
                     "%lu wall-push lags, %lu ease-in clock steps%s.",
                     u(n.windowCubic), u(n.reseeded), u(n.wallPush), u(n.easeIn),
                     n.overflows ? " - TABLE FULL, some calls fell back to the game's code" : "");
    }
    if (n.overflows) {
        if (char* l = line())
            snprintf(l, 400, "[camfix] WARNING: the %d-entry filter table overflowed %lu times.", kCamFilterSlots,
                     u(n.overflows));
    }
    if (char* l = line())
        snprintf(l, 400,
                 "[camfix] audit: %lu steps of a filter whose rate is zeroed every step (cam_fov_reset), %lu smoothing "
                 "calls with a lag past 0.618 taken whole on the beat (cam_big_lag).",
                 u(n.resetAudit), u(n.bigLagAudit));
    return count;
}
