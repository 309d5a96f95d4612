// The stand-in host's game window size, which the notices are placed and scaled by.
#include <string>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// One host run: its command line, and the window size its record must then show.
struct SizeCase {
    const char* args;
    unsigned long w, h;
};

TEST(StandinWindowSize, TheWindowHasTheSizeAskedForOrTheOldOne)
{
    // A size counts only as a whole: 0,700 gives 640x480, not 640x700, and 800 without a height
    // gives 640x480, not 800x480.
    const SizeCase cases[] = {
        {"--frames 3 --window-size 1000,700", 1000, 700},
        {"--frames 3 --window-size 300,900", 300, 900},
        {"--frames 3", 640, 480},
        {"--frames 3 --window-size 0,700", 640, 480},
        {"--frames 3 --window-size 800", 640, 480},
    };
    for (const SizeCase& c : cases) {
        harness::GameDir dir;
        dir.Write("veltra.ini", harness::kNoDirect3DHooks);
        auto run = dir.RunHost(c.args);
        // A failed ASSERT leaves the whole test, so the later cases do not run.
        ASSERT_TRUE(run.started) << c.args;
        ASSERT_FALSE(run.timedOut) << c.args;
        const auto size = rec::First(rec::Parse(dir.HostRecord()), "window_size");
        // Checked before size is dereferenced below.
        ASSERT_TRUE(size) << c.args;
        EXPECT_EQ(size->Num("w"), c.w) << c.args;
        EXPECT_EQ(size->Num("h"), c.h) << c.args;
    }
}

}  // namespace
