// The option write-back on the live features and the real veltra.ini: Reset All while the
// master switch is off, rows changed while it is off, and a key that could not be written.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/ini_edit.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "render/fixes/art_fixes.h"
#include "render/effects/filtering.h"
#include "ui/menu.h"
#include "ui/menu_core.h"
#include "ui/options.h"
#include "ui/startup.h"
#include "win_harness.h"
#include "world/loader_pacing.h"
#include "world/residency.h"

namespace {

std::string IniPath()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return path;
}

std::string Key(const char* section, const char* key)
{
    std::string v;
    return ReadIniText(harness::ReadFile(IniPath()), section, key, v) ? v : "(absent)";
}

void UseIni(const std::string& text)
{
    ASSERT_TRUE(harness::WriteFile(IniPath(), text));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniPath().c_str());
    LoadSettings();
}

// The write-back acts once a second: the next step that acts.
void NextWriteBack()
{
    const DWORD from = GetTickCount();
    while (GetTickCount() - from <= 1000) SwitchToThread();
    OptionWriteBackStep();
}

TEST(Options, ResetAllWhileOffKeepsItVanillaAndSwitchingOnBringsTheDefaults)
{
    UseIni("[gfx]\r\ntexture_filter=2\r\n");
    SetTextureFilter(2);
    SetLodBias(1.0f);
    SetMipmapsEnabled(false);
    SetArtFixMask(0x3);
    NextWriteBack();  // the first snapshot: nothing written
    EXPECT_EQ(harness::ReadFile(IniPath()), "[gfx]\r\ntexture_filter=2\r\n");

    SetMasterSwitch(false);
    EXPECT_EQ(GetTextureFilter(), 0);
    EXPECT_EQ(Key("art", "master_off"), "1");
    ResetAllOptions();
    EXPECT_EQ(GetTextureFilter(), 0) << "still everything off";
    EXPECT_EQ(GetArtFixMask(), 0u);
    EXPECT_EQ(GetLodBias(), 0.0f);
    EXPECT_EQ(Key("gfx", "texture_filter"), "5") << "the defaults are written";
    EXPECT_EQ(Key("gfx", "mipmaps"), "1");
    EXPECT_EQ(Key("gfx", "lod_bias"), "0.00");
    EXPECT_EQ(Key("art", "gas_sign_fix"), "1");
    EXPECT_EQ(Key("art", "fence_fix"), "(absent)") << "a bit already as the default is not written";

    SetMipmapsEnabled(true);  // a row changed while everything is off
    SetTextureFilter(3);
    SetMasterSwitch(true);
    EXPECT_EQ(GetTextureFilter(), 3) << "the row changed while off keeps its value";
    EXPECT_EQ(GetArtFixMask(), 0x1FFBFFu);
    EXPECT_EQ(GetLodBias(), 0.0f);
    EXPECT_TRUE(IsMipmapsEnabled());
    EXPECT_EQ(Key("gfx", "texture_filter"), "3");
    EXPECT_EQ(Key("gfx", "lod_bias"), "0.00");
    EXPECT_EQ(Key("art", "master_off"), "0");
}

// Reset All asks for the whole map; a game not launched with both of its keys gets it only after
// a restart, and the keys it needs are written for that restart.
TEST(Options, ResetAllAsksForTheWholeMapWhichWaitsForARestartWhenNotLaunchedWithIt)
{
    UseIni("[debug]\r\nlog=1\r\nresidency_prepare=0\r\n");
    OpenLog(true);
    InstallResidencyKeys();  // as the level-load installer reads them
    NextWriteBack();
    ResetAllOptions();
    EXPECT_EQ(Key("debug", "force_load_all"), "1");
    EXPECT_EQ(Key("debug", "keep_all_zones"), "1");
    ResidencyOnLevelHeap();
    EXPECT_FALSE(IsWholeMapResident()) << "not this run";
    CloseLog();
    char logPath[MAX_PATH];
    BuildDataPath(logPath, sizeof logPath, "veltra.log");
    const std::string log = harness::ReadFile(logPath);
    EXPECT_NE(log.find("[residency] whole-map residency requested ON - applies at the next level load ONLY after a "
                       "restart (not launched with force_load_all and keep_all_zones)."),
              std::string::npos);
}

