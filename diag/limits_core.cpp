/*
 * Turns plain readings into peaks, warnings and the closing table, with no Windows call and no
 * host address of its own. All state sits in one LimitsCensus, which ResetLimitsCensus must fill
 * first because the row names and default capacities come from there. Each reading passes through
 * a note function or straight into LimitsSample, which updates one row and decides whether a line
 * is due. Note functions that record the circumstances of a peak do so before LimitsSample raises
 * it. ReportLimitsTable comes last and merges in the service thread's peaks. There is no locking
 * here.
 */
#include "diag/limits_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"

namespace {

// Indexed by the kLimits row constants, so the order here must follow theirs. The number is the
// capacity used until a sample brings one read from the host, and the text completes "when full:"
// in the warning. The zeros are the running counters.
const LimitsRow kInitialRows[kLimitsRowCount] = {
    {"clip sounds playing", 25, "the sound is dropped; a car refused at start-up stays mute", 0, 0, 0, 0},
    {"streamed sounds playing", 8, "the sound is dropped", 0, 0, 0, 0},
    {"animated props", 100, "writes past the list", 0, 0, 0, 0},
    {"animated props (collision)", 100, "writes past the list", 0, 0, 0, 0},
    {"multicontrollers", 50, "writes past the list", 0, 0, 0, 0},
    {"state props", 350, "writes past the list", 0, 0, 0, 0},
    {"trigger volumes", 500, "the trigger is refused (guard) or written past the list (no guard)", 0, 0, 0, 0},
    {"coins in the world", 200, "later coins are not placed", 0, 0, 0, 0},
    {"animated icons", 100, "the icon is not created", 0, 0, 0, 0},
    {"breakable zone list", 10, "writes past the list", 0, 0, 0, 0},
    {"entity deletion list", 5000, "writes past the list", 0, 0, 0, 0},
    {"moving objects by one car", 20, "a further object near that car is not collided with", 0, 0, 0, 0},
    {"ground planes", 40, "a moving prop gets no ground under it", 0, 0, 0, 0},
    {"map icons registered", 64, "the icon is not shown on the map", 0, 0, 0, 0},
    {"mission car sound players", 5, "a further mission or chase car makes no sound", 0, 0, 0, 0},
    {"platform sound players", 8, "a further moving platform makes no sound", 0, 0, 0, 0},
    {"animated object sounds", 5, "a further animated object makes no sound", 0, 0, 0, 0},
    {"loading queue", 199, "the request is refused; in the worst case queued loads are lost", 0, 0, 0, 0},
    {"vehicle collision slots", 15, "the game stops with \"not enough vehicle collision indices\"", 0, 0, 0, 0},
    {"character collision slots", 18, "the game stops with \"not enough character collision indices\"", 0, 0, 0, 0},
};

// (int)(value x 100 + 0.5), as the volume line prints each level.
int Percent(float value)
{
    // Adding 0.5 before the cut rounds to the nearest whole percent: 0.456 becomes 46.1 and prints
    // as 46.
    return static_cast<int>(value * 100.0f + 0.5f);
}

// A null sink is allowed: counters and peaks are still kept, only the text is lost.
void Emit(LimitsLineOut out, const char* line)
{
    if (out) out(line);
}

}  // namespace

const char* const kMapIconTypeNames[kMapIconTypes] = {
    "player",     "player car", "hit and run car", "chase car", "race car",     "evade car", "target car",  "finish flag",
    "waypoint",   "collectible", "mission",        "bonus mission", "phone booth", "shop",   "street race", "wager race",
};

const char* const kDuckingNames[kDuckingSituations] = {
    "full fade", "pause", "mission screen", "letterbox", "dialog", "store", "on foot", "minigame", "just music", "credits",
};

// Example with capacity 100: 89 sets the peak silently, 90 logs a new peak, 100 gives the one
// warning, and a second 100 only adds to atCap. So atCap counts samples taken while full, not
// separate occasions.
void LimitsSample(LimitsRow& row, uint32_t count, uint32_t capacity, LimitsLineOut out)
{
    // Zero means the caller knows no capacity; the row keeps the one it has.
    if (capacity != 0) row.capacity = capacity;
    ++row.reads;
    char line[320];
    if (count >= row.capacity) {
        if (row.atCap == 0) {
            FormatString(line, sizeof line, "[limits] WARNING: %s reached %u of %u - when full: %s.", row.name, count,
                         row.capacity, row.whenFull);
            Emit(out, line);
        }
        ++row.atCap;
    }
    if (count > row.peak) {
        row.peak = count;
        // At the cap or over it the warning stands for the peak.
        if (10ull * count >= 9ull * row.capacity && count < row.capacity && row.peakLines < kLimitsPeakLines) {
            // Only printed lines use up the allowance. Once it is spent the peak still rises,
            // silently, and the warning at the cap is not affected.
            ++row.peakLines;
            FormatString(line, sizeof line, "[limits] %s: %u of %u (a new peak).", row.name, count, row.capacity);
            Emit(out, line);
        }
    }
}

