// Voiced tutorial tips in-process, on the host's own code. This binary carries the host's
// layout: the tutorial manager's ProcessQueue with its site at 0x4685FA and its call of the tip
// screen (0x432D50), its HandleEvent (0x468020), the coordinator's HandleEvent (0x4D12E0) with
// its test for event 213 at 0x4D1477, and tutorialConvNames (0x64EAA0) with its count, which the
// tests fill as the game's start-up does. The tests stand where the stand-in's own side stands:
// they are told each tip screen, the queue's registers after it and each conversation played.
//
// Each test runs in a process of its own (the slot and the site, once taken, stay taken).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/dialogue.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/tutorial_voice_internal.h"
#include "gameplay/tutorial_wording.h"
#include "host_memory.h"
#include "standin/host/host.h"
#include "standin/host/tutorial.h"
#include "ui/options.h"
#include "text_bible_file.h"
#include "ui/options_core.h"
#include "win_harness.h"

namespace {

// The test's own table: the game's rows as the Part lists them, and its own key loop.
const char* const kNames[21] = {"camera", "bonus",   "start",   "drive",  "traffic", "gag",     "race",
                                "card",   "coin",    "reward",  "outcar", "break",   "broken",  "interior",
                                "unknown", "damaged", "Nub",    "wrench", "incar",   "unknown", "timetrial"};
const int kFlagged[7] = {2, 3, 9, 10, 11, 13, 18};

int32_t Key(const std::string& text)
{
    uint32_t h = 0;
    for (char c : text) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(c));
    return static_cast<int32_t>(h);
}

bool Flagged(int row)
{
    for (int f : kFlagged)
        if (f == row) return true;
    return false;
}

// The manager: +0x0C the first queued tip, +0x10 the end, +0x18 flags.
struct alignas(4) Manager {
    uint32_t words[3] = {};
    uint32_t* first = nullptr;
    uint32_t* end = nullptr;
    uint32_t spare = 0;
    uint8_t flags = 0;
    uint8_t pad[0x27] = {};
};

struct Coordinator {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
    uint8_t fields[0x7C] = {};
};

// What the host's code told the stand-in's side.
struct Screen {
    uint32_t cl, flagsThen, id;
};
struct Play {
    uint32_t row;
    int32_t key;
};
std::vector<Screen> g_screens;
std::vector<Play> g_plays;
std::vector<bool> g_regsKept;
uint32_t g_tipShown;

void __cdecl OnScreen(Manager* m, uint32_t cl, uint32_t id)
{
    g_tipShown = *m->first;
    g_screens.push_back({cl, m->flags, id});
}
void __cdecl OnQueueAfter(Manager* m, uint32_t edi, uint32_t ebx)
{
    g_regsKept.push_back(edi == reinterpret_cast<uint32_t>(&m->first) && ebx == g_tipShown);
}
void __cdecl OnPlay(uint32_t row, int32_t key)
{
    g_plays.push_back({row, key});
}

std::string IniPath()
{
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    return path;
}

std::string GamePath(const char* name)
{
    char path[MAX_PATH];
    BuildGamePath(path, sizeof path, name);
    return path;
}

std::string LogText()
{
    CloseLog();
    char path[MAX_PATH];
    BuildDataPath(path, sizeof path, "veltra.log");
    std::string text = harness::ReadFile(path);
    OpenLog(true);
    return text;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string IniValue(const char* section, const char* key)
{
    char buf[64];
    GetPrivateProfileStringA(section, key, "(absent)", buf, sizeof buf, IniPath().c_str());
    return buf;
}

// Each byte of `changes` changed alone (XOR `flip`) for one run of `install`, then put back
// before `check` looks at what the run left (the byte's address handed to it).
template <class Install, class Check>
void EachByteChangedAlone(std::initializer_list<uintptr_t> changes, uint8_t flip, Install install, Check check)
{
    for (uintptr_t at : changes) {
        const uint8_t kept = *reinterpret_cast<const uint8_t*>(at);
        const uint8_t other = static_cast<uint8_t>(kept ^ flip);
        hostmem::PutCode(at, &other, 1);
        install();
        hostmem::PutCode(at, &kept, 1);
        check(at);
    }
}

class TutorialVoice : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(reinterpret_cast<uint32_t>(host_TutorialManager_ProcessQueue) + 0x1A, 0x4685FAu);
        ASSERT_EQ(reinterpret_cast<uint32_t>(host_tutorialConvNames), 0x64EAA0u);
        ASSERT_EQ(reinterpret_cast<uint32_t>(&host_tutorialConvNamesCount), 0x64EB9Cu);
        ASSERT_EQ(reinterpret_cast<uint32_t>(&host_TutorialManager), 0x6C897Cu);
        for (int i = 0; i < 21; ++i) {
            host_tutorialConvNames[i].name = kNames[i];
            host_tutorialConvNames[i].flag = Flagged(i) ? 1 : 0;
            host_tutorialConvNames[i].key = Key(std::string(kNames[i]) + (Flagged(i) ? "xbx" : ""));
        }
        host_tutorialConvNamesCount = 21;
        manager.first = manager.end = queue;
        host_TutorialManager = &manager;
        standin_tutorial_calls[0] = reinterpret_cast<void*>(OnScreen);
        standin_tutorial_calls[1] = reinterpret_cast<void*>(OnQueueAfter);
        standin_tutorial_calls[2] = reinterpret_cast<void*>(OnPlay);
        Settings("");
    }
    void TearDown() override { FailQuorbellWriteAfterForTests(-1); }

    void Settings(const std::string& gameplay)
    {
        ASSERT_TRUE(harness::WriteFile(IniPath(), "[debug]\r\nlog=1\r\n[gameplay]\r\n" + gameplay));
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniPath().c_str());
        LoadSettings();
        OpenLog(true);
    }

    void Install()
    {
        InstallTutorialVoice();
        host_RaiseDialogEvent(&coordinator, 231, nullptr);  // the host's first line: the coordinator is captured
    }

    // One tip through the host's queue; answers the flag byte after it.
    uint8_t Tip(uint32_t tip)
    {
        *manager.end++ = tip;
        host_RunTutorialQueue();
        return manager.flags;
    }

    Manager manager;
    uint32_t queue[64] = {};
    Coordinator coordinator;
};

