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

// Writes the key when the file holds another value; answers whether it wrote. A start without
// a settings file makes none: the pictures read an absent key as the console's own.
bool SyncKey(const char* key, int32_t face)
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return false;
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
    written += SyncKey("pad_accept_button", acceptFace);
    written += SyncKey("pad_back_button", backFace);
    Log("[padprompt] menu Accept = launcher value %d (face button %d), Back = %d (face button %d); Rebindable Menu "
        "Gamepad Inputs %s; %d ini key(s) updated. 0 A, 1 B, 2 X, 3 Y, -1 = another button (that prompt keeps the "
        "console's own picture).",
        static_cast<int>(accept), static_cast<int>(acceptFace), static_cast<int>(back), static_cast<int>(backFace),
        rebinding ? "enabled" : "not enabled (the game's own A / B)", written);
}
