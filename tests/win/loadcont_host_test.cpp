// The loading-screen Continue prompt's sites in-process, on the host's own game-flow and loading
// code: this binary carries the host's layout, so GameFlow::OnTimerDone, LoadingGameplayContext::
// OnUpdate and the loading screen's method table stand at their fixed addresses with their
// shipped bytes, and the tests run that code on a game flow of their own. Another build at any
// compared range, or a refused write, leaves every byte as it came; once in, a switch from the
// loading context to a level waits while a hold lasts (the loading object's +3Ch call left out)
// and goes ahead when the hold ends (switched off, no picture for 2 s); a level load's start is
// told whatever the switch, and a bonus warp is never held.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/bonus_replay.h"
#include "gameplay/loadcont.h"
#include "host_memory.h"

extern "C" {
extern void* standin_loading_calls[4];
}

namespace {

using hostmem::Bytes;

struct Shipped {
    uintptr_t at;
    Bytes bytes;
};
// The six compared ranges as shipped.
const Shipped kRanges[] = {
    {0x432E1C, {0x8B, 0x47, 0x08, 0x8B, 0x57, 0x0C, 0x3B, 0xC2, 0x74, 0x1E}},
    {0x432E26, {0x8B, 0x4C, 0x87, 0x20}},
    {0x432E44, {0x8B, 0x47, 0x08, 0x83, 0xF8, 0x0B}},
    {0x4314B9, {0x8B, 0x7C, 0x24, 0x0C, 0x8B}},
    {0x4314BD, {0x8B, 0x10, 0x57, 0x8B, 0xC8, 0xFF, 0x52, 0x3C}},
    {0x4314C5, {0x57, 0x8B, 0xCE, 0xE8}},
};
// The loading screen's two slots as shipped.
const Shipped kSlots[] = {
    {0x610378, {0x70, 0xFB, 0x46, 0x00}},
    {0x610384, {0x20, 0x00, 0x47, 0x00}},
};

testing::AssertionResult AllAsShipped()
{
    std::vector<Shipped> all(std::begin(kRanges), std::end(kRanges));
    all.insert(all.end(), std::begin(kSlots), std::end(kSlots));
    for (const Shipped& s : all) {
        auto r = hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes);
        if (!r) return r << " at " << std::hex << s.at;
    }
    return testing::AssertionSuccess();
}

using hostmem::HasLine;

void PutByte(uintptr_t at, uint8_t value)
{
    hostmem::PutCodeByte(at, value);
}

constexpr char kIni[] = "[debug]\nlog=1\n";
constexpr char kMismatch[] =
    "[loadcont] GameFlow::OnTimerDone (00432E1C) or LoadingGameplayContext::OnUpdate (004314BD) does not match retail "
    "- the loading-screen Continue prompt is unavailable.";
constexpr char kInstalledOn[] =
    "[loadcont] installed at 00432E1C: a new level waits on its loading screen for a Continue press (ON; [gameplay] "
    "loading_continue, menu Loading).";

TEST(LoadContSites, AnotherBuildAtAnyComparedRangeChangesNothing)
{
    for (const Shipped& range : kRanges) {
        // Its first and its last byte in turn, each as another build might have it.
        for (size_t at : {static_cast<size_t>(0), range.bytes.size() - 1}) {
            const uintptr_t address = range.at + at;
            SCOPED_TRACE(testing::Message() << std::hex << address);
            hostmem::LoadIni(kIni);
            hostmem::LogCapture log;
            const uint8_t was = hostmem::BytesAt(address, 1)[0];
            PutByte(address, static_cast<uint8_t>(was ^ 0x01));
            EXPECT_FALSE(InstallLoadCont());
            PutByte(address, was);
            EXPECT_TRUE(AllAsShipped());
            EXPECT_FALSE(IsLoadContInstalled());
            const auto lines = log.Lines();
            EXPECT_TRUE(HasLine(lines, kMismatch));
            EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont]"), 1u);
        }
    }
}

TEST(LoadContSites, ARefusedWriteLeavesBothAsTheyCame)
{
    // The jump at 0x432E1C is written second: its refusal puts the call at 0x4314BD back.
    for (uintptr_t refused : {0x4314BDu, 0x432E1Cu}) {
        SCOPED_TRACE(testing::Message() << std::hex << refused);
        hostmem::LoadIni(kIni);
        hostmem::LogCapture log;
        {
            hostmem::RefusedProtection refusal(refused);
            ASSERT_TRUE(refusal.Active());
            EXPECT_FALSE(InstallLoadCont());
        }
        EXPECT_TRUE(AllAsShipped());
        EXPECT_FALSE(IsLoadContInstalled());
        const auto lines = log.Lines();
        EXPECT_TRUE(HasLine(lines, "[loadcont] GameFlow::OnTimerDone (00432E1C) or LoadingGameplayContext::OnUpdate "
                               "(004314BD) could not be made writable - nothing changed; the loading-screen Continue "
                               "prompt is unavailable."));
        EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont]"), 1u);
    }
}

