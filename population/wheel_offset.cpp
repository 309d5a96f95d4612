// The wheel offset: the rest-height load in TrafficLocomotion::PreUpdate becomes a call to a stub
// that loads the same constant and adds the car's suspension offset when the locomotion has a
// car.
#include "population/wheel_offset.h"

#include <cstdint>

#include "core/guard.h"
#include "core/log.h"
#include "core/sites.h"

namespace {

// ---- host sites
// TrafficLocomotion::PreUpdate: the locomotion in EBX, its car at +0x1C.
constexpr uintptr_t kPreUpdateSite = 0x4E7799;
constexpr uint8_t kPreUpdateBytes[11] = {
    0xD9, 0x05, 0x68, 0x4B, 0x60, 0x00,  // fld dword ptr [604B68h]: the wheels' rest height
    0x83, 0xC0, 0x30,                    // add eax, 30h
    0x8B, 0x10,                          // mov edx, [eax]
};
constexpr size_t kReplaced = 6;  // the fld
// The rest height itself, 0.1.
constexpr uintptr_t kRestHeight = 0x604B68;
constexpr uint8_t kRestHeightBytes[4] = {0xCD, 0xCC, 0xCC, 0x3D};

}  // namespace

// Called from the site in place of its fld (the site's next instruction, add eax, 30h, sets the
// flags afresh): the rest height on the x87 stack as the fld left it, plus the car's float at
// +0x2E8 when the locomotion (EBX) has a car at +0x1C. Every register kept.
extern "C" __attribute__((naked)) void WheelOffsetStub()
{
    __asm__(".intel_syntax noprefix\n"
            "fld dword ptr ds:[0x604B68]\n"
            "push eax\n"
            "mov eax, [ebx+0x1C]\n"
            "test eax, eax\n"
            "jz 1f\n"
            "fadd dword ptr [eax+0x2E8]\n"
            "1:\n"
            "pop eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallWheelOffset()
{
    if (!BytesEqual(kPreUpdateSite, kPreUpdateBytes, sizeof kPreUpdateBytes) ||
        !BytesEqual(kRestHeight, kRestHeightBytes, sizeof kRestHeightBytes)) {
        Log("[traffic] wheel offset: TrafficLocomotion::PreUpdate (0x4E7799) is not retail's - NOT installed (cars with a "
            "suspension offset keep floating in traffic).");
        return false;
    }
    uint8_t call[kReplaced];
    PutRel32(call, kCallRel32, kPreUpdateSite, &WheelOffsetStub);
    call[kReplaced - 1] = 0x90;
    const HostSite site = {kPreUpdateSite, kReplaced, kPreUpdateBytes, call};
    if (ApplySites({&site, 1, true}).result != SitesResult::Applied) return false;
    Log("[traffic] wheel offset: traffic cars' wheels follow the car's suspension Y offset, as when driven (0x4E7799) - Rumb's "
        "bus and the character cars no longer float in traffic.");
    return true;
}
