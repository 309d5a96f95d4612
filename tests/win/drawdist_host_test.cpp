// Draw distance in-process, on the host's own code: this binary carries the host's layout, so
// IsSphereInCone, its visible-list loops, the player-view test, the coins and the character
// test are at their fixed addresses, and the tests put the level manager, the RenderManager's
// layer chain and a WorldScene behind the host's pointers. Each test is a process of its own,
// which installs the feature once with its own veltra.ini.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "host_memory.h"
#include "standin/host/view_layout.h"
#include "win_harness.h"
#include "world/drawdist.h"

extern "C" {
extern uint8_t host_IsSphereInCone[];
extern uint8_t host_PlayerViewTest[];
extern uint8_t host_Character_PosInFrustrumOfPlayer[];
extern uint32_t host_vt_PlayerView[];
extern uint32_t host_vt_StaticEntityDSG[];
extern uint32_t host_vt_DynaPhysDSG[];
extern uint32_t host_vt_Character[];
extern uint32_t host_vt_Vehicle[];
extern uint32_t host_RenderManager;
extern uint32_t host_LevelManager;
extern uint32_t host_PlayerView;
extern float host_CoinDistance;
extern float host_SmallObjectDistance2;
}

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    return std::string(path, n);
}

using view::Addr;

// Host code of another build, changed before the install.
void ChangeHost(uintptr_t at, const void* bytes, size_t n)
{
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

uint32_t Operand(uintptr_t compare)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const void*>(compare + 2), 4);
    return v;
}

// ---- the host's objects, as the host lays them out
using view::Placed;

struct PlayerView {
    uint32_t vtable;
    float eye[3];
    uint32_t tests;
    float askedFar;
};

struct Host {
    uint8_t renderManager[0x200] = {};
    uint8_t layer[0x130] = {};
    uint8_t scene[0x100] = {};
    uint8_t levelManager[0x400] = {};
    PlayerView player{};
    view::Tree tree;

    Host()
    {
        view::ConstructWorldScene(scene);
        Put(layer, 0x38, Addr(scene));
        Put(renderManager, 0x1C, Addr(layer));
        Put(renderManager, 0x40, 0);
        host_RenderManager = Addr(renderManager);
        Level(0);
        host_LevelManager = Addr(levelManager);
        player.vtable = Addr(host_vt_PlayerView);
        host_PlayerView = Addr(&player);
    }
    ~Host()
    {
        host_RenderManager = host_LevelManager = host_PlayerView = 0;
    }
    static void Put(uint8_t* at, uint32_t offset, uint32_t v) { memcpy(at + offset, &v, 4); }
    void Level(uint32_t index) { Put(levelManager, 0x3BC, index); }
    float Far() const
    {
        float f;
        memcpy(&f, scene + 0x6C, 4);
        return f;
    }
    void SetFar(float f) { memcpy(scene + 0x6C, &f, 4); }
    // In the list of visible-list loop `l`.
    void Add(int l, Placed* p) { tree.Add(l, p); }
    void BuildVisibleList() { tree.Build(scene); }
    // The state props' player-view test at a distance: whether it passes, and the far plane it got.
    bool StateProp(float distance, float* askedFar)
    {
        const float at[3] = {0, 0, distance};
        const bool in = (reinterpret_cast<uint32_t(__cdecl*)(const float*, float)>(host_PlayerViewTest)(at, 0.0f) & 0xFF) != 0;
        *askedFar = player.askedFar;
        return in;
    }
};

// Character::PosInFrustrumOfPlayer on the character's position.
bool CharacterInView(Placed* character)
{
    void* fn = host_Character_PosInFrustrumOfPlayer;
    uint32_t answer;
    void* position = character->position;
    __asm__ volatile("call *%[fn]" : "=a"(answer), "+c"(position) : [fn] "S"(fn) : "edx", "memory", "cc");
    return (answer & 0xFF) != 0;
}

