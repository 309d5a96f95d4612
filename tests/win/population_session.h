#pragma once
// Sessions of the stand-in host's traffic and pedestrians with the real DLL: a veltra.ini, the
// stand-in's options after the wait for the install, and what came of it: the host's record
// (its levels, the cars and pedestrians out each frame, the bytes of every site), veltra.log
// and veltra.ini as the session left them.
#include <optional>
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace popsession {

// The summary line comes once every installer has run.
inline constexpr char kInstalled[] = "log:Mode B WPM::Update detour installed";
// The traffic lift is in: the level may be built with the lifted pool.
inline constexpr char kLifted[] = "log:[traffic] pool/cap installed";
// [debug] traffic_preset as Vanilla+, whose cars are [debug] traffic_max: the cap the lift raised
// the pool for. The presets go in after the lift; the level is built once this one is in force.
inline std::string VanillaPlus(int cars)
{
    return "log:[traffic] preset -> Vanilla+ (active=" + std::to_string(cars) + ", radius x1.30).";
}

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::string ini;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    bool Logged(const std::string& line) const;
    std::vector<std::string> Starting(const std::string& prefix) const;
    // The n-th level (from 0) as built, and the largest value of a "pop" field while it lasted.
    std::optional<rec::Event> Level(size_t n) const;
    long Peak(const std::string& field, size_t level = 0) const;
    long Last(const std::string& field, size_t level = 0) const;
    // The bytes of a site as the record shows them at a stage (start, end, or flow at a frame).
    std::string Site(const std::string& stage, const std::string& name, int frame = -1) const;
    // Faults the host recorded: none is a host that played on.
    size_t Faults() const { return Tagged("fault").size(); }
};

struct Scenario {
    std::string debug;  // lines of [debug]; the log is always on
    std::string args;   // the stand-in's
    std::string more;   // other sections of veltra.ini
    bool readOnlyIni = false;
    unsigned timeoutMs = 90000;
};

// Plays in a fresh folder, or in `dir` (whose veltra.ini is then left as it is when the
// scenario's texts are empty).
Session Play(const Scenario& s, const harness::GameDir* dir = nullptr);

// "--flow F:level --flow-wait F:SIGNAL" and the like.
std::string LevelAt(int frame, const std::string& waitFor = "");
std::string FrontAt(int frame, const std::string& waitFor = "");

}  // namespace popsession
