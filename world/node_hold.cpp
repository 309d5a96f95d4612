// The landmark node hold over node_hold_core: the hooks on the host's instanced draw, its
// visible-list build and its cone test, the watch list of pinned entities, the resolve of the
// nodes to hold (once per tree: a rebuilt tree resolves again before anything is appended, so
// that only nodes of the live node array reach the host), the append at each build, render-all
// and the 60-tick diagnostics. Main thread: the hooks run inside the host's frame.
#include "world/node_hold.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/own_process.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/stub.h"
#include "world/drawdist.h"
#include "world/foreign_world.h"
#include "world/node_hold_core.h"

extern "C" {
void NodeHoldInstancedDrawStub();
void NodeHoldVisibleListStub();
void NodeHoldConeStub();
void NodeHoldTreeStub();
void NodeHoldActivateStub();
void NodeHoldDeactivateStub();
void NodeHoldAddGutsStub();
void NodeHoldRemoveGutsStub();
void* g_nodeHoldDrawTrampoline;
void* g_nodeHoldVisibleTrampoline;
void* g_nodeHoldConeTrampoline;
void* g_nodeHoldTreeTrampoline;
void* g_nodeHoldActivateTrampoline;
void* g_nodeHoldDeactivateTrampoline;
void* g_nodeHoldAddGutsTrampoline;
void* g_nodeHoldRemoveGutsTrampoline;
}

namespace {

// ---- host sites
// InstStatEntityDSG's draw, thiscall on the entity: push esi; mov esi, ecx; mov eax, [esi]
constexpr uint8_t kInstancedDrawBytes[] = {0x56, 0x8B, 0xF1, 0x8B, 0x06};
// The visible-list build, cdecl, the visible-list owner first: push ebp; mov ebp, esp; and esp, -8
constexpr uint8_t kVisibleListBytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xE4, 0xF8};
// WorldScene::IsSphereInCone, EDI the scene, the radius on the stack, ret 4:
// mov al, [edi+0x70]; sub esp, 0x1C
constexpr uint8_t kConeBytes[] = {0x8A, 0x47, 0x70, 0x83, 0xEC, 0x1C};

// The spatial tree's build, the tree in EAX: mov ecx, [eax+0x30]; dec ecx; mov dword [eax+4], 0
constexpr uint8_t kTreeBytes[] = {0x8B, 0x48, 0x30, 0x49, 0xC7, 0x40, 0x04, 0x00, 0x00, 0x00, 0x00};
// The world sphere's activate and deactivate, the sphere's UID the two stack arguments:
// push ebp; mov ebp, esp; and esp, -8
constexpr uint8_t kWorldSphereBytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xE4, 0xF8};
// AddGuts, thiscall on the world-sphere container, the entity on the stack: push ebx;
// mov ebx, [esp+8]
constexpr uint8_t kAddGutsBytes[] = {0x53, 0x8B, 0x5C, 0x24, 0x08};
// RemoveGuts, the same arguments, its frame's opening: push -1; push 0x5E2FE8
constexpr uint8_t kRemoveGutsBytes[] = {0x6A, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00};

const InlineHookSite kInstancedDraw = {0x4A1020, 5, kInstancedDrawBytes, sizeof kInstancedDrawBytes,
                                       NodeHoldInstancedDrawStub, &g_nodeHoldDrawTrampoline};
const InlineHookSite kVisibleList = {0x49C0F0, 6, kVisibleListBytes, sizeof kVisibleListBytes, NodeHoldVisibleListStub,
                                     &g_nodeHoldVisibleTrampoline};
const InlineHookSite kCone = {0x49B7B0, 6, kConeBytes, sizeof kConeBytes, NodeHoldConeStub, &g_nodeHoldConeTrampoline};
const InlineHookSite kTree = {0x49B3D0, 11, kTreeBytes, sizeof kTreeBytes, NodeHoldTreeStub, &g_nodeHoldTreeTrampoline};
const InlineHookSite kActivate = {0x4AB470, 6, kWorldSphereBytes, sizeof kWorldSphereBytes, NodeHoldActivateStub,
                                  &g_nodeHoldActivateTrampoline};
const InlineHookSite kDeactivate = {0x4AB4D0, 6, kWorldSphereBytes, sizeof kWorldSphereBytes, NodeHoldDeactivateStub,
                                    &g_nodeHoldDeactivateTrampoline};
const InlineHookSite kAddGuts = {0x4AAED0, 5, kAddGutsBytes, sizeof kAddGutsBytes, NodeHoldAddGutsStub,
                                 &g_nodeHoldAddGutsTrampoline};
