// How long the start-up choice holds the host, against the host's own start: the stand-in host
// with its Direct3D 8 window, first without the DLL (its start to its first frame: the
// baseline), then with the DLL in three ways, in turn:
// - the extension remembered, with the defaults: the host waits in its GetVersionExA call for
//   the early installs and the Direct3D set-up it must not meet;
// - the same with [gfx] d3d_hooks = 0: nothing of Direct3D is set up;
// - the choice asked: the launcher window is answered with Enter as soon as it shows, and the
//   window's own time (the host's call less the hold after it, which the log gives) is not
//   counted.
// The hold is the host's own measure of its call. With the start-up trace in the log (a DLL
// that writes it), the hold's Direct3D steps are its InstallGfxEarlyHooks and PollGfxDummyPass
// rows. All in one run; a folder of another build's files is measured with VELTRA_TEST_BIN.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

enum class Kind { Plain, Remembered, NoDirect3D, Asked };
constexpr Kind kKinds[] = {Kind::Plain, Kind::Remembered, Kind::NoDirect3D, Kind::Asked};
constexpr int kKindCount = 4;

struct Start {
    double firstFrameMs = -1;  // the host's start to its first frame (the prompt's time taken out)
    double heldMs = -1;        // the host kept at its start-up call (after the prompt)
    double direct3dMs = -1;    // the Direct3D rows of the hold's trace, when the log has one
};

// The milliseconds of the first "name ms" of `name` in a trace line's text, or -1.
double TraceEntry(const std::string& line, const std::string& name)
{
    for (size_t at = line.find(name + " "); at != std::string::npos; at = line.find(name + " ", at + 1)) {
        if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '(') continue;
        return strtod(line.c_str() + at + name.size() + 1, nullptr);
    }
    return -1;
}

// Answers the launcher window with Enter (the first card, the extension) once it shows.
void AnswerLauncher(const std::atomic<bool>& hostDone)
{
    while (!hostDone) {
        HWND w = FindWindowA("VeltraLaunchPrompt", nullptr);
        if (w && IsWindowVisible(w)) {
            PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
            return;
        }
        Sleep(5);
    }
}

Start Run(Kind kind)
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = kind != Kind::Plain});
    std::string ini = "[debug]\nlog=1\n";
    if (kind != Kind::Asked) ini += harness::kStartWithVeltra;
    if (kind == Kind::NoDirect3D) ini += "[gfx]\nd3d_hooks=0\n";
    dir.Write("veltra.ini", ini);
    std::atomic<bool> hostDone{false};
    harness::RunResult run;
    std::thread host([&] {
        run = dir.RunHost("--frames 2 --render d3d8", 120000);
        hostDone = true;
    });
    if (kind == Kind::Asked) AnswerLauncher(hostDone);
    host.join();
    Start s;
    if (run.timedOut || run.exitCode != 0) return s;
    const auto events = rec::Parse(dir.HostRecord());
    const auto start = rec::First(events, "start");
    const auto frame = rec::First(events, "frame");
    if (!start || !frame || !start->Has("t_ms")) return s;
    s.firstFrameMs = strtod(frame->Get("t_ms").c_str(), nullptr) - strtod(start->Get("t_ms").c_str(), nullptr);
    if (kind == Kind::Plain) return s;
    const auto call = rec::First(events, "getversion");
    if (!call) return s;
    const double callMs = strtod(call->Get("held_ms").c_str(), nullptr);
    s.heldMs = callMs;
    for (const auto& line : rec::LogTexts(dir.Read("veltra.log"))) {
        unsigned long held = 0;
        if (sscanf(line.c_str(), "[launch] after the prompt the game was held %lu ms", &held) == 1) {
            // The window's own time is the call's less the hold after it.
            s.firstFrameMs -= callMs - static_cast<double>(held);
            s.heldMs = static_cast<double>(held);
        }
        if (line.rfind("[launch] start-up trace: the early installs took ", 0) == 0) {
            const double early = TraceEntry(line, "InstallGfxEarlyHooks"), pass = TraceEntry(line, "PollGfxDummyPass");
            s.direct3dMs = std::max(early, 0.0) + std::max(pass, 0.0);
        }
    }
    if (kind == Kind::Asked && s.heldMs == callMs) s.firstFrameMs = -1;  // no prompt seen
    return s;
}

const char* Name(Kind k)
{
    switch (k) {
    case Kind::Plain: return "without the DLL (baseline)";
    case Kind::Remembered: return "the extension remembered, defaults";
    case Kind::NoDirect3D: return "the extension remembered, d3d_hooks = 0";
    case Kind::Asked: return "asked at the prompt (its window not counted)";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    std::vector<double> first[kKindCount], held[kKindCount], direct3d[kKindCount];
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < kKindCount; ++k) {
            const Start s = Run(kKinds[k]);
            if (s.firstFrameMs < 0 || (kKinds[k] != Kind::Plain && s.heldMs < 0)) {
                printf("a session failed (%s)\n", Name(kKinds[k]));
                return 1;
            }
            first[k].push_back(s.firstFrameMs);
            held[k].push_back(s.heldMs);
            if (s.direct3dMs >= 0) direct3d[k].push_back(std::min(s.direct3dMs, s.heldMs));
        }
    }
    const double base = Median(first[0]);
    printf("The host's start to its first frame (Direct3D 8 window), median of %d runs\n", runs);
    printf("  %-52s %8.1f ms\n", Name(Kind::Plain), base);
    for (int k = 1; k < kKindCount; ++k) {
        const double f = Median(first[k]), h = Median(held[k]);
        printf("  %-52s %8.1f ms  %5.2f x\n", Name(kKinds[k]), f, f / base);
        printf("    %-50s %8.1f ms  %5.2f x\n", "of which held at the start-up call", h, h / base);
        if (!direct3d[k].empty()) {
            const double d = Median(direct3d[k]);
            printf("      %-48s %8.1f ms  %5.2f x\n", "the Direct3D set-up in the hold", d, d / base);
        }
    }
    return 0;
}
