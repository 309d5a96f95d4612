// The stand-in host: starts like the host, loads the proxy from its folder, plays its frames
// and exits cleanly; its host range is laid out where the host's is, file equal to memory.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "pe_image.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr uint32_t kBinkSetSoundSystemOrdinal = 53;

TEST(StandinHost, PlaysAScriptedSessionThroughTheProxyAndExitsCleanly)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--frames 30 --frame-ms 16,17");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);

    auto events = rec::Parse(dir.HostRecord());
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
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Num("real_ms"), 15u * 16 + 15u * 17);
    EXPECT_EQ(events.back().tag, "end");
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
// features that compare code on disk with code in memory see what they would see there.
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
    int compared = 0;
    for (const auto& s : image->sections) {
        uint32_t va = image->imageBase + s.virtualAddress;
        if (va < 0x401000 || va >= 0x800000) continue;
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> memory(s.rawSize);
        SIZE_T got = 0;
        ASSERT_TRUE(ReadProcessMemory(pi.hProcess, reinterpret_cast<void*>(va), memory.data(), memory.size(), &got));
        ASSERT_EQ(got, memory.size());
        ASSERT_LE(s.rawOffset + s.rawSize, image->bytes.size());
        EXPECT_TRUE(std::equal(memory.begin(), memory.end(), image->bytes.begin() + s.rawOffset));
        ++compared;
    }
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(compared, 3);
}

}  // namespace
