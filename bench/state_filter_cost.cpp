// What the redundant-state filter saves and costs on the stand-in host's busy frame, and what a
// device call census stub costs against the direct call.
//
// The host: [debug] d3d_filter 0, 1 and 2 in turn, several rounds in one run, each a busy run of
// 200 draws a frame. Through the Direct3D layer's call log: the calls the frame made and the calls
// that reached the device, per frame (the saving is the difference), and the frame read back at
// frame 30 (mode 2's must hash as mode 0's). Without the layer, for the times: the main thread's
// time inside its device calls per frame and per call (the frame's own measure), and the frame's.
// In this process: a method of a device class of the bench's own called through its census stub
// against the same method called directly. Run on demand (under Wine with a display); it fails
// nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "d3d_layer.h"
#include "record.h"
#include "core/hooks.h"
#include "render/device/call_census.h"
#include "render/device/state_filter.h"
#include "win_harness.h"

namespace {

constexpr int kDraws = 200;

double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::vector<double> made, reached, callUs, perCallUs, frameUs;
    std::string hash;
};

void PlayMode(int mode, bool layer, Figures& f)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\nd3d_filter=" + std::to_string(mode) + "\n" + harness::kStartWithVeltra);
    const std::string args = "--render d3d9 --scene busy --draws " + std::to_string(kDraws) +
                             " --frames 40 --texture-every 0 --readback 30";
    harness::RunResult run;
    if (layer) {
        d3dlayer::AddTo(dir);
        d3dlayer::LogCalls(dir);
        run = d3dlayer::RunHost(dir, args, 180000);
    } else {
        run = dir.RunHost(args, 180000);
    }
    if (!run.started || run.timedOut) return;
    const auto events = rec::Parse(dir.HostRecord());
    const auto busy = rec::WithTag(events, "busy");
    if (busy.size() < 20) return;
    if (const auto read = rec::First(events, "readback")) f.hash = read->Get("hash");
    if (!layer) {
        // The frames after the first few, once everything is in.
        for (size_t i = 5; i < busy.size(); ++i) {
            const double us = strtod(busy[i].Get("call_us").c_str(), nullptr);
            f.callUs.push_back(us);
            f.perCallUs.push_back(us / static_cast<double>(busy[i].Num("device_calls")));
            f.frameUs.push_back(strtod(busy[i].Get("frame_us").c_str(), nullptr));
        }
        return;
    }
    const unsigned long long tid = busy[0].Num("tid");
    std::vector<unsigned> reached(1);
    for (const auto& c : d3dlayer::Calls(dir)) {
        if (c.Num("tid") != tid) continue;
        ++reached.back();
        if (c.Get("method") == "Present") reached.push_back(0);
    }
    for (size_t i = 5; i < busy.size() && i < reached.size(); ++i) {
        f.made.push_back(static_cast<double>(busy[i].Num("device_calls")));
        f.reached.push_back(reached[i]);
    }
}

// ---- the census stub in this process

HRESULT __stdcall Nop(void*, DWORD, DWORD)
{
    return 0;
}
template <int S>
HRESULT __stdcall Other(void*)
{
    return S;
}
HRESULT __stdcall NoBuffer(void*, UINT, DWORD, DWORD, DWORD, void** out, HANDLE*)
{
    *out = nullptr;
    return E_FAIL;
}
HRESULT __stdcall NoTexture(void*, UINT, UINT, UINT, DWORD, DWORD, DWORD, void** out, HANDLE*)
{
    *out = nullptr;
    return E_FAIL;
}
HRESULT __stdcall NoQuery(void*, DWORD, void** out)
{
    *out = nullptr;
    return E_FAIL;
}
template <size_t... S>
void Fill(void** table, std::index_sequence<S...>)
{
    ((table[S] = reinterpret_cast<void*>(&Other<static_cast<int>(S)>)), ...);
}
void* g_table[119];
void* g_filterTables[2][119];
struct FakeDevice {
    void** table;
};

void LoadIni(const char* text)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    harness::WriteFile(path, text);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

using SetFn = HRESULT(__stdcall*)(void*, DWORD, DWORD);
double TimeCalls(FakeDevice* d, SetFn fn, int calls)
{
    const double start = Now();
    for (int i = 0; i < calls; ++i) fn(d, 7, static_cast<DWORD>(i));
    return (Now() - start) * 1e9 / calls;
}

