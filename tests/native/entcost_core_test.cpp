// The entity cost map's rules without Windows: the slot rules and probes of its tables, reused
// pointers, the table-full lines and compaction, the session by (uid, zone), the classes and
// zone names, the tags, the span stack (with a function that never returned), the
// time-stamp counter's arithmetic, boxes, spheres, model names, the skip uid and the rules.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "world/entcost_core.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The inverse of 0x9E3779B1 modulo 2^32: (x * 0x9E3779B1) * this == x.
constexpr uint32_t kGoldenInverse = 0x0E8B2F51u;

// Object pointers whose row slot is `slot`: the rule read backwards. `variant` picks one of
// the many such pointers (by the low bits under the slot, below 2^shift); the key must fit 29
// bits.
uint32_t ObjectForSlot(uint32_t slot, uint32_t variant, int shift = 18)
{
    for (uint32_t low = variant; low < (1u << shift); low += 1) {
        const uint32_t key = ((slot << shift) | low) * kGoldenInverse;
        if (key < (1u << 29) && key != 0) return key << 3;
    }
    return 0;
}

// `n` distinct pointers on one slot.
std::vector<uint32_t> ObjectsOnSlot(uint32_t slot, size_t n)
{
    std::vector<uint32_t> out;
    for (uint32_t low = 0; out.size() < n && low < (1u << 18); ++low) {
        const uint32_t key = ((slot << 18) | low) * kGoldenInverse;
        if (key < (1u << 29) && key != 0) out.push_back(key << 3);
    }
    return out;
}

struct Tables {
    std::vector<ObjectCostRow> a = std::vector<ObjectCostRow>(kObjectRows);
    std::vector<ObjectCostRow> b = std::vector<ObjectCostRow>(kObjectRows);
    std::vector<SessionEntry> sessionEntries = std::vector<SessionEntry>(kSessionEntries);
    ObjectTable live{a.data(), 0, false};
    ObjectTable other{b.data(), 0, false};
    SessionTable session{sessionEntries.data(), 0, false};
};

TEST(EntCostSlots, WorkedNumbers)
{
    // (0x100000 x 0x9E3779B1) mod 2^32 = 0x9B100000; >> 18 = 0x26C4.
    EXPECT_EQ(ObjectSlot(0x00800000), 0x26C4u);
    // 0x12345678 >> 3 = 0x2468ACF; x 0x9E3779B1 mod 2^32 = 0x7EDA...: >> 18 and >> 16.
    EXPECT_EQ(ObjectSlot(0x12345678), 0x1FB6u);
    EXPECT_EQ(TagSlot(0x12345678), 0x7EDAu);
    EXPECT_EQ(SessionSlot(0x1122334455667788ull, 3), 0x75DAu);
    EXPECT_EQ(SessionSlot(0, 0), 0u);
    // The eight pointers of one 8-byte cell share a slot.
    for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(ObjectSlot(0x00800000 + i), ObjectSlot(0x00800000));
    // The rule read backwards lands where it says.
    for (uint32_t slot : {0u, 1u, 0x1234u, kObjectRows - 1}) EXPECT_EQ(ObjectSlot(ObjectForSlot(slot, 7)), slot);
}