// The count may be larger than the capacity and still pass: a list written past its end is just
// what the census has to show. Only a null pointer, a zero capacity or absurd sizes are refused.
bool IsAcceptedList(const HostCountedList& list)
{
    return list.data != 0 && list.capacity != 0 && list.capacity <= 100000 && list.count <= 1000000;
}

// Entries with implausible numbers are skipped. The first good one is taken even when empty, and a
// tie keeps the earlier index: counts 3, 7, 7 give count 7 and fullest 1. With no good entry, any
// keeps its initial value.
BreakableReading ReadBreakableLists(const BreakableEntry* entries, size_t count)
{
    BreakableReading r;
    for (size_t i = 0; i < count; ++i) {
        const BreakableEntry& e = entries[i];
        if (e.capacity < 1 || e.capacity > 1000 || e.count > 100000) continue;
        if (!r.any || e.count > r.count) {
            r.count = e.count;
            r.fullest = static_cast<int32_t>(i);
        }
        r.any = true;
        r.capacity = e.capacity;
    }
    return r;
}

uint32_t CountNonZeroBytes(const uint8_t* bytes, size_t count)
{
    uint32_t n = 0;
    for (size_t i = 0; i < count; ++i) n += bytes[i] != 0;
    return n;
}

// The sum is taken in 64 bits because first has no upper bound yet at that point. Example: first
// 1, 15 vehicles and 18 characters need 34 slots, so a total of 34 to 255 passes.
bool IsPlausibleSlotLayout(const CollisionSlotLayout& l)
{
    if (l.first < 0 || l.vehicles < 1 || l.vehicles > 128 || l.characters < 1 || l.characters > 128) return false;
    const int64_t used = static_cast<int64_t>(l.first) + l.vehicles + l.characters;
    return l.total >= used && l.total <= 255;
}

void ResetLimitsCensus(LimitsCensus& c)
{
    memset(&c, 0, sizeof c);
    memcpy(c.rows, kInitialRows, sizeof c.rows);
    c.breakableType = -1;
    c.charPeakPeds = c.charPeakLevel = c.vehPeakTraffic = c.vehPeakLevel = -1;
    // No level yet: the first sample takes over its level without printing a summary, which needs
    // a watched level above 0.
    c.watchedLevel = -1;
    // The ducking bits are not negative for a real reading, so -1 makes the first reading count as
    // a change and get its line.
    c.lastDucking = -1;
    c.lastCar = c.lastSlider = c.lastMaster = -1.0f;
}

// Unsigned subtraction keeps the interval right when the tick count wraps: from 0xFFFFFF00 to
// 0x00000100 is 512 ms. slowSampled lets the first call through whatever the clock says.
bool LimitsSlowStepDue(LimitsCensus& c, uint32_t now)
{
    if (c.slowSampled && now - c.lastSlow < kSlowSampleMs) return false;
    c.slowSampled = true;
    c.lastSlow = now;
    return true;
}

// Only a count above the peak asks for a recount, so the type table keeps the mix from the moment
// the peak was first reached.
bool LimitsIconsNeedRecount(const LimitsCensus& c, uint32_t count)
{
    return count > c.rows[kLimitsMapIcons].peak;
}

// Starts from zero each time, so the table describes one moment. Entries with a type outside the
// name table are left out, and the types may add up to less than the icon count.
void LimitsRecountIcons(LimitsCensus& c, const MapIconEntry* entries, size_t count)
{
    memset(c.iconTypes, 0, sizeof c.iconTypes);
    for (size_t i = 0; i < count; ++i)
        if (entries[i].inUse != 0 && entries[i].type < kMapIconTypes) ++c.iconTypes[entries[i].type];
}

