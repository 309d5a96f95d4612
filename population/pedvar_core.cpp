/*
 * Holds the computations behind pedestrian variety as functions of their arguments and constant
 * tables: no host memory is read or written and no state lives here. One half turns patch patterns
 * into concrete machine code for a given slot count, group array address and counter address. The
 * other half recognises a zone by the names in its group, then picks further models to widen that
 * group or to fill, recast and hand back roster slots. Random choices take a seed and step it with
 * NextRandom, so the same input gives the same result. The caller owns the seed, the output arrays
 * and the RosterClock that paces registrations.
 */
#include "population/pedvar_core.h"

#include <cstring>

#include "core/name_compare.h"
#include "population/characters_core.h"

namespace {

// Writes the low byte first, the order x86 expects for a 32-bit displacement or immediate, and
// byte by byte so that `at` needs no alignment.
void Put32(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

// One site's bytes as a pattern: 0x100 + k stands for byte k of the 32-bit value `value`, 0x200
// for the slot count as one byte.
constexpr int V0 = 0x100, V1 = 0x101, V2 = 0x102, V3 = 0x103, NB = 0x200;
// Selects what V0..V3 stand for at a site. NB is independent of it, so the full test can take the
// counter's address and the slot count in one instruction. kNone marks the loop-head site, which
// has no address of its own: it carries the `xor edi, edi` that the rewritten group read no longer
// has room for, so those two sites belong together.
enum Value { kNone, kSlots, kCounter, kGroups, kGroupsPlus1B0, kGroupsPlus4, kGroupsLess720 };
struct SitePattern {
    uint32_t address;
    const char* name;
    uint32_t length;
    // The bytes expected at the address before patching; entries beyond `length` stay zero.
    uint8_t retail[kSlotLiftSiteBytes];
    Value value;
    // Wider than a byte because the V0..V3 and NB markers lie above 0xFF. A replacement fills
    // exactly `length` bytes, padded with 90h where the new code is shorter, so following
    // instructions keep their addresses. Relative jumps must be recomputed when they move: in the
    // group read the jle ends one byte earlier, hence 24h instead of 23h to reach the same
    // 503848h.
    int replacement[kSlotLiftSiteBytes];
};

// The host's instructions that reach mNumRegisteredModels and mModelGroups through the object,
// or bound a walk of mModels by the ten slots, in writing order.
const SitePattern kSites[kSlotLiftSites] = {
    // InitDefaultModelGroups: add esi, 8D0h -> mov esi, G+1B0h
    {0x5024E6, "InitDefaultModelGroups group base", 6, {0x81, 0xC6, 0xD0, 0x08, 0x00, 0x00}, kGroupsPlus1B0,
     {0xBE, V0, V1, V2, V3, 0x90}},
    // the constructor: mov ecx, 10 (the model records cleared)
    {0x502D8B, "ctor mModels init bound", 5, {0xB9, 0x0A, 0x00, 0x00, 0x00}, kSlots, {0xB9, V0, V1, V2, V3}},
    // mov [ebp+71Ch], esi -> mov [C], esi
    {0x502D9F, "ctor mNumRegisteredModels = 0", 6, {0x89, 0xB5, 0x1C, 0x07, 0x00, 0x00}, kCounter,
     {0x89, 0x35, V0, V1, V2, V3}},
    // lea edi, [ebp+720h] -> mov edi, G
    {0x502DA5, "ctor group array base", 6, {0x8D, 0xBD, 0x20, 0x07, 0x00, 0x00}, kGroups, {0xBF, V0, V1, V2, V3, 0x90}},
    // RegisterModel: cmp dword [ebx+71Ch], 10 -> cmp dword [C], N
    {0x503586, "RegisterModel full test", 7, {0x83, 0xBB, 0x1C, 0x07, 0x00, 0x00, 0x0A}, kCounter,
     {0x83, 0x3D, V0, V1, V2, V3, NB}},
    // mov eax, [ebx+71Ch] -> mov eax, [C]
    {0x503672, "RegisterModel count load", 6, {0x8B, 0x83, 0x1C, 0x07, 0x00, 0x00}, kCounter, {0xA1, V0, V1, V2, V3, 0x90}},
    // mov [ebx+71Ch], eax -> mov [C], eax
    {0x50367B, "RegisterModel count store", 6, {0x89, 0x83, 0x1C, 0x07, 0x00, 0x00}, kCounter, {0xA3, V0, V1, V2, V3, 0x90}},
    // UnregisterModel: mov edx, [ecx+71Ch] -> mov edx, [C]
    {0x5036A0, "UnregisterModel count load", 6, {0x8B, 0x91, 0x1C, 0x07, 0x00, 0x00}, kCounter,
     {0x8B, 0x15, V0, V1, V2, V3}},
    // mov [ecx+71Ch], edx -> mov [C], edx
    {0x5036C2, "UnregisterModel count store", 6, {0x89, 0x91, 0x1C, 0x07, 0x00, 0x00}, kCounter,
     {0x89, 0x15, V0, V1, V2, V3}},
    // ActivatePed: mov esi, 10
    {0x503244, "ActivatePed model search bound", 5, {0xBE, 0x0A, 0x00, 0x00, 0x00}, kSlots, {0xBE, V0, V1, V2, V3}},
    // RegisterModel: cmp edi, 10
    {0x503581, "RegisterModel name-scan bound", 3, {0x83, 0xFF, 0x0A}, kSlots, {0x83, 0xFF, NB}},
    // cmp eax, 10
    {0x50359F, "RegisterModel free-index bound", 3, {0x83, 0xF8, 0x0A}, kSlots, {0x83, 0xF8, NB}},
    // SwitchModelGroup: mov ecx, 10
    {0x5037F9, "SwitchModelGroup clear bound", 5, {0xB9, 0x0A, 0x00, 0x00, 0x00}, kSlots, {0xB9, V0, V1, V2, V3}},
    // cmp esi, 10
    {0x503862, "SwitchModelGroup unregister bound", 3, {0x83, 0xFE, 0x0A}, kSlots, {0x83, 0xFE, NB}},
    // FindModelIndex: cmp ebp, 10
    {0x5038C5, "FindModelIndex bound", 3, {0x83, 0xFD, 0x0A}, kSlots, {0x83, 0xFD, NB}},
    // SwitchModelGroup: mov eax, [edx+ebx+720h]; push ebp; push esi; lea ebp, [edx+ebx]; push edi;
    // xor edi, edi; test eax, eax; jle 503848h -> push ebp; push esi; push edi;
    // lea ebp, [edx+G-720h]; cmp dword [ebp+720h], 0; jle 503848h; nop
    {0x503812, "SwitchModelGroup group read", 19,
     {0x8B, 0x84, 0x1A, 0x20, 0x07, 0x00, 0x00, 0x55, 0x56, 0x8D, 0x2C, 0x1A, 0x57, 0x33, 0xFF, 0x85, 0xC0, 0x7E, 0x23},
     kGroupsLess720,
     {0x55, 0x56, 0x57, 0x8D, 0xAA, V0, V1, V2, V3, 0x83, 0xBD, 0x20, 0x07, 0x00, 0x00, 0x00, 0x7E, 0x24, 0x90}},
    // lea esi, [ebp+724h]; jmp +3; lea ecx, [ecx+0] -> lea esi, [ebp+724h]; xor edi, edi; nops
    {0x503825, "SwitchModelGroup loop head", 11, {0x8D, 0xB5, 0x24, 0x07, 0x00, 0x00, 0xEB, 0x03, 0x8D, 0x49, 0x00},
     kNone, {0x8D, 0xB5, 0x24, 0x07, 0x00, 0x00, 0x33, 0xFF, 0x90, 0x90, 0x90}},
    // SetModelGroup: mov [esi+eax+720h], ecx -> mov [esi+G], ecx
    {0x5038F8, "SetModelGroup numModels store", 7, {0x89, 0x8C, 0x06, 0x20, 0x07, 0x00, 0x00}, kGroups,
     {0x89, 0x8E, V0, V1, V2, V3, 0x90}},
    // lea esi, [esi+eax+724h] -> lea esi, [esi+G+4]
    {0x50390E, "SetModelGroup models base", 7, {0x8D, 0xB4, 0x06, 0x24, 0x07, 0x00, 0x00}, kGroupsPlus4,
     {0x8D, 0xB6, V0, V1, V2, V3, 0x90}},
    // lea eax, [ecx+eax+724h] -> lea eax, [ecx+G+4]
    {0x50396D, "SetModelGroup tail-clear base", 7, {0x8D, 0x84, 0x01, 0x24, 0x07, 0x00, 0x00}, kGroupsPlus4,
     {0x8D, 0x81, V0, V1, V2, V3, 0x90}},
};

// These are the names used by the level 7 rows of kZones. ModelTraits gives them no bits, so this
// list is what sets them apart.
const char* const kHalloween[] = {"frankenstein", "witch", "zfem1", "zfem5", "zmale1", "zmale3", "zmale4"};

// Bits can be combined. Only those within 0x3F pass directly into the word built by
// GroupTraitWord; the higher ones are seen through ModelTraits alone.
struct Trait {
    const char* name;
    uint32_t bits;
};
// A name listed with 0 answers the same as a name that is absent, so adding a plain model here
// changes no lookup result.
const Trait kTraits[kModelTraitCount] = {
    {"busm1", 0x1},    {"busm2", 0x1},   {"busw1", 0x1},    {"const1", 0x2},  {"const2", 0x2},  {"sail1", 0x4},
    {"sail2", 0x4},    {"sail3", 0x4},   {"sail4", 0x4},    {"farmr1", 0x8},  {"rednk1", 0x8},  {"rednk2", 0x8},
    {"bum", 0x10},     {"hooker", 0x10}, {"mobstr", 0x10},  {"nuclear", 0x20}, {"boy1", 0x40},  {"boy2", 0x40},
    {"boy3", 0x40},    {"boy4", 0x40},   {"girl1", 0x40},   {"girl2", 0x40},  {"girl3", 0x40},  {"girl4", 0x40},
    {"olady1", 0x80},  {"olady2", 0x80}, {"olady3", 0x80},  {"joger1", 0x400}, {"joger2", 0x400}, {"fem1", 0},
    {"fem2", 0},       {"fem3", 0},      {"fem4", 0},       {"male1", 0},     {"male2", 0},     {"male3", 0},
    {"male4", 0},      {"male5", 0},     {"male6", 0},      {"frankenstein", 0}, {"witch", 0},  {"zfem1", 0},
    {"zfem5", 0},      {"zmale1", 0},    {"zmale3", 0},     {"zmale4", 0},
};

// Groups the four authored names into one braced initialiser; a zone with three names must end in
// nullptr, where AuthoredCount stops.
#define A4(a, b, c, d) {a, b, c, d}
// The authored names are the key by which MatchZoneRow finds a row, and the second list supplies
// the additions. Unfilled entries of that list are null, which ends the loops over it. Order
// matters where keys repeat: L7 main street, school and offices share zfem1, zmale1 and witch, so
// the first of them answers for all three. Their additions are identical, and would have to stay
// so for the match to make no difference.
const PedZoneRow kZones[kZoneRowCount] = {
    {1, 0, "L1 suburbs", A4("male6", "girl4", "fem4", "boy3"), {"fem2", "male5", "male2", "fem3", "olady1", "boy1", "girl2", "joger1"}, 2},
    {1, 1, "L1 old town", A4("olady1", "olady2", "fem3", "male3"), {"male1", "male4", "fem2", "fem4", "olady3", "boy2", "girl1"}, 2},
    {1, 2, "L1 main street", A4("male2", "olady3", "girl1", "fem4"), {"olady1", "olady2", "male3", "male5", "male6", "fem2", "fem3", "boy4"}, 2},
    {1, 3, "L1 school", A4("boy2", "boy3", "girl2", "girl3"), {"boy1", "girl1", "fem2", "fem3", "fem4", "male2", "male3", "male5", "olady1"}, 2},
    {1, 4, "L1 offices", A4("fem4", "busm1", "busw1", "busm2"), {"olady3", "male3", "male4", "male5", "male6", "fem1", "joger1"}, 2},
    {1, 5, "L1 outskirts", A4("farmr1", "rednk1", "bum", "hooker"), {"rednk2", "sail3", "const1", "olady2", "male1", "fem3"}, 1},
    {1, 6, "L1 park", A4("joger1", "male5", "male2", "fem2"), {"joger2", "male1", "male3", "male4", "fem4", "olady1", "olady3", "girl2"}, 2},
    {2, 0, "L2 downtown", A4("male6", "fem3", "fem4", "girl4"), {"busm1", "busw1", "male2", "male3", "male4", "fem2", "olady1", "boy1", "joger1"}, 3},
    {2, 1, "L2 building site", A4("const1", "const2", "male3", "boy4"), {"sail4", "busm1", "male1", "male4", "fem2"}, 3},
    {2, 2, "L2 waterfront", A4("sail1", "mobstr", "busm2", "hooker"), {"bum", "sail3", "sail4", "male1", "male6", "fem1"}, 3},
    {2, 3, "L2 docks", A4("const1", "bum", "sail4", "male3"), {"const2", "sail1", "sail3", "rednk1", "male1"}, 2},
    {2, 4, "L2 shops", A4("busm1", "busw1", "male5", "boy2"), {"busm2", "male1", "male2", "male6", "fem2", "fem3", "olady1", "olady2", "girl3"}, 3},
    {2, 5, "L2 business park", A4("busm1", "busw1", "busm2", "fem2"), {"male2", "male3", "male4", "male5", "male6", "fem1", "fem3", "fem4"}, 3},
    {2, 6, "L2 riverside", A4("male1", "busw1", "fem1", "joger1"), {"joger2", "male4", "male5", "fem3", "boy1", "boy3", "girl2"}, 3},
    {3, 0, "L3 estate", A4("girl3", "fem1", "boy3", "male6"), {"male1", "male2", "male4", "fem2", "boy1", "boy4", "girl2", "joger1"}, 3},
    {3, 1, "L3 terraces", A4("girl2", "boy2", "fem3", "male2"), {"male1", "male4", "male5", "fem2", "fem4", "olady1", "girl4", "joger2"}, 3},
    {3, 2, "L3 playground", A4("boy1", "boy4", "fem2", "male5"), {"male1", "male4", "male6", "fem1", "fem4", "girl1", "girl3"}, 3},
    {3, 3, "L3 harbour bars", A4("olady2", "sail2", "hooker", "male4"), {"mobstr", "busm1", "busm2", "male6", "fem1", "olady1", "olady3", "sail1", "bum"}, 3},
    {3, 4, "L3 high street", A4("boy2", "fem4", "girl1", "male6"), {"male1", "male4", "male5", "fem1", "fem2", "boy3", "girl4", "sail2", "joger1"}, 3},
    {3, 5, "L3 quays", A4("sail1", "sail3", "sail4", "bum"), {"sail2", "const1", "const2", "mobstr", "hooker", "male1"}, 3},
    {3, 6, "L3 shipyard", A4("sail4", "fem2", "boy2", "const2"), {"const1", "sail3", "busm2", "busw1", "male1", "male4", "fem1"}, 2},
    {4, 0, "L4 promenade", A4("joger1", "fem1", "fem2", "male5"), {"male1", "male2", "male4", "male6", "fem4"}, 1},
    {4, 1, "L4 village", A4("olady3", "olady2", "male3", "male5"), {"male1", "male4", "male6", "fem1", "bum"}, 2},
    {4, 2, "L4 square", A4("busw1", "olady1", "girl4", "male3"), {"male2", "male5", "male6", "fem2", "fem4"}, 2},
    {4, 3, "L4 school", A4("boy1", "boy4", "girl1", "girl4"), {"fem2", "fem3", "fem4", "male2", "male3", "male5"}, 1},
    {4, 4, "L4 offices", A4("fem4", "male2", "busw1", "male6"), {"busm1", "busm2", "male3", "male4", "male5", "fem1"}, 1},
    {4, 5, "L4 farmland", A4("farmr1", "sail3", "bum", "hooker"), {"rednk1", "rednk2", "const1", "sail4", "male1"}, 1},
    {4, 6, "L4 lanes", A4("joger2", "girl2", "male1", "fem4"), {"male2", "male3", "male4", "male5", "fem2"}, 1},
    {5, 0, "L5 downtown", A4("olady3", "boy1", "male5", "hooker"), {"busm1", "busw1", "male2", "male3", "male6", "fem3", "fem4", "olady1", "girl4"}, 3},
    {5, 1, "L5 building site", A4("const1", "const2", "male3", "fem2"), {"sail4", "busm1", "male1", "male4", "fem3"}, 3},
    {5, 2, "L5 waterfront", A4("sail2", "mobstr", "busm2", "hooker"), {"bum", "sail1", "sail3", "sail4", "male1", "male6", "fem1"}, 3},
    {5, 3, "L5 docks", A4("sail3", "bum", "rednk1", "const2"), {"const1", "sail1", "sail4", "male1", "male3"}, 2},
    {5, 4, "L5 shops", A4("busm1", "busw1", "male6", "bum"), {"busm2", "male1", "male2", "male5", "fem2", "fem3", "olady2"}, 2},
    {5, 5, "L5 business park", A4("male2", "busw1", "busm2", "fem3"), {"busm1", "male3", "male4", "male5", "male6", "fem1", "fem2", "fem4"}, 3},
    {5, 6, "L5 riverside", A4("busm1", "busw1", "fem2", "joger2"), {"joger1", "male1", "male4", "male5", "fem1", "fem3"}, 3},
    {6, 0, "L6 suburbs", A4("girl1", "male1", "boy2", "joger2"), {"male2", "male4", "male6", "fem1", "fem2"}, 2},
    {6, 1, "L6 terraces", A4("girl2", "boy4", "fem4", "male6"), {"male1", "male4", "male5", "busm1", "fem1", "fem2"}, 2},
    {6, 2, "L6 edge of town", A4("rednk2", "girl4", "fem1", "male4"), {"male1", "male3", "male5", "male6", "fem2", "fem4"}, 3},
    {6, 3, "L6 harbour bars", A4("busm2", "sail1", "hooker", "bum"), {"mobstr", "busm1", "busw1", "male4", "male6", "fem1", "olady3", "sail2"}, 3},
    {6, 4, "L6 high street", A4("boy1", "male5", "girl1", "fem1"), {"male1", "male4", "male6", "busm2", "fem2", "fem4", "sail2"}, 3},
    {6, 5, "L6 quays", A4("sail2", "sail4", "male3", "bum"), {"sail1", "sail3", "const1", "const2", "mobstr", "hooker", "male1"}, 3},
    {6, 6, "L6 shipyard", A4("sail3", "fem2", "boy2", "male1"), {"sail4", "const1", "const2", "busm2", "busw1", "male4", "fem1"}, 2},
    {7, 0, "L7 graveyard", A4("zfem1", "zmale1", "zmale4", nullptr), {"zfem5", "zmale3"}, 0},
    {7, 1, "L7 old town", A4("zfem1", "zmale4", "witch", nullptr), {"frankenstein", "zfem5", "zmale1", "zmale3"}, 0},
    {7, 2, "L7 main street", A4("zfem1", "zmale1", "witch", nullptr), {"frankenstein", "zfem5", "zmale3", "zmale4"}, 0},
    {7, 3, "L7 school", A4("zfem1", "zmale1", "witch", nullptr), {"frankenstein", "zfem5", "zmale3", "zmale4"}, 0},
    {7, 4, "L7 offices", A4("zfem1", "zmale1", "witch", nullptr), {"frankenstein", "zfem5", "zmale3", "zmale4"}, 0},
    {7, 5, "L7 outskirts", A4("zfem1", "zmale3", "zfem5", nullptr), {"zmale1", "zmale4"}, 0},
    {7, 6, "L7 park", A4("zfem5", "zmale3", "witch", nullptr), {"frankenstein", "zfem1", "zmale1", "zmale4"}, 0},
};
#undef A4

// Gives the 32-bit operand for a site. The subtracting case exists because the rewritten group
// read keeps 720h displacements relative to ebp: with the groups at 10000000h the operand is
// 0FFFF8E0h, and adding 720h lands back on the array. The 1B0h case follows from the retail
// operand, 8D0h being 720h + 1B0h.
uint32_t SiteValue(Value v, int slots, uint32_t groups, uint32_t counter)
{
    switch (v) {
    case kSlots: return static_cast<uint32_t>(slots);
    case kCounter: return counter;
    case kGroups: return groups;
    case kGroupsPlus1B0: return groups + 0x1B0;
    case kGroupsPlus4: return groups + 4;
    case kGroupsLess720: return groups - kManagerGroups;
    case kNone: break;
    }
    return 0;
}

// Compares without regard to case and skips null entries in the list. `name` itself is not tested,
// so entry points that may receive null, such as IsNameAmong and IsHalloweenModel, check it first.
bool InList(const char* const* names, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (names[i] && SameNameNoCase(names[i], name)) return true;
    return false;
}

}  // namespace

// Expands the patterns into ready byte strings and returns the number of sites. On failure it
// returns -1 - i for the site that did not fit, so -1 means the first and -4 the fourth; entries
// before it are already filled in, and a negative result must not be applied. `slots` has to stay
// at or below 127, because the 83h compares sign-extend their one-byte operand.
int BuildSlotLiftSites(int slots, uint32_t groups, uint32_t counter, SlotLiftSite* out, int max)
{
    for (int i = 0; i < kSlotLiftSites; ++i) {
        const SitePattern& s = kSites[i];
        if (i >= max || s.length > kSlotLiftSiteBytes) return -1 - i;
        SlotLiftSite& o = out[i];
        // Clears the tail as well, since only `length` bytes are written below.
        memset(&o, 0, sizeof o);
        o.address = s.address;
        o.length = s.length;
        o.name = s.name;
        memcpy(o.retail, s.retail, s.length);
        uint8_t v[4];
        Put32(v, SiteValue(s.value, slots, groups, counter));
        for (uint32_t k = 0; k < s.length; ++k) {
            const int b = s.replacement[k];
            // Resolves one marker at a time. With the counter at 12345678h, the pattern A1 V0 V1
            // V2 V3 90 becomes A1 78 56 34 12 90.
            o.replacement[k] = b == NB ? static_cast<uint8_t>(slots) : b >= V0 && b <= V3 ? v[b - V0] : static_cast<uint8_t>(b);
        }
    }
    return kSlotLiftSites;
}

// Generates the straight-line form of the routine, with eax holding the manager and four stores
// repeated per slot. For ten slots that is 2 + 6 + 2 + 10 * 24 + 1 = 251 bytes; `n` is not checked
// against the array, so kUnregisterAllBytes must cover this length.
void BuildRetailUnregisterAll(uint8_t (&out)[kUnregisterAllBytes])
{
    size_t n = 0;
    // One store: opcode, ModRM byte and a 32-bit displacement, six bytes in all.
    auto op = [&](uint8_t a, uint8_t b, uint32_t disp) {
        out[n++] = a;
        out[n++] = b;
        Put32(out + n, disp);
        n += 4;
    };
    out[n++] = 0x33, out[n++] = 0xC9;  // xor ecx, ecx
    op(0x89, 0x88, kManagerRegistered);  // mov [eax+71Ch], ecx
    out[n++] = 0xB2, out[n++] = 0x01;  // mov dl, 1
    for (uint32_t i = 0; i < kRetailModelSlots; ++i) {
        const uint32_t r = kManagerModels + kModelRecordBytes * i;
        op(0x88, 0x90, r);         // mov [eax+R], dl: free
        op(0x88, 0x88, r + 1);     // mov [eax+R+1], cl: no name
        op(0x89, 0x88, r + 0x44);  // mov [eax+R+44h], ecx: no maximum
        op(0x89, 0x88, r + 0x48);  // mov [eax+R+48h], ecx: nobody wearing it
    }
    out[n++] = 0xC3;
}

// Replaces the repeated stores with a loop, so that any slot count fits in the same space. The
// records start at 424h and are 4Ch long, so ten of them end at 71Ch, exactly where the retail
// counter sits; an eleventh would overwrite it and then the groups at 720h. That is why the
// counter is cleared at its new address. `slots` must be 1 to 255: dl is decremented before it is
// tested, so 0 would run 256 rounds.
void BuildLiftedUnregisterAll(uint8_t (&out)[kUnregisterAllBytes], int slots, uint32_t counter)
{
    // The loop needs far fewer bytes than the unrolled code, so the remainder is filled with nops.
    memset(out, 0x90, sizeof out);
    size_t n = 0;
    out[n++] = 0x33, out[n++] = 0xC9;  // xor ecx, ecx
    out[n++] = 0x89, out[n++] = 0x0D;  // mov [C], ecx
    Put32(out + n, counter);
    n += 4;
    // The closing jump's ECh is -20, the length of the loop from its first store through the jnz,
    // so it must change with any edit inside the loop. `dec dl` has to stay directly before the
    // jnz, because `add eax, 4Ch` also sets the zero flag.
    const uint8_t body[] = {
        0x05, 0x24, 0x04, 0x00, 0x00,  // add eax, 424h
        0xB2, static_cast<uint8_t>(slots),  // mov dl, N
        0xC6, 0x00, 0x01,              // loop: mov byte [eax], 1
        0xC6, 0x40, 0x01, 0x00,        // mov byte [eax+1], 0
        0x89, 0x48, 0x44,              // mov [eax+44h], ecx
        0x89, 0x48, 0x48,              // mov [eax+48h], ecx
        0x83, 0xC0, 0x4C,              // add eax, 4Ch
        0xFE, 0xCA,                    // dec dl
        0x75, 0xEC,                    // jnz loop
        0xC3,                          // ret
    };
    memcpy(out + n, body, sizeof body);
    out[kUnregisterAllBytes - 1] = 0xC3;
}

// Zero or less yields 0, 1 to 9 rise to the retail ten, and anything above the ceiling is cut to
// it. `capped` reports just that last case, not the rise to ten, and may be null.
int ClampSlotRequest(int32_t request, bool* capped)
{
    if (capped) *capped = false;
    if (request <= 0) return 0;
    if (request < kRetailModelSlots) return kRetailModelSlots;
    if (request > kMaxLiftedModelSlots) {
        if (capped) *capped = true;
        return kMaxLiftedModelSlots;
    }
    return request;
}

// A request of zero or less means all slots. The floor of 4 is applied before the ceiling, so the
// result never exceeds `slots`. With 16 slots, a request of 2 gives 4 without setting `clamped`,
// while 20 gives 16 and sets it.
int ZoneModelTarget(int32_t requested, int slots, bool* clamped)
{
    if (clamped) *clamped = false;
    int m = requested > 0 ? requested : slots;
    if (m < 4) m = 4;
    if (m > slots) {
        if (clamped) *clamped = true;
        m = slots;
    }
    return m;
}

// Out-of-range tiers give an empty string rather than null, so the result can be printed directly.
const char* PedVarTierName(int32_t tier)
{
    return tier == 0 ? "Vanilla" : tier == 1 ? "Vanilla+" : "";
}

// Tier 1 allows as many as ClampSlotRequest can ever grant, so the budget itself does not narrow a
// lifted table; any other tier gets nothing.
int32_t PedVarTierBudget(int32_t tier)
{
    return tier == 1 ? kMaxLiftedModelSlots : 0;
}

int32_t ClampPedVarTier(int32_t tier)
{
    return tier < 0 ? 0 : tier > 1 ? 1 : tier;
}

// Answers true whenever the view cannot be relied on: cap lifted, layout unproven, manager
// unusable, or no name. It refuses a model in one case, when exactly kResidentCap models are
// resident and the name's hash is not among them. A lower count leaves room for a newcomer, so it
// also answers true.
bool IsModelResidentFor(const ResidencyView& v, const char* name)
{
    if (v.capLifted || !v.proven || !v.managerUsable || !name || !name[0] || v.residentCount != kResidentCap) return true;
    const uint32_t h = CharacterModelHash(name);
    for (int i = 0; i < kResidentCap; ++i)
        if (v.uids[i] == h) return true;
    return false;
}

// Counts how many resident hashes can be traced back to a known name. A result equal to `count`
// means all of them were recognised. A count outside 1..kResidentCap gives 0 before `uids` is
// read.
int CountDecodedUids(const uint32_t* uids, int32_t count, const char (*names)[66], int nameCount)
{
    if (count < 1 || count > kResidentCap) return 0;
    int matches = 0;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < nameCount; ++k)
            if (names[k][0] && CharacterModelHash(names[k]) == uids[i]) {
                ++matches;
                // Leaves the name loop so that a hash counts once even if several names match it.
                break;
            }
    return matches;
}

