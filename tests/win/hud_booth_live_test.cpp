// The widescreen HUD's phone booth, its group table and its HUD objects in-process: this binary
// carries the host's layout, so the HUD's frame, its Update, the Drawables' and the booth car
// view's methods stand at their addresses in its own image, the Update hook goes in for real and
// the test is the host (its HUD objects, the booth's screen, its car view and coin, the window).
#include <windows.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "host_memory.h"
#include "render/fixes/hud.h"

extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);
extern "C" uint32_t host_vt_Drawable[], host_vt_GroupOther[], host_vt_BoothView[];
extern "C" uint32_t host_CoinX, host_CoinManager, host_BoothCarView;
extern "C" int32_t host_BoothCoinX;
extern "C" uint8_t host_BoothCoinFlags;

namespace {

template <size_t N>
struct alignas(4) Bytes {
    uint8_t b[N] = {};
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
    int32_t I(uint32_t at) const
    {
        int32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
    float F(uint32_t at) const
    {
        float v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void SetF(uint32_t at, float v) { memcpy(b + at, &v, 4); }
};

// A group: its virtual-base table names its Drawable at +0x18 (slot 1), slot 2 out of reach, another
// interface at +0x28 (slot 3); the Drawable keeps the group's x at +0x20.
const int32_t kBases[4] = {-4, 0x14, 0x300, 0x24};

struct Group : Bytes<0x40> {
    void Make(int32_t x)
    {
        Point(0, host_vt_GroupOther);
        Point(4, kBases);
        Point(0x18, host_vt_Drawable);
        Point(0x28, host_vt_GroupOther);
        Set(0x20, static_cast<uint32_t>(x));
        Set(0x24, 100);
    }
    int32_t X() const { return I(0x20); }
};

// The gameplay HUD: the 13 overlays (the table's groups and the three it leaves alone), the card,
// coin, mission and dropped-item event handlers with their groups.
struct FullHud {
    Bytes<0x400> hud;
    Bytes<0x40> handlers[8];
    Group groups[19];
    static constexpr int32_t kX = 300;
    void Make(bool missionHandler)
    {
        for (Group& g : groups) g.Make(kX);
        for (int i = 0; i < 13; ++i) hud.Point(0x248 + 4 * i, &groups[i]);
        handlers[3].Point(4, &groups[13]);
        handlers[7].Point(4, &groups[14]);
        handlers[0].Point(4, &groups[15]);
        handlers[0].Point(0x18, &groups[16]);
        handlers[0].Point(0x2C, &groups[17]);
        handlers[1].Point(0x1C, &groups[18]);
        for (int i : {0, 1, 3, 7})
            if (i != 3 || missionHandler) hud.Point(0x3A4 + 4 * i, &handlers[i]);
        hud.Set(8, 2);
    }
};

// The phone booth's screen: its stats and damage groups at +0x2D80 and +0x2DA0, its accept and
// back prompts at +0x6C and +0x70.
struct BoothScreen {
    Bytes<0x2E00> screen;
    Group stats, damage, accept, back;
    static constexpr int32_t kStats = 60, kDamage = 580, kAccept = 200, kBack = 440;
    void Make()
    {
        stats.Make(kStats);
        damage.Make(kDamage);
        accept.Make(kAccept);
        back.Make(kBack);
        screen.Point(0x2D80, &stats);
        screen.Point(0x2DA0, &damage);
        screen.Point(0x6C, &accept);
        screen.Point(0x70, &back);
    }
};

// The booth's car view: its virtual-base table's slot 1 places its engine sub-object at +0x20,
// whose move adds to the view's drawn offset at +0x28, +0x2C.
const int32_t kViewBases[2] = {-4, 0x1C};
struct CarView : Bytes<0x40> {
    void Make()
    {
        Point(4, kViewBases);
        Point(0x20, host_vt_BoothView);
    }
    int32_t Dx() const { return I(0x28); }
    int32_t Dy() const { return I(0x2C); }
};

// Host objects that are freed for good: each from pages of its own, never handed out again, and
// decommitted when freed, so that whatever still reads one faults.
class Arena {
public:
    Arena() : base_(static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS))) {}
    ~Arena() { VirtualFree(base_, 0, MEM_RELEASE); }
    template <class T>
    T* Make()
    {
        const size_t pages = (sizeof(T) + 0xFFF) / 0x1000;
        if (!base_ || used_ + pages * 0x1000 > kSize) return nullptr;
        void* at = VirtualAlloc(base_ + used_, pages * 0x1000, MEM_COMMIT, PAGE_READWRITE);
        used_ += pages * 0x1000;
        return at ? new (at) T : nullptr;
    }
    template <class T>
    static void Free(T* object)
    {
        VirtualFree(object, (sizeof(T) + 0xFFF) / 0x1000 * 0x1000, MEM_DECOMMIT);
    }

private:
    static constexpr size_t kSize = 0x100000;
    uint8_t* base_;
    size_t used_ = 0;
};

HWND GameWindow(int w, int h)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "HudBoothGame";
    RegisterClassA(&wc);
    RECT r{0, 0, w, h};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowExA(0, wc.lpszClassName, "game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
}

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// 1280x720: edge floor((853.33 - 640) / 2 + 0.5) = 107 HUD units on each side, the map's frame
// 147, the collected item 112.
constexpr int kEdge = 107;
constexpr char kInstalled[] = "[hud] gameplay widescreen Update + dynamic radar viewport hooks installed";

class HudBooth : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_ = GameWindow(1280, 720);
        ASSERT_TRUE(window_);
        RECT client{};
        GetClientRect(window_, &client);
        ASSERT_EQ(client.right, 1280);
        ASSERT_EQ(client.bottom, 720);
        hostmem::LoadIni("[hud]\ngameplay_widescreen=1\n");
        booth_.Make();
        view_.Make();
        host_BoothCarView = reinterpret_cast<uint32_t>(&view_);
        coinManager_.SetF(0x28, 0.0f);
        host_CoinManager = reinterpret_cast<uint32_t>(&coinManager_);
        host_BoothCoinX = 500;
        host_BoothCoinFlags = 1;
        host_CoinX = 555;
    }
    void TearDown() override
    {
        host_BoothCarView = 0;
        host_CoinManager = 0;
        DestroyWindow(window_);
    }
    void Install()
    {
        hostmem::LogCapture log;
        InstallHudWidescreen();
        ASSERT_EQ(Count(log.Lines(), kInstalled), 1u);
    }
    // Where the booth stands: its four groups moved by +s, -s, +s, +s and its car view by s.
    void ExpectBooth(int s, const char* what) const
    {
        EXPECT_EQ(booth_.stats.X(), BoothScreen::kStats + s) << what;
        EXPECT_EQ(booth_.damage.X(), BoothScreen::kDamage - s) << what;
        EXPECT_EQ(booth_.accept.X(), BoothScreen::kAccept + s) << what;
        EXPECT_EQ(booth_.back.X(), BoothScreen::kBack + s) << what;
        for (const Group* g : {&booth_.stats, &booth_.damage, &booth_.accept, &booth_.back})
            EXPECT_EQ(g->I(0x24), 100) << what;
        EXPECT_EQ(view_.Dx(), s) << what;
        EXPECT_EQ(view_.Dy(), 0) << what;
    }
    // The booth coin's x for its HUD x and sides s: (x / 640 - 0.5) x 16/9 + s / 320 (the reach is
    // extended in this layout).
    static double CoinAt(int x, int s) { return (x / 640.0 - 0.5) * 16.0 / 9.0 + s / 320.0; }
    float Coin() const { return coinManager_.F(0x28); }

    HWND window_ = nullptr;
    BoothScreen booth_;
    CarView view_;
    Bytes<0x40> coinManager_;
};

