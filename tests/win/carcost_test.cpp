// The car cost profiler in the stand-in host with the real DLL: cars of set costs drawn each
// frame through the Vehicle slot, their model draws inside GeometryVehicle::Display, the
// ENVBLEND broadcasts behind its jle (the stand-in's record), against the [carcost] lines and
// veltra_cars.csv. The record's times are measured around the slot's call, so each figure must
// lie within the instrument's own cost of it.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

struct CarRun {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::string cars, spawns;
    bool carsFile = false;

    std::vector<std::string> Containing(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    size_t Count(const std::string& text) const { return Containing(text).size(); }
};

// The cars of every run: two models of set costs (us in the model draw : us outside it).
constexpr char kCars[] = "--car-cost famil:300:100 --car-cost hatch:80:40 ";

CarRun Play(const std::string& ini, const std::string& args, const std::string& wait = "log:[carcost] ARMED.",
           const std::vector<std::pair<std::string, std::string>>& files = {})
{
    harness::GameDir dir;
    for (const auto& [name, text] : files) {
        const size_t folder = name.rfind('\\');
        if (folder != std::string::npos) CreateDirectoryA(dir.File(name.substr(0, folder)).c_str(), nullptr);
        EXPECT_TRUE(dir.Write(name, text));
    }
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\ncar_cost=1\n" + ini + harness::kNoDirect3DHooks));
    CarRun r;
    r.run = dir.RunHost("--no-window --quiet-steps --frames 40 --wait \"log:Mode B WPM::Update detour installed\" --wait \"" +
                            wait + "\" " + args,
                        120000);
    EXPECT_TRUE(r.run.started);
    EXPECT_FALSE(r.run.timedOut);
    EXPECT_EQ(r.run.exitCode, 0u);
    r.events = rec::Parse(dir.HostRecord());
    r.log = rec::LogTexts(dir.Read("veltra.log"));
    r.cars = dir.Read("veltra_cars.csv", &r.carsFile);
    r.spawns = dir.Read("veltra_carspawn.csv");
    EXPECT_TRUE(rec::First(r.events, "end")) << "the host played to its end";
    return r;
}

struct ModelSums {
    double rend = 0, geo = 0, pose = 0;
    unsigned draws = 0;
};

std::map<std::string, ModelSums> Sums(const CarRun& r)
{
    std::map<std::string, ModelSums> out;
    for (const auto& e : rec::WithTag(r.events, "ccdraw")) {
        ModelSums& m = out[e.Get("model")];
        m.rend += std::stod(e.Get("rend_us"));
        m.geo += std::stod(e.Get("geo_us"));
        m.pose += std::stod(e.Get("pose_us"));
        m.draws += 1;
    }
    return out;
}

// The session total's row of a model: rend_us geo_us pose_us upd_us busy% disp% drawn live.
struct LogRow {
    double rend, geo, pose, upd, busy, disp;
    unsigned drawn, live;
};
bool FindRow(const CarRun& r, const std::string& model, LogRow* row, size_t* at)
{
    bool inTotal = false;
    for (size_t i = 0; i < r.log.size(); ++i) {
        const std::string& l = r.log[i];
        if (l.rfind("[carcost] --- session total:", 0) == 0) inTotal = true;
        if (!inTotal || l.rfind("[carcost] " + model + " ", 0) != 0) continue;
        char name[64];
        if (sscanf(l.c_str(), "[carcost] %63s %lf %lf %lf %lf %lf %lf %u %u", name, &row->rend, &row->geo, &row->pose,
                   &row->upd, &row->busy, &row->disp, &row->drawn, &row->live) != 9)
            return false;
        *at = i;
        return true;
    }
    return false;
}

// Per car-frame: the profiler's bracket lies inside the stand-in's around the slot's call, and
// the stand-in's busy times inside the draw lie inside the profiler's, however long a loaded
// machine holds the thread in between (0.1 us for the figures' rounding).
void ExpectWithinInstrument(double dll, double outer, double inner, const std::string& what)
{
    EXPECT_LE(dll, outer + 0.1) << what;
    EXPECT_GE(dll, inner - 0.1) << what;
}

TEST(CarCost, PerModelFiguresOrderAndRowsFollowTheRecord)
{
    const CarRun r = Play("frame_phase=1\n", std::string(kCars) + "--car-cost-ctrl-name");
    const auto frames = rec::WithTag(r.events, "ccframe");
    ASSERT_EQ(frames.size(), 40u);
    const auto sums = Sums(r);
    ASSERT_EQ(sums.size(), 3u);
    // Each frame's draws are booked by the next tick: 40 ticks saw each car live, 39 saw it drawn.
    const unsigned live = 40, drawn = 39;
    size_t famAt = 0, hatchAt = 0;
    double famRend = 0, hatchRend = 0;
    for (const char* model : {"famil", "hatch"}) {
        SCOPED_TRACE(model);
        LogRow row{};
        size_t at = 0;
        ASSERT_TRUE(FindRow(r, model, &row, &at));
        (std::string(model) == "famil" ? famAt : hatchAt) = at;
        (std::string(model) == "famil" ? famRend : hatchRend) = row.rend;
        const ModelSums& m = sums.at(model);
        ASSERT_EQ(m.draws, 40u);
        ExpectWithinInstrument(row.rend, m.rend / live, (m.geo + m.pose) / live, "rend_us");
        // The model draw's time sits inside GeometryVehicle::Display's bracket, and that bracket
        // inside the draw, beside the pose's busy time.
        EXPECT_GE(row.geo, m.geo / live - 0.1);
        EXPECT_LE(row.geo, (m.rend - m.pose) / live + 0.1);
        EXPECT_NEAR(row.pose, row.rend - row.geo, 0.15);
        EXPECT_GE(row.pose, m.pose / live - 0.1);
        EXPECT_EQ(row.upd, 0.0);
        EXPECT_EQ(row.drawn, drawn);
        EXPECT_EQ(row.live, live);
        EXPECT_NEAR(row.disp, drawn * 100.0 / live, 0.05);
    }
    // The dearer model first. The stand-in makes the family car's draws the dearer, but a loaded
    // machine's preemptions can make either dearer in a session: each row's figure was held to
    // the record's brackets above, and the order follows the figures.
    const bool famFirst = famAt < hatchAt;
    if (famRend != hatchRend) {
        EXPECT_EQ(famFirst, famRend > hatchRend) << "famil " << famRend << " us, hatch " << hatchRend << " us";
    }
    // The car whose name holds a control character is never a model: its 40 draws are unattributed.
    EXPECT_EQ(sums.at("?").draws, 40u);
    EXPECT_EQ(r.Count("[carcost] unattributed: "), 1u);
    EXPECT_EQ(r.Count("us render (40 calls), 0 us update (0 calls), 40 geo calls"), 1u);
    EXPECT_EQ(r.Count("render split ON: GeometryVehicle::Display 004DF900 hooked (sole caller 004EC60F)"), 1u);
    EXPECT_EQ(r.Count("[carcost] CLOSURE: per-car render"), 1u);
    EXPECT_EQ(r.Count("[carcost] vtable slot restored to 004EC5A0."), 1u);
    EXPECT_EQ(r.Count("SPLIT INVALID"), 0u);
    EXPECT_EQ(r.Count("second thread"), 0u);
    // The session total's rows: the whole run was one window.
    ASSERT_TRUE(r.carsFile);
    const auto lines = rec::Lines(r.cars);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "sec,model,rend_us,geo_us,pose_us,upd_us,tot_us,busy_pct,disp_pct,frames,live,rend_calls,upd_calls,"
                        "scene_us,wpm_us,frame_ms,cars");
    EXPECT_EQ(r.cars.find('\r'), std::string::npos) << "line feeds alone";
    // In the log's order.
    const auto fam = rec::CsvFields(lines[famFirst ? 1 : 2]);
    ASSERT_EQ(fam.size(), 17u);
    EXPECT_EQ(fam[1], "famil");
    EXPECT_EQ(rec::CsvFields(lines[famFirst ? 2 : 1])[1], "hatch");
    ExpectWithinInstrument(std::stod(fam[2]), sums.at("famil").rend / live,
                           (sums.at("famil").geo + sums.at("famil").pose) / live, "csv rend_us");
    EXPECT_EQ(fam[9], std::to_string(drawn));
    EXPECT_EQ(fam[10], std::to_string(live));
    EXPECT_EQ(fam[11], "40");
    EXPECT_EQ(r.Count("[carcost] veltra_cars.csv open, veltra_carspawn.csv open"), 1u);
    // Broadcasts untouched without the probe: one per draw.
    for (const auto& f : frames) EXPECT_EQ(f.Num("broadcasts"), 3u);
}

