// The menu's row table on the live features, in-process: every row's setter reaches what its
// getter reads, and the pump draws from a snapshot of the rows that a key renews at once and a
// change made elsewhere within a second of passes, without reading the features every pass.
#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "notice_bed.h"
#include "sim/scheduler.h"
#include "ui/menu.h"
#include "ui/menu_core.h"
#include "ui/options.h"
#include "world/drawdist.h"
#include "world/drawgate.h"
#include "world/zone_window.h"

namespace {

// Rows whose feature does not install in this process (each needs the host's code or its
// camera hooks, or the traffic lift at the front end): their setters refuse, and the value stays
// as it was. Traffic, Traffic Cars, Ped Density, Ped Variety, Backdrop Seams, Cut-Out Edges, Tree
// Overlap, Brake Light Hold, Camera Distance and Height, Intro Camera Pans, Solid Car Roof (its getter reads the roof
// fade's sub-fix too), Early Area Loading (its shell needs the host's load-list pool enlarged), Tinted Glass and Car
// Interiors (the host's two Display slots), Dovan's Stomp Sound and Level 7 Busted Sound (the
// host's sound logic), Answering Machines (the phone booth's code).
const std::set<int> kNotInstalledHere = {5, 6, 7, 8, 14, 15, 16, 17, 18, 20, 21, 25, 29, 30, 50, 65, 66, 73, 75};

std::string ValueText(int row)
{
    char caption[64], value[64];
    MenuRowText(row, caption, sizeof caption, value, sizeof value);
    return value;
}

// Each setting row through its own keys (Right three times, Left three times), then each value
// those gave written back through the row's setter and read through its getter.
TEST(MenuRowTable, EveryRowsSetterReachesWhatItsGetterReads)
{
    int checked = 0;
    for (int row = 0; row < kMenuRowCount; ++row) {
        double before;
        if (!ReadMenuRowValue(row, &before)) continue;
        ++checked;
        std::set<double> seen{before};
        for (int delta : {+1, +1, +1, -1, -1, -1}) {
            MenuChangeRow(row, delta);
            double v;
            ASSERT_TRUE(ReadMenuRowValue(row, &v));
            seen.insert(v);
        }
        if (kNotInstalledHere.count(row)) {
            EXPECT_EQ(seen.size(), 1u) << "row " << row << ": its setter refuses while its feature is not in";
            continue;
        }
        EXPECT_GE(seen.size(), 2u) << "row " << row << " (" << ValueText(row) << "): its keys change nothing its getter reads";
        for (double value : seen) {
            ASSERT_TRUE(WriteMenuRowValue(row, value));
            double back;
            ASSERT_TRUE(ReadMenuRowValue(row, &back));
            EXPECT_EQ(back, value) << "row " << row << ": set, read back";
        }
        WriteMenuRowValue(row, before);
    }
    EXPECT_GT(checked, 40) << "the setting rows were found";
    double unused;
    EXPECT_FALSE(ReadMenuRowValue(95, &unused)) << "a link has no value";
    EXPECT_FALSE(WriteMenuRowValue(31, 1)) << "nor an action";
}

// The Draw Distance row's keys across its rungs: each lands on the rung the rung table gives and
// leaves behind that rung's draw distance, multiplier, whole-map and draw-gate choices (the gate's
// scope stored for the main thread) and zone window.
TEST(MenuRowTable, TheDrawDistanceKeysWalkTheRungs)
{
    constexpr int kRow = 3;
    struct Key {
        int from;
        int key;  // 0 Enter, -1 Left, +1 Right
        int to;
    };
    const Key keys[] = {
        {0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 4}, {4, 0, 0},     // Enter goes round, 4 back to 0
        {0, +1, 1}, {1, +1, 2}, {2, +1, 3}, {3, +1, 4}, {4, +1, 4}, // Right stops at 4
        {4, -1, 3}, {3, -1, 2}, {2, -1, 1}, {1, -1, 0}, {0, -1, 0}, // Left at 1 switches off
    };
    const float kMult[] = {0, 2.0f, 3.5f, 7.5f, 15.0f};
    for (const Key& k : keys) {
        SCOPED_TRACE(std::to_string(k.from) + " key " + std::to_string(k.key));
        ASSERT_TRUE(WriteMenuRowValue(kRow, k.from));
        double at;
        ASSERT_TRUE(ReadMenuRowValue(kRow, &at));
        ASSERT_EQ(at, k.from);
        if (k.key == 0) {
            MenuCycleRow(kRow);
        } else {
            MenuChangeRow(kRow, k.key);
        }
        double now;
        ASSERT_TRUE(ReadMenuRowValue(kRow, &now));
        EXPECT_EQ(now, k.to);
        DrawGateReadings gate{};
        ReadDrawGate(&gate);
        EXPECT_EQ(IsDrawDistOn(), k.to > 0);
        if (k.to > 0) {
            EXPECT_EQ(GetDrawDistMult(), kMult[k.to]);
        }
        EXPECT_EQ(GetResidencyChoice(), k.to > 0 ? 1 : 0);
        EXPECT_EQ(GetDrawGateChoice(), k.to > 0 ? 1 : 0);
        EXPECT_EQ(gate.requestedScope, k.to > 0 ? 1 : 0);
        EXPECT_TRUE(gate.scopeSet);
        EXPECT_EQ(GetZoneWindowDepth(), 0);
    }
}

// The panel is drawn from the snapshot: a key's change is in it at once, a change made elsewhere
// (here the physics setter called directly, not through a row) within a second of passes, and
// unchanged passes take no snapshot of their own.
TEST(MenuPumpSnapshot, AKeyIsSeenAtOnceAChangeElsewhereWithinASecondOfPasses)
{
    // The panel asks for a shown game window, not for its pixels: this binary draws on the
    // display every other test shares, whose windows may stand over it.
    bed::GameWindow game(50, 50, 960, 720);
    ASSERT_TRUE(IsWindowVisible(game.Handle()));
    SetPhysicsMode(2);
    ToggleMenu();
    ASSERT_TRUE(IsMenuOpen());
    MenuPump();
    ASSERT_TRUE(GetMenuWindow()) << "the panel is made with the menu open over a game window";

    const uint32_t taken = GetMenuSnapshotCount();
    for (uint32_t i = 0; i < 3 * kMenuSnapshotPasses; ++i) MenuPump();
    EXPECT_LE(GetMenuSnapshotCount(), taken + 3) << "once every kMenuSnapshotPasses passes, not every pass";

    uint32_t hash = MenuRedrawHash();
    SetPhysicsMode(1);
    uint32_t passes = 0;
    while (passes < 2 * kMenuSnapshotPasses && MenuRedrawHash() == hash) {
        MenuPump();
        ++passes;
    }
    EXPECT_LE(passes, kMenuSnapshotPasses) << "the change made elsewhere is drawn within a second of passes";
    EXPECT_NE(MenuRedrawHash(), hash);

    // Down to Physics Fix, Right: On again, in the snapshot before the next pass.
    MenuOnDown();
    MenuPump();
    hash = MenuRedrawHash();
    MenuOnRight();
    EXPECT_EQ(GetPhysicsMode(), 2);
    EXPECT_NE(MenuRedrawHash(), hash);
    ToggleMenu();
    EXPECT_FALSE(IsMenuOpen());
}

}  // namespace
