// The stall watchdog in the stand-in host with the real DLL: the stand-in hangs its main thread
// in its host code or below it, holds its loader busy, changes its sound memory and puts up
// message boxes, and records what it did (the return addresses on its stack, how long it slept);
// the watchdog's lines in veltra.log are checked against that record.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag_session.h"

namespace {

using diag_session::Session;

// The Game object from the first frame: the frame count the watchdog reads.
Session Play(const std::string& ini, const std::string& args, unsigned expectedExit = 0)
{
    return diag_session::Play(ini, "--game-at 1 " + args, expectedExit);
}

constexpr char kStalled[] = "[watchdog] MAIN THREAD STALLED: no rendered frame for ";
constexpr char kResumed[] = "[watchdog] main thread RESUMED after ";
constexpr char kEip[] = "[watchdog]   main thread is at eip=";
constexpr char kGameCode[] = "[watchdog]   game code on the stack (outermost last): ";

// The limit the stall tests give. The watchdog watches from the service thread, which a loaded
// machine can start seconds after the first frames and run late; each planted stall is held until
// the watchdog's line for it is in, and the limit is long enough that the DLL's own first frames,
// slowed by that machine, are no stall of their own that the planted one would be taken into.
constexpr char kLimit[] = "watchdog_stall_ms=2000\n";

// A stall before frame F in host code (or below it) of MS ms, held on until the log holds
// `lines` lines with `text` besides the command line's quote.
std::string StallUntil(const char* option, int frame, unsigned ms, int lines, const std::string& text)
{
    return std::string(" ") + option + " \"" + std::to_string(frame) + ":" + std::to_string(ms) + ":lines:" +
           std::to_string(lines) + ":" + text + "\"";
}

// The report's worst stall, from "worst N ms".
long Worst(const std::string& report)
{
    const size_t at = report.find("worst ");
    return at == std::string::npos ? -1 : strtol(report.c_str() + at + 6, nullptr, 10);
}

TEST(Watchdog, AStallInGameCodeIsSampledWithTheGameCodeOnItsStackAndItsWholeLengthIsTheWorst)
{
    const Session s = Play(kLimit, "--frames 6" + StallUntil("--stall", 3, 2500, 1, kGameCode) +
                                       " --until \"logs:1:main thread RESUMED\"");
    const auto stall = rec::First(s.events, "stall");
    ASSERT_TRUE(stall);
    ASSERT_EQ(stall->Get("held"), "1") << "the stand-in held its stall until the stack's line came";
    EXPECT_EQ(s.Lines(kStalled).size(), 1u);
    const auto eip = s.Lines(kEip);
    ASSERT_EQ(eip.size(), 1u);
    // Under Wine the sleeping thread stands in a system module: named, with its offset.
    EXPECT_TRUE(std::regex_search(eip[0], std::regex(R"(eip=[0-9A-F]{8} \([^ ()]+\+[0-9A-F]+\) esp=[0-9A-F]{8} ebp=)")))
        << eip[0];
    // The two return addresses the stand-in's host code left on the stack, innermost first.
    const std::string returns = stall->Get("returns");
    const size_t comma = returns.find(',');
    ASSERT_NE(comma, std::string::npos);
    const auto code = s.Lines(kGameCode);
    ASSERT_EQ(code.size(), 1u);
    // Innermost first, the same address twice in a row counted once (the system's sleep may keep
    // a copy of its caller's return address in its own frame).
    std::vector<std::string> items;
    const std::string list = code[0].substr(strlen(kGameCode));
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(" <- ", at), list.size());
        const std::string item = list.substr(at, end - at);
        if (items.empty() || items.back() != item) items.push_back(item);
        at = end + 4;
    }
    ASSERT_GE(items.size(), 2u) << code[0];
    EXPECT_EQ(items[0], returns.substr(0, comma)) << code[0];
    EXPECT_EQ(items[1], returns.substr(comma + 1)) << code[0];
    EXPECT_EQ(s.Lines(kResumed).size(), 1u);
    // The worst is the stall's whole length as the stand-in measured it, not the 2000 ms at which
    // it was seen. The watchdog sees the count stop and move again only at its own passes, which a
    // loaded machine can hold back by a few hundred ms at either end (2426 against 2543 and 3129
    // against 2581 were seen): above halfway from the limit to the length is the whole length,
    // not the limit; and it is no longer than from the frame before the stall (whose count it
    // saw move) to the moment the stand-in saw the resume in the log.
    const auto report = s.Lines("[watchdog] 1 UNEXPLAINED main-thread stall(s) this session, worst ");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find(", 1 reported in full (0 further stall(s) were the loader)."), std::string::npos);
    const long measured = std::stol(stall->Get("measured"));
    EXPECT_GT(Worst(report[0]), 2000 + (measured - 2000) / 2) << report[0];
    double before = -1, seen = -1;
    for (const auto& e : s.events) {
        if (e.tag == "frame" && e.Get("n") == "2") before = std::stod(e.Get("t_ms"));
        if (e.tag == "wait" && e.Get("stage") == "until") seen = std::stod(e.Get("t_ms"));
    }
    ASSERT_GE(before, 0);
    ASSERT_GT(seen, before);
    EXPECT_LE(Worst(report[0]), seen - before + 16) << report[0] << " (16: the tick count's step on Windows)";
}