// Unknown and null names give 0, the same as a listed model without traits.
uint32_t ModelTraits(const char* name)
{
    if (!name) return 0;
    for (const Trait& t : kTraits)
        if (SameNameNoCase(t.name, name)) return t.bits;
    return 0;
}

bool IsHalloweenModel(const char* name)
{
    return name && InList(kHalloween, sizeof kHalloween / sizeof kHalloween[0], name);
}

// The array has kZoneRowCount rows, and an index from MatchZoneRow applies to it directly.
const PedZoneRow* PedZoneRows()
{
    return kZones;
}

int AuthoredCount(const PedZoneRow& row)
{
    int n = 0;
    while (n < 4 && row.authored[n]) ++n;
    return n;
}

// Combines the low six trait bits of the group's names. The child bit is masked out and reported
// differently: kTraitAllChildren is set when each name is a child's, and one adult or an empty
// group prevents it. For L1 outskirts, farmr1 and rednk1 give 0x8, bum and hooker give 0x10, and
// the word is 0x18.
uint32_t GroupTraitWord(const char* const* names, int count)
{
    uint32_t word = 0;
    bool allChildren = count > 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t t = ModelTraits(names[i]);
        word |= t & 0x3F;
        if (!(t & kTraitChild)) allChildren = false;
    }
    return word | (allChildren ? kTraitAllChildren : 0);
}