// Tip 2 under the Xbox style: the coordinator is asked for event 213 with the tip number, plays
// row 2's conversation by the key of ("start", "xbx"), the waiting bit stays set (Accept hidden)
// until the host's conversation end clears it; the screen sees the byte with the bit in CL, the
// queue its registers as they were.
TEST_F(TutorialVoice, ATipIsVoicedAndAcceptWaitsForTheLinesEnd)
{
    Install();
    ASSERT_TRUE(IsTutorialVoiceInstalled());
    const uint32_t before = standin_dialog_count;
    EXPECT_EQ(Tip(2) & 0x04, 0x04) << "Accept hidden while Kesh speaks";
    ASSERT_EQ(standin_dialog_count, before + 1);
    const uint32_t* call = &standin_dialog_seen[(before % 32) * 5];
    EXPECT_EQ(call[1], 213u);
    EXPECT_EQ(call[4], 2u) << "the parameter points at the tip number";
    EXPECT_EQ(call[3], 0u) << "EDX 0";
    ASSERT_EQ(g_plays.size(), 1u);
    EXPECT_EQ(g_plays[0].row, 2u);
    EXPECT_EQ(g_plays[0].key, Key("startxbx"));
    ASSERT_EQ(g_screens.size(), 1u);
    EXPECT_EQ(g_screens[0].cl, g_screens[0].flagsThen) << "CL the byte as the stub loaded it";
    EXPECT_EQ(g_screens[0].cl & 0x04, 0x04u);
    EXPECT_EQ(g_screens[0].id, 10u);
    ASSERT_EQ(g_regsKept.size(), 1u);
    EXPECT_TRUE(g_regsKept[0]);
    EXPECT_EQ(manager.first, queue + 1) << "the host took the tip off its queue";

    host_SendTutorialDone(&manager);
    EXPECT_EQ(manager.flags & 0x04, 0) << "the host's end of the line shows Accept";
    TutorialVoiceReleaseTip();
    ReportTutorialVoice();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[tutorialvoice] ARMED - Kesh voices tutorial tips as on consoles (Xbox wording)."), 1) << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] session: 1 tip(s) voiced, 1 finished before Accept showed, 0 showed Accept "
                         "while Kesh was still talking (tutorial_accept_delay 2.0 s), 0 skipped (no recording), 0 with "
                         "no dialogue system captured yet."),
              1)
        << log;
}

// Style 0 and tips without a recording: no event, the host clears the bit itself and the screen
// shows Accept at once. Before the host's first line no coordinator is there to ask.
TEST_F(TutorialVoice, TextOnlyTipsLeaveTheHostsOwnScreen)
{
    Settings("tutorial_voice=0\r\n");
    InstallTutorialVoice();
    ASSERT_TRUE(IsTutorialVoiceInstalled()) << "installed with the voice off";
    manager.flags = 0x04 | 0x01;
    const uint32_t before = standin_dialog_count;
    EXPECT_EQ(Tip(2), 0x01) << "style 0: the host's clear, its other bits kept";
    EXPECT_EQ(g_screens.back().cl, 0x01u);
    SetTutorialVoiceStyle(1);
    EXPECT_EQ(Tip(3) & 0x04, 0) << "no coordinator captured yet";
    host_RaiseDialogEvent(&coordinator, 231, nullptr);
    const uint32_t afterCapture = standin_dialog_count;
    for (uint32_t tip : {11u, 14u, 19u, 21u, 40u}) {
        manager.flags = 0x04;
        EXPECT_EQ(Tip(tip) & 0x04, 0) << tip;
    }
    EXPECT_EQ(standin_dialog_count, afterCapture) << "no event for a tip without a recording";
    EXPECT_EQ(afterCapture, before + 1) << "only the host's own line";
    EXPECT_TRUE(g_plays.empty());
    for (bool kept : g_regsKept) EXPECT_TRUE(kept);
    ReportTutorialVoice();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "0 tip(s) voiced, 0 finished before Accept showed, 0 showed Accept while Kesh was still "
                         "talking (tutorial_accept_delay 2.0 s), 5 skipped (no recording), 1 with no dialogue system "
                         "captured yet."),
              1)
        << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial voice: Xbox."), 1);
}

