/*
 * Makes the decisions for whole-map residency and zone pins on state structs the caller passes in,
 * with clock values, load states and memory access handed over as arguments or callbacks. Parsers
 * turn text into pin tables, the level switch and the zone cap decide whether dumps are held, and
 * countdowns say when a request is due. A whole-map request runs from ArmForceLoad to
 * TickForceLoad or ForceLoadFromLoadScreen, which raise settleRequest; TickSettleWatch consumes
 * it, and its start time becomes the base for TickReask. Where a tick function answers true for a
 * request, sending it is left to the caller.
 */
#include "world/residency_core.h"

#include <cstdarg>
#include <cstring>

#include "core/format.h"
#include "core/name_hash.h"

// Once kMax lines are held, further ones are dropped without notice, so no state may depend on a
// line having been stored.
void CoreLines::Add(const char* format, ...)
{
    if (count >= kMax) return;
    va_list args;
    va_start(args, format);
    FormatStringV(text[count], kLength, format, args);
    va_end(args);
    ++count;
}

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithP3d(const char* s, size_t n)
{
    // Keeps s + n - 4 from pointing before the start of the string.
    if (n < 4) return false;
    const char* e = s + n - 4;
    return e[0] == '.' && Lower(e[1]) == 'p' && e[2] == '3' && Lower(e[3]) == 'd';
}

bool IsZoneSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }

// Cuts a ".p3d" ending of a name longer than 4 characters.
void CutP3d(char* name)
{
    const size_t n = std::strlen(name);
    // A bare ".p3d" stays as it is, so the cut cannot leave an empty name.
    if (n > 4 && EndsWithP3d(name, n)) name[n - 4] = 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at p ("-12.5", "+3", ".5", "1e3"); false when none starts there.
bool ReadNumber(const char*& p, float& value)
{
    // Reads through a copy, so p stays put on failure and the caller decides how to step on.
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!IsDigit(*q) && !(*q == '.' && IsDigit(q[1]))) return false;
    double v = 0;
    while (IsDigit(*q)) v = v * 10 + (*q++ - '0');
    if (*q == '.') {
        ++q;
        double scale = 0.1;
        while (IsDigit(*q)) {
            v += (*q++ - '0') * scale;
            scale /= 10;
        }
    }
    // The exponent counts only when a digit follows it: "2em" reads as 2 and leaves p on the 'e'.
    if ((*q == 'e' || *q == 'E') && (IsDigit(q[1]) || ((q[1] == '-' || q[1] == '+') && IsDigit(q[2])))) {
        ++q;
        bool negExp = false;
        if (*q == '+' || *q == '-') negExp = *q++ == '-';
        int e = 0;
        while (IsDigit(*q)) {
            // Stops growing the exponent at 400 or more but still consumes its digits, which
            // prevents integer overflow and bounds the scaling loop below.
            if (e < 400) e = e * 10 + (*q - '0');
            ++q;
        }
        for (int i = 0; i < e; ++i) v = negExp ? v / 10 : v * 10;
    }
    value = static_cast<float>(negative ? -v : v);
    p = q;
    return true;
}

}  // namespace

// The result points into path and lives as long as it does. Null gives an empty string, as does a
// path that ends in a separator.
const char* ZoneFilePart(const char* path)
{
    if (!path) return "";
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') part = p + 1;
    return part;
}

// The folder is cut from file but not from entry. "l1z2" matches "art\L1Z2.p3d" but not
// "l1z23.p3d", where the rest "3.p3d" is five characters long. An empty entry matches nothing.
bool ZoneNameMatches(const char* entry, const char* file)
{
    if (!entry || !file || !*entry) return false;
    const char* f = ZoneFilePart(file);
    size_t i = 0;
    for (; entry[i]; ++i)
        if (Lower(entry[i]) != Lower(f[i])) return false;
    const char* rest = f + i;
    if (!*rest) return true;
    return std::strlen(rest) == 4 && EndsWithP3d(rest, 4);
}

