/*
 * Decides which object draws may be skipped while their zone file stays in memory, without calling
 * Windows. Text comes in first: hide-list lines become entries, and a settings string becomes a
 * list of files. DecideGate weighs both against a row's uid, level and zone and yields two bytes
 * kept on the row, so GateSkips needs only those bytes, the world's owner and one bit of the
 * VanillaSet at draw time. The functions hold no state of their own; the caller owns the lists and
 * the set, and must decide its rows again when the lists, the scope or the owner change.
 */
#include "world/drawgate_core.h"

#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"
#include "core/name_hash.h"

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// [begin, end) without blanks and tabs at either end.
void Trim(const char*& begin, const char*& end)
{
    while (begin < end && Blank(*begin)) ++begin;
    while (end > begin && Blank(end[-1])) --end;
}

// The text of [begin, end) into `out`, cut to size - 1 characters.
void CopyCut(const char* begin, const char* end, char* out, size_t size)
{
    // `size` must be at least 1: with 0, size - 1 would wrap and the cut would never apply.
    size_t n = static_cast<size_t>(end - begin);
    if (n > size - 1) n = size - 1;
    memcpy(out, begin, n);
    out[n] = '\0';
}

// The first occurrence of `word` inside [begin, end), or null.
const char* FindIn(const char* begin, const char* end, const char* word)
{
    const size_t n = strlen(word);
    // Testing p + n against `end` keeps the compare inside the range, so a word that straddles the
    // cut at a ';' is not found.
    for (const char* p = begin; p + n <= end; ++p)
        if (!memcmp(p, word, n)) return p;
    return nullptr;
}

bool StartsNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (LowerAscii(*text) != LowerAscii(*prefix)) return false;
    return true;
}

// The part after the last '\' or '/'.
const char* FilePart(const char* name)
{
    const char* file = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') file = p + 1;
    return file;
}

bool EndsP3dNoCase(const char* name, size_t length)
{
    // The compare runs to the terminator, so `length` has to be the full strlen of `name`.
    return length >= 4 && SameNameNoCase(name + length - 4, ".p3d");
}

// `a` equals `prefix` followed by ".p3d", case aside.
bool IsNameDotP3d(const char* a, const char* prefix)
{
    const size_t n = strlen(prefix);
    // The length test comes first so that a + n lies inside `a`, and so that "l1r1" (4) takes
    // "L1R1.p3d" (8) but not "l1r1b.p3d" (9). An empty prefix matches nothing.
    if (!n || strlen(a) != n + 4) return false;
    return SameNameNoCase(a, prefix, n) && SameNameNoCase(a + n, ".p3d");
}

// Appends `piece` (after `separator` when the text is not empty) while the result stays
// shorter than `limit` characters; false once one did not fit.
bool AppendWhileShorter(char* out, size_t size, const char* separator, const char* piece, size_t limit)
{
    const size_t have = strlen(out);
    const size_t sep = have ? strlen(separator) : 0;
    const size_t next = have + sep + strlen(piece);
    // Nothing is written on a refusal, so the text stays whole. "l1r1" plus ", " plus "l4r1" gives
    // next = 10, which needs a limit above 10 and a buffer of at least 11.
    if (next >= limit || next + 1 > size) return false;
    if (sep) memcpy(out + have, separator, sep);
    memcpy(out + have + sep, piece, strlen(piece) + 1);
    return true;
}

}  // namespace

