// The pause-menu rows' sites in-process, on the host's own menu builders: this binary carries the
// host's layout, so the builders, CGuiMenu::AddMenuItem and the screens' method tables stand at
// their fixed addresses with their shipped bytes, and this file plays the page and the menu.
// A write the host refuses part-way leaves that screen exactly retail: its builder walks its own
// eight names and nothing past them.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/menu.h"
#include "host_memory.h"

extern "C" {
extern void* standin_pause_calls[6];
extern uint32_t host_PauseSundayNames[8], host_PauseMissionNames[6], host_PauseOptionsNames[4];
extern uint8_t host_PauseSunday_Build[], host_PauseMission_Build[];
}

namespace {

using hostmem::Bytes;

const char* const kSundayRetail[8] = {"Continue", "MissionSelect", "LevelProgress", "ViewCards",
                                      "Options",  "SaveGame",      "QuitGame",      "ExitToSystem"};
const char* const kMissionRetail[6] = {"Continue", "RestartMission", "AbortMission", "Options", "QuitGame", "ExitToSystem"};
const char* const kOptionsRetail[4] = {"Display", "Controller", "Sound", "Settings"};

// The page and the menu: every name has an element; the menu keeps what AddMenuItem was asked.
struct Built {
    uint32_t menu[16] = {};
    std::vector<std::string> names;
    int capacity = 0;
};
Built* g_built;
uint32_t g_element[4];

uint32_t __cdecl MakeMenu(uint32_t, uint32_t capacity)
{
    g_built->capacity = static_cast<int>(capacity);
    return reinterpret_cast<uint32_t>(g_built->menu);
}
uint32_t __cdecl ElementFor(uint32_t, const char* name)
{
    return name ? reinterpret_cast<uint32_t>(g_element) : 0;
}
uint32_t __cdecl AddItem(uint32_t, const char* name, uint32_t element, uint32_t)
{
    // A name the host's table does not hold: any pointer, read under no guard, is a fault.
    g_built->names.push_back(element ? std::string(name ? name : "(null)") : "(empty)");
    return 1;
}

using Build = void(__attribute__((thiscall)) *)(uint32_t screen);

std::vector<std::string> BuildMenu(uint8_t* builder, int* capacity)
{
    Built built;
    g_built = &built;
    uint32_t screen[64] = {};
    reinterpret_cast<Build>(builder)(reinterpret_cast<uint32_t>(screen));
    g_built = nullptr;
    *capacity = built.capacity;
    return built.names;
}

struct Site {
    uintptr_t at;
    Bytes bytes;
};
// PauseSunday's sites as shipped: capacity, name start, name end, the call, the handler slot.
const Site kSunday[] = {
    {0x4894CA, {0xBF, 0x08, 0x00, 0x00, 0x00}},       {0x489507, {0xBE, 0xA8, 0xF8, 0x64, 0x00}},
    {0x48954D, {0x81, 0xFE, 0xC8, 0xF8, 0x64, 0x00}}, {0x489545, {0xE8, 0x06, 0xFF, 0xFD, 0xFF}},
    {0x60E178, {0xA0, 0x95, 0x48, 0x00}},
};
const Site kMissionCall = {0x488605, {0xE8, 0x46, 0x0E, 0xFE, 0xFF}};

TEST(PauseMenuSites, ARefusedWriteLeavesThatScreenRetailAndItsMenuItsOwnEightItems)
{
    for (int i = 0; i < 8; ++i) host_PauseSundayNames[i] = reinterpret_cast<uint32_t>(kSundayRetail[i]);
    for (int i = 0; i < 6; ++i) host_PauseMissionNames[i] = reinterpret_cast<uint32_t>(kMissionRetail[i]);
    for (int i = 0; i < 4; ++i) host_PauseOptionsNames[i] = reinterpret_cast<uint32_t>(kOptionsRetail[i]);
    standin_pause_calls[0] = reinterpret_cast<void*>(&MakeMenu);
    standin_pause_calls[1] = reinterpret_cast<void*>(&ElementFor);
    standin_pause_calls[2] = reinterpret_cast<void*>(&AddItem);

    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    {
        // The Sunday name start is its group's last write.
        hostmem::RefusedProtection refusal(0x489507);
        ASSERT_TRUE(refusal.Active());
        EXPECT_TRUE(InstallPauseMenu()) << "the Options screen is patched";
    }
    const auto lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[pausemenu] WARNING: PauseSunday: a write failed part-way (VirtualProtect). The "
                                        "menu guard keeps a short page safe, but this screen may be half patched."));
    EXPECT_TRUE(hostmem::HasLine(
        lines, "[pausemenu] installed: Options screen yes (4 -> 26 rows: the Physics / Graphics / World / Content / "
               "Camera list and their settings), pause menu NO (8 -> 9), mission pause menu yes (6 -> 7). Rows appear "
               "only with the Models mod's pages; a missing row is skipped and that menu is retail's."));
    for (const Site& s : kSunday)
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes)) << std::hex << s.at;
    EXPECT_FALSE(hostmem::SameBytes(hostmem::BytesAt(kMissionCall.at, 5), kMissionCall.bytes))
        << "the mission pause menu is patched";

    // What the player gets: the free-roaming pause menu as the game builds it.
    int capacity = 0;
    EXPECT_EQ(BuildMenu(host_PauseSunday_Build, &capacity), std::vector<std::string>(kSundayRetail, kSundayRetail + 8));
    EXPECT_EQ(capacity, 8);
    // The mission pause menu walks our seven names; with every element there, all seven go in.
    EXPECT_EQ(BuildMenu(host_PauseMission_Build, &capacity),
              (std::vector<std::string>{"Continue", "RestartMission", "AbortMission", "Options", "AdvancedOptions",
                                        "QuitGame", "ExitToSystem"}));
    EXPECT_EQ(capacity, 7);
}

}  // namespace