// Matches on the set of names, not their order: girl3, boy2, girl2, boy3 finds L1 school. Equal
// counts plus every authored name being present is enough, because the authored names within a row
// are distinct. A group that has already been widened no longer has the authored count, so
// matching must use the original names. Returns -1 if nothing fits.
int MatchZoneRow(const char* const* names, int count)
{
    for (int r = 0; r < kZoneRowCount; ++r) {
        const PedZoneRow& row = kZones[r];
        const int authored = AuthoredCount(row);
        if (authored != count) continue;
        bool all = true;
        for (int k = 0; k < authored && all; ++k) all = InList(names, count, row.authored[k]);
        if (all) return r;
    }
    return -1;
}

// Whole words are compared, separated by commas, spaces or tabs and without regard to case, so
// "boy" in the list does not exclude boy1. A null list excludes nothing.
bool IsExcludedModel(const char* list, const char* name)
{
    if (!list || !name || !name[0]) return false;
    const size_t length = strlen(name);
    for (const char* p = list; *p;) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
        const size_t word = static_cast<size_t>(p - start);
        // A trailing separator leaves a word of length zero, which is skipped here.
        if (word && word == length) {
            bool same = true;
            for (size_t i = 0; i < word && same; ++i) same = LowerAscii(start[i]) == LowerAscii(name[i]);
            if (same) return true;
        }
    }
    return false;
}

