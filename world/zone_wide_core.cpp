// Zone-gate widening's rules without Windows: the graph, the widening of a gate, the restore and
// the tick's course over a host the caller provides.
#include "world/zone_wide_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Decides which zone gates get longer load lists and shorter dump lists, and carries that out
// through the ZoneWideHost calls. Once the gate count holds steady, the tick passes snapshots of
// the locators to BuildGateGraphCore, which turns load lists into file masks, groups equal masks
// into sets and works out a widened mask for each set. WidenGateCore then plans new lists inside a
// gate's record and Commit points the locator at them. From then on the locator reads the record's
// own memory, so RestoreGatesCore has to run before records are cleared. ZoneWideState carries all
// of this between ticks.
void ZoneWideLines::Add(const char* format, ...)
{
    if (!line) return;
    // A longer message is cut to 511 characters. The buffer ends with this call, so a sink that
    // wants to keep the text has to copy it.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    line(context, text);
}

namespace {

// Folds ASCII letters only, so that a key comes out the same whatever the C locale is.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The index returned is also the file's bit number in the masks of the graph.
int FindFile(const GateGraph& g, const char* key)
{
    for (int j = 0; j < g.fileCount; ++j)
        if (!std::strcmp(g.files[j], key)) return j;
    return -1;
}

int FindSet(const GateGraph& g, uint32_t mask)
{
    for (int i = 0; i < g.setCount; ++i)
        if (g.sets[i] == mask) return i;
    return -1;
}

// Wipes the records too, including the original pointers a restore needs and the lists a widened
// locator reads. Restore the gates first. The file names stay in memory but cannot be reached with
// fileCount at 0.
void ClearGraph(GateGraph& g)
{
    g.fileCount = g.setCount = g.gateCount = 0;
    std::memset(g.sets, 0, sizeof g.sets);
    std::memset(g.neighbours, 0, sizeof g.neighbours);
    std::memset(g.widened, 0, sizeof g.widened);
    for (GateRecord& r : g.gates) r = GateRecord{};
}

// The end (offset + length + 1) of the name at `offset`; false when it cannot be told.
bool NameEnd(const GateSnapshot& s, uint32_t offset, uint32_t* end)
{
    const char* name = nullptr;
    uint32_t length = 0;
    bool terminated = false;
    if (!GateNameAt(s, offset, &name, &length, &terminated)) return false;
    *end = offset + length + 1;
    // A name that runs into the end of what was read has no known length, so its end is not to be
    // relied on.
    return terminated;
}

// The key of the name at `offset` of the record's copy (within `extent`); empty when none.
void KeyInCopy(const char* blob, uint32_t extent, uint32_t offset, char key[kZoneKeySize])
{
    key[0] = 0;
    if (offset >= extent) return;
    char name[kGateBlobBytes + 1];
    // The name is cut at the extent and given its own terminator, so that ZoneFileKey cannot run
    // on into appended names or past the copy.
    const uint32_t n = extent - offset;
    std::memcpy(name, blob + offset, n);
    name[n] = 0;
    ZoneFileKey(name, key);
}

// The keys of a mask, each followed by a blank, at most 190 characters.
void KeysText(const GateGraph& g, uint32_t mask, char* out, size_t size)
{
    const size_t most = size - 1 < 190 ? size - 1 : 190;
    size_t at = 0;
    out[0] = 0;
    for (int j = 0; j < g.fileCount; ++j) {
        if (!(mask & (1u << j))) continue;
        const size_t n = std::strlen(g.files[j]);
        // Stops at whole names. Four-letter keys take 5 characters each with their blank, so 38 of
        // them fill the 190 and a 39th is left out.
        if (at + n + 1 > most) break;
        std::memcpy(out + at, g.files[j], n);
        out[at + n] = ' ';
        at += n + 1;
        out[at] = 0;
    }
}

// Gives nullptr in exactly the cases where ZoneWideActive is true; keep the two in step.
const char* ObservingReason(int radius, bool pool, bool foreign)
{
    if (radius <= 0) return "radius 0";
    if (foreign) return "another mod owns this world";
    if (!pool) return "dyna-load pool not enlarged; needs a restart";
    return nullptr;
}

// Our lists into the locator: text, load list, dump list. A write that fails puts back those
// already written; false then.
bool Commit(ZoneWideHost& host, const GateRecord& r)
{
    // The text goes first. Our blob repeats the original bytes at their original offsets, so the
    // old lists still read correctly through it if a later write fails, while the new load list
    // may hold offsets that exist only in our blob.
    const uint32_t at[5] = {r.locator + kLocatorText, r.locator + kLocatorLoadOffsets, r.locator + kLocatorLoadCount,
                            r.locator + kLocatorDumpOffsets, r.locator + kLocatorDumpCount};
    const uint32_t to[5] = {host.Own(r.blob), host.Own(r.newLoad), r.newLoadCount, host.Own(r.newDump), r.newDumpCount};
    const uint32_t was[5] = {r.text, r.load, r.loadCount, r.dump, r.dumpCount};
    for (int i = 0; i < 5; ++i) {
        if (host.WriteDword(at[i], to[i])) continue;
        // Undone in reverse, so that the text, written first, is the last to go back and no list
        // of ours is left over the original text.
        for (int k = i - 1; k >= 0; --k) host.WriteDword(at[k], was[k]);
        return false;
    }
    return true;
}

// The load list's address serves as the mark of ownership. When the host has put another list
// there, the pointer differs and the gate no longer counts as widened; a failed read counts the
// same way.
bool HoldsOurList(ZoneWideHost& host, const GateRecord& r)
{
    uint32_t load = 0;
    return host.ReadDword(r.locator + kLocatorLoadOffsets, &load) && load == host.Own(r.newLoad);
}

bool AnyRefused(const GateGraph& g)
{
    for (int i = 0; i < g.gateCount; ++i)
        if (g.gates[i].refused) return true;
    return false;
}

// Turns the untyped context back into the host, so that the graph builder needs to know only a
// function pointer.
bool StreamExceptionOfHost(void* context, const char* key)
{
    return static_cast<ZoneWideHost*>(context)->IsStreamException(key);
}

void HostLine(void* context, const char* text)
{
    static_cast<ZoneWideHost*>(context)->Line(text);
}

}  // namespace

