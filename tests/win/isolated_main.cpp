// Entry point of the in-process test binaries. The code under test finds its files beside its
// own module, so each test process first copies itself into a private folder and runs there:
// parallel tests never share a log, a settings file or a data folder.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win_harness.h"

namespace {

constexpr char kIsolatedFlag[] = "--isolated-copy";

bool Listing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--gtest_list_tests")) return true;
    return false;
}

int RunCopy(int argc, char** argv)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    std::string copy = dir.File("tests.exe");
    if (!CopyFileA(self, copy.c_str(), FALSE)) {
        fprintf(stderr, "cannot copy the test binary to %s\n", copy.c_str());
        return 2;
    }
    // The copy still finds the build's other outputs through BinDir().
    SetEnvironmentVariableA("VELTRA_TEST_BIN", harness::BinDir().c_str());
    std::string cmd = "\"" + copy + "\" " + kIsolatedFlag;
    for (int i = 1; i < argc; ++i) cmd += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(copy.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.Path().c_str(), &si, &pi)) {
        fprintf(stderr, "cannot start %s\n", copy.c_str());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _setmode(_fileno(stdout), _O_BINARY);
    bool isolated = argc > 1 && !strcmp(argv[1], kIsolatedFlag);
    if (!isolated && !Listing(argc, argv)) return RunCopy(argc, argv);
    if (isolated) {
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest starts a thread of its own the first time this thread touches its per-thread
    // state (a SCOPED_TRACE, a failure). Wine crashes a process that exits while one of its
    // threads is still starting, which a test's first trace just before its end made happen
    // after the test had passed: the thread is started here, long before any exit.
    { SCOPED_TRACE("before the tests"); }
    const int result = RUN_ALL_TESTS();
    // The verdict is out: the process ends here, without the exit's thread teardown and DLL
    // detach, which under Wine on a loaded machine now and then hung a process whose tests had
    // all passed (a test thread or Direct3D's own left blocked), until ctest's timeout.
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