TEST_F(HudBooth, NothingMovesBeforeTheUpdateHookIsIn)
{
    hostmem::LogCapture log;
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    ExpectBooth(0, "not installed");
    EXPECT_EQ(Coin(), 0.0f);
    EXPECT_EQ(Count(log.Lines(), "[hud]"), 0u);
}

TEST_F(HudBooth, NothingMovesWhenTheUpdateHookIsRefused)
{
    // The Update keeps its spare stack slot with push eax: the hook is refused.
    const uint8_t other = 0x50;
    ASSERT_TRUE(WriteHostCode(0x4804F0, &other, 1));
    {
        hostmem::LogCapture log;
        InstallHudWidescreen();
        ASSERT_EQ(Count(log.Lines(), "[hud] gameplay widescreen hook NOT installed (signature/build mismatch)."), 1u);
    }
    hostmem::LogCapture log;
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    ExpectBooth(0, "refused");
    EXPECT_EQ(Coin(), 0.0f);
    EXPECT_EQ(Count(log.Lines(), "[hud] phone booth"), 0u);
}

TEST_F(HudBooth, SidesCarViewAndCoinFollowTheEdgesUntilTheNextHudUpdate)
{
    Install();
    {
        hostmem::LogCapture log;
        HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
        ExpectBooth(kEdge, "laid out");
        EXPECT_FLOAT_EQ(Coin(), static_cast<float>(CoinAt(500, kEdge)));
        // laid out again: nothing moves twice
        HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
        ExpectBooth(kEdge, "again");
        EXPECT_EQ(Count(log.Lines(), "[hud] phone booth: edge 107, sides +107, 5 of 5 groups moved."), 1u);
    }
    // The gameplay HUD's first Update (a HUD object not seen before) puts the booth back.
    FullHud* hud = new FullHud;
    hud->Make(true);
    host_Hud_Frame(&hud->hud, 1);
    ExpectBooth(0, "after the HUD's Update");
    EXPECT_EQ(hud->groups[0].X(), FullHud::kX - kEdge);
    host_Hud_Frame(&hud->hud, 2);
    ExpectBooth(0, "after a second Update");

    // Live off, the booth is laid out as the host has it, its coin without the sides.
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    ExpectBooth(kEdge, "on again");
    SetHudWidescreenEnabled(false);
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    ExpectBooth(0, "off");
    EXPECT_FLOAT_EQ(Coin(), static_cast<float>(CoinAt(500, 0)));
    SetHudWidescreenEnabled(true);
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    ExpectBooth(kEdge, "on");
    // Turned off with the booth laid out: the next Update puts the booth and the HUD back.
    SetHudWidescreenEnabled(false);
    host_Hud_Frame(&hud->hud, 3);
    ExpectBooth(0, "off, the HUD's Update");
    EXPECT_EQ(hud->groups[0].X(), FullHud::kX);
    delete hud;
}