// Gives two forms of a file name without its path: the key, in lower case and without the ending,
// for comparing, and `raw`, as spelled, for writing into a blob. ART\L1Z2.P3D gives key l1z2 and
// raw L1Z2.P3D. A null name gives empty strings.
void ZoneFileKey(const char* name, char key[kZoneKeySize], char raw[kZoneKeySize])
{
    const char* part = name ? name : "";
    for (const char* p = part; *p; ++p)
        if (*p == '\\' || *p == '/') part = p + 1;
    size_t n = std::strlen(part);
    if (raw) {
        const size_t r = n < kZoneKeySize - 1 ? n : kZoneKeySize - 1;
        std::memcpy(raw, part, r);
        raw[r] = 0;
    }
    // The length test keeps part[n - 4] inside the string. The ending goes before the cut below;
    // the other way round, a long name could keep a piece of it.
    if (n >= 4 && part[n - 4] == '.' && Lower(part[n - 3]) == 'p' && part[n - 2] == '3' && Lower(part[n - 1]) == 'd') n -= 4;
    if (n > kZoneKeySize - 1) n = kZoneKeySize - 1;
    for (size_t i = 0; i < n; ++i) key[i] = Lower(part[i]);
    key[n] = 0;
}

// Takes l4z1 and l4r1, refuses l8z1 and l4i1. The tests run left to right and stop at the first
// mismatch, so a short key is not read past its terminator.
bool IsOutdoorZoneKey(const char* key)
{
    return key && key[0] == 'l' && key[1] >= '1' && key[1] <= '7' && (key[2] == 'z' || key[2] == 'r');
}

// Finds a name without copying it. The pointer goes into the snapshot's blob and need not end in a
// zero: use `length`, and check `terminated` before relying on the name being whole.
bool GateNameAt(const GateSnapshot& s, uint32_t offset, const char** name, uint32_t* length, bool* terminated)
{
    if (offset >= s.blobRead) return false;
    const char* p = s.blob + offset;
    const uint32_t room = s.blobRead - offset;
    uint32_t n = 0;
    while (n < room && p[n]) ++n;
    *name = p;
    *length = n;
    *terminated = n < room;
    return true;
}

