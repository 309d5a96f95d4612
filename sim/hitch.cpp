/*
 * Turns per-frame timings and counter readings into log lines and CSV rows. HitchOnFrame feeds two
 * sets of figures in the shared HitchDetector: the current run of slow frames, which it reports
 * itself, and a window that StatusLine prints and clears. Resource counters are read as running
 * totals, so each line shows the growth since a stored baseline. The physics line and the trace
 * row keep no state and only format what they are given.
 */
#include "sim/hitch.h"

#include <cstdio>

#include "core/format.h"

// The 26 columns stand in the order of FormatFrameTraceRow's arguments, so a column added, removed
// or moved here needs the same change there. Unlike the rows, the header carries no line break of
// its own.
const char kFrameTraceHeader[] =
    "frame,ms,chunks,guts,ws,req,tex,abm,yieldpct,steps,stepus,cars,peds,present,munch,scene,rest,pre,wpm,post,"
    "precyc,pfaults,commitkb,decommitkb,releasekb,buckets";

namespace {

// The text lives in a local buffer, so a sink that keeps it needs its own copy.
template <class... Args>
void Emit(LineSink& out, const char* format, Args... args)
{
    char line[512];
    FormatString(line, sizeof line, format, args...);
    out.Line(line);
}

}  // namespace

// Call once per frame. The first slow frame of a run is logged at once, later ones are only
// summed, and the first frame below the threshold closes the run. With a threshold of 25, frames
// of 40, 30, 50 and 10 ms give a line for the 40, then a summary of 2 more slow frames, 80 ms
// total, worst 50.
void HitchOnFrame(HitchDetector& d, const HitchFrame& f, HitchReadings& r, LineSink& out)
{
    // The window takes in fast frames too, since StatusLine derives its mean and fps from it.
    d.windowWorstMs = f.frameMs > d.windowWorstMs ? f.frameMs : d.windowWorstMs;
    d.windowSumMs += f.frameMs;
    d.windowCount += 1;

    if (f.frameMs >= d.thresholdMs) {
        // The totals count slow frames, not runs, and are raised before the line is built, so the
        // line includes its own frame.
        d.totalHitches += 1;
        d.totalLostMs += f.frameMs;
        d.windowHitches += 1;
        if (!d.inRun) {
            const long loads = r.ZoneLoads(), tex = r.TextureCreations(), bufs = r.BufferCreations();
            if (d.loadProfile) {
                Emit(out,
                     "[hitch] %.1f ms  frame=%lu  bufsF=%ld (%.2f ms)  chunks=%ld guts=%ld ws=%ld req=%ld  tex=+%ld bufs=+%ld  "
                     "cars=%d peds=%d  (run: %lu hitches, %.0f ms lost)",
                     f.frameMs, static_cast<unsigned long>(f.frameCounter), f.buffersThisFrame,
                     f.bufferMicrosThisFrame / 1000.0, f.streaming[0], f.streaming[1], f.streaming[2], f.streaming[3],
                     tex - d.baseTextures, bufs - d.baseBuffers, r.TrafficCount(), r.PedCount(),
                     static_cast<unsigned long>(d.totalHitches), d.totalLostMs);
            } else {
                Emit(out,
                     "[hitch] %.1f ms  frame=%lu  bufsF=%ld (%.2f ms)  loads=+%ld tex=+%ld bufs=+%ld  cars=%d peds=%d  "
                     "(run: %lu hitches, %.0f ms lost)",
                     f.frameMs, static_cast<unsigned long>(f.frameCounter), f.buffersThisFrame,
                     f.bufferMicrosThisFrame / 1000.0, loads - d.baseLoads, tex - d.baseTextures, bufs - d.baseBuffers,
                     r.TrafficCount(), r.PedCount(), static_cast<unsigned long>(d.totalHitches), d.totalLostMs);
            }
            // The baselines move only after the line has used them; the summary then shows just
            // what was added after this first slow frame.
            d.baseLoads = loads, d.baseTextures = tex, d.baseBuffers = bufs;
            d.inRun = true;
            d.runCount = 0;
            d.runTotalMs = 0;
            d.runWorstMs = 0;
            // The run's sums start from zero because the first frame's own figures are already in
            // its line.
            for (long& s : d.runStreaming) s = 0;
        } else {
            d.runCount += 1;
            d.runTotalMs += f.frameMs;
            d.runWorstMs = f.frameMs > d.runWorstMs ? f.frameMs : d.runWorstMs;
            for (int i = 0; i < 4; ++i) d.runStreaming[i] += f.streaming[i];
        }
        return;
    }
    if (!d.inRun) return;
    d.inRun = false;
    // A single slow frame gets no summary, and its baselines stay put, so the next hitch line also
    // covers what was created in between.
    if (d.runCount == 0) return;
    const long loads = r.ZoneLoads(), tex = r.TextureCreations(), bufs = r.BufferCreations();
    if (d.loadProfile) {
        Emit(out,
             "[hitch]   ^ sustained: %lu more slow frames, %.0f ms total, worst %.1f ms, chunks=%ld guts=%ld ws=%ld req=%ld "
             "tex=+%ld bufs=+%ld",
             static_cast<unsigned long>(d.runCount), d.runTotalMs, d.runWorstMs, d.runStreaming[0], d.runStreaming[1],
             d.runStreaming[2], d.runStreaming[3], tex - d.baseTextures, bufs - d.baseBuffers);
    } else {
        Emit(out, "[hitch]   ^ sustained: %lu more slow frames, %.0f ms total, worst %.1f ms, loads=+%ld tex=+%ld bufs=+%ld",
             static_cast<unsigned long>(d.runCount), d.runTotalMs, d.runWorstMs, loads - d.baseLoads,
             tex - d.baseTextures, bufs - d.baseBuffers);
    }
    d.baseLoads = loads, d.baseTextures = tex, d.baseBuffers = bufs;
}

