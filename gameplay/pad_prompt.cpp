#include "gameplay/pad_prompt.h"

#include <windows.h>

#include <cstdio>

#include "core/format.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "gameplay/pad_prompt_core.h"

namespace {

// A 32-bit value of the open key; `def` when it is missing or not a DWORD.
int32_t ReadButton(HKEY key, const char* name, int32_t def)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return def;
    return static_cast<int32_t>(value);
}

// Whether the launcher's rebinding mod is on: a string value of that name among its enabled
// mods.
bool RebindingEnabled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    const LONG found = RegQueryValueExA(key, outside::kRebindableMenuInputsValue, nullptr, &type, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS && type == REG_SZ;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether veltra.ini has its [gameplay] section (any case), as the shipped file has. The keys
// join only such a file: a missing, empty or foreign settings file is left as it is (reading
// the settings never changes them), and the pictures read an absent key as the console's own.
bool HasGameplaySection()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    static char text[1 << 20];
    DWORD got = 0;
    const bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr) != 0;
    CloseHandle(file);
    if (!read) return false;
    static const char kSection[] = "[gameplay]";
    for (DWORD i = 0; i + sizeof kSection - 1 <= got; ++i) {
        size_t n = 0;
        while (n < sizeof kSection - 1 && Lower(text[i + n]) == kSection[n]) ++n;
        if (n == sizeof kSection - 1) return true;
    }
    return false;
}

// Writes the key when the file holds another value; answers whether it wrote.
bool SyncKey(const char* key, int32_t face)
{
    if (!PadKeyNeedsWrite(ReadSettingInt("gameplay", key, kPadKeyAbsent), face)) return false;
    char text[16];
    FormatString(text, sizeof text, "%d", static_cast<int>(face));
    return WriteSetting("gameplay", key, text) != 0;
}

}  // namespace

void SyncPadPromptButtons()
{
    if (!GetSettings()->gameplay_prompt_follow_buttons) {
        Log("[padprompt] off ([gameplay] prompt_follow_buttons = 0): each console's own Accept / Back pictures.");
        return;
    }
    int32_t accept = kLauncherButtonA;
    int32_t back = kLauncherButtonB;
    bool rebinding = false;
    if (GetModuleHandleA(outside::kHacksModule) && RebindingEnabled()) {
        rebinding = true;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kRebindableMenuInputsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            accept = ReadButton(key, outside::kButtonSelect, kLauncherButtonA);
            if (accept < 0) accept = ReadButton(key, outside::kButtonSelect2, -1);
            back = ReadButton(key, outside::kButtonBack, kLauncherButtonB);
            if (back < 0) back = ReadButton(key, outside::kButtonBack2, -1);
            RegCloseKey(key);
        }
    }
    const int32_t acceptFace = PadFaceOfLauncherButton(accept);
    const int32_t backFace = PadFaceOfLauncherButton(back);
    int written = 0;
    if (HasGameplaySection()) {
        written += SyncKey("pad_accept_button", acceptFace);
        written += SyncKey("pad_back_button", backFace);
    }
    Log("[padprompt] menu Accept = launcher value %d (face button %d), Back = %d (face button %d); Rebindable Menu "
        "Gamepad Inputs %s; %d ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that prompt keeps the "
        "console's own picture).",
        static_cast<int>(accept), static_cast<int>(acceptFace), static_cast<int>(back), static_cast<int>(backFace),
        rebinding ? "enabled" : "not enabled (the game's own A / B)", written);
}
