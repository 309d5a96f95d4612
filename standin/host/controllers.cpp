// The host's animation controllers and the objects that share them: characters' eye blinks and
// animated icons' shadows, with tMultiController::Advance (0x56FB40, image.S) adding each
// advance's ms to the controller's clock. Options:
//   --characters N:M   N characters of M models (character i of model i mod M), each with a
//                      Blinker that holds its model's one blink controller at +8; every world
//                      step the update pass calls Blinker::Update (0x464010) on each with the
//                      step's ms, in rising address order
//   --blink-order shuffled  the pass takes the blinkers in a fixed shuffled order instead, so
//                      that lower addresses come after higher ones within it
//   --glow N           N animated icons sharing one shadow controller ("icon_shadow", named at
//                      its +12 with an unprintable +8), one icon without a shadow, one icon of a
//                      shadow of its own (no name) whose elapsed ms is 2^31 more than the
//                      frame's; every world step updates each through AnimatedIcon::Update
//                      (0x446940) with the frame's elapsed ms, as the host's icons are
//   --anim-sites       one more controller ("prop_spin"), advanced in every step by two host
//                      call sites (0x464100, 0x464120) with the step's ms
// Blink controllers are named "eye_blink_<model>" at +8. Record lines: "blinkers" at the start
// (the pass's order: each blinker's address and model), "animstep" per step (its ms), "mcadv"
// per advance (the controller, the caller's return address, the Game's frame count then (0
// without a Game), the ms), "ctrl" at the end per controller (its role, address, clock,
// advances and stamp as the object holds them, its three name words), "animsites" (the counts of what the blink and
// icon-shadow sites' callers found changed after them).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern void* standin_anim_calls[1];
extern uint32_t standin_anim_faults[4];
extern uint32_t host_vt_MultiController[];
extern uint32_t host_GameInstance;
void __cdecl standin_CallBlinkerUpdate(void* blinker, uint32_t ms);
void __cdecl host_AnimSiteA(void* controller, float ms);
void __cdecl host_AnimSiteB(void* controller, float ms);
}

