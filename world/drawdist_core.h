#pragma once
// The rules of draw distance and prop distance without Windows: the multiplier a level gets,
// the far plane the tick writes, the small-object limits that follow it, the cone test's
// decision from a sphere's radius, the prop exclusion list with its two caches, and the texts
// that need more than one value. The Windows side reads the host, asks here, and writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// ---- the host's retail values
constexpr float kRetailFarPlane = 200.0f;        // WorldScene::mDrawDist as the constructor stores it
constexpr float kRetailPlayerViewFar = 250.0f;   // the player-view far plane of state props and characters
constexpr float kRetailSmallDistance2 = 4000.0f; // the squared distance small objects are culled beyond
constexpr float kRetailSmallRadius = 0.85f;      // below this radius an object is small
constexpr float kRetailCoinDistance = 60.0f;
constexpr float kVanillaPropReach = 63.25f;      // the square root of 4000, as the player sees it
constexpr float kSafetyCap = 3.0f;
constexpr float kMultiplierMin = 1.0f, kMultiplierMax = 15.0f;

// ---- multipliers and levels
// The chosen multiplier as the feature keeps it: 1..15 (a value that is no number counts as 1).
float ClampMultiplier(float x);
// `[drawdist] safe_levels`: each digit '1'..'7' sets bit digit-1; anything else is ignored.
uint32_t SafeLevelMask(const char* text);
// The level index the host's level manager keeps (+0x3BC): 7 and above count from 7 again; a
// result of 7 or more is no level (-1).
int LevelIndexFromRaw(uint32_t raw);
// E: 3.0 on a level in the mask when the chosen multiplier is above it, otherwise the chosen one.
float EffectiveMultiplier(float chosen, int levelIndex, uint32_t safeMask);
// "L1,L3" for the capped levels in ascending order, or "none".
int FormatSafeLevels(char* out, size_t size, uint32_t safeMask);

// ---- the far plane
// What the tick keeps of the live WorldScene's mDrawDist between passes.
struct FarPlaneMemo {
    float base = kRetailFarPlane;  // the level's (or the map's) own far plane
    float lastWritten = 0.0f;
    bool wrote = false;            // the value in mDrawDist is still the one we wrote
};
struct FarPlaneStep {
    float target;
    bool write;  // the target differs from what mDrawDist holds
};
// Draw distance on, with cur what mDrawDist holds now: a value that is not our last write is the
// level's (or the map's) new base. On a retail constructor site the base is scaled by E; where a
// map mod owns the far plane the larger of E x 200 and the map's own value wins.
FarPlaneStep StepFarPlane(FarPlaneMemo& memo, float cur, float e, bool mapOwnsFarPlane);
// Draw distance off: true with the value to put back when mDrawDist still holds our last write.
bool StepFarPlaneOff(FarPlaneMemo& memo, float cur, float* restore);
// Whether a far plane read from the host is one the tick may work from.
bool PlausibleFarPlane(float cur);

// ---- Prop Distance and the small-object limits
constexpr int kPropLevels = 5;
struct PropLevel {
    const char* name;
    float reach;  // metres; 0 for Vanilla, which has none of its own
};
extern const PropLevel kPropLevelTable[kPropLevels];
int ClampPropLevel(int32_t level);

// What the host sites that the culls write allow.
struct CullSites {
    bool smallObject = false;   // 0x617E08 holds 4000.0
    bool perObject = false;     // the compare at 0x49B7FE reads 0x617E08
    bool smallRadius = false;   // the compare at 0x49B7E1 reads 0x617C58
    bool stateprop = false;     // the push of 250.0 at 0x4483F4
    bool coin = false;          // 0x6049E0 holds 60.0
    bool variableFar = false;   // the push goes through our far-plane stub
    bool coneHooked = false;    // IsSphereInCone's entry hook is in place
};
enum class Operand : uint8_t { Leave, Variable, Retail };
// The small-object culls for a far plane F reached with multiplier K at Prop Distance P.
struct CullPlan {
    float worldReach;        // W = max(F, 250)
    float propReach;         // R = min(F, reach of P) under Prop Distance on; 63.25 under Vanilla
    bool perObjectVanilla;   // the cone detour decides the distance per object
    float vanillaDistance2;  // B x B, the level's own far plane squared (only with perObjectVanilla)
    Operand radiusOperand;
    Operand distanceOperand;
    bool setDistanceVariable;  // the distance variable gets distanceValue
    float distanceValue;       // R x R
    // 0x617E08: write smallObjectValue there (when it differs from the memo), or put 4000.0 back
    // (when the host holds anything else)
    bool writeSmallObject;
    bool restoreSmallObject;
    float smallObjectValue;
    float playerViewFar;  // into the stub's variable, or into the push's immediate
    bool writePlayerViewImmediate;
    bool writeCoin;  // coinValue into 0x6049E0 (when it differs: from the memo, or when restoring, from the host)
    bool restoreCoin;
    float coinValue;
};
CullPlan PlanSmallObjectCulls(float farPlane, float multiplier, int propLevel, const CullSites& sites);