bool IsOutdoorZoneName(const char* file)
{
    const char* f = ZoneFilePart(file);
    // The order of the tests matters: f[2] is read only after f[0] and f[1] have proved to be real
    // characters, so a short name is not read past its end.
    if (Lower(f[0]) != 'l' || f[1] < '1' || f[1] > '7') return false;
    const char t = Lower(f[2]);
    return t == 'z' || t == 'r';
}

// Stops after max names and ignores the remaining text; duplicates are kept.
int SplitZoneNames(const char* text, char (*out)[kZoneNameSize], int max)
{
    int n = 0;
    const char* p = text ? text : "";
    while (*p && n < max) {
        while (IsZoneSeparator(*p)) ++p;
        if (!*p) break;
        size_t len = 0;
        char* name = out[n];
        while (*p && !IsZoneSeparator(*p)) {
            // An overlong name is truncated but still consumed to its separator, so its tail does
            // not turn into a second name.
            if (len < kZoneNameSize - 1) name[len++] = *p;
            ++p;
        }
        name[len] = 0;
        CutP3d(name);
        if (*name) ++n;
    }
    return n;
}

// The out array needs room for kMaxZonePins entries. "l3z2@1" gives the name "l3z2", level '1' and
// foreign true, because the name's own digit is '3'; "l1z4@1" is not foreign. A suffix outside '1'
// to '7' stays part of the name.
int ParseZonePins(const char* text, ZonePin* out)
{
    char names[kMaxZonePins][kZoneNameSize] = {};
    const int n = SplitZoneNames(text, names, kMaxZonePins);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        ZonePin pin;
        std::memcpy(pin.name, names[i], kZoneNameSize);
        char* at = std::strchr(pin.name, '@');
        if (at && at[1] >= '1' && at[1] <= '7') {
            pin.level = at[1];
            *at = 0;
            pin.foreign = pin.name[1] != pin.level;
            // The split cut ".p3d" only at the very end of the entry, so one standing before the
            // '@' is still here.
            CutP3d(pin.name);  // "l3z2.p3d@1"
        }
        // An entry such as "@1" has no name left and is dropped without using a slot.
        if (!*pin.name) continue;
        out[kept++] = pin;
    }
    return kept;
}

// Without an explicit level the second character of the name serves: "l3z2" gives '3'. It is not
// checked to be a digit.
char ZonePinLevel(const ZonePin& pin) { return pin.level ? pin.level : pin.name[1]; }

bool IsPinnedZoneName(const ZonePin* pins, int count, const char* file)
{
    for (int i = 0; i < count; ++i)
        if (ZoneNameMatches(pins[i].name, file)) return true;
    return false;
}

// Only commas and semicolons separate names here, so spaces belong to the name and enter its hash.
// Empty entries are skipped.
int ParseEntityNames(const char* text, uint64_t* out)
{
    int n = 0;
    const char* p = text ? text : "";
    while (*p && n < kMaxEntityPins) {
        char name[64];
        size_t len = 0;
        while (*p && *p != ',' && *p != ';') {
            if (len < sizeof name - 1) name[len++] = *p;
            ++p;
        }
        name[len] = 0;
        // Steps over the separator; without this an empty entry would keep the loop on the same
        // character.
        if (*p) ++p;
        if (len) out[n++] = NameHash64(name);
    }
    return n;
}

// Points are separated by semicolons, with an optional level prefix: "3:10,20.5,-4; 1 2 3" gives a
// point for level '3' and one that keeps the default level. Numbers past the third are read and
// ignored.
int ParsePinPoints(const char* text, PinPoint* out)
{
    int n = 0;
    const char* p = text ? text : "";
    while (*p && n < kMaxPinPoints) {
        while (*p == ' ' || *p == '\t') ++p;
        PinPoint point;
        if (*p >= '1' && *p <= '7' && p[1] == ':') {
            point.level = *p;
            p += 2;
        }
        float v[3] = {};
        int got = 0;
        while (*p && *p != ';') {
            float value;
            if (ReadNumber(p, value)) {
                if (got < 3) v[got] = value;
                ++got;
            } else {
                // Whatever is not a number is skipped one character at a time, so commas, spaces
                // or letters can all stand between coordinates.
                ++p;
            }
        }
        if (*p == ';') ++p;
        // An incomplete point leaves n alone, so the next one takes its slot.
        if (got < 3) continue;
        point.x = v[0];
        point.y = v[1];
        point.z = v[2];
        out[n++] = point;
    }
    return n;
}

