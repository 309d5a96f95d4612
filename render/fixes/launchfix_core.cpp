/*
 * Decides what launchfix.cpp acts on: a name must pass the text test before a handle is cached or
 * reused, and a stamp read afresh must equal the stored one. The attach calls pass the header's
 * retry and give-up times to the shared late-attach rules.
 */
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
        // The zero test stops short names before reading past their end; the range test stops the
        // cast turning 0x170 into 'p' (0x70).
        if (c == 0 || c > 0x7F) return false;
        if (LowerAscii(static_cast<char>(c)) != outside::kHostDriverModule[i]) return false;
    }
    return name[kLength] == 0;
}

bool ReadModuleStamp(uintptr_t base, MemoryReader read, void* context, ModuleStamp* out)
{
    // Filled locally, so a failed read leaves `out` untouched.
    ModuleStamp s;
    if (!read(base + 0x3C, &s.lfanew, 4, context)) return false;
    if (!read(base + s.lfanew + 8, &s.timeDateStamp, 4, context)) return false;
    if (!read(base + s.lfanew + 0x50, &s.sizeOfImage, 4, context)) return false;
    *out = s;
    return true;
}

bool IsExecutableProtection(uint32_t state, uint32_t protect)
{
    // Guarded execute-read, 0x120, still passes: masked, it leaves 0x20.
    return state == 0x1000 && (protect & 0xF0) != 0;
}

bool AttachAttemptDue(const LaunchAttachState& s, uint32_t now)
{
    return LateAttachDue(s, now, kAttachRetryMs);
}

AttachStep AttachAttempt(LaunchAttachState& s, uint32_t now, bool hacksLoaded)
{
    return LateAttachLook(s, now, hacksLoaded, kAttachGiveUpMs);
}

int FormatLaunchFixReport(char* out, size_t size, long fromCache, long passed, long failures)
{
    const int n = snprintf(out, size,
                           "[launchfix] session: %ld lookup(s) answered from the cache, %ld passed to Windows, %ld cache "
                           "revalidation failure(s).",
                           fromCache, passed, failures);
    // snprintf returns the untruncated length, so 256 for a 256-byte buffer already means a cut
    // line.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}