TEST(EntCostObjects, FoundMadeReusedAndFullAfter64Probes)
{
    Tables t;
    // 65 objects on one slot: the first 64 fill it and the 63 rows after it, the 65th has no row.
    const std::vector<uint32_t> same = ObjectsOnSlot(0x3FF0, 65);
    ASSERT_EQ(same.size(), 65u);
    for (size_t i = 0; i < 64; ++i) {
        const RowLookup l = FindObjectRow(t.live, same[i], 0x60C91C, 100 + i);
        ASSERT_EQ(l.how, RowFound::Made) << i;
        EXPECT_EQ(l.probes, i + 1);
        // Probing wraps at the table's end: slot 0x3FF0 + 63 is row 0x2F.
        EXPECT_EQ(l.row - t.a.data(), static_cast<ptrdiff_t>((0x3FF0 + i) & (kObjectRows - 1)));
        EXPECT_EQ(l.row->uid, 100 + i);
        EXPECT_EQ(l.row->zone, kZoneDynamic);
        EXPECT_EQ(l.row->chunk, kChunkUnknown);
        EXPECT_EQ(l.row->cls, -1);
        EXPECT_EQ(l.row->extent, -1.0f);
        EXPECT_EQ(l.row->farCell, -1);
        EXPECT_EQ(l.row->propIncludeReach, -1.0f);
    }
    EXPECT_EQ(t.live.live, 64u);
    RowLookup full = FindObjectRow(t.live, same[64], 0x60C91C, 1);
    EXPECT_EQ(full.how, RowFound::Full);
    EXPECT_EQ(full.row, nullptr);
    EXPECT_TRUE(full.fullNow);
    EXPECT_FALSE(FindObjectRow(t.live, same[64], 0x60C91C, 1).fullNow) << "the line once";
    // The 64th is found again at its 64th probe; the same pointer of another class, or with
    // another name hash, is a reused pointer.
    const RowLookup again = FindObjectRow(t.live, same[63], 0x60C91C, 163);
    EXPECT_EQ(again.how, RowFound::Found);
    EXPECT_EQ(again.probes, 64u);
    EXPECT_EQ(FindObjectRow(t.live, same[5], 0x60832C, 105).how, RowFound::Reused);
    EXPECT_EQ(FindObjectRow(t.live, same[5], 0x60C91C, 999).how, RowFound::Reused);
    EXPECT_EQ(t.live.live, 64u);
    EXPECT_EQ(PeekObjectRow(t.live, same[64]), nullptr);
    EXPECT_EQ(PeekObjectRow(t.live, same[10])->uid, 110u);
}

// Every row filled by one object each; the 16385th has none, and the line comes once until a
// compaction clears its flag. Rows idle for 4 windows leave at the next compaction.
TEST(EntCostObjects, TheTableFullLineOnceUntilCompaction)
{
    Tables t;
    std::vector<uint32_t> objects;
    for (uint32_t s = 0; s < kObjectRows; ++s) objects.push_back(ObjectForSlot(s, 0x20000 + s));
    for (uint32_t o : objects) ASSERT_EQ(FindObjectRow(t.live, o, 0x111, o).how, RowFound::Made);
    EXPECT_EQ(t.live.live, kObjectRows);
    const uint32_t extra = ObjectForSlot(0x10, 0x3000);
    EXPECT_TRUE(FindObjectRow(t.live, extra, 0x111, 1).fullNow);
    EXPECT_FALSE(FindObjectRow(t.live, extra, 0x111, 1).fullNow);

    // One window: every row drawn but the first 100, which stay idle from now on.
    auto window = [&](bool drawAll) {
        for (uint32_t i = 0; i < kObjectRows; ++i) {
            if (!drawAll && i < 100) continue;
            ObjectCostRow* r = FindObjectRow(t.live, objects[i], 0x111, objects[i]).row;
            if (r) AddDrawToRow(*r, 5, 1, 0, 0, 1);
        }
        CloseRowWindows(t.live, t.session, nullptr);
        ZeroRowWindows(t.live);
        CompactObjectTable(t.live, t.other);
        std::swap(t.live, t.other);
    };
    window(true);
    EXPECT_EQ(t.live.live, kObjectRows) << "every row was drawn: all kept";
    EXPECT_FALSE(t.live.full);
    EXPECT_TRUE(FindObjectRow(t.live, extra, 0x111, 1).fullNow) << "the flag was cleared: the line again";
    for (int w = 0; w < 3; ++w) window(false);
    EXPECT_EQ(t.live.live, kObjectRows) << "idle for 3 windows: still kept";
    window(false);
    EXPECT_EQ(t.live.live, kObjectRows - 100) << "idle for 4 windows: left out";
    EXPECT_EQ(PeekObjectRow(t.live, objects[0]), nullptr);
    EXPECT_NE(PeekObjectRow(t.live, objects[100]), nullptr);
    EXPECT_EQ(FindObjectRow(t.live, extra, 0x111, 1).how, RowFound::Made) << "room again";
}

