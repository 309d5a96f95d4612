// The method-table slot helper in this process: two method tables on one read-only page, as a
// module's tables sit in its read-only data, swapped from two threads at once. The helper's test
// hook holds each thread at the point the test names (the span made writable, nothing written
// yet), so the interleaving that once left a patch half done is the one that runs, every time.
#include <windows.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/guard.h"
#include "render/device/table_slots.h"

namespace {

struct Events {
    HANDLE aWritable, aGo, bWaiting, bWritable, bGo;
};
Events g_events;
void** g_tableA;
void** g_tableB;

void HoldAtThePoints(SlotSwapPoint point, void** table)
{
    if (table == g_tableA && point == SlotSwapPoint::kWritable) {
        SetEvent(g_events.aWritable);
        WaitForSingleObject(g_events.aGo, INFINITE);
    }
    if (table == g_tableB && point == SlotSwapPoint::kWaiting) SetEvent(g_events.bWaiting);
    if (table == g_tableB && point == SlotSwapPoint::kWritable) {
        SetEvent(g_events.bWritable);
        WaitForSingleObject(g_events.bGo, INFINITE);
    }
}

// A swap of two slots, made under a guard of the test's own: a write that faults ends the swap
// there, and the test sees how far it got.
struct Swap {
    void** table;
    SlotSwap swaps[2];
    bool done = false;
};
void RunSwap(void* p)
{
    auto* s = static_cast<Swap*>(p);
    s->done = SwapTableSlots(s->table, s->swaps, 2);
}

DWORD ProtectionOf(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

// Thread A makes the page writable and is held there; thread B then swaps slots of the other
// table on the same page. B must wait for A's whole patch, protection put back included, before
// it makes the page writable itself: had it gone on, A's restore would make the page read-only
// under B's writes. Both patches end whole, every old entry kept, and the page read-only again.
TEST(TableSlots, TwoThreadsSwappingOnOnePageEachFinishTheirPatchWhole)
{
    for (HANDLE* e : {&g_events.aWritable, &g_events.aGo, &g_events.bWaiting, &g_events.bWritable, &g_events.bGo})
        *e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    g_tableA = reinterpret_cast<void**>(page);
    g_tableB = reinterpret_cast<void**>(page + 2048);
    for (int i = 0; i < 119; ++i) {
        g_tableA[i] = reinterpret_cast<void*>(0xA0000000u + i);
        g_tableB[i] = reinterpret_cast<void*>(0xB0000000u + i);
    }
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
    int x, y;
    void* keptA[2] = {};
    void* keptB[2] = {};
    Swap a{g_tableA, {{3, &x, &keptA[0]}, {17, &y, &keptA[1]}}};
    Swap b{g_tableB, {{16, &x, &keptB[0]}, {57, &y, &keptB[1]}}};
    SetSlotSwapHookForTests(HoldAtThePoints);

    bool aGuarded = false, bGuarded = false;
    std::thread first([&] { aGuarded = GuardedCall(RunSwap, &a); });
    ASSERT_EQ(WaitForSingleObject(g_events.aWritable, INFINITE), WAIT_OBJECT_0);
    std::thread second([&] { bGuarded = GuardedCall(RunSwap, &b); });
    const HANDLE either[] = {g_events.bWaiting, g_events.bWritable};
    const DWORD which = WaitForMultipleObjects(2, either, FALSE, INFINITE);
    EXPECT_EQ(which, WAIT_OBJECT_0) << "the second thread made the page writable while the first one's patch was open";
    // A finishes and puts the protection back; only then is B let go.
    SetEvent(g_events.aGo);
    first.join();
    SetEvent(g_events.bGo);
    second.join();
    SetSlotSwapHookForTests(nullptr);

    EXPECT_TRUE(aGuarded && a.done);
    EXPECT_TRUE(bGuarded && b.done) << "the second patch faulted part-way";
    EXPECT_EQ(g_tableA[3], &x);
    EXPECT_EQ(g_tableA[17], &y);
    EXPECT_EQ(g_tableB[16], &x);
    EXPECT_EQ(g_tableB[57], &y);
    EXPECT_EQ(keptA[0], reinterpret_cast<void*>(0xA0000003u));
    EXPECT_EQ(keptA[1], reinterpret_cast<void*>(0xA0000011u));
    EXPECT_EQ(keptB[0], reinterpret_cast<void*>(0xB0000010u));
    EXPECT_EQ(keptB[1], reinterpret_cast<void*>(0xB0000039u));
    EXPECT_EQ(g_tableA[4], reinterpret_cast<void*>(0xA0000004u)) << "a slot not asked for";
    EXPECT_EQ(ProtectionOf(page), static_cast<DWORD>(PAGE_READONLY));
    VirtualFree(page, 0, MEM_RELEASE);
}

// What a patcher publishes runs after every old entry is kept and before any slot changes; a
// span that cannot be made writable keeps, publishes and writes nothing.
struct Seen {
    void** table;
    void* kept;
    void* slotAtPublish;
    int published = 0;
};
void NotePublish(void* p)
{
    auto* s = static_cast<Seen*>(p);
    ++s->published;
    s->slotAtPublish = s->table[9];
}

TEST(TableSlots, ThePublishStepSeesEveryOldEntryKeptAndNoSlotChanged)
{
    void* table[16];
    for (int i = 0; i < 16; ++i) table[i] = reinterpret_cast<void*>(0x100 + i);
    int detour;
    Seen seen{table, nullptr, nullptr};
    const SlotSwap swaps[] = {{9, &detour, &seen.kept}};
    ASSERT_TRUE(SwapTableSlots(table, swaps, 1, NotePublish, &seen));
    EXPECT_EQ(seen.published, 1);
    EXPECT_EQ(seen.slotAtPublish, reinterpret_cast<void*>(0x109));
    EXPECT_EQ(seen.kept, reinterpret_cast<void*>(0x109));
    EXPECT_EQ(table[9], &detour);

    // A reserved page: no protection change makes it writable.
    auto* reserved = static_cast<void**>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(reserved, nullptr);
    Seen none{table, reinterpret_cast<void*>(1), nullptr};
    const SlotSwap refused[] = {{2, &detour, &none.kept}};
    EXPECT_FALSE(SwapTableSlots(reserved, refused, 1, NotePublish, &none));
    EXPECT_EQ(none.published, 0);
    EXPECT_EQ(none.kept, reinterpret_cast<void*>(1));
    VirtualFree(reserved, 0, MEM_RELEASE);
}

// Saved methods per table: a class patched after another keeps the other's record as it was,
// and each table's lookup answers its own.
TEST(TableSlots, EachPatchedTableKeepsItsOwnSavedMethods)
{
    void* first[4] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x12),
                      reinterpret_cast<void*>(0x13)};
    void* second[4] = {reinterpret_cast<void*>(0x20), reinterpret_cast<void*>(0x21), reinterpret_cast<void*>(0x22),
                       reinterpret_cast<void*>(0x23)};
    int detour;
    static SavedMethodTable<1, 2> saved;
    ASSERT_NE(PatchTableSlots(saved, first, {2}, {static_cast<void*>(&detour)}), nullptr);
    ASSERT_NE(PatchTableSlots(saved, second, {2}, {static_cast<void*>(&detour)}), nullptr);
    EXPECT_EQ(first[2], &detour);
    EXPECT_EQ(second[2], &detour);
    EXPECT_EQ(saved.Method<void*>(first, 0), reinterpret_cast<void*>(0x12));
    EXPECT_EQ(saved.Method<void*>(second, 0), reinterpret_cast<void*>(0x22));
    EXPECT_EQ(saved.Method<void*>(nullptr, 0), nullptr);
    void* third[4] = {};
    EXPECT_EQ(PatchTableSlots(saved, third, {2}, {static_cast<void*>(&detour)}), nullptr) << "full";
    EXPECT_EQ(third[2], nullptr);
}

}  // namespace
