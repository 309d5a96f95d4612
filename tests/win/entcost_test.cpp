// The entity cost map in the stand-in host with the real DLL. The host draws its world each
// frame through its world render (the cull list, the two WorldScene passes over --draw-objects
// objects, the six draws at their call sites) and runs its other timed systems, each caller
// checking what it keeps; the record says what every object drew and what every system was
// called. What each case expects is the same scene with the feature left out, or a worked
// number from the scene's rules (each object in the opaque pass, every third also in the
// translucent one; groups of 12, 24, 36 vertices).
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kObjects = 24;

struct Drawn {
    std::vector<rec::Event> objects;
    rec::Event systems;
    unsigned faults = 0;  // what a caller found changed, over every frame
    int frames = 0;
};

Drawn Read(const game::Play& p)
{
    Drawn d;
    d.objects = p.Tagged("entcost_object");
    const auto systems = p.Tagged("entcost_systems");
    if (!systems.empty()) d.systems = systems.back();
    for (const auto& f : p.Tagged("entcost_frame")) {
        d.faults += static_cast<unsigned>(f.Num("faults"));
        d.frames += 1;
    }
    return d;
}

std::string Args(int frames, const std::string& more = "")
{
    return "--frames " + std::to_string(frames) + " --draw-objects " + std::to_string(kObjects) + " " + more;
}

std::vector<unsigned> Calls(const rec::Event& systems)
{
    std::vector<unsigned> out;
    const std::string text = systems.Get("calls");
    size_t at = 0;
    while (at < text.size()) {
        out.push_back(static_cast<unsigned>(strtoul(text.c_str() + at, nullptr, 10)));
        const size_t comma = text.find(',', at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

int Containing(const std::vector<std::string>& log, const std::string& part)
{
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
}

TEST(EntCost, TheGameDrawsEveryObjectAsWithoutTheFeature)
{
    constexpr int kFrames = 300;
    harness::GameDir off, on;
    const game::Play without = game::Run(off, "hooks_off=EntCost\n", Args(kFrames));
    const game::Play with = game::Run(on, "ent_cost=1\n", Args(kFrames));
    ASSERT_TRUE(without.Ended());
    ASSERT_TRUE(with.Ended());
    EXPECT_TRUE(without.Logged("[hooks] SKIPPED EntCost (hooks_off)"));
    EXPECT_EQ(Containing(without.log, "[entcost]"), 0);
    EXPECT_EQ(Containing(with.log, "[entcost] LIVE: per-object dispatch hooks ON (both WorldScene draw loops, "
                                   "0x0049CBBB / 0x0049CC29), 22 of 22 system spans hooked, mesh attribution ON"),
              1);

    const Drawn a = Read(without), b = Read(with);
    ASSERT_EQ(a.frames, kFrames);
    ASSERT_EQ(b.frames, kFrames);
    EXPECT_EQ(a.faults, 0u);
    EXPECT_EQ(b.faults, 0u) << "nothing a caller keeps changed, span " << b.systems.Get("fault_span");
    EXPECT_EQ(b.systems.Get("faults"), "0");
    ASSERT_EQ(a.objects.size(), static_cast<size_t>(kObjects));
    ASSERT_EQ(b.objects.size(), a.objects.size());
    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        const rec::Event &x = a.objects[i], &y = b.objects[i];
        const unsigned passes = i % 3 == 0 ? 2 : 1;
        EXPECT_EQ(x.Num("draws"), passes * kFrames) << "the scene's own rule";
        for (const char* field : {"hash", "draws", "meshes", "vertices"}) EXPECT_EQ(y.Get(field), x.Get(field)) << field;
    }
    const auto calls = Calls(b.systems);
    ASSERT_EQ(calls.size(), 22u);
    for (unsigned c : calls) EXPECT_EQ(c, static_cast<unsigned>(kFrames)) << "every system once a frame";
    EXPECT_EQ(Calls(a.systems), calls);
}

TEST(EntCost, TheSkipUidObjectIsNeverDrawnAndTheRestAsShipped)
{
    constexpr int kFrames = 40;
    harness::GameDir dir;
    // object 5: a class of the stand-in's own, in the opaque pass only
    const game::Play p = game::Run(dir, "ent_cost=1\nent_cost_skip_uid=E0C0000000000006\n", Args(kFrames));
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged("[entcost] TEST: object uid E0C0000000000006 is NOT DRAWN this session ([debug] ent_cost_skip_uid) "
                         "- set it back to empty afterwards."));
    const Drawn d = Read(p);
    ASSERT_EQ(d.objects.size(), static_cast<size_t>(kObjects));
    EXPECT_EQ(d.faults, 0u);
    for (int i = 0; i < kObjects; ++i) {
        const unsigned passes = i % 3 == 0 ? 2 : 1;
        EXPECT_EQ(d.objects[i].Num("draws"), i == 5 ? 0u : passes * kFrames) << i;
        if (i == 5) {
            EXPECT_EQ(d.objects[i].Num("meshes"), 0u);
        }
    }
}

// A loop of another build: NOTHING patched, the game draws as shipped; the draw gate armed by
// default (residency_prepare) is what installed the feature here.
TEST(EntCost, AChangedLoopLeavesBothLoopsAndTheGameDrawsOn)
{
    constexpr int kFrames = 20;
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", Args(kFrames, "--alt-draw-loop opaque"));
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.CountStarting("[entcost] opaque draw loop at 0049CBB2 does not match (have "
                              "8B8E900000008B0C398B11FF520C83EF0C) - NOTHING patched."),
              1);
    EXPECT_EQ(Containing(p.log, "[entcost] LIVE: per-object dispatch hooks REFUSED"), 1);
    const Drawn d = Read(p);
    EXPECT_EQ(d.faults, 0u);
    ASSERT_EQ(d.objects.size(), static_cast<size_t>(kObjects));
    for (int i = 0; i < kObjects; ++i) EXPECT_EQ(d.objects[i].Num("draws"), (i % 3 == 0 ? 2u : 1u) * kFrames) << i;
}