// Xbox to PS2 and back: the seven flagged keys are rewritten each time, at the next tip, with
// one line each; the tip between plays the PS2 key. The unflagged rows keep theirs.
TEST_F(TutorialVoice, AStyleChangeRewritesTheFlaggedKeysAtTheNextTip)
{
    Install();
    Tip(3);
    SetTutorialVoiceStyle(2);
    for (int i : kFlagged) EXPECT_EQ(host_tutorialConvNames[i].key, Key(std::string(kNames[i]) + "xbx")) << "not yet";
    Tip(3);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(host_tutorialConvNames[i].key, Key(std::string(kNames[i]) + (Flagged(i) ? "ps2" : ""))) << i;
    SetTutorialVoiceStyle(1);
    Tip(13);
    for (int i : kFlagged) EXPECT_EQ(host_tutorialConvNames[i].key, Key(std::string(kNames[i]) + "xbx")) << i;
    ASSERT_EQ(g_plays.size(), 3u);
    EXPECT_EQ(g_plays[0].key, Key("drivexbx"));
    EXPECT_EQ(g_plays[1].key, Key("driveps2"));
    EXPECT_EQ(g_plays[2].key, Key("interiorxbx"));
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial lines now use the PS2 recordings."), 1) << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial lines now use the Xbox recordings."), 1) << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial voice: PS2."), 1);
}

// A flagged key that is not the retail one: the line names it, the voice still plays, and no key
// is rewritten on a style change. Row 2's key 0 (the host has not filled its table yet): the
// check and the rewrite wait for a later tip.
TEST_F(TutorialVoice, KeysAreCheckedOnceTheHostHasFilledThem)
{
    host_tutorialConvNames[2].key = 0;
    Install();
    SetTutorialVoiceStyle(3);
    Tip(4);
    EXPECT_EQ(host_tutorialConvNames[3].key, Key("drivexbx")) << "row 2 still 0: nothing rewritten";
    EXPECT_EQ(Count(LogText(), "tutorial lines now use"), 0);
    host_tutorialConvNames[2].key = Key("startxbx");
    Tip(4);
    EXPECT_EQ(host_tutorialConvNames[3].key, Key("drivengc"));
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] tutorial lines now use the GameCube recordings."), 1);
}

TEST_F(TutorialVoice, AKeyNotRetailIsNamedAndTheVoiceStillPlays)
{
    host_tutorialConvNames[10].key = 0x1234;
    Install();
    SetTutorialVoiceStyle(2);
    Tip(10);
    Tip(2);
    ASSERT_EQ(g_plays.size(), 2u);
    EXPECT_EQ(g_plays[0].key, 0x1234);
    EXPECT_EQ(g_plays[1].key, Key("startxbx")) << "no rewrite after the mismatch";
    char expected[200];
    snprintf(expected, sizeof expected,
             "[tutorialvoice] tutorial key for 'outcar' is 00001234, expected %08lX - the key function does not match "
             "retail; wording stays Xbox.",
             static_cast<unsigned long>(static_cast<uint32_t>(Key("outcarxbx"))));
    const std::string log = LogText();
    EXPECT_EQ(Count(log, expected), 1) << log;
    EXPECT_EQ(Count(log, "tutorial lines now use"), 0);
}

