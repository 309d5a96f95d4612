// The stand-in's gameplay HUD: the HUD object the host's constructor makes, its 13 overlays and 8
// event handlers, the groups behind them with their Drawables, the CHudMap radar with its two
// engine views, the CoinManager and the coin's HUD x. Host code (image.S) runs the HUD's frame:
// the Update (0x4804F0, called from 0x48013D with the object in ESI), then the coin's HUDRender
// (0x48F010) with its x bound (0x5065A5) and the radar's draw (0x491660).
//
// The stand-in's model where the host's own is not known:
// - a group's Drawable is the sub-object its virtual-base table's slot 1 names; its position is
//   two whole HUD units (640x480) the Drawable keeps and the group is drawn at; the map and the
//   collected-item groups are of another class, whose Drawable methods are this-adjusting thunks
//   (83 E9 and 81 E9 forms);
// - the Update lays every group out at its retail place the first time it runs for a HUD object
//   and when the host resets the HUD (--hud-reset-at), and leaves the places alone otherwise;
// - an engine view's translate sets how far the view is drawn from its own place (each call
//   replaces the one before); the radar's views are drawn at their translation;
// - an engine view is one object: the part the viewport code sees (ESI there) first, the view
//   (what the CHudMap points at) 0xCC bytes in, so that the translate's object lies 300 bytes
//   past the first. After each frame the engine sets the viewports up (0x53D300, reaching the
//   load of the view's left at 0x53D3AD) of the radar's 3D view, its hole view and the card
//   sparkle's view (620 x 460 HUD units). The viewport is in fractions of the screen's width: the
//   view's own left (+0x7C) plus its translation (HUD units, 1/640 of the screen each, +0xC0)
//   and its width in HUD units / 640; its vertical offset (+0xC4) stays as the view has it unless
//   someone writes it. The radar's 3D view stands at 500 and is 100 wide, its hole view at 530
//   and 40 wide, the sparkle's at 10 with a vertical offset of 0.025;
// - the CoinManager's x (its float at +0x28, a fraction of the screen's height right of the
//   middle, as the phone booth's coin) is (coin HUD x / 640 - 0.5) x 16/9; a coin right of the
//   x bound (the float at 0x617BF4, 1.0) is not drawn.
//
// Options:
//   --hud              the HUD plays: made before the first frame, its frame after every frame
//   --hud-reset-at K   at frame K the host lays the groups out at their retail places again
//   --hud-wait K:SIGNAL  before frame K wait (up to the wait deadline) until SIGNAL is seen, as
//                      --wait reads it (log:TEXT, logs:N:TEXT, jump:ADDR)
// Record lines, after every frame's Update: "hud_frame" (what the Update left in the registers
// the host keeps, the flags, the stack), "hud_group" for every group (its name, x, y), "hud_coin"
// (the coin's HUD x, the CoinManager's x and whether it was drawn), "hud_radar" (the translation
// of the 3D and the hole view), "hud_view" for each viewport set up (the view, the left and width
// it finally used, its vertical offset, and what the set-up kept around the load of the left:
// the stack, the x87 depth it grew by and the value below, the registers, the flags), "hud_wait"
// for each --hud-wait.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "hud_picture.h"

extern "C" void* standin_hud_calls[8];
extern "C" void* standin_hudview_calls[2];
extern "C" void host_View_Viewport();
extern "C" uint32_t standin_hud_frame_esp;
extern "C" uint32_t host_vt_EngineView[], host_vt_Drawable[], host_vt_DrawableThunked[], host_vt_GroupOther[];
extern "C" uint32_t host_CoinManager, host_CoinX, host_CoinY;
extern "C" void __cdecl host_Hud_Construct(void* hud);
extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);

