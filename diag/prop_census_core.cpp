/*
 * Gives each object and uid pair at most one catalogue row: ProbePropSeen looks the pair up in the
 * caller's seen set, and FormatPropCensusRow makes the text of a row.
 */
#include "diag/prop_census_core.h"

#include "core/format.h"

const char kPropCensusHeader[] = "level,zone,list,class,uid,radius,x,y,z\n";

uint32_t PropSeenSlot(uint32_t object, uint32_t uidLow)
{
    // The top 16 bits give 0 to 65535, an index into the set as it stands: an XOR of 8 becomes 1
    // and lands on slot 0x9E37.
    return static_cast<uint32_t>(((uidLow ^ object) >> 3) * 0x9E3779B1u) >> 16;
}

PropSeen ProbePropSeen(PropSeenEntry* set, uint32_t object, uint32_t uidLow)
{
    const uint32_t start = PropSeenSlot(object, uidLow);
    for (uint32_t i = 0; i < kPropSeenProbes; ++i) {
        PropSeenEntry& e = set[(start + i) & (kPropSeenEntries - 1)];
        if (e.object == object && e.uidLow == uidLow) return PropSeen::Seen;
        // Pointer 0 marks a free entry, so the object must be non-zero. Nothing is removed here,
        // so a free entry ends the search.
        if (!e.object) {
            e = PropSeenEntry{object, uidLow};
            return PropSeen::Added;
        }
    }
    return PropSeen::Full;
}

int FormatPropCensusRow(char* out, size_t size, int level, const char* zone, const char* list, const char* cls,
                        uint64_t uid, float radius, const float centre[3])
{
    return FormatString(out, size, "%d,%s,%s,%s,%08X%08X,%.4f,%.1f,%.1f,%.1f\n", level, zone, list, cls,
                        static_cast<unsigned>(uid >> 32), static_cast<unsigned>(uid), static_cast<double>(radius),
                        static_cast<double>(centre[0]), static_cast<double>(centre[1]), static_cast<double>(centre[2]));
}
