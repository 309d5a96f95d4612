#pragma once
// The profiler's state shared by its two Windows files (carcost.cpp: hooks, roster, tick;
// carcost_report.cpp: report and files). Main thread, but for the detours, which run on the
// thread that draws.
#include <cstdint>

#include "diag/carcost.h"
#include "diag/carcost_core.h"

struct CarCostState {
    bool installed = false;
    volatile bool armed = false;
    bool split = false;
    bool envBlend = false;
    double usPerTick = 0;
    double pairCostUs = 0;
    double cyclesPerUs = 0;  // 0: not measured
    uint32_t retailSlot = 0;
    uint32_t renderThread = 0;
    uint32_t secondThreadCalls = 0;
    volatile long inside = 0;
    unsigned long runFrames = 0;
    double frameRenderUs = 0, frameUpdateUs = 0, lastFrameUpdateUs = 0;
    uint32_t windowFrames = 0;
    double windowRenderUs = 0, windowUpdateUs = 0, windowSceneUs = 0, windowWpmUs = 0, windowFrameMs = 0;
    uint32_t renderViolations = 0, updateViolations = 0;
    double unattributedRenderUs = 0, unattributedUpdateUs = 0;
    uint32_t unattributedRenderCalls = 0, unattributedUpdateCalls = 0, unattributedGeometryCalls = 0;
    uint32_t emptyFrames = 0;
    bool emptyLogged = false;
    bool tableFullLogged = false;
    uint32_t lastReportTick = 0;
    bool reportStamped = false;
    CarModelTable models;
    CarRoster roster, cache;
    CarCostSources sources{};
};

CarCostState& CarCostGlobals();

// carcost_report.cpp
void OpenCarCostFiles(bool carsFile);
void ReportCarCostWindow(const char* label);
// The spawn tracker's frame, from the tick: the ring, the scan of the traffic pool, the trackers.
void CarCostTickSpawns(float frameMs, double sceneUs, double wpmUs);
// A level change: the scan no longer primed, every tracker stopped.
void ResetSpawnTrack();
