// What the Direct3D 9 command queue saves the stand-in game's main thread, with the real DLL in
// the stand-in host under Wine (the Direct3D layer in its folder, whose CreateDevice takes the
// early hook that makes the device multithreaded): the busy frame (--scene busy), with the
// queue off and on in turn, in one run. From the stand-in's own record: the main thread's time
// per call of each method the frame makes, queued against direct, and overall per device call;
// the frame's time with no game work and with game work about as long as the frame's direct calls.
// Each figure is the median over the frames of a session (its first frames left out) and the
// least of the sessions; brackets give the spread over sessions. Run on demand; it fails nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

const char* const kKinds[] = {"Clear",        "BeginScene",     "EndScene",   "Present",  "SetRenderState",
                              "SetTransform", "SetTexture",     "SetStreamSource", "SetIndices", "SetFVF",
                              "DrawIndexedPrimitive", "GetRenderState", "GetTransform", "GetTexture",
                              "GetStreamSource", "GetIndices", "GetFVF", "Lock", "Unlock", "Issue"};
constexpr int kDeviceKinds = 17;  // the first ones are the device's methods

struct Session {
    bool ok = false;
    std::map<std::string, double> usPerCall;  // by method, over the counted frames
    double usPerDeviceCall = 0;
    double frameUs = 0;  // median
    double callUs = 0;   // median of the frames' time in calls
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Session Play(bool queue, int workUs)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[gfx]\nwindowed_no_vsync=1\nanti_aliasing=0\n[debug]\nlog=1\nd3d_queue=") +
                                (queue ? "1" : "0") + "\n" + harness::kStartWithVeltra);
    Session s;
    if (!d3dlayer::AddTo(dir)) return s;
    const std::string args = "--render d3d9 --wait-window \"log:[gfx] d3d9 hooked \" --wait-deadline-ms 60000 "
                             "--scene busy --texture-every 0 --draws " + std::to_string(kDraws) + " --frames " +
                             std::to_string(kFrames) + " --work-us " + std::to_string(workUs);
    const auto run = d3dlayer::RunHost(dir, args, 200000);
    if (!run.started || run.timedOut || run.exitCode != 0) return s;
    const auto events = rec::Parse(dir.HostRecord());
    const auto busy = rec::WithTag(events, "busy"), us = rec::WithTag(events, "busy_us");
    if (busy.size() != kFrames || us.size() != kFrames) return s;
    if (queue && dir.Read("veltra.log").find("[cmdq] ON: render thread ") == std::string::npos) return s;
    std::map<std::string, double> time, calls;
    double deviceTime = 0, deviceCalls = 0;
    std::vector<double> frames, inCalls;
    for (int f = kSkipped; f < kFrames; ++f) {
        for (int k = 0; k < static_cast<int>(sizeof kKinds / sizeof kKinds[0]); ++k) {
            const double t = strtod(us[f].Get(kKinds[k]).c_str(), nullptr);
            const double n = static_cast<double>(busy[f].Num(kKinds[k]));
            time[kKinds[k]] += t;
            calls[kKinds[k]] += n;
            if (k < kDeviceKinds) {
                deviceTime += t;
                deviceCalls += n;
            }
        }
        frames.push_back(strtod(busy[f].Get("frame_us").c_str(), nullptr));
        inCalls.push_back(strtod(busy[f].Get("call_us").c_str(), nullptr));
    }
    for (const auto& [kind, t] : time) s.usPerCall[kind] = calls[kind] > 0 ? t / calls[kind] : 0;
    s.usPerDeviceCall = deviceCalls > 0 ? deviceTime / deviceCalls : 0;
    s.frameUs = Median(frames);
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

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    printf("The stand-in's busy frame (%d indexed draws, %d frames a session, the first %d left out), %d sessions "
           "each, queue off and on in turn\n",
           kDraws, kFrames, kSkipped, rounds);
    std::map<std::string, Figure> direct, queued;
    Figure directAll, queuedAll, directFrame, queuedFrame, directCalls;
    for (int r = 0; r < rounds; ++r) {
        for (bool queue : {false, true}) {
            const Session s = Play(queue, 0);
            if (!s.ok) {
                printf("a session failed (queue %s)\n", queue ? "on" : "off");
                return 1;
            }
            for (const auto& [kind, us] : s.usPerCall) (queue ? queued : direct)[kind].Add(us);
            (queue ? queuedAll : directAll).Add(s.usPerDeviceCall);
            (queue ? queuedFrame : directFrame).Add(s.frameUs);
            if (!queue) directCalls.Add(s.callUs);
        }
    }
    printf("main thread per call, queued against direct (least of the sessions [most]):\n");
    for (const char* kind : kKinds)
        printf("  %-21s direct %8.3f us [%8.3f]  queued %8.3f us [%8.3f]  ratio %.2f\n", kind, direct[kind].least,
               direct[kind].most, queued[kind].least, queued[kind].most,
               direct[kind].least > 0 ? queued[kind].least / direct[kind].least : 0.0);
    printf("  %-21s direct %8.3f us [%8.3f]  queued %8.3f us [%8.3f]  ratio %.2f (goal: at most 0.3)\n",
           "every device call", directAll.least, directAll.most, queuedAll.least, queuedAll.most,
           queuedAll.least / directAll.least);
    // Game work about as long as the frame's direct calls.
    const int work = static_cast<int>(directCalls.least);
    Figure directWork, queuedWork;
    for (int r = 0; r < rounds; ++r)
        for (bool queue : {false, true}) {
            const Session s = Play(queue, work);
            if (!s.ok) {
                printf("a session failed (queue %s, work)\n", queue ? "on" : "off");
                return 1;
            }
            (queue ? queuedWork : directWork).Add(s.frameUs);
        }
    printf("frame, no game work:        direct %8.0f us [%8.0f]  queued %8.0f us [%8.0f]  ratio %.2f\n",
           directFrame.least, directFrame.most, queuedFrame.least, queuedFrame.most,
           queuedFrame.least / directFrame.least);
    printf("frame, %6d us of work:    direct %8.0f us [%8.0f]  queued %8.0f us [%8.0f]  ratio %.2f\n", work,
           directWork.least, directWork.most, queuedWork.least, queuedWork.most, queuedWork.least / directWork.least);
    return 0;
}