// Each of the eight checks mismatched alone, and a read fault: its name in the line, the slot and
// the queue site as they came, not installed.
TEST_F(TutorialVoice, EachCheckMismatchedAloneLeavesTheHostAsItWas)
{
    const std::vector<uint8_t> site = hostmem::BytesAt(0x4685FA, 16);
    const uint8_t other = 0xCC;
    struct Case {
        const char* name;
        uintptr_t at;
        size_t bytes;  // a byte poked at `at`
        void (*change)();
        void (*undo)();
    };
    static const char* const kTwenty = "twenty";
    const Case cases[] = {
        {"ProcessQueue site", 0x4685FA + 5, 1, nullptr, nullptr},
        {"TutorialManager::HandleEvent (DONE id)", 0x468020 + 9, 1, nullptr, nullptr},
        {"DialogCoordinator vtable", 0, 0,
         [] {
             const uint32_t v = 0x4D12F0;
             hostmem::PutCode(0x609884, &v, 4);
         },
         [] {
             const uint32_t v = 0x4D12E0;
             hostmem::PutCode(0x609884, &v, 4);
         }},
        {"DialogCoordinator::HandleEvent", 0x4D12E0 + 10, 1, nullptr, nullptr},
        {"PLAY id compare", 0x4D1477 + 2, 1, nullptr, nullptr},
        {"table length reference", 0x4D1487, 1, nullptr, nullptr},
        {"table length", 0, 0, [] { host_tutorialConvNamesCount = 22; }, [] { host_tutorialConvNamesCount = 21; }},
        {"tutorialConvNames layout", 0, 0, [] { host_tutorialConvNames[20].name = kTwenty; },
         [] { host_tutorialConvNames[20].name = kNames[20]; }},
        {"tutorialConvNames layout", 0, 0, [] { host_tutorialConvNames[5].flag = 1; },
         [] { host_tutorialConvNames[5].flag = 0; }},
        {"a read fault while validating", 0, 0,
         [] { host_tutorialConvNames[7].name = reinterpret_cast<const char*>(0x10); },
         [] { host_tutorialConvNames[7].name = kNames[7]; }},
    };
    for (const Case& c : cases) {
        uint8_t kept = 0;
        if (c.bytes) {
            kept = *reinterpret_cast<const uint8_t*>(c.at);
            hostmem::PutCode(c.at, &other, 1);
        } else {
            c.change();
        }
        InstallTutorialVoice();
        const std::string log = LogText();
        EXPECT_EQ(Count(log, std::string("[tutorialvoice] ") + c.name +
                                 " does not match retail - NOT installed; tutorials stay text-only."),
                  1)
            << c.name;
        EXPECT_EQ(host_vt_DialogCoordinator[1], c.bytes || c.undo != cases[2].undo ? 0x4D12E0u : 0x4D12F0u) << c.name;
        if (c.bytes) hostmem::PutCode(c.at, &kept, 1);
        else c.undo();
        EXPECT_EQ(hostmem::BytesAt(0x4685FA, 16), site) << c.name;
        EXPECT_FALSE(IsTutorialVoiceInstalled()) << c.name;
        Settings("");  // a fresh log for the next case
    }
    InstallTutorialVoice();
    EXPECT_TRUE(IsTutorialVoiceInstalled()) << "with everything put back";
}

// The queue's write refused: the slot holds the retail HandleEvent again, not installed.
TEST_F(TutorialVoice, ARefusedQueueWritePutsTheSlotBack)
{
    FailSiteWriteForTests(3);  // the key map's and the HUD prompt's come first, the queue's third
    InstallTutorialVoice();
    FailSiteWriteForTests(0);
    EXPECT_EQ(host_vt_DialogCoordinator[1], 0x4D12E0u);
    EXPECT_FALSE(IsTutorialVoiceInstalled());
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] could not patch ProcessQueue ("), 1);
    EXPECT_EQ(hostmem::BytesAt(0x4685FA, 1)[0], 0x8A);
}

// A fault in the coordinator on event 213: the bit cleared, the live style 0 for the session and
// its line; the next tip is text only. The option snapshot keeps the player's style, so the
// write-back never saves tutorial_voice=0; a style the player sets is saved.
TEST_F(TutorialVoice, ACoordinatorFaultSwitchesTheVoiceOffForThisSessionOnly)
{
    Install();
    OptionSnapshot before;
    TakeOptionSnapshot(before);
    standin_tutorial_fault = 213;
    EXPECT_EQ(Tip(5) & 0x04, 0);
    EXPECT_EQ(GetTutorialVoiceStyle(), 0);
    standin_tutorial_fault = 0;
    const uint32_t count = standin_dialog_count;
    Tip(5);
    EXPECT_EQ(standin_dialog_count, count) << "no request after the fault";
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] DialogCoordinator::HandleEvent faulted on tip 5 - tutorial voice switched "
                               "off for this session."),
              1);
    auto keysWritten = [&](const OptionSnapshot& from) {
        OptionSnapshot now;
        TakeOptionSnapshot(now);
        std::vector<std::string> keys;
        WriteChangedOptions(
            from, now,
            [](const OptionKeyWrite& w, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(std::string(w.key) + "=" + w.text);
                return true;
            },
            &keys);
        return keys;
    };
    EXPECT_EQ(keysWritten(before), std::vector<std::string>{}) << "tutorial_voice not saved as 0";
    SetTutorialVoiceStyle(2);
    EXPECT_EQ(keysWritten(before), std::vector<std::string>{"tutorial_voice=2"});
}

// tutorial_accept_delay 2: Accept shows once the line has played 2 s, though it still plays; the
// poll counts it. Until then the poll leaves the bit as it is.
TEST_F(TutorialVoice, TheDelayShowsAcceptWhileTheLineStillPlays)
{
    Install();
    const DWORD asked = GetTickCount();
    Tip(6);
    ASSERT_EQ(manager.flags & 0x04, 0x04);
    DWORD released = 0;
    while (!released && GetTickCount() - asked < 20000) {
        const DWORD looked = GetTickCount();
        TutorialVoiceReleaseTip();
        if (!(manager.flags & 0x04)) released = looked;
        else Sleep(5);
    }
    ASSERT_NE(released, 0u);
    EXPECT_GE(released - asked, 2000u) << "not before the delay";
    ReportTutorialVoice();
    EXPECT_EQ(Count(LogText(), "1 tip(s) voiced, 0 finished before Accept showed, 1 showed Accept while Kesh was still "
                               "talking (tutorial_accept_delay 2.0 s)"),
              1);
}

