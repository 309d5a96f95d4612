// The service thread itself (ServiceThreadMain, as the DLL starts it) with the notices, on the
// picture display: the update notice it shows over the game window once the host's front end
// has held 1.5 s, and the short pass while a notice box is up, in which no key acts, and after
// which a key still held as the box closed does not act either. The binary carries the host's
// layout, so the host's GameFlow pointer is its own.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "app/service.h"
#include "core/log.h"
#include "notice_bed.h"
#include "ui/notices.h"
#include "ui/update.h"
#include "win_harness.h"

extern "C" uint32_t host_GameFlow;

namespace {

struct GameFlow {
    uint32_t vtable, unused, state;
};
GameFlow g_flow;

void StartServiceThread()
{
    HANDLE t = CreateThread(nullptr, 0, ServiceThreadMain, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    CloseHandle(t);  // it never ends; the process's exit takes it
}

TEST(ServiceThread, ShowsTheUpdateNoticeOverTheGameWindowOnceTheFrontEndHeldOneAndAHalfSeconds)
{
    const std::string temp = bed::Beside("tmp\\");
    CreateDirectoryA(temp.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", temp.c_str());
    SetEnvironmentVariableA("TEMP", temp.c_str());
    bed::UseIni("[debug]\nlog=1\n");
    OpenLog(true);
    ASSERT_TRUE(CopyFileA((harness::BinDir() + "Veltra Updater.exe").c_str(), bed::Beside("Veltra Updater.exe").c_str(),
                          FALSE));
    ASSERT_TRUE(harness::WriteFile(bed::Beside("updater_scenario.txt"), "write=status=newer\nwrite=version=1.3.0\n"));
    g_flow.state = 1;
    host_GameFlow = reinterpret_cast<uint32_t>(&g_flow);
    bed::GameWindow game(100, 60, 1200, 1080);
    ASSERT_TRUE(game.Painted());
    const RECT g = game.Rect();

    StartBackgroundUpdateCheck();  // as the remembered start-up choice does
    StartServiceThread();
    ASSERT_TRUE(bed::WaitFor([] { return harness::ReadFile(bed::Beside("updater_record.txt")).find("\nend") != std::string::npos; },
                             15000, 10));
    EXPECT_FALSE(bed::Shown(kToastClass)) << "not before the front end";

    g_flow.state = 2;
    const uint64_t frontEnd = bed::Now();
    const RECT corner{g.right - 700, g.top, g.right, g.top + 200};
    bed::Shot shot;
    RECT panel{};
    ASSERT_TRUE(bed::WaitFor(
        [&] {
            shot = bed::Grab(corner);
            panel = bed::Unlike(shot);
            return !bed::Empty(panel) && bed::Red(shot.At(panel.left + 17, (panel.top + panel.bottom) / 2)) >= 233;
        },
        5000))
        << "no toast at full opacity";
    const uint64_t shown = bed::Now();
    EXPECT_GE(shown - frontEnd, 1500u) << "the front end holds 1.5 s first";
    EXPECT_LE(shown - frontEnd, 1500u + 160 + 700);
    EXPECT_EQ(panel.right, g.right - 24) << bed::Describe(panel);
    EXPECT_EQ(panel.top, g.top + 24) << bed::Describe(panel);
    // The title and the version text as their colours' rows, the text's the lower.
    int titleRow = -1, textRow = -1;
    for (int y = panel.top + 4; y < panel.bottom - 4; ++y)
        for (int x = panel.left + 28; x < panel.right - 4; ++x) {
            if (titleRow < 0 && bed::Near(shot.At(x, y), 255, 255, 255, 6)) titleRow = y;
            if (bed::Near(shot.At(x, y), 169, 180, 199, 8)) textRow = y;
        }
    EXPECT_GE(titleRow, 0);
    EXPECT_GT(textRow, titleRow);
    EXPECT_EQ(bed::LogCount(
                  "[update] version 1.3.0 is available - notice shown on the main menu (the start-up prompt was skipped)."),
              1);
    host_GameFlow = 0;
}

constexpr int kDumpKey = 0x97;  // a code no keyboard layout assigns

int DumpLines()
{
    return bed::LogCount("HOTKEY dump: mode=");
}

// Until the thread has ended three more passes: a key held meanwhile was read as held.
void HoldThreePasses()
{
    const uint32_t from = ServicePassesDone();
    ASSERT_TRUE(bed::WaitFor([&] { return ServicePassesDone() - from >= 3; }, 15000)) << "the service thread stopped";
}
// A press held across three of the thread's passes.
void Tap(int vk)
{
    bed::Key(vk, true);
    HoldThreePasses();
    bed::Key(vk, false);
}
// A press held until the thread has acted on it, however late a busy machine lets it look.
bool PressUntilDumped(int lines)
{
    bed::Key(kDumpKey, true);
    const bool acted = bed::WaitFor([&] { return DumpLines() >= lines; }, 15000);
    bed::Key(kDumpKey, false);
    return acted && DumpLines() == lines;
}

TEST(ServiceThread, NoKeyActsWhileANoticeIsUpNorOneStillHeldAsItCloses)
{
    bed::UseIni("[debug]\nlog=1\nhotkey_dump=151\n");
    OpenLog(true);
    bed::ParkPointer();
    bed::UseStandinPad();
    bed::GameWindow game(200, 100, 1200, 900);
    ASSERT_TRUE(game.Painted());
    StartServiceThread();
    ASSERT_TRUE(PressUntilDumped(1)) << "the dump key acts";
    HoldThreePasses();  // up for three passes before the box comes

    // (When the test bed lets go of the held key on its own, the attempt proves nothing about
    // it and is made again.)
    bool held = false;
    for (int attempt = 0; attempt < 4 && !held; ++attempt) {
        if (attempt) printf("attempt %d: the test bed let go of the key\n", attempt);
        ShowNotice("Autosave Unavailable", "All 8 save slots are in use");
        ASSERT_TRUE(bed::WaitFor([] { return bed::Shown(kNoticeClass); }, 15000));
        const uint64_t shown = bed::Now();
        Tap(kDumpKey);
        // Held down while the pad's A closes the box (past its first 250 ms and a pass with
        // nothing pressed), and for three passes after: had it counted as a press when the box
        // closed, it would have acted by the time it is let go.
        bed::Key(kDumpKey, true);
        ASSERT_TRUE(bed::WaitFor([&] { return bed::Now() >= shown + 250 + 3 * 30; }, 2000));
        const auto closed = [] { return !IsNoticeUp() && !bed::Shown(kNoticeClass); };
        bed::PadHolds("A");
        bool gone = bed::WaitFor(closed, 5000);
        // A box whose first pass a loaded machine held back until after A went down takes A for
        // a button held since before it opened, which must be let go first (a rule of its own,
        // NoticeBox.AKeyHeldSinceBeforeItOpenedNeedsLettingGoFirst): A is let go for three passes
        // and pressed again, at most three times; a box that A never closes still fails.
        for (int again = 1; !gone && again <= 3; ++again) {
            printf("A pressed again (%d): the box had not taken the first press\n", again);
            bed::PadHolds("");
            HoldThreePasses();
            bed::PadHolds("A");
            gone = bed::WaitFor(closed, 15000);
        }
        ASSERT_TRUE(gone) << "A closes it";
        bed::PadHolds("");
        HoldThreePasses();
        held = bed::KeyHeld(kDumpKey);
        bed::Key(kDumpKey, false);
        EXPECT_EQ(DumpLines(), 1) << "neither the press under the box nor the key held as it closed acted";
        HoldThreePasses();  // up for three passes
    }
    ASSERT_TRUE(held) << "the test bed let go of the key every time";

    EXPECT_TRUE(PressUntilDumped(2)) << "a fresh press acts again";
}

}  // namespace