TEST(LoadContSites, TheScreenHooksStandDownAloneWhenTheScreenDiffers)
{
    // HandleMessage of another build: slot 4 still goes in, slot 1 stays.
    hostmem::LoadIni(kIni);
    hostmem::LogCapture log;
    PutByte(0x46FB7B, 0x21);
    ASSERT_TRUE(InstallLoadCont());
    PutByte(0x46FB7B, 0x20);
    EXPECT_TRUE(IsLoadContInstalled());
    EXPECT_EQ(hostmem::BytesAt(0x610378, 4), kSlots[0].bytes);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(0x610384), reinterpret_cast<uint32_t>(LoadContCaptureScreenDetour));
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[loadcont] CGuiScreenLoading::HandleMessage does not match retail - the loading bar stays "
                           "on screen during the Continue prompt."));
    EXPECT_TRUE(HasLine(lines, kInstalledOn));
    EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont]"), 2u);
}

// The loading screen of another build (one install a process): the flow's sites go in, both
// slots stay as shipped.
void AnotherLoadingScreen(uintptr_t changed)
{
    hostmem::LoadIni(kIni);
    hostmem::LogCapture log;
    const uint8_t was = hostmem::BytesAt(changed, 1)[0];
    PutByte(changed, static_cast<uint8_t>(was ^ 0x40));
    EXPECT_TRUE(InstallLoadCont());
    PutByte(changed, was);
    EXPECT_EQ(hostmem::BytesAt(0x610378, 4), kSlots[0].bytes);
    EXPECT_EQ(hostmem::BytesAt(0x610384, 4), kSlots[1].bytes);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[loadcont] CGuiScreenLoading does not match retail - the \"Loading\" text stays on screen "
                           "during the Continue prompt."));
    EXPECT_TRUE(HasLine(lines, kInstalledOn));
}

TEST(LoadContSites, AnotherScreenSetUpCallLeavesBothSlots)
{
    AnotherLoadingScreen(0x470023);
}

TEST(LoadContSites, AnotherScreenMethodBodyLeavesBothSlots)
{
    AnotherLoadingScreen(0x47002C);
}

TEST(LoadContSites, AnotherTextVisibilityLeavesBothSlots)
{
    AnotherLoadingScreen(0x5F51B4);
}

// ---- the flow, run through the host's own code

// The host's GameFlow as the patched code reads it: current +8, next +0xC, objects from +0x20.
struct Flow {
    uint32_t vtable = 0, unused = 0;
    int32_t current = 2, next = 2;
    uint32_t unused2[4] = {};
    uint32_t contexts[12] = {};
};
static_assert(offsetof(Flow, contexts) == 0x20, "the flow's context objects");

struct Switch {
    uint32_t flow, object;
    int32_t from, to;
};
std::vector<Switch> g_switches;
int g_progress;
int g_loadsNoted;

void __cdecl Switched(uint32_t flow, uint32_t object, int32_t from, int32_t to)
{
    g_switches.push_back({flow, object, from, to});
}
void __attribute__((thiscall)) Progress(void*, uint32_t)
{
    ++g_progress;
}
void NoteLoad()
{
    ++g_loadsNoted;
}

// A loading context whose loading object counts its +3Ch calls, behind context 8.
struct Loading {
    uint32_t loaderTable[16] = {};
    uint32_t loader = 0;
    uint32_t contextTable[4] = {};
    uint32_t context[2] = {};
    Flow flow;
    Loading()
    {
        loaderTable[0x3C / 4] = reinterpret_cast<uint32_t>(&Progress);
        loader = reinterpret_cast<uint32_t>(loaderTable);
        contextTable[2] = 0x4314A0;  // LoadingGameplayContext::OnUpdate
        context[0] = reinterpret_cast<uint32_t>(contextTable);
        context[1] = reinterpret_cast<uint32_t>(&loader);
        flow.contexts[8] = reinterpret_cast<uint32_t>(context);
        standin_loading_calls[0] = reinterpret_cast<void*>(&Switched);
        g_switches.clear();
        g_progress = 0;
    }
    // One frame's OnTimerDone: answers the context the flow is in afterwards.
    int32_t Frame(int32_t next)
    {
        flow.next = next;
        using OnTimerDone = void(__attribute__((thiscall)) *)(Flow*, uint32_t);
        reinterpret_cast<OnTimerDone>(0x432E00)(&flow, 16);
        return flow.current;
    }
};

