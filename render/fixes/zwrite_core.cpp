/*
 * Decides which blended draws get a changed depth state, and supplies small helpers for held
 * glass, paint names and reports. A shader's key is matched against a short material table, and
 * the resulting row index, or -1 for no match, is cached by shader address. ZWriteDecision then
 * weighs that index against the blend flag, level and live switches. The cache belongs to the
 * caller, who must reset it on a level change before looking up shaders there.
 */
#include "render/fixes/zwrite_core.h"

#include <cstdio>
#include <cstring>

#include "core/name_hash.h"

// A verdict is an index into this table, so the caller's rowKeys must follow the same order. A
// last field of 0 means the row applies on every level.
const ZWriteMaterialRow kZWriteMaterials[kZWriteMaterialCount] = {
    {"glasstrucSign_m", kBracketTwoPass, ZWriteSwitch::TruckSign, 0},
    {"WindsheildT_m", kBracketZWriteOff, ZWriteSwitch::CarWindow, 0},
    {"Windsheild_m", kBracketZWriteOff, ZWriteSwitch::CarWindow, 0},
};

const char* const kZWriteTraceMaterials[kZWriteTraceCount] = {"WindsheildT_m", "Windsheild_m", "glasstrucSign_m"};

uint32_t VerdictSlotOf(uint32_t shader)
{
    // Keeps the top 14 bits of the 32-bit product, so slots run from 0 to 16383. Different shaders
    // can share a slot; the later one replaces the earlier.
    return static_cast<uint32_t>((shader / 8u) * 0x9E3779B1u) >> 18;
}

void ResetVerdictCacheOnLevel(VerdictCache& cache, int32_t level)
{
    if (cache.level == level) return;
    for (VerdictEntry& e : cache.slots) e = VerdictEntry{0, -1, 0};
    cache.level = level;
}

int32_t FindZWriteRow(const uint64_t rowKeys[kZWriteMaterialCount], uint64_t key)
{
    // Zero stands for no key, so a row whose own key is 0 can never match.
    if (key == 0) return -1;
    for (int i = 0; i < kZWriteMaterialCount; ++i)
        if (rowKeys[i] == key) return i;
    return -1;
}

int32_t LookupVerdict(VerdictCache& cache, uint32_t shader, const uint64_t rowKeys[kZWriteMaterialCount],
                      bool (*readKey)(uint32_t shader, uint64_t* key))
{
    VerdictEntry& e = cache.slots[VerdictSlotOf(shader)];
    uint64_t key = 0;
    bool read = false;
    if (e.shader == shader) {
        // A negative verdict is returned without rereading the key, which keeps the common case
        // cheap. It lasts until the slot is replaced or the level changes.
        if (e.verdict == -1) {
            cache.hits += 1;
            return -1;
        }
        // A matched row is rechecked on each lookup, since the address may now carry another key.
        read = readKey(shader, &key);
        if (read && key == e.key) {
            cache.hits += 1;
            return e.verdict;
        }
    }
    cache.misses += 1;
    if (!read) read = readKey(shader, &key);
    const int32_t verdict = read ? FindZWriteRow(rowKeys, key) : -1;
    // A failed read is stored as -1 too.
    e = VerdictEntry{shader, verdict, read ? key : 0};
    return verdict;
}

int32_t ZWriteDecision(int32_t verdict, uint8_t blended, int32_t currentLevel, bool truckSignOn, bool carWindowOn)
{
    if (verdict < 0 || verdict >= kZWriteMaterialCount || blended == 0) return -1;
    const ZWriteMaterialRow& row = kZWriteMaterials[verdict];
    if (row.level != 0 && row.level != currentLevel) return -1;
    const bool on = row.owner == ZWriteSwitch::TruckSign ? truckSignOn : carWindowOn;
    return on ? verdict : -1;
}

uint64_t CarPaintKeyOfName(const char* text, size_t available)
{
    size_t n = 0;
    while (n < available && text[n] != 0) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        if (c < 0x21 || c > 0x7E) return 0;
        if (++n > 32) return 0;
    }
    // Accepts 2 to 32 characters; with the suffix and terminator that is at most 35 bytes of name.
    // "ab" is hashed as "ab_m".
    if (n >= available || n < 2) return 0;  // no zero byte read, or too short
    char name[36];
    memcpy(name, text, n);
    name[n] = '_';
    name[n + 1] = 'm';
    name[n + 2] = 0;
    return NameHash64(name);
}

bool IsAffineModelView(const float m[16])
{
    return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

bool HoldGlass(HeldGlassList& list, uint32_t group, const float modelView[16])
{
    if (list.count >= kHeldGlassCap) return false;
    HeldGlass& h = list.entries[list.count++];
    h.group = group;
    // The matrix is copied, so the entry stays valid when the caller's array changes.
    memcpy(h.modelView, modelView, sizeof h.modelView);
    return true;
}

int ZWriteProbeValue(int32_t configured)
{
    return configured >= 1 && configured <= 4 ? configured : 1;
}

const char* ZWriteProbeName(int probe)
{
    switch (probe) {
    case 2: return "DEPTH TEST off (diagnostic)";
    case 3: return "CULLING off (diagnostic)";
    case 4: return "TWO PASS (depth from the artwork, glass blended)";
    default: return "z-write off";
    }
}

void BuildResolveList(const ResolveEntry* entries, int count, char* out, size_t size)
{
    if (size == 0) return;
    out[0] = 0;
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (used >= kResolveListStop) break;
        const ResolveEntry& e = entries[i];
        const int n = snprintf(out + used, size - used, "%s%s@%02X=%08X%s", i ? " " : "", e.label,
                               static_cast<unsigned>(e.offset), static_cast<unsigned>(e.address),
                               e.rejected ? "(REJECTED)" : "");
        // snprintf returns the length it wanted, so n equal to the remaining space already means
        // truncation. Stopping here keeps used below size, and size - used cannot wrap.
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            out[size - 1] = 0;
            break;
        }
        used += static_cast<size_t>(n);
    }
}