// The lookup comes before the room check, so a UID already held answers Present even when the
// table is full. FullFirst is returned once, through the fullReported latch, and Full after that,
// which lets a caller log the condition a single time.
UidAdd AddPinnedUid(PinnedUids& t, uint64_t uid)
{
    if (uid == 0) return UidAdd::Ignored;
    if (IsPinnedUid(t, uid)) return UidAdd::Present;
    if (t.count < kMaxPinnedUids) {
        t.uid[t.count++] = uid;
        return UidAdd::Added;
    }
    if (t.fullReported) return UidAdd::Full;
    t.fullReported = true;
    return UidAdd::FullFirst;
}

bool IsPinnedUid(const PinnedUids& t, uint64_t uid)
{
    for (int i = 0; i < t.count; ++i)
        if (t.uid[i] == uid) return true;
    return false;
}

void FormatUidTableFull(char* out, size_t size, uint64_t uid)
{
    FormatString(out, size,
                 "[pin] UID TABLE FULL at %d - uid %08X%08X was NOT added, so whatever it names can still be dumped. "
                 "Raise g_pinUid[]; do not ignore this, it looks exactly like a scenery bug.",
                 kMaxPinnedUids, static_cast<unsigned>(uid >> 32), static_cast<unsigned>(uid & 0xFFFFFFFFu));
}

// The conditions for running PartitionPinnedLists: there must be pins and at least one list from
// start on, and load state 2, which TickSettleWatch counts as loading, rules it out.
bool MayPartitionDumpAll(const PinnedUids& t, bool containerPlausible, uint32_t loadState, uint32_t residentCount,
                         uint32_t start)
{
    return t.count > 0 && containerPlausible && loadState != 2 && residentCount <= 64 && start < residentCount;
}

// Moves pinned lists to the front of the range from start to count and returns how many there are,
// so start plus the result is the first unpinned one. With start 1 and C pinned, A B C D becomes A
// C B D and the result is 1. Both arrays are swapped in step to keep list and UID paired. Unpinned
// entries may change order.
uint32_t PartitionPinnedLists(uint32_t* lists, uint64_t* uids, uint32_t count, uint32_t start, const PinnedUids& t)
{
    uint32_t i = start;
    for (uint32_t pos = start; pos < count; ++pos) {
        if (!IsPinnedUid(t, uids[pos])) continue;
        const uint32_t list = lists[pos];
        const uint64_t uid = uids[pos];
        lists[pos] = lists[i];
        uids[pos] = uids[i];
        lists[i] = list;
        uids[i] = uid;
        ++i;
    }
    return i - start;
}

// The dump byte holds zones without regard to names, so letting exceptions stream takes the
// filter.
bool ResidencyNeedsDumpFilter(bool keepAllZones, int exceptionCount) { return keepAllZones && exceptionCount > 0; }

// With keepAllZones, three exceptions and no filter, the mode is DumpByte and
// exceptionsCannotStream is set, since the byte cannot tell the exceptions apart. Without
// keepAllZones the plan keeps its default mode.
ResidencyModePlan ChooseResidencyMode(const ResidencyModeKeys& k)
{
    ResidencyModePlan p;
    p.warnGateWithoutFilter = k.keepAllZones && k.drawGate && !k.filterInstalled;
    if (!k.keepAllZones) return p;
    // By name only where the filter that refuses by name is in: without it nothing would be held.
    const bool byName = k.filterInstalled && (k.exceptionCount > 0 || k.drawGate);
    p.mode = byName ? ResidencyMode::ByName : ResidencyMode::DumpByte;
    p.exceptionsCannotStream = !byName && k.exceptionCount > 0;
    return p;
}

