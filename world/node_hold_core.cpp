// The landmark node hold's rules, Windows-free: see node_hold_core.h.
#include "world/node_hold_core.h"

#include <cstdarg>

#include "core/format.h"

// Finds which boxes of a spatial tree contain a point, collects the addresses of those nodes in a
// capped list without duplicates, and merges that list into an array of visible nodes.
// HoldContaining drives the collecting: it reads boxes through a callback, tests them with
// BoxContains, ranks them with BoxVolume and stores them with AddHeld. AppendHeldNodes takes the
// plain addresses later, so HeldAreStale has to be asked first whether they still belong to the
// current tree. The remaining functions turn counts and raw dwords into log text in the caller's
// buffer. Nothing is kept here between calls: the held list and the vehicle watch belong to the
// caller.
bool BoxContains(const NodeBox& box, const float point[3])
{
    // The test is negated so that a NaN in the point or the box counts as outside.
    for (int a = 0; a < 3; ++a)
        if (!(box.minimum[a] <= point[a] && point[a] <= box.maximum[a])) return false;
    return true;
}

float BoxVolume(const NodeBox& box)
{
    float v = 1;
    for (int a = 0; a < 3; ++a) v *= box.maximum[a] - box.minimum[a];
    return v;
}

bool HeldHas(const HeldNodes& held, uint32_t node)
{
    for (int i = 0; i < held.count; ++i)
        if (held.node[i] == node) return true;
    return false;
}

bool AddHeld(HeldNodes& held, uint32_t node)
{
    // A full list and a duplicate give the same false, so the caller cannot tell them apart from
    // the result.
    if (held.count >= kMaxHeldNodes || HeldHas(held, node)) return false;
    held.node[held.count++] = node;
    return true;
}

bool HeldAreStale(const HeldNodes& held, uint32_t array, uint32_t count)
{
    // Either difference is enough: a rebuilt tree may land at the same address with another node
    // count.
    return held.array != array || held.arrayCount != count;
}

NodeVerdict ClassifySpatialNode(uint32_t node, uint32_t array, uint32_t count, uint32_t* index)
{
    if (node == 0) return NodeVerdict::Null;
    // The end is computed in 64 bits because array plus count * 0xCC can pass 32 bits and would
    // wrap to a small address.
    const uint64_t end = array + static_cast<uint64_t>(count) * kSpatialNodeSize;
    if (node < array || node >= end) return NodeVerdict::Outside;
    // The range test has already shown node >= array, so the subtraction cannot wrap. With array
    // 0x1000 and count 3, node 0x1198 lies 0x198 = 408 bytes in, which is 2 * 204, so it is index
    // 2.
    if ((node - array) % kSpatialNodeSize != 0) return NodeVerdict::OffBoundary;
    // The index is written for Inside alone; with another verdict the caller's variable keeps its
    // old value.
    if (index) *index = (node - array) / kSpatialNodeSize;
    return NodeVerdict::Inside;
}

const char* NodeVerdictReason(NodeVerdict v)
{
    switch (v) {
    case NodeVerdict::Null: return "NULL, so WorldScene::Place never placed it";
    case NodeVerdict::Outside: return "outside this tree's node array";
    case NodeVerdict::OffBoundary: return "not on a node boundary";
    case NodeVerdict::Inside: break;
    }
    // Inside gives an empty string rather than null, so the result can go straight to a %s.
    return "";
}

