// The launcher's writes into host code as the patch watch sees them, and an add to a character
// table from the library's own code:
//   --hacks-writes LIST   writes made in the first frame the library hears of once its
//                         VirtualProtect import slot no longer holds what it held at load (a
//                         watch took it), or at --hacks-writes-frame F whatever the slots hold.
//                         LIST, comma-separated:
//                           ranges  4 bytes at 0x40 into each of the host's four code ranges
//                                   this system also rewrites, complemented, then put back
//                           low     4 bytes at 0x400F00 (the image's header page), as they are
//                           high    4 bytes of the library's own data (above 0x800000), as they are
//                           pages   the first byte of each of 257 pages from 0x401000, as it is
//                           many    110 writes of 2 bytes at 0x4FF900 (the traffic pool), as they are
//                           other   4 bytes at 0x4FF840 of another process (a suspended copy of
//                                   the host, ended at once) through WriteProcessMemory alone
//   --hacks-writes-frame F  the writes at frame F
//   --hacks-add-character at the first frame the library hears of, one AddCharacter (0x4FCCB0)
//                         from its own code into a table of its own with 60 of 64 slots used
// Every write of the library's own process goes through WriteHost ("write", with the bytes before
// and after). Recorded besides: "slots" (the three import slots' values, at load as frame 0 and
// whenever they change), "other_write" (ok, the address), "writes_done" (frame, writes),
// "hacks_add" (used, type, character, the call's return address, the slot answered).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/outside.h"
#include "hacks.h"

extern "C" uint32_t HacksAddCharacterCall(void* manager, uint32_t type, void* character);
extern "C" uint8_t HacksAddCharacterReturn[];

// cdecl (manager, type, character): AddCharacter with the manager in EDI, the type in EAX and the
// character on the stack, as the game's callers make it.
__asm__(".text\n"
        ".globl _HacksAddCharacterCall\n"
        "_HacksAddCharacterCall:\n"
        "push %edi\n"
        "mov 8(%esp), %edi\n"
        "mov 12(%esp), %eax\n"
        "push 16(%esp)\n"
        "mov $0x4FCCB0, %ecx\n"
        "call *%ecx\n"
        ".globl _HacksAddCharacterReturn\n"
        "_HacksAddCharacterReturn:\n"
        "add $4, %esp\n"
        "pop %edi\n"
        "ret\n");

namespace {

uint32_t g_slots[3];
bool g_done;
uint8_t g_ownData[16] = {1, 2, 3, 4};

struct Manager {
    uint8_t unused[0xC0];
    void* slots[65];
};
Manager g_manager;
uint32_t g_characters[64][2];

uint32_t SlotValue(const char* function)
{
    const uintptr_t* slot = KernelImportSlot(function);
    return slot ? static_cast<uint32_t>(*slot) : 0u;
}

bool Has(const std::string& list, const char* item)
{
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, item) == 0) return true;
        start = end + 1;
    }
    return false;
}

int Rewrite(uintptr_t at, size_t n)
{
    uint8_t bytes[16];
    memcpy(bytes, reinterpret_cast<const void*>(at), n);
    WriteHost(at, bytes, n);
    return 1;
}

// The other process: a suspended copy of the host, which never runs a line of its own.
void WriteOtherProcess()
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string line = std::string("\"") + exe + "\" --no-window --frames 0";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
        Record("other_write ok=0 made=0 error=%lu", GetLastError());
        return;
    }
    // The other launcher build has no WriteProcessMemory import: it never writes elsewhere.
#ifdef HACKS_NO_WRITE_PROCESS_MEMORY
    const bool ok = false;
#else
    const uint8_t bytes[4] = {0x90, 0x90, 0x90, 0x90};
    SIZE_T written = 0;
    const bool ok = WriteProcessMemory(pi.hProcess, reinterpret_cast<void*>(0x4FF840), bytes, sizeof bytes, &written);
