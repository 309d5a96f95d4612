/*
 * Decides which smashed props come back and computes the rotating signs' new generator state,
 * working purely from its arguments. Names parsed into a type list are matched against a prop's
 * type; the resulting list number goes with the host's value into the prop check, which resets the
 * per-load bitmap if needed, notes the object and gives a verdict. Bitmap, last level and load
 * count live in the caller's RespawnLoadState, with no locking here.
 */
#include "gameplay/respawn_core.h"

#include <cstring>

#include "core/name_compare.h"

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// Appends `text` to `out` at `used`, keeping room for the terminator; false when it did not fit.
bool Append(char* out, size_t size, size_t& used, const char* text)
{
    const size_t n = strlen(text);
    if (used + n + 1 > size) return false;
    memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

}  // namespace

void RespawnParseList(RespawnTypeList& out, const char* text, uint8_t list, RespawnParseSink sink, void* context)
{
    if (!text) return;
    const char* p = text;
    for (;;) {
        while (*p && IsSeparator(*p)) ++p;
        if (!*p) return;
        const char* start = p;
        while (*p && !IsSeparator(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        // Tested before the length, so with a full list even an overlong name is noted as Full,
        // while trailing separators note nothing.
        if (out.count >= kRespawnMaxNames) {
            if (sink) sink(context, RespawnParseNote::Full, start, length);
            return;
        }
        if (length >= kRespawnNameTooLong) {
            if (sink) sink(context, RespawnParseNote::TooLong, start, length);
            continue;
        }
        RespawnName& name = out.names[out.count++];
        memcpy(name.text, start, length);
        name.text[length] = 0;
        name.list = list;
    }
}

bool RespawnNameMatches(const char* entry, const char* type)
{
    if (entry[0] != '*') return SameNameNoCase(entry, type, kRespawnNameTooLong);
    const char* rest = entry + 1;
    const size_t restLength = strlen(rest);
    const size_t typeLength = strlen(type);
    if (restLength > typeLength) return false;
    // Compares tails: "*crate" against "wood_crate" starts at offset 10 - 5 = 5.
    return SameNameNoCase(rest, type + (typeLength - restLength));
}

int RespawnFindType(const RespawnTypeList& list, const char* type)
{
    // Order decides: a type matched in both lists follows the entry parsed first, and so that
    // list's switch.
    for (int i = 0; i < list.count; ++i)
        if (RespawnNameMatches(list.names[i].text, type)) return list.names[i].list;
    return 0;
}

void RespawnJoinList(const RespawnTypeList& list, uint8_t which, char* out, size_t size)
{
    if (!size) return;
    out[0] = 0;
    size_t used = 0;
    bool any = false;
    for (int i = 0; i < list.count; ++i) {
        if (list.names[i].list != which) continue;
        // A name goes in whole with its separator, or the list ends before it.
        if (used + (any ? 2 : 0) + strlen(list.names[i].text) + 1 > size) break;
        if (any) Append(out, size, used, ", ");
        Append(out, size, used, list.names[i].text);
        any = true;
    }
    if (!any) Append(out, size, used, "(none)");
}

bool RespawnResetCheck(RespawnLoadState& s, bool requested, int currentLevel)
{
    if (!requested && (currentLevel == 0 || currentLevel == s.lastLevel)) return false;
    memset(s.noted, 0, sizeof s.noted);
    ++s.loads;
    // A requested reset at level 0 keeps the old level, so returning to that level without a new
    // request does not reset twice.
    if (currentLevel != 0) s.lastLevel = currentLevel;
    return true;
}

bool RespawnNote(RespawnLoadState& s, int sector, int index)
{
    // Sector 2, index 5 is bit 261: byte 32, mask 0x20.
    const int bit = sector * kRespawnIndexes + index;
    uint8_t& byte = s.noted[bit / 8];
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    const bool was = (byte & mask) != 0;
    byte = static_cast<uint8_t>(byte | mask);
    return was;
}

RespawnVerdict RespawnPropCheck(RespawnLoadState& s, const RespawnPropInput& in)
{
    RespawnVerdict v{in.value, false, -1, -1, false};
    if ((in.value & 0xFFFF) == 0xFFFF || in.list == 0) return v;
    // Runs before the early returns below, because the caller has already consumed the request and
    // it would be lost.
    v.reset = RespawnResetCheck(s, in.requested, in.level);
    // The host's value is the 16 bits in AX.
    const int16_t value = static_cast<int16_t>(in.value & 0xFFFF);
    if (!in.manager) return v;
    int sector, index;
    if (value >= 0) {
        sector = value >> 8;
        index = value & 0xFF;
    } else {
        sector = in.managerSector;
        // A table byte of 6 means index 5; 0 gives -1, which the bounds test rejects.
        index = static_cast<int>(in.tableByte) - 1;
    }
    if (sector < 0 || sector >= kRespawnSectors || index < 0 || index >= kRespawnIndexes) return v;
    v.sector = sector;
    v.index = index;
    // Present props and those of a switched-off list are noted too, so one smashed later in the
    // same load stays smashed.
    const bool already = RespawnNote(s, sector, index);
    if (value < 0 && !already && in.listOn && in.sheet) {
        v.back = true;
        v.value = static_cast<uint32_t>(sector * 256 + index);
    }
    return v;
}

RespawnPresenceBit RespawnPresence(int sector, int index)
{
    // Sixteen bytes hold a sector's 128 bits.
    return {kRespawnPresenceBits + static_cast<uint32_t>(sector) * 16 + static_cast<uint32_t>(index) / 8,
            static_cast<uint8_t>(1u << (index % 8))};
}

void RespawnSignStep(RespawnSignState& s)
{
    // Multiply-with-carry: the high half is the carry. The sum fits 32 bits, and a zero half stays
    // zero.
    s.x = (s.x & 0xFFFF) * 36969u + (s.x >> 16);
    s.y = (s.y & 0xFFFF) * 18000u + (s.y >> 16);
}

RespawnSignState RespawnSignSeed(uint32_t seed)
{
    return {seed & 0x55555555u, seed & 0xAAAAAAAAu};
}

uint32_t RespawnSignMix(uint32_t tick, uint32_t pid, uint32_t perfHigh, uint32_t perfLow)
{
    const uint32_t m = tick ^ (((pid << 9) ^ perfHigh) << 7) ^ perfLow;
    // A zero mix would seed both halves with zero, where stepping cannot move them.
    return m ? m : 0xFC7D2BA2u;
}

RespawnSignState RespawnSignReseed(uint32_t mix)
{
    RespawnSignState s = RespawnSignSeed(mix);
    RespawnSignStep(s);
    RespawnSignStep(s);
    return s;
}

bool RespawnBytesMatch(const uint8_t* got, const uint8_t* expected, const uint8_t* mask, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if ((!mask || mask[i]) && got[i] != expected[i]) return false;
    return true;
}
