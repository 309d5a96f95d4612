#pragma once
// Pedestrian paths without Windows: the path table (its layout, its text form, its boxes), the
// distance and area queries, the pin grammar and the pins' pick, the school-path list, the
// mission-name rule, the pavement overrides (limits and path casts) and the reach fitting over
// the pavement around the player. Host values, the clock and the level arrive as arguments;
// log lines go out through a PedPathLines.
#include <cstddef>
#include <cstdint>

constexpr float kFarSq = 3.4e38f;  // "no distance": a path without points, no school path

// ---- the path table: 605 rows of 12 bytes in level order, 5236 points {x, z}, one area byte
// per point. The file form (veltra_ped_paths.txt) holds either every row of that layout or none.
constexpr int kPedPathLevels = 7;
constexpr int kPedPathRows = 605;
constexpr int kPedPathPoints = 5236;
constexpr int kPedPathAreas = 8;  // the bytes hold 0..7
int PedPathRowsOfLevel(int level);  // 110, 86, 63, 110, 86, 63, 87 for 1..7; 0 outside

struct PedPathRow {
    uint16_t level;
    uint16_t path;
    uint32_t first;
    uint32_t count;
};
static_assert(sizeof(PedPathRow) == 12, "a path row is 12 bytes");

struct PedPathBox {
    float minX, minZ, maxX, maxZ;
    bool empty;
};

struct PedPathTable {
    int rowCount = 0;  // 0 or kPedPathRows
    int pointCount = 0;
    PedPathRow rows[kPedPathRows];
    float points[kPedPathPoints][2];
    uint8_t areas[kPedPathPoints];
    bool boxesBuilt = false;
    PedPathBox boxes[kPedPathRows];
};

// Reads the text form into `out`: "#" comments and blank lines skipped, one line per row,
// "path LEVEL INDEX" then the row's points as "X,Z,AREA" separated by blanks. The rows must come
// in level order with the indices 0.. of each level, every row of the layout present and the
// points adding up to 5236, each area 0..7. A text without rows gives the empty table. On a
// fault `out` is left empty and `error` says where (line number and what).
bool ParsePedPathText(const char* text, size_t size, PedPathTable& out, char* error, size_t errorSize);
// The rows of a level: [*begin, *end); false for a level without rows.
bool PedPathLevelRows(const PedPathTable& t, int level, int* begin, int* end);
// The row of (level, path), or null.
const PedPathRow* FindPedPath(const PedPathTable& t, int level, int path);
// Per row the least and greatest x and z of its points; built once.
void BuildPedPathBoxes(PedPathTable& t);

// Squared ground-plane distance from (x, z) to the polyline of `count` points from `first`;
// kFarSq for no points, the distance to the point for one.
float DistanceSqToPath(const PedPathTable& t, uint32_t first, int32_t count, float x, float z);

// The last query of AreaAtPoint and its answer.
struct AreaCache {
    bool valid = false;
    int level = 0;
    float x = 0, z = 0;
    int area = -1;
    int path = -1;
};
constexpr float kAreaReach = 12.0f;
// The area 0..15 of the nearest pavement within 12 m of (x, z) on that level, or -1; *path gets
// that row's path index (-1 for none). The same (level, x, z) as the last call answers from the
// cache. Builds the boxes on first use.
int AreaAtPoint(PedPathTable& t, AreaCache& cache, int level, float x, float z, int* path);
// The areas (bits 0..15) of every point of the level within `reach` of (x, z), over the paths
// whose box widened by `reach` holds (x, z).
uint32_t AreaSetAround(PedPathTable& t, int level, float x, float z, float reach);

// ---- log lines
class PedPathLines {
public:
    virtual ~PedPathLines() = default;
    virtual void Line(const char* text) = 0;
};

// ---- pins: `[debug] ped_pin`, "level:model:path[:tolerance][@AXIS<N|@AXIS>N][!mission,...]"
constexpr int kPedPinMax = 16;
constexpr int kPinMissionMax = 4;
struct PedPin {
    int level = 0;
    char model[64] = {};
    int path = 0;
    uint32_t first = 0, count = 0;
    float tolerance = 0, tolSq = 0;
    char missions[kPinMissionMax][12] = {};
    int missionCount = 0;
    char axis = 0;  // 'x', 'z' or 0 for no clause
    char cmp = 0;   // '<' or '>'
    float value = 0;
    // per pin, from the spawn decision
    uint32_t attempts = 0;
    float nearestSq = kFarSq;
    uint32_t wrongEnd = 0;
};
// The pins of the text (at most 16), each logged; the table finds their paths. Answers how many.
int ParsePedPins(const char* text, const PedPathTable& t, PedPin* pins, PedPathLines& lines);
// Whether (x, z) stands on the clause's side of the pin (true without a clause; equality
// refuses).
bool PinClauseHolds(const PedPin& pin, float x, float z);
// The pin whose model the spawn point at (x, z) of that level gets: over the level's pins that
// `active` lets act, those within their tolerance of their path and on their clause's side, the
// nearest. A pin refused by its clause counts one wrong-end spawn. -1 for none.
int PickPinAt(const PedPathTable& t, PedPin* pins, int count, const bool* active, int level, float x, float z);
// Each pin of that level counts an attempt and keeps its least distance to (x, z).
void NotePinApproachAt(const PedPathTable& t, PedPin* pins, int count, int level, float x, float z);
// The mission name is on the pin's list (case aside).
bool IsPinMission(const PedPin& pin, const char* mission);

