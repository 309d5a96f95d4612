/*
 * Plain state changes and yes/no decisions on structures the caller owns: a request is built,
 * queued and taken out in arrival order, then PlanReplay judges it against the current manager and
 * the bank's owner. Swap and Reset keep the bank's flag and owner that WantsSecondPass later
 * reads. Nothing here takes a lock, so the caller must serialise access.
 */
#include "gameplay/freecar_core.h"

#include <cstring>

namespace freecar {

bool IsSecondCarLocator(const char* name)
{
    if (!name) return false;
    const char* want = kSecondCarLocator;
    for (; *want; ++want, ++name) {
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *want) return false;
    }
    return *name == '\0';
}

Request MakeRequest(const char* name, uint32_t manager, uint32_t locator)
{
    Request r{};
    if (name) {
        size_t n = 0;
        while (n < kNameBytes - 1 && name[n]) ++n;
        // The terminator comes from the zeroed request, as n stops at 39 at most.
        memcpy(r.name, name, n);
    }
    r.manager = manager;
    r.locator = locator;
    r.second = IsSecondCarLocator(r.name) ? 1 : 0;
    return r;
}

bool Append(Queue& q, const Request& r)
{
    if (q.count >= kQueueEntries) return false;
    q.entries[q.count++] = r;
    return true;
}

size_t TakeAll(Queue& q, Request* out)
{
    const size_t n = q.count;
    for (size_t i = 0; i < n; ++i) out[i] = q.entries[i];
    q.count = 0;
    return n;
}

bool Push(LoadFifo& f, bool second)
{
    if (f.count >= kFifoEntries) return false;
    // The write position wraps: head 30 with 5 waiting gives 35 % 32 = 3.
    f.ring[(f.head + f.count) % kFifoEntries] = second ? 1 : 0;
    ++f.count;
    return true;
}

int Pop(LoadFifo& f)
{
    if (f.count == 0) return -1;
    const int v = f.ring[f.head];
    f.head = (f.head + 1) % kFifoEntries;
    --f.count;
    return v;
}

void Clear(LoadFifo& f)
{
    f.head = 0;
    f.count = 0;
}

void Swap(Bank& b, uint8_t* managerState)
{
    // Swap is its own inverse, so calls must come in pairs; a second one restores both sides.
    uint8_t held[kBankBytes];
    memcpy(held, managerState, kBankBytes);
    memcpy(managerState, b.state, kBankBytes);
    memcpy(b.state, held, kBankBytes);
    b.swappedIn = !b.swappedIn;
}

void Reset(Bank& b, uint32_t owner)
{
    memset(b.state, 0, kBankBytes);
    b.owner = owner;
    b.swappedIn = false;
}

bool HoldsCarOrLocator(const uint8_t* state)
{
    uint32_t vehicle, locator;
    memcpy(&vehicle, state + kBankVehicle, 4);
    memcpy(&locator, state + kBankLocator, 4);
    return vehicle != 0 || locator != 0;
}

ReplayPlan PlanReplay(const Request& r, uint32_t currentManager, uint32_t bankOwner)
{
    ReplayPlan p{false, false, false};
    // Checked first, so a stale request never resets the current manager's bank.
    if (r.manager != currentManager) {
        p.drop = true;
        return p;
    }
    p.resetBank = bankOwner != currentManager;
    p.swapIn = r.second != 0;
    return p;
}

bool LoadWillFollow(uint32_t vehicle, uint8_t flag)
{
    return vehicle == 0 && flag != 0;
}

bool WantsSecondPass(uint32_t event, const Bank& b, uint32_t manager)
{
    // While swapped in, the bank holds the first car's state, so it cannot answer for the second.
    const bool listed = event == 97 || event == 303 || event == 312;
    return listed && !b.swappedIn && b.owner == manager && manager != 0 && HoldsCarOrLocator(b.state);
}

}  // namespace freecar