// `ini`: the [drawdist] section's lines; `debug`, more lines of [debug].
void Install(const std::string& ini, const std::string& list = "", const std::string& debug = "")
{
    ASSERT_TRUE(harness::WriteFile(OwnFolder() + "veltra.ini", "[debug]\nlog=1\n" + debug + "[drawdist]\n" + ini));
    if (!list.empty()) {
        ASSERT_TRUE(harness::WriteFile(OwnFolder() + "veltra_prop_exclude.txt", list));
    }
    LoadSettings();
    InstallDrawDist();
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

TEST(DrawDistHost, SwitchingOffPutsTheConstantsBackAtOnceAndTheFarPlaneAtTheNextTick)
{
    Host host;
    Install("enabled=1\nmultiplier=3\nprop_distance=2\n");
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f);
    EXPECT_EQ(host_CoinDistance, 600.0f);
    float asked = 0;
    EXPECT_TRUE(host.StateProp(550, &asked));
    EXPECT_EQ(asked, 600.0f);
    EXPECT_NE(Operand(0x49B7E1), 0x617C58u) << "the radius compare reads our variable";
    EXPECT_NE(Operand(0x49B7FE), 0x617E08u);

    SetDrawDistOn(false);
    EXPECT_FALSE(IsDrawDistOn());
    EXPECT_EQ(host_CoinDistance, 60.0f) << "at once";
    EXPECT_FALSE(host.StateProp(550, &asked));
    EXPECT_EQ(asked, 250.0f);
    EXPECT_EQ(Operand(0x49B7E1), 0x617C58u);
    EXPECT_EQ(Operand(0x49B7FE), 0x617E08u);
    EXPECT_EQ(host.Far(), 600.0f) << "the far plane waits for the tick";
    TickDrawDist();
    EXPECT_EQ(host.Far(), 200.0f);
    TickDrawDist();
    EXPECT_EQ(host.Far(), 200.0f);
    EXPECT_EQ(host_CoinDistance, 60.0f) << "off, the tick writes no constant";

    // on again; then the host changes the far plane itself: off leaves its value alone
    SetDrawDistOn(true);
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f);
    EXPECT_EQ(host_CoinDistance, 600.0f) << "the memos do not hold back a rewrite";
    host.SetFar(450.0f);
    SetDrawDistOn(false);
    TickDrawDist();
    EXPECT_EQ(host.Far(), 450.0f) << "not our write any more";
}

TEST(DrawDistHost, SwitchingOffPutsTheSmallObjectDistanceBackWhereWeWroteIt)
{
    // a build whose distance compare reads another copy of 4000: R x R goes into 0x617E08
    const uint32_t elsewhere = 0x617E0C;
    ChangeHost(0x49B800, &elsewhere, 4);
    Host host;
    Install("enabled=1\nmultiplier=3\nprop_distance=2\n");
    TickDrawDist();
    EXPECT_EQ(host_SmallObjectDistance2, 360000.0f);
    EXPECT_EQ(Operand(0x49B7FE), elsewhere) << "left as that build has it";
    SetDrawDistOn(false);
    EXPECT_EQ(host_SmallObjectDistance2, 4000.0f);
    EXPECT_EQ(Operand(0x49B7FE), elsewhere);
}

TEST(DrawDistHost, AHiddenCharacterIsNotInViewWithoutAskingTheHost)
{
    Host host;
    EXPECT_FALSE(SetHiddenCharacters(nullptr, 0)) << "before the character hook";
    // Vanilla: the player-view far plane stays 250, characters get the world's 600
    Install("enabled=1\nmultiplier=3\nprop_distance=0\n");
    TickDrawDist();
    Placed nearby = view::MakePlaced(host_vt_Character, "ped_a", 1, 100), distant = view::MakePlaced(host_vt_Character, "ped_b", 1, 500);
    const uint32_t hidden[] = {Addr(&nearby)};
    EXPECT_TRUE(SetHiddenCharacters(hidden, 1));

    const uint32_t before = host.player.tests;
    EXPECT_FALSE(CharacterInView(&nearby)) << "not in view, near as it is";
    EXPECT_EQ(host.player.tests, before) << "the host was not asked";
    EXPECT_EQ(GetHiddenCharacterTests(), 1u);

    EXPECT_TRUE(CharacterInView(&distant));
    EXPECT_EQ(host.player.tests, before + 1);
    EXPECT_EQ(host.player.askedFar, 600.0f) << "the world's reach";
    float asked = 0;
    EXPECT_FALSE(host.StateProp(500, &asked));
    EXPECT_EQ(asked, 250.0f) << "put back after the character's test";

    // six at most; a null array clears them
    Placed seven[7];
    uint32_t many[7];
    for (int i = 0; i < 7; ++i) seven[i] = view::MakePlaced(host_vt_Character, "ped", 1, 100), many[i] = Addr(&seven[i]);
    EXPECT_TRUE(SetHiddenCharacters(many, 7));
    EXPECT_FALSE(CharacterInView(&seven[5]));
    EXPECT_TRUE(CharacterInView(&seven[6])) << "the seventh is not held";
    EXPECT_TRUE(CharacterInView(&nearby)) << "replaced";
    EXPECT_TRUE(SetHiddenCharacters(nullptr, 3));
    EXPECT_TRUE(CharacterInView(&seven[0]));
    EXPECT_EQ(GetHiddenCharacterTests(), 2u);
}

