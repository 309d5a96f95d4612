#pragma once
// The rules of the raised engine capacities without Windows: what the clip gate installs for
// its keys, when a count of refusals is worth a warning, and when and where the loading queue
// moves. Host values arrive as arguments.
#include <cstdint>

// The game's clip gate: 25 clip sounds at once.
constexpr int32_t kClipSoundsShipped = 25;

struct ClipGatePlan {
    bool install;     // the refusal stub goes in: a raised limit, or the census counting at 25
    bool writeLimit;  // the compare's byte operand becomes `limit`
    uint8_t limit;
};
ClipGatePlan PlanClipGate(int32_t clipSoundLimit, bool limitsCensus);

// Sounds refused by full sound groups: warned about once the count has stood still for 120
// frames and differs from the one warned about last.
struct QuietCount {
    unsigned long seen = 0, warned = 0;
    int quietFrames = 0;
};
constexpr int kQuietFrames = 120;
// One frame with the count `now`; true when it is to be warned about now.
bool StepQuietCount(QuietCount& q, unsigned long now);

// A refusal count warned about when it changed from none, or at least doubled since the last
// warning's count.
bool RefusalWarningDue(unsigned long previous, unsigned long now);

// A coin operand of the CoinManager's pool for `coins` coins of 44 bytes: the count, the
// array's bytes, or its bytes and 132 more (one bound counts from 132 bytes before the array).
enum class CoinOperandKind { Coins, Bytes, BytesAndFixed };
constexpr uint32_t kCoinBytes = 44;
uint32_t CoinOperandValue(uint32_t coins, CoinOperandKind kind);

// The LoadingManager's request queue: a ring of 200 entries of 148 bytes from the manager + 4,
// which the host's code reaches as slot x 148 (imul reg, reg, 148) plus the manager + 4.
constexpr uint32_t kQueueShipped = 200;
constexpr uint32_t kQueueEntryBytes = 148;
// The ModRM byte of imul reg, reg, imm32 for a register's number (EAX 0, ECX 1, EDX 2, EBX 3,
// ESP 4, EBP 5, ESI 6, EDI 7).
uint8_t ImulModRm(unsigned reg);
// What the host's entry address gains once the queue lives in `array`: the array less the
// manager + 4, modulo 2^32 (the array may lie below the manager).
uint32_t QueueRebaseDelta(uint32_t array, uint32_t manager);

// The manager as read this frame; `readable` false when a read of it faulted.
struct QueueReading {
    uint32_t manager;
    bool readable;
    uint8_t loading;
    int32_t head, tail;
};
// Whether the queue moves now: a raised `loading_queue`, not attempted before, a manager above
// the host's image base that is idle with an empty queue.
bool QueueRelocationDue(int32_t loadingQueue, bool attempted, const QueueReading& r);