TEST(Watchdog, ACountThatCannotBeReadIsNoCounterNeverAStall)
{
    // From frame 1 the Game's pointer leads to memory that faults: 24 frames of 100 ms go on
    // with the count out of reach, far past the 300 ms limit. A fault read as a count of 0 would
    // be a count of 1 that never moves: a stall.
    const Session s = Play("watchdog_stall_ms=300\n", "--frames 24 --frame-ms 100 --realtime --game-unreadable 1");
    ASSERT_TRUE(rec::First(s.events, "game_unreadable"));
    ASSERT_TRUE(rec::First(s.events, "end"));
    EXPECT_TRUE(s.Lines(kStalled).empty()) << testing::PrintToString(s.Lines("[watchdog]"));
    EXPECT_EQ(s.Lines("[watchdog] no unexplained main-loop stall of 300 ms or more this session (").size(), 1u);
}

TEST(Watchdog, AStallBelowTheEngineHasNoGameCodeOnItsStack)
{
    const Session s = Play(kLimit, "--frames 5" +
                                       StallUntil("--stall-below", 3, 2500, 1, "[watchdog]   no game-code addresses") +
                                       " --until \"logs:1:main thread RESUMED\"");
    const auto stall = rec::First(s.events, "stall_below");
    ASSERT_TRUE(stall);
    ASSERT_EQ(stall->Get("held"), "1");
    EXPECT_EQ(s.Lines(kStalled).size(), 1u);
    EXPECT_EQ(s.Lines(kEip).size(), 1u);
    EXPECT_TRUE(s.Lines(kGameCode).empty());
    EXPECT_EQ(s.Lines("[watchdog]   no game-code addresses on the stack - the main thread is blocked below the engine, "
                      "in a system or driver call it entered from somewhere already unwound.")
                  .size(),
              1u);
}

