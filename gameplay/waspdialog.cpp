#include "gameplay/waspdialog.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/outside.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/dialogue.h"

namespace {

// ---- the host
// FlyingActor's destroyed case: add esi, -78h (the listener back to the actor); push esi;
// push 250; call GetEventManager (0x4329A0); mov edx, eax; call TriggerEvent (0x432AD0);
// pop esi; ret 8.
constexpr uintptr_t kDestroyedCase = 0x41A658;
constexpr uint8_t kDestroyedBytes[25] = {0x83, 0xC6, 0x88, 0x56, 0x68, 0xFA, 0x00, 0x00, 0x00, 0xE8, 0x3A, 0x83, 0x01,
                                         0x00, 0x8B, 0xD0, 0xE8, 0x63, 0x84, 0x01, 0x00, 0x5E, 0xC2, 0x08, 0x00};
// The two pushes give way to the jump to the stub and one NOP; the stub goes on at the call.
constexpr uintptr_t kPushes = kDestroyedCase + 3;
constexpr size_t kPushesLength = 6;
constexpr uintptr_t kHostCall = kPushes + kPushesLength;
constexpr uint32_t kEventPlayerBreaksCamera = 212;

// ---- live state (main thread, but for the menu's store of the switch)
volatile LONG g_enabled = 1;
bool g_installed;
int g_outsideHack = -1;  // -1 not looked for yet, 0 absent, 1 loaded
unsigned long g_asked, g_noDialog;

// Whether a module of the launcher's wasp hack is loaded in this process; a snapshot that
// cannot be taken counts as none.
bool OutsideHackLoaded()
{
    char wanted[sizeof outside::kRestoreWaspDestroyDialog];
    for (size_t i = 0; i < sizeof wanted; ++i) wanted[i] = LowerAscii(outside::kRestoreWaspDestroyDialog[i]);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32 module;
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = Module32First(snapshot, &module); more && !found; more = Module32Next(snapshot, &module)) {
        char name[sizeof module.szModule];
        for (size_t i = 0; i < sizeof name; ++i) name[i] = LowerAscii(module.szModule[i]);
        name[sizeof name - 1] = 0;
        found = strstr(name, wanted) != nullptr;
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

// Every wasp camera the player destroys, from the stub on the host's main thread.
extern "C" void __cdecl WaspDialogRequest()
{
    if (!g_enabled) return;
    if (g_outsideHack < 0) {
        g_outsideHack = OutsideHackLoaded() ? 1 : 0;
        if (g_outsideHack)
            Log("[waspdialog] Dravik' RestoreWaspDestroyDialog hack is loaded - it plays the line; ours stands down.");
    }
    if (g_outsideHack) return;
    if (SendDialogEvent(kEventPlayerBreaksCamera, nullptr)) {
        if (g_asked++ == 0) Log("[waspdialog] wasp camera destroyed - asked for the player's BreakCa line.");
    } else if (g_noDialog++ == 0) {
        Log("[waspdialog] wasp destroyed but the dialog system is not captured yet - no line.");
    }
}

extern "C" {
uint32_t g_waspDialogContinue = kHostCall;
}

// In the destroyed case, ESI the actor: the host's two pushes (the actor, event 250) as they
// stood, then the request with every register and the flags kept, and on to the host's call of
// GetEventManager.
extern "C" __attribute__((naked)) void WaspDialogStub()
{
    __asm__(".intel_syntax noprefix\n"
            "push esi\n"
            "push 250\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _WaspDialogRequest\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_waspDialogContinue]\n"
            ".att_syntax prefix\n");
}

bool InstallWaspDialog()
{
    InterlockedExchange(&g_enabled, GetSettings()->gameplay_wasp_dialog ? 1 : 0);
    if (!BytesEqual(kDestroyedCase, kDestroyedBytes, sizeof kDestroyedBytes)) {
        Log("[waspdialog] FlyingActor destroyed case at %08X does not match retail (another patch - Dravik' hack? - may "
            "own it) - standing down.",
            static_cast<unsigned>(kPushes));
        return false;
    }
    if (!IsTutorialVoiceInstalled()) {
        Log("[waspdialog] the dialog hook (tutorialvoice) did not install - standing down.");
        return false;
    }
    uint8_t jump[kPushesLength];
    PutRel32(jump, kJumpRel32, kPushes, &WaspDialogStub);
    jump[kRel32Bytes] = 0x90;
    const HostSite site[] = {{kPushes, kPushesLength, kDestroyedBytes + 3, jump}};
    if (ApplySites(SiteGroup{site, 1, false}).result != SitesResult::Applied) return false;
    g_installed = true;
    Log("[waspdialog] installed at %08X: destroying a wasp camera plays the player's line, %s.",
        static_cast<unsigned>(kPushes), g_enabled ? "ON" : "off ([gameplay] wasp_dialog = 0)");
    return true;
}

void ReportWaspDialog()
{
    if (!g_installed || (g_asked == 0 && g_noDialog == 0)) return;
    Log("[waspdialog] session: %lu wasp line request(s), %lu with no dialog system yet.", g_asked, g_noDialog);
}

bool IsWaspDialogInstalled()
{
    return g_installed;
}

bool IsWaspDialogEnabled()
{
    return g_enabled != 0;
}

void SetWaspDialogEnabled(bool on)
{
    InterlockedExchange(&g_enabled, on ? 1 : 0);
}