bool CentreUsable(const float c[3])
{
    // Written as a negated range so that NaN is refused along with values that are too large.
    for (int a = 0; a < 3; ++a)
        if (!(c[a] > -100000.0f && c[a] < 100000.0f)) return false;
    // One nonzero coordinate is enough: (0, 5, 0) passes and (0, 0, 0) does not.
    return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

Containment HoldContaining(HeldNodes& held, const NodeBoxes& boxes, const float point[3], bool minimal)
{
    Containment r{0, -1};
    // Entries below this index were held before the call and must survive the minimal cut further
    // down.
    const int first = held.count;
    float smallestVolume = 0;
    for (uint32_t i = 0; i < boxes.count; ++i) {
        NodeBox box;
        if (!boxes.read(boxes.context, i, &box) || !BoxContains(box, point)) continue;
        const float volume = BoxVolume(box);
        // The smallest node is tracked apart from the adding, so it may be one that was already
        // held or found the list full. The strict comparison keeps the lower index when two
        // volumes are equal.
        if (r.smallest < 0 || volume < smallestVolume) r.smallest = static_cast<int>(i), smallestVolume = volume;
        if (AddHeld(held, boxes.array + i * kSpatialNodeSize)) r.added += 1;
    }
    if (minimal && r.smallest >= 0) {
        // Only the smallest of those just appended stays; one held before stays too.
        const uint32_t smallest = boxes.array + static_cast<uint32_t>(r.smallest) * kSpatialNodeSize;
        bool heldBefore = false;
        for (int i = 0; i < first; ++i) heldBefore = heldBefore || held.node[i] == smallest;
        // Cutting back to the old count drops all that this call appended and frees those slots,
        // so the smallest node fits even if the list filled up before its turn. With 2 held and
        // three containing boxes of volume 100, 20 and 50, the count goes 2, 5, back to 2, then 3,
        // and added ends as 1.
        held.count = first;
        r.added = 0;
        if (!heldBefore && AddHeld(held, smallest)) r.added = 1;
    }
    return r;
}

bool PointPinApplies(char pinLevel, int currentLevel)
{
    // A pin '3' gives 3 after subtracting '0' and matches level 3. Outside levels 1 to 7 just the
    // pins without a level apply.
    return pinLevel == 0 || (currentLevel >= 1 && currentLevel <= 7 && pinLevel - '0' == currentLevel);
}

namespace {

// A small open-addressed set of the held nodes (at most 64 in 128 slots), with whether the
// visible list holds each.
struct HeldSet {
    uint32_t key[128];
    bool listed[128];
    // Dividing by the node size turns neighbouring nodes into consecutive numbers, which the
    // multiplication then scatters. The shift by 25 leaves 7 bits, 0 to 127, which must match the
    // 128 slots.
    static uint32_t Slot(uint32_t v) { return (v / kSpatialNodeSize * 2654435761u) >> 25; }
    int Find(uint32_t v) const
    {
        for (uint32_t s = Slot(v), n = 0; n < 128; s = (s + 1) & 127, ++n) {
            if (key[s] == v) return static_cast<int>(s);
            // Key 0 marks an empty slot. Nothing is ever removed from the set, so the first empty
            // slot proves that the node is absent.
            if (key[s] == 0) return -1;
        }
        return -1;
    }
    void Add(uint32_t v)
    {
        for (uint32_t s = Slot(v), n = 0; n < 128; s = (s + 1) & 127, ++n) {
            if (key[s] == v) return;
            if (key[s] == 0) {
                key[s] = v;
                listed[s] = false;
                return;
            }
        }
    }
};

}  // namespace

int32_t AppendHeldNodes(uint32_t* visible, int32_t count, int32_t capacity, const uint32_t* held, int heldCount,
                        int* appended)
{
    *appended = 0;
    if (heldCount <= 0 || count < 0) return count;
    // The clamp keeps the set at most half full, so a probe for a missing node meets an empty
    // slot.
    if (heldCount > kMaxHeldNodes) heldCount = kMaxHeldNodes;
    HeldSet set{};
    for (int i = 0; i < heldCount; ++i)
        if (held[i]) set.Add(held[i]);
    // All held nodes must be in the set before this pass. A zero in the visible list matches an
    // empty slot and marks it, which would matter only if a node were added there afterwards.
    for (int32_t i = 0; i < count; ++i) {
        const int s = set.Find(visible[i]);
        if (s >= 0) set.listed[s] = true;
    }
    // With visible {A, B}, capacity 4 and held {B, C, D, E}, B is skipped, C and D go in and E
    // finds no room. A count already at or above the capacity comes back unchanged.
    for (int i = 0; i < heldCount && count < capacity; ++i) {
        const int s = held[i] ? set.Find(held[i]) : -1;
        if (s < 0 || set.listed[s]) continue;
        // Marking the node as listed keeps a second copy of it in the held array from being
        // appended again.
        set.listed[s] = true;
        visible[count++] = held[i];
        *appended += 1;
    }
    return count;
}

int FormatResolvedLine(char* out, size_t size, int held, uint32_t treeNodes)
{
    return FormatString(out, size, "[hold] resolved %d node(s) to hold visible (of %d in the tree)%s.", held,
                        static_cast<int>(treeNodes), held >= kMaxHeldNodes ? " - AT THE CAP, some were dropped" : "");
}

int FormatContainingLine(char* out, size_t size, bool entity, long index, const float p[3], int added, int smallest)
{
    // Zero added with a valid smallest index means the containing nodes were already held or the
    // list was full; the warning depends on the index alone.
    return FormatString(out, size, "[hold] %s %ld at (%.1f,%.1f,%.1f): %d containing node(s), smallest is node %d%s",
                        entity ? "entity" : "point", index, p[0], p[1], p[2], added, smallest,
                        smallest < 0 ? "   <== NO node contains this point, so this centre holds NOTHING" : "");
}

bool SameResidentLists(const ResidentLists& a, const ResidentLists& b)
{
    if (a.count != b.count) return false;
    // Compared position by position, so the same UIDs in another order count as a change. The
    // pinned marks are not compared.
    for (int i = 0; i < a.count; ++i)
        if (a.uid[i] != b.uid[i]) return false;
    return true;
}

int FormatResidentListsLine(char* out, size_t size, int before, const ResidentLists& now)
{
    char list[481];
    size_t used = 0;
    list[0] = '\0';
    for (int i = 0; i < now.count && i < kMaxResidentLists; ++i) {
        char item[24];
        const int n = FormatString(item, sizeof item, "%s%08X%08X%s", i ? " " : "", static_cast<uint32_t>(now.uid[i] >> 32),
                                   static_cast<uint32_t>(now.uid[i]), now.pinned[i] ? "*" : "");
        // An item goes in whole or not at all. The first unpinned UID takes 16 characters and each
        // later one 17, so 28 of them fill 475 and the next would pass 480; the count in the line
        // still tells the full number.
        if (n <= 0 || used + static_cast<size_t>(n) > 480) break;
        FormatString(list + used, sizeof list - used, "%s", item);
        used += static_cast<size_t>(n);
    }
    return FormatString(out, size, "[pindiag] resident lists %d -> %d: %s", before, now.count, used ? list : "-");
}

void NoteVehicleCounts(VehicleWatch& w, const VehicleCounts& c, VehicleLines& out)
{
    out.count = 0;
    const int n = c.Total();
    if (n > w.peak) w.peak = n;
    // The flag makes this an edge: the line comes once on reaching the limit and not again until
    // the count has fallen below it. The two branches exclude each other, so with the active line
    // a check writes at most the two texts there is room for.
    if (n >= kVehicleSlots && !w.saturated) {
        w.saturated = true;
        FormatString(out.text[out.count++], sizeof out.text[0],
                     "[vehpool] SATURATED at %d/%d - AddVehicleToActiveList has no slot left and 0x4DB124 is where that goes "
                     "wrong. user=%d ai=%d traffic=%d other=%d",
                     n, kVehicleSlots, c.user, c.ai, c.traffic, c.other);
    } else if (n < kVehicleSlots && w.saturated) {
        w.saturated = false;
        FormatString(out.text[out.count++], sizeof out.text[0], "[vehpool] recovered to %d/%d.", n, kVehicleSlots);
    }
    const int moved = w.lastLogged < 0 ? 0 : n > w.lastLogged ? n - w.lastLogged : w.lastLogged - n;
    if (w.lastLogged < 0 || n >= 26 || moved >= 4) {
        // The reference moves only when a line is written, so slow drift adds up: after a line at
        // 10, counts of 12 and 13 stay silent and 14 logs.
        w.lastLogged = n;
        FormatString(out.text[out.count++], sizeof out.text[0],
                     "[vehpool] %d/%d active (peak %d) - user=%d ai=%d traffic=%d other=%d%s", n, kVehicleSlots, w.peak,
                     c.user, c.ai, c.traffic, c.other, n >= 25 ? "  <== NEAR THE WALL" : "");
    }
}

int FormatHoldDiagLine(char* out, size_t size, int held, long appended, long visibleBefore, HoldWait wait)
{
    return FormatString(out, size, "[pindiag] hold: %d node(s) held, %ld appended/sec, visible list was %ld before append%s",
                        held, appended, visibleBefore,
                        wait == HoldWait::Waiting  ? "   <== still waiting for a node"
                        : wait == HoldWait::GaveUp ? "   <== gave up waiting for a node"
                                                   : "");
}

int FormatDrawDiagLine(char* out, size_t size, long total, long watched)
{
    return FormatString(out, size, "[pindiag] instanced draws/sec: total=%ld watched=%ld%s", total, watched,
                        watched == 0 ? "   <== NOT DRAWN" : "");
}

int FormatConeDiagLine(char* out, size_t size, long tests, long exempt, float largest, float floor)
{
    return FormatString(out, size, "[pindiag] cone tests/sec: %ld, exempt=%ld, largest radius seen %.1f (floor %.1f)", tests,
                        exempt, largest, floor);
}

bool PlausibleFloat(float v)
{
    // NaN and infinity fail the range. Small integers read as floats are tiny fractions and fail
    // the 0.01 test, while 0x42C80000 reads as 100.0 and passes.
    return v > -4000.0f && v < 4000.0f && (v > 0.01f || v < -0.01f);
}

namespace {
float AsFloat(uint32_t d)
{
    float f;
    // Copying the bytes reinterprets the dword without breaking the aliasing rules, as a pointer
    // cast would.
    __builtin_memcpy(&f, &d, sizeof f);
    return f;
}
// Appends what `format` makes while it fits whole; false once it does not.
bool Append(char* out, size_t size, size_t& used, const char* format, ...) __attribute__((format(printf, 4, 5)));
bool Append(char* out, size_t size, size_t& used, const char* format, ...)
{
    if (used + 1 >= size) return false;
    va_list args;
    va_start(args, format);
    char item[96];
    const int n = FormatStringV(item, sizeof item, format, args);
    va_end(args);
    // One byte stays reserved for the terminator: with size 10 and 6 used, 3 more characters fit
    // and 4 do not. On refusal the text built so far stays intact and terminated.
    if (n < 0 || static_cast<size_t>(n) >= sizeof item || used + static_cast<size_t>(n) >= size) return false;
    __builtin_memcpy(out + used, item, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
    return true;
}
}  // namespace

int FormatReconDwords(char* out, size_t size, const uint32_t* dwords, int first, int last)
{
    if (size == 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    bool any = false;
    for (int i = first; i <= last; ++i) {
        const float v = AsFloat(dwords[i]);
        if (!PlausibleFloat(v)) continue;
        // Set before the append, so a plausible value that merely finds no room is not reported as
        // none plausible.
        any = true;
        if (!Append(out, size, used, "[%d]=%.1f ", i, v)) break;
    }
    if (!any) return FormatString(out, size, "(none plausible)");
    return static_cast<int>(used);
}

int FormatReconFloats(char* out, size_t size, const float* values, int first, int last)
{
    if (size == 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    for (int i = first; i <= last; ++i)
        if (!Append(out, size, used, "%s%.1f", i > first ? " " : "", values[i])) break;
    return static_cast<int>(used);
}

int FormatBbposDwords(char* out, size_t size, const uint32_t* dwords, int count)
{
    if (size == 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const float v = AsFloat(dwords[i]);
        // A dword that is no plausible float is shown in hex instead of being skipped, so
        // positions stay complete until the buffer is full.
        const bool ok = PlausibleFloat(v) ? Append(out, size, used, "%d:%.1f ", i, v)
                                          : Append(out, size, used, "%d:%08X ", i, dwords[i]);
        if (!ok) break;
    }
    return static_cast<int>(used);
}

int FormatActiveSphereIds(char* out, size_t size, const uint32_t* ids, int count)
{
    if (size == 0) return 0;
    out[0] = '\0';
    size_t used = 0;
    // The extra byte is the terminator. Each id takes 9 characters, so 22 ids fill 198 and a 23rd
    // is left out.
    const size_t room = size < 201 ? size : 201;  // at most 200 characters
    for (int i = 0; i < count; ++i)
        if (!Append(out, room, used, "%08X ", ids[i])) break;
    return static_cast<int>(used);
}

int FormatWorldSphereLine(char* out, size_t size, int active, int total, const char* ids)
{
    return FormatString(out, size, "[wsphere] %d of %d world spheres ACTIVE  [%s]", active, total, ids);
}

int FormatCallsLine(char* out, size_t size, const DiagCalls& c)
{
    return FormatString(out, size, "[pindiag] calls: DumpDynaLoad=%ld DumpAll=%ld WS=%ld AddGuts=%ld RemoveGuts=%ld",
                        c.dumpDyna, c.dumpAll, c.worldSphere, c.addGuts, c.removeGuts);
}

int FormatForensicsLine(char* out, size_t size, HookState activate, HookState deactivate, HookState addGuts,
                        HookState removeGuts, int watched)
{
    auto text = [](HookState s) { return s == HookState::Ok ? "ok" : s == HookState::Failed ? "FAILED" : "n/a"; };
    return FormatString(out, size,
                        "[pindiag] forensics ON (ActivateWS=%s DeactivateWS=%s AddGuts=%s RemoveGuts=%s, %d watched "
                        "entit%s). Logging every dyna-load dump, every world-sphere activate/deactivate, every change to "
                        "the resident zone list, and the watched entities entering/leaving the world.",
                        text(activate), text(deactivate), text(addGuts), text(removeGuts), watched,
                        watched == 1 ? "y" : "ies");
}
