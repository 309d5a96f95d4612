#pragma once
// The draw census: every object the entity cost dispatch draws, sorted by its size on screen
// (its bounding sphere's diameter in pixels) and its distance from the camera, with its draws
// and draw time per row, apart for fast and slow frames. It rides on the entity cost profiler
// ([debug] ent_cost): the dispatch hands it each draw, the slow-frame collection closes each
// frame, the slow-frame report asks for its table. Before it trusts the spheres it checks the
// first 64 statics' centres against their positions and stays off for the run when they
// disagree. Main thread.
#include <cstdint>

// What the census reads and keeps of the entity cost map's row of a drawn object: its method
// table and class index, and the census's own sphere cache in the row (centre and radius; its
// state 0 not read, 1 read, 2 failed).
struct DrawCensusRow {
    uint32_t vtable;
    int32_t cls;
    uint8_t* sphereState;
    float* sphere;
};
// What the census asks of the features it rides on, connected by the entity cost map at its
// install (diag/ includes none of them).
struct DrawCensusSources {
    const char* (*className)(int32_t index);
    bool (*readSphere)(uint32_t object, float* x, float* y, float* z, float* radius);
    double (*microsPerTick)();
    bool (*cameraPosition)(float out[3]);
    bool (*viewFactor)(float* out);
};
void SetDrawCensusSources(const DrawCensusSources& sources);

// One drawn object with a row, and its draw's duration in time-stamp ticks.
void DrawCensusSample(const DrawCensusRow& row, uint32_t object, uint64_t ticks);
// The end of a frame: 1 for a slow frame, 0 for a fast one; `keep` 0 drops the frame's draws.
void DrawCensusEndFrame(uint8_t slow, uint8_t keep);
// The census's table, per frame of each set; nothing when the self-check switched it off, or
// when the entity cost map armed it without [debug] ent_cost.
void ReportDrawCensus(double slowFrames, double fastFrames);

// ---- readings, for the tests
struct DrawCensusReadings {
    bool on, off;
    int tested, disagreed;
    float width, viewFactor;
    float camera[3];
    uint64_t noSphere, inside;
    uint32_t frames;
};
void ReadDrawCensus(DrawCensusReadings* out);