TEST(EntCostObjects, ADrawCountsTicksPassesMeshesAndFramesOnce)
{
    ObjectCostRow r;
    StartObjectRow(r, 0x1000, 0x2000, 7);
    AddDrawToRow(r, 100, kPassOpaque, 3, 300, 5);
    AddDrawToRow(r, 50, kPassTranslucent, 1, 10, 5);
    AddDrawToRow(r, 25, kPassOpaque, 0, 0, 6);
    EXPECT_EQ(r.ticks, 175u);
    EXPECT_EQ(r.draws, 3u);
    EXPECT_EQ(r.passes, kPassOpaque | kPassTranslucent);
    EXPECT_EQ(r.meshDraws, 4u);
    EXPECT_EQ(r.vertices, 310u);
    EXPECT_EQ(r.framesSeen, 2u);
    EXPECT_EQ(r.lastFrame, 6u);
}

TEST(EntCostSession, KeyedByUidAndZoneWithTheFirstRowsFacts)
{
    Tables t;
    ObjectCostRow r;
    StartObjectRow(r, 0x1000, 0x2000, 0xABCDull);
    r.zone = 5;
    r.level = 3;
    r.cls = 7;
    strcpy(r.model, "first");
    r.centre[0] = 12;
    AddDrawToRow(r, 100, kPassOpaque, 2, 20, 1);
    SessionEntry* e = MergeIntoSession(t.session, r, nullptr);
    ASSERT_NE(e, nullptr);
    // The same object's next window, its row made anew meanwhile elsewhere.
    ObjectCostRow later = r;
    later.level = 4;
    strcpy(later.model, "second");
    later.passes = kPassTranslucent;
    EXPECT_EQ(MergeIntoSession(t.session, later, nullptr), e);
    EXPECT_EQ(e->ticks, 200u);
    EXPECT_EQ(e->draws, 2u);
    EXPECT_EQ(e->frames, 2u);
    EXPECT_EQ(e->meshDraws, 4u);
    EXPECT_EQ(e->vertices, 40u);
    EXPECT_EQ(e->passes, kPassOpaque | kPassTranslucent);
    EXPECT_EQ(e->level, 3);
    EXPECT_STREQ(e->model, "first");
    EXPECT_EQ(e->position[0], 12.0f);
    // Another zone is another entry.
    ObjectCostRow otherZone = r;
    otherZone.zone = 6;
    EXPECT_NE(MergeIntoSession(t.session, otherZone, nullptr), e);
    EXPECT_EQ(t.session.used, 2u);
}

TEST(EntCostSession, FullAfter256ProbesOnce)
{
    Tables t;
    // A uid whose two halves are equal drops out of the key, so these 257 share one slot.
    ObjectCostRow r;
    StartObjectRow(r, 0x1000, 0x2000, 0);
    for (uint64_t k = 1; k <= 256; ++k) {
        r.uid = k << 32 | k;
        bool now = true;
        ASSERT_NE(MergeIntoSession(t.session, r, &now), nullptr) << k;
        EXPECT_FALSE(now);
    }
    r.uid = 257ull << 32 | 257;
    bool now = false;
    EXPECT_EQ(MergeIntoSession(t.session, r, &now), nullptr);
    EXPECT_TRUE(now);
    EXPECT_EQ(MergeIntoSession(t.session, r, &now), nullptr);
    EXPECT_FALSE(now) << "the line once";
}

TEST(EntCostClasses, NamesFromTypeInformation)
{
    struct Case {
        const char* decorated;
        bool named;
        const char* name;
    };
    const std::string long50(50, 'L');
    const std::string decoratedLong = ".?AV" + long50 + "@@";
    const Case cases[] = {
        {".?AVStaticEntityDSG@@", true, "StaticEntityDSG"},
        {".?AUtPrimGroup@@", true, "tPrimGroup"},
        {".?AVEntCostCalibration@@", true, "EntCostCalibration"},
        {".?AVOuter@ns@@", true, "Outer"},
        {decoratedLong.c_str(), true, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},  // 39 of them
        {".?AV@@", false, "?"},
        {".?A", false, "?"},
        {"?AVNoDot@@", false, "?"},
        {"", false, "?"},
        {".PAVPointer@@", false, "?"},
    };
    for (const Case& c : cases) {
        char out[kClassNameChars] = "?";
        EXPECT_EQ(ClassNameFromRtti(c.decorated, out), c.named) << c.decorated;
        EXPECT_STREQ(out, c.name) << c.decorated;
    }
}

