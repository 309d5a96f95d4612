#pragma once
// Sessions of the stand-in host's render fixes content with the real DLL: a veltra.ini, the
// stand-in's options (each session waits for the signal that its fix has decided, so that its
// outcome is known before the first frame), and what came of it: the host's record and
// veltra.log.
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace fixes {

struct Scenario {
    std::string gfx;     // lines of [gfx] (the Direct3D hooks are always off)
    std::string debug;   // lines of [debug] (the log is always on)
    std::string args;    // the stand-in's, after --frames
    std::string wait;    // the signal before the first frame ("log:TEXT" or "jump:ADDR")
    int frames = 2;
    bool render = false;  // --render d3d8, with the Direct3D hooks off
    std::vector<std::pair<std::string, std::string>> files;  // beside the game: name, bytes
    std::vector<std::string> binFiles;                        // the build's files copied beside it
};

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<rec::Event> Tagged(const std::string& tag) const { return rec::WithTag(events, tag); }
    bool Logged(const std::string& line) const;
    size_t Count(const std::string& line) const;
    std::vector<std::string> Starting(const std::string& prefix) const;
    // The event of a tag whose fields hold every one given.
    std::vector<rec::Event> Matching(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& fields) const;
};

Session Play(const Scenario& s);
// A session of these settings and options, waiting for `wait`.
Session Play(const std::string& gfx, const std::string& debug, const std::string& wait, const std::string& args,
             int frames = 2, bool render = false);

}  // namespace fixes
