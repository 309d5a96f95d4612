/*
 * Pure calculations behind the draw distance and small-object culls: values read elsewhere come in
 * as arguments, and the results go back as return values, plans or out parameters. The far-plane
 * step carries its state in a memo between passes, and its result feeds the cull plan. The cone
 * test settles an object by radius where it can; otherwise the exclusion list decides, and two
 * caches hold answers already worked out. The list has to be sorted after its last line is added
 * and before the first name lookup.
 */
#include "world/drawdist_core.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"
#include "core/name_hash.h"

// ---- multipliers and levels

float ClampMultiplier(float x)
{
    // Written as a negated >= so that NaN, which fails every ordered comparison, lands on the
    // minimum too.
    if (!(x >= kMultiplierMin)) return kMultiplierMin;
    return x > kMultiplierMax ? kMultiplierMax : x;
}

uint32_t SafeLevelMask(const char* text)
{
    uint32_t mask = 0;
    for (const char* p = text; p && *p; ++p)
        if (*p >= '1' && *p <= '7') mask |= 1u << (*p - '1');
    return mask;
}

int LevelIndexFromRaw(uint32_t raw)
{
    // Raw 7 becomes 0 and 13 becomes 6; 14 becomes 7, which is still out of range and gives -1.
    if (raw >= 7) raw -= 7;
    return raw >= 7 ? -1 : static_cast<int>(raw);
}

float EffectiveMultiplier(float chosen, int levelIndex, uint32_t safeMask)
{
    // The range check comes first because shifting a 32-bit mask by a negative count or by 32 and
    // more is undefined. With bit 2 set, index 2 turns a chosen 5.0 into 3.0 but leaves 2.0 alone.
    if (levelIndex >= 0 && levelIndex < 32 && (safeMask >> levelIndex & 1) && chosen > kSafetyCap) return kSafetyCap;
    return chosen;
}

int FormatSafeLevels(char* out, size_t size, uint32_t safeMask)
{
    if (!size) return 0;
    out[0] = '\0';
    int n = 0;
    for (int level = 0; level < 7; ++level) {
        if (!(safeMask >> level & 1)) continue;
        // Each entry is appended at n with the room that remains; the comma appears only once
        // something has been written, so mask 0x05 gives "L1,L3".
        const int added = FormatString(out + n, size - static_cast<size_t>(n), n ? ",L%d" : "L%d", level + 1);
        if (added < 0) return -1;  // cut where the room ended
        n += added;
    }
    if (!n) n = FormatString(out, size, "none");
    return n;
}

// ---- the far plane

bool PlausibleFarPlane(float cur)
{
    // NaN fails both comparisons and infinity fails the second, so neither is accepted.
    return cur > 0.0f && cur < 1000000.0f;
}

namespace {

void TakeBase(FarPlaneMemo& memo, float cur)
{
    // Without this test the multiplier would compound: at E = 3 a base of 200 is written as 600,
    // and taking that 600 as the next base would give 1800.
    if (!(memo.wrote && cur == memo.lastWritten)) memo.base = cur;
}

}  // namespace

FarPlaneStep StepFarPlane(FarPlaneMemo& memo, float cur, float e, bool mapOwnsFarPlane)
{
    TakeBase(memo, cur);
    const float rung = e * kRetailFarPlane;
    // With a map's own 1000 and E = 2 the rung is only 400, so 1000 stays; with a map value of 300
    // and E = 3 the rung of 600 wins.
    const float target = mapOwnsFarPlane ? std::max(rung, memo.base) : memo.base * e;
    // Remembered even when the target equals cur and no write is needed, so that a later change of
    // E still starts from the same base.
    memo.lastWritten = target;
    memo.wrote = true;
    return FarPlaneStep{target, target != cur};
}

bool StepFarPlaneOff(FarPlaneMemo& memo, float cur, float* restore)
{
    // A value other than the last write belongs to the host and is left untouched. Success clears
    // wrote, so the restore is reported once.
    if (!memo.wrote || cur != memo.lastWritten) return false;
    memo.wrote = false;
    *restore = memo.base;
    return true;
}

