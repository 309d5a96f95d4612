// The phone booth: its object (+0x2AC4 the chosen car's index; the cars from +0xC0, one every
// 0xA8 bytes: the name first, at +0xA4 of each the car's kind, 5 a car), the host's car-chosen
// code (0x489E20, the site at 0x489E41), and the vehicle now out behind the level manager's
// +0x4A4 (its +0x98 names it through method +0x34, its +0x21C is its driver). A car chosen gets
// the booth's reply lines: dialogue event 252, which the coordinator plays unless the reply lines
// were cancelled (event 238, dialog.cpp). Options:
//   --booth F:INDEX       before frame F the player chooses car INDEX at the booth
//   --booth-car I:NAME    the booth's car I is NAME (default: 0 "dalqu_v", 1 "lorek_v", 2 "krell_v")
//   --car-out NAME        the vehicle out is NAME (up to 31 characters), its owner in it
//   --car-out-empty       ... with nobody in it
// The record gets each choice ("booth_choice").
//
// The booth screen with its preview objects (the booth's cars in 3D, when the page carries the
// companion mod's PreviewWindow): the screen (its method table at 0x60E020: message 0x60E02C,
// car shown 0x60E048, update 0x60E054; state +8, 2 running; +0xA0; its PreviewWindow +0xAC; the
// drawables +0xB0, which shares the window's method table, and +0xB4; the 3D object +0x2DA0)
// and its objects (kind +0x10, 46 a car; +0xAC the window a 3D car carries). Drawables show and
// hide through the engine view's visibility (0x53C9D0) on their virtual base. Options:
//   --booth-page F:N      at frame F the screen opens with N objects, each listed and loaded;
//                         from the next frame it updates each frame and shows one object a
//                         frame, in turn
//   --booth-no-window     the page has no PreviewWindow (the game's own page)
//   --booth-flat I        object I carries no window of its own
//   --booth-kind I:K      object I is of kind K (default 46)
//   --booth-box I:R,X0,Y0,Z0,X1,Y1,Z1   object I's model: radius, min and max corners
//   --booth-a0 V          the screen's +0xA0 (default 0)
//   --booth-close F       at frame F the booth's close begins (message 1); it updates until
//                         two frames later, then is gone
// The record gets each object's path through the list and the loader ("booth_list",
// "booth_load" with 1 picture, 2 model), each car shown ("booth_show" picture or 3d), the
// offsets and scale the window gets ("booth_offsets", "booth_scale", and "booth_side_scale" for
// the drawable beside it), what the screen's update and message left shown ("booth_shown"), the
// side groups' places after each update ("booth_group": stats +0x2D80 at 60, damage +0x2DA0 at
// 580, accept +0x6C at 200, back +0x70 at 440) and "booth_closed" at the end.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_vt_VehicleNamer[], host_vt_BoothScreen[], host_vt_PreviewWindow[], host_vt_EngineView[],
    host_vt_Drawable[], host_vt_GroupOther[];
extern "C" void* standin_booth_calls[9];
extern "C" void __cdecl host_Booth_InsertPreviewObject(void* screen, void* object);
extern "C" void __cdecl host_Booth_Load3DModel(void* screen, void* object);
extern "C" void __cdecl host_PhoneBooth_CarChosen(void* booth);

