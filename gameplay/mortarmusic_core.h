#pragma once
// The Lodge tunnel song's rules, Windows-free: the check of the MusicPlayer's tunnel-music code
// (with wildcards where the host's build may place its calls), which event the tunnel should
// play, and the trigger tracker's bookkeeping that logs the player's car crossing the lodge's
// gates and entering its boxes (per level, at most 40 lines a level).
#include <cstddef>
#include <cstdint>

// ---- the MusicPlayer's tunnel-music code, 0x4CC6AD up to the end of the call at 0x4CC735
constexpr uintptr_t kMortarSiteFirst = 0x4CC6AD;
constexpr size_t kMortarSiteBytes = 0x4CC73A - 0x4CC6AD;
// The low byte of the immediate the tunnel's `mov eax, 13` loads: the tunnel's music event.
constexpr uintptr_t kMortarEventByte = 0x4CC707;
constexpr uint8_t kTunnelEventRetail = 13;
constexpr uint8_t kTunnelEventSong = 29;

struct MortarSiteVerdict {
    bool usable;
    bool songOn;  // the byte holds the song's event already
};
// `code` holds the kMortarSiteBytes bytes from kMortarSiteFirst.
MortarSiteVerdict CheckMortarSite(const uint8_t* code);
// One pattern compared: -1 in `pattern` matches any byte.
bool MortarBytesMatch(const uint8_t* got, const int16_t* pattern, size_t count);

// Whether the tunnel should play the song: the mod on, [art] mortarfolk_music on, Level 1.
inline bool MortarSongWanted(bool modOn, bool artOn, int level)
{
    return modOn && artOn && level == 1;
}

// ---- the lodge's trigger volumes
constexpr int kMortarRows = 7;
constexpr float kMortarMatch = 0.2f;
constexpr uint32_t kMortarScanMs = 20;
constexpr int kMortarLinesPerLevel = 40;
constexpr float kMortarThinBox = 3.0f;  // a box this thin or thinner along its short axis is a gate

struct MortarRow {
    const char* name;
    float x, z;
};
extern const MortarRow kMortarTriggerTable[kMortarRows];

// The first row whose centre lies within 0.2 of (x, z) on both axes; -1 for none.
int FindMortarRow(float x, float z);

struct MortarTracker {
    int32_t side[kMortarRows];  // -1, 0 not yet seen, +1
    bool inside[kMortarRows];
    uint32_t lastMask;
    int logged;        // lines logged on this level
    uint32_t lastScan;  // ms, 0 before the first scan; kept across levels
};
// A level change: sides, inside flags, the mask and the line count, not the scan time.
void ClearMortarTracker(MortarTracker& t);
// Whether a scan is due at `now` (GetTickCount; 0 counts as 1): 20 ms after the last one, or
// the first; a due scan is remembered.
bool MortarScanDue(MortarTracker& t, uint32_t now);

// Whether a followed vehicle's position may stand for the player: an address in the host's
// range and three numbers, x and z strictly within +-100000.
bool MortarVehiclePositionUsable(uintptr_t vehicle, const float p[3]);

enum class MortarEvent { None, Crossed, Entered };
// One volume of row `row`: the car's coordinates along the box's three axes and the box's half
// extents (axis 1 is the vertical one). A gate (thin along its short horizontal axis) is crossed
// when the car changes side while within its other two extents; a thick box is entered when the
// car comes inside.
MortarEvent StepMortarVolume(MortarTracker& t, int row, const float local[3], const float half[3]);

struct MortarLine {
    bool log;
    bool capReached;  // this is the level's last line
};
// A crossing or an entry: whether it is logged, and whether it is the level's 40th.
MortarLine TakeMortarLine(MortarTracker& t);

// The rows of `mask` by name, joined by "; " in row order ("none" for none); answers the count.
int MortarMaskNames(uint32_t mask, char* out, size_t size);
