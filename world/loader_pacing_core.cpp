/*
 * Works out how long the loader may hold the mutex, as a share of the frame time, and when that
 * number is worth writing or logging. Nothing here locks or touches the host: the caller passes in
 * the state and config, holds its lock, and carries out the returned result. The setters change
 * the live share, which the next PacingTick turns into a quantum.
 */
#include "world/loader_pacing_core.h"

#include <cmath>

#include "core/format.h"

const int kSweepShares[kSweepShareCount] = {8, 12, 18, 25, 35, 50, 75};

bool LoaderPacingWanted(const LoaderPacingConfig& c)
{
    // A sweep alone does not count: with both of these 0 the pacing is never armed.
    return c.fixedUs != 0 || c.pct != 0;
}

int32_t RoundLoaderYieldPct(int32_t p)
{
    if (p < 5) return 0;
    if (p > 50) return 50;
    // Integer division rounds to the nearest step: 12 gives 14 / 5 * 5 = 10, 13 gives 15.
    return (p + 2) / 5 * 5;
}

int32_t SweepShare(long zoneLoads, int32_t sweep)
{
    // Also keeps the division below from dividing by zero.
    if (sweep <= 0) return 0;
    // A count that ran backwards (or wrapped) still picks a row of the table.
    unsigned long loads = zoneLoads < 0 ? 0UL : static_cast<unsigned long>(zoneLoads);
    // With a sweep of 3, loads 0 to 2 give 8, loads 3 to 5 give 12, and load 21 starts again at 8.
    return kSweepShares[(loads / static_cast<unsigned long>(sweep)) % kSweepShareCount];
}

bool ComputeYieldQuantum(int32_t share, double frameMs, int32_t minUs, bool sqrtLaw, uint32_t* quantum)
{
    const double frameUs = frameMs * 1000.0;
    if (!(frameUs >= 1.0)) return false;  // below a microsecond, or not a number
    // Both laws agree at the reference frame; away from it the square root moves the quantum less
    // than the frame time moves.
    const double x = sqrtLaw ? std::sqrt(frameUs * kReferenceFrameUs) : frameUs;
    // One division, last: whole shares of whole frames stay whole before the truncation.
    double q = static_cast<double>(share) * x / 100.0;
    if (q < static_cast<double>(minUs)) q = static_cast<double>(minUs);
    // The ceiling comes after the floor, so a large minUs still cannot exceed the retail quantum.
    if (q > static_cast<double>(kVanillaYieldUs)) q = static_cast<double>(kVanillaYieldUs);
    *quantum = static_cast<uint32_t>(q);
    return true;
}

bool QuantumMoveLogged(uint32_t lastWritten, uint32_t quantum)
{
    // 0 means nothing written since the start or the last share change.
    if (lastWritten == 0) return true;
    const uint32_t move = quantum > lastWritten ? quantum - lastWritten : lastWritten - quantum;
    return move > kQuantumLogStepUs;
}

int32_t PacingLiveShare(LoaderPacingState& s, const LoaderPacingConfig& c)
{
    // -1 marks a share not yet seeded; the key is taken unrounded, and only once.
    if (s.liveShare == -1) s.liveShare = c.pct;
    return s.liveShare;
}

PacingSetResult PacingSetPct(LoaderPacingState& s, const LoaderPacingConfig& c, int32_t percent)
{
    PacingSetResult r;
    const int32_t v = RoundLoaderYieldPct(percent);
    // Compared after rounding, so asking for 26 at a live 25 changes nothing.
    if (v == PacingLiveShare(s, c)) return r;
    s.liveShare = v;
    // Forces the next quantum out even if it equals the old one, since switching off may have put
    // the retail value in the host meanwhile.
    s.lastWritten = 0;
    r.changed = true;
    r.on = v > 0;
    // Off from the menu stays off: neither the fixed quantum nor the sweep may put back what
    // the line below tells the player is the vanilla value.
    s.menuOff = v == 0;
    // Unarmed, the host's value is not ours to restore. Ticks stop updating inForce while off, so
    // it is cleared here.
    if (v == 0 && s.armed) {
        r.writeVanilla = true;
        s.inForce = 0;
    }
    return r;
}