TEST(EntCostClasses, OneEntryPerVtableAndFullAt128Once)
{
    ClassTable t{};
    bool made = false, now = false;
    EXPECT_EQ(ClassIndexOf(t, 0x60C91C, &made, &now), 0);
    EXPECT_TRUE(made);
    EXPECT_STREQ(t.name[0], "?");
    EXPECT_EQ(ClassIndexOf(t, 0x60C91C, &made, &now), 0);
    EXPECT_FALSE(made);
    for (uint32_t v = 1; v < 128; ++v) EXPECT_EQ(ClassIndexOf(t, 0x700000 + v * 4, &made, &now), static_cast<int>(v));
    EXPECT_EQ(ClassIndexOf(t, 0x800000, &made, &now), -1);
    EXPECT_TRUE(now);
    EXPECT_FALSE(made);
    EXPECT_EQ(ClassIndexOf(t, 0x800004, &made, &now), -1);
    EXPECT_FALSE(now) << "the line once";
    EXPECT_EQ(ClassIndexOf(t, 0x700000 + 127 * 4, &made, &now), 127) << "held classes are still found";
}

TEST(EntCostZones, CaseInsensitiveAppendedAndCappedAt512)
{
    ZoneTable t;
    StartZoneTable(t);
    EXPECT_STREQ(ZoneName(t, 0), "dynamic");
    EXPECT_STREQ(ZoneName(t, 1), "level-base");
    EXPECT_STREQ(ZoneName(t, 2), "other-load");
    EXPECT_STREQ(ZoneName(t, 3), "?");
    EXPECT_STREQ(ZoneName(t, -1), "?");
    bool now = true;
    EXPECT_EQ(ZoneIndexOf(t, "l1z1.p3d", &now), 3);
    EXPECT_FALSE(now);
    EXPECT_EQ(ZoneIndexOf(t, "L1Z1.P3D", &now), 3);
    EXPECT_EQ(t.hash[3], NameHash64("l1z1.p3d"));
    EXPECT_EQ(ZoneIndexOf(t, "Dynamic", &now), 0);
    // A name longer than an entry holds is kept cut, and found by its first 23 characters.
    const std::string longName = "l7_a_very_long_zone_file_name.p3d";
    EXPECT_EQ(ZoneIndexOf(t, longName.c_str(), &now), 4);
    EXPECT_EQ(std::string(ZoneName(t, 4)), longName.substr(0, 23));
    EXPECT_EQ(ZoneIndexOf(t, longName.c_str(), &now), 4);
    for (int i = t.count; i < kZoneNames; ++i) EXPECT_EQ(ZoneIndexOf(t, ("z" + std::to_string(i)).c_str(), &now), i);
    EXPECT_EQ(ZoneIndexOf(t, "one_too_many", &now), kZoneOtherLoad);
    EXPECT_TRUE(now);
    EXPECT_EQ(ZoneIndexOf(t, "and_another", &now), kZoneOtherLoad);
    EXPECT_FALSE(now) << "the line once";
    EXPECT_EQ(ZoneIndexOf(t, "l1z1.p3d", &now), 3) << "held names are still found";
}