namespace {

struct Kind {
    uint8_t unused[0x64];
    int32_t kind;  // +0x64
};
Kind g_car = {{}, 5};

struct Namer {
    uint32_t vtable;
    const char* name;
};
struct BoothVehicle {
    uint8_t unused0[0x98];
    Namer* namer;  // +0x98
    uint8_t unused1[0x21C - 0x9C];
    uint32_t driver;  // +0x21C
};
static_assert(offsetof(BoothVehicle, namer) == 0x98 && offsetof(BoothVehicle, driver) == 0x21C);

struct Choice {
    int frame, index;
};
std::vector<Choice> g_choices;
std::string g_names[3] = {"dalqu_v", "lorek_v", "krell_v"};
std::string g_outName;
bool g_outOwner = true;
uint8_t* g_booth;
BoothVehicle g_vehicle;
Namer g_namer;
char g_outText[32];
uint32_t g_driverObject;
void* g_coordinator;

void __cdecl OnReply(uint8_t* booth)
{
    (void)booth;
    if (g_coordinator) host_RaiseDialogEvent(g_coordinator, 252, nullptr);
}

// ---- the booth screen of the 3D cars
enum BoothCall { kReply, kListed, kLoaded, kPicture, kModelBox, kUpdate, kMessage, kOffsets, kScale };
constexpr int kMaxObjects = 8;

// A drawable: its virtual base at +4 + 0x0C, the engine view with the visible byte at its +8.
const int32_t kDrawableBases[2] = {-4, 0x0C};
struct Drawable {
    uint32_t vtable;
    const int32_t* bases;
    uint8_t unused[8];
    uint32_t viewVtable;  // +0x10
    uint32_t viewUnused;
    uint8_t visible;  // +0x18
    uint8_t pad[7];
};
static_assert(offsetof(Drawable, viewVtable) == 4 + 0x0C && offsetof(Drawable, visible) == 0x18);

struct Model {
    float radius, minX, minY, minZ, maxX, maxY, maxZ;
};

// The screen's side groups, as the HUD's: the virtual-base table's slot 1 names the Drawable at
// +0x18, which keeps the group's place (x +0x20, y +0x24) in HUD units.
const int32_t kGroupBases[4] = {-4, 0x14, 0x300, 0x24};
struct alignas(4) Group {
    uint8_t b[0x40];
    void Make(int32_t x)
    {
        memset(b, 0, sizeof b);
        Put(0, reinterpret_cast<uint32_t>(host_vt_GroupOther));
        Put(4, reinterpret_cast<uint32_t>(kGroupBases));
        Put(0x18, reinterpret_cast<uint32_t>(host_vt_Drawable));
        Put(0x28, reinterpret_cast<uint32_t>(host_vt_GroupOther));
        Put(0x20, static_cast<uint32_t>(x));
        Put(0x24, 100);
    }
    void Put(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    int32_t X() const
    {
        int32_t v;
        memcpy(&v, b + 0x20, 4);
        return v;
    }
};
struct SideGroup {
    uint32_t at;
    const char* name;
    int32_t x;
};
const SideGroup kSides[4] = {{0x2D80, "stats", 60}, {0x2DA0, "damage", 580}, {0x6C, "accept", 200}, {0x70, "back", 440}};

struct Page {
    int openFrame = -1, objects = 0, closeFrame = -1, a0 = 0;
    bool window = true;
    bool flat[kMaxObjects] = {};
    int kind[kMaxObjects] = {46, 46, 46, 46, 46, 46, 46, 46};
    Model model[kMaxObjects];
    uint8_t* screen = nullptr;
    uint8_t* object[kMaxObjects] = {};
    Drawable win, b0, b4;
    Group sides[4];  // +0x2DA0, the damage group, is the screen's 3D object too
    int frame = 0, shownAt = 0;
    std::string lastShown;
    bool gone = false;
} g_page;

int Index(const void* object)
{
    for (int i = 0; i < g_page.objects; ++i)
        if (g_page.object[i] == object) return i;
    return -1;
}

void MakeDrawable(Drawable& d, uint32_t vtable)
{
    d.vtable = vtable;
    d.bases = kDrawableBases;
    d.viewVtable = reinterpret_cast<uint32_t>(host_vt_EngineView);
    d.visible = 0;
}

void __cdecl OnListed(int path, const uint8_t* object, const uint8_t* screen)
{
    Record("booth_list n=%d i=%d path=%d screen=%d", g_page.frame, Index(object), path, screen == g_page.screen);
}

void __cdecl OnLoaded(int path, const uint8_t* object, const uint8_t* screen)
{
    Record("booth_load n=%d i=%d path=%d screen=%d", g_page.frame, Index(object), path, screen == g_page.screen);
}

void __cdecl OnPicture(const uint8_t* screen, const uint8_t* object)
{
    Record("booth_show n=%d i=%d handler=picture screen=%d", g_page.frame, Index(object), screen == g_page.screen);
}

void __cdecl OnModelBox(const uint8_t* object, Model* out)
{
    const int i = Index(object);
    Record("booth_show n=%d i=%d handler=3d screen=1", g_page.frame, i);
    *out = i >= 0 ? g_page.model[i] : Model{};
}

void __cdecl OnOffsets(const uint8_t* window, float x, float y, float z)
{
    Record("booth_offsets n=%d window=%d x=%.6f y=%.6f z=%.6f", g_page.frame,
           window == reinterpret_cast<uint8_t*>(&g_page.win), x, y, z);
}

void __cdecl OnScale(const uint8_t* window, float s)
{
    if (window == reinterpret_cast<uint8_t*>(&g_page.b0))
        Record("booth_side_scale n=%d s=%.6f", g_page.frame, s);
    else
        Record("booth_scale n=%d window=%d s=%.6f", g_page.frame, window == reinterpret_cast<uint8_t*>(&g_page.win), s);
}

// What the screen shows now, recorded when it changed.
void RecordShown(const char* after)
{
    char text[64];
    snprintf(text, sizeof text, "window=%d b0=%d b4=%d", g_page.win.visible, g_page.b0.visible, g_page.b4.visible);
    if (g_page.lastShown == text) return;
    g_page.lastShown = text;
    Record("booth_shown n=%d after=%s %s", g_page.frame, after, text);
}

void __cdecl OnUpdate(const uint8_t* screen, uint32_t elapsed)
{
    (void)screen;
    (void)elapsed;
}

void __cdecl OnMessage(const uint8_t* screen, uint32_t message)
{
    Record("booth_message n=%d message=%u state=%d", g_page.frame, message,
           *reinterpret_cast<const int32_t*>(screen + 8));
}

using UpdateFn = void(__thiscall*)(void* screen, uint32_t elapsed);
using ShowFn = void(__thiscall*)(void* screen, void* object);
using MessageFn = void(__thiscall*)(void* screen, uint32_t message, uint32_t a, uint32_t b);

void* Slot(uint32_t at)
{
    return reinterpret_cast<void*>(host_vt_BoothScreen[(at - 0x60E020) / 4]);
}

void OpenPage()
{
    Page& p = g_page;
    p.screen = static_cast<uint8_t*>(calloc(1, 0x2E00));
    *reinterpret_cast<uint32_t*>(p.screen) = reinterpret_cast<uint32_t>(host_vt_BoothScreen);
    *reinterpret_cast<int32_t*>(p.screen + 8) = 2;
    *reinterpret_cast<int32_t*>(p.screen + 0xA0) = p.a0;
    MakeDrawable(p.win, reinterpret_cast<uint32_t>(host_vt_PreviewWindow));
    MakeDrawable(p.b0, reinterpret_cast<uint32_t>(host_vt_PreviewWindow));
    MakeDrawable(p.b4, reinterpret_cast<uint32_t>(host_vt_EngineView));
    if (p.window) *reinterpret_cast<Drawable**>(p.screen + 0xAC) = &p.win;
    *reinterpret_cast<Drawable**>(p.screen + 0xB0) = &p.b0;
    *reinterpret_cast<Drawable**>(p.screen + 0xB4) = &p.b4;
    for (int i = 0; i < 4; ++i) {
        p.sides[i].Make(kSides[i].x);
        *reinterpret_cast<Group**>(p.screen + kSides[i].at) = &p.sides[i];
    }
    for (int i = 0; i < p.objects; ++i) {
        p.object[i] = static_cast<uint8_t*>(calloc(1, 0xB0));
        *reinterpret_cast<int32_t*>(p.object[i] + 0x10) = p.kind[i];
        if (p.window && !p.flat[i]) *reinterpret_cast<Drawable**>(p.object[i] + 0xAC) = &p.win;
    }
    for (int i = 0; i < p.objects; ++i) host_Booth_InsertPreviewObject(p.screen, p.object[i]);
    for (int i = 0; i < p.objects; ++i) host_Booth_Load3DModel(p.screen, p.object[i]);
}

void PageFrame(int frame)
{
    Page& p = g_page;
    if (p.openFrame < 0 || frame < p.openFrame || p.gone) return;
    p.frame = frame;
    if (frame == p.openFrame) {
        OpenPage();
        return;
    }
    if (p.closeFrame >= 0 && frame == p.closeFrame) {
        reinterpret_cast<MessageFn>(Slot(0x60E02C))(p.screen, 1, 0, 0);
        RecordShown("message");
    }
    reinterpret_cast<UpdateFn>(Slot(0x60E054))(p.screen, 16);
    RecordShown("update");
    for (int i = 0; i < 4; ++i) Record("booth_group n=%d name=%s x=%d", frame, kSides[i].name, p.sides[i].X());
    if (p.objects > 0 && (p.closeFrame < 0 || frame < p.closeFrame)) {
        reinterpret_cast<ShowFn>(Slot(0x60E048))(p.screen, p.object[p.shownAt % p.objects]);
        ++p.shownAt;
    }
    if (p.closeFrame >= 0 && frame >= p.closeFrame + 2) {
        p.gone = true;
        Record("booth_closed n=%d", frame);
    }
}

}  // namespace

void BoothOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(a, "--booth")) {
            const char* colon = strchr(next, ':');
            if (colon) g_choices.push_back({atoi(next), atoi(colon + 1)});
        } else if (!strcmp(a, "--booth-car")) {
            const char* colon = strchr(next, ':');
            const int at = atoi(next);
            if (colon && at >= 0 && at < 3) g_names[at] = colon + 1;
        } else if (!strcmp(a, "--car-out")) {
            g_outName = next;
        } else if (!strcmp(a, "--car-out-empty")) {
            g_outOwner = false;
        } else if (!strcmp(a, "--booth-page")) {
            const char* colon = strchr(next, ':');
            if (colon) {
                g_page.openFrame = atoi(next);
                g_page.objects = std::min(std::max(atoi(colon + 1), 0), kMaxObjects);
            }
        } else if (!strcmp(a, "--booth-no-window")) {
            g_page.window = false;
        } else if (!strcmp(a, "--booth-flat")) {
            const int at = atoi(next);
            if (at >= 0 && at < kMaxObjects) g_page.flat[at] = true;
        } else if (!strcmp(a, "--booth-kind")) {
            const char* colon = strchr(next, ':');
            const int at = atoi(next);
            if (colon && at >= 0 && at < kMaxObjects) g_page.kind[at] = atoi(colon + 1);
        } else if (!strcmp(a, "--booth-box")) {
            const char* colon = strchr(next, ':');
            const int at = atoi(next);
            Model m{};
            if (colon && at >= 0 && at < kMaxObjects &&
                sscanf(colon + 1, "%f,%f,%f,%f,%f,%f,%f", &m.radius, &m.minX, &m.minY, &m.minZ, &m.maxX, &m.maxY,
                       &m.maxZ) == 7)
                g_page.model[at] = m;
        } else if (!strcmp(a, "--booth-a0")) {
            g_page.a0 = atoi(next);
        } else if (!strcmp(a, "--booth-close")) {
            g_page.closeFrame = atoi(next);
        }
    }
}