// Forms taken: "3:name", "3:name unless replacement" and "3:name mapmod zone". `out` is written
// only when the answer is Entry. The keywords are matched in lower case with a plain space on both
// sides, so a tab next to one leaves it part of the name.
HideLine ParseHideLine(const char* line, HideEntry* out)
{
    // 1. leading blanks; empty lines and comments
    const char* p = line;
    while (Blank(*p)) ++p;
    if (!*p || *p == ';' || *p == '#' || *p == '\r' || *p == '\n') return HideLine::Ignored;
    // 2. the level prefix
    if (p[0] < '1' || p[0] > '7' || p[1] != ':') return HideLine::Skipped;
    const uint8_t level = static_cast<uint8_t>(p[0] - '0');
    // 3. the rest, cut at the first CR, LF or ';'
    const char* begin = p + 2;
    const char* end = begin;
    while (*end && *end != '\r' && *end != '\n' && *end != ';') ++end;
    // 4. " unless ": the name ends there, the replacement follows
    const char* nameEnd = end;
    const char* replacementBegin = nullptr;
    const char* replacementEnd = nullptr;
    if (const char* at = FindIn(begin, end, " unless ")) {
        nameEnd = at;
        replacementBegin = at + 8;
        replacementEnd = end;
        Trim(replacementBegin, replacementEnd);
        // An "unless" with nothing after it is dropped, and the line becomes an ordinary entry for
        // the name before it.
        if (replacementBegin == replacementEnd) replacementBegin = replacementEnd = nullptr;
    }
    // 5. " mapmod " anywhere in the text: the name ends there too. Searched over the whole text,
    // so that a mapmod before or after the unless both make the line skipped.
    const char* zoneBegin = nullptr;
    const char* zoneEnd = nullptr;
    const char* mapmod = FindIn(begin, end, " mapmod ");
    if (mapmod) {
        zoneBegin = mapmod + 8;
        zoneEnd = end;
        // a mapmod after the unless reaches to the end; one before it ends at the unless
        if (replacementBegin || FindIn(begin, end, " unless ")) return HideLine::Skipped;
        Trim(zoneBegin, zoneEnd);
        // Unlike an empty replacement, an empty zone refuses the line: without its zone the entry
        // would pass for an ordinary one and gate the object in other files too.
        if (zoneBegin == zoneEnd) return HideLine::Skipped;
        if (mapmod < nameEnd) nameEnd = mapmod;
    }
    // 6. the name, its trailing blanks off
    const char* nameBegin = begin;
    Trim(nameBegin, nameEnd);
    if (nameBegin == nameEnd) return HideLine::Ignored;
    HideEntry e{};
    CopyCut(nameBegin, nameEnd, e.name, sizeof e.name);
    e.level = level;
    // The hash is the key: DecideGate compares it with the row's uid, and the text serves the log
    // lines and the prefix test below.
    e.nameHash = NameHash64(e.name);
    if (replacementBegin) {
        // As large as the reader's line buffer, so a replacement name from the file is hashed
        // uncut.
        char replacement[kHideLineBytes];
        CopyCut(replacementBegin, replacementEnd, replacement, sizeof replacement);
        e.replacementHash = NameHash64(replacement);
    }
    if (zoneBegin) CopyCut(zoneBegin, zoneEnd, e.mapModZone, sizeof e.mapModZone);
    // A fallback is never counted as a models piece, even with this prefix; the mark would keep it
    // gated in another mod's world.
    e.modelsModPiece = !replacementBegin && StartsNoCase(e.name, "zizid_") ? 1 : 0;
    *out = e;
    return HideLine::Entry;
}

void EmptyHideList(HideList& h)
{
    // The entries themselves are left as they are: `count` bounds every read, and AddHideLine
    // overwrites a slot whole.
    h.count = 0;
    h.skipped = 0;
    h.capped = false;
    h.anyFallback = false;
}

// False tells the reader to stop. Only a real entry trips the cap, so a list that is exactly full
// may still be followed by comments and blank lines.
bool AddHideLine(HideList& h, const char* line)
{
    if (h.capped) return false;
    HideEntry e;
    switch (ParseHideLine(line, &e)) {
    case HideLine::Ignored: return true;
    case HideLine::Skipped: h.skipped += 1; return true;
    case HideLine::Entry: break;
    }
    // 7. a full list refuses the entry and everything after it
    if (h.count >= kHideEntries) {
        h.capped = true;
        return false;
    }
    h.entries[h.count++] = e;
    if (e.replacementHash) h.anyFallback = true;
    return true;
}

bool FormatHideSummary(const HideList& h, char* out, size_t size)
{
    // Skipped lines alone are enough for a summary, so a file in which no line parsed still leaves
    // a trace in the log.
    if (h.count == 0 && h.skipped == 0) return false;
    FormatString(out, size,
                 "veltra_hide.txt: %d object(s) armed%s. They stay LOADED and are drawn only while vanilla would have "
                 "their zone file resident.%s",
                 h.count, h.skipped ? " (lines without the required <level>: prefix were skipped)" : "",
                 h.anyFallback ? " Some are FALLBACKS that stand down when the Veltra Models launcher mod's replacement "
                                 "object loads."
                               : "");
    return true;
}

