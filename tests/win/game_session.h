#pragma once
// The stand-in's game played with the real DLL: a game folder of the test's own, a veltra.ini,
// the slot files the test puts there, and what came out (the host's record, veltra.log, the
// files afterwards). Shared by the Hard mode and autosave scenarios.
#include <string>
#include <vector>

#include "record.h"
#include "standin/host/save_format.h"
#include "win_harness.h"

namespace game {

// The log line the host waits for before its first frame: the install's last.
inline constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

struct Play {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    bool Logged(const std::string& line) const;
    int Count(const std::string& line) const;           // lines equal to it
    int CountStarting(const std::string& prefix) const; // lines that start with it
    bool Ended() const { return rec::First(events, "end").has_value(); }
};

// Runs the host in `dir` with veltra.ini = `ini` (logging on and the Direct3D hooks off are
// added), after waiting for the install, then `args`.
Play Run(const harness::GameDir& dir, const std::string& ini, const std::string& args, unsigned timeoutMs = 60000);

// What a slot file holds of the game saved in it.
struct Saved {
    uint32_t game = 0;
    float completion = -1;
    uint32_t playTime = 0;
};
// A slot file of the stand-in's format.
std::string SaveFile(const Saved& s);
// What a slot file holds; false when the stand-in would refuse it.
bool ReadSave(const std::string& file, Saved* out);

}  // namespace game
