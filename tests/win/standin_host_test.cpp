// The stand-in host: starts like the host, loads the proxy from its folder, plays its frames
// and exits cleanly; its host range is laid out where the host's is, file equal to memory.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "pe_image.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr uint32_t kBinkSetSoundSystemOrdinal = 53;

TEST(StandinHost, PlaysAScriptedSessionThroughTheProxyAndExitsCleanly)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    // The frames wait for the proxy's detour, so they run in its fixed steps.
    auto run = dir.RunHost("--frames 30 --frame-ms 16,17 --wait jump:4DD410");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);

    auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    auto start = rec::First(events, "start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Num("base"), 0x00400000u);

    auto slots = rec::First(events, "slots");
    ASSERT_TRUE(slots);
    EXPECT_NE(slots->Num("GetVersionExA"), 0u);
    EXPECT_EQ(slots->Num("GetVersionExA"), slots->Num("real_GetVersionExA"));
    EXPECT_NE(slots->Num("CoCreateInstance"), 0u);

    auto load = rec::First(events, "load");
    ASSERT_TRUE(load);
    EXPECT_NE(load->Num("module"), 0u);

    // The host's call to the video library went through the proxy and came back.
    auto bink = rec::First(events, "bink");
    ASSERT_TRUE(bink);
    EXPECT_EQ(bink->Num("result"), StandinBinkResult(kBinkSetSoundSystemOrdinal));
    auto binkCalls = rec::Lines(dir.Read(kStandinBinkRecordName));
    ASSERT_EQ(binkCalls.size(), 1u);
    EXPECT_EQ(binkCalls[0], "call _BinkSetSoundSystem@8 " + bink->Get("arg0") + " 00000000 -> 0B1C0035");

    auto version = rec::First(events, "getversion");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Get("ok"), "1");
    auto window = rec::First(events, "window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Get("ok"), "1");

    auto frames = rec::WithTag(events, "frame");
    ASSERT_EQ(frames.size(), 30u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].Num("n"), i + 1);
        EXPECT_EQ(frames[i].Num("ms"), i % 2 ? 17u : 16u);
    }
    auto end = rec::First(events, "end");
    ASSERT_TRUE(rec::HasFields(end, {"real_ms", "sim_ms", "updates", "prepares"}));
    EXPECT_EQ(end->Num("real_ms"), 15u * 16 + 15u * 17);
    // 495 ms are 9 whole cycles of 17, 17 and 16 ms (450 ms) and two 17 ms steps more
    EXPECT_EQ(end->Num("sim_ms"), 484u);
    EXPECT_EQ(end->Num("updates"), 29u);
    EXPECT_EQ(end->Num("prepares"), 29u);
    EXPECT_EQ(events.back().tag, "end");
}

std::vector<rec::Event> RunAlone(const std::string& args)
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = false});
    auto run = dir.RunHost(args + " --no-window");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    return rec::Parse(dir.HostRecord());
}

// What the tests of a stranger's host rely on: each other build's update still does what the
// shipped one does, and only the bytes named differ.
struct OtherUpdateCase {
    const char* name;
    const char* option;
    const char* site;  // the 16 bytes at WPM::Update
};

void PrintTo(const OtherUpdateCase& c, std::ostream* os) { *os << c.name; }

class StandinHostUpdate : public testing::TestWithParam<OtherUpdateCase> {};

