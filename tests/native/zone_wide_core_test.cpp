// Zone-gate widening's rules over a host memory of the test's own: locators laid out as the host
// lays them out (lists of offsets into a schedule blob), the tick driven 250 ms at a time, and
// the lists a gate would hand the host read back through the locator's own pointers. Expected
// lists are the Part's rules worked by hand for each fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "world/zone_wide_core.h"

namespace {

constexpr uint32_t kBase = 0x10000000;

struct GateSpec {
    std::vector<std::string> load, dump;
    uint32_t loadCap = 0, dumpCap = 0;
    int pad = 0;           // filler bytes before the names
    int loadCount = -1;    // the count the locator states, when not the list's
};

class FakeHost final : public ZoneWideHost {
public:
    std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 20);
    uint32_t used = 0x100;
    std::map<uint32_t, const void*> own;
    std::map<const void*, uint32_t> ownOf;
    uint32_t nextOwn = 0x70000000;
    uint32_t now = 1000;
    bool busy = false, pool = true, foreign = false, diag = false;
    int collectOverride = 0;  // non-zero: CollectGates answers it
    std::vector<uint32_t> gates;
    std::set<std::string> resident, exceptions;
    std::vector<std::string> lines;

    uint32_t Alloc(uint32_t n)
    {
        const uint32_t at = kBase + used;
        used += (n + 15) & ~15u;
        return at;
    }
    uint8_t* At(uint32_t a) { return a >= kBase && a < kBase + mem.size() ? &mem[a - kBase] : nullptr; }
    void Put(uint32_t a, uint32_t v) { std::memcpy(At(a), &v, 4); }
    uint32_t Get(uint32_t a)
    {
        uint32_t v = 0;
        ReadDword(a, &v);
        return v;
    }
    // A host address, ours or the arena's, as bytes.
    const uint8_t* Resolve(uint32_t a)
    {
        if (const uint8_t* p = At(a)) return p;
        auto it = own.find(a);
        return it == own.end() ? nullptr : static_cast<const uint8_t*>(it->second);
    }

