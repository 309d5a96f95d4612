/*
 * Gives tests throwaway surroundings on Windows or Wine: a private folder filled from the build
 * output, child processes run in it, and the launcher's registry keys under the current user.
 * GameDir's constructor makes the folder and copies binaries in from BinDir; RunProgram starts a
 * program there, waits up to a stretched deadline and, on a hang, prints its state and last log
 * lines before ending it. What the program left behind is read back as files. LauncherRegistry
 * clears the launcher's tree at both ends of its life, and its writers make the keys they need in
 * between. The copy, write and registry helpers report failure by returning false.
 */
#include "win_harness.h"

#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/outside.h"
#include "hang_report.h"

namespace harness {

std::string Text(const char* format, ...)
{
    // Text of more than 1,023 characters is cut there, since vsnprintf keeps the last byte for the
    // terminating zero.
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

std::string BinDir()
{
    // Taken as it stands: callers append file names directly, so the variable's value must end
    // with a separator.
    if (const char* bin = getenv("VELTRA_TEST_BIN")) return bin;
    char path[MAX_PATH];
    // The loop below cuts the path after its last separator and keeps that separator:
    // C:\out\tests.exe gives C:\out\.
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

// `ok` tells a missing or unopenable file from an empty one, as both return an empty string.
std::string ReadFile(const std::string& path, bool* ok)
{
    std::string out;
    // Sharing reads, writes and deletes lets a log be read while a program still has it open for
    // writing.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ok) *ok = f != INVALID_HANDLE_VALUE;
    if (f == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(f);
    return out;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    // CREATE_ALWAYS drops any earlier contents, and a share mode of 0 makes the open fail while
    // another handle holds the file for reading or writing.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
    // A short write counts as a failure too.
    return ok && written == text.size();
}

bool FileExists(const std::string& path)
{
    // A folder counts as existing as well.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFileOld(const std::string& path)
{
    HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    // 1 June 2015, 12:00 UTC. The third field is the day of the week, which SystemTimeToFileTime
    // ignores.
    SYSTEMTIME then{2015, 6, 0, 1, 12, 0, 0, 0};
    FILETIME t;
    if (SystemTimeToFileTime(&then, &t)) SetFileTime(f, nullptr, nullptr, &t);
    CloseHandle(f);
}

void RemoveTree(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    // The trailing backslash matters: without it "x" would become the pattern "x*" and match
    // siblings that merely begin with the same name.
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // Following ".." would carry the removal up into the parent folder.
            if (name == "." || name == "..") continue;
            std::string full = dir + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full + "\\");
            } else {
                // DeleteFileA refuses a read-only file, so its attributes are reset first.
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &fd));
        // Closed before the folder itself is removed, because an open search handle can keep the
        // folder in place.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}


GameDir::GameDir() : GameDir(Files{}) {}

GameDir::GameDir(const Files& files)
{
    // Tells apart the folders one process makes, even within one clock tick; the process id in the
    // name tells apart test processes running at once.
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%sveltra-test-%lu-%u-%lu\\", temp, GetCurrentProcessId(), counter++,
             GetTickCount());
    path_ = name;
    CreateDirectoryA(path_.c_str(), nullptr);
    if (files.host) {
        host_ = "Quorbell.exe";
        CopyIn(files.host, host_);
        // The stand-in's own code, which Quorbell.exe imports (Quorbell_rebased.exe holds it).
        CopyIn("quorbell_standin.dll");
    }
    if (files.proxy) CopyIn("binkw32.dll");
    if (files.videoLibrary) CopyIn("binkw32_orig.dll");
}

GameDir::~GameDir()
{
    // Any value keeps the folders for a look afterwards, "0" included.
    if (!getenv("VELTRA_KEEP_TEST_DIRS")) RemoveTree(path_);
}

bool GameDir::CopyIn(const std::string& binFile, const std::string& as) const
{
    std::string from = BinDir() + binFile;
    std::string to = path_ + (as.empty() ? binFile : as);
    // FALSE lets the copy replace a file already there, so a test can swap one of the default
    // binaries.
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool CopyTree(const std::string& from, const std::string& to)
{
    // The result is not looked at, since the folder may exist already; the copied files then join
    // or replace what it holds.
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        // The copy stands before `&& ok`, so it still runs after an earlier failure: one bad file
        // makes the result false but does not stop the rest.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ok = CopyTree(from + "\\" + name, to + "\\" + name) && ok;
        else ok = CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return ok;
}

// Walks the import table of a module mapped in memory, where the offsets in its headers count from
// the base address. The structures are the 32-bit ones, so the module must be a 32-bit image.
void** ImportSlot(void* module, const char* dll, const char* function)
{
    auto* base = static_cast<uint8_t*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return nullptr;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        // The loader overwrites the FirstThunk table with function addresses, so names can be
        // found only through OriginalFirstThunk; a descriptor without it is passed over.
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || !d->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
        // Both tables run in parallel and end at a zero entry: a match on the third name returns
        // &slots[2].
        for (size_t i = 0; names[i].u1.AddressOfData; ++i) {
            // An import by ordinal holds a number here, not the offset of a name, and must not be
            // followed.
            if (names[i].u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (!strcmp(reinterpret_cast<const char*>(byName->Name), function)) return &slots[i];
        }
    }
    return nullptr;
}

bool GameDir::CopyTreeIn(const std::string& binFolder, const std::string& as) const
{
    // For "Mods\Veltra Models" the loop makes "Mods", and CopyTree makes the last folder itself.
    const std::string relative = as.empty() ? binFolder : as;
    // The folders on the way.
    for (size_t at = relative.find('\\'); at != std::string::npos; at = relative.find('\\', at + 1))
        CreateDirectoryA((path_ + relative.substr(0, at)).c_str(), nullptr);
    return CopyTree(BinDir() + binFolder, path_ + relative);
}

unsigned HangDeadlineMs(unsigned timeoutMs)
{
    // The default 90,000 ms become 360,000. Above 1,073,741,823 the product would overflow, so it
    // stops at 0xFFFFFFFE, one below INFINITE, and the wait always has an end.
    return timeoutMs > 0xFFFFFFFEu / kHangDeadlineScale ? 0xFFFFFFFEu : timeoutMs * kHangDeadlineScale;
}

RunResult GameDir::RunHost(const std::string& args, unsigned timeoutMs) const
{
    return RunProgram(host_, args, timeoutMs);
}

RunResult GameDir::RunProgram(const std::string& name, const std::string& args, unsigned timeoutMs) const
{
    RunResult r;
    std::string exe = path_ + name;
    // The quotes keep a temporary path with spaces together as the program's first argument.
    std::string cmd = "\"" + exe + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // When the start fails, `exitCode` is still 0, so `started` has to be checked before it.
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, path_.c_str(), &si, &pi))
        return r;
    r.started = true;
    const unsigned deadline = HangDeadlineMs(timeoutMs);
    if (WaitForSingleObject(pi.hProcess, deadline) == WAIT_TIMEOUT) {
        r.timedOut = true;
        // Where it stood, before it is ended: a hang seen once under load is read from this.
        std::string what = Text("%s did not end within %u ms; before it is ended:\n", name.c_str(), deadline) +
                           DescribeProcess(pi.dwProcessId) + "  its record's last lines:\n" +
                           LastLines(ReadFile(path_ + "quorbell_record.txt"), 8) + "  veltra.log's last lines:\n" +
                           LastLines(ReadFile(path_ + "veltra.log"), 8);
        fputs(what.c_str(), stdout);
        fflush(stdout);
        TerminateProcess(pi.hProcess, 259);
        // TerminateProcess only sets the end going. This wait lets the process release its files
        // before the folder is removed, and is itself limited to 5 s.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

namespace {

// Opens the key only if it exists, unlike CreateKey, which makes it along with missing parents.
// Both return null on failure and leave closing the handle to the caller.
HKEY OpenEnabledMods(REGSAM access)
{
    HKEY key = nullptr;
    return RegOpenKeyExA(HKEY_CURRENT_USER, outside::kEnabledModsKey, 0, access, &key) == ERROR_SUCCESS ? key : nullptr;
}

HKEY CreateKey(const char* path)
{
    HKEY key = nullptr;
    return RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS
               ? key
               : nullptr;
}

HKEY CreateEnabledMods()
{
    return CreateKey(outside::kEnabledModsKey);
}

// An access list of one entry: everyone may do `rights` and nothing else.
bool SetAccess(HKEY key, DWORD rights)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
    EXPLICIT_ACCESSA entry{};
    entry.grfAccessPermissions = rights;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL acl = nullptr;
    // With no old list to merge, the new one holds this single entry; any right it does not name
    // is refused.
    bool ok = SetEntriesInAclA(1, &entry, nullptr, &acl) == ERROR_SUCCESS;
    if (ok) {
        SECURITY_DESCRIPTOR sd;
        // The descriptor only points at `acl`, so the list may be freed only after
        // RegSetKeySecurity has used it.
        ok = InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) && SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
             RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
        LocalFree(acl);
    }
    FreeSid(everyone);
    return ok;
}

}  // namespace

LauncherRegistry::LauncherRegistry()
{
    // A run that was cut short never reached its destructor, so its keys may still be there.
    RemoveAll();
}

LauncherRegistry::~LauncherRegistry()
{
    RemoveAll();
}

bool LauncherRegistry::WriteEnabledModsKey() const
{
    HKEY key = CreateEnabledMods();
    if (key) RegCloseKey(key);
    return key != nullptr;
}

// `size` counts bytes, and for string types it includes the terminating zero.
bool LauncherRegistry::WriteEnabledMod(const char* name, unsigned long type, const void* data, unsigned long size) const
{
    HKEY key = CreateEnabledMods();
    if (!key) return false;
    const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::EnableModelsMod() const
{
    static const char kOn[] = "1";
    // sizeof counts two bytes, the digit and its terminating zero.
    return WriteEnabledMod(outside::kModelsModValue, REG_SZ, kOn, sizeof kOn);
}

bool LauncherRegistry::WriteMenuButton(const char* name, unsigned long value) const
{
    HKEY key = CreateKey(outside::kRebindableMenuInputsKey);
    if (!key) return false;
    const DWORD v = value;
    const bool ok = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::WriteLauncherValue(const char* name, unsigned long type, const void* data, unsigned long size) const
{
    HKEY key = CreateKey(outside::kLauncherKey);
    if (!key) return false;
    const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::WriteFrameLimiterKey() const
{
    HKEY key = CreateKey(outside::kFrameLimiterKey);
    if (key) RegCloseKey(key);
    return key != nullptr;
}

bool LauncherRegistry::WriteFrameLimiterValue(const char* name, unsigned long type, const void* data, unsigned long size) const
{
    HKEY key = CreateKey(outside::kFrameLimiterKey);
    if (!key) return false;
    const bool ok = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::ReadFrameLimiterValue(const char* name, unsigned long* type, std::string* data) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, outside::kFrameLimiterKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD t = 0, size = 0;
    // The first query asks only for the size, the second fetches that many bytes. A stored string
    // keeps its terminating zero, so "1" comes back as two bytes.
    bool ok = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
        std::string bytes(size, '\0');
        ok = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(&bytes[0]), &size) == ERROR_SUCCESS;
        bytes.resize(size);
        if (type) *type = t;
        if (data) *data = bytes;
    }
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::DenyReadingEnabledMods() const
{
    HKEY key = CreateEnabledMods();
    if (!key) return false;
    // Without the right to query values, reads are refused, and so is CreateKey's request for full
    // access: WriteEnabledMod returns false from here on. WRITE_DAC is what lets RemoveAll restore
    // access.
    const bool ok = SetAccess(key, DELETE | READ_CONTROL | WRITE_DAC);
    RegCloseKey(key);
    return ok;
}

bool LauncherRegistry::RemoveAll() const
{
    // A key nobody may read would stop the removal: give its access back first.
    if (HKEY key = OpenEnabledMods(WRITE_DAC)) {
        SetAccess(key, KEY_ALL_ACCESS);
        RegCloseKey(key);
    }
    const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, outside::kLauncherTreeKey);
    // A tree that was not there counts as removed, so a clean registry gives true.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool ThreadCyclesAnswer()
{
    using Fn = BOOL(WINAPI*)(HANDLE, ULONG64*);
    // Looked up at run time, so a system without the entry gives false here instead of failing to
    // load the test binary.
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryThreadCycleTime")));
    ULONG64 cycles = 0;
    return fn && fn(GetCurrentThread(), &cycles);
}

}  // namespace harness
