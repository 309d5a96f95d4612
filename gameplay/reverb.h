#pragma once
// The console reverb's thread: the send buffer on the game's DirectSound device, filled 40 ms
// ahead of its play cursor from the reverb of the game's clip voices (reverb_core.h).
#include <cstdint>

#include "gameplay/reverb_core.h"

// What the EAX emulation (eax.cpp) hands the reverb when the game first asks for its listener.
struct ReverbLink {
    void* device;  // the game's IDirectSound8
    // Its saved IDirectSound8::CreateSoundBuffer (device, description, out, outer).
    long(__stdcall* createSoundBuffer)(void* device, const void* desc, void** out, void* outer);
    void* (*savedMethod)(void* buffer, int method);
    ReverbSources sources;
};

// Reads [gameplay] console_reverb_level and console_reverb_even, once per process.
void LoadReverbSettings();
// Resets the state and starts the thread (above normal priority); false when it could not start.
bool StartReverbThread(const ReverbLink& link);
// Sets the stop flag; the thread ends after its pass. It is not waited for.
void StopReverbThread();
// The figures of the exit report.
struct ReverbFigures {
    uint32_t blocks, blocksOff, onOffChanges, underruns, mostVoices, dipsBridged, dropsFollowed;
    double micros;
};
ReverbFigures GetReverbFigures();
