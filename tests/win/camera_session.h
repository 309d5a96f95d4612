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

// One frame as the host played it: its elapsed time, the steps its update ran, and the host's
// clock just before the update, at the end of the update's last step (the start when it ran
// none) and when it drew the frame after the update.
struct Frame {
    int frame;
    unsigned ms;
    std::vector<unsigned> steps;
    double startMs, lastStepMs, drawnMs;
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
    std::vector<Frame> frames;
    bool use240 = false;                // [modeB] rate=240
    std::optional<rec::Event> wpmSite;  // the site as the host found it before its first frame
    std::optional<rec::Event> built;
    std::vector<std::string> log;
    bool haveCsv = false;
    std::vector<CsvRow> csv;
    std::string csvHeader;
    bool haveShadowCsv = false;
    std::string shadowCsv;  // veltra_shadow.csv as the run left it
    const Draw* DrawOf(int frame) const;
    const Step* StepNumbered(uint32_t step) const;
    const CsvRow* FrameRow(uint32_t step) const;  // the 'F' row drawn after that step
    // The render phase of frame `frame` by the render clock's rules, worked out from the host's
    // own frame times; nullopt where those times leave the clock's state open (below).
    std::optional<float> PhaseOf(int frame) const;
    std::vector<std::optional<float>> phases;  // by frame, from 1 at index 0
};

// The render clock, from the host's side: the DLL reads the counter once per frame, after the
// update's last step and before the host draws. Frames that follow at once
// advance that counter by far less than their elapsed time, so the clock must snap each frame
// and the phase is fixed: 1 + (accumulator - nominal step) / latest step, clamped to
// -0.25..1.25. A frame the machine held up long enough that the clock may instead have pulled
// or drifted leaves its phase, and possibly the next ones', open.
std::vector<std::optional<float>> ClockPhases(const std::vector<Frame>& frames, bool use240);

// Frames of which the first runs no step and each later one exactly one step of the 60 Hz
// pattern, always leaving 8 ms behind: about half a step, so the phase is well inside 0..1.
std::string OneStepFrames(int frames);

// Plays the host with veltra.ini made of `debug` (keys of [debug], the log always on) and
// `sections` (whole sections), the stand-in's arguments `args`. Unless `args` has waits of its
// own, the host holds its first frame until the detour's jump is at the site and the install's
// last line is in the log.
Session Play(const std::string& debug, const std::string& sections, const std::string& args);

// Field-by-field equality of floats as the record printed them (exact), or within `tolerance`.
bool Near(float a, float b, float tolerance);
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace camsession
