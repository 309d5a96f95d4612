#include "render/fixes/art_fixes.h"

#include <cstddef>

#include "core/settings_schema.h"

namespace {

constexpr uint32_t kArtBits = (1u << kArtFixCount) - 1;

// One writer (the menu, on the service thread); readers on every thread see the old mask or
// the new one.
uint32_t g_artMask = kArtDefaultMask;

}  // namespace

bool IsArtFixOn(int n)
{
    return n >= 0 && n < kArtFixCount && (__atomic_load_n(&g_artMask, __ATOMIC_RELAXED) >> n) & 1u;
}

const char* GetArtFixName(int n)
{
    // The key table holds the names once, for the settings reader and for us.
    size_t count = 0;
    const KeyRow* rows = KeyTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].kind == KeyKind::ArtBit && rows[i].bit == n) return rows[i].key;
    return "";
}

uint32_t GetArtFixMask()
{
    return __atomic_load_n(&g_artMask, __ATOMIC_RELAXED);
}

void SetArtFix(int n, uint32_t on)
{
    if (n < 0 || n >= kArtFixCount) return;
    const uint32_t bit = 1u << n;
    const uint32_t mask = GetArtFixMask();
    __atomic_store_n(&g_artMask, (on & 0xFFu) ? (mask | bit) : (mask & ~bit), __ATOMIC_RELAXED);
}

void SetArtFixMask(uint32_t mask)
{
    __atomic_store_n(&g_artMask, mask & kArtBits, __ATOMIC_RELAXED);
}
