#pragma once
// The engine crash guards' rules without Windows: which host objects and lists are alive enough
// to be followed, the compaction of a list image with its dead entries taken out, the log
// budgets, and which report line each guard ends a session with. The Windows side reads host
// memory into plain values and images, asks these, and writes back what they answer.
#include <cstddef>
#include <cstdint>

// ---- shared by the guards

// The longest class name a guard prints: the decorated name of the host's type information.
constexpr int kGuardClassNameMax = 95;
// Whether a decorated name read from type information is one: it begins with '.'.
bool IsDecoratedTypeName(const char* name);

// A log budget: the first `limit` cases are logged in full, the rest only counted. A plain
// counter: two threads may let one line too many through, never fewer.
struct LineBudget {
    int limit;
    int used;
};
// True while the case may be logged; counts it either way.
bool TakeLine(LineBudget& budget);
// True for the case that spent the budget's last line: the one after which a guard says
// that further cases are counted silently.
bool SpentLastLine(const LineBudget& budget);

// A method table inside the host's image, 0x400000..0x7FFFFF.
bool IsImageVtable(uint32_t vtable);

// ---- BbGuard: the host's billboard quad batching

constexpr uint32_t kBbRetailCapacity = 100;  // quads per batch slot as the host ships
constexpr uint32_t kBbSlots = 24;            // batch slots the manager allocates
constexpr uint32_t kBbQuadBytes = 92;
constexpr uint32_t kBbBatchMaxCount = 4096;  // a batch count above this is not credible
constexpr int kBbBadEntryLines = 12, kBbFlushLines = 6, kBbPurgeLines = 8;
constexpr uint32_t kBbSlotDumpMax = 64;

// The capacity the host's Allocate is called with: the configured one when it is larger than
// what the host asked for, else the host's own (another mod's larger value is kept).
uint32_t BbCapacityToUse(uint32_t asked, uint32_t configured);
// The memory all 24 slots take at a capacity, in KB.
long BbSlotsKilobytes(long capacity);

// The flush draws an element through its method table only when the element is at least
// 0x10000 and its method table lies in the image.
bool BbElementDrawable(uint32_t element, uint32_t vtable);
// The owner read: a plausible owner pointer whose 8-byte key at owner + 8 could be read.
bool BbOwnerUsable(uint32_t owner, bool keyReadable);

// The purge walks a batch only with a credible count (1..4096) and an array above 0x10000.
bool BbPurgeCredible(uint32_t count, uint32_t array);
// Compacts a batch's entries in place: an entry stays when it is a plausible pointer whose
// method table (vtables[i], 0 when it could not be read) lies in the image. The slots of the
// dropped entries, in order, go to droppedSlots (room for `count`). Answers the kept count;
// the entries past it are left as they were.
uint32_t BbCompactBatch(uint32_t* entries, const uint32_t* vtables, uint32_t count, uint32_t* droppedSlots,
                        uint32_t* droppedCount);

// The report's batch-slot line.
enum class BbSlotLine {
    None,            // the stub never ran and nothing above retail was asked for
    NeverRan,        // our capacity stub is in but the manager never passed through it
    AnotherModKept,  // the host asked for more than configured and than retail: its value stood
    Allocated,       // slots allocated through the stub
};
BbSlotLine ChooseBbSlotLine(long slots, long asked, long configured, bool capacityStubInstalled);

// The report's last line.
enum class BbVerdict {
    Refused,   // NULL slots were refused: each one the crash at 0x58E1EB
    Unproven,  // appends ran, every slot live
    NeverRan,  // the append site never ran
};
BbVerdict ChooseBbVerdict(long appends, long refused);

// ---- QueryCap: the spatial-query result lists

constexpr uint32_t kQueryRetailEntries = 200;
constexpr int kQueryFunctions = 6;
struct QueryFunctionSites {
    const char* name;
    uint32_t loadSite;
    uint8_t loadOpcode;  // mov reg, imm32
    uint32_t secondSite;
    uint8_t secondBytes[2];  // the 6-byte instruction's first two bytes, imm32 after them
};
extern const QueryFunctionSites kQuerySites[kQueryFunctions];
// The five bytes of a load site and the six of its second site holding `value`.
void QueryLoadBytes(const QueryFunctionSites& f, uint32_t value, uint8_t out[5]);
void QuerySecondBytes(const QueryFunctionSites& f, uint32_t value, uint8_t out[6]);
