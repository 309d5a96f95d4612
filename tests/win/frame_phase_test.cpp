// The frame-phase timers in the stand-in host, drawing through the Direct3D layer of ours (whose
// methods take code hooks): veltra_frames.csv's phase columns, with [debug] frame_phase on and
// off, and a stall that no phase may take in.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr unsigned kHostTimeoutMs = 120000;

// The columns of veltra_frames.csv that the timers fill.
struct PhaseRow {
    long frame, present, munch, scene, rest, pre, wpm, post, precyc, pfaults, buckets;
};

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::vector<PhaseRow> rows;
    bool Has(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(log, prefix); }
};

Session Play(int version, bool framePhase, const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\nhitch_ms=5000\nload_profile=1\nframe_phase=") +
                                (framePhase ? "1" : "0") + "\n" + ini + harness::kStartWithVeltra);
    const std::string api = "d3d" + std::to_string(version);
    // The frames begin once the scene hooks are in: with frame_phase the split's line, without
    // it the game device's capture.
    const std::string ready = framePhase ? "log:[phase] " + api + " frame-phase split live"
                                         : "log:[gfx] " + api + " set-state ";
    const std::string command = "--render " + api + " --wait-window \"log:[gfx] d3d8 set-state \" --wait \"" + ready +
                                "\" --wait-deadline-ms 60000 " + args;
    const auto run = d3dlayer::RunHost(dir, command, kHostTimeoutMs);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(rec::WaitedForTheDll(s.events, 2));
    const auto lines = rec::Lines(dir.Read("veltra_frames.csv"));
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return s;
    const auto header = rec::CsvFields(lines[0]);
    auto column = [&](const char* name) {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << name;
        return static_cast<size_t>(it - header.begin());
    };
    const size_t cFrame = column("frame"), cPresent = column("present"), cMunch = column("munch"),
                 cScene = column("scene"), cRest = column("rest"), cPre = column("pre"), cWpm = column("wpm"),
                 cPost = column("post"), cPrecyc = column("precyc"), cPfaults = column("pfaults"),
                 cBuckets = column("buckets");
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = rec::CsvFields(lines[i]);
        if (f.size() != header.size()) {
            ADD_FAILURE() << lines[i];
            continue;
        }
        auto n = [&](size_t c) { return atol(f[c].c_str()); };
        s.rows.push_back({n(cFrame), n(cPresent), n(cMunch), n(cScene), n(cRest), n(cPre), n(cWpm), n(cPost),
                          n(cPrecyc), n(cPfaults), n(cBuckets)});
    }
    return s;
}

class FramePhaseColumns : public testing::TestWithParam<int> {};

// Each row holds the frame before it: from the third frame on every frame has drawn its scene,
// presented it and run its update. The cycle counter fails under Wine (and is then absent), and
// Wine counts no page faults: those columns stay 0 there.
TEST_P(FramePhaseColumns, WithTheKeyOnEveryPhaseIsMeasured)
{
    const Session s = Play(GetParam(), true, "", "--frames 30");
    ASSERT_EQ(s.rows.size(), 29u);
    // A span the machine stretched past 250 ms is dropped, so a loaded machine may leave one
    // empty now and then; a timer that never stamps leaves them all empty.
    int scenes = 0, presents = 0, updates = 0, measured = 0;
    for (const auto& r : s.rows) {
        SCOPED_TRACE("frame " + std::to_string(r.frame));
        EXPECT_EQ(r.buckets, 8) << "no 600-step window has ended";
        if (r.frame < 3) continue;
        ++measured;
        scenes += r.scene > 0;
        presents += r.present > 0;
        updates += r.wpm > 0;
        EXPECT_LT(r.wpm, 250001);
    }
    EXPECT_GE(scenes, measured * 8 / 10);
    EXPECT_GE(presents, measured * 8 / 10);
    EXPECT_GE(updates, measured * 8 / 10);
    // The counter is there when it answers here too (Wine has the entry, and it fails).
    const bool cycles = harness::ThreadCyclesAnswer();
    EXPECT_EQ(s.Starting("[phase] thread cycle counter "),
              std::vector<std::string>{std::string("[phase] thread cycle counter ") +
                                       (cycles ? "available" : "UNAVAILABLE") + ", page-fault counter available"});
    if (!cycles) {
        for (const auto& r : s.rows) EXPECT_EQ(r.precyc, 0) << "frame " << r.frame;
    }
}

// Without the key no scene detour stamps anything: the update alone is timed.
TEST_P(FramePhaseColumns, WithTheKeyOffOnlyTheUpdateIsMeasured)
{
    const Session s = Play(GetParam(), false, "", "--frames 30");
    ASSERT_EQ(s.rows.size(), 29u);
    // As with the key on, an update the machine stretched past 250 ms is dropped and leaves its
    // row's column empty; a timer that never stamps leaves them all empty.
    int updates = 0;
    for (const auto& r : s.rows) {
        SCOPED_TRACE("frame " + std::to_string(r.frame));
        updates += r.wpm > 0;
        EXPECT_LT(r.wpm, 250001);
        for (long v : {r.present, r.munch, r.scene, r.rest, r.pre, r.post, r.precyc, r.pfaults}) EXPECT_EQ(v, 0);
        EXPECT_EQ(r.buckets, 8);
    }
    EXPECT_GE(updates, static_cast<int>(s.rows.size()) * 8 / 10);
    EXPECT_TRUE(s.Starting("[phase] npc buckets ").empty()) << "the census is off";
}

