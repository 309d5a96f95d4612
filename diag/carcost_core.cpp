// The car cost profiler's rules: see carcost_core.h.
#include "diag/carcost_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/format.h"

namespace {

// Holds the profiler's bookkeeping and arithmetic, keeping no state of its own: callers pass in
// the model table, rosters, ring and trackers. Names become row numbers in a fixed table, roster
// entries carry those numbers, and timings booked in the rows are later turned into per-car
// figures, log lines and CSV rows. The report must be built before the window is reset, since the
// CSV rows read the window fields. Spawn tracking runs beside this: the ring supplies a baseline
// when a tracker starts, the tracker is advanced once per frame, and its closed copy is formatted
// as a row and perhaps a line.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    // The loop stops at the first NUL in either string, so this is true only if both ended
    // together: "abc" against "abcd" compares NUL with 'd' and fails.
    return *a == *b;
}

// Per car-frame figures of one model, from its window or its whole-run fields.
struct ModelFigures {
    // All but the two percentages are microseconds per car-frame. A busyPct of -1 means no value,
    // which a 0 could not tell apart from a real reading.
    double rend, geo, pose, upd, tot, busyPct, dispPct;
};

// Works for window or run totals alike, as long as all arguments come from the same set. With
// render 1200, geometry 900, update 300 and 10 car-frames it gives rend 120, geo 90, pose 30, upd
// 30 and tot 150.
ModelFigures Figures(double render, double geometry, double update, double busy, uint32_t carFrames,
                     uint32_t drawn, uint32_t live, bool split, bool cyclesKnown)
{
    // A model with no car-frames divides by 1 instead of 0, so its figures are the plain totals.
    const double c = carFrames ? carFrames : 1;
    ModelFigures f{};
    f.rend = render / c;
    f.geo = split ? geometry / c : 0;
    // Geometry time is measured inside the render time, so pose is the remainder. Without the
    // split there is no geometry time to subtract, and both columns stay 0 rather than showing the
    // full render time as pose.
    f.pose = split ? (render - geometry) / c : 0;
    f.upd = update / c;
    f.tot = (render + update) / c;
    f.busyPct = (cyclesKnown && render > 0) ? busy * 100 / render : -1;
    f.dispPct = live ? drawn * 100.0 / live : 0;
    return f;
}

}  // namespace

int CountDwordInBytes(const uint8_t* bytes, size_t length, uint32_t value, int stopAfter)
{
    int hits = 0;
    // The bound is written as i + 4 <= length because length - 4 would wrap for inputs under 4
    // bytes; those now count 0. Matches may overlap: five bytes of 01 hold the value 0x01010101
    // twice.
    for (size_t i = 0; i + 4 <= length && hits < stopAfter; ++i) {
        // Building the value byte by byte allows unaligned offsets and does not depend on the
        // host's byte order.
        const uint32_t at = static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                            static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
        if (at == value) hits += 1;
    }
    return hits;
}