    uint32_t List(const std::vector<std::string>& names, std::string& blob, uint32_t* count)
    {
        const uint32_t list = Alloc(4 * static_cast<uint32_t>(names.size() + 1));
        for (size_t i = 0; i < names.size(); ++i) {
            Put(list + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(blob.size()));
            blob += names[i] + ".p3d";
            blob += '\0';
        }
        *count = static_cast<uint32_t>(names.size());
        return list;
    }
    uint32_t MakeGate(const GateSpec& g)
    {
        const uint32_t loc = Alloc(0xC0);
        Put(loc, kZoneLocatorVtable);
        std::string blob(static_cast<size_t>(g.pad), '~');
        if (g.pad) blob.back() = '\0';
        uint32_t loads = 0, dumps = 0;
        Put(loc + kLocatorLoadOffsets, List(g.load, blob, &loads));
        Put(loc + kLocatorLoadCount, g.loadCount >= 0 ? static_cast<uint32_t>(g.loadCount) : loads);
        Put(loc + kLocatorLoadCapacity, g.loadCap);
        Put(loc + kLocatorDumpOffsets, List(g.dump, blob, &dumps));
        Put(loc + kLocatorDumpCount, dumps);
        Put(loc + kLocatorDumpCapacity, g.dumpCap);
        const uint32_t text = Alloc(static_cast<uint32_t>(blob.size()) + 700);
        std::memcpy(At(text), blob.data(), blob.size());
        Put(loc + kLocatorText, text);
        gates.push_back(loc);
        return loc;
    }
    // A list as the host reads it off the locator now.
    std::vector<std::string> Names(uint32_t loc, uint32_t listAt, uint32_t countAt)
    {
        std::vector<std::string> out;
        const uint8_t* list = Resolve(Get(loc + listAt));
        const uint8_t* text = Resolve(Get(loc + kLocatorText));
        const uint32_t n = Get(loc + countAt);
        for (uint32_t i = 0; list && text && i < n; ++i) {
            uint32_t o = 0;
            std::memcpy(&o, list + 4 * i, 4);
            out.push_back(reinterpret_cast<const char*>(text) + o);
        }
        return out;
    }
    std::vector<std::string> Load(uint32_t loc) { return Names(loc, kLocatorLoadOffsets, kLocatorLoadCount); }
    std::vector<std::string> Dump(uint32_t loc) { return Names(loc, kLocatorDumpOffsets, kLocatorDumpCount); }
    int Logged(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    uint32_t NowMs() override { return now; }
    bool LoaderBusy() override { return busy; }
    bool PoolEnlarged() override { return pool; }
    bool ForeignWorld() override { return foreign; }
    bool Diag() override { return diag; }
    int CollectGates(uint32_t* out, int max) override
    {
        if (collectOverride) return collectOverride;
        int n = 0;
        for (uint32_t g : gates)
            if (n < max) out[n++] = g;
        return n;
    }
    void Snapshot(uint32_t locator, GateSnapshot& s) override
    {
        s = GateSnapshot{};
        s.locator = locator;
        if (Get(locator) != kZoneLocatorVtable) return;
        const uint32_t at[4] = {kLocatorLoadOffsets, kLocatorDumpOffsets, kLocatorListA0, kLocatorListAC};
        for (int l = 0; l < 4; ++l) {
            GateList& list = s.lists[l];
            list.pointer = Get(locator + at[l]);
            list.count = Get(locator + at[l] + 4);
            list.capacity = l < 3 ? Get(locator + at[l] + 8) : 0;
            const uint8_t* p = Resolve(list.pointer);
            if (!p || list.count < 1 || list.count > kGateUseArrayMost) continue;
            std::memcpy(list.offsets, p, list.count * 4);
            list.read = true;
        }
        s.single = Get(locator + kLocatorSingleOffset);
        s.text = Get(locator + kLocatorText);
        s.readable = true;
        const uint8_t* t = Resolve(s.text);
        s.textPlausible = t != nullptr;
        if (!t) return;
        std::memcpy(s.blob, t, kGateBlobBytes);
        s.blobRead = kGateBlobBytes;
    }
    bool ReadDword(uint32_t at, uint32_t* value) override
    {
        const uint8_t* p = At(at);
        if (!p) return false;
        std::memcpy(value, p, 4);
        return true;
    }
    bool WriteDword(uint32_t at, uint32_t value) override
    {
        if (!At(at)) return false;
        Put(at, value);
        return true;
    }
    uint32_t Own(const void* p) override
    {
        auto it = ownOf.find(p);
        if (it != ownOf.end()) return it->second;
        const uint32_t a = nextOwn;
        nextOwn += 0x1000;
        own[a] = p;
        ownOf[p] = a;
        return a;
    }
    bool IsResident(const char* name) override
    {
        char key[kZoneKeySize];
        ZoneFileKey(name, key);
        return resident.count(key) > 0;
    }
    bool ReferencePosition(float* x, float* z) override
    {
        *x = 12.4f, *z = -3.6f;
        return true;
    }
    bool IsStreamException(const char* key) override { return exceptions.count(key) > 0; }
    void Line(const char* text) override { lines.push_back(text); }
};

// Ticks 250 ms apart.
void Ticks(ZoneWideState& s, FakeHost& h, int n)
{
    for (int i = 0; i < n; ++i) {
        h.now += kZoneWideTickMs;
        TickZoneWideCore(s, h);
    }
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

using Names = std::vector<std::string>;

TEST(ZoneWideKey, TheFilePartWithoutItsEndingLowerCasedAndCut)
{
    struct Case {
        const char* name;
        const char* key;
        const char* raw;
        bool outdoor;
    } cases[] = {
        {"art\\L1Z1.P3D", "l1z1", "L1Z1.P3D", true},
        {"art/l3r2.p3d", "l3r2", "l3r2.p3d", true},
        {"l7z9", "l7z9", "l7z9", true},
        {"l8z1.p3d", "l8z1", "l8z1.p3d", false},
        {"l1i2_shop.p3d", "l1i2_shop", "l1i2_shop.p3d", false},
        {"a\\b\\l2z1_long_name_of_thirty.p3d", "l2z1_long_name_of_thirt", "l2z1_long_name_of_thirt", true},
        {"l1z1.p3dx", "l1z1.p3dx", "l1z1.p3dx", true},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        char key[kZoneKeySize], raw[kZoneKeySize];
        ZoneFileKey(c.name, key, raw);
        EXPECT_STREQ(key, c.key) << c.name;
        EXPECT_STREQ(raw, c.raw) << c.name;
        EXPECT_EQ(IsOutdoorZoneKey(key), c.outdoor) << c.name;
    }
}

// A-B-C: A {z1, r1}, B {z1, z2}, C {z2, z3}. Radius 1: each gate loads the union, dumps none
// of it. B's dump list named l1z3 already: that offset is reused, nothing appended for it.
TEST(ZoneWideTick, ChainAtRadiusOneWidensEachGateToTheUnionAndReusesADumpedName)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    const uint32_t a = h.MakeGate({{"art\\l1z1", "art\\l1r1"}, {"art\\l1z3", "art\\l1z4"}});
    const uint32_t b = h.MakeGate({{"art\\l1z1", "art\\l1z2"}, {"art\\l1r1", "art\\l1z3", "art\\l1z4"}});
    const uint32_t c = h.MakeGate({{"art\\l1z2", "art\\l1z3"}, {"art\\l1r1"}});
    const uint32_t bBlob = h.Get(b + kLocatorText);
    const uint32_t bDumpR1 = h.Get(h.Get(b + kLocatorDumpOffsets)), bDumpZ3 = h.Get(h.Get(b + kLocatorDumpOffsets) + 4);
    Ticks(s, h, 1);
    EXPECT_EQ(s.widenedCount, 0) << "one tick only remembers the count";
    Ticks(s, h, 1);
    ASSERT_EQ(s.widenedCount, 3);
    const Names all = {"art\\l1r1.p3d", "art\\l1z1.p3d", "art\\l1z2.p3d", "art\\l1z3.p3d"};
    EXPECT_EQ(Sorted(h.Load(b)), all);
    EXPECT_EQ(h.Dump(b), Names({"art\\l1z4.p3d"}));
    // B's two own files first, then r1 and z3 from its own dump list's names.
    const uint8_t* list = h.Resolve(h.Get(b + kLocatorLoadOffsets));
    uint32_t third = 0, fourth = 0;
    std::memcpy(&third, list + 8, 4);
    std::memcpy(&fourth, list + 12, 4);
    EXPECT_EQ(fourth, bDumpZ3);
    EXPECT_EQ(third, bDumpR1);
    EXPECT_NE(h.Get(b + kLocatorText), bBlob) << "our copy of the blob";
    // A lacks z2 and z3: z3 from its dump list, z2 appended as B wrote it (no folder).
    EXPECT_EQ(Sorted(h.Load(a)), Names({"art\\l1r1.p3d", "art\\l1z1.p3d", "art\\l1z3.p3d", "l1z2.p3d"}));
    EXPECT_EQ(h.Dump(a), Names({"art\\l1z4.p3d"}));
    EXPECT_EQ(Sorted(h.Load(c)), Names({"art\\l1r1.p3d", "art\\l1z2.p3d", "art\\l1z3.p3d", "l1z1.p3d"}));
    EXPECT_TRUE(h.Dump(c).empty());
    EXPECT_EQ(h.Logged("[zonewide] radius 1: 3 gate(s), 3 distinct load-set(s), 4 zone file(s). Resident per gate: 4-4 "
                       "widened against 2-2 vanilla."),
              1);
    EXPECT_EQ(h.Logged("[zonewide] 3 of 3 gate(s) widened."), 1);
    EXPECT_EQ(h.Logged("[zonewide] UseArray probe on gate "), 1);
    EXPECT_EQ(h.Logged("[zonewide] resident[0] @(12,-4) = -"), 1);
    // Resident files change: one line with their keys.
    h.resident = {"l1z1", "l1z2"};
    Ticks(s, h, 2);
    EXPECT_EQ(h.Logged("[zonewide] resident[2] @(12,-4) = l1z1 l1z2"), 1);
    EXPECT_EQ(h.Logged("[zonewide] 3 of 3"), 1) << "nothing changed, no second line";
}

// Five sets in a chain S_i = {f_i, f_i+1}: the middle's neighbours are its two sides only, so
// radius 1 and 2 differ there. 2 -> 1 restores ("radius changed"), then widens again; -> 0 one
// restore line and no "switched off" after it.
TEST(ZoneWideTick, RadiusChangesRestoreThenWidenAgainAndOffRestoresOnce)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 2;
    std::vector<uint32_t> g;
    for (int i = 1; i <= 5; ++i)
        g.push_back(h.MakeGate({{"l2z" + std::to_string(i), "l2z" + std::to_string(i + 1)}, {}}));
    Ticks(s, h, 2);
    ASSERT_EQ(s.widenedCount, 5);
    EXPECT_EQ(h.Load(g[2]).size(), 6u) << "radius 2 from the middle reaches all six files";
    ZoneWideLines lines{&h, [](void* c, const char* t) { static_cast<FakeHost*>(c)->Line(t); }};
    SetZoneWideRadiusCore(s, 1, lines);
    EXPECT_EQ(h.Logged("[zonewide] gate radius -> 1 (one gate either side)."), 1);
    Ticks(s, h, 1);
    EXPECT_EQ(h.Logged("[zonewide] restored 5 gate(s) to vanilla (radius changed)."), 1);
    EXPECT_EQ(h.Load(g[2]), Names({"l2z3.p3d", "l2z4.p3d"})) << "vanilla again";
    Ticks(s, h, 1);
    ASSERT_EQ(s.widenedCount, 5);
    EXPECT_EQ(Sorted(h.Load(g[2])), Names({"l2z2.p3d", "l2z3.p3d", "l2z4.p3d", "l2z5.p3d"}));
    SetZoneWideRadiusCore(s, 0, lines);
    Ticks(s, h, 3);
    EXPECT_EQ(h.Logged("[zonewide] restored 5 gate(s) to vanilla (radius changed)."), 2);
    EXPECT_EQ(h.Logged("[zonewide] restored"), 2);
    EXPECT_EQ(h.Logged("[zonewide] restored 5 gate(s) to vanilla (feature switched off)."), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Load(g[static_cast<size_t>(i)]).size(), 2u);
    // Clamped, and nothing for the same value.
    SetZoneWideRadiusCore(s, 9, lines);
    SetZoneWideRadiusCore(s, 3, lines);
    EXPECT_EQ(h.Logged("[zonewide] gate radius -> 3 (two or more gates either side)."), 1);
}

