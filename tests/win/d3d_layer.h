#pragma once
// A game folder with the Direct3D layer of ours (standin/d3dlayer): d3d8.dll and d3d9.dll beside
// the stand-in host, whose Direct3D methods all begin with the hot-patch prologue, as Windows'
// own do, and hand every call on to Wine's.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace d3dlayer {

// Copies the layer's two libraries into the folder.
inline bool AddTo(const harness::GameDir& dir)
{
    return dir.CopyIn("d3dlayer\\d3d8.dll", "d3d8.dll") && dir.CopyIn("d3dlayer\\d3d9.dll", "d3d9.dll");
}

// The layer's call log (standin/d3dlayer/d3d9_log.cpp): every Direct3D 9 device call, a line
// "call seq=.. tid=.. dev=.. slot=.. method=.. args=.. [block=.. bytes=..] [failed=..]" in
// d3dlayer_log.txt. `fail` ("METHOD:NTH:HR[:COUNT]") makes those calls fail without reaching
// the device; empty for none.
inline bool LogCalls(const harness::GameDir& dir, const std::string& fail = "")
{
    return dir.Write("d3dlayer.ini", "log=1\n" + (fail.empty() ? std::string() : "fail=" + fail + "\n"));
}
// The layer's device calls of one thread per frame, a frame ending at its Present (those after
// the last Present left out).
inline std::vector<std::map<std::string, unsigned>> FramesOf(const std::vector<rec::Event>& calls,
                                                             unsigned long long tid)
{
    std::vector<std::map<std::string, unsigned>> frames(1);
    for (const auto& c : calls) {
        if (c.Num("tid") != tid) continue;
        ++frames.back()[c.Get("method")];
        if (c.Get("method") == "Present") frames.emplace_back();
    }
    frames.pop_back();
    return frames;
}
inline std::vector<rec::Event> Calls(const harness::GameDir& dir)
{
    return rec::WithTag(rec::Parse(dir.Read("d3dlayer_log.txt")), "call");
}

// One value Wine reads for a program of that name: under its key in
// HKEY_CURRENT_USER\Software\Wine\AppDefaults\<program>\ (`key`: "DllOverrides", "Direct3D").
struct AppValue {
    const char* key;
    const char* name;
    DWORD type;
    std::string data;  // the value's bytes as stored
};
inline AppValue AppString(const char* key, const char* name, const char* text)
{
    return {key, name, REG_SZ, std::string(text, strlen(text) + 1)};
}
inline AppValue AppDword(const char* key, const char* name, DWORD value)
{
    return {key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

// Runs the folder's host as GameDir::RunHost does, with Wine's settings `values` for that one
// run. Wine takes a library's load order from the environment its server was started with (a
// process cannot hand a changed one to its children) or from the registry per program name,
// and its Direct3D settings likewise; so the host runs under a name of its own for this one run,
// and the settings are keyed to that name and removed again afterwards.
inline harness::RunResult RunHostAs(const harness::GameDir& dir, const std::string& args, unsigned timeoutMs,
                                    const std::vector<AppValue>& values)
{
    static std::atomic<unsigned> counter{0};
    char name[64];
    snprintf(name, sizeof name, "Quorbell-own-%lu-%u.exe", GetCurrentProcessId(), counter++);
    harness::RunResult r;
    if (!CopyFileA(dir.File("Quorbell.exe").c_str(), dir.File(name).c_str(), FALSE)) return r;
    const std::string app = std::string("Software\\Wine\\AppDefaults\\") + name;
    bool set = true;
    for (const auto& v : values) {
        HKEY key = nullptr;
        set = set && RegCreateKeyExA(HKEY_CURRENT_USER, (app + "\\" + v.key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (!key) continue;
        set = set && RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                    static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    if (set) r = dir.RunProgram(name, args, timeoutMs);
    RegDeleteTreeA(HKEY_CURRENT_USER, app.c_str());
    return r;
}

// Runs the folder's host with d3d8.dll and d3d9.dll taken from the game folder before Wine's
// own.
inline harness::RunResult RunHost(const harness::GameDir& dir, const std::string& args, unsigned timeoutMs)
{
    return RunHostAs(dir, args, timeoutMs,
                     {AppString("DllOverrides", "d3d8", "native,builtin"), AppString("DllOverrides", "d3d9", "native,builtin")});
}

}  // namespace d3dlayer
