// The sound carriers' getters, guarded: each head jumps to a guard that loads the carrier's
// vehicle and, for none, writes the zero vector the caller asked for and returns; otherwise it
// does what the head did and runs on in the host.
#include "population/sound_guard.h"

#include <cstdint>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/sites.h"

namespace {

// ---- host sites
// The carrier's position, thiscall (carrier; the 3-float result), ret 4.
constexpr uintptr_t kGetPosition = 0x4D6950;
constexpr uint8_t kGetPositionBytes[5] = {
    0x8B, 0x49, 0x04,  // mov ecx, [ecx+4]: the carrier's vehicle
    0x8B, 0x01,        // mov eax, [ecx]: its method table
};
// Its velocity, the same convention.
constexpr uintptr_t kGetVelocity = 0x4D6980;
constexpr uint8_t kGetVelocityBytes[9] = {
    0x8B, 0x49, 0x04,                    // mov ecx, [ecx+4]: the carrier's vehicle
    0x8B, 0x81, 0x98, 0x00, 0x00, 0x00,  // mov eax, [ecx+98h]
};

}  // namespace

// Where the guards go on in the host, after the instructions they did in its place.
extern "C" {
uint32_t g_soundPositionNext = kGetPosition + sizeof kGetPositionBytes;
uint32_t g_soundVelocityNext = kGetVelocity + sizeof kGetVelocityBytes;
}

// Jumped to from the head of the position getter (thiscall: the carrier in ECX, the result at
// [esp+4]). With a vehicle: ECX the vehicle and EAX its method table, as the head left them, on
// at the host's next instruction. Without one: 0, 0, 0 into the result, EAX the result, ret 4.
// Only moves and jecxz: the flags are the caller's, as through the head's two loads.
extern "C" __attribute__((naked)) void SoundPositionGuard()
{
    __asm__(".intel_syntax noprefix\n"
            "mov ecx, [ecx+4]\n"
            "jecxz 1f\n"
            "mov eax, [ecx]\n"
            "jmp dword ptr [_g_soundPositionNext]\n"
            "1:\n"
            "mov eax, [esp+4]\n"
            "mov dword ptr [eax], 0\n"
            "mov dword ptr [eax+4], 0\n"
            "mov dword ptr [eax+8], 0\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

// The same for the velocity getter: with a vehicle, EAX its +0x98 field.
extern "C" __attribute__((naked)) void SoundVelocityGuard()
{
    __asm__(".intel_syntax noprefix\n"
            "mov ecx, [ecx+4]\n"
            "jecxz 1f\n"
            "mov eax, [ecx+0x98]\n"
            "jmp dword ptr [_g_soundVelocityNext]\n"
            "1:\n"
            "mov eax, [esp+4]\n"
            "mov dword ptr [eax], 0\n"
            "mov dword ptr [eax+4], 0\n"
            "mov dword ptr [eax+8], 0\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

bool InstallSoundNullGuards()
{
    const bool position = BytesEqual(kGetPosition, kGetPositionBytes, sizeof kGetPositionBytes);
    const bool velocity = BytesEqual(kGetVelocity, kGetVelocityBytes, sizeof kGetVelocityBytes);
    if (!position) Log("[traffic] sound GetPosition sig mismatch; NULL guard NOT installed.");
    if (!velocity) Log("[traffic] sound GetVelocity sig mismatch; NULL guard NOT installed.");
    if (!position || !velocity) return false;
    uint8_t jumpPosition[sizeof kGetPositionBytes];
    uint8_t jumpVelocity[sizeof kGetVelocityBytes];
    PutRel32(jumpPosition, kJumpRel32, kGetPosition, &SoundPositionGuard);
    memset(jumpVelocity, 0x90, sizeof jumpVelocity);
    PutRel32(jumpVelocity, kJumpRel32, kGetVelocity, &SoundVelocityGuard);
    const HostSite sites[] = {
        {kGetPosition, sizeof kGetPositionBytes, kGetPositionBytes, jumpPosition},
        {kGetVelocity, sizeof kGetVelocityBytes, kGetVelocityBytes, jumpVelocity},
    };
    if (ApplySites({sites, 2, true}).result != SitesResult::Applied) return false;
    Log("[traffic] vehicle sound-carrier NULL guard installed (GetPosition/GetVelocity).");
    return true;
}
