#pragma once
// The limits census ([debug] limits_census, off by default): how full twenty of the host's
// fixed-size pools and lists get against their capacities, a warning the first time one reaches
// its capacity, new peaks near it, the collision slots per level, the map icons by type, the car
// sounds' volume against the mixer's ducking situations, and how often each kind of dialogue
// event reaches the host's dialogue system; the table of the run at exit. It only reads host
// memory. Tag [limits] (and [volume] for the volume lines).
#include <cstdint>

// What the census reads of other features: the raised capacities and their refusal counters,
// the world-physics object, the traffic sound slots' host manager, the pedestrians and traffic
// cars out. The composition root connects them before the installer runs (the features they
// belong to stand above this folder); a missing one reads as absent or 0.
struct LimitsSources {
    bool (*clipGateRaised)();
    unsigned (*clipSoundLimit)();
    unsigned (*clipSoundsRefused)();
    unsigned (*triggerVolumesRefused)();
    unsigned (*coinPoolSize)();
    unsigned (*deletionListSize)();
    bool (*intersectionCapOn)();
    unsigned (*intersectionLimit)();
    unsigned (*intersectionPeak)();
    unsigned (*intersectionsRefused)();
    bool (*soundGroupWatchOn)();
    unsigned (*fullestSoundGroup)();
    unsigned (*soundsRefusedByGroups)();
    unsigned (*loadingQueueCapacity)();
    void* (*worldPhysics)();
    uint32_t (*soundPlayerManager)();
    int32_t (*activePeds)();
    int32_t (*trafficCount)();
};
void SetLimitsSources(const LimitsSources& sources);

// Install step `Limits`: reads the key; true when the census is on.
bool InstallLimits();
// Per frame, main thread: one sample.
void TickLimits();
// Service thread, every pass: the two host queues that change between frames.
void LimitsPollService();
// From the dialogue capture, first for every dialogue event the host handles. Main thread.
void LimitsNoteDialogEvent(uint32_t event);
// At DLL detach.
void ReportLimits();
