// The limits census's Windows side: the host reads of one frame's sample and of the service
// thread's poll, each whole call under one guard (a fault abandons that call without a word, the
// next one starts afresh), the rules in limits_core.
#include "diag/limits.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/limits_core.h"

namespace {

// ---- host data (the host's globals and object layouts)
constexpr uintptr_t kClipSoundsPlaying = 0x6C8598;
constexpr uintptr_t kStreamedSoundsPlaying = 0x6C859C;
constexpr uintptr_t kAnimPropManager = 0x6C8798;  // counted lists at +0x24, +0x34, +0x44, +0x54
// The order is tied to the census rows: entry i is sampled into row kLimitsAnimProps + i, and
// LogCapacities names its four figures by the same index.
constexpr uint32_t kAnimPropLists[4] = {0x24, 0x34, 0x44, 0x54};
constexpr uintptr_t kRenderManager = 0x6C87B4;  // the entity deletion list at +0x0C
constexpr uint32_t kDeletionList = 0x0C;
constexpr uintptr_t kBreakablesManager = 0x6C879C;  // its breakable zone lists at +0x1C, 20-byte entries
constexpr uint32_t kBreakableLists = 0x1C;
constexpr uint32_t kBreakableEntryBytes = 20;
constexpr size_t kBreakableScanMost = 64;
constexpr uintptr_t kTriggerTracker = 0x6C8410;  // volume count at +8
constexpr uintptr_t kCoinManager = 0x6C8450;     // pool +0x1C, coin count (int16) +0x20
constexpr uintptr_t kMapIconCount = 0x6C87E0;
constexpr uintptr_t kMapIcons = 0x6CBEA8;  // 64 entries of 28 bytes: in use +0, type +4
constexpr size_t kMapIconEntries = 64;
constexpr uint32_t kMapIconBytes = 28;
constexpr uintptr_t kAnimIcons = 0x6C899C;  // 100 entries of 44 bytes, in use: the byte at +0x28
constexpr size_t kAnimIconEntries = 100;
constexpr uint32_t kAnimIconBytes = 44;
constexpr uintptr_t kLevelManager = 0x6C8998;  // level index at +0x3BC
constexpr uintptr_t kLoadingManager = 0x6C8FF4;  // ring head +0x73A4, tail +0x73A8
constexpr uintptr_t kSoundMixer = 0x6C8554;      // its mix record: the pointer at +0x34
// The world-physics object: per-slot lists (entries per row +0x40, rows +0x44), ground planes
// (+0x48), collision slots (in-use bytes +0x4C, total +0x54, first vehicle slot +0x58, vehicle
// slots +0x5C, character slots +0x60).
constexpr uint32_t kWorldRowEntries = 0x40, kWorldRows = 0x44, kWorldGround = 0x48, kWorldSlotBytes = 0x4C,
                   kWorldSlotTotal = 0x54, kWorldFirstVehicle = 0x58, kWorldVehicleSlots = 0x5C,
                   kWorldCharacterSlots = 0x60;
// The sound-player manager's players: five of 108 bytes, eight of 60, five of 60.
struct PlayerBlock {
    uint32_t offset, stride, count;
};
// In the order of the three rows that start at kLimitsMissionCarSounds, which Tick reaches by
// index. The second block ends where the third begins: 0x780 + 8 x 60 = 0x960.
constexpr PlayerBlock kPlayerBlocks[3] = {{0x468, 108, 5}, {0x780, 60, 8}, {0x960, 60, 5}};
// The dialogue event table: its count, and 16-byte rows (name +0, event number +8).
constexpr uintptr_t kDialogEventCount = 0x64E470;
constexpr uintptr_t kDialogEventRows = 0x64E1A0;
constexpr int32_t kDialogRowsMost = 64;

bool g_on;
LimitsSources g_src;
// Tick and the dialogue notes change the rows and statistics on the main thread; the service
// thread raises only the two service peaks, so the two threads do not write the same fields.
LimitsCensus g_census;

void LogLine(const char* line)
{
    // The line goes in as an argument because finished lines hold percent signs, such as "ducked
    // to 70%", which a format string would act on.
    Log("%s", line);
}

// Plain reads: every one runs inside the call's guard.
uint32_t D(uintptr_t at)
{
    return *reinterpret_cast<const volatile uint32_t*>(at);
}
float F(uintptr_t at)
{
    return *reinterpret_cast<const volatile float*>(at);
}
HostCountedList ListAt(uintptr_t at)
{
    return {D(at), D(at + 4), D(at + 8)};
}

// T is deduced from both arguments, so the fallback needs the source's exact return type: 0u for
// unsigned, -1 for int32_t, and an explicit Call<void*> where the fallback is nullptr. An unset
// source gives the fallback.
template <typename T>
T Call(T (*fn)(), T none)
{
    return fn ? fn() : none;
}

// Logs the six lists' capacities once. A missing manager or a list that fails IsAcceptedList
// returns before capacitiesLogged is set, so Tick tries again on the next frame until the host has
// built all of them.
void LogCapacities(LimitsCensus& c)
{
    const uintptr_t props = D(kAnimPropManager), render = D(kRenderManager), breakables = D(kBreakablesManager);
    if (!props || !render || !breakables) return;
    HostCountedList lists[6];
    for (int i = 0; i < 4; ++i) lists[i] = ListAt(props + kAnimPropLists[i]);
    lists[4] = ListAt(render + kDeletionList);
    lists[5] = ListAt(breakables + kBreakableLists);
    for (const HostCountedList& l : lists)
        if (!IsAcceptedList(l)) return;
    LimitsCapacities k{};
    k.animProps = lists[0].capacity;
    k.animPropsCollision = lists[1].capacity;
    k.multicontrollers = lists[2].capacity;
    k.stateProps = lists[3].capacity;
    k.deletionList = lists[4].capacity;
    // The lists of zone names: as many as the list holds, the first one's capacity.
    k.breakableLists = lists[5].count;
    k.firstBreakableNames = lists[5].count ? D(lists[5].data) : 0;
    k.expectedDeletionList = Call(g_src.deletionListSize, 5000u);
    k.breakableNamesKey = GetSettings()->gameplay_breakable_zone_names;
    char line[400];
    FormatLimitsCapacities(line, sizeof line, k);
    c.capacitiesLogged = true;
    Log("%s", line);
}

// The host's index counts from 0, so index 0 is level 1. A missing manager gives 0, which
// LimitsNoteCollision treats as no level: it prints no summary when leaving it.
int32_t LevelNow()
{
    const uintptr_t manager = D(kLevelManager);
    return manager ? static_cast<int32_t>(D(manager + 0x3BC)) + 1 : 0;
}

// Vehicle slots come first and character slots follow directly: with first 1, 15 vehicles and 18
// characters, vehicles are bytes 1 to 15 and characters bytes 16 to 33.
void SampleCollisionSlots(LimitsCensus& c, uintptr_t world)
{
    const uintptr_t bytes = D(world + kWorldSlotBytes);
    CollisionSlotLayout l{static_cast<int32_t>(D(world + kWorldFirstVehicle)), static_cast<int32_t>(D(world + kWorldVehicleSlots)),
                          static_cast<int32_t>(D(world + kWorldCharacterSlots)), static_cast<int32_t>(D(world + kWorldSlotTotal))};
    // The layout is checked before it serves as offsets and lengths, so implausible numbers in the
    // world object cannot send the two counts far outside the byte table.
    if (!bytes || !IsPlausibleSlotLayout(l)) return;
    const auto* inUse = reinterpret_cast<const uint8_t*>(bytes);
    CollisionSample s{};
    s.vehicles = CountNonZeroBytes(inUse + l.first, static_cast<size_t>(l.vehicles));
    s.characters = CountNonZeroBytes(inUse + l.first + l.vehicles, static_cast<size_t>(l.characters));
    s.vehicleSlots = l.vehicles;
    s.characterSlots = l.characters;
    s.pedestrians = Call(g_src.activePeds, -1);
    s.traffic = Call(g_src.trafficCount, -1);
    s.level = LevelNow();
    LimitsNoteCollision(c, s, LogLine);
}

void SampleVolume(LimitsCensus& c)
{
    const uintptr_t mixer = D(kSoundMixer);
    if (!mixer) return;
    const uintptr_t record = D(mixer + 0x34);
    if (!record) return;
    MixReading m{};
    // The ducking records are 20 bytes apart from 0x14, so situation 3 is at 0x14 + 60 = 0x50. The
    // index is the one kDuckingNames uses.
    for (int i = 0; i < kDuckingSituations; ++i) m.ducking[i] = F(record + 0x14 + 20 * static_cast<uint32_t>(i));
    m.sfx = F(record + 0xD8);
    m.car = F(record + 0xDC);
    m.music = F(record + 0xE0);
    m.dialog = F(record + 0xE4);
    m.ambience = F(record + 0xE8);
    m.master = F(record + 0x118);
    m.slider = F(record + 0x120);
    LimitsNoteVolume(c, m, LogLine);
}

void SampleAnimIcons(LimitsCensus& c)
{
    const uintptr_t icons = D(kAnimIcons);
    if (!icons) return;
    uint32_t used = 0;
    for (size_t i = 0; i < kAnimIconEntries; ++i)
        used += *reinterpret_cast<const volatile uint8_t*>(icons + i * kAnimIconBytes + 0x28) != 0;
    LimitsSample(c.rows[kLimitsAnimIcons], used, 0, LogLine);
}

void SampleBreakables(LimitsCensus& c)
{
    const uintptr_t manager = D(kBreakablesManager);
    if (!manager) return;
    const HostCountedList list = ListAt(manager + kBreakableLists);
    if (!IsAcceptedList(list)) return;
    BreakableEntry entries[kBreakableScanMost];
    const size_t n = list.count < kBreakableScanMost ? list.count : kBreakableScanMost;
    for (size_t i = 0; i < n; ++i) {
        const uintptr_t e = list.data + i * kBreakableEntryBytes;
        entries[i] = {D(e), D(e + 4)};
    }
    LimitsNoteBreakables(c, ReadBreakableLists(entries, n), LogLine);
}

// Finds the fullest row, not the sum, because the capacity applies to each row alone: rows holding
// 3, 7 and 5 objects give 7 of perRow.
void SamplePhysicsLists(LimitsCensus& c, uintptr_t world)
{
    const uint32_t perRow = D(world + kWorldRowEntries), rows = D(world + kWorldSlotTotal);
    const uintptr_t table = D(world + kWorldRows);
    // These bounds cap the walk at 128 x 256 entries when the object holds nonsense, and keep
    // perRow, passed on as the capacity, from being 0.
    if (!table || perRow < 1 || perRow > 256 || rows < 1 || rows > 128) return;
    uint32_t most = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const uintptr_t row = D(table + 4 * r);
        if (!row) continue;
        uint32_t n = 0;
        for (uint32_t e = 0; e < perRow; ++e) n += D(row + 8 * e) != 0;
        if (n > most) most = n;
    }
    LimitsSample(c.rows[kLimitsMovingByCar], most, perRow, LogLine);
}