namespace {

struct alignas(4) Block {
    uint8_t b[0x400] = {};
    uint32_t D(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
    int32_t I(uint32_t at) const { return static_cast<int32_t>(D(at)); }
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
    float F(uint32_t at) const
    {
        float v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void SetF(uint32_t at, float v) { memcpy(b + at, &v, 4); }
};

// A group's virtual-base table: slot 1 its Drawable at +0x18, slot 2 out of reach, slot 3
// another interface at +0x28.
const int32_t kGroupBases[4] = {-4, 0x14, 0x300, 0x24};
// A view's: its engine sub-object at +0x20, whose word before it (-0x40) adjusts ECX to +0x60;
// the translation at +0x70, +0x74.
const int32_t kViewBases[2] = {-4, 0x1C};

struct GroupSpec {
    const char* name;
    bool thunked;
    int32_t x, y;
};

// The groups, in the order of the record: the overlays 0..12, then the handlers' groups.
enum { kOverlayGroups = 13 };
const GroupSpec kSpecs[] = {
    {"overlay0", false, 24, 24},   {"overlay1", false, 24, 60},   {"overlay2", false, 24, 96},
    {"overlay3", false, 280, 24},  {"overlay4", false, 24, 132},  {"overlay5", false, 24, 168},
    {"overlay6", false, 300, 200}, {"overlay7", false, 24, 204},  {"overlay8", false, 320, 240},
    {"overlay9", false, 320, 260}, {"overlay10", false, 320, 280}, {"overlay11", false, 200, 400},
    {"overlay12", true, 500, 340}, {"handler3", false, 40, 440},  {"handler7", false, 40, 420},
    {"card", true, 470, 60},       {"card18", false, 470, 90},    {"card2C", false, 470, 110},
    {"coin1C", false, 560, 30},
};
constexpr int kGroups = sizeof kSpecs / sizeof kSpecs[0];

struct Hud {
    bool on = false;
    int resetAt = -1;
    bool layoutDue = false;
    int frame = 0;
    int updated = 0;        // the frame of the last Update
    bool coinDrawn = false; // whether the last HUDRender drew the coin
    Block hud, map, view3d, hole, sparkle, coinManager;
    std::vector<std::pair<int, std::string>> waits;
    Block handlers[8];
    Block groups[kGroups];
};

Hud* g;

int32_t& X(int i)
{
    Block& b = g->groups[i];
    return *reinterpret_cast<int32_t*>(b.b + (kSpecs[i].thunked ? 0x40 : 0x20));
}

int32_t& Y(int i)
{
    Block& b = g->groups[i];
    return *reinterpret_cast<int32_t*>(b.b + (kSpecs[i].thunked ? 0x44 : 0x24));
}

void MakeGroup(int i)
{
    Block& b = g->groups[i];
    b.Point(0, host_vt_GroupOther);
    b.Point(4, kGroupBases);
    b.Point(0x18, kSpecs[i].thunked ? host_vt_DrawableThunked : host_vt_Drawable);
    b.Point(0x28, host_vt_GroupOther);
}

// Where the view lies in its engine view object, and the object's viewport fields.
constexpr uint32_t kViewAt = 0xCC;
constexpr uint32_t kViewLeft = 0x7C, kViewWidth = 0x84, kViewHeight = 0x88, kViewVertical = 0xC4,
                   kViewUsedLeft = 0x150, kViewUsedWidth = 0x154;

uint8_t* ViewOf(Block& object)
{
    return object.b + kViewAt;
}

int32_t ViewI(const uint8_t* view, uint32_t at)
{
    int32_t v;
    memcpy(&v, view + at, 4);
    return v;
}

void MakeView(Block& object, int32_t left, int32_t width, int32_t height, float vertical)
{
    object.Point(kViewAt + 4, kViewBases);
    object.Set(kViewAt + 0x1C, static_cast<uint32_t>(-0x40));
    object.Point(kViewAt + 0x20, host_vt_EngineView);
    object.SetF(kViewLeft, static_cast<float>(left) / 640.0f);
    object.Set(kViewWidth, static_cast<uint32_t>(width));
    object.Set(kViewHeight, static_cast<uint32_t>(height));
    object.SetF(kViewVertical, vertical);
}

void __cdecl Construct(Block* hud)
{
    for (int i = 0; i < kGroups; ++i) MakeGroup(i);
    for (int i = 0; i < kOverlayGroups; ++i) hud->Point(0x248 + 4 * i, &g->groups[i]);
    Block* h = g->handlers;
    h[3].Point(4, &g->groups[13]);
    h[7].Point(4, &g->groups[14]);
    h[0].Point(4, &g->groups[15]);
    h[0].Point(0x18, &g->groups[16]);
    h[0].Point(0x2C, &g->groups[17]);
    h[1].Point(0x1C, &g->groups[18]);
    for (int i : {0, 1, 3, 7}) hud->Point(0x3A4 + 4 * i, &h[i]);
    MakeView(g->view3d, 500, 100, 100, 0.0f);
    MakeView(g->hole, 530, 40, 40, 0.0f);
    MakeView(g->sparkle, 10, 620, 460, 0.025f);
    g->map.Point(8, ViewOf(g->view3d));
    g->map.Point(0xC, ViewOf(g->hole));
    g->map.Set(0x18, 100);
    hud->Point(0x19C, &g->map);
    hud->Set(8, 2);
    g->layoutDue = true;
    Record("hud_made hud=%08X", reinterpret_cast<uint32_t>(hud));
}

void __cdecl RetailLayout(Block*)
{
    if (!g->layoutDue) return;
    g->layoutDue = false;
    for (int i = 0; i < kGroups; ++i) X(i) = kSpecs[i].x, Y(i) = kSpecs[i].y;
    host_CoinX = 555;
    host_CoinY = 20;
    Record("hud_retail n=%d", g->frame);
}

void __cdecl CoinHanded(int32_t x, int32_t)
{
    g->coinManager.SetF(0x28, (static_cast<float>(x) / 640.0f - 0.5f) * 16.0f / 9.0f);
}

void __cdecl CoinDrawn(float x, int drawn)
{
    g->coinDrawn = drawn != 0;
    Record("hud_coin n=%d hud_x=%d x=%.4f drawn=%d", g->frame, static_cast<int>(host_CoinX), static_cast<double>(x),
           drawn);
}

void __cdecl RadarDrawn(uint8_t* sub3d, const uint8_t* hole)
{
    const int32_t* t3d = reinterpret_cast<const int32_t*>(sub3d + 0x40 + 0x10);
    Record("hud_radar n=%d x3d=%d y3d=%d xhole=%d yhole=%d", g->frame, t3d[0], t3d[1], hole ? ViewI(hole, 0x70) : 0,
           hole ? ViewI(hole, 0x74) : 0);
}

// What the viewport set-up kept around the load of the left: the registers as pushad left them
// (EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX), the flags, then its frame (the x87 status before and
// after, the stack at the load, the value below the left, the width at +28h).
void __cdecl ViewportSeen(const uint32_t* kept)
{
    const uint32_t* frame = kept + 9;
    Block* object = reinterpret_cast<Block*>(kept[1]);
    const char* name = object == &g->view3d ? "map-3d" : object == &g->hole ? "map-hole" : object == &g->sparkle ? "sparkle" : "other";
    const int depth = static_cast<int>(((frame[0] >> 11) - (frame[2] >> 11)) & 7);
    Record("hud_view n=%d name=%s left=%.6f width=%.6f vertical=%.6f stack=%d x87=%d below=%d eax=%08X ebx=%08X "
           "ecx=%08X edx=%08X edi=%08X ebp=%08X flags=%03X",
           g->frame, name, static_cast<double>(object->F(kViewUsedLeft)), static_cast<double>(object->F(kViewUsedWidth)),
           static_cast<double>(object->F(kViewVertical)), static_cast<int>(kept[3] + 4 - frame[1]), depth,
           static_cast<int>(frame[3]), kept[7], kept[4], kept[6], kept[5], kept[0], kept[2], kept[8] & 0xCD5);
}

void SetUpViewport(Block& object)
{
    reinterpret_cast<void(__thiscall*)(void*)>(host_View_Viewport)(object.b);
}

void WaitAt(int frame)
{
    for (const auto& w : g->waits) {
        if (w.first != frame) continue;
        const DWORD start = GetTickCount();
        const bool seen = AwaitSignal(w.second);
        Record("hud_wait frame=%d ms=%lu timeout=%d", frame, GetTickCount() - start, seen ? 0 : 1);
    }
}

void __cdecl AfterUpdate(uint32_t esp, uint32_t esi, uint32_t ebp, uint32_t ebx, uint32_t edi, uint32_t eax,
                         uint32_t flags)
{
    Record("hud_frame n=%d stack=%d esi_kept=%d ebp=%08X ebx=%08X edi=%08X eax=%08X flags=%03X", g->frame,
           static_cast<int>(esp - standin_hud_frame_esp), esi == reinterpret_cast<uint32_t>(&g->hud) ? 1 : 0, ebp, ebx,
           edi, eax, flags & 0x8D5);
    for (int i = 0; i < kGroups; ++i) Record("hud_group n=%d name=%s x=%d y=%d", g->frame, kSpecs[i].name, X(i), Y(i));
}

}  // namespace

void HudOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--hud")) {
            if (!g) g = new Hud;
            g->on = true;
        } else if (!strcmp(argv[i], "--hud-reset-at") && i + 1 < argc) {
            if (!g) g = new Hud;
            g->resetAt = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--hud-wait") && i + 1 < argc) {
            if (!g) g = new Hud;
            const char* option = argv[++i];
            const char* colon = strchr(option, ':');
            if (colon) g->waits.emplace_back(atoi(option), std::string(colon + 1));
        }
    }
    if (g && !g->on) g->resetAt = -1;
}

