// The stand-in's bonus game menu: the menu object, whose method table (0x60D180) holds its
// HandleMessage at 0x496E80 in the slot 0x60D190, and its two prompt groups at +0x6C (accept)
// and +0x70 (back), FeGroups with their Drawables as the HUD's (hud.cpp). Host code (image.S)
// sends the menu a message after every frame and keeps what HandleMessage answers.
//
// The stand-in's model where the host's own is not known:
// - the menu places its prompts at their retail places when it is made and leaves them alone;
// - HandleMessage answers message 4Dh (the menu closing) with 0 and any other with
//   0x600D0000 + message x 0x100 + the low byte of its second argument, and does nothing else.
//
// Options:
//   --bonus-menu           the menu is made before the first frame and sent a message after each
//   --bonus-message M      the message sent (default 0)
//   --bonus-remake-every K every K frames a new menu with new groups replaces the old, freed
//                          (at most 255 times)
// Record lines: "bonus_made" (a menu made), "bonus_answer" (what HandleMessage was sent and
// answered), "bonus_send" after every message (what the caller got back: the answer in EAX,
// ECX, EDX, the registers it keeps, the flags, how far the stack moved besides the arguments
// popped, the x87 depth before and after, the method in the slot), "bonus_group" for both
// prompts (name, x, y).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "host.h"

extern "C" void* standin_bonus_calls[2];
extern "C" uint32_t standin_bonus_fpu;
extern "C" uint32_t host_vt_BonusMenu[], host_vt_Drawable[], host_vt_GroupOther[];
extern "C" void __cdecl host_BonusMenu_Send(void* menu, uint32_t message);

namespace {

struct alignas(4) Block {
    uint8_t b[0x100] = {};
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
    int32_t I(uint32_t at) const
    {
        int32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
};

// A group's virtual-base table: its Drawable at +0x18 (slot 1), whose x and y are at +0x20, +0x24.
const int32_t kGroupBases[4] = {-4, 0x14, 0x300, 0x24};
struct Prompt {
    const char* name;
    uint32_t at;
    int32_t x, y;
};
const Prompt kPrompts[2] = {{"accept", 0x6C, 40, 440}, {"back", 0x70, 520, 440}};

struct Menu {
    Block menu;
    Block groups[2];
};

struct State {
    bool on = false;
    uint32_t message = 0;
    int remakeEvery = 0;
    Menu* menu = nullptr;
};

State* g;

// Menus come from pages of their own that are never handed out again: a menu replaced is
// decommitted (anything that reads it faults) and the next one stands at a new address.
constexpr size_t kPage = 0x1000, kMenuPages = 256;
uint8_t* g_arena;
size_t g_made;

void Make(int frame)
{
    static_assert(sizeof(Menu) <= kPage, "a menu fits its page");
    if (!g_arena)
        g_arena = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage * kMenuPages, MEM_RESERVE, PAGE_NOACCESS));
    if (!g_arena || g_made == kMenuPages) return;
    void* page = VirtualAlloc(g_arena + kPage * g_made++, kPage, MEM_COMMIT, PAGE_READWRITE);
    if (!page) return;
    Menu* m = new (page) Menu;
    m->menu.Point(0, host_vt_BonusMenu);
    for (int i = 0; i < 2; ++i) {
        Block& b = m->groups[i];
        b.Point(0, host_vt_GroupOther);
        b.Point(4, kGroupBases);
        b.Point(0x18, host_vt_Drawable);
        b.Point(0x28, host_vt_GroupOther);
        b.Set(0x20, static_cast<uint32_t>(kPrompts[i].x));
        b.Set(0x24, static_cast<uint32_t>(kPrompts[i].y));
        m->menu.Point(kPrompts[i].at, &b);
    }
    if (g->menu) VirtualFree(g->menu, kPage, MEM_DECOMMIT);
    g->menu = m;
    Record("bonus_made n=%d menu=%08X", frame, reinterpret_cast<uint32_t>(&m->menu));
}

int g_frame = 0;

uint32_t __cdecl Answer(Block* menu, uint32_t message, uint32_t second, uint32_t third)
{
    const uint32_t answer = 0x600D0000u + message * 0x100u + (second & 0xFF);
    Record("bonus_answer n=%d menu=%08X msg=%u second=%X third=%X answer=%08X", g_frame,
           reinterpret_cast<uint32_t>(menu), message, second, third, answer);
    return answer;
}

// How many values are on the x87 stack by its status word's top (which counts down from 0).
int X87Depth(uint32_t status)
{
    return (8 - static_cast<int>((status >> 11) & 7)) & 7;
}

void __cdecl Sent(uint32_t fpu, uint32_t moved, uint32_t ebp, uint32_t edi, uint32_t esi, uint32_t ebx, uint32_t edx,
                  uint32_t ecx, uint32_t eax, uint32_t flags)
{
    Record("bonus_send n=%d result=%08X ecx=%08X edx=%08X ebx=%08X esi=%08X edi=%08X ebp=%08X flags=%03X stack=%d "
           "x87_before=%d x87_after=%d slot=%08X",
           g_frame, eax, ecx, edx, ebx, esi, edi, ebp, flags & 0x8D5, static_cast<int>(moved) - 12,
           X87Depth(standin_bonus_fpu), X87Depth(fpu), host_vt_BonusMenu[4]);
}

}  // namespace

void BonusMenuOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool next = i + 1 < argc;
        if (!strcmp(argv[i], "--bonus-menu")) {
            if (!g) g = new State;
            g->on = true;
        } else if (!strcmp(argv[i], "--bonus-message") && next) {
            if (!g) g = new State;
            g->message = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
        } else if (!strcmp(argv[i], "--bonus-remake-every") && next) {
            if (!g) g = new State;
            g->remakeEvery = atoi(argv[++i]);
        }
    }
}

void BonusMenuAfterFrame(int frame)
{
    if (!g || !g->on) return;
    g_frame = frame;
    if (frame == 1) {
        standin_bonus_calls[0] = reinterpret_cast<void*>(Answer);
        standin_bonus_calls[1] = reinterpret_cast<void*>(Sent);
    }
    if (!g->menu || (g->remakeEvery > 0 && frame > 1 && (frame - 1) % g->remakeEvery == 0)) Make(frame);
    host_BonusMenu_Send(&g->menu->menu, g->message);
    for (int i = 0; i < 2; ++i)
        Record("bonus_group n=%d name=%s x=%d y=%d", frame, kPrompts[i].name, g->menu->groups[i].I(0x20),
               g->menu->groups[i].I(0x24));
}
