#pragma once
// A level of the stand-in host played with the real DLL: a game folder of the test's own with
// its veltra.ini, the lists the test puts beside it and the zone files of the level in its art
// folder (each holding entities the stand-in's WorldScene draws while the file is resident),
// the host's command line after the wait for the install, and what came out: the host's
// record, veltra.log and the files the test reads back. Shared by the draw gate, the prop
// rules and the entity cost reports.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace zone {

// The log line the host waits for before its first frame: the install's last.
inline constexpr char kInstalled[] = "Mode B WPM::Update detour installed";

// The uid the stand-in gives an entity of a zone file: its name's hash.
std::string Uid(const std::string& name);

// One entity of a zone file: its name and what follows its uid on its line (its sphere, ...).
struct Entity {
    std::string name;
    std::string shape;

    Entity(const char* n) : name(n) {}
    Entity(std::string n, std::string s = "") : name(std::move(n)), shape(std::move(s)) {}
    Entity(const std::pair<std::string, std::string>& p) : name(p.first), shape(p.second) {}
};

struct ZoneFile {
    std::string name;             // in the art folder, without ".p3d"
    std::vector<Entity> drawn;    // the entities the scene draws
};

struct Scenario {
    std::string debug;  // lines of [debug]; the log is always on, the Direct3D hooks off
    std::vector<std::pair<std::string, std::string>> files;  // written beside the game: name, text
    std::vector<ZoneFile> zones;
    bool launcher = false;  // the outside launcher's Hacks.dll is in the game folder
    std::string before;     // the host's options before the wait for the install
    std::string after;      // and after it
    unsigned timeoutMs = 90000;
    std::string held;                  // a file another program holds open while the host plays
    std::vector<std::string> readBack; // files of the game folder read after the session
};

struct Played {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::map<std::string, std::string> files;  // the read-back files, by name

    bool Logged(const std::string& line) const;
    int CountStarting(const std::string& prefix) const;  // lines that start with it
};

// Plays the scenario; a session that did not start, timed out, exited with other than 0 or
// recorded a fault fails the test.
Played Play(const Scenario& s);
// The same in a game folder the test keeps, so that a run finds the files of the one before it
// (the log of that one removed first: the waits are for this run's lines).
Played Play(const harness::GameDir& dir, const Scenario& s);

}  // namespace zone
