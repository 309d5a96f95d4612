// The draw census's Windows side: the host's spheres and positions read under guards, the
// camera and its view factor, the game window's width, the report's lines into the log. The
// rows and their arithmetic are draw_census_core's.
#include "diag/draw_census.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "diag/draw_census_core.h"

namespace {

// StaticEntityDSG's method table: the statics whose mPosn (+0x28) the self-check compares.
constexpr uint32_t kStaticEntityDSG = 0x60C91C;
constexpr uint32_t kPosition = 0x28;
// The width is measured again every this many frames (the player may resize the window).
constexpr uint32_t kWidthFrames = 600;

constexpr uint8_t kSphereUnread = 0;
constexpr uint8_t kSphereRead = 1;
constexpr uint8_t kSphereFailed = 2;

struct State {
    DrawCensusSources sources;
    DrawCensusFrame frame;
    DrawCensusTotals totals;
    DrawCensusSelfCheck check;
    uint64_t noSphere, inside;
    float camera[3];
    float viewFactor;
    float width;  // 0: not yet measured
    uint32_t frames;
    bool on;
};
State g;

struct LargestWindow {
    DWORD process;
    long area;
    long width;
};

BOOL CALLBACK FindLargestGameWindow(HWND window, LPARAM context)
{
    auto* best = reinterpret_cast<LargestWindow*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT r;
    if (process != best->process || !IsWindowVisible(window) || !GetClientRect(window, &r)) return TRUE;
    const long w = r.right - r.left, h = r.bottom - r.top;
    if (w * h > best->area) {
        best->area = w * h;
        best->width = w;
    }
    return TRUE;
}

void MeasureWidth()
{
    LargestWindow best{GetCurrentProcessId(), 0, 0};
    EnumWindows(FindLargestGameWindow, reinterpret_cast<LPARAM>(&best));
    if (best.width > 0) g.width = static_cast<float>(best.width);
}

void LogCensusLine(const char* line)
{
    Log("%s", line);
}

// A fresh read of the sphere into the row; a static checked against its position while the
// self-check wants more. False when the self-check has just switched the census off.
bool ReadSphere(const DrawCensusRow& row, uint32_t object, bool moving)
{
    float s[4];
    if (!g.sources.readSphere || !g.sources.readSphere(object, &s[0], &s[1], &s[2], &s[3])) {
        if (*row.sphereState == kSphereUnread) *row.sphereState = kSphereFailed;
        return true;
    }
    *row.sphereState = kSphereRead;
    memcpy(row.sphere, s, sizeof s);
    if (moving || row.vtable != kStaticEntityDSG || !SelfCheckWants(g.check)) return true;
    float position[3];
    if (!SafeReadChecked(object + kPosition, position, sizeof position)) return true;
    switch (AddSelfCheck(g.check, s, position)) {
    case SelfCheckStep::Failed:
        g.on = false;
        Log("[drawcensus] OFF: %d of %d static objects' GetBoundingSphere (vtable slot 6) centres disagree with mPosn "
            "(+0x28) - the slot is not what it was taken to be. No census this session.",
            g.check.disagreed, g.check.tested);
        return false;
    case SelfCheckStep::Passed:
        Log("[drawcensus] self-check passed: %d static objects, sphere centre matches mPosn on %d.", kSelfCheckStatics,
            kSelfCheckStatics - g.check.disagreed);
        return true;
    case SelfCheckStep::Counted: break;
    }
    return true;
}

}  // namespace

void SetDrawCensusSources(const DrawCensusSources& sources)
{
    g.sources = sources;
}

void DrawCensusSample(const DrawCensusRow& row, uint32_t object, uint64_t ticks)
{
    if (!g.on || g.check.off) return;
    const bool moving = g.sources.className && IsMovingCensusClass(g.sources.className(row.cls));
    if ((moving || *row.sphereState == kSphereUnread) && !ReadSphere(row, object, moving)) return;
    if (*row.sphereState != kSphereRead) {
        g.noSphere += 1;
        return;
    }
    const DrawCensusPlace p = PlaceCensusDraw(row.sphere, g.camera, g.viewFactor, g.width);
    if (p.inside) g.inside += 1;
    BookCensusDraw(g.frame, p, ticks);
}

namespace {

// Connected by the entity cost map with [debug] ent_cost.
bool Armed()
{
    return g.sources.className && g.sources.readSphere && g.sources.microsPerTick && g.sources.cameraPosition &&
           g.sources.viewFactor;
}

}  // namespace

void DrawCensusEndFrame(uint8_t slow, uint8_t keep)
{
    if (!Armed()) return;
    const double microsPerTick = g.sources.microsPerTick ? g.sources.microsPerTick() : 0.0;
    CloseCensusFrame(g.frame, g.totals, slow ? kCensusSlow : kCensusFast, keep != 0, microsPerTick);
    if (!(g.width > 0.0f) || g.frames % kWidthFrames == 0) MeasureWidth();
    g.frames += 1;
    float camera[3], factor = 0.0f;
    const bool haveCamera = g.sources.cameraPosition && g.sources.cameraPosition(camera);
    const bool haveFactor = g.sources.viewFactor && g.sources.viewFactor(&factor);
    if (haveCamera) memcpy(g.camera, camera, sizeof camera);
    if (haveFactor) g.viewFactor = factor;
    g.on = haveCamera && haveFactor && g.width > 0.0f && !g.check.off;
}

void ReportDrawCensus(double slowFrames, double fastFrames)
{
    if (!Armed() || g.check.off) return;
    DrawCensusReportInputs in{};
    in.totals = &g.totals;
    in.slowFrames = slowFrames;
    in.fastFrames = fastFrames;
    in.width = g.width;
    in.noSphere = g.noSphere;
    in.inside = g.inside;
    FormatDrawCensusReport(in, LogCensusLine);
}

void ReadDrawCensus(DrawCensusReadings* out)
{
    out->on = g.on;
    out->off = g.check.off;
    out->tested = g.check.tested;
    out->disagreed = g.check.disagreed;
    out->width = g.width;
    out->viewFactor = g.viewFactor;
    memcpy(out->camera, g.camera, sizeof out->camera);
    out->noSphere = g.noSphere;
    out->inside = g.inside;
    out->frames = g.frames;
}
