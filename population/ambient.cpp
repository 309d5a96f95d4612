// The ambient characters: the two host script handlers validated at install (executable memory,
// their opening bytes), called under a guard with the interpreter's (argc, argv), and the
// per-level steps of ambient_core over the host's answers.
#include "population/ambient.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "population/ambient_core.h"
#include "population/characters.h"
#include "world/levelload.h"

namespace {

// ---- the host's script handlers, cdecl (argc, argv), argv[0] the command's own name
constexpr uintptr_t kAddAmbientCharacter = 0x453AC0;
// The comparison ends at the mov's opcode and leaves out the address operand behind it.
const uint8_t kAddAmbientCharacterBytes[7] = {0x81, 0xEC, 0x08, 0x01, 0x00, 0x00, 0xA1};  // sub esp, 108h; mov eax, [..]
constexpr uintptr_t kAddAmbientNpcWaypoint = 0x453CE0;
const uint8_t kAddAmbientNpcWaypointBytes[10] = {0x8B, 0x44, 0x24, 0x08, 0x8B,
                                                 0x48, 0x08, 0x8B, 0x50, 0x04};  // the name and the locator
// The PedestrianManager (pointer at 0x6C8464) and its running byte.
constexpr uintptr_t kPedestrianManagerAt = 0x6C8464;
constexpr uint32_t kPedManagerRunning = 0x23A0;

// Size of each argument buffer, terminator included, so an argument is cut at 127 characters.
constexpr size_t kArgBytes = 128;

// `ready` turns true only after InstallAmbient has passed its checks on both handlers; `rules` is
// the state TickAmbientRules carries from frame to frame.
struct State {
    bool ready = false;
    AmbientState rules;
};
State g;

bool Executable(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &m, sizeof m) != sizeof m) return false;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // PAGE_GUARD is a modifier bit set beside the access value, so it needs its own test: touching
    // such a page raises an exception.
    return m.State == MEM_COMMIT && (m.Protect & exec) != 0 && (m.Protect & PAGE_GUARD) == 0;
}

// Packs a handler's address and arguments behind the single context pointer that GuardedCall hands
// to RunHandler.
struct HandlerCall {
    uintptr_t handler;
    int32_t argc;
    char* argv[4];
};

void RunHandler(void* context)
{
    auto* c = static_cast<HandlerCall*>(context);
    using Handler = void(__cdecl*)(int32_t, char**);
    reinterpret_cast<Handler>(c->handler)(c->argc, c->argv);
}

void CopyArg(char* to, const char* from)
{
    // strncpy writes no terminator when the source fills the count, hence the zero stored in the
    // last byte afterwards. A null argument becomes an empty string.
    strncpy(to, from ? from : "", kArgBytes - 1);
    to[kArgBytes - 1] = 0;
}

// The handler called with the command's name and two or three arguments, in four 128-byte
// buffers of our own; false (with its line) when it faulted.
bool CallScriptHandler(uintptr_t handler, const char* command, const char* first, const char* second, const char* third)
{
    // The one static set is overwritten by each call, so calls must not nest or come from two
    // threads. Being static, the strings' addresses stay valid after the handler returns.
    static char buffers[4][kArgBytes];
    CopyArg(buffers[0], command);
    CopyArg(buffers[1], first);
    CopyArg(buffers[2], second);
    CopyArg(buffers[3], third);
    // argc counts the command's name: a null `third` gives 3, as for waypoints, while a fourth
    // argument such as "0" gives 4. argv[3] points to an empty string in the first case.
    HandlerCall call{handler, third ? 4 : 3, {buffers[0], buffers[1], buffers[2], buffers[3]}};
    if (GuardedCall(RunHandler, &call)) return true;
    Log("[ambient] FAULT inside %s(\"%s\",\"%s\") - placement abandoned.", command, first ? first : "", second ? second : "");
    return false;
}

