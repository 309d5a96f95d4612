// The launcher's larger trigger-volume list: AddTrigger's store of the new volume (at 0x51164F,
// mov [esi+edi*4+0Ch], ecx, ESI the tracker, EDI its count) rewritten to write elsewhere, in one
// of the forms the launcher's builds have used:
//   --hacks-addtrigger jump        a jump over the store (E9 at 0x51164F) into the library's own
//                                  code, which stores into the library's own array and goes on
//                                  at the count's increment (0x511656)
//   --hacks-addtrigger jump-early  the same jump three bytes earlier (E9 at 0x51164C, over the
//                                  padding before the store), the function's branch for an empty
//                                  list (its jbe at 0x511639) sent to it as well
//   --hacks-addtrigger disp8       the store rewritten in place with another displacement:
//                                  mov [esi+edi*4+40h], ecx, into the tracker at +0x40
//   --hacks-addtrigger abs         the store rewritten in place into the library's own array:
//                                  mov [edi*4+list], ecx
// Record line: "addtrigger" (the form, where the volumes go, whether the writes went in).
#include <cstring>

#include "hacks.h"

extern "C" {
uint32_t g_hacksTriggerList[8192];
uintptr_t g_hacksTriggerBack = 0x511656;
}

namespace {

constexpr uintptr_t kStore = 0x51164F;
constexpr uintptr_t kEarly = 0x51164C;
constexpr uintptr_t kEmptyBranch = 0x51163A;  // the jbe's displacement

}  // namespace

// The launcher's own AddTrigger tail: the store into its array, then back to the host's code.
// EDI the tracker's count, ECX the volume; flags and every other register as they came.
extern "C" __attribute__((naked)) void HacksAddTriggerStore()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "mov dword ptr [_g_hacksTriggerList + edi*4], ecx\n"
        "jmp dword ptr [_g_hacksTriggerBack]\n"
        ".att_syntax prefix\n");
}

void InstallHacksAddTrigger()
{
    const char* form = Option("--hacks-addtrigger");
    if (!form) return;
    const uint32_t own = reinterpret_cast<uint32_t>(g_hacksTriggerList);
    bool ok = false;
    const char* where = "own";
    const auto jumpAt = [](uintptr_t at) {
        uint8_t jump[5] = {0xE9};
        const uint32_t rel = reinterpret_cast<uint32_t>(&HacksAddTriggerStore) - static_cast<uint32_t>(at + 5);
        memcpy(jump + 1, &rel, 4);
        return WriteHost(at, jump, sizeof jump);
    };
    if (!strncmp(form, "jump-early", 10)) {
        const uint8_t toEarly = static_cast<uint8_t>(kEarly - (kEmptyBranch + 1));
        ok = WriteHost(kEmptyBranch, &toEarly, 1) && jumpAt(kEarly);
        form = "jump-early";
    } else if (!strncmp(form, "jump", 4)) {
        ok = jumpAt(kStore);
        form = "jump";
    } else if (!strncmp(form, "disp8", 5)) {
        const uint8_t store[4] = {0x89, 0x4C, 0xBE, 0x40};
        ok = WriteHost(kStore, store, sizeof store);
        form = "disp8";
        where = "tracker+40";
    } else if (!strncmp(form, "abs", 3)) {
        const uint8_t store[7] = {0x89, 0x0C, 0xBD, static_cast<uint8_t>(own), static_cast<uint8_t>(own >> 8),
                                  static_cast<uint8_t>(own >> 16), static_cast<uint8_t>(own >> 24)};
        ok = WriteHost(kStore, store, sizeof store);
        form = "abs";
    } else {
        return;
    }
    Record("addtrigger form=%s into=%s list=%08X ok=%d", form, where, strcmp(where, "own") ? 0u : own, ok ? 1 : 0);
}
