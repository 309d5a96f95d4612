// The brake-light hold in-process: this binary carries the host's layout, so the host's traffic
// colour update (its brake-light read at 0x4E0389) stands at its address and the hook goes in for
// real; the test's own GeometryVehicle is drawn through it. The menu row off gives the host's
// flicker back at once and its key is written "0"; on again writes the configured hold.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "population/brakelights.h"
#include "ui/menu.h"
#include "ui/options.h"
#include "win_harness.h"

extern "C" uint32_t __cdecl host_TrafficColourUpdate(void* geometry);

namespace {

struct Geometry {
    uint8_t bytes[0x200];
};

uint32_t Drawn(Geometry& g, uint8_t light)
{
    g.bytes[0x1C8] = light;
    return host_TrafficColourUpdate(&g);
}

bool Collect(const OptionKeyWrite& w, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(w.section) + "." + w.key + "=" + w.text);
    return true;
}

// What the write-back writes between two snapshots.
std::vector<std::string> Written(const OptionSnapshot& before, const OptionSnapshot& after)
{
    std::vector<std::string> out;
    WriteChangedOptions(before, after, Collect, &out);
    return out;
}

constexpr int kBrakeLightRow = 18;

// A hold of 2 s, so that a loaded machine's pause between two calls stays inside it.
TEST(BrakeLightsLive, TheRowOffGivesBackTheHostsFlickerAndWritesZeroAndOnWritesTheHold)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[gfx]\nnpc_brake_light_hold_ms=2000\n"));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
    {
        hostmem::LogCapture log;
        InstallBrakeLights();
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back().rfind("[brake] NPC brake-light hold ON: 2000 ms minimum, player car excluded.", 0), 0u)
            << lines.back();
    }
    static Geometry car{};
    EXPECT_EQ(Drawn(car, 1), 1u);
    EXPECT_EQ(Drawn(car, 0), 1u) << "held";
    EXPECT_EQ(Drawn(car, 0), 1u) << "held";
    EXPECT_EQ(Drawn(car, 2), 2u) << "a value beyond 1 is the host's own";
    double v = -1;
    ASSERT_TRUE(ReadMenuRowValue(kBrakeLightRow, &v));
    EXPECT_EQ(v, 1.0);

    OptionSnapshot on;
    TakeOptionSnapshot(on);
    EXPECT_EQ(on.brakeLightHold, 2000);
    MenuChangeRow(kBrakeLightRow, -1);
    EXPECT_FALSE(IsBrakeLightsEnabled());
    EXPECT_EQ(Drawn(car, 1), 1u);
    EXPECT_EQ(Drawn(car, 0), 0u) << "off: the host's flicker";
    OptionSnapshot off;
    TakeOptionSnapshot(off);
    EXPECT_EQ(Written(on, off), std::vector<std::string>{"gfx.npc_brake_light_hold_ms=0"});

    MenuChangeRow(kBrakeLightRow, +1);
    EXPECT_TRUE(IsBrakeLightsEnabled());
    EXPECT_EQ(Drawn(car, 1), 1u);
    EXPECT_EQ(Drawn(car, 0), 1u) << "held again";
    OptionSnapshot again;
    TakeOptionSnapshot(again);
    EXPECT_EQ(Written(off, again), std::vector<std::string>{"gfx.npc_brake_light_hold_ms=2000"}) << "the hold, not 1";
}

}  // namespace
