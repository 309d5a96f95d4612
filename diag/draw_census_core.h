#pragma once
// The draw census's rules without Windows: the size and distance rows a draw falls in, the
// self-check of the bounding spheres against the statics' positions, a frame's rows and the two
// sets of totals (fast and slow frames), and the report's lines. The Windows side reads the
// host's spheres, the camera and the window, and hands the numbers in; every line goes out
// through `DrawCensusLineOut` without the log's timestamp.
#include <cstdint>

using DrawCensusLineOut = void (*)(const char* line);

// ---- the rows
constexpr int kDrawCensusSizeRows = 9;
constexpr int kDrawCensusDistanceRows = 7;
extern const char* const kDrawCensusSizeNames[kDrawCensusSizeRows];
extern const char* const kDrawCensusDistanceNames[kDrawCensusDistanceRows];
// The first row whose edge the value is below (1, 2, 4 ... 128 px; 25, 50 ... 800 m); the last
// row for a value at or above the last edge.
int DrawCensusSizeRow(double pixels);
int DrawCensusDistanceRow(double metres);

// A draw with the camera inside its sphere counts as this large.
constexpr double kDrawCensusInsideSize = 1e9;
// Where a draw goes: its rows, and whether the camera was inside its sphere. d is the distance
// from the camera to the sphere's centre; inside when radius + 0.01 >= d, else the on-screen
// diameter radius / d x view factor x width.
struct DrawCensusPlace {
    int sizeRow;
    int distanceRow;
    bool inside;
    double pixels;
    double metres;
};
DrawCensusPlace PlaceCensusDraw(const float sphere[4], const float camera[3], float viewFactor, float width);

// A class the census re-reads at every draw: "Vehicle", or a name holding "Character".
bool IsMovingCensusClass(const char* name);

// ---- the self-check on the first statics
constexpr int kSelfCheckStatics = 64;
constexpr int kSelfCheckTolerated = 4;
struct DrawCensusSelfCheck {
    int tested;
    int disagreed;
    bool off;
};
enum class SelfCheckStep : uint8_t {
    Counted,  // one more test
    Passed,   // the 64th test, with 4 or fewer disagreements
    Failed,   // more than 4 disagreements now: the census goes off for the run
};
// Whether a static's sphere is still to be checked (fewer than 64 tests, not off).
bool SelfCheckWants(const DrawCensusSelfCheck& c);
// One test: a disagreement when the centre lies more than 0.5 from the position (squared
// distance above 0.25).
SelfCheckStep AddSelfCheck(DrawCensusSelfCheck& c, const float centre[3], const float position[3]);

// ---- a frame's rows and the totals
struct DrawCensusFrame {
    uint64_t sizeTicks[kDrawCensusSizeRows];
    uint32_t sizeDraws[kDrawCensusSizeRows];
    uint64_t distanceTicks[kDrawCensusDistanceRows];
    uint32_t distanceDraws[kDrawCensusDistanceRows];
};
void BookCensusDraw(DrawCensusFrame& f, const DrawCensusPlace& p, uint64_t ticks);

constexpr int kCensusFast = 0;
constexpr int kCensusSlow = 1;
struct DrawCensusTotals {
    double sizeUs[2][kDrawCensusSizeRows];
    double sizeDraws[2][kDrawCensusSizeRows];
    double distanceUs[2][kDrawCensusDistanceRows];
    double distanceDraws[2][kDrawCensusDistanceRows];
};
// The frame's rows into the set's totals (ticks x microseconds per tick) when kept; the rows
// zeroed either way. A set other than 0 or 1 keeps nothing.
void CloseCensusFrame(DrawCensusFrame& f, DrawCensusTotals& t, int set, bool keep, double microsPerTick);

// ---- the report
struct DrawCensusReportInputs {
    const DrawCensusTotals* totals;
    double slowFrames;
    double fastFrames;
    float width;
    uint64_t noSphere;
    uint64_t inside;
};
// The header, the 9 size rows with each set's cumulative shares of draws and of time, the 7
// distance rows; per-frame figures over each set's frames (at least 1).
void FormatDrawCensusReport(const DrawCensusReportInputs& in, DrawCensusLineOut out);