void CensusStubCost()
{
    LoadIni("[debug]\ncmdq_census=1\n");
    Fill(g_table, std::make_index_sequence<119>{});
    g_table[23] = reinterpret_cast<void*>(&NoTexture);
    g_table[26] = reinterpret_cast<void*>(&NoBuffer);
    g_table[27] = reinterpret_cast<void*>(&NoBuffer);
    g_table[57] = reinterpret_cast<void*>(&Nop);
    g_table[118] = reinterpret_cast<void*>(&NoQuery);
    FakeDevice device{g_table};
    constexpr int kCalls = 2000000;
    std::vector<double> direct, stub;
    // Through the table as a game calls, so that no call is inlined.
    SetFn volatile direct_ = reinterpret_cast<SetFn>(g_table[57]);
    for (int round = 0; round < 7; ++round) direct.push_back(TimeCalls(&device, direct_, kCalls));
    InstallCallCensus(&device);
    const auto through = reinterpret_cast<SetFn>(g_table[57]);
    for (int round = 0; round < 7; ++round) stub.push_back(TimeCalls(&device, through, kCalls));
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    DeleteFileA(path);
    const double d = *std::min_element(direct.begin(), direct.end());
    const double s = *std::min_element(stub.begin(), stub.end());
    printf("census stub: direct %.2f ns, through the stub %.2f ns (ratio %.2f), %s\n", d, s, s / d,
           IsCallCensusOn() ? "census on" : "CENSUS NOT ON");
}

double Least(FakeDevice* d, SetFn fn, bool sameValue)
{
    constexpr int kCalls = 1000000;
    double least = 1e300;
    for (int round = 0; round < 7; ++round) {
        const double start = Now();
        for (int i = 0; i < kCalls; ++i) fn(d, 7, sameValue ? 1u : static_cast<DWORD>(i));
        least = std::min(least, (Now() - start) * 1e9 / kCalls);
    }
    return least;
}

// A SetRenderState of a device class of our own, directly and through the filter's detour in
// modes 1 and 2: a new value each call (passed) and the same value (counted, or in mode 2
// skipped), on the main thread.
void FilterCallCost()
{
    LatchMainThreadId();
    for (auto& table : g_filterTables) {
        Fill(table, std::make_index_sequence<119>{});
        table[57] = reinterpret_cast<void*>(&Nop);
    }
    // Each class's slots hold methods of their own: the layout check wants them distinct.
    g_filterTables[1][0] = reinterpret_cast<void*>(&Other<1000>);
    FakeDevice one{g_filterTables[0]}, two{g_filterTables[1]};
    SetFn volatile direct_ = &Nop;
    const double direct = Least(&one, direct_, false);
    LoadIni("[debug]\nd3d_filter=1\n");
    InstallStateFilter(&one);
    const auto through1 = reinterpret_cast<SetFn>(g_filterTables[0][57]);
    const double passed1 = Least(&one, through1, false), counted1 = Least(&one, through1, true);
    LoadIni("[debug]\nd3d_filter=2\n");
    InstallStateFilter(&two);
    const auto through2 = reinterpret_cast<SetFn>(g_filterTables[1][57]);
    const double passed2 = Least(&two, through2, false), dropped2 = Least(&two, through2, true);
    printf("filtered SetRenderState: direct %.2f ns; mode 1 passed %.2f ns (%.2f), repeat counted %.2f ns (%.2f); "
           "mode 2 passed %.2f ns (%.2f), repeat skipped %.2f ns (%.2f)%s\n",
           direct, passed1, passed1 / direct, counted1, counted1 / direct, passed2, passed2 / direct, dropped2,
           dropped2 / direct, IsFilterDropping() ? "" : " FILTER NOT DROPPING");
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    Figures figures[3];
    for (int round = 0; round < rounds; ++round)
        for (int mode = 0; mode < 3; ++mode) {
            PlayMode(mode, true, figures[mode]);
            PlayMode(mode, false, figures[mode]);
        }
    if (rounds <= 0) {
        FilterCallCost();
        CensusStubCost();
        return 0;
    }
    printf("busy frame, %d draws, %d rounds of each mode in turn (medians over frames 6-40):\n", kDraws, rounds);
    printf("mode | busy calls made/frame | calls reaching the device/frame | saved against mode 0 | main thread in calls | per call | ratio | frame "
           "| ratio | frame 30 hash\n");
    const double baseCall = Median(figures[0].perCallUs), baseFrame = Median(figures[0].frameUs);
    for (int mode = 0; mode < 3; ++mode) {
        const Figures& f = figures[mode];
        const double made = Median(f.made), reached = Median(f.reached);
        printf("%d | %.0f | %.0f | %.0f | %.0f us | %.3f us | %.2f | %.0f us | %.2f | %s%s\n", mode, made, reached,
               Median(figures[0].reached) - reached, Median(f.callUs), Median(f.perCallUs), Median(f.perCallUs) / baseCall,
               Median(f.frameUs), Median(f.frameUs) / baseFrame, f.hash.c_str(),
               mode && f.hash == figures[0].hash ? " (as mode 0)" : mode ? " (DIFFERS)" : "");
    }
    FilterCallCost();
    CensusStubCost();
    return 0;
}
