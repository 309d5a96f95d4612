/*
 * Holds the decisions behind the prop rules as plain functions over data that the caller owns,
 * with no state kept here. Two text lists are built line by line: a list is emptied first, then
 * fed lines, and after that looked up by name hash. The distance tests compare squared lengths in
 * double, so no square root is taken. Where a value cannot be judged, such as a NaN position or an
 * unreadable state byte, the tests lean towards leaving the object drawn or untouched. The
 * remaining functions format the log lines from counts that the caller gathered.
 */
#include "world/prop_rules_core.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/name_hash.h"

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

void EmptyPropIncludeList(PropIncludeList& l)
{
    l.count = 0;
    l.skipped = 0;
    l.capped = false;
}

// Parses one "<level>:<name>" line, level 1 to 7. For example "  3:tree_a  ; note" gives level 3
// and the name "tree_a": leading blanks are passed over, the text ends at a semicolon or line end,
// and trailing blanks are trimmed. Blanks inside the name stay. Once the list has capped, further
// lines return Capped until it is emptied.
IncludeLine AddPropIncludeLine(PropIncludeList& l, const char* line)
{
    if (l.capped) return IncludeLine::Capped;
    const char* p = line;
    while (Blank(*p)) ++p;
    if (!*p || *p == '#' || *p == ';' || *p == '\r' || *p == '\n') return IncludeLine::Ignored;
    // The checks run left to right, so on a one-character line p[1] is the terminator and nothing
    // past it is read.
    if (p[0] < '1' || p[0] > '7' || p[1] != ':') {
        l.skipped += 1;
        return IncludeLine::Skipped;
    }
    const uint8_t level = static_cast<uint8_t>(p[0] - '0');
    const char* begin = p + 2;
    const char* end = begin;
    while (*end && *end != '\r' && *end != '\n' && *end != ';') ++end;
    while (end > begin && Blank(end[-1])) --end;
    if (end == begin) return IncludeLine::Ignored;
    PropIncludeEntry e{};
    size_t n = static_cast<size_t>(end - begin);
    if (n > sizeof e.name - 1) n = sizeof e.name - 1;
    memcpy(e.name, begin, n);
    e.name[n] = '\0';
    e.level = level;
    e.hash = NameHash64(e.name);
    // The duplicate test comes before the capacity test, so repeating a listed object in a full
    // list does not cap it. The same name on another level is a separate entry.
    if (FindPropInclude(l, e.hash, level) >= 0) return IncludeLine::Duplicate;
    if (l.count >= kPropIncludeEntries) {
        l.capped = true;
        return IncludeLine::Capped;
    }
    l.entries[l.count++] = e;
    return IncludeLine::Entry;
}

int FindPropInclude(const PropIncludeList& l, uint64_t hash, int level)
{
    for (int i = 0; i < l.count; ++i)
        if (l.entries[i].hash == hash && l.entries[i].level == level) return i;
    return -1;
}

void FormatPropIncludeSummary(const PropIncludeList& l, char* out, size_t size)
{
    FormatString(out, size, "veltra_prop_include.txt: %d object(s) follow Prop Distance instead of Draw Distance%s.",
                 l.count, l.skipped ? " (lines without the required <level>: prefix were skipped)" : "");
}

// Asked before the sphere is read, so while the rule stands down the row stays merely listed and
// its sphere is read at a later draw. A NaN reach fails the last comparison and the rule does not
// apply.
bool PropIncludeMayApply(uint8_t state, bool cameraKnown, int32_t propLevel, float propReach)
{
    return state != kIncludeUnreadable && cameraKnown && propLevel != 0 && propReach >= kPropIncludeMinReach;
}

bool PropIncludeBeyond(const float camera[3], const float sphere[4], float reach)
{
    const double dx = static_cast<double>(sphere[0]) - camera[0], dy = static_cast<double>(sphere[1]) - camera[1],
                 dz = static_cast<double>(sphere[2]) - camera[2];
    // The radius widens the limit, so an object is skipped only when its whole sphere is out of
    // reach: with reach 300 and radius 20 the limit is 320, so a centre 310 m away is drawn and
    // one 330 m away is skipped.
    const double limit = static_cast<double>(reach) + sphere[3];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // comparisons with a NaN are false: such an object is drawn
    return d2 > limit * limit;
}