TEST(Options, AKeyThatCouldNotBeWrittenIsWrittenAtTheNextSave)
{
    UseIni("[debug]\r\nlog=1\r\n[gfx]\r\ntexture_filter=5\r\n");
    OpenLog(true);
    SetTextureFilter(5);
    NextWriteBack();
    SetTextureFilter(1);
    {
        // Another program holds the file and lets no one replace it.
        HANDLE held = CreateFileA(IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        NextWriteBack();
        NextWriteBack();
        CloseHandle(held);
    }
    EXPECT_EQ(Key("gfx", "texture_filter"), "5");
    NextWriteBack();
    EXPECT_EQ(Key("gfx", "texture_filter"), "1") << "tried again";
    CloseLog();
    int lines = 0;
    char logPath[MAX_PATH];
    BuildDataPath(logPath, sizeof logPath, "veltra.log");
    const std::string log = harness::ReadFile(logPath);
    for (size_t at = 0; (at = log.find("could not write [gfx] texture_filter", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1) << "one line per run";
}

TEST(Options, TheStartupPromptRowWritesItsLaunchKeyAtOnceAndNotTwice)
{
    UseIni("[launch]\r\nstartup=mod\r\n");
    EXPECT_FALSE(IsStartupPromptOn());
    MenuToggleRow(kRowStartupPrompt);
    EXPECT_TRUE(IsStartupPromptOn());
    EXPECT_EQ(Key("launch", "startup"), "ask") << "no write-back second is waited for";
    // Right on a switch that is already on changes nothing; Left switches it off.
    ASSERT_TRUE(harness::WriteFile(IniPath(), "[launch]\r\nstartup=ask ; kept\r\n"));
    MenuChangeRow(kRowStartupPrompt, +1);
    EXPECT_EQ(harness::ReadFile(IniPath()), "[launch]\r\nstartup=ask ; kept\r\n");
    MenuChangeRow(kRowStartupPrompt, -1);
    EXPECT_FALSE(IsStartupPromptOn());
    EXPECT_EQ(Key("launch", "startup"), "mod ; kept");
    char caption[64], value[64];
    MenuRowText(kRowStartupPrompt, caption, sizeof caption, value, sizeof value);
    EXPECT_STREQ(caption, "Startup Prompt");
    EXPECT_STREQ(value, "Off");
}

// The loader's share is saved from its row; the master switch leaves it as it was (all off is
// the game as shipped, not its stutter), and a change made while everything is off stays.
TEST(Options, TheMasterSwitchLeavesTheLoadersShareWhichItsRowSaves)
{
    constexpr int kRowLoadSmoothing = 24;
    UseIni("[debug]\r\nloader_yield_pct=40\r\n");
    NextWriteBack();  // the first snapshot: nothing written
    EXPECT_EQ(GetLoaderYieldPct(), 40);
    SetLoaderYieldPct(23);
    NextWriteBack();
    EXPECT_EQ(Key("debug", "loader_yield_pct"), "25");

    SetMasterSwitch(false);
    EXPECT_EQ(GetLoaderYieldPct(), 25) << "all off keeps it";
    EXPECT_TRUE(IsLoadSmoothingOn());
    SetMasterSwitch(true);
    EXPECT_EQ(GetLoaderYieldPct(), 25);

    SetMasterSwitch(false);
    MenuChangeRow(kRowLoadSmoothing, -1);  // switched off while everything is off
    EXPECT_FALSE(IsLoadSmoothingOn());
    SetMasterSwitch(true);
    EXPECT_EQ(GetLoaderYieldPct(), 0) << "the row changed while off keeps its live value";
    NextWriteBack();
    EXPECT_EQ(Key("debug", "loader_yield_pct"), "0");
    MenuChangeRow(kRowLoadSmoothing, +1);
    EXPECT_EQ(GetLoaderYieldPct(), 25) << "on again: the last share chosen";
    NextWriteBack();
    EXPECT_EQ(Key("debug", "loader_yield_pct"), "25");
}

}  // namespace
