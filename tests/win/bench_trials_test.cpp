// The scripted trials in the stand-in host with the real DLL: what the trials check of the host
// before they would place the car. The stand-in holds its own Vehicle::SetTransform at 0x4E9AA0
// (image.S); the trials compare its 14 bytes once, on their first step, and a host whose bytes
// differ there gets the one "no teleports" line while the bench goes on writing its rows.
#include <string>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kNoTeleports[] = "[script] Vehicle::SetTransform at 0x4E9AA0 not as expected - no teleports";

TEST(BenchTrials, SetTransformsBytesAreCheckedOnceAndADifferenceStopsTheTeleports)
{
    struct Case {
        const char* why;
        const char* ini;
        const char* bytes;  // --host-bytes, or empty
        int lines;
    } cases[] = {
        {"the stand-in's own bytes", "bench_script=1\n", "", 0},
        {"its first byte changed", "bench_script=1\n", "4E9AA0:90", 1},
        {"its fourteenth byte changed", "bench_script=3\n", "4E9AAD:11", 1},
        {"the byte after the fourteen", "bench_script=1\n", "4E9AAE:90", 0},
        {"no script: never looked at", "", "4E9AA0:90", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        harness::GameDir dir;
        const std::string args = std::string("--frames 40 --frame-ms 17,17,16 --bench-body-at 300") +
                                 (*c.bytes ? std::string(" --host-bytes ") + c.bytes : std::string());
        const game::Play p = game::Run(dir, std::string("phys_bench=1\n") + c.ini, args);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count(kNoTeleports), c.lines);
        // The bench itself is not concerned: a row for every step the stand-in's car took.
        bool ok = false;
        const std::string csv = dir.Read("veltra_bench.csv", &ok);
        ASSERT_TRUE(ok);
        const size_t rows = rec::Lines(csv).size();
        const size_t steps = p.Tagged("bench_step").size();
        ASSERT_GT(steps, 30u);
        EXPECT_GE(rows, steps) << "the header and a row per step";
    }
}

}  // namespace