// The coin follows the sides only while the host shows it (bit 0 of its flags), with a
// CoinManager, and while its x is not below -5 (hidden).
TEST_F(HudBooth, TheCoinMovesOnlyWhenShown)
{
    Install();
    struct Case {
        uint8_t flags;
        bool manager;
        int32_t hudX;
        float x;
        bool moved;
    };
    const Case cases[] = {
        {1, true, 500, 0.0f, true},  {3, true, 500, 0.0f, true},   {0, true, 500, 0.0f, false},
        {2, true, 500, 0.0f, false}, {1, false, 500, 0.0f, false}, {1, true, 500, -5.0f, true},
        {1, true, 500, -5.5f, false}, {1, true, 600, 0.0f, true},  {1, true, 320, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " manager " << c.manager << " x " << c.hudX
                                        << " at " << c.x);
        host_BoothCoinFlags = c.flags;
        host_BoothCoinX = c.hudX;
        host_CoinManager = c.manager ? reinterpret_cast<uint32_t>(&coinManager_) : 0;
        coinManager_.SetF(0x28, c.x);
        HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
        if (c.moved) EXPECT_FLOAT_EQ(Coin(), static_cast<float>(CoinAt(c.hudX, kEdge)));
        else EXPECT_EQ(Coin(), c.x);
        ExpectBooth(kEdge, "groups");
    }
}

// A view of another class, or none, is left alone; the groups still move.
TEST_F(HudBooth, ACarViewOfAnotherClassStays)
{
    Install();
    view_.Point(0x20, host_vt_GroupOther);
    hostmem::LogCapture log;
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&booth_.screen));
    EXPECT_EQ(view_.Dx(), 0);
    EXPECT_EQ(booth_.stats.X(), BoothScreen::kStats + kEdge);
    EXPECT_EQ(Count(log.Lines(), "[hud] phone booth: edge 107, sides +107, 4 of 5 groups moved."), 1u);
}

