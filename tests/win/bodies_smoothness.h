#pragma once
// How far each kind of drawn object is from an evenly moving one, in frames of motion, from a
// bodies session's record: the paced test and the benchmark share it.
//
// Each draw's position is turned into the simulated time it shows: the point along the chord
// between the two step samples it was drawn between (projected onto it), or for stepping the
// latest step's time. An evenly moving object shows simulated time trailing real time (the
// host's clock at the draw) by a constant; the best constant is fitted for each method, and the
// error is the rest, in units of one frame. Frames the machine held up by half a frame or more,
// and the eight after each, are measured by neither method.
#include <string>
#include <vector>

#include "bodies_session.h"

namespace bodysmooth {

struct Kind {
    const char* name;
    const char* kind;  // as the record names it
    int over;          // for arrows: over the first car (-1 any)
};
const std::vector<Kind>& Kinds();

struct Error {
    double rms = 0, worst = 0;
};

struct Result {
    Error stepped, interpolated;
    int frames = 0;  // measured
};

// From frame `settle` on.
Result Measure(const bodysession::Session& s, const Kind& kind, double fps, int settle);

}  // namespace bodysmooth
