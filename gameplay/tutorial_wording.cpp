#include "gameplay/tutorial_wording.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/sites.h"

namespace {

// ---- the front end's key map builder (from 0x438730), ESI the front end
struct Range {
    uintptr_t address;
    const uint8_t* bytes;
    size_t length;
};
// mov eax, [esi+8]; cmp eax, 3; ja ... (the mode test)
constexpr uint8_t kBuilderStart[] = {0x8B, 0x46, 0x08, 0x83, 0xF8, 0x03, 0x0F, 0x87};
// mov ecx, [esi+1Ch]; mov edx, [ecx]; push 21h; push 0; push 3Bh; call [edx+18h]: F1, Disable Tutorials
constexpr uint8_t kF1Mapping[] = {0x8B, 0x4E, 0x1C, 0x8B, 0x11, 0x6A, 0x21, 0x6A, 0x00, 0x6A, 0x3B, 0xFF, 0x52, 0x18};
// mov ecx, [esi+18h]; mov eax, [ecx]; push 1Bh; push 0; push 31h; call [eax+18h]
constexpr uint8_t kPadMapping[] = {0x8B, 0x4E, 0x18, 0x8B, 0x01, 0x6A, 0x1B, 0x6A, 0x00, 0x6A, 0x31, 0xFF, 0x50, 0x18};
// mov ecx, [esi+18h]; mov edx, [ecx]; push 1Eh; push 3; push 20h; call [edx+18h]; ret: the last
// mapping (20h, 3, 1Eh) and the builder's return
constexpr uintptr_t kLastMapping = 0x4388E8;
constexpr uint8_t kLastMappingBytes[] = {0x8B, 0x4E, 0x18, 0x8B, 0x11, 0x6A, 0x1E, 0x6A,
                                         0x03, 0x6A, 0x20, 0xFF, 0x52, 0x18, 0xC3};
const Range kKeyMapRanges[] = {
    {0x438730, kBuilderStart, sizeof kBuilderStart},
    {0x4387EC, kF1Mapping, sizeof kF1Mapping},
    {0x43886A, kPadMapping, sizeof kPadMapping},
    {kLastMapping, kLastMappingBytes, sizeof kLastMappingBytes},
};

}  // namespace

// In place of the builder's last mapping and its return, ESI the front end: the host's last
// mapping (20h, 3, 1Eh), then the pad's X (32h, 0) to action 21h, Disable Tutorials, on the
// same map; then the return to the builder's caller. The map's method is this-call and pops its
// three arguments; ESI, EDI, EBX and EBP are kept as the host's code keeps them, ECX, EDX and EAX
// are the host's scratch here too.
extern "C" __attribute__((naked)) void FrontEndKeyMapStub()
{
    __asm__(".intel_syntax noprefix\n"
            "mov ecx, [esi+0x18]\n"
            "mov edx, [ecx]\n"
            "push 0x1E\n"
            "push 3\n"
            "push 0x20\n"
            "call dword ptr [edx+0x18]\n"
            "mov ecx, [esi+0x18]\n"
            "mov edx, [ecx]\n"
            "push 0x21\n"
            "push 0\n"
            "push 0x32\n"
            "call dword ptr [edx+0x18]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void InstallFrontEndKeyMapPatch()
{
    bool same = true;
    for (const Range& r : kKeyMapRanges) same = same && BytesEqual(r.address, r.bytes, r.length);
    if (!same) {
        Log("[tutorialvoice] front-end key map does not match retail - pad X does not disable tutorials (F1 still "
            "does).");
        return;
    }
    uint8_t jump[sizeof kLastMappingBytes];
    PutRel32(jump, kJumpRel32, kLastMapping, &FrontEndKeyMapStub);
    memset(jump + kRel32Bytes, 0x90, sizeof jump - kRel32Bytes);
    const HostSite site[] = {{kLastMapping, sizeof jump, kLastMappingBytes, jump}};
    const SitesOutcome out = ApplySites(SiteGroup{site, 1, true});
    if (out.result != SitesResult::Applied) {
        Log("[tutorialvoice] could not patch the front-end key map (%lu) - pad X does not disable tutorials.",
            GetLastError());
        return;
    }
    Log("[tutorialvoice] pad X mapped to the front end's F1 action (Disable Tutorials), as on consoles.");
}
