// The thread census and the main-thread affinity in the stand-in host with the real DLL: the
// report every 10 s with and without threads that run beside the main one, the Direct3D entry
// points each thread is first seen calling, the main thread pinned to one core and, in mode 3, the
// other threads kept off it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

// lines:, not log:: with the census on, the log's quote of the command line holds the text at
// once, before the detour is in.
constexpr char kInstalled[] = " --wait jump:4DD410 --wait \"lines:1:Mode B WPM::Update detour installed\"";
// The first report, on the sampler, 10 s after the census started.
constexpr char kFirstReport[] = "[thr]   aggregate ";

// The lines of the first report: from its head to its D3D audit line.
std::vector<std::string> FirstReport(const std::vector<std::string>& log)
{
    const auto head = std::find_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.rfind("[thr] ---- census over ", 0) == 0; });
    std::vector<std::string> out;
    for (auto it = head; it != log.end(); ++it) {
        if (it->rfind("[thr] ", 0) != 0) continue;
        out.push_back(*it);
        if (it->rfind("[thr]   D3D audit: ", 0) == 0) break;
    }
    return out;
}

struct BusyCase {
    const char* name;
    int busy;
    const char* verdict;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class ThreadCensusReport : public testing::TestWithParam<BusyCase> {};

// The host waits for the first report before it plays: its main thread sleeps meanwhile, and
// only the busy threads, when there are any, keep cores busy.
TEST_P(ThreadCensusReport, TellsSerialFromConcurrent)
{
    const auto& c = GetParam();
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nthread_census=1\n") + harness::kNoDirect3DHooks));
    // The census logs the command line, which holds the text waited for once.
    const std::string args = "--frames 3 --no-window --busy-threads " + std::to_string(c.busy) + " --wait \"logs:2:" +
                             kFirstReport + "\" --wait-deadline-ms 60000";
    const auto run = dir.RunHost(args, 90000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    const auto log = rec::LogTexts(dir.Read("veltra.log"));

    const bool cycles = harness::ThreadCyclesAnswer();
    EXPECT_EQ(rec::Starting(log, "[thr] census ON. "),
              std::vector<std::string>{std::string("[thr] census ON. cycle counter ") + (cycles ? "yes" : "NO") +
                                       ", processor number yes, start addresses yes"});
    EXPECT_EQ(rec::Starting(log, "[thr] no QueryThreadCycleTime").size(), cycles ? 0u : 1u);
    const auto cmdline = rec::Starting(log, "[thr] cmdline: ");
    ASSERT_EQ(cmdline.size(), 1u);
    EXPECT_NE(cmdline[0].find("--busy-threads " + std::to_string(c.busy)), std::string::npos) << cmdline[0];
    char video[64];
    snprintf(video, sizeof video, "[thr] module present: %-18s base ", "binkw32_orig.dll");
    EXPECT_EQ(rec::Starting(log, video).size(), 1u);

    const auto report = FirstReport(log);
    ASSERT_GE(report.size(), 3u) << testing::PrintToString(rec::Starting(log, "[thr]"));
    const auto aggregate = rec::Starting(report, kFirstReport);
    ASSERT_EQ(aggregate.size(), 1u);
    // The verdict owed follows what the machine gave the busy threads, by their own times: a
    // machine loaded with other work may give them less than the verdict's 1.15 cores. Well
    // above it (1.5) they ran concurrently, well below it (0.8) they did not; in between either
    // verdict may come, and one of them must.
    const char* const kSerial = "  <-- SERIAL: nothing to harvest";
    const char* const kConcurrent = "  <-- something IS running concurrently";
    double cores = 0;
    if (c.busy) {
        const auto cpu = rec::First(events, "busy_cpu");
        ASSERT_TRUE(rec::HasFields(cpu, {"cores"}));
        cores = atof(cpu->Get("cores").c_str());
    }
    const bool serial = aggregate[0].find(kSerial) != std::string::npos;
    const bool concurrent = aggregate[0].find(kConcurrent) != std::string::npos;
    if (!c.busy || cores >= 1.5 || cores <= 0.8) {
        EXPECT_NE(aggregate[0].find(c.busy && cores <= 0.8 ? kSerial : c.verdict), std::string::npos)
            << aggregate[0] << "\nthe busy threads had " << cores << " cores between them";
    } else {
        EXPECT_TRUE(serial != concurrent) << aggregate[0] << "\nthe busy threads had " << cores << " cores between them";
    }
    EXPECT_EQ(report.back(), "[thr]   D3D audit: nothing seen yet. Present/BeginScene/EndScene are only hooked when "
                             "[debug] frame_phase = 1.");
    EXPECT_TRUE(rec::Starting(report, "[thr]   overlap ").size() == (cycles ? 1u : 0u)) << "sampling needs the counter";
    if (!c.busy) return;

    // Each busy thread is listed, named by where it started in the host's file. (Six of them: on
    // a machine loaded with other tests each gets a share of a core, and together well above
    // the 1.15 cores of the verdict.)
    const auto busy = rec::First(events, "busy_threads");
    ASSERT_TRUE(rec::HasFields(busy, {"tids", "start", "started"}));
    ASSERT_EQ(busy->Num("started"), static_cast<unsigned>(c.busy));
    char label[64];
    snprintf(label, sizeof label, "Quorbell.exe+%llX", busy->Num("start") - 0x400000);
    std::string tids = busy->Get("tids") + ",";
    for (size_t at = 0, comma; (comma = tids.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string tid = tids.substr(at, comma - at);
        char head[32];
        snprintf(head, sizeof head, "[thr]   tid %-6s ", tid.c_str());
        const auto row = rec::Starting(report, head);
        ASSERT_EQ(row.size(), 1u) << "tid " << tid;
        SCOPED_TRACE(row[0]);
        const double percent = atof(row[0].c_str() + strlen(head) + 5);
        EXPECT_GT(percent, 1.0);
        EXPECT_NE(row[0].find("Mcyc  " + std::string(label)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadCensusReport,
                         testing::Values(BusyCase{"MainThreadAlone", 0, "  <-- SERIAL: nothing to harvest"},
                                         BusyCase{"SixBusyThreads", 6, "  <-- something IS running concurrently"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Textures streamed on a thread of their own: the census names the main thread, sees the
// scene methods and the first frame's textures there, and each texture thread off it.
TEST(ThreadCensusD3D, ATextureThreadIsSeenOffTheMainThread)
{
    harness::GameDir dir;
    ASSERT_TRUE(d3dlayer::AddTo(dir));
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nthread_census=1\nframe_phase=1\n") + harness::kStartWithVeltra));
    // The census quotes the command line, which holds each text waited for once.
    const auto run = d3dlayer::RunHost(dir,
                                       "--render d3d9 --wait-window \"logs:2:[gfx] d3d8 set-state \" --wait "
                                       "\"logs:2:[phase] d3d9 frame-phase split live\" --wait-deadline-ms 60000 --frames 25 "
                                       "--texture-every 10 --texture-thread",
                                       120000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(events, 2));
    const auto host = rec::First(events, "host_thread");
    ASSERT_TRUE(rec::HasFields(host, {"main"}));
    const std::string main = host->Get("main");
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_EQ(rec::Starting(log, "[thr] main thread is tid "),
              std::vector<std::string>{"[thr] main thread is tid " + main +
                                       " (latched on the first rendered frame - NOT at install, which runs on the "
                                       "DllMain init thread)."});
    // The first frame's textures are made before the device is captured, with no hook on
    // CreateTexture yet; the scene methods are hooked before the first frame.
    SCOPED_TRACE(testing::PrintToString(rec::Starting(log, "[thr] D3D ")));
    for (const char* entry : {"BeginScene", "Present", "EndScene"}) {
        EXPECT_EQ(rec::Starting(log, std::string("[thr] D3D ") + entry + " first seen on tid " + main + " "),
                  std::vector<std::string>{std::string("[thr] D3D ") + entry + " first seen on tid " + main + " (main)"})
            << entry;
    }
    const auto threads = rec::WithTag(events, "texture_thread");
    ASSERT_EQ(threads.size(), 2u) << "frames 10 and 20";
    for (const auto& t : threads) {
        ASSERT_TRUE(rec::HasFields(t, {"tid", "started"}));
        ASSERT_EQ(t.Get("started"), "1");
        EXPECT_EQ(rec::Starting(log, "[thr] D3D CreateTexture first seen on tid " + t.Get("tid") + " "),
                  std::vector<std::string>{"[thr] D3D CreateTexture first seen on tid " + t.Get("tid") + "  <-- NOT MAIN"});
    }
}

// Mode 2 pins the main thread to the lowest processor of the chosen core on its first frame:
// the host sees its main thread on that processor in every later frame, and the 10 s report
// counts one core and no migration. The frames go on for 20 s, so that a sampler that a loaded
// machine lets run late still reports while they are played.
TEST(MainThreadAffinity, ModeTwoPinsTheMainThreadToOneCore)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nthread_census=1\nmain_thread_affinity=2\n") +
                                            harness::kNoDirect3DHooks));
    const auto run = dir.RunHost(std::string("--no-window --record-cpu --quiet-steps --fps 60 --paced --frames 1200") +
                                     kInstalled,
                                 110000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    const auto topology = rec::Starting(log, "[aff] topology: ");
    ASSERT_EQ(topology.size(), 1u);
    const size_t at = topology[0].find("(pin ");
    ASSERT_NE(at, std::string::npos);
    const unsigned long pin = strtoul(topology[0].c_str() + at + 5, nullptr, 16);
    ASSERT_NE(pin, 0u) << topology[0];
    ASSERT_EQ(pin & (pin - 1), 0u) << "one processor";
    const unsigned long cpu = static_cast<unsigned long>(__builtin_ctz(pin));

    char pinned[64];
    snprintf(pinned, sizeof pinned, "[aff] mode 2: main thread pinned to %08lX (physical core ", pin);
    EXPECT_EQ(rec::Starting(log, pinned).size(), 1u);
    const auto frames = rec::WithTag(events, "cpu");
    ASSERT_EQ(frames.size(), 1200u);
    for (const auto& f : frames) {
        if (f.Num("frame") < 2) continue;  // pinned during the first frame's dispatch
        ASSERT_EQ(f.Num("number"), cpu) << f.line;
    }
    const auto report = rec::Starting(log, "[thr]   main thread: ");
    ASSERT_FALSE(report.empty()) << "the 10 s report";
    char mask[16];
    snprintf(mask, sizeof mask, "%08lX", pin);
    EXPECT_NE(report[0].find(std::string("1 distinct cores (mask ") + mask + "), 0 migrations  <-- pinned, as intended"),
              std::string::npos)
        << report[0];
}

// Mode 3 pins the main thread as mode 2 does and keeps every other thread off its core: the
// host's busy threads, watched over the last two seconds of frames, never run on a processor
// of the chosen core, and the others' mask is the process's processors without that core.
TEST(MainThreadAffinity, ModeThreeKeepsTheOtherThreadsOffTheMainThreadsCore)
{
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    if (__builtin_popcount(static_cast<unsigned>(processMask)) < 2) GTEST_SKIP() << "one processor: no other core";
    harness::GameDir dir;
    ASSERT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\nmain_thread_affinity=3\n") +
                                            harness::kNoDirect3DHooks));
    const auto run = dir.RunHost(std::string("--no-window --record-cpu --quiet-steps --fps 60 --paced --frames 600 "
                                             "--busy-threads 3 --record-busy-cpu-from 480") +
                                     kInstalled,
                                 110000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    const auto topology = rec::Starting(log, "[aff] topology: ");
    ASSERT_EQ(topology.size(), 1u);
    const size_t core = topology[0].find("Target core "), pinAt = topology[0].find("(pin ");
    ASSERT_NE(core, std::string::npos);
    ASSERT_NE(pinAt, std::string::npos);
    const unsigned long target = strtoul(topology[0].c_str() + core + 12, nullptr, 16);
    const unsigned long pin = strtoul(topology[0].c_str() + pinAt + 5, nullptr, 16);
    ASSERT_NE(pin, 0u) << topology[0];
    ASSERT_EQ(pin & ~target, 0u) << "the pin is a processor of the target core";
    const unsigned long others = static_cast<unsigned long>(processMask) & ~target;
    ASSERT_NE(others, 0u);
    char confined[80];
    snprintf(confined, sizeof confined, "[aff]   others confined to %08lX, so the SMT sibling stays clear.", others);
    EXPECT_EQ(rec::Starting(log, confined).size(), 1u);
    const auto frames = rec::WithTag(events, "cpu");
    ASSERT_EQ(frames.size(), 600u);
    for (const auto& f : frames) {
        if (f.Num("frame") < 2) continue;  // pinned during the first frame's dispatch
        ASSERT_EQ(1ul << f.Num("number"), pin) << f.line;
    }
    const auto ran = rec::WithTag(events, "busy_ran");
    ASSERT_EQ(ran.size(), 3u);
    for (const auto& r : ran) {
        const unsigned long mask = strtoul(r.Get("mask").c_str(), nullptr, 16);
        EXPECT_NE(mask, 0u) << r.line;
        EXPECT_EQ(mask & target, 0u) << "a busy thread ran on the main thread's core: " << r.line;
        EXPECT_EQ(mask & ~others, 0u) << r.line;
    }
}

}  // namespace
