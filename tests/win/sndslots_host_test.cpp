// The sound slots in-process, on the MovingSoundManager's own code at its fixed addresses in this
// binary's image: what the three getters answer before the host builds its manager, while it
// stands, after it is destroyed and once it is built again; and when the program keeps the game's
// five, or came too late.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "population/sndslots.h"
#include "win_harness.h"

extern "C" uint8_t host_MovingSoundManager_ctor[], host_MovingSoundManager_dtor[];
extern "C" uint32_t host_HornTimerList;
extern "C" uint32_t standin_sound_counts[4];  // moving sounds built, players destroyed, released, horn timers' count

namespace {

void LoadIni(int slots)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[gameplay]\ntraffic_sound_slots=" + std::to_string(slots) + "\n"));
    LoadSettings();
}

void ThisCall(const void* fn, void* self)
{
    __asm__ volatile("call *%[fn]" : "+c"(self) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
}

alignas(16) uint8_t g_manager[0x500];

struct Answers {
    bool players;
    int32_t count;
    uint32_t manager;
};
Answers Ask()
{
    return {GetSndSlotsPlayers() != nullptr, GetSndSlotsPlayerCount(), GetSndSlotsHostManager()};
}

TEST(SndSlotsGetters, TheProgramsPlayersWhileTheManagerStandsAndNoneAfterItIsDestroyed)
{
    LoadIni(10);
    InstallSndSlots();
    const Answers before = Ask();
    EXPECT_FALSE(before.players);
    EXPECT_EQ(before.count, 5);
    EXPECT_EQ(before.manager, 0u);

    const uint32_t manager = reinterpret_cast<uint32_t>(g_manager);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "built again" : "built");
        const uint32_t built = standin_sound_counts[0];
        ThisCall(host_MovingSoundManager_ctor, g_manager);
        EXPECT_EQ(standin_sound_counts[0] - built, 15u) << "the ten and the game's five";
        EXPECT_EQ(standin_sound_counts[3], 10u) << "the horn timers for the ten";
        EXPECT_NE(host_HornTimerList, 0u);
        const Answers standing = Ask();
        ASSERT_TRUE(standing.players);
        EXPECT_EQ(standing.count, 10);
        EXPECT_EQ(standing.manager, manager);
        const auto* players = static_cast<const uint8_t*>(GetSndSlotsPlayers());
        for (int i = 0; i < 10; ++i) {
            uint32_t vtable, car;
            memcpy(&vtable, players + 224 * i, 4);
            memcpy(&car, players + 224 * i + 4, 4);
            EXPECT_EQ(vtable, 0x608E58u) << "player " << i << " built by the host's own constructor";
            EXPECT_EQ(car, 0u) << i;
        }
        const uint32_t destroyed = standin_sound_counts[1];
        ThisCall(host_MovingSoundManager_dtor, g_manager);
        EXPECT_EQ(standin_sound_counts[1] - destroyed, 15u);
        const Answers after = Ask();
        EXPECT_FALSE(after.players);
        EXPECT_EQ(after.count, 5);
        EXPECT_EQ(after.manager, 0u);
    }
}

// The game's five players: nothing installed, the host's horn timers for five.
void ExpectTheFive()
{
    ThisCall(host_MovingSoundManager_ctor, g_manager);
    EXPECT_EQ(standin_sound_counts[3], 5u) << "the horn timers for the game's five";
    const Answers a = Ask();
    EXPECT_FALSE(a.players);
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.manager, 0u);
    ThisCall(host_MovingSoundManager_dtor, g_manager);
}

TEST(SndSlotsGetters, FiveKeepsTheGamesOwn)
{
    LoadIni(5);
    InstallSndSlots();
    ExpectTheFive();
}

TEST(SndSlotsGetters, AManagerBuiltBeforeTheInstallKeepsTheGamesOwn)
{
    LoadIni(10);
    ThisCall(host_MovingSoundManager_ctor, g_manager);
    InstallSndSlots();
    ThisCall(host_MovingSoundManager_dtor, g_manager);
    ExpectTheFive();
}

}  // namespace
