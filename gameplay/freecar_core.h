#pragma once
// The free cars' bookkeeping, Windows-free: the queue of free-car requests the loading thread
// hands the main thread (16 entries, the locator's name copied, the second-car flag), the load
// FIFO that matches the manager's model loads to the first or the second car, the second car's
// bank of the manager's free-car state and its swap, and the decisions of the replay and the
// event pass. The Windows side (freecar.cpp) holds the lock, the references and the host calls.
#include <cstddef>
#include <cstdint>

namespace freecar {

constexpr size_t kQueueEntries = 16;
constexpr size_t kNameBytes = 40;  // at most 39 characters and a terminator
constexpr char kSecondCarLocator[] = "icecream";

// One request as the loader made it; the name is the entry's first bytes, as the host's add
// function reads it.
struct Request {
    char name[kNameBytes];
    uint32_t manager;
    uint32_t locator;
    uint8_t second;
    uint8_t held;  // the queue holds a reference on the locator (its method 0 answered)
    uint8_t pad[2];
};
static_assert(sizeof(Request) == 52, "a queued request is 52 bytes");

// Whether a locator's name makes the level's second free car ("icecream", any case).
bool IsSecondCarLocator(const char* name);
// A request filled from the loader's registers: the name from ECX (null: empty), cut to 39.
Request MakeRequest(const char* name, uint32_t manager, uint32_t locator);

struct Queue {
    Request entries[kQueueEntries];
    size_t count = 0;
};
// Appends; false when 16 are queued (the loader then makes its own call).
bool Append(Queue& q, const Request& r);
// Moves every queued request into `out` (room for 16) in order and empties the queue.
size_t TakeAll(Queue& q, Request* out);

// The load FIFO: one entry per model load the manager asked for a free car, 1 the second's.
constexpr size_t kFifoEntries = 32;
struct LoadFifo {
    uint8_t ring[kFifoEntries];
    size_t head = 0, count = 0;
};
bool Push(LoadFifo& f, bool second);  // false when 32 wait
int Pop(LoadFifo& f);                 // 0, 1, or -1 when empty
void Clear(LoadFifo& f);

// The second car's bank: the manager's 56 bytes of free-car state at +0xE8.
constexpr size_t kBankBytes = 56;
constexpr size_t kBankVehicle = 0x10C - 0xE8;
constexpr size_t kBankPair = 0x114 - 0xE8;
constexpr size_t kBankLocator = 0x11C - 0xE8;
constexpr uint32_t kModelMarkA = 0x1CEC4EA1;
constexpr uint32_t kModelMarkB = 0x7C0FFEE5;
struct Bank {
    uint8_t state[kBankBytes];
    uint32_t owner = 0;
    bool swappedIn = false;
};
// Exchanges the manager's state with the bank's and flips the flag.
void Swap(Bank& b, uint8_t* managerState);
// Cleared and given to `owner`.
void Reset(Bank& b, uint32_t owner);
bool HoldsCarOrLocator(const uint8_t* state);

// What the replay of one request does, before the host's add.
struct ReplayPlan {
    bool drop;       // made for another manager: its reference released, nothing else
    bool resetBank;  // the bank goes to the current manager, cleared
    bool swapIn;     // a second-car request: the bank swapped in around the host's call
};
ReplayPlan PlanReplay(const Request& r, uint32_t currentManager, uint32_t bankOwner);
// Whether the host's add will ask for a model load: no vehicle yet and the manager's flag set.
bool LoadWillFollow(uint32_t vehicle, uint8_t flag);

// Whether an event gets its second pass with the bank swapped in.
bool WantsSecondPass(uint32_t event, const Bank& b, uint32_t manager);

}  // namespace freecar