TEST(CarCost, CycleCounterIsAvailableWithARateOrAbsent)
{
    const CarRun r = Play("car_cost_csv=0\n", kCars);
    const size_t available = r.Count("[carcost] thread cycle counter available; ");
    const size_t absent = r.Count("[carcost] QueryThreadCycleTime unavailable; busy% will read -1");
    EXPECT_EQ(available + absent, 1u);
    EXPECT_EQ(r.Count("available; 0 cycles/us"), 0u);
    LogRow row{};
    size_t at = 0;
    ASSERT_TRUE(FindRow(r, "famil", &row, &at));
    if (absent) {
        EXPECT_EQ(row.busy, -1.0);  // Wine: the counter fails
    } else {
        EXPECT_GT(row.busy, 50.0);  // a busy draw
        EXPECT_LE(row.busy, 110.0);
    }
    EXPECT_EQ(r.Count("[carcost] veltra_cars.csv disabled, veltra_carspawn.csv open"), 1u);
    EXPECT_FALSE(r.carsFile);
    EXPECT_EQ(r.Count("[carcost] CLOSURE UNAVAILABLE: frame_phase = 0"), 1u);
    EXPECT_EQ(r.Count("[carcost] frame_phase = 0, so the closure check is OFF."), 1u);
}

TEST(CarCost, EnvBlendProbeSkipsEveryBroadcastAndIsPutBack)
{
    const CarRun r = Play("car_cost_no_envblend=1\n", kCars);
    EXPECT_EQ(r.Count("[carcost] ENV-BLEND PROBE ON: the per-frame ProcessShaders(ENVBLEND) broadcast at 004DFFC8"), 1u);
    const auto frames = rec::WithTag(r.events, "ccframe");
    ASSERT_EQ(frames.size(), 40u);
    for (const auto& f : frames) EXPECT_EQ(f.Num("broadcasts"), 0u);
    EXPECT_EQ(r.Count("[carcost] env-blend probe restored to vanilla (jle)."), 1u);
}

