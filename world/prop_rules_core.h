#pragma once
// The prop rules of the draw dispatch without Windows: which objects follow Prop Distance
// instead of Draw Distance (veltra_prop_include.txt, its line grammar, its lines and whether a
// listed object is beyond its reach); the far batch's cells (veltra_far.txt, its two line
// forms, the member table and its slot rule, the distance to a cell's box, near and far).
// Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

constexpr int kPropIncludeEntries = 256;
constexpr int kPropIncludeNameChars = 40;  // 39 and the end
constexpr int kPropLineBytes = 512;        // the reader's buffer; the rest of a longer line is discarded
// Below this prop reach the rule leaves every listed object to Draw Distance.
constexpr float kPropIncludeMinReach = 100.0f;

// A row's prop include state.
constexpr uint8_t kIncludeNotListed = 0;
constexpr uint8_t kIncludeListed = 1;      // its sphere not read yet
constexpr uint8_t kIncludeSphereKnown = 2;
constexpr uint8_t kIncludeUnreadable = 3;  // its sphere could not be read: never skipped

struct PropIncludeEntry {
    uint64_t hash;   // NameHash64 of the name as kept
    uint8_t level;   // 1..7
    uint8_t found;   // a row of it read its sphere
    char name[kPropIncludeNameChars];
};
static_assert(sizeof(PropIncludeEntry) == 56, "a prop include entry is 56 bytes");

struct PropIncludeList {
    PropIncludeEntry entries[kPropIncludeEntries];
    int count;
    int skipped;  // lines without their "<level>:" prefix
    bool capped;  // a 257th new entry came: the reader stops
};
void EmptyPropIncludeList(PropIncludeList& l);

enum class IncludeLine : uint8_t { Ignored, Skipped, Duplicate, Entry, Capped };
// One line (at most 511 characters, as the reader's buffer holds them): blanks, '#' and ';'
// comments, empty lines and empty names are Ignored; a line without "<digit 1..7>:" is Skipped
// (counted); the name is cut at CR, LF or ';', its trailing blanks and tabs off, and kept to 39
// characters; a (hash, level) already held is a Duplicate; with 256 held a new one is Capped
// (and so is every line after it).
IncludeLine AddPropIncludeLine(PropIncludeList& l, const char* line);
// The entry of (hash, level), -1 for none.
int FindPropInclude(const PropIncludeList& l, uint64_t hash, int level);

// The summary line without its tag: "veltra_prop_include.txt: %d object(s) follow Prop Distance
// instead of Draw Distance%s."
void FormatPropIncludeSummary(const PropIncludeList& l, char* out, size_t size);

// Whether the rule may skip at all this frame: not for an unreadable sphere, without a camera,
// under Prop Distance Vanilla (level 0), or with a prop reach below 100 m.
bool PropIncludeMayApply(uint8_t state, bool cameraKnown, int32_t propLevel, float propReach);
// A known sphere (centre, radius) beyond the reach: the squared distance from the camera to its
// centre exceeds (reach + radius) squared. A NaN anywhere is never beyond.
bool PropIncludeBeyond(const float camera[3], const float sphere[4], float reach);

// The session line without its tag. `found`, `skipped`, `unreadable`: the counts; then the
// entries no row ever found, as "<level>:<name>" joined by ", " while shorter than 840
// characters.
void FormatPropIncludeSession(const PropIncludeList& l, uint32_t found, uint64_t skipped, uint32_t unreadable, char* out,
                              size_t size);

// ---- far batch
constexpr int kFarCells = 512;
constexpr int kFarZoneChars = 24;  // 23 and the end
constexpr uint32_t kFarMemberSlots = 16384;
constexpr uint32_t kFarMemberProbes = 256;
constexpr int kFarLineBytes = 512;  // lines of up to 511 characters

// A row's far state.
constexpr uint8_t kFarNone = 0;
constexpr uint8_t kFarMember = 1;
constexpr uint8_t kFarCopy = 2;

struct FarCell {
    uint64_t farCopyHash;  // NameHash64 of the far copy's object name
    float boxMin[3];
    float boxMax[3];
    int32_t level;
    char zone[kFarZoneChars];      // the members' zone file
    volatile int32_t copyLoaded;   // set once, atomically, when the far copy is admitted
    uint8_t farNow;                // the camera is beyond far_batch_m of the box and the copy is loaded
    uint8_t everLoaded;            // its copy was admitted at some time this run
    int16_t copyZone;              // the zone-name index the far copy was admitted with
};
static_assert(sizeof(FarCell) == 72, "a far cell is 72 bytes");

struct FarMemberSlot {
    uint64_t hash;
    int16_t cell;  // -1 none
    uint8_t used;
    uint8_t unused[5];
};
static_assert(sizeof(FarMemberSlot) == 16, "a member slot is 16 bytes");