const InlineHookSite kRemoveGuts = {0x4AB1C0, 7, kRemoveGutsBytes, sizeof kRemoveGutsBytes, NodeHoldRemoveGutsStub,
                                    &g_nodeHoldRemoveGutsTrampoline};

// ---- host data
// The visible-list owner: its visible count and array, its tree's node array and count.
constexpr uint32_t kVisibleCount = 0x08;
constexpr uint32_t kVisibleArray = 0x0C;
constexpr uint32_t kNodeArray = 0x28;
constexpr uint32_t kNodeCount = 0x34;
// An entity: its 64-bit UID, the tree node WorldScene::Place registered it in, its centre.
constexpr uint32_t kEntityUid = 0x08;
constexpr uint32_t kSpatialNode = 36;
constexpr uint32_t kCentreStatic = 40;  // chunk 0x3F00000
constexpr uint32_t kCentreOther = 84;
constexpr uint32_t kStaticChunk = 0x3F00000;
constexpr uint32_t kWatchedChunks[] = {0x3F00000, 0x3F00001, 0x3F00009, 0x3F0000A};
constexpr uint32_t kMarkEverything = 0x70;  // WorldScene's byte: 1 = every sphere visible
// RenderManager: its render layers from +0x1C, the current one's index at +0x40 (0..8); a
// layer's resident load lists (+0x114 count, +0x118 array), each list starting with its UID.
constexpr uintptr_t kRenderManager = 0x6C87B4;
// VehicleCentral: its 30 active vehicle slots from +180; a vehicle's kind at +164 (0 user, 1 AI,
// 2 traffic).
constexpr uintptr_t kVehicleCentral = 0x6C84D8;
constexpr uint32_t kVehicleSlotsAt = 180;
constexpr uint32_t kVehicleKind = 164;
// The spatial tree as its build has it: its node array, node count, flags, list and count.
constexpr uint32_t kTreeNodes = 36;
constexpr uint32_t kTreeCount = 48;
constexpr uint32_t kTreeFlags = 52;
constexpr uint32_t kTreeList = 8;
constexpr uint32_t kTreeListed = 4;
constexpr int kReconEntityDwords = 48;
constexpr int kReconNodes = 4;
constexpr int kReconNodeFloats = 51;
// The world-sphere container (ECX of AddGuts): its sphere count and array; a sphere's active
// byte and the dword the [wsphere] line lists.
constexpr uint32_t kSphereCount = 0x40;
constexpr uint32_t kSphereArray = 0x44;
constexpr uint32_t kSphereActive = 0x28;
constexpr uint32_t kSphereDword = 8;
constexpr uint32_t kLayers = 0x1C;
constexpr uint32_t kLayerIndex = 0x40;
constexpr uint32_t kResidentCount = 0x114;
constexpr uint32_t kResidentArray = 0x118;

struct Watched {
    uint32_t entity, chunk;
};

// NodeHoldState: main thread; the counters the diagnostics read and zero are interlocked.
struct NodeHoldState {
    NodeHoldQueries queries{};
    bool drawProbe = false, visibleHooked = false, coneHooked = false;
    bool visibleFailed = false;  // nothing is ever held
    bool minimal = false, pinDiag = false, loadProfile = false;
    uint64_t entityPins[kMaxEntityPins] = {};
    int entityPinCount = 0;
    PinPoint points[kMaxPinPoints] = {};
    int pointCount = 0;

    Watched watch[kMaxWatchedEntities] = {};
    int watchCount = 0;
    HeldNodes held{};
    int32_t heldCount = -1;
    // resolve bookkeeping
    int lastResolveWatch = 0;
    int lastResolveLevel = 0;  // the level the point pins were matched against
    bool waiting = false;
    int tries = kNodeHoldTries;
    uint32_t calls = 0;
    uint32_t foundDirect = 0;  // entities 0..31 found by their node since the reset
    uint32_t failLogged = 0;   // entities whose node failure was logged
    bool pointsPrint = true;
    int32_t lastLogged = -1;

    float coneFloor = 0;
    bool renderAllEngaged = false;
    volatile LONG appended = 0, visibleBefore = 0;
    volatile LONG instancedDraws = 0, watchedDraws = 0, coneTests = 0, coneExempt = 0;
    float largestRadius = 0;
    uint32_t ticks = 0;
    ResidentLists resident{};  // as the last tick saw them
    VehicleWatch vehicles;
    DWORD vehiclesCheckedAt = 0;
    bool vehiclesChecked = false;

    bool treeDumped = false;  // [recon] written this level
    volatile LONG wsCalls = 0, addGutsCalls = 0, removeGutsCalls = 0;
    DiagCalls loggedCalls{};  // since start, as the last calls line had them
    long dumpAll = 0, dumpDyna = 0;
    uint32_t sphereContainer = 0;  // ECX of the last AddGuts
    int lastActiveSpheres = -1;
    int bbposLines = 0;
};

