#pragma once
// The commit watch's queue and the fault map's rules without Windows. The queue takes records
// from any thread and hands the frame tick only whole ones of the current frame. The fault map
// diffs working-set snapshots (the entries passed in) over three page bitmaps, splits the newly
// resident pages into first touches and re-faults, attributes them to allocation regions through
// the memory questions the caller answers, and writes its interval lines and report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- the commit queue

constexpr int kCommitQueueSize = 128;
struct CommitRecord {
    uint32_t address, size, thread, site, pretouchUs;
};
// One frame's records. A writer takes the next index together with the frame's generation,
// claims its slot, writes the fields and then publishes them under that generation; the tick
// starts a new generation and takes only the slots published under the old one and not being
// written meanwhile, so that a writer that comes late (after the tick moved on) leaves neither
// a torn line nor a stale one.
struct CommitQueue {
    struct Slot {
        uint32_t owner;      // 1 while a writer holds the slot
        uint32_t published;  // 2 x generation + 2 once whole, odd while written
        CommitRecord record;
    };
    uint32_t state;  // generation in the high 16 bits, the frame's count below
    Slot slots[kCommitQueueSize];
};
// False when the frame's 128 slots are taken (or the slot is held by a late writer): dropped.
bool PushCommitRecord(CommitQueue& q, const CommitRecord& r);
// The frame's whole records, at most 128, in index order; starts the next frame's generation.
int TakeCommitRecords(CommitQueue& q, CommitRecord* out);

void FormatCommitLine(char* out, size_t size, const CommitRecord& r, bool mainThread, const char* site);
void FormatPretouchLine(char* out, size_t size, uint32_t us);

// ---- the fault map

constexpr uint32_t kFaultPageCount = 1u << 20;            // 4 KB pages of the 4 GB space
constexpr uint32_t kFaultBitmapWords = kFaultPageCount / 32;  // 128 KB each
constexpr int kFaultRegions = 192;
constexpr uint32_t kWorkingSetFirst = 262144;     // entries of the first buffer (1 MB)
constexpr uint32_t kWorkingSetMost = 2097152;     // entries at most

enum FaultType { kFaultTypeNone, kFaultImage, kFaultMapped, kFaultPrivate };
enum FaultState { kFaultStateNone, kFaultCommit, kFaultReserve, kFaultFree };
const char* FaultTypeName(int type);
const char* FaultStateName(int state);

struct FaultRegion {
    uint32_t base, size;
    int type, state;
    uint32_t runNew, runFirst;     // the run's newly resident and first-touch pages
    uint32_t ivFirst, ivRefault;   // this interval's
    char file[64];
    bool set;
};

// What the caller answers about memory (VirtualQuery and the mapped file name in the DLL).
struct FaultPageInfo {
    uint32_t allocationBase, regionBase;
    int type, state;
};
struct FaultMemory {
    void* context;
    // The page's region; false when it cannot be asked.
    bool (*query)(void* context, uint32_t page, FaultPageInfo* out);
    // The sum of the consecutive regions with this allocation base from it, 0 when none.
    uint32_t (*allocationSize)(void* context, uint32_t base);
    // The mapped file's path of the page ("" when none).
    void (*fileName)(void* context, uint32_t page, char* out, size_t size);
};

struct FaultRange {
    uint32_t start, end;  // [start, end)
};

struct FaultMap {
    uint32_t* previous;  // the bitmaps, kFaultBitmapWords each, the caller's memory
    uint32_t* current;
    uint32_t* ever;
    FaultRange exclusions[4];  // the bitmaps and the working-set buffer: never counted
    int exclusionCount;
    uint32_t minimum;  // fault_census_min
    FaultRegion regions[kFaultRegions];
    int regionCount;
    int lastRegion;  // the region the last lookup found: the working set lists pages in runs
    uint32_t snapshots, overThreshold, newPages, firstTouches, evicted, peakInterval, unattributed;
    uint32_t previousResident;
    bool baselineTaken;
};

// The region holding `page`, found or made; null with the table full (the page unattributed).
FaultRegion* FindFaultRegion(FaultMap& m, uint32_t page, const FaultMemory& memory);
// One snapshot of `count` working-set entries; its lines appended. True when the report is due
// (a snapshot over the threshold seen and the counted snapshots a multiple of 400).
bool FaultMapSnapshot(FaultMap& m, const uint32_t* entries, uint32_t count, const FaultMemory& memory,
                      std::vector<std::string>* lines);
// The report's lines; none before a snapshot was counted.
std::vector<std::string> FaultMapReport(const FaultMap& m);

// The working-set buffer after a query that found it too small (`reported` entries there): the
// new capacity, or 0 to give up this snapshot (no larger, or more than 2,097,152 entries).
uint32_t GrownWorkingSetCapacity(uint32_t reported, uint32_t capacity);