TEST(CarCost, ProbeStandsDownOnOtherBytes)
{
    const CarRun r = Play("car_cost_no_envblend=1\n", std::string(kCars) + "--car-cost-envblend-bytes");
    EXPECT_EQ(r.Count("[carcost] env-blend probe: 004DFFC8 holds 7C 25, expected 7E 25 - NOT patched."), 1u);
    for (const auto& f : rec::WithTag(r.events, "ccframe")) EXPECT_EQ(f.Num("broadcasts"), 2u);
    EXPECT_EQ(r.Count("restored to vanilla"), 0u);
}

TEST(CarCost, SplitOffWhenAnotherHookHoldsGeometryDisplay)
{
    const CarRun r = Play("", std::string(kCars) + "--car-cost-split-jumped");
    ASSERT_EQ(rec::First(r.events, "ccsplitjump")->Num("ok"), 1u);
    EXPECT_EQ(r.Count("[carcost] GeometryVehicle::Display 004DF900 signature mismatch - the render split is unavailable."),
              1u);
    LogRow row{};
    size_t at = 0;
    ASSERT_TRUE(FindRow(r, "famil", &row, &at));
    EXPECT_EQ(row.geo, 0.0);
    EXPECT_EQ(row.pose, 0.0);
    const ModelSums& m = Sums(r).at("famil");
    ExpectWithinInstrument(row.rend, m.rend / 40, (m.geo + m.pose) / 40, "rend_us");
}

TEST(CarCost, RefusalsLeaveTheSlotAsItWas)
{
    {
        const CarRun r = Play("", std::string(kCars) + "--car-cost-slot-taken", "log:profiler NOT installed");
        const auto mod = rec::First(r.events, "ccslot");
        ASSERT_TRUE(mod);
        ASSERT_EQ(mod->Num("ok"), 1u);
        char line[256];
        snprintf(line, sizeof line,
                 "[carcost] Vehicle vtable 0060832C slot +0C (@00608338) holds %08llX, expected 004EC5A0 - profiler NOT "
                 "installed.",
                 mod->Num("value"));
        EXPECT_EQ(r.Count(line), 1u);
        EXPECT_EQ(r.Count("[carcost] ARMED"), 0u);
        EXPECT_EQ(rec::WithTag(r.events, "ccdraw").size(), 80u);
    }
    {
        const CarRun r = Play("", std::string(kCars) + "--vehicle-display-twice", "log:declining to patch the slot");
        EXPECT_EQ(rec::First(r.events, "ccimage")->Num("count"), 2u);
        EXPECT_EQ(r.Count("[carcost] 004EC5A0 occurs 2 times in the image, expected exactly 1. Another class may share "
                          "this Display; declining to patch the slot."),
                  1u);
        EXPECT_EQ(r.Count("[carcost] ARMED"), 0u);
    }
}

TEST(CarCost, ImageHoldsTheDisplayOnce)
{
    const CarRun r = Play("", kCars);
    EXPECT_EQ(rec::First(r.events, "ccimage")->Num("count"), 1u);
    EXPECT_EQ(r.Count("[carcost] ARMED. Vehicle::Display 004EC5A0 hooked via vtable slot 00608338 (unique in image)"), 1u);
}

TEST(CarCost, GlassOrderFixLeavesTheSlotToTheProfiler)
{
    const CarRun r = Play("[gfx]\ncar_glass_order_fix=1\n[debug]\n", kCars);
    EXPECT_EQ(r.Count("[carglass] car_cost is on and owns the Vehicle::Display slot; car glass order fix not available for "
                      "this run."),
              1u);
    EXPECT_EQ(r.Count("[carcost] ARMED."), 1u);
}

