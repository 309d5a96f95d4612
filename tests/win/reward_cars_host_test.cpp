// The reward cars in-process, on the host's own rewards code: this binary carries the host's
// layout, so BindReward (0x453FD0), Reward::UnlockReward (0x461B90) and the pointers at
// 0x6C8984 and 0x6C8988 stand at their addresses; the test puts a rewards manager and a sheet
// behind them and answers BindReward's and the sheet's calls itself. The menu's switch turned
// off and on while the ticks run: the next check hides and locks the car in one go, and brings
// it back from the save's table without the host.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "gameplay/cars.h"
#include "host_memory.h"

extern "C" void* standin_rewards_calls[4];
extern "C" uint32_t host_RewardsManager, host_CharacterSheetManager;

namespace {

struct Reward {
    uint32_t vtable;
    uint8_t unused0[0x0C];
    char name[16];
    uint8_t unused1[0x40];
    uint8_t unlocked;  // +0x60
    uint8_t unused2[7];
    int32_t kind;  // +0x68
};
static_assert(offsetof(Reward, unlocked) == 0x60 && offsetof(Reward, kind) == 0x68);

struct Manager {
    uint8_t head[0x0C];
    Reward* slots[7][9];
};

Manager g_manager;
Reward g_rewards[4];  // Level 7's first, second and spare, and the one BindReward makes
uint8_t g_sheet[4 + 0x16C0];
int g_binds, g_added;

uint8_t* Save()
{
    return g_sheet + 4;
}

void __cdecl BindReward(int argc, const char* const* argv)
{
    ++g_binds;
    if (argc != 6 || strcmp(argv[5], "7") != 0) return;
    Reward* f = g_manager.slots[6][0];
    memset(f->name, 0, sizeof f->name);
    memcpy(f->name, argv[1], strnlen(argv[1], sizeof f->name));
    f->kind = strcmp(argv[3], "car") == 0 ? 3 : 0;
}

void __cdecl AddCar(uint8_t* sheet, const char* name)
{
    ++g_added;
    uint32_t count;
    memcpy(&count, sheet + 4 + 0x16BC, 4);
    memcpy(sheet + 4 + 0x111C + count * 24, name, strnlen(name, 16));
    ++count;
    memcpy(sheet + 4 + 0x16BC, &count, 4);
}

void SetUpHost()
{
    standin_rewards_calls[0] = reinterpret_cast<void*>(BindReward);
    standin_rewards_calls[1] = reinterpret_cast<void*>(AddCar);
    strcpy(g_rewards[1].name, "l7costume");
    g_manager.slots[6][0] = &g_rewards[0];
    g_manager.slots[6][1] = &g_rewards[1];
    g_manager.slots[6][3] = &g_rewards[2];
    // Level 7's final mission done
    uint8_t* m7 = Save() + 6 * 620 + 136 + 6 * 32;
    strcpy(reinterpret_cast<char*>(m7), "m7");
    m7[16] = 1;
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(g_sheet);
    host_RewardsManager = reinterpret_cast<uint32_t>(&g_manager);
    // the booth pictures beside the game
    for (const char* dir : {"art", "art\\frontend", "art\\frontend\\dynaload", "art\\frontend\\dynaload\\images",
                            "art\\frontend\\dynaload\\images\\cars2D"}) {
        char path[MAX_PATH];
        BuildGamePath(path, sizeof path, dir);
        CreateDirectoryA(path, nullptr);
    }
    for (const char* name : {"art\\frontend\\dynaload\\images\\cars2D\\oldwR_v.p3d",
                             "art\\frontend\\dynaload\\images\\cars2D\\oldwR_vD.p3d"}) {
        char path[MAX_PATH];
        BuildGamePath(path, sizeof path, name);
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CloseHandle(f);
    }
}

struct State {
    int32_t kind;
    uint8_t unlocked;
    bool operator==(const State& o) const { return kind == o.kind && unlocked == o.unlocked; }
};

// The rocket car's reward where it sits (the spare slot once bound).
State Now()
{
    const Reward* r = g_manager.slots[6][3];
    return {r->kind, r->unlocked};
}

// Ticks until the reward's state differs from `from` (a check every 500 ms), at most 20 s;
// answers the first state that differs.
State TickUntilItChanges(State from)
{
    const DWORD start = GetTickCount();
    while (Now() == from && GetTickCount() - start < 20000) {
        TickRocketCar();
        Sleep(5);
    }
    return Now();
}

TEST(RocketCarSwitch, OffHidesAndLocksTheCarInOneCheckAndOnBringsItBackFromTheSave)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    SetUpHost();
    ASSERT_TRUE(InstallRocketCar());
    // bound and, the final mission done, unlocked by the host in the same check
    const State first = TickUntilItChanges(Now());
    EXPECT_EQ(first.kind, 3);
    EXPECT_EQ(first.unlocked, 1);
    EXPECT_STREQ(g_manager.slots[6][3]->name, "oldwR_v");
    EXPECT_EQ(g_manager.slots[6][0]->name[0], '\0') << "the empty reward back in the first slot";
    EXPECT_EQ(g_binds, 1);
    EXPECT_EQ(g_added, 1);

    SetBonusCarsEnabled(false);
    EXPECT_FALSE(IsRocketCarEnabled());
    const State off = TickUntilItChanges(first);
    EXPECT_EQ(off.kind, 0);
    EXPECT_EQ(off.unlocked, 0);

    SetBonusCarsEnabled(true);
    const State on = TickUntilItChanges(off);
    EXPECT_EQ(on.kind, 3);
    EXPECT_EQ(on.unlocked, 1);
    // from the save's table: the host was not asked again, and it counts no second first time
    EXPECT_EQ(g_added, 1);
    EXPECT_EQ(g_binds, 1);
    ReportRocketCar();
    const auto lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[rocketcar] final mission complete - WWII Vehicle w/Rocket unlocked."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[rocketcar] session: bound yes, 1 first-time unlock(s)."));
}

}  // namespace
