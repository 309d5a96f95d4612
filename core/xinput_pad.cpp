/*
 * Probes the XInput libraries in turn and leaves the chosen one loaded, so that the returned
 * pointer stays callable.
 */
#include "core/xinput_pad.h"

#include <initializer_list>

XInputGetStateFn FindXInputGetState()
{
    for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}) {
        HMODULE m = LoadLibraryA(name);
        if (!m) continue;
        if (auto fn = reinterpret_cast<XInputGetStateFn>(GetProcAddress(m, "XInputGetState"))) return fn;
        FreeLibrary(m);
    }
    return nullptr;
}
