// The start-up choice. DllMain may not block, yet the choice has to be made on the host's main
// thread before it opens its window, and the early installs have to be in before the host
// goes on. The host's first GetVersionExA call, early in its start-up, is that moment: its
// import slot leads here, the answer is asked or remembered, handed to the init thread, and
// the host waits (5 s at most) while the installer places the early hooks.
//
// Three threads meet: the loader thread arms, the host's main thread takes the slot and asks,
// the init thread waits, installs and releases. The choice and the slot-taken flag change only
// by atomic exchange; every other field is written before "choice made" is signalled and read
// after it.
#include "ui/startup.h"

#include <commctrl.h>

#include <cstdint>
#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/startup_trace.h"
#include "ui/launcher.h"
#include "ui/startup_core.h"
#include "ui/update.h"
#include "world/pools.h"

namespace {

constexpr uintptr_t kHostImageBase = 0x00400000;
constexpr uintptr_t kGetVersionExSlot = 0x5F31A8;
constexpr DWORD kHoldCapMs = 5000;
constexpr DWORD kHostCallWaitMs = 10000;
constexpr DWORD kHandshakeWaitMs = 1000;
constexpr wchar_t kTitle[] = L"The Quorbell: Skarrow";

using GetVersionExFn = BOOL(WINAPI*)(OSVERSIONINFOA*);

struct StartupState {
    HANDLE choiceMade, installsDone, handshakeClosed;
    bool armed;
    volatile LONG slotTaken;
    volatile LONG choice;
    bool promptShown, remember, plainBox;
    // The host waits at its call: after a prompt that chose the extension, and after a
    // remembered choice of it while the Direct3D hooks are on (their set-up must not meet the
    // host's window or exit on another thread).
    bool held;
    bool rememberNotWritten;
    char how[64];
    char note[128];
    char remembered[64];
    DWORD heldMs;
    bool capReached;
    GetVersionExFn real;
};
StartupState g_start;

// The menu row's cache: -1 until first asked.
int g_promptOnCache = -1;


bool IsLiveCode(const void* address)
{
    if (!address) return false;
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info) || info.State != MEM_COMMIT) return false;
    return (info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Writes the master switch for the session's choice, unless it already reads so.
void WriteMasterOff(int choice)
{
    const int want = choice == kStartupOriginal ? 1 : 0;
    if (ReadSettingInt("art", "master_off", 0) != want) WriteSetting("art", "master_off", want ? "1" : "0");
}

// The remembered answer, or a read-only file: then the choice holds for this session only.
void RememberChoice(int choice)
{
    if (!WriteSetting("launch", "startup", choice == kStartupOriginal ? "vanilla" : "mod"))
        g_start.rememberNotWritten = true;
}

HICON HostIcon()
{
    HMODULE host = GetModuleHandleA(nullptr);
    char name[64] = "";
    EnumResourceNamesA(host, RT_GROUP_ICON, TakeFirstResourceName, reinterpret_cast<LONG_PTR>(name));
    HICON icon = nullptr;
    if (name[0]) icon = static_cast<HICON>(LoadImageA(host, name, IMAGE_ICON, 32, 32, 0));
    return icon ? icon : LoadIcon(nullptr, IDI_APPLICATION);
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog; false when Common Controls 6 or the dialog is not to be had.
bool AskWithTaskDialog(int* answer, bool* remember)
{
    HMODULE comctl = LoadLibraryA("comctl32.dll");
    auto show = comctl ? reinterpret_cast<TaskDialogIndirectFn>(GetProcAddress(comctl, "TaskDialogIndirect")) : nullptr;
    if (!show) return false;
    const TASKDIALOG_BUTTON buttons[] = {
        {100, L"Veltra\nPlay with the mod's fixes, restorations and enhancements."},
        {101, L"Original game\nPlay the game as it shipped. Veltra stays off until you next start the game."},
    };
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_USE_HICON_MAIN | TDF_USE_COMMAND_LINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = kTitle;
    config.hMainIcon = HostIcon();
    config.pszMainInstruction = L"How do you want to play?";
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = 100;
    config.pszVerificationText = L"Remember my choice";
    config.pszFooterIcon = TD_INFORMATION_ICON;
    config.pszFooter = L"To be asked again, set startup = ask under [launch] in veltra.ini.";
    int button = 0;
    BOOL ticked = FALSE;
    if (FAILED(show(&config, &button, nullptr, &ticked))) return false;
    *answer = button == 101 ? kStartupOriginal : kStartupVeltra;
    *remember = ticked != FALSE;
    return true;
}

}  // namespace

BOOL CALLBACK TakeFirstResourceName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    char* out = reinterpret_cast<char*>(param);
    if (IS_INTRESOURCE(name)) FormatString(out, 64, "#%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
    else FormatString(out, 64, "%s", name);
    return FALSE;
}

int ReadStartupKey(char* text, size_t size)
{
    ReadSettingText("launch", "startup", "ask", text, size);
    return ParseStartupKey(text);
}

bool IsStartupPromptOn()
{
    if (g_promptOnCache < 0) {
        char text[32];
        g_promptOnCache = ReadStartupKey(text, sizeof text) == kStartupAsk ? 1 : 0;
    }
    return g_promptOnCache == 1;
}

void SetStartupPromptOn(bool on)
{
    if (IsStartupPromptOn() == on) return;
    g_promptOnCache = on ? 1 : 0;
    WriteSetting("launch", "startup", on ? "ask" : "mod");
}

void ArmStartupChoice()
{
    StartupState& s = g_start;
    for (HANDLE* event : {&s.choiceMade, &s.installsDone, &s.handshakeClosed})
        *event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!s.choiceMade || !s.installsDone || !s.handshakeClosed) {
        FormatString(s.note, sizeof s.note, "no events");
        return;
    }
    if (reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)) != kHostImageBase) {
        FormatString(s.note, sizeof s.note, "unexpected image base");
        return;
    }
    uint32_t value = 0;
    if (!SafeRead(kGetVersionExSlot, &value, sizeof value)) {
        FormatString(s.note, sizeof s.note, "import slot unreadable");
        return;
    }
    void* bound = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
    if (!IsLiveCode(bound)) {
        FormatString(s.note, sizeof s.note, "import slot holds %p, not live code", bound);
        return;
    }
    void* system = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetVersionExA"));
    if (bound != system) FormatString(s.note, sizeof s.note, "slot bound to %p, not kernel32 %p (shim?)", bound, system);
    s.real = reinterpret_cast<GetVersionExFn>(bound);
    if (!PatchImportSlot(kGetVersionExSlot, reinterpret_cast<const void*>(&GetVersionExDetour))) {
        FormatString(s.note, sizeof s.note, "import slot not writable");
        return;
    }
    s.armed = true;
}

