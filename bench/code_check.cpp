// What the start-up code check costs: FindFirstCodeDifference over the three manager code
// ranges (it maps the executable's file, walks the image's sections and leaves out the bytes
// we wrote ourselves), against a plain memcmp of the same bytes with a file mapped once. The
// program carries the host's layout, so its own file is the executable the check reads.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/hooks.h"
#include "standin/host/host.h"
#include "world/foreign_world.h"
#include "world/foreign_world_core.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

volatile uintptr_t g_sink;

// The file offset of a host address in this image's own section table.
size_t FileOffset(uintptr_t address)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(0x400000);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(0x400000 + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s) {
        const uintptr_t start = 0x400000 + s->VirtualAddress;
        if (address >= start && address < start + s->SizeOfRawData) return s->PointerToRawData + (address - start);
    }
    return 0;
}

void Hook(uintptr_t at)
{
    static const uint8_t pad[5] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    InstallInlineHook(at, reinterpret_cast<void*>(&Hook), 5, pad, 5, nullptr);
}

// `empty`: ranges of no bytes, so only the file is opened, mapped and closed.
double TimeCheck(int rounds, bool empty = false)
{
    const double t0 = Now();
    for (int i = 0; i < rounds; ++i)
        for (const ManagerCodeRange& r : kManagerCodeRanges)
            g_sink = g_sink + FindFirstCodeDifference(r.start, empty ? r.start : r.end);
    return (Now() - t0) / rounds;
}

}  // namespace

int main()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const auto* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) {
        printf("cannot map %s\n", path);
        return 1;
    }
    size_t bytes = 0;
    for (const ManagerCodeRange& r : kManagerCodeRanges) bytes += r.end - r.start;

    constexpr int kRounds = 2000;
    const double t0 = Now();
    for (int i = 0; i < kRounds; ++i)
        for (const ManagerCodeRange& r : kManagerCodeRanges)
            g_sink = g_sink + static_cast<uintptr_t>(
                                  memcmp(reinterpret_cast<const void*>(r.start), view + FileOffset(r.start), r.end - r.start));
    const double plain = (Now() - t0) / kRounds;
    const double check = TimeCheck(kRounds);
    const double mapOnly = TimeCheck(kRounds, true);
    // as many hooks of our own in the ranges as the whole system would place there, and more
    for (uintptr_t at = 0x4D9E00; at < 0x4DBC00; at += 0x100) Hook(at);
    for (uintptr_t at = 0x502000; at < 0x504200; at += 0x100) Hook(at);
    const double withOwn = TimeCheck(kRounds);

    printf("The start-up code check over the three manager ranges (%zu bytes)\n", bytes);
    printf("  %-52s %8.2f us\n", "plain memcmp against a file mapped once", plain * 1e6);
    printf("  %-52s %8.2f us  %6.1f x\n", "FindFirstCodeDifference, each range", check * 1e6, check / plain);
    printf("  %-52s %8.2f us  %6.1f x\n", "the same with 64 hooks of our own in the ranges", withOwn * 1e6, withOwn / plain);
    printf("  %-52s %8.2f us  %6.1f x\n", "of which opening and mapping the file, three times", mapOnly * 1e6, mapOnly / plain);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    return 0;
}