TEST(EntCostTags, AddedUpdatedFoundAndFullOnce)
{
    std::vector<TagEntry> entries(kTagEntries);
    TagTable t{entries.data(), 0, false};
    EXPECT_EQ(ChunkByte(0x3F00000), 0x00);
    EXPECT_EQ(ChunkByte(0x3F0000A), 0x0A);
    EXPECT_EQ(ChunkByte(0x3F000FF), 0xFF);
    EXPECT_EQ(ChunkByte(0x3F00100), kChunkOtherFamily);
    EXPECT_EQ(ChunkByte(0x2F00001), kChunkOtherFamily);

    bool now = true;
    EXPECT_EQ(PutTag(t, 0x00900000, 0x1111, 4, 0x01, &now), TagPut::Added);
    EXPECT_FALSE(now);
    EXPECT_EQ(PutTag(t, 0x00900000, 0x2222, 5, 0x0A, &now), TagPut::Updated);
    const TagEntry* e = FindTag(t, 0x00900000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hashLow, 0x2222u);
    EXPECT_EQ(e->zone, 5);
    EXPECT_EQ(e->chunk, 0x0A);
    EXPECT_EQ(FindTag(t, 0x00900008), nullptr);
    EXPECT_EQ(t.used, 1u);

    // Every entry taken by one entity each (the slot rule read backwards, >> 16), then one more.
    entries.assign(kTagEntries, TagEntry{});
    t = TagTable{entries.data(), 0, false};
    for (uint32_t s = 0; s < kTagEntries; ++s)
        ASSERT_EQ(PutTag(t, ObjectForSlot(s, 0x100 + (s & 0xFF), 16), s, 3, 0, &now), TagPut::Added) << s;
    EXPECT_EQ(t.used, kTagEntries);
    const uint32_t extra = ObjectForSlot(0x4242, 0x7777, 16);
    EXPECT_EQ(PutTag(t, extra, 1, 3, 0, &now), TagPut::Full);
    EXPECT_TRUE(now);
    EXPECT_EQ(PutTag(t, extra, 1, 3, 0, &now), TagPut::Full);
    EXPECT_FALSE(now) << "the line once";
    EXPECT_EQ(FindTag(t, extra), nullptr);
}

// ---- the span stack, with fake return slots as a host stack would hold them (lower = deeper)

struct SpanCall {
    const char* op;  // "push", "pop"
    uint32_t slot;
    int32_t index;
    uint32_t original;
};

TEST(EntCostSpans, EachReturnGetsItsOwnAddressBack)
{
    struct Case {
        const char* name;
        std::vector<SpanCall> calls;
        // for each pop, in turn: the original return address answered
        std::vector<uint32_t> answers;
        uint32_t stale;
        int32_t depthAfter;
    };
    const Case cases[] = {
        {"nested returns in order", {{"push", 0x2000, 0, 0xA0}, {"push", 0x1F00, 1, 0xB0}, {"pop", 0x1F00}, {"pop", 0x2000}},
         {0xB0, 0xA0}, 0, 0},
        // An inner span left without returning (a longjmp to its caller) 0x20 below the outer
        // one: the outer span gets its own address back, the inner entry is dropped.
        {"a stale entry near the returning one", {{"push", 0x2000, 0, 0xA0}, {"push", 0x1FE0, 1, 0xB0}, {"pop", 0x2000}},
         {0xA0}, 1, 0},
        {"a stale entry far below", {{"push", 0x2000, 0, 0xA0}, {"push", 0x1000, 1, 0xB0}, {"pop", 0x2000}}, {0xA0}, 1, 0},
        {"two stale entries", {{"push", 0x3000, 3, 0xC0}, {"push", 0x2FF0, 4, 0xD0}, {"push", 0x2FE0, 5, 0xE0}, {"pop", 0x3000}},
         {0xC0}, 2, 0},
        // A function that pops 8 bytes of arguments returns with the slot 8 bytes higher.
        {"ret 8", {{"push", 0x2000, 0, 0xA0}, {"push", 0x1F00, 1, 0xB0}, {"pop", 0x1F08}, {"pop", 0x2000}}, {0xB0, 0xA0}, 0, 0},
        {"ret 0x44", {{"push", 0x2000, 0, 0xA0}, {"pop", 0x2044}}, {0xA0}, 0, 0},
        // Recursion: the same span at two depths returns innermost first.
        {"recursion", {{"push", 0x2000, 15, 0xA0}, {"push", 0x1FC0, 15, 0xA4}, {"pop", 0x1FC0}, {"pop", 0x2000}}, {0xA4, 0xA0}, 0, 0},
        // The outer one stays when the inner stale one is dropped by a middle span's return.
        {"stale dropped by the middle span",
         {{"push", 0x3000, 0, 0xA0}, {"push", 0x2F00, 1, 0xB0}, {"push", 0x2EF0, 2, 0xC0}, {"pop", 0x2F00}, {"pop", 0x3000}},
         {0xB0, 0xA0}, 1, 0},
        // Two spans left by one jump up to their caller's caller; the next span there returns
        // and drops both, though they were pushed before it.
        {"stale entries below a later one",
         {{"push", 0x2F00, 1, 0xB0}, {"push", 0x2E00, 2, 0xC0}, {"push", 0x2F80, 3, 0xD0}, {"pop", 0x2F80}},
         {0xD0}, 2, 0},
        {"a caller kept under a later one",
         {{"push", 0x3000, 0, 0xA0}, {"push", 0x2E00, 2, 0xC0}, {"push", 0x2F80, 3, 0xD0}, {"pop", 0x2F80}, {"pop", 0x3000}},
         {0xD0, 0xA0}, 1, 0},
    };
    for (const Case& c : cases) {
        SpanStack s{};
        size_t answer = 0;
        for (const SpanCall& call : c.calls) {
            if (!strcmp(call.op, "push")) {
                EXPECT_TRUE(PushSpan(s, call.index, call.slot, call.original, 1000)) << c.name;
                continue;
            }
            const SpanReturn r = PopSpan(s, call.slot);
            EXPECT_TRUE(r.found) << c.name;
            ASSERT_LT(answer, c.answers.size()) << c.name;
            EXPECT_EQ(r.original, c.answers[answer++]) << c.name;
        }
        EXPECT_EQ(answer, c.answers.size()) << c.name;
        EXPECT_EQ(s.stale, c.stale) << c.name;
        EXPECT_EQ(s.depth, c.depthAfter) << c.name;
    }
}

