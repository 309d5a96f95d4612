// The in-game menu on the picture display, driven by the service thread itself (as the DLL
// starts it) with real key presses: the panel the menu key opens, centred on the game window
// at its scale, the selection bar, pages and Back; the master switch and what it writes; rows
// whose live values and keys change; the reload notice; a game window that moves and grows.
// Under Xvfb Wine shows the layered window's premultiplied pixels as they are: the panel's
// inside reads (21,23,30) and its cut corners show the game.
#include <windows.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/service.h"
#include "core/ini_edit.h"
#include "core/log.h"
#include "notice_bed.h"
#include "render/fixes/art_fixes.h"
#include "render/device/capture.h"
#include "render/device/next_start.h"
#include "render/effects/filtering.h"
#include "sim/scheduler.h"
#include "ui/menu.h"
#include "ui/notices.h"
#include "win_harness.h"

namespace {

int S(double k, double s)
{
    return static_cast<int>(k * s + 0.5);
}

// The panel's height by the layout's rule: rows, arrows, title, hints, reload note, description.
int PanelHeight(double s, int rows, bool arrows, bool reloadNote, bool description)
{
    return rows * S(38, s) + S(10, s) + (arrows ? 2 * S(16, s) : 0) + S(8, s) + S(58, s) + S(40, s) + S(18, s) +
           (reloadNote ? S(20, s) : 0) + (description ? S(46, s) : 0);
}

void StartServiceThread()
{
    HANDLE t = CreateThread(nullptr, 0, ServiceThreadMain, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    CloseHandle(t);  // it never ends; the process's exit takes it
}

// The live values as a player's file would have them before the menu is used.
void LiveDefaults()
{
    SetPhysicsMode(2);
    SetTextureFilter(5);
    SetMipmapsEnabled(true);
    SetLodBias(0);
    SetHdFonts(1);
    SetHdMenuArt(1);
    SetHudGold(2);
    SetHudLightBar(1);
    SetHdWorldIcons(1);
    SetArtFixMask(0x1FFBFF);
}

// Holds the key until `acted` is true (false at the deadline), lets it go, and waits until the
// service thread has seen it up, so that the next press of it is a press.
bool Press(int vk, const std::function<bool()>& acted)
{
    bed::Key(vk, true);
    const bool ok = bed::WaitFor(acted, 15000);
    bed::Key(vk, false);
    const uint32_t passes = GetMenuPumpCount();
    bed::WaitFor([&] { return GetMenuPumpCount() >= passes + 2; }, 15000);
    return ok;
}

RECT Panel()
{
    return bed::Shown(kMenuClass) ? bed::WindowRectOf(kMenuClass) : RECT{};
}

int Height(const RECT& r)
{
    return r.bottom - r.top;
}

// The premultiplied gold of the selection bar and the panel's inside, as the screen shows them.
bool IsBar(uint32_t p)
{
    return bed::Near(p, 240, 204, 14, 3);
}
bool IsInside(uint32_t p)
{
    return bed::Near(p, 21, 23, 30, 2);
}

struct Session {
    int menuKey;
    std::string ini;
    bed::GameWindow game{200, 100, 1200, 900};
    double s = 900.0 / 1080.0;

    Session(int key, const std::string& extra) : menuKey(key)
    {
        ini = "[debug]\r\nlog=1\r\n\r\n[hotkeys]\r\nmenu=" + std::to_string(key) + "\r\n" + extra;
        bed::UseIni(ini);
        OpenLog(true);
        LiveDefaults();
        bed::ParkPointer();
    }
    bool Start()
    {
        if (!game.Painted()) return false;
        StartServiceThread();
        return true;
    }
    std::string File() const { return harness::ReadFile(bed::Beside("veltra.ini")); }
    // What the log says, for a failure's message.
    static std::string Log()
    {
        std::string text;
        for (const std::string& line : bed::LogLines()) text += line + "\n";
        return text;
    }
    bool Open()
    {
        return Press(menuKey, [] { return IsMenuOpen() && bed::Shown(kMenuClass); });
    }
    // The row's top on the screen, i counted from the first row shown.
    int RowTop(const RECT& panel, int i) const { return panel.top + S(58, s) + S(8, s) + i * S(38, s); }
    bool BarOn(const RECT& panel, int i) const
    {
        const bed::Shot shot = bed::Grab(panel);
        return IsBar(shot.At(panel.left + S(9, s) + 6, RowTop(panel, i) + S(38, s) / 2));
    }
};

TEST(MenuPicture, OpensCentredTheBarFollowsDownAndBackReturnsToTheLinkUsed)
{
    Session m(0x98, "");
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Open()) << "the menu key opens the panel";
    const RECT g = m.game.Rect();
    RECT p{};
    // The main page: 11 rows, a description, the reload note (its first row is a reload row).
    const int width = S(860, m.s), height = PanelHeight(m.s, 11, false, true, true);
    ASSERT_TRUE(bed::WaitFor([&] { return p = Panel(), p.right - p.left == width && Height(p) == height; }, 15000))
        << bed::Describe(p) << " wanted " << width << "x" << height;
    EXPECT_EQ(p.left, (g.left + g.right) / 2 - width / 2);
    EXPECT_EQ(p.top, (g.top + g.bottom) / 2 - height / 2);

    bed::Shot shot;
    ASSERT_TRUE(bed::GrabSettled(p, &shot));
    EXPECT_TRUE(bed::IsGame(shot.At(p.left, p.top))) << "the corners show the game";
    EXPECT_TRUE(bed::IsGame(shot.At(p.right - 1, p.bottom - 1)));
    EXPECT_TRUE(IsInside(shot.At(p.left + 12, m.RowTop(p, 4) + 2)));
    EXPECT_TRUE(IsInside(shot.At(p.right - 12, m.RowTop(p, 9) + 3)));
    EXPECT_TRUE(m.BarOn(p, 0));
    EXPECT_FALSE(m.BarOn(p, 1));

    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(p, 1); })) << "the bar follows Down";
    EXPECT_FALSE(m.BarOn(p, 0));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(p, 2); }));
    // Row 2 is the link to Graphics: ten rows there, two of them reload rows.
    const int graphics = PanelHeight(m.s, 10, false, true, true);
    ASSERT_TRUE(Press(VK_RIGHT, [&] { return Height(Panel()) == graphics; })) << "Right enters the page";
    ASSERT_TRUE(Press(VK_BACK, [&] { return Height(Panel()) == height; })) << "Back pops it";
    EXPECT_TRUE(m.BarOn(Panel(), 2));
    ASSERT_TRUE(Press(VK_BACK, [] { return !IsMenuOpen() && !bed::Shown(kMenuClass); }))
        << "Back on the main page closes";
    ASSERT_TRUE(m.Open());
    ASSERT_TRUE(bed::WaitFor([&] { return Height(Panel()) == height && m.BarOn(Panel(), 2); }, 15000))
        << "the next open shows the main page on the link used";
}