void SampleGroundPlanes(LimitsCensus& c, uintptr_t world)
{
    const uintptr_t record = D(world + kWorldGround);
    if (!record) return;
    const uint32_t length = D(record);
    const uintptr_t bytes = D(record + 8);
    if (length < 1 || length > 1024 || !bytes) return;
    LimitsSample(c.rows[kLimitsGroundPlanes], CountNonZeroBytes(reinterpret_cast<const uint8_t*>(bytes), length), length,
                 LogLine);
}

void Tick(void*)
{
    LimitsCensus& c = g_census;
    // Counted before the first host read, so a frame cut short by a fault still counts; samples
    // taken before the fault stand, and the later ones wait for the next call.
    ++c.frames;
    LimitsSample(c.rows[kLimitsClipSounds], D(kClipSoundsPlaying), Call(g_src.clipSoundLimit, 0u), LogLine);
    LimitsSample(c.rows[kLimitsStreamedSounds], D(kStreamedSoundsPlaying), 0, LogLine);
    if (!c.capacitiesLogged) LogCapacities(c);
    if (const uintptr_t props = D(kAnimPropManager)) {
        for (int i = 0; i < 4; ++i) {
            const HostCountedList l = ListAt(props + kAnimPropLists[i]);
            if (IsAcceptedList(l)) LimitsSample(c.rows[kLimitsAnimProps + i], l.count, l.capacity, LogLine);
        }
    }
    if (const uintptr_t render = D(kRenderManager)) {
        const HostCountedList l = ListAt(render + kDeletionList);
        if (IsAcceptedList(l)) LimitsSample(c.rows[kLimitsDeletionList], l.count, l.capacity, LogLine);
    }
    if (const uintptr_t tracker = D(kTriggerTracker)) {
        const uint32_t volumes = D(tracker + 8);
        if (volumes <= 100000) LimitsSample(c.rows[kLimitsTriggerVolumes], volumes, 0, LogLine);
    }
    if (const uintptr_t coins = D(kCoinManager)) {
        const int16_t count = *reinterpret_cast<const volatile int16_t*>(coins + 0x20);
        // The count is a signed 16-bit field: a negative one would become a huge unsigned count in
        // the cast below.
        if (D(coins + 0x1C) && count >= 0)
            LimitsSample(c.rows[kLimitsCoins], static_cast<uint32_t>(count), Call(g_src.coinPoolSize, 0u), LogLine);
    }
    const uint32_t icons = D(kMapIconCount);
    if (icons <= 1000) {
        // Must come before the LimitsSample below: that call raises the peak which the recount
        // test compares with, and afterwards no new peak would be seen.
        if (LimitsIconsNeedRecount(c, icons)) {
            MapIconEntry entries[kMapIconEntries];
            for (size_t i = 0; i < kMapIconEntries; ++i)
                entries[i] = {D(kMapIcons + i * kMapIconBytes), D(kMapIcons + i * kMapIconBytes + 4)};
            LimitsRecountIcons(c, entries, kMapIconEntries);
        }
        LimitsSample(c.rows[kLimitsMapIcons], icons, 0, LogLine);
    }
    if (const uint32_t manager = Call(g_src.soundPlayerManager, 0u)) {
        for (int b = 0; b < 3; ++b) {
            uint32_t used = 0;
            for (uint32_t i = 0; i < kPlayerBlocks[b].count; ++i)
                used += D(manager + kPlayerBlocks[b].offset + i * kPlayerBlocks[b].stride) != 0;
            LimitsSample(c.rows[kLimitsMissionCarSounds + b], used, 0, LogLine);
        }
    }
    const uint32_t queueCapacity = Call(g_src.loadingQueueCapacity, 200u);
    // Poll reads head equal to tail as 0, so a ring of 200 slots shows at most 199 in use, hence
    // the capacity less one. Zero is refused because 0 - 1 would wrap to the largest unsigned
    // value.
    if (c.serviceQueuePeak <= 600 && queueCapacity)
        LimitsSample(c.rows[kLimitsLoadingQueue], c.serviceQueuePeak, queueCapacity - 1, LogLine);
    const uintptr_t world = reinterpret_cast<uintptr_t>(Call<void*>(g_src.worldPhysics, nullptr));
    if (world) SampleCollisionSlots(c, world);
    // Work below this line runs only when the slow interval has passed; counts that must be seen
    // on every frame belong above it.
    if (!LimitsSlowStepDue(c, GetTickCount())) return;
    SampleVolume(c);
    SampleAnimIcons(c);
    SampleBreakables(c);
    if (world) {
        SamplePhysicsLists(c, world);
        SampleGroundPlanes(c, world);
    }
}

