// The commit watch and the fault map in-process, on this process's own kernel32: commit lines by
// threshold and thread, the refusal beside the blocking-call probe (the fault map arming all the
// same), pre-touch alone touching and logging nothing, pre-touch racing threads that count on the
// pages it touches, the working-set buffer grown through the query seam, and the keys off.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "diag/fault_map.h"
#include "host_memory.h"
#include "win_harness.h"

namespace {

using harness::Text;

// Keeps only the lines that report a single commit. The arming line and the refusal carry the same
// "[commit] " tag but no " KB (", so the size field tells them apart.
std::vector<std::string> Commits(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("[commit] ", 0) == 0 && l.find(" KB (") != std::string::npos) out.push_back(l);
    return out;
}

// Reserves and commits in one call, so the result is a region of its own that the caller gives
// back with VirtualFree and MEM_RELEASE.
void* Commit(SIZE_T bytes, DWORD protect = PAGE_READWRITE)
{
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, protect);
}

TEST(CommitWatch, CommitsAtOrAboveTheThresholdAreLoggedWithTheirThread)
{
    hostmem::LoadIni("[debug]\ncommit_watch_mb = 2\n");
    hostmem::LogCapture log;
    InstallFaultMap();
    EXPECT_TRUE(hostmem::HasLine(log.Peek(), "[commit] watching commits >= 2 MB; pre-touch off. A commit on the MAIN thread "
                                             "mid-crossing means pre-touching only moves the stall."));
    // The expected lines name this thread MAIN and the worker below loader/other, so the latch has
    // to run here and not on the worker.
    LatchMainThreadId();
    void* onMain = Commit(2 << 20);
    // One page under the threshold: 2097152 - 4096 = 2093056 bytes, or 2044 KB. The commit just
    // above is exactly 2 MB and must be logged, so the pair pins the comparison as "at or above".
    void* small = Commit((2 << 20) - 4096);
    // Twice the threshold in size but only reserved, so leaving it out shows that size alone does
    // not make a commit line.
    void* reserved = VirtualAlloc(nullptr, 4 << 20, MEM_RESERVE, PAGE_READWRITE);
    void* other = nullptr;
    DWORD otherTid = 0;
    // Joining at once makes `other` and `otherTid` safe to read and fixes the order of the two
    // commits, which the checks by index rely on.
    std::thread([&] {
        other = Commit(3 << 20);
        otherTid = GetCurrentThreadId();
    }).join();
    ASSERT_TRUE(onMain && small && reserved && other);
    TickFaultMap();
    const auto commits = Commits(log.Lines());
    // Compared as a prefix only, since the caller's address after "from" differs from run to run.
    // 2 << 20 bytes give the 2048 KB.
    const std::string mainLine = Text("[commit] %08X +2048 KB (2.00 MB) tid=%lu MAIN from ",
                                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(onMain)), GetCurrentThreadId());
    const std::string otherLine = Text("[commit] %08X +3072 KB (3.00 MB) tid=%lu loader/other from ",
                                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(other)), otherTid);
    ASSERT_EQ(commits.size(), 2u) << "below the threshold and reserve-only left out";
    EXPECT_EQ(commits[0].rfind(mainLine, 0), 0u) << commits[0];
    EXPECT_EQ(commits[1].rfind(otherLine, 0), 0u) << commits[1];
    hostmem::LogCapture next;
    TickFaultMap();
    EXPECT_EQ(Commits(next.Lines()).size(), 0u) << "each commit once";
    for (void* p : {onMain, small, reserved, other}) VirtualFree(p, 0, MEM_RELEASE);
}

TEST(CommitWatch, BesideTheBlockingCallProbeItRefusesWhileTheFaultMapStillArms)
{
    hostmem::LoadIni("[debug]\nblock_probe = 1\ncommit_watch_mb = 1\nfault_census = 30\nfault_census_min = 50\n");
    // Sixteen bytes from five before the entry point, so a jump written into the padding ahead of
    // the function would show as well as one over its first instructions. They must be read before
    // InstallFaultMap runs.
    const hostmem::Bytes before = hostmem::BytesAt(
        reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualAlloc")) - 5, 16);
    hostmem::LogCapture log;
    InstallFaultMap();
    const auto lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[commit] NOT installed: block_probe already hooks VirtualAlloc. Turn block_probe "
                                        "off to use commit_watch_mb."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[faultmap] ARMED: working-set diff every 30 frames, reporting intervals over 50 new "
                                        "pages. This COSTS FRAMES by design - it answers WHICH pages fault, not how long "
                                        "anything takes."));
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(reinterpret_cast<uintptr_t>(GetProcAddress(
                                                        GetModuleHandleA("kernel32.dll"), "VirtualAlloc")) -
                                                        5,
                                                    16),
                                   before));
}