// A stream exception of a neighbour is not added to a gate that does not load it; a gate that
// loads it keeps it. Two load-sets: each the other's neighbour (k = 32).
TEST(ZoneWideTick, AStreamExceptionIsNotCarriedToAGateThatDoesNotLoadIt)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    h.exceptions = {"l1r3"};
    const uint32_t a = h.MakeGate({{"l1z1"}, {}});
    const uint32_t b = h.MakeGate({{"l1z2", "l1r3"}, {"l1z1"}});
    Ticks(s, h, 2);
    ASSERT_EQ(s.widenedCount, 2);
    EXPECT_EQ(Sorted(h.Load(a)), Names({"l1z1.p3d", "l1z2.p3d"}));
    EXPECT_EQ(Sorted(h.Load(b)), Names({"l1r3.p3d", "l1z1.p3d", "l1z2.p3d"}));
    EXPECT_TRUE(h.Dump(b).empty());
}

// Every bound refuses whole, with its line, and the locator stays exactly as it was.
TEST(ZoneWideTick, EachBoundLeavesTheGateVanillaWithItsLine)
{
    struct Case {
        const char* name;
        GateSpec refused;
        const char* line;
        GateSpec other = {{"l1z2"}, {}};
        int widened = 1;
    };
    std::vector<std::string> dumps25, loads24;
    for (int i = 0; i < 25; ++i) dumps25.push_back("l1z" + std::to_string(10 + i));
    for (int i = 0; i < 23; ++i) loads24.push_back("l4r" + std::to_string(10 + i));
    loads24.push_back("l1z1");
    const Case cases[] = {
        // Taken as 0, the gate would never dump again.
        {"25 dumps", {{"l1z1"}, dumps25}, "dump list holds 25 entries, more than the 24 we carry - left vanilla"},
        {"load capacity", {{"l1z1"}, {}, 1, 0}, "widened load list is 2 entries but the UseArray capacity is 1"},
        {"dump capacity", {{"l1z1"}, {"l1r9", "l1r8", "l1z2"}, 0, 1}, "narrowed dump list is 2 entries but the UseArray capacity is 1"},
        {"577-byte blob", {{"l1z1"}, {}, 0, 0, 568}, "schedule blob is 577 bytes, which does not fit our 640-byte copy"},
        // The other gate would take all 25 files too.
        {"24 own files", {loads24, {}}, "widened load list would exceed 24 entries - left vanilla rather than truncated.",
         {{"l1z2"}, {}}, 0},
        // 569 bytes, then three names of 23 characters: the third passes 640.
        {"no room", {{"l1z1"}, {}, 0, 0, 560}, "no room to append 'l1z3_cccccccccccccc.p3d' to the schedule blob - left vanilla.",
         {{"l1z1_aaaaaaaaaaaaaa", "l1z2_bbbbbbbbbbbbbb", "l1z3_cccccccccccccc"}, {}}},
    };
    for (const Case& c : cases) {
        FakeHost h;
        ZoneWideState s;
        s.radius = 1;
        const uint32_t bad = h.MakeGate(c.refused);
        const uint32_t other = h.MakeGate(c.other);
        const uint32_t before[5] = {h.Get(bad + kLocatorLoadOffsets), h.Get(bad + kLocatorLoadCount),
                                    h.Get(bad + kLocatorDumpOffsets), h.Get(bad + kLocatorDumpCount),
                                    h.Get(bad + kLocatorText)};
        Ticks(s, h, 4);
        const uint32_t after[5] = {h.Get(bad + kLocatorLoadOffsets), h.Get(bad + kLocatorLoadCount),
                                   h.Get(bad + kLocatorDumpOffsets), h.Get(bad + kLocatorDumpCount),
                                   h.Get(bad + kLocatorText)};
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << c.name;
        int found = 0;
        for (const auto& l : h.lines) found += l.find(c.line) != std::string::npos;
        EXPECT_GE(found, 1) << c.name;
        EXPECT_LE(found, c.widened ? 1 : 2) << c.name << ": once a gate, not every tick";
        EXPECT_EQ(s.widenedCount, c.widened) << c.name;
        if (c.widened) {
            EXPECT_EQ(h.Logged("[zonewide] 1 of 2 gate(s) widened (some refused - see above)."), 1) << c.name;
            EXPECT_GT(h.Load(other).size(), c.other.load.size()) << c.name;
        }
    }
}

