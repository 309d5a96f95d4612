// The stand-in's view of its level: how far the player sees. At the level's start the host
// builds its level manager (the level index at +0x3BC) and hangs the level's WorldScene on the
// RenderManager's current render layer (layer index at +0x40, layers from +0x1C, the scene at
// layer + 0x38). With --view the level holds placed objects, and every frame the host's own
// code tests them before they are drawn: the visible-list build sends each placed object's
// sphere through WorldScene::IsSphereInCone (far plane mDrawDist, small-object radius 0.85 and
// distance 63.25), state props go through the player-view test (far plane 250), characters
// through Character::PosInFrustrumOfPlayer (the same test with a margin of 3 m), coins through
// the coin distance (60). With --render d3d8 the frame draws what passed (render_d3d8.cpp),
// each object over a patch of its own at its own depth, with the live mDrawDist as the
// projection's far plane, and reads the patches back from the back buffer.
//
// The eye stands at the origin looking down +z; every object lies on the axis at its
// distance, so that its test and its depth agree. Objects (name, radius in m, distance in m):
// towers of 10 m at 150, 300, 450, 580, 800, 1200, 1400, 2000; hydrants of 0.5 m at 50, 100,
// 300, 650, 800; bins of 2 m at 650 and 1000; kiosks of 3 m at 150 and 300; a sign of 7 m at
// 1000; a tree of 2 m (tree_oak) at 1000; a pedestrian of the Character class, 1.2 m, at 1000;
// coins at 50 and 300; state props at 180 and 300; characters at 100, 230 and 300.
//
// Options:
//   --view                  the level's placed objects, tested (and drawn) every frame
//   --level-index N         the level manager's level index (default 0, the first level)
//   --level-change F:N[:G]  before frame F the level changes: the render layer is killed and
//                           rebuilt with a new WorldScene from the constructor; the level index
//                           becomes N then, or before frame G (the host's constructor lands
//                           before its level index moves)
//   --view-wait F:SIGNAL    before frame F (after its level change) wait for SIGNAL:
//                           far:VALUE, the live scene's mDrawDist reads VALUE; coin:VALUE, the
//                           coin distance reads VALUE; redirected, both small-object compares
//                           read other limits than the host's own; or any signal --wait
//                           reads (jump:ADDR, log:TEXT, logs:N:TEXT) (repeatable)
// Record lines: "view_sites" (stage=start before the video library loads, stage=end after the
// last frame) with the bytes at each site of the view; "view_level" for each scene built;
// "view_wait"; with --view, "view" each frame (the far plane, the small-object limits the
// compares read, the coin distance) and "view_object" for each object (its test, the far plane
// its view test was asked with, and lit: whether its patch shows, -1 when nothing was drawn).
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "view_layout.h"

extern "C" uint8_t host_IsSphereInCone[];
extern "C" uint8_t host_PlayerViewTest[];
extern "C" uint8_t host_CoinVisible[];
extern "C" uint8_t host_Character_PosInFrustrumOfPlayer[];
extern "C" uint32_t host_vt_PlayerView[];
extern "C" uint32_t host_vt_StaticEntityDSG[];
extern "C" uint32_t host_vt_DynaPhysDSG[];
extern "C" uint32_t host_vt_Character[];
extern "C" uint32_t host_vt_LevelManager[];
extern "C" uint32_t host_LevelManager;
extern "C" uint32_t host_PlayerView;
extern "C" float host_CoinDistance;
extern "C" float host_SmallObjectDistance2;
extern "C" float host_SmallObjectRadius;

