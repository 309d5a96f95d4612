#pragma once
// The engine crash guards' rules, Windows-free: which host objects look alive, what a broken
// one is dropped or skipped as, the lines' budgets and the exit reports' verdicts. The guards'
// own files read host memory and hand the values here; host memory itself comes in through a
// reader, so that the rules walk an image of the host's objects in the native tests.
#include <cstddef>
#include <cstdint>

#include "core/plausible.h"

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

// ---- host memory as the CollGuard and EmitGuard checks read it (own-process reads), and the
// class names they read from it

// Reads `count` host bytes at `at` into `out`; false when any of them cannot be read.
struct HostReader {
    bool (*read)(void* context, uint32_t at, void* out, size_t count);
    void* context;
    bool Read(uint32_t at, void* out, size_t count) const { return read(context, at, out, count); }
    bool Dword(uint32_t at, uint32_t* out) const { return read(context, at, out, 4); }
};

// A class name from the object's type information in Microsoft's layout: vtable - 4 the
// complete-object locator, its + 12 the type descriptor, its + 8 the decorated name. Up to
// kGuardClassNameMax characters; false (out empty) when it is no decorated name.
constexpr size_t kTypeNameChars = kGuardClassNameMax + 1;
bool ReadTypeName(const HostReader& reader, uint32_t vtable, char out[kTypeNameChars]);

// ---- CollGuard: a CollisionVolume's sub-volume list at its destruction

constexpr uint32_t kVolumeSubList = 0x34;  // the volume's sub-volume list
constexpr uint32_t kVolumeRefcount = 4;
constexpr uint32_t kListSize = 8;
constexpr uint32_t kListArray = 16;
constexpr int32_t kMostSubVolumes = 4096;
constexpr uint32_t kReleasedStamp = 0x8000000;
constexpr int kCollLinesLogged = 12;  // one budget for every kind of line

// A method table of the image that is also 4-aligned: what a live list's and a live object's
// tables must be.
bool IsAlignedImageVtable(uint32_t v);

// A live list: a plausible pointer whose vtable is an aligned image one, with its size and
// array readable (given back through the pointers).
bool IsLiveList(const HostReader& reader, uint32_t list, int32_t* size, uint32_t* array);
// A live object: a plausible pointer whose vtable and the vtable's second entry are aligned
// image ones.
bool IsLiveObject(const HostReader& reader, uint32_t object);

enum class SubVolume : uint8_t {
    Healthy,      // kept: a live object whose own list is null or a credible live list
    GarbageList,  // dropped: a live-looking object with a list that is not a list
    Dead,         // dropped: not a live object
};
SubVolume ClassifySubVolume(const HostReader& reader, uint32_t entry);

// What the volume's own list is at destructor entry.
enum class VolumeList : uint8_t {
    None,      // null, or the volume is not plausible: nothing to do
    NotAList,  // not a live list: the volume's field is nulled
    Empty,     // size 0 or below: nothing to walk
    Absurd,    // size above 4096 or an implausible array: the size is emptied
    Walk,      // the entries are judged one by one
};
VolumeList ClassifyVolumeList(const HostReader& reader, uint32_t volume, uint32_t* list, int32_t* size,
                              uint32_t* array);

// Keeps the entries whose verdict is Healthy, in their order, at the front of `entries`;
// answers how many were kept.
int CompactSubVolumes(uint32_t* entries, const SubVolume* verdicts, int count);

// The judgement of a dropped live-looking sub-volume by its refcount.
const char* RefcountJudgement(uint32_t refcount);

// The exit report's two lines.
struct CollGuardTally {
    long garbageChildren;  // live vptr, garbage list: dropped
    long unreadableOwn;    // the volume's own list was not a list
    long dead;             // dead sub-volumes dropped
    long absurd;           // absurd lists emptied
    long healthy;          // healthy releases
    long lists;            // lists walked
};
void FormatCollGuardSummary(const CollGuardTally& t, const char* landmarkHold, const char* carsAtExit,
                            const char* highestCars, const char* parentType, const char* siblingType, char* first,
                            size_t firstSize, char* second, size_t secondSize);

// ---- PoseGuard: a poser::Joint's walk over its children

constexpr uint32_t kJointChildCount = 0x0C;
constexpr uint32_t kJointChildArray = 0x10;
constexpr int kPoseLinesLogged = 8;
constexpr uint32_t kNearLevelLoadMs = 15000;

enum class PoseShape : uint8_t {
    Pass,        // nothing to walk, or a readable array: the host's walk runs
    NullArray,   // array exactly 0
    OffsetArray, // array below 0x10000: an offset from a null allocation
    Unreadable,  // a real-looking pointer that could not be read
};
// The child count, the array and whether the array's first dword could be read.
PoseShape ClassifyJointWalk(int32_t count, uint32_t array, bool firstReadable);
const char* PoseShapeText(PoseShape shape);
// "NULL", "implausible" or "unreadable".
const char* PoseArrayWord(PoseShape shape);
// The thread word by the host main thread's id (0 while not identified) and the calling one.
const char* PoseThreadWord(uint32_t mainThread, uint32_t thread);
const char* PoseLoaderWord(bool loaderBusy);
// The level-load clause: `seen` whether a level load was stamped, `sinceMs` the time since it.
const char* PoseLevelLoadClause(bool seen, uint32_t sinceMs);

// ---- EmitGuard: a tBaseEmitter's sub-objects at its destruction

constexpr uint32_t kEmitterSlots[4] = {0x10, 0x14, 0x18, 0x118};
constexpr int kEmitLinesLogged = 8;
constexpr long kEmittersBeforeDisarm = 12;

// An executable protection as VirtualQuery reports it (PAGE_EXECUTE, _READ, _READWRITE,
// _WRITECOPY), with or without the modifier bits above them.
bool IsExecutableProtection(uint32_t protect);
// What was read of one sub-object: whether each read went through, and what the query of its
// vtable's second entry answered.
struct SubObjectImage {
    uint32_t object;
    bool vtableRead;
    uint32_t vtable;
    bool entryRead;
    uint32_t entry;
    bool entryCommitted;
    uint32_t entryProtect;
};
bool IsLiveSubObject(const SubObjectImage& s);
// After an emitter's check: whether the guard disarms for good.
bool ShouldDisarmEmitGuard(long emitters, long dead, long live);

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