namespace {

// A count above the level's peak becomes it; within 6 of the slots it is logged (60 lines in
// all) with those out of the slots' users the count is known of (`known`, -1 unknown) and the
// rest.
void NoteLevelPeak(LimitsCensus& c, uint32_t count, uint32_t& levelPeak, int32_t slots, int32_t level, int32_t known,
                   const char* format, LimitsLineOut out)
{
    if (count <= levelPeak) return;
    levelPeak = count;
    // With 15 slots, 8 in use is silent (8 + 6 < 15) and 9 is logged. The peak was stored above,
    // so a silent one still counts for the level's summary.
    if (static_cast<int64_t>(count) + 6 < slots || c.collisionLines >= kCollisionLineLimit) return;
    ++c.collisionLines;
    const int32_t others = known < 0 ? -1 : static_cast<int32_t>(count) - known;
    char line[320];
    // Both format strings must take these five values in this order: the first unsigned, the other
    // four signed.
    FormatString(line, sizeof line, format, count, slots, level, known, others);
    Emit(out, line);
}

}  // namespace

void LimitsNoteCollision(LimitsCensus& c, const CollisionSample& s, LimitsLineOut out)
{
    // A cross-check of the readings: pedestrians out are expected to hold character slots, so
    // fewer slots than pedestrians is counted as a doubtful read. An unknown pedestrian count (-1)
    // is not checked.
    if (s.pedestrians >= 0 && s.characters < static_cast<uint32_t>(s.pedestrians)) ++c.instrumentChecks;
    // These two comparisons must run before the LimitsSample calls at the end, which raise the
    // same peaks; after them the traffic, pedestrians and level of a peak would not be recorded.
    if (s.vehicles > c.rows[kLimitsVehicleSlots].peak) {
        c.vehPeakTraffic = s.traffic;
        c.vehPeakLevel = s.level;
    }
    if (s.characters > c.rows[kLimitsCharacterSlots].peak) {
        c.charPeakPeds = s.pedestrians;
        c.charPeakLevel = s.level;
    }
    char line[320];
    // A change of level closes the old one with its summary and starts both level peaks again from
    // 0. Samples without a level, or a level with no characters seen, print nothing.
    if (s.level != c.watchedLevel) {
        if (c.watchedLevel > 0 && c.levelCharacters != 0) {
            FormatString(line, sizeof line,
                         "[limits] level %d collision slots, most at once: vehicles %u of %d, characters %u of %d.",
                         c.watchedLevel, c.levelVehicles, s.vehicleSlots, c.levelCharacters, s.characterSlots);
            Emit(out, line);
        }
        c.watchedLevel = s.level;
        c.levelVehicles = c.levelCharacters = 0;
    }
    NoteLevelPeak(c, s.vehicles, c.levelVehicles, s.vehicleSlots, s.level, s.traffic,
                  "[limits] vehicle collision slots: %u of %d in use (a new peak on level %d); traffic cars out %d, so %d "
                  "for the player, mission and parked cars.",
                  out);
    NoteLevelPeak(c, s.characters, c.levelCharacters, s.characterSlots, s.level, s.pedestrians,
                  "[limits] character collision slots: %u of %d in use (a new peak on level %d); pedestrians out %d, so "
                  "%d for the player and named / mission characters.",
                  out);
    LimitsSample(c.rows[kLimitsVehicleSlots], s.vehicles, static_cast<uint32_t>(s.vehicleSlots), out);
    LimitsSample(c.rows[kLimitsCharacterSlots], s.characters, static_cast<uint32_t>(s.characterSlots), out);
}

