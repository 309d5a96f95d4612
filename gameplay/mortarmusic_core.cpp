/*
 * Judges the host's tunnel-music code from a block of its bytes and turns car positions into gate
 * and box events, working on arguments and a tracker the caller owns. One row number ties the
 * tracking together: FindMortarRow answers it, StepMortarVolume indexes the tracker's arrays by
 * it, and MortarMaskNames reads it as a bit position. Reordering the table therefore changes what
 * a stored row or mask bit means.
 */
#include "gameplay/mortarmusic_core.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// 16 bits wide, so that the wildcard stays apart from the byte 0xFF, which kTunnelRequest has to
// match.
constexpr int16_t kAny = -1;

struct Pattern {
    uintptr_t at;
    const int16_t* bytes;
    size_t count;
};

// The song's own request: mov eax, 29 (0x4CC6C6).
constexpr int16_t kSongRequest[] = {0xB8, 0x1D, 0x00, 0x00, 0x00};
// The tunnel's: cmp esi, 38; jnz; call (the build's own target); mov edx, [eax]; mov ecx, eax;
// call [edx+10h]; test al, al; jz far; mov eax, 13 (the byte this feature rewrites); jmp 4CC730h.
constexpr int16_t kTunnelRequest[] = {0x83, 0xFE, 0x26, 0x75, 0x1B, 0xE8, kAny, kAny, kAny, kAny, 0x8B,
                                      0x10, 0x8B, 0xC8, 0xFF, 0x52, 0x10, 0x84, 0xC0, 0x0F, 0x84, kAny,
                                      kAny, kAny, kAny, 0xB8, kAny, 0x00, 0x00, 0x00, 0xEB, 0x23};
// mov [6CFABCh], eax; call TriggerMusicEvent (0x4CC090).
constexpr int16_t kStoreAndPlay[] = {0xA3, 0xBC, 0xFA, 0x6C, 0x00, 0xE8, 0x56, 0xF9, 0xFF, 0xFF};
constexpr int16_t kOpcode[] = {0x83};
constexpr int16_t kCompared[] = {0x3E};

// The last pattern ends at 0x4CC73A, exactly where the caller's block ends; a longer one needs a
// larger kMortarSiteBytes.
constexpr Pattern kPatterns[] = {
    {0x4CC6AD, kOpcode, 1},
    {0x4CC6AF, kCompared, 1},
    {0x4CC6C6, kSongRequest, sizeof kSongRequest / sizeof kSongRequest[0]},
    {0x4CC6ED, kTunnelRequest, sizeof kTunnelRequest / sizeof kTunnelRequest[0]},
    {0x4CC730, kStoreAndPlay, sizeof kStoreAndPlay / sizeof kStoreAndPlay[0]},
};

}  // namespace

const MortarRow kMortarTriggerTable[kMortarRows] = {
    {"mortarfolk_music_01", -314.8f, -93.6f},
    {"mortarfolk_music_02", -312.3f, -151.9f},
    {"suburbs_97", -312.1f, -90.3f},
    {"suburbs_96", -310.7f, -155.8f},
    {"L1 mortarfolk_hall_out", -381.3f, -85.2f},
    {"L4 mortarfolk_hall_out", -379.4f, -85.6f},
    {"L7 mortarfolk_hall_out", -405.2f, 13.9f},
};

bool MortarBytesMatch(const uint8_t* got, const int16_t* pattern, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (pattern[i] != kAny && got[i] != static_cast<uint8_t>(pattern[i])) return false;
    return true;
}

MortarSiteVerdict CheckMortarSite(const uint8_t* code)
{
    for (const Pattern& p : kPatterns)
        if (!MortarBytesMatch(code + (p.at - kMortarSiteFirst), p.bytes, p.count)) return {false, false};
    // The patterns leave this byte open: it is entry 26 of kTunnelRequest (0x4CC6ED + 26 =
    // 0x4CC707). Any value but 13 or 29 makes the site unusable.
    const uint8_t event = code[kMortarEventByte - kMortarSiteFirst];
    if (event != kTunnelEventRetail && event != kTunnelEventSong) return {false, false};
    return {true, event == kTunnelEventSong};
}

