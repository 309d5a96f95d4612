// The blocking-call probe and the mapped-file prefetch in the stand-in host: host code waits,
// commits, decommits, releases and maps views through its slots (--host-waits, --host-commits,
// --host-views) on the main thread before and after the first frame and on a loader thread. The
// [block] tables every 600 steps hold the main thread's waits after the first frame and nothing
// else of them, the memory rows by kind and thread, the frame trace the KB per frame, and the
// [mem] line the views of 256 KB or more, all as the record has them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "game_session.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr unsigned kHostTimeoutMs = 180000;
constexpr unsigned kThresholdUs = 400;  // the probe keeps waits of this long or longer
constexpr unsigned long kPrefetchBytes = 262144;

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::vector<std::string> frames;  // veltra_frames.csv
    long exeViewKb = 0;               // a view of the whole host file, in KB of whole pages
    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(log, prefix); }
    std::string Block() const
    {
        std::string all;
        for (const auto& l : rec::Starting(log, "[block]")) all += l + "\n";
        return all;
    }
};

Session Play(const std::string& debug, const std::string& args)
{
    harness::GameDir dir;
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    dir.Write("veltra.ini", "[debug]\nlog=1\nhitch_ms=5000\nload_profile=1\nframe_phase=1\n" + debug + "[modeB]\nrate=240\n" +
                                harness::kStartWithVeltra);
    const std::string command =
        "--render d3d9 --wait-window \"log:[gfx] d3d8 set-state \" --wait \"log:[phase] d3d9 frame-phase split live\" "
        "--wait-deadline-ms 60000 --frame-ms 4 --realtime --quiet-steps " + args;
    const auto run = d3dlayer::RunHost(dir, command, kHostTimeoutMs);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.frames = rec::Lines(dir.Read("veltra_frames.csv"));
    WIN32_FILE_ATTRIBUTE_DATA exe{};
    EXPECT_TRUE(GetFileAttributesExA(dir.File("Quorbell.exe").c_str(), GetFileExInfoStandard, &exe));
    s.exeViewKb = static_cast<long>(((exe.nFileSizeLow + 4095ul) & ~4095ul) / 1024);
    EXPECT_TRUE(rec::WaitedForTheDll(s.events, 2));
    return s;
}

// The site as the probe names it: the game's file (the harness names it) and the offset.
std::string SiteKey(const std::string& recorded)
{
    return ".exe" + recorded.substr(recorded.find('+'));
}

long Field(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : atol(line.c_str() + at + key.size());
}

struct Sum {
    long n = 0, total = 0, max = 0;
};

// Over every table of the session: the rows are zeroed after each, so the sums are the session's.
std::map<std::string, Sum> BlockRows(const Session& s, const std::string& api, const std::string& site)
{
    std::map<std::string, Sum> out;
    Sum& sum = out[site];
    for (const auto& line : s.Starting("[block] " + api + " ")) {
        if (line.find(site + " ") == std::string::npos) continue;
        sum.n += Field(line, " n=");
        sum.total += Field(line, " total=");
        sum.max = std::max(sum.max, Field(line, " max="));
    }
    return out;
}

const char* const kWaitApis[] = {"Sleep", "WaitForSingleObject", "ReadFile"};