namespace {

struct Controller {
    uint32_t vtable;
    uint32_t unused04;
    uint32_t names[3];  // +8, +12, +16: what a name is looked for in
    uint32_t unused14[3];
    float clock;        // +0x20
    uint32_t advances;  // +0x24
    uint32_t flag;      // +0x28
    uint32_t unused2c[4];
    uint32_t stamp;     // +0x3C the host's word, which the glow fix writes
};
static_assert(offsetof(Controller, clock) == 0x20);
static_assert(offsetof(Controller, stamp) == 0x3C);

struct Blinker {
    uint32_t vtable;
    uint32_t unused04;
    Controller* controller;  // +8
    uint32_t field;          // +0xC loaded on entry
    uint32_t seenMs;         // +0x10 the ms the update took on entry
    uint32_t seenField;      // +0x14 the +0xC it loaded
    uint32_t unused18[2];
};
static_assert(sizeof(Blinker) == 0x20);

struct Icon {
    uint32_t vtable;
    float time;
    uint32_t advances;
    uint32_t unused0c[3];
    Controller* shadow;  // +0x18
    uint32_t unused1c;
};
static_assert(offsetof(Icon, shadow) == 0x18);

struct Role {
    std::string name;
    Controller* controller;
};

int g_characters = 0, g_models = 0;
bool g_shuffled = false;
int g_glow = 0;
bool g_sites = false;
Blinker* g_blinkers;
std::vector<int> g_order;
std::vector<Role> g_roles;
std::vector<Icon*> g_icons;
std::vector<uint32_t> g_iconExtraMs;
Controller* g_spin;
unsigned g_frameMs;
char* g_strings;
size_t g_stringsUsed;
uint32_t g_entryFaults;  // updates whose entry took another ms or field than the host's

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

template <class T>
T* Make(size_t count = 1)
{
    return static_cast<T*>(VirtualAlloc(nullptr, sizeof(T) * count, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

uint32_t String(const char* text, size_t length)
{
    if (!g_strings) g_strings = Make<char>(4096);
    char* at = g_strings + g_stringsUsed;
    memcpy(at, text, length);
    g_stringsUsed += length + 1;
    return Addr(at);
}

Controller* NewController(const std::string& role)
{
    Controller* c = Make<Controller>();
    c->vtable = Addr(host_vt_MultiController);
    g_roles.push_back({role, c});
    return c;
}

uint32_t FrameCount()
{
    if (!host_GameInstance) return 0;
    return *reinterpret_cast<const uint32_t*>(host_GameInstance + 0x14);
}

void __cdecl Advanced(Controller* c, uint32_t caller, float ms)
{
    Record("mcadv ctrl=%08X caller=%08X frame=%u ms=%.9g", Addr(c), caller, FrameCount(), static_cast<double>(ms));
}

void MakeBlinkers()
{
    std::vector<Controller*> models;
    for (int m = 0; m < g_models; ++m) {
        Controller* c = NewController("blink" + std::to_string(m));
        char name[32];
        const int n = snprintf(name, sizeof name, "eye_blink_%d", m);
        c->names[0] = String(name, static_cast<size_t>(n));
        models.push_back(c);
    }
    g_blinkers = Make<Blinker>(static_cast<size_t>(g_characters));
    for (int i = 0; i < g_characters; ++i) {
        g_blinkers[i].controller = models[static_cast<size_t>(i % g_models)];
        g_blinkers[i].field = 0xB1000000u + static_cast<uint32_t>(i);
        g_order.push_back(i);
    }
    if (g_shuffled) {
        uint32_t seed = 12345;
        for (size_t i = g_order.size(); i > 1; --i) {
            seed = seed * 1103515245u + 12345u;
            std::swap(g_order[i - 1], g_order[(seed >> 16) % i]);
        }
    }
    std::string list;
    for (int i : g_order) {
        char item[32];
        snprintf(item, sizeof item, "%s%08X:%d", list.empty() ? "" : ",", Addr(&g_blinkers[i]), i % g_models);
        list += item;
    }
    Record("blinkers list=%s", list.c_str());
}

void MakeIcons()
{
    Controller* shared = NewController("shadow");
    shared->names[0] = String("\x01\x02\x03\x04", 4);
    shared->names[1] = String("icon_shadow", 11);
    Controller* high = NewController("high");
    high->names[0] = String("ab", 2);  // too short to name it
    for (int i = 0; i < g_glow; ++i) {
        Icon* icon = Make<Icon>();
        icon->vtable = Addr(host_vt_Icon);
        icon->shadow = shared;
        g_icons.push_back(icon);
        g_iconExtraMs.push_back(0);
    }
    Icon* bare = Make<Icon>();
    bare->vtable = Addr(host_vt_Icon);
    g_icons.push_back(bare);
    g_iconExtraMs.push_back(0);
    Icon* own = Make<Icon>();
    own->vtable = Addr(host_vt_Icon);
    own->shadow = high;
    g_icons.push_back(own);
    g_iconExtraMs.push_back(0x80000000u);
}

}  // namespace

void ControllerOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--characters") && next) {
            char* rest = nullptr;
            g_characters = static_cast<int>(strtol(next, &rest, 10));
            g_models = *rest == ':' ? atoi(rest + 1) : 1;
            ++i;
        } else if (!strcmp(a, "--blink-order") && next) {
            g_shuffled = !strcmp(next, "shuffled");
            ++i;
        } else if (!strcmp(a, "--glow") && next) {
            g_glow = atoi(next);
            ++i;
        } else if (!strcmp(a, "--anim-sites")) {
            g_sites = true;
        }
    }
    g_characters = std::min(std::max(g_characters, 0), 200);
    g_models = std::min(std::max(g_models, 1), 100);
    g_glow = std::min(std::max(g_glow, 0), 16);
    standin_anim_calls[0] = reinterpret_cast<void*>(Advanced);
    if (g_characters) MakeBlinkers();
    if (g_glow) MakeIcons();
    if (g_sites) {
        g_spin = NewController("spin");
        g_spin->names[0] = String("prop_spin", 9);
    }
}

void ControllersBeforeFrame(unsigned frameMs)
{
    g_frameMs = frameMs;
}

void ControllersStep(uint32_t ms)
{
    if (g_roles.empty()) return;
    Record("animstep ms=%u", ms);
    if (g_characters) {
        for (int i : g_order) {
            Blinker& b = g_blinkers[i];
            standin_CallBlinkerUpdate(&b, ms);
            g_entryFaults += b.seenMs != ms || b.seenField != b.field;
        }
    }
    for (size_t i = 0; i < g_icons.size(); ++i) host_Icon_Update(g_icons[i], g_frameMs + g_iconExtraMs[i]);
    if (g_spin) {
        host_AnimSiteA(g_spin, static_cast<float>(ms));
        host_AnimSiteB(g_spin, static_cast<float>(ms));
    }
}

void ControllersEnd()
{
    if (g_roles.empty()) return;
    for (const Role& r : g_roles)
        Record("ctrl role=%s at=%08X clock=%.9g advances=%u stamp=%u names=%08X,%08X,%08X", r.name.c_str(),
               Addr(r.controller), static_cast<double>(r.controller->clock), r.controller->advances,
               r.controller->stamp, r.controller->names[0], r.controller->names[1], r.controller->names[2]);
    Record("animsites blink=%u shadow=%u entry=%u", standin_anim_faults[1], standin_anim_faults[2], g_entryFaults);
}