// 33 distinct zone files refuse the whole level, once; nothing is widened.
TEST(ZoneWideTick, ThirtyThreeFilesRefuseTheLevelOnce)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    std::vector<uint32_t> g;
    for (int i = 0; i < 11; ++i)
        g.push_back(h.MakeGate({{"l5z" + std::to_string(3 * i), "l5z" + std::to_string(3 * i + 1),
                                 "l5z" + std::to_string(3 * i + 2)}, {}}));
    const uint32_t load = h.Get(g.back() + kLocatorLoadOffsets);
    Ticks(s, h, 8);
    EXPECT_EQ(h.Logged("[zonewide] more than 32 distinct zone files on this level - REFUSING to widen. Report this."), 1);
    EXPECT_EQ(s.widenedCount, 0);
    EXPECT_EQ(h.Get(g.back() + kLocatorLoadOffsets), load);
    EXPECT_EQ(h.Logged("[zonewide] radius"), 0);
    // One file fewer and another gate: the level is scanned again.
    h.Put(g.back() + kLocatorLoadCount, 2);
    h.MakeGate({{"l5z0"}, {}});
    Ticks(s, h, 2);
    EXPECT_EQ(h.Logged("[zonewide] radius 1: 12 gate(s), 12 distinct load-set(s), 32 zone file(s)."), 1);
}