// Catches fills that come and go between two frames. It keeps only the two peaks and logs nothing;
// Tick samples the queue's peak, and ReportLimitsTable merges both into the rows.
void Poll(void*)
{
    LimitsCensus& c = g_census;
    if (const uintptr_t render = D(kRenderManager)) {
        const HostCountedList l = ListAt(render + kDeletionList);
        if (IsAcceptedList(l) && l.count > c.serviceDeletionPeak) c.serviceDeletionPeak = l.count;
    }
    const uintptr_t loading = D(kLoadingManager);
    const uint32_t capacity = Call(g_src.loadingQueueCapacity, 200u);
    if (!loading || !capacity) return;
    const uint32_t head = D(loading + 0x73A4), tail = D(loading + 0x73A8);
    if (head >= capacity || tail >= capacity) return;
    // Adding the capacity first keeps the unsigned difference from going below zero once the tail
    // has wrapped: capacity 200, head 190, tail 5 gives 15. Unwrapped, head 5 and tail 20 give
    // 215, which the remainder brings back to 15.
    const uint32_t fill = (capacity + tail - head) % capacity;
    if (fill > c.serviceQueuePeak) c.serviceQueuePeak = fill;
}

// A host text copied by a bounded guarded read, byte by byte: never handed to %s as a host
// pointer.
void CopyHostText(uintptr_t at, char* out, size_t size)
{
    // size must be at least 1, as the terminator is written in every case. A zero address gives an
    // empty text, an unreadable byte ends it there, and size 16 takes at most 15 characters.
    size_t n = 0;
    for (; at && n + 1 < size; ++n) {
        char ch = 0;
        if (!SafeReadChecked(at + n, &ch, 1) || !ch) break;
        out[n] = ch;
    }
    out[n] = 0;
}

}  // namespace

