// Loader pacing in the stand-in host with the real DLL: the quantum the host's loader reads from
// gYieldTime every frame, and how long it then holds the main thread's mutex, as the stand-in
// records them; the expected quantum from the stand-in's own frame times and zone loads through
// the rules (pacing_session.h). The menu's switch, pressed with real keys, is on the picture
// display (picture_pacing_test.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pacing_session.h"
#include "record.h"

namespace {

using pacing::IniOf;
using pacing::Keys;
using pacing::kSweep;
using pacing::kVanilla;
using pacing::Law;
using pacing::Play;
using pacing::ReadsAre;
using pacing::Session;
using pacing::ShareAt;

// What the host must read at each frame, with the lines the writes log: frame n's tick runs
// before its steps, after its loader worked; it sees the typical frame of frames 1 .. n-1 and the
// zone loads so far, and the loader of frame n + 1 reads what it wrote.
struct Expected {
    std::map<int, uint32_t> reads;
    std::vector<std::string> quantumLines;
};
Expected Expect(const Keys& k, const Session& s, int lastFrame)
{
    Expected e;
    uint32_t value = kVanilla, last = 0;
    for (int n = 1; n <= lastFrame && n <= static_cast<int>(s.frameMs.size()); ++n) {
        e.reads[n] = value;
        const std::vector<unsigned> before(s.frameMs.begin(), s.frameMs.begin() + (n - 1));
        const double typical = pacing::TypicalMs(before);
        const int loads = n <= static_cast<int>(s.loadsBy.size()) ? s.loadsBy[static_cast<size_t>(n - 1)] : 0;
        const int share = ShareAt(k, loads);
        const uint32_t q = share > 0 ? Law(k, share, typical) : static_cast<uint32_t>(k.us);
        if (q == 0 || q == last) continue;
        const uint32_t move = q > last ? q - last : last - q;
        if (last == 0 || move > 100) {
            char line[120];
            snprintf(line, sizeof line, "[yield] quantum -> %u us (frame %.2f ms, %d%%, %s law)", q, typical, share,
                     k.sqrtLaw ? "sqrt" : "linear");
            e.quantumLines.push_back(line);
        }
        value = last = q;
    }
    return e;
}

std::string FrameList(unsigned ms, int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) list += (list.empty() ? "" : ",") + std::to_string(ms);
    return list;
}

std::string ArmedLine(const Keys& k)
{
    char line[400];
    snprintf(line, sizeof line,
             "[yield] loader yield quantum ARMED (vanilla 10000 us). This is how long the streaming loader holds the "
             "main thread's mutex before handing it back - i.e. the stutter, in microseconds. Scaling: %s (%d%% at the "
             "240 fps reference).",
             k.sqrtLaw ? "sqrt(frame) - frame-rate invariant" : "linear in frame time (legacy)", k.pct);
    return line;
}

// Frames of 8 ms, then of 3 ms: the typical frame goes 16 (none yet), 8, and 3 once a quarter
// of the frames were 3 ms; the quantum follows at each frame after.
TEST(LoaderPacing, TheQuantumReadEachFrameFollowsTheTypicalFrameByTheLaw)
{
    const struct {
        const char* why;
        Keys keys;
    } cases[] = {
        {"square-root law", {30, 0, 150, 0, true}},
        {"linear law with its floor: 10 % of 3 ms is below 400 us", {10, 0, 400, 0, false}},
    };
    const std::string frames = FrameList(8, 20) + "," + FrameList(3, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Session s = Play(IniOf(c.keys), "--load-work-us 1000 --frames 60 --frame-ms " + frames);
        ASSERT_TRUE(s.play.Ended());
        EXPECT_TRUE(s.play.Logged(ArmedLine(c.keys)));
        const Expected e = Expect(c.keys, s, 60);
        EXPECT_TRUE(ReadsAre(s, e.reads));
        // 16 ms, 8 ms and 3 ms each gave a quantum of its own, and each move was logged.
        std::vector<uint32_t> distinct;
        for (const auto& [frame, v] : e.reads)
            if (distinct.empty() || distinct.back() != v) distinct.push_back(v);
        EXPECT_EQ(distinct.size(), 4u) << "vanilla, then the quantum of 16, 8 and 3 ms";
        EXPECT_EQ(rec::Starting(s.play.log, "[yield] quantum -> "), e.quantumLines);
    }
}

