#pragma once
// A scenario of the stand-in's rate-fix world (standin/host/car_world.cpp) with the real DLL: its
// record read into steps, cars and the world per step, grouped by the 60 Hz window each step
// starts in, and the log.
#include <map>
#include <string>
#include <vector>

#include "record.h"

namespace rfw {

struct Step {
    unsigned n, ms, t;  // t: the world's time before the step
};

struct Session {
    std::vector<Step> steps;
    std::map<unsigned, std::vector<rec::Event>> cars;  // by step: one line per car
    std::map<unsigned, rec::Event> world;              // by step
    std::vector<std::vector<unsigned>> windows;         // the steps of each 60 Hz window, in order
    std::vector<rec::Event> roofs, forces, sites, events;
    rec::Event tally;
    std::vector<std::string> log;
    std::string record;

    double Car(unsigned n, int car, const char* key) const;
    double World(unsigned n, const char* key) const;
    // A car's or the world's value after each window's last step.
    std::vector<double> CarAtWindowEnds(int car, const char* key) const;
    std::vector<double> WorldAtWindowEnds(const char* key) const;
    // A car's count summed over each window's steps.
    std::vector<double> CarPerWindow(int car, const char* key) const;
    std::vector<double> WorldPerWindow(const char* key) const;
    std::vector<std::string> RateFixLines() const;
    bool HasLine(const std::string& line) const;
    size_t LineCount(const std::string& line) const;
};

// The second of play: 60 frames of the 60 Hz pattern (17, 17, 16 ms), the world on, every frame
// after every installer is in.
extern const char kOneSecond[];
// Every sub-fix's key at 0 (the base part stays).
extern const char kEveryKeyOff[];

// Plays with `modeB` as the [modeB] section's lines and `args` after the scenario's own. `more`
// is added to veltra.ini; `launcher` puts the outside launcher's Hacks.dll in the game folder.
Session Play(const std::string& modeB, const std::string& args = "", const std::string& more = "",
             bool launcher = false, const std::string& frames = kOneSecond);

// The 60 Hz window a world time lies in.
unsigned WindowOf(unsigned t);

}  // namespace rfw