NodeHoldState g;

// The visible list as read at one build: up to 0x10000 entries and the held nodes after them.
uint32_t g_visible[kMaxVisibleCount + kMaxHeldNodes];

bool IsWatchedChunk(uint32_t chunk)
{
    for (uint32_t c : kWatchedChunks)
        if (c == chunk) return true;
    return false;
}

bool ReadUid(uint32_t entity, uint64_t* uid)
{
    uint32_t v[2];
    if (!ReadOwnProcess(entity + kEntityUid, v, sizeof v)) return false;
    *uid = v[0] | static_cast<uint64_t>(v[1]) << 32;
    return true;
}

bool IsPinnedHash(uint64_t uid)
{
    for (int i = 0; i < g.entityPinCount; ++i)
        if (g.entityPins[i] == uid) return true;
    return false;
}

void ResetBookkeeping()
{
    g.lastResolveWatch = 0;
    g.lastResolveLevel = 0;
    g.waiting = false;
    g.tries = kNodeHoldTries;
    g.calls = 0;
    g.foundDirect = 0;
    g.failLogged = 0;
    g.pointsPrint = true;
    g.lastLogged = -1;
}

bool ReadNodeBox(const void* context, uint32_t index, NodeBox* out)
{
    const uint32_t node = *static_cast<const uint32_t*>(context) + index * kSpatialNodeSize;
    return SafeRead(node + kNodeBoxMinimum, out->minimum, sizeof out->minimum) &&
           SafeRead(node + kNodeBoxMaximum, out->maximum, sizeof out->maximum);
}

void HoldPoint(const NodeBoxes& boxes, const float point[3], bool entity, long index, bool printing)
{
    const Containment c = HoldContaining(g.held, boxes, point, g.minimal);
    if (!printing) return;
    char line[256];
    FormatContainingLine(line, sizeof line, entity, index, point, c.added, c.smallest);
    Log("%s", line);
}

// The nodes to hold, from the owner's tree as it is now.
void ResolveHeldNodes(uint32_t owner, int level)
{
    g.held.count = 0;
    const uint32_t array = SafeReadDword(owner + kNodeArray), count = SafeReadDword(owner + kNodeCount);
    g.held.array = array;
    g.held.arrayCount = count;
    g.waiting = false;
    if (count < 1 || count > kMaxNodeCount || !IsPlausibleAboveImageBase(array)) {
        g.heldCount = 0;
        return;
    }
    const NodeBoxes boxes{ReadNodeBox, &g.held.array, array, count};
    const uint32_t arrayEnd = array + (count - 1) * kSpatialNodeSize;
    for (int i = 0; i < g.watchCount; ++i) {
        const uint32_t e = g.watch[i].entity;
        if (!IsPlausibleAboveImageBase(e)) continue;
        const uint32_t bit = i < 32 ? 1u << i : 0;
        const bool printing = !(g.foundDirect & bit);
        const long index = i;
        const uint32_t node = SafeReadDword(e + kSpatialNode);
        uint32_t nodeIndex = 0;
        NodeVerdict verdict = ClassifySpatialNode(node, array, count, &nodeIndex);
        if (verdict == NodeVerdict::Inside && !IsPlausibleAboveImageBase(node)) verdict = NodeVerdict::Outside;
        if (verdict == NodeVerdict::Inside) {
            g.foundDirect |= bit;
            if (g.held.count >= kMaxHeldNodes) {
                Log("[hold] entity %ld is registered in node %u but the hold list is FULL (64) - NOT held.", index, nodeIndex);
            } else if (HeldHas(g.held, node)) {
                if (printing)
                    Log("[hold] entity %ld is registered in node %u - already held (shared with an earlier entity).", index,
                        nodeIndex);
            } else {
                AddHeld(g.held, node);
                if (printing) Log("[hold] entity %ld is registered in node %u - holding it directly.", index, nodeIndex);
            }
        } else {
            g.waiting = true;
            if (!(g.failLogged & bit) && g.tries <= 1) {
                g.failLogged |= bit;
                Log("[hold] entity %ld (%08X) mpSpatialNode reads %08X - %s. Node array %08X..%08X, %d nodes of 0xCC. Not "
                    "held by identity; only the centre scan applies.",
                    index, e, node, NodeVerdictReason(verdict), array, arrayEnd, static_cast<int>(count));
            }
        }
        const uint32_t offset = g.watch[i].chunk == kStaticChunk ? kCentreStatic : kCentreOther;
        float centre[3] = {0, 0, 0};
        if (SafeRead(e + offset, centre, sizeof centre) && CentreUsable(centre)) {
            HoldPoint(boxes, centre, true, index, printing);
        } else if (printing) {
            Log("[hold] entity %ld centre at +0x%02X reads (%.1f,%.1f,%.1f) - not usable for this DSG class, no ancestor "
                "chain held.",
                index, offset, centre[0], centre[1], centre[2]);
        }
    }
    // Printed at the first resolve that holds them (a point of one level, once the level is known).
    bool pointsHeld = false;
    for (int p = 0; p < g.pointCount; ++p) {
        if (!PointPinApplies(g.points[p].level, level)) continue;
        const float point[3] = {g.points[p].x, g.points[p].y, g.points[p].z};
        HoldPoint(boxes, point, false, p, g.pointsPrint);
        pointsHeld = true;
    }
    if (pointsHeld) g.pointsPrint = false;
    g.heldCount = g.held.count;
    if (g.heldCount != g.lastLogged) {
        char line[160];
        FormatResolvedLine(line, sizeof line, g.heldCount, count);
        Log("%s", line);
        g.lastLogged = g.heldCount;
    }
}