INSTANTIATE_TEST_SUITE_P(Apis, FramePhaseColumns, testing::Values(8, 9),
                         [](const auto& p) { return "d3d" + std::to_string(p.param); });

// Frame 300 lasts 300 ms: the gap after it (from its Present to the next scene, and from its
// scene to the next update) is dropped rather than taken as a phase, and the census counts it.
TEST(FramePhaseStall, ALongGapIsDroppedAndCounted)
{
    const Session s = Play(9, true, "[modeB]\nrate=240\n",
                           "--frames 600 --frame-ms 4 --realtime --quiet-steps --stall-at 300 --stall-ms 300");
    ASSERT_EQ(s.rows.size(), 599u);
    // The row of frame 302 holds frame 301's phases, the one that waited.
    const PhaseRow& after = s.rows[300];
    ASSERT_EQ(after.frame, 302);
    EXPECT_EQ(after.munch, 0);
    EXPECT_EQ(after.pre, 0);
    EXPECT_GT(after.scene, 0);
    const PhaseRow& before = s.rows[298];
    EXPECT_GT(before.munch + before.pre, 0) << "frame 299's gaps were short and counted";
    const auto census = s.Starting("[phase] npc buckets ");
    ASSERT_FALSE(census.empty()) << "600 steps at 240 Hz";
    const size_t at = census[0].find("(dropped ");
    ASSERT_NE(at, std::string::npos) << census[0];
    EXPECT_GE(atol(census[0].c_str() + at + 9), 2) << census[0];
    for (const auto& line : census) EXPECT_EQ(line.rfind("[phase] npc buckets 8/8 reachable, stride ", 0), 0u) << line;
}

// The blocking-call probe joins the census: a main-thread sleep in host code (the stand-in's
// stall through 0x5F1840) after the first frame is the row of its call site, as the record names
// it, counted once.
TEST(FramePhaseBlockProbe, AHostSleepIsTheRowOfItsCallSite)
{
    const Session s = Play(9, true, "block_probe=1\n[modeB]\nrate=240\n",
                           "--frames 800 --frame-ms 4 --realtime --quiet-steps --stall 300:40");
    const auto stall = rec::First(s.events, "stall");
    ASSERT_TRUE(stall.has_value());
    const std::string returns = stall->Get("returns");
    // The sleeper's call, innermost, as an offset in the game's image (whose file the harness names).
    const std::string first = returns.substr(0, returns.find(','));
    const std::string site = ".exe" + first.substr(first.find('+'));
    ASSERT_FALSE(s.Starting("[phase] npc buckets ").empty()) << "600 steps at 240 Hz";
    std::vector<std::string> rows;
    for (const auto& line : s.Starting("[block] Sleep "))
        if (line.find(site + " ") != std::string::npos) rows.push_back(line);
    ASSERT_EQ(rows.size(), 1u) << site << "\n" << [&] { std::string all; for (const auto& l : s.Starting("[block]")) all += l + "\n"; return all; }();
    EXPECT_NE(rows[0].find(" n=1     total="), std::string::npos) << rows[0];
    EXPECT_EQ(s.Starting("[block] probe armed (main tid pending first frame), threshold 400 us (sleep=1 ").size(), 1u);
}

}  // namespace

namespace {

// Outside the fixed steps the update runs once a frame, and its time is measured all the same.
class FramePhaseOutsideModeB : public testing::TestWithParam<const char*> {};

TEST_P(FramePhaseOutsideModeB, TheSingleUpdateIsTimed)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[mode]\nactive=") + GetParam() +
                                "\n[debug]\nlog=1\nhitch_ms=5000\nload_profile=1\n" + harness::kNoDirect3DHooks);
    const auto run = dir.RunHost("--frames 12 --frame-ms 16 --no-window --wait jump:4DD410 --wait \"log:Mode B WPM::Update "
                                 "detour installed\"");
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(rec::WaitedForTheDll(rec::Parse(dir.HostRecord())));
    const auto lines = rec::Lines(dir.Read("veltra_frames.csv"));
    ASSERT_EQ(lines.size(), 12u);
    const auto header = rec::CsvFields(lines[0]);
    const size_t wpm = static_cast<size_t>(std::find(header.begin(), header.end(), "wpm") - header.begin());
    ASSERT_LT(wpm, header.size());
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_GT(atol(rec::CsvFields(lines[i])[wpm].c_str()), 0) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(Modes, FramePhaseOutsideModeB, testing::Values("off", "A"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
