// The car cost profiler's output side: the [carcost] table every car_cost_report_secs seconds and
// at exit with its rows in veltra_cars.csv, and the spawn tracker, which watches the traffic
// pool for cars that appear and writes each to veltra_carspawn.csv. Both files lie beside the
// DLL, are made anew each run and end their lines in line feeds.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "diag/carcost_internal.h"

namespace {

// TrafficManager*: +0x14 the traffic vehicle pool, whose slots start at +0x14, 40 bytes each:
// +0 the vehicle, +8 the in-use byte.
constexpr uintptr_t kTrafficManager = 0x6C8468;
// A car is reached in three steps: the manager's pointer, the pool's pointer at manager + 0x14,
// then slot i at pool + 0x14 + 40 * i, so slot 2 starts at pool + 0x64.
constexpr uint32_t kTrafficPool = 0x14;
constexpr uint32_t kPoolSlots = 0x14;
constexpr uint32_t kPoolSlotBytes = 40;
constexpr uint32_t kSlotInUse = 8;
// The size of g_inUse too, so the scan must not go past it; slots beyond the 65th are not watched.
constexpr int kScannedSlots = 65;

constexpr size_t kCsvBuffer = 16 * 1024;

TextFile g_cars, g_spawns;
FrameTimeRing g_ring;
SpawnTrackers g_trackers;
// Each slot's in-use byte as the last scan saw it, to be compared with only while g_primed is
// true.
uint8_t g_inUse[kScannedSlots];
// False until a scan has filled g_inUse. The scan made while it is false only records, so cars
// already on the road start no track.
bool g_primed;

long Count(uint32_t (*source)())
{
    return source ? static_cast<long>(source()) : 0;
}

long ZoneLoads()
{
    const CarCostState& g = CarCostGlobals();
    return g.sources.zoneLoads ? g.sources.zoneLoads() : 0;
}

const char* ModelName(int model)
{
    const CarCostState& g = CarCostGlobals();
    // The range test also takes the -1 a track carries when its vehicle was not in the roster;
    // such a car is written as "?".
    return model >= 0 && model < g.models.count ? g.models.rows[model].name : "?";
}

uint32_t ReadPlausiblePointer(uintptr_t host)
{
    uint32_t v = 0;
    // A failed read and an implausible value both come back as 0, so callers have one case to test
    // before they add an offset.
    if (!SafeReadChecked(host, &v, 4) || !IsPlausibleHostPointer(v)) return 0;
    return v;
}

void ScanTrafficPool()
{
    CarCostState& g = CarCostGlobals();
    const int32_t poolSize = g.sources.trafficPoolSize ? g.sources.trafficPoolSize() : 0;
    if (poolSize < 1) return;
    const uint32_t manager = ReadPlausiblePointer(kTrafficManager);
    const uint32_t pool = manager ? ReadPlausiblePointer(manager + kTrafficPool) : 0;
    if (!pool) {
        // Skipped and unprimed: the pool read next may be another manager's, whose cars on the
        // road are no spawns against this one's slots.
        g_primed = false;
        return;
    }
    const int slots = poolSize < kScannedSlots ? poolSize : kScannedSlots;
    for (int i = 0; i < slots; ++i) {
        const uintptr_t slot = pool + kPoolSlots + static_cast<uint32_t>(i) * kPoolSlotBytes;
        // Starts at 0, so a read that leaves it untouched counts as a free slot.
        uint8_t inUse = 0;
        SafeReadChecked(slot + kSlotInUse, &inUse, 1);
        // A spawn is the step from free to in use between two scans: a slot seen as 0, 1, 1 starts
        // one track, at the second scan.
        if (g_primed && inUse && !g_inUse[i]) {
            uint32_t vehicle = 0;
            SafeReadChecked(slot, &vehicle, 4);
            const LiveCarEntry* e = FindRosterVehicle(g.roster, vehicle);
            // The three counters are handed over as they stand at the spawn; CarCostTickSpawns
            // reads the same three again when the track closes.
            StartSpawnTrack(g_trackers, i, e ? e->model : -1, g.runFrames, g_ring, Count(g.sources.texturesMade),
                            Count(g.sources.buffersMade), ZoneLoads());
        }
        // Stored for free slots as well, so a slot that empties and fills again counts as a new
        // spawn.
        g_inUse[i] = inUse;
    }
    // Set only after the whole pass, or the first pass would report the cars in its later slots as
    // spawns.
    g_primed = true;
}

}  // namespace