bool CarCostNameFromBytes(const char* bytes, size_t readable, char (&out)[kCarCostNameChars + 1])
{
    size_t n = 0;
    const size_t limit = std::min<size_t>(readable, kCarCostNameChars);
    for (; n < limit && bytes[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(bytes[n]);
        if (c < 32 || c > 126) {
            // Drops the characters already copied, so a rejected name never leaves a partial text
            // in the buffer.
            out[0] = '\0';
            return false;
        }
        out[n] = bytes[n];
    }
    out[n] = '\0';
    // Text with no NUL within the limit is still accepted, cut to what was read: 40 printable
    // characters yield the first 31.
    return n > 0;
}

// The returned index stays valid for the table's life as far as these functions go, since none of
// them removes or reorders rows.
int FindOrAddCarModel(CarModelTable& table, const char* name, bool* full)
{
    for (int i = 0; i < table.count; ++i)
        if (SameNameIgnoringCase(table.rows[i].name, name)) return i;
    // Checked only after the search, so models already in a full table are still found. The flag
    // is only ever set here, never cleared.
    if (table.count >= kCarCostMaxModels) {
        if (full) *full = true;
        return -1;
    }
    CarModelRow& row = table.rows[table.count];
    row = CarModelRow{};
    snprintf(row.name, sizeof row.name, "%s", name);
    return table.count++;
}

// Names, run totals and the row count stay, so row numbers held by a roster remain correct across
// windows.
void ResetCarModelWindow(CarModelTable& table)
{
    for (int i = 0; i < table.count; ++i) {
        CarModelRow& r = table.rows[i];
        r.renderUs = r.updateUs = r.geometryUs = r.busyUs = 0;
        r.geometryCalls = r.renderCalls = r.updateCalls = 0;
        r.framesDrawn = r.framesLive = r.carFrames = 0;
    }
}

const LiveCarEntry* FindRosterVehicle(const CarRoster& roster, uint32_t vehicle)
{
    for (int i = 0; i < roster.count; ++i)
        if (roster.cars[i].vehicle == vehicle) return &roster.cars[i];
    return nullptr;
}

const LiveCarEntry* FindRosterGeometry(const CarRoster& roster, uint32_t geometry)
{
    for (int i = 0; i < roster.count; ++i)
        if (roster.cars[i].geometry == geometry) return &roster.cars[i];
    return nullptr;
}

bool CachedCarModel(const CarRoster& cache, uint32_t vehicle, uint32_t nameText, int* model)
{
    const LiveCarEntry* e = FindRosterVehicle(cache, vehicle);
    // The vehicle address alone is not enough: the name pointer must match too, or an address now
    // holding another car would inherit the old model. On false, *model is left untouched. A
    // cached -1 also counts as a hit, so true does not mean the car is named.
    if (!e || e->nameText != nameText) return false;
    *model = e->model;
    return true;
}

bool CarCostSubsetViolated(double partUs, double phaseUs)
{
    // The 5% slack absorbs small timing differences: against a phase of 1000 us, 1040 passes and
    // 1060 is a violation. A phase of 0 gives nothing to compare with and never violates.
    return phaseUs > 0 && partUs > 1.05 * phaseUs;
}

void PushFrameTime(FrameTimeRing& ring, float ms)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative times.
    if (!(ms > 0)) return;
    ring.ms[ring.position] = ms;
    // position is the next slot to write, which is also the oldest entry once the ring is full.
    ring.position = (ring.position + 1) % 8;
    if (ring.filled < 8) ring.filled += 1;
}

float RingUpperMedian(const FrameTimeRing& ring)
{
    if (ring.filled == 0) return 0;
    // Fewer than 8: the filled entries are the first ones, the ring not yet wrapped.
    float sorted[8];
    const int n = ring.filled < 8 ? ring.filled : 8;
    // Insertion sort into a local copy, because the ring's own order must survive for the next
    // push.
    for (int i = 0; i < n; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] > ring.ms[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = ring.ms[i];
    }
    // For 10, 12, 11 and 30 the sorted element 2 is 12. A single long frame therefore barely moves
    // the result, as it would an average.
    return sorted[n / 2];
}

std::vector<int> CarModelsByCost(const CarModelTable& table)
{
    std::vector<int> order(static_cast<size_t>(table.count));
    for (int i = 0; i < table.count; ++i) order[static_cast<size_t>(i)] = i;
    // Sorts row numbers instead of rows, because roster entries refer to models by row number.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const CarModelRow& x = table.rows[a];
        const CarModelRow& y = table.rows[b];
        return x.renderUsRun + x.updateUsRun > y.renderUsRun + y.updateUsRun;
    });
    return order;
}

