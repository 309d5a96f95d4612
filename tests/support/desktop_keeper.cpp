// Holds the Wine desktop of a test run in use from before the first test until the run's Wine
// server is stopped. Wine closes a desktop a moment after its last window's process has gone,
// and the next process that makes a window starts the desktop process again, which keeps that
// process's standard error: ctest then waits for the pipe of that test, which had long passed,
// until its timeout. With this process's hidden window on it, the desktop stays for the run and
// its process is the one started here, with nothing of a test's.
#include <windows.h>

#include <cstdio>

int main()
{
    // Just after the prefix is set up the desktop may not take a window yet: tried again for a while.
    HWND window = nullptr;
    for (int attempt = 0; !window && attempt < 300; ++attempt) {
        window = CreateWindowExA(0, "STATIC", "veltra test desktop", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
        if (!window) Sleep(100);
    }
    if (!window) {
        printf("no window (%lu)\n", GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
