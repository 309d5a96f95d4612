// The stand-in's in-car steering (image.S): the player's HumanVehicleController, whose SteerLeft,
// SteerRight and stick the options give, read each frame by the host's in-car steering read
// (0x407280, its read at 0x40729F) and, after it, by SteerAction::ShouldRelease (0x40BA00), whose
// wheel lets go of a turn while the stick rests. Options:
//   --steer F:L,R,S          from frame F on, SteerLeft L, SteerRight R and the stick S (the
//                            value the analogue steer read and the stick read both give);
//                            repeatable, the steering runs from the first F
//   --steer-read-foreign     before the video library loads, another patch's call of its own
//                            steering read stands over the host's push ecx / mov ecx, eax /
//                            call [edx+24h]
//   --steer-hold-foreign     before the video library loads, another patch has changed
//                            ShouldRelease: its rest test reads 0.25 (0x617C88) for 0.1
// Record lines: "steer" each frame it runs (the frame; left, right and stick; stored: what the
// host stored at its fstp; depth: the x87 stack's depth after that store; release: what
// ShouldRelease answered; foreign: the other patch's calls so far), "steer_sites" before the
// video library loads and after the last frame (the read's 10 bytes and the hold's 7 at 0x40BA2A).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_InCarSteer[], host_SteerAction_ShouldRelease[], standin_foreign_steer[];
extern "C" uint32_t host_vt_HumanVehicleController[], host_vt_SteerAnim[];
extern "C" void* standin_steer_calls[1];
extern "C" uint32_t standin_steer_values[5];
extern "C" uint32_t standin_input_manager[4];

namespace {

constexpr uintptr_t kSteerRead = 0x40729F;
constexpr uintptr_t kStickRead = 0x40BA2A;
constexpr uintptr_t kRestTest = 0x40BA42;  // fcomp dword ptr [0x617C94]'s address

struct Step {
    int frame;
    float left, right, stick;
};
std::vector<Step> g_steps;
bool g_foreignRead, g_foreignHold;
int g_frame;
float g_stored;
int g_depth;

struct Controller {
    uint32_t vtable;
    uint8_t rest[0x40];
};
struct PlayerInput {
    uint8_t unused[0x100];
    Controller* controller;  // +100h
};
// What a SteerAction's +0Ch leads to: an object whose +15Ch holds the animation, whose +98h is
// an object of its own (the turn's).
struct Animation {
    uint8_t unused[0x98];
    uint32_t turnVtable;  // +98h
    uint8_t rest[0x20];
};
struct Driver {
    uint8_t unused[0x15C];
    Animation* animation;  // +15Ch
};
struct SteerAction {
    uint8_t unused[0x0C];
    Driver* driver;  // +0Ch
    uint8_t rest[0x10];
};
Controller g_controller;
PlayerInput g_input;
Animation g_animation;
Driver g_driver;
SteerAction g_action;

// A host address in this image, wherever it was loaded.
uintptr_t Host(uintptr_t address)
{
    return address - 0x400000 + reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
}

void Write(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

std::string Hex(uintptr_t at, size_t n)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%02X", reinterpret_cast<const uint8_t*>(at)[i]);
        out += two;
    }
    return out;
}

void RecordSites(const char* stage)
{
    Record("steer_sites stage=%s read=%s hold=%s", stage, Hex(Host(kSteerRead), 10).c_str(), Hex(Host(kStickRead), 7).c_str());
}

float Bits(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}
uint32_t Word(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

void __cdecl OnRead(float stored, uint32_t top)
{
    g_stored = stored;
    g_depth = static_cast<int>((8 - top) & 7);
}

uint32_t ShouldRelease()
{
    uint32_t r;
    void* self = &g_action;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(host_SteerAction_ShouldRelease) : "edx", "memory", "cc");
    return r & 0xFF;
}

void InCarSteer()
{
    using Read = void(__cdecl*)(Controller*, uint32_t);
    reinterpret_cast<Read>(host_InCarSteer)(&g_controller, 7);
}

}  // namespace

void SteeringOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--steer-read-foreign")) g_foreignRead = true;
        if (!strcmp(argv[i], "--steer-hold-foreign")) g_foreignHold = true;
        if (i + 1 < argc && !strcmp(argv[i], "--steer")) {
            Step s{};
            if (sscanf(argv[i + 1], "%d:%f,%f,%f", &s.frame, &s.left, &s.right, &s.stick) == 4) g_steps.push_back(s);
        }
    }
}

void SteeringPrepareHost()
{
    standin_steer_calls[0] = reinterpret_cast<void*>(OnRead);
    g_controller.vtable = reinterpret_cast<uint32_t>(host_vt_HumanVehicleController);
    g_input.controller = &g_controller;
    standin_input_manager[0] = reinterpret_cast<uint32_t>(&g_input);
    g_animation.turnVtable = reinterpret_cast<uint32_t>(host_vt_SteerAnim);
    g_driver.animation = &g_animation;
    g_action.driver = &g_driver;
    if (g_foreignRead) {
        uint8_t call[6] = {0xE8, 0, 0, 0, 0, 0x90};
        const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(standin_foreign_steer) - (Host(kSteerRead) + 5));
        memcpy(call + 1, &rel, 4);
        Write(Host(kSteerRead), call, sizeof call);
    }
    if (g_foreignHold) {
        const uint32_t other = static_cast<uint32_t>(Host(0x617C88));
        Write(Host(kRestTest), &other, 4);
    }
    RecordSites("start");
}

void SteeringBeforeFrame(int frame)
{
    g_frame = frame;
    const Step* now = nullptr;
    for (const Step& s : g_steps)
        if (s.frame <= frame && (!now || s.frame >= now->frame)) now = &s;
    if (!now) return;
    standin_steer_values[0] = Word(now->left);
    standin_steer_values[1] = Word(now->right);
    standin_steer_values[2] = Word(now->stick);
    g_stored = -99.0f;
    g_depth = -1;
    InCarSteer();
    const uint32_t release = ShouldRelease();
    Record("steer frame=%d left=%.2f right=%.2f stick=%.2f stored=%.2f depth=%d release=%u foreign=%u", frame,
           static_cast<double>(Bits(standin_steer_values[0])), static_cast<double>(Bits(standin_steer_values[1])),
           static_cast<double>(Bits(standin_steer_values[2])), static_cast<double>(g_stored), g_depth, release,
           standin_steer_values[4]);
}

void SteeringEnd()
{
    RecordSites("end");
}