#endif
    Record("other_write ok=%d made=1 addr=%08X pid=%lu", ok ? 1 : 0, 0x4FF840u, pi.dwProcessId);
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void MakeWrites(int frame, const std::string& list)
{
    int writes = 0;
    if (Has(list, "ranges")) {
        for (uintptr_t start : {0x4FF800u, 0x4D9E00u, 0x502000u, 0x4FC000u}) {
            const uintptr_t at = start + 0x40;
            uint8_t was[4], flipped[4];
            memcpy(was, reinterpret_cast<const void*>(at), 4);
            for (int i = 0; i < 4; ++i) flipped[i] = static_cast<uint8_t>(~was[i]);
            WriteHost(at, flipped, 4);
            WriteHost(at, was, 4);
            writes += 2;
        }
    }
    if (Has(list, "low")) writes += Rewrite(0x400F00, 4);
    if (Has(list, "high")) writes += Rewrite(reinterpret_cast<uintptr_t>(g_ownData), 4);
    if (Has(list, "pages"))
        for (uintptr_t i = 0; i < 257; ++i) writes += Rewrite(0x401000 + i * 0x1000, 1);
    if (Has(list, "many"))
        for (int i = 0; i < 110; ++i) writes += Rewrite(0x4FF900, 2);
    if (Has(list, "other")) WriteOtherProcess();
    g_done = true;
    Record("writes_done frame=%d writes=%d", frame, writes);
}

void AddCharacterFromHere()
{
    for (int i = 0; i < 60; ++i) {
        g_characters[i][0] = 0xC4A60000u + static_cast<uint32_t>(i);
        g_manager.slots[i] = g_characters[i];
    }
    void* character = g_characters[60];
    g_characters[60][0] = 0xC4A6003Cu;
    const uint32_t slot = HacksAddCharacterCall(&g_manager, 9, character);
    Record("hacks_add used=60 type=9 character=%08X vtable=%08X ret=%08X slot=%u", reinterpret_cast<unsigned>(character),
           g_characters[60][0], reinterpret_cast<unsigned>(HacksAddCharacterReturn), slot);
}

}  // namespace

void RecordWriteSlots(int frame)
{
    const uint32_t now[3] = {SlotValue(outside::kImportVirtualProtect), SlotValue(outside::kImportWriteProcessMemory),
                             SlotValue(outside::kImportFlushInstructionCache)};
    if (frame != 0 && memcmp(now, g_slots, sizeof now) == 0) return;
    Record("slots frame=%d vp=%08X wpm=%08X fic=%08X changed=%d vp_at=%08X wpm_at=%08X fic_at=%08X", frame, now[0], now[1],
           now[2], frame != 0 && now[0] != g_slots[0] ? 1 : 0,
           reinterpret_cast<unsigned>(KernelImportSlot(outside::kImportVirtualProtect)),
           reinterpret_cast<unsigned>(KernelImportSlot(outside::kImportWriteProcessMemory)),
           reinterpret_cast<unsigned>(KernelImportSlot(outside::kImportFlushInstructionCache)));
    if (frame == 0) memcpy(g_slots, now, sizeof now);
}

void HacksWritesFrame(int frame)
{
    static int first = frame;
    if (frame == first && Option("--hacks-add-character")) AddCharacterFromHere();
    static uint32_t seen[3];
    const uint32_t now[3] = {SlotValue(outside::kImportVirtualProtect), SlotValue(outside::kImportWriteProcessMemory),
                             SlotValue(outside::kImportFlushInstructionCache)};
    if (memcmp(now, seen, sizeof now) != 0) {
        memcpy(seen, now, sizeof now);
        RecordWriteSlots(frame);
    }
    const char* option = Option("--hacks-writes");
    if (g_done || !option) return;
    std::string list;
    for (const char* c = option; *c && *c != ' ' && *c != '"'; ++c) list += *c;
    const char* at = Option("--hacks-writes-frame");
    const bool due = at ? frame >= atoi(at) : now[0] != g_slots[0];
    if (due) MakeWrites(frame, list);
}

extern "C" __declspec(dllexport) int HacksWritesDone()
{
    return g_done ? 1 : 0;
}