// Has to run before InstallLimits, whose log line already asks three of the sources; the census
// reset does not touch this copy.
void SetLimitsSources(const LimitsSources& sources)
{
    g_src = sources;
}

bool InstallLimits()
{
    // Comes before any counting: it gives the rows their names and capacities and the last-seen
    // fields their -1.
    ResetLimitsCensus(g_census);
    g_on = GetSettings()->debug_limits_census != 0;
    if (!g_on) return false;
    const auto yes = [](bool (*fn)()) { return fn && fn() ? "yes" : "NO"; };
    Log("[limits] census on: %d counts read; refusals counted (by caps) at the sound clip gate (%s), the intersection "
        "gate (%s) and the 80-sounds-per-group gate (%s).",
        static_cast<int>(kLimitsRowCount), yes(g_src.clipGateRaised), yes(g_src.intersectionCapOn),
        yes(g_src.soundGroupWatchOn));
    return true;
}

void TickLimits()
{
    if (!g_on) return;
    GuardedCall(Tick, nullptr);
}

void LimitsPollService()
{
    if (!g_on) return;
    GuardedCall(Poll, nullptr);
}

void LimitsNoteDialogEvent(uint32_t event)
{
    if (!g_on) return;
    LimitsNoteDialog(g_census, event, GetTickCount());
}