TEST_P(StandinHostUpdate, OfAnotherBuildWorksAsTheShippedOne)
{
    const auto& c = GetParam();
    auto events = RunAlone(std::string("--frames 4 --frame-ms 16,33,0,50 ") + c.option);
    auto before = rec::First(events, "wpm_before");
    auto site = rec::First(events, "wpm_site");
    ASSERT_TRUE(rec::HasFields(before, {"site", "bytes"}));
    ASSERT_TRUE(rec::HasFields(site, {"site"}));
    const std::string expected = c.site;
    if (expected.rfind("E9", 0) == 0) {
        // the other mod's jump leads wherever its copy was allocated
        EXPECT_EQ(site->Get("site").substr(0, 2), "E9");
        EXPECT_EQ(site->Get("site").substr(10), expected.substr(10));
    } else {
        EXPECT_EQ(site->Get("site"), expected);
    }
    EXPECT_EQ(before->Get("site"), site->Get("site"));
    EXPECT_EQ(before->Get("bytes"), site->Get("site").substr(0, 10));
    std::vector<unsigned> calls;
    for (const auto& e : events)
        if (e.tag == "wpm") calls.push_back(static_cast<unsigned>(e.Num("ms")));
    EXPECT_EQ(calls, (std::vector<unsigned>{16, 33, 0, 50}));
    auto end = rec::First(events, "end");
    ASSERT_TRUE(rec::HasFields(end, {"sim_ms", "updates", "prepares"}));
    EXPECT_EQ(end->Num("sim_ms"), 99u);
    EXPECT_EQ(end->Num("updates"), 4u);
    EXPECT_EQ(end->Num("prepares"), 4u) << "through the first instructions and the helper they call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinHostUpdate,
    testing::Values(OtherUpdateCase{"Shipped", "", "5153558B6C241056578BF0E870D7FFFF"},
                    OtherUpdateCase{"AnotherEncoding", "--alt-wpm", "5153558B6C2410565789C6E870D7FFFF"},
                    OtherUpdateCase{"AnotherFirstByte", "--alt-wpm-entry", "5053558B6C241056578BF0E870D7FFFF"},
                    OtherUpdateCase{"AnotherModsJump", "--foreign-wpm-jump", "E9XXXXXXXX909056578BF0E870D7FFFF"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StandinHost, AHeldKeyIsLetGoAtTheDeadlineWhenTheLogNeverShowsIt)
{
    auto events = RunAlone("--frames 2 --hold-key \"0x8B@2=no such line\" --wait-deadline-ms 300");
    auto key = rec::First(events, "key");
    ASSERT_TRUE(rec::HasFields(key, {"vk", "frame", "timeout", "until_ms", "presses"}));
    EXPECT_EQ(key->Get("vk"), "8B");
    EXPECT_EQ(key->Get("frame"), "2");
    EXPECT_EQ(key->Get("timeout"), "1");
    EXPECT_GE(atof(key->Get("until_ms").c_str()), 300.0);
    EXPECT_TRUE(rec::First(events, "end")) << "the host plays on";
}

TEST(StandinHost, AWaitForWhatNeverComesEndsAtTheDeadline)
{
    auto events = RunAlone("--frames 2 --wait jump:4DD410 --wait \"log:no such line\" --wait-deadline-ms 300");
    auto wait = rec::First(events, "wait");
    ASSERT_TRUE(rec::HasFields(wait, {"stage", "signals", "ms", "timeout"}));
    EXPECT_EQ(wait->Get("stage"), "frames");
    EXPECT_EQ(wait->Get("signals"), "2");
    EXPECT_EQ(wait->Get("timeout"), "1");
    EXPECT_GE(wait->Num("ms"), 300u);
    EXPECT_FALSE(rec::WaitedForTheDll(events));
}

// Every wait of the stand-in reads its signal the one way: a count of log lines is logs:N:TEXT
// wherever a wait is asked for, a count not reached is not seen, and a spelling no reader knows
// (logn:) is never seen.
TEST(StandinHost, EveryWaitReadsItsSignalTheOneWay)
{
    const struct {
        const char* signal;
        const char* timeout;
    } cases[] = {{"log:ready line", "0"}, {"logs:2:ready line", "0"}, {"logs:3:ready line", "1"}, {"logn:2:ready line", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        harness::GameDir dir(harness::GameDir::Files{.proxy = false});
        ASSERT_TRUE(dir.Write("veltra.log", "[00:00:00.000] ready line\n[00:00:00.001] ready line\n"));
        const std::string s = std::string("\"") + c.signal + "\"", at2 = std::string("\"2:") + c.signal + "\"";
        auto run = dir.RunHost("--frames 3 --no-window --wait-deadline-ms 300 --wait-window " + s + " --wait " + s +
                               " --until " + s + " --flow 2:level --flow-wait " + at2 + " --view-wait " + at2 + " --hud --hud-wait " +
                               at2);
        ASSERT_FALSE(run.timedOut);
        const auto events = rec::Parse(dir.HostRecord());
        std::vector<std::string> waits;
        for (const char* tag : {"wait", "view_wait", "hud_wait"})
            for (const auto& e : rec::WithTag(events, tag)) {
                waits.push_back(std::string(tag) + " " + e.Get("stage"));
                EXPECT_EQ(e.Get("timeout"), c.timeout) << e.line;
            }
        EXPECT_EQ(waits.size(), 6u) << testing::PrintToString(waits);
    }
}

// The host's dialogue callers raise their events through the coordinator's method-table slot,
// each leaving its marker in EDX; HandleEvent keeps what it got. A coordinator freed and its
// memory reused by another class's object is replaced by a new one elsewhere. With the one
// feature that takes the slot (the tutorial voice) left out, it holds the retail HandleEvent from
// start to end: installed, the feature takes it whenever its install comes before the frames end.
TEST(StandinHost, RaisesDialogueEventsThroughTheCoordinatorsSlot)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nhooks_off=TutorialVoice\n") + harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 6 --no-window --dialog 2:98 --dialog 3:293 --dialog-reuse 4 --dialog 5:240 "
                           "--dialog 6:212 --dialog 6:231");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    const auto events = rec::Parse(dir.HostRecord());
    const auto made = rec::First(events, "dialog_coordinator");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Num("vtable"), 0x609880u);
    const auto slots = rec::WithTag(events, "dialog_slot");
    ASSERT_EQ(slots.size(), 2u);
    for (const auto& slot : slots) {
        EXPECT_EQ(slot.Num("slot"), 0x4D12E0u) << slot.line;
        EXPECT_EQ(slot.Num("host"), 0x4D12E0u) << slot.line;
    }
    const auto reuse = rec::First(events, "dialog_reuse");
    ASSERT_TRUE(reuse);
    EXPECT_EQ(reuse->Num("n"), 4u);
    EXPECT_EQ(reuse->Num("old"), made->Num("object"));
    EXPECT_EQ(reuse->Num("old_vtable"), 0x60832Cu) << "a Vehicle now";
    EXPECT_NE(reuse->Num("object"), made->Num("object"));

    const auto calls = rec::WithTag(events, "dialog");
    const struct {
        unsigned frame, event;
        bool reused;
    } expected[] = {{2, 98, false}, {3, 293, false}, {5, 240, true}, {6, 212, true}, {6, 231, true}};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].line);
        EXPECT_EQ(calls[i].Num("n"), expected[i].frame);
        EXPECT_EQ(calls[i].Num("event"), expected[i].event);
        EXPECT_EQ(calls[i].Num("object"), expected[i].reused ? reuse->Num("object") : made->Num("object"));
        EXPECT_EQ(calls[i].Num("edx"), 0xD1A10000u + expected[i].event);
        // A scripted line's parameter is its line record, whose first dword the handler read.
        if (expected[i].event == 293) {
            EXPECT_NE(calls[i].Num("param"), 0u);
            EXPECT_EQ(calls[i].Num("value"), 0x293u);
        } else {
            EXPECT_EQ(calls[i].Num("param"), 0u);
            EXPECT_EQ(calls[i].Num("value"), 0u);
        }
    }
}

