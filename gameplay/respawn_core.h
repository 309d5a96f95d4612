#pragma once
// Respawning props' rules, Windows-free: the two type lists and their limits, the case-blind
// match with its "*" suffixes, the per-load bitmap and its reset, the reading of the host's
// persistence value and the decision to bring a smashed prop back; and the rotating signs'
// generator: the host's step, the seed's split and the clock mix. Host values come in as
// arguments; nothing here reads the host.
#include <cstddef>
#include <cstdint>

constexpr int kRespawnMaxNames = 40;
// A name this long or longer is skipped; a held name is at most one less.
constexpr size_t kRespawnNameTooLong = 64;
constexpr int kRespawnSectors = 82;
constexpr int kRespawnIndexes = 128;
constexpr size_t kRespawnBitmapBytes = kRespawnSectors * kRespawnIndexes / 8;  // 1312
constexpr unsigned long kRespawnLogLines = 30;

struct RespawnName {
    char text[kRespawnNameTooLong];  // at most 63 characters and the terminator
    uint8_t list;                    // 1 or 2
};

struct RespawnTypeList {
    RespawnName names[kRespawnMaxNames];
    int count = 0;
};

// What the parser met that the player is told about: a name too long (its text and length, not
// terminated where it stands), or the limit reached (the list ends there).
enum class RespawnParseNote { TooLong, Full };
using RespawnParseSink = void (*)(void* context, RespawnParseNote note, const char* name, size_t length);

// Parses `text` as list `list` (1 or 2) onto the end of `out`: names separated by blanks, tabs
// and commas. Once kRespawnMaxNames are held, the next name is noted as Full and the rest of
// this list is left. A null text is an empty list.
void RespawnParseList(RespawnTypeList& out, const char* text, uint8_t list, RespawnParseSink sink, void* context);

// Whether a list entry matches a prop type name: "*rest" every name that ends in rest (a lone "*"
// every name), any other entry a name equal to it in its first 64 characters; case aside.
bool RespawnNameMatches(const char* entry, const char* type);
// The list number (1 or 2) of the first entry matching `type`, or 0.
int RespawnFindType(const RespawnTypeList& list, const char* type);
// The names of list `list`, joined by ", ", or "(none)"; always terminated.
void RespawnJoinList(const RespawnTypeList& list, uint8_t which, char* out, size_t size);

// ---- the per-load state and the prop check

struct RespawnLoadState {
    uint8_t noted[kRespawnBitmapBytes] = {};
    int lastLevel = 0;     // the level of the last reset (0 none yet)
    unsigned long loads = 0;
};

// Step 3 of the check: a reset when one was requested, or when the current level is set and
// differs from the last reset's; the bitmap cleared, a load counted, the level kept when set.
// True when it reset.
bool RespawnResetCheck(RespawnLoadState& s, bool requested, int currentLevel);

// Notes an object; true when it was noted already during this load. Bounds are the caller's.
bool RespawnNote(RespawnLoadState& s, int sector, int index);

// What the host holds for one prop, as the Windows side read it.
struct RespawnPropInput {
    uint32_t value;        // EAX after the persistence routine; AX the host's value
    int list;              // the list whose entry matched the type (0: none)
    bool listOn;           // that list's live switch
    bool requested;        // a reset request taken for this check
    int level;             // GetCurrentLevel
    bool manager;          // the persistence manager exists
    uint8_t managerSector; // its first byte: the sector of a smashed object
    uint8_t tableByte;     // the byte at 0x64A5AA + managerSector * 4: the object's index + 1
    bool sheet;            // the CharacterSheetManager exists
};

struct RespawnVerdict {
    uint32_t value;    // what goes back into EAX
    bool back;         // bring it back: set its presence bit, count it, its line
    int sector, index;
    bool reset;        // the bitmap was reset by this check
};

// Steps 1 and 3 to 7 of the prop check (step 2, the list match, is `in.list`).
RespawnVerdict RespawnPropCheck(RespawnLoadState& s, const RespawnPropInput& in);

// The save's presence bit of an object: the byte's offset from the CharacterSheetManager and
// the bit's mask.
constexpr uint32_t kRespawnPresenceBits = 0x16C4;
struct RespawnPresenceBit {
    uint32_t offset;
    uint8_t mask;
};
RespawnPresenceBit RespawnPresence(int sector, int index);

// ---- the rotating signs' generator

struct RespawnSignState {
    uint32_t x, y;
};
// The host's step: x = (x AND 0xFFFF) * 36969 + (x >> 16), y = (y AND 0xFFFF) * 18000 + (y >> 16).
void RespawnSignStep(RespawnSignState& s);
// The host's seeding of a seed: (seed AND 0x55555555, seed AND 0xAAAAAAAA).
RespawnSignState RespawnSignSeed(uint32_t seed);
// The clock's mix: tick XOR (((pid << 9) XOR perfHigh) << 7) XOR perfLow, 0xFC7D2BA2 for 0.
uint32_t RespawnSignMix(uint32_t tick, uint32_t pid, uint32_t perfHigh, uint32_t perfLow);
// The state the reseed writes: the mix seeded as the host seeds, stepped twice.
RespawnSignState RespawnSignReseed(uint32_t mix);

// A comparison with holes: `mask` 0 marks a byte the comparison leaves out.
bool RespawnBytesMatch(const uint8_t* got, const uint8_t* expected, const uint8_t* mask, size_t length);
