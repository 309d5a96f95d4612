// What the Direct3D 9 command queue saves the stand-in game's main thread, with the real DLL in
// the stand-in host under Wine (the Direct3D layer in its folder, whose CreateDevice takes the
// early hook that makes the device multithreaded): the busy frame (--scene busy), with the
// queue off and on in turn, in one run. From the stand-in's own record: the main thread's time
// per call of each method the frame makes, queued against direct, and overall per device call,
// the clock's own part in each timed call taken off; the frame's period (Present to Present)
// with no game work and with game work about as long as the frame's direct calls, and the
// per-call figures of both. Two frames: the busy frame whose Gets are all answered from the
// queue's shadow, and the same with the stream and index Gets and the frame's filter read-back,
// each of which drains the queue. Then, for each frame, one longer queued session whose
// `[cmdq]` report tells where the main thread waited: drains by cause, the frame throttle.
// Each figure is the median over the frames of a session (its first frames left out) or the
// mean per call over them, and the least of the sessions; brackets give the spread over
// sessions. Run on demand; it fails nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kFrames = 80;
constexpr int kSkipped = 10;  // the first frames: textures made, the queue not started yet
constexpr int kDraws = 200;
constexpr int kReportFrames = 1200;  // a queued session long enough for one 5 s report window

const char* const kKinds[] = {"Clear",        "BeginScene",     "EndScene",   "Present",  "SetRenderState",
                              "SetTransform", "SetTexture",     "SetStreamSource", "SetIndices", "SetFVF",
                              "DrawIndexedPrimitive", "GetRenderState", "GetTransform", "GetTexture",
                              "GetStreamSource", "GetIndices", "GetFVF", "Lock", "Unlock", "Issue"};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
constexpr int kDeviceKinds = 17;  // the first ones are the device's methods

struct Frame {
    const char* title;
    const char* args;
};
const Frame kFrameKinds[] = {
    {"the busy frame, every Get answered from the shadow", " --drain-gets 0 --read-states 0"},
    {"the busy frame with GetStreamSource, GetIndices and the filter read-back (drains)", ""},
};

struct Session {
    bool ok = false;
    std::map<std::string, double> usPerCall;  // by method, over the counted frames, the clock's part off
    double usPerDeviceCall = 0;
    double usPerDeviceCallButPresent = 0;  // Present apart: with the queue, its wake of a sleeping worker
    double periodUs = 0;  // median, Present to Present
    double callUs = 0;    // median of the frames' time in calls
    std::string log;
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Session Play(bool queue, const Frame& frame, int workUs, int frames = kFrames)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[gfx]\nwindowed_no_vsync=1\nanti_aliasing=0\n[debug]\nlog=1\nd3d_queue=") +
                                (queue ? "1" : "0") + "\n" + harness::kStartWithVeltra);
    Session s;
    if (!d3dlayer::AddTo(dir)) return s;
    const std::string args = "--render d3d9 --wait-window \"log:[gfx] d3d9 hooked \" --wait-deadline-ms 60000 "
                             "--scene busy --texture-every 0 --draws " + std::to_string(kDraws) + " --frames " +
                             std::to_string(frames) + " --work-us " + std::to_string(workUs) + frame.args;
    const auto run = d3dlayer::RunHost(dir, args, 200000);
    if (!run.started || run.timedOut || run.exitCode != 0) return s;
    s.log = dir.Read("veltra.log");
    const auto events = rec::Parse(dir.HostRecord());
    const auto busy = rec::WithTag(events, "busy"), us = rec::WithTag(events, "busy_us");
    if (busy.size() != static_cast<size_t>(frames) || us.size() != static_cast<size_t>(frames)) return s;
    if (queue && s.log.find("[cmdq] ON: render thread ") == std::string::npos) return s;
    std::map<std::string, double> time, calls;
    double deviceTime = 0, deviceCalls = 0, presentTime = 0, presents = 0;
    std::vector<double> periods, inCalls;
    for (int f = kSkipped; f < frames; ++f) {
        const double clock = strtod(busy[f].Get("clock_us").c_str(), nullptr);
        for (int k = 0; k < kKindCount; ++k) {
            const double n = static_cast<double>(busy[f].Num(kKinds[k]));
            const double t = strtod(us[f].Get(kKinds[k]).c_str(), nullptr) - clock * n;
            time[kKinds[k]] += t;
            calls[kKinds[k]] += n;
            if (k < kDeviceKinds) {
                deviceTime += t;
                deviceCalls += n;
            }
            if (!strcmp(kKinds[k], "Present")) {
                presentTime += t;
                presents += n;
            }
        }
        periods.push_back(strtod(busy[f].Get("period_us").c_str(), nullptr));
        // The query's polls are timed apart from the calls.
        const double timed = static_cast<double>(busy[f].Num("calls") - busy[f].Num("GetData"));
        inCalls.push_back(strtod(busy[f].Get("call_us").c_str(), nullptr) - clock * timed);
    }
    for (const auto& [kind, t] : time)
        if (calls[kind] > 0) s.usPerCall[kind] = t / calls[kind];
    s.usPerDeviceCall = deviceCalls > 0 ? deviceTime / deviceCalls : 0;
    s.usPerDeviceCallButPresent =
        deviceCalls > presents ? (deviceTime - presentTime) / (deviceCalls - presents) : 0;
    s.periodUs = Median(periods);
    s.callUs = Median(inCalls);
    s.ok = true;
    return s;
}