// ---- the cone test
// The saved registers the cone detour hands its body and its observer: as pushad leaves them,
// then the return address into the caller and the sphere's radius.
struct ConeTestBlock {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
    uint32_t returnAddress;
    float radius;
};
static_assert(sizeof(ConeTestBlock) == 40, "eight registers, the return address and the radius");

// The five visible-list loops that call IsSphereInCone, by the address the call returns to,
// the offset of the entity list each walks in the tree node's element, and the list's name.
struct VisibleListLoop {
    uint32_t returnAddress;
    uint32_t listOffset;
    const char* name;
};
extern const VisibleListLoop kVisibleListLoops[5];
// The list offset for a return address, or 0 when no visible-list loop returns there.
uint32_t VisibleListOffset(uint32_t returnAddress);
// The list's name for a return address, or null when no visible-list loop returns there.
const char* VisibleListName(uint32_t returnAddress);

enum class ConeStep : uint8_t {
    Idle,         // neither Prop Distance nor the per-object Vanilla mode: nothing to decide
    RadiusAlone,  // decided from the radius: the limits are set
    Identify,     // the object must be identified first (ConeDecision then)
};
// The two variables the redirected compares read, as one test leaves them: r the sphere's
// radius, c the prop radius; under Vanilla (P = 0) the distance is decided per object too.
ConeStep ConeStepFor(float r, float c, int propLevel, bool perObjectVanilla, float* radiusLimit, float* distanceLimit);
// The limits for an identified object: an excluded one keeps the retail radius threshold (and,
// under Vanilla, the retail distance); any other is a prop.
void ConeDecision(bool excluded, float c, int propLevel, float vanillaDistance2, float* radiusLimit, float* distanceLimit);

// ---- the prop exclusion list
constexpr int kMaxExcludedNames = 16384;
constexpr int kMaxExcludedClasses = 8;
constexpr int kMaxClassNameLength = 39;
constexpr int kListLineBuffer = 200;  // a line of up to 199 characters; a longer one reads as several
struct ExcludedName {
    uint64_t hash;
    uint8_t levelMask;  // bit n: level n+1; 0xFF every level
};
struct PropExcludeList {
    std::vector<ExcludedName> names;  // sorted by hash once read
    char classes[kMaxExcludedClasses][kMaxClassNameLength + 1] = {};
    int classCount = 0;
    bool unprefixed = false;  // some name applies on every level
    bool full = false;        // names beyond the table's room were ignored
};
// One line as read (the buffer fgets fills, newline included or not).
void AddPropExcludeLine(PropExcludeList& list, const char* line);
// Every line of the stream, then the table sorted for lookups.
void ReadPropExcludeList(PropExcludeList& list, FILE* in);
void SortPropExcludeList(PropExcludeList& list);
// Whether the name's hash is listed for the level (an index outside 0..7 matches any mask).
bool IsNameExcluded(const PropExcludeList& list, uint64_t hash, int levelIndex);
// The class name a decorated type name ".?AVName@@" carries: the prefix ".?AV" or ".?AU" taken
// off, cut at "@@".
void CutClassName(const char* decorated, char* out, size_t size);
bool IsClassListed(const PropExcludeList& list, const char* className);
// The decorated class name the compiler's type information gives a method table, in
// Microsoft's layout: the complete-object locator at vtable - 4, its type descriptor at + 12,
// the name at + 8 of that. Read through `read` (the caller's guarded read of host memory), at
// most size - 1 characters; answers the length, 0 when a link or the name cannot be read.
using HostBytesReader = bool (*)(uintptr_t address, void* out, size_t count);
size_t ReadTypeName(uint32_t vtable, HostBytesReader read, char* out, size_t size);
int FormatPropExcludeSummary(char* out, size_t size, const PropExcludeList& list);

// The answers for classes, one per method table, while there is room.
constexpr int kClassVerdicts = 128;
struct ClassVerdict {
    uint32_t vtable;
    bool excluded;
};
struct ClassVerdictCache {
    ClassVerdict entries[kClassVerdicts] = {};
    int count = 0;
    // The answer for a vtable already decided; false when it is not there.
    bool Find(uint32_t vtable, bool* excluded) const;
    void Store(uint32_t vtable, bool excluded);
};

// The answers for placed objects, by (object, low word of its name hash, level).
constexpr uint32_t kDecisionSlots = 32768;
constexpr int kDecisionProbes = 32;
struct Decision {
    uint32_t object;  // 0: an empty slot
    uint32_t hashLow;
    int8_t level;
    uint8_t excluded;
};
static_assert(sizeof(Decision) == 12, "the decision cache holds 12-byte slots");
uint32_t DecisionSlot(uint32_t object, uint32_t hashLow);
enum class DecisionProbe : uint8_t { Found, Empty, Full };
// Looks the key up in the 32768 slots: Found sets *excluded; Empty leaves *slot at the first
// empty slot on the way, where the computed answer goes; Full: 32 probes found neither.
DecisionProbe ProbeDecision(const Decision* cache, uint32_t object, uint32_t hashLow, int8_t level, uint32_t* slot,
                            bool* excluded);
