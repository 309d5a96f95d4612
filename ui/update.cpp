// The update check's Windows side: the updater's process, its private result file, the
// settings read at use, and the host's GameFlow state. The rules are in update_core.
#include "ui/update.h"

#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/notices.h"
#include "ui/notices_core.h"
#include "ui/update_core.h"

namespace {

constexpr char kUpdaterName[] = "Veltra Updater.exe";
constexpr size_t kCommandLineSize = 780;
// The host's GameFlow object and its state number.
constexpr uintptr_t kGameFlowPointer = 0x6C9014;
constexpr uint32_t kGameFlowStateOffset = 8;

// Touched by the host's main thread (start-up, launcher timer) and later by the service
// thread, never both at once.
struct UpdateCheck {
    int state;
    HANDLE process;
    char resultPath[MAX_PATH];
    char version[32];
    char notes[256];
    bool promptSkipped;
    bool noticeShown;
    FrontEndClock frontEnd;
};
UpdateCheck g_check;

char g_installed[kVersionOverrideSize];

bool UpdaterPath(char (&path)[MAX_PATH])
{
    return BuildDataPath(path, sizeof path, kUpdaterName) >= 0 && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A result file of its own for this check, made empty in the temporary folder under a name no
// other file has: nothing left behind or planted under a fixed name is ever read as the answer.
bool MakeResultFile(char (&path)[MAX_PATH])
{
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return false;
    const DWORD seed = GetTickCount();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        if (FormatString(path, sizeof path, "%sveltra_update_%lX_%lX_%u.txt", temp, GetCurrentProcessId(), seed, attempt) < 0)
            return false;
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    path[0] = '\0';
    return false;
}

void DropResultFile()
{
    if (g_check.resultPath[0]) DeleteFileA(g_check.resultPath);
    g_check.resultPath[0] = '\0';
}

void ReadResultFile()
{
    HANDLE f = CreateFileA(g_check.resultPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DropResultFile();
        return;
    }
    UpdateResultReader reader;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) reader.Feed(buffer, got);
    reader.Finish();
    CloseHandle(f);
    DropResultFile();
    const UpdateResult& r = reader.Result();
    CopyNoticeText(g_check.version, sizeof g_check.version, r.version);
    CopyNoticeText(g_check.notes, sizeof g_check.notes, r.notes);
    g_check.state = UpdateStateOf(r);
}

bool IsProcessRunning(DWORD pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Another user's process cannot be opened, but is running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// A check's result file is named for the process that made it. One whose process has ended was
// left by a session that ended before its updater did (the player quit at the launcher, say):
// nobody reads it. Once a process, before its own check makes a file, so a file under this
// process's own id is an ended one's whose id came back.
void DropLeftResultFiles()
{
    static bool done;
    if (done) return;
    done = true;
    char temp[MAX_PATH], pattern[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp || FormatString(pattern, sizeof pattern, "%sveltra_update_*.txt", temp) < 0) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    constexpr size_t kPrefix = sizeof "veltra_update_" - 1;
    do {
        const char* id = found.cFileName + kPrefix;
        char* end = nullptr;
        const unsigned long pid = strtoul(id, &end, 16);
        if (end == id || *end != '_' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (pid != GetCurrentProcessId() && IsProcessRunning(pid)) continue;
        char path[MAX_PATH];
        if (FormatString(path, sizeof path, "%s%s", temp, found.cFileName) >= 0) DeleteFileA(path);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// A check the launcher no longer waits for: its file goes when its updater ends. One per process.
struct LeftCheck {
    HANDLE process;
    HANDLE wait;
    char resultPath[MAX_PATH];
};
LeftCheck g_left;

VOID CALLBACK DropLeftResultFile(PVOID, BOOLEAN)
{
    DeleteFileA(g_left.resultPath);
}

void StartCheck(bool background)
{
    DropLeftResultFiles();
    if (background && !IsUpdateCheckOn()) return;
    if (g_check.process || g_check.state != kUpdateNone) return;
    char path[MAX_PATH];
    if (!IsUpdateCheckOn() || !MakeResultFile(path)) {
        g_check.state = kUpdateFailed;
    } else {
        memcpy(g_check.resultPath, path, sizeof path);
        char have[64], out[MAX_PATH + 8];
        const bool built = FormatString(have, sizeof have, "/HAVE=%s", GetInstalledVersion()) >= 0 &&
                           FormatString(out, sizeof out, "/OUT=%s", path) >= 0;
        const char* arguments[] = {"/CHECK", have, out};
        if (!built || !LaunchUpdater(arguments, 3, true, &g_check.process)) {
            g_check.state = kUpdateFailed;
            DropResultFile();
        }
    }
    if (background) g_check.promptSkipped = true;
}

}  // namespace

const char* GetInstalledVersion()
{
    char have[kVersionOverrideSize];
    ReadSettingText("debug", "update_test_have", "", have, sizeof have);
    CutTextValue(have, TextCut::AtBlank);
    if (!have[0]) return kInstalledVersion;
    if (!IsVersionText(have)) {
        Log("[update] [debug] update_test_have \"%s\" is not a version (letters, digits, '.', '-' and '+' only) - "
            "the installed %s is used.",
            have, kInstalledVersion);
        return kInstalledVersion;
    }
    memcpy(g_installed, have, sizeof have);
    return g_installed;
}

bool LaunchUpdater(const char* const* arguments, int count, bool hidden, HANDLE* process)
{
    char path[MAX_PATH];
    if (!UpdaterPath(path)) return false;
    char command[kCommandLineSize];
    if (FormatString(command, sizeof command, "\"%s\"", path) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (!AppendQuotedArgument(command, sizeof command, arguments[i])) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    DWORD flags = 0;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        flags = CREATE_NO_WINDOW;
    }
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(path, command, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &started)) return false;
    CloseHandle(started.hThread);
    if (process) *process = started.hProcess;
    else CloseHandle(started.hProcess);
    return true;
}

bool IsUpdaterInstalled()
{
    char path[MAX_PATH];
    return UpdaterPath(path);
}

bool IsUpdateCheckOn()
{
    return ReadSettingInt("launch", "update_check", 1) != 0;
}

int SetUpdateCheckOn(bool on)
{
    return WriteSetting("launch", "update_check", on ? "1" : "0");
}

void StartBackgroundUpdateCheck()
{
    StartCheck(true);
}

void StartLauncherUpdateCheck()
{
    StartCheck(false);
}

void EndLauncherUpdateCheck()
{
    if (!g_check.process) return;
    if (WaitForSingleObject(g_check.process, 0) == WAIT_OBJECT_0) {
        CloseHandle(g_check.process);
        DropResultFile();
    } else {
        g_left.process = g_check.process;
        memcpy(g_left.resultPath, g_check.resultPath, sizeof g_left.resultPath);
        g_check.resultPath[0] = '\0';
        // The process handle and the wait stay for the rest of the process: one check a process.
        if (!RegisterWaitForSingleObject(&g_left.wait, g_left.process, DropLeftResultFile, nullptr, INFINITE,
                                         WT_EXECUTEONLYONCE))
            DeleteFileA(g_left.resultPath);
    }
    g_check.process = nullptr;
    g_check.state = kUpdateFailed;
}

int PollUpdateCheck(char* version, size_t versionSize, char* notes, size_t notesSize)
{
    // Only an updater that has ended is read: nothing waits for one that has not.
    if (g_check.process && WaitForSingleObject(g_check.process, 0) == WAIT_OBJECT_0) {
        CloseHandle(g_check.process);
        g_check.process = nullptr;
        g_check.state = kUpdateFailed;
        ReadResultFile();
    }
    if (g_check.state != kUpdateNewer) return g_check.state;
    if (version) CopyNoticeText(version, versionSize, g_check.version);
    if (notes) CopyNoticeText(notes, notesSize, g_check.notes);
    return kUpdateNewer;
}

void PollUpdateNotice()
{
    if (!g_check.promptSkipped || g_check.noticeShown) return;
    char version[32];
    const int state = PollUpdateCheck(version, sizeof version, nullptr, 0);
    if (state == kUpdateNone) return;
    if (state != kUpdateNewer) {
        g_check.promptSkipped = false;
        return;
    }
    if (!FrontEndHeld(g_check.frontEnd, GetGameFlowState(), GetTickCount64())) return;
    char text[96];
    FormatString(text, sizeof text, "Version %s - Mod menu > Check for Updates", version);
    ShowToast("Update Available", text, 0);
    g_check.noticeShown = true;
    Log("[update] version %s is available - notice shown on the main menu (the start-up prompt was skipped).", version);
}

bool RunUpdaterVisible()
{
    char have[64];
    if (FormatString(have, sizeof have, "/HAVE=%s", GetInstalledVersion()) < 0) return false;
    const char* arguments[] = {have};
    return LaunchUpdater(arguments, 1, false, nullptr);
}

int32_t GetGameFlowState()
{
    const uintptr_t flow = SafeReadPtr(kGameFlowPointer);
    uint32_t state = 0;
    if (!flow || !TryReadDword(flow + kGameFlowStateOffset, &state)) return -1;
    return static_cast<int32_t>(state);
}