// Prints the periodic status and, when armed, starts a new window. Unarmed, it prints the short
// form and leaves the window untouched, so frames gathered so far still count in the next armed
// line.
void StatusLine(HitchDetector& d, bool armed, const StatusFigures& s, HitchReadings& r, LineSink& out)
{
    const unsigned long frame = s.frameCounter, total = s.totalSteps;
    if (!armed) {
        Emit(out, "modeB: frame=%lu inMs=%u steps_this_frame=%d accum=%.2f totalSteps=%lu cars=%d peds=%d", frame,
             s.elapsedMs, s.stepsThisFrame, s.accumulatorMs, total, r.TrafficCount(), r.PedCount());
        return;
    }
    // An empty window gives 0 for both figures instead of dividing by zero; 50 frames summing to
    // 1000 ms give a mean of 20 ms and 50 fps.
    const double mean = d.windowCount ? d.windowSumMs / d.windowCount : 0.0;
    const double fps = mean > 0 ? 1000.0 / mean : 0.0;
    const long loads = r.ZoneLoads(), tex = r.TextureCreations();
    Emit(out,
         "modeB: frame=%lu inMs=%u steps_this_frame=%d accum=%.2f totalSteps=%lu cars=%d peds=%d meanMs=%.2f fps=%.0f "
         "worstMs=%.1f hitches=%lu loads=+%ld tex=+%ld",
         frame, s.elapsedMs, s.stepsThisFrame, s.accumulatorMs, total, r.TrafficCount(), r.PedCount(), mean, fps,
         d.windowWorstMs, static_cast<unsigned long>(d.windowHitches), loads - d.windowBaseLoads,
         tex - d.windowBaseTextures);
    d.windowWorstMs = 0;
    d.windowSumMs = 0;
    d.windowCount = 0;
    d.windowHitches = 0;
    // The window has baselines apart from the hitch lines' own, so neither report shortens the
    // other's counts.
    d.windowBaseLoads = loads;
    d.windowBaseTextures = tex;
}

// Needs an elapsedMs above 0, as the rates divide by it; only a window without steps is handled
// here, with 0 us per step.
void PhysicsStatsLine(const PhysicsWindow& w, LineSink& out)
{
    const double perStep = w.stepCount ? w.stepMicrosSum / w.stepCount : 0.0;
    // Microseconds per elapsed millisecond equal milliseconds per second, and a tenth of that is
    // the percentage: 120 steps taking 120000 us in 2000 ms give 60 steps/s, 1000 us per step, 60
    // ms per second and 6.0%.
    Emit(out,
         "[physics] %s: %.0f steps/s, %.1f us per step, %.1f ms of physics per second (%.1f%%); render clock: %lu snaps, "
         "%lu frames pulled fast",
         w.rateName, w.stepCount * 1000.0 / w.elapsedMs, perStep, w.stepMicrosSum / w.elapsedMs,
         w.stepMicrosSum / (w.elapsedMs * 10.0), static_cast<unsigned long>(w.snaps), static_cast<unsigned long>(w.pulls));
}

int FormatFrameTraceRow(char* out, unsigned size, const FrameTraceRow& r)
{
    // Each conversion must fit its field's type and its place in kFrameTraceHeader; the row ends
    // its own line.
    return FormatString(out, size,
                        "%lu,%.3f,%ld,%ld,%ld,%ld,%ld,%d,%d,%d,%ld,%d,%d,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%d\n",
                        r.frame, r.ms, r.chunks, r.guts, r.ws, r.req, r.tex, r.abm, r.yieldPct, r.steps, r.stepUs, r.cars,
                        r.peds, r.present, r.munch, r.scene, r.rest, r.pre, r.wpm, r.post, r.preCycles, r.pageFaults,
                        r.commitKb, r.decommitKb, r.releaseKb, r.buckets);
}