// Gathers the refusal counters and the host's dialogue names, then leaves the printing to
// ReportLimitsTable. There is no single guard as in Tick: each host read is checked by itself, so
// an unreadable row costs only that row.
void ReportLimits()
{
    if (!g_on) return;
    LimitsReportInputs in{};
    in.clipGateRaised = Call(g_src.clipGateRaised, false);
    in.clipRefused = Call(g_src.clipSoundsRefused, 0u);
    in.triggersRefused = Call(g_src.triggerVolumesRefused, 0u);
    in.intersectionCapOn = Call(g_src.intersectionCapOn, false);
    in.intersectionPeak = Call(g_src.intersectionPeak, 0u);
    in.intersectionLimit = Call(g_src.intersectionLimit, 0u);
    in.intersectionsRefused = Call(g_src.intersectionsRefused, 0u);
    in.soundGroupWatchOn = Call(g_src.soundGroupWatchOn, false);
    in.fullestSoundGroup = Call(g_src.fullestSoundGroup, 0u);
    in.soundsRefusedByGroups = Call(g_src.soundsRefusedByGroups, 0u);
    static DialogNameRow rows[kDialogRowsMost];
    uint32_t count = 0;
    // The upper bound protects rows as much as the host table; a count outside 1 to 64 leaves
    // dialogCount at 0, and the report drops its dialogue part.
    if (TryReadDword(kDialogEventCount, &count) && count >= 1 && count <= static_cast<uint32_t>(kDialogRowsMost)) {
        for (uint32_t i = 0; i < count; ++i) {
            const uintptr_t row = kDialogEventRows + 16 * i;
            CopyHostText(SafeReadPtr(row), rows[i].name, sizeof rows[i].name);
            rows[i].event = 0xFFFFFFFFu;  // unreadable: no row of the table
            TryReadDword(row + 8, &rows[i].event);
        }
        in.dialogCount = static_cast<int32_t>(count);
        in.dialogRows = rows;
    }
    ReportLimitsTable(g_census, in, LogLine);
}
