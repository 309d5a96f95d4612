// The race-complete conversation in-process, on the host's own reward screen: this binary carries
// the host's layout (the screen's method table at 0x60E6C0 with its handler and start, the
// coordinator's HandleEvent behind 0x609884), and the test puts the level manager and the
// character sheet behind their pointers. Each test runs in a process of its own: the slots, once
// taken, stay taken.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/dialogue.h"
#include "gameplay/racecomplete.h"
#include "standin/host/host.h"
#include "win_harness.h"

extern "C" uint32_t host_vt_RewardScreen[], host_vt_Button[], host_LevelManager, host_CharacterSheetManager;

namespace {

struct Coordinator {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
    uint8_t fields[0x7C] = {};
};

const int32_t kBaseTable[3] = {0, 0, 0x10};
struct Button {
    uint32_t vfptr = 0;
    const int32_t* vbptr = kBaseTable;
    uint8_t unused[0x0C] = {};
    uint32_t baseVtable = reinterpret_cast<uint32_t>(host_vt_Button);
    uint32_t shown = 0;
};
struct Screen {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_RewardScreen);
    uint32_t unused0 = 0;
    int32_t state = 2;
    uint8_t unused1[0x6C - 0x0C] = {};
    Button* continueButton = nullptr;
    Button* continueAgain = nullptr;
    uint8_t unused2[0x19C - 0x74] = {};
    uint32_t value = 0x5A5A;
};

using Start = void(__attribute__((thiscall)) *)(Screen* screen);

uint32_t LastEvent()
{
    return standin_dialog_seen[((standin_dialog_count - 1) % 32) * 5 + 1];
}

std::string IniPath()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return path;
}

// Switched off between the kept victory line and the reward screen: the screen is left as the
// host shows it and the victory line goes out at the next frame's tick.
TEST(RaceCompleteHost, SwitchedOffBeforeTheScreenTheVictoryLinePlaysOnTheNextFrame)
{
    ASSERT_TRUE(harness::WriteFile(IniPath(), "[debug]\r\nlog=1\r\n[gameplay]\r\nrace_complete_lines=1\r\n"));
    LoadSettings();
    OpenLog(true);
    auto* manager = static_cast<uint8_t*>(calloc(1, 0x600));
    auto* sheet = static_cast<uint8_t*>(calloc(1, 0x1200));
    ASSERT_TRUE(manager && sheet);
    *reinterpret_cast<int32_t*>(manager + 0x3BC) = 1;  // level 2
    manager[0x4E0] = 1;
    *reinterpret_cast<int32_t*>(manager + 0x4D8) = 22;  // its third race
    sheet[0x19C + 620] = sheet[0x19C + 620 + 32] = 1;    // the first two won
    host_LevelManager = reinterpret_cast<uint32_t>(manager);
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(sheet);

    unsigned long error = 0;
    ASSERT_EQ(TakeDialogCoordinatorSlot(&error), DialogSlotTake::Taken) << error;
    ASSERT_TRUE(InstallRaceComplete());
    ASSERT_TRUE(IsRaceCompleteEnabled());
    Coordinator coordinator;
    host_RaiseDialogEvent(&coordinator, 231, nullptr);  // captured
    const uint32_t before = standin_dialog_count;
    host_RaiseDialogEvent(&coordinator, 240, nullptr);
    EXPECT_EQ(standin_dialog_count, before) << "the victory line is kept";

    SetRaceCompleteEnabled(false);
    Button button;
    Screen screen;
    screen.continueButton = screen.continueAgain = &button;
    reinterpret_cast<Start>(host_vt_RewardScreen[9])(&screen);
    EXPECT_EQ(button.shown, 1u) << "Continue as the host shows it";
    EXPECT_EQ(screen.value, 0x5A5Au);
    EXPECT_EQ(standin_dialog_count, before) << "nothing asked of the coordinator yet";
    TickRaceComplete();
    ASSERT_EQ(standin_dialog_count, before + 1) << "the victory line at the next frame";
    EXPECT_EQ(LastEvent(), 240u);
    TickRaceComplete();
    EXPECT_EQ(standin_dialog_count, before + 1) << "once";
}

}  // namespace