namespace {

// ---- the host's objects
using view::Placed;

struct RenderLayer {
    uint8_t unused[0x38];
    uint8_t* scene;          // +0x38
    uint8_t rest[0x130 - 0x3C];
};
static_assert(offsetof(RenderLayer, scene) == 0x38);

struct LevelManager {
    uint32_t vtable;
    uint8_t unused[0x3BC - 4];
    uint32_t level;          // +0x3BC
    uint8_t rest[0x40];
};

struct PlayerView {
    uint32_t vtable;
    float eye[3];            // +4
    uint32_t tests;          // +0x10
    float askedFar;          // +0x14
};

constexpr uint32_t kLayers = 0x1C;
constexpr uint32_t kLayerIndex = 0x40;
constexpr uint32_t kDrawDist = 0x6C;
constexpr uint32_t kSceneSize = 0x100;

enum class Kind { Placed, StateProp, Coin, Character };

struct Placing {
    const char* name;
    Kind kind;
    const uint32_t* vtable;
    float radius;
    float distance;
    int list;  // placed objects: the visible-list loop that tests it
};

const Placing kPlacings[] = {
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 150, 0},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 300, 1},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 450, 2},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 580, 3},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 800, 4},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 1200, 0},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 1400, 1},
    {"tower", Kind::Placed, host_vt_StaticEntityDSG, 10, 2000, 2},
    {"hydrant", Kind::Placed, host_vt_DynaPhysDSG, 0.5f, 50, 3},
    {"hydrant", Kind::Placed, host_vt_DynaPhysDSG, 0.5f, 100, 4},
    {"hydrant", Kind::Placed, host_vt_DynaPhysDSG, 0.5f, 300, 0},
    {"hydrant", Kind::Placed, host_vt_DynaPhysDSG, 0.5f, 650, 1},
    {"hydrant", Kind::Placed, host_vt_DynaPhysDSG, 0.5f, 800, 2},
    {"bin", Kind::Placed, host_vt_DynaPhysDSG, 2, 650, 3},
    {"bin", Kind::Placed, host_vt_DynaPhysDSG, 2, 1000, 4},
    {"kiosk", Kind::Placed, host_vt_DynaPhysDSG, 3, 150, 0},
    {"kiosk", Kind::Placed, host_vt_DynaPhysDSG, 3, 300, 1},
    {"sign", Kind::Placed, host_vt_StaticEntityDSG, 7, 1000, 2},
    {"tree_oak", Kind::Placed, host_vt_StaticEntityDSG, 2, 1000, 3},
    {"pedestrian", Kind::Placed, host_vt_Character, 1.2f, 1000, 1},
    {"coin", Kind::Coin, nullptr, 0.3f, 50, 0},
    {"coin", Kind::Coin, nullptr, 0.3f, 300, 0},
    {"stateprop", Kind::StateProp, nullptr, 0.5f, 180, 0},
    {"stateprop", Kind::StateProp, nullptr, 0.5f, 300, 0},
    {"character", Kind::Character, host_vt_Character, 1, 100, 0},
    {"character", Kind::Character, host_vt_Character, 1, 230, 0},
    {"character", Kind::Character, host_vt_Character, 1, 300, 0},
};
constexpr int kObjects = sizeof kPlacings / sizeof kPlacings[0];

const char* KindName(Kind k)
{
    switch (k) {
    case Kind::StateProp: return "stateprop";
    case Kind::Coin: return "coin";
    case Kind::Character: return "character";
    case Kind::Placed: break;
    }
    return "placed";
}

struct LevelChange {
    int frame;
    uint32_t level;
    int indexFrame;  // when the level index moves
};
struct Wait {
    int frame;
    std::string signal;
};

struct ViewState {
    bool on = false;
    uint32_t levelIndex = 0;
    bool levelIndexGiven = false;
    std::vector<LevelChange> changes;
    std::vector<Wait> waits;

    uint8_t* renderManager = nullptr;
    uint8_t* scene = nullptr;          // the live one
    std::vector<uint8_t*> ownScenes;   // those built at level changes
    RenderLayer* layer = nullptr;
    PlayerView player{};

    Placed objects[kObjects] = {};
    int test[kObjects] = {};
    float askedFar[kObjects] = {};
    int lit[kObjects] = {};
    view::Tree tree;
    bool tested = false;
    float testedFar = 0;  // mDrawDist as the tests read it
};

ViewState g;

// The level manager behind the host's pointer (0x6C8998), which the view builds when nothing
// else of the level has.
LevelManager* Level()
{
    return reinterpret_cast<LevelManager*>(host_LevelManager);
}

using view::Addr;

std::string Hex(const void* at, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(at)[i]);
        out += b;
    }
    return out;
}

void RecordSites(const char* stage)
{
    Record("view_sites stage=%s cone_entry=%s small_radius=%s per_object=%s player_view=%s character=%s small_object=%s "
           "coin=%s",
           stage, Hex(host_IsSphereInCone, 6).c_str(), Hex(host_IsSphereInCone + 0x31, 6).c_str(),
           Hex(host_IsSphereInCone + 0x4E, 6).c_str(), Hex(host_PlayerViewTest + 0x12, 9).c_str(),
           Hex(host_Character_PosInFrustrumOfPlayer, 5).c_str(),
           Hex(&host_SmallObjectDistance2, 4).c_str(), Hex(&host_CoinDistance, 4).c_str());
}

uint32_t CallPosInFrustrumOfPlayer(Placed* character)
{
    void* fn = host_Character_PosInFrustrumOfPlayer;
    uint32_t answer;
    void* position = character->position;
    __asm__ volatile("call *%[fn]" : "=a"(answer), "+c"(position) : [fn] "S"(fn) : "edx", "memory", "cc");
    return answer & 0xFF;
}

