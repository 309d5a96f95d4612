#include "render/device/table_slots.h"

#include "core/guard.h"

namespace {

// The slot lock: the owning thread's id and how often it took the lock. Swaps are rare (device
// capture, a class seen for the first time), so a waiting thread yields rather than sleeps.
volatile DWORD g_owner;
int g_depth;
void (*volatile g_hook)(SlotSwapPoint, void**);

void Hook(SlotSwapPoint point, void** table)
{
    if (auto hook = __atomic_load_n(&g_hook, __ATOMIC_ACQUIRE)) hook(point, table);
}

void Take(void** table)
{
    const DWORD self = GetCurrentThreadId();
    if (__atomic_load_n(&g_owner, __ATOMIC_ACQUIRE) == self) {
        ++g_depth;
        return;
    }
    DWORD free = 0;
    if (!__atomic_compare_exchange_n(&g_owner, &free, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        Hook(SlotSwapPoint::kWaiting, table);
        for (;;) {
            free = 0;
            if (__atomic_compare_exchange_n(&g_owner, &free, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
            SwitchToThread();
        }
    }
    g_depth = 1;
}

void LetGo()
{
    if (--g_depth == 0) __atomic_store_n(&g_owner, 0, __ATOMIC_RELEASE);
}

struct Writes {
    void** table;
    const SlotSwap* swaps;
    int count;
    void (*publish)(void*);
    void* context;
};

// Under the guard: a fault (a table pulled from under us) abandons the writes where they stand,
// and the lock is let go by the caller.
void Write(void* p)
{
    const auto* w = static_cast<const Writes*>(p);
    for (int i = 0; i < w->count; ++i) {
        const SlotSwap& s = w->swaps[i];
        if (s.saved) __atomic_store_n(s.saved, __atomic_load_n(&w->table[s.slot], __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    }
    if (w->publish) w->publish(w->context);
    for (int i = 0; i < w->count; ++i) {
        const SlotSwap& s = w->swaps[i];
        __atomic_store_n(&w->table[s.slot], s.replacement, __ATOMIC_SEQ_CST);
    }
}

}  // namespace

namespace table_slots_detail {
void TakeLock()
{
    Take(nullptr);
}
void LetGoLock()
{
    LetGo();
}
}  // namespace table_slots_detail

bool SwapTableSlots(void** table, const SlotSwap* swaps, int count, void (*publish)(void* context), void* context)
{
    if (!table || !swaps || count <= 0) return false;
    int lowest = swaps[0].slot, highest = swaps[0].slot;
    for (int i = 1; i < count; ++i) {
        if (swaps[i].slot < lowest) lowest = swaps[i].slot;
        if (swaps[i].slot > highest) highest = swaps[i].slot;
    }
    void* first = &table[lowest];
    const SIZE_T span = static_cast<SIZE_T>(highest - lowest + 1) * sizeof(void*);
    Take(table);
    DWORD protect;
    if (!VirtualProtect(first, span, PAGE_READWRITE, &protect)) {
        LetGo();
        return false;
    }
    Hook(SlotSwapPoint::kWritable, table);
    Writes writes{table, swaps, count, publish, context};
    const bool written = GuardedCall(Write, &writes);
    Hook(SlotSwapPoint::kWritten, table);
    VirtualProtect(first, span, protect, &protect);
    FlushInstructionCache(GetCurrentProcess(), first, span);
    LetGo();
    return written;
}

void SetSlotSwapHookForTests(void (*hook)(SlotSwapPoint point, void** table))
{
    __atomic_store_n(&g_hook, hook, __ATOMIC_RELEASE);
}
