/*
 * Turns three text forms (the path table, the pin list and the school-path list) into fixed arrays
 * and answers distance, area, pick and reach questions over them. The table has to be parsed
 * first, because pins and school paths look up their rows in it and keep copies of the point
 * ranges. The queries that cull by box build the boxes on first need, and a new parse drops them.
 * There is no mutable state here: the caller owns the table, the area cache, the pins with their
 * counters and the corridor statistic. Configuration messages leave through PedPathLines, while
 * table faults come back as an error text.
 */
#include "population/pedpaths_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"

namespace {

// Indexed by level - 1. The sum, 605, must stay equal to kPedPathRows, since the parser derives
// the expected level and index of a row from these counts.
constexpr int kRowsPerLevel[kPedPathLevels] = {110, 86, 63, 110, 86, 63, 87};

// Takes a level from 1 and sums the levels before it: level 1 starts at row 0, level 3 at 110 + 86
// = 196, level 7 at 518.
int LevelFirstRow(int level)
{
    int at = 0;
    for (int l = 1; l < level; ++l) at += kRowsPerLevel[l - 1];
    return at;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next entry of a ';'-separated list, cut out in place and without its leading blanks;
// *next moves past it (null after the last).
char* TakeListEntry(char** next)
{
    // The list is cut by writing terminators into it, so the caller passes a private copy. A
    // trailing ';' yields one last empty entry, which the callers skip.
    char* entry = *next;
    char* semi = strchr(entry, ';');
    *next = semi ? semi + 1 : nullptr;
    if (semi) *semi = '\0';
    while (IsBlank(*entry)) ++entry;
    return entry;
}

// The projection of (x, z) on segment a..b: t clamped to 0..1 (0 for a zero-length segment),
// and the squared distance to the projected point.
float SegmentDistanceSq(const float* a, const float* b, float x, float z, float* tOut)
{
    const float dx = b[0] - a[0], dz = b[1] - a[1];
    const float lengthSq = dx * dx + dz * dz;
    float t = 0;
    if (lengthSq > 0) {
        // Worked case: for the segment (0,0)-(10,0) and the point (13,4), t is 1.3 and clamps to
        // 1, so the nearest spot is the end (10,0) and the squared distance is 9 + 16 = 25.
        t = ((x - a[0]) * dx + (z - a[1]) * dz) / lengthSq;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
    }
    const float px = a[0] + t * dx - x, pz = a[1] + t * dz - z;
    if (tOut) *tOut = t;
    return px * px + pz * pz;
}

// A cheap test before the exact distances. A path lies inside its box, so a point outside the
// widened box is farther than `reach` from it; near a corner a point may pass and still be too
// far, so callers measure afterwards.
bool BoxHolds(const PedPathBox& b, float reach, float x, float z)
{
    return !b.empty && x >= b.minX - reach && x <= b.maxX + reach && z >= b.minZ - reach && z <= b.maxZ + reach;
}

// ---- the text form's reader
struct Reader {
    // The text need not be terminated, so the reading helpers compare p with end before they look
    // at a character. The line number counts from 1 for the error messages.
    const char* p;
    const char* end;
    int line = 1;
};

void SkipBlanks(Reader& r)
{
    while (r.p < r.end && IsBlank(*r.p)) ++r.p;
}

bool AtLineEnd(const Reader& r)
{
    // '\r' ends a line too, so files with CRLF line ends read the same. '#' is tested where a
    // token would start, which allows a comment after the last point of a row.
    return r.p >= r.end || *r.p == '\n' || *r.p == '\r' || *r.p == '#';
}

void SkipLine(Reader& r)
{
    while (r.p < r.end && *r.p != '\n') ++r.p;
    if (r.p < r.end) {
        ++r.p;
        ++r.line;
    }
}

// A token up to the next blank, comma or line end, copied into `out`.
bool Token(Reader& r, char* out, size_t size, char stop)
{
    size_t n = 0;
    while (r.p < r.end && !IsBlank(*r.p) && *r.p != '\n' && *r.p != '\r' && *r.p != stop) {
        // Leaves room for the terminator: a 32-byte buffer takes 31 characters. On this failure
        // `out` is left unterminated, so callers must not read it after false.
        if (n + 1 >= size) return false;
        out[n++] = *r.p++;
    }
    out[n] = '\0';
    return n > 0;
}

bool WholeLong(const char* s, long* v)
{
    char* end = nullptr;
    *v = strtol(s, &end, 10);
    // Refuses both an empty string and trailing characters, so "12a" is no number.
    return end != s && *end == '\0';
}

bool WholeFloat(const char* s, float* v)
{
    char* end = nullptr;
    *v = strtof(s, &end);
    // The finite test turns away "nan", "inf" and overflowing values; a NaN coordinate would make
    // the later range and distance comparisons meaningless.
    return end != s && *end == '\0' && std::isfinite(*v);
}

bool Fail(PedPathTable& out, char* error, size_t size, int line, const char* what)
{
    // Rows already written stay in the arrays, but with zero counts no lookup reaches them.
    // Returning false lets the parser report and leave in one statement.
    out.rowCount = 0;
    out.pointCount = 0;
    out.boxesBuilt = false;
    FormatString(error, size, "line %d: %s", line, what);
    return false;
}

}  // namespace

int PedPathRowsOfLevel(int level)
{
    return level >= 1 && level <= kPedPathLevels ? kRowsPerLevel[level - 1] : 0;
}

bool ParsePedPathText(const char* text, size_t size, PedPathTable& out, char* error, size_t errorSize)
{
    out.rowCount = 0;
    out.pointCount = 0;
    // Boxes of an earlier parse would not match the new points, so the next query that needs them
    // must rebuild.
    out.boxesBuilt = false;
    if (errorSize) error[0] = '\0';
    // A null text becomes an empty range and ends as a successful parse of the empty table.
    Reader r{text, text + (text ? size : 0)};
    int rows = 0, points = 0;
    while (r.p < r.end) {
        SkipBlanks(r);
        if (AtLineEnd(r)) {
            SkipLine(r);
            continue;
        }
        char word[32];
        if (!Token(r, word, sizeof word, '\0') || strcmp(word, "path") != 0)
            return Fail(out, error, errorSize, r.line, "expected \"path LEVEL INDEX X,Z,AREA ...\"");
        long level = 0, index = 0;
        SkipBlanks(r);
        if (!Token(r, word, sizeof word, '\0') || !WholeLong(word, &level) || level < 1 || level > kPedPathLevels)
            return Fail(out, error, errorSize, r.line, "the level is not 1-7");
        SkipBlanks(r);
        if (!Token(r, word, sizeof word, '\0') || !WholeLong(word, &index))
            return Fail(out, error, errorSize, r.line, "the path index is not a number");
        // Must come before the row is written, as rows[] has exactly this many places.
        if (rows >= kPedPathRows) return Fail(out, error, errorSize, r.line, "more rows than the table's 605");
        // Level order, and the indices of each level from 0 without a gap.
        const int expectedLevel = [&] {
            // Finds the level that the next row belongs to from the number of rows read. After 196
            // rows, the starts of levels 2 (110) and 3 (196) are reached and that of level 4 (259)
            // is not, so the next row must be level 3, index 0.
            int l = 1;
            while (l < kPedPathLevels && rows >= LevelFirstRow(l + 1)) ++l;
            return l;
        }();
        if (level != expectedLevel || index != rows - LevelFirstRow(expectedLevel))
            return Fail(out, error, errorSize, r.line, "rows out of level order (each level's paths from 0, levels 1 to 7)");
        PedPathRow& row = out.rows[rows];
        row.level = static_cast<uint16_t>(level);
        row.path = static_cast<uint16_t>(index);
        // Points of successive rows lie back to back, so a row needs just its first point's index
        // and a count that grows as points are read.
        row.first = static_cast<uint32_t>(points);
        row.count = 0;
        for (;;) {
            SkipBlanks(r);
            if (AtLineEnd(r)) break;
            char point[96];
            if (!Token(r, point, sizeof point, '\0')) return Fail(out, error, errorSize, r.line, "a point is too long");
            char* first = strchr(point, ',');
            char* second = first ? strchr(first + 1, ',') : nullptr;
            // A fourth field is refused later: in "1,2,3,4" the area text becomes "3,4", which
            // WholeLong does not accept.
            if (!first || !second) return Fail(out, error, errorSize, r.line, "a point is not X,Z,AREA");
            *first = *second = '\0';
            float x = 0, z = 0;
            long area = 0;
            if (!WholeFloat(point, &x) || !WholeFloat(first + 1, &z) || !WholeLong(second + 1, &area))
                return Fail(out, error, errorSize, r.line, "a point is not X,Z,AREA");
            if (area < 0 || area >= kPedPathAreas) return Fail(out, error, errorSize, r.line, "an area is not 0-7");
            if (points >= kPedPathPoints) return Fail(out, error, errorSize, r.line, "more points than the table's 5236");
            out.points[points][0] = x;
            out.points[points][1] = z;
            out.areas[points] = static_cast<uint8_t>(area);
            ++points;
            ++row.count;
        }
        ++rows;
        SkipLine(r);
    }
    // A text of comments and blank lines is a valid empty table, unlike a partial one, which is a
    // fault.
    if (rows == 0) return true;
    if (rows != kPedPathRows) return Fail(out, error, errorSize, r.line, "fewer rows than the table's 605");
    if (points != kPedPathPoints) return Fail(out, error, errorSize, r.line, "the points do not add up to 5236");
    // The counts are published after both totals match, so a reader of the table finds the full
    // layout or nothing.
    out.rowCount = rows;
    out.pointCount = points;
    return true;
}

bool PedPathLevelRows(const PedPathTable& t, int level, int* begin, int* end)
{
    // The full row count is required, so the empty table makes the level queries built on this
    // find no pavement. On false *begin and *end keep their old values.
    if (t.rowCount != kPedPathRows || level < 1 || level > kPedPathLevels) return false;
    *begin = LevelFirstRow(level);
    *end = *begin + kRowsPerLevel[level - 1];
    return true;
}

const PedPathRow* FindPedPath(const PedPathTable& t, int level, int path)
{
    int begin = 0, end = 0;
    if (!PedPathLevelRows(t, level, &begin, &end) || path < 0 || path >= end - begin) return nullptr;
    // Position and index agree because the parser enforces the order: level 4, path 31 is row 259
    // + 31 = 290.
    return &t.rows[begin + path];
}

void BuildPedPathBoxes(PedPathTable& t)
{
    if (t.boxesBuilt) return;
    for (int i = 0; i < t.rowCount; ++i) {
        PedPathBox& b = t.boxes[i];
        const PedPathRow& row = t.rows[i];
        b = {0, 0, 0, 0, row.count == 0};
        for (uint32_t k = 0; k < row.count; ++k) {
            const float* p = t.points[row.first + k];
            // The first point seeds all four sides. Without the k == 0 test the zeroed box would
            // stretch to include the origin.
            if (k == 0 || p[0] < b.minX) b.minX = p[0];
            if (k == 0 || p[0] > b.maxX) b.maxX = p[0];
            if (k == 0 || p[1] < b.minZ) b.minZ = p[1];
            if (k == 0 || p[1] > b.maxZ) b.maxZ = p[1];
        }
    }
    t.boxesBuilt = true;
}

float DistanceSqToPath(const PedPathTable& t, uint32_t first, int32_t count, float x, float z)
{
    // Pins and school paths pass ranges they copied earlier, so the range is checked against the
    // present table; after the table has been emptied such a range answers "no distance".
    if (count <= 0 || first + static_cast<uint32_t>(count) > static_cast<uint32_t>(t.pointCount)) return kFarSq;
    // One point forms no segment, so the loop below would not run and would leave kFarSq.
    if (count == 1) {
        const float dx = t.points[first][0] - x, dz = t.points[first][1] - z;
        return dx * dx + dz * dz;
    }
    float best = kFarSq;
    for (int32_t k = 0; k + 1 < count; ++k) {
        const float d = SegmentDistanceSq(t.points[first + k], t.points[first + k + 1], x, z, nullptr);
        if (d < best) best = d;
    }
    return best;
}

int AreaAtPoint(PedPathTable& t, AreaCache& cache, int level, float x, float z, int* path)
{
    // An exact comparison, meant for repeated questions about the same spot. Misses (-1) are
    // cached as well. The key does not name the table, so a cache belongs to one table's contents.
    if (cache.valid && cache.level == level && cache.x == x && cache.z == z) {
        if (path) *path = cache.path;
        return cache.area;
    }
    int area = -1, found = -1;
    int begin = 0, end = 0;
    if (PedPathLevelRows(t, level, &begin, &end)) {
        BuildPedPathBoxes(t);
        // Starting from the squared reach makes the limit part of the nearest search: with the
        // strict comparison below, pavement at exactly 12 m is not found, and on a tie the earlier
        // segment stays.
        float best = kAreaReach * kAreaReach;
        for (int i = begin; i < end; ++i) {
            if (!BoxHolds(t.boxes[i], kAreaReach, x, z)) continue;
            const PedPathRow& row = t.rows[i];
            // A path of one point is a segment of no length.
            const uint32_t segments = row.count > 1 ? row.count - 1 : 1;
            for (uint32_t k = 0; k < segments; ++k) {
                const uint32_t a = row.first + k, b = row.count > 1 ? a + 1 : a;
                float s = 0;
                const float d = SegmentDistanceSq(t.points[a], t.points[b], x, z, &s);
                if (d >= best) continue;
                best = d;
                // The areas belong to points, so the segment's nearer end decides; at the exact
                // middle, s = 0.5, the second end wins.
                area = t.areas[s >= 0.5f ? b : a];
                found = row.path;
            }
        }
    }
    cache = {true, level, x, z, area, found};
    if (path) *path = found;
    return area;
}

// Tests the points themselves, not the segments between them: a long segment that passes close by
// adds nothing if both its ends are out of reach.
uint32_t AreaSetAround(PedPathTable& t, int level, float x, float z, float reach)
{
    int begin = 0, end = 0;
    if (!PedPathLevelRows(t, level, &begin, &end)) return 0;
    BuildPedPathBoxes(t);
    uint32_t set = 0;
    const float reachSq = reach * reach;
    for (int i = begin; i < end; ++i) {
        if (!BoxHolds(t.boxes[i], reach, x, z)) continue;
        const PedPathRow& row = t.rows[i];
        for (uint32_t k = 0; k < row.count; ++k) {
            const float dx = t.points[row.first + k][0] - x, dz = t.points[row.first + k][1] - z;
            // The mask keeps the shift within bits 0 to 15. A point at exactly `reach` counts.
            if (dx * dx + dz * dz <= reachSq) set |= 1u << (t.areas[row.first + k] & 15);
        }
    }
    return set;
}

// ---- pins

namespace {

void Say(PedPathLines& lines, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(PedPathLines& lines, const char* format, ...)
{
    char text[768];
    va_list args;
    va_start(args, format);
    FormatStringV(text, sizeof text, format, args);
    va_end(args);
    lines.Line(text);
}

// The text's fields split at ':' (at most `max`); answers how many.
int SplitFields(char* text, char** fields, int max)
{
    int n = 0;
    fields[n++] = text;
    for (char* p = text; *p; ++p) {
        if (*p != ':') continue;
        *p = '\0';
        // One field too many is reported as max + 1 without being stored, so the caller's upper
        // bound refuses it. Empty fields are kept, so "1::5" has three fields with an empty model.
        if (n == max) return max + 1;
        fields[n++] = p + 1;
    }
    return n;
}

// "<blanks><axis><blanks><comparison><number>": only x or z with '<' or '>'.
bool ReadClause(const char* text, PedPin& pin)
{
    const char* p = text;
    while (IsBlank(*p)) ++p;
    const char axis = LowerAscii(*p);
    if (axis != 'x' && axis != 'z') return false;
    ++p;
    while (IsBlank(*p)) ++p;
    const char cmp = *p;
    if (cmp != '<' && cmp != '>') return false;
    ++p;
    char* end = nullptr;
    const float value = strtof(p, &end);
    // This also refuses "x>=5", because "=5" is not a number. The pin is written after the whole
    // clause has passed, so a refused clause leaves it untouched.
    if (end == p || !std::isfinite(value)) return false;
    while (IsBlank(*end)) ++end;
    if (*end) return false;
    pin.axis = axis;
    pin.cmp = cmp;
    pin.value = value;
    return true;
}

void ReadMissions(const char* text, PedPin& pin)
{
    const char* p = text;
    while (*p && pin.missionCount < kPinMissionMax) {
        while (*p == ',' || IsBlank(*p)) ++p;
        const char* start = p;
        while (*p && *p != ',' && !IsBlank(*p)) ++p;
        size_t n = static_cast<size_t>(p - start);
        // Separators were just skipped, so an empty name means the end of the text, as after a
        // trailing comma, and the loop ends.
        if (!n) continue;
        // The name slots are 12 bytes, so 11 characters and the terminator fit.
        if (n > 11) n = 11;
        memcpy(pin.missions[pin.missionCount], start, n);
        pin.missions[pin.missionCount][n] = '\0';
        ++pin.missionCount;
    }
}

}  // namespace

int ParsePedPins(const char* text, const PedPathTable& t, PedPin* pins, PedPathLines& lines)
{
    if (!text) return 0;
    char copy[512];
    strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    int count = 0;
    char* next = copy;
    while (next) {
        char* entry = TakeListEntry(&next);
        if (!*entry) continue;
        if (count == kPedPinMax) {
            Say(lines, "[pedvar] ped_pin: more than %d entries; \"%s\" and any after it are ignored.", kPedPinMax, entry);
            break;
        }
        // Keeps the entry as typed for the messages, since the steps below cut `entry` apart with
        // terminators.
        char whole[512];
        const size_t wholeLength = strnlen(entry, sizeof whole - 1);
        memcpy(whole, entry, wholeLength);
        whole[wholeLength] = '\0';
        PedPin pin;
        // The pieces come off from the back: first the missions, then the clause, then the ':'
        // fields. In "1:const1:44:5@x>10!abc" the clause reader would refuse "x>10!abc" if the
        // missions were still attached.
        if (char* bang = strchr(entry, '!')) {
            *bang = '\0';
            ReadMissions(bang + 1, pin);
        }
        if (char* at = strchr(entry, '@')) {
            *at = '\0';
            if (!ReadClause(at + 1, pin)) {
                Say(lines,
                    "[pedvar] ped_pin \"%s\": \"@%s\" is not x>N, x<N, z>N or z<N - he may appear anywhere on the path.",
                    whole, at + 1);
                pin.axis = pin.cmp = 0;
            }
        }
        char* fields[5];
        const int n = SplitFields(entry, fields, 4);
        long level = 0, path = 0;
        // Used when the fourth field is absent.
        float tolerance = 8.0f;
        // The count test must stand first, as fields beyond the count were not set. The
        // 63-character limit lets the model fit its zeroed 64-byte array with its terminator.
        const bool numbers = n >= 3 && n <= 4 && WholeLong(fields[0], &level) && WholeLong(fields[2], &path) &&
                             (n < 4 || WholeFloat(fields[3], &tolerance)) && strlen(fields[1]) <= 63;
        if (!numbers) {
            Say(lines, "[pedvar] ped_pin \"%s\" is malformed; expected level:model:path[:tolerance]. Skipped.", whole);
            continue;
        }
        if (level < 1 || level > kPedPathLevels || !fields[1][0] || path < 0 || !(tolerance > 0)) {
            Say(lines,
                "[pedvar] ped_pin \"%s\": level must be 1-7, model non-empty, path >= 0, tolerance > 0. Skipped.", whole);
            continue;
        }
        const PedPathRow* row = FindPedPath(t, static_cast<int>(level), static_cast<int>(path));
        if (!row) {
            Say(lines,
                "[pedvar] ped_pin \"%s\": level %d has no path %d. Skipped - run tools/ped_paths.py %d --list for the real "
                "indices.",
                whole, static_cast<int>(level), static_cast<int>(path), static_cast<int>(level));
            continue;
        }
        pin.level = static_cast<int>(level);
        strncpy(pin.model, fields[1], sizeof pin.model - 1);
        pin.path = static_cast<int>(path);
        // The point range is copied so that the per-spawn queries need no row lookup; it is valid
        // for the table the pin was parsed against.
        pin.first = row->first;
        pin.count = row->count;
        pin.tolerance = tolerance;
        pin.tolSq = tolerance * tolerance;
        pins[count] = pin;
        ++count;
        if (pin.axis)
            Say(lines, "[pedvar] pin \"%s\" on L%d path %d appears only where %c %c %.1f.", pin.model, pin.level, pin.path,
                pin.axis, pin.cmp, pin.value);
        Say(lines, "[pedvar] pin %d: \"%s\" on L%d path %d (%d points, within %.0fm of it).", count, pin.model, pin.level,
            pin.path, static_cast<int>(pin.count), pin.tolerance);
    }
    return count;
}

bool PinClauseHolds(const PedPin& pin, float x, float z)
{
    if (!pin.axis) return true;
    const float v = pin.axis == 'x' ? x : z;
    return pin.cmp == '>' ? v > pin.value : v < pin.value;
}

int PickPinAt(const PedPathTable& t, PedPin* pins, int count, const bool* active, int level, float x, float z)
{
    int best = -1;
    float bestSq = kFarSq;
    for (int i = 0; i < count; ++i) {
        PedPin& pin = pins[i];
        // A null `active` lets every pin of the level take part.
        if (pin.level != level || (active && !active[i])) continue;
        const float d = DistanceSqToPath(t, pin.first, static_cast<int32_t>(pin.count), x, z);
        // Distance is tested before the clause, so wrongEnd counts spawn points that were close
        // enough and failed on the side alone.
        if (d > pin.tolSq) continue;
        if (!PinClauseHolds(pin, x, z)) {
            ++pin.wrongEnd;
            continue;
        }
        // Strictly nearer wins, so of two pins at equal distance the one listed first is picked.
        if (best < 0 || d < bestSq) {
            best = i;
            bestSq = d;
        }
    }
    return best;
}

void NotePinApproachAt(const PedPathTable& t, PedPin* pins, int count, int level, float x, float z)
{
    for (int i = 0; i < count; ++i) {
        PedPin& pin = pins[i];
        if (pin.level != level) continue;
        // Tolerance, clause and activity play no part here, so nearestSq shows how close spawn
        // points came even to a pin that was not picked.
        ++pin.attempts;
        const float d = DistanceSqToPath(t, pin.first, static_cast<int32_t>(pin.count), x, z);
        if (d < pin.nearestSq) pin.nearestSq = d;
    }
}

bool IsPinMission(const PedPin& pin, const char* mission)
{
    // ChooseMissionName gives "" for no mission, which must match no pin.
    if (!mission || !mission[0]) return false;
    for (int i = 0; i < pin.missionCount; ++i)
        if (SameNameNoCase(pin.missions[i], mission)) return true;
    return false;
}

bool IsMissionName(const char* text, size_t size)
{
    size_t n = 0;
    while (n < size && text[n]) ++n;
    // Reaching `size` means no terminator was found in the bytes, so they are no finished name.
    if (n < 2 || n > 14 || n == size) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return false;
    for (size_t i = 1; i < n; ++i)
        if (!letter(text[i]) && !(text[i] >= '0' && text[i] <= '9') && text[i] != '_') return false;
    return true;
}

void ChooseMissionName(const char* at120, const char* at116, char (&out)[16])
{
    out[0] = '\0';
    const char* name = at120 && IsMissionName(at120, 16) ? at120 : at116 && IsMissionName(at116, 16) ? at116 : nullptr;
    if (!name) return;
    // The accepted name has at most 14 characters, so it and its terminator fit the 16 bytes.
    size_t n = strnlen(name, 15);
    memcpy(out, name, n);
    out[n] = '\0';
}

// ---- school paths

namespace {

// Pairs of level and path index, on levels 1 and 4. They pass through the same lookup as
// configured pairs.
constexpr int kBuiltInSchool[16][2] = {{1, 21}, {4, 23}, {1, 18}, {4, 24}, {1, 30}, {4, 27}, {1, 23}, {4, 31},
                                       {1, 31}, {4, 32}, {1, 24}, {4, 28}, {1, 26}, {4, 29}, {1, 25}, {4, 18}};

// False once the list is full (the pair and any after it dropped).
bool AddSchoolPair(const PedPathTable& t, SchoolPaths& out, int level, int index, const char* source, PedPathLines& lines)
{
    if (out.count == kSchoolPathMax) {
        Say(lines, "[pedvar] ped_school_paths: more than %d entries; \"%d:%d\" and any after it were DROPPED.", kSchoolPathMax,
            level, index);
        return false;
    }
    const PedPathRow* row = FindPedPath(t, level, index);
    if (!row) {
        Say(lines,
            "[pedvar] ped_school_paths: level %d has no path %d (%s). Skipped - run tools/ped_paths.py %d --list for the real "
            "indices.",
            level, index, source, level);
        // An unknown path still answers true, so the callers go on with the remaining pairs.
        return true;
    }
    out.paths[out.count++] = {level, index, row->first, row->count};
    return true;
}

}  // namespace

void ParseSchoolPaths(const char* text, float tolerance, const PedPathTable& t, SchoolPaths& out, PedPathLines& lines)
{
    // Starting from a fresh value means that a switched-off split also leaves no paths and a zero
    // tolerance from an earlier parse.
    out = SchoolPaths();
    if (!(tolerance > 0)) {
        lines.Line("[pedvar] ped_school_tol = 0: the schoolyard split is OFF, so L1/L4 zone 3 casts children over its whole "
                   "corridor as vanilla does.");
        return;
    }
    out.on = true;
    out.tolSq = tolerance * tolerance;
    char copy[192] = {};
    if (text) strncpy(copy, text, sizeof copy - 1);
    bool any = false;
    // Blanks alone count as empty and take the built-in pairs. A lone ";" does not: it is parsed
    // as a list and gives no paths.
    for (const char* p = copy; *p; ++p) any = any || !IsBlank(*p);
    if (!any) {
        // Without a table (the built-in copy has no rows) the built-in pairs name nothing, and
        // the table said so once already.
        if (t.rowCount == 0) return;
        for (const auto& pair : kBuiltInSchool)
            if (!AddSchoolPair(t, out, pair[0], pair[1], "built-in", lines)) return;
        return;
    }
    char* next = copy;
    while (next) {
        char* entry = TakeListEntry(&next);
        if (!*entry) continue;
        char* colon = strchr(entry, ':');
        if (!colon) {
            Say(lines, "[pedvar] ped_school_paths \"%s\": expected level:idx[,idx...]. Skipped.", entry);
            continue;
        }
        *colon = '\0';
        // atoi gives 0 for text that is not a number, which the range test then refuses.
        const int level = atoi(entry);
        if (level < 1 || level > kPedPathLevels) {
            Say(lines, "[pedvar] ped_school_paths: level %d is not 1-7. Skipped.", level);
            continue;
        }
        for (char* q = colon + 1; *q;) {
            while (*q == ',' || IsBlank(*q)) ++q;
            if (!*q) break;
            char* end = nullptr;
            const long index = strtol(q, &end, 10);
            if (end == q) {
                while (*q && *q != ',') ++q;  // not a number: no such path
                continue;
            }
            // The rest up to the next comma is passed over, so "21 23,30" gives 21 and 30.
            q = end;
            while (*q && *q != ',') ++q;
            // A full list ends the whole parse, later entries included, so the message about
            // dropped pairs appears once.
            if (!AddSchoolPair(t, out, level, static_cast<int>(index), "from ped_school_paths", lines)) return;
        }
    }
}

float DistanceSqToSchoolPaths(const PedPathTable& t, const SchoolPaths& s, int level, float x, float z)
{
    // Stays kFarSq on a level without school paths, which puts any ordinary tolerance out of
    // reach.
    float best = kFarSq;
    for (int i = 0; i < s.count; ++i) {
        if (s.paths[i].level != level) continue;
        const float d = DistanceSqToPath(t, s.paths[i].first, static_cast<int32_t>(s.paths[i].count), x, z);
        if (d < best) best = d;
    }
    return best;
}

bool LevelHasSchoolPaths(const SchoolPaths& s, int level)
{
    for (int i = 0; i < s.count; ++i)
        if (s.paths[i].level == level) return true;
    return false;
}

void FormatSchoolPairs(const SchoolPaths& s, char* out, size_t size)
{
    if (!size) return;
    out[0] = '\0';
    size_t at = 0;
    for (int i = 0; i < s.count && at + 1 < size; ++i) {
        const int n = FormatString(out + at, size - at, "%sL%d:%d", i ? " " : "", s.paths[i].level, s.paths[i].path);
        if (n < 0) break;
        at += static_cast<size_t>(n);
        // If the returned length runs past the buffer, the position is pulled back to the last
        // byte; that ends the loop and keeps the terminator inside.
        if (at >= size) at = size - 1;
    }
    out[at] = '\0';
}

int NoteCorridorSpawn(const PedPathTable& t, const SchoolPaths& s, SchoolCorridor& c, int level, float x, float z)
{
    int begin = 0, end = 0;
    if (!PedPathLevelRows(t, level, &begin, &end)) return -1;
    int nearest = -1;
    float best = kFarSq;
    // The nearest path is wanted at whatever distance, so the boxes cannot rule rows out and the
    // level's rows are all measured.
    for (int i = begin; i < end; ++i) {
        const float d = DistanceSqToPath(t, t.rows[i].first, static_cast<int32_t>(t.rows[i].count), x, z);
        if (d < best) {
            best = d;
            nearest = t.rows[i].path;
        }
    }
    if (nearest < 0) return -1;
    // Judged by the nearest school path, not by `nearest`: a point whose nearest path is no school
    // path still counts as the children's side when one lies within the tolerance.
    const bool children = s.tolSq >= DistanceSqToSchoolPaths(t, s, level, x, z);
    CorridorEntry* e = nullptr;
    for (int i = 0; i < c.count && !e; ++i)
        if (c.entries[i].level == level && c.entries[i].path == nearest) e = &c.entries[i];
    if (!e) {
        if (c.count == kCorridorMax) {
            // With the list full, paths already entered keep counting; a spawn on a new path goes
            // to overflow, and its index is still returned.
            ++c.overflow;
            return nearest;
        }
        e = &c.entries[c.count++];
        *e = {level, nearest, 0, 0};
    }
    ++(children ? e->children : e->adults);
    return nearest;
}

// ---- pavement overrides

namespace {

struct LimitRow {
    int level, path, limit;
};
// A limit of 3 is not the same as having no row: it overrides an area class of 1 or 2, which would
// otherwise lower the limit. The rows with 0 take their paths' weight out of the Enhanced fitting.
constexpr LimitRow kLimits[] = {{1, 44, 3}, {1, 50, 3}, {4, 44, 3}, {4, 50, 3}, {1, 23, 3}, {1, 31, 3}, {1, 24, 3},
                                {1, 26, 3}, {1, 25, 3}, {4, 31, 0}, {4, 32, 0}, {4, 28, 0}, {4, 29, 0}, {4, 18, 0}};
static_assert(sizeof kLimits / sizeof kLimits[0] == 14, "fourteen pavement-limit rows");

// The null ends the list for whoever walks it. The four cast rows share this one array.
const char* const kDockCast[] = {"const1", "const2", "sail4", nullptr};
struct CastRow {
    int level, path;
    const char* const* models;
};
constexpr CastRow kCasts[] = {{2, 65, kDockCast}, {2, 69, kDockCast}, {5, 65, kDockCast}, {5, 69, kDockCast}};

}  // namespace

int PavementLimitRow(int level, int path)
{
    for (const LimitRow& r : kLimits)
        if (r.level == level && r.path == path) return r.limit;
    // "No row" must be -1, since 0 is a real limit.
    return -1;
}

const char* const* PathCastModels(int level, int path)
{
    for (const CastRow& r : kCasts)
        if (r.level == level && r.path == path) return r.models;
    return nullptr;
}

int PavementLimitFor(int limitRow, int areaClass)
{
    if (limitRow >= 0) return limitRow > 3 ? 3 : limitRow;
    // Examples: no row and class 2 give 2, no row and class 0 give 3, while a row of 0 gives 0
    // whatever the class.
    return areaClass == 1 || areaClass == 2 ? areaClass : 3;
}

// ---- the reach fitting

float FitSegmentWeight(int limitRow, int areaClass, bool enhanced)
{
    if (!enhanced) return 1.0f;
    const int v = limitRow >= 0 ? limitRow : areaClass == 1 || areaClass == 2 ? areaClass : 3;
    // Zero weight can come from a limit row alone, as an area class of 0 was turned into 3 above.
    if (limitRow >= 0 && v == 0) return 0.0f;
    return v == 1 ? 0.45f : v == 2 ? 0.75f : 1.0f;
}

// Widens the reach band by band while the pavement inside supports no more than c. With 20 m in
// each band, weighted and near, k = 1, c = 8 and d = 2, the near length is 160: 8 bands give
// 160/160*7 = 7, 9 bands give 7.875, rounded to 8, and 10 bands give 8.75, rounded to 9, which is
// over c. The result is reach 1.125 and cap 8.
FitResult FitBands(const float (&weighted)[kFitBands], const float (&nearBands)[kFitBands], float d, int32_t c, float k)
{
    FitResult r;
    float nearSum = 0;
    for (int b = 0; b < 8; ++b) nearSum += nearBands[b];
    // The floor avoids a division by zero and keeps sparse pavement from counting as full: 75 m at
    // weight 1 and k = 1 gives 75/150*7 = 3.5, rounded to 4.
    r.nearLength = nearSum > 150.0f ? nearSum : 150.0f;
    float sum = 0;
    for (int band = 0; band < kFitBands; ++band) {
        sum += weighted[band];
        // The first seven bands just add up; the smallest reach considered is eight bands, 8 *
        // 0.125 = 1.
        if (band < 7) continue;
        const int f = band + 1;
        // The 0.01 absorbs rounding in d. With d below 0.99 the walk ends at once and the result
        // keeps its defaults, reach 1 and cap 7.
        if (static_cast<float>(f) * 0.125f > d + 0.01f) break;
        const long g = std::lround(sum / r.nearLength * 7.0f * k);
        if (g > c) {
            // Beyond eight bands, going over c ends the walk and the previous band's result
            // stands. At eight bands there is no previous result, so the reach stays 1 and the cap
            // becomes c.
            if (band >= 8) break;
            r.cap = c;
            continue;
        }
        r.reach = static_cast<float>(f) * 0.125f;
        // A fitted cap does not fall below 2, even where the weighted length is next to nothing.
        r.cap = g > 2 ? static_cast<int32_t>(g) : 2;
    }
    return r;
}

FitResult FitPavementReach(PedPathTable& t, int level, float px, float pz, const FitInput& in)
{
    float weighted[kFitBands] = {}, nearBands[kFitBands] = {};
    int segments = 0;
    int begin = 0, end = 0;
    if (PedPathLevelRows(t, level, &begin, &end)) {
        BuildPedPathBoxes(t);
        for (int i = begin; i < end; ++i) {
            // The box reach, 225, is 24 bands of 9.375. A segment's midpoint lies in its path's
            // box, so a path skipped here could not have filled a band.
            if (!BoxHolds(t.boxes[i], kFitBoxReach, px, pz)) continue;
            const PedPathRow& row = t.rows[i];
            const int limit = PavementLimitRow(level, row.path);
            // Written as s + 1 < count so that a count of 0 does not wrap; rows with fewer than
            // two points add no length.
            for (uint32_t s = 0; s + 1 < row.count; ++s) {
                const float* a = t.points[row.first + s];
                const float* b = t.points[row.first + s + 1];
                const float length = std::hypot(b[0] - a[0], b[1] - a[1]);
                const float mid = std::hypot((a[0] + b[0]) * 0.5f - px, (a[1] + b[1]) * 0.5f - pz);
                // The whole segment goes to the band of its midpoint: at 80 m, 80 / 9.375 = 8.53
                // gives band 8.
                const int band = static_cast<int>(mid / kFitBand);
                if (band >= kFitBands) continue;
                const int area = t.areas[row.first + s];
                // Without class data the class is 0, which weighs fully unless the path has a
                // limit row.
                const int cls = in.areaClass ? in.areaClass[area & 15] : 0;
                weighted[band] += FitSegmentWeight(limit, cls, in.enhanced) * length;
                // The near length stays unweighted. It is the divisor in FitBands, so low weights
                // reduce the resulting count instead of cancelling out.
                if (band < 8) nearBands[band] += length;
                ++segments;
            }
        }
    }
    FitResult r = FitBands(weighted, nearBands, in.d, in.c, in.k);
    r.segments = segments;
    return r;
}

float KeepFitMultiplier(float live, float reach)
{
    // Reaches move in steps of 0.125, so the 0.24 threshold ignores one step and follows two: from
    // 1.0, a new 1.125 is dropped and 1.25 is taken. This keeps the multiplier from flickering
    // between neighbouring bands.
    return std::fabs(reach - live) > kFitKeep ? reach : live;
}