int GateBitCount(uint32_t mask)
{
    int n = 0;
    // Each round clears the lowest set bit: 1011, 1010, 1000, 0 makes three rounds, one for each
    // file.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

// Numbers the level's outdoor files, makes one set for each distinct combination of them and one
// record for each usable gate. False leaves the graph empty, either because a table is full or
// because no gate qualified.
bool BuildGateGraphCore(GateGraph& g, const GateSnapshot* gates, int n, int radius,
                        bool (*isException)(void* context, const char* key), void* context, ZoneWideLines& lines)
{
    ClearGraph(g);
    for (int i = 0; i < n; ++i) {
        const GateSnapshot& s = gates[i];
        const GateList& load = s.lists[0];
        // A gate that cannot be read is passed over here and gets no record, so the widening loop
        // does not see it.
        if (!s.readable || !s.textPlausible || !load.read || load.count < 1 || load.count > kGateListMax) continue;
        uint32_t mask = 0;
        for (uint32_t k = 0; k < load.count; ++k) {
            const uint32_t offset = load.offsets[k];
            const char* name = nullptr;
            uint32_t length = 0;
            bool terminated = false;
            // An unterminated name is still taken for the graph; PlanWidenGate refuses the gate
            // later if its fresh snapshot shows the same.
            if (offset >= kGateBlobBytes || !GateNameAt(s, offset, &name, &length, &terminated)) continue;
            char text[kGateBlobBytes + 1];
            std::memcpy(text, name, length);
            text[length] = 0;
            char key[kZoneKeySize], raw[kZoneKeySize];
            ZoneFileKey(text, key, raw);
            if (!IsOutdoorZoneKey(key)) continue;
            // Equal keys share one entry whatever their case or path. The spelling kept in `raw`
            // is that of the first gate naming the file, and that is what gets appended to other
            // gates' blobs.
            int j = FindFile(g, key);
            if (j < 0) {
                if (g.fileCount == kGateMaxFiles) {
                    lines.Add("[zonewide] more than %d distinct zone files on this level - REFUSING to widen. Report this.",
                              kGateMaxFiles);
                    ClearGraph(g);
                    return false;
                }
                j = g.fileCount++;
                std::memcpy(g.files[j], key, sizeof key);
                std::memcpy(g.raw[j], raw, sizeof raw);
            }
            // The masks are 32 bits wide, so kGateMaxFiles must not go above 32; the same holds
            // for kGateMaxSets in the neighbour masks.
            mask |= 1u << j;
        }
        // A gate that loads no outdoor zone file has nothing to be compared by and is left out.
        if (!mask) continue;
        // Gates with the same files share one set, so neighbours and widened files are worked out
        // once for all of them.
        int set = FindSet(g, mask);
        if (set < 0) {
            if (g.setCount == kGateMaxSets) {
                lines.Add("[zonewide] more than %d distinct load-sets on this level - REFUSING to widen. Report this.",
                          kGateMaxSets);
                ClearGraph(g);
                return false;
            }
            set = g.setCount++;
            g.sets[set] = mask;
        }
        if (g.gateCount == kGateMaxGates) continue;
        GateRecord& r = g.gates[g.gateCount++];
        r = GateRecord{};
        // Only identity and original values are filled in here. The new lists follow in
        // PlanWidenGate, which also takes these originals afresh.
        r.locator = s.locator;
        r.set = set;
        r.load = load.pointer;
        r.loadCount = load.count;
        r.dump = s.lists[1].pointer;
        r.dumpCount = s.lists[1].count;
        r.text = s.text;
    }
    if (!g.gateCount || !g.setCount) {
        ClearGraph(g);
        return false;
    }
    // Each load-set's neighbours: every other set within the smallest distance (from 2 files) at
    // which at least two others lie; with fewer than three sets, 32.
    for (int i = 0; i < g.setCount; ++i) {
        // The distance is the number of files that only one of the two sets has: 0011 and 0110
        // differ in 0101, so 2. With the others at distances 2, 4 and 4, k stops at 4 and all
        // three become neighbours. Since each set finds its own k, one set can be another's
        // neighbour without the reverse being true.
        int k = 2;
        for (; k <= kGateMaxFiles; ++k) {
            int near = 0;
            for (int o = 0; o < g.setCount; ++o)
                if (o != i && GateBitCount(g.sets[i] ^ g.sets[o]) <= k) ++near;
            if (near >= 2) break;
        }
        // A loop that ran out leaves k one past the limit; at the limit itself every other set is
        // near enough.
        if (k > kGateMaxFiles) k = kGateMaxFiles;
        for (int o = 0; o < g.setCount; ++o)
            if (o != i && GateBitCount(g.sets[i] ^ g.sets[o]) <= k) g.neighbours[i] |= 1u << o;
    }
    // Radius 0 is built as 1, so that a graph can still be made and reported while only observing.
    g.radius = radius < 1 ? 1 : radius > 3 ? 3 : radius;
    for (int e = 0; e < g.setCount; ++e) {
        // Spreads outward one neighbour step at a time. If the neighbours formed a chain 0-1-2-3,
        // radius 2 from set 0 would reach 0001, then 0011, then 0111. Removing what was already
        // reached keeps the frontier new and ends the loop early when nothing is left to find.
        uint32_t reached = 1u << e, frontier = reached;
        for (int step = 0; step < g.radius && frontier; ++step) {
            uint32_t next = 0;
            for (int f = 0; f < g.setCount; ++f)
                if (frontier & (1u << f)) next |= g.neighbours[f];
            next &= ~reached;
            reached |= next;
            frontier = next;
        }
        uint32_t files = 0;
        for (int f = 0; f < g.setCount; ++f)
            if (reached & (1u << f)) files |= g.sets[f];
        for (int j = 0; j < g.fileCount; ++j) {
            const uint32_t bit = 1u << j;
            // Stream exceptions are taken out only where the set does not load them itself, so a
            // widened mask contains at least the set's own files. The step that adds files relies
            // on that.
            if ((files & bit) && !(g.sets[e] & bit) && isException && isException(context, g.files[j])) files &= ~bit;
        }
        g.widened[e] = files;
    }
    return true;
}

// Works out a gate's new blob, load list and dump list in local buffers and copies them to the
// record only after the last check. A refusal therefore leaves the record as it was, and with it
// the lists a locator may be reading.
bool PlanWidenGate(const GateGraph& g, GateRecord& r, const GateSnapshot& s, ZoneWideLines& lines)
{
    if (!s.readable || !s.textPlausible) {
        lines.Add("[zonewide] gate %08X: its lists can no longer be read - left vanilla.", r.locator);
        return false;
    }
    // 1. The blob's extent over every name the locator's lists and single offset reach.
    uint32_t extent = 0;
    for (int l = 0; l < 5; ++l) {
        // The fifth round stands for the locator's single offset, handled as a list of one entry.
        const uint32_t count = l < 4 ? (s.lists[l].read ? s.lists[l].count : 0) : 1;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t offset = l < 4 ? s.lists[l].offsets[k] : s.single;
            uint32_t end = 0;
            if (offset >= kGateBlobBytes || !NameEnd(s, offset, &end)) {
                lines.Add("[zonewide] gate %08X: schedule blob is %u bytes, which does not fit our %d-byte copy - left "
                          "vanilla.",
                          r.locator, offset >= kGateBlobBytes ? offset : offset + 1 + (s.blobRead - offset),
                          static_cast<int>(kGateBlobBytes));
                return false;
            }
            if (end > extent) extent = end;
        }
    }
    if (extent > kGateBlobVanilla) {
        lines.Add("[zonewide] gate %08X: schedule blob is %u bytes, which does not fit our %d-byte copy - left vanilla.",
                  r.locator, extent, static_cast<int>(kGateBlobBytes));
        return false;
    }
    const GateList& load = s.lists[0];
    const GateList& dump = s.lists[1];
    if (!load.read || load.count < 1 || load.count > kGateListMax) {
        lines.Add("[zonewide] gate %08X: widened load list would exceed %d entries - left vanilla rather than truncated.",
                  r.locator, kGateListMax);
        return false;
    }
    // A dump list beyond what we carry would be emptied: the gate would never dump again.
    if (dump.count > static_cast<uint32_t>(kGateListMax)) {
        lines.Add("[zonewide] gate %08X: dump list holds %u entries, more than the %d we carry - left vanilla rather "
                  "than emptied.",
                  r.locator, dump.count, kGateListMax);
        return false;
    }
    if (dump.count > 0 && !dump.read) {
        lines.Add("[zonewide] gate %08X: its dump list of %u entries cannot be read - left vanilla.", r.locator, dump.count);
        return false;
    }
    // 2. The copy.
    char blob[kGateBlobBytes] = {};
    std::memcpy(blob, s.blob, extent);
    // `extent` stays the end of the original names while `end` moves on as names are appended, so
    // the look-ups below search original text only.
    uint32_t end = extent;
    // 3. The new load list: the gate's own, then each widened file it lacks.
    uint32_t newLoad[kGateListMax];
    uint32_t loads = 0;
    // The gate's own entries are kept whole and in order, including files the graph does not
    // track.
    for (uint32_t k = 0; k < load.count; ++k) newLoad[loads++] = load.offsets[k];
    const uint32_t own = g.sets[r.set], widened = g.widened[r.set];
    for (int j = 0; j < g.fileCount; ++j) {
        const uint32_t bit = 1u << j;
        if (!(widened & bit) || (own & bit)) continue;
        if (loads == static_cast<uint32_t>(kGateListMax)) {
            lines.Add("[zonewide] gate %08X: widened load list would exceed %d entries - left vanilla rather than "
                      "truncated.",
                      r.locator, kGateListMax);
            return false;
        }
        uint32_t found = UINT32_MAX;
        // A name already in the blob is used again, which saves room. If the dump list names the
        // file at offset 40, the new load list gets 40 and no byte is added.
        for (int l = 0; l < 2 && found == UINT32_MAX; ++l)
            for (uint32_t k = 0; k < s.lists[l].count && s.lists[l].read; ++k) {
                char key[kZoneKeySize];
                KeyInCopy(blob, extent, s.lists[l].offsets[k], key);
                if (!std::strcmp(key, g.files[j])) {
                    found = s.lists[l].offsets[k];
                    break;
                }
            }
        if (found == UINT32_MAX) {
            const uint32_t n = static_cast<uint32_t>(std::strlen(g.raw[j]));
            // The terminator is counted, and an exact fit is allowed. With `end` at 100 and an
            // 8-character name, bytes 100 to 108 are written and `end` becomes 109.
            if (end + n + 1 > kGateBlobBytes) {
                lines.Add("[zonewide] gate %08X: no room to append '%s' to the schedule blob - left vanilla.", r.locator,
                          g.raw[j]);
                return false;
            }
            std::memcpy(blob + end, g.raw[j], n + 1);
            found = end;
            end += n + 1;
        }
        newLoad[loads++] = found;
    }
    // 4. The new dump list: the unwidened one less every widened file.
    uint32_t newDump[kGateListMax];
    uint32_t dumps = 0;
    // Without this the gate would load a neighbour's file and name it for dumping as well. Names
    // that are not in the graph give j = -1 and stay on the list. The result cannot outgrow
    // newDump, as dump.count was checked against kGateListMax.
    for (uint32_t k = 0; k < dump.count; ++k) {
        const uint32_t offset = dump.offsets[k];
        if (offset < extent) {
            char key[kZoneKeySize];
            KeyInCopy(blob, extent, offset, key);
            const int j = FindFile(g, key);
            if (j >= 0 && (widened & (1u << j))) continue;
        }
        newDump[dumps++] = offset;
    }
    // 5. The UseArrays' capacities, where they are known.
    if (load.capacity >= 1 && load.capacity <= kGateCapacityKnown && load.capacity < loads) {
        lines.Add("[zonewide] gate %08X: widened load list is %d entries but the UseArray capacity is %d - left vanilla.",
                  r.locator, static_cast<int>(loads), static_cast<int>(load.capacity));
        return false;
    }
    if (dump.capacity >= 1 && dump.capacity <= kGateCapacityKnown && dump.capacity < dumps) {
        lines.Add("[zonewide] gate %08X: narrowed dump list is %d entries but the UseArray capacity is %d - left vanilla.",
                  r.locator, static_cast<int>(dumps), static_cast<int>(dump.capacity));
        return false;
    }
    // What the commit replaces is what the locator holds now.
    std::memcpy(r.blob, blob, sizeof blob);
    // The record's arrays are what Commit hands to the locator by address, so the record must stay
    // in place while the gate is widened.
    std::memcpy(r.newLoad, newLoad, sizeof newLoad);
    r.newLoadCount = loads;
    std::memcpy(r.newDump, newDump, sizeof newDump);
    r.newDumpCount = dumps;
    r.load = load.pointer;
    r.loadCount = load.count;
    r.dump = dump.pointer;
    r.dumpCount = dump.count;
    r.text = s.text;
    return true;
}