void OpenCarCostFiles(bool carsFile)
{
    char path[MAX_PATH];
    bool cars = false, spawns = false;
    // carsFile is tested first, so a disabled cars file is neither created nor emptied. The two
    // files open independently, and a failure of one leaves the other working.
    if (carsFile && BuildDllPath(path, sizeof path, "veltra_cars.csv") >= 0 &&
        OpenTextFile(g_cars, path, kCsvBuffer, false, LineEnds::LineFeed)) {
        cars = true;
        WriteTextFile(g_cars, "sec,model,rend_us,geo_us,pose_us,upd_us,tot_us,busy_pct,disp_pct,frames,live,rend_calls,"
                              "upd_calls,scene_us,wpm_us,frame_ms,cars\n");
    }
    if (BuildDllPath(path, sizeof path, "veltra_carspawn.csv") >= 0 &&
        OpenTextFile(g_spawns, path, kCsvBuffer, false, LineEnds::LineFeed)) {
        spawns = true;
        // The columns must keep the order in which SpawnRow writes its values.
        WriteTextFile(g_spawns, "spawn,frame,model,slot,base_ms,peak_ms,peak_off,tex,bufs,loads,scene_us,wpm_us\n");
    }
    Log("[carcost] veltra_cars.csv %s, veltra_carspawn.csv %s", !carsFile ? "disabled" : cars ? "open" : "FAILED TO OPEN",
        spawns ? "open" : "FAILED TO OPEN");
}

void ReportCarCostWindow(const char* label)
{
    CarCostState& g = CarCostGlobals();
    const Settings* s = GetSettings();
    CarCostReportInput in{};
    in.label = label;
    in.split = g.split;
    in.cyclesKnown = g.cyclesPerUs > 0;
    in.framePhase = s->debug_frame_phase != 0;
    in.pairCostUs = g.pairCostUs;
    in.windowFrames = g.windowFrames;
    in.runFrames = g.runFrames;
    in.windowRenderUs = g.windowRenderUs;
    in.windowUpdateUs = g.windowUpdateUs;
    in.windowSceneUs = g.windowSceneUs;
    in.windowWpmUs = g.windowWpmUs;
    in.windowFrameMs = g.windowFrameMs;
    in.unattributedRenderUs = g.unattributedRenderUs;
    in.unattributedUpdateUs = g.unattributedUpdateUs;
    in.unattributedRenderCalls = g.unattributedRenderCalls;
    in.unattributedUpdateCalls = g.unattributedUpdateCalls;
    in.unattributedGeometryCalls = g.unattributedGeometryCalls;
    in.renderViolations = g.renderViolations;
    in.updateViolations = g.updateViolations;
    in.secondThreadCalls = g.secondThreadCalls;
    // The && binds tighter than the ?:, so a source that is not connected gives 0 without being
    // called.
    in.renderAll = g.sources.renderAllOn && g.sources.renderAllOn() ? 1 : 0;
    in.level = g.sources.currentLevel ? g.sources.currentLevel() : 0;
    in.cars = g.sources.trafficCount ? g.sources.trafficCount() : 0;
    in.peds = g.sources.activePeds ? g.sources.activePeds() : 0;
    // Seconds since Windows started, not since the game did; GetTickCount wraps to 0 after about
    // 49.7 days.
    in.seconds = GetTickCount() / 1000;
    std::vector<std::string> lines, rows;
    BuildCarCostReport(g.models, in, lines, rows);
    for (const std::string& line : lines) Log("%s", line.c_str());
    // The report is logged but nothing is written or cleared, so the sums go on growing and the
    // next report with models covers this stretch too.
    if (g.models.count == 0) return;  // the window runs on
    if (IsTextFileOpen(g_cars)) {
        for (const std::string& row : rows) WriteTextFile(g_cars, row.c_str(), row.size());
        FlushTextFile(g_cars);
    }
    // Cleared only after the report has used the values. runFrames, the unattributed sums and the
    // violation counts are not cleared here, so they span more than one window.
    ResetCarModelWindow(g.models);
    g.windowFrames = 0;
    g.windowRenderUs = g.windowUpdateUs = g.windowSceneUs = g.windowWpmUs = g.windowFrameMs = 0;
}

void CarCostTickSpawns(float frameMs, double sceneUs, double wpmUs)
{
    CarCostState& g = CarCostGlobals();
    // The order matters: the ring holds this frame's time before a track can start from it, and
    // the scan comes before the advance, so a car found now has this frame counted in its track.
    PushFrameTime(g_ring, frameMs);
    ScanTrafficPool();
    std::vector<SpawnTrack> closed;
    AdvanceSpawnTracks(g_trackers, frameMs, sceneUs, wpmUs, closed);
    const long tex = Count(g.sources.texturesMade), bufs = Count(g.sources.buffersMade), loads = ZoneLoads();
    for (const SpawnTrack& t : closed) {
        const char* model = ModelName(t.model);
        if (IsTextFileOpen(g_spawns)) {
            const std::string row = SpawnRow(t, model, tex, bufs, loads);
            WriteTextFile(g_spawns, row.c_str(), row.size());
        }
        const std::string line = SpawnLine(t, model, tex, bufs, loads);
        // An empty line means nothing for the log; the CSV row has been written regardless.
        if (!line.empty()) Log("%s", line.c_str());
    }
}

void ResetSpawnTrack()
{
    // The next scan becomes a fresh baseline, so the cars it finds are not taken for spawns.
    // g_ring keeps its frame times.
    g_primed = false;
    StopSpawnTracks(g_trackers);
}

void CarCostCloseFiles()
{
    CloseTextFile(g_cars);
    CloseTextFile(g_spawns);
}
