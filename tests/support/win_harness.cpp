#include "win_harness.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace harness {

std::string BinDir()
{
    if (const char* bin = getenv("VELTRA_TEST_BIN")) return bin;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

std::string ReadFile(const std::string& path, bool* ok)
{
    std::string out;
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
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == text.size();
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFileOld(const std::string& path)
{
    HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME then{2015, 6, 0, 1, 12, 0, 0, 0};
    FILETIME t;
    if (SystemTimeToFileTime(&then, &t)) SetFileTime(f, nullptr, nullptr, &t);
    CloseHandle(f);
}

namespace {

void RemoveTree(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = dir + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full + "\\");
            } else {
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

GameDir::GameDir() : GameDir(Files{}) {}

GameDir::GameDir(const Files& files)
{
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
    }
    if (files.proxy) CopyIn("binkw32.dll");
    if (files.videoLibrary) CopyIn("binkw32_orig.dll");
}

GameDir::~GameDir()
{
    if (!getenv("VELTRA_KEEP_TEST_DIRS")) RemoveTree(path_);
}

bool GameDir::CopyIn(const std::string& binFile, const std::string& as) const
{
    std::string from = BinDir() + binFile;
    std::string to = path_ + (as.empty() ? binFile : as);
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

RunResult GameDir::RunHost(const std::string& args, unsigned timeoutMs) const
{
    RunResult r;
    std::string exe = path_ + host_;
    std::string cmd = "\"" + exe + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, path_.c_str(), &si, &pi))
        return r;
    r.started = true;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        TerminateProcess(pi.hProcess, 259);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

}  // namespace harness