void HoldNodesOnVisibleList(uint32_t owner)
{
    if (!g.queries.holdOn || !g.queries.holdOn()) return;
    if ((g.entityPinCount == 0 && g.pointCount == 0) || !IsPlausibleAboveImageBase(owner)) return;
    g.calls += 1;
    const uint32_t array = SafeReadDword(owner + kNodeArray), count = SafeReadDword(owner + kNodeCount);
    // Held nodes belong to the tree they were resolved in: another node array or count (the
    // tree rebuilt) resolves first, so that no freed node reaches the host.
    // A point pin of one level waits for the level to be known: a new level resolves again.
    const int level = g.queries.currentLevel ? g.queries.currentLevel() : 0;
    const bool unresolved = g.heldCount < 0 || g.watchCount != g.lastResolveWatch ||
                            HeldAreStale(g.held, array, count) || (g.pointCount > 0 && level != g.lastResolveLevel);
    const bool retry = !unresolved && g.waiting && g.tries > 0 && g.calls % kNodeHoldRetryEvery == 0;
    if ((unresolved || retry) && (g.watchCount > 0 || g.pointCount > 0)) {
        if (retry) g.tries -= 1;
        g.lastResolveWatch = g.watchCount;
        g.lastResolveLevel = level;
        ResolveHeldNodes(owner, level);
    }
    if (g.heldCount <= 0 || HeldAreStale(g.held, array, count)) return;
    int32_t visible = 0;
    const uint32_t list = SafeReadDword(owner + kVisibleArray);
    if (!TryReadDword(owner + kVisibleCount, reinterpret_cast<uint32_t*>(&visible))) return;
    if (visible < 0 || visible > kMaxVisibleCount || !IsPlausibleAboveImageBase(list)) return;
    if (visible > 0 && !SafeRead(list, g_visible, static_cast<size_t>(visible) * 4)) return;
    // The visible array has room for the tree's nodes: the count never passes the node count.
    const int32_t capacity = static_cast<int32_t>(count) < kMaxVisibleCount ? static_cast<int32_t>(count) : kMaxVisibleCount;
    int appended = 0;
    const int32_t now = AppendHeldNodes(g_visible, visible, capacity, g.held.node, g.held.count, &appended);
    if (appended == 0) return;
    if (!SafeWrite(list + static_cast<uint32_t>(visible) * 4, g_visible + visible, static_cast<size_t>(appended) * 4)) return;
    SafeWrite(owner + kVisibleCount, &now, sizeof now);
    InterlockedExchangeAdd(&g.appended, appended);
    InterlockedExchange(&g.visibleBefore, visible);
}

bool IsSphereExempt(float radius)
{
    if (g.pinDiag) {
        InterlockedIncrement(&g.coneTests);
        if (radius > g.largestRadius) g.largestRadius = radius;
    }
    if (g.coneFloor > 0 && radius >= g.coneFloor) {
        if (g.pinDiag) InterlockedIncrement(&g.coneExempt);
        return true;
    }
    return false;
}

void CountInstancedDraw(uint32_t entity)
{
    InterlockedIncrement(&g.instancedDraws);
    for (int i = 0; i < g.watchCount; ++i)
        if (g.watch[i].entity == entity) {
            InterlockedIncrement(&g.watchedDraws);
            return;
        }
}

}  // namespace