TEST(EntCost, ASystemOfAnotherBuildLosesOnlyItsOwnTiming)
{
    constexpr int kFrames = 20;
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "ent_cost=1\n", Args(kFrames, "--alt-span anim_mgr"));
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.CountStarting("[entcost] span anim_mgr    004B94B0 prologue mismatch - NOT hooked; this system reports -1."), 1);
    EXPECT_EQ(Containing(p.log, "NOT hooked"), 1);
    EXPECT_EQ(Containing(p.log, "hooks ON (both WorldScene draw loops, 0x0049CBBB / 0x0049CC29), 21 of 22 system spans hooked"),
              1);
    const Drawn d = Read(p);
    EXPECT_EQ(d.faults, 0u);
    for (unsigned c : Calls(d.systems)) EXPECT_EQ(c, static_cast<unsigned>(kFrames));
}

// The spans' hard cases in one session: the actors 40 deep (8 past the stack), a collision
// solving left by a jump back into the cull list, a 300 ms pedestrians' update. The game runs
// on: every caller finds what it kept, every system was called as often as the scene says.
TEST(EntCost, DeepUnwoundAndSlowSpansLeaveTheGameRunning)
{
    constexpr int kFrames = 12;
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, "ent_cost=1\n", Args(kFrames, "--span-depth 40 --span-unwind-near --span-slow 5"));
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(Containing(p.log, "22 of 22 system spans hooked"), 1);
    const Drawn d = Read(p);
    EXPECT_EQ(d.frames, kFrames);
    EXPECT_EQ(d.faults, 0u) << "span " << d.systems.Get("fault_span");
    const auto calls = Calls(d.systems);
    ASSERT_EQ(calls.size(), 22u);
    EXPECT_EQ(calls[15], 40u * kFrames) << "every actor updated";
    EXPECT_EQ(calls[11], 2u * kFrames) << "collision solving from the cull list and from the systems";
    EXPECT_EQ(calls[13], static_cast<unsigned>(kFrames));
    for (int i = 0; i < kObjects; ++i) EXPECT_EQ(d.objects[i].Num("draws"), (i % 3 == 0 ? 2u : 1u) * kFrames) << i;
}

}  // namespace
