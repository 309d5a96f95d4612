/*
 * Sorts each draw into a size row and a distance row and turns the sums into a table.
 * PlaceCensusDraw computes the rows, BookCensusDraw adds the draw to the current frame in ticks,
 * CloseCensusFrame moves the frame into the fast or slow totals in microseconds, and
 * FormatDrawCensusReport prints them. The self-check stands apart and decides whether the spheres
 * can be used at all. The state belongs to the caller, who passes it in, so the functions here
 * keep nothing themselves.
 */
#include "diag/draw_census_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"

// In step with kSizeEdges: name i covers the values below edge i and not below edge i - 1, so a
// changed edge needs its name changed too.
const char* const kDrawCensusSizeNames[kDrawCensusSizeRows] = {"<1 px",   "1-2 px",   "2-4 px",    "4-8 px",  "8-16 px",
                                                               "16-32 px", "32-64 px", "64-128 px", ">=128 px"};
const char* const kDrawCensusDistanceNames[kDrawCensusDistanceRows] = {"<25 m",     "25-50 m",   "50-100 m", "100-200 m",
                                                                       "200-400 m", "400-800 m", ">=800 m"};

namespace {

const double kSizeEdges[kDrawCensusSizeRows - 1] = {1, 2, 4, 8, 16, 32, 64, 128};
const double kDistanceEdges[kDrawCensusDistanceRows - 1] = {25, 50, 100, 200, 400, 800};

template <int N>
int RowBelow(const double (&edges)[N], double value)
{
    // The comparison is strict, so a value on an edge goes to the row above it: 2.0 px is not
    // below 1 or 2 but is below 4, which gives row 2, "2-4 px". A NaN is below nothing and lands
    // in the last row.
    for (int i = 0; i < N; ++i)
        if (value < edges[i]) return i;
    return N;
}

double Per(double value, double frames)
{
    // Fewer than one frame counts as one, so a set without frames divides by 1 and not by 0.
    return value / (frames < 1.0 ? 1.0 : frames);
}

double Share(double part, double whole)
{
    return whole > 0.0 ? 100.0 * part / whole : 0.0;
}

}  // namespace

int DrawCensusSizeRow(double pixels)
{
    return RowBelow(kSizeEdges, pixels);
}

int DrawCensusDistanceRow(double metres)
{
    return RowBelow(kDistanceEdges, metres);
}

DrawCensusPlace PlaceCensusDraw(const float sphere[4], const float camera[3], float viewFactor, float width)
{
    const double dx = static_cast<double>(sphere[0]) - camera[0], dy = static_cast<double>(sphere[1]) - camera[1],
                 dz = static_cast<double>(sphere[2]) - camera[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double radius = sphere[3];
    DrawCensusPlace p{};
    p.metres = d;
    // Tested before the division: with a radius of 0 or more, a draw that is not inside has d
    // above 0.01, so the quotient below never divides by 0.
    p.inside = radius + 0.01 >= d;
    // With radius 2, distance 100, view factor 1 and width 1920 this is 2 / 100 * 1 * 1920 = 38.4
    // px: size row 6, "32-64 px", and distance row 3, "100-200 m".
    p.pixels = p.inside ? kDrawCensusInsideSize : radius / d * viewFactor * width;
    p.sizeRow = DrawCensusSizeRow(p.pixels);
    p.distanceRow = DrawCensusDistanceRow(d);
    return p;
}

bool IsMovingCensusClass(const char* name)
{
    // "Vehicle" must match in full, while "Character" may stand anywhere in the name; a null name
    // counts as not moving.
    return name && (!strcmp(name, "Vehicle") || strstr(name, "Character"));
}

bool SelfCheckWants(const DrawCensusSelfCheck& c)
{
    return !c.off && c.tested < kSelfCheckStatics;
}

SelfCheckStep AddSelfCheck(DrawCensusSelfCheck& c, const float centre[3], const float position[3])
{
    c.tested += 1;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = static_cast<double>(centre[i]) - position[i];
        d2 += d * d;
    }
    // Compared as a square, which saves the root: an offset of 0.3 on two axes gives 0.18 and
    // agrees, 0.4 on two gives 0.32 and disagrees.
    if (d2 > 0.25) c.disagreed += 1;
    // Checked before the pass, so a fifth disagreement fails even on the 64th test. It ends the
    // check at once, at the earliest on the fifth test.
    if (c.disagreed > kSelfCheckTolerated) {
        c.off = true;
        return SelfCheckStep::Failed;
    }
    return c.tested == kSelfCheckStatics ? SelfCheckStep::Passed : SelfCheckStep::Counted;
}

