// The stall watchdog's rules on a fake clock: arming, a stall, its end and its length in the
// worst figure, loader stalls, the unexplained stalls sampled (the first three) and logged
// (every one), the load watch's lines, the dialog boxes remembered, the text of a box's
// controls, the [sndmem] thresholds, the dword dumps and the exit report.
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "diag/watchdog_core.h"

namespace {

struct Watchdog : testing::Test {
    WatchdogState s;
    void SetUp() override { ResetWatchdog(s); }
};

TEST_F(Watchdog, ArmsAtTheFirstCountThenReportsAStallOnceAndItsEnd)
{
    // The first poll: the count 0 reads as 1, against the remembered 0: armed, no stall yet.
    WatchdogWatch w = WatchdogWatchFrames(s, 1000, 300, true, 0, false);
    EXPECT_FALSE(w.stalled);
    EXPECT_TRUE(s.armed);
    EXPECT_EQ(s.lastCount, 1u);
    w = WatchdogWatchFrames(s, 1299, 300, true, 1, false);
    EXPECT_FALSE(w.stalled) << "299 ms is below the limit";
    w = WatchdogWatchFrames(s, 1300, 300, true, 1, false);
    EXPECT_TRUE(w.stalled);
    EXPECT_FALSE(w.loader);
    EXPECT_TRUE(w.sample);
    EXPECT_EQ(w.stallMs, 300u);
    w = WatchdogWatchFrames(s, 1400, 300, true, 1, false);
    EXPECT_FALSE(w.stalled) << "reported once";
    w = WatchdogWatchFrames(s, 3000, 300, true, 2, false);
    EXPECT_TRUE(w.resumed);
    EXPECT_EQ(w.resumedMs, 2000u);
    EXPECT_EQ(s.unexplained, 1u);
    EXPECT_FALSE(s.stalled);
}

TEST_F(Watchdog, TheWorstStallIsItsWholeLengthNotTheLimit)
{
    WatchdogWatchFrames(s, 0, 300, true, 5, false);
    for (uint32_t t = 30; t <= 2000; t += 30) WatchdogWatchFrames(s, t, 300, true, 5, false);
    WatchdogWatchFrames(s, 2010, 300, true, 6, false);
    EXPECT_EQ(s.worst, 2010u);
    char line[300];
    FormatWatchdogReport(line, sizeof line, s, 300);
    EXPECT_STREQ(line, "[watchdog] 1 UNEXPLAINED main-thread stall(s) this session, worst 2010 ms, 1 reported in full (0 "
                       "further stall(s) were the loader).");
}

TEST_F(Watchdog, NothingBeforeArmingAndAMissingCounterKeepsTheLastChangeAtNow)
{
    // No counter for 10 s, then the counter: no stall, the watch starts from that poll.
    for (uint32_t t = 0; t <= 10000; t += 1000) EXPECT_FALSE(WatchdogWatchFrames(s, t, 300, false, 0, false).stalled);
    EXPECT_FALSE(s.armed);
    EXPECT_FALSE(WatchdogWatchFrames(s, 10030, 300, true, 7, false).stalled) << "the first count arms the watch";
    EXPECT_FALSE(WatchdogWatchFrames(s, 10200, 300, true, 7, false).stalled);
    // A counter that goes away mid-stall: its time does not count.
    WatchdogWatchFrames(s, 10300, 300, false, 0, false);
    EXPECT_FALSE(WatchdogWatchFrames(s, 10500, 300, true, 7, false).stalled);
    EXPECT_TRUE(WatchdogWatchFrames(s, 10600, 300, true, 7, false).stalled);
}

TEST_F(Watchdog, LoaderStallsAreParkedAndEveryUnexplainedStallIsLoggedButOnlyThreeSampled)
{
    uint32_t t = 0, count = 1;
    WatchdogWatchFrames(s, t, 100, true, count, false);
    int sampled = 0, stalledLines = 0, parked = 0;
    for (int stall = 0; stall < 6; ++stall) {
        const bool loader = stall == 1;
        t += 150;
        const WatchdogWatch w = WatchdogWatchFrames(s, t, 100, true, count, loader);
        parked += w.stalled && w.loader;
        stalledLines += w.stalled && !w.loader;
        sampled += w.sample;
        t += 10;
        WatchdogWatchFrames(s, t, 100, true, ++count, false);
    }
    EXPECT_EQ(parked, 1);
    EXPECT_EQ(stalledLines, 5);
    EXPECT_EQ(sampled, 3);
    EXPECT_EQ(s.unexplained, 5u);
    EXPECT_EQ(s.loaderStalls, 1u);
    char line[300];
    FormatWatchdogReport(line, sizeof line, s, 100);
    EXPECT_STREQ(line, "[watchdog] 5 UNEXPLAINED main-thread stall(s) this session, worst 160 ms, 3 reported in full (1 "
                       "further stall(s) were the loader).");
}

TEST_F(Watchdog, TheCleanReport)
{
    s.frames = 321;
    s.loaderStalls = 2;
    s.worst = 7000;
    char line[300];
    FormatWatchdogReport(line, sizeof line, s, 6000);
    EXPECT_STREQ(line, "[watchdog] no unexplained main-loop stall of 6000 ms or more this session (321 physics frames, 2 "
                       "loader stall(s), worst 7000 ms). Ended clean.");
}

TEST_F(Watchdog, LoadLinesAtTwelveSecondsThenTenApartAtMostSixAndResetWhenIdle)
{
    std::vector<uint32_t> at;
    std::vector<bool> sound;
    for (uint32_t t = 5000; t <= 5000 + 120000; t += 30) {
        const LoadWatch w = WatchdogWatchLoad(s, t, true);
        if (w.line) {
            at.push_back(t - 5000);
            sound.push_back(w.soundDumpAllowed);
            EXPECT_EQ(w.busySeconds, (t - 5000) / 1000);
        }
    }
    EXPECT_EQ(at, (std::vector<uint32_t>{12000, 22020, 32040, 42060, 52080, 62100}));
    EXPECT_EQ(sound, (std::vector<bool>{true, true, false, false, false, false}));
    WatchdogWatchLoad(s, 200000, false);
    EXPECT_FALSE(WatchdogWatchLoad(s, 200030, true).line);
    EXPECT_TRUE(WatchdogWatchLoad(s, 212030, true).line) << "a new busy spell, its first line after 12 s";
    EXPECT_TRUE(QueueHeadIsSound("[0 head] 'sound:art\\x.rsd'"));
    EXPECT_FALSE(QueueHeadIsSound("[0 head] 'art\\l1z1.p3d' [1] 'sound:x'"));
}

TEST_F(Watchdog, TheScanRunsOnceASecond)
{
    EXPECT_TRUE(WatchdogScanDue(s, 100));
    EXPECT_FALSE(WatchdogScanDue(s, 1099));
    EXPECT_TRUE(WatchdogScanDue(s, 1100));
}

TEST_F(Watchdog, ADialogIsReportedOnceAndANinthAtEveryScan)
{
    for (uintptr_t w = 1; w <= 8; ++w) EXPECT_TRUE(WatchdogDialogIsNew(s, w));
    for (uintptr_t w = 1; w <= 8; ++w) EXPECT_FALSE(WatchdogDialogIsNew(s, w));
    EXPECT_TRUE(WatchdogDialogIsNew(s, 9));
    EXPECT_TRUE(WatchdogDialogIsNew(s, 9));
}

TEST(WatchdogDialogText, ControlsOfStaticOrButtonWithTextAndLineBreaksAsBlanks)
{
    DialogText t;
    ResetDialogText(t);
    AddDialogControl(t, "Static", "Runtime Error!\r\nProgram: x");
    AddDialogControl(t, "Edit", "left out");
    AddDialogControl(t, "button", "OK");
    AddDialogControl(t, "Static", "");
    EXPECT_STREQ(t.text, "[Static] Runtime Error!  Program: x [button] OK");
    EXPECT_EQ(t.used, strlen(t.text));
}

TEST(WatchdogDialogText, StopsOnceTheTextReaches508OfItsCharacters)
{
    DialogText t;
    ResetDialogText(t);
    const std::string words(200, 'w');
    for (int i = 0; i < 5; ++i) AddDialogControl(t, "Static", words.c_str());
    // Two items of 209 and 210 characters make 419; the third is cut at the buffer's end (511);
    // nothing is added after that.
    EXPECT_EQ(t.used, 511u);
    EXPECT_EQ(strlen(t.text), 511u);
    DialogText u;
    ResetDialogText(u);
    const std::string fill(498, 'x');  // "[Static] " and 498 characters: 507, below 508
    AddDialogControl(u, "Static", fill.substr(0, 256).c_str());
    AddDialogControl(u, "Static", fill.substr(0, 241).c_str());  // 265 + 1 + 250 = ... cut at 511
    EXPECT_LE(u.used, 511u);
    const size_t before = u.used;
    AddDialogControl(u, "Static", "more");
    EXPECT_EQ(u.used, before) << "no item once the text is 508 or longer";
}

TEST_F(Watchdog, SndMemLinesOnMovesOf128KbOrFourAllocations)
{
    struct Step {
        uint32_t freeBytes, allocations;
        bool line;
    } steps[] = {
        {1000000, 10, true},            // the first
        {1000000 - 0x1FFFF, 13, false}, // both below their thresholds
        {1000000 - 0x20000, 10, true},  // 128 KB from the last line
        {1000000 - 0x20000, 14, true},  // four allocations
        {1000000 - 0x20000 + 0x20000, 14, true},
        {1000000, 11, false},
    };
    for (const Step& k : steps) EXPECT_EQ(SndMemLineDue(s, k.freeBytes, k.allocations), k.line) << k.freeBytes << " " << k.allocations;
    s.sndmemLines = 400;
    EXPECT_FALSE(SndMemLineDue(s, 1, 1000)) << "at most 400 lines";
}

std::map<uintptr_t, uint32_t> g_memory;

bool FakeRead(uintptr_t at, uint32_t* out)
{
    const auto it = g_memory.find(at);
    if (it == g_memory.end()) return false;
    *out = it->second;
    return true;
}

TEST(WatchdogDwords, EachDwordWhileRoomRemainsAndUnreadableEndsTheDump)
{
    g_memory = {{0x1000, 0xDEADBEEF}, {0x1004, 1}, {0x1008, 0x60B1A8}};
    char out[64];
    EXPECT_EQ(FormatDwords(out, sizeof out, 0x1000, 3, FakeRead), 27u);
    EXPECT_STREQ(out, "DEADBEEF 00000001 0060B1A8 ");
    FormatDwords(out, sizeof out, 0x1000, 6, FakeRead);
    EXPECT_STREQ(out, "DEADBEEF 00000001 0060B1A8 <unreadable>");
    // Room for two: 9 + 9 + NUL in 20 bytes, a third would need 10 more.
    char small[20];
    FormatDwords(small, sizeof small, 0x1000, 3, FakeRead);
    EXPECT_STREQ(small, "DEADBEEF 00000001 ");
    // In 19 bytes the second would just fit with its NUL, but leaves no room for another: one.
    char smaller[19];
    FormatDwords(smaller, sizeof smaller, 0x1000, 3, FakeRead);
    EXPECT_STREQ(smaller, "DEADBEEF ");
    // "<unreadable>" only when it fits.
    char tiny[12];
    FormatDwords(tiny, sizeof tiny, 0x2000, 3, FakeRead);
    EXPECT_STREQ(tiny, "");
}

}  // namespace