bool CanResideWholeMap(const ResidencyState& s) { return s.launchForce && s.launchKeep; }

// Tests what is in force rather than what was requested, so it turns false when TickZoneCap
// releases the dumps during a level.
bool IsWholeMapResident(const ResidencyState& s) { return s.forceThisLevel && s.dumpsHeld; }

// Stores the request alone; ApplyLevelSwitch acts on it later. As the unset value is -1, a first
// "off" still counts as a change and is logged.
void SetWholeMapResidencyCore(ResidencyState& s, bool on, CoreLines& lines)
{
    const int32_t want = on ? 1 : 0;
    if (s.request == want) return;
    s.request = want;
    lines.Add("[residency] whole-map residency requested %s - applies at the next level load%s.", on ? "ON" : "off",
              on && !CanResideWholeMap(s) ? " ONLY after a restart (not launched with force_load_all and keep_all_zones)"
                                          : "");
}

// A request takes effect only for those parts the game was launched with, hence the tests of
// launchForce and launchKeep. dumpsHeld follows what really happened to the byte, not what was
// wanted.
void ApplyLevelSwitch(ResidencyState& s, const DumpByteAccess& byte, CoreLines& lines)
{
    if (s.request == -1) {
        // With no menu choice the switches stay as they are, but keepThisLevel is still set
        // because TickZoneCap depends on it.
        s.keepThisLevel = s.dumpsHeld;
        return;
    }
    const bool force = s.request == 1 && s.launchForce;
    const bool keep = s.request == 1 && s.launchKeep;
    const bool oldForce = s.forceThisLevel, oldHeld = s.dumpsHeld;
    s.forceThisLevel = force;
    if (keep != s.dumpsHeld) {
        if (s.mode == ResidencyMode::DumpByte) {
            // The byte must hold the value of the opposite state before it is changed: switching
            // on expects kDumpLoopRuns and writes kDumpLoopSkipped. Anything else is left
            // untouched.
            const uint8_t expected = keep ? kDumpLoopRuns : kDumpLoopSkipped;
            uint8_t found = 0;
            const bool readOk = byte.read(byte.context, &found);
            if (readOk && found == expected) {
                if (byte.write(byte.context, keep ? kDumpLoopSkipped : kDumpLoopRuns)) s.dumpsHeld = keep;
            } else {
                lines.Add("[residency] dump byte at %08X is %02X, expected %02X - left alone, residency stays %s.",
                          kDumpLoopByteAddress, found, expected, s.dumpsHeld ? "ON" : "off");
            }
        } else if (s.mode == ResidencyMode::ByName) {
            s.byName = keep;
            s.dumpsHeld = keep;
        }
    }
    s.keepThisLevel = s.dumpsHeld;
    if (s.forceThisLevel != oldForce || s.dumpsHeld != oldHeld)
        lines.Add("[residency] this level: force-load %s, zone dumps %s%s.", s.forceThisLevel ? "ON" : "off",
                  s.dumpsHeld ? "SUPPRESSED (whole map held)" : "vanilla",
                  s.request == 1 && !CanResideWholeMap(s)
                      ? " - asked for ON but the game was not launched with it, so the pools it needs were never "
                        "sized; restart"
                      : "");
}

