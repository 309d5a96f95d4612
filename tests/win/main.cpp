#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // No dialog may ever wait for a click during a test run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Test names are read back by ctest: no CR in the listing.
    _setmode(_fileno(stdout), _O_BINARY);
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