// The tree as its build is handed it, once a level, while a pinned entity is watched.
void DumpSpatialTreeOnce(uint32_t tree)
{
    if (!g.pinDiag || g.treeDumped || g.watchCount == 0 || !IsPlausibleAboveImageBase(tree)) return;
    g.treeDumped = true;
    const uint32_t nodes = SafeReadDword(tree + kTreeNodes);
    const int32_t count = static_cast<int32_t>(SafeReadDword(tree + kTreeCount));
    Log("[recon] tree=%08X nodes=%08X count=%d flags=%08X list=%08X n=%d", tree, nodes, count,
        SafeReadDword(tree + kTreeFlags), SafeReadDword(tree + kTreeList),
        static_cast<int32_t>(SafeReadDword(tree + kTreeListed)));
    static char text[1600];
    for (int i = 0; i < g.watchCount; ++i) {
        const uint32_t e = g.watch[i].entity;
        uint32_t dwords[kReconEntityDwords] = {};
        if (!IsPlausibleAboveImageBase(e)) continue;
        for (int d = 0; d < kReconEntityDwords; ++d) dwords[d] = SafeReadDword(e + 4 * static_cast<uint32_t>(d));
        for (int half = 0; half < 2; ++half) {
            const int first = half * 24, last = first + 23;
            FormatReconDwords(text, sizeof text, dwords, first, last);
            Log("[recon] entity %ld @%08X dw[%d..%d]: %s", static_cast<long>(i), e, first, last, text);
        }
    }
    if (!IsPlausibleAboveImageBase(nodes) || count < 1) return;
    for (int n = 0; n < kReconNodes && n < count; ++n) {
        float f[kReconNodeFloats] = {};
        if (!SafeRead(nodes + static_cast<uint32_t>(n) * kSpatialNodeSize, f, sizeof f)) break;
        FormatReconFloats(text, sizeof text, f, 0, 25);
        Log("[recon] node[%d] f[%d..%d]: %s", n, 0, 25, text);
        FormatReconFloats(text, sizeof text, f, 26, 50);
        Log("[recon] node[%d] f[%d..%d]: %s", n, 26, 50, text);
    }
}

// Every activate and deactivate is counted; activations feed the streaming counter.
void ObserveWorldSphere(bool activate, uint32_t uidLow, uint32_t uidHigh, uint32_t returnAddress)
{
    InterlockedIncrement(&g.wsCalls);
    if (activate && g.queries.countSphereActivation) g.queries.countSphereActivation();
    if (g.pinDiag)
        Log("[pindiag] %sWS uid=%08X%08X from %08X", activate ? "Activate" : "DEACTIVATE", uidHigh, uidLow, returnAddress);
}

// AddGuts and RemoveGuts: counted (AddGuts feeds the streaming counter), a pinned entity named,
// and with load_profile the first billboards the game puts in the world shown as it has them.
void ObserveGuts(bool add, uint32_t entity, uint32_t returnAddress)
{
    InterlockedIncrement(add ? &g.addGutsCalls : &g.removeGutsCalls);
    if (add && g.queries.countAddGuts) g.queries.countAddGuts();
    uint64_t uid = 0;
    if (entity < 0x10000 || !ReadUid(entity, &uid)) return;
    const uint32_t high = static_cast<uint32_t>(uid >> 32), low = static_cast<uint32_t>(uid);
    if (IsPinnedHash(uid))
        Log("[pindiag] %s entity %08X uid=%08X%08X from %08X", add ? "AddGuts    " : "REMOVEGUTS ", entity, high, low,
            returnAddress);
    if (!add || !g.loadProfile || g.bbposLines >= kBbposLines || !g.queries.billboardHome) return;
    char home[16];
    if (!g.queries.billboardHome(uid, home, sizeof home)) return;
    uint32_t dwords[kBbposDwords];
    if (!ReadOwnProcess(entity, dwords, sizeof dwords)) return;
    g.bbposLines += 1;
    char text[400];
    FormatBbposDwords(text, sizeof text, dwords, kBbposDwords);
    Log("[bbpos] entity %08X uid=%08X%08X home=%s dwords: %s", entity, high, low, home, text);
}

// ---- InstStatEntityDSG's draw: every register kept; the entity in ECX.
extern "C" void __cdecl NodeHoldInstancedDrawBody(StubRegs* r)
{
    CountInstancedDraw(r->ecx);
}

VELTRA_PASS_THROUGH_STUB(NodeHoldInstancedDrawStub, NodeHoldInstancedDrawBody, g_nodeHoldDrawTrampoline)

// ---- The visible-list build, cdecl: every register kept; the owner is the first stack argument.
extern "C" void __cdecl NodeHoldVisibleListBody(StubRegs* r)
{
    HoldNodesOnVisibleList(*reinterpret_cast<const uint32_t*>(r->esp + 8));
}

VELTRA_PASS_THROUGH_STUB(NodeHoldVisibleListStub, NodeHoldVisibleListBody, g_nodeHoldVisibleTrampoline)