// ---- Prop Distance and the small-object limits

const PropLevel kPropLevelTable[kPropLevels] = {
    {"Vanilla", 0.0f}, {"Vanilla+", 400.0f}, {"Enhanced", 700.0f}, {"Enhanced+", 1500.0f}, {"Extreme", 3000.0f},
};

int ClampPropLevel(int32_t level)
{
    return level < 0 ? 0 : level >= kPropLevels ? kPropLevels - 1 : level;
}

CullPlan PlanSmallObjectCulls(float farPlane, float multiplier, int propLevel, const CullSites& sites)
{
    CullPlan p{};
    p.worldReach = std::max(farPlane, kRetailPlayerViewFar);
    p.radiusOperand = p.distanceOperand = Operand::Leave;
    if (propLevel >= 1) {
        // Props cannot reach past the far plane: at 600 the Enhanced+ reach of 1500 is cut to 600,
        // and the squared limit becomes 360000.
        const float r = std::min(farPlane, kPropLevelTable[ClampPropLevel(propLevel)].reach);
        p.propReach = r;
        if (sites.smallRadius) p.radiusOperand = Operand::Variable;
        // The redirected compare gets its own variable; overwriting the constant is the fallback
        // when that compare was not recognised.
        if (sites.perObject) {
            p.setDistanceVariable = true;
            p.distanceValue = r * r;
            p.distanceOperand = Operand::Variable;
        } else if (sites.smallObject) {
            p.writeSmallObject = true;
            p.smallObjectValue = r * r;
        }
        // Raised only, never below retail: a reach of 200 still leaves the player view at 250,
        // while the coin distance goes from 60 to 200.
        p.playerViewFar = std::max(r, kRetailPlayerViewFar);
        p.writePlayerViewImmediate = !sites.variableFar && sites.stateprop;
        p.writeCoin = sites.coin;
        p.coinValue = std::max(r, kRetailCoinDistance);
        return p;
    }
    // Undoes the multiplier to get the level's own far plane: 600 at 3 gives 200, squared to 40000
    // below. The check avoids dividing by zero.
    const float base = multiplier > 0.0f ? farPlane / multiplier : kRetailFarPlane;
    p.propReach = kVanillaPropReach;
    // Per-object limits need both compares redirected and the hook that sets their variables
    // before each test. If one is lacking, the recognised compares go back to their retail
    // operands.
    if (sites.perObject && sites.smallRadius && sites.coneHooked) {
        p.perObjectVanilla = true;
        p.vanillaDistance2 = base * base;
        p.radiusOperand = p.distanceOperand = Operand::Variable;
    } else {
        if (sites.smallRadius) p.radiusOperand = Operand::Retail;
        if (sites.perObject) p.distanceOperand = Operand::Retail;
    }
    p.restoreSmallObject = sites.smallObject;
    p.smallObjectValue = kRetailSmallDistance2;
    p.playerViewFar = kRetailPlayerViewFar;
    p.writePlayerViewImmediate = !sites.variableFar && sites.stateprop;
    p.restoreCoin = sites.coin;
    p.coinValue = kRetailCoinDistance;
    return p;
}

// ---- the cone test

const VisibleListLoop kVisibleListLoops[5] = {
    {0x49C2BD, 0x10, "static-entity"}, {0x49C440, 0x60, "anim-collision"}, {0x49C5C3, 0x70, "anim"},
    {0x49C74D, 0x40, "dyna-phys"},     {0x49C914, 0x20, "static-phys"},
};

const char* VisibleListName(uint32_t returnAddress)
{
    for (const VisibleListLoop& loop : kVisibleListLoops)
        if (loop.returnAddress == returnAddress) return loop.name;
    return nullptr;
}

uint32_t VisibleListOffset(uint32_t returnAddress)
{
    for (const VisibleListLoop& loop : kVisibleListLoops)
        if (loop.returnAddress == returnAddress) return loop.listOffset;
    // Zero can mean "not found" because no entry in the table has offset 0.
    return 0;
}