TEST(CarCost, RosterNamesEveryActiveSlot)
{
    // 2 models, then 28 of "m0".."m27": every one of VehicleCentral's 30 slots holds a car, and
    // the last slot's is named too. (The 128-model cap is the native test's: 30 slots never reach it.)
    const CarRun r = Play("", std::string(kCars) + "--car-cost-models 28");
    EXPECT_EQ(r.Count("MODEL TABLE FULL"), 0u);
    EXPECT_EQ(r.Count("[carcost] m27 "), 1u);
}

// The EIP sampler in scope 0: each model draw spins in one 16-byte bucket of
// GeometryVehicle::Display and calls out into Windows (Sleep) through a host function; a host
// spin before each frame's cars lies outside every draw. The record names the addresses.
size_t IndexOf(const CarRun& r, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < r.log.size(); ++i)
        if (r.log[i].find(text) != std::string::npos) return i;
    return r.log.size();
}

std::string HostOffset(unsigned long long address)
{
    char text[32];
    snprintf(text, sizeof text, "Quorbell.exe+%06llX", address - 0x400000);
    return text;
}

TEST(CarSampler, Scope0SamplesInsideTheDrawsOnlyWithTheSpinOnTopAndTheCallOutInsideWindows)
{
    // Cheap models, so that the model draws' own clock reads stay small beside the call out.
    const CarRun r = Play("car_cost_sample_hz=1000\n",
                          "--car-cost famil:20:10 --car-cost hatch:20:10 --car-cost-spin 2000000 --car-cost-sleep "
                          "--car-cost-idle 4000000");
    const auto where = rec::First(r.events, "ccsamp");
    ASSERT_TRUE(where);
    char spin[40], idle[16];
    snprintf(spin, sizeof spin, "%08llX..%08llX", where->Num("spin"), where->Num("spin") + 15);
    snprintf(idle, sizeof idle, "%08llX", where->Num("idle") & ~0xFull);
    EXPECT_EQ(r.Count("[carcost] EIP SAMPLER ON: ~1 kHz over render thread "), 1u);
    const size_t inside = IndexOf(r, "[carsamp] inside GeometryVehicle::Display itself: ");
    ASSERT_LT(inside + 1, r.log.size());
    // The top bucket is the spin's.
    EXPECT_EQ(r.log[inside + 1].rfind(std::string("[carsamp]    ") + spin, 0), 0u) << r.log[inside + 1];
    // Nothing from outside the draws: the idle spin is in no bucket and no hot address.
    EXPECT_EQ(r.Count(idle), 0u);
    EXPECT_EQ(r.Count("[carsamp] no samples landed"), 0u);
    // The call out: inside Windows, by the frame chain exactly the call out's return and its
    // caller's; the first non-system word above it may be a stale one, but the call out's
    // return is in the top pair.
    const std::string callout = HostOffset(where->Num("callout")), caller = HostOffset(where->Num("caller"));
    const size_t windows = IndexOf(r, "[carsamp] --- samples inside Windows (ntdll/KernelBase/kernel32/CRT): ");
    ASSERT_LT(windows + 1, r.log.size());
    EXPECT_NE(r.log[windows + 1].find(callout), std::string::npos) << r.log[windows + 1];
    const size_t chain = IndexOf(r, "[carsamp] --- same samples, EXACT caller by the EBP frame chain (");
    ASSERT_LT(chain + 1, r.log.size());
    char exact[120];
    snprintf(exact, sizeof exact, "[carsamp]    %-34s <- %-34s ", callout.c_str(), caller.c_str());
    EXPECT_EQ(r.log[chain + 1].rfind(exact, 0), 0u) << r.log[chain + 1];
    // The game code that called out: first the call out's return (what lies above it, up to
    // the car draw's return, is whatever word next looks like one).
    const size_t game = IndexOf(r, "[carsamp] samples outside Quorbell.exe: ");
    ASSERT_LT(game + 1, r.log.size());
    char first[64];
    snprintf(first, sizeof first, "[carsamp]    %08llX <- ", where->Num("callout"));
    EXPECT_EQ(r.log[game + 1].rfind(first, 0), 0u) << r.log[game + 1];
    // The exit stopped the sampler before its report, after the session total.
    EXPECT_LT(IndexOf(r, "[carcost] --- session total:"), inside);
    EXPECT_LT(inside, IndexOf(r, "[carcost] vtable slot restored to 004EC5A0."));
}

TEST(CarSampler, RateZeroStartsNothingAndReportsNothing)
{
    const CarRun r = Play("car_cost_sample_hz=0\n", std::string(kCars) + "--car-cost-spin 100000");
    EXPECT_EQ(r.Count("EIP SAMPLER"), 0u);
    EXPECT_EQ(r.Count("[carsamp]"), 0u);
    EXPECT_EQ(r.Count("sampler:"), 0u);
    EXPECT_EQ(r.Count("[carcost] vtable slot restored to 004EC5A0."), 1u);
}

