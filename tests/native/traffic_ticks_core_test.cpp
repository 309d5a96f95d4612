// The traffic ticks' diagnostics by table and worked numbers: the active list census (its peak
// and the within-4-of-full count), the contact check (which entry left traffic driving, its
// nearest neighbour and the two cars' offsets in each other's frame, both line forms) and the
// flow recorder's columns (the model text, the speed from the slot's last sample, the zone).
#include "population/traffic_ticks_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(ActiveListCensus, CountsSamplesWithTwentySixOrMoreAndKeepsTheFirstPeaksTrafficAndLevel)
{
    ActiveListCensus c;
    const struct {
        int32_t inUse, traffic, level;
    } samples[] = {{10, 8, 1}, {25, 20, 1}, {26, 19, 2}, {30, 12, 3}, {30, 29, 4}, {27, 27, 4}};
    for (const auto& s : samples) CountActiveListSample(c, s.inUse, s.traffic, s.level);
    EXPECT_EQ(c.samples, 6u);
    EXPECT_EQ(c.nearFull, 4u) << "26, 30, 30 and 27 are within 4 of 30; 25 is not";
    EXPECT_EQ(c.peak, 30);
    EXPECT_EQ(c.peakTraffic, 12) << "a peak equalled later keeps the first sample's traffic";
    EXPECT_EQ(c.peakLevel, 3);
}

ContactCar Car(uint32_t v, int32_t mode, float x, float z, float headingDeg, uint32_t type = 2)
{
    ContactCar c;
    c.vehicle = v, c.mode = mode, c.type = type;
    const float a = headingDeg * 3.14159265f / 180.0f;
    c.forward[0] = std::sin(a), c.forward[2] = std::cos(a);
    c.right[0] = std::cos(a), c.right[2] = -std::sin(a);
    c.position[0] = x, c.position[2] = z;
    return c;
}

TEST(ContactCheck, OnlyTheSameCarLeavingModeOneCountsAndTheMemoryFollowsEveryEntry)
{
    ContactMemory m;
    ContactCar before[kActiveListEntries], now[kActiveListEntries];
    before[0] = Car(0x1000000, 1, 0, 0, 0);  // pulls over
    before[1] = Car(0x1000100, 1, 0, 0, 0);  // stays traffic
    before[2] = Car(0x1000200, 3, 0, 0, 0);  // was not traffic
    before[3] = Car(0x1000300, 1, 0, 0, 0);  // replaced by another car in another mode
    before[4] = Car(0x1000400, 1, 0, 0, 0);  // gone
    RememberContacts(m, before);
    for (int i = 0; i < kActiveListEntries; ++i) now[i] = before[i];
    now[0].mode = 0;
    now[2].mode = 0;
    now[3] = Car(0x1000900, 0, 0, 0, 0);
    now[4] = ContactCar{};
    const bool expected[5] = {true, false, false, false, false};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LeftTrafficDriving(m, now, i), expected[i]) << i;
    RememberContacts(m, now);
    EXPECT_FALSE(LeftTrafficDriving(m, now, 0)) << "once: the next frame remembers the new mode";
    EXPECT_EQ(m.vehicle[3], 0x1000900u);
    EXPECT_EQ(m.vehicle[4], 0u);
    EXPECT_EQ(m.mode[0], 0);
}

TEST(ContactCheck, TheNearestIsByThreeDimensionalDistanceAmongTheOthers)
{
    ContactCar cars[kActiveListEntries];
    cars[5] = Car(0x1000000, 0, 0, 0, 0);
    cars[0] = Car(0x1000100, 1, 6, 0, 0);
    cars[9] = Car(0x1000200, 1, 0, 5, 0);
    cars[9].position[1] = 4;  // 5 m away flat, sqrt(41) in 3-D
    cars[20] = Car(0x1000300, 1, -5.5f, 0.5f, 0);
    EXPECT_EQ(NearestOtherCar(cars, 5), 20);
    cars[20] = ContactCar{};
    EXPECT_EQ(NearestOtherCar(cars, 5), 0) << "6 m beats sqrt(41) = 6.4 m";
    ContactCar alone[kActiveListEntries];
    alone[3] = Car(0x1000000, 0, 0, 0, 0);
    EXPECT_EQ(NearestOtherCar(alone, 3), -1);
}

