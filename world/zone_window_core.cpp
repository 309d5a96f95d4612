/*
 * Decides which dumps of outdoor zone files are put off and which neighbouring files are asked for
 * ahead of time. Loaded files enter a resident table; each dump request is checked against it, and
 * a deferred file also gets a held entry that counts its refusals until it is released. The ring
 * preload reads the same resident table to place the player among a level's load-sets, so tracking
 * must precede it. The level-1 preload is independent and works from timed position samples. State
 * belongs to the caller, and messages are collected in `CoreLines` for the caller to log.
 */
#include "world/zone_window_core.h"

#include <cstring>

#include "core/format.h"

namespace {

// The file part up to its first '.', at most 23 characters.
void StemOf(const char* file, char out[kZoneNameSize])
{
    const char* f = ZoneFilePart(file);
    size_t n = 0;
    while (f[n] && f[n] != '.' && n < kZoneNameSize - 1) {
        out[n] = f[n];
        ++n;
    }
    out[n] = 0;
}

int FindResident(const ZoneWindowState& w, const char* file)
{
    for (int i = 0; i < w.residentCount; ++i)
        if (ZoneNameMatches(w.resident[i], file)) return i;
    return -1;
}

int FindHeld(const ZoneWindowState& w, const char* file)
{
    for (int i = 0; i < w.heldCount; ++i)
        if (ZoneNameMatches(w.held[i].name, file)) return i;
    return -1;
}

void RemoveResident(ZoneWindowState& w, int i)
{
    // Accepts the -1 of a failed search, so callers can pass FindResident's result straight in.
    // RemoveHeld has no such guard and needs a valid index.
    if (i < 0) return;
    // Closes the gap by shifting, which keeps the names in order of arrival for the burst line.
    for (int j = i + 1; j < w.residentCount; ++j) std::memcpy(w.resident[j - 1], w.resident[j], kZoneNameSize);
    --w.residentCount;
}

void RemoveHeld(ZoneWindowState& w, int i)
{
    for (int j = i + 1; j < w.heldCount; ++j) w.held[j - 1] = w.held[j];
    --w.heldCount;
}

// Appends "name" or " name" while the text stays within about 150 characters.
void JoinName(char* out, size_t size, const char* name, int refusals, bool withCount)
{
    const size_t used = std::strlen(out);
    // Tested before appending, so the text can pass 150 by one entry. With the callers' 200-byte
    // buffers, a start at 149 still leaves 51 bytes for the blank, the name and its count.
    if (used >= 150) return;
    FormatString(out + used, size - used, withCount ? "%s%s(%d)" : "%s%s", used ? " " : "", name, refusals);
}

// The next name of a blank-separated load-set; false at the end.
bool NextSetName(const char*& p, char out[kZoneNameSize])
{
    while (*p == ' ') ++p;
    if (!*p) return false;
    size_t n = 0;
    while (*p && *p != ' ') {
        // A name that is too long is cut but still read to its end, so the next call starts at the
        // next name and not in the middle of this one.
        if (n < kZoneNameSize - 1) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return true;
}

}  // namespace

void ParseStreamExceptions(const char* text, StreamExceptions& e)
{
    e.count = SplitZoneNames(text, e.name, kMaxStreamExceptions);
}

bool IsStreamExceptionCore(const StreamExceptions& e, const char* file)
{
    for (int i = 0; i < e.count; ++i)
        if (ZoneNameMatches(e.name[i], file)) return true;
    return false;
}

bool StreamExceptionsUseless(const StreamExceptions& e, bool keepAllZones, int32_t zoneWindowSetting, int32_t zoneGateWiden)
{
    // Exceptions only exempt files from something. With keep-all, the window and gate widening all
    // off there is nothing to be exempt from, so a non-empty list has no effect.
    return e.count > 0 && !keepAllZones && zoneWindowSetting == 0 && zoneGateWiden == 0;
}

int BuildWholeMapListCore(WholeMapList& list, const char* const* zoneFiles, int zoneCount, const char* const* regionFiles,
                          int regionCount, const StreamExceptions& e, CoreLines& lines)
{
    ClearWholeMapList(list);
    // Zone files go in before region files, so they get the room first if the list fills up.
    const struct {
        const char* const* files;
        int count;
    } listings[2] = {{zoneFiles, zoneCount}, {regionFiles, regionCount}};
    for (const auto& listing : listings) {
        for (int i = 0; i < listing.count; ++i) {
            const char* f = listing.files[i];
            if (IsStreamExceptionCore(e, f)) {
                lines.Add("[zoneex] force-load skips '%s' - it streams vanilla.", f);
                continue;
            }
            // A refused name ends this listing only; the outer loop still tries the next one.
            if (!AddWholeMapName(list, f)) break;
        }
    }
    return list.count;
}

int CollectPinRequest(const ZonePin* pins, int pinCount, char level, int keepListCount, WholeMapList& list,
                      CoreLines& lines)
{
    // Starting from an empty list makes the returned count that of this level's pins alone.
    ClearWholeMapList(list);
    // Bounded by the table size as well as by the count passed in.
    for (int i = 0; i < pinCount && i < kMaxZonePins; ++i) {
        if (ZonePinLevel(pins[i]) != level) continue;
        if (pins[i].foreign)
            lines.Add("[inject] level %c: loading foreign zone '%s.p3d' (keep-list has %d entit%s).", level, pins[i].name,
                      keepListCount, keepListCount == 1 ? "y" : "ies");
        char file[kZoneNameSize + 4];
        FormatString(file, sizeof file, "%s.p3d", pins[i].name);
        AddWholeMapName(list, file);
    }
    if (list.count > 0)
        lines.Add("[pin] level %c: requesting %d pinned zone file(s); they will be held resident for the level.", level,
                  list.count);
    return list.count;
}

void ClearZoneWindowTables(ZoneWindowState& w)
{
    // Only the counts are reset, and the old names are overwritten later. The depth, the session
    // totals and the once-only report flags stay, so the exit report still covers earlier levels.
    w.residentCount = 0;
    w.heldCount = 0;
}

bool IsResidentZone(const ZoneWindowState& w, const char* file) { return FindResident(w, file) >= 0; }

void TrackResidentZoneCore(ZoneWindowState& w, const char* file, CoreLines& lines)
{
    // A file already tracked is skipped, so it has one entry and RemoveResident, which takes out a
    // single index, is enough to forget it.
    if (!file || !IsOutdoorZoneName(file) || FindResident(w, file) >= 0) return;
    if (w.residentCount >= kWinMaxHold) {
        // Each untracked file counts as an overflow, but the line appears once, guarded by the
        // flag.
        ++w.overflows;
        if (!w.residentFullReported) {
            w.residentFullReported = true;
            lines.Add("[zonewin] RESIDENT TABLE FULL at %d - '%s' untracked, so a dump of it will not be deferred. "
                      "Raise WIN_MAXHOLD.",
                      kWinMaxHold, ZoneFilePart(file));
        }
        return;
    }
    StemOf(file, w.resident[w.residentCount++]);
}

// Counts how often the dump of one file has been asked for. At depth 2 the first request creates
// the held entry with 1 refusal, the second raises it to 2 and is refused too, and the third makes
// it 3, which exceeds the depth, so the file is released. This changes the tables, so it must run
// once per dump request.
bool WindowRefusesDump(ZoneWindowState& w, const char* file, const StreamExceptions& e, const ZonePin* pins,
                       int pinCount, CoreLines& lines)
{
    if (!IsOutdoorZoneName(file)) return false;
    if (IsStreamExceptionCore(e, file)) {
        // The dump will go ahead, so the file must stop counting as resident.
        RemoveResident(w, FindResident(w, file));
        return false;
    }
    // Pinned files never take up a hold slot; the pin rule in ShouldRefuseDumpCore answers for
    // them.
    if (IsPinnedZoneName(pins, pinCount, file)) return false;
    // Looked up before the depth is tested, so files held when the depth drops to 0 are still
    // released: their next request gives at least 2 refusals against 0.
    const int h = FindHeld(w, file);
    if (h >= 0) {
        if (++w.held[h].refusals <= w.depth) return true;
        RemoveResident(w, FindResident(w, file));
        RemoveHeld(w, h);
        ++w.released;
        return false;
    }
    const int r = FindResident(w, file);
    // A file that was never tracked, for instance because the table was full, is not deferred.
    if (r < 0) return false;
    // With the window off the table is still kept up to date, so it is correct when the depth is
    // raised in mid-level.
    if (w.depth == 0) {
        RemoveResident(w, r);
        return false;
    }
    if (w.heldCount >= kWinMaxHold) {
        ++w.overflows;
        if (!w.heldFullReported) {
            w.heldFullReported = true;
            lines.Add("[zonewin] HOLD TABLE FULL at %d - '%s' dumps on schedule.", kWinMaxHold, ZoneFilePart(file));
        }
        return false;
    }
    // The resident entry stays while the file is held, because it is still loaded; the ring
    // preload therefore counts held files too.
    HeldZone& z = w.held[w.heldCount++];
    StemOf(file, z.name);
    // The request being answered is itself the first refusal.
    z.refusals = 1;
    ++w.taken;
    return true;
}

// Asks the window, then the whole map by name, then the pins, and returns the first that refuses.
// The window comes first because its refusal count must advance on each request; a file it lets go
// can still be refused by name.
DumpRefusal ShouldRefuseDumpCore(ZoneWindowState& w, const char* file, const DumpFilterContext& c, CoreLines& lines)
{
    if (!file) return DumpRefusal::None;
    // Stands in for a null exception list, so the rules below need no null test.
    static const StreamExceptions kNone;
    const StreamExceptions& e = c.exceptions ? *c.exceptions : kNone;
    // A burst ends after a gap of more than 250 ms since the previous request, not since the burst
    // began: requests at 0, 200 and 400 ms are one burst. The line is built before the window rule
    // runs, so it shows the tables as the burst found them.
    if (!w.sawDump || c.now - w.lastDumpTime > 250) {
        ++w.bursts;
        if (c.diag) {
            char resident[200] = "", held[200] = "";
            for (int i = 0; i < w.residentCount; ++i) JoinName(resident, sizeof resident, w.resident[i], 0, false);
            for (int i = 0; i < w.heldCount; ++i) JoinName(held, sizeof held, w.held[i].name, w.held[i].refusals, true);
            lines.Add("[zonewin] burst %ld @(%.0f,%.0f): resident[%d] = %s | held[%d] = %s", static_cast<long>(w.bursts),
                      static_cast<double>(c.playerX), static_cast<double>(c.playerZ), w.residentCount,
                      *resident ? resident : "-", w.heldCount, *held ? held : "-");
        }
    }
    w.sawDump = true;
    w.lastDumpTime = c.now;
    if (WindowRefusesDump(w, file, e, c.pins, c.pinCount, lines)) return DumpRefusal::Window;
    if (c.byName && IsOutdoorZoneName(file) && !IsStreamExceptionCore(e, file)) return DumpRefusal::ByName;
    // Pins do not hold files in a foreign world.
    if (c.pinCount > 0 && !c.foreignWorld && IsPinnedZoneName(c.pins, c.pinCount, file)) return DumpRefusal::Pin;
    return DumpRefusal::None;
}

// Returns true only when the depth really changes. Held entries are left alone, so a lower depth
// acts on them at their next dump request: an entry with 2 refusals is released at once when the
// depth has gone from 3 to 1.
bool SetZoneWindowDepthCore(ZoneWindowState& w, int32_t depth, bool keepAllZones, CoreLines& lines)
{
    const int32_t d = depth < 0 ? 0 : depth > 3 ? 3 : depth;
    if (d == w.depth) return false;
    // Turning the window off is allowed even with keep-all; only a non-zero depth conflicts with
    // it.
    if (d != 0 && keepAllZones) {
        lines.Add("[zonewin] depth %d ignored - keep_all_zones holds every zone.", d);
        return false;
    }
    const int32_t old = w.depth;
    w.depth = d;
    if (d == 0)
        lines.Add("[zonewin] depth %d -> 0. The %d file(s) still held will be released as the engine next asks to dump "
                  "them.",
                  old, w.heldCount);
    else
        lines.Add("[zonewin] depth %d -> %d (%d file(s) tracked resident).", old, d, w.residentCount);
    return true;
}

// Sets the starting depth directly, so unlike the setter it writes its line even when the value
// equals the one already stored.
void InstallZoneWindowDepth(ZoneWindowState& w, int32_t setting, bool keepAllZones, CoreLines& lines)
{
    w.depth = setting < 0 ? 0 : setting > 3 ? 3 : setting;
    if (w.depth == 0) return;
    if (keepAllZones) {
        // Logged before the depth is cleared so that the line can name it; a setting of 5 shows as
        // 3, since the clamp came first.
        lines.Add("[zonewin] zone_window=%d ignored - keep_all_zones already holds every zone, so the window has nothing "
                  "left to defer. Pick one.",
                  w.depth);
        w.depth = 0;
        return;
    }
    lines.Add("[zonewin] rolling window depth %d: the last %d gate load-set(s) are held on top of the current one. Dumps "
              "are DEFERRED, nothing extra is loaded, so this costs memory and not streaming. Expect roughly %d resident "
              "files against 4 vanilla and 13 whole-map.",
              w.depth, w.depth, w.depth + 4);
}

void ReportZoneWindow(const ZoneWindowState& w, CoreLines& lines)
{
    // Goes by the depth at exit: a window turned off before then gets no report.
    if (w.depth == 0) return;
    lines.Add("[zonewin] session: %ld file(s) taken into the window, %ld released after %d refusal(s) each, %ld still "
              "held at exit, %ld overflow(s). Depth %d, %d file(s) resident now, %ld dump burst(s) seen.",
              static_cast<long>(w.taken), static_cast<long>(w.released), w.depth, static_cast<long>(w.heldCount),
              static_cast<long>(w.overflows), w.depth, w.residentCount, static_cast<long>(w.bursts));
    if (w.taken == 0)
        lines.Add("[zonewin] NOTHING was ever held, so the window did nothing. If burst(s) seen is also 0 the dump filter "
                  "never ran at all - check the [pin] install line, the window rides on that hook.");
}

namespace {
// In these tables the order of the sets is data. CollectRingNeighbours takes the entries before
// and after a position as its neighbours and joins the last to the first, so moving or inserting a
// set changes what is requested.
const char* const kRing1[] = {"l1r1 l1r2 l1z1 l1z2",   "l1r1 l1r2 l1z2 l1z3",  "l1r2 l1r3 l1z2 l1z3",
                              "l1r2 l1r3 l1z3 l1z4",   "l1r3 l1r4a l1z3 l1z4", "l1r3 l1r4a l1z4 l1z6",
                              "l1r4a l1r6 l1z4 l1z6",  "l1r4a l1r4b l1z4 l1z6"};
const char* const kRing2[] = {"l2r4 l2z1 l2z4",      "l2r3 l2r4 l2z4",      "l2r3 l2r4 l2z3 l2z4", "l2r3 l2z3 l2z4",
                              "l2r2 l2r3 l2z3",      "l2r2 l2r3 l2z2 l2z3", "l2r1 l2r2 l2z2 l2z3", "l2r1 l2r2 l2z2",
                              "l2r1 l2r4 l2z1 l2z2", "l2r1 l2r4 l2z1",      "l2r1 l2z1 l2z2"};
const char* const kRing3[] = {"l3r1 l3r2 l3z1 l3z2",          "l3r1 l3r2 l3z2 l3z3",          "l3r2 l3r3 l3z2 l3z3",
                              "l3r2 l3r3 l3z3 l3z4",          "l3r3 l3r4 l3z3 l3z4",          "l3r3 l3r4 l3z4",
                              "l3r4 l3r5_dam l3z4 l3z5",      "l3r4 l3r5 l3r5_dam l3z1 l3z5", "l3r1 l3r5 l3r5_dam l3z1 l3z5",
                              "l3r1 l3r5 l3r5_dam l3z1 l3z2", "l3r4 l3r5 l3r5_dam l3z5"};
const char* const kRing4[] = {"l4r2 l4r3 l4z2 l4z3",  "l4r2 l4r3 l4z3 l4z4",  "l4r3 l4r4a l4z3 l4z4", "l4r3 l4r4a l4z4 l4z6",
                              "l4r3 l4r4b l4z4 l4z6", "l4r4a l4r4b l4z4 l4z6", "l4r4a l4r6 l4z4 l4z6", "l4r6 l4r7 l4z6 l4z7",
                              "l4r6 l4r7 l4z1 l4z7",  "l4r1 l4r7 l4z1 l4z7",  "l4r1 l4r7 l4z1 l4z2",  "l4r1 l4r2 l4z1 l4z2",
                              "l4r1 l4r2 l4z2 l4z3"};
const char* const kRing5[] = {"l5r4 l5z1 l5z4",      "l5r3 l5r4 l5z4",      "l5r3 l5r4 l5z3 l5z4", "l5r3 l5z3 l5z4",
                              "l5r2 l5r3 l5z3",      "l5r2 l5r3 l5z2 l5z3", "l5r1 l5r2 l5z2 l5z3", "l5r1 l5r2 l5z2",
                              "l5r1 l5r4 l5z1 l5z2", "l5r1 l5r4 l5z1",      "l5r1 l5z1 l5z2"};
const char* const kRing6[] = {"l6r1 l6r2 l6z1 l6z2",          "l6r1 l6r2 l6z2 l6z3",          "l6r2 l6r3 l6z2 l6z3",
                              "l6r2 l6r3 l6z3 l6z4",          "l6r3 l6r4 l6z3 l6z4",          "l6r3 l6r4 l6z4",
                              "l6r4 l6r5_dam l6z4 l6z5",      "l6r4 l6r5 l6r5_dam l6z1 l6z5", "l6r1 l6r5 l6r5_dam l6z1 l6z5",
                              "l6r1 l6r5 l6r5_dam l6z1 l6z2", "l6r4 l6r5 l6r5_dam l6z5"};
const char* const kRing7[] = {"l7r2 l7r3 l7z2 l7z3", "l7r1 l7r2 l7z2 l7z3", "l7r1 l7r2 l7z1 l7z2", "l7r1 l7r7 l7z1 l7z2",
                              "l7r1 l7r7 l7z1 l7z7", "l7r6 l7r7 l7z1 l7z7", "l7r6 l7r7 l7z6 l7z7", "l7r6 l7z6 l7z7"};

// Takes the size from the array type, so a set can be added to a table without a count to keep in
// step.
template <size_t N>
RingRow Row(const char* const (&sets)[N])
{
    return {static_cast<int>(N), sets};
}

int SetScore(const char* set, const ZoneWindowState& w, const ZonePin* pins, int pinCount)
{
    int score = 0;
    char name[kZoneNameSize];
    for (const char* p = set; NextSetName(p, name);)
        if (FindResident(w, name) >= 0 && !IsPinnedZoneName(pins, pinCount, name)) ++score;
    return score;
}
}  // namespace

RingRow RingTable(char level)
{
    switch (level) {
    case '1': return Row(kRing1);
    case '2': return Row(kRing2);
    case '3': return Row(kRing3);
    case '4': return Row(kRing4);
    case '5': return Row(kRing5);
    case '6': return Row(kRing6);
    case '7': return Row(kRing7);
    // An empty row makes RunRingPreload stop before anything is taken modulo its size.
    default: return {0, nullptr};
    }
}

// Finds the highest score first, then gathers the sets that reach it, in ring order and at most 8.
// With l1r1, l1r2 and l1z2 resident, sets 0 and 1 of level 1 score 3 and set 2 scores 2, so the
// candidates are 0 and 1.
RingScore ScoreRing(const RingRow& ring, const ZoneWindowState& w, const ZonePin* pins, int pinCount)
{
    RingScore s;
    for (int i = 0; i < ring.size; ++i) {
        const int score = SetScore(ring.sets[i], w, pins, pinCount);
        if (score > s.best) s.best = score;
    }
    // Without this, a level with nothing resident would have its sets tie at zero and pass as
    // candidates.
    if (s.best < 1) return s;
    for (int i = 0; i < ring.size && s.candidateCount < 8; ++i)
        if (SetScore(ring.sets[i], w, pins, pinCount) == s.best) s.candidates[s.candidateCount++] = i;
    return s;
}

int CollectRingNeighbours(const RingRow& ring, const RingScore& score, const ZoneWindowState& w,
                          const StreamExceptions& e, const ZonePin* pins, int pinCount, WholeMapList& list)
{
    const int before = list.count;
    // The first two candidates in ring order are used, which bounds the request to the files of
    // four neighbouring sets.
    const int used = score.candidateCount < 2 ? score.candidateCount : 2;
    for (int c = 0; c < used; ++c) {
        const int p = score.candidates[c];
        // The size is added before the modulo because -1 % 8 is -1 in C++. On a ring of 8,
        // position 0 has neighbours 7 and 1.
        const int neighbours[2] = {(p - 1 + ring.size) % ring.size, (p + 1) % ring.size};
        for (int n : neighbours) {
            char name[kZoneNameSize];
            for (const char* q = ring.sets[n]; NextSetName(q, name);) {
                if (FindResident(w, name) >= 0 || IsStreamExceptionCore(e, name) || IsPinnedZoneName(pins, pinCount, name))
                    continue;
                char file[kZoneNameSize + 4];
                FormatString(file, sizeof file, "%s.p3d", name);
                // Adjacent sets share files, so a name may come up several times.
                if (!WholeMapListHas(list, file)) AddWholeMapName(list, file);
            }
        }
    }
    // Counts only what this call added, whatever the list held before.
    return list.count - before;
}

void ArmRingPreload(RingPreloadState& r, char level)
{
    // The first arming wins. Nothing here clears `armed`, so further zone files cannot restart the
    // countdown until the caller replaces the state.
    if (r.armed || level < '1' || level > '7') return;
    r.level = level;
    r.countdown = kRingFirstTicks;
    r.armed = true;
}

bool TickRingPreload(RingPreloadState& r)
{
    if (!r.armed || r.countdown <= 0) return false;
    // True on the one tick that reaches zero. The countdown then rests at zero until
    // RunRingPreload sets it again for a retry.
    return --r.countdown == 0;
}

// Places the player on the ring and fills `list` with the neighbours to load. Only Retry sets the
// countdown again; after any other outcome the preload is finished until it is armed anew.
RingOutcome RunRingPreload(RingPreloadState& r, const ZoneWindowState& w, const StreamExceptions& e, const ZonePin* pins,
                           int pinCount, WholeMapList& list, CoreLines& lines)
{
    ClearWholeMapList(list);  // the request holds only the names this run asks for
    const RingRow ring = RingTable(r.level);
    if (w.depth == 0 || ring.size == 0) return RingOutcome::Nothing;
    const RingScore score = ScoreRing(ring, w, pins, pinCount);
    if (score.candidateCount == 0) {
        ++r.attempts;
        // Attempts count only runs that found no candidate. The limit itself still leads to a
        // retry; the one after it gives up.
        if (r.attempts > kRingMaxAttempts) {
            lines.Add("[ringpre] gave up after %d attempts with %d resident file(s) on L%c. The window still widens as "
                      "you drive, just without the head start.",
                      r.attempts, w.residentCount, r.level);
            return RingOutcome::GaveUp;
        }
        r.countdown = kRingRetryTicks;
        // One waiting line for the first failure, so the retries do not repeat it.
        if (r.attempts == 1)
            lines.Add("[ringpre] only %d file(s) resident so far - too few to place on L%c's ring. Waiting for the spawn "
                      "set.",
                      w.residentCount, r.level);
        return RingOutcome::Retry;
    }
    const int n = CollectRingNeighbours(ring, score, w, e, pins, pinCount, list);
    if (n == 0) {
        lines.Add("[ringpre] L%c ring index %d: neighbours already resident, nothing to request.", r.level,
                  score.candidates[0]);
        return RingOutcome::AllResident;
    }
    char names[200] = "";
    // The names lie in one text buffer, each found by its offset.
    for (int i = 0; i < list.count; ++i) JoinName(names, sizeof names, list.text + list.offsets[i], 0, false);
    lines.Add("[ringpre] L%c depth %d: %d candidate position(s) on a ring of %d (best is index %d), requesting %d "
              "neighbour file(s): %s",
              r.level, w.depth, score.candidateCount, ring.size, score.candidates[0], n, names);
    if (score.candidateCount > 1)
        lines.Add("[ringpre] the position is AMBIGUOUS - %d sets fit what the schedule has loaded, so all of their "
                  "neighbours were requested. Normal at a standing spawn, where one file can belong to several sets.",
                  score.candidateCount);
    return RingOutcome::Request;
}

namespace {
// The zone numbers used below are indices into this table, not the digits in the names: 4 is l1z6
// and 5 is l1z7. The neighbour table follows the same order.
const char* const kL1Names[kL1Zones] = {"l1z1", "l1z2", "l1z3", "l1z4", "l1z6", "l1z7"};
const char* const kN0[] = {"l1z2", "l1z3", "l1z7", "l1r1", "l1r2", "l1r7"};
const char* const kN1[] = {"l1z1", "l1z3", "l1r1", "l1r2", "l1r7"};
const char* const kN2[] = {"l1z1", "l1z2", "l1z4", "l1r2", "l1r3"};
const char* const kN3[] = {"l1z3", "l1z6", "l1r3", "l1r4a"};
const char* const kN4[] = {"l1z4", "l1z7", "l1r4a", "l1r4b", "l1r6"};
const char* const kN5[] = {"l1z1", "l1z6", "l1r1", "l1r6", "l1r7"};
struct Neighbours {
    const char* const* names;
    int count;
};
// The counts are written by hand and must match the arrays above, since L1Neighbours hands them
// out as loop bounds.
const Neighbours kNeighbours[kL1Zones] = {{kN0, 6}, {kN1, 5}, {kN2, 5}, {kN3, 4}, {kN4, 5}, {kN5, 5}};

// Only the sample points of zones 0 and 4 are known; the other zones are never placed.
struct SamplePoint {
    int16_t zone, x, z;
};
const SamplePoint kSamples[] = {
    {0, 220, -178}, {0, 189, -162}, {0, 404, 102},  {0, 403, 40},   {0, 407, -29},  {0, 348, -72}, {0, 314, -152},
    {0, 235, -158}, {4, -351, 243}, {4, -301, 309}, {4, -237, 302}, {4, -243, 270}, {4, -245, 249}, {4, -399, 47},
};
}  // namespace

const char* L1ZoneName(int zone) { return zone >= 0 && zone < kL1Zones ? kL1Names[zone] : ""; }

int L1Neighbours(int zone, const char* const** names)
{
    // Leaves `*names` untouched for a zone out of range, so callers must go by the count of 0.
    if (zone < 0 || zone >= kL1Zones) return 0;
    *names = kNeighbours[zone].names;
    return kNeighbours[zone].count;
}

// Compares squared distances, which order the same way without a root. For (-300, 300) the sample
// (-301, 309) gives 1 + 81 = 82, the smallest, so the answer is zone 4. There is no distance
// limit: a far position still gets the zone of its closest sample.
int NearestL1Zone(float x, float z)
{
    int best = -1;
    double bestD = 0;
    for (const SamplePoint& s : kSamples) {
        const double dx = x - s.x, dz = z - s.z;
        const double d = dx * dx + dz * dz;
        if (best < 0 || d < bestD) {
            best = s.zone;
            bestD = d;
        }
    }
    return best;
}

// Clears the tracking but not `armed`, which is the installer's decision. With `sampled` false the
// next tick takes a sample at once.
void ResetL1Preload(L1PreloadState& s)
{
    s.settled = s.candidate = s.lastRequested = -1;
    s.candidateCount = 0;
    s.sampled = false;
}

bool L1SampleDue(L1PreloadState& s, uint32_t now)
{
    if (s.sampled && now - s.sampleClock < 1000) return false;
    s.sampled = true;
    s.sampleClock = now;
    return true;
}

// A new zone settles on its second sighting in a row. From zone 0, the samples 4, 4 settle zone 4,
// while 4, 0, 4 do not, because the 0 in between drops the candidate. This keeps a position on a
// border from flipping the zone.
void NoteL1Sample(L1PreloadState& s, int zone, uint32_t now)
{
    if (zone < 0) return;
    if (zone == s.settled) {
        // Sightings must follow each other to settle a new zone.
        s.candidate = -1;
        s.candidateCount = 0;
        return;
    }
    if (zone == s.candidate) {
        if (++s.candidateCount >= 2) {
            s.settled = zone;
            s.candidate = -1;
            // The three-second wait in L1RequestDue runs from this second sighting.
            s.settleTime = now;
            s.candidateCount = 0;
        }
        return;
    }
    s.candidate = zone;
    s.candidateCount = 1;
}

// Gives each settled zone out once, at least 3000 ms after it settled. A busy loader only
// postpones it, as nothing is recorded before the return. Only the last request is remembered, so
// going from zone 0 to 4 and back asks for zone 0 again.
int L1RequestDue(L1PreloadState& s, uint32_t now, bool loaderBusy)
{
    if (s.settled < 0 || s.settled == s.lastRequested || now - s.settleTime < 3000 || loaderBusy) return -1;
    s.lastRequested = s.settled;
    return s.settled;
}