// pretouch_mb alone: every writable commit of that size is touched and no commit line is logged.
// Threads counting on the first dword of each page while the range is committed again and again
// lose none of their counts to the touch.
TEST(CommitWatch, PreTouchAloneTouchesLogsNothingAndLosesNoConcurrentWrite)
{
    hostmem::LoadIni("[debug]\npretouch_mb = 1\n");
    hostmem::LogCapture log;
    InstallFaultMap();
    EXPECT_TRUE(hostmem::HasLine(log.Peek(), "[commit] watching commits >= 0 MB; pre-touch ON. A commit on the MAIN thread "
                                             "mid-crossing means pre-touching only moves the stall."));
    // 256 pages of 4096 bytes are exactly 1 MB, the size pretouch_mb asks for; a smaller range
    // would fall below it.
    constexpr int kPages = 256;
    // Reserved first and committed separately so the same address can be committed repeatedly.
    // Committing pages that are already committed succeeds and leaves their contents alone, so the
    // counts survive each round.
    auto* area = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPages * 4096, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(VirtualAlloc(area, kPages * 4096, MEM_COMMIT, PAGE_READWRITE), area);
    constexpr int kThreads = 4;
    constexpr long kCounts = 400000;
    std::atomic<int> running{kThreads};
    std::atomic<long> recommits{0};
    std::vector<std::thread> counters;
    for (int t = 0; t < kThreads; ++t) {
        counters.emplace_back([&, t] {
            // Counting starts after a commit again and waits halfway for another, so that the
            // commits fall among the counts however the machine schedules the threads.
            for (long n = 0; n < kCounts; ++n) {
                if (n == 0 || n == kCounts / 2) {
                    // A target for the recommit count: 1 at the start, and halfway one more than
                    // the count now. With 7 recommits seen there, the thread waits for the 8th.
                    const long seen = n == 0 ? 1 : recommits.load() + 1;
                    while (recommits.load() < seen) std::this_thread::yield();
                }
                // Thread t counts on pages t, t + 64, t + 128 and t + 192, so no two counters
                // share a page. A lost count can then only come from the touch, not from another
                // counter.
                for (int p = t; p < kPages; p += 64)
                    __atomic_fetch_add(reinterpret_cast<uint32_t*>(area + p * 4096), 1u, __ATOMIC_RELAXED);
            }
            running.fetch_sub(1);
        });
    }
    // The commits go on until the last counter is through. Stopping earlier would leave a thread
    // waiting at its halfway point forever.
    do {
        ASSERT_EQ(VirtualAlloc(area, kPages * 4096, MEM_COMMIT, PAGE_READWRITE), area);
        recommits.fetch_add(1);
    } while (running.load() > 0);
    for (auto& t : counters) t.join();
    EXPECT_GE(recommits.load(), 2);
    for (int p = 0; p < kPages; ++p) {
        // Picks the 16 pages that were counted on: 0 to 3, 64 to 67, 128 to 131 and 192 to 195.
        // Each had one thread adding 1 to it 400000 times.
        if (p % 64 < kThreads) {
            EXPECT_EQ(*reinterpret_cast<uint32_t*>(area + p * 4096), static_cast<uint32_t>(kCounts)) << p;
        }
    }
    TickFaultMap();
    EXPECT_EQ(Commits(log.Lines()), std::vector<std::string>{}) << "no commit lines with the watch threshold at 0";
    VirtualFree(area, 0, MEM_RELEASE);
}