void LogGateSummaryCore(const GateGraph& g, bool active, const char* reason, bool diag, ZoneWideLines& lines)
{
    // 99 is above any count a 32-bit mask can give, so the first set replaces it; without sets it
    // is turned into 0 before printing. The ranges run over sets, so gates sharing one count once.
    int vmin = 99, vmax = 0, wmin = 99, wmax = 0;
    for (int i = 0; i < g.setCount; ++i) {
        const int v = GateBitCount(g.sets[i]), w = GateBitCount(g.widened[i]);
        vmin = v < vmin ? v : vmin;
        vmax = v > vmax ? v : vmax;
        wmin = w < wmin ? w : wmin;
        wmax = w > wmax ? w : wmax;
    }
    if (!g.setCount) vmin = wmin = 0;
    if (active)
        lines.Add("[zonewide] radius %d: %d gate(s), %d distinct load-set(s), %d zone file(s). Resident per gate: %d-%d "
                  "widened against %d-%d vanilla.",
                  g.radius, g.gateCount, g.setCount, g.fileCount, wmin, wmax, vmin, vmax);
    else
        lines.Add("[zonewide] OBSERVING ONLY (%s): %d gate(s), %d load-set(s), %d zone file(s), %d-%d resident per gate "
                  "as VANILLA streams them. No locator is modified.",
                  reason ? reason : "radius 0", g.gateCount, g.setCount, g.fileCount, vmin, vmax);
    if (!diag) return;
    for (int i = 0; i < g.setCount; ++i) {
        char own[200], wide[200];
        KeysText(g, g.sets[i], own, sizeof own);
        KeysText(g, g.widened[i], wide, sizeof wide);
        lines.Add("[zonewide]   set %-2d  %-38s -> %s", i, own, wide);
    }
}