// The pending tip is forgotten when the host's manager is another one.
TEST_F(TutorialVoice, AnotherManagerIsNotTouched)
{
    Settings("tutorial_accept_delay=0\r\n");
    Install();
    Tip(6);
    Manager other;
    host_TutorialManager = &other;
    TutorialVoiceReleaseTip();
    host_TutorialManager = &manager;
    TutorialVoiceReleaseTip();
    EXPECT_EQ(manager.flags & 0x04, 0x04) << "forgotten: the bit is the host's to clear";
}

// ---- the host's quorbell.ini
const char kQuorbell[] = "[Controls]\r\n#Controller0\r\ndisabletutorials=yes\r\nrumble=1\r\n#Controller1\r\n"
                         "disabletutorials=yes\r\n";
const char kSwitched[] = "[Controls]\r\n#Controller0\r\ndisabletutorials=no\r\nrumble=1\r\n#Controller1\r\n"
                         "disabletutorials=yes\r\n";

TEST_F(TutorialVoice, TheHostsTutorialsAreSwitchedOnOnce)
{
    ASSERT_TRUE(harness::WriteFile(GamePath("quorbell.ini"), kQuorbell));
    SwitchHostTutorialsOnce();
    EXPECT_EQ(harness::ReadFile(GamePath("quorbell.ini")), kSwitched);
    EXPECT_EQ(IniValue("gameplay", "tutorials_default_on"), "0");
    EXPECT_FALSE(harness::FileExists(GamePath("quorbell.ini.veltra-new")));
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] tutorials switched ON for player 1 (quorbell.ini disabletutorials=no). "
                               "One time only - after this the game's own setting is never touched again."),
              1);
    // The next start reads the key as 0: the player's file is never touched again.
    ASSERT_TRUE(harness::WriteFile(GamePath("quorbell.ini"), kQuorbell));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, IniPath().c_str());
    LoadSettings();
    InstallTutorialVoice();
    EXPECT_EQ(harness::ReadFile(GamePath("quorbell.ini")), kQuorbell);
}

// The write of the new file failing after N bytes: the player's file byte for byte, no file left
// beside it, the key still 1, the Part's line.
TEST_F(TutorialVoice, AFailedWriteKeepsThePlayersFile)
{
    const size_t size = strlen(kSwitched);  // what is written
    for (long n : {0L, 1L, 20L, static_cast<long>(size) - 1}) {
        ASSERT_TRUE(harness::WriteFile(GamePath("quorbell.ini"), kQuorbell));
        FailQuorbellWriteAfterForTests(n);
        SwitchHostTutorialsOnce();
        EXPECT_EQ(harness::ReadFile(GamePath("quorbell.ini")), kQuorbell) << n;
        EXPECT_FALSE(harness::FileExists(GamePath("quorbell.ini.veltra-new"))) << n;
        EXPECT_EQ(IniValue("gameplay", "tutorials_default_on"), "(absent)") << n;
        EXPECT_EQ(Count(LogText(), "[tutorialvoice] writing quorbell.ini failed (112)."), 1) << n;
        Settings("");
    }
}

// No quorbell.ini yet: its line, the key left; voice off at start: the file never read.
TEST_F(TutorialVoice, NoFileOrNoVoiceLeavesTheKey)
{
    SwitchHostTutorialsOnce();
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] no quorbell.ini yet - the game writes its defaults on first run; "
                               "tutorials will be switched on at the next launch."),
              1);
    EXPECT_EQ(IniValue("gameplay", "tutorials_default_on"), "(absent)");
    ASSERT_TRUE(harness::WriteFile(GamePath("quorbell.ini"), kQuorbell));
    Settings("tutorial_voice=0\r\n");
    InstallTutorialVoice();
    EXPECT_EQ(harness::ReadFile(GamePath("quorbell.ini")), kQuorbell);
    EXPECT_EQ(IniValue("gameplay", "tutorials_default_on"), "(absent)");
    EXPECT_TRUE(IsTutorialVoiceInstalled());
    // Already on, and a file whose first line is after #Controller1: the key goes to 0 all the same.
    for (const char* text : {"#Controller0\r\ndisabletutorials=no\r\n", "#Controller1\r\ndisabletutorials=yes\r\n"}) {
        ASSERT_TRUE(harness::WriteFile(GamePath("quorbell.ini"), text));
        Settings("");
        SwitchHostTutorialsOnce();
        EXPECT_EQ(harness::ReadFile(GamePath("quorbell.ini")), text);
        EXPECT_EQ(IniValue("gameplay", "tutorials_default_on"), "0") << text;
    }
}