TEST(MenuPicture, MasterOffIsVanillaWritingOnlyMasterOffAndOnRestores)
{
    Session m(0x99, "\r\n[art]\r\n; master_off=0\r\n");
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Open());
    // The first snapshot is taken at the first pump; a second later nothing has been written.
    const uint32_t passes = GetMenuPumpCount();
    ASSERT_TRUE(bed::WaitFor([&] { return GetMenuPumpCount() >= passes + 40; }, 15000));
    ASSERT_EQ(m.File(), m.ini);

    ASSERT_TRUE(Press(VK_RETURN, [] { return !IsModEnabled(); })) << "Enter on the first row switches all off";
    EXPECT_EQ(GetPhysicsMode(), 0);
    EXPECT_EQ(GetTextureFilter(), 0);
    EXPECT_FALSE(IsMipmapsEnabled());
    EXPECT_EQ(GetArtFixMask(), 0u);
    EXPECT_EQ(GetHdFonts(), 0);
    EXPECT_EQ(GetHudGold(), 1);
    const std::string off = m.ini + "master_off=1\r\n";
    ASSERT_TRUE(bed::WaitFor([&] { return m.File() == off; }, 20000)) << m.File() << m.Log();
    // Two write-back seconds later the all-off values are still not written.
    const uint32_t later = GetMenuPumpCount();
    ASSERT_TRUE(bed::WaitFor([&] { return GetMenuPumpCount() >= later + 75; }, 20000));
    EXPECT_EQ(m.File(), off);
    EXPECT_TRUE(bed::LogHas("[master] whole mod -> OFF (full vanilla)"));

    ASSERT_TRUE(Press(VK_RIGHT, [] { return IsModEnabled(); })) << "Right switches it on";
    EXPECT_EQ(GetPhysicsMode(), 2);
    EXPECT_EQ(GetTextureFilter(), 5);
    EXPECT_TRUE(IsMipmapsEnabled());
    EXPECT_EQ(GetArtFixMask(), 0x1FFBFFu);
    EXPECT_EQ(GetHudGold(), 2);
    const std::string on = m.ini + "master_off=0\r\n";
    ASSERT_TRUE(bed::WaitFor([&] { return m.File() == on; }, 20000)) << m.File() << m.Log();
    const uint32_t after = GetMenuPumpCount();
    ASSERT_TRUE(bed::WaitFor([&] { return GetMenuPumpCount() >= after + 40; }, 15000));
    EXPECT_EQ(m.File(), on) << "the restored values are the saved ones";
}