// ---- IsSphereInCone, EDI the scene, the radius its one stack argument, ret 4, the answer in
// AL. An exempt sphere returns true (AL 1, the rest of EAX as the host had it) to the caller at
// once; otherwise every register and the flags as they came, into the host's own test.
extern "C" bool __cdecl NodeHoldConeBody(StubRegs* r)
{
    float radius;
    __builtin_memcpy(&radius, reinterpret_cast<const void*>(r->esp + 8), sizeof radius);
    return IsSphereExempt(radius);
}

// ---- The spatial tree's build: every register kept; the tree in EAX.
extern "C" void __cdecl NodeHoldTreeBody(StubRegs* r)
{
    DumpSpatialTreeOnce(r->eax);
}

VELTRA_PASS_THROUGH_STUB(NodeHoldTreeStub, NodeHoldTreeBody, g_nodeHoldTreeTrampoline)

// ---- The world sphere's activate and deactivate: every register kept; the UID the first two
// stack arguments, the caller's return address above them.
static uint32_t StackDword(const StubRegs* r, uint32_t offset)
{
    return *reinterpret_cast<const uint32_t*>(r->esp + offset);
}

extern "C" void __cdecl NodeHoldActivateBody(StubRegs* r)
{
    ObserveWorldSphere(true, StackDword(r, 8), StackDword(r, 12), StackDword(r, 4));
}

extern "C" void __cdecl NodeHoldDeactivateBody(StubRegs* r)
{
    ObserveWorldSphere(false, StackDword(r, 8), StackDword(r, 12), StackDword(r, 4));
}

VELTRA_PASS_THROUGH_STUB(NodeHoldActivateStub, NodeHoldActivateBody, g_nodeHoldActivateTrampoline)
VELTRA_PASS_THROUGH_STUB(NodeHoldDeactivateStub, NodeHoldDeactivateBody, g_nodeHoldDeactivateTrampoline)

// ---- AddGuts and RemoveGuts, thiscall: every register kept; ECX the world-sphere container
// (kept from AddGuts for the sphere watch), the entity the first stack argument.
extern "C" void __cdecl NodeHoldAddGutsBody(StubRegs* r)
{
    g.sphereContainer = r->ecx;
    ObserveGuts(true, StackDword(r, 8), StackDword(r, 4));
}

extern "C" void __cdecl NodeHoldRemoveGutsBody(StubRegs* r)
{
    ObserveGuts(false, StackDword(r, 8), StackDword(r, 4));
}

VELTRA_PASS_THROUGH_STUB(NodeHoldAddGutsStub, NodeHoldAddGutsBody, g_nodeHoldAddGutsTrampoline)
VELTRA_PASS_THROUGH_STUB(NodeHoldRemoveGutsStub, NodeHoldRemoveGutsBody, g_nodeHoldRemoveGutsTrampoline)

extern "C" __attribute__((naked)) void NodeHoldConeStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _NodeHoldConeBody\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "popfd\n"
        "jmp dword ptr [_g_nodeHoldConeTrampoline]\n"
        "1:\n"
        "popfd\n"
        "mov al, 1\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

void SetNodeHoldPins(const uint64_t* entityHashes, int entityCount, const PinPoint* points, int pointCount)
{
    g.entityPinCount = entityCount < 0 ? 0 : entityCount > kMaxEntityPins ? kMaxEntityPins : entityCount;
    for (int i = 0; i < g.entityPinCount; ++i) g.entityPins[i] = entityHashes[i];
    g.pointCount = pointCount < 0 ? 0 : pointCount > kMaxPinPoints ? kMaxPinPoints : pointCount;
    for (int i = 0; i < g.pointCount; ++i) g.points[i] = points[i];
}