TEST(EntCostSpans, DeeperThan32IsRefusedAndTheInnermostIsKnown)
{
    SpanStack s{};
    EXPECT_EQ(InnermostSpan(s), -1);
    for (int i = 0; i < kSpanStackDepth; ++i)
        ASSERT_TRUE(PushSpan(s, i % kSpanCount, 0x10000 - 0x40 * i, 0x500000 + i, i));
    EXPECT_EQ(InnermostSpan(s), (kSpanStackDepth - 1) % kSpanCount);
    EXPECT_FALSE(PushSpan(s, 5, 0x100, 0x600000, 99));
    EXPECT_FALSE(PushSpan(s, 5, 0x80, 0x600000, 99));
    EXPECT_EQ(s.deep, 2u);
    EXPECT_EQ(s.depth, kSpanStackDepth);
    // The refused ones returned straight to their callers; the rest come back in order.
    for (int i = kSpanStackDepth - 1; i >= 0; --i) {
        const SpanReturn r = PopSpan(s, 0x10000 - 0x40 * i);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.original, static_cast<uint32_t>(0x500000 + i));
        EXPECT_EQ(r.start, static_cast<uint64_t>(i));
    }
    EXPECT_EQ(s.stale, 0u);
    EXPECT_FALSE(PopSpan(s, 0x10000).found);
}

TEST(EntCostSpans, AFrameCloses)
{
    SpanRecord s{};
    s.frameTicks = 1000;
    s.frameCalls = 3;
    EXPECT_EQ(CloseSpanFrame(s, 0.5), -1.0) << "not hooked";
    EXPECT_EQ(s.totalCalls, 0u);
    EXPECT_EQ(s.frameCalls, 0u);
    s.hooked = 1;
    s.frameTicks = 1000;
    s.frameCalls = 3;
    EXPECT_DOUBLE_EQ(CloseSpanFrame(s, 0.5), 500.0);
    s.frameTicks = 400;
    s.frameCalls = 2;
    EXPECT_DOUBLE_EQ(CloseSpanFrame(s, 0.5), 200.0);
    EXPECT_EQ(s.windowTicks, 1400u);
    EXPECT_EQ(s.sessionTicks, 1400u);
    EXPECT_EQ(s.windowWorstTicks, 1000u);
    EXPECT_EQ(s.totalCalls, 5u);
    ZeroSpanWindow(s);
    EXPECT_EQ(s.windowTicks, 0u);
    EXPECT_EQ(s.windowWorstTicks, 0u);
    EXPECT_EQ(s.sessionWorstTicks, 1000u);
}