int ShowStartupPrompt(bool* remember)
{
    *remember = false;
    StartLauncherUpdateCheck();
    const int shown = RunLauncherWindow(GetOwnModule(), remember);
    EndLauncherUpdateCheck();
    switch (shown) {
    case 1:
        return kStartupVeltra;
    case 2:
        return kStartupOriginal;
    case 3:
        ExitProcess(0);
    case 4:
        RunUpdaterVisible();
        ExitProcess(0);
    default:
        break;
    }
    // No window: a dialog asks instead.
    *remember = false;
    // Our own manifest brings Common Controls 6, which the task dialog needs.
    char own[MAX_PATH];
    DWORD n = GetModuleFileNameA(GetOwnModule(), own, MAX_PATH);
    own[n < MAX_PATH ? n : MAX_PATH - 1] = '\0';
    ACTCTXA context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = own;
    context.hModule = GetOwnModule();
    context.lpResourceName = MAKEINTRESOURCEA(2);
    HANDLE activation = CreateActCtxA(&context);
    ULONG_PTR cookie = 0;
    const bool active = activation != INVALID_HANDLE_VALUE && ActivateActCtx(activation, &cookie);

    int answer = kStartupVeltra;
    const bool asked = AskWithTaskDialog(&answer, remember);
    // The plain box needs no Common Controls, and must not have its controls sent to a library
    // that did not load (the context can stand while comctl32 itself is missing).
    if (active) DeactivateActCtx(0, cookie);
    if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
    if (!asked) {
        *remember = false;
        g_start.plainBox = true;
        const int box = MessageBoxA(nullptr,
                                    "Play with Veltra?\n\nYes - the mod's fixes, restorations and enhancements.\nNo - the "
                                    "game as it shipped (Veltra stays off until you next start the game).\n\nTo skip this "
                                    "question, set startup = mod or startup = vanilla under [launch] in veltra.ini.",
                                    "The Quorbell: Skarrow", MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
        answer = box == IDNO ? kStartupOriginal : kStartupVeltra;
    }
    return answer;
}

BOOL WINAPI GetVersionExDetour(OSVERSIONINFOA* info)
{
    StartupState& s = g_start;
    if (InterlockedExchange(&s.slotTaken, 1) == 0) {
        // Every later call goes straight to the system.
        PatchImportSlot(kGetVersionExSlot, reinterpret_cast<const void*>(s.real));
        int choice = ReadStartupKey(s.remembered, sizeof s.remembered);
        if (choice != kStartupAsk) {
            FormatString(s.how, sizeof s.how, "remembered choice ([launch] startup = %s)", s.remembered);
            if (choice == kStartupVeltra) StartBackgroundUpdateCheck();
            s.held = choice == kStartupVeltra && ReadSettingInt("gfx", "d3d_hooks", 1) != 0;
        } else {
            s.promptShown = true;
            choice = ShowStartupPrompt(&s.remember);
            if (s.remember) RememberChoice(choice);
            FormatString(s.how, sizeof s.how, s.remember ? "chosen at the prompt, remembered" : "chosen at the prompt");
            s.held = choice == kStartupVeltra;
        }
        WriteMasterOff(choice);
        // Before the host goes on to build its sound system.
        if (choice == kStartupOriginal) ApplySoundPoolOnOriginalGame();
        InterlockedExchange(&s.choice, choice);
        SetEvent(s.choiceMade);
        if (s.held) {
            const DWORD start = GetTickCount();
            s.capReached = WaitForSingleObject(s.installsDone, kHoldCapMs) == WAIT_TIMEOUT;
            s.heldMs = GetTickCount() - start;
        }
        SetEvent(s.handshakeClosed);
    }
    return s.real(info);
}

bool AwaitStartupChoice()
{
    StartupState& s = g_start;
    if (!s.armed) {
        Log("[launch] startup prompt unavailable (%s) - starting with Veltra.", s.note[0] ? s.note : "not armed");
        return true;
    }
    if (WaitForSingleObject(s.choiceMade, kHostCallWaitMs) == WAIT_TIMEOUT) {
        if (!s.slotTaken)
            Log("[launch] the game never reached its startup call in 10 s - no prompt, starting with Veltra.");
        if (InterlockedExchange(&s.slotTaken, 1) == 0) {
            PatchImportSlot(kGetVersionExSlot, reinterpret_cast<const void*>(s.real));
            InterlockedExchange(&s.choice, kStartupVeltra);
            SetEvent(s.choiceMade);
        }
        // A prompt that is open takes as long as the player takes.
        WaitForSingleObject(s.choiceMade, INFINITE);
    }
    if (s.note[0]) Log("[launch] note: %s.", s.note);
    const LONG choice = InterlockedCompareExchange(&s.choice, 0, 0);
    Log("[launch] %s: %s.%s", s.how,
        choice == kStartupOriginal ? "the original game - nothing installed this session" : "Veltra",
        s.plainBox ? " (plain Yes/No box: Common Controls 6 unavailable)" : "");
    if (s.rememberNotWritten)
        Log("[launch] could not write startup = %s to veltra.ini - the choice holds for this session only.",
            choice == kStartupOriginal ? "vanilla" : "mod");
    // Made on the host's thread, perhaps before the log was open.
    if (choice == kStartupOriginal) ReportSoundPoolOnOriginalGame();
    return choice != kStartupOriginal;
}

bool StartupPromptShown()
{
    return g_start.promptShown;
}

void ReleaseStartupHold()
{
    StartupState& s = g_start;
    if (!s.armed) return;
    SetEvent(s.installsDone);
    // The host's wait ends here: the start-up trace's row for the hold ends with it, not after
    // the host (woken on a loaded machine in its own time) has closed the handshake below.
    EndStartupStepHere();
    // Whether the host waits was settled before the choice was published; a slot the init
    // thread took at its time-out holds nobody.
    if (!s.held || WaitForSingleObject(s.handshakeClosed, kHandshakeWaitMs) != WAIT_OBJECT_0) return;
    const char* cap = s.capReached ? " (5 s cap reached)" : "";
    if (s.promptShown)
        Log("[launch] after the prompt the game was held %lu ms for the early installs%s.", s.heldMs, cap);
    else
        Log("[launch] the game was held %lu ms for the early installs and the Direct3D set-up%s.", s.heldMs, cap);
}