// ---- the front end's key map
struct KeyMap {
    void* const* vtable;
};
struct FrontEnd {
    uint32_t words[2] = {};
    uint32_t mode = 1;
    uint32_t more[3] = {};
    KeyMap* pad;   // +0x18
    KeyMap* keys;  // +0x1C
};
static_assert(offsetof(FrontEnd, pad) == 0x18 && offsetof(FrontEnd, keys) == 0x1C);

struct Mapping {
    const void* map;
    uint32_t key, modifier, action;
    bool operator==(const Mapping& o) const
    {
        return map == o.map && key == o.key && modifier == o.modifier && action == o.action;
    }
};

// What one build of the key map gave the maps, in order.
std::vector<Mapping> Build(FrontEnd* frontEnd)
{
    const uint32_t from = standin_keymap_count;
    host_BuildFrontEndKeyMap(frontEnd);
    std::vector<Mapping> out;
    for (uint32_t i = from; i < standin_keymap_count; ++i) {
        const uint32_t* m = &standin_keymap_seen[(i % 32) * 4];
        out.push_back({reinterpret_cast<const void*>(m[0]), m[1], m[2], m[3]});
    }
    return out;
}

class FrontEndKeyMap : public TutorialVoice {
protected:
    void SetUp() override
    {
        TutorialVoice::SetUp();
        for (auto& slot : table) slot = nullptr;
        table[6] = host_KeyMap_Map;
        pad.vtable = table;
        keys.vtable = table;
        frontEnd.pad = &pad;
        frontEnd.keys = &keys;
    }
    void* table[8];
    KeyMap pad, keys;
    FrontEnd frontEnd;
};

// Pad X (32h) joins the pad's map as action 21h, Disable Tutorials, after the host's last
// mapping; the builder's caller gets ESI, EDI and EBX back; a mode above 3 still maps nothing.
TEST_F(FrontEndKeyMap, PadXDoesWhatF1Does)
{
    const std::vector<Mapping> retail = {{&keys, 0x3B, 0, 0x21}, {&pad, 0x31, 0, 0x1B}, {&pad, 0x20, 3, 0x1E}};
    EXPECT_EQ(Build(&frontEnd), retail);
    Install();
    std::vector<Mapping> patched = retail;
    patched.push_back({&pad, 0x32, 0, 0x21});
    EXPECT_EQ(Build(&frontEnd), patched);
    EXPECT_EQ(standin_keymap_regs[0], reinterpret_cast<uint32_t>(&frontEnd));
    EXPECT_EQ(standin_keymap_regs[1], 0x5EED0001u);
    EXPECT_EQ(standin_keymap_regs[2], 0x5EED0002u);
    frontEnd.mode = 4;
    EXPECT_TRUE(Build(&frontEnd).empty());
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] pad X mapped to the front end's F1 action (Disable Tutorials), as on "
                               "consoles."),
              1);
}

// Any one of the four ranges changed: its line, the host's code as it was (F1 only), and the voice
// installs all the same.
TEST_F(FrontEndKeyMap, AChangedRangeLeavesF1Only)
{
    const std::vector<uint8_t> last = hostmem::BytesAt(0x4388E8, 15);
    EachByteChangedAlone({0x438730 + 7, 0x4387EC + 10, 0x43886A + 6, 0x4388E8 + 14}, 0x01, InstallFrontEndKeyMapPatch,
                         [&](uintptr_t at) {
                             EXPECT_EQ(hostmem::BytesAt(0x4388E8, 15), last) << std::hex << at;
                             EXPECT_EQ(Count(LogText(), "[tutorialvoice] front-end key map does not match retail - pad "
                                                        "X does not disable tutorials (F1 still does)."),
                                       1)
                                 << std::hex << at;
                             Settings("");
                         });
    const uint8_t f2 = 0x3C;  // another build maps F2 there: code that still runs
    hostmem::PutCode(0x4387EC + 10, &f2, 1);
    Install();
    EXPECT_TRUE(IsTutorialVoiceInstalled());
    for (const Mapping& m : Build(&frontEnd)) EXPECT_NE(m.key, 0x32u);
}

// ---- the tip screen's wording
// The screen InitIntro reads: +0x98 its text box, +0x9C the tip.
struct TextBox {
    void* const* vtable;
};
struct IntroScreen {
    uint8_t head[0x98] = {};
    TextBox* box = nullptr;
    uint32_t tip = 0;
};
static_assert(offsetof(IntroScreen, box) == 0x98 && offsetof(IntroScreen, tip) == 0x9C);

std::u16string g_shownText;
bool g_introKept;
// The host's own text for each key, in the language the game runs in.
std::map<std::string, std::u16string> g_hostTexts;

__attribute__((thiscall)) void SetText(TextBox*, const uint16_t* text)
{
    g_shownText = text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"(null)";
}
void* g_boxTable[2] = {nullptr, reinterpret_cast<void*>(SetText)};
const uint16_t* __cdecl HostLookUp(const char* key)
{
    auto it = g_hostTexts.find(key);
    return it == g_hostTexts.end() ? nullptr : reinterpret_cast<const uint16_t*>(it->second.c_str());
}
void __cdecl FormatKey(char* buffer, const char* format, uint32_t number)
{
    snprintf(buffer, 32, format, number);
}
void __cdecl IntroKept(void* screen, uint32_t ebx, uint32_t ebp)
{
    g_introKept = screen && ebx == 0x5EED0003 && ebp == reinterpret_cast<uint32_t>(host_NoTipText);
}

