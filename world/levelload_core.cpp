#include "world/levelload_core.h"

#include <cstring>

#include "core/format.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint32_t kSmallHeap = 32 * 1024 * 1024;

}  // namespace

LevelLoadPlan PlanLevelLoad(const LevelLoadKeys& k)
{
    LevelLoadPlan p;
    p.nullOwnerGuard = k.keepAllZones;
    p.billboards = k.loadProfile;

    if (k.zoneHeapMb > 0) {
        const uint64_t bytes = static_cast<uint64_t>(k.zoneHeapMb) * kMiB;
        if (bytes > UINT32_MAX) p.heapRefused = true;
        else p.heapTarget = static_cast<uint32_t>(bytes);
    }
    const bool residency = k.keepAllZones || k.loadListSlots > 7 || k.forceLoadAll || k.zonePreload ||
                           k.zoneGateWiden != 0 || k.zoneTriggerLead > 0;
    if (residency && p.heapTarget < kSmallHeap) {
        const bool pinsOnly = k.zonePinsListed && !k.keepAllZones && !k.forceLoadAll && !k.zonePreload;
        p.heapFloorMb = pinsOnly ? 32 : 64;
        p.heapTarget = static_cast<uint32_t>(p.heapFloorMb * kMiB);
    }
    p.warnForceWithoutKeep = k.forceLoadAll && !k.keepAllZones;

    p.earlyReturn = !k.levelLoadDiag && p.heapTarget == 0 && !k.keepAllZones && k.loadListSlots <= 7 &&
                    !k.forceLoadAll && !k.zonePreload && !k.zonePinsListed && !k.pinDiag && !k.pinEntitiesWritten && !k.pinPointsListed &&
                    !k.schoolRoof && !k.entCost && !k.drawGate && k.zoneWindowDepth == 0;
    if (p.earlyReturn) return p;

    // The window learns what is resident from each zone-file load, and so does the draw gate
    // (vanilla's set, and the zone each admitted entity belongs to): both need that hook too.
    // Point pins hold the nodes round them, some on one level only: the level comes from there.
    // So do gate widening and the trigger lead: a level change, told by the zone-file loads, puts
    // the widened gates back and clears the lead's latches (without it they pile up level after
    // level until the table is full and every trigger re-fires each tick).
    p.hookRedirect = k.levelLoadDiag || k.forceLoadAll || k.zonePreload || k.zonePinsListed || k.hitchMs != 0 || k.entCost ||
                     k.zoneWindowDepth != 0 || k.drawGate || k.pinPointsListed || k.zoneGateWiden != 0 ||
                     k.zoneTriggerLead > 0;
    // Keep-all with stream exceptions refuses by name: only the filter lets the exceptions stream.
    p.dumpFilter = k.zonePinsListed || k.zoneWindowDepth != 0 || (k.keepAllZones && k.drawGate) ||
                   (k.keepAllZones && k.streamExceptionsListed) || (k.farBatch && (k.entCost || k.drawGate));
    p.hookChunks = k.loadProfile || k.entCost || k.drawGate || k.pinEntitiesListed || k.keepListListed;
    return p;
}

int FormatLevelLoadSummary(char* out, size_t size, const LevelLoadStatus& s)
{
    // Whether RedirectChunks was attempted is what counts, whichever feature asked for it.
    const char* redirect = !s.redirectAttempted ? "skipped" : s.redirectHooked ? "ok" : "FAIL (sig mismatch)";
    return FormatString(out, size,
                        "[levelload] CreateHeap hook %s; RedirectChunks hook %s; zone-heap enlarge=%s (target=%u MB); "
                        "load-list pool=%s (%d slots); mid-game zone-dump=%s; zone-pin=%s; chunk-hook=%s; "
                        "force-load-all=%s; diag=%d",
                        s.createHeapHooked ? "ok" : "FAIL (sig mismatch)", redirect, s.heapTarget ? "ON" : "off",
                        s.heapTarget >> 20, s.pool, s.poolSlots, s.residency, s.dumpFilter, s.chunkHook,
                        s.forceLoadAll ? "ON" : "off", s.diag);
}

const char* AllocatorName(uint32_t id)
{
    static const char* const kNames[] = {"PERSISTENT", "LEVEL",       "LEVEL_MOVIE",   "LEVEL_FE",   "LEVEL_ZONE",
                                         "LEVEL_OTHER", "LEVEL_HUD", "LEVEL_MISSION", "LEVEL_AUDIO"};
    return id >= 3 && id <= 11 ? kNames[id - 3] : "?";
}

char ZoneFileLevelDigit(const char* name)
{
    if (!name || strnlen(name, 6) < 6) return 0;
    return name[4] == 'l' && name[5] >= '1' && name[5] <= '9' ? name[5] : 0;
}

bool NoteZoneFile(LevelTracker& t, const char* name)
{
    const char digit = ZoneFileLevelDigit(name);
    if (!digit) return false;
    const bool changed = digit != t.lastDigit;
    t.lastDigit = digit;
    t.digit = digit;
    return changed;
}

void NoteLevelHeap(LevelTracker& t)
{
    t.digit = 0;
}

int CurrentLevel(const LevelTracker& t)
{
    if (t.digit >= '1' && t.digit <= '7') return t.digit - '0';
    if (t.pinLevel >= '1' && t.pinLevel <= '7') return t.pinLevel - '0';
    return 0;
}

const char* FilePart(const char* path)
{
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') part = p + 1;
    return part;
}

bool LoaderBusy(uint8_t loadingFlag, int32_t head, int32_t tail)
{
    return loadingFlag != 0 || head != tail;
}

uint32_t QueueSlot(int32_t head, int32_t offset, uint32_t capacity)
{
    const int64_t c = capacity;
    return static_cast<uint32_t>(((static_cast<int64_t>(head) + offset) % c + c) % c);
}

void FormatLoadingQueue(char* out, int size, const QueueView& q)
{
    if (!out || size <= 0) return;
    out[0] = '\0';
    FormatString(out, static_cast<size_t>(size), "head %d tail %d loading %d;", q.head, q.tail, q.loading);
    if (!q.capacity) return;
    for (int32_t i = -1; i <= 3; ++i) {
        const int written = static_cast<int>(strlen(out));
        if (written <= 0 || written >= size - 150) break;
        const uint32_t slot = QueueSlot(q.head, i, q.capacity);
        // The entry starts with the requested file's name; what follows it is not text.
        char text[129];
        const uint8_t* entry = q.entry(q.context, slot);
        size_t n = 0;
        while (n < 128 && entry[n] >= 0x20 && entry[n] <= 0x7E) {
            text[n] = static_cast<char>(entry[n]);
            ++n;
        }
        text[n] = '\0';
        FormatString(out + written, static_cast<size_t>(size - written), " [%d%s] '%s'", static_cast<int>(slot), i == 0 ? " = head" : "",
                     text);
    }
}