ConeStep ConeStepFor(float r, float c, int propLevel, bool perObjectVanilla, float* radiusLimit, float* distanceLimit)
{
    if (propLevel < 1 && !perObjectVanilla) return ConeStep::Idle;
    const float lo = std::min(c, kRetailSmallRadius), hi = std::max(c, kRetailSmallRadius);
    // Only a radius between the two thresholds is judged differently for an excluded object. With
    // c = 0.3, a radius of 0.5 needs identifying, while 0.2 is small and 1.0 is not small under
    // either threshold. When c equals 0.85 the range is empty.
    if (r >= lo && r < hi) return ConeStep::Identify;
    *radiusLimit = c;
    if (propLevel < 1) *distanceLimit = kRetailSmallDistance2;
    return ConeStep::RadiusAlone;
}

void ConeDecision(bool excluded, float c, int propLevel, float vanillaDistance2, float* radiusLimit, float* distanceLimit)
{
    *radiusLimit = excluded ? kRetailSmallRadius : c;
    // With Prop Distance on, the distance is the same for excluded and other objects, so it is not
    // touched here.
    if (propLevel < 1) *distanceLimit = excluded ? kRetailSmallDistance2 : vanillaDistance2;
}

// ---- the prop exclusion list

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

void AddName(PropExcludeList& list, const char* name, uint8_t mask)
{
    if (!*name) return;
    if (list.names.size() >= static_cast<size_t>(kMaxExcludedNames)) {
        list.full = true;
        return;
    }
    list.names.push_back(ExcludedName{NameHash64(name), mask});
}

}  // namespace

void AddPropExcludeLine(PropExcludeList& list, const char* line)
{
    char text[kListLineBuffer];
    const char* p = line;
    while (Blank(*p)) ++p;
    size_t n = 0;
    while (p[n] && p[n] != ';' && p[n] != '\r' && p[n] != '\n' && n < sizeof text - 1) ++n;
    while (n > 0 && Blank(p[n - 1])) --n;
    // Blank lines and lines holding only a ';' comment end here.
    if (!n) return;
    memcpy(text, p, n);
    text[n] = '\0';
    if (n >= 6 && SameNameNoCase(text, "class:", 6)) {
        if (list.classCount >= kMaxExcludedClasses) return;
        char* into = list.classes[list.classCount++];
        const size_t length = std::min<size_t>(n - 6, kMaxClassNameLength);
        memcpy(into, text + 6, length);
        into[length] = '\0';
        return;
    }
    // "3:crate" stores the hash of "crate" with mask 0x04. Reading text[1] is fine for a
    // one-character line, since it is then the terminator.
    if (text[0] >= '1' && text[0] <= '7' && text[1] == ':') {
        AddName(list, text + 2, static_cast<uint8_t>(1u << (text[0] - '1')));
        return;
    }
    list.unprefixed = true;
    AddName(list, text, 0xFF);
}

void ReadPropExcludeList(PropExcludeList& list, FILE* in)
{
    char line[kListLineBuffer];
    while (fgets(line, sizeof line, in)) AddPropExcludeLine(list, line);
    SortPropExcludeList(list);
}

void SortPropExcludeList(PropExcludeList& list)
{
    // Equal hashes are kept side by side, not merged, so "2:crate" and "5:crate" remain two
    // entries.
    std::stable_sort(list.names.begin(), list.names.end(),
                     [](const ExcludedName& a, const ExcludedName& b) { return a.hash < b.hash; });
}

bool IsNameExcluded(const PropExcludeList& list, uint64_t hash, int levelIndex)
{
    auto it = std::lower_bound(list.names.begin(), list.names.end(), hash,
                               [](const ExcludedName& e, uint64_t h) { return e.hash < h; });
    // Walks the whole run of equal hashes, since a later duplicate may carry the bit for this
    // level. Index 7 matches only entries with mask 0xFF.
    for (; it != list.names.end() && it->hash == hash; ++it)
        if (levelIndex < 0 || levelIndex > 7 || (it->levelMask >> levelIndex & 1)) return true;
    return false;
}