void MakeFolders(const std::string& file)
{
    for (size_t at = file.find('\\', 3); at != std::string::npos; at = file.find('\\', at + 1))
        CreateDirectoryA(file.substr(0, at).c_str(), nullptr);
}

constexpr char kPcBible[] = "art\\frontend\\scrooby\\resource\\txtbible\\srr2.p3d";
constexpr char kConsoleBible[] = "art\\frontend\\scrooby2\\resource\\txtbible\\srr2.p3d";

bible::Language Lang(uint8_t code, std::vector<bible::Entry> entries, uint32_t modulus = 0x7FFFFFFF)
{
    bible::Language l;
    l.code = code;
    l.name = std::string(1, static_cast<char>(code));
    l.modulus = modulus;
    l.entries = std::move(entries);
    return l;
}

class TutorialWordingScreen : public TutorialVoice {
protected:
    void SetUp() override
    {
        TutorialVoice::SetUp();
        standin_tutorial_calls[3] = reinterpret_cast<void*>(HostLookUp);
        standin_tutorial_calls[4] = reinterpret_cast<void*>(FormatKey);
        standin_tutorial_calls[5] = reinterpret_cast<void*>(IntroKept);
        box.vtable = g_boxTable;
        screen.box = &box;
        // The PC bible: English, French, German. The game runs in French, but tip 4's text is
        // German's (a file the game mixes), and tip 9 it has no text for.
        const bible::Language pc[] = {
            Lang('E', {{"TUTORIAL_002", u"Press Space to jump"}, {"TUTORIAL_004", u"Careful"}}),
            Lang('F', {{"TUTORIAL_002", u"Espace pour sauter"}, {"TUTORIAL_003", u"Trois"},
                       {"TUTORIAL_004", u"Attention"}, {"TUTORIAL_005", u"Cinq"}}, 977),
            Lang('G', {{"TUTORIAL_004", u"Vorsicht"}}),
        };
        // The console bible: an early French of another build, English, then the French the
        // screen takes (the last of its code), with a PS2 variant of tip 2 and no tip 5.
        const bible::Language console[] = {
            Lang('F', {{"TUTORIAL_002", u"ancien"}}),
            Lang('E', {{"TUTORIAL_002", u"Press \u00A1 to jump"}}),
            Lang('F', {{"TUTORIAL_002", u"Appuie sur \u00A1 pour sauter"},
                       {"TUTORIAL_002_(PS2)", u"PS2 : \u00A1Salta"},
                       {"TUTORIAL_003", std::u16string(300, u'x')}},
                 13),
        };
        for (const auto& [name, languages] : {std::pair{kPcBible, std::vector<bible::Language>(pc, pc + 3)},
                                               std::pair{kConsoleBible, std::vector<bible::Language>(console, console + 3)}}) {
            MakeFolders(GamePath(name));
            ASSERT_TRUE(harness::WriteFile(GamePath(name), bible::File(languages)));
        }
        g_hostTexts = {{"TUTORIAL_002", u"Espace pour sauter"}, {"TUTORIAL_003", u"Trois"},
                       {"TUTORIAL_004", u"Vorsicht"}, {"TUTORIAL_005", u"Cinq"}};
    }

    std::u16string Shown(uint32_t tip)
    {
        g_shownText = u"(none)";
        g_introKept = false;
        screen.tip = tip;
        using InitIntro = void(__attribute__((thiscall)) *)(IntroScreen*);
        reinterpret_cast<InitIntro>(reinterpret_cast<void*>(host_GuiScreenTutorial_InitIntro))(&screen);
        EXPECT_TRUE(g_introKept) << "EBX and EBP through the wording site";
        return g_shownText;
    }

    TextBox box;
    IntroScreen screen;
};

// The console text of the language the PC text is in, the chosen console's variant, the jump
// icon where the mark stands before no letter, the cut to 255; style 0 and every doubt the
// host's own text; the exit report counts what the screen showed.
TEST_F(TutorialWordingScreen, TheTipShowsTheConsoleWordingOfItsLanguage)
{
    EXPECT_EQ(Shown(2), u"Espace pour sauter") << "before the install: the host's own";
    Install();
    const struct {
        int style;
        uint32_t tip;
        std::u16string shown;
    } cases[] = {
        {1, 2, u"Appuie sur \u00A3 pour sauter"},  // the last French, the mark before a blank
        {2, 2, u"PS2 : \u00A1Salta"},              // the PS2 variant, the mark before a letter
        {3, 2, u"Appuie sur \u00A3 pour sauter"},  // no GameCube variant
        {0, 2, u"Espace pour sauter"},             // text only: the host's
        {1, 4, u"Vorsicht"},                       // German: no console German
        {1, 5, u"Cinq"},                           // French, but no console text for it
        {1, 3, std::u16string(255, u'x')},          // 300 characters cut to 255
        {1, 9, u"?"},                              // the host has no text: its own
    };
    for (const auto& c : cases) {
        SetTutorialVoiceStyle(c.style);
        EXPECT_EQ(Shown(c.tip), c.shown) << "style " << c.style << " tip " << c.tip;
    }
    ReportTutorialVoice();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial text: console wording and the jump icon follow the chosen console."), 1)
        << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] text bibles read: PC 3 language(s), console 3."), 1) << log;
    EXPECT_EQ(Count(log, "[tutorialvoice] tutorial text: 4 tip(s) shown in console wording (1 with a PS2/GameCube "
                         "variant), 2 jump icon(s) restored, 2 left as the game's own (language not found)."),
              1)
        << log;
}

