#pragma once
// The prop census's rules without Windows: the seen set that lets each tested object into the
// catalogue once per run, and the catalogue's header and rows. The Windows side finds the
// object, reads its values and writes the rows.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kPropSeenEntries = 65536;
constexpr uint32_t kPropSeenProbes = 64;
// The catalogue is written out after every this many rows.
constexpr uint32_t kPropCensusFlushRows = 256;

extern const char kPropCensusHeader[];  // "level,zone,list,class,uid,radius,x,y,z\n"

// One object let in: its pointer and the low dword of its uid. A pointer of 0 is a free entry.
struct PropSeenEntry {
    uint32_t object;
    uint32_t uidLow;
};
static_assert(sizeof(PropSeenEntry) == 8, "the seen set is 65536 entries of 8 bytes (512 KB)");

// (((uid low XOR object) >> 3) x 0x9E3779B1 mod 2^32) >> 16: the first entry probed.
uint32_t PropSeenSlot(uint32_t object, uint32_t uidLow);
enum class PropSeen : uint8_t {
    Seen,   // the object was let in before
    Added,  // the first free entry took it: a row is due
    Full,   // 64 entries from its slot are all taken by others
};
// Probes up to 64 consecutive entries from the slot, wrapping at the end.
PropSeen ProbePropSeen(PropSeenEntry* set, uint32_t object, uint32_t uidLow);

// One row of the catalogue, "\n" at its end: level, zone, list, class, the uid with its high
// dword first, the radius the engine compared, the centre. Answers the length (-1 when cut).
int FormatPropCensusRow(char* out, size_t size, int level, const char* zone, const char* list, const char* cls,
                        uint64_t uid, float radius, const float centre[3]);
