#pragma once
// Method-table slots: the one way any feature replaces a slot of a COM object's method table (a
// Direct3D device class, a resource class, an interface).
//
// A method table lives in its module's read-only data, and several tables often share a page. A
// swap makes the slots it writes writable, writes them and puts the protection back. Two threads
// doing that on one page at once (the queue's worker at the end of a scene, the main thread at
// its frame tick) would let one thread's restore make the page read-only just before the other
// writes, and that write would fault with its patch half done. One process-wide lock takes every
// swap in turn; the thread that holds it may take it again (a detour entered during a swap may
// swap too).
//
// The order is the same for every patcher: under the lock each old entry is stored where the
// patcher keeps it, then the patcher's `publish` step runs (whatever a call arriving through a
// slot the moment it changes needs: a record counted, a class made known), and only then are the
// slots written, in the order given. The protection is put back and the instruction cache
// flushed before the lock is let go.
//
// Saved methods are kept per patched table (`SavedMethodTable`): a detour reached through one
// class's table calls that class's own methods, never those of a class patched later.
#include <windows.h>

#include <cstdint>

struct SlotSwap {
    int slot;
    void* replacement;
    void** saved;  // where the slot's old entry goes before the slot changes; null: not kept
};

// Swaps `count` slots of `table` as above. The span from the lowest to the highest slot is made
// writable once. False when that span cannot be made writable (nothing saved, nothing written,
// `publish` not run) or when the writes faulted.
bool SwapTableSlots(void** table, const SlotSwap* swaps, int count, void (*publish)(void* context) = nullptr,
                    void* context = nullptr);
inline bool SwapTableSlot(void** table, int slot, void* replacement, void** saved)
{
    const SlotSwap swap{slot, replacement, saved};
    return SwapTableSlots(table, &swap, 1);
}

// What one patcher's slots held, one record per method table it patched. A record is whole
// before it is counted and never changes afterwards; lookups take no lock and answer a table's
// newest record (a table patched again, or new memory in an old table's place, has a newer one).
// The records are filled only through PatchTableSlots.
template <int Methods, int Tables>
struct SavedMethodTable {
    struct Record {
        void** table;
        void* method[Methods];
    };
    Record records[Tables];
    int32_t count;

    const Record* Find(void** table) const
    {
        const int32_t n = __atomic_load_n(&count, __ATOMIC_ACQUIRE);
        for (int32_t i = n - 1; i >= 0; --i)
            if (records[i].table == table) return &records[i];
        return nullptr;
    }
    // Method `which` of the table's record, null when the table has none.
    template <class Fn>
    Fn Method(void** table, int which) const
    {
        const Record* r = Find(table);
        return r ? reinterpret_cast<Fn>(__atomic_load_n(&r->method[which], __ATOMIC_ACQUIRE)) : nullptr;
    }
    bool Full() const { return __atomic_load_n(&count, __ATOMIC_ACQUIRE) >= Tables; }
};

namespace table_slots_detail {
struct Appending {
    int32_t* count;
    int32_t index;
};
inline void CountRecord(void* context)
{
    auto* a = static_cast<Appending*>(context);
    __atomic_store_n(a->count, a->index + 1, __ATOMIC_RELEASE);
}
void TakeLock();
void LetGoLock();
}  // namespace table_slots_detail

// Writes `replacements[k]` into slot `slots[k]` of `table`, k below Methods, keeping what they
// held as a new record of `saved`, counted before the first slot changes. Whether a table needs
// patching is the caller's to judge (its slots already lead to the replacements, say). Null when
// `saved` is full (nothing written) or the slots cannot be made writable.
template <int Methods, int Tables>
const typename SavedMethodTable<Methods, Tables>::Record* PatchTableSlots(SavedMethodTable<Methods, Tables>& saved,
                                                                         void** table, const int (&slots)[Methods],
                                                                         void* const (&replacements)[Methods])
{
    using Record = typename SavedMethodTable<Methods, Tables>::Record;
    table_slots_detail::TakeLock();
    const Record* result = nullptr;
    const int32_t index = saved.count;
    if (index < Tables) {
        Record& r = saved.records[index];
        r.table = table;
        SlotSwap swaps[Methods];
        for (int k = 0; k < Methods; ++k) swaps[k] = {slots[k], replacements[k], &r.method[k]};
        table_slots_detail::Appending appending{&saved.count, index};
        if (SwapTableSlots(table, swaps, Methods, table_slots_detail::CountRecord, &appending)) result = &r;
    }
    table_slots_detail::LetGoLock();
    return result;
}

// For tests: called at the points of every swap named here, with the table swapped. kWaiting:
// another thread holds the lock and this one is about to wait for it; kWritable: the span is
// writable and nothing is written yet; kWritten: every slot is written and the protection not yet
// put back.
enum class SlotSwapPoint { kWaiting, kWritable, kWritten };
void SetSlotSwapHookForTests(void (*hook)(SlotSwapPoint point, void** table));
