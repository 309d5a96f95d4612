#pragma once
// A session of the stand-in host's camera world with the real DLL: what the host's camera was
// after each step and as each frame drew it, veltra.log and veltra_cam.csv.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record.h"

namespace camsession {

// position, target, up
struct Pose {
    float v[9];
    float X() const { return v[0]; }
};

// One world step: the active camera as the step found it and as it left it.
struct Step {
    uint32_t step;
    uint32_t camera, enteredCamera;
    float in[6];  // position and target found on entry
    float inFov;
    Pose out;     // up is always (0, 1, 0)
    float fov;
    float car[3];
    float inViewFactor, viewFactor;  // the first view value, on entry and as the step left it
};

// One frame as the host draws it.
struct Draw {
    int frame;
    uint32_t camera;
    Pose pose;
    float fov, aspect, viewFactor;
    unsigned flag;
    int lastStep;  // index into steps of the latest step before the draw; -1 for none
};

struct CsvRow {
    char kind;
    uint32_t step;
    bool hasPhase;
    float phase;
    uint32_t camera;
    float position[3], target[3];
};

struct Session {
    std::vector<rec::Event> events;
    std::vector<Step> steps;
    std::vector<Draw> draws;
    std::optional<rec::Event> built;
    std::vector<std::string> log;
    bool haveCsv = false;
    std::vector<CsvRow> csv;
    std::string csvHeader;
    const Draw* DrawOf(int frame) const;
    const Step* StepNumbered(uint32_t step) const;
    const CsvRow* FrameRow(uint32_t step) const;  // the 'F' row drawn after that step
};

// Frames of which the first runs no step and each later one exactly one step of the 60 Hz
// pattern, always leaving 8 ms behind: about half a step, so the phase is well inside 0..1.
std::string OneStepFrames(int frames);

// Plays the host with veltra.ini made of `debug` (keys of [debug], the log always on) and
// `sections` (whole sections), the stand-in's arguments `args` after a start-up pause.
Session Play(const std::string& debug, const std::string& sections, const std::string& args);

// Field-by-field equality of floats as the record printed them (exact), or within `tolerance`.
bool Near(float a, float b, float tolerance);
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace camsession