// Reads one key of the file as the profile functions would.
std::string KeyOf(const std::string& file, const char* section, const char* key)
{
    std::string v;
    return ReadIniText(file, section, key, v) ? v : "(absent)";
}

TEST(MenuPicture, PhysicsFilterAndSharpnessChangeLiveAndTheirKeysLandInTheFile)
{
    Session m(0x9A, "\r\n[mode]\r\nactive=A\r\n\r\n[gfx]\r\n  texture_filter = 5   ; the best\r\n");
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Open());
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 1); }));
    // Physics Fix: On, Left to Boosted writes only the rate.
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetPhysicsMode() == 1; }));
    ASSERT_TRUE(bed::WaitFor([&] { return KeyOf(m.File(), "modeB", "rate") == "240"; }, 20000)) << m.File() << m.Log();
    EXPECT_EQ(KeyOf(m.File(), "mode", "active"), "A");
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetPhysicsMode() == 0; }));
    ASSERT_TRUE(bed::WaitFor([&] { return KeyOf(m.File(), "mode", "active") == "off"; }, 20000)) << m.File() << m.Log();
    // Switched on again it is mode B, which runs the fixed steps at the next start.
    ASSERT_TRUE(Press(VK_RETURN, [] { return GetPhysicsMode() == 1; }));
    ASSERT_TRUE(bed::WaitFor([&] { return KeyOf(m.File(), "mode", "active") == "B"; }, 20000)) << m.File() << m.Log();
    EXPECT_EQ(KeyOf(m.File(), "modeB", "rate"), "240");

    // Graphics: Down to its link, Right; then Texture Filter (below Draw Distance and Prop
    // Distance) and Texture Sharpness.
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 2); }));
    const int graphics = PanelHeight(m.s, 10, false, true, true);
    ASSERT_TRUE(Press(VK_RIGHT, [&] { return Height(Panel()) == graphics; }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 1); }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 2); }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetTextureFilter() == 4; }));
    ASSERT_TRUE(Press(VK_RETURN, [] { return GetTextureFilter() == 5; })) << "Enter steps on";
    ASSERT_TRUE(Press(VK_RETURN, [] { return GetTextureFilter() == 0; })) << "and wraps after the last";
    ASSERT_TRUE(bed::WaitFor([&] { return KeyOf(m.File(), "gfx", "texture_filter") == "0   ; the best"; }, 15000))
        << m.File();
    EXPECT_NE(m.File().find("\r\n  texture_filter = 0   ; the best\r\n"), std::string::npos) << "the line kept its shape";
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 3); }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 4); }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 5); }));
    ASSERT_TRUE(Press(VK_RIGHT, [] { return GetLodBias() == 0.25f; }));
    ASSERT_TRUE(Press(VK_RETURN, [] { return GetLodBias() == 0.5f; }));
    ASSERT_TRUE(bed::WaitFor([&] { return KeyOf(m.File(), "gfx", "lod_bias") == "0.50"; }, 20000)) << m.File() << m.Log();
}

