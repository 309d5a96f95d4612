#pragma once
// The stand-in host's own parts, shared between its source files.
#include <cstddef>
#include <cstdint>
#include <string>

// Host-range symbols laid down in image.S (their addresses are the host's fixed ones when the
// image sits at 0x00400000).
extern "C" uint32_t host_code_begin;
extern "C" uint32_t host_slot_GetVersionExA;
extern "C" uint32_t host_slot_CoCreateInstance;
extern "C" uint8_t host_WPM_Update[];

// The stand-in's world: what the host's world-physics object holds for the tests.
struct HostWorld {
    uint32_t updates;      // calls of WPM::Update
    uint32_t prepares;     // calls of the helper WPM::Update calls first (+4, counted by host code)
    uint64_t simulatedMs;  // time the world was advanced by
};

// Called by WPM::Update with the world and the elapsed milliseconds it was given.
extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs);

// The machine-readable record of what the stand-in did and saw: one line per event, a tag
// followed by key=value fields. Every line reaches the file before the call returns, so the
// record is whole even when the process ends abruptly.
void RecordOpen(const char* path);
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The world's camera, its target and the player's keys (world.cpp): its own options, then a
// call before each frame, in each step of WPM::Update, and after each frame.
void WorldOptions(int argc, char** argv);
void WorldBeforeFrame(int frame);
void WorldStep(uint32_t step, uint64_t simulatedMs);
void WorldAfterFrame(int frame);

// The performance counter in ms: the time stamps of the record.
double NowMs();

// How many times veltra.log (in the game folder or its Veltra sub-folder) holds `text` now.
size_t LogCount(const std::string& text);
// How long the host waits at most for something the DLL does (--wait-deadline-ms).
unsigned WaitDeadlineMs();

// The elapsed whole ms of frame `frame` (from 0) when the host paces itself at `fps`; waits
// until the frame is due.
unsigned PacedFrameMs(double fps, int frame);
