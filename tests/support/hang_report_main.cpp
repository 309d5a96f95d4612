// hang_report NAME: what each running process of that image name is doing (for a script whose
// session did not end, run in the session's own Wine prefix before it is ended).
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>

#include "hang_report.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: hang_report IMAGE_NAME\n", stderr);
        return 2;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    int found = 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (!lstrcmpiA(entry.szExeFile, argv[1])) {
            ++found;
            printf("%s, process %lu:\n%s", entry.szExeFile, entry.th32ProcessID,
                   harness::DescribeProcess(entry.th32ProcessID).c_str());
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    if (!found) printf("no process named %s is running\n", argv[1]);
    fflush(stdout);
    return 0;
}