void FormatPropIncludeSession(const PropIncludeList& l, uint32_t found, uint64_t skipped, uint32_t unreadable, char* out,
                              size_t size)
{
    char missing[900] = "";
    size_t have = 0;
    int never = 0;
    bool full = false;
    for (int i = 0; i < l.count; ++i) {
        const PropIncludeEntry& e = l.entries[i];
        if (e.found) continue;
        never += 1;
        if (full) continue;
        char piece[kPropIncludeNameChars + 8];
        FormatString(piece, sizeof piece, "%s%d:%s", have ? ", " : "", e.level, e.name);
        const size_t n = strlen(piece);
        // The list of names stops well inside the 900-byte buffer, leaving room for the
        // terminator. After the first name that does not fit no later one is added, even a shorter
        // one, but the count of missing objects goes on.
        if (have + n >= 840) {
            full = true;
            continue;
        }
        memcpy(missing + have, piece, n + 1);
        have += n;
    }
    FormatString(out, size,
                 "session: %u listed object(s) found, %llu draw(s) skipped beyond the prop reach, %u with no readable "
                 "sphere. Listed but never drawn this session (other levels, or a wrong name): %d%s%s.",
                 found, static_cast<unsigned long long>(skipped), unreadable, never, never ? " - " : "", missing);
}

// ---- far batch

void EmptyFarList(FarList& l)
{
    l.count = 0;
    l.members = 0;
    l.twoCells = l.unknownCell = l.capped = false;
    // The cell must be -1, not 0: 0 is a valid cell index, and FindFarMember claims only an unused
    // slot whose cell is -1.
    for (FarMemberSlot& s : l.slots) s = FarMemberSlot{0, -1, 0, {}};
}

// Folds both halves of the hash together and masks the product to a slot index; the mask needs
// kFarMemberSlots to be a power of two. Unsigned overflow in the multiplication simply wraps.
uint32_t FarMemberStart(uint64_t hash)
{
    const uint32_t a = static_cast<uint32_t>(hash), b = static_cast<uint32_t>(hash >> 32);
    return ((a ^ b) * 0xFFFFF9B1u) & (kFarMemberSlots - 1);
}

// Open addressing with a bounded probe that wraps at the table's end. Slots are not freed one by
// one, so a hash already present is met before the first free slot and is not inserted twice. A
// newly claimed slot still has cell -1, which the caller must fill in. Gives -1 when the hash is
// absent, or when inserting and every probed slot is taken.
int FindFarMember(FarList& l, uint64_t hash, bool insert)
{
    const uint32_t start = FarMemberStart(hash);
    for (uint32_t i = 0; i < kFarMemberProbes; ++i) {
        FarMemberSlot& s = l.slots[(start + i) & (kFarMemberSlots - 1)];
        if (s.used && s.hash == hash) return static_cast<int>((start + i) & (kFarMemberSlots - 1));
        if (!s.used && insert && s.cell == -1) {
            s.used = 1;
            s.hash = hash;
            return static_cast<int>((start + i) & (kFarMemberSlots - 1));
        }
    }
    return -1;
}

// The read-only lookup used for each new row. It must follow the same start and probe length as
// FindFarMember, or names that were inserted would not be found.
int FarCellOf(const FarList& l, uint64_t hash)
{
    const uint32_t start = FarMemberStart(hash);
    for (uint32_t i = 0; i < kFarMemberProbes; ++i) {
        const FarMemberSlot& s = l.slots[(start + i) & (kFarMemberSlots - 1)];
        if (s.used && s.hash == hash) return s.cell;
    }
    return -1;
}

