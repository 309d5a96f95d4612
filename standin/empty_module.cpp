// A module that does nothing but be loaded under its name: other code recognises it by that
// name alone.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
