// The Options screen's change queue on the live features, in-process: a posted choice reaches
// the feature through the same setter as the menu's row (both leave the same keys for the
// write-back to save), the pump takes the queue before its write-back, and the readers read back
// what a slot set.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "gameplay/booth3d.h"
#include "gameplay/missions.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/soundswitch.h"
#include "gameplay/tutorial_voice.h"
#include "render/device/next_start.h"
#include "render/effects/aa.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/camera.h"
#include "sim/scheduler.h"
#include "ui/menu.h"
#include "ui/option_queue.h"
#include "ui/option_queue_core.h"
#include "ui/options.h"
#include "win_harness.h"
#include "world/drawdist.h"
#include "world/drawgate.h"
#include "world/prop_rules.h"
#include "world/zone_window.h"

namespace {

std::string IniPath()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return path;
}

void UseIni(const std::string& text)
{
    ASSERT_TRUE(harness::WriteFile(IniPath(), text));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniPath().c_str());
    LoadSettings();
}

std::string LogText()
{
    CloseLog();
    char logPath[MAX_PATH];
    BuildDataPath(logPath, sizeof logPath, "veltra.log");
    return harness::ReadFile(logPath);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The keys the write-back would write for what changed since `from`.
std::vector<std::string> KeysChangedSince(const OptionSnapshot& from)
{
    OptionSnapshot now;
    TakeOptionSnapshot(now);
    std::vector<std::string> keys;
    WriteChangedOptions(
        from, now,
        [](const OptionKeyWrite& w, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(std::string("[") + w.section + "] " + w.key + "=" +
                                                                      w.text);
            return true;
        },
        &keys);
    return keys;
}

void Post(int slot, int value)
{
    QueueOptionChange(slot, value);
    DrainOptionChanges();
}

// Each case from the same start, once through its slot and once through its row's keys: the
// same keys change, with the same texts.
TEST(OptionQueue, ASlotAndItsRowLeaveTheSameKeys)
{
    UseIni("[gfx]\r\nd3d_hooks=1\r\n");
    struct Case {
        const char* what;
        std::function<void()> from;
        int slot, value;
        std::function<void()> row;
    };
    auto left = [](std::vector<int> rows) {
        return [rows] {
            for (int r : rows) MenuChangeRow(r, -1);
        };
    };
    const Case cases[] = {
        {"draw distance 7, Right from Enhanced+", [] { SetDrawDistRung(3); }, kSlotDrawDist, 7,
         [] { MenuChangeRow(3, +1); }},
        {"draw distance 0, Left from Vanilla+", [] { SetDrawDistRung(1); }, kSlotDrawDist, 0, [] { MenuChangeRow(3, -1); }},
        {"prop distance 4, Right twice from 2", [] { SetPropDistLevel(2); }, kSlotPropDist, 4,
         [] { MenuChangeRow(4, +1), MenuChangeRow(4, +1); }},
        {"physics Boosted, Left from On", [] { SetPhysicsMode(2); }, kSlotPhysics, 1, [] { MenuChangeRow(1, -1); }},
        {"anti-aliasing 4, Left from 8", [] { SetAntiAliasing(8); }, kSlotAntiAliasing, 4, [] { MenuChangeRow(110, -1); }},
        {"field of view index 7, Right from 1.00", [] { SetCameraFov(1.0f); }, kSlotFov, 7, [] { MenuChangeRow(28, +1); }},
        {"field of view index 8, Right from the console's", [] { SetCameraFov(GetConsoleCameraFov()); }, kSlotFov, 8,
         [] { MenuChangeRow(28, +1); }},
        {"prototype icons on", [] { SetArtFix(21, 0); }, kSlotProtoIcons, 1, [] { MenuChangeRow(45, +1); }},
        {"tutorial style PS2, Right from Xbox", [] { SetTutorialVoiceStyle(1); }, kSlotTutorialStyle, 2,
         [] { MenuChangeRow(23, +1); }},
        {"tutorial style GameCube, Left from Keyboard & Mouse", [] { SetTutorialVoiceStyle(0); }, kSlotTutorialStyle, 3,
         [] { MenuChangeRow(23, -1); }},
        {"prototype briefings on", [] { SetArtFix(22, 0); }, kSlotProtoBriefings, 1, [] { MenuChangeRow(46, +1); }},
        {"autosave and its notice off",
         [] {
             SetAutosaveEnabled(true);
             SetAutosaveNoticeEnabled(true);
         },
         kSlotAutosave, 0, [] { MenuToggleRow(27), MenuToggleRow(26); }},
        {"HD HUD off",
         [] {
             SetHdFonts(1), SetHdMenuArt(1), SetHudGold(2), SetHudLightBar(1), SetHdWorldIcons(1);
             SetArtFixMask(0x1FFBFF);
         },
         kSlotHdHud, 0, left({32, 85, 79, 87, 86})},
        {"HD HUD on",
         [] {
             SetHdFonts(0), SetHdMenuArt(0), SetHudGold(1), SetHudLightBar(2), SetHdWorldIcons(0);
             SetArtFixMask(0x1FFBFF & ~0x3000u);
         },
         kSlotHdHud, 1,
         [] {
             for (int r : {32, 85, 34, 33, 79, 87, 86}) MenuChangeRow(r, r == 33 ? -1 : +1);
         }},
        {"fixes off",
         [] {
             ApplyOptions([] {
                 OptionSnapshot d;
                 GetDefaultOptions(d);
                 return d;
             }());
         },
         kSlotFixes, 0, left({19, 57, 14, 15, 16, 17, 40, 36, 37, 38, 48, 18, 109, 50, 56, 58, 54, 55})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptionSnapshot start;
        c.from();
        TakeOptionSnapshot(start);
        QueueOptionChange(c.slot, c.value);
        EXPECT_EQ(KeysChangedSince(start), std::vector<std::string>{}) << "nothing before the pump's pass";
        DrainOptionChanges();
        const std::vector<std::string> bySlot = KeysChangedSince(start);
        c.from();
        TakeOptionSnapshot(start);
        c.row();
        const std::vector<std::string> byRow = KeysChangedSince(start);
        EXPECT_FALSE(byRow.empty()) << "the row changed something";
        EXPECT_EQ(bySlot, byRow);
    }
}

// Slot 0 is the Draw Distance rung exactly as the row sets it: 7 counts as 4, 0 switches draw
// distance off with its companions.
TEST(OptionQueue, TheDrawDistanceSlotSetsTheRung)
{
    UseIni("");
    SetDrawDistRung(1);
    Post(kSlotDrawDist, 7);
    EXPECT_EQ(GetDrawDistChoice(), 4);
    EXPECT_TRUE(IsDrawDistOn());
    EXPECT_EQ(GetDrawDistMult(), 15.0f);
    EXPECT_EQ(GetResidencyChoice(), 1);
    EXPECT_EQ(GetDrawGateChoice(), 1);
    Post(kSlotDrawDist, 0);
    EXPECT_EQ(GetDrawDistChoice(), 0);
    EXPECT_FALSE(IsDrawDistOn());
    EXPECT_EQ(GetResidencyChoice(), 0);
    EXPECT_EQ(GetDrawGateChoice(), 0);
    DrawGateReadings gate{};
    ReadDrawGate(&gate);
    EXPECT_TRUE(gate.scopeSet);
    EXPECT_EQ(gate.requestedScope, 0);
    EXPECT_EQ(GetZoneWindowDepth(), 0);
    Post(kSlotDrawDist, 2);
    EXPECT_EQ(GetDrawDistChoice(), 2);
    EXPECT_EQ(GetDrawDistMult(), 3.5f);
}

TEST(OptionQueue, TheFieldOfViewSlotAndItsReader)
{
    UseIni("");
    SetCameraFov(1.0f);
    EXPECT_EQ(GetFovChoice(), 6);
    Post(kSlotFov, 7);
    EXPECT_EQ(GetCameraFov(), GetConsoleCameraFov());
    EXPECT_EQ(GetFovChoice(), 7);
    Post(kSlotFov, 0);
    EXPECT_NEAR(GetCameraFov(), 0.70f, 1e-6f);
    EXPECT_EQ(GetFovChoice(), 0);
    Post(kSlotFov, 14);
    EXPECT_NEAR(GetCameraFov(), 0.70f, 1e-6f) << "past the list: ignored";
    SetCameraFov(0.92f);  // as the menu's steps can leave it
    EXPECT_EQ(GetFovChoice(), 14);
    EXPECT_EQ(GetFovChoiceCount(), 14);
}

// The group readers read back what the group slots set; a member changed alone makes a group
// mixed.
TEST(OptionQueue, TheGroupReadersReadBackWhatTheirSlotsSet)
{
    UseIni("");
    Post(kSlotHdHud, 1);
    EXPECT_EQ(GetHdHudGroupChoice(), 1);
    EXPECT_EQ(GetHdFonts(), 1);
    EXPECT_EQ(GetHudGold(), 2);
    EXPECT_EQ(GetHudLightBar(), 1);
    EXPECT_EQ(GetArtFixMask() & 0x3000u, 0x3000u);
    SetHudLightBar(2);
    Post(kSlotHdHud, 0);
    EXPECT_EQ(GetHdHudGroupChoice(), 0);
    EXPECT_EQ(GetHdFonts(), 0);
    EXPECT_EQ(GetHdMenuArt(), 0);
    EXPECT_EQ(GetHdWorldIcons(), 0);
    EXPECT_EQ(GetArtFixMask() & 0x3000u, 0u);
    EXPECT_EQ(GetHudLightBar(), 2) << "off leaves the styles";
    SetHdFonts(1);
    EXPECT_EQ(GetHdHudGroupChoice(), 2);

    // Restored audio: its [art] bits, the two music keeps and the two sound switches are in this
    // build; on takes the bits from the default mask (bits 10 and 23 are not in it), off clears
    // them, and the other bits stay. The music hook is not installed here, so the choice reads the
    // bits alone while the keeps' switches still follow the group; the sound switches, not
    // installed either, stay off whatever the group asks.
    ASSERT_FALSE(IsRaceMusicInstalled());
    SetArtFixMask(0xFFFFFF);
    SetRaceMusicL1M7Enabled(false);
    SetRaceMusicL7ScaryEnabled(false);
    SetRaceCompleteEnabled(false);
    Post(kSlotRestoredAudio, 1);
    EXPECT_EQ(GetArtFixMask(), 0x7FFBFFu);
    EXPECT_TRUE(IsRaceMusicL1M7Enabled());
    EXPECT_TRUE(IsRaceMusicL7ScaryEnabled());
    EXPECT_FALSE(IsStompSoundEnabled());
    EXPECT_FALSE(IsBustedSoundEnabled());
    EXPECT_TRUE(IsRaceCompleteEnabled()) << "the race reward lines are a member";
    EXPECT_EQ(GetRestoredAudioGroupChoice(), 1);
    Post(kSlotRestoredAudio, 0);
    EXPECT_EQ(GetArtFixMask(), 0x6139BFu);
    EXPECT_FALSE(IsRaceMusicL1M7Enabled());
    EXPECT_FALSE(IsRaceMusicL7ScaryEnabled());
    EXPECT_FALSE(IsRaceCompleteEnabled());
    EXPECT_EQ(GetRestoredAudioGroupChoice(), 0);
    SetRaceMusicL7ScaryEnabled(true);
    EXPECT_EQ(GetRestoredAudioGroupChoice(), 0) << "a member whose feature did not install is not read";
    SetArtFix(18, 1);
    EXPECT_EQ(GetRestoredAudioGroupChoice(), 2);

    Post(kSlotAutosave, 1);
    EXPECT_EQ(GetAutosaveGroupChoice(), 1);
    SetAutosaveNoticeEnabled(false);
    EXPECT_EQ(GetAutosaveGroupChoice(), 2);
    Post(kSlotAutosave, 0);
    EXPECT_EQ(GetAutosaveGroupChoice(), 0);
    EXPECT_FALSE(IsAutosaveEnabled());

    // The fixes built into this process that install here: floating interiors has no host code
    // to check.
    ApplyFixesGroup(false);
    EXPECT_FALSE(IsInteriorHideOn());
    EXPECT_EQ(GetArtFixMask() & kFixesGroupBits, 0u);
    ApplyFixesGroup(true);
    EXPECT_TRUE(IsInteriorHideOn());
    EXPECT_EQ(GetArtFixMask() & kFixesGroupBits, kFixesGroupBits);
}

// The pump's pass takes the queue first: the write-back of the same pass saves the choice.
TEST(OptionQueue, ThePumpAppliesTheQueueBeforeItsWriteBackSavesIt)
{
    UseIni("[gfx]\r\nanti_aliasing=8\r\n");
    SetAntiAliasing(8);
    auto pumpOnceDue = [] {
        const DWORD from = GetTickCount();
        while (GetTickCount() - from <= 1000) SwitchToThread();
        MenuPump();
    };
    pumpOnceDue();  // the first snapshot: nothing written
    QueueOptionChange(kSlotAntiAliasing, 2);
    QueueOptionChange(kSlotAntiAliasing, 4);  // the last post wins
    pumpOnceDue();
    EXPECT_EQ(GetAntiAliasing(), 4);
    char buf[32];
    GetPrivateProfileStringA("gfx", "anti_aliasing", "", buf, sizeof buf, IniPath().c_str());
    EXPECT_STREQ(buf, "4") << "saved by the same pass";
}

// The phone-booth car style's slot sets the style (values above 2 ignored) with no line; a group
// whose members are all built (the Fixes, the restored audio) names none left out.
TEST(OptionQueue, TheBoothStyleSlotSetsTheStyleAndIgnoresValuesAboveTwo)
{
    UseIni("[debug]\r\nlog=1\r\n");
    OpenLog(true);
    SetBooth3DStyle(1);
    Post(kSlotBoothStyle, 2);
    EXPECT_EQ(GetBooth3DStyle(), 2);
    Post(kSlotBoothStyle, 3);
    EXPECT_EQ(GetBooth3DStyle(), 2) << "a value above 2 is ignored, not clamped";
    Post(kSlotBoothStyle, 0);
    EXPECT_EQ(GetBooth3DStyle(), 0);
    for (int i = 0; i < 3; ++i) {
        Post(kSlotFixes, i & 1);
        Post(kSlotRestoredAudio, i & 1);
    }
    Post(kOptionSlotCount, 1);
    Post(-1, 1);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[optqueue]"), 0) << log;
}

}  // namespace