// Fisher-Yates shuffle from the end: position i - 1 swaps with some j from 0 to i - 1, possibly
// itself. Returns the advanced random state for a caller that wants to go on drawing; fewer than
// two names return the seed untouched.
uint32_t ShuffleNames(const char** names, int count, uint32_t seed)
{
    uint32_t r = seed;
    for (int i = count; i >= 2; --i) {
        r = NextRandom(r);
        const uint32_t j = r % static_cast<uint32_t>(i);
        const char* t = names[i - 1];
        names[i - 1] = names[j];
        names[j] = t;
    }
    return r;
}

// Filters the row's additions by the exclusion list, shuffles them, and takes names until the
// group would reach `target` or `added` is full. For L1 suburbs with four names, eight additions
// and a target of 10, six are taken. A null row adds nothing. The returned pointers refer to the
// constant table, so they need no freeing.
int PlanGroupWidening(const char* const* groupNames, int groupCount, const PedZoneRow* row, const char* excludeList,
                      int target, uint32_t seed, const char** added, int max, int* candidates)
{
    const char* list[11];
    int n = 0;
    if (row)
        for (int i = 0; i < 10 && row->added[i]; ++i)
            if (!IsExcludedModel(excludeList, row->added[i])) list[n++] = row->added[i];
    // Counted before names already in the group are dropped, so it can exceed the number that
    // could really be added.
    if (candidates) *candidates = n;
    if (n >= 2) ShuffleNames(list, n, seed);
    int count = 0;
    for (int i = 0; i < n && groupCount + count < target && count < max; ++i) {
        if (InList(groupNames, groupCount, list[i]) || InList(added, count, list[i])) continue;
        added[count++] = list[i];
    }
    return count;
}