// Returns -1 to give up the scan and 0 to go on. Each message remembers the count it was written
// for, so a steady count is reported once and a changed one again. A count above retail's but
// within the ceiling is logged and still scanned.
int TrackerCountVerdict(uint32_t count, uint32_t* loggedHigh, uint32_t* loggedRaised, ZoneWideLines& lines)
{
    if (count > kTrackerMostVolumes) {
        if (*loggedHigh != count) {
            *loggedHigh = count;
            lines.Add("[zonewide] trigger tracker reports %u volumes, beyond the %u sanity ceiling - that is not a raised "
                      "limit, it is a count we do not believe. The gate scan STANDS DOWN; nothing is widened.",
                      count, kTrackerMostVolumes);
        }
        return -1;
    }
    if (count > kTrackerRetailVolumes && *loggedRaised != count) {
        *loggedRaised = count;
        lines.Add("[zonewide] trigger tracker holds %u volumes against retail's %u - another mod raised [Triggers] "
                  "VolumeLimit. Scanning it anyway: we read the live count and index the live array, so a bigger "
                  "tracker is only more gates to find.",
                  count, kTrackerRetailVolumes);
    }
    return 0;
}

void ZoneWideRadiusLine(int radius, ZoneWideLines& lines)
{
    lines.Add("[zonewide] gate radius -> %d (%s).", radius,
              radius <= 0 ? "off" : radius == 1 ? "one gate either side" : "two or more gates either side");
}