TEST(CarSampler, Scope1SamplesTheWholeThreadOutsideSpansWithoutTheEntityCost)
{
    // 400 frames: the sampler starts once the render thread is latched, on a thread of its own,
    // and a loaded machine can start it late in the 40 frames of the other sessions.
    const CarRun r = Play("car_cost_sample_hz=1000\ncar_cost_sample_scope=1\n",
                          "--car-cost famil:20:10 --car-cost hatch:20:10 --car-cost-spin 2000000 --car-cost-idle 4000000 "
                          "--frames 400");
    const auto where = rec::First(r.events, "ccsamp");
    ASSERT_TRUE(where);
    const size_t whole = IndexOf(r, "[carsamp] === WHOLE MAIN THREAD: ");
    ASSERT_LT(whole + 2, r.log.size());
    // Without ent_cost no span runs: every sample is in the "outside spans" row, at 100%.
    EXPECT_EQ(r.log[whole + 2].rfind("[carsamp] outside spans  ", 0), 0u) << r.log[whole + 2];
    EXPECT_NE(r.log[whole + 2].find(" 100.0% "), std::string::npos) << r.log[whole + 2];
    EXPECT_EQ(r.Count("[carsamp] --- where the main thread actually spends its time ---"), 1u);
    // The spin outside the draws is sampled too now, among the hot addresses.
    char idle[32];
    snprintf(idle, sizeof idle, "[carsamp]    %08llX  ", where->Num("idle") & ~0xFull);
    EXPECT_EQ(r.Count(idle), 1u);
    char spin[40];
    snprintf(spin, sizeof spin, "[carsamp]    %08llX..%08llX", where->Num("spin"), where->Num("spin") + 15);
    EXPECT_EQ(r.Count(spin), 1u);
}

// A span row: its name in 14 columns after the prefix ("outside spans" holds a space), then
// its first figure.
bool SpanRow(const std::string& line, const std::string& prefix, std::string* name, double* figure)
{
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 15) return false;
    *name = line.substr(prefix.size(), 14);
    name->erase(name->find_last_not_of(' ') + 1);
    return sscanf(line.c_str() + prefix.size() + 14, "%lf", figure) == 1;
}

// Scope 1 with the entity cost's spans: one world object's draw (the record's object 5, in the
// opaque pass only) works 5 ms of every frame, busy, so the opaque span and that object hold
// most of the frames' time: the largest span row (the waits before the first frame and the
// exit are outside every span), the first world object.
TEST(CarSampler, Scope1BooksTheSamplesToTheEntityCostSpansAndTheDrawnObject)
{
    const CarRun r = Play("car_cost_sample_hz=1000\ncar_cost_sample_scope=1\nent_cost=1\n",
                          "--car-cost famil:20:10 --car-cost hatch:20:10 --draw-objects 24 --draw-work E0C0000000000006:5000 "
                          "--frames 200");
    const auto objects = rec::WithTag(r.events, "entcost_object");
    ASSERT_GT(objects.size(), 5u);
    const std::string busy = objects[5].Get("hash");
    ASSERT_EQ(busy, "E0C0000000000006");
    ASSERT_EQ(r.Count("[entcost] LIVE: "), 1u);
    const size_t whole = IndexOf(r, "[carsamp] === WHOLE MAIN THREAD: ");
    ASSERT_LT(whole + 2, r.log.size());
    std::string top, name;
    double topSamples = -1, figure = 0;
    for (size_t i = whole + 2; i < r.log.size() && r.log[i].rfind("[carsamp] (module columns", 0) != 0; ++i)
        if (SpanRow(r.log[i], "[carsamp] ", &name, &figure) && name != "outside spans" && figure > topSamples) {
            topSamples = figure;
            top = name;
        }
    EXPECT_EQ(top, "opaque");
    const size_t world = IndexOf(r, "[carsamp] --- world objects: ", whole);
    ASSERT_LT(world + 1, r.log.size());
    EXPECT_EQ(r.log[world + 1].rfind("[carsamp]  " + busy + " ", 0), 0u) << r.log[world + 1];
}