// Appends to both vectors without clearing them. The log table is filled from the run fields, the
// CSV rows from the window fields, so the same model can show different figures in each.
void BuildCarCostReport(const CarModelTable& table, const CarCostReportInput& in, std::vector<std::string>& lines,
                        std::vector<std::string>& csvRows)
{
    if (table.count == 0) {
        const bool fired = in.unattributedRenderCalls || in.unattributedUpdateCalls;
        lines.push_back(FormatToString("[carcost] %s: NO MODEL NAMED. %lu frames ran; Display fired %u times (%.0f us) and Update "
                               "%u times (%.0f us), all unattributed. %s",
                               in.label, in.runFrames, in.unattributedRenderCalls, in.unattributedRenderUs,
                               in.unattributedUpdateCalls, in.unattributedUpdateUs,
                               fired ? "The hooks ARE firing - the roster could not name the cars."
                                     : "The hooks never fired - the detour is not on the draw path."));
        return;
    }
    const double n = in.windowFrames ? in.windowFrames : 1;
    // -1 marks a phase with no measured time, which also avoids dividing by zero.
    const double renderPct = in.windowSceneUs > 0 ? in.windowRenderUs * 100 / in.windowSceneUs : -1;
    const double updatePct = in.windowWpmUs > 0 ? in.windowUpdateUs * 100 / in.windowWpmUs : -1;
    // Unattributed calls are included because they cost timer reads too. For example, 2000 calls
    // at 0.1 us over 100 frames come to 2 us per frame. Summing as double keeps large 32-bit
    // counts from wrapping.
    double calls = static_cast<double>(in.unattributedRenderCalls) + in.unattributedUpdateCalls;
    for (int i = 0; i < table.count; ++i) calls += table.rows[i].renderCalls + static_cast<double>(table.rows[i].updateCalls);
    const double costPerFrame = calls * in.pairCostUs / n;
    const double meanFrameMs = in.windowFrameMs / n;

    lines.push_back(FormatToString("[carcost] --- %s: %u frames in this window (%lu this session), %.2f ms/frame ---", in.label,
                           in.windowFrames, in.runFrames, meanFrameMs));
    lines.push_back(FormatToString("[carcost] renderAll=%d (1 = the per-entity vis cone is BYPASSED and disp%% is meaningless)  "
                           "level=%d  cars=%d  peds=%d",
                           in.renderAll, in.level, in.cars, in.peds));
    lines.push_back(FormatToString("[carcost] %-12s %9s %9s %9s %8s %6s %6s %8s %7s", "model", "rend_us", "geo_us", "pose_us",
                           "upd_us", "busy%", "disp%", "drawn", "live"));
    const std::vector<int> order = CarModelsByCost(table);
    int splitInvalid = 0;
    for (int index : order) {
        const CarModelRow& r = table.rows[index];
        // Allows 2% of timing noise, and runs before the skip below so that a model without a
        // printed row is still counted.
        if (in.split && r.geometryUsRun > 1.02 * r.renderUsRun) splitInvalid += 1;
        if (!r.framesLiveRun) continue;
        const ModelFigures f = Figures(r.renderUsRun, r.geometryUsRun, r.updateUsRun, r.busyUsRun, r.carFramesRun,
                                       r.framesDrawnRun, r.framesLiveRun, in.split, in.cyclesKnown);
        lines.push_back(FormatToString("[carcost] %-12s %9.1f %9.1f %9.1f %8.1f %6.1f %6.1f %8u %7u", r.name, f.rend, f.geo,
                               f.pose, f.upd, f.busyPct, f.dispPct, r.framesDrawnRun, r.framesLiveRun));
    }
    if (in.framePhase)
        lines.push_back(FormatToString("[carcost] CLOSURE: per-car render = %.1f%% of 'scene', per-car update = %.1f%% of 'wpm'. "
                               "A low number is a finding, not a fault - it says the cost is outside both hooks.",
                               renderPct, updatePct));
    else
        lines.push_back("[carcost] CLOSURE UNAVAILABLE: frame_phase = 0, so 'scene' and 'wpm' were never measured and "
                        "there is nothing to check the per-car totals against. Set frame_phase = 1 to find out whether "
                        "these two hooks account for the cost or whether it lives somewhere else.");
    lines.push_back(FormatToString("[carcost] unattributed: %.0f us render (%u calls), %.0f us update (%u calls), %u geo calls - "
                           "work whose vehicle was not in the roster when it ran. Large values mean every per-model "
                           "figure is understated.",
                           in.unattributedRenderUs, in.unattributedRenderCalls, in.unattributedUpdateUs,
                           in.unattributedUpdateCalls, in.unattributedGeometryCalls));
    if (splitInvalid)
        lines.push_back(FormatToString("[carcost] SPLIT INVALID on %d model(s): geo_us exceeds the rend_us it is measured inside. "
                               "Ignore the geo/pose columns.",
                               splitInvalid));
    if (in.renderViolations || in.updateViolations)
        lines.push_back(FormatToString("[carcost] SUBSET VIOLATED on %u frames (render) / %u frames (update) - per-car time "
                               "exceeded the phase it must sit inside. The timer is double-counting; treat every number "
                               "above as suspect.",
                               in.renderViolations, in.updateViolations));
    const double meanFrameUs = meanFrameMs * 1000;
    lines.push_back(FormatToString("[carcost] instrument cost %.1f us/frame = %.2f%% of the %.0f us frame%s", costPerFrame,
                           meanFrameUs > 0 ? costPerFrame * 100 / meanFrameUs : 0.0, meanFrameUs,
                           in.secondThreadCalls
                               ? "  *** Display was called from a second thread; the accumulators are not thread-safe ***"
                               : ""));
    for (int index : order) {
        const CarModelRow& r = table.rows[index];
        // A model seen earlier in the run but not in this window gets no CSV row, though it still
        // appears in the log table.
        if (!r.framesLive) continue;
        const ModelFigures f = Figures(r.renderUs, r.geometryUs, r.updateUs, r.busyUs, r.carFrames, r.framesDrawn,
                                       r.framesLive, in.split, in.cyclesKnown);
        csvRows.push_back(FormatToString("%lu,%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f,%.1f,%u,%u,%u,%u,%.0f,%.0f,%.3f,%d\n", in.seconds,
                                 r.name, f.rend, f.geo, f.pose, f.upd, f.tot, f.busyPct, f.dispPct, r.framesDrawn,
                                 r.framesLive, r.renderCalls, r.updateCalls, in.windowSceneUs / n, in.windowWpmUs / n,
                                 in.windowFrameMs / n, in.cars));
    }
}

