#pragma once
// The prop census ([debug] prop_census): every object one of the host's five MarkCameraVisible
// loops hands WorldScene::IsSphereInCone is written once per run to veltra_props.csv beside
// this DLL, with its level, zone, list, class, uid, the radius the engine compares and its
// centre: the catalogue behind the prop-distance and hide lists. It rides on the prop-distance
// cone hook (its observer) and on the entity cost profiler (its first rendered frame starts
// it; its class and zone tables name the objects). The file is added to across runs.
#include <cstdint>

// The cone hook's saved registers (world/drawdist_core.h); the census reads them through its
// sources only.
struct ConeTestBlock;

// One cone test as the census needs it: the visible-list loop's list name (null for any other
// caller of the cone test), the object the loop is testing (0 when it could not be found), the
// address of the tested sphere's centre and the radius compared.
struct PropConeTest {
    const char* list;
    uint32_t object;
    uint32_t centre;
    float radius;
};
// What the census asks of the features it rides on, connected by the entity cost map at its
// install (diag/ includes none of them).
struct PropCensusSources {
    bool (*coneHookInstalled)();
    void (*setObserver)(void (*observer)(const ConeTestBlock* block));
    void (*readTest)(const ConeTestBlock* block, PropConeTest* out);
    int32_t (*classIndex)(uint32_t vtable);
    const char* (*className)(int32_t index);
    int (*taggedZone)(uint32_t object, uint64_t uid);
    void (*zoneName)(int index, char* out, int size);
    int (*level)();
};
void SetPropCensusSources(const PropCensusSources& sources);

// From the entity cost profiler's first rendered frame, with [debug] prop_census. Main thread.
void InstallPropCensus();
// The cone hook's observer: one test's saved registers. Main thread.
void PropCensusObserve(const ConeTestBlock* block);
// At detach, first of the entity cost report: the session line and the file closed.
void ClosePropCensus();

struct PropCensusReadings {
    bool open;
    uint32_t calls, rows;
};
void ReadPropCensus(PropCensusReadings* out);
