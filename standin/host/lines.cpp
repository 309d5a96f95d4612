// The host's voice lines around the dialogue coordinator (dialog.cpp): the events whose lines the
// DLL asks for. Its options:
//   --wasp-destroy F   before frame F a wasp camera is destroyed: its FlyingActor's destroyed
//                      case (0x41A658, image.S) runs on the actor's listener and tells the event
//                      manager (event 250, the actor) (repeatable)
// The record gets, for each destruction, what TriggerEvent was asked while it ran and whether
// the caller's registers and stack came back as they went in ("wasp").
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_FlyingActor_Destroyed[];
extern "C" uint32_t standin_trigger_count;
extern "C" uint32_t standin_trigger_seen[32 * 3];

namespace {

std::vector<int> g_waspFrames;

// A wasp camera: its event listener at +0x78, through which the host's handlers reach it.
struct alignas(4) FlyingActor {
    uint8_t fields[0x78];
    uint32_t listener[4];
};
FlyingActor g_wasp;

// The events TriggerEvent was asked since `from`, as "event:parameter" items.
std::string TriggersSince(uint32_t from)
{
    std::string out;
    for (uint32_t n = from; n < standin_trigger_count; ++n) {
        const uint32_t* t = &standin_trigger_seen[(n % 32) * 3];
        char item[32];
        snprintf(item, sizeof item, "%s%u:%08X", out.empty() ? "" : ",", t[1], t[2]);
        out += item;
    }
    return out.empty() ? "none" : out;
}

// The host's call of the handler: this-call on the listener with two arguments, which it pops;
// EBX, EDI and EBP hold markers that the caller finds again. Answers whether they and ESP did.
extern "C" __attribute__((naked)) int __cdecl CallDestroyedCase(void* /*handler*/, void* /*listener*/)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, [esp+16]\n"
            "mov ecx, [esp+20]\n"
            "mov ebx, 0xB0B0B0B0\n"
            "mov edi, 0xD0D0D0D0\n"
            "mov ebp, esp\n"
            "push 0\n"
            "push 0x5A\n"  // the destroyed state's event
            "call eax\n"
            "xor eax, eax\n"
            "cmp ebp, esp\n"
            "jne 1f\n"
            "cmp ebx, 0xB0B0B0B0\n"
            "jne 1f\n"
            "cmp edi, 0xD0D0D0D0\n"
            "jne 1f\n"
            "inc eax\n"
            "1:\n"
            "pop ebp\n"
            "pop edi\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

}  // namespace

void LinesOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--wasp-destroy")) g_waspFrames.push_back(atoi(argv[i + 1]));
}

void LinesBeforeFrame(int frame)
{
    for (int f : g_waspFrames) {
        if (f != frame) continue;
        const uint32_t from = standin_trigger_count;
        const int kept = CallDestroyedCase(host_FlyingActor_Destroyed, g_wasp.listener);
        Record("wasp n=%d actor=%08X triggered=%s regs=%s", frame, reinterpret_cast<uint32_t>(&g_wasp),
               TriggersSince(from).c_str(), kept ? "ok" : "changed");
    }
}