// Another level: the widened gates are put back first ("level changed"), so that a locator that
// outlives its level reads its own lists, not a record the next level's graph reuses.
TEST(ZoneWideTick, ALevelChangeRestoresTheGatesBeforeTheirRecordsAreReused)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    const uint32_t a = h.MakeGate({{"l1z1"}, {"l1z2"}});
    h.MakeGate({{"l1z2"}, {"l1z1"}});
    Ticks(s, h, 2);
    ASSERT_EQ(s.widenedCount, 2);
    ResetZoneWideForLevelCore(s, h);
    ASSERT_EQ(h.lines.size() >= 2, true);
    EXPECT_EQ(h.lines[h.lines.size() - 2], "[zonewide] restored 2 gate(s) to vanilla (level changed).");
    EXPECT_EQ(h.lines.back(), "[zonewide] previous level: 2 gate(s) were widened.");
    EXPECT_EQ(h.Load(a), Names({"l1z1.p3d"}));
    EXPECT_EQ(h.Dump(a), Names({"l1z2.p3d"}));
    // The next level's gates, listed first; a kept old one after them is its own.
    h.gates = {};
    h.MakeGate({{"l2z1"}, {}});
    h.MakeGate({{"l2z2"}, {}});
    Ticks(s, h, 2);
    EXPECT_EQ(s.widenedCount, 2);
    EXPECT_EQ(h.Load(a), Names({"l1z1.p3d"}));
}