// ---- the current mission's name: 2 to 14 letters, digits and '_', a letter first.
bool IsMissionName(const char* text, size_t size);
// The name at +120 of the mission object, else the one at +116; "" when neither holds one.
// `at120` and `at116` are the 16 bytes read there (unterminated).
void ChooseMissionName(const char* at120, const char* at116, char (&out)[16]);

// ---- school paths: `[debug] ped_school_paths` "level:idx[,idx...]" entries, else 16 built-in pairs
constexpr int kSchoolPathMax = 32;
struct SchoolPath {
    int level, path;
    uint32_t first, count;
};
struct SchoolPaths {
    bool on = false;  // the split (a tolerance above 0)
    float tolSq = 0;
    int count = 0;
    SchoolPath paths[kSchoolPathMax];
};
// An empty text takes the 16 built-in pairs; with a table of no rows they are left out quietly.
void ParseSchoolPaths(const char* text, float tolerance, const PedPathTable& t, SchoolPaths& out, PedPathLines& lines);
float DistanceSqToSchoolPaths(const PedPathTable& t, const SchoolPaths& s, int level, float x, float z);
bool LevelHasSchoolPaths(const SchoolPaths& s, int level);
// The pairs as "L1:21 L4:23 ...", joined by blanks, up to `size` - 1 characters.
void FormatSchoolPairs(const SchoolPaths& s, char* out, size_t size);
// The school-corridor statistic: per path that spawned anyone in an all-children zone, spawns on
// the children's side and on the adults'.
constexpr int kCorridorMax = 48;
struct CorridorEntry {
    int level, path;
    uint32_t children, adults;
};
struct SchoolCorridor {
    int count = 0;
    CorridorEntry entries[kCorridorMax];
    uint32_t overflow = 0;
};
// The level's path nearest to (x, z) (its index, -1 for none) and whether the point is on the
// children's side; counted in `c`.
int NoteCorridorSpawn(const PedPathTable& t, const SchoolPaths& s, SchoolCorridor& c, int level, float x, float z);

// ---- pavement overrides
// The pavement-limit row's limit 0..3 for (level, path), or -1 for none (14 rows).
int PavementLimitRow(int level, int path);
// The models a path cast allows on (level, path) (null-terminated, at most 6), or null when the
// path has no cast of its own (4 rows).
const char* const* PathCastModels(int level, int path);
// The limit of a pavement: its row's limit, else the area's zone class when 1 or 2, else 3.
int PavementLimitFor(int limitRow, int areaClass);

// ---- the reach fitting over the pavement around the player
constexpr float kFitBand = 9.375f;
constexpr int kFitBands = 24;
constexpr float kFitBoxReach = 225.0f;
constexpr float kFitKeep = 0.24f;
// A segment's weight: its path's limit row (0, 0.45, 0.75, 1 for limits 0..3) when there is one,
// else its first point's area class (0.45 for 1, 0.75 for 2, else 1); 1 whatever they say at
// levels other than Enhanced.
float FitSegmentWeight(int limitRow, int areaClass, bool enhanced);
struct FitInput {
    float d;  // the Ped Density row's distance multiplier D
    int32_t c;  // its cap C
    float k;  // its crowding K
    bool enhanced;
    const int* areaClass;  // 16 entries: the pavement class of the zone row of each area (0 none)
};
struct FitResult {
    float reach = 1;
    int32_t cap = 7;
    int segments = 0;  // counted (band below 24)
    float nearLength = 0;  // max(150, the near bands' length)
};
// The walk over the bands around (px, pz) on that level.
FitResult FitPavementReach(PedPathTable& t, int level, float px, float pz, const FitInput& in);
// The fitting's band walk on its own, over per-band weighted and near lengths.
FitResult FitBands(const float (&weighted)[kFitBands], const float (&nearBands)[kFitBands], float d, int32_t c, float k);
// The multiplier kept: the live one unless the new reach differs from it by more than 0.24.
float KeepFitMultiplier(float live, float reach);
