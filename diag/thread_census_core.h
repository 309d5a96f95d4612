#pragma once
// The thread census's and the main-thread affinity's rules without Windows: the core chosen for
// the host's main thread, the topology line, the thread table's pruning and labels, the
// frame-time histogram and its tail, the table of Direct3D entry points and the threads that
// called them, and the report's lines.
#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- topology and the target core

struct CoreTopologyRow {
    uint32_t mask;     // logical processors of processor group 0
    uint32_t logical;  // processors in the mask
    uint8_t efficiencyClass;
};
constexpr int kMaxCoreRows = 64;

struct AffinityTarget {
    uint32_t target;  // the chosen core's processors within the process's
    uint32_t pin;     // the lowest of them
    uint32_t others;  // the process's processors off that core (all of them when none)
};
// Among the cores with processors in the process mask, first those that do not hold processor 0,
// the one of the highest efficiency class (the first on a tie); else the same among all of them.
// All zero when the process mask is 0 or no core qualifies.
AffinityTarget ChooseAffinityTarget(const CoreTopologyRow* cores, int count, uint32_t processMask);
// "[aff] topology: ..." for at least one core row.
void FormatTopologyLine(char* out, size_t size, const CoreTopologyRow* cores, int count, const AffinityTarget& t);

// ---- the thread table

constexpr int kThreadRows = 48;
constexpr size_t kThreadLabelBytes = 72;
struct ThreadCensusRow {
    uint32_t id;
    void* handle;  // null when the thread could not be opened
    uint64_t lastCycles;
    uint64_t busyCycles;
    uint64_t cpuTime;  // kernel plus user, 100 ns units
    char label[kThreadLabelBytes];
    bool seen;
    uint32_t missed;
};
struct ThreadTable {
    ThreadCensusRow rows[kThreadRows];
    int count;
    int overflow;  // threads that found the table full
};
// After an enumeration that asked to prune: a row not seen has been missed once more; at the
// second miss its handle goes to `close` and the last row takes its place.
void PruneThreadTable(ThreadTable& table, void (*close)(void* handle));
// A row's label: "?" without a start address; "module+offset" (the module's file name, hex
// offset), or the address as 8 hex digits outside every module; then ` "description"` when
// there is one; at most kThreadLabelBytes - 1 characters.
void FormatThreadLabel(char* out, size_t size, uint32_t startAddress, const char* moduleFile, uint32_t offset,
                       const char* description);

// ---- the main thread's frames

constexpr int kFrameBins = 2048;
constexpr int64_t kFrameBinUs = 50;
// The histogram bin of a frame of `us` microseconds: us / 50, 0 below 0, at most 2047.
int FrameTimeBin(int64_t us);
struct FrameTail {
    uint32_t n;
    double fps;
    double low1;   // fps over the slowest 1% (0 with fewer than 100 frames)
    double low01;  // over the slowest 0.1%, at least one frame
};
FrameTail FrameTimeTail(const uint32_t* bins);

// ---- Direct3D entry points and their threads

struct D3DEntryPair {
    const char* name;  // its identity is the name's
    uint32_t threadId;
};
constexpr int kD3DPairs = 24;
// Appended from whichever threads call Direct3D: each pair is reserved and then published, so
// no two threads take one slot and a reader sees only whole pairs.
class D3DPairTable {
public:
    // True when the pair is new and was recorded; false when it was there already or the
    // table is full.
    bool Note(const char* name, uint32_t threadId);
    // The whole pairs recorded, at most `max`; answers their number.
    int Copy(D3DEntryPair* out, int max) const;

private:
    struct Slot {
        const char* name;
        uint32_t threadId;
        std::atomic<bool> ready;
    };
    Slot slots_[kD3DPairs] = {};
    std::atomic<int> reserved_{0};
};
// The "first seen" note's suffix: " (main)", "  <-- NOT MAIN", or " (main thread not identified
// yet)" while the main thread id is 0.
const char* D3DThreadNote(uint32_t threadId, uint32_t mainThreadId);

// ---- the report

using CensusLineFn = void (*)(const char* line, void* context);

struct CensusListedRow {
    uint32_t id;
    double fraction;  // of one core
    uint64_t mcyc;    // busy cycles / 1,000,000
    const char* label;
    bool seen;
    bool main;
    bool ours;  // the sampler
};
struct CensusReport {
    double elapsedS;
    const CensusListedRow* rows;
    int rowCount;
    double aggregate;  // cores, the sampler left out
    long samples, overlapping, mostBusy;
    uint32_t processorsSeen;
    long frames, migrations;
    uint32_t worstUs;
    long over16;
    FrameTail tail;
    int affinityMode;
    int overflow;
    const D3DEntryPair* pairs;
    int pairCount;
    uint32_t mainThreadId;
};
void WriteCensusReport(const CensusReport& report, CensusLineFn line, void* context);