// New gates after widening: ours are put back before the records are dropped.
TEST(ZoneWideTick, AChangedGateCountRestoresBeforeRebuilding)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    const uint32_t a = h.MakeGate({{"l1z1"}, {}});
    h.MakeGate({{"l1z2"}, {}});
    Ticks(s, h, 2);
    ASSERT_EQ(s.widenedCount, 2);
    h.MakeGate({{"l1z3"}, {}});
    Ticks(s, h, 1);
    EXPECT_EQ(h.Logged("[zonewide] restored 2 gate(s) to vanilla (gate count changed)."), 1);
    EXPECT_EQ(h.Load(a), Names({"l1z1.p3d"}));
    Ticks(s, h, 2);
    EXPECT_EQ(s.widenedCount, 3);
    EXPECT_EQ(h.Load(a).size(), 3u);
}

// A locator whose lists another party replaced is not put back.
TEST(ZoneWideTick, OnlyLocatorsStillHoldingOurListsAreRestored)
{
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    const uint32_t a = h.MakeGate({{"l1z1"}, {}});
    const uint32_t b = h.MakeGate({{"l1z2"}, {}});
    Ticks(s, h, 2);
    ASSERT_EQ(s.widenedCount, 2);
    const uint32_t theirs = h.Alloc(8);
    h.Put(b + kLocatorLoadOffsets, theirs);
    EXPECT_EQ(RestoreGatesCore(s, h, "feature switched off"), 1);
    EXPECT_EQ(h.Get(b + kLocatorLoadOffsets), theirs);
    EXPECT_EQ(h.Load(a), Names({"l1z1.p3d"}));
    EXPECT_EQ(h.Logged("[zonewide] restored 1 gate(s) to vanilla (feature switched off)."), 1);
}