TEST(StandinHost, RunsWithoutTheProxyAsTheGameWouldFailToLoadIt)
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = false});
    auto run = dir.RunHost("--frames 3 --no-window");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    auto load = rec::First(rec::Parse(dir.HostRecord()), "load");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->Num("module"), 0u);
    EXPECT_EQ(load->Get("error"), "126");  // ERROR_MOD_NOT_FOUND
}

TEST(StandinHost, RebasedBuildRunsAtItsOwnBase)
{
    harness::GameDir dir(harness::GameDir::Files{.host = "Quorbell_rebased.exe"});
    auto run = dir.RunHost("--frames 2 --no-window");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    auto start = rec::First(rec::Parse(dir.HostRecord()), "start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Num("base"), 0x01000000u);
}

// The bytes of the host range in memory are the bytes of the file, as in the real host, so
// features that compare code on disk with code in memory see what they would see there; of the
// writable data what the file does not hold is zeros, as the loader fills it, before the host
// runs.
TEST(StandinHost, HostRangeInMemoryEqualsTheFile)
{
    harness::GameDir dir;
    std::string error;
    auto image = pe::Load(dir.File("Quorbell.exe"), &error);
    ASSERT_TRUE(image) << error;

    std::string exe = dir.File("Quorbell.exe");
    std::string cmd = "\"" + exe + "\" --frames 0 --no-window";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               dir.Path().c_str(), &si, &pi));
    uint32_t covered = 0, fromFile = 0;
    for (const auto& s : image->sections) {
        uint32_t va = image->imageBase + s.virtualAddress;
        if (va < 0x401000 || va >= 0x800000) continue;
        SCOPED_TRACE(s.name);
        ASSERT_LE(s.rawSize, s.virtualSize);
        std::vector<uint8_t> memory(s.virtualSize);
        SIZE_T got = 0;
        ASSERT_TRUE(ReadProcessMemory(pi.hProcess, reinterpret_cast<void*>(va), memory.data(), memory.size(), &got));
        ASSERT_EQ(got, memory.size());
        ASSERT_LE(s.rawOffset + s.rawSize, image->bytes.size());
        EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + s.rawSize, image->bytes.begin() + s.rawOffset));
        EXPECT_TRUE(std::all_of(memory.begin() + s.rawSize, memory.end(), [](uint8_t b) { return b == 0; }));
        covered += s.virtualSize;
        fromFile += s.rawSize;
    }
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(covered, 0x800000u - 0x401000u) << "the whole host range";
    EXPECT_GE(fromFile, 0x1F2000u + 0x4D000u) << "the code and the read-only data at least";
}

}  // namespace