// The window of 20 s is of the DLL's tick count: on the stand-in's virtual clock each frame
// moves it on by 100 ms, and the host plays on until the window's report is in (200 frames
// after the sampler's first sample, however long the machine takes over them). The entity
// cost map calibrates against the real clock, so it stays off here and every sample is outside
// the spans.
TEST(CarSampler, Scope1ReportsAWindowAfterTwentySecondsOfTheTickCount)
{
    const CarRun r = Play("car_cost_sample_hz=1000\ncar_cost_sample_scope=1\n",
                          "--car-cost famil:20:10 --car-cost hatch:20:10 --virtual-clock --frame-ms 100 "
                          "--wait-deadline-ms 20000 --until \"log:[sampwin] === window #\"");
    const size_t window = IndexOf(r, "[sampwin] === window #0: ");
    ASSERT_LT(window + 1, r.log.size());
    long samples = 0;
    ASSERT_EQ(sscanf(r.log[window].c_str(), "[sampwin] === window #0: %ld samples", &samples), 1) << r.log[window];
    EXPECT_GT(samples, 0);
    std::string name;
    double share = 0;
    ASSERT_TRUE(SpanRow(r.log[window + 1], "[sampwin]   ", &name, &share)) << r.log[window + 1];
    EXPECT_EQ(name, "outside spans");
    EXPECT_EQ(share, 100.0);
}

}  // namespace

namespace {

// The spawn tracker against the stand-in's traffic pool (--spawn-at, --despawn-at): on the
// virtual clock each frame's time as the DLL measures it is the record's frame length plus the
// spawn's extra time, so a spawn's base (the upper median of the 8 frame times up to its own),
// its peak over the 32 frames from its own and the peak's offset are worked from the record.
struct SpawnRecord {
    std::map<int, double> frameMs;  // frame -> its time on the virtual clock
    struct Spawned {
        int frame, slot;
        std::string model;
    };
    std::vector<Spawned> spawns;
};

SpawnRecord ReadSpawns(const CarRun& r)
{
    SpawnRecord s;
    for (const auto& e : rec::WithTag(r.events, "frame")) s.frameMs[std::stoi(e.Get("n"))] = std::stod(e.Get("ms"));
    for (const auto& e : rec::WithTag(r.events, "spawn")) {
        const int frame = std::stoi(e.Get("f"));
        s.spawns.push_back({frame, std::stoi(e.Get("slot")), e.Get("model")});
        if (frame > 0) s.frameMs[frame] += std::stod(e.Get("ms"));
    }
    return s;
}

struct SpawnRow {
    unsigned long spawn, frame;
    std::string model;
    int slot;
    double base, peak;
    int peakOffset;
    long tex, bufs, loads;
};

std::vector<SpawnRow> SpawnRows(const CarRun& r)
{
    std::vector<SpawnRow> out;
    const auto lines = rec::Lines(r.spawns);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return out;
    EXPECT_EQ(lines[0], "spawn,frame,model,slot,base_ms,peak_ms,peak_off,tex,bufs,loads,scene_us,wpm_us");
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = rec::CsvFields(lines[i]);
        EXPECT_EQ(f.size(), 12u) << lines[i];
        if (f.size() != 12) continue;
        out.push_back({std::stoul(f[0]), std::stoul(f[1]), f[2], std::stoi(f[3]), std::stod(f[4]), std::stod(f[5]),
                       std::stoi(f[6]), std::stol(f[7]), std::stol(f[8]), std::stol(f[9])});
    }
    return out;
}

// The rules worked on the record: the ring's upper median, the peak and its first frame.
double RingBase(const SpawnRecord& s, int frame)
{
    std::vector<double> ring;
    for (int f = frame - 7; f <= frame; ++f) ring.push_back(s.frameMs.at(f));
    std::sort(ring.begin(), ring.end());
    return ring[ring.size() / 2];
}

std::pair<double, int> Peak(const SpawnRecord& s, int frame)
{
    double peak = 0;
    int offset = 0;
    for (int k = 0; k < 32; ++k)
        if (s.frameMs.at(frame + k) > peak) {
            peak = s.frameMs.at(frame + k);
            offset = k;
        }
    return {peak, offset};
}

// The virtual clock's reads: a few counts per frame.
constexpr double kClockMs = 0.01;

std::vector<std::string> SpawnLines(const CarRun& r)
{
    return r.Containing("[carspawn] ");
}

