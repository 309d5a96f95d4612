#pragma once
// A game folder with the Direct3D layer of ours (standin/d3dlayer): d3d8.dll and d3d9.dll beside
// the stand-in host, whose Direct3D methods all begin with the hot-patch prologue, as Windows'
// own do, and hand every call on to Wine's.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "win_harness.h"

namespace d3dlayer {

// Copies the layer's two libraries into the folder.
inline bool AddTo(const harness::GameDir& dir)
{
    return dir.CopyIn("d3dlayer\\d3d8.dll", "d3d8.dll") && dir.CopyIn("d3dlayer\\d3d9.dll", "d3d9.dll");
}

// Runs the folder's host as GameDir::RunHost does, with d3d8.dll and d3d9.dll taken from the
// game folder before Wine's own. Wine takes a library's load order from the environment its
// server was started with (a process cannot hand a changed one to its children) or from the
// registry per program name; so the host runs under a name of its own for this one run, and
// the override is keyed to that name and removed again afterwards.
inline harness::RunResult RunHost(const harness::GameDir& dir, const std::string& args, unsigned timeoutMs)
{
    static std::atomic<unsigned> counter{0};
    char name[64];
    snprintf(name, sizeof name, "Quorbell-layer-%lu-%u.exe", GetCurrentProcessId(), counter++);
    harness::RunResult r;
    if (!CopyFileA(dir.File("Quorbell.exe").c_str(), dir.File(name).c_str(), FALSE)) return r;
    const std::string app = std::string("Software\\Wine\\AppDefaults\\") + name;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (app + "\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return r;
    static const char kOrder[] = "native,builtin";
    bool set = true;
    for (const char* library : {"d3d8", "d3d9"})
        set = set && RegSetValueExA(key, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof kOrder) ==
                         ERROR_SUCCESS;
    RegCloseKey(key);
    if (set) r = dir.RunProgram(name, args, timeoutMs);
    RegDeleteTreeA(HKEY_CURRENT_USER, app.c_str());
    return r;
}

}  // namespace d3dlayer