// Waits of 40 ms from host code at the same call sites before the first frame, after it and on
// a loader thread: only the main thread's after the first frame are its rows, with their count,
// their time within what host code saw, and their longest.
TEST(FramePhaseBlockRows, TheMainThreadsWaitsAfterTheFirstFrameAreTheRowsOfTheirSites)
{
    const Session s = Play("block_probe=1\n", "--frames 1300 --host-waits 40");
    ASSERT_EQ(s.Starting("[block] probe armed (main tid pending first frame), threshold 400 us (sleep=1 wfso=1 ").size(),
              1u) << s.Block();
    // Each flag of the armed line is whether its function's hook went in.
    const std::string armed = s.Starting("[block] probe armed ")[0];
    const std::pair<const char*, const char*> flags[] = {
        {"sleep", "Sleep"}, {"wfso", "WaitForSingleObject"}, {"wfmo", "WaitForMultipleObjects"},
        {"ecs", "EnterCriticalSection"}, {"read", "ReadFile"}, {"sleepex", "SleepEx"},
        {"wfsoex", "WaitForSingleObjectEx"}, {"msgwait", "MsgWaitForMultipleObjects"}};
    for (const auto& [flag, name] : flags) {
        const bool hooked = !s.Starting(std::string("[block] ") + name + " hooked ").empty();
        const std::string want = std::string(flag) + "=" + (hooked ? "1" : "0");
        EXPECT_TRUE(armed.find(" " + want) != std::string::npos || armed.find("(" + want) != std::string::npos)
            << want << "\n" << armed;
    }
    EXPECT_GE(s.Starting("[phase] npc buckets ").size(), 2u) << "1300 steps at 240 Hz: two tables";
    // The second table's window has the stand-in's own sleeps but none of host code's waits.
    for (const auto& line : s.Starting("[block] ")) EXPECT_EQ(line.find(" n=0 "), std::string::npos) << line;
    for (const char* api : kWaitApis) {
        SCOPED_TRACE(api);
        std::string site;
        Sum expected;
        int before = 0, loader = 0;
        for (const auto& e : rec::WithTag(s.events, "host_wait")) {
            if (e.Get("api") != api) continue;
            site = SiteKey(e.Get("site"));
            if (e.Get("thread") == "loader") ++loader;
            else if (e.Get("phase") == "before") ++before;
            if (e.Get("thread") != "main" || e.Get("phase") != "after") continue;
            const long us = static_cast<long>(e.Num("us"));
            ASSERT_GE(us, static_cast<long>(kThresholdUs) * 10) << e.line;
            ++expected.n;
            expected.total += us;
            expected.max = std::max(expected.max, us);
        }
        ASSERT_EQ(expected.n, 2) << "frames 10 and 20";
        ASSERT_EQ(before, 1);
        ASSERT_EQ(loader, 1);
        const Sum got = BlockRows(s, api, site)[site];
        EXPECT_EQ(got.n, expected.n) << site << "\n" << s.Block();
        // The probe times the call inside host code's bracket around it.
        EXPECT_LE(got.total, expected.total + 1) << s.Block();
        EXPECT_GE(got.total, 2 * static_cast<long>(kThresholdUs));
        EXPECT_LE(got.max, expected.max + 1);
        EXPECT_GE(got.max, got.total / 2);
    }
}

struct VaKey {
    std::string kind, site, thread;
    bool operator<(const VaKey& o) const
    {
        return std::tie(kind, site, thread) < std::tie(o.kind, o.site, o.thread);
    }
};

struct VaSum {
    long n = 0, kb = 0;
};

