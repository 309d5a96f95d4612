// The outside mod launcher injects its hook library into the game as it starts; the stand-in
// loads it from the game folder when one is there.
#include <windows.h>

#include <string>

#include "host.h"

void LoadLauncherHooks(const char* folder)
{
    const std::string path = std::string(folder) + "Hacks.dll";
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    HMODULE m = LoadLibraryA(path.c_str());
    Record("launcher name=Hacks.dll module=%08X error=%lu", reinterpret_cast<uint32_t>(m), m ? 0ul : GetLastError());
}