TEST(EntCostTsc, Arithmetic)
{
    // 1,000,000 counts at 10 MHz are 100,000 us, over 250,000,000 ticks: 0.0004 us a tick (2.5 GHz).
    EXPECT_DOUBLE_EQ(TscMicrosPerTick(1000000, 10000000, 250000000), 0.0004);
    EXPECT_EQ(TscMicrosPerTick(1000000, 10000000, 0), 0.0) << "the ticks did not advance";
    EXPECT_EQ(TscMicrosPerTick(0, 10000000, 100), 0.0) << "no time passed";
    EXPECT_EQ(TscMicrosPerTick(-5, 10000000, 100), 0.0);
    EXPECT_EQ(MicrosToTicks(200, 0.0004), 500000u) << "a 200 us plant";
    EXPECT_EQ(MicrosToTicks(200, 0), 0u);
    EXPECT_DOUBLE_EQ(TicksToMicros(500000, 0.0004), 200.0);
    EXPECT_TRUE(InvariantTsc(0x80000008, 0x100));
    EXPECT_TRUE(InvariantTsc(0x80000007, 0x1FF));
    EXPECT_FALSE(InvariantTsc(0x80000006, 0x100)) << "the leaf is not there";
    EXPECT_FALSE(InvariantTsc(0x80000008, 0x0FF));
}