bool ZoneWideActive(int radius, bool poolEnlarged, bool foreignWorld)
{
    return radius > 0 && poolEnlarged && !foreignWorld;
}

void SetZoneWideRadiusCore(ZoneWideState& s, int radius, ZoneWideLines& lines)
{
    const int r = radius < 0 ? 0 : radius > 3 ? 3 : radius;
    // Setting the same radius again raises no mark, which spares the gates a needless restore and
    // rescan.
    if (r == s.radius) return;
    s.radius = r;
    // Only the mark is set here. The locators are put back by the next tick that gets past the
    // loader check, so this may be called away from the main thread.
    s.radiusChanged = 1;
    ZoneWideRadiusLine(r, lines);
}

// Puts back the original pointers and counts from the records and returns how many gates that was.
// The records themselves stay, so a caller that reuses them clears them afterwards.
int RestoreGatesCore(ZoneWideState& s, ZoneWideHost& host, const char* reason)
{
    GateGraph& g = s.graph;
    int restored = 0;
    for (int i = 0; i < g.gateCount; ++i) {
        GateRecord& r = g.gates[i];
        if (!r.widened) continue;
        // Cleared before the ownership test, so that a gate the host has taken back is forgotten
        // as well.
        r.widened = 0;
        // Only a locator that still holds our list is ours to put back.
        if (!HoldsOurList(host, r)) continue;
        // The text goes back last, the reverse of Commit: our load list may point at names found
        // only in our blob, whereas the original offsets read the same in either text.
        host.WriteDword(r.locator + kLocatorLoadOffsets, r.load);
        host.WriteDword(r.locator + kLocatorLoadCount, r.loadCount);
        host.WriteDword(r.locator + kLocatorDumpOffsets, r.dump);
        host.WriteDword(r.locator + kLocatorDumpCount, r.dumpCount);
        host.WriteDword(r.locator + kLocatorText, r.text);
        ++restored;
    }
    if (restored) {
        char text[160];
        snprintf(text, sizeof text, "[zonewide] restored %d gate(s) to vanilla (%s).", restored, reason);
        host.Line(text);
    }
    s.widenedCount = 0;
    return restored;
}