// The table follows 32 groups: the HUD's 15 and four booth screens' 16 leave room for one more.
TEST_F(HudBooth, The33rdGroupStaysWhereTheHostPutItAndTheFullTableIsLoggedOnce)
{
    Install();
    FullHud* hud = new FullHud;
    hud->Make(true);
    host_Hud_Frame(&hud->hud, 1);
    std::vector<BoothScreen*> screens;
    hostmem::LogCapture log;
    for (int i = 0; i < 5; ++i) {
        screens.push_back(new BoothScreen);
        screens.back()->Make();
        HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&screens.back()->screen));
    }
    HudWidescreenPhoneBooth(reinterpret_cast<uint32_t>(&screens.back()->screen));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(screens[i]->stats.X(), BoothScreen::kStats + kEdge) << i;
        EXPECT_EQ(screens[i]->back.X(), BoothScreen::kBack + kEdge) << i;
    }
    const BoothScreen& fifth = *screens[4];
    EXPECT_EQ(fifth.stats.X(), BoothScreen::kStats + kEdge);
    EXPECT_EQ(fifth.damage.X(), BoothScreen::kDamage);
    EXPECT_EQ(fifth.accept.X(), BoothScreen::kAccept);
    EXPECT_EQ(fifth.back.X(), BoothScreen::kBack);
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[hud] group table FULL - booth-damage not moved."), 1u);
    EXPECT_EQ(Count(lines, "[hud] group table FULL"), 1u);
    for (BoothScreen* s : screens) delete s;
    delete hud;
}

// The host frees its HUD object and makes another: each new one is laid out anew, the groups of
// the ones before are no longer followed (nor read).
TEST_F(HudBooth, ANewHudObjectIsLaidOutAnew)
{
    Install();
    Arena arena;
    hostmem::LogCapture log;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        FullHud* hud = arena.Make<FullHud>();
        ASSERT_TRUE(hud);
        hud->Make(true);
        host_Hud_Frame(&hud->hud, 1);
        host_Hud_Frame(&hud->hud, 2);
        EXPECT_EQ(hud->groups[0].X(), FullHud::kX - kEdge);
        EXPECT_EQ(hud->groups[11].X(), FullHud::kX - kEdge);
        EXPECT_EQ(hud->groups[12].X(), FullHud::kX + kEdge + 40);
        EXPECT_EQ(hud->groups[6].X(), FullHud::kX);
        EXPECT_EQ(hud->groups[13].X(), FullHud::kX - kEdge);
        EXPECT_EQ(hud->groups[15].X(), FullHud::kX + kEdge + 5);
        EXPECT_EQ(hud->groups[16].X(), FullHud::kX - kEdge - 5);
        Arena::Free(hud);
    }
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[hud] target table hud="), 4u);
    EXPECT_EQ(Count(lines, "[hud] gameplay widescreen anchors applied to 15 edge groups."), 4u);
    EXPECT_EQ(Count(lines, "[hud] group table FULL"), 0u);
    EXPECT_EQ(Count(lines, "raised exception"), 0u);
}

// A HUD without its mission handler: 14 of the 15 groups move, and two seconds after the first
// such pass the incomplete pass is logged once.
TEST_F(HudBooth, AMissingHandlerIsReportedOnceAfterTwoSeconds)
{
    Install();
    FullHud* hud = new FullHud;
    hud->Make(false);
    constexpr char kLine[] = "[hud] anchor pass incomplete after 2s: 14/15 groups ready (tracked=14).";
    hostmem::LogCapture log;
    const DWORD start = GetTickCount();
    DWORD seen = 0;
    for (uint32_t n = 1; !seen && GetTickCount() - start < 10000; ++n) {
        host_Hud_Frame(&hud->hud, n);
        if (n % 16 == 0 && Count(log.Peek(), kLine)) seen = GetTickCount();
    }
    ASSERT_NE(seen, 0u) << "no incomplete pass line within 10 s";
    EXPECT_GE(seen - start, 2000u);
    for (uint32_t n = 0; n < 64; ++n) host_Hud_Frame(&hud->hud, n);
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, kLine), 1u);
    EXPECT_EQ(Count(lines, "[hud] gameplay widescreen anchors applied"), 0u);
    EXPECT_EQ(hud->groups[0].X(), FullHud::kX - kEdge);
    EXPECT_EQ(hud->groups[14].X(), FullHud::kX - kEdge);
    EXPECT_EQ(hud->groups[13].X(), FullHud::kX);
    delete hud;
}

}  // namespace
