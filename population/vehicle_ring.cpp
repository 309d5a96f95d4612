// The construction ring's extension on the host: the push site's store and tail step become a
// call into RingPush, the pop site's head store a jump into RingRefill after it. The rules are in
// vehicle_ring_core.cpp.
#include "population/vehicle_ring.h"

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/vehicle_ring_core.h"

namespace {

// ---- host sites
// VehicleCentral's push onto its construction ring (EBX the ring, ESI the vehicle): the store at
// the tail and tail + 1 mod 30, the new tail left in EDX.
constexpr uintptr_t kPushSite = 0x4DAF23;
constexpr uint8_t kPushBytes[26] = {
    0x8B, 0x8B, 0x80, 0x00, 0x00, 0x00,  // mov ecx, [ebx+80h]
    0x89, 0x74, 0x8B, 0x04,              // mov [ebx+ecx*4+4], esi
    0x8B, 0x83, 0x80, 0x00, 0x00, 0x00,  // mov eax, [ebx+80h]
    0x33, 0xD2,                          // xor edx, edx
    0x40,                                // inc eax
    0xB9, 0x1E, 0x00, 0x00, 0x00,        // mov ecx, 1Eh
    0xF7, 0xF1,                          // div ecx
};
// Its pop (ESI the ring, EDX the new head): the head store and the function's end.
constexpr uintptr_t kPopSite = 0x4DBB77;
constexpr uint8_t kPopBytes[7] = {
    0x89, 0x56, 0x7C,  // mov [esi+7Ch], edx
    0x5E,              // pop esi
    0xC2, 0x04, 0x00,  // ret 4
};

struct RingState {
    volatile int32_t cap = 0;  // 0: the extension is not installed
    RingQueue queue;
    uint8_t pushWritten[sizeof kPushBytes] = {};
    uint8_t popWritten[sizeof kPopBytes] = {};
};
RingState g;

// The host's ring object through the guarded reads and writes.
class HostRing final : public RingAccess {
public:
    explicit HostRing(uint32_t ring) : ring_(ring) {}
    int32_t Head() override { return static_cast<int32_t>(SafeReadDword(ring_ + kRingHeadAt)); }
    int32_t Tail() override { return static_cast<int32_t>(SafeReadDword(ring_ + kRingTailAt)); }
    uint32_t Slot(int32_t i) override { return SafeReadDword(SlotAt(i)); }
    void SetSlot(int32_t i, uint32_t vehicle) override { SafeWriteChecked(SlotAt(i), &vehicle, 4); }
    void SetTail(int32_t tail) override { SafeWriteChecked(ring_ + kRingTailAt, &tail, 4); }
    void Line(const char* text) override { Log("%s", text); }

private:
    uintptr_t SlotAt(int32_t i) const { return ring_ + kRingSlotsAt + 4u * static_cast<uint32_t>(i); }
    uint32_t ring_;
};

// The first index at which the host's bytes differ from `expected` (or cannot be read); -1
// when they are all there.
int FirstDifference(uintptr_t at, const uint8_t* expected, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t b;
        if (!SafeRead(at + i, &b, 1) || b != expected[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

extern "C" int32_t __cdecl RingPush(uint32_t ring, uint32_t vehicle)
{
    HostRing access(ring);
    return RingPushRule(g.queue, access, ring, vehicle, g.cap);
}

extern "C" void __cdecl RingRefill(uint32_t ring)
{
    HostRing access(ring);
    RingRefillRule(g.queue, access, ring, g.cap);
}

// In place of the push site's 26 bytes (a call, then NOPs): the host holds the ring in EBX and
// the vehicle in ESI, and reads the new tail from EDX after the site. EAX and ECX were the
// replaced division's to clobber; EBX, ESI, EDI and EBP are kept (RingPush is cdecl).
extern "C" __attribute__((naked)) void RingPushStub()
{
    __asm__(".intel_syntax noprefix\n"
            "push esi\n"
            "push ebx\n"
            "call _RingPush\n"
            "add esp, 8\n"
            "mov edx, eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// Jumped to from the pop site: the head store it replaced, RingRefill with every register and
// the flags kept (the vehicle popped is in EAX for the host's caller), then the function's own
// end: pop esi; ret 4.
extern "C" __attribute__((naked)) void RingPopStub()
{
    __asm__(".intel_syntax noprefix\n"
            "mov [esi+0x7C], edx\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _RingRefill\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "pop esi\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

bool InstallVehicleRing(int32_t asked)
{
    const int32_t cap = RingCapFor(asked);
    if (cap <= 0) return false;
    int at = FirstDifference(kPushSite, kPushBytes, sizeof kPushBytes);
    if (at >= 0) {
        Log("[vcring] push-site byte %d mismatch; ring extension disabled.", at);
        return false;
    }
    at = FirstDifference(kPopSite, kPopBytes, sizeof kPopBytes);
    if (at >= 0) {
        Log("[vcring] pop-site byte %d mismatch; ring extension disabled.", at);
        return false;
    }
    memset(g.pushWritten, 0x90, sizeof g.pushWritten);
    PutRel32(g.pushWritten, kCallRel32, kPushSite, &RingPushStub);
    memset(g.popWritten, 0x90, sizeof g.popWritten);
    PutRel32(g.popWritten, kJumpRel32, kPopSite, &RingPopStub);
    const HostSite sites[] = {
        {kPushSite, sizeof kPushBytes, kPushBytes, g.pushWritten},
        {kPopSite, sizeof kPopBytes, kPopBytes, g.popWritten},
    };
    // The cap is in force before the first push can reach RingPush.
    g.queue = RingQueue{};
    g.cap = cap;
    const SitesOutcome outcome = ApplySites({sites, 2, true});
    if (outcome.result != SitesResult::Applied) {
        g.cap = 0;
        if (outcome.result == SitesResult::Mismatch)
            Log("[vcring] %s-site byte 0 mismatch; ring extension disabled.", outcome.site == 0 ? "push" : "pop");
        else
            Log("[vcring] the %s site could not be made writable; ring extension disabled.", outcome.site == 0 ? "push" : "pop");
        return false;
    }
    Log("[vcring] under-construction ring extension installed (retail cap %d, queue +%d => burst limit %d).", cap,
        kRingQueueSize, cap + kRingQueueSize);
    return true;
}

bool IsVehicleRingInstalled()
{
    return g.cap > 0;
}

void RevertVehicleRing()
{
    if (g.cap <= 0) return;
    // Each site goes back only where it still starts with what the install wrote there.
    uint8_t first;
    if (SafeRead(kPushSite, &first, 1) && first == kCallRel32)
        PutSiteBack({kPushSite, sizeof kPushBytes, kPushBytes, g.pushWritten});
    if (SafeRead(kPopSite, &first, 1) && first == kJumpRel32)
        PutSiteBack({kPopSite, sizeof kPopBytes, kPopBytes, g.popWritten});
    g.cap = 0;
    g.queue = RingQueue{};
}

void ReportVehicleRing()
{
    if (g.cap <= 0) return;
    Log("[vcring] session: %d vehicle(s) deferred in total, peak queue %d of %d, %d still queued at exit. Zero deferrals means "
        "the extension never altered the ring and cannot be the cause of a NULL slot at head - and ONLY a zero means that, so "
        "read this number before clearing the module.",
        static_cast<int>(g.queue.totalDeferred), static_cast<int>(g.queue.peak), static_cast<int>(kRingQueueSize),
        static_cast<int>(g.queue.count));
}
