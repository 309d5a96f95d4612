// The live limiter's steps in this process, against a library image of the test's own (headers,
// the seven patterns at their offsets, the limiter's values inside it) and a clock that never
// sleeps: each wait is counted, and the limiter starts running at a wait of the test's choosing.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "record.h"
#include "sim/framecomp.h"
#include "sim/framecomp_internal.h"
#include "win_harness.h"

namespace {

constexpr uint32_t kSize = 0x95000;
constexpr uint32_t kStamp = 0x5EED1234;
// The limiter's values, at offsets inside the image.
constexpr uint32_t kFreq = 0x94800, kTick = 0x94808, kPeriod = 0x94810, kCap = 0x94818, kComp = 0x9481C, kSleep = 0x94820,
                   kBusy = 0x94821, kRunning = 0x94822;

uint8_t* g_image;
int g_looksUntilLoaded;  // the library is there once this many waits were made (-1: never)
int g_runningAtWait;     // the limiter runs once this many waits were made in all (-1: never)
std::vector<unsigned> g_waits;

HMODULE FakeFind()
{
    const int look = static_cast<int>(g_waits.size());
    return g_looksUntilLoaded >= 0 && look >= g_looksUntilLoaded ? reinterpret_cast<HMODULE>(g_image) : nullptr;
}

void FakeWait(unsigned ms)
{
    g_waits.push_back(ms);
    if (g_runningAtWait >= 0 && static_cast<int>(g_waits.size()) >= g_runningAtWait) g_image[kRunning] = 1;
}

template <typename T>
void Put(uint32_t at, T v)
{
    memcpy(g_image + at, &v, sizeof v);
}

void Bytes(uint32_t at, std::initializer_list<uint8_t> b)
{
    memcpy(g_image + at, b.begin(), b.size());
}

void BuildImage()
{
    memset(g_image, 0xCC, kSize);
    Put<uint16_t>(0, 0x5A4D);
    Put<uint32_t>(0x3C, 0x80);
    Put<uint32_t>(0x80, 0x4550);
    Put<uint32_t>(0x80 + 8, kStamp);
    Put<uint32_t>(0x80 + 0x50, kSize);
    const uint32_t base = reinterpret_cast<uint32_t>(g_image);
    Bytes(0x9445E, {0x8B, 0x80, 0x88, 0x01, 0x00, 0x00, 0xFF, 0x35, 0, 0, 0, 0, 0xA3, 0, 0, 0, 0, 0xFF, 0x35, 0, 0, 0, 0, 0x6A,
                    0x00, 0x50, 0xE8, 0, 0, 0, 0, 0x6A, 0xFF, 0x68, 0x18, 0xFC, 0xFF, 0xFF, 0x52, 0x50, 0xE8, 0, 0, 0, 0, 0xA3, 0,
                    0, 0, 0, 0x89, 0x15, 0, 0, 0, 0});
    Put<uint32_t>(0x9445E + 0x08, base + kFreq + 4);
    Put<uint32_t>(0x9445E + 0x0D, base + kComp);
    Put<uint32_t>(0x9445E + 0x13, base + kFreq);
    Put<uint32_t>(0x9445E + 0x2E, base + kTick);
    Put<uint32_t>(0x9445E + 0x34, base + kTick + 4);
    Bytes(0x9439B, {0xA3});
    Put<uint32_t>(0x9439B + 1, base + kCap);
    Bytes(0x94426, {0x88, 0x0D});
    Put<uint32_t>(0x94426 + 2, base + kSleep);
    Bytes(0x9443C, {0xA2});
    Put<uint32_t>(0x9443C + 1, base + kBusy);
    Bytes(0x9463A, {0xC6, 0x05, 0, 0, 0, 0, 0x01});
    Put<uint32_t>(0x9463A + 2, base + kRunning);
    Bytes(0x942D7, {0x8B, 0x0D});
    Put<uint32_t>(0x942D7 + 2, base + kPeriod);
    Bytes(0x942E0, {0xA1});
    Put<uint32_t>(0x942E0 + 1, base + kPeriod + 4);
    // A limiter at a cap of 144 on Sleep, 30 ms, a 10 MHz counter.
    Put<int64_t>(kFreq, 10000000);
    Put<int64_t>(kTick, -300000);
    Put<int64_t>(kPeriod, 10000000 / 144);
    Put<int32_t>(kCap, 144);
    Put<int32_t>(kComp, 30);
    g_image[kSleep] = 1;
    g_image[kBusy] = 0;
    g_image[kRunning] = 0;
}

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

TEST(FrameCompLive, EachWaitAndCheckEndsWithItsLineAndLeavesTheLimiterAlone)
{
    g_image = static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(g_image, nullptr);
    harness::WriteFile(Here("veltra.ini"), "[debug]\nlog=1\n");
    LoadSettings();
    char stoodDown[256];
    snprintf(stoodDown, sizeof stoodDown,
             "[framecomp] live: STOOD DOWN - Hacks.dll's frame limiter is not the code this was written for (stamp %08X); the "
             "saved value still applies from the next start",
             kStamp);
    struct Case {
        const char* what;
        int loadedAt, runningAt;
        void (*spoil)();
        bool set;
        std::string line;
        std::vector<unsigned> waits;  // as many of each, in order: {ms, count, ms, count, ...}
        int32_t comp;
        int64_t tick;
    } const cases[] = {
        {"never loaded", -1, -1, [] {}, true, "[framecomp] live: Hacks.dll never loaded - this start keeps the launcher's value",
         {100, 600}, 30, -300000},
        {"another build", 3, 0, [] { g_image[0x9463A + 6] = 2; }, true, stoodDown, {100, 3}, 30, -300000},
        {"too small an image", 0, 0, [] { Put<uint32_t>(0x80 + 0x50, 0x94640); }, true, stoodDown, {}, 30, -300000},
        {"never running", 0, -1, [] {}, true, "[framecomp] live: the Frame Limiter never started (switched off?)", {50, 1200}, 30,
         -300000},
        {"Waitable Timer", 2, 5, [] { g_image[kSleep] = 0; }, true,
         "[framecomp] live: method is Waitable Timer, which has no compensation (cap 144)", {100, 2, 50, 3}, 30, -300000},
        {"cap 0", 0, 1, [] { Put<int32_t>(kCap, 0); }, true, "[framecomp] live: odd values (cap 0) - left alone", {50, 1}, 30,
         -300000},
        {"no frequency", 0, 1, [] { Put<int64_t>(kFreq, 0); }, true, "[framecomp] live: odd values (cap 144) - left alone", {50, 1},
         30, -300000},
        {"recorder only", 0, 0, [] {}, false, "[framecomp] live: found (cap 144, compensation 30 ms), left as it is", {}, 30,
         -300000},
        // Last: from here on the limiter counts as found in this process.
        {"Busy Wait", 1, 2, [] { g_image[kSleep] = 0, g_image[kBusy] = 1; }, true,
         "[framecomp] live: cap 144 (Busy Wait), compensation 30 -> 14 ms", {100, 1, 50, 1}, 14, -140000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildImage();
        if (c.runningAt == 0) g_image[kRunning] = 1;
        c.spoil();
        g_looksUntilLoaded = c.loadedAt;
        g_runningAtWait = c.runningAt;
        g_waits.clear();
        DeleteFileA(Here("veltra.log").c_str());
        OpenLog(true);
        RunFrameCompLive(FrameCompLiveEnv{FakeFind, FakeWait}, c.set);
        CloseLog();
        const auto lines = rec::Starting(rec::LogTexts(harness::ReadFile(Here("veltra.log"))), "[framecomp]");
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        std::vector<unsigned> want;
        for (size_t k = 0; k + 1 < c.waits.size(); k += 2) want.insert(want.end(), c.waits[k + 1], c.waits[k]);
        EXPECT_EQ(g_waits, want);
        int32_t comp;
        int64_t tick;
        memcpy(&comp, g_image + kComp, 4);
        memcpy(&tick, g_image + kTick, 8);
        EXPECT_EQ(comp, c.comp);
        EXPECT_EQ(tick, c.tick);
    }
    // Found, the recorder's setter reaches the limiter: 8 ms is -(8 x 10 MHz / 1000) ticks.
    SetLimiterCompensation(8);
    int32_t comp;
    int64_t tick;
    memcpy(&comp, g_image + kComp, 4);
    memcpy(&tick, g_image + kTick, 8);
    EXPECT_EQ(comp, 8);
    EXPECT_EQ(tick, -80000);
}

}  // namespace
