#pragma once
// Frames through the fixed-step loop and the steps each one runs, worked out by hand from the
// 60 Hz cycle 17, 17, 16 and the 240 Hz cycle 4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4. One table for
// two layers: the loop's arithmetic natively, and the stand-in host with the real DLL, which
// plays the cases of one step rate and no forced length.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace stepcases {

struct Frame {
    uint32_t ms;
    bool use240;
    int32_t forcedMs;            // 0: the pattern's own lengths
    std::vector<int32_t> steps;  // what this frame runs, in order
};

struct Case {
    const char* name;
    std::vector<Frame> frames;
    double accumulatorAfterMs;  // what is left for later frames after the last one
};

inline void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// `count` entries of `cycle` from its `from`-th on, round and round.
inline std::vector<int32_t> Cycle(const std::vector<int32_t>& cycle, size_t from, size_t count)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(cycle[(from + i) % cycle.size()]);
    return out;
}

inline const std::vector<int32_t> k60 = {17, 17, 16};

inline const std::vector<Case> kCases = {
    {"At60HzAFrameOf50MsRunsTheWholeCycle", {{50, false, 0, {17, 17, 16}}, {50, false, 0, {17, 17, 16}}}, 0.0},
    // The kept 4 ms and the next 1 ms make the fourth entry, a 5 ms one; the next frame runs the
    // cycle to its end, with the eighth entry the other 5 ms one, and on from its start.
    {"At240HzAFrameOf16MsRunsThree4MsStepsAndKeeps4",
     {{16, true, 0, {4, 4, 4}}, {1, true, 0, {5}}, {45, true, 0, {4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}}},
     0.0},
    // 2,000 ms are 40 whole cycles, 120 steps: 50, 50 and 20 of them, nothing dropped.
    {"ABacklogOf2000MsRuns50StepsAFrameAndCarriesTheRest",
     {{2000, false, 0, Cycle(k60, 0, 50)}, {0, false, 0, Cycle(k60, 2, 50)}, {0, false, 0, Cycle(k60, 1, 20)},
      {0, false, 0, {}}},
     0.0},
    {"ZeroAndShortFramesRunNoStep",
     {{0, false, 0, {}}, {10, false, 0, {}}, {0, false, 0, {}}, {6, false, 0, {}}, {1, false, 0, {17}}},
     0.0},
    // Each switch starts the other cycle from its first entry: 60 Hz goes on with 17, not the 16
    // it was at, and 240 Hz with 4, not the 5 it was at.
    {"SwitchingRateRestartsTheCycle",
     {{34, false, 0, {17, 17}},
      {9, true, 0, {4, 4}},
      {7, true, 0, {4}},
      {17, false, 0, {17}},
      {1, true, 0, {4}}},
     1.0},
    // Forced steps leave the cycle where it was: after them it goes on with 17 and 16.
    {"AForcedLengthIsUsedForEveryStepAndLeavesTheCycleAlone",
     {{17, false, 0, {17}}, {16, false, 8, {8, 8}}, {33, false, 0, {17, 16}}},
     0.0},
};

// The stand-in host plays one step rate for a whole session ([modeB] rate) and forces no length.
inline bool PlayableInHost(const Case& c)
{
    for (const Frame& f : c.frames)
        if (f.forcedMs || f.use240 != c.frames.front().use240) return false;
    return true;
}

inline std::string FrameMsList(const Case& c)
{
    std::string out;
    for (const Frame& f : c.frames) out += (out.empty() ? "" : ",") + std::to_string(f.ms);
    return out;
}

}  // namespace stepcases