// Holds dumps while fewer than cap files are loaded: with a cap of 40, 39 files hold and 40
// release, and falling back to 39 holds again. That return works because keepThisLevel is tested,
// which stays set while dumpsHeld toggles.
void TickZoneCap(ResidencyState& s, int32_t cap, bool keepAllZones, int32_t filesThisLevel, const DumpByteAccess& byte,
                 CoreLines& lines)
{
    if (cap <= 0 || !keepAllZones || !s.keepThisLevel) return;
    const bool hold = filesThisLevel < cap;
    if (hold == s.dumpsHeld) return;
    if (s.mode == ResidencyMode::DumpByte) {
        const uint8_t expected = hold ? kDumpLoopRuns : kDumpLoopSkipped;
        uint8_t found = 0;
        if (!byte.read(byte.context, &found) || found != expected) return;  // not ours: left alone
        if (!byte.write(byte.context, hold ? kDumpLoopSkipped : kDumpLoopRuns)) return;
    } else if (s.mode == ResidencyMode::ByName) {
        s.byName = hold;
    } else {
        return;
    }
    // Reached only when the switch took effect; the early returns above leave dumpsHeld unchanged,
    // so the next tick tries again.
    s.dumpsHeld = hold;
    lines.Add("[zonecap] %ld/%d zone files loaded - dumping %s.", static_cast<long>(filesThisLevel), cap,
              hold ? "HELD" : "released to vanilla");
}

void ArmForceLoad(ForceLoadState& f, char level)
{
    f.level = level;
    f.countdown = 2;
    f.pending = true;
}

// A countdown of 2 answers false on the first tick and true on the second. Ticks with force-load
// off do not count down.
bool TickForceLoad(ForceLoadState& f, bool forceThisLevel)
{
    if (!forceThisLevel || !f.pending || f.sent) return false;
    if (--f.countdown > 0) return false;
    f.sent = true;
    f.pending = false;
    f.settleRequest = true;
    return true;
}

// Skips the countdown. Setting sent and clearing pending keeps TickForceLoad from sending the same
// request again.
bool ForceLoadFromLoadScreen(ForceLoadState& f, bool forceThisLevel)
{
    if (!forceThisLevel || f.sent || !f.pending) return false;
    f.sent = true;
    f.pending = false;
    f.settleRequest = true;
    return true;
}

// Clears sent after a dump so that a new request is possible, but pending is cleared too, so
// ArmForceLoad has to run first. The time is kept for the settle line.
bool ForceLoadOnDumpAll(ForceLoadState& f, bool forceThisLevel, uint32_t now)
{
    if (!forceThisLevel || !f.sent) return false;
    f.sent = false;
    f.pending = false;
    f.warpDumpTime = now;
    return true;
}

// Answers true on the tick the watch ends, for one of three reasons: no loading seen within 2 s,
// loading stopped for 500 ms, or 60 s passed. If loading was last seen at 7400 ms, it ends at the
// first tick from 7900 ms on.
bool TickSettleWatch(ForceLoadState& f, uint32_t now, bool layerPlausible, uint32_t loadState, uint32_t residentLists,
                     CoreLines& lines)
{
    // Consumed before the plausibility test, so the start time is right even when the layer cannot
    // be read yet.
    if (f.settleRequest) {
        f.settleRequest = false;
        f.watching = true;
        f.watchStarted = true;
        f.settleStart = now;
        f.sawLoading = false;
    }
    if (!f.watching || !layerPlausible) return false;
    if (loadState == 2) {
        f.sawLoading = true;
        f.lastLoading = now;
    }
    // Unsigned subtraction stays correct when the millisecond clock wraps: 0x10 - 0xFFFFFFF0 gives
    // 32.
    const uint32_t elapsed = now - f.settleStart;
    if (!f.sawLoading && elapsed >= 2000) {
        lines.Add("[forceload] whole map in: %d load list(s) resident and no loading seen once play began - it arrived "
                  "behind the loading screen (request %lu ms ago).",
                  static_cast<int>(residentLists), static_cast<unsigned long>(elapsed));
    } else if (f.sawLoading && loadState != 2 && now - f.lastLoading >= 500) {
        lines.Add("[forceload] whole map in: %d load list(s) resident, loading stopped %lu ms after the request (%lu ms "
                  "after the zone dump at a warp; 0 = level start).",
                  static_cast<int>(residentLists), static_cast<unsigned long>(f.lastLoading - f.settleStart),
                  static_cast<unsigned long>(f.warpDumpTime ? f.lastLoading - f.warpDumpTime : 0));
        // Used once, so a later request without a warp prints 0.
        f.warpDumpTime = 0;
    } else if (elapsed >= 60000) {
        lines.Add("[forceload] whole map in: not settled 60 s after the request (saw loading: %d).", f.sawLoading ? 1 : 0);
    } else {
        return false;
    }
    f.watching = false;
    return true;
}

