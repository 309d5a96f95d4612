#include "render/fixes/launchfix_core.h"

#include <cstdio>

#include "core/name_compare.h"
#include "core/outside.h"

bool IsDriverModuleName(const wchar_t* name)
{
    if (!name) return false;
    constexpr size_t kLength = sizeof outside::kHostDriverModule - 1;
    for (size_t i = 0; i < kLength; ++i) {
        const wchar_t c = name[i];
        if (c == 0 || c > 0x7F) return false;
        if (LowerAscii(static_cast<char>(c)) != outside::kHostDriverModule[i]) return false;
    }
    return name[kLength] == 0;
}

bool ReadModuleStamp(uintptr_t base, MemoryReader read, void* context, ModuleStamp* out)
{
    ModuleStamp s;
    if (!read(base + 0x3C, &s.lfanew, 4, context)) return false;
    if (!read(base + s.lfanew + 8, &s.timeDateStamp, 4, context)) return false;
    if (!read(base + s.lfanew + 0x50, &s.sizeOfImage, 4, context)) return false;
    *out = s;
    return true;
}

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

bool IsExecutableProtection(uint32_t state, uint32_t protect)
{
    return state == 0x1000 && (protect & 0xF0) != 0;
}

bool AttachAttemptDue(const LaunchAttachState& s, uint32_t now)
{
    if (s.settled) return false;
    return !s.attempted || now - s.lastAttempt >= kAttachRetryMs;
}

AttachStep AttachAttempt(LaunchAttachState& s, uint32_t now, bool hacksLoaded)
{
    if (s.settled) return AttachStep::kNothing;
    s.attempted = true;
    s.lastAttempt = now;
    if (hacksLoaded) {
        s.settled = true;
        return AttachStep::kAttach;
    }
    if (s.firstMiss == 0) s.firstMiss = now ? now : 1;
    // Signed: a miss at tick 0 is stored as 1, and the same tick must not read as 49 days on.
    if (static_cast<int32_t>(now - s.firstMiss) >= static_cast<int32_t>(kAttachGiveUpMs)) {
        s.settled = true;
        return AttachStep::kGiveUp;
    }
    return AttachStep::kWait;
}

int FormatLaunchFixReport(char* out, size_t size, long fromCache, long passed, long failures)
{
    const int n = snprintf(out, size,
                           "[launchfix] session: %ld lookup(s) answered from the cache, %ld passed to Windows, %ld cache "
                           "revalidation failure(s).",
                           fromCache, passed, failures);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