// Cars on the road before the first frame and at the first scan are never tracked; cars that
// come later each get a row after their 32 frames, with the base, peak and offset of the
// record's frame times, their model from VehicleCentral ("?" for a car it does not hold), and
// still a full row when they leave the road inside those frames; a spawn too late to close has
// no row.
TEST(CarSpawn, LaterSpawnsAreTrackedOver32FramesOfTheRecordsTimes)
{
    const CarRun r = Play("", std::string(kCars) +
                                  "--virtual-clock --frame-ms 14,15,16,17,18,19,20,21,22,23 --frames 60 --spawn-at 0:famil "
                                  "--spawn-at 1:hatch --spawn-at 12:famil:3.5 --spawn-at 15:-:0.5 --despawn-at 18:2 "
                                  "--stall-at 30 --stall-ms 40 --spawn-at 50:hatch");
    ASSERT_EQ(rec::First(r.events, "virtual_clock")->Num("on"), 1u);
    ASSERT_TRUE(rec::First(r.events, "spawnpool"));
    const SpawnRecord s = ReadSpawns(r);
    ASSERT_EQ(s.spawns.size(), 5u);
    ASSERT_EQ(rec::WithTag(r.events, "despawn").size(), 1u);
    const auto rows = SpawnRows(r);
    ASSERT_EQ(rows.size(), 2u) << r.spawns;
    const SpawnRecord::Spawned* tracked[2] = {&s.spawns[2], &s.spawns[3]};
    ASSERT_EQ(tracked[0]->slot, 2) << "the third free slot, despawned at 18";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SpawnRow& row = rows[i];
        const int frame = tracked[i]->frame;
        EXPECT_EQ(row.spawn, static_cast<unsigned long>(i + 1));
        EXPECT_EQ(row.frame, static_cast<unsigned long>(frame));
        EXPECT_EQ(row.model, i == 0 ? "famil" : "?");
        EXPECT_EQ(row.slot, tracked[i]->slot);
        EXPECT_NEAR(row.base, RingBase(s, frame), kClockMs);
        const auto [peak, offset] = Peak(s, frame);
        EXPECT_NEAR(row.peak, peak, kClockMs);
        EXPECT_EQ(row.peakOffset, offset);
        EXPECT_EQ(offset, 30 - frame) << "the stall's frame";
        EXPECT_EQ(row.tex, 0);
        EXPECT_EQ(row.bufs, 0);
        EXPECT_EQ(row.loads, 0);
    }
    // The session total's rows count the manager's cars on the road at exit.
    const auto cars = rec::Lines(r.cars);
    ASSERT_GT(cars.size(), 1u);
    for (size_t i = 1; i < cars.size(); ++i) EXPECT_EQ(rec::CsvFields(cars[i]).at(16), "4") << "five came, one went";
    // Both rose by the stall's 40 ms: both logged.
    const auto lines = SpawnLines(r);
    ASSERT_EQ(lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto [peak, offset] = Peak(s, tracked[i]->frame);
        const double base = RingBase(s, tracked[i]->frame);
        char want[200];
        snprintf(want, sizeof want,
                 "[carspawn] %-10s slot %-2d  base %.2f ms -> peak %.2f ms (+%.2f at frame +%d)  tex=+0 bufs=+0 loads=+0",
                 i == 0 ? "famil" : "?", tracked[i]->slot, base, peak, peak - base, offset);
        EXPECT_EQ(lines[i], want);
    }
}

// A rise of 1.99 ms that loaded nothing is written but not logged; one past 2 ms is logged.
TEST(CarSpawn, ARiseUnderTwoMillisecondsIsWrittenButNotLogged)
{
    const CarRun r = Play("", std::string(kCars) +
                                  "--virtual-clock --frame-ms 16 --frames 90 --spawn-at 10:famil:1.99 --spawn-at 50:hatch:2.02");
    ASSERT_EQ(rec::First(r.events, "virtual_clock")->Num("on"), 1u);
    const SpawnRecord s = ReadSpawns(r);
    ASSERT_EQ(s.spawns.size(), 2u);
    const auto rows = SpawnRows(r);
    ASSERT_EQ(rows.size(), 2u) << r.spawns;
    const double rises[2] = {1.99, 2.02};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].frame, static_cast<unsigned long>(s.spawns[i].frame));
        EXPECT_NEAR(rows[i].base, 16.0, kClockMs);
        EXPECT_NEAR(rows[i].peak, 16.0 + rises[i], kClockMs);
        EXPECT_EQ(rows[i].peakOffset, 0) << "the spawn's own frame";
    }
    const auto lines = SpawnLines(r);
    ASSERT_EQ(lines.size(), 1u);
    char head[64];
    snprintf(head, sizeof head, "[carspawn] hatch      slot %-2d  base 16.00 ms -> peak 18.02 ms (+2.02 at frame +0)",
             s.spawns[1].slot);
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
}

