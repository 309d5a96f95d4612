// The animation census's rules: where objects land in the tables and a full table, what one call
// adds, the 2 s window and its lines (the entity line only with a particle box, the summary's
// throttled share, the particle line from 20 calls, every count taken each window).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/animfx_core.h"

namespace {

// A new or known entry, filled and published as the hook does.
AnimEntityEntry* Entity(AnimCensus& c, uint32_t entity, uint32_t uid = 0, uint32_t idx = 0)
{
    bool isNew = false;
    AnimEntityEntry* e = AnimFindEntity(c, entity, &isNew);
    if (e && isNew) {
        e->uid = uid;
        e->idx = idx;
        AnimPublishEntity(*e, entity);
    }
    return e;
}

ParticleSystemEntry* System(AnimCensus& c, uint32_t system, uint32_t uid = 0, uint32_t fac = 0)
{
    bool isNew = false;
    ParticleSystemEntry* e = AnimFindSystem(c, system, &isNew);
    if (e && isNew) {
        e->uid = uid;
        e->fac = fac;
        AnimPublishSystem(*e, system);
    }
    return e;
}

AnimEntityReading Reading(bool advanced, uint8_t flags = 0, const float* box = nullptr)
{
    AnimEntityReading r;
    r.advanceRead = true;
    r.advance = advanced ? 0.016f : 0.0f;
    r.flags = flags;
    r.hasParticleBox = box != nullptr;
    r.boxRead = box != nullptr;
    for (int i = 0; box && i < 6; ++i) r.box[i] = box[i];
    return r;
}

// The window's lines: the poll at 1000 starts it, the one at `at` closes it.
std::vector<std::string> Window(AnimCensus& c, uint32_t at = 3000)
{
    std::vector<std::string> lines;
    if (!c.windowStarted) AnimCensusPoll(c, 1000, &lines);
    EXPECT_TRUE(AnimCensusPoll(c, at, &lines));
    return lines;
}

TEST(AnimCensusTable, ObjectsProbeOnFromTheirHomeAndAFullTableIgnoresNewOnes)
{
    auto c = std::make_unique<AnimCensus>();
    EXPECT_EQ(AnimCensusHome(0x12345670), 0x67);
    EXPECT_EQ(AnimCensusHome(0x0000080F), 0);
    // Two objects with one home: the second takes the next entry, and both are found again.
    AnimEntityEntry* a = Entity(*c, 0x1000, 1);
    AnimEntityEntry* b = Entity(*c, 0x1000 + 128 * 16, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a - c->entities, AnimCensusHome(0x1000));
    EXPECT_EQ(b - c->entities, AnimCensusHome(0x1000) + 1);
    EXPECT_EQ(Entity(*c, 0x1000 + 128 * 16), b);
    // Past the last entry the probe goes on at the first: entries 0 and 1 are taken.
    AnimEntityEntry* last = Entity(*c, 127 * 16, 3);
    AnimEntityEntry* wrapped = Entity(*c, 127 * 16 + 128 * 16, 4);
    EXPECT_EQ(last - c->entities, 127);
    EXPECT_EQ(wrapped - c->entities, 2);

    bool isNew = true;
    EXPECT_EQ(AnimFindEntity(*c, 0, &isNew), nullptr) << "a null entity has no entry";
    EXPECT_FALSE(isNew);
    for (uint32_t n = 0; n < 200; ++n) Entity(*c, 0x100000 + n * 16, 100 + n);
    EXPECT_EQ(Entity(*c, 0x900000), nullptr) << "every entry taken";
    EXPECT_NE(Entity(*c, 0x1000), nullptr) << "the ones in it still counted";
    EXPECT_EQ(Entity(*c, 0x1000)->uid, 1u);

    for (uint32_t n = 0; n < 128; ++n) System(*c, 0x200000 + n * 16, n);
    EXPECT_EQ(System(*c, 0x900000), nullptr);
    EXPECT_EQ(System(*c, 0x200000 + 5 * 16)->uid, 5u);
}

TEST(AnimCensusWindow, TheFirstPollStartsTheWindowAndLinesComeEveryTwoSeconds)
{
    auto c = std::make_unique<AnimCensus>();
    const float box[6] = {1, -7, 3, 2, -40.4f, 5};
    AnimEntityEntry* e = Entity(*c, 0x4000, 0xA0000001, 10);
    std::vector<std::string> lines;
    EXPECT_FALSE(AnimCensusPoll(*c, 50000, &lines)) << "the first poll only starts the window";
    AnimCountEntityCall(*e, 0.016f, Reading(true, 3, box));
    EXPECT_FALSE(AnimCensusPoll(*c, 51999, &lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(e->calls.load(), 1u) << "nothing taken before the window ends";
    ASSERT_TRUE(AnimCensusPoll(*c, 52000, &lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[anim] uid=A0000001 idx=10  calls=1 advanced=1 (100%)  mean dt=16.00 ms  vis=1 play=1  "
                        "pbox|max|=40");
    // The window restarted at 52000; a tick count that wrapped past 2^32 still measures it.
    lines.clear();
    AnimCountEntityCall(*e, 0.016f, Reading(true, 3, box));
    EXPECT_FALSE(AnimCensusPoll(*c, 53999, &lines));
    EXPECT_TRUE(AnimCensusPoll(*c, 54000, &lines));
    c->windowStartMs = 0xFFFFFF00u;
    AnimCountEntityCall(*e, 0.016f, Reading(true, 3, box));
    EXPECT_FALSE(AnimCensusPoll(*c, 0x500, &lines));
    EXPECT_TRUE(AnimCensusPoll(*c, 0x700, &lines));
}

TEST(AnimCensusWindow, EntitiesCountInTheSummaryAndOnlyThoseWithABoxGetALine)
{
    auto c = std::make_unique<AnimCensus>();
    const float box[6] = {123, 0, -9, 4, 4, 4};
    // A far set piece with a box advancing one call in seven, one without a box likewise, one
    // advancing every call, and one advancing exactly half its calls (not throttled).
    AnimEntityEntry* far = Entity(*c, 0x4010, 0xA0000002, 11);
    AnimEntityEntry* farNoBox = Entity(*c, 0x4020, 0xA0000003, 12);
    AnimEntityEntry* near = Entity(*c, 0x4030, 0xA0000004, 13);
    AnimEntityEntry* half = Entity(*c, 0x4040, 0xA0000005, 14);
    Entity(*c, 0x4050, 0xA0000006, 15);  // never called: not counted
    for (int i = 0; i < 14; ++i) {
        AnimCountEntityCall(*far, i % 2 ? 0.017f : 0.016f, Reading(i % 7 == 6, 2, box));
        AnimCountEntityCall(*farNoBox, 0.016f, Reading(i % 7 == 6));
        AnimCountEntityCall(*near, 0.016f, Reading(true));
        AnimCountEntityCall(*half, 0.016f, Reading(i % 2 == 0, 1, box));
    }
    const std::vector<std::string> lines = Window(*c);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[anim] uid=A0000002 idx=11  calls=14 advanced=2 (14%)  mean dt=16.50 ms  vis=0 play=1  "
                        "pbox|max|=123");
    EXPECT_EQ(lines[1], "[anim] uid=A0000005 idx=14  calls=14 advanced=7 (50%)  mean dt=16.00 ms  vis=1 play=0  "
                        "pbox|max|=123");
    EXPECT_EQ(lines[2], "[anim] 4 anim entities this window, 2 of them advancing on fewer than half their calls (i.e. "
                        "throttled).");
    // Every count was taken: the next window is empty.
    EXPECT_TRUE(Window(*c, 5000).empty());
}

TEST(AnimCensusWindow, AFailedReadAddsTheCallButNoAdvanceAndKeepsTheLastBox)
{
    auto c = std::make_unique<AnimCensus>();
    const float box[6] = {0, 0, 0, 0, 0, -8};
    AnimEntityEntry* e = Entity(*c, 0x4000, 0xB, 1);
    AnimCountEntityCall(*e, 0.02f, Reading(true, 1, box));
    AnimEntityReading failed = Reading(true, 1, box);
    failed.advanceRead = false;  // +0x100 unreadable
    failed.boxRead = false;      // the box's floats unreadable
    AnimCountEntityCall(*e, 0.02f, failed);
    const std::vector<std::string> lines = Window(*c);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[anim] uid=0000000B idx=1  calls=2 advanced=1 (50%)  mean dt=20.00 ms  vis=1 play=0  "
                        "pbox|max|=8");
}

TEST(AnimCensusWindow, ParticleSystemsFromTwentyCallsAndEveryCountTakenEachWindow)
{
    auto c = std::make_unique<AnimCensus>();
    ParticleSystemEntry* busy = System(*c, 0x8000, 0x6C681F58, 0x0814B827);
    ParticleSystemEntry* few = System(*c, 0x8010, 0x5E000002, 0);
    // 20 advances of 16, 17 or 18 ms, 15 of them carrying a fraction; 19 of the other.
    for (int i = 0; i < 20; ++i) AnimCountSystemCall(*busy, 16.0f + static_cast<float>(i % 3), i % 4 != 0);
    for (int i = 0; i < 19; ++i) AnimCountSystemCall(*few, 16.0f, true);
    std::vector<std::string> lines = Window(*c, 5000);  // a 4 s window
    ASSERT_EQ(lines.size(), 1u);
    // 20 calls over 4 s: 5/s; mean (7 x 16 + 7 x 17 + 6 x 18) / 20 = 16.95.
    EXPECT_EQ(lines[0], "[ps] uid=6C681F58 fac=0814B827  5/s  dt mean=16.95 min=16.00 max=18.00 ms  carried=15 (75%)");
    // The one under 20 calls had its counts reset too: one more call does not make 20.
    EXPECT_EQ(few->calls.load(), 0u);
    EXPECT_EQ(few->carried.load(), 0u);
    AnimCountSystemCall(*few, 16.0f, true);
    for (int i = 0; i < 20; ++i) AnimCountSystemCall(*busy, 30.0f, false);
    lines = Window(*c, 7000);
    ASSERT_EQ(lines.size(), 1u);
    // The listed one's min and max started again: 30 both.
    EXPECT_EQ(lines[0], "[ps] uid=6C681F58 fac=0814B827  10/s  dt mean=30.00 min=30.00 max=30.00 ms  carried=0 (0%)");
}

TEST(AnimCensusWindow, NoLinesWithoutCalls)
{
    auto c = std::make_unique<AnimCensus>();
    Entity(*c, 0x4000, 1);
    System(*c, 0x8000, 2);
    EXPECT_TRUE(Window(*c).empty());
}

TEST(AnimCensusBox, TheMagnitudeIsTheLargestAbsoluteComponent)
{
    struct Case {
        float box[6];
        float magnitude;
    } const kCases[] = {
        {{0, 0, 0, 0, 0, 0}, 0},
        {{1, 2, 3, 4, 5, 6}, 6},
        {{-90, 2, 3, 4, 5, 89}, 90},
        {{0.5f, -0.25f, 0, 0, 0, 0}, 0.5f},
    };
    for (const Case& k : kCases) EXPECT_FLOAT_EQ(AnimParticleBoxMagnitude(k.box), k.magnitude);
}

}  // namespace
