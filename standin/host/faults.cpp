// Faults the game may meet, for the crash handlers' scenarios:
//   --crash null@N       before frame N, host code called from host code reads a method through
//                        a null pointer while ESI holds a Vehicle (image.S, CrashCaller)
//   --crash overflow@N   before frame N, a thread of the host's recurses until its stack is
//                        exhausted; the main thread waits for it
// Each is recorded first ("crash kind=..." with the addresses a report names), and nothing
// handles it: the game ends there.
//   --record-code-diff  before the first frame, every run of the host's code section (.text)
//                       whose bytes in memory differ from the file ("code_diff at=ADDR n=N"),
//                       then "code_diff_end runs=N"; what changed the host's code shows there
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

extern "C" uint32_t host_vt_Vehicle[];
extern "C" void __cdecl host_CrashCaller(void* object);
extern "C" uint8_t host_CrashCallerReturn[], host_CrashNullRead[];

namespace {

enum class Crash { None, Null, Overflow };
Crash g_crash = Crash::None;
int g_crashFrame = 0;

// A Vehicle as the host keeps one: its method table first.
struct {
    uint32_t vtable;
    uint8_t rest[0x1A0];
} g_vehicle;

volatile int g_depthSeen;

// Each call keeps a frame of its own on the stack; the volatile buffer keeps the compiler from
// folding the calls into a loop.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    g_depthSeen = depth;
    if (depth < 0) return 0;
    return Recurse(depth + 1) + frame[0];
}

DWORD WINAPI OverflowThread(LPVOID)
{
    return static_cast<DWORD>(Recurse(1));
}

bool g_recordCodeDiff = false;

}  // namespace

void FaultOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--record-code-diff")) g_recordCodeDiff = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--crash") != 0) continue;
        const std::string v = argv[i + 1];
        const size_t at = v.find('@');
        const std::string kind = v.substr(0, at);
        g_crash = kind == "null" ? Crash::Null : kind == "overflow" ? Crash::Overflow : Crash::None;
        g_crashFrame = at == std::string::npos ? 1 : atoi(v.c_str() + at + 1);
    }
}

void FaultBeforeFrame(int frame)
{
    if (g_crash == Crash::None || frame != g_crashFrame) return;
    if (g_crash == Crash::Null) {
        g_vehicle.vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        Record("crash kind=null at=%08X return=%08X object=%08X vtable=%08X",
               reinterpret_cast<uint32_t>(host_CrashNullRead), reinterpret_cast<uint32_t>(host_CrashCallerReturn),
               reinterpret_cast<uint32_t>(&g_vehicle), g_vehicle.vtable);
        host_CrashCaller(&g_vehicle);
        return;
    }
    // A small stack, soon exhausted.
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 64 * 1024, OverflowThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    Record("crash kind=overflow thread=%lu started=%d", id, t ? 1 : 0);
    if (t) WaitForSingleObject(t, INFINITE);
}

void RecordCodeDiff()
{
    if (!g_recordCodeDiff) return;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    HANDLE f = n && n < sizeof path ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                    : INVALID_HANDLE_VALUE;
    if (f == INVALID_HANDLE_VALUE) {
        Record("code_diff_end runs=0 error=open");
        return;
    }
    std::string file(GetFileSize(f, nullptr), '\0');
    DWORD got = 0;
    ReadFile(f, &file[0], static_cast<DWORD>(file.size()), &got, nullptr);
    CloseHandle(f);
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(file.data() + dos->e_lfanew);
    const auto* section = IMAGE_FIRST_SECTION(nt);
    int runs = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (memcmp(section->Name, ".text\0\0\0", 8) != 0) continue;
        const DWORD count = section->Misc.VirtualSize < section->SizeOfRawData ? section->Misc.VirtualSize
                                                                                : section->SizeOfRawData;
        const uint8_t* memory = base + section->VirtualAddress;
        const auto* disk = reinterpret_cast<const uint8_t*>(file.data()) + section->PointerToRawData;
        for (DWORD at = 0; at < count;) {
            if (memory[at] == disk[at]) {
                ++at;
                continue;
            }
            DWORD end = at;
            while (end < count && memory[end] != disk[end]) ++end;
            Record("code_diff at=%08X n=%lu", reinterpret_cast<uint32_t>(memory + at), end - at);
            ++runs;
            at = end;
        }
    }
    Record("code_diff_end runs=%d", runs);
}