struct Figure {
    double least = 1e300, most = 0;
    void Add(double v)
    {
        least = std::min(least, v);
        most = std::max(most, v);
    }
};

// The figures of one frame and one amount of game work, queue off and on.
struct Side {
    std::map<std::string, Figure> perCall;
    Figure all, allButPresent, period, calls;
};

bool PlayRounds(const Frame& frame, int workUs, int rounds, Side out[2])
{
    for (int r = 0; r < rounds; ++r)
        for (int queue = 0; queue < 2; ++queue) {
            const Session s = Play(queue != 0, frame, workUs);
            if (!s.ok) {
                printf("a session failed (queue %s, %d us of work)\n", queue ? "on" : "off", workUs);
                return false;
            }
            for (const auto& [kind, us] : s.usPerCall) out[queue].perCall[kind].Add(us);
            out[queue].all.Add(s.usPerDeviceCall);
            out[queue].allButPresent.Add(s.usPerDeviceCallButPresent);
            out[queue].period.Add(s.periodUs);
            out[queue].calls.Add(s.callUs);
        }
    return true;
}

double Ratio(const Figure& queued, const Figure& direct)
{
    return direct.least > 0 ? queued.least / direct.least : 0.0;
}

void PrintRow(const char* name, const Figure& d, const Figure& q, const char* unit)
{
    printf("    %-21s direct %8.3f %s [%8.3f]  queued %8.3f %s [%8.3f]  ratio %.2f\n", name, d.least, unit, d.most,
           q.least, unit, q.most, Ratio(q, d));
}

void PrintSide(const char* heading, Side side[2])
{
    printf("  %s, main thread per call (least of the sessions [most]):\n", heading);
    for (const char* kind : kKinds)
        if (side[0].perCall.count(kind) && side[1].perCall.count(kind))
            PrintRow(kind, side[0].perCall[kind], side[1].perCall[kind], "us");
    PrintRow("every device call", side[0].all, side[1].all, "us");
    PrintRow("every one but Present", side[0].allButPresent, side[1].allButPresent, "us");
    printf("    frame period:         direct %8.0f us [%8.0f]  queued %8.0f us [%8.0f]  ratio %.2f\n",
           side[0].period.least, side[0].period.most, side[1].period.least, side[1].period.most,
           Ratio(side[1].period, side[0].period));
}

// The queue's report lines of the session's log: where the render thread waited.
void PrintReport(const std::string& log)
{
    size_t at = 0;
    int windows = 0;
    while ((at = log.find("[cmdq] ", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end;
        const bool summary = line.find(" frames (") != std::string::npos;
        if (summary && ++windows > 1) break;
        if (windows == 1 && (summary || line.rfind("[cmdq]   ", 0) == 0)) printf("    %s\n", line.c_str());
    }
    if (!windows) printf("    (no report window)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    printf("The stand-in's busy frame (%d indexed draws, %d frames a session, the first %d left out), %d sessions "
           "each, queue off and on in turn; the clock's own part in each timed call taken off\n",
           kDraws, kFrames, kSkipped, rounds);
    for (const Frame& frame : kFrameKinds) {
        printf("%s:\n", frame.title);
        Side none[2], work[2];
        if (!PlayRounds(frame, 0, rounds, none)) return 1;
        // Game work about as long as the frame's direct calls.
        const int workUs = static_cast<int>(none[0].calls.least);
        if (!PlayRounds(frame, workUs, rounds, work)) return 1;
        PrintSide("no game work", none);
        char heading[64];
        snprintf(heading, sizeof heading, "%d us of game work", workUs);
        PrintSide(heading, work);
        for (int w : {0, workUs}) {
            printf("  queued, %d us of game work, the report of a %d-frame session:\n", w, kReportFrames);
            const Session s = Play(true, frame, w, kReportFrames);
            PrintReport(s.log);
        }
    }
    return 0;
}