// Five slots, cars leaving and coming back: eight spawns inside 32 frames take the eight
// trackers, the ninth goes untracked and takes no number; the next one, once a tracker is free,
// is spawn 9.
TEST(CarSpawn, ANinthConcurrentSpawnIsNotTracked)
{
    const CarRun r = Play("", std::string(kCars) +
                                  "--virtual-clock --frames 80 --spawn-at 10:a --spawn-at 11:b --spawn-at 12:c --spawn-at 13:d "
                                  "--spawn-at 14:e --despawn-at 15:0 --despawn-at 15:1 --despawn-at 15:2 --despawn-at 15:3 "
                                  "--spawn-at 16:f --spawn-at 17:g --spawn-at 18:h --spawn-at 20:i --despawn-at 30:3 "
                                  "--spawn-at 45:j");
    const SpawnRecord s = ReadSpawns(r);
    ASSERT_EQ(s.spawns.size(), 10u);
    const auto rows = SpawnRows(r);
    ASSERT_EQ(rows.size(), 9u) << r.spawns;
    size_t row = 0;
    for (const auto& spawned : s.spawns) {
        if (spawned.frame == 20) continue;  // the ninth at once
        SCOPED_TRACE(spawned.frame);
        ASSERT_LT(row, rows.size());
        EXPECT_EQ(rows[row].spawn, row + 1);
        EXPECT_EQ(rows[row].frame, static_cast<unsigned long>(spawned.frame));
        EXPECT_EQ(rows[row].slot, spawned.slot);
        EXPECT_EQ(rows[row].model, spawned.model);
        ++row;
    }
}

// The level's zone files: art\\l1z1 at frame 5 names level 1, and the next file loads while a
// spawn is followed. One of the same level is counted: the spawn is logged for it though its
// frames rose by nothing, with the loads the record has after its first frame up to its 32nd.
// One of another level is a level change: the tracker stops without a row, and the car that came
// before it, still on the road, is no spawn of the new level.
std::pair<CarRun, int> PlayZoneWhileFollowed(const char* second)
{
    const std::vector<std::pair<std::string, std::string>> files = {{"art\\l1z1.p3d", ""}, {std::string(second) + ".p3d", ""}};
    CarRun r = Play("level_load_diag=1\n",
                    std::string(kCars) + "--virtual-clock --frame-ms 16 --frames 70 --level-at 1 --zone-load 5:art\\l1z1 "
                                         "--spawn-at 20:famil --zone-load 25:" + second,
                    "log:[carcost] ARMED.", files);
    const auto spawn = rec::First(r.events, "spawn");
    EXPECT_TRUE(spawn);
    const int from = spawn ? std::stoi(spawn->Get("f")) : 0;
    int loads = 0, frame = 0;
    for (const auto& e : r.events) {
        if (e.tag == "frame") frame = std::stoi(e.Get("n"));
        if (e.tag == "zoneload" && frame > from && frame < from + 32) ++loads;
    }
    EXPECT_EQ(rec::WithTag(r.events, "zoneload").size(), 2u);
    return {r, loads};
}

TEST(CarSpawn, AZoneLoadedWhileFollowedIsLoggedWithoutARise)
{
    const auto [r, loads] = PlayZoneWhileFollowed("art\\l1z2");
    ASSERT_EQ(loads, 1) << "the file asked for at 25";
    const auto rows = SpawnRows(r);
    ASSERT_EQ(rows.size(), 1u) << r.spawns;
    EXPECT_EQ(rows[0].loads, loads);
    EXPECT_EQ(rows[0].frame, 20u);
    EXPECT_NEAR(rows[0].peak - rows[0].base, 0.0, kClockMs);
    const auto lines = SpawnLines(r);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("  tex=+0 bufs=+0 loads=+1"), std::string::npos) << lines[0];
}

TEST(CarSpawn, ALevelChangeStopsTheTrackersAndPrimesTheScanAgain)
{
    const auto [r, loads] = PlayZoneWhileFollowed("art\\l2z1");
    ASSERT_EQ(loads, 1);
    EXPECT_TRUE(SpawnRows(r).empty()) << r.spawns;
    EXPECT_TRUE(SpawnLines(r).empty());
}

// The host builds its traffic again (the manager gone for a frame, then another with the cars
// on the road in other slots): the frame it is gone unprimes the scan, so the cars of the new
// pool are not taken for spawns, and a car that comes after is.
TEST(CarSpawn, ARebuiltPoolsCarsAreNoSpawns)
{
    const CarRun r = Play("", std::string(kCars) + "--virtual-clock --frames 80 --spawn-at 0:famil --spawn-at 10:hatch "
                                                   "--spawn-pool-rebuilt 30 --spawn-at 40:van");
    ASSERT_EQ(rec::WithTag(r.events, "spawnpool").size(), 2u);
    ASSERT_EQ(rec::First(r.events, "spawnpool_gone")->Num("f"), 30u);
    const SpawnRecord s = ReadSpawns(r);
    ASSERT_EQ(s.spawns.size(), 3u);
    const auto rows = SpawnRows(r);
    ASSERT_EQ(rows.size(), 2u) << r.spawns;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].spawn, static_cast<unsigned long>(i + 1));
        EXPECT_EQ(rows[i].frame, static_cast<unsigned long>(s.spawns[i + 1].frame));
        EXPECT_EQ(rows[i].slot, s.spawns[i + 1].slot);
        EXPECT_EQ(rows[i].model, s.spawns[i + 1].model);
    }
}

}  // namespace