// Keeps the row's order and drops excluded or repeated names. FindInCast searches the part of
// `out` built so far, which is why `n` is passed as its count.
int BuildOwnCast(const PedZoneRow* row, const char* excludeList, ZoneCastEntry* out, int max)
{
    int n = 0;
    if (!row) return 0;
    for (int i = 0; i < 10 && row->added[i] && n < max; ++i)
        if (row->added[i][0] && !IsExcludedModel(excludeList, row->added[i]) && FindInCast(out, n, row->added[i]) < 0)
            out[n++] = {row->added[i], 1};
    return n;
}

// Returns the index, or -1 for a missing, null or empty name; callers test for a negative result.
int FindInCast(const ZoneCastEntry* cast, int count, const char* name)
{
    if (!name || !name[0]) return -1;
    for (int i = 0; i < count; ++i)
        if (cast[i].name && SameNameNoCase(cast[i].name, name)) return i;
    return -1;
}

// The guarded form of InList: a null or empty name is never among the list.
bool IsNameAmong(const char* const* names, int count, const char* name)
{
    return name && name[0] && InList(names, count, name);
}

// Draws an index into d.cast. The zone's own entries must come first in that array, because pass 0
// restricts itself to the first ownCount of them and pass 1 widens to the whole cast. Each pass
// makes four random tries per entry, so 5 own names get 20 tries. Since entries are tried at
// random rather than scanned, -1 can occur even though an eligible name exists; the caller should
// treat it as nothing drawn this time.
int DrawRosterModel(const RosterDraw& d, uint32_t seed)
{
    uint32_t r = seed;
    const bool adultsOnly = d.childrenZone && d.childrenRegistered > kChildrenZoneMax;
    for (int pass = 0; pass < 2; ++pass) {
        const int length = pass == 0 ? d.ownCount : d.castCount;
        // Also keeps the modulo below from dividing by zero.
        if (length <= 0) continue;
        for (int k = 0; k < 4 * length; ++k) {
            r = NextRandom(r);
            const int i = static_cast<int>(r % static_cast<uint32_t>(length));
            const char* name = d.cast[i].name;
            if (!name || !name[0] || IsNameAmong(d.registered, d.registeredCount, name)) continue;
            // With loadedOnly set and no `loaded` array, no entry qualifies.
            if (d.loadedOnly && !(d.loaded && d.loaded[i])) continue;
            if (adultsOnly && (ModelTraits(name) & kTraitChild)) continue;
            return i;
        }
    }
    return -1;
}