// The delays count from the base, not from the previous pass. Loading postpones a pass without
// losing it: if loading ends at 25 s, the passes for 5, 12 and 20 s fall due on successive ticks,
// as long as loading does not resume.
bool TickReask(ForceLoadState& f, uint32_t now, bool layerPlausible, uint32_t loadState, CoreLines& lines,
               bool modLevelFile)
{
    static const uint32_t kDelaySeconds[8] = {5, 12, 20, 30, 45, 60, 90, 120};
    // The start of the last settle watch is the base; a new one starts the passes again.
    if (f.watchStarted && (!f.reaskHasBase || f.settleStart != f.reaskBase)) {
        f.reaskBase = f.settleStart;
        // A separate flag is needed because 0 is a possible clock value for the base.
        f.reaskHasBase = true;
        f.reaskPasses = 0;
    }
    if (modLevelFile || !f.reaskHasBase || f.reaskPasses >= 8 || !layerPlausible || loadState == 2) return false;
    const uint32_t since = now - f.reaskBase;
    if (since < kDelaySeconds[f.reaskPasses] * 1000u) return false;
    ++f.reaskPasses;
    lines.Add("[forceload] map mod: asking again, %lu s after the level-start request (pass %d of 8).",
              static_cast<unsigned long>(since / 1000), f.reaskPasses);
    return true;
}

// The first call starts the clock and reports nothing. Later reports are at least 30 s apart, and
// a late call does not cause catching up.
bool InPlayReportDue(ForceLoadState& f, uint32_t now)
{
    if (!f.inPlayClock) {
        f.inPlayClock = true;
        f.inPlayReportTime = now;
        return false;
    }
    if (now - f.inPlayReportTime < 30000) return false;
    f.inPlayReportTime = now;
    return true;
}

// Walks the 32-bit address space region by region. If a query fails or returns size 0, the walk
// ends and the figures gathered so far stand.
void WalkFreeRegions(bool (*query)(void* context, uint32_t address, MemoryRegion* region), void* context,
                     MemoryFigures& m)
{
    m.freeSum = m.largestFree = 0;
    uint32_t address = 0x10000;
    while (address < 0xFFFF0000u) {
        MemoryRegion r{};
        if (!query(context, address, &r) || r.size == 0) break;
        if (r.free) {
            m.freeSum += r.size;
            if (r.size > m.largestFree) m.largestFree = r.size;
        }
        // Added in 64 bits because a last region at 0xFFFF0000 of size 0x10000 would wrap to 0 in
        // 32 bits and restart the walk.
        const uint64_t next = static_cast<uint64_t>(r.base) + r.size;
        if (next <= address || next > 0xFFFFFFFFull) break;  // wrapped
        address = static_cast<uint32_t>(next);
    }
}

// Sizes are rounded down to whole MB. The LOW mark appears when the largest free block is below
// 0x60000000 bytes, which is 1536 MB.
int FormatMemoryReport(char* out, size_t size, const char* label, const MemoryFigures& m)
{
    const uint64_t mb = 1024 * 1024;
    return FormatString(out, size,
                        "[forceload] memory %s: private %lu MB, address space %llu MB (%s), free %llu MB, largest free "
                        "block %llu MB%s",
                        label, static_cast<unsigned long>(m.privateBytes / mb),
                        static_cast<unsigned long long>(m.highestAddress / mb),
                        m.highestAddress > 0x80000000ull ? "large-address aware" : "2 GB only",
                        static_cast<unsigned long long>(m.freeSum / mb), static_cast<unsigned long long>(m.largestFree / mb),
                        m.largestFree <= 0x5FFFFFFull ? "  <== LOW: a large allocation can fail" : "");
}

