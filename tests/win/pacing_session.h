#pragma once
// A session of the stand-in's level with loader pacing's keys: what the host's loader read from
// gYieldTime each frame and how long it held the main thread's mutex (its "yield" lines), the
// frame times and the zone loads, and the rules the expected quantum comes from, computed here:
// the typical frame (the lower quartile of the last 256 frames, in whole ms) and the share's law.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace pacing {

inline constexpr uint32_t kVanilla = 10000;
inline constexpr int kSweep[7] = {8, 12, 18, 25, 35, 50, 75};

// The [debug] keys of loader pacing.
struct Keys {
    int pct = 30;
    int us = 0;
    int minUs = 150;
    int sweep = 0;
    bool sqrtLaw = true;
};
std::string IniOf(const Keys& k);

struct Yield {
    uint32_t read = 0, held = 0, left = 0;
};

struct Session {
    game::Play play;
    std::vector<unsigned> frameMs;   // frame n at [n - 1]
    std::map<int, Yield> yields;     // by frame
    std::vector<int> loadsBy;        // zone loads done once frame n's loader had worked, at [n - 1]
    std::vector<std::string> trace;  // veltra_frames.csv
};

// The level starts at frame 1; `zoneFiles` are written (empty) into the game's art folder.
Session Play(const std::string& ini, const std::string& args, const std::vector<std::string>& zoneFiles = {});

// The typical frame after the frames played so far; 16 before the first.
double TypicalMs(const std::vector<unsigned>& played);
// The law: the share of sqrt(frame x 4167 us) (or of the frame), floored at min_us, capped at
// the vanilla quantum, truncated.
uint32_t Law(const Keys& k, int share, double frameMs);
// The share after that many zone loads: the sweep's row, or the key's share.
int ShareAt(const Keys& k, int loads);

// Every listed frame's loader read that value.
testing::AssertionResult ReadsAre(const Session& s, const std::map<int, uint32_t>& want);

}  // namespace pacing
