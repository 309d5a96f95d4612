#pragma once
// The frame-time detector and the scheduler's periodic lines, without Windows: the frame's
// time and the readings of other features arrive as arguments, the lines leave through a sink.
#include <cstdint>

class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Line(const char* text) = 0;
};

// What the detector reads of other features; each reading is taken only when a line needs it.
class HitchReadings {
public:
    virtual ~HitchReadings() = default;
    virtual long ZoneLoads() = 0;
    // The streaming counters since the last call, zeroed as they are read: entity chunks,
    // AddGuts calls, world-sphere activations, zone-file requests.
    virtual void TakeStreaming(long out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }
    virtual long TextureCreations() = 0;
    virtual long BufferCreations() = 0;
    // Microseconds spent creating those buffers since the count started.
    virtual double BufferCreateMicros() { return 0; }
    virtual int TrafficCount() = 0;
    virtual int PedCount() = 0;
    // The action-button table's entries in use, -1 without a table.
    virtual int ActionSlotsUsed() { return 0; }
    // The loader's share of the frame in percent that its pacing used last (0: none).
    virtual int LoaderYieldPctInForce() { return 0; }
    // KB committed, decommitted and released since the last call, zeroed as they are read.
    virtual void TakeVaTotals(long out[3]) { out[0] = out[1] = out[2] = 0; }
};

struct HitchDetector {
    uint32_t thresholdMs = 0;  // 0: off
    bool loadProfile = false;
    // the current run of slow frames
    bool inRun = false;
    uint32_t runCount = 0;
    double runTotalMs = 0;
    double runWorstMs = 0;
    long runStreaming[4] = {};
    // baselines of the "+" figures
    long baseLoads = 0, baseTextures = 0, baseBuffers = 0;
    // since start
    uint32_t totalHitches = 0;
    double totalLostMs = 0;
    // the status line's window
    double windowWorstMs = 0;
    double windowSumMs = 0;
    uint32_t windowCount = 0;
    uint32_t windowHitches = 0;
    long windowBaseLoads = 0, windowBaseTextures = 0;
};

struct HitchFrame {
    double frameMs;
    uint32_t frameCounter;
    long streaming[4];   // chunks, guts, world-sphere activations, zone-file requests (0 without load profile)
    long buffersThisFrame;
    double bufferMicrosThisFrame;
};

// One timed frame (not the first). Logs the first slow frame of a run and, when a run of more
// than one slow frame ends, the sustained line.
void HitchOnFrame(HitchDetector& d, const HitchFrame& f, HitchReadings& r, LineSink& out);

// The status line of every 120th mode-B frame; with the detector armed it carries the window's
// averages and restarts the window.
struct StatusFigures {
    uint32_t frameCounter;
    uint32_t elapsedMs;
    int32_t stepsThisFrame;
    double accumulatorMs;
    uint32_t totalSteps;
};
void StatusLine(HitchDetector& d, bool armed, const StatusFigures& s, HitchReadings& r, LineSink& out);

// The scheduler's 10-second physics line.
struct PhysicsWindow {
    const char* rateName;  // "bench", "240 Hz" or "60 Hz"
    double elapsedMs;
    uint32_t stepCount;
    double stepMicrosSum;
    uint32_t snaps, pulls;
};
void PhysicsStatsLine(const PhysicsWindow& w, LineSink& out);

// veltra_frames.csv
extern const char kFrameTraceHeader[];
struct FrameTraceRow {
    unsigned long frame;
    double ms;
    long chunks, guts, ws, req, tex;
    int abm, yieldPct, steps;
    long stepUs;
    int cars, peds;
    long present, munch, scene, rest, pre, wpm, post, preCycles, pageFaults, commitKb, decommitKb, releaseKb;
    int buckets;
};
// The row with its line end; returns its length.
int FormatFrameTraceRow(char* out, unsigned size, const FrameTraceRow& row);