// A model chosen earlier stays valid while it is still in the cast and has not been registered in
// the meantime; otherwise a new draw is needed.
bool KeepPendingModel(const char* pending, const ZoneCastEntry* cast, int castCount, const char* const* registered,
                      int registeredCount)
{
    return pending && pending[0] && !IsNameAmong(registered, registeredCount, pending) &&
           FindInCast(cast, castCount, pending) >= 0;
}

// Decides whether a registration must wait, and why. A model already loaded never waits. For
// others the tests run in order: load slots in use, spacing since the last new model, then a busy
// loader. Crowd and Spacing return before the deferral fields are touched, so a deferral already
// running keeps its start time.
RosterHold RosterHoldFor(bool loaded, int loadSlotsInUse, bool loaderBusy, uint32_t now, RosterClock& clock)
{
    if (loaded) return RosterHold::None;
    if (loadSlotsInUse > kCrowdLoadSlotsHeld) return RosterHold::Crowd;
    // `registered` guards the first call, when lastRegistrationMs means nothing yet. Unsigned
    // subtraction survives the clock wrapping: from FFFFFFF0h to 10h is 20h, or 32 ms.
    if (clock.registered && now - clock.lastRegistrationMs < kNewModelSpacingMs) return RosterHold::Spacing;
    if (!loaderBusy) {
        clock.deferring = false;
        return RosterHold::None;
    }
    // The wait is timed from the first busy call, not the latest, so a loader that never goes idle
    // can hold a model for at most kLoaderDeferMaxMs from this test. After that the answer stays
    // None until a registration or an idle loader clears `deferring`.
    if (!clock.deferring) {
        clock.deferring = true;
        clock.firstDeferralMs = now;
    }
    return now - clock.firstDeferralMs < kLoaderDeferMaxMs ? RosterHold::Loader : RosterHold::None;
}

