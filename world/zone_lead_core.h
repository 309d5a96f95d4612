#pragma once
// The zone trigger lead's rules without Windows: the preload shell's presets and steps, the
// oriented-box coordinates of a trigger volume and its gaps to a point, the latch of each trigger
// (once per approach) and the choice of the trigger to preload on one scan. Host values arrive as
// arguments. The interior rule that keeps a preload away from a scripted interior entry is the
// map-mod scan's (`IsInteriorName`).
#include <cstddef>
#include <cstdint>

#include "world/zone_layout.h"

constexpr float kZoneLeadShellMax = 120.0f;
constexpr uint32_t kZoneLeadScanMs = 50;
constexpr float kZoneLeadRearm = 15.0f;     // beyond the shell by this much re-arms a trigger
constexpr float kZoneLeadApproach = 0.05f;  // the gap must shrink by more than this per scan
constexpr int kZoneLeadLatches = 64;
constexpr int kZoneLeadRing = 8;
constexpr int kZoneLeadInteriorLines = 4;
constexpr int kZoneLeadListMax = 64;

// ---- shell and presets
// The preset whose shell lies within 0.5 m of `metres`, or null (also for a value not a number).
const char* ZoneLeadPresetName(float metres);
// The shell a setter takes: 0..120; false for a value not a number (nothing changes).
bool ClampZoneLeadShell(float metres, float* out);
// The preset a step goes to: downward the largest below shell - 0.5, upward the smallest above
// shell + 0.5; false when there is none.
bool StepZoneLeadPreset(float shell, int direction, float* out);
// The setting's shell as the first use takes it: clamped, 0 for a value not a number.
float ZoneLeadShellFromSetting(float setting);
// The row's value text: the preset's name alone at 0 or less, "%s (%.0f m)" above 0, "%.0f m"
// when no preset matches; "n/a (restart)" when the feature is not available.
void FormatZoneLeadRow(bool available, float shell, char* out, size_t size);
// The row's slider: shell / 80 (the menu clamps it to its track).
float ZoneLeadSlider(float shell);

// ---- the box
struct TriggerBox {
    float centre[3];
    float axes[3][3];
    float half[3];
};
// Copies the half extents out, then for each axis in order: the half extent strictly between 0
// and 1000 and the axis length L strictly between 0.5 and 2, else false (the coordinates so far
// kept); coordinate i := ((point - centre) . axis_i) / L.
bool BoxLocalCoords(const TriggerBox& box, const float point[3], float coords[3], float half[3]);
// The gaps of a point to the box: horizontal max(|c0| - h0, |c2| - h2), vertical |c1| - h1;
// false when the box is not plausible (or a gap is not a number).
bool BoxGaps(const TriggerBox& box, const float point[3], float* horizontal, float* vertical);

// ---- latches
// ix := 4x, iz := 4z, each truncated toward zero (the processor's 0x80000000 when out of range);
// key := ix ^ (iz << 16) ^ (iz >> 16 as unsigned).
int32_t ZoneLatchKey(float x, float z);

struct ZoneLatch {
    int32_t key;
    uint8_t fired;
    uint8_t hasGap;
    float gap;
};
struct ZoneLatchTable {
    ZoneLatch entries[kZoneLeadLatches];
    int32_t count;
    uint8_t fullReported;
};
void ClearZoneLatches(ZoneLatchTable& t);

// One scan's choice among the zone triggers.
struct ZoneLeadScan {
    int best = -1;          // the index the caller gave the best candidate, -1 for none
    float bestGap = 0;
    ZoneLatch* bestLatch = nullptr;
    int triggers = 0;       // zone triggers counted
    bool latchFullNow = false;  // the table was found full for the first time: log it once
};
// Steps c to f of a scan for one trigger whose box gave the gaps: the latch found or added
// (none when the table is full), approaching, re-arming beyond the shell + 15 m, and the
// candidate test (vertical gap <= 0, 0 < h <= shell, not fired, approaching, below the best;
// ties keep the first).
void ConsiderZoneTrigger(ZoneLatchTable& t, ZoneLeadScan& scan, int index, int32_t key, float horizontal,
                         float vertical, float shell);