bool FormatHideFallbacks(const HideList& h, char* out, size_t size)
{
    if (!h.anyFallback) return false;
    int n = 0;
    for (int i = 0; i < h.count; ++i) n += h.entries[i].replacementHash != 0;
    FormatString(out, size, "  %d fallback entr%s (whole objects, used only without the models mod).", n,
                 n == 1 ? "y" : "ies");
    return true;
}

void ParseGateFiles(const char* text, GateFiles* out)
{
    GateFiles f{};
    if (!text) {
        *out = f;
        return;
    }
    const char* begin = text;
    const char* end = text + strlen(text);
    Trim(begin, end);
    // "all" counts only when it is the whole text, blanks and case aside; in "all, l1r1" it is
    // taken as a file named "all".
    if (end - begin == 3 && SameNameNoCase(begin, "all", 3)) {
        f.everyFile = true;
        *out = f;
        return;
    }
    auto separator = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; };
    const char* p = text;
    while (*p && f.count < kGateFiles) {
        while (*p && separator(*p)) ++p;
        const char* start = p;
        while (*p && !separator(*p)) ++p;
        // Trailing separators end here, before an empty name could be stored and counted as work
        // for the gate.
        if (p == start) break;
        char* name = f.name[f.count];
        CopyCut(start, p, name, kGateFileChars);
        size_t n = strlen(name);
        // The extension comes off so that "l1r1.p3d" and "l1r1" are stored alike;
        // ZoneNamesGateFile accepts a zone name in either form. A bare ".p3d" is left as it is.
        if (n > 4 && EndsP3dNoCase(name, n)) name[n - 4] = '\0';
        f.count += 1;
    }
    *out = f;
}

bool ZoneNamesGateFile(const GateFiles& f, const char* zoneName)
{
    for (int i = 0; i < f.count; ++i)
        if (SameNameNoCase(zoneName, f.name[i]) || IsNameDotP3d(zoneName, f.name[i])) return true;
    return false;
}

void JoinGateFiles(const GateFiles& f, char* out, size_t size)
{
    out[0] = '\0';
    for (int i = 0; i < f.count; ++i)
        if (!AppendWhileShorter(out, size, ", ", f.name[i], 170)) break;
}

// Being a candidate is not enough: base zones and pinned files end up exempt whatever names them.
// The verdict does not look at the resident set, so loads and dumps need no new decision.
GateVerdict DecideGate(const GateView& v, const GateRow& r)
{
    const bool dynamicZone = r.zone <= kZoneOtherLoad;  // "dynamic", "level-base", "other-load"
    const char* zoneName = r.zoneName ? r.zoneName : "";
    // 1. a map-mod entry, only in another mod's world and in its own zone file
    bool mapModMatch = false;
    if (v.foreign && !dynamicZone && v.hide) {
        const char* file = FilePart(zoneName);
        for (int i = 0; i < v.hide->count && !mapModMatch; ++i) {
            const HideEntry& e = v.hide->entries[i];
            mapModMatch = e.mapModZone[0] && e.nameHash == r.uid && e.level == r.level && IsNameDotP3d(file, e.mapModZone);
        }
    }
    // 2. a candidate: every file, a gate file, an armed entry of its own, or the map-mod match
    bool candidate = v.everyFile || mapModMatch || (v.files && ZoneNamesGateFile(*v.files, zoneName));
    bool modelsPiece = false;
    if (v.hide) {
        for (int i = 0; i < v.hide->count; ++i) {
            const HideEntry& e = v.hide->entries[i];
            if (e.nameHash != r.uid || e.level != r.level) continue;
            // A map-mod entry is left out here, so outside another mod's world it gates nothing by
            // itself. A fallback stops counting as soon as its state leaves armed, which is why
            // its rows have to be decided again then.
            if (e.fallbackState == kFallbackArmed && !e.mapModZone[0]) candidate = true;
            if (e.modelsModPiece) modelsPiece = true;
        }
    }
    // 3. gated, outside the base zones and the pinned files
    if (candidate && !dynamicZone && !r.zonePinned) {
        // The second byte keeps the row gated in another mod's world, where GateSkips lets other
        // rows draw.
        GateVerdict g{0, static_cast<uint8_t>(mapModMatch || modelsPiece ? 1 : 0)};
        return g;
    }
    // 4. exempt
    return GateVerdict{1, 0};
}