// Takes "cell <level> <zone> <copy> <min x y z> <max x y z>" or "obj <copy> <member>". A cell line
// must precede its obj lines, since a member is attached through the copy's name. The widths in
// the formats are one less than the buffers, for the terminator.
FarLine AddFarLine(FarList& l, const char* line)
{
    char zone[64], copy[128], member[128];
    int level = 0;
    float b[6];
    if (sscanf(line, "cell %d %63s %127s %f %f %f %f %f %f", &level, zone, copy, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) ==
        9) {
        if (l.capped || l.count >= kFarCells) {
            l.capped = true;
            return FarLine::Capped;
        }
        FarCell& c = l.cells[l.count];
        c = FarCell{};
        c.farCopyHash = NameHash64(copy);
        for (int i = 0; i < 3; ++i) c.boxMin[i] = b[i], c.boxMax[i] = b[3 + i];
        c.level = level;
        FormatString(c.zone, sizeof c.zone, "%s", zone);
        c.copyZone = -1;
        // The copy's own hash goes into the member table too, so FarCellOf finds the cell for the
        // copy as well as for its members; the caller tells them apart by farCopyHash. A name that
        // already has a cell keeps it.
        const int slot = FindFarMember(l, c.farCopyHash, true);
        if (slot >= 0 && l.slots[slot].cell == -1) l.slots[slot].cell = static_cast<int16_t>(l.count);
        l.count += 1;
        return FarLine::Cell;
    }
    if (sscanf(line, "obj %127s %127s", copy, member) == 2) {
        const uint64_t copyHash = NameHash64(copy);
        int cell = -1;
        for (int i = l.count - 1; i >= 0 && cell < 0; --i)
            if (l.cells[i].farCopyHash == copyHash) cell = i;
        if (cell < 0) {
            l.unknownCell = true;
            return FarLine::UnknownCell;
        }
        const int slot = FindFarMember(l, NameHash64(member), true);
        if (slot < 0) return FarLine::Ignored;
        FarMemberSlot& s = l.slots[slot];
        // A cell of -1 marks a slot claimed just now. A member already held by another cell stays
        // with the first, so its draws follow one cell only.
        if (s.cell != -1 && s.cell != cell) {
            l.twoCells = true;
            return FarLine::TwoCells;
        }
        s.cell = static_cast<int16_t>(cell);
        l.members += 1;
        return FarLine::Member;
    }
    return FarLine::Ignored;
}

void FormatFarSummary(const FarList& l, float farMetres, char* out, size_t size)
{
    FormatString(out, size,
                 "veltra_far.txt: %d cell(s), %d member object(s)%s%s. A cell is drawn as its one far copy beyond %.0f m, "
                 "and only once that copy has loaded.",
                 l.count, l.members, l.twoCells ? " (some names in two cells - first kept)" : "",
                 l.unknownCell ? " (members of unknown cells skipped)" : "", static_cast<double>(farMetres));
}

// Squared distance to the nearest point of the box, 0 inside it. For a box from 0 to 100 on each
// axis and a camera at (130, 50, -40), the axes give 30, 0 and 40, so the result is 2500, that is
// 50 m.
double FarBoxDistanceSq(const FarCell& c, const float camera[3])
{
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        double d = 0.0;
        if (camera[i] < c.boxMin[i]) d = static_cast<double>(c.boxMin[i]) - camera[i];
        else if (camera[i] > c.boxMax[i]) d = static_cast<double>(camera[i]) - c.boxMax[i];
        d2 += d * d;
    }
    return d2;
}

// A cell without a loaded copy is near at any distance, so its members keep drawing. Exactly at
// farMetres it is still near.
bool FarCellIsFar(const FarCell& c, const float camera[3], float farMetres)
{
    return c.copyLoaded != 0 && FarBoxDistanceSq(c, camera) > static_cast<double>(farMetres) * farMetres;
}

// ---- interiors

bool IsInteriorZoneName(const char* zoneName)
{
    const char* file = zoneName;
    for (const char* p = zoneName; *p; ++p)
        if (*p == '\\' || *p == '/') file = p + 1;
    return (file[0] == 'l' || file[0] == 'L') && file[1] >= '1' && file[1] <= '7' && (file[2] == 'i' || file[2] == 'I');
}

// Gives -1 for unknown, 1 for inside or entering, 0 for outside. Only 0 lets InteriorSkips hide
// anything, so a byte other than 0 or 1 must not be folded into it.
int InteriorState(bool readable, uint8_t in, uint8_t entryRequested)
{
    if (!readable || in > 1 || entryRequested > 1) return -1;
    return in == 1 || entryRequested == 1 ? 1 : 0;
}

void FormatInteriorSession(long skipped, long insideFrames, bool anyUnknown, bool seenOutside, char* out, size_t size)
{
    const char* verdict = seenOutside && skipped > 0 ? "An interior no longer hangs in the sky at long draw distance."
                          : seenOutside ? "No interior was ever loaded while you were outside, so there was nothing to skip."
                                        : "The state never read OUTSIDE, so nothing could be skipped - check InteriorManager "
                                          "at 006C8FF8.";
    FormatString(out, size,
                 "session: %ld interior draw(s) skipped while you were outside; the engine reported INSIDE on %ld frame(s)%s. "
                 "%s",
                 skipped, insideFrames, anyUnknown ? " (state unreadable on some frames - those drew as vanilla)" : "", verdict);
}