using PlayerViewTest = uint32_t(__cdecl*)(const float* position, float margin);
using CoinVisible = uint32_t(__cdecl*)(const float* position);

float DrawDistOf(const uint8_t* scene)
{
    float f;
    memcpy(&f, scene + kDrawDist, sizeof f);
    return f;
}

void SetLayerScene(uint8_t* scene)
{
    g.layer->scene = scene;
    g.scene = scene;
    float drawDist = DrawDistOf(scene);
    Record("view_level scene=%08X layer=%08X level=%u draw_dist=%.1f", Addr(scene), Addr(g.layer), Level()->level,
           static_cast<double>(drawDist));
}

void PlaceObjects()
{
    for (int i = 0; i < kObjects; ++i) {
        const Placing& p = kPlacings[i];
        g.objects[i] = view::MakePlaced(p.vtable, p.name, p.radius, p.distance);
        if (p.kind == Kind::Placed) g.tree.Add(p.list, &g.objects[i]);
    }
}

void TestObjects()
{
    if (!g.scene) return;
    g.testedFar = DrawDistOf(g.scene);
    g.tree.Build(g.scene);
    for (int i = 0; i < kObjects; ++i) {
        Placed& o = g.objects[i];
        g.askedFar[i] = 0;
        const uint32_t before = g.player.tests;
        switch (kPlacings[i].kind) {
        case Kind::Placed: g.test[i] = o.visible ? 1 : 0; break;
        case Kind::StateProp: g.test[i] = reinterpret_cast<PlayerViewTest>(host_PlayerViewTest)(o.position, 0.0f) & 0xFF; break;
        case Kind::Coin: g.test[i] = reinterpret_cast<CoinVisible>(host_CoinVisible)(o.position) & 0xFF; break;
        case Kind::Character: g.test[i] = static_cast<int>(CallPosInFrustrumOfPlayer(&o)); break;
        }
        if (g.player.tests != before) g.askedFar[i] = g.player.askedFar;
        g.lit[i] = -1;
    }
    g.tested = true;
}

// The address a compare of IsSphereInCone reads, by its operand's offset in the function.
uint32_t Operand(uint32_t offset)
{
    uint32_t at;
    memcpy(&at, host_IsSphereInCone + offset, 4);
    return at;
}

// ---- waiting for what the DLL does
bool ViewSignalSeen(const std::string& signal)
{
    if (signal.rfind("far:", 0) == 0) {
        if (!g.scene) return false;
        return std::fabs(DrawDistOf(g.scene) - static_cast<float>(atof(signal.c_str() + 4))) < 0.05f;
    }
    if (signal == "redirected")
        return Operand(0x33) != Addr(&host_SmallObjectRadius) && Operand(0x50) != Addr(&host_SmallObjectDistance2);
    if (signal.rfind("coin:", 0) == 0) return std::fabs(host_CoinDistance - static_cast<float>(atof(signal.c_str() + 5))) < 0.05f;
    return WaitSignalSeen(signal);
}

void WaitAt(int frame)
{
    for (const Wait& w : g.waits) {
        if (w.frame != frame) continue;
        const DWORD start = GetTickCount();
        bool seen = false;
        while (!(seen = ViewSignalSeen(w.signal)) && GetTickCount() - start < WaitDeadlineMs()) Sleep(2);
        Record("view_wait frame=%d ms=%lu timeout=%d signal=%s", frame, GetTickCount() - start, seen ? 0 : 1,
               w.signal.c_str());
    }
}

void ChangeLevel()
{
    // The layer is killed and rebuilt around the next level's scene, which the constructor
    // builds before the level index moves.
    auto* rm = g.renderManager;
    uint32_t index;
    memcpy(&index, rm + kLayerIndex, 4);
    const uint32_t none = 0;
    memcpy(rm + kLayers + 4 * index, &none, 4);
    auto* scene = static_cast<uint8_t*>(calloc(1, kSceneSize));
    g.ownScenes.push_back(scene);
    view::ConstructWorldScene(scene);
    auto* layer = static_cast<RenderLayer*>(calloc(1, sizeof(RenderLayer)));
    g.layer = layer;
    SetLayerScene(scene);
    const uint32_t at = Addr(layer);
    memcpy(rm + kLayers + 4 * index, &at, 4);
}

}  // namespace

void ViewOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--view")) {
            g.on = true;
        } else if (!strcmp(a, "--level-index") && next) {
            g.levelIndex = static_cast<uint32_t>(strtoul(next, nullptr, 10)), ++i;
            g.levelIndexGiven = true;
        } else if (!strcmp(a, "--level-change") && next) {
            char* end = nullptr;
            LevelChange c{static_cast<int>(strtol(next, &end, 10)), 0, 0};
            if (*end == ':') c.level = static_cast<uint32_t>(strtoul(end + 1, &end, 10));
            c.indexFrame = *end == ':' ? static_cast<int>(strtol(end + 1, nullptr, 10)) : c.frame;
            g.changes.push_back(c);
            ++i;
        } else if (!strcmp(a, "--view-wait") && next) {
            char* end = nullptr;
            Wait w{static_cast<int>(strtol(next, &end, 10)), ""};
            if (*end == ':') w.signal = end + 1;
            g.waits.push_back(w);
            ++i;
        }
    }
}

void ViewPrepareHost()
{
    if (g.on) RecordSites("start");
}

void ViewLevelStarted(void* renderManager, uint8_t* scene)
{
    g.renderManager = static_cast<uint8_t*>(renderManager);
    // The host's level manager, when the level's traffic and pedestrians have built it already.
    if (!host_LevelManager) {
        auto* manager = static_cast<LevelManager*>(calloc(1, sizeof(LevelManager)));
        manager->vtable = Addr(host_vt_LevelManager);
        manager->level = g.levelIndex;
        host_LevelManager = Addr(manager);
    } else if (g.levelIndexGiven) {
        Level()->level = g.levelIndex;
    }
    g.layer = static_cast<RenderLayer*>(calloc(1, sizeof(RenderLayer)));
    SetLayerScene(scene);
    const uint32_t layer = Addr(g.layer), index = 0;
    memcpy(g.renderManager + kLayers, &layer, 4);
    memcpy(g.renderManager + kLayerIndex, &index, 4);
    g.player.vtable = Addr(host_vt_PlayerView);
    host_PlayerView = Addr(&g.player);
    if (g.on) PlaceObjects();
}

void ViewBeforeFrame(int frame)
{
    if (g.scene) {
        for (const LevelChange& c : g.changes) {
            if (c.frame == frame) ChangeLevel();
            if (c.indexFrame == frame) {
                Level()->level = c.level;
                Record("view_level_index frame=%d level=%u", frame, c.level);
            }
        }
    }
    WaitAt(frame);
    g.tested = false;
    if (g.on) TestObjects();
}

void ViewAfterFrame(int frame)
{
    if (!g.tested) return;
    const auto* radiusAt = reinterpret_cast<const float*>(Operand(0x33));
    const auto* distanceAt = reinterpret_cast<const float*>(Operand(0x50));
    Record("view n=%d scene=%08X level=%u far=%.1f radius_limit=%.2f dist2_limit=%.1f coin=%.1f", frame, Addr(g.scene),
           Level()->level, static_cast<double>(g.testedFar), static_cast<double>(*radiusAt),
           static_cast<double>(*distanceAt), static_cast<double>(host_CoinDistance));
    for (int i = 0; i < kObjects; ++i) {
        const Placing& s = kPlacings[i];
        Record("view_object n=%d i=%d name=%s kind=%s radius=%.1f dist=%.0f test=%d asked_far=%.1f lit=%d", frame, i, s.name,
               KindName(s.kind), static_cast<double>(s.radius), static_cast<double>(s.distance), g.test[i],
               static_cast<double>(g.askedFar[i]), g.lit[i]);
    }
}

void ViewEnd()
{
    if (g.on) RecordSites("end");
}

bool ViewWanted()
{
    return g.on;
}

bool ViewDraws()
{
    return g.on && g.tested;
}

float ViewFarPlane()
{
    return g.scene ? DrawDistOf(g.scene) : 0.0f;
}

int ViewPatchCount()
{
    return kObjects;
}

ViewPatch ViewPatchAt(int i, unsigned width, unsigned height)
{
    // Eight patches a row, four rows: 40 x 60 pixels each at 320 x 240, the patch in the middle.
    const float w = static_cast<float>(width) / 8, h = static_cast<float>(height) / 4;
    const float x = static_cast<float>(i % 8) * w, y = static_cast<float>(i / 8) * h;
    return ViewPatch{x + w * 0.2f, y + h * 0.17f, x + w * 0.8f, y + h * 0.83f, kPlacings[i].distance, g.test[i] != 0};
}

void ViewPatchLit(int i, int lit)
{
    if (i >= 0 && i < kObjects) g.lit[i] = lit;
}
