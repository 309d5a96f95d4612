#pragma once
// How far each kind of drawn object is from an evenly moving one, in frames of motion, from a
// bodies session's record of paced frames: the paced test and the benchmark share it.
//
// Each draw's position is turned into the simulated time it shows: the point along the chord
// between the two step samples it was drawn between (projected onto it), or for stepping the
// latest step's time. An evenly moving object shows simulated time trailing real time (the
// host's performance counter right after the update that set the frame up, where the DLL read
// its own) by a lag that changes only slowly (the render clock takes up a change of pace over
// many frames); the lag is fitted for each method over the 31 measured frames around each, and
// the error is the rest, in units of one frame: the judder a player sees. Frames whose real time
// the machine did not keep to the host's own measure (the render clock pulls or snaps then) and
// the ten after each are measured by neither method; nor are frames the machine held up between
// the host's last work before the DLL read its clock and the draw (the record's after_us) by
// more than a kept frame may be off, beyond the session's usual stretch there: the real time
// the draw records is then not the one the DLL drew for, whatever the pace of the frames.
#include <vector>

#include "bodies_session.h"

namespace bodysmooth {

struct Kind {
    const char* name;
    const char* kind;  // as the record names it
};
const std::vector<Kind>& Kinds();

struct Error {
    // worst: the worst frame of a stretch of 60 measured frames (the median stretch's when the
    // sample holds two or more), so that it does not grow with the sample's length.
    double rms = 0, worst = 0;
};

struct Result {
    Error stepped, interpolated;
    int frames = 0;  // measured
    // Frames kept to the pace but left out all the same: the machine held the host up between
    // where it last ran before the DLL read its clock and its draw, by more than a kept frame
    // may be off, so what the frame showed cannot be told from when it was drawn.
    int heldUp = 0;
};

// From frame `settle` on; of the frames kept to the pace, only those whose own interval is
// within `keptWithinMs` of the host's measure (1 ms, as the keeping itself, unless narrower).
Result Measure(const bodysession::Session& s, const Kind& kind, double fps, int settle, double keptWithinMs = 1.0);

}  // namespace bodysmooth
