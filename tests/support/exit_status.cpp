// exit_status OUT_FILE PROGRAM [ARGS...]: runs PROGRAM in the working directory, waits for it and
// writes its exit code ("exit=N", N as Windows has it) to OUT_FILE; returns the same code.
//
// For the scripts that start the host under Wine: the status `wine PROGRAM` gives is the native
// process's, and Wine's server kills a process with SIGKILL when its native side has not gone a
// moment after its last Windows thread ended (on a loaded machine its libraries' exit can take
// longer), so a session that ended with 0 can come back as 137. The code the process ended with
// is the server's own record, read here before this program ends. It uses only kernel32: no
// window, so that the host's first window is still the session's first.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: exit_status OUT_FILE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    // The command line as the program's own arguments, each quoted where it holds a space.
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command += ' ';
        const bool quote = std::strchr(argv[i], ' ') != nullptr || !*argv[i];
        command += quote ? "\"" + std::string(argv[i]) + "\"" : std::string(argv[i]);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    DWORD code = 0;
    bool ran = false;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        ran = GetExitCodeProcess(pi.hProcess, &code) != 0;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    FILE* out = fopen(argv[1], "wb");
    if (!out) return 3;
    if (ran)
        fprintf(out, "exit=%lu\n", static_cast<unsigned long>(code));
    else
        fprintf(out, "not run: error %lu\n", static_cast<unsigned long>(GetLastError()));
    fclose(out);
    return ran ? static_cast<int>(code) : 4;
}