TEST(Watchdog, AFourthStallIsLoggedAndCountedButNotSampled)
{
    // Each stall is held until its line is in (the three sampled ones until their stacks' lines),
    // so that a watchdog held back by the machine cannot take two of them for one.
    const Session s = Play(kLimit, "--frames 7" + StallUntil("--stall", 2, 2100, 1, kGameCode) +
                                       StallUntil("--stall", 3, 2100, 2, kGameCode) +
                                       StallUntil("--stall", 4, 2100, 3, kGameCode) +
                                       StallUntil("--stall", 5, 2100, 4, kStalled) +
                                       " --until \"logs:4:main thread RESUMED\"");
    const auto stalls = rec::WithTag(s.events, "stall");
    ASSERT_EQ(stalls.size(), 4u);
    for (const auto& stall : stalls) EXPECT_EQ(stall.Get("held"), "1") << stall.line;
    EXPECT_EQ(s.Lines(kStalled).size(), 4u);
    EXPECT_EQ(s.Lines(kEip).size(), 3u);
    // (once seen 3 here though the stand-in had counted 4 lines holding the text: every such line
    // is printed then, to show which of them did not begin as a line of the watchdog's)
    EXPECT_EQ(s.Lines(kResumed).size(), 4u) << testing::PrintToString(s.Containing("main thread RESUMED"));
    const auto report = s.Lines("[watchdog] 4 UNEXPLAINED main-thread stall(s) this session, worst ");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find(", 3 reported in full (0 further stall(s) were the loader)."), std::string::npos) << report[0];
}

TEST(Watchdog, ALoadThatDoesNotFinishIsParkedAndReportedWithTheQueueAndTheSoundLoad)
{
    const Session s = Play("watchdog_stall_ms=2000\n", "--frames 5 --loader-stuck 3 --until \"logs:1:main thread RESUMED\"");
    const auto busy = rec::First(s.events, "loader_busy");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Get("seen"), "1") << "the stand-in held its loader until the line came";
    EXPECT_EQ(s.Lines("[watchdog] main thread parked ").size(), 1u);
    EXPECT_TRUE(s.Lines(kStalled).empty()) << "a busy loader is no hang";
    EXPECT_TRUE(s.Lines(kEip).empty());
    const auto load = s.Lines("[watchdog] LOAD NOT FINISHING: the loader has been busy for ");
    ASSERT_EQ(load.size(), 1u);
    EXPECT_NE(load[0].find(" s (frames NOT rendering). Queue: "), std::string::npos) << load[0];
    EXPECT_NE(load[0].find("= head] '" + busy->Get("file") + "'"), std::string::npos) << load[0];
    // The sound load: the stand-in's swap (one pending, region 1 slot 0 active), its clip loader
    // loading a clip whose own state is 0, and its two regions.
    const auto sound = s.Lines("[watchdog] sound load: 1 swap(s) pending, active region ");
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_NE(sound[0].find(" slot 0; clip loader state 3 (0 idle, 1 opening file, 2 filling buffer, 3 loading clip, 4 "
                            "done), file source 50000001, clip "),
              std::string::npos)
        << sound[0];
    const auto clip = s.Lines("[watchdog] sound load: the clip's own state is 0 (0 = NO FILE / out of sound memory, ");
    ASSERT_EQ(clip.size(), 1u);
    EXPECT_NE(clip[0].find(": 4194304 bytes in all, 1048576 free, largest free block 524288, 20 allocation(s)."),
              std::string::npos)
        << clip[0];
    EXPECT_EQ(s.Containing(" slot 1: object 00000000, pending ").size(), 1u) << "region 0's waiting slot";
    const auto destroying = s.Containing(" slot 0 (the active swap): object 00000000, pending 00000000, 3 allocation(s) "
                                         "left in its memory region => DESTROYING: the old sounds are still held by "
                                         "something.");
    EXPECT_EQ(destroying.size(), 1u);
    EXPECT_EQ(s.Containing(" pending object ").size(), 1u) << "the waiting object's dwords";
    EXPECT_EQ(s.Lines(kResumed).size(), 1u);
    EXPECT_EQ(s.Lines("[watchdog] no unexplained main-loop stall of 2000 ms or more this session (").size(), 1u);
    EXPECT_NE(s.Containing("1 loader stall(s)").size(), 0u);
}

std::vector<std::string> DialogLines(const Session& s, const std::string& caption)
{
    return s.Lines("[watchdog] *** DIALOG BOX OPENED *** caption='" + caption + "' ");
}

