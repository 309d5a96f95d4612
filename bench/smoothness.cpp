// How smoothly drawn motion follows real time: frame-time traces go through the scheduler's
// core with a camera that moves at constant speed in simulation time, and the drawn position
// is compared with the ideal continuous path. Printed beside two baselines from the same run:
// stepping without interpolation, and interpolation from the raw, unsmoothed accumulator.
//
// Error is in units of one frame's motion: 1.0 means the drawn camera is a whole frame's travel
// away from where an evenly moving one would be. The even path each method is compared with
// trails real time by the constant that fits that method best, and that lag is printed beside
// its error: interpolating between the last two steps draws a whole step behind real time,
// where stepping is half a step behind on average, the price of its smoothness.
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/scheduler_core.h"

namespace {

enum class Method { Stepped, RawAccumulator, SmoothedClock };

struct Result {
    double rms, worst;
    double lagMs;  // how far the fitted even path trails real time
};

// Real frame durations in ms (doubles, as the counter sees them).
using Trace = std::vector<double>;

Trace Steady(double hz, int frames)
{
    return Trace(static_cast<size_t>(frames), 1000.0 / hz);
}

Trace Jittered(double hz, double jitterMs, int frames)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> d(-jitterMs, jitterMs);
    Trace t;
    double due = 0, shown = 0;
    for (int i = 0; i < frames; ++i) {
        due += 1000.0 / hz;
        double at = due + d(rng);
        if (at < shown) at = shown;
        t.push_back(at - shown);
        shown = at;
    }
    return t;
}

Trace Stall(double hz, int frames, int at, double stallMs)
{
    Trace t = Steady(hz, frames);
    t[static_cast<size_t>(at)] = stallMs;
    return t;
}

Result Run(const Trace& trace, bool use240, Method method, int skipFrames)
{
    StepLoop loop;
    RenderClock clock;
    const double startMs = 1000.0;  // the counter does not start at zero
    double realMs = startMs;
    long long hostMsShown = static_cast<long long>(realMs);
    double prevPos = 0, latestPos = 0;
    std::vector<double> offsets, frameMs;
    std::vector<double> drawn, real;
    for (size_t i = 0; i < trace.size(); ++i) {
        realMs += trace[i];
        // the host measures its frame in whole ms
        const long long hostNow = static_cast<long long>(realMs);
        const uint32_t elapsed = static_cast<uint32_t>(hostNow - hostMsShown);
        hostMsShown = hostNow;
        StepLoopBeginFrame(loop, elapsed, use240, 0);
        while (int32_t len = StepLoopNext(loop)) {
            prevPos = latestPos;
            latestPos = loop.simulationMs;  // the camera moves one unit per simulated ms
            StepLoopEndStep(loop, len);
        }
        const double nominal = NominalStepMs(use240, 0);
        double pos = latestPos;
        if (method != Method::Stepped) {
            const double acc = method == Method::SmoothedClock
                                   ? RenderClockAdvance(clock, elapsed, true, realMs, nominal, loop.accumulatorMs)
                                   : loop.accumulatorMs;
            const double phase = RenderPhase(acc, nominal, loop.lastStepMs);
            pos = prevPos + (latestPos - prevPos) * phase;
        }
        if (static_cast<int>(i) < skipFrames) continue;
        drawn.push_back(pos);
        real.push_back(realMs - startMs);
        frameMs.push_back(trace[i]);
    }
    // The ideal path trails real time by a constant; take the best constant.
    double lag = 0, meanFrame = 0;
    for (size_t i = 0; i < drawn.size(); ++i) lag += real[i] - drawn[i], meanFrame += frameMs[i];
    lag /= static_cast<double>(drawn.size());
    meanFrame /= static_cast<double>(drawn.size());
    double sum = 0, worst = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const double e = (drawn[i] - (real[i] - lag)) / meanFrame;
        sum += e * e;
        worst = std::fmax(worst, std::fabs(e));
    }
    return {std::sqrt(sum / static_cast<double>(drawn.size())), worst, lag};
}

}  // namespace

int main()
{
    struct Case {
        const char* name;
        Trace trace;
    };
    const Case cases[] = {
        {"steady 144 Hz", Steady(144, 2000)},
        {"steady 240 Hz", Steady(240, 2000)},
        {"60 Hz, vsync jitter +-0.5 ms", Jittered(60, 0.5, 2000)},
        {"59.94 Hz", Steady(59.94, 2000)},
        {"60 Hz with a 2 s stall", Stall(60, 600, 300, 2000.0)},
    };
    printf("Drawn camera position against the ideal path, in frames of motion (RMS / worst), and the lag behind\n"
           "real time that fits each method best\n");
    printf("%-32s %-6s %27s %27s %27s\n", "trace", "rate", "no interpolation", "raw accumulator", "smoothed clock");
    for (const auto& c : cases) {
        for (bool use240 : {false, true}) {
            Result r[3];
            int m = 0;
            for (Method method : {Method::Stepped, Method::RawAccumulator, Method::SmoothedClock})
                r[m++] = Run(c.trace, use240, method, 120);
            printf("%-32s %-6s", c.name, use240 ? "240 Hz" : "60 Hz");
            for (const Result& one : r) printf(" %7.3f / %7.3f @ %5.1f ms", one.rms, one.worst, one.lagMs);
            printf("\n");
        }
    }
    return 0;
}