// ---- prop billboards

float GrassReach(float propReach, float grassDistance)
{
    // The negated test catches NaN along with zero and negative reaches; all of them give the
    // reach that stands for showing everything.
    if (!(propReach > 0.0f)) return kGrassAllReach;
    const float r = propReach * grassDistance;
    // A share of 0.5 of a 400 m reach gives 200 m, raised to kGrassMinReach if that is larger. A
    // NaN product also ends at the minimum.
    return r > kGrassMinReach ? r : kGrassMinReach;
}

bool BillboardCountQualifies(uint32_t count)
{
    return count >= kBillboardMinQuads && count <= kBillboardMaxQuads;
}

// A hidden quad is accepted only in a group this rule remembers, so quads hidden by something else
// disqualify the group and are not switched on later. The range tests are negated so that a NaN
// size or coordinate fails.
bool BillboardQuadQualifies(uint8_t visible, float sizeA, float sizeB, const float position[3], bool remembered)
{
    if (!(visible == 1 || (remembered && visible == 0))) return false;
    if (!(sizeA > 0.0f && sizeA <= kBillboardMaxSize && sizeB > 0.0f && sizeB <= kBillboardMaxSize)) return false;
    for (int i = 0; i < 3; ++i)
        if (!(position[i] >= -kBillboardMaxCoordinate && position[i] <= kBillboardMaxCoordinate)) return false;
    return true;
}

bool BillboardQuadWithin(const float position[3], const float camera[3], float reach)
{
    if (reach >= kGrassAnyDistance) return true;
    const double dx = static_cast<double>(position[0]) - camera[0], dy = static_cast<double>(position[1]) - camera[1],
                 dz = static_cast<double>(position[2]) - camera[2];
    return dx * dx + dy * dy + dz * dz <= static_cast<double>(reach) * reach;
}

// Any change of reach forces a walk, and so does a camera move of at least kBillboardMoveMetres
// since the last one. The negated comparison makes a NaN position walk again rather than leave
// quads stale.
bool BillboardNeedsWalk(float reach, float lastReach, const float camera[3], const float lastCamera[3])
{
    if (reach != lastReach) return true;
    const double dx = static_cast<double>(camera[0]) - lastCamera[0], dy = static_cast<double>(camera[1]) - lastCamera[1],
                 dz = static_cast<double>(camera[2]) - lastCamera[2];
    return !(dx * dx + dy * dy + dz * dz < static_cast<double>(kBillboardMoveMetres) * kBillboardMoveMetres);
}

// Both pointer and hash must match, so another group allocated at a reused address is not taken
// for the remembered one.
bool IsRememberedGroup(const BillboardMemory& m, uint32_t drawable, uint64_t hash)
{
    for (int i = 0; i < m.count; ++i)
        if (m.drawable[i] == drawable && m.hash[i] == hash) return true;
    return false;
}

// The lookup comes first, so a group already held still succeeds when the memory is full. On false
// the caller must not hide quads, because a new row could not recognise them as its own.
bool RememberGroup(BillboardMemory& m, uint32_t drawable, uint64_t hash)
{
    if (IsRememberedGroup(m, drawable, hash)) return true;
    if (m.count >= kBillboardMemory) return false;
    m.drawable[m.count] = drawable;
    m.hash[m.count] = hash;
    m.count += 1;
    return true;
}

void FormatBillboardSession(bool on, uint32_t groups, float lastReach, uint32_t evaluations, uint64_t hidden,
                            uint64_t shown, uint32_t refused, char* out, size_t size)
{
    FormatString(out, size,
                 "session: %s; %u grass/flower group(s) followed Prop Distance (last reach %.0f m), %u re-evaluation(s), "
                 "%llu quad(s) hidden and %llu shown again, %u group(s) refused on a fault.",
                 on ? "on" : "off ([drawdist] prop_billboards = 0)", groups,
                 lastReach >= kGrassAnyDistance ? 0.0 : static_cast<double>(lastReach), evaluations,
                 static_cast<unsigned long long>(hidden), static_cast<unsigned long long>(shown), refused);
}