bool StartSpawnTrack(SpawnTrackers& t, int slot, int model, unsigned long frame, const FrameTimeRing& ring,
                     long textures, long buffers, long zoneLoads)
{
    for (SpawnTrack& s : t.tracks) {
        if (s.active) continue;
        // Clears what the slot's previous spawn left: the frame count, peak offset and time sums.
        s = SpawnTrack{};
        s.active = true;
        s.model = model;
        s.slot = slot;
        // The number is taken only once a free tracker is found, so numbering starts at 1 and
        // untracked spawns leave no gap.
        s.spawn = ++t.spawns;
        s.startFrame = frame;
        // The baseline is fixed here, so slow frames pushed to the ring afterwards cannot raise
        // it.
        s.baseMs = RingUpperMedian(ring);
        s.peakMs = 0;
        s.textures = textures;
        s.buffers = buffers;
        s.zoneLoads = zoneLoads;
        return true;
    }
    return false;
}

void AdvanceSpawnTracks(SpawnTrackers& t, float frameMs, double sceneUs, double wpmUs, std::vector<SpawnTrack>& closed)
{
    for (SpawnTrack& s : t.tracks) {
        if (!s.active) continue;
        if (frameMs > s.peakMs) {
            s.peakMs = frameMs;
            // Stored before frames is incremented, so offsets run from 0 to 31. The strict
            // comparison keeps the earliest of equal peaks.
            s.peakOffset = s.frames;
        }
        s.frames += 1;
        s.sceneUs += sceneUs;
        s.wpmUs += wpmUs;
        if (s.frames >= kSpawnFrames) {
            s.active = false;
            // A copy is handed out, since the slot is free for the next spawn from now on.
            closed.push_back(s);
        }
    }
}

void StopSpawnTracks(SpawnTrackers& t)
{
    // Stopped trackers are not added to any closed list, so their unfinished spawns yield no row.
    for (SpawnTrack& s : t.tracks) s.active = false;
}

std::string SpawnRow(const SpawnTrack& s, const char* model, long textures, long buffers, long zoneLoads)
{
    // The counts must be read when the tracker closes: 1210 textures now against 1200 at the start
    // is written as 10.
    return FormatToString("%lu,%lu,%s,%d,%.3f,%.3f,%d,%ld,%ld,%ld,%.0f,%.0f\n", s.spawn, s.startFrame, model, s.slot, s.baseMs,
                  s.peakMs, s.peakOffset, textures - s.textures, buffers - s.buffers, zoneLoads - s.zoneLoads, s.sceneUs,
                  s.wpmUs);
}

std::string SpawnLine(const SpawnTrack& s, const char* model, long textures, long buffers, long zoneLoads)
{
    const float rise = s.peakMs - s.baseMs;
    const long tex = textures - s.textures, bufs = buffers - s.buffers, loads = zoneLoads - s.zoneLoads;
    // Base 16.0 and peak 17.5 with unchanged counts returns an empty string, while one new texture
    // is enough to produce the line. Callers must test for empty before logging.
    if (!(rise >= 2.0f) && !tex && !bufs && !loads) return std::string();
    return FormatToString("[carspawn] %-10s slot %-2d  base %.2f ms -> peak %.2f ms (+%.2f at frame +%d)  tex=+%ld bufs=+%ld "
                  "loads=+%ld",
                  model, s.slot, s.baseMs, s.peakMs, rise, s.peakOffset, tex, bufs, loads);
}