// The menu switches draw distance off while a character's view test runs (the menu runs on the
// service thread, the test on the main thread): the player view's own InView does it here, then
// answers as the host's does.
using InViewFn = uint32_t(__attribute__((thiscall)) *)(void* view, float farPlane, const float* position, float margin);
InViewFn g_hostInView;
uint32_t __attribute__((thiscall)) InViewSwitchingOff(void* view, float farPlane, const float* position, float margin)
{
    SetDrawDistOn(false);
    return g_hostInView(view, farPlane, position, margin);
}

TEST(DrawDistHost, AMenuSwitchDuringACharactersViewTestIsNotUndoneAfterIt)
{
    Host host;
    // Vanilla+ at 3x: props and state props reach 400, characters the world's 600
    Install("enabled=1\nmultiplier=3\nprop_distance=1\n");
    TickDrawDist();
    float asked = 0;
    host.StateProp(100, &asked);
    ASSERT_EQ(asked, 400.0f);
    Placed walker = view::MakePlaced(host_vt_Character, "ped_a", 1, 100);
    EXPECT_TRUE(CharacterInView(&walker));
    ASSERT_EQ(host.player.askedFar, 600.0f);

    uint32_t switching[4];
    memcpy(switching, host_vt_PlayerView, sizeof switching);
    g_hostInView = reinterpret_cast<InViewFn>(switching[1]);
    switching[1] = reinterpret_cast<uint32_t>(&InViewSwitchingOff);
    host.player.vtable = Addr(switching);
    EXPECT_TRUE(CharacterInView(&walker));
    host.player.vtable = Addr(host_vt_PlayerView);
    EXPECT_FALSE(IsDrawDistOn());
    EXPECT_EQ(host.player.askedFar, 600.0f) << "the test itself ran with the reach it began with";
    host.StateProp(100, &asked);
    EXPECT_EQ(asked, 250.0f) << "off: the shipped plane, also after the character's test";
    TickDrawDist();
    TickDrawDist();
    host.StateProp(100, &asked);
    EXPECT_EQ(asked, 250.0f) << "and it stays so while off";
    EXPECT_TRUE(CharacterInView(&walker));
    EXPECT_EQ(host.player.askedFar, 250.0f) << "characters too";

    SetDrawDistOn(true);
    TickDrawDist();
    EXPECT_TRUE(CharacterInView(&walker));
    EXPECT_EQ(host.player.askedFar, 600.0f);
    host.StateProp(100, &asked);
    EXPECT_EQ(asked, 400.0f) << "on again";
}

TEST(DrawDistHost, ATickDoesNothingWithAFarPlaneOrSceneItCannotTrust)
{
    Host host;
    Install("enabled=1\nmultiplier=3\nprop_distance=2\n");
    const struct {
        const char* what;
        float farPlane;
        uint32_t vtable;       // the scene's
        uint32_t layerIndex;
    } cases[] = {
        {"mDrawDist 0", 0.0f, 0x60CF44, 0},
        {"below 0", -200.0f, 0x60CF44, 0},
        {"not a number", kNan, 0x60CF44, 0},
        {"a million", 1000000.0f, 0x60CF44, 0},
        {"a scene of another class", 200.0f, Addr(host_vt_Vehicle), 0},
        {"a layer index past the layers", 200.0f, 0x60CF44, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.SetFar(c.farPlane);
        Host::Put(host.scene, 0, c.vtable);
        Host::Put(host.renderManager, 0x40, c.layerIndex);
        for (int i = 0; i < 3; ++i) TickDrawDist();
        const float now = host.Far();
        EXPECT_TRUE(now == c.farPlane || (std::isnan(now) && std::isnan(c.farPlane))) << now;
        EXPECT_EQ(host_CoinDistance, 60.0f) << "no cull followed";
        EXPECT_EQ(Operand(0x49B7E1), 0x617C58u);
        EXPECT_EQ(GetLiveWorldScene(), c.vtable == 0x60CF44 && c.layerIndex == 0 ? Addr(host.scene) : 0u);
    }
    // the same host with a far plane it can trust
    host.SetFar(200.0f);
    Host::Put(host.scene, 0, 0x60CF44);
    Host::Put(host.renderManager, 0x40, 0);
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f);
    EXPECT_EQ(host_CoinDistance, 600.0f);
    // no RenderManager, no level manager
    host_RenderManager = 0;
    host_LevelManager = 0x100;
    EXPECT_EQ(GetLiveWorldScene(), 0u);
    TickDrawDist();
}

