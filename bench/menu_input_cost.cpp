// What the menu keyboard filter adds to the game's keyboard read, per GetDeviceData call on
// Wine's DirectInput 8 keyboard (an empty buffer, as most frames find it), each as a ratio
// against the method the filter saved, called directly in the same run:
//  - repair only (the menu closed): the saved method, then the key tracking of what it gave;
//  - an empty peek with repair only (the repair looks at most every 100 ms, so mostly skipped);
//  - filtering (the menu open): the buffer drained in batches of 16, nothing queued to hand over.
// Needs a display (Xvfb under Wine). Run on demand; it fails nothing.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "ui/menu_input.h"
#include "ui/own_windows.h"

namespace {

using GetDataFn = HRESULT(__stdcall*)(IDirectInputDevice8A*, DWORD, DIDEVICEOBJECTDATA*, DWORD*, DWORD);

template <class Fn>
double NanosPerCall(Fn fn, int calls)
{
    Runs runs;
    for (int r = 0; r < 7; ++r) {
        const double start = Now();
        for (int i = 0; i < calls; ++i) fn();
        runs.Add((Now() - start) * 1e9 / calls);
    }
    return runs.least;
}

}  // namespace

int main()
{
    LoadSettings();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "bench_game";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "bench_game", "game", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                             wc.hInstance, nullptr);
    IDirectInput8A* input = nullptr;
    IDirectInputDevice8A* kb = nullptr;
    if (!w || FAILED(DirectInput8Create(wc.hInstance, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&input), nullptr)) ||
        FAILED(input->CreateDevice(GUID_SysKeyboard, &kb, nullptr))) {
        printf("no DirectInput 8 keyboard: no display?\n");
        return 0;
    }
    kb->SetDataFormat(&c_dfDIKeyboard);
    kb->SetCooperativeLevel(w, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    DIPROPDWORD size{};
    size.diph.dwSize = sizeof size;
    size.diph.dwHeaderSize = sizeof size.diph;
    size.diph.dwHow = DIPH_DEVICE;
    size.dwData = 32;
    kb->SetProperty(DIPROP_BUFFERSIZE, &size.diph);
    kb->Acquire();
    const auto saved = reinterpret_cast<GetDataFn>((*reinterpret_cast<void***>(kb))[10]);
    if (!InstallMenuInput()) {
        printf("the filter did not install\n");
        return 0;
    }
    DIDEVICEOBJECTDATA records[32];
    DWORD count = 0;
    const auto call = [&](auto fn, DWORD flags) {
        return [&, fn, flags] {
            count = 32;
            fn(kb, sizeof records[0], records, &count, flags);
        };
    };
    constexpr int kCalls = 20000;
    const double base = NanosPerCall(call(saved, 0), kCalls);
    const double basePeek = NanosPerCall(call(saved, DIGDD_PEEK), kCalls);
    const double repair = NanosPerCall(call(MenuInputDetour, 0), kCalls);
    const double repairPeek = NanosPerCall(call(MenuInputDetour, DIGDD_PEEK), kCalls);
    SetMenuOpenFlag(true);
    const double filtering = NanosPerCall(call(MenuInputDetour, 0), kCalls);
    SetMenuOpenFlag(false);
    printf("saved GetDeviceData, read:          %8.0f ns\n", base);
    printf("  detour, repair only:              %8.0f ns  (%.2fx)\n", repair, repair / base);
    printf("  detour, filtering (menu open):    %8.0f ns  (%.2fx)\n", filtering, filtering / base);
    printf("saved GetDeviceData, empty peek:    %8.0f ns\n", basePeek);
    printf("  detour, repair only:              %8.0f ns  (%.2fx)\n", repairPeek, repairPeek / basePeek);
    kb->Unacquire();
    kb->Release();
    input->Release();
    return 0;
}