namespace {

// The graph, its records and the counts cleared: the next ticks build it anew.
void Discard(ZoneWideState& s)
{
    ClearGraph(s.graph);
    s.widenedCount = 0;
    s.scanned = false;
    s.scannedGates = 0;
}

}  // namespace

void ResetZoneWideForLevelCore(ZoneWideState& s, ZoneWideHost& host)
{
    // Taken before the restore, which sets the count to 0.
    const int widened = s.widenedCount;
    // A locator that outlives its level must not go on reading records the next level reuses.
    RestoreGatesCore(s, host, "level changed");
    if (widened > 0) {
        char text[120];
        snprintf(text, sizeof text, "[zonewide] previous level: %d gate(s) were widened.", widened);
        host.Line(text);
    }
    Discard(s);
    // No real count is -1, so the new level's first tick only notes its count, and a refusal from
    // the old level does not carry over.
    s.lastGateCount = -1;
    s.refusedGates = -1;
}

// Gives 1 when the lists are in place, 0 for a bad index or a refused plan and -1 when a write
// failed and Commit undid the rest.
int WidenGateCore(ZoneWideState& s, int index, ZoneWideHost& host, ZoneWideLines& lines)
{
    GateGraph& g = s.graph;
    if (index < 0 || index >= g.gateCount) return 0;
    GateRecord& r = g.gates[index];
    GateSnapshot& fresh = s.fresh;
    // A fresh snapshot, as the host may have changed the lists since the graph was built; the plan
    // has to start from what it will replace.
    host.Snapshot(r.locator, fresh);
    if (!PlanWidenGate(g, r, fresh, lines)) {
        // Stays set until the record is cleared, so that the tick does not plan and log the same
        // refusal over and over.
        r.refused = 1;
        return 0;
    }
    if (!Commit(host, r)) return -1;
    r.widened = 1;
    return 1;
}