int32_t HostLevel(void*)
{
    return GetCurrentLevel();
}
bool HostManagerRunning(void*)
{
    return IsPedManagerRunning();
}
int HostLoadSlots(void*)
{
    return CountUsedCharacterLoadSlots();
}
bool HostModelLoaded(void*, const char* model)
{
    return IsCharacterModelLoaded(model);
}
bool HostPlace(void*, const char* character, const char* locator, const char* fourth)
{
    return CallScriptHandler(kAddAmbientCharacter, "AddAmbientCharacter", character, locator, fourth);
}
bool HostWaypoint(void*, const char* character, const char* locator)
{
    return CallScriptHandler(kAddAmbientNpcWaypoint, "AddAmbientNPCWaypoint", character, locator, nullptr);
}
void HostLog(void*, const char* line)
{
    // The finished line goes through "%s" so that a percent sign in it is not taken as a format.
    Log("%s", line);
}
// Filled by position, so the order must follow AmbientHost's fields. The leading null is the
// context, which the adapters ignore.
const AmbientHost kHost = {nullptr,  HostLevel, HostManagerRunning, HostLoadSlots, HostModelLoaded,
                           HostPlace, HostWaypoint, HostLog};

bool On()
{
    // Asked at each use rather than cached, so the tick and the name query go by the setting's
    // present value.
    return GetSettings()->debug_ambient_extra > 0;
}

}  // namespace

void InstallAmbient()
{
    if (!On()) return;
    // Page protection is checked before the opening bytes are compared, and one failed check on
    // either handler leaves `ready` false, so neither is called.
    if (!Executable(kAddAmbientCharacter) || !Executable(kAddAmbientNpcWaypoint)) {
        Log("[ambient] handler addresses are not executable; disabled.");
        return;
    }
    if (!BytesEqual(kAddAmbientCharacter, kAddAmbientCharacterBytes, sizeof kAddAmbientCharacterBytes)) {
        Log("[ambient] AddAmbientCharacter @%08X does not match its expected prologue; disabled.",
            static_cast<unsigned>(kAddAmbientCharacter));
        return;
    }
    if (!BytesEqual(kAddAmbientNpcWaypoint, kAddAmbientNpcWaypointBytes, sizeof kAddAmbientNpcWaypointBytes)) {
        Log("[ambient] AddAmbientNPCWaypoint @%08X does not match its expected prologue; disabled.",
            static_cast<unsigned>(kAddAmbientNpcWaypoint));
        return;
    }
    g.ready = true;
    Log("[ambient] ready: %d placement(s) defined, handlers validated at %08X / %08X.", kAmbientPlacementCount,
        static_cast<unsigned>(kAddAmbientCharacter), static_cast<unsigned>(kAddAmbientNpcWaypoint));
}

void TickAmbient()
{
    if (!g.ready || !On()) return;
    // The rules only subtract tick values in 32 bits, so the wrap of GetTickCount after about 49.7
    // days does no harm.
    TickAmbientRules(g.rules, kHost, GetTickCount());
}

void ReportAmbient()
{
    // Tests `ready` alone, so the session's counts are still reported if the setting has since
    // gone to 0.
    if (!g.ready) return;
    Log("[ambient] %d call(s) made, %d confirmed failure(s) this session.", g.rules.processCalls, g.rules.failures);
}

bool IsAmbientPlacedCharacter(const char* name)
{
    return g.ready && On() && IsAmbientPlacedName(g.rules, name);
}

bool IsPedManagerRunning()
{
    const uint32_t m = SafeReadDword(kPedestrianManagerAt);
    // Windows keeps the lowest 64 KB of the address space out of use, so a smaller value, null
    // included, cannot be a manager.
    if (m < 0x10000) return false;
    uint8_t running = 0;
    // A failed read counts as not running, which makes the placement wait.
    return SafeRead(m + kPedManagerRunning, &running, 1) && running != 0;
}