void InstallNodeHold(const NodeHoldQueries& queries, bool holdOn)
{
    const Settings* s = GetSettings();
    g.queries = queries;
    g.minimal = s->debug_pin_hold_minimal;
    g.pinDiag = s->debug_pin_diag;
    g.loadProfile = s->debug_load_profile;
    if (g.entityPinCount > 0) {
        g.drawProbe = InstallInlineHook(kInstancedDraw);
        Log("[pin] InstStatEntityDSG draw-probe=%s, %d entit%s named for the node hold.", g.drawProbe ? "on" : "FAILED",
            g.entityPinCount, g.entityPinCount == 1 ? "y" : "ies");
    }
    if (g.entityPinCount > 0 || g.pointCount > 0) {
        g.visibleHooked = InstallInlineHook(kVisibleList);
        if (!g.visibleHooked) {
            g.visibleFailed = true;
            g.heldCount = 0;
        }
        Log("[hold] node hold %s - the pinned entities' tree nodes are appended to the visible list each frame, so a "
            "transition corridor cannot drop them. Costs a few nodes, not the whole tree.",
            !g.visibleHooked ? "FAILED"
            : holdOn         ? "ARMED"
                             : "installed but OFF (pin_hold_nodes = 0, menu Fixes > Landmark Pop-out) - pinned landmarks "
                               "WILL blank in a transition corridor");
    }
    g.coneFloor = s->debug_pin_vis_cone_min_radius;
    if (g.coneFloor > 0 || g.pinDiag) {
        g.coneHooked = InstallInlineHook(kCone);
        if (g.coneFloor > 0)
            Log("[pin] vis-cone exemption %s for spheres >= %.1f radius (landmarks stay visible through a transition "
                "corridor; everything smaller is culled exactly as vanilla).",
                g.coneHooked ? "ARMED" : "FAILED", g.coneFloor);
        else
            Log("[pin] vis-cone probe %s (floor 0 = measuring only, nothing exempted).", g.coneHooked ? "on" : "FAILED");
        if (!g.coneHooked) g.coneFloor = 0;
    }
    if (!g.pinDiag && !g.loadProfile) return;
    if (g.pinDiag) InstallInlineHook(kTree);
    auto hook = [](const InlineHookSite& site) { return InstallInlineHook(site) ? HookState::Ok : HookState::Failed; };
    const HookState activate = hook(kActivate), deactivate = hook(kDeactivate);
    HookState addGuts = HookState::NotTried, removeGuts = HookState::NotTried;
    if (g.entityPinCount > 0 || g.loadProfile) {
        addGuts = hook(kAddGuts);
        removeGuts = hook(kRemoveGuts);
    }
    char line[400];
    FormatForensicsLine(line, sizeof line, activate, deactivate, addGuts, removeGuts, g.entityPinCount);
    Log("%s", line);
}

void CaptureWatchedEntity(uint32_t entity, uint32_t chunk)
{
    if (g.entityPinCount == 0 || entity == 0 || !IsWatchedChunk(chunk) || IsForeignWorld()) return;
    uint64_t uid = 0;
    if (!ReadUid(entity, &uid) || !IsPinnedHash(uid) || g.watchCount >= kMaxWatchedEntities) return;
    const long index = g.watchCount;
    g.watch[g.watchCount++] = {entity, chunk};
    Log("[pindiag] captured watched entity #%ld ptr=%08X uid=%08X%08X chunk=%07X", index, entity,
        static_cast<uint32_t>(uid >> 32), static_cast<uint32_t>(uid), chunk);
}

void ResetNodeHoldForLevel()
{
    g.treeDumped = false;
    DropNodeHold();
}

void DropNodeHold()
{
    g.watchCount = 0;
    g.held.count = 0;
    g.heldCount = g.visibleFailed ? 0 : -1;
    ResetBookkeeping();
}


int GetHeldNodeCount()
{
    return g.heldCount;
}

void ApplyRenderAll(bool on)
{
    const uint32_t scene = GetLiveWorldScene();
    if (!IsPlausibleAboveImageBase(scene)) return;
    uint8_t flag = 0;
    if (!SafeRead(scene + kMarkEverything, &flag, 1)) return;
    // Off writes 0 back only over our own 1: the host's own use of its flag is left alone.
    if (on) {
        if (flag != 1) {
            const uint8_t one = 1;
            if (!SafeWrite(scene + kMarkEverything, &one, 1)) return;
        }
        if (!g.renderAllEngaged) {
            g.renderAllEngaged = true;
            Log("[pin] render-all engaged (WorldScene %08X +0x70): the engine's mark-everything visibility pass replaces "
                "the cone cull. Draw distance is not consulted in this mode.",
                scene);
        }
        return;
    }
    if (!g.renderAllEngaged) return;
    g.renderAllEngaged = false;
    if (flag != 0) {
        const uint8_t zero = 0;
        SafeWrite(scene + kMarkEverything, &zero, 1);
    }
}