TEST(Watchdog, EachDialogBoxIsReportedOnceWithItsCaptionAndTexts)
{
    // A long limit: the boxes hold the main thread, but no stall is reported.
    const Session s = Play("watchdog_stall_ms=60000\n",
                           "--frames 6 --message-box \"3:Veltra first box:Something failed\r\nat start:1500\" "
                           "--message-box \"5:Veltra second box:Again\"");
    ASSERT_EQ(rec::WithTag(s.events, "message_box").size(), 2u);
    const auto first = DialogLines(s, "Veltra first box");
    ASSERT_EQ(first.size(), 1u) << "reported once while it stayed open";
    EXPECT_NE(first[0].find("[Static] Something failed  at start"), std::string::npos) << first[0];
    EXPECT_NE(first[0].find("[Button] OK"), std::string::npos) << first[0];
    EXPECT_EQ(DialogLines(s, "Veltra second box").size(), 1u);
    EXPECT_EQ(s.Lines("[watchdog]   This is the message the game put on screen. ").size(), 2u);
}

TEST(Watchdog, ABoxBeforeAnExitWithoutAnExceptionIsReportedAndNoCrash)
{
    const Session s = Play("watchdog_stall_ms=60000\n",
                           "--frames 5 --message-box \"3:Runtime Error!:R6025 - pure virtual function call\" "
                           "--exit-after-box",
                           3);
    ASSERT_TRUE(rec::First(s.events, "exit_after_box"));
    const auto box = DialogLines(s, "Runtime Error!");
    ASSERT_EQ(box.size(), 1u);
    EXPECT_NE(box[0].find("[Static] R6025 - pure virtual function call"), std::string::npos) << box[0];
    EXPECT_EQ(s.Lines("[watchdog]   This is the message the game put on screen. The CRT's fatal paths").size(), 1u);
    EXPECT_TRUE(s.Lines("[CRASH]").empty()) << testing::PrintToString(s.Lines("[CRASH]"));
    ASSERT_FALSE(s.log.empty());
    EXPECT_EQ(s.log.back(), "=== Veltra log closed ===");
}

TEST(Watchdog, OffAtZeroNothingRunsNotEvenTheReport)
{
    const Session s = Play("watchdog_stall_ms=0\nlevel_load_diag=1\n", "--frames 4 --stall 2:800 --sndmem 1:1048576:20");
    EXPECT_TRUE(s.Lines("[watchdog]").empty());
    EXPECT_TRUE(s.Lines("[sndmem]").empty());
}

TEST(Watchdog, SoundMemoryLinesOnlyOnMovesOfItsFreeBytesOrAllocations)
{
    // 1 MB free and 20 allocations; then 64 KB more and one more allocation (no line); then 3 MB
    // free (a line). Frames of 100 ms: each state stands over a once-a-second scan.
    const char* args = "--frames 34 --frame-ms 100 --realtime --sndmem 1:1048576:20 --sndmem 16:1114112:21 "
                       "--sndmem 28:3145728:20 --until \"log:[sndmem] sound memory: 3072 KB free\"";
    const Session on = Play("level_load_diag=1\n", args);
    const std::string tail = " KB, largest block ";
    const auto lines = on.Lines("[sndmem] sound memory: ");
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("[sndmem] sound memory: 1024 KB free of 4096 KB, largest block 512 KB, 20 allocation(s); "
                             "level ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("[sndmem] sound memory: 3072 KB free of 4096 KB, largest block 1536 KB, 20 allocation(s); ",
                             0),
              0u)
        << lines[1];
    EXPECT_NE(lines[1].find(", loader idle, 1 swap(s) pending."), std::string::npos) << lines[1];
    const Session off = Play("", "--frames 12 --frame-ms 100 --realtime --sndmem 1:1048576:20");
    EXPECT_TRUE(off.Lines("[sndmem]").empty());
}

}  // namespace
