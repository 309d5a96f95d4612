/*
 * Turns what the probes and hooks caught into columns, CSV rows and decisions, reading the host
 * only through the BenchMemory it is handed and keeping no state between calls. A step's snapshots
 * are cleared before the step and become a BenchRow after it, as differences between neighbouring
 * points. The impulse and collision functions filter a contact by its stamp, then format a row
 * into the caller's buffer and answer its length, 0 meaning nothing to write. The getter rules and
 * the call-site check decide only; the hooks act on their answers.
 */
#include "diag/bench_probes_core.h"

#include <cstring>

#include "core/format.h"

namespace {

BenchVec Minus(const BenchVec& a, const BenchVec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Along the facing direction over the ground: x and z only.
float AlongFacing(const BenchVec& v, const BenchVec& facing)
{
    return v.x * facing.x + v.z * facing.z;
}

// A velocity change's two columns; both points must be valid, else they stay 0.
void Change(const ProbePoint& from, const ProbePoint& to, const BenchVec& facing, float* f, float* y)
{
    if (!from.valid || !to.valid) return;
    const BenchVec d = Minus(to.vel, from.vel);
    *f = AlongFacing(d, facing);
    *y = d.y;
}

// A force part on facing, lateral and up.
void ForcePart(const BenchVec& part, const BenchAxes& a, float* out)
{
    out[0] = BenchDot(part, a.facing);
    out[1] = BenchDot(part, a.lateral);
    out[2] = BenchDot(part, a.up);
}

// A torque part on pitch (lateral), yaw (up) and roll (facing).
void TorquePart(const BenchVec& part, const BenchAxes& a, float* out)
{
    out[0] = BenchDot(part, a.lateral);
    out[1] = BenchDot(part, a.up);
    out[2] = BenchDot(part, a.facing);
}

// Appends to a row being formed; false once it no longer fits.
struct RowWriter {
    char* out;
    size_t size;
    size_t used = 0;
    bool ok = true;
    template <typename... T>
    void Put(const char* format, T... values)
    {
        // After one field fails, later ones are skipped too, so a short field cannot land behind a
        // gap and shift the columns.
        if (!ok) return;
        const int n = FormatString(out + used, size - used, format, values...);
        // A length equal to the space left also fails, since the terminator needs a byte. This
        // keeps used below size, so the subtraction cannot wrap.
        if (n < 0 || static_cast<size_t>(n) >= size - used) ok = false;
        else used += static_cast<size_t>(n);
    }
    // A row that overflowed counts as empty, so the caller never writes half a line.
    int Length() const { return ok ? static_cast<int>(used) : 0; }
};

bool ReadDword(BenchMemory& m, uint32_t address, uint32_t* out)
{
    // Windows keeps the lowest 64 KB unmapped, so null and small integers are turned away before
    // any read.
    return address >= 0x10000 && m.Read(address, out, 4);
}

// A contact body's owner, 0 when it cannot be had.
uint32_t OwnerOf(BenchMemory& m, uint32_t r, uint32_t bodyAt)
{
    uint32_t body = 0, owner = 0;
    if (!ReadDword(m, r + bodyAt, &body) || body <= 0x10000) return 0;
    if (!ReadDword(m, body + kImpulseOwner, &owner) || owner <= 0x10000) return 0;
    return owner;
}

bool OwnedByCar(BenchMemory& m, uint32_t owner, uint32_t car)
{
    uint32_t v = 0;
    // With no bench car (0) nothing matches; otherwise an owner whose car field holds 0 would pass
    // as the car's.
    return car && ReadDword(m, owner + kImpulseOwnerCar, &v) && v == car;
}

}  // namespace

// The 47 s-columns must match, in number and order, the loop in BenchImpulseSeen that fills them.
const char kImpulseHeader[] =
    "t_ms,step_ms,run,jx,jy,jz,s38,s3C,s40,s44,s48,s4C,s50,s54,s58,s5C,s60,s64,s68,s6C,s70,s74,s78,s7C,s80,s84,s88,"
    "s8C,s90,s94,s98,s9C,sA0,sA4,sA8,sAC,sB0,sB4,sB8,sBC,sC0,sC4,sC8,sCC,sD0,sD4,sD8,sDC,sE0,sE4,sE8,sEC,sF0\n";
const char kCollisionHeader[] = "t_ms,step_ms,run,objA,objB,nx,ny,nz,dist,dvn,rest\n";

void ClearProbeStep(ProbeSnapshots& s)
{
    s = ProbeSnapshots{};
}

void BenchProbeColumns(const ProbeSnapshots& s, const BenchAxes& a, uint32_t vehicle, BenchRow* row)
{
    const BenchVec& f = a.facing;
    // These spans overlap: dupd and dpost both run to the end of the step, so the four changes
    // must not be summed.
    Change(s.point[0], s.point[1], f, &row->dcollF, &row->dcollY);
    Change(s.point[1], s.end, f, &row->dupdF, &row->dupdY);
    Change(s.point[2], s.point[3], f, &row->dintF, &row->dintY);
    Change(s.point[3], s.end, f, &row->dpostF, &row->dpostY);
    if (s.point[0].valid && s.point[1].valid) {
        row->dcollL = BenchDot(Minus(s.point[1].vel, s.point[0].vel), a.lateral);
        const BenchVec dw = Minus(s.point[1].spin, s.point[0].spin);
        row->dcollWp = BenchDot(dw, a.lateral);
        row->dcollWy = BenchDot(dw, a.up);
        row->dcollWr = BenchDot(dw, a.facing);
    }

    // Force data counts only when it was recorded for this very vehicle in this step.
    const bool seen = vehicle && s.vehicle == vehicle && s.locomotion;
    if (seen && s.normalsValid) {
        for (int i = 0; i < 4; ++i) {
            row->nf[i] = BenchDot(s.normals[i], f);
            row->ny[i] = s.normals[i].y;
        }
    }
    // Only the low byte of the second captured argument is used; 255 stands for not captured.
    row->rest = seen && s.argsValid ? (s.splitArgs[1] & 0xFFu) : 255u;

    // The split: splits 0, 2 and 4 and the final accumulator on this car's step. A part next to a
    // split that did not run (1 or 3) stays 0; the parts that do not touch it are still exact.
    if (!seen || !s.finalValid || !s.splitValid[0] || !s.splitValid[2] || !s.splitValid[4]) return;
    // Each split is a running total taken just before its call, so neighbours' differences give
    // what the call between added: 100 at split 0 and 160 at split 1 make 60 for suspension. Split
    // 0 itself is what stood there before suspension.
    const ProbeAccumulator* sp = s.split;
    ForcePart(sp[0].force, a, &row->forces[0]);
    if (s.splitValid[1]) {
        ForcePart(Minus(sp[1].force, sp[0].force), a, &row->forces[3]);
        ForcePart(Minus(sp[2].force, sp[1].force), a, &row->forces[6]);
        TorquePart(Minus(sp[1].torque, sp[0].torque), a, &row->torques[0]);
        TorquePart(Minus(sp[2].torque, sp[1].torque), a, &row->torques[3]);
    }
    if (s.splitValid[3]) {
        ForcePart(Minus(sp[3].force, sp[2].force), a, &row->forces[9]);
        ForcePart(Minus(sp[4].force, sp[3].force), a, &row->forces[12]);
    }
    ForcePart(Minus(s.final.force, sp[4].force), a, &row->forces[15]);
    // The other torque: the final one less suspension and tyres, which together are split 2 less
    // split 0 whether split 1 ran or not.
    TorquePart(Minus(s.final.torque, Minus(sp[2].torque, sp[0].torque)), a, &row->torques[6]);
}

int BenchImpulseSeen(BenchMemory& m, const float j[3], uint32_t r, const ContactStamp& stamp, uint32_t benchCar,
                     uint32_t* track, uint32_t* vtable, char* row, size_t size)
{
    *track = *vtable = 0;
    // Compared as a squared length, so both thresholds are squares too.
    const float j2 = j[0] * j[0] + j[1] * j[1] + j[2] * j[2];
    // Tracking does not depend on stamp.logging: a prop can be tracked while no row is written.
    if (stamp.propMode && j2 > kImpulseTrackJ2) {
        const uint32_t a = OwnerOf(m, r, kImpulseBodyA), b = OwnerOf(m, r, kImpulseBodyB);
        uint32_t other = 0;
        if (a && b) {
            // The car may be either body of the contact; when it is neither, nothing is tracked.
            if (OwnedByCar(m, a, benchCar)) other = b;
            else if (OwnedByCar(m, b, benchCar)) other = a;
        }
        // The object is reported only once its method table was read, so the caller never gets one
        // without the other.
        if (other && ReadDword(m, other, vtable)) *track = other;
    }
    if (!stamp.logging || j2 <= (stamp.propMode ? kImpulseTrackJ2 : kImpulseRowJ2)) return 0;
    RowWriter w{row, size};
    w.Put("%.1f,%u,%d,%.3f,%.3f,%.3f", stamp.simMs, static_cast<unsigned>(stamp.stepMs), static_cast<int>(stamp.runOrRate),
          static_cast<double>(j[0]), static_cast<double>(j[1]), static_cast<double>(j[2]));
    for (uint32_t at = kImpulseFirstColumn; at <= kImpulseLastColumn; at += 4) {
        float v = 0;
        // An unreadable field is written as 0 to keep the later columns in place.
        if (!m.Read(r + at - kImpulseColumnBias, &v, 4)) v = 0;
        w.Put(",%.6g", static_cast<double>(v));
    }
    w.Put("\n");
    return w.Length();
}

int BenchCollisionSeen(BenchMemory& m, uint32_t contact, float rest, const ContactStamp& stamp, char* row, size_t size)
{
    if (!stamp.logging || contact < 0x10000) return 0;
    uint32_t objA = 0, objB = 0;
    float normal[3], dist = 0, dvn = 0;
    // One failed read drops the whole row.
    if (!m.Read(contact + kCollObjA, &objA, 4) || !m.Read(contact + kCollObjB, &objB, 4) ||
        !m.Read(contact + kCollNormal, normal, sizeof normal) || !m.Read(contact + kCollDist, &dist, 4) ||
        !m.Read(contact + kCollSpeed, &dvn, 4))
        return 0;
    const float threshold = stamp.propMode ? 0.5f : 0.001f;
    // Either sign counts: in a prop mode -0.6 is logged and 0.3 is not. The negated form also
    // drops a NaN, which fails both comparisons.
    if (!(dvn > threshold || dvn < -threshold)) return 0;
    RowWriter w{row, size};
    w.Put("%.1f,%u,%d,%08X,%08X,%.4f,%.4f,%.4f,%.5f,%.4f,%.5f\n", stamp.simMs, static_cast<unsigned>(stamp.stepMs),
          static_cast<int>(stamp.runOrRate), static_cast<unsigned>(objA), static_cast<unsigned>(objB),
          static_cast<double>(normal[0]), static_cast<double>(normal[1]), static_cast<double>(normal[2]),
          static_cast<double>(dist), static_cast<double>(dvn), static_cast<double>(rest));
    return w.Length();
}

float BenchGetterAnswer(BenchGetter g, float real, const GetterRules& r)
{
    switch (g) {
    case BenchGetter::Gas:
        // The script outranks the governor, so a scripted gas is not capped.
        if (r.scriptDrives) return r.gas;
        return r.governor && real > r.gasCap ? r.gasCap : real;
    case BenchGetter::SecondAxis:
    case BenchGetter::SteerLeft:
    case BenchGetter::SteerRight:
        // Zeroed so that the player's input cannot mix with the script's.
        return r.scriptDrives ? 0.0f : real;
    case BenchGetter::Brake:
        if (r.scriptDrives) return r.brake;
        // Judged by the host's uncapped gas as last read, not the capped answer, so a cap below
        // 0.5 does not disable the minimum brake. With a minimum of 0.2, a real brake of 0.1
        // becomes 0.2 and 0.4 passes.
        return r.governor && r.realGas > 0.5f && real < r.minBrake ? r.minBrake : real;
    case BenchGetter::Steer:
        return r.scriptDrives ? r.steer : real;
    case BenchGetter::Handbrake:
        return r.scriptDrives ? r.handbrake : real;
    }
    return real;
}

// The target is set only for Retail and Ours; on Other it is left untouched.
SplitSite ClassifySplitSite(uint32_t site, const uint8_t (&bytes)[5], uint32_t retailTarget, const OwnSpan* spans,
                            size_t spanCount, uint32_t* target)
{
    if (bytes[0] != 0xE8) return SplitSite::Other;
    int32_t rel;
    memcpy(&rel, bytes + 1, 4);
    // The offset counts from the next instruction, and unsigned wrap handles backward calls: at
    // 0x4E4EEA an offset of 0xFFFFF9A1 gives 0x4E4EEF - 0x65F = 0x4E4890.
    const uint32_t to = site + 5 + static_cast<uint32_t>(rel);
    if (to == retailTarget) {
        *target = to;
        return SplitSite::Retail;
    }
    // Our own call stands there when this system wrote all five bytes.
    for (size_t i = 0; i < spanCount; ++i) {
        // The end is exclusive and one span must cover the whole call; two adjoining spans do not
        // count.
        if (spans[i].start <= site && site + 5 <= spans[i].end) {
            *target = to;
            return SplitSite::Ours;
        }
    }
    return SplitSite::Other;
}