// Any two rows differ by more than 0.4 on at least one axis, so at most one can match and the
// table's order does not affect the answer.
int FindMortarRow(float x, float z)
{
    for (int r = 0; r < kMortarRows; ++r)
        if (std::fabs(x - kMortarTriggerTable[r].x) <= kMortarMatch && std::fabs(z - kMortarTriggerTable[r].z) <= kMortarMatch)
            return r;
    return -1;
}

void ClearMortarTracker(MortarTracker& t)
{
    const uint32_t lastScan = t.lastScan;
    t = MortarTracker{};
    t.lastScan = lastScan;
}

bool MortarScanDue(MortarTracker& t, uint32_t now)
{
    if (now == 0) now = 1;
    // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF8 to 0x0000000C is 20
    // ms, which is due.
    if (t.lastScan != 0 && now - t.lastScan < kMortarScanMs) return false;
    t.lastScan = now;
    return true;
}

bool MortarVehiclePositionUsable(uintptr_t vehicle, const float p[3])
{
    if (vehicle < 0x400000 || vehicle > 0xFFFDFFFF) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p[i])) return false;
    // The height only has to be finite; x and z are bounded as well.
    return p[0] > -100000.0f && p[0] < 100000.0f && p[2] > -100000.0f && p[2] < 100000.0f;
}

MortarEvent StepMortarVolume(MortarTracker& t, int row, const float local[3], const float half[3])
{
    if (row < 0 || row >= kMortarRows) return MortarEvent::None;
    const int along = half[0] > half[2] ? 0 : 2;  // the long horizontal axis
    const int across = half[0] > half[2] ? 2 : 0;  // the short one
    const bool within = half[1] >= std::fabs(local[1]) && half[along] >= std::fabs(local[along]);
    // With half extents {8, 3, 1} the short axis is 2 and 1 < 3 makes a gate; a short half extent
    // of exactly 3.0 is handled as a box.
    if (half[across] < kMortarThinBox) {
        const int32_t side = local[across] >= 0.0f ? 1 : -1;
        const bool crossed = t.side[row] != 0 && t.side[row] != side && within;
        // The side is stored even when the car is outside the other extents, so driving round the
        // gate's end is no crossing then, nor a false one later. The first sight of a row only
        // sets its side.
        t.side[row] = side;
        return crossed ? MortarEvent::Crossed : MortarEvent::None;
    }
    const bool inside = within && half[across] >= std::fabs(local[across]);
    const bool entered = inside && !t.inside[row];
    // Leaving clears the flag, so the next entry counts again. A car already inside at the first
    // step counts as entered, unlike at a gate.
    t.inside[row] = inside;
    return entered ? MortarEvent::Entered : MortarEvent::None;
}

MortarLine TakeMortarLine(MortarTracker& t)
{
    if (t.logged >= kMortarLinesPerLevel) return {false, false};
    t.logged += 1;
    return {true, t.logged == kMortarLinesPerLevel};
}

int MortarMaskNames(uint32_t mask, char* out, size_t size)
{
    if (size == 0) return 0;
    out[0] = '\0';
    int n = 0;
    size_t used = 0;
    for (int r = 0; r < kMortarRows; ++r) {
        if (!(mask & (1u << r))) continue;
        if (used + 1 < size) {
            const int wrote = snprintf(out + used, size - used, "%s%s", n ? "; " : "", kMortarTriggerTable[r].name);
            if (wrote > 0) used += static_cast<size_t>(wrote);
            // snprintf answers the length it wanted, not what fitted. With size 8 the first name
            // wants 19, so used becomes 7 and later names are skipped, though still counted.
            if (used >= size) used = size - 1;
        }
        ++n;
    }
    if (n == 0) snprintf(out, size, "none");
    return n;
}