void ClearWholeMapList(WholeMapList& l)
{
    l.count = 0;
    l.used = 0;
    l.text[0] = 0;
}

bool WholeMapListHas(const WholeMapList& l, const char* name)
{
    for (int i = 0; i < l.count; ++i) {
        const char* a = l.text + l.offsets[i];
        const char* b = name;
        while (*a && Lower(*a) == Lower(*b)) ++a, ++b;
        // Both strings must end together, so "l1z1" is not taken for "l1z10".
        if (!*a && !*b) return true;
    }
    return false;
}

// Names are packed back to back with their terminators, and offsets count from the start of text:
// two 8-character names get offsets 0 and 9 and leave used at 18. A name that does not fit changes
// nothing. Duplicates are not checked here; WholeMapListHas answers that.
bool AddWholeMapName(WholeMapList& l, const char* name)
{
    const size_t n = std::strlen(name);
    if (l.count >= kWholeMapMaxNames || l.used + n + 1 > kWholeMapTextBytes) return false;
    l.offsets[l.count++] = l.used;
    std::memcpy(l.text + l.used, name, n + 1);
    l.used += static_cast<uint32_t>(n + 1);
    return true;
}

bool IsWholeMapFile(const char* file, char level, char kind)
{
    const char* f = ZoneFilePart(file);
    const size_t n = std::strlen(f);
    // Seven characters are the shortest form, as in "l1z.p3d". Only the file's letter is lowered,
    // so kind must be given in lower case.
    return n >= 7 && Lower(f[0]) == 'l' && f[1] == level && Lower(f[2]) == kind && EndsWithP3d(f, n);
}

namespace {
// Writes the low byte first and needs no alignment: 0x1234 becomes 34 12 00 00.
void PutDword(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

// The record stores addresses, not copies, so the offsets, the text and the empty list must
// outlive its use. It must have room for kZoneRequestSize bytes; fields not set below stay zero.
void FillZoneRequest(uint8_t* record, uint32_t offsetsAddress, uint32_t count, uint32_t emptyListAddress,
                     uint32_t textAddress)
{
    std::memset(record, 0, kZoneRequestSize);
    PutDword(record + 0x00, kZoneRequestVtable);
    PutDword(record + 0x04, 0x1000);
    record[0x34] = 1;
    PutDword(record + 0x88, offsetsAddress);
    PutDword(record + 0x8C, count);
    PutDword(record + 0x94, emptyListAddress);
    PutDword(record + 0xA0, emptyListAddress);
    PutDword(record + 0xAC, emptyListAddress);
    PutDword(record + 0xBC, textAddress);
}

void ArmZonePins(ZonePinTimer& t, char level, bool pinsListed)
{
    // Further calls for the same level must not restart the countdown. After the timer has fired,
    // ResetZonePins or RearmZonePins is needed before it can run again.
    if (!pinsListed || t.pending || t.done) return;
    t.level = level;
    t.countdown = kPinDelayTicks;
    t.pending = true;
}

bool TickZonePins(ZonePinTimer& t)
{
    if (!t.pending || t.done) return false;
    if (--t.countdown > 0) return false;
    t.done = true;
    t.pending = false;
    return true;
}

// Runs the timer again for the level stored by ArmZonePins and answers false if there is none.
// done has to be cleared because TickZonePins ignores a finished timer.
bool RearmZonePins(ZonePinTimer& t)
{
    if (!t.level) return false;
    t.done = false;
    t.pending = true;
    t.countdown = kPinRearmTicks;
    return true;
}

// Leaves level as it is, which is the value RearmZonePins tests.
void ResetZonePins(ZonePinTimer& t)
{
    t.pending = t.done = false;
    t.countdown = 0;
}
