// The stand-in's keyboard: with a window and --dinput-keyboard, a DirectInput 8 keyboard of its
// own, as the game reads its keys (the keyboard data format, a 32-record buffer, foreground and
// non-exclusive). Every
// frame it peeks at the buffer and then reads it, both through the device's method table (so a
// detour in that table serves both), re-acquiring the device when it was lost, and acts on what
// it got: the arrows steer, Esc opens its pause screen. The keys themselves come from the
// player's scripted keys (world.cpp).
//   --dinput-keyboard   the game window reads its keys through the keyboard (sessions without it
//                       load no DirectInput, as before)
//   --focus-away N:MS   before frame N another window of the stand-in's own is activated; the
//                       frame's scripted keys then go while it is in front, and the game window
//                       is activated again MS ms after it went away
// Record lines: "dinput ok=%d" once the device is set up, "dinput_key frame=%d key=%02X down=%d
// name=NAME" for every record a read returned (NAME as GetObjectInfo gives it), "steer frame=%d
// key=%02X" and "pause_screen frame=%d" for what a press did, "dinput_acquire frame=%d hr=%08X"
// when the device had to be acquired again, "focus_away frame=%d" and "focus_back frame=%d".
#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

constexpr DWORD kBufferRecords = 32;

IDirectInput8A* g_input;
IDirectInputDevice8A* g_keyboard;
HWND g_game;
HWND g_other;
bool g_wanted;
int g_awayFrame;
DWORD g_awayMs;
DWORD g_awaySince;

void KeyName(DWORD offset, char* out, size_t size)
{
    DIDEVICEOBJECTINSTANCEA info{};
    info.dwSize = sizeof info;
    if (SUCCEEDED(g_keyboard->GetObjectInfo(&info, offset, DIPH_BYOFFSET))) lstrcpynA(out, info.tszName, int(size));
    else lstrcpynA(out, "?", int(size));
    // One word in the record: blanks become underscores.
    for (char* c = out; *c; ++c)
        if (*c == ' ') *c = '_';
}

void Act(int frame, const DIDEVICEOBJECTDATA& r)
{
    if (!(r.dwData & 0x80)) return;
    switch (r.dwOfs) {
    case DIK_UP:
    case DIK_DOWN:
    case DIK_LEFT:
    case DIK_RIGHT: Record("steer frame=%d key=%02X", frame, static_cast<unsigned>(r.dwOfs)); break;
    case DIK_ESCAPE: Record("pause_screen frame=%d", frame); break;
    default: break;
    }
}

}  // namespace

void InputOptions(int argc, char** argv)
{
    // The game imports dinput8.dll: it is loaded before the video library, so the DLL's install
    // finds it loaded rather than loading it on its own thread while this one makes the window.
    // Loaded by name, not imported, so that a system without what it needs still starts.
    LoadLibraryA("dinput8.dll");
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--dinput-keyboard")) g_wanted = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--focus-away") != 0) continue;
        char* end = nullptr;
        g_awayFrame = static_cast<int>(strtol(argv[i + 1], &end, 10));
        if (*end == ':') g_awayMs = static_cast<DWORD>(strtoul(end + 1, nullptr, 10));
    }
}

void InputOpen(HWND__* window)
{
    g_game = window;
    if (!window || !g_wanted) return;
    // Loaded when wanted, not imported: a game folder whose system lacks what dinput8.dll
    // needs still starts, only without the keyboard.
    using CreateFn = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);
    HMODULE dinput = LoadLibraryA("dinput8.dll");
    const auto create = dinput ? reinterpret_cast<CreateFn>(GetProcAddress(dinput, "DirectInput8Create")) : nullptr;
    HRESULT hr = create ? create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                 reinterpret_cast<void**>(&g_input), nullptr)
                        : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = g_input->CreateDevice(GUID_SysKeyboard, &g_keyboard, nullptr);
    if (SUCCEEDED(hr)) hr = g_keyboard->SetDataFormat(&c_dfDIKeyboard);
    if (SUCCEEDED(hr)) hr = g_keyboard->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE);
    if (SUCCEEDED(hr)) {
        DIPROPDWORD size{};
        size.diph.dwSize = sizeof size;
        size.diph.dwHeaderSize = sizeof size.diph;
        size.diph.dwHow = DIPH_DEVICE;
        size.dwData = kBufferRecords;
        hr = g_keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph);
    }
    if (SUCCEEDED(hr)) {
        SetForegroundWindow(window);
        g_keyboard->Acquire();
    } else if (g_keyboard) {
        g_keyboard->Release();
        g_keyboard = nullptr;
    }
    Record("dinput ok=%d hr=%08lX", g_keyboard ? 1 : 0, static_cast<unsigned long>(hr));
    if (g_awayFrame) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "QuorbellStandinOther";
        RegisterClassA(&wc);
        g_other = CreateWindowExA(0, wc.lpszClassName, "Quorbell other", WS_OVERLAPPEDWINDOW, 40, 40, 200, 120, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    }
}

void InputBeforeKeys(int frame)
{
    if (frame != g_awayFrame || !g_other) return;
    ShowWindow(g_other, SW_SHOW);
    SetForegroundWindow(g_other);
    SetActiveWindow(g_other);
    g_awaySince = GetTickCount();
    Record("focus_away frame=%d foreground_other=%d", frame, GetForegroundWindow() == g_other ? 1 : 0);
}

void InputAfterKeys(int frame)
{
    if (frame != g_awayFrame || !g_other) return;
    const DWORD gone = GetTickCount() - g_awaySince;
    if (gone < g_awayMs) Sleep(g_awayMs - gone);
    ShowWindow(g_other, SW_HIDE);
    SetForegroundWindow(g_game);
    SetActiveWindow(g_game);
    Record("focus_back frame=%d foreground_game=%d", frame, GetForegroundWindow() == g_game ? 1 : 0);
}

void InputFrame(int frame)
{
    if (!g_keyboard) return;
    DIDEVICEOBJECTDATA records[kBufferRecords];
    DWORD count = kBufferRecords;
    HRESULT hr = g_keyboard->GetDeviceData(sizeof records[0], records, &count, DIGDD_PEEK);
    if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        const HRESULT again = g_keyboard->Acquire();
        Record("dinput_acquire frame=%d hr=%08lX", frame, static_cast<unsigned long>(again));
        return;
    }
    count = kBufferRecords;
    hr = g_keyboard->GetDeviceData(sizeof records[0], records, &count, 0);
    if (FAILED(hr)) return;
    for (DWORD i = 0; i < count; ++i) {
        char name[64];
        KeyName(records[i].dwOfs, name, sizeof name);
        Record("dinput_key frame=%d key=%02X down=%d name=%s", frame, static_cast<unsigned>(records[i].dwOfs),
               (records[i].dwData & 0x80) ? 1 : 0, name);
        Act(frame, records[i]);
    }
}

void InputEnd()
{
    if (g_keyboard) {
        g_keyboard->Unacquire();
        g_keyboard->Release();
        g_keyboard = nullptr;
    }
    if (g_input) g_input->Release();
    g_input = nullptr;
}