void Install(bool on)
{
    hostmem::LoadIni(on ? "[debug]\nlog=1\n" : "[debug]\nlog=1\n[gameplay]\nloading_continue=0\n");
    SetLoadContLevelLoadNote(NoteLoad);
    ASSERT_TRUE(InstallLoadCont());
    ASSERT_EQ(hostmem::BytesAt(0x432E1C, 1)[0], 0xE9);
    ASSERT_EQ(hostmem::BytesAt(0x4314BD, 1)[0], 0xE8);
    EXPECT_EQ(hostmem::BytesAt(0x432E21, 5), Bytes(5, 0x90));
    EXPECT_EQ(hostmem::BytesAt(0x4314C2, 3), Bytes(3, 0x90));
}

TEST(LoadContFlow, ALoadedLevelWaitsInTheLoadingContextWithItsProgressCallLeftOut)
{
    Install(true);
    hostmem::LogCapture log;
    Loading l;
    EXPECT_EQ(l.Frame(8), 8) << "the level load begins";
    ASSERT_EQ(g_switches.size(), 1u);
    EXPECT_EQ(g_loadsNoted, 1);
    // The loading context's frames before the load is done: its progress asked each time.
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(g_progress, 2);
    // The load asks for the level: held, the frame goes on as one without a switch.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.Frame(9), 8) << i;
    EXPECT_EQ(g_switches.size(), 1u);
    EXPECT_EQ(g_progress, 2) << "the +3Ch call left out while holding";
    // Switched off: the next attempt goes, with the registers the host's switch path reads.
    SetLoadContEnabled(false);
    EXPECT_EQ(l.Frame(9), 9);
    ASSERT_EQ(g_switches.size(), 2u);
    EXPECT_EQ(g_switches[1].flow, reinterpret_cast<uint32_t>(&l.flow));
    EXPECT_EQ(g_switches[1].object, l.flow.contexts[8]) << "EAX kept: the current context's object";
    EXPECT_EQ(g_switches[1].from, 8);
    EXPECT_EQ(g_switches[1].to, 9) << "EDX kept";
    EXPECT_EQ(g_loadsNoted, 1) << "once per load";
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[loadcont] level loaded - holding the loading screen for a Continue press (prompt style "
                           "1)."));
    EXPECT_TRUE(HasLine(lines, "[loadcont] live toggle -> off"));
    EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont] level loaded"), 1u);
}

TEST(LoadContFlow, OnlyTheLoadingContextToALevelIsHeldAndEveryLoadIsTold)
{
    Install(false);
    EXPECT_FALSE(IsLoadContEnabled());
    Loading l;
    // Switched off: the load and the level go at once; the load's start is still told.
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(l.Frame(10), 10);
    EXPECT_EQ(g_loadsNoted, 1);
    SetLoadContEnabled(true);
    // From a level to another context, and from the loading context elsewhere: never held.
    EXPECT_EQ(l.Frame(2), 2);
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(g_loadsNoted, 2);
    EXPECT_EQ(l.Frame(3), 3);
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(g_loadsNoted, 3);
    EXPECT_EQ(l.Frame(10), 8) << "to context 10: held";
    EXPECT_EQ(g_switches.size(), 6u) << "2-8, 8-10, 10-2, 2-8, 8-3, 3-8";
}

TEST(LoadContFlow, ABonusWarpIsNeverHeldAndSaysSoOnce)
{
    Install(true);
    hostmem::LogCapture log;
    SetBonusReplayEnabled(true);
    ASSERT_TRUE(ChooseBonusReplay(2, "test"));
    Loading l;
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(l.Frame(9), 9) << "the warp's level starts at once";
    // The next load is not a warp.
    EXPECT_EQ(l.Frame(8), 8);
    EXPECT_EQ(l.Frame(9), 8);
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont] this load is a bonus mission warp - no Continue prompt."), 1u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[loadcont] level loaded"), 1u);
}

TEST(LoadContFlow, WithoutAPictureTheLevelStartsAtTheFirstAttemptPast2000Ms)
{
    Install(true);
    hostmem::LogCapture log;
    Loading l;
    EXPECT_EQ(l.Frame(8), 8);
    ASSERT_EQ(l.Frame(9), 8);
    const DWORD start = GetTickCount();
    DWORD lastHeld = start, went = 0;
    while (GetTickCount() - start < 10000) {
        const DWORD before = GetTickCount();
        if (l.Frame(9) == 9) {
            went = GetTickCount();
            break;
        }
        lastHeld = before;
        Sleep(10);
    }
    ASSERT_NE(went, 0u) << "still held 10 s in";
    // The hold began before `start`; the attempt that went began after it was 2000 ms old, and
    // no attempt begun before 2000 ms from its start let it go.
    EXPECT_GT(went - start, 2000u - 20u);
    EXPECT_LE(lastHeld - start, 2000u + 20u);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[loadcont] no prompt could be drawn (no Direct3D 9 EndScene - Dravik' Direct3D 9 hack off?) "
                           "- the level starts without waiting."));
}

}  // namespace