TEST(EntCostHostValues, Boxes)
{
    struct Case {
        const char* name;
        float box[6];
        bool taken;
        float cx, cy, cz, extent;
    };
    const Case cases[] = {
        {"plain", {-2, 0, -1, 4, 10, 7}, true, 1, 5, 3, 8},
        {"x the larger", {0, 0, 0, 30, 1, 5}, true, 15, 0.5f, 2.5f, 30},
        {"flat", {1, 1, 1, 1, 1, 1}, true, 1, 1, 1, 0},
        {"y upside down is taken", {0, 5, 0, 2, -5, 2}, true, 1, 0, 1, 2},
        {"x upside down", {3, 0, 0, 2, 1, 1}, false, 0, 0, 0, -1},
        {"z upside down", {0, 0, 3, 1, 1, 2}, false, 0, 0, 0, -1},
        {"not a number", {0, kNan, 0, 1, 1, 1}, false, 0, 0, 0, -1},
        {"infinite", {0, 0, 0, kInf, 1, 1}, false, 0, 0, 0, -1},
        {"at the limit", {-100000, 0, 0, 100000, 1, 1}, true, 0, 0.5f, 0.5f, 200000},
        {"past the limit", {0, 0, 0, 100001, 1, 1}, false, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        float centre[3] = {9, 9, 9}, extent = 9;
        EXPECT_EQ(BoxFromNode(c.box, centre, &extent), c.taken) << c.name;
        EXPECT_EQ(centre[0], c.cx) << c.name;
        EXPECT_EQ(centre[1], c.cy) << c.name;
        EXPECT_EQ(centre[2], c.cz) << c.name;
        EXPECT_EQ(extent, c.extent) << c.name;
    }
}

TEST(EntCostHostValues, Spheres)
{
    struct Case {
        float c[3];
        float r;
        bool counts;
    };
    const Case cases[] = {
        {{1, 2, 3}, 5, true},          {{0, 0, 0}, 0, true},          {{0, 0, 0}, 19999.5f, true},
        {{0, 0, 0}, 20000, false},     {{0, 0, 0}, -1, false},        {{0, 0, 0}, kNan, false},
        {{99999, 0, 0}, 1, true},      {{100000, 0, 0}, 1, false},    {{0, -100000, 0}, 1, false},
        {{0, 0, kNan}, 1, false},      {{kInf, 0, 0}, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(SphereCounts(c.c, c.r), c.counts) << c.c[0] << "," << c.c[1] << "," << c.c[2] << " r=" << c.r;
}

TEST(EntCostHostValues, ModelNames)
{
    struct Case {
        const char* bytes;
        size_t readable;
        const char* model;
    };
    const char bell[] = "Van\x07name";
    const char high[] = "Caf\xE9";
    const Case cases[] = {
        {"Taxi Cab", 24, "Taxi Cab"},
        {"abcdefghijklmnopqrstuvwxyz", 24, "abcdefghijklmnopqrstuvw"},  // 23 kept
        {bell, 24, ""},
        {high, 24, ""},
        {"", 24, ""},
        {"Truck", 3, "Tru"},  // what could be read
        {"~ !", 24, "~ !"},
    };
    for (const Case& c : cases) {
        char out[24] = "junk";
        uint8_t bytes[24] = {};
        memcpy(bytes, c.bytes, std::min<size_t>(strlen(c.bytes), 24));
        ModelFromText(bytes, c.readable, out);
        EXPECT_STREQ(out, c.model) << c.bytes;
    }
}

TEST(EntCostHostValues, SkipUidText)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t uid;
    };
    const Case cases[] = {
        {"00000000DEADBEEF", true, 0xDEADBEEF},
        {"1122334455667788", true, 0x1122334455667788ull},
        {"0x1122334455667788", true, 0x1122334455667788ull},
        {"  abc  ", true, 0xABC},
        {"0", true, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"zz", false, 0},
        {"12 34", false, 0},
        {"11223344556677889", false, 0},  // 17 digits
        {"0x", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t uid = 0x5555;
        EXPECT_EQ(ParseUid(c.text, &uid), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(uid, c.uid) << c.text;
        }
    }
}

TEST(EntCostRules, TheSkipUidMatchesTheRowsUid)
{
    DrawRules rules;
    EXPECT_FALSE(RulesNeedRow(rules));
    ObjectCostRow wrapper;
    StartObjectRow(wrapper, 0x1000, 0x60C91C, 0x1111);
    wrapper.uid = 0x2222;  // the drawable's hash
    EXPECT_EQ(FirstSkippingRule(rules, wrapper), SkipRule::None);
    rules.skipUidSet = true;
    rules.skipUid = 0x1111;
    EXPECT_TRUE(RulesNeedRow(rules));
    EXPECT_EQ(FirstSkippingRule(rules, wrapper), SkipRule::None) << "its own hash is not its uid";
    rules.skipUid = 0x2222;
    EXPECT_EQ(FirstSkippingRule(rules, wrapper), SkipRule::SkipUid);
}

TEST(EntCostTotals, AFrameAddsUp)
{
    CostTotals t{};
    FrameCounts f{1000, 10, 50, 1, 20, 12, 3000};
    AddFrameToTotals(t, f, 16.5, 900);
    AddFrameToTotals(t, f, 33.0, 100);
    EXPECT_EQ(t.frames, 2u);
    EXPECT_DOUBLE_EQ(t.frameMs, 49.5);
    EXPECT_DOUBLE_EQ(t.worstFrameMs, 33.0);
    EXPECT_EQ(t.dispatchTicks, 2000u);
    EXPECT_EQ(t.dispatches, 20u);
    EXPECT_EQ(t.unattributedDraws, 2u);
    EXPECT_EQ(t.meshDrawsInObjects, 24u);
    EXPECT_EQ(t.vertices, 6000u);
    EXPECT_DOUBLE_EQ(t.sceneUs, 1000.0);
}

TEST(EntCostSpans, TheTableNamesEverySpan)
{
    EXPECT_STREQ(SpanName(0), "wrl_render");
    EXPECT_STREQ(SpanName(21), "view_end");
    EXPECT_STREQ(SpanName(22), "outside spans");
    EXPECT_STREQ(SpanName(0xFFFFFFFF), "outside spans");
    int calls = 0;
    for (const SpanSite& s : kSpanSites) {
        EXPECT_GE(s.steal, 5) << s.name;
        if (s.callTarget) {
            ++calls;
            EXPECT_EQ(s.expectedLen, 0) << s.name;
        } else {
            EXPECT_GE(s.expectedLen, s.steal) << s.name;
        }
    }
    EXPECT_EQ(calls, 6);
}

}  // namespace