void BoothPrepareHost()
{
    standin_booth_calls[kReply] = reinterpret_cast<void*>(OnReply);
    standin_booth_calls[kListed] = reinterpret_cast<void*>(OnListed);
    standin_booth_calls[kLoaded] = reinterpret_cast<void*>(OnLoaded);
    standin_booth_calls[kPicture] = reinterpret_cast<void*>(OnPicture);
    standin_booth_calls[kModelBox] = reinterpret_cast<void*>(OnModelBox);
    standin_booth_calls[kUpdate] = reinterpret_cast<void*>(OnUpdate);
    standin_booth_calls[kMessage] = reinterpret_cast<void*>(OnMessage);
    standin_booth_calls[kOffsets] = reinterpret_cast<void*>(OnOffsets);
    standin_booth_calls[kScale] = reinterpret_cast<void*>(OnScale);
    if (g_choices.empty()) return;
    g_booth = static_cast<uint8_t*>(calloc(1, 0x2AC8));
    for (int i = 0; i < 3; ++i) {
        strncpy(reinterpret_cast<char*>(g_booth + 0xC0 + i * 0xA8), g_names[i].c_str(), 0xA4 - 1);
        *reinterpret_cast<Kind**>(g_booth + 0x164 + i * 0xA8) = &g_car;
    }
    uint8_t* manager = ScenarioLevelManager();
    if (!manager || g_outName.empty()) return;
    snprintf(g_outText, sizeof g_outText, "%s", g_outName.c_str());
    g_namer = {reinterpret_cast<uint32_t>(host_vt_VehicleNamer), g_outText};
    g_vehicle.namer = &g_namer;
    g_vehicle.driver = g_outOwner ? reinterpret_cast<uint32_t>(&g_driverObject) : 0;
    *reinterpret_cast<BoothVehicle**>(manager + 0x4A4) = &g_vehicle;
}

void BoothBeforeFrame(int frame, void* coordinator)
{
    g_coordinator = coordinator;
    PageFrame(frame);
    for (const Choice& c : g_choices) {
        if (c.frame != frame || !g_booth) continue;
        *reinterpret_cast<int32_t*>(g_booth + 0x2AC4) = c.index;
        Record("booth_choice n=%d index=%d", frame, c.index);
        host_PhoneBooth_CarChosen(g_booth);
    }
}
