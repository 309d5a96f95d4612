// The DLL's entry point and start-up: the host loads us as its video library; we bring the
// real one in, start the init thread, and at the end run the detach sequence (detach.cpp).
#include <windows.h>

#include "app/detach.h"
#include "app/install.h"
#include "app/process_exit.h"
#include "core/crash.h"
#include "core/format.h"
#include "core/log.h"
#include "core/settings.h"
#include "gameplay/eax.h"
#include "ui/startup.h"

// The C runtime's start-up code runs TLS callbacks through this pointer. Defining it null keeps
// the runtime's TLS support, and with it the image's TLS directory, out of the DLL: the loader
// refuses DisableThreadLibraryCalls for a module with a TLS directory, and every thread the
// game starts and ends would then call into us under the loader lock.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

namespace {

DWORD WINAPI InitThreadMain(LPVOID)
{
    LoadSettings();
    OpenLog(GetSettings()->debug_log != 0);
    const char* note = GetMigrationNote();
    if (note[0]) Log("[settings] %s", note);
    Log("kelfrim proxy attached. mode=%d (0=off,1=A,2=B)", GetSettings()->mode_active);
    InstallCrashHandlers();
    ReportHostExe();
    // While the host or the player decides, the host's exit does not wait for this thread; from
    // the choice on it waits until the thread has ended.
    SetInitThreadWorking(false);
    const bool chosen = AwaitStartupChoice();
    // An exit that came while we waited did not wait for us and may end us anywhere: nothing
    // is begun under it, or its reports would describe a half-installed session.
    if (!ResumeInitThreadWork()) return 0;
    // The game as shipped: nothing is installed and no service thread runs.
    if (!chosen) return 0;

    // Every host address in the system assumes the host's fixed base.
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) {
        Log("Unexpected image base; physics hooks disabled (proxy-only).");
        return 0;
    }
    InstallFeatures();
    StartServiceThread();
    return 0;
}

void Attach(HINSTANCE self)
{
    DisableThreadLibraryCalls(self);
    // The real video library, from our own folder. The forwarded exports bind to it.
    char own[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, own, MAX_PATH);
    if (n >= MAX_PATH) n = MAX_PATH - 1;
    own[n] = '\0';
    if (char* cut = strrchr(own, '\\')) cut[1] = '\0';
    char orig[MAX_PATH];
    FormatString(orig, sizeof orig, "%sbinkw32_orig.dll", own);
    LoadLibraryA(orig);
    // The start-up choice's events and the host's GetVersionExA slot, where the choice is made.
    ArmStartupChoice();
    // Before the game can make DirectSound, and before any thread of ours: the game's sound
    // starts on its own thread once the start-up choice is made.
    InstallEax();
    // The host's exit waits for the init thread at work, and under Wine for threads ending.
    ArmProcessExit();
    SetInitThreadWorking(true);
    SetInitThread(CreateThread(nullptr, 0, InitThreadMain, nullptr, 0, nullptr));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) Attach(self);
    else if (reason == DLL_PROCESS_DETACH) RunDetachSequence(reserved != nullptr);
    return TRUE;
}
