#pragma once
// What the tests under Wine share: the build's output folder, a private game folder per test,
// and running the stand-in host in it.
#include <string>
#include <vector>

namespace harness {

// veltra.ini lines for sessions that are not about the start-up choice: the remembered choice
// of the extension, so that the host is not kept at the launcher.
inline constexpr char kStartWithVeltra[] = "[launch]\nstartup=mod\n";
// The same for sessions that are not about drawing, with the Direct3D hooks off. The host is
// held at its start-up call until the Direct3D set-up is done, but for 5 s at most: on a machine
// loaded far beyond its cores that is not always enough, and under Wine a host that ends while
// another of its threads is still inside that set-up hangs in its teardown (after its end, so
// the test sees it only as a process that never goes).
inline constexpr char kNoDirect3DHooks[] = "[launch]\nstartup=mod\n[gfx]\nd3d_hooks=0\n";

// printf-formatted text, as the DLL's log formats its lines.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether QueryThreadCycleTime answers for the calling thread (Wine has the entry, and it fails).
bool ThreadCyclesAnswer();

// The folder holding the test binary, the DLL and the stand-ins (the cross build's bin/).
std::string BinDir();

std::string ReadFile(const std::string& path, bool* ok = nullptr);
bool WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Removes a folder (given with its trailing backslash) with everything below it.
void RemoveTree(const std::string& dir);
// Copies a folder with everything below it (`to` is made; no trailing backslashes).
bool CopyTree(const std::string& from, const std::string& to);
// The import-table slot through which `module` calls `function` of `dll` (by name; the DLL
// name compared without case), or null.
void** ImportSlot(void* module, const char* dll, const char* function);
// Gives an existing file a last-write time years in the past, as a file left by an earlier
// release has.
void MakeFileOld(const std::string& path);

struct RunResult {
    bool started = false;
    bool timedOut = false;
    unsigned long exitCode = 0;
};

// A host's time limit is a deadline for a hang, never a measure: the limits the tests give are
// what their sessions may take on a machine loaded to three times its cores, and they are held
// this many times longer, so that 40 sessions on 8 cores beside a second suite (five or six
// runnable processes a core) still end theirs. A host that hangs fails all the same, later.
constexpr unsigned kHangDeadlineScale = 4;
unsigned HangDeadlineMs(unsigned timeoutMs);

// A fresh game folder of its own in the temporary directory, removed again at the end of the
// test. By default it holds the stand-in host, our binkw32.dll and the stand-in video library.
class GameDir {
public:
    struct Files {
        const char* host = "Quorbell.exe";
        bool proxy = true;
        bool videoLibrary = true;
    };
    GameDir();
    explicit GameDir(const Files& files);
    ~GameDir();
    GameDir(const GameDir&) = delete;
    GameDir& operator=(const GameDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }
    std::string Read(const std::string& name, bool* ok = nullptr) const { return ReadFile(File(name), ok); }
    bool Write(const std::string& name, const std::string& text) const { return WriteFile(File(name), text); }
    bool Exists(const std::string& name) const { return FileExists(File(name)); }
    // Copies a file of the build's output folder in, under the same or another name.
    bool CopyIn(const std::string& binFile, const std::string& as = "") const;
    // Copies a folder of the build's output folder in, with everything below it, under the
    // same or another relative path (folders on the way are made).
    bool CopyTreeIn(const std::string& binFolder, const std::string& as = "") const;
    // The game's retail car files (scripts\cars\, made by the build from the Hard table).
    bool CopyCarScriptsIn() const { return CopyTreeIn("scripts"); }
    // The companion mod's files where the stand-in launcher applies them from.
    bool CopyModelsModIn() const { return CopyTreeIn("models", "Mods\\Veltra Models"); }

    // Runs the host with the scenario arguments, its working directory the game folder, and
    // waits for it at most `HangDeadlineMs(timeoutMs)` (then ends it). The default is for a
    // session of a few seconds at rest on a machine loaded to three times its cores, where a
    // host whose installs are still going on at its exit waits for them: a host that does not
    // end fails its test all the same, within the test's own time limit.
    RunResult RunHost(const std::string& args, unsigned timeoutMs = 90000) const;
    // The same for another program of the folder (a copy of the host under another name).
    RunResult RunProgram(const std::string& name, const std::string& args, unsigned timeoutMs) const;
    std::string HostRecord() const { return Read("quorbell_record.txt"); }

private:
    std::string path_;
    std::string host_;
};

// The outside mod launcher's keys under HKEY_CURRENT_USER, as a test sets them up. One registry
// serves the whole Wine prefix, so every test that writes these keys runs in a binary whose
// tests hold the ctest resource lock "launcher_registry" (tests/win/CMakeLists.txt): no two
// such tests run at once. The launcher's whole tree is removed when the object is made and
// when it goes.
class LauncherRegistry {
public:
    LauncherRegistry();
    ~LauncherRegistry();
    LauncherRegistry(const LauncherRegistry&) = delete;
    LauncherRegistry& operator=(const LauncherRegistry&) = delete;

    // The enabled-mods key, empty.
    bool WriteEnabledModsKey() const;
    // A value of the enabled-mods key (the key made when missing), of any type and data.
    bool WriteEnabledMod(const char* name, unsigned long type, const void* data, unsigned long size) const;
    bool EnableModelsMod() const;  // "Veltra Models" as the launcher writes it: a string
    // The rebinding mod's button setting (a 32-bit value of its Mod Settings key).
    bool WriteMenuButton(const char* name, unsigned long value) const;
    // A value of the launcher's own key (its "Mods Folders", ...), of any type and data.
    bool WriteLauncherValue(const char* name, unsigned long type, const void* data, unsigned long size) const;
    // A value of the launcher's Frame Limiter settings (the key made when missing), and one read
    // back: false when it is missing; `data` its bytes as stored.
    bool WriteFrameLimiterValue(const char* name, unsigned long type, const void* data, unsigned long size) const;
    bool WriteFrameLimiterKey() const;
    bool ReadFrameLimiterValue(const char* name, unsigned long* type, std::string* data) const;
    // Replaces the enabled-mods key's access list with one that lets nobody read it (it can
    // still be changed back and removed).
    bool DenyReadingEnabledMods() const;
    // The launcher's whole tree, access lists first; true when it is gone.
    bool RemoveAll() const;
};

}  // namespace harness