void HudBeforeFrame(int frame)
{
    if (!g || !g->on) return;
    g->frame = frame;
    if (frame == 1) {
        standin_hud_calls[0] = reinterpret_cast<void*>(Construct);
        standin_hud_calls[1] = reinterpret_cast<void*>(RetailLayout);
        standin_hud_calls[2] = reinterpret_cast<void*>(CoinHanded);
        standin_hud_calls[3] = reinterpret_cast<void*>(RadarDrawn);
        standin_hud_calls[4] = reinterpret_cast<void*>(AfterUpdate);
        standin_hud_calls[5] = reinterpret_cast<void*>(CoinDrawn);
        standin_hudview_calls[0] = reinterpret_cast<void*>(ViewportSeen);
        host_CoinManager = reinterpret_cast<uint32_t>(&g->coinManager);
        host_Hud_Construct(&g->hud);
    }
    if (frame == g->resetAt) g->layoutDue = true;
    WaitAt(frame);
}

void HudAfterFrame(int frame)
{
    if (!g || !g->on) return;
    host_Hud_Frame(&g->hud, 0x1234);
    for (Block* view : {&g->view3d, &g->hole, &g->sparkle}) SetUpViewport(*view);
    g->updated = frame;
}

bool HudDraws()
{
    return g && g->on;
}

bool HudNowState(HudNow* out)
{
    if (!g || !g->on || g->updated < 1) return false;
    out->update = g->updated;
    out->groups = kGroups < HudNow::kMaxGroups ? kGroups : HudNow::kMaxGroups;
    for (int i = 0; i < out->groups; ++i) out->group[i] = {kSpecs[i].name, X(i), Y(i)};
    out->coinX = static_cast<int32_t>(host_CoinX);
    out->coinY = static_cast<int32_t>(host_CoinY);
    out->coinDrawn = g->coinDrawn;
    const auto used = [](const Block& v) {
        return HudNow::View{v.F(kViewUsedLeft), v.F(kViewUsedWidth), v.F(kViewVertical)};
    };
    out->map3d = used(g->view3d);
    out->hasHole = g->map.D(0xC) != 0;
    out->hole = used(g->hole);
    out->sparkle = used(g->sparkle);
    return true;
}
