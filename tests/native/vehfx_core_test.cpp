// The vehicle effects clock's lists and times: each car once, at most 96 a frame; the copy the
// render stage takes and how long it serves; what a step's update is given in each case.
#include <cstdint>

#include <gtest/gtest.h>

#include "sim/vehfx_core.h"

namespace {

TEST(VehFxLists, EachCarOnceAndNoMoreThan96)
{
    VehFxLists l;
    VehFxListAdd(l, 0x1000);
    VehFxListAdd(l, 0x1000);  // a second step of the same frame
    VehFxListAdd(l, 0);       // none
    VehFxListAdd(l, 0x2000);
    EXPECT_EQ(l.stepCount, 2);
    for (uint32_t i = 0; i < 200; ++i) VehFxListAdd(l, 0x10000 + i * 16);
    EXPECT_EQ(l.stepCount, kVehFxListCap);
    EXPECT_EQ(l.step[kVehFxListCap - 1], 0x10000u + (kVehFxListCap - 3) * 16) << "the 97th car and later are not listed";
}

TEST(VehFxLists, TheRenderCopyServesUpTo100Ms)
{
    VehFxLists l;
    VehFxListAdd(l, 0xA0);
    VehFxListAdd(l, 0xB0);
    VehFxListTake(l, 5000);
    EXPECT_EQ(l.renderCount, 2);
    EXPECT_EQ(l.stepCount, 0) << "the next frame's steps list afresh";
    EXPECT_EQ(l.render[1], 0xB0u);
    struct Case {
        uint32_t after;
        int left;
    } const kCases[] = {{0, 2}, {60, 2}, {100, 2}, {101, 0}};
    for (const Case& c : kCases) {
        VehFxLists k = l;
        VehFxListExpire(k, 5000 + c.after);
        EXPECT_EQ(k.renderCount, c.left) << c.after << " ms after";
    }
    // a frame without steps leaves the copy as it was
    VehFxListExpire(l, 5050);
    EXPECT_EQ(l.renderCount, 2);
    // the tick count's wrap is no age
    VehFxLists w;
    VehFxListAdd(w, 0xC0);
    VehFxListTake(w, 0xFFFFFFF0u);
    VehFxListExpire(w, 0x20);
    EXPECT_EQ(w.renderCount, 1);
    VehFxListDrop(w);
    EXPECT_EQ(w.renderCount + w.stepCount, 0);
}

TEST(VehFxTimes, ZeroOnlyForTheCarsTheRenderStageAdvances)
{
    struct Case {
        const char* name;
        bool fixedSteps, allCars;
        uint32_t object, player;
        float given;
    } const kCases[] = {
        {"all cars, a traffic car", true, true, 0x300, 0x100, 0.0f},
        {"all cars, the player's", true, true, 0x100, 0x100, 0.0f},
        {"player only, the player's", true, false, 0x100, 0x100, 0.0f},
        {"player only, a traffic car", true, false, 0x300, 0x100, 0.0166667f},
        {"player only, no player found", true, false, 0x300, 0, 0.0166667f},
        {"fixed steps off, all cars", false, true, 0x300, 0x100, 0.0166667f},
        {"fixed steps off, the player's", false, false, 0x100, 0x100, 0.0166667f},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(VehFxStepTime(c.fixedSteps, c.allCars, c.object, c.player, 0.0166667f), c.given) << c.name;
    EXPECT_FLOAT_EQ(VehFxFrameSeconds(7), 0.007f);
    EXPECT_FLOAT_EQ(VehFxFrameSeconds(0), 0.0f);
}

}  // namespace
