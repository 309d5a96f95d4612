/*
 * Turns raw host memory and the car's motion into decisions, without touching files or the system.
 * The offset check and the velocity learning are small state machines: the caller keeps their
 * structs and passes them in once per step, and evidence builds up there until a verdict or a
 * confirmation stands. Both searches walk the same range of the Vehicle and accept a place only
 * when its contents agree with known facts. The hop rule keeps its timers the same way, and the
 * row formatter writes its values in the header's order.
 */
#include "diag/bench_core.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/format.h"

namespace {

constexpr float kMatch = 0.01f;

bool ReadFloats(BenchMemory& m, uint32_t address, float* out, int count)
{
    return m.Read(address, out, sizeof(float) * static_cast<size_t>(count));
}

// A pair is rejected as a whole: the same body offset may still serve with another velocity
// offset.
bool Rejected(const BenchLearn& l, uint32_t bodyOff, uint32_t velOff)
{
    for (int i = 0; i < l.rejectedCount; ++i)
        if (l.rejected[i][0] == bodyOff && l.rejected[i][1] == velOff) return true;
    return false;
}

// Drops the candidate and remembers its pair while there is room for it; past 16 pairs the
// candidate is dropped all the same, but a later scan can pick it again.
void Reject(BenchLearn& l)
{
    if (l.rejectedCount < kBenchRejectedMax) {
        l.rejected[l.rejectedCount][0] = l.bodyOff;
        l.rejected[l.rejectedCount][1] = l.velOff;
        l.rejectedCount += 1;
    }
    l.confirmations = 0;
    l.bodyOff = l.velOff = 0;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
bool Line(BenchLines& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Line(BenchLines& out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = FormatStringV(text, sizeof text, format, args);
    va_end(args);
    // A line that cannot be formatted is dropped whole rather than sent in part.
    if (n < 0) return false;
    out.Line(text);
    return true;
}

}  // namespace

float BenchDot(const BenchVec& a, const BenchVec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float BenchLength(const BenchVec& v)
{
    return std::sqrt(BenchDot(v, v));
}

BenchVec BenchResidual(const BenchVec& pos, const BenchVec& lastPos, const BenchVec& lastVel, const BenchVec& vel,
                       double dtSeconds)
{
    // Worked in double to keep rounding out of a small difference of large positions. From 10 to
    // 10.5 with velocities 20 and 22 over 0.02 s, the mean explains 0.42 and the residual is 0.08.
    const auto axis = [dtSeconds](float p, float lp, float lv, float v) {
        return static_cast<float>(static_cast<double>(p) - lp - (static_cast<double>(lv) + v) / 2.0 * dtSeconds);
    };
    return {axis(pos.x, lastPos.x, lastVel.x, vel.x), axis(pos.y, lastPos.y, lastVel.y, vel.y),
            axis(pos.z, lastPos.z, lastVel.z, vel.z)};
}

bool BenchStepConsistent(const BenchVec& vel, float speed, const BenchVec& facing, const BenchVec& up,
                         const BenchVec& moved, double dtSeconds)
{
    const double v = BenchLength(vel);
    // At a speed of 20 the two may differ by less than 2.5. The tests are written as a negated
    // "within", so a NaN from a wrong offset fails them instead of slipping through.
    if (!(std::fabs(v - speed) < 0.1 * speed + 0.5)) return false;
    if (!(std::fabs(BenchLength(facing) - 1.0) <= 0.02) || !(std::fabs(BenchLength(up) - 1.0) <= 0.02)) return false;
    const double expected = v * dtSeconds;
    // A quarter of the expected way plus 2 cm: at 20 m/s over 1/60 s that is 0.333 m, give or take
    // 0.103 m. The fixed part keeps slow steps from failing on tiny errors.
    return std::fabs(BenchLength(moved) - expected) < 0.25 * expected + 0.02;
}

BenchVerdict BenchOffsetCheckStep(BenchOffsetCheck& c, bool consistent, BenchLines& out)
{
    // The verdict is final: later calls return it without counting or logging again.
    if (c.verdict != BenchVerdict::Pending) return c.verdict;
    c.checked += 1;
    if (consistent) c.consistent += 1;
    if (c.checked < kBenchCheckSteps) return c.verdict;
    // 54 of 60 is nine steps in ten, which leaves room for a few steps with a collision or another
    // sudden change.
    c.verdict = c.consistent >= kBenchCheckGood ? BenchVerdict::Good : BenchVerdict::Wrong;
    Line(out,
         "[bench] offset check: %d of %d moving steps consistent (|velCM| vs mSpeed, unit facing/up, velocity explains "
         "movement) - %s.",
         c.consistent, c.checked, c.verdict == BenchVerdict::Good ? "offsets GOOD, logging" : "offsets WRONG, bench off");
    return c.verdict;
}

bool BenchVelocityConfirmed(const BenchLearn& l)
{
    return l.confirmations >= kBenchConfirmSteps;
}

bool BenchVelocityMatches(const float got[3], const BenchVec& vel)
{
    return std::fabs(got[0] - vel.x) < kMatch && std::fabs(got[1] - vel.y) < kMatch && std::fabs(got[2] - vel.z) < kMatch;
}

int BenchVelocityWindow(const uint8_t (&body)[kBenchBodyBytes], const BenchVec& vel, uint32_t bodyOff,
                        const BenchLearn& l)
{
    // The windows overlap, one starting at every float; the last begins at byte 500 and ends
    // exactly at 512.
    for (int i = 0; i < kBenchBodyWindows; ++i) {
        float f[3];
        memcpy(f, body + i * 4, sizeof f);
        if (!BenchVelocityMatches(f, vel)) continue;
        // Goes on to the later windows, so another copy of the velocity in the same body can still
        // be tried.
        if (Rejected(l, bodyOff, static_cast<uint32_t>(i * 4))) continue;
        return i * 4;
    }
    return -1;
}

// Works in two phases. Without a candidate it scans the Vehicle's pointers for an object that
// holds the velocity now; with one it tests that same place on each moving step. The first match
// counts as 1, so 29 more in a row confirm it, and a single miss rejects it.
void BenchLearnVelocity(BenchLearn& l, BenchMemory& m, uint32_t vehicle, const BenchVec& vel, float speed,
                        BenchLines& out)
{
    if (BenchVelocityConfirmed(l)) return;
    // At a standstill the velocity is near zero and any zeroed memory would match; the negated
    // form also turns away a NaN speed.
    if (!(speed >= kBenchMovingSpeed)) return;
    if (l.confirmations > 0) {
        uint32_t body = 0;
        float f[3];
        if (m.Read(vehicle + l.bodyOff, &body, sizeof body) && ReadFloats(m, body + l.velOff, f, 3) &&
            BenchVelocityMatches(f, vel)) {
            l.confirmations += 1;
            if (BenchVelocityConfirmed(l))
                Line(out, "[bench] physics body velocity at [Vehicle+0x%X]+0x%X (confirmed on 30 steps)",
                     static_cast<unsigned>(l.bodyOff), static_cast<unsigned>(l.velOff));
        } else {
            Reject(l);
        }
        // After a rejection too, the new scan waits for the next moving step.
        return;
    }
    for (uint32_t off = kBenchScanFirst; off <= kBenchScanLast; off += 4) {
        uint32_t body = 0;
        // Small numbers cannot be pointers. A pointer back to the Vehicle is skipped because its
        // own velCM, at byte 316, would match every time.
        if (!m.Read(vehicle + off, &body, sizeof body) || body <= 0xFFFF || body == vehicle) continue;
        uint8_t bytes[kBenchBodyBytes];
        // The whole 512 bytes must be readable; an object that ends sooner at unreadable memory is
        // passed over.
        if (!m.Read(body, bytes, sizeof bytes)) continue;
        const int window = BenchVelocityWindow(bytes, vel, off, l);
        if (window < 0) continue;
        l.bodyOff = off;
        l.velOff = static_cast<uint32_t>(window);
        l.confirmations = 1;
        return;
    }
    if (!l.notFoundLogged) {
        l.notFoundLogged = true;
        out.Line("[bench] physics body velocity not found yet");
    }
}

// Looks for four pointers in a row whose targets point back to this Vehicle, carry their own index
// 0 to 3 and have a plausible radius. The scan starts at 256, so 0 is free to mean not found.
uint32_t BenchFindWheelArray(BenchMemory& m, uint32_t vehicle)
{
    for (uint32_t off = kBenchScanFirst; off <= kBenchScanLast; off += 4) {
        uint32_t wheels[4];
        if (!m.Read(vehicle + off, wheels, sizeof wheels)) continue;
        bool all = true;
        for (uint32_t i = 0; i < 4 && all; ++i) {
            uint32_t head[3];
            float radius = 0;
            // The order matters: head and radius are compared only after both reads have
            // succeeded.
            all = wheels[i] > 0x10000 && m.Read(wheels[i], head, sizeof head) && m.Read(wheels[i] + 12, &radius, 4) &&
                  head[0] == vehicle && head[2] == i && radius > 0.1f && radius < 1.5f;
        }
        if (all) return off;
    }
    return 0;
}

bool BenchReadWheels(BenchMemory& m, uint32_t vehicle, uint32_t wheelOff, BenchWheels* out)
{
    *out = BenchWheels{};
    // Filled aside and handed over at the end, so a read that fails at the third wheel does not
    // leave two wheels' values in the result.
    BenchWheels w{};
    uint32_t wheels[4];
    uint8_t flags[4];
    float vectors[4][3];
    // The flags and the vectors lie before the pointers. For an array at 512 the flags start at
    // 268 and the four vectors fill 460 to 507.
    if (!m.Read(vehicle + wheelOff, wheels, sizeof wheels) ||
        !m.Read(vehicle + wheelOff - kBenchWheelFlagsBack, flags, sizeof flags) ||
        !m.Read(vehicle + wheelOff - 4 - sizeof vectors, vectors, sizeof vectors))
        return false;
    for (int i = 0; i < 4; ++i) {
        uint8_t bytes[2];
        if (!m.Read(wheels[i] + 0x14, &w.y[i], 4) || !m.Read(wheels[i] + 0x10, &w.r[i], 4) ||
            !m.Read(wheels[i] + 0x34, bytes, 2))
            return false;
        w.c[i] = bytes[0];
        w.b[i] = bytes[1];
        w.n[i] = flags[i];
        // Of each wheel's vector the middle float, its y, is kept.
        w.sv[i] = vectors[i][1];
    }
    *out = w;
    return true;
}

// Describes wheel 0 alone; when one of its values cannot be read, no line is written.
void BenchWheelLine(BenchMemory& m, uint32_t vehicle, uint32_t wheelOff, BenchLines& out)
{
    uint32_t wheel = 0;
    float radius = 0, rest[3] = {};
    if (!m.Read(vehicle + wheelOff, &wheel, 4) || !m.Read(wheel + 12, &radius, 4) || !ReadFloats(m, wheel + 36, rest, 3))
        return;
    Line(out, "[bench] wheels at Vehicle+0x%X: radius %.3f, limit %.3f, k %.0f, c %.0f", static_cast<unsigned>(wheelOff),
         radius, rest[0], rest[1], rest[2]);
}

float BenchHopStep(BenchHop& h, const BenchHopInput& in)
{
    // Two speed bands with a gap between them; from 6 to 15, and outside both, no steady time
    // builds up.
    const bool low = in.speed > 1 && in.speed < 6;
    const bool high = in.speed > 15 && in.speed < 30;
    if (!low && !high) {
        h.steadyMs = 0;
        return 0;
    }
    // An up.y of 0.998 allows about 3.6 degrees of tilt, 0.995 about 5.7. One step that fails
    // starts the wait over.
    const bool steady = in.upY > (low ? 0.998f : 0.995f) && in.allWheelsDown && std::fabs(in.velY) < (low ? 0.3f : 0.5f);
    if (!steady) {
        h.steadyMs = 0;
        return 0;
    }
    h.steadyMs += in.stepMs;
    // Both waits must be over. With 16 ms steps the low band needs 94 steady steps; steady time
    // goes on counting while the 4 s since the last hop run out.
    if (h.steadyMs < (low ? 1500.0 : 1000.0) || in.simMs - h.lastHopMs < 4000.0) return 0;
    static const float kLow[4] = {6, 9, 12, 15};
    static const float kHigh[2] = {5, 8};
    // Each band walks its own list of kicks, using the counts from before this hop. With 7 hops of
    // which 2 were high, the next low one takes entry 5 % 4 = 1, a kick of 9.
    const float kick = low ? kLow[(h.hops - h.highHops) % 4] : kHigh[h.highHops % 2];
    h.hops += 1;
    if (high) h.highHops += 1;
    h.steadyMs = 0;
    h.lastHopMs = in.simMs;
    return kick;
}

// The names stand in the order in which FormatBenchRow puts the values; a new column has to go
// into both at the same place, and into kBenchColumns.
const char kBenchHeader[] =
    "t_ms,step_ms,mode,veh,px,py,pz,fx,fy,fz,ux,uy,uz,vx,vy,vz,speed,speed_kmh,accel,res_x,res_y,res_z,y0,y1,y2,y3,r0,"
    "r1,r2,r3,c0,c1,c2,c3,b0,b1,b2,b3,n0,n1,n2,n3,sv0,sv1,sv2,sv3,hop,dcoll_f,dcoll_y,dupd_f,dupd_y,dint_f,dint_y,"
    "dpost_f,dpost_y,nf0,nf1,nf2,nf3,ny0,ny1,ny2,ny3,sf0,sf1,sf2,sf3,gas,brake,steer,rev,ebrake,vstate,pct_top,terrain,"
    "air,ctrl,rest,vlat,w_p,w_y,w_r,Fpre_f,Fpre_l,Fpre_u,Fsus_f,Fsus_l,Fsus_u,Fctl_f,Fctl_l,Fctl_u,Fdrg_f,Fdrg_l,Fdrg_u,"
    "Frol_f,Frol_l,Frol_u,Frst_f,Frst_l,Frst_u,Tsus_p,Tsus_y,Tsus_r,Tctl_p,Tctl_y,Tctl_r,Toth_p,Toth_y,Toth_r,dcoll_l,"
    "dcoll_wp,dcoll_wy,dcoll_wr,lift,lift_scale\n";

int FormatBenchRow(char* out, size_t size, const BenchRow& r)
{
    size_t used = 0;
    bool ok = true;
    // Appends at `used`. After the first failure the later calls do nothing, so a row cannot lose
    // a column in its middle and still pass as whole.
    const auto put = [&](const char* format, auto... values) {
        if (!ok) return;
        const int n = FormatString(out + used, size - used, format, values...);
        if (n < 0) ok = false;
        else used += static_cast<size_t>(n);
    };
    const auto vec = [&](const BenchVec& v) { put(",%.4f,%.4f,%.4f", v.x, v.y, v.z); };
    const auto four = [&](const char* format, const auto (&values)[4]) {
        for (int i = 0; i < 4; ++i) put(format, values[i]);
    };
    // The one group without a leading comma; those after it bring their own.
    put("%.1f,%u,%c,%08X", r.tMs, static_cast<unsigned>(r.stepMs), r.mode, static_cast<unsigned>(r.vehicle));
    vec(r.pos);
    vec(r.facing);
    vec(r.up);
    vec(r.vel);
    put(",%.4f,%.3f,%.4f", r.speed, r.speedKmh, r.accel);
    put(",%.5f,%.5f,%.5f", r.res.x, r.res.y, r.res.z);
    four(",%.4f", r.wheels.y);
    four(",%.4f", r.wheels.r);
    // Apart from `four` because the values need the cast to fit %u.
    const auto unsignedFour = [&](const uint32_t (&values)[4]) {
        for (int i = 0; i < 4; ++i) put(",%u", static_cast<unsigned>(values[i]));
    };
    unsignedFour(r.wheels.c);
    unsignedFour(r.wheels.b);
    unsignedFour(r.wheels.n);
    four(",%.3f", r.wheels.sv);
    put(",%.1f", r.hop);
    put(",%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f", r.dcollF, r.dcollY, r.dupdF, r.dupdY, r.dintF, r.dintY, r.dpostF,
        r.dpostY);
    four(",%.4f", r.nf);
    four(",%.4f", r.ny);
    four(",%.0f", r.sf);
    put(",%.3f,%.3f,%.4f,%.3f,%.3f", r.gas, r.brake, r.steer, r.rev, r.ebrake);
    put(",%d,%.4f,%d,%u,%u,%u", static_cast<int>(r.vstate), r.pctTop, static_cast<int>(r.terrain),
        static_cast<unsigned>(r.air), static_cast<unsigned>(r.ctrl), static_cast<unsigned>(r.rest));
    put(",%.4f,%.4f,%.4f,%.4f", r.vlat, r.wP, r.wY, r.wR);
    for (float f : r.forces) put(",%.0f", f);
    for (float t : r.torques) put(",%.0f", t);
    put(",%.4f,%.4f,%.4f,%.4f", r.dcollL, r.dcollWp, r.dcollWy, r.dcollWr);
    put(",%.4f,%.3f\n", r.lift, r.liftScale);
    // On -1 the buffer may hold the start of a row, which the caller must not write.
    return ok ? static_cast<int>(used) : -1;
}
