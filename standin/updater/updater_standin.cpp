// Stand-in for the updater `Veltra Updater.exe`; it never touches a network. It records how it
// was started in updater_record.txt beside it (each argument as Windows splits the command
// line, the command line itself, whether it was asked to start hidden) and does what
// updater_scenario.txt beside it says, one key a line:
//   write=TEXT    a line TEXT and "\n" into the file named by its /OUT= argument (repeatable)
//   raw=HEX       these bytes, as hex digits, into that file (repeatable; in order with write)
//   delay_ms=N    wait N ms before writing and ending
//   hold_until=F  wait, before writing and ending, until a file F beside it exists (60 s at most)
//   hang=1        never end (after writing)
// With no write or raw line it writes nothing. Record lines: "run pid=.. hidden=.. argc=..",
// "arg i=.. text=..", "cmdline text=..", "wrote path=.. bytes=.. ok=..", "end".
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

void Record(const std::string& line)
{
    const std::string path = OwnFolder() + "updater_record.txt";
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

std::string Narrow(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

struct Scenario {
    std::string bytes;  // what goes into the /OUT file
    bool writes = false;
    unsigned delayMs = 0;
    std::string holdUntil;
    bool hang = false;
};

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

Scenario ReadScenario()
{
    Scenario s;
    FILE* f = fopen((OwnFolder() + "updater_scenario.txt").c_str(), "rb");
    if (!f) return s;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    fclose(f);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("write=", 0) == 0) s.bytes += line.substr(6) + "\n", s.writes = true;
        else if (line.rfind("raw=", 0) == 0) s.bytes += FromHex(line.substr(4)), s.writes = true;
        else if (line.rfind("delay_ms=", 0) == 0) s.delayMs = static_cast<unsigned>(atoi(line.c_str() + 9));
        else if (line.rfind("hang=", 0) == 0) s.hang = atoi(line.c_str() + 5) != 0;
        else if (line.rfind("hold_until=", 0) == 0) s.holdUntil = line.substr(11);
    }
    return s;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    char line[128];
    snprintf(line, sizeof line, "run pid=%lu hidden=%d argc=%d", GetCurrentProcessId(), hidden ? 1 : 0, argc - 1);
    Record(line);
    std::wstring out;
    for (int i = 1; argv && i < argc; ++i) {
        Record("arg i=" + std::to_string(i) + " text=" + Narrow(argv[i]));
        if (!wcsncmp(argv[i], L"/OUT=", 5)) out = argv[i] + 5;
    }
    Record("cmdline text=" + Narrow(GetCommandLineW()));

    const Scenario s = ReadScenario();
    if (s.delayMs) Sleep(s.delayMs);
    if (!s.holdUntil.empty()) {
        const std::string release = OwnFolder() + s.holdUntil;
        for (int i = 0; i < 6000 && GetFileAttributesA(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
        Record("held");
    }
    if (s.writes && !out.empty()) {
        HANDLE f = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        const bool ok = f != INVALID_HANDLE_VALUE &&
                        WriteFile(f, s.bytes.data(), static_cast<DWORD>(s.bytes.size()), &written, nullptr) &&
                        written == s.bytes.size();
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        Record("wrote path=" + Narrow(out.c_str()) + " bytes=" + std::to_string(s.bytes.size()) + " ok=" + (ok ? "1" : "0"));
    }
    if (s.hang) {
        Record("hang");
        for (;;) Sleep(INFINITE);
    }
    Record("end");
    return 0;
}