TEST(MenuPicture, FourChangedReloadRowsRaiseTheNoticeAndOneChangedBackNone)
{
    Session m(0x9B, "");
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Open());
    // Down five times to HUD & HD Art, Right.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), i); }));
    const int hud = PanelHeight(m.s, 10, false, true, true);
    ASSERT_TRUE(Press(VK_RIGHT, [&] { return Height(Panel()) == hud; }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetHdFonts() == 0; }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 1); }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetHdMenuArt() == 0; }));
    // past the HUD widescreen switch, which needs no reload, and the phone booth's row, left as it is
    for (int i = 2; i <= 6; ++i) ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), i); }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return !IsArtFixOn(13); }));
    ASSERT_TRUE(Press(VK_DOWN, [&] { return m.BarOn(Panel(), 7); }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return !IsArtFixOn(12); }));
    ASSERT_TRUE(Press(VK_BACK, [&] { return Height(Panel()) != hud; }));
    ASSERT_TRUE(Press(VK_BACK, [] { return !IsMenuOpen(); }));
    ASSERT_TRUE(bed::WaitFor([] { return IsNoticeUp() && bed::Shown(kNoticeClass); }, 15000)) << "the reload notice";
    // Enter closes the box once it has been up for its first 250 ms (nine passes and more).
    const uint32_t shown = GetMenuPumpCount();
    ASSERT_TRUE(bed::WaitFor([&] { return GetMenuPumpCount() >= shown + 12; }, 15000));
    ASSERT_TRUE(Press(VK_RETURN, [] { return !IsNoticeUp() && !bed::Shown(kNoticeClass); }));

    // A row changed and changed back: no notice.
    ASSERT_TRUE(m.Open());
    ASSERT_TRUE(bed::WaitFor([&] { return m.BarOn(Panel(), 5); }, 15000));
    ASSERT_TRUE(Press(VK_RIGHT, [&] { return Height(Panel()) == hud; }));
    ASSERT_TRUE(Press(VK_RIGHT, [] { return GetHdFonts() == 1; }));
    ASSERT_TRUE(Press(VK_LEFT, [] { return GetHdFonts() == 0; }));
    ASSERT_TRUE(Press(VK_BACK, [&] { return Height(Panel()) != hud; }));
    ASSERT_TRUE(Press(VK_BACK, [] { return !IsMenuOpen(); }));
    const uint32_t passes = GetMenuPumpCount();
    ASSERT_TRUE(bed::WaitFor([&] { return GetMenuPumpCount() >= passes + 10; }, 15000));
    EXPECT_FALSE(IsNoticeUp());
    EXPECT_FALSE(bed::Shown(kNoticeClass));
}

TEST(MenuPicture, FollowsTheGameWindowAsItMovesAndGrows)
{
    Session m(0x9C, "");
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(m.Open());
    const int height = PanelHeight(m.s, 11, false, true, true);
    ASSERT_TRUE(bed::WaitFor([&] { return Height(Panel()) == height; }, 15000));
    // (The game window's own paint is not waited for: the panel covers part of it.)
    m.game.Place(100, 40, 1600, 1080);
    // Scale 1: 860 wide, centred on the new place.
    const int tall = PanelHeight(1.0, 11, false, true, true);
    RECT p{};
    const RECT wanted{900 - 430, 580 - tall / 2, 900 + 430, 580 - tall / 2 + tall};
    ASSERT_TRUE(bed::WaitFor([&] { return p = Panel(), EqualRect(&p, &wanted); }, 15000))
        << bed::Describe(p) << " wanted " << bed::Describe(wanted);
    // The bar of the first row reaches 851 at scale 1, past the 717 of the old panel's width:
    // repainted at the new scale.
    EXPECT_TRUE(bed::WaitFor([&] { return IsBar(bed::Grab(p).At(p.left + 840, p.top + 58 + 8 + 19)); }, 15000));
}

}  // namespace
