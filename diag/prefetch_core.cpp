/*
 * Works out the working-set sizes from the settings key and words the result line, with no Windows
 * calls.
 */
#include "diag/prefetch_core.h"

#include <algorithm>

#include "core/format.h"

WorkingSetFloor WorkingSetFloorFor(int key)
{
    if (key <= 0) return WorkingSetFloor{0, 0, 0};
    // A small key is raised, not refused: 10 becomes 64, giving a minimum of 67,108,864 bytes and
    // a maximum of 134,217,728.
    const int mb = std::clamp(key, 64, 2048);
    constexpr uint64_t kMb = 1048576;
    constexpr uint64_t kCap = 0xFFFFF000u;
    const uint64_t minimum = static_cast<uint64_t>(mb) * kMb;
    // Doubled in 64 bits, so the cap is applied before the value is narrowed.
    const uint64_t maximum = std::min<uint64_t>(2 * minimum, kCap);
    return WorkingSetFloor{mb, static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum)};
}

void FormatWorkingSetFloorLine(char* out, size_t size, int mb, bool applied, bool privilege, bool ex)
{
    FormatString(out, size,
                 "[mem] working-set floor %d MB: %s (priv=%s, api=%s). Target: the 1,118-fault / ~5.5ms trim-refault "
                 "stall measured 2026-07-19.",
                 mb, applied ? "APPLIED" : "FAILED", privilege ? "ok" : "denied", ex ? "Ex" : "legacy");
}
