#pragma once
// The stand-in host's own parts, shared between its source files.
#include <cstdint>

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
// A fault nothing handles is recorded ("fault": its code and address) and ends the process
// with its code, as a crash ends the game.
void RecordFaults();

// The world's camera, its target and the player's keys (world.cpp): its own options, then a
// call before each frame, in each step of WPM::Update, and after each frame.
void WorldOptions(int argc, char** argv);
void WorldBeforeFrame(int frame);
void WorldStep(uint32_t step, uint64_t simulatedMs);
void WorldAfterFrame(int frame);

// The level (level.cpp): its own options; the host's code changed as a different build would
// have it, before the video library loads; a call before each frame; the record of the level's
// sites once the frames are played.
void LevelOptions(int argc, char** argv);
void LevelPrepareHost();
void LevelBeforeFrame(int frame);
void LevelEnd();

// The outside mod launcher's hook library, loaded from the game folder when it is there, as
// the launcher injects it (launcher.cpp).
void LoadLauncherHooks(const char* folder);

// The elapsed whole ms of frame `frame` (from 0) when the host paces itself at `fps`; waits
// until the frame is due.
unsigned PacedFrameMs(double fps, int frame);