void BookCensusDraw(DrawCensusFrame& f, const DrawCensusPlace& p, uint64_t ticks)
{
    // Every draw is booked once by size and once by distance, so both tables add up to the same
    // draws and ticks.
    f.sizeTicks[p.sizeRow] += ticks;
    f.sizeDraws[p.sizeRow] += 1;
    f.distanceTicks[p.distanceRow] += ticks;
    f.distanceDraws[p.distanceRow] += 1;
}

void CloseCensusFrame(DrawCensusFrame& f, DrawCensusTotals& t, int set, bool keep, double microsPerTick)
{
    if (keep && (set == kCensusFast || set == kCensusSlow)) {
        for (int i = 0; i < kDrawCensusSizeRows; ++i) {
            // Converted at the close with the rate given for this frame, so a later change of rate
            // leaves the earlier totals alone.
            t.sizeUs[set][i] += static_cast<double>(f.sizeTicks[i]) * microsPerTick;
            t.sizeDraws[set][i] += f.sizeDraws[i];
        }
        for (int i = 0; i < kDrawCensusDistanceRows; ++i) {
            t.distanceUs[set][i] += static_cast<double>(f.distanceTicks[i]) * microsPerTick;
            t.distanceDraws[set][i] += f.distanceDraws[i];
        }
    }
    // Outside the condition, or a dropped frame's draws would be counted with the next one's.
    f = DrawCensusFrame{};
}

void FormatDrawCensusReport(const DrawCensusReportInputs& in, DrawCensusLineOut out)
{
    const DrawCensusTotals& t = *in.totals;
    char line[512];
    FormatString(line, sizeof line,
                 "[drawcensus] every drawn object by on-screen size (bounding-sphere diameter, px at the game's %.0f px width) "
                 "and distance. draws/frame and us/frame, FAST frames | SLOW frames. %llu draws had no readable sphere, %llu "
                 "were drawn with the camera inside their sphere (counted as the largest size).",
                 static_cast<double>(in.width), static_cast<unsigned long long>(in.noSphere),
                 static_cast<unsigned long long>(in.inside));
    out(line);
    // Fast first, to match kCensusFast = 0 and kCensusSlow = 1, which index this array and the
    // totals.
    const double frames[2] = {in.fastFrames, in.slowFrames};
    double allDraws[2] = {0, 0}, allUs[2] = {0, 0};
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < kDrawCensusSizeRows; ++i) allDraws[s] += t.sizeDraws[s][i], allUs[s] += t.sizeUs[s][i];
    double cumDraws[2] = {0, 0}, cumUs[2] = {0, 0};
    for (int i = 0; i < kDrawCensusSizeRows; ++i) {
        // The row is added before it is printed, so its share includes itself: rows of 10, 30 and
        // 60 draws show 10%, 40% and 100%.
        for (int s = 0; s < 2; ++s) cumDraws[s] += t.sizeDraws[s][i], cumUs[s] += t.sizeUs[s][i];
        FormatString(line, sizeof line,
                     "[drawcensus]   %-9s  fast %6.1f draws %6.0f us (cum %4.1f%% / %4.1f%%)  |  slow %6.1f draws %6.0f us "
                     "(cum %4.1f%% / %4.1f%%)",
                     kDrawCensusSizeNames[i], Per(t.sizeDraws[kCensusFast][i], frames[kCensusFast]),
                     Per(t.sizeUs[kCensusFast][i], frames[kCensusFast]), Share(cumDraws[kCensusFast], allDraws[kCensusFast]),
                     Share(cumUs[kCensusFast], allUs[kCensusFast]), Per(t.sizeDraws[kCensusSlow][i], frames[kCensusSlow]),
                     Per(t.sizeUs[kCensusSlow][i], frames[kCensusSlow]), Share(cumDraws[kCensusSlow], allDraws[kCensusSlow]),
                     Share(cumUs[kCensusSlow], allUs[kCensusSlow]));
        out(line);
    }
    for (int i = 0; i < kDrawCensusDistanceRows; ++i) {
        FormatString(line, sizeof line, "[drawcensus]   %-9s  fast %6.1f draws %6.0f us  |  slow %6.1f draws %6.0f us",
                     kDrawCensusDistanceNames[i], Per(t.distanceDraws[kCensusFast][i], frames[kCensusFast]),
                     Per(t.distanceUs[kCensusFast][i], frames[kCensusFast]),
                     Per(t.distanceDraws[kCensusSlow][i], frames[kCensusSlow]),
                     Per(t.distanceUs[kCensusSlow][i], frames[kCensusSlow]));
        out(line);
    }
}
