#pragma once
// A session of the stand-in host's draw phase with the real DLL: what each step left of every
// character, prop, car and mission arrow, what each draw drew and what the object held after
// it, the camera as in camera_session.h, and what the rules say each draw should have been.
//
// The oracle: a drawn object is its last two samples blended at the frame's phase spread over
// the steps between them. The samples are what the host's steps left (the stand-in's record),
// the phase is read off the camera the same frame drew (its position between the last two
// steps' camera positions), and the steps between the samples are those between the object's
// draws. Nothing comes from the DLL's own log.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "camera_session.h"

namespace bodysession {

using Floats = std::vector<float>;

struct Object {
    int id = -1;
    std::string kind;  // char, reflection, platform, prop, aprop, car, camcar, arrow
    uint32_t address = 0;
    int over = -1;  // an arrow's car
    int joints = 0;
    std::string bad;  // what is wrong with a bad object's pose or transform
};

// A character's pose: its joint count and the world matrices of its joints 0, middle and last.
struct Pose {
    int count = 0;
    Floats j0, jm, jl;
    const Floats& Joint(int which) const { return which == 0 ? j0 : which == 1 ? jm : jl; }
};

struct Step {
    Floats found, left;  // matrices (16) or an arrow's translation (3)
    Pose pose;           // characters
};

struct Draw {
    int frame = 0;
    uint32_t latestStep = 0;  // the latest step before the frame's draw
    Floats drawn;             // as the draw function saw it (props, cars, arrows)
    Floats after;             // what the object held once its draw returned
    Pose pose;                // characters, after the draw
    bool written = false;     // a character drawn otherwise than the host computed it
    float ortho = 0;
    bool regs = false;
    bool released = false;
};

struct Session {
    camsession::Session cam;
    std::map<int, Object> objects;
    std::map<int, std::map<uint32_t, Step>> steps;  // by object, by step
    std::map<int, std::vector<Draw>> draws;         // by object, in order
    std::map<int, float> phases;                    // by frame, where the camera fixes it
    std::map<int, double> drawPhaseMs;              // by frame: the host's clock as its draw phase began
    // By frame: how long after the host last ran before the DLL read its clock (the frame's
    // update call, or its last step's end) the draw phase began, in microseconds.
    std::map<int, double> drawAfterUs;
    std::map<uint32_t, double> simulatedMs;         // by step: the simulated time after it
    std::vector<rec::Event> events;
    const std::vector<std::string>& Log() const { return cam.log; }
    // The first object of a kind (and, for arrows, over which car: -2 any).
    const Object* First(const std::string& kind, int over = -2) const;
    const Step* StepOf(int id, uint32_t step) const;
};

Session Play(const std::string& debug, const std::string& sections, const std::string& args);

// What the rules say a draw of a transform (prop, car, the camera's car) should be.
struct Expected {
    bool blended = false;  // false: the object as the host holds it
    uint32_t from = 0;     // the steps of the two samples
    float w = 0;           // the spread phase
    float t[3] = {};
    bool rebuilt = false;  // rows rebuilt from the blended rotation
    double angleDeg = 0;   // about y, when rebuilt
};
// `frame` must have a phase. Draws of the same object before `draw` say when it was sampled.
Expected ExpectTransform(const Session& s, int id, size_t draw, bool rotation);
// The same for a character's joint (0, middle, last).
Expected ExpectJoint(const Session& s, int id, size_t draw, int which, bool rotation, bool* seeded);

// The angle about y of a host matrix (rows (c, 0, s), (0, 1, 0), (-s, 0, c), scaled or not).
double AngleY(const Floats& m);
double WrapDeg(double deg);
// The rotation rows' largest distance from unit and orthogonal.
double OrthoError(const Floats& m);
Floats ParseFloats(const std::string& text);

}  // namespace bodysession