// The car at (10, 0, 20) heading 90 degrees (forward +x, right -z); the nearest at (14, 0, 17)
// heading 150 (forward (0.5, -0.866), right (-0.866, -0.5)). Their offset (4, -3): ahead 4,
// right 3 of the car; the car's (-4, 3) in the nearest's frame: ahead -2 - 2.598 = -4.6, right
// 3.464 - 1.5 = +2.0. Distance 5, cos of the headings 0.5.
TEST(ContactCheck, TheLineGivesEachCarsOffsetInTheOthersFrameWithTheReachTablesReaches)
{
    const ContactCar car = Car(0x1000000, 0, 10, 20, 90);
    const ContactCar nearest = Car(0x1000100, 1, 14, 17, 150, 2);
    char line[768];
    FormatContactLine(line, sizeof line, car, "ambul", &nearest, "zeb_v");
    EXPECT_STREQ(line,
                 "[contact] ambul left traffic driving at (10, 0, 20). Nearest: zeb_v (type 2, driving mode 1) 5.0 m away. "
                 "It sits +4.0 m ahead / +3.0 m right of the ambul (reach +2.3 / -3.2); the zeb_v sits -4.6 m ahead / +2.0 "
                 "m right of it (reach +2.8 / -2.6). Headings differ by cos 0.50.");
    FormatContactLine(line, sizeof line, car, "unlisted", &nearest, "nosuchcar");
    EXPECT_NE(std::string(line).find("(reach +2.5 / -2.5); the nosuchcar"), std::string::npos) << line;
    FormatContactLine(line, sizeof line, car, "ambul", nullptr, nullptr);
    EXPECT_STREQ(line, "[contact] ambul left traffic driving at (10, 0, 20); no other car active.");
}

TEST(FlowRecorder, TheModelTextIsCutAtTwentyTwoWithCommasAndControlsAsUnderscores)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"zeb_v", "zeb_v"},
                 {"a,b\tc", "a_b_c"},
                 {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuv"},
                 {"", "?"},
                 {nullptr, "?"}};
    for (const auto& c : cases) {
        char out[23];
        FlowModelText(c.in, out);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "null");
    }
}

TEST(FlowRecorder, TheSpeedIsTheDistanceSinceTheSlotsLastSampleOfTheSameCar)
{
    FlowSlotMemory m;
    EXPECT_FLOAT_EQ(FlowSpeed(m, 0x1000000, 0, 0, 1000), -1.0f) << "a new car";
    EXPECT_FLOAT_EQ(FlowSpeed(m, 0x1000000, 3, 4, 1500), 10.0f) << "5 m in 500 ms";
    EXPECT_FLOAT_EQ(FlowSpeed(m, 0x1000000, 3, 4, 1500), -1.0f) << "no time passed";
    EXPECT_FLOAT_EQ(FlowSpeed(m, 0x1000100, 3, 4, 2000), -1.0f) << "another car in the slot";
    EXPECT_FLOAT_EQ(FlowSpeed(m, 0x1000100, 3, 6, 3000), 2.0f);
}

TEST(FlowRecorder, RowsHoldTheirColumnsAndTheZoneIsTheTwoBaseRadiiRounded)
{
    EXPECT_EQ(FlowZone(40.0f, 65.0f), 105);
    EXPECT_EQ(FlowZone(61.6f, 100.1f), 162);
    EXPECT_EQ(FlowZone(61.4f, 100.0f), 161);
    FlowRow r;
    r.tMs = 1500, r.level = 2, r.roam = 1, r.onFoot = 0, r.px = 1.3f, r.pz = -3.0f, r.cap = 10, r.num = 7, r.slot = 4;
    r.model = "zeb_v", r.x = 12.34f, r.z = 5.0f, r.speed = -1.0f, r.oos = 1, r.lane = 0xFFFFFFFEu, r.fx = 0.6f, r.fz = 0.8f;
    r.loco = 1, r.zone = 105;
    char row[320];
    FormatFlowRow(row, sizeof row, r);
    EXPECT_STREQ(row, "1500,2,1,0,1.3,-3.0,10,7,4,zeb_v,12.3,5.0,-1.00,1,FFFFFFFE,0.60,0.80,1,105\n");
    EXPECT_EQ(std::string(kFlowHeader), "t_ms,level,roam,onfoot,px,pz,cap,num,slot,model,x,z,speed,oos,lane,fx,fz,loco,zone\n");
}

}  // namespace
