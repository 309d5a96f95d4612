// How long the start-up choice holds the host, against the host's own start: the stand-in host
// with its Direct3D 8 window, first without the DLL (its start to its first frame: the
// baseline), then with the DLL and a remembered choice of the extension, where the host waits in
// its GetVersionExA call until the early installs and the Direct3D set-up are done. The hold is
// the host's own measure of that call; the Direct3D set-up's share is read from the log (from
// the set-up's first line to the held line), the rest is the early installs. All in one run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace {

double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The milliseconds of the day of a log line's "[hh:mm:ss.mmm] " stamp, or -1.
double StampMs(const std::string& line)
{
    unsigned h, m, s, ms;
    if (sscanf(line.c_str(), "[%u:%u:%u.%u]", &h, &m, &s, &ms) != 4) return -1;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

struct Start {
    double firstFrameMs = -1;  // the host's start to its first frame
    double heldMs = -1;        // the host's GetVersionExA call
    double direct3dMs = -1;    // the Direct3D set-up's share of the hold
};

Start Run(bool withDll)
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = withDll});
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kStartWithVeltra);
    const auto run = dir.RunHost("--frames 2 --render d3d8", 120000);
    Start s;
    if (run.timedOut || run.exitCode != 0) return s;
    const auto events = rec::Parse(dir.HostRecord());
    const auto start = rec::First(events, "start");
    const auto frame = rec::First(events, "frame");
    if (!start || !frame || !start->Has("t_ms")) return s;
    s.firstFrameMs = strtod(frame->Get("t_ms").c_str(), nullptr) - strtod(start->Get("t_ms").c_str(), nullptr);
    if (!withDll) return s;
    if (const auto call = rec::First(events, "getversion")) s.heldMs = strtod(call->Get("held_ms").c_str(), nullptr);
    double setUp = -1, held = -1;
    for (const auto& line : rec::Lines(dir.Read("veltra.log"))) {
        if (setUp < 0 && line.find("[gfx] armed") != std::string::npos) setUp = StampMs(line);
        if (line.find("[launch] the game was held") != std::string::npos) held = StampMs(line);
    }
    if (setUp >= 0 && held >= setUp) s.direct3dMs = held - setUp;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    std::vector<double> plain, withDll, held, direct3d;
    for (int i = 0; i < runs; ++i) {
        const Start a = Run(false), b = Run(true);
        if (a.firstFrameMs < 0 || b.firstFrameMs < 0 || b.heldMs < 0 || b.direct3dMs < 0) {
            printf("a session failed\n");
            return 1;
        }
        plain.push_back(a.firstFrameMs);
        withDll.push_back(b.firstFrameMs);
        held.push_back(b.heldMs);
        direct3d.push_back(std::min(b.direct3dMs, b.heldMs));
    }
    const double base = Median(plain), hold = Median(held), d3d = Median(direct3d);
    printf("The host's start to its first frame (Direct3D 8 window), median of %d runs\n", runs);
    printf("  %-52s %8.1f ms\n", "without the DLL (baseline)", base);
    printf("  %-52s %8.1f ms  %5.2f x\n", "with the DLL, the extension remembered", Median(withDll), Median(withDll) / base);
    printf("  %-52s %8.1f ms  %5.2f x\n", "of which held at the start-up call", hold, hold / base);
    printf("  %-52s %8.1f ms  %5.2f x\n", "  the early installs", hold - d3d, (hold - d3d) / base);
    printf("  %-52s %8.1f ms  %5.2f x\n", "  the Direct3D set-up", d3d, d3d / base);
    return 0;
}