void LimitsNoteVolume(LimitsCensus& c, const MixReading& m, LimitsLineOut out)
{
    if (c.volumeLines >= kVolumeLineLimit) return;
    // One bit per situation that lowers the car sounds. The threshold is 0.995 because Percent
    // rounds from there up to 100, so a listed situation does not read as 100%.
    int32_t bits = 0;
    for (int i = 0; i < kDuckingSituations; ++i)
        if (m.ducking[i] < 0.995f) bits |= 1 << i;
    // The comparison is with the last printed values, not the last sampled ones, so a slow drift
    // adds up: from 1.00, a car level of 0.95 is silent and 0.89 gets a line.
    const bool moved = bits != c.lastDucking || std::fabs(m.car - c.lastCar) > 0.1f ||
                       std::fabs(m.slider - c.lastSlider) > 0.02f || std::fabs(m.master - c.lastMaster) > 0.02f;
    if (!moved) return;
    char situations[400];
    size_t used = 0;
    situations[0] = 0;
    for (int i = 0; i < kDuckingSituations; ++i) {
        if (!(bits & (1 << i))) continue;
        const int n = FormatString(situations + used, sizeof situations - used, "%s%s %d%%", used ? ", " : "",
                                   kDuckingNames[i], Percent(m.ducking[i]));
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
    if (!bits) FormatString(situations, sizeof situations, "nothing is ducking them");
    char line[640];
    FormatString(line, sizeof line,
                 "[volume] car sounds: ducked to %d%% (%s); your Car slider %d%%, master %d%%. Others now: sfx %d%%, "
                 "music %d%%, dialog %d%%, ambience %d%%.",
                 Percent(m.car), situations, Percent(m.slider), Percent(m.master), Percent(m.sfx), Percent(m.music),
                 Percent(m.dialog), Percent(m.ambience));
    ++c.volumeLines;
    c.lastDucking = bits;
    c.lastCar = m.car;
    c.lastSlider = m.slider;
    c.lastMaster = m.master;
    Emit(out, line);
}

void LimitsNoteBreakables(LimitsCensus& c, const BreakableReading& r, LimitsLineOut out)
{
    if (!r.any) return;
    // Tested before LimitsSample raises the peak, so the type stored is the one that set it.
    if (r.count > c.rows[kLimitsBreakableLists].peak) c.breakableType = r.fullest;
    LimitsSample(c.rows[kLimitsBreakableLists], r.count, r.capacity, out);
}

// An occasion is a run of events with less than kOccasionGapMs between neighbours. The gap is
// measured from the previous event, not from the first, so a steady stream stays one occasion
// however long it lasts. Event numbers outside the table are ignored.
void LimitsNoteDialog(LimitsCensus& c, uint32_t n, uint32_t now)
{
    if (n >= kDialogEventNumbers) return;
    DialogEventStats& d = c.dialog[n];
    if (d.events == 0 || now - d.lastTick >= kOccasionGapMs) {
        ++d.occasions;
        d.run = 0;
    }
    ++d.events;
    ++d.run;
    if (d.run > d.longestRun) d.longestRun = d.run;
    // The second is a fixed window opened by an event, not a sliding one. Events at 0, 400 and
    // 1200 ms give 2 in the first window, then the third opens a new one.
    if (d.events == 1 || now - d.windowStart >= 1000) {
        d.windowStart = now;
        d.inSecond = 0;
    }
    ++d.inSecond;
    if (d.inSecond > d.mostInSecond) d.mostInSecond = d.inSecond;
    d.lastTick = now;
}

bool LimitsCapacitiesAsExpected(const LimitsCapacities& k)
{
    // A key above 10 allows a second size: with 25, both 10 and 25 names are accepted; with 4,
    // only 10.
    const uint32_t names = k.breakableNamesKey > 10 ? static_cast<uint32_t>(k.breakableNamesKey) : 10;
    return k.animProps == 100 && k.animPropsCollision == 100 && k.multicontrollers == 50 && k.stateProps == 350 &&
           (k.deletionList == 5000 || k.deletionList == k.expectedDeletionList) && k.breakableLists == 34 &&
           (k.firstBreakableNames == 10 || k.firstBreakableNames == names);
}

void FormatLimitsCapacities(char* out, size_t size, const LimitsCapacities& k)
{
    FormatString(out, size,
                 "[limits] capacities read from the game: animated props %u, with collision %u, multicontrollers %u, "
                 "state props %u, deletion list %u, breakable zone lists %u x %u names - %s.",
                 k.animProps, k.animPropsCollision, k.multicontrollers, k.stateProps, k.deletionList, k.breakableLists,
                 k.firstBreakableNames,
                 LimitsCapacitiesAsExpected(k) ? "all as expected, the readings can be trusted"
                                               : "NOT as expected (100/100/50/350/5000/34 x 10 or the raised size): treat "
                                                 "this session's table as suspect");
}

void FormatLimitsRow(char* out, size_t size, const LimitsRow& row, const char* extra)
{
    // A row that was not sampled says so, since a peak of 0 would look like a pool that stayed
    // empty.
    if (row.reads == 0) {
        FormatString(out, size, "[limits]   %-28s never read (the game had not built it)", row.name);
        return;
    }
    const unsigned long long percent = row.capacity ? 100ull * row.peak / row.capacity : 0;
    FormatString(out, size, "[limits]   %-28s peak %5u of %5u (%3llu%%)  at the cap %lu time(s)%s%s", row.name, row.peak,
                 row.capacity, percent, static_cast<unsigned long>(row.atCap), extra ? extra : "",
                 row.peak > row.capacity ? "  ** OVER THE CAP **" : "");
}

namespace {

void GateLine(const char* name, uint32_t peak, uint32_t limit, uint32_t refused, LimitsLineOut out)
{
    char line[200];
    const unsigned long long percent = limit ? 100ull * peak / limit : 0;
    FormatString(line, sizeof line, "[limits]   %-28s peak %5u of %5u (%3llu%%)  refused %lu", name, peak, limit, percent,
                 static_cast<unsigned long>(refused));
    Emit(out, line);
}

}  // namespace

void ReportLimitsTable(LimitsCensus& c, const LimitsReportInputs& in, LimitsLineOut out)
{
    // Without a single tick there is nothing to report, and the whole table is left out.
    if (c.frames == 0) return;
    // The service thread saw fills between frames that the samples missed. Only the peak is raised
    // here; reads and atCap still describe the samples alone.
    LimitsRow& deletions = c.rows[kLimitsDeletionList];
    if (c.serviceDeletionPeak > deletions.peak) deletions.peak = c.serviceDeletionPeak;
    LimitsRow& queue = c.rows[kLimitsLoadingQueue];
    if (c.serviceQueuePeak > queue.peak) queue.peak = c.serviceQueuePeak;
    char line[640];
    FormatString(line, sizeof line, "[limits] session table (%lu frames). Peak is the most ever in use at once.",
                 static_cast<unsigned long>(c.frames));
    Emit(out, line);
    for (int i = 0; i < kLimitsRowCount; ++i) {
        char extra[64] = "";
        if (i == kLimitsClipSounds && in.clipGateRaised)
            FormatString(extra, sizeof extra, "  refused %lu", static_cast<unsigned long>(in.clipRefused));
        else if (i == kLimitsTriggerVolumes)
            FormatString(extra, sizeof extra, "  refused %lu", static_cast<unsigned long>(in.triggersRefused));
        else if (i == kLimitsBreakableLists && c.breakableType >= 0)
            FormatString(extra, sizeof extra, "  (breakable type %d)", c.breakableType);
        FormatLimitsRow(line, sizeof line, c.rows[i], extra);
        Emit(out, line);
    }
    if (c.rows[kLimitsCharacterSlots].reads) {
        FormatString(line, sizeof line,
                     "[limits]   collision slots at their peaks: characters on level %d with %d pedestrians out; vehicles "
                     "on level %d with %d traffic cars out. Instrument check: %lu read(s) had fewer character slots "
                     "taken than pedestrians out (expect 0).",
                     c.charPeakLevel, c.charPeakPeds, c.vehPeakLevel, c.vehPeakTraffic,
                     static_cast<unsigned long>(c.instrumentChecks));
        Emit(out, line);
    }
    if (c.rows[kLimitsMapIcons].peak) {
        char types[400];
        size_t used = 0;
        types[0] = 0;
        for (int t = 0; t < kMapIconTypes; ++t) {
            if (!c.iconTypes[t]) continue;
            const int n = FormatString(types + used, sizeof types - used, "%s%s %u", used ? ", " : "",
                                       kMapIconTypeNames[t], c.iconTypes[t]);
            if (n < 0) break;
            used += static_cast<size_t>(n);
        }
        FormatString(line, sizeof line, "[limits]   map icons at their peak, by type: %s.", types);
        Emit(out, line);
    }
    if (in.dialogCount >= 1 && in.dialogCount <= 64 && in.dialogRows) {
        Emit(out, "[limits] events that reached the dialog system (the game rolls a line's chance per EVENT):");
        for (int32_t i = 0; i < in.dialogCount; ++i) {
            const DialogNameRow& row = in.dialogRows[i];
            if (row.event >= kDialogEventNumbers) continue;
            const DialogEventStats& d = c.dialog[row.event];
            if (!d.events) continue;
            // For example, 12 events on 4 occasions print as 3.0 an occasion.
            const double each = d.occasions ? static_cast<double>(d.events) / d.occasions : 0.0;
            char name[sizeof row.name];
            memcpy(name, row.name, sizeof name);
            // The copy is ended by force, so a name that fills its whole array cannot run on into
            // other memory when printed.
            name[sizeof name - 1] = 0;
            FormatString(line, sizeof line,
                         "[limits]   %-12s %6lu event(s) on %5lu occasion(s) = %.1f an occasion; longest run %u, most in "
                         "one second %u",
                         name, static_cast<unsigned long>(d.events), static_cast<unsigned long>(d.occasions), each,
                         d.longestRun, d.mostInSecond);
            Emit(out, line);
        }
    }
    // The gates keep their own peaks and refusals outside the rows, so their lines appear only
    // when the feature that counts them is on.
    if (in.intersectionCapOn)
        GateLine("intersections per frame", in.intersectionPeak, in.intersectionLimit, in.intersectionsRefused, out);
    if (in.soundGroupWatchOn) GateLine("sounds in one sound group", in.fullestSoundGroup, 80, in.soundsRefusedByGroups, out);
}