// A zone file of 30 ms of loader work in 4 ms frames: paced, no frame holds the main thread
// beyond its quantum (+ 1 ms); as shipped the loader holds it 10 ms at a time.
TEST(LoaderPacing, AFourMsFrameHoldsTheLoaderToItsShareWhereVanillaHoldsTenMs)
{
    const struct {
        const char* why;
        Keys keys;
        uint32_t quantum;  // at a typical frame of 4 ms
    } cases[] = {
        {"paced: 0.3 x sqrt(4000 x 4167)", {30, 0, 150, 0, true}, 1224},
        {"vanilla: neither share nor fixed quantum asked", {0, 0, 150, 0, true}, kVanilla},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Session s = Play(IniOf(c.keys), "--load-work-us 30000 --frames 50 --frame-ms 4 --zone-load 10:art\\l1z1",
                               {"l1z1"});
        ASSERT_TRUE(s.play.Ended());
        ASSERT_EQ(s.play.Tagged("zoneload").size(), 1u) << "the file was loaded";
        uint32_t worst = 0;
        int framesHeld = 0;
        uint32_t total = 0;
        for (const auto& [frame, y] : s.yields) {
            EXPECT_LE(y.held, y.read) << "frame " << frame;
            EXPECT_LE(y.held, c.quantum + 1000) << "frame " << frame;
            worst = std::max(worst, y.held);
            framesHeld += y.held > 0;
            total += y.held;
        }
        EXPECT_EQ(total, 30000u) << "all of the file's work, and no more";
        EXPECT_EQ(worst, c.quantum);
        EXPECT_EQ(framesHeld, static_cast<int>((30000 + c.quantum - 1) / c.quantum));
    }
}

// With the sweep every zone load moves the share one row on: 8, 12, 18, ... and round again.
// The trace's yieldpct column shows the share in force.
TEST(LoaderPacing, TheSweepStepsTheShareAtEachZoneLoad)
{
    Keys k;
    k.sweep = 1;
    std::vector<std::string> files;
    std::string names;
    for (int i = 1; i <= 9; ++i) {
        files.push_back("l1z" + std::to_string(i));
        names += (names.empty() ? "art\\" : ",art\\") + files.back();
    }
    // The zone loads are counted where the level-load hooks see them: the diagnostic puts them in.
    const Session s = Play(IniOf(k) + "level_load_diag=1\nhitch_ms=500\nload_profile=1\n",
                           "--load-work-us 3000 --frames 90 --frame-ms 4 --zone-load 3:" + names, files);
    ASSERT_TRUE(s.play.Ended());
    ASSERT_EQ(s.play.Tagged("zoneload").size(), 9u);
    const Expected e = Expect(k, s, 90);
    EXPECT_TRUE(ReadsAre(s, e.reads));
    std::vector<std::string> sweepLines;
    for (int i = 0; i <= 9; ++i) sweepLines.push_back("[yield] SWEEP -> " + std::to_string(kSweep[i % 7]) + "% of frame");
    EXPECT_EQ(rec::Starting(s.play.log, "[yield] SWEEP -> "), sweepLines) << "the first share, then one per load";

    // The trace's row of frame n is written as frame n begins: the share frame n - 1's tick used.
    ASSERT_GT(s.trace.size(), 80u);
    int checked = 0;
    for (size_t i = 1; i < s.trace.size(); ++i) {
        const std::vector<std::string> f = rec::CsvFields(s.trace[i]);
        ASSERT_EQ(f.size(), 26u) << s.trace[i];
        const int frame = std::stoi(f[0]);
        ASSERT_GE(frame, 2);
        ASSERT_LE(frame, static_cast<int>(s.loadsBy.size()) + 1);
        EXPECT_EQ(f[8], std::to_string(ShareAt(k, s.loadsBy[static_cast<size_t>(frame - 2)]))) << s.trace[i];
        ++checked;
    }
    EXPECT_GT(checked, 80);
}

// What arming takes: a fixed quantum when the share is 0; the retail value only.
TEST(LoaderPacing, ArmingTakesOnlyTheRetailQuantum)
{
    const struct {
        const char* why;
        std::string ini;
        std::string args;
        uint32_t value;          // read from frame 2 on
        const char* line;        // the [yield] install line, or none
    } cases[] = {
        {"share 0, fixed 2000 us: 2000 whatever the frame", IniOf({0, 2000, 150, 0, true}), "--frame-ms 3,9,16,40", 2000,
         nullptr},
        {"another mod's quantum is left alone", IniOf({30, 0, 150, 0, true}), "--yield-time 8000", 8000,
         "[yield] gYieldTime at 00646680 is 8000, expected 10000 - NOT touching it."},
        {"neither asked: not armed", IniOf({0, 0, 150, 0, true}), "", kVanilla, nullptr},
        {"the level-load hooks left out", IniOf({30, 0, 150, 0, true}) + "hooks_off=LevelLoad\n", "", kVanilla,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Session s = Play(c.ini, "--load-work-us 1000 --frames 30 " + c.args);
        ASSERT_TRUE(s.play.Ended());
        std::map<int, uint32_t> want;
        for (int n = 2; n <= 30; ++n) want[n] = c.value;
        EXPECT_TRUE(ReadsAre(s, want));
        const auto lines = rec::Starting(s.play.log, "[yield] ");
        if (c.value == 2000) {
            EXPECT_TRUE(s.play.Logged(ArmedLine({0, 2000, 150, 0, true})));
            EXPECT_TRUE(s.play.Logged("[yield] quantum -> 2000 us (frame 16.00 ms, 0%, sqrt law)"));
            EXPECT_EQ(lines.size(), 2u) << "the fixed quantum is written once";
        } else if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }
}

}  // namespace