void CutClassName(const char* decorated, char* out, size_t size)
{
    // Also keeps size - 1 below from wrapping around.
    if (!size) return;
    const char* p = decorated;
    if (!strncmp(p, ".?AV", 4) || !strncmp(p, ".?AU", 4)) p += 4;
    // ".?AVInner@Outer@@" becomes "Inner@Outer": a single '@' does not end the name.
    const char* end = strstr(p, "@@");
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n > size - 1) n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
}

bool IsClassListed(const PropExcludeList& list, const char* className)
{
    for (int i = 0; i < list.classCount; ++i)
        if (SameNameNoCase(list.classes[i], className)) return true;
    return false;
}

size_t ReadTypeName(uint32_t vtable, HostBytesReader read, char* out, size_t size)
{
    if (!size) return 0;
    out[0] = '\0';
    uint32_t locator = 0, descriptor = 0;
    // The second read depends on the locator fetched by the first, so the short circuit matters.
    if (!read(vtable - 4, &locator, 4) || !read(locator + 12, &descriptor, 4)) return 0;
    size_t n = 0;
    // A character at a time: the name may end just before an unreadable page.
    for (char c = 0; n + 1 < size && read(descriptor + 8 + n, &c, 1) && c; ++n) out[n] = c;
    out[n] = '\0';
    return n;
}

int FormatPropExcludeSummary(char* out, size_t size, const PropExcludeList& list)
{
    return FormatString(out, size,
                        "drawdist: prop exclusions - %d class(es), %d name(s)%s%s. Excluded objects keep vanilla's 0.85 m "
                        "small-object threshold under Prop Distance On.",
                        list.classCount, static_cast<int>(list.names.size()),
                        list.unprefixed ? " (some names have no <level>: prefix and apply on every level)" : "",
                        list.full ? " - LIST FULL, the rest were ignored" : "");
}

bool ClassVerdictCache::Find(uint32_t vtable, bool* excluded) const
{
    for (int i = 0; i < count; ++i)
        if (entries[i].vtable == vtable) {
            *excluded = entries[i].excluded;
            return true;
        }
    return false;
}

void ClassVerdictCache::Store(uint32_t vtable, bool excluded)
{
    // Once the table is full new verdicts are dropped and have to be worked out again. Duplicates
    // are not checked for, so call Find first.
    if (count < kClassVerdicts) entries[count++] = ClassVerdict{vtable, excluded};
}

uint32_t DecisionSlot(uint32_t object, uint32_t hashLow)
{
    // The product wraps at 32 bits and the shift by 17 keeps its top 15, giving 0..32767. The
    // shift has to change together with kDecisionSlots.
    return static_cast<uint32_t>(((object ^ hashLow) >> 3) * 0x9E3779B1u) >> 17;
}

DecisionProbe ProbeDecision(const Decision* cache, uint32_t object, uint32_t hashLow, int8_t level, uint32_t* slot,
                            bool* excluded)
{
    const uint32_t first = DecisionSlot(object, hashLow);
    for (int i = 0; i < kDecisionProbes; ++i) {
        // The mask wraps the walk from slot 32767 to 0 and needs a power-of-two slot count.
        const uint32_t s = (first + static_cast<uint32_t>(i)) & (kDecisionSlots - 1);
        const Decision& d = cache[s];
        // Stopping at the first gap relies on slots not being emptied one by one, which would hide
        // entries stored further along.
        if (d.object == 0) {
            *slot = s;
            return DecisionProbe::Empty;
        }
        // The level is not part of the slot calculation, so one object's answers for different
        // levels share a probe path. The hash keeps an address reused under another name from
        // matching.
        if (d.object == object && d.hashLow == hashLow && d.level == level) {
            *excluded = d.excluded != 0;
            return DecisionProbe::Found;
        }
    }
    return DecisionProbe::Full;
}
