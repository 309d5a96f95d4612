// The menu keyboard filter (see the header): the install into the DirectInput 8 keyboard's
// method tables and the detour, a thin shell over menu_input_core.
#define DIRECTINPUT_VERSION 0x0800
#include "ui/menu_input.h"

#include <dinput.h>

#include <cstring>

#include "core/log.h"
#include "core/settings.h"
#include "ui/menu_input_core.h"
#include "ui/notices.h"
#include "ui/own_windows.h"

namespace {

using GetDeviceDataFn = HRESULT(__stdcall*)(void* device, DWORD size, void* records, DWORD* count, DWORD flags);
using CreateFn = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);

// The method table's slot of GetDeviceData (IDirectInputDevice8A and W alike).
constexpr int kGetDeviceDataSlot = 10;

// The interfaces and the device asked for, spelled out so that no GUID library is linked.
constexpr GUID kIidDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
constexpr GUID kIidDirectInput8W = {0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
constexpr GUID kSysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// One patched method-table entry: where it sits and the function that stood there before.
// MenuInputPatchSlot only appends, so an index below g_slotCount keeps its meaning for the rest of
// the run.
struct PatchedSlot {
    void** slot;
    void* saved;
};
constexpr int kSlots = 4;
PatchedSlot g_slots[kSlots];
int g_slotCount;

MenuInputState g_state;

void LogLine(const char* line)
{
    Log("%s", line);
}

// Calls the original through the saved entry, never through the device's own method table: that
// slot now holds the detour, and the call would come straight back into MenuInputRead.
int32_t CallSaved(const MenuInputDevice& d, uint32_t size, void* records, uint32_t* count, uint32_t flags)
{
    return reinterpret_cast<GetDeviceDataFn>(d.entry)(d.device, size, records, reinterpret_cast<DWORD*>(count), flags);
}

bool Caps(const MenuInputDevice& d, uint32_t* type, uint32_t* objects)
{
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    if (FAILED(static_cast<IDirectInputDevice8A*>(d.device)->GetCapabilities(&caps))) return false;
    *type = caps.dwDevType;
    *objects = caps.dwAxes + caps.dwButtons + caps.dwPOVs;
    return true;
}

// GetDeviceState accepts only the size of the device's current data format, so a failure here is
// also how MenuInputProbeStateSize learns that it tried the wrong size.
bool State(const MenuInputDevice& d, uint32_t size, void* buffer)
{
    return SUCCEEDED(static_cast<IDirectInputDevice8A*>(d.device)->GetDeviceState(size, buffer));
}

// The pointer does not show whether the device is the ANSI or the wide one. The ANSI structure is
// tried first; the wide one, with its different dwSize, follows when that call fails.
bool Name(const MenuInputDevice& d, uint32_t offset, char* out, size_t size)
{
    DIDEVICEOBJECTINSTANCEA a{};
    a.dwSize = sizeof a;
    if (SUCCEEDED(static_cast<IDirectInputDevice8A*>(d.device)->GetObjectInfo(&a, offset, DIPH_BYOFFSET))) {
        lstrcpynA(out, a.tszName, static_cast<int>(size));
        return true;
    }
    DIDEVICEOBJECTINSTANCEW w{};
    w.dwSize = sizeof w;
    if (FAILED(static_cast<IDirectInputDevice8W*>(d.device)->GetObjectInfo(&w, offset, DIPH_BYOFFSET))) return false;
    // A name that does not fit makes this return 0, and the caller then falls back to the object's
    // number.
    return WideCharToMultiByte(CP_ACP, 0, w.tszName, -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

// The entry saved for the device's method-table slot; the first one when none matches.
void* SavedEntry(void* device)
{
    // A COM object begins with the pointer to its method table, so devices of one class give the
    // same slot address and find the same saved entry.
    void** slot = *static_cast<void***>(device) + kGetDeviceDataSlot;
    for (int i = 0; i < g_slotCount; ++i)
        if (g_slots[i].slot == slot) return g_slots[i].saved;
    return g_slotCount ? g_slots[0].saved : nullptr;
}

MenuInputDevice Device(void* device)
{
    return {device, SavedEntry(device), CallSaved, Caps, State, Name};
}

// One tick serves twice: it paces the repair attempts and becomes the time stamp of the releases
// they queue.
MenuInputMoment Now()
{
    const uint32_t ms = GetTickCount();
    return {IsMenuOpen() || IsNoticeUp(), ms, ms};
}

// One interface's keyboard: its method table's slot patched (or found patched).
bool PatchKeyboardOf(CreateFn create, const GUID& iid)
{
    IDirectInput8A* input = nullptr;
    if (FAILED(create(GetModuleHandleA(nullptr), 0x0800, iid, reinterpret_cast<void**>(&input), nullptr)) || !input)
        return false;
    IDirectInputDevice8A* keyboard = nullptr;
    bool done = false;
    // A short-lived keyboard is enough: devices of one class share their method table, so the
    // patch also reaches the keyboard the game uses.
    if (SUCCEEDED(input->CreateDevice(kSysKeyboard, &keyboard, nullptr)) && keyboard) {
        done = MenuInputPatchSlot(*reinterpret_cast<void***>(keyboard) + kGetDeviceDataSlot);
        keyboard->Release();
    }
    input->Release();
    return done;
}

}  // namespace

bool MenuInputPatchSlot(void** slot)
{
    g_state.log = LogLine;
    for (int i = 0; i < g_slotCount; ++i)
        if (g_slots[i].slot == slot) return true;
    // The detour is in place without a record here. Recording it now would save the detour as its
    // own original, and CallSaved would then call itself without end.
    if (*slot == reinterpret_cast<void*>(MenuInputDetour)) return true;
    // Refused before anything is written, so no table gets the detour without its original being
    // kept.
    if (g_slotCount >= kSlots) return false;
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    // Recorded before the detour goes in: a read on another thread finds its entry at once.
    g_slots[g_slotCount] = {slot, *slot};
    g_slotCount += 1;
    // One interlocked 32-bit write: a thread calling through the slot meanwhile gets either the
    // old function or the detour, never a mix. The LONG casts tie this to a 32-bit build.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(slot), reinterpret_cast<LONG>(MenuInputDetour));
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof *slot, old, &ignored);
    g_state.installed = true;
    return true;
}

bool InstallMenuInput()
{
    const Settings* s = GetSettings();
    // The repair switch is read once, here, while the detour reads the blocking switch again at
    // each call, so only the latter follows a change of the settings during the run.
    g_state.repairOn = s->hotkeys_release_lost_keys != 0;
    g_state.blocksGame = s->hotkeys_menu_blocks_game != 0;
    g_state.log = LogLine;
    // The library reference is not given back, so the module stays loaded after the short-lived
    // keyboards are released.
    HMODULE dinput = LoadLibraryA("dinput8.dll");
    const auto create = dinput ? reinterpret_cast<CreateFn>(GetProcAddress(dinput, "DirectInput8Create")) : nullptr;
    if (!create) {
        Log("[menuinput] dinput8.dll / DirectInput8Create not found - not installed.");
        return false;
    }
    bool any = PatchKeyboardOf(create, kIidDirectInput8A);
    // The call stands left of the || so that the wide table is patched even when the ANSI one
    // already succeeded; one success is enough for the install to count.
    any = PatchKeyboardOf(create, kIidDirectInput8W) || any;
    g_state.installed = any;
    Log("[menuinput] %s: GetDeviceData patched in %d DirectInput 8 device vtable(s). Menu keeps keys from the game: %s "
        "([hotkeys] menu_blocks_game); lost key releases repaired: %s ([hotkeys] release_lost_keys).",
        any ? "installed" : "FAILED", g_slotCount, g_state.blocksGame ? "on" : "off", g_state.repairOn ? "on" : "off");
    return any;
}

HRESULT __stdcall MenuInputDetour(IDirectInputDevice8A* device, DWORD size, DIDEVICEOBJECTDATA* records, DWORD* count,
                                  DWORD flags)
{
    const MenuInputDevice d = Device(device);
    if (!d.entry) return DIERR_NOTINITIALIZED;
    g_state.blocksGame = GetSettings()->hotkeys_menu_blocks_game != 0;
    static_assert(sizeof(DWORD) == sizeof(uint32_t));
    return MenuInputRead(g_state, d, Now(), size, records, reinterpret_cast<uint32_t*>(count), flags);
}

bool MenuInputOwnsEscape()
{
    return g_state.installed && GetSettings()->hotkeys_menu_blocks_game != 0 && IsMenuOpen();
}

void MenuInputTrackKeys(const DIDEVICEOBJECTDATA* records, DWORD count, DWORD size)
{
    MenuInputTrackKeysIn(g_state, records, count, size);
}

bool MenuInputReleaseLostKeys(IDirectInputDevice8A* device, DWORD size)
{
    return MenuInputReleaseLostKeysIn(g_state, Device(device), Now(), size);
}