struct FarList {
    FarCell cells[kFarCells];
    FarMemberSlot slots[kFarMemberSlots];
    int count;
    int members;
    bool twoCells;     // some name was in two cells: the first kept
    bool unknownCell;  // some member line named a far copy no cell lists
    bool capped;       // a 513th cell came: the reader stops
};
// No cell, every slot unused with cell -1.
void EmptyFarList(FarList& l);
// The first probe's slot of a hash (low word a, high word b): ((a XOR b) x 0xFFFFF9B1) mod 2^32,
// its low 14 bits.
uint32_t FarMemberStart(uint64_t hash);
// The hash's slot from its start, +1 a probe (wrapping), at most 256 probes: the used slot of
// the hash; or, with `insert`, the first unused one, taken for it (cell -1). -1 for none.
int FindFarMember(FarList& l, uint64_t hash, bool insert);
// The member's cell (a slot of the hash), -1 for none.
int FarCellOf(const FarList& l, uint64_t hash);

enum class FarLine : uint8_t { Ignored, Cell, Member, UnknownCell, TwoCells, Capped };
// One line: "cell LEVEL ZONE FARCOPY MINX MINY MINZ MAXX MAXY MAXZ" stores a cell (its zone cut
// to 23 characters) and enters its far copy into the member table; "obj FARCOPY MEMBER" enters
// a member of the last cell read whose far copy that is (a name of another cell already keeps
// its first); anything else is Ignored. With 512 cells held a further cell is Capped.
FarLine AddFarLine(FarList& l, const char* line);
// The summary line without its tag.
void FormatFarSummary(const FarList& l, float farMetres, char* out, size_t size);

// The squared distance from the camera to the cell's box: per axis, below the minimum by
// min - c, above the maximum by c - max, else 0.
double FarBoxDistanceSq(const FarCell& c, const float camera[3]);
// Far: its copy is loaded and the squared distance exceeds far_batch_m squared.
bool FarCellIsFar(const FarCell& c, const float camera[3], float farMetres);

// ---- interiors
// An interior's zone file: its file part (after the last '\\' or '/') begins "l" or "L", a digit
// 1..7 and "i" or "I".
bool IsInteriorZoneName(const char* zoneName);
// The frame's interior state from InteriorManager's two bytes (mIn, mEntryRequested), when they
// could be read: 1 inside when either is 1, 0 outside when both are 0, -1 unknown for anything
// else or when unreadable.
int InteriorState(bool readable, uint8_t in, uint8_t entryRequested);
// The session line without its tag.
void FormatInteriorSession(long skipped, long insideFrames, bool anyUnknown, bool seenOutside, char* out, size_t size);

// ---- prop billboards
constexpr uint32_t kBillboardMinQuads = 10;
constexpr uint32_t kBillboardMaxQuads = 4096;
constexpr float kBillboardMaxSize = 0.6f;
constexpr float kBillboardMaxCoordinate = 20000.0f;
constexpr float kGrassMinReach = 63.0f;
constexpr float kGrassAllReach = 1e9f;   // every quad shown
constexpr float kGrassAnyDistance = 1e8f;  // at or above it, every distance is within
constexpr float kBillboardMoveMetres = 4.0f;
constexpr int kBillboardMemory = 4096;
constexpr int kBillboardGroupLines = 40;

// A row's billboard state.
constexpr uint8_t kBillboardUndecided = 0;
constexpr uint8_t kBillboardFollows = 1;  // a scatter group that follows Prop Distance
constexpr uint8_t kBillboardNothing = 2;

// The grass reach of a frame: max(63, prop reach x grass_distance) while the prop reach is above
// 0, else 1e9.
float GrassReach(float propReach, float grassDistance);
// A group's quad count that can qualify: 10..4096.
bool BillboardCountQualifies(uint32_t count);
// One quad as the group's qualification reads it: visible (its byte 1, or 0 in a group this rule
// hid quads in), both sizes in (0, 0.6], every coordinate within +-20000 (a NaN is not).
bool BillboardQuadQualifies(uint8_t visible, float sizeA, float sizeB, const float position[3], bool remembered);
// Whether the quad lies within the reach of the camera (any distance at 1e8 or more).
bool BillboardQuadWithin(const float position[3], const float camera[3], float reach);
// Whether a group evaluated at `lastReach` from `lastCamera` is walked again: another reach, or the
// camera 4 m or more from where it was.
bool BillboardNeedsWalk(float reach, float lastReach, const float camera[3], const float lastCamera[3]);

// The groups this rule hid quads in, by drawable and its name hash: such a group, made a row
// anew, qualifies again with its hidden quads. Emptied at each level's heap creation.
struct BillboardMemory {
    uint32_t drawable[kBillboardMemory];
    uint64_t hash[kBillboardMemory];
    int count;
};
bool IsRememberedGroup(const BillboardMemory& m, uint32_t drawable, uint64_t hash);
// Held already or added; false when full (such a group is not hidden).
bool RememberGroup(BillboardMemory& m, uint32_t drawable, uint64_t hash);

// The session line without its tag.
void FormatBillboardSession(bool on, uint32_t groups, float lastReach, uint32_t evaluations, uint64_t hidden,
                            uint64_t shown, uint32_t refused, char* out, size_t size);