// Commits, decommits and releases from host code on both threads, among them a release with size
// 0 of a reservation committed in its upper half: a row per kind, site and thread ("main",
// "loader/other"), its count and KB the record's, and the frame trace's KB those of its frame.
TEST(FramePhaseBlockRows, MemoryRowsByKindAndThreadAndTheFrameTraceHoldTheRecordsKb)
{
    // After the first table, which holds the DLL's own allocations of its start.
    const Session s = Play("block_probe=1\n", "--frames 1300 --host-commits 700");
    ASSERT_GE(s.Starting("[phase] npc buckets ").size(), 2u) << "1300 steps at 240 Hz: two tables";
    std::map<VaKey, VaSum> expected;
    std::map<long, std::map<std::string, long>> perFrame;  // frame -> kind -> KB
    for (const auto& e : rec::WithTag(s.events, "host_va")) {
        const std::string thread = e.Get("thread") == "main" ? "main" : "loader/other";
        VaSum& sum = expected[{e.Get("kind"), SiteKey(e.Get("site")), thread}];
        ++sum.n;
        sum.kb += static_cast<long>(e.Num("bytes") / 1024);
        perFrame[static_cast<long>(e.Num("frame"))][e.Get("kind")] += static_cast<long>(e.Num("bytes") / 1024);
    }
    // Worked: per thread and frame a 64 KB commit, 32 KB decommitted, 64 KB released; 512 KB
    // committed of a 1 MB reservation, 1024 KB released.
    ASSERT_EQ(expected.size(), 6u);
    const long perCall[2][3] = {{1152, 64, 2176}, {576, 32, 1088}};  // main (2 frames), loader (1)
    for (const auto& [key, sum] : expected) {
        const int thread = key.thread == "main" ? 0 : 1;
        const int kind = key.kind == "commit" ? 0 : key.kind == "decommit" ? 1 : 2;
        EXPECT_EQ(sum.kb, perCall[thread][kind]) << key.kind << " " << key.thread;
    }
    std::map<VaKey, VaSum> got;
    for (const auto& line : s.Starting("[block] va ")) {
        char kind[16], site[64];
        long n = 0, kb = 0;
        if (sscanf(line.c_str(), "[block] va %15s %63s n=%ld %ldKB", kind, site, &n, &kb) != 4) continue;
        const std::string thread = line.find("(main thread)") != std::string::npos ? "main" : "loader/other";
        const std::string where = site;
        const size_t exe = where.find(".exe+");
        VaSum& sum = got[{kind, exe == std::string::npos ? where : where.substr(exe), thread}];
        sum.n += n;
        sum.kb += kb;
    }
    for (const auto& [key, sum] : expected) {
        SCOPED_TRACE(key.kind + " " + key.site + " " + key.thread);
        ASSERT_TRUE(got.count(key)) << s.Block();
        EXPECT_EQ(got[key].n, sum.n);
        EXPECT_EQ(got[key].kb, sum.kb);
    }
    // The trace's row of frame F holds what host code did before frame F's update; the frames
    // around them moved no memory.
    ASSERT_GT(s.frames.size(), 30u);
    const auto header = rec::CsvFields(s.frames[0]);
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t cFrame = column("frame"), cKb[3] = {column("commitkb"), column("decommitkb"), column("releasekb")};
    ASSERT_LT(cKb[2], header.size());
    std::map<long, std::vector<std::string>> rows;
    for (size_t i = 1; i < s.frames.size(); ++i) {
        const auto f = rec::CsvFields(s.frames[i]);
        if (f.size() == header.size()) rows[atol(f[cFrame].c_str())] = f;
    }
    const char* const kinds[3] = {"commit", "decommit", "release"};
    for (long frame = 698; frame <= 712; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(rows.count(frame));
        for (int k = 0; k < 3; ++k) {
            const auto it = perFrame.find(frame);
            const long want = it == perFrame.end() ? 0 : it->second[kinds[k]];
            EXPECT_EQ(atol(rows[frame][cKb[k]].c_str()), want) << kinds[k];
        }
    }
    EXPECT_EQ(perFrame.size(), 3u) << "frames 700, 705 and 710";
}