// Without a list file, every object under the prop radius is a prop, decided on every test.
TEST(DrawDistHost, WithoutTheListEveryObjectUnderThePropRadiusIsAProp)
{
    Host host;
    hostmem::LogCapture log;
    Install("enabled=1\nmultiplier=7.5\nprop_distance=2\n");
    TickDrawDist();
    Placed pedestrian = view::MakePlaced(host_vt_Character, "ped", 2, 1000), tower = view::MakePlaced(host_vt_StaticEntityDSG, "tower", 10, 1000);
    host.Add(0, &pedestrian);
    host.Add(0, &tower);
    host.BuildVisibleList();
    host.BuildVisibleList();
    EXPECT_EQ(pedestrian.visible, 0u) << "a prop past 700 m";
    EXPECT_EQ(tower.visible, 1u);
    ReportDrawDist();
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[data] veltra_prop_exclude.txt"),
              std::vector<std::string>{"[data] veltra_prop_exclude.txt is not built into this DLL (kelfrim.rc) - the feature "
                                       "that reads it is off."});
    EXPECT_EQ(Starting(lines, "drawdist: veltra_prop_exclude.txt"),
              std::vector<std::string>{"drawdist: veltra_prop_exclude.txt not found - Prop Distance On treats EVERY object "
                                       "under prop_radius as a prop, pedestrians and trees included."});
    EXPECT_EQ(Starting(lines, "[drawdist] Prop Distance cone hook"),
              std::vector<std::string>{"[drawdist] Prop Distance cone hook: 4 test(s), 2 (50.0%) needed the object identified "
                                       "(radius between the two thresholds); the rest were decided from the radius alone. 0 "
                                       "placed object(s) excluded."});
}

const ConeTestBlock* volatile g_lastBlock;
std::set<uint32_t> g_returns;
void Observe(const ConeTestBlock* b)
{
    g_lastBlock = b;
    g_returns.insert(b->returnAddress);
}

// The list names a tree on the first level and the Character class. Each of the five
// visible-list loops holds the tree at a place of its own among bins, so that a loop read
// through another's list, or at another index, finds a bin where the tree is.
TEST(DrawDistHost, EachLoopsObjectIsDecidedOncePerNameAndLevel)
{
    Host host;
    hostmem::LogCapture log;
    Install("enabled=1\nmultiplier=7.5\nprop_distance=2\n", "class:Character\n1:tree_oak\n", "loose_data=1\n");
    EXPECT_TRUE(IsPropConeHookInstalled());
    TickDrawDist();
    std::vector<Placed> trees(5), bins(15);
    for (int l = 0; l < 5; ++l) {
        trees[l] = view::MakePlaced(host_vt_StaticEntityDSG, "tree_oak", 2, 1000);
        for (int b = 0; b < 3; ++b) bins[l * 3 + b] = view::MakePlaced(host_vt_DynaPhysDSG, "bin", 2, 1000);
        // the tree at index l % 4 of list l
        for (int i = 0, b = 0; i < 4; ++i) host.Add(l, i == l % 4 ? &trees[l] : &bins[l * 3 + b++]);
    }
    Placed ped = view::MakePlaced(host_vt_Character, "ped", 1.2f, 1000);
    host.Add(4, &ped);
    SetConeTestObserver(Observe);
    for (int pass = 0; pass < 3; ++pass) host.BuildVisibleList();
    for (int l = 0; l < 5; ++l) {
        EXPECT_EQ(trees[l].visible, 1u) << "list " << l << ": the listed tree follows the world";
        for (int b = 0; b < 3; ++b) EXPECT_EQ(bins[l * 3 + b].visible, 0u) << "list " << l << " bin " << b;
    }
    EXPECT_EQ(ped.visible, 1u) << "its class is listed";
    EXPECT_EQ(g_returns, (std::set<uint32_t>{0x49C2BD, 0x49C440, 0x49C5C3, 0x49C74D, 0x49C914}));
    ASSERT_TRUE(g_lastBlock);

    // On the second level the tree is a prop like the bins; the class still holds.
    host.Level(1);
    host.BuildVisibleList();
    for (int l = 0; l < 5; ++l) EXPECT_EQ(trees[l].visible, 0u) << "list " << l;
    EXPECT_EQ(ped.visible, 1u);
    SetConeTestObserver(nullptr);
    g_returns.clear();
    host.BuildVisibleList();
    EXPECT_TRUE(g_returns.empty()) << "the observer is gone";

    ReportDrawDist();
    const auto lines = log.Lines();
    // 21 objects, 5 passes: 105 tests, all identified (2 m and 1.2 m lie between 0.85 and 6);
    // excluded once each per level: five trees and the pedestrian on the first, the pedestrian
    // on the second
    EXPECT_EQ(Starting(lines, "[drawdist] Prop Distance cone hook"),
              std::vector<std::string>{"[drawdist] Prop Distance cone hook: 105 test(s), 105 (100.0%) needed the object "
                                       "identified (radius between the two thresholds); the rest were decided from the radius "
                                       "alone. 7 placed object(s) excluded."});
    EXPECT_EQ(Starting(lines, "drawdist: prop exclusions"),
              std::vector<std::string>{"drawdist: prop exclusions - 1 class(es), 1 name(s). Excluded objects keep vanilla's 0.85 "
                                       "m small-object threshold under Prop Distance On."});
}

