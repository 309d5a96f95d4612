#pragma once
// The rules of the landmark node hold without Windows: which spatial-tree nodes contain a
// point (and the smallest of them), where an entity's registered node lies in the tree's node
// array, whether a centre can be used, which point pins apply to a level, the held list and
// its de-duplicated append to the host's visible list, and the texts of the hold's lines.
// Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

constexpr int kMaxWatchedEntities = 16;
constexpr int kMaxHeldNodes = 64;
constexpr int kNodeHoldTries = 512;
constexpr int kNodeHoldRetryEvery = 32;  // visible-list builds between two retries
constexpr uint32_t kSpatialNodeSize = 0xCC;
constexpr uint32_t kNodeBoxMinimum = 172;  // three floats: the node's box's minimum x, y, z
constexpr uint32_t kNodeBoxMaximum = 184;  // and its maximum
constexpr int32_t kMaxVisibleCount = 0x10000;
constexpr uint32_t kMaxNodeCount = 0xFFFF;

struct NodeBox {
    float minimum[3], maximum[3];
};
// Minimum <= coordinate <= maximum on all three axes.
bool BoxContains(const NodeBox& box, const float point[3]);
float BoxVolume(const NodeBox& box);

// The nodes held visible, and the tree they were resolved in: the node array and count of the
// visible-list owner at that resolve. Nodes of another array (the tree rebuilt) are stale.
struct HeldNodes {
    uint32_t node[kMaxHeldNodes];
    int count;
    uint32_t array;       // the node array the nodes lie in
    uint32_t arrayCount;  // its node count
};
bool HeldHas(const HeldNodes& held, uint32_t node);
// Appended while fewer than 64 are held and not held yet; false when it was not appended.
bool AddHeld(HeldNodes& held, uint32_t node);
// The nodes are of another tree than the owner now names.
bool HeldAreStale(const HeldNodes& held, uint32_t array, uint32_t count);

// Where an entity's mpSpatialNode lies in a node array.
enum class NodeVerdict { Inside, Null, Outside, OffBoundary };
NodeVerdict ClassifySpatialNode(uint32_t node, uint32_t array, uint32_t count, uint32_t* index);
// The reason text of the "not held by identity" line.
const char* NodeVerdictReason(NodeVerdict v);

// All three coordinates strictly inside +-100000 and not all zero.
bool CentreUsable(const float centre[3]);

// The boxes of a tree's nodes, one at a time (false: that node cannot be read).
struct NodeBoxes {
    bool (*read)(const void* context, uint32_t index, NodeBox* out);
    const void* context;
    uint32_t array;  // the node array's address: node i is array + i * 0xCC
    uint32_t count;
};
struct Containment {
    int added;     // nodes appended to the held list
    int smallest;  // index of the smallest containing node, -1 when none contains the point
};
// Every node containing the point that is not held yet joins while fewer than 64 are held; with
// `minimal` only the smallest containing node is kept of those just appended.
Containment HoldContaining(HeldNodes& held, const NodeBoxes& boxes, const float point[3], bool minimal);

// A point pin with a level ('1'..'7') applies on that level only, one without (0) on every level.
bool PointPinApplies(char pinLevel, int currentLevel);

// Appends each held node that the visible array does not hold yet, keeping the count at most
// `capacity`: one pass over the list and one over the held nodes. Answers the new count;
// *appended how many went in.
int32_t AppendHeldNodes(uint32_t* visible, int32_t count, int32_t capacity, const uint32_t* held, int heldCount,
                        int* appended);

// The texts of the hold's lines.
int FormatResolvedLine(char* out, size_t size, int held, uint32_t treeNodes);
int FormatContainingLine(char* out, size_t size, bool entity, long index, const float point[3], int added,
                         int smallest);
// The current render layer's resident lists, as the pin diagnostics compare them tick to tick.
constexpr int kMaxResidentLists = 64;
struct ResidentLists {
    int count;
    uint64_t uid[kMaxResidentLists];
    bool pinned[kMaxResidentLists];
};
bool SameResidentLists(const ResidentLists& a, const ResidentLists& b);
// "[pindiag] resident lists %d -> %d: " and each UID (" " before all but the first, "*" after a
// pinned one) within 480 characters, "-" when there is none.
int FormatResidentListsLine(char* out, size_t size, int before, const ResidentLists& now);
// The watch of the host's 30 active vehicle slots (VehicleCentral), once a second at most.
constexpr int kVehicleSlots = 30;
struct VehicleCounts {
    int user, ai, traffic, other;
    int Total() const { return user + ai + traffic + other; }
};
struct VehicleWatch {
    int peak = 0;
    bool saturated = false;
    int lastLogged = -1;  // the count of the last "active" line, -1 before the first
};
struct VehicleLines {
    char text[2][240];
    int count;
};
// One check's lines: SATURATED on reaching 30, recovered on falling below it, and the active
// line the first time, from 26 on, or when the count moved by 4 since the last one.
void NoteVehicleCounts(VehicleWatch& w, const VehicleCounts& c, VehicleLines& out);
// The 60-tick lines of the pin diagnostics.
enum class HoldWait { None, Waiting, GaveUp };
int FormatHoldDiagLine(char* out, size_t size, int held, long appended, long visibleBefore, HoldWait wait);
int FormatDrawDiagLine(char* out, size_t size, long total, long watched);
int FormatConeDiagLine(char* out, size_t size, long tests, long exempt, float largest, float floor);

// ---- the forensics of the streaming diagnostics
// A dword the [recon] and [bbpos] lines show as a float: strictly between -4000 and 4000 and
// more than 0.01 away from 0.
bool PlausibleFloat(float v);
// "[%d]=%.1f " for each plausible float of dwords first..last ("(none plausible)" when none).
int FormatReconDwords(char* out, size_t size, const uint32_t* dwords, int first, int last);
// Every float first..last, "%.1f" each, one space between.
int FormatReconFloats(char* out, size_t size, const float* values, int first, int last);
// [bbpos]'s dwords: "%d:%.1f " for a plausible float, else "%d:%08X ".
constexpr int kBbposDwords = 15;
constexpr int kBbposLines = 12;
int FormatBbposDwords(char* out, size_t size, const uint32_t* dwords, int count);
// The world spheres of the last AddGuts container: "%08X " for each active one's dword within
// 200 characters, and the [wsphere] line.
constexpr int kMaxWorldSpheres = 64;
int FormatActiveSphereIds(char* out, size_t size, const uint32_t* ids, int count);
int FormatWorldSphereLine(char* out, size_t size, int active, int total, const char* ids);
// The calls of the dump and world-sphere hooks since start, and the line that names them.
struct DiagCalls {
    long dumpDyna, dumpAll, worldSphere, addGuts, removeGuts;
    bool operator==(const DiagCalls& o) const
    {
        return dumpDyna == o.dumpDyna && dumpAll == o.dumpAll && worldSphere == o.worldSphere && addGuts == o.addGuts &&
               removeGuts == o.removeGuts;
    }
};
int FormatCallsLine(char* out, size_t size, const DiagCalls& c);
// The install line of the forensics: each hook "ok" or "FAILED", the guts hooks "n/a" when not
// attempted.
enum class HookState { NotTried, Ok, Failed };
int FormatForensicsLine(char* out, size_t size, HookState activate, HookState deactivate, HookState addGuts,
                        HookState removeGuts, int watched);
