#pragma once
// The entity cost map's reports and traces: the window report (each window of
// [debug] ent_cost_report_secs, each level end, the final window at detach), the systems lines,
// the session summary, the comparison of slow and fast frames with the 20 worst, and the two
// CSV traces beside this DLL (veltra_entcost.csv, a row per object per window;
// veltra_costframes.csv, a row per frame). All of it on the main thread, and at detach.
//
// At detach a thread the system has already ended may hold the heap's or the C runtime's lock:
// nothing here allocates or goes through the runtime's file buffers. The rankings are fixed
// arrays, the CSV files are core/text_file's, with buffers taken once at their open.
#include <cstdint>

#include "world/entcost_core.h"

// What the reports read of the cost map; the cost map fills it for each call.
struct EntCostReportView {
    ObjectTable* live;
    SessionTable* session;
    SpanRecord* spans;           // kSpanCount of them
    CostTotals* window;
    CostTotals* sessionTotals;
    double tscMicros;
    double dispatchCostUs;
    uint32_t windowNumber;       // the report's number, from 1
    int level;                   // the level of the window's frames
    bool framePhase;
    const char* (*className)(int32_t index);
    void (*zoneName)(int index, char* out, int size);
    // the health line's counts
    uint64_t reusedPointers, nested, foreignThread, offThreadSpans;
    uint32_t spanStale, spanDeep;
    uint64_t spanDropped;
    int zones;
    uint32_t tagsUsed;
    bool tagsFull;
    // the plant, when set: its hash, its busy wait and its dispatches this window
    bool plant;
    uint64_t plantHash;
    double plantUs;
    uint32_t plantWindowDispatches;
};

// The window report titled "window", "level end" or "final window": the drawn rows into the
// zone and class totals, their CSV rows and the session table; the report's lines (with the
// draw gate's window line). The caller then zeroes the window and compacts the table.
void ReportEntCostWindow(const char* title, const EntCostReportView& v);
// The systems lines: "window" (the window's means and worst frames) or the session's.
void ReportEntCostSystems(const char* title, const EntCostReportView& v, bool session);
// One veltra_entcost.csv row of the row's window; from the window report and for a reused
// pointer's row before it is made anew.
void WriteEntCostCsvRow(const ObjectCostRow& row, uint32_t seconds, const EntCostReportView& v);

// One draw of the frame's draw list: its row (its identity as the draw left it) and its time.
struct SlowFrameDraw {
    const ObjectCostRow* row;
    uint64_t ticks;
};
// The frame into the slow or fast totals, its draws into the slow-frame table, and the frame
// among the 20 worst when it is.
void CollectSlowFrame(double frameMs, const double spanUs[kSpanCount], const float position[3], int level,
                      const SlowFrameDraw* draws, uint32_t drawCount, uint64_t dispatchTicks, double tscMicros,
                      double thresholdMs, bool listOverflowed);
// The slow-frame report at detach.
void ReportSlowFrames(double thresholdMs, const EntCostReportView& v);

// The frame's veltra_costframes.csv row, when the file is open.
struct CostFrameInputs {
    uint32_t frame;
    double ms;
    const float* position;
    int level;
    int cars, peds;
    const FrameCounts* counts;
    const double* spanUs;
    double tscMicros;
};
void WriteCostFramesCsvRow(const CostFrameInputs& in);
// Both files, on the first rendered frame with [debug] ent_cost, and the line that says how it went.
void OpenEntCostCsvFiles();
// The session summary: its lines when frames were measured, else the one line that says so.
void ReportEntCostSession(const EntCostReportView& v);
void CloseEntCostCsvFiles();

// The frame rows' sources outside world/ (the traffic's and the pedestrians' counts, the
// player's position), connected by app/. Unset: 0, 0 and no position.
struct EntCostFrameSources {
    int32_t (*trafficCount)();
    int32_t (*pedCount)();
    bool (*playerPosition)(float out[3]);
};
void SetEntCostFrameSources(const EntCostFrameSources& sources);
const EntCostFrameSources& GetEntCostFrameSources();