// The host builds the next level's scene before its level index moves: the tick may scale the
// new scene while the index still names the old level, and must not take that write of its
// own for the next level's base when the index moves.
TEST(DrawDistHost, ANewScenesFarPlaneIsScaledOnceWhenTheLevelIndexMovesAfterIt)
{
    Host host;
    Install("enabled=1\nmultiplier=3\n");
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f);
    host.SetFar(200.0f);  // the next level's scene, as its constructor leaves it
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f);
    host.Level(1);
    TickDrawDist();
    TickDrawDist();
    EXPECT_EQ(host.Far(), 600.0f) << "200 x 3, not 600 x 3";
}

TEST(DrawDistHost, TheTicksLineComesOnTheFirstPassAndEverySixtyFourthAfterIt)
{
    Host host;
    hostmem::LogCapture log;
    Install("enabled=1\nmultiplier=2\n");
    for (int i = 0; i < 130; ++i) TickDrawDist();
    const auto lines = Starting(log.Lines(), "drawdist tick:");
    char first[160];
    snprintf(first, sizeof first, "drawdist tick: inst=%08X mult=2.00 (req 2.00) base=200.0 cur=200.0 target=400.0 wrote=1",
             Addr(host.scene));
    char later[160];
    snprintf(later, sizeof later, "drawdist tick: inst=%08X mult=2.00 (req 2.00) base=200.0 cur=400.0 target=400.0 wrote=0",
             Addr(host.scene));
    EXPECT_EQ(lines, (std::vector<std::string>{first, later, later})) << "passes 1, 65 and 129";
}

TEST(DrawDistHost, TheSettersClampAndSayWhatTheyDid)
{
    Host host;
    Install("enabled=1\nmultiplier=7.5\nsafe_levels=1\nprop_distance=2\n");
    hostmem::LogCapture log;
    TickDrawDist();
    EXPECT_TRUE(IsDrawDistCapped());
    EXPECT_EQ(host.Far(), 600.0f);
    SetDrawDistMult(20);
    EXPECT_EQ(GetDrawDistMult(), 15.0f);
    host.Level(1);
    TickDrawDist();
    EXPECT_FALSE(IsDrawDistCapped());
    EXPECT_EQ(host.Far(), 3000.0f) << "the level's own 200, at 15x";
    SetDrawDistMult(2);
    TickDrawDist();
    EXPECT_EQ(host.Far(), 400.0f);
    SetPropDistLevel(9);
    EXPECT_EQ(GetPropDistLevel(), 4);
    SetPropDistLevel(4);
    SetPropDistLevel(0);
    TickDrawDist();
    EXPECT_EQ(GetPropReach(), 63.25f);
    SetPropDistLevel(-3);
    SetPropDistLevel(1);
    TickDrawDist();
    EXPECT_EQ(GetPropReach(), 400.0f) << "Vanilla+ at a far plane of 400";
    std::vector<std::string> lines;
    for (const auto& l : log.Lines())
        if (l.rfind("drawdist tick:", 0) != 0) lines.push_back(l);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "drawdist: level 1 -> 3.0x (SAFETY CAP - this level overflows the renderer at higher draw distances)",
                  "drawdist: SetMult(20.0) -> mult=15.00",
                  "drawdist: level 2 -> 15.0x",
                  "drawdist: SetMult(2.0) -> mult=2.00",
                  "drawdist: level 2 -> 2.0x",
                  "drawdist: prop distance -> Extreme (3000 m, props up to radius 6.0)",
                  "drawdist: prop distance -> Vanilla",
                  "drawdist: prop distance -> Vanilla+ (400 m, props up to radius 6.0)",
              }));
}

}  // namespace