// The current render layer's resident lists; false when there is no layer to read.
static bool ReadResidentLists(ResidentLists& out)
{
    out.count = 0;
    const uint32_t manager = SafeReadDword(kRenderManager);
    if (!IsPlausibleAboveImageBase(manager)) return false;
    const uint32_t index = SafeReadDword(manager + kLayerIndex);
    if (index > 8) return false;
    const uint32_t layer = SafeReadDword(manager + kLayers + 4 * index);
    if (!IsPlausibleAboveImageBase(layer)) return false;
    const uint32_t count = SafeReadDword(layer + kResidentCount), array = SafeReadDword(layer + kResidentArray);
    if (count > static_cast<uint32_t>(kMaxResidentLists) || (count && !IsPlausibleAboveImageBase(array))) return false;
    uint32_t lists[kMaxResidentLists];
    if (count && !SafeRead(array, lists, count * 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid[2] = {0, 0};
        if (IsPlausibleAboveImageBase(lists[i])) SafeRead(lists[i], uid, sizeof uid);
        out.uid[i] = uid[0] | static_cast<uint64_t>(uid[1]) << 32;
        out.pinned[i] = g.queries.isPinnedUid && g.queries.isPinnedUid(out.uid[i]);
    }
    out.count = static_cast<int>(count);
    return true;
}

// Through the process's own handle: the vehicles may be freed under the watch.
void WatchVehicleList()
{
    const DWORD now = GetTickCount();
    if (g.vehiclesChecked && now - g.vehiclesCheckedAt < 1000) return;
    g.vehiclesChecked = true;
    g.vehiclesCheckedAt = now;
    uint32_t central = 0;
    if (!ReadOwnProcessDword(kVehicleCentral, &central) || central < 0x10000 || central > 0xFFFDFFFF) return;
    uint32_t slots[kVehicleSlots];
    if (!ReadOwnProcess(central + kVehicleSlotsAt, slots, sizeof slots)) return;
    VehicleCounts c{0, 0, 0, 0};
    for (uint32_t v : slots) {
        if (v == 0) continue;
        uint32_t kind = 3;
        if (!ReadOwnProcessDword(v + kVehicleKind, &kind)) kind = 3;
        if (kind == 0) c.user += 1;
        else if (kind == 1) c.ai += 1;
        else if (kind == 2) c.traffic += 1;
        else c.other += 1;
    }
    VehicleLines lines;
    NoteVehicleCounts(g.vehicles, c, lines);
    for (int i = 0; i < lines.count; ++i) Log("%s", lines.text[i]);
}

void WatchWorldSpheres()
{
    const uint32_t container = g.sphereContainer;
    if (!IsPlausibleAboveImageBase(container)) return;
    const int32_t count = static_cast<int32_t>(SafeReadDword(container + kSphereCount));
    const uint32_t array = SafeReadDword(container + kSphereArray);
    if (count < 1 || count > kMaxWorldSpheres || !IsPlausibleAboveImageBase(array)) return;
    uint32_t spheres[kMaxWorldSpheres];
    if (!SafeRead(array, spheres, static_cast<size_t>(count) * 4)) return;
    uint32_t ids[kMaxWorldSpheres];
    int active = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t on = 0;
        if (!IsPlausibleAboveImageBase(spheres[i]) || !SafeRead(spheres[i] + kSphereActive, &on, 1) || !on) continue;
        ids[active++] = SafeReadDword(spheres[i] + kSphereDword);
    }
    if (active == g.lastActiveSpheres) return;
    g.lastActiveSpheres = active;
    char list[208], line[300];
    FormatActiveSphereIds(list, sizeof list, ids, active);
    FormatWorldSphereLine(line, sizeof line, active, count, list);
    Log("%s", line);
}

void LogPinDiag()
{
    static ResidentLists now;
    if (ReadResidentLists(now) && !SameResidentLists(now, g.resident)) {
        char line[600];
        FormatResidentListsLine(line, sizeof line, g.resident.count, now);
        Log("%s", line);
        g.resident = now;
    }
    long dumpAll = 0, dumpDyna = 0;
    if (g.queries.takeDumpCalls) g.queries.takeDumpCalls(&dumpAll, &dumpDyna);
    g.dumpAll += dumpAll;
    g.dumpDyna += dumpDyna;
    const DiagCalls calls{g.dumpDyna, g.dumpAll, g.wsCalls, g.addGutsCalls, g.removeGutsCalls};
    if (!(calls == g.loggedCalls)) {
        g.loggedCalls = calls;
        char line[200];
        FormatCallsLine(line, sizeof line, calls);
        Log("%s", line);
    }
    if (++g.ticks % 60 != 0) return;
    char line[200];
    const HoldWait wait = !g.waiting ? HoldWait::None : g.tries > 0 ? HoldWait::Waiting : HoldWait::GaveUp;
    FormatHoldDiagLine(line, sizeof line, g.held.count, InterlockedExchange(&g.appended, 0), g.visibleBefore, wait);
    Log("%s", line);
    FormatDrawDiagLine(line, sizeof line, InterlockedExchange(&g.instancedDraws, 0), InterlockedExchange(&g.watchedDraws, 0));
    Log("%s", line);
    FormatConeDiagLine(line, sizeof line, InterlockedExchange(&g.coneTests, 0), InterlockedExchange(&g.coneExempt, 0),
                       g.largestRadius, g.coneFloor);
    Log("%s", line);
    g.largestRadius = 0;
}