bool VanillaSetHas(const VanillaSet& s, int index)
{
    // True means "draw it": an empty set gates nothing, and an index the bits cannot hold is never
    // skipped. A caller that needs real membership must test `count` first, as NoteZoneFileDumped
    // does.
    if (s.count == 0 || index < 0 || index >= kVanillaSetBits) return true;
    return (s.bits[index >> 5] >> (index & 31)) & 1u;
}

void VanillaSetPut(VanillaSet& s, int index, bool on)
{
    if (index < 0 || index >= kVanillaSetBits) return;
    // Index 37 is bit 5 of word 1: 37 >> 5 = 1 and 37 & 31 = 5.
    const uint32_t bit = 1u << (index & 31);
    uint32_t& word = s.bits[index >> 5];
    // A repeated load or dump stops here; otherwise `count` would drift from the number of set
    // bits, and its zero is what switches gating off.
    if (((word & bit) != 0) == on) return;
    if (on) {
        word |= bit;
        s.count += 1;
    } else {
        word &= ~bit;
        if (s.count > 0) s.count -= 1;
    }
    s.changes += 1;
}

void EmptyVanillaSet(VanillaSet& s)
{
    memset(s.bits, 0, sizeof s.bits);
    // `changes` is kept, since the session line reports it as a running total over the levels.
    s.count = 0;
}

bool OwnModLoad(uintptr_t imageStart, uintptr_t imageEnd, uint32_t lastRequest, uint8_t handling, uintptr_t returnAddress)
{
    if (!imageStart || imageEnd <= imageStart) return false;
    // The end is exclusive. A request inside the image is not proof enough, because the field
    // keeps the last request after its handling is over; the next line also wants the handler
    // still running or a return address in the given range.
    if (lastRequest < imageStart || lastRequest >= imageEnd) return false;
    return (returnAddress >= 0x4A96D0 && returnAddress <= 0x4A9E5B) || handling != 0;
}

ScopeResolved ResolveScope(int32_t requested, bool wholeMapResident)
{
    // Turning the gate off while the whole map is resident would let the far objects draw
    // everywhere, so 0 becomes an effective 1 with `held` set. Without the hold, 0 passes through
    // as off; 1 and 2 pass unchanged either way.
    const bool held = requested <= 0 && wholeMapResident;
    return ScopeResolved{held, held ? 1 : requested};
}

bool GateHasWork(bool everyFile, const GateFiles& f, const HideList& h)
{
    return everyFile || f.count > 0 || h.count > 0;
}

bool GateSkips(const ObjectCostRow& row, bool foreign, const VanillaSet& s)
{
    // This comes before the exempt byte: in another mod's world a row without the mark draws even
    // if its zone is outside the set.
    if (foreign && !row.gatedOnForeign) return false;
    return !row.gateExempt && !VanillaSetHas(s, row.zone);
}

void ArmedScopeText(const GateFiles& f, bool everyFile, char* out, size_t size)
{
    if (everyFile) FormatString(out, size, "EVERY zone file (\"all\")");
    else if (f.count) JoinGateFiles(f, out, size);
    else FormatString(out, size, "no whole files");
}

const char* ScopeText(bool everyFile, const GateFiles& f)
{
    if (everyFile) return "EVERY zone file";
    return f.count ? "the named files" : "named objects only";
}

const char* FirstDrawnVerdict(uint8_t exempt, uint8_t fallbackState, bool foreign, bool gatedHere)
{
    // Mirrors the order of tests in GateSkips, so the logged verdict agrees with what the dispatch
    // does with the row.
    if (!exempt) return foreign && !gatedHere ? "STOOD DOWN - map mod's world, drawn everywhere" : "GATED (drawn only near its zone)";
    return fallbackState != kFallbackArmed ? "EXEMPT (fallback stood down)" : "EXEMPT - drawn everywhere";
}

int JoinVanillaSet(const VanillaSet& s, int zoneCount, ZoneNameAt name, const void* context, char* out, size_t size)
{
    out[0] = '\0';
    int held = 0;
    bool room = true;
    for (int i = kZoneOtherLoad + 1; i < zoneCount && i < kVanillaSetBits; ++i) {
        if (!VanillaSetHas(s, i)) continue;
        held += 1;
        // Once a name does not fit, no later one is tried, even a shorter one, so the text is an
        // unbroken start of the list while `held` goes on counting.
        if (room) room = AppendWhileShorter(out, size, " ", name(context, i), 150);
    }
    if (!held) FormatString(out, size, "(none yet)");
    return held;
}