void TickZoneWideCore(ZoneWideState& s, ZoneWideHost& host)
{
    ZoneWideLines lines{&host, HostLine};
    const int radius = s.radius;
    const bool diag = host.Diag();
    // 1. (Off and with nothing to undo, the world's owner is not asked: nothing to do.)
    if (radius <= 0 && !diag && s.widenedCount == 0 && !s.scanned) return;
    const bool pool = host.PoolEnlarged(), foreign = host.ForeignWorld();
    const bool active = ZoneWideActive(radius, pool, foreign);
    // A gate still widened or a graph still held keeps the tick going while inactive, so that the
    // restore below gets its turn.
    if (!active && !diag && s.widenedCount == 0 && !s.scanned) return;
    // 2.
    const uint32_t now = host.NowMs();
    // The unsigned difference survives the counter's wrap: 5 minus 0xFFFFFFFB is 10. `ticked` lets
    // the first call through whatever the clock says.
    if (s.ticked && now - s.lastTick < kZoneWideTickMs) return;
    s.ticked = true;
    s.lastTick = now;
    if (host.LoaderBusy()) {
        // lastTick is already set, so a busy tick costs a whole interval. A pending radius change
        // keeps its mark for the next one.
        s.busySkips += 1;
        return;
    }
    // 3a.
    if (s.radiusChanged) {
        s.radiusChanged = 0;
        RestoreGatesCore(s, host, "radius changed");
        s.scanned = false;
        // Forces the steady-count test to start over, so the rebuild falls on a later tick and
        // reads the radius current by then.
        s.lastGateCount = -1;
        s.refusedGates = -1;
    }
    if (!active) {
        RestoreGatesCore(s, host, "feature switched off");
        if (!diag) {
            // With no graph and nothing widened, later ticks leave at the early test above until
            // something changes.
            s.scanned = false;
            return;
        }
    }
    // 3b.
    uint32_t locators[kGateMaxGates];
    const int n = host.CollectGates(locators, kGateMaxGates);
    if (n <= 0) return;
    GateGraph& g = s.graph;
    // 3c.
    if (!s.scanned) {
        // The graph is built only when two ticks running find the same count, so that a level
        // still adding gates is not scanned half way. Counts 5, 9, 9 lead to a scan on the third
        // tick.
        if (n != s.lastGateCount) {
            s.lastGateCount = n;
            return;
        }
        // A level refused at this gate count is not scanned again until the count changes.
        if (n == s.refusedGates) return;
        for (int i = 0; i < n; ++i) host.Snapshot(locators[i], s.snapshots[i]);
        if (!BuildGateGraphCore(g, s.snapshots, n, radius, StreamExceptionOfHost, &host, lines)) {
            s.lastGateCount = -1;
            s.refusedGates = n;
            return;
        }
        s.scanned = true;
        s.scannedGates = n;
        LogGateSummaryCore(g, active, ObservingReason(radius, pool, foreign), diag, lines);
    } else if (n != s.scannedGates) {
        // New or gone gates: ours are put back before their records are dropped, so that no
        // locator keeps reading a record the new graph reuses.
        RestoreGatesCore(s, host, "gate count changed");
        Discard(s);
        // Already the new count, so if it holds, the next tick builds the graph without a further
        // wait.
        s.lastGateCount = n;
        return;
    }
    // 3d.
    if (!s.probeLogged && g.gateCount > 0) {
        // Neither a level change nor a discarded graph clears this, so the probe is logged once
        // for the life of the state.
        s.probeLogged = true;
        const GateRecord& r = g.gates[0];
        uint32_t loadCap = 0, dumpCap = 0;
        host.ReadDword(r.locator + kLocatorLoadCapacity, &loadCap);
        host.ReadDword(r.locator + kLocatorDumpCapacity, &dumpCap);
        lines.Add("[zonewide] UseArray probe on gate %08X: load n=%d [+0x90]=%u, dump n=%d [+0x9C]=%u.", r.locator,
                  static_cast<int>(r.loadCount), loadCap, static_cast<int>(r.dumpCount), dumpCap);
    }
    // 3e.
    const int before = s.widenedCount;
    bool refusedNow = false;
    if (active) {
        int widened = 0;
        for (int i = 0; i < g.gateCount; ++i) {
            GateRecord& r = g.gates[i];
            // A gate that still has our list is counted and not written again. One that has lost
            // it falls through and is widened anew from its present lists.
            if (HoldsOurList(host, r)) {
                r.widened = 1;
                ++widened;
                continue;
            }
            r.widened = 0;
            if (r.refused) continue;
            const int done = WidenGateCore(s, i, host, lines);
            // A failed write ends the tick here; the remaining gates are not tried until a later
            // one.
            if (done < 0) {
                s.widenedCount = widened;
                lines.Add("[zonewide] exception while walking trigger volumes - tick skipped, gates left as they were.");
                return;
            }
            if (!done) {
                s.refused += 1;
                refusedNow = true;
                continue;
            }
            r.widened = 1;
            ++widened;
        }
        s.widenedCount = widened;
    }
    // 3f.
    int64_t resident = 0;
    // One bit for each file of the graph, compared with the last tick's so that the line is
    // written only when the resident files change.
    for (int j = 0; j < g.fileCount; ++j)
        if (host.IsResident(g.raw[j])) resident |= int64_t{1} << j;
    if (resident != s.lastResident) {
        s.lastResident = resident;
        // Large enough for every file: a key has at most kZoneKeySize - 1 characters, and the
        // blank before it takes the one left over.
        char names[kGateMaxFiles * kZoneKeySize + 2] = {};
        size_t at = 0;
        int count = 0;
        for (int j = 0; j < g.fileCount; ++j) {
            if (!(resident & (int64_t{1} << j))) continue;
            const size_t len = std::strlen(g.files[j]);
            if (at) names[at++] = ' ';
            std::memcpy(names + at, g.files[j], len);
            at += len;
            ++count;
        }
        // A dash shows that no file of the graph is resident, where an empty list could look like
        // a cut line.
        if (!count) std::strcpy(names, "-");
        float x = 0, z = 0;
        if (!host.ReferencePosition(&x, &z)) x = z = 0;
        lines.Add("[zonewide] resident[%d] @(%.0f,%.0f) = %s", count, static_cast<double>(x), static_cast<double>(z),
                  names);
    }
    // 3g.
    if (s.widenedCount != before)
        lines.Add("[zonewide] %d of %d gate(s) widened%s.", s.widenedCount, g.gateCount,
                  refusedNow || AnyRefused(g) ? " (some refused - see above)" : "");
    // Written once, and only when the number of widened gates has changed, so the skips counted
    // include the wait before that.
    if (s.busySkips > 0 && !s.busyLogged && s.widenedCount != before) {
        s.busyLogged = true;
        lines.Add("[zonewide] %ld tick(s) were skipped because the loader was busy; that is expected during streaming.",
                  s.busySkips);
    }
}
