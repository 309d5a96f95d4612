// The HUD's "Press Action" prompt as the host builds it (image.S): the HUD's project finds the
// page "ActionButton" through its method +4; the page's virtual base (through its virtual-base
// table at +4) answers the prompt's text object "ActionTextButton" by its method +24h and a
// picture by name by its method +1Ch: the console button picture "ActionButton" when the Models
// mod supplies it (--hud-sprite), else null. Then the prompt pulses (0x481430, the call at
// 0x481439 pushing its four values).
//
// Options:
//   --hud-sprite LIST   one prompt build a frame from frame 2, one character each: 1 the page
//                       has the picture, 0 it has not (e.g. 1, 0, 1010)
// The record, for each build: "hud_prompt" (the build, whether the page had the picture, what
// +2ECh holds: sprite, text or other, whether +270h holds the page and the builder's registers
// came back, the virtual bases the methods were called on, the page's picture as the host's own
// lookup at 0x48DD40 finds it), then "hud_pulse" (the object, its four values in the order
// pushed).
#include "tutorial.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace {

std::string g_builds;
int g_built = 0;
bool g_offer = false;
bool g_baseRight = true;

struct Thing {
    uint32_t tag;
};
Thing g_text{0x7E47};
Thing g_sprite{0x5B17};

// The page: its own table at +0, its virtual-base table at +4 ({0, 0x0C}: the base 0x0C past the
// table's pointer), the virtual base at +0x10 with its method table.
struct Base {
    void* const* vtable;
};
struct Page {
    uint32_t vtable;
    const int32_t* vbtable;
    uint32_t pad[2];
    Base base;
};
static_assert(offsetof(Page, base) == 0x10);
const int32_t kVirtualBases[2] = {0, 0x0C};
Page g_page;

__attribute__((thiscall)) void* Sprite(Base* self, const char* name)
{
    g_baseRight = g_baseRight && self == &g_page.base;
    return g_offer && name && !strcmp(name, "ActionButton") ? &g_sprite : nullptr;
}
__attribute__((thiscall)) void* Text(Base* self, const char* name)
{
    g_baseRight = g_baseRight && self == &g_page.base;
    return name && !strcmp(name, "ActionTextButton") ? &g_text : nullptr;
}
void* g_baseTable[16];

struct Project {
    void* const* vtable;
};
__attribute__((thiscall)) void* FindPage(Project*, const char* name)
{
    return name && !strcmp(name, "ActionButton") ? &g_page : nullptr;
}
void* g_projectTable[4] = {nullptr, reinterpret_cast<void*>(FindPage), nullptr, nullptr};
Project g_project{g_projectTable};

struct alignas(4) Hud {
    uint8_t b[0x400];
    uint32_t D(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
};
Hud g_hud;

const char* What(uint32_t p)
{
    if (p == reinterpret_cast<uint32_t>(&g_sprite)) return "sprite";
    if (p == reinterpret_cast<uint32_t>(&g_text)) return "text";
    return "other";
}

int g_pendingBuild = 0;

void __cdecl OnBuilt(Hud* hud, uint32_t ebp, uint32_t ebx, uint32_t edi, uint32_t eax)
{
    const bool kept = ebp == reinterpret_cast<uint32_t>(&g_page) && ebx == 0x0B0B0B0B && edi == 0x0D0D0D0D &&
                      eax == reinterpret_cast<uint32_t>(&g_text) && hud == &g_hud;
    const bool pageKept = hud->D(0x270) == reinterpret_cast<uint32_t>(&g_page);
    const void* own = host_Page_FindSprite(&g_page, "ActionButton");
    Record("hud_prompt build=%d offered=%d slot=%s page_kept=%d regs_kept=%d bases_right=%d page_sprite=%d",
           g_pendingBuild, g_offer ? 1 : 0, What(hud->D(0x2EC)), pageKept ? 1 : 0, kept ? 1 : 0, g_baseRight ? 1 : 0,
           own ? 1 : 0);
}

float F(uint32_t v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

__attribute__((thiscall)) void Pulse(Thing* self, uint32_t fourth, uint32_t third, uint32_t second, uint32_t first)
{
    Record("hud_pulse build=%d obj=%s first=%g second=%g third=%g fourth=%g", g_pendingBuild,
           What(reinterpret_cast<uint32_t>(self)), F(first), F(second), F(third), F(fourth));
    ++g_built;
}

}  // namespace

void HudPromptOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--hud-sprite")) g_builds = argv[i + 1];
}

void HudPromptPrepareHost()
{
    for (auto& slot : g_baseTable) slot = nullptr;
    g_baseTable[0x1C / 4] = reinterpret_cast<void*>(Sprite);
    g_baseTable[0x24 / 4] = reinterpret_cast<void*>(Text);
    g_page.vbtable = kVirtualBases;
    g_page.base.vtable = g_baseTable;
    standin_tutorial_calls[6] = reinterpret_cast<void*>(Pulse);
    standin_tutorial_calls[7] = reinterpret_cast<void*>(OnBuilt);
}

void HudPromptBeforeFrame(int frame)
{
    const int build = frame - 2;
    if (build < 0 || build >= static_cast<int>(g_builds.size())) return;
    g_offer = g_builds[build] == '1';
    g_baseRight = true;
    g_pendingBuild = build;
    memset(&g_hud, 0, sizeof g_hud);
    host_Hud_BuildPrompt(&g_hud, &g_project);
    host_Hud_PulsePrompt(&g_hud);
}

int HudPromptsBuilt()
{
    return g_built;
}