PacingSetResult PacingSetOn(LoaderPacingState& s, const LoaderPacingConfig& c, bool on)
{
    const int32_t live = PacingLiveShare(s, c);
    int32_t share;
    // Remembered before switching off: 35, off, then on gives 35 again.
    if (live > 0) {
        s.lastNonZero = live;
        share = live;
    } else {
        if (s.lastNonZero <= 0) s.lastNonZero = 25;
        share = s.lastNonZero;
    }
    return PacingSetPct(s, c, on ? share : 0);
}

bool PacingIsOn(LoaderPacingState& s, const LoaderPacingConfig& c)
{
    return PacingLiveShare(s, c) > 0;
}

PacingTickResult PacingTick(LoaderPacingState& s, const LoaderPacingConfig& c, long zoneLoads, double frameMs)
{
    PacingTickResult r;
    if (!s.armed || s.menuOff) {
        r.share = s.inForce;
        return r;
    }
    int32_t share = PacingLiveShare(s, c);
    if (c.sweep > 0) {
        share = SweepShare(zoneLoads, c.sweep);
        // Must precede the inForce update below, or no change of row would show.
        r.logSweep = share != s.inForce;
    }
    s.inForce = share;
    r.share = share;

    uint32_t quantum = 0;
    if (share > 0) {
        // On a bad frame time lastWritten stays as it was, so the host keeps its quantum and the
        // next tick tries again.
        if (!ComputeYieldQuantum(share, frameMs, c.minUs, c.sqrtLaw, &quantum)) return r;
    } else if (c.fixedUs > 0) {
        quantum = static_cast<uint32_t>(c.fixedUs);
    } else {
        return r;  // the host keeps what it has
    }
    if (quantum == s.lastWritten) return r;
    r.write = true;
    r.quantum = quantum;
    // Measured from the last write, not the last logged line, so a slow drift in small steps is
    // written silently.
    r.logQuantum = QuantumMoveLogged(s.lastWritten, quantum);
    s.lastWritten = quantum;
    return r;
}

void FormatPacingArmed(const LoaderPacingConfig& c, char* out, size_t size)
{
    FormatString(out, size,
                 "loader yield quantum ARMED (vanilla %lu us). This is how long the streaming loader holds the main "
                 "thread's mutex before handing it back - i.e. the stutter, in microseconds. Scaling: %s (%d%% at the "
                 "%.0f fps reference).",
                 static_cast<unsigned long>(kVanillaYieldUs),
                 c.sqrtLaw ? "sqrt(frame) - frame-rate invariant" : "linear in frame time (legacy)",
                 static_cast<int>(c.pct), 1000000.0 / kReferenceFrameUs);
}

void FormatPacingRefused(uint32_t address, uint32_t value, char* out, size_t size)
{
    FormatString(out, size, "gYieldTime at %08X is %lu, expected %lu - NOT touching it.", static_cast<unsigned>(address),
                 static_cast<unsigned long>(value), static_cast<unsigned long>(kVanillaYieldUs));
}

void FormatPacingQuantum(uint32_t quantum, double frameMs, int32_t share, bool sqrtLaw, char* out, size_t size)
{
    // With the fixed quantum in use, the share prints as 0%.
    FormatString(out, size, "quantum -> %lu us (frame %.2f ms, %d%%, %s law)", static_cast<unsigned long>(quantum), frameMs,
                 static_cast<int>(share), sqrtLaw ? "sqrt" : "linear");
}

void FormatPacingSweep(int32_t share, char* out, size_t size)
{
    FormatString(out, size, "SWEEP -> %d%% of frame", static_cast<int>(share));
}

void FormatPacingSwitched(bool on, char* out, size_t size)
{
    FormatString(out, size, "load smoothing -> %s", on ? "on" : "OFF (vanilla quantum)");
}