// Foreign world, no pool, radius 0: observed only and only with level_load_diag; without it the
// tick does nothing at all. A busy loader skips the tick.
TEST(ZoneWideTick, ObservedOnlyWithTheDiagnosticAndNeverWritten)
{
    struct Case {
        int radius;
        bool pool, foreign, diag;
        const char* line;
    } cases[] = {
        {0, true, false, true, "[zonewide] OBSERVING ONLY (radius 0): 2 gate(s), 2 load-set(s), 3 zone file(s), 1-2 "
                               "resident per gate as VANILLA streams them. No locator is modified."},
        {1, true, true, true, "[zonewide] OBSERVING ONLY (another mod owns this world): 2 gate(s)"},
        {2, false, false, true, "[zonewide] OBSERVING ONLY (dyna-load pool not enlarged; needs a restart): 2 gate(s)"},
        {1, false, false, false, nullptr},
        {0, true, false, false, nullptr},
    };
    for (const Case& c : cases) {
        FakeHost h;
        ZoneWideState s;
        s.radius = c.radius;
        h.pool = c.pool, h.foreign = c.foreign, h.diag = c.diag;
        const uint32_t a = h.MakeGate({{"l1z1"}, {}});
        h.MakeGate({{"l1z2", "l1r1", "art\\l1i1"}, {}});
        const uint32_t before = h.Get(a + kLocatorLoadOffsets);
        Ticks(s, h, 4);
        EXPECT_EQ(h.Get(a + kLocatorLoadOffsets), before);
        if (c.line) {
            EXPECT_EQ(h.Logged(c.line), 1) << c.line;
            EXPECT_EQ(h.Logged("[zonewide]   set 0   l1z1 "), 1);
        } else {
            EXPECT_TRUE(h.lines.empty()) << h.lines.front();
        }
    }
    FakeHost h;
    ZoneWideState s;
    s.radius = 1;
    h.MakeGate({{"l1z1"}, {}});
    h.busy = true;
    Ticks(s, h, 4);
    EXPECT_EQ(s.busySkips, 4);
    h.busy = false;
    h.MakeGate({{"l1z2"}, {}});
    Ticks(s, h, 2);
    EXPECT_EQ(h.Logged("[zonewide] 4 tick(s) were skipped because the loader was busy; that is expected during streaming."),
              1);
}

// Unreadable or implausible lists: lists of 0 and 65 entries and a text that cannot be read make
// no gate; a locator whose text went away between scan and widening is refused.
TEST(ZoneWideGraph, BadListsMakeNoGate)
{
    FakeHost h;
    GateSnapshot snaps[4];
    const uint32_t zero = h.MakeGate({{"l1z1"}, {}, 0, 0, 0, 0});
    const uint32_t many = h.MakeGate({{"l1z1"}, {}, 0, 0, 0, 65});
    const uint32_t good = h.MakeGate({{"l1z2"}, {}});
    const uint32_t noText = h.MakeGate({{"l1z3"}, {}});
    h.Put(noText + kLocatorText, 0x20);
    const uint32_t locs[4] = {zero, many, good, noText};
    for (int i = 0; i < 4; ++i) h.Snapshot(locs[i], snaps[i]);
    GateGraph g;
    ZoneWideLines lines{&h, [](void* c, const char* t) { static_cast<FakeHost*>(c)->Line(t); }};
    ASSERT_TRUE(BuildGateGraphCore(g, snaps, 4, 1, nullptr, nullptr, lines));
    EXPECT_EQ(g.gateCount, 1);
    EXPECT_EQ(g.gates[0].locator, good);
    EXPECT_EQ(g.fileCount, 1);
    GateGraph none;
    EXPECT_FALSE(BuildGateGraphCore(none, snaps, 2, 1, nullptr, nullptr, lines));
}

// The tracker's count: above 500 scanned with its line once per count; above 4096 stands down.
TEST(ZoneWideTracker, RaisedCountsAreScannedAndUnbelievableOnesStandDown)
{
    std::vector<std::string> got;
    ZoneWideLines lines{&got, [](void* c, const char* t) { static_cast<std::vector<std::string>*>(c)->push_back(t); }};
    uint32_t high = 0, raised = 0;
    EXPECT_EQ(TrackerCountVerdict(500, &high, &raised, lines), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(TrackerCountVerdict(600, &high, &raised, lines), 0);
    EXPECT_EQ(TrackerCountVerdict(600, &high, &raised, lines), 0);
    EXPECT_EQ(TrackerCountVerdict(4096, &high, &raised, lines), 0);
    EXPECT_EQ(TrackerCountVerdict(4097, &high, &raised, lines), -1);
    EXPECT_EQ(TrackerCountVerdict(4097, &high, &raised, lines), -1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("[zonewide] trigger tracker holds 600 volumes against retail's 500 - another mod raised", 0), 0u);
    EXPECT_EQ(got[1].rfind("[zonewide] trigger tracker holds 4096 volumes", 0), 0u);
    EXPECT_EQ(got[2], "[zonewide] trigger tracker reports 4097 volumes, beyond the 4096 sanity ceiling - that is not a "
                      "raised limit, it is a count we do not believe. The gate scan STANDS DOWN; nothing is widened.");
}

}  // namespace
