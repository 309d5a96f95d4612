/*
 * Decides, from plain numbers, how far ahead zone triggers are preloaded and which one is chosen.
 * The caller turns a trigger's box into gaps with BoxGaps, derives its key with ZoneLatchKey and
 * passes both to ConsiderZoneTrigger for each volume of a scan. The latch table carries the last
 * gap and the fired mark from scan to scan, while ZoneLeadScan starts fresh each time. The caller
 * marks the winning latch as fired itself.
 */
#include "world/zone_lead_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"

namespace {

struct Preset {
    float metres;
    const char* name;
};
// Keep these in ascending order: stepping up takes the first larger entry and stepping down walks
// back from the end.
constexpr Preset kPresets[] = {{0.0f, "Vanilla"}, {40.0f, "Vanilla+"}, {80.0f, "Enhanced"}, {120.0f, "Enhanced+"}};

// What the processor's truncating conversion gives: toward zero, 0x80000000 out of range.
int32_t Truncate(float v)
{
    // The negated test also catches a value that is not a number; casting it or an out-of-range
    // float would be undefined behaviour.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool Finite(float v)
{
    return std::isfinite(v);
}

}  // namespace

const char* ZoneLeadPresetName(float metres)
{
    for (const Preset& p : kPresets)
        if (std::fabs(metres - p.metres) <= 0.5f) return p.name;
    return nullptr;
}

bool ClampZoneLeadShell(float metres, float* out)
{
    if (std::isnan(metres)) return false;
    *out = metres < 0.0f ? 0.0f : metres > kZoneLeadShellMax ? kZoneLeadShellMax : metres;
    return true;
}

bool StepZoneLeadPreset(float shell, int direction, float* out)
{
    if (std::isnan(shell)) return false;
    // The half-metre margin skips the preset already in use: 60 steps down to 40, but 40.3 steps
    // down to 0.
    if (direction <= 0) {
        for (int i = static_cast<int>(sizeof kPresets / sizeof kPresets[0]) - 1; i >= 0; --i)
            if (kPresets[i].metres < shell - 0.5f) {
                *out = kPresets[i].metres;
                return true;
            }
        return false;
    }
    for (const Preset& p : kPresets)
        if (p.metres > shell + 0.5f) {
            *out = p.metres;
            return true;
        }
    return false;
}

float ZoneLeadShellFromSetting(float setting)
{
    float shell = 0.0f;
    return ClampZoneLeadShell(setting, &shell) ? shell : 0.0f;
}

void FormatZoneLeadRow(bool available, float shell, char* out, size_t size)
{
    if (!available) {
        FormatString(out, size, "n/a (restart)");
        return;
    }
    const char* name = ZoneLeadPresetName(shell);
    if (!name) FormatString(out, size, "%.0f m", static_cast<double>(shell));
    else if (shell <= 0.0f) FormatString(out, size, "%s", name);
    else FormatString(out, size, "%s (%.0f m)", name, static_cast<double>(shell));
}

float ZoneLeadSlider(float shell)
{
    return shell / 80.0f;
}

bool BoxLocalCoords(const TriggerBox& box, const float point[3], float coords[3], float half[3])
{
    std::memcpy(half, box.half, sizeof box.half);
    for (int i = 0; i < 3; ++i) {
        if (!(box.half[i] > 0.0f && box.half[i] < 1000.0f)) return false;
        const float* a = box.axes[i];
        const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (!(length > 0.5f && length < 2.0f)) return false;
        // Dividing by the axis length gives a true distance for an axis that is not of unit
        // length: an offset of 3 along (1.5, 0, 0) gives 4.5 / 1.5 = 3.
        const float d = (point[0] - box.centre[0]) * a[0] + (point[1] - box.centre[1]) * a[1] +
                        (point[2] - box.centre[2]) * a[2];
        coords[i] = d / length;
    }
    return true;
}

bool BoxGaps(const TriggerBox& box, const float point[3], float* horizontal, float* vertical)
{
    float c[3], h[3];
    if (!BoxLocalCoords(box, point, c, h)) return false;
    // A gap is negative inside the box. Coordinates 30 and 5 with half extents 10 and 8 give 20
    // and -3, so the horizontal gap is 20.
    const float g0 = std::fabs(c[0]) - h[0], g1 = std::fabs(c[1]) - h[1], g2 = std::fabs(c[2]) - h[2];
    if (!Finite(g0) || !Finite(g1) || !Finite(g2)) return false;
    *horizontal = g0 > g2 ? g0 : g2;
    *vertical = g1;
    return true;
}

int32_t ZoneLatchKey(float x, float z)
{
    // Centres are keyed in quarter metres: x = 10.3 and z = 2 give 41 and 8, and the key 41 ^
    // 0x80000 = 524329. Unsigned values keep the shifts well defined for negative coordinates.
    const uint32_t ix = static_cast<uint32_t>(Truncate(4.0f * x));
    const uint32_t iz = static_cast<uint32_t>(Truncate(4.0f * z));
    return static_cast<int32_t>(ix ^ (iz << 16) ^ (iz >> 16));
}

void ClearZoneLatches(ZoneLatchTable& t)
{
    std::memset(&t, 0, sizeof t);
}

void ConsiderZoneTrigger(ZoneLatchTable& t, ZoneLeadScan& scan, int index, int32_t key, float horizontal,
                         float vertical, float shell)
{
    ZoneLatch* latch = nullptr;
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].key == key) latch = &t.entries[i];
    if (!latch && t.count < kZoneLeadLatches) {
        latch = &t.entries[t.count++];
        *latch = ZoneLatch{key, 0, 0, 0.0f};
    } else if (!latch && !t.fullReported) {
        t.fullReported = 1;
        scan.latchFullNow = true;
    }
    // Without a latch the trigger is taken as approaching, unfired, on every scan.
    bool approaching = latch == nullptr;
    if (latch) {
        // A new latch has no earlier gap, so a trigger needs two scans before it can fire. From
        // 30.00 a gap of 29.90 counts as approaching, but 29.97 does not.
        approaching = latch->hasGap && horizontal < latch->gap - kZoneLeadApproach;
        latch->gap = horizontal;
        latch->hasGap = 1;
    }
    // With a shell of 80 a fired trigger re-arms beyond 95, so hovering around the 80 m edge does
    // not send its list repeatedly.
    if (horizontal > shell + kZoneLeadRearm) {
        if (latch) latch->fired = 0;
        return;
    }
    const bool fired = latch && latch->fired;
    if (vertical <= 0.0f && horizontal > 0.0f && horizontal <= shell && !fired && approaching &&
        (scan.best < 0 || horizontal < scan.bestGap)) {
        scan.best = index;
        scan.bestGap = horizontal;
        scan.bestLatch = latch;
    }
}