// Call after a registration. A model that was already loaded does not start the spacing, as it
// costs no load. Both kinds end the deferral; without that, the next new model would inherit an
// expired wait and pass a busy loader at once.
void NoteRosterRegistration(bool loaded, uint32_t now, RosterClock& clock)
{
    if (!loaded) {
        clock.registered = true;
        clock.lastRegistrationMs = now;
    }
    clock.deferring = false;
}

// Finds the first slot whose model may be replaced: occupied, with a count of zero, and not one of
// the zone's authored names. Returns -1 if there is none.
int ChooseGuestSlot(const RosterSlot* slots, int count, const char* const* authored, int authoredCount)
{
    for (int i = 0; i < count; ++i) {
        const RosterSlot& s = slots[i];
        if (s.free || s.count != 0 || !s.name || !s.name[0] || IsNameAmong(authored, authoredCount, s.name)) continue;
        return i;
    }
    return -1;
}

// Up to two random tries per candidate, so -1 may also mean bad luck. A count of zero skips the
// loop, and with it the modulo by zero.
int DrawRecastModel(const ZoneCastEntry* candidates, int count, const char* const* registered, int registeredCount,
                    uint32_t seed)
{
    uint32_t r = seed;
    for (int k = 0; k < 2 * count; ++k) {
        r = NextRandom(r);
        const int i = static_cast<int>(r % static_cast<uint32_t>(count));
        if (candidates[i].name && candidates[i].name[0] && !IsNameAmong(registered, registeredCount, candidates[i].name))
            return i;
    }
    return -1;
}

// Stricter than ChooseGuestSlot: the model must also be absent from the current cast, so a guest
// that still belongs to the zone keeps its slot. A slot with a nonzero count is passed over and
// can be chosen on a later call once the count drops to zero.
int ChooseHandBackSlot(const RosterSlot* slots, int count, const char* const* authored, int authoredCount,
                       const ZoneCastEntry* cast, int castCount)
{
    for (int i = 0; i < count; ++i) {
        const RosterSlot& s = slots[i];
        if (s.free || s.count != 0 || !s.name || !s.name[0]) continue;
        if (IsNameAmong(authored, authoredCount, s.name) || FindInCast(cast, castCount, s.name) >= 0) continue;
        return i;
    }
    return -1;
}