// A loader thread maps views of 262,144 and 262,143 bytes and one with byte count 0 of a
// 262,144-byte mapping: the first and the last are prefetched (the last by its region), and the
// table's [mem] line counts them; the next table, with none, has no line.
TEST(FramePhaseBlockRows, ViewsOf256KbOrMoreArePrefetchedAndCountedAtTheTable)
{
    const Session s = Play("prefetch_maps=1\n", "--frames 1300 --host-views 700");
    ASSERT_GE(s.Starting("[phase] npc buckets ").size(), 2u) << "1300 steps at 240 Hz: two tables";
    const auto armed = s.Starting("[mem] mapped-file prefetch ");
    ASSERT_EQ(armed.size(), 1u);
    if (armed[0].find("ARMED") == std::string::npos) GTEST_SKIP() << armed[0];
    long views = 0, kb = 0;
    for (const auto& e : rec::WithTag(s.events, "host_view")) {
        const unsigned long bytes = static_cast<unsigned long>(e.Num("bytes"));
        const unsigned long size = bytes ? bytes : static_cast<unsigned long>(e.Num("region"));
        if (size < kPrefetchBytes) continue;
        ++views;
        kb += static_cast<long>(size / 1024);
    }
    ASSERT_EQ(views, 2) << "262,144 and 0 of the three";
    auto line = [](long n, long k) { return "[mem] prefetched " + std::to_string(n) + " views, " + std::to_string(k) + " KB"; };
    // The check of the exe's code against its file on disk maps the whole file once, 8 s into
    // the session, and the prefetch takes that view like any other: a loaded machine's session
    // may last that long, or not. Only a session whose log has the scan may count its view,
    // once, in the table of the host's views or in one of its own.
    std::set<std::string> allowed{line(views, kb)};
    const long exeKb = s.exeViewKb;
    ASSERT_GT(exeKb, 0);
    const bool scanned = std::any_of(s.log.begin(), s.log.end(), [](const std::string& l) {
        return l.rfind("[exescan] ", 0) == 0 && l.find(" of .text differ from the exe on disk") != std::string::npos;
    });
    if (scanned) allowed.insert(line(views + 1, kb + exeKb));
    const auto lines = s.Starting("[mem] prefetched ");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(allowed.count(lines.back())) << lines.back() << "; the host's: " << line(views, kb)
                                             << (scanned ? ", the exe scan's: " + line(1, exeKb) : "");
    long allViews = 0, allKb = 0;
    for (const auto& l : lines) {
        long n = 0, k = 0;
        ASSERT_EQ(sscanf(l.c_str(), "[mem] prefetched %ld views, %ld KB", &n, &k), 2) << l;
        allViews += n;
        allKb += k;
    }
    EXPECT_TRUE(allowed.count(line(allViews, allKb))) << line(allViews, allKb) << " over " << lines.size() << " tables";
}

}  // namespace

namespace {

// Without a device and without the host's per-frame sleep: host code's waits come only before
// the first frame and on a loader thread the main thread never waits for while the frames play,
// and host code commits and releases memory on the main thread. No wait site row ever exists, so
// the tables print nothing, not even the memory rows, though the census asked for them twice.
TEST(FramePhaseBlockRows, NoWaitSiteRowNoTableAtAll)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "block_probe=1\nframe_phase=1\n[modeB]\nrate=240\n",
                                   "--frames 1300 --frame-ms 4 --host-waits-unseen 40 --host-loader-detached "
                                   "--host-commits 700",
                                   kHostTimeoutMs);
    ASSERT_TRUE(p.Ended());
    ASSERT_EQ(rec::Starting(p.log, "[block] probe armed (main tid pending first frame), threshold 400 us (sleep=1 wfso=1 ")
                  .size(),
              1u);
    ASSERT_GE(rec::Starting(p.log, "[phase] npc buckets ").size(), 2u) << "1300 steps at 240 Hz: two tables";
    // The record holds what the probe saw: waits of 40 ms before the first frame and on the
    // loader, memory moved on the main thread in the tables' window.
    const auto waits = p.Tagged("host_wait");
    ASSERT_EQ(waits.size(), 6u);
    for (const auto& w : waits) {
        EXPECT_TRUE(w.Get("phase") == "before" || w.Get("thread") == "loader") << w.line;
        EXPECT_GE(w.Num("us"), kThresholdUs * 10) << w.line;
    }
    size_t mainVa = 0;
    for (const auto& v : p.Tagged("host_va")) mainVa += v.Get("thread") == "main" ? 1 : 0;
    EXPECT_EQ(mainVa, 10u) << "frames 700 and 710: two commits, a decommit, two releases each";
    // Only the install's lines: each hook, thunk and the armed line.
    for (const auto& line : rec::Starting(p.log, "[block] ")) {
        EXPECT_EQ(line.find(" from "), std::string::npos) << line;
        EXPECT_EQ(line.rfind("[block] va ", 0), std::string::npos) << line;
    }
}

}  // namespace