// No bibles: nothing found, every tip the host's own text, each counted as left.
TEST_F(TutorialWordingScreen, WithoutTheBiblesTheHostsTextStays)
{
    DeleteFileA(GamePath(kConsoleBible).c_str());
    Install();
    EXPECT_EQ(Shown(2), u"Espace pour sauter");
    ReportTutorialVoice();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[tutorialvoice] text bibles read: PC 3 language(s), console 0."), 1) << log;
    EXPECT_EQ(Count(log, "0 tip(s) shown in console wording (0 with a PS2/GameCube variant), 0 jump icon(s) restored, 1 "
                         "left as the game's own"),
              1)
        << log;
}

// Any one of the four ranges changed: its line, the site as it was, the host's text shown; the
// voice installs all the same. A refused write: its line.
TEST_F(TutorialWordingScreen, AChangedInitIntroKeepsTheRetailWording)
{
    const std::vector<uint8_t> site = hostmem::BytesAt(0x48E08B, 8);
    EachByteChangedAlone(
        {0x48E07E + 3, 0x48E092 + 1, 0x60E484 + 9, 0x48E064 + 1}, 0x01,
        [] { InstallTutorialWordingPatch(GetTutorialVoiceStyle); },
        [&](uintptr_t at) {
            EXPECT_EQ(hostmem::BytesAt(0x48E08B, 8), site) << std::hex << at;
            EXPECT_EQ(Count(LogText(), "[tutorialvoice] CGuiScreenTutorial::InitIntro does not match retail - console "
                                       "wording and the jump icon stay as retail PC (the voice is unaffected)."),
                      1)
                << std::hex << at;
            Settings("");
        });
    FailSiteWriteForTests(1);
    InstallTutorialWordingPatch(GetTutorialVoiceStyle);
    FailSiteWriteForTests(0);
    EXPECT_EQ(hostmem::BytesAt(0x48E08B, 8), site);
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] could not patch InitIntro ("), 1);
    const uint8_t other = 0x90;
    hostmem::PutCode(0x48E07E, &other, 1);
    Install();
    EXPECT_TRUE(IsTutorialVoiceInstalled());
    EXPECT_EQ(hostmem::BytesAt(0x48E08B, 8), site);
}

// ---- the HUD's action prompt: each of its ranges changed alone leaves the prompt's site and
// its pulse as they were, with its line; the voice installs all the same.
TEST_F(TutorialVoice, AChangedHudPromptLeavesThePcText)
{
    const std::vector<uint8_t> site = hostmem::BytesAt(0x47FCD8, 6);
    const std::vector<uint8_t> pulse = hostmem::BytesAt(0x481439, 17);
    EachByteChangedAlone({0x47FCC2 + 20, 0x47FCB2 + 1, 0x481439 + 16, 0x60EEAC + 6, 0x60EE98 + 7, 0x48DD5D, 0x48DD5F},
                         0x02, InstallHudPromptPatch, [&](uintptr_t at) {
                             EXPECT_EQ(hostmem::BytesAt(0x47FCD8, 6), site) << std::hex << at;
                             EXPECT_EQ(hostmem::BytesAt(0x481439, 17), pulse) << std::hex << at;
                             const std::string log = LogText();
                             EXPECT_EQ(Count(log, "[tutorialvoice] HUD action prompt code does not match retail - the "
                                                  "PC \"Press Action\" text stays."),
                                       1)
                                 << std::hex << at;
                             EXPECT_EQ(Count(log, "[tutorialvoice] HUD action prompt: the console button sprite"), 0);
                             Settings("");
                         });
    FailSiteWriteForTests(1);
    InstallHudPromptPatch();
    FailSiteWriteForTests(0);
    EXPECT_EQ(hostmem::BytesAt(0x47FCD8, 6), site);
    const uint8_t other = 0x90;
    hostmem::PutCode(0x47FCB2, &other, 1);
    Install();
    EXPECT_TRUE(IsTutorialVoiceInstalled());
    EXPECT_EQ(hostmem::BytesAt(0x47FCD8, 6), site);
    EXPECT_EQ(Count(LogText(), "[tutorialvoice] could not patch the HUD action prompt ("), 1);
}

}  // namespace
