// Stand-in for xinput1_4.dll, so that tests under Wine (which never sees a pad here) can press a
// pad's buttons. Pad 0 is connected, pads 1 to 3 are not. Its buttons are what xinput_pad.txt
// beside the DLL names, read again at every call: any of "A", "B", "X", "Y", "Start", "Back",
// "Up", "Down" (the d-pad), separated by blanks, and "LY=N" for the left stick's y; no file or
// an empty one is no button held and the stick at rest. The packet number moves on whenever the
// buttons change. Tests load it in place of Wine's own with WINEDLLOVERRIDES=xinput1_4=n,b.
#include <windows.h>

#include <xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HMODULE g_self;
WORD g_lastButtons;
SHORT g_lastStickY;
DWORD g_packet;

WORD ButtonsFromFile(SHORT* stickY)
{
    *stickY = 0;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    path[n] = '\0';
    strncat(path, "xinput_pad.txt", MAX_PATH - strlen(path) - 1);
    // A test writes the file whole while no one else may open it: a poll that meets the write
    // finds the buttons as they were, not let go (which would read as a release and a new press).
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION) return 0;
        *stickY = g_lastStickY;
        return g_lastButtons;
    }
    char text[256] = {};
    DWORD got = 0;
    ReadFile(f, text, sizeof text - 1, &got, nullptr);
    CloseHandle(f);
    WORD buttons = 0;
    for (char* word = strtok(text, " \t\r\n"); word; word = strtok(nullptr, " \t\r\n")) {
        if (!strcmp(word, "A")) buttons |= XINPUT_GAMEPAD_A;
        else if (!strcmp(word, "B")) buttons |= XINPUT_GAMEPAD_B;
        else if (!strcmp(word, "Start")) buttons |= XINPUT_GAMEPAD_START;
        else if (!strcmp(word, "X")) buttons |= XINPUT_GAMEPAD_X;
        else if (!strcmp(word, "Y")) buttons |= XINPUT_GAMEPAD_Y;
        else if (!strcmp(word, "Back")) buttons |= XINPUT_GAMEPAD_BACK;
        else if (!strcmp(word, "Up")) buttons |= XINPUT_GAMEPAD_DPAD_UP;
        else if (!strcmp(word, "Down")) buttons |= XINPUT_GAMEPAD_DPAD_DOWN;
        else if (!strncmp(word, "LY=", 3)) *stickY = static_cast<SHORT>(atoi(word + 3));
    }
    return buttons;
}

}  // namespace

extern "C" DWORD WINAPI XInputGetState(DWORD user, XINPUT_STATE* state)
{
    if (user != 0) return ERROR_DEVICE_NOT_CONNECTED;
    if (!state) return ERROR_BAD_ARGUMENTS;
    SHORT stickY = 0;
    const WORD buttons = ButtonsFromFile(&stickY);
    if (buttons != g_lastButtons || stickY != g_lastStickY) g_lastButtons = buttons, g_lastStickY = stickY, ++g_packet;
    memset(state, 0, sizeof *state);
    state->dwPacketNumber = g_packet;
    state->Gamepad.wButtons = buttons;
    state->Gamepad.sThumbLY = stickY;
    return ERROR_SUCCESS;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_self = self;
    return TRUE;
}