// The query answers "too small" with the count it needs once: the buffer grows to that count and
// 4096 more, and the same snapshot is taken from it.
struct FakeQuery {
    // Static because the query is a plain function pointer with no context argument. `asked` keeps
    // the byte size of each call, and `pages` is what the next successful call returns.
    static inline std::vector<DWORD> asked;
    static inline std::vector<uint32_t> pages;
    static BOOL WINAPI Query(HANDLE, PVOID buffer, DWORD bytes)
    {
        asked.push_back(bytes);
        auto* out = static_cast<uint32_t*>(buffer);
        // The size was pushed just above, so 1 means the very first call; every later one
        // succeeds.
        if (asked.size() == 1) {
            out[0] = 300000;
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        // The layout of QueryWorkingSet: the entry count in the first dword, the entries after it.
        out[0] = static_cast<uint32_t>(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) out[1 + i] = pages[i];
        return TRUE;
    }
};

TEST(FaultMapCensus, ATooSmallBufferGrowsAndTheSnapshotIsTakenFromTheLargerOne)
{
    hostmem::LoadIni("[debug]\nfault_census = 2\n");
    hostmem::LogCapture log;
    InstallFaultMap();
    ASSERT_TRUE(hostmem::HasLine(log.Peek(), "[faultmap] ARMED: working-set diff every 2 frames, reporting intervals over "
                                             "200 new pages. This COSTS FRAMES by design - it answers WHICH pages fault, "
                                             "not how long anything takes."));
    auto* area = static_cast<uint8_t*>(Commit(16 * 4096));
    // An entry holds the page address in its upper 20 bits. The area is page-aligned, so the added
    // 5 stays in the low 12 bits and leaves the address as it is.
    for (int i = 0; i < 16; ++i) FakeQuery::pages.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area)) + i * 4096 + 5);
    SetFaultMapWorkingSetQuery(&FakeQuery::Query);
    TickFaultMap();
    EXPECT_TRUE(FakeQuery::asked.empty()) << "every 2nd frame";
    TickFaultMap();
    // Both queries fall in one tick: the refused one with 262144 dwords, then the retry with
    // 300000 + 4096 = 304096.
    ASSERT_EQ(FakeQuery::asked.size(), 2u);
    EXPECT_EQ(FakeQuery::asked[0], 262144u * 4);
    EXPECT_EQ(FakeQuery::asked[1], (300000u + 4096u) * 4);
    EXPECT_TRUE(hostmem::HasLine(log.Peek(), "[faultmap] baseline snapshot: 16 pages resident (0.1 MB). Not counted - it has "
                                             "nothing to diff against."));
    // The next snapshot: the same pages and 200 more of a new allocation, all first touches there.
    auto* more = static_cast<uint8_t*>(Commit(200 * 4096));
    // Added to the 16 old entries, so nothing counts as evicted and the resident figure goes from
    // 16 to 216. The 200 new pages just reach the default figure in the ARMED line, and the
    // interval is still reported.
    for (int i = 0; i < 200; ++i) FakeQuery::pages.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(more)) + i * 4096);
    TickFaultMap();
    TickFaultMap();
    const auto lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[faultmap] interval: +200 pages (200 first-touch, 0 re-fault), -0 evicted, resident "
                                        "16 -> 216"));
    EXPECT_TRUE(hostmem::HasLine(lines, Text("[faultmap]     -> 200 ft + 0 rf in PRIVATE COMMIT  %08X+%-8X ",
                                             static_cast<unsigned>(reinterpret_cast<uintptr_t>(more)), 200u * 4096)));
    SetFaultMapWorkingSetQuery(nullptr);
}

TEST(FaultMapOff, WithoutItsKeysVirtualAllocIsLeftAsItWasAndNothingIsLogged)
{
    hostmem::LoadIni("[debug]\ncommit_watch_mb = 0\npretouch_mb = 0\nfault_census = 0\n");
    const uintptr_t va = reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "VirtualAlloc"));
    // Twenty-one bytes, from five before the entry point to fifteen past it, read before the
    // install.
    const hostmem::Bytes before = hostmem::BytesAt(va - 5, 21);
    hostmem::LogCapture log;
    InstallFaultMap();
    LatchMainThreadId();
    // Far above the sizes the other tests watch for, so a hook left active would have something to
    // log. The capture already runs, so an arming line would be caught too.
    void* p = Commit(8 << 20);
    for (int i = 0; i < 4; ++i) TickFaultMap();
    ReportFaultMap();
    VirtualFree(p, 0, MEM_RELEASE);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(va - 5, 21), before));
}

}  // namespace
