#include "core/import_slot.h"

#include "core/name_compare.h"

namespace {

// A zero-terminated name at `at` equal to `want` (without case when asked); a failed read or a
// name longer than the one wanted is no match.
bool NameAt(uintptr_t at, const char* want, bool noCase, MemoryReader read, void* context)
{
    for (size_t i = 0;; ++i) {
        char c = 0;
        if (!read(at + i, &c, 1, context)) return false;
        const char w = want[i];
        if (noCase ? LowerAscii(c) != LowerAscii(w) : c != w) return false;
        if (!c) return true;
    }
}

}  // namespace

uintptr_t FindImportSlot(uintptr_t base, const char* dll, const char* function, MemoryReader read, void* context)
{
    uint16_t mz = 0;
    if (!read(base, &mz, 2, context) || mz != 0x5A4D) return 0;
    uint32_t lfanew = 0;
    if (!read(base + 0x3C, &lfanew, 4, context)) return 0;
    uint32_t pe = 0;
    if (!read(base + lfanew, &pe, 4, context) || pe != 0x00004550) return 0;
    uint32_t directory = 0;
    if (!read(base + lfanew + 0x80, &directory, 4, context) || directory == 0) return 0;
    for (int d = 0; d < kMaxImportDescriptors; ++d) {
        // OriginalFirstThunk, TimeDateStamp, ForwarderChain, Name, FirstThunk
        uint32_t descriptor[5];
        if (!read(base + directory + 20u * static_cast<uint32_t>(d), descriptor, sizeof descriptor, context)) return 0;
        const uint32_t names = descriptor[0], name = descriptor[3], slots = descriptor[4];
        if (name == 0) return 0;  // the table's end
        if (names == 0 || !NameAt(base + name, dll, true, read, context)) continue;
        for (int t = 0; t < kMaxImportThunks; ++t) {
            uint32_t thunk = 0;
            if (!read(base + names + 4u * static_cast<uint32_t>(t), &thunk, 4, context)) return 0;
            if (thunk == 0) break;
            if (thunk & 0x80000000u) continue;  // by ordinal
            // After the two-byte hint.
            if (NameAt(base + thunk + 2, function, false, read, context)) return base + slots + 4u * static_cast<uint32_t>(t);
        }
    }
    return 0;
}
