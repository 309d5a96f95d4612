#include "gameplay/cars.h"

#include <windows.h>

#include "core/outside.h"

bool IsModelsModEnabled()
{
    return QueryModelsModRegistry();
}

bool QueryModelsModRegistry()
{
    // Without the launcher the list of enabled mods means nothing: it may be left over from a
    // run through the launcher, and the mod's files are applied only by it.
    if (!GetModuleHandleA(outside::kHacksModule)) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Only the value's presence counts: its type and data are the launcher's affair.
    const LONG found = RegQueryValueExA(key, outside::kModelsModValue, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}
