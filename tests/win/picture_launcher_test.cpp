// The launcher window as the player sees it and answers it, on the picture display: the stand-in
// host with the real binkw32.dll asks at its start-up call, and the test drives the window with
// real keys, clicks, pointer moves and drags (and the stand-in pad) and reads the screen by the
// pictures' flat colours. What the window answered is read back from the host: its record,
// veltra.log and veltra.ini. Wine here is at 96 DPI, so the window is 660 x 528.
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "notice_bed.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

using bed::Grab;
using bed::Shot;

constexpr char kClass[] = "VeltraLaunchPrompt";
constexpr double kScale = 0.5;

// The pictures' flat colours (tools/launcher_art.py).
struct Colour {
    int r, g, b;
};
constexpr Colour kBackground{28, 32, 40};
constexpr Colour kCard{44, 50, 62};
constexpr Colour kLit{38, 92, 170};
constexpr Colour kTick{120, 170, 240};
constexpr Colour kCloseHover{200, 50, 50};
constexpr Colour kBanner{240, 190, 90};

// Plain-coloured design points of each part: right of the cards' words, the tick's corner,
// the close box's corner, the banner's left end.
constexpr POINT kFirstCardSpot{1200, 530};
constexpr POINT kSecondCardSpot{1200, 722};
constexpr POINT kTickSpot{64, 934};
constexpr POINT kCloseSpot{1252, 24};
constexpr POINT kBannerSpot{30, 1000};

constexpr char kInstalled[] = "--wait \"log:Mode B WPM::Update detour installed\"";
// The stand-in updater's answer: a newer version.
constexpr char kNewer[] = "write=status=newer\nwrite=version=1.3.0\n";

// The host, run on a thread of its own while the test answers its launcher.
class Host {
public:
    Host(const harness::GameDir& dir, const std::string& args, const std::string& program = "")
        : thread_([this, &dir, args, program] {
              result_ = program.empty() ? dir.RunHost(args, 60000) : dir.RunProgram(program, args, 60000);
          })
    {
    }
    ~Host()
    {
        if (thread_.joinable()) thread_.join();
    }
    harness::RunResult Wait()
    {
        thread_.join();
        return result_;
    }

private:
    harness::RunResult result_;
    std::thread thread_;
};

HWND Launcher()
{
    HWND w = FindWindowA(kClass, nullptr);
    return w && IsWindowVisible(w) ? w : nullptr;
}

bool LauncherShows(unsigned deadlineMs = 20000)
{
    return bed::WaitFor([] { return Launcher() != nullptr; }, deadlineMs, 10);
}

bool LauncherGone(unsigned deadlineMs = 20000)
{
    return bed::WaitFor([] { return FindWindowA(kClass, nullptr) == nullptr; }, deadlineMs, 10);
}

RECT LauncherRect()
{
    RECT r{};
    if (HWND w = Launcher()) GetWindowRect(w, &r);
    return r;
}

POINT ToScreen(const RECT& window, POINT design)
{
    return {window.left + static_cast<LONG>(design.x * kScale), window.top + static_cast<LONG>(design.y * kScale)};
}

bool ShowsAt(const RECT& window, POINT design, Colour c)
{
    const POINT p = ToScreen(window, design);
    const Shot shot = Grab({p.x, p.y, p.x + 1, p.y + 1});
    return !shot.px.empty() && bed::Near(shot.px[0], c.r, c.g, c.b, 8);
}

// Until the screen shows the colour at the design point of the launcher.
bool Becomes(POINT design, Colour c, unsigned deadlineMs = 15000)
{
    return bed::WaitFor([&] { return ShowsAt(LauncherRect(), design, c); }, deadlineMs, 10);
}

void Press(int vk)
{
    bed::Key(vk, true);
    bed::Key(vk, false);
}

// A mouse input at a point of the screen, with `flags` beside the absolute move to it.
INPUT MouseAt(POINT screen, DWORD flags)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    return in;
}

void MoveTo(POINT screen)
{
    INPUT in = MouseAt(screen, 0);
    SendInput(1, &in, sizeof in);
}

void Button(bool down)
{
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

// The press and the release each carry the point they are at: a move sent on its own and then
// a button could have the button come where the pointer was before, should the display's report
// of an earlier move reach Wine's server between them (a loaded machine's late X events).
void ClickDesign(POINT design)
{
    const POINT p = ToScreen(LauncherRect(), design);
    MoveTo(p);
    INPUT in[2] = {MouseAt(p, MOUSEEVENTF_LEFTDOWN), MouseAt(p, MOUSEEVENTF_LEFTUP)};
    SendInput(2, in, sizeof in[0]);
}

// One timer tick of the launcher, run now: its pad read and its update poll.
void Tick()
{
    if (HWND w = FindWindowA(kClass, nullptr)) SendMessageTimeoutA(w, WM_TIMER, 1, 0, SMTO_NORMAL, 5000, nullptr);
}

std::string IniValue(const harness::GameDir& dir, const char* section, const char* key)
{
    char value[64] = "";
    GetPrivateProfileStringA(section, key, "", value, sizeof value, dir.File("veltra.ini").c_str());
    return value;
}

bool LogHas(const harness::GameDir& dir, const std::string& line)
{
    for (const auto& l : rec::LogTexts(dir.Read("veltra.log")))
        if (l == line) return true;
    return false;
}

bool LogHasPrefix(const harness::GameDir& dir, const std::string& prefix)
{
    for (const auto& l : rec::LogTexts(dir.Read("veltra.log")))
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

class LauncherWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // Parked before any window is made: a window mapped under the pointer takes the X focus.
        bed::ParkPointer();
        ASSERT_TRUE(LauncherGone(5000)) << "a launcher left over";
    }
    void Settings(const std::string& more = "") { ASSERT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + more)); }
    void EndsChoosing(Host& host, bool extension)
    {
        const auto run = host.Wait();
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        const auto events = rec::Parse(dir.HostRecord());
        EXPECT_TRUE(rec::First(events, "end")) << "the host did not play its frames";
        if (extension) {
            EXPECT_TRUE(LogHasPrefix(dir, "[launch] after the prompt the game was held ")) << dir.Read("veltra.log");
        } else {
            EXPECT_FALSE(LogHasPrefix(dir, "[hooks]"));
            EXPECT_EQ(IniValue(dir, "art", "master_off"), "1");
        }
    }
    void EndsWithoutAWindow(Host& host)
    {
        const auto run = host.Wait();
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        const auto events = rec::Parse(dir.HostRecord());
        EXPECT_FALSE(rec::First(events, "window")) << "the host went on to open its window";
        EXPECT_FALSE(rec::First(events, "getversion")) << "the host's call returned";
        EXPECT_EQ(IniValue(dir, "launch", "startup"), "") << "quitting remembers nothing";
    }
    void InstallUpdater(const std::string& scenario)
    {
        ASSERT_TRUE(dir.CopyIn("Veltra Updater.exe"));
        ASSERT_TRUE(dir.Write("updater_scenario.txt", scenario));
    }
    // The updater's runs: hidden ones (the check) or shown ones.
    int UpdaterRuns(bool hidden) const
    {
        int n = 0;
        for (const auto& l : rec::Lines(dir.Read("updater_record.txt")))
            n += l.rfind("run pid=", 0) == 0 && l.find(hidden ? " hidden=1" : " hidden=0") != std::string::npos;
        return n;
    }
    // Until the updater has been started for the player to see, in the foreground.
    bool UpdaterShown()
    {
        return bed::WaitFor([&] { return UpdaterRuns(false) == 1; }, 15000, 10);
    }
    // Until the check's updater process has ended, then one tick for the launcher to see it.
    bool CheckConcluded()
    {
        unsigned long pid = 0;
        if (!bed::WaitFor(
                [&] {
                    for (const auto& l : rec::Lines(dir.Read("updater_record.txt")))
                        if (sscanf(l.c_str(), "run pid=%lu", &pid) == 1) return true;
                    return false;
                },
                15000, 10))
            return false;
        HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (p) {
            const bool ended = WaitForSingleObject(p, 15000) == WAIT_OBJECT_0;
            CloseHandle(p);
            if (!ended) return false;
        }
        Tick();
        return true;
    }

    harness::GameDir dir;
};

TEST_F(LauncherWindow, AskShowsItCentredWithTheFirstCardLitAndEnterChoosesTheExtension)
{
    Settings();
    Host host(dir, std::string("--frames 3 ") + kInstalled);
    ASSERT_TRUE(LauncherShows());
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const RECT r = LauncherRect();
    EXPECT_EQ(r.right - r.left, 660);
    EXPECT_EQ(r.bottom - r.top, 528);
    EXPECT_EQ(r.left, work.left + (work.right - work.left - 660) / 2);
    EXPECT_EQ(r.top, work.top + (work.bottom - work.top - 528) / 2);
    char title[64] = "";
    GetWindowTextA(Launcher(), title, sizeof title);
    EXPECT_STREQ(title, "The Quorbell: Skarrow");
    ASSERT_TRUE(Becomes(kFirstCardSpot, kLit)) << "the first card is not lit";
    EXPECT_TRUE(ShowsAt(r, kSecondCardSpot, kCard));
    EXPECT_TRUE(ShowsAt(r, kTickSpot, kBackground)) << "remember starts off";
    EXPECT_TRUE(ShowsAt(r, kCloseSpot, kBackground));
    EXPECT_FALSE(ShowsAt(r, kBannerSpot, kBanner));
    Press(VK_RETURN);
    EndsChoosing(host, true);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt: Veltra."));
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "");
    // the host opened its window only after its call returned
    const auto events = rec::Parse(dir.HostRecord());
    long call = -1, window = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].tag == "getversion" && call < 0) call = static_cast<long>(i);
        if (events[i].tag == "window" && window < 0) window = static_cast<long>(i);
    }
    ASSERT_GE(call, 0);
    EXPECT_GT(window, call);
}

// After the prompt the host waits for every early install, the Direct3D set-up of both APIs
// among them and in the install's order (Direct3D 9's first), before it goes on; the hold's
// trace line follows the held line.
TEST_F(LauncherWindow, AfterThePromptBothAPIsAreSetUpBeforeTheGameGoesOn)
{
    Settings();
    Host host(dir, std::string("--frames 3 ") + kInstalled);
    ASSERT_TRUE(LauncherShows());
    ASSERT_TRUE(Becomes(kFirstCardSpot, kLit)) << "the first card is not lit";
    Press(VK_RETURN);
    EndsChoosing(host, true);
    const auto lines = rec::LogTexts(dir.Read("veltra.log"));
    const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    const long held = at("[launch] after the prompt the game was held ");
    ASSERT_GE(held, 0);
    const long nineEarly = at("[gfx] d3d9 CreateDevice(early) code hook installed at d3d9.dll+");
    const long eightEarly = at("[gfx] d3d8 CreateDevice(early) ");
    const long nineHarvest = at("[gfx] d3d9 hooked swvp vtable d3d9.dll+");
    const long eightHarvest = at("[gfx] d3d8 hooked swvp vtable d3d8.dll+");
    for (long line : {nineEarly, eightEarly, nineHarvest, eightHarvest}) {
        ASSERT_GE(line, 0);
        EXPECT_LT(line, held);
    }
    EXPECT_LT(nineEarly, eightEarly);
    EXPECT_LT(nineHarvest, eightHarvest);
    EXPECT_EQ(at("[launch] start-up trace: the early installs took "), held + 1);
}

TEST_F(LauncherWindow, DownSpaceEnterChoosesTheGameAsShippedAndTheNextStartAsksNothing)
{
    Settings();
    {
        Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"");
        ASSERT_TRUE(LauncherShows());
        ASSERT_TRUE(Becomes(kFirstCardSpot, kLit));
        Press(VK_DOWN);
        ASSERT_TRUE(Becomes(kSecondCardSpot, kLit)) << "Down did not light the second card";
        EXPECT_TRUE(ShowsAt(LauncherRect(), kFirstCardSpot, kCard));
        Press(VK_SPACE);
        ASSERT_TRUE(Becomes(kTickSpot, kTick)) << "Space did not tick remember";
        Press(VK_RETURN);
        EndsChoosing(host, false);
    }
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt, remembered: the original game - nothing installed this session."));
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "vanilla");
    // the next start: nothing to answer, the game as shipped at once
    auto run = dir.RunHost("--frames 3 --wait \"log:[launch] remembered\"", 30000);
    EXPECT_FALSE(run.timedOut) << "the next start asked again";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(
        LogHas(dir, "[launch] remembered choice ([launch] startup = vanilla): the original game - nothing installed this session."));
}

TEST_F(LauncherWindow, ThePointerLightsTheCardsAndTheCloseBoxAndAClickAnswers)
{
    Settings();
    Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"");
    ASSERT_TRUE(LauncherShows());
    const RECT r = LauncherRect();
    MoveTo(ToScreen(r, {600, 780}));
    ASSERT_TRUE(Becomes(kSecondCardSpot, kLit)) << "hovering the second card";
    EXPECT_TRUE(ShowsAt(r, kFirstCardSpot, kCard));
    MoveTo(ToScreen(r, {1274, 46}));
    ASSERT_TRUE(Becomes(kCloseSpot, kCloseHover)) << "no hover image on the close box";
    MoveTo(ToScreen(r, {600, 960}));
    ASSERT_TRUE(Becomes(kCloseSpot, kBackground)) << "the hover image stayed";
    ClickDesign({200, 920});
    ASSERT_TRUE(Becomes(kTickSpot, kTick)) << "a click on remember did not tick it";
    ClickDesign({200, 600});
    EndsChoosing(host, true);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt, remembered: Veltra."));
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "mod");
    EXPECT_NE(IniValue(dir, "art", "master_off"), "1");
}

TEST_F(LauncherWindow, EscEndsTheHostBeforeItOpensAWindow)
{
    Settings();
    Host host(dir, "--frames 3");
    ASSERT_TRUE(LauncherShows());
    Press(VK_SPACE);
    ASSERT_TRUE(Becomes(kTickSpot, kTick));
    Press(VK_ESCAPE);
    EndsWithoutAWindow(host);
}

TEST_F(LauncherWindow, TheCloseBoxEndsTheHostBeforeItOpensAWindow)
{
    Settings();
    Host host(dir, "--frames 3");
    ASSERT_TRUE(LauncherShows());
    ClickDesign({1274, 46});
    EndsWithoutAWindow(host);
}

TEST_F(LauncherWindow, ADragAboveTheCardsMovesItAndOneOnThemDoesNot)
{
    Settings();
    Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"");
    ASSERT_TRUE(LauncherShows());
    ASSERT_TRUE(Becomes(kFirstCardSpot, kLit));
    const RECT before = LauncherRect();
    const auto at = [&](int dx, int dy) {
        return [&before, dx, dy] {
            const RECT now = LauncherRect();
            return now.left == before.left + dx && now.top == before.top + dy;
        };
    };
    // The press starts the system's move loop on the launcher's thread, which the thread's GUI
    // state shows (its move-size window); each step of the drag then waits for the window to
    // follow before the next: five moves and the release sent at once reach a loaded Wine's move
    // loop with the release before the last move (the window then stood at the fourth step).
    auto drag = [&](POINT design, int dx, int dy) {
        const POINT from = ToScreen(LauncherRect(), design);
        const DWORD thread = GetWindowThreadProcessId(Launcher(), nullptr);
        const auto inMoveLoop = [&] {
            GUITHREADINFO gui{sizeof gui};
            return GetGUIThreadInfo(thread, &gui) && (gui.flags & GUI_INMOVESIZE) && gui.hwndMoveSize == Launcher();
        };
        // The pointer events the launcher's X window reports reach the pointer late on a loaded
        // machine: one from before the move (the window's mapping under the pointer) can put
        // the pointer back where it stood, and the press then lands there, on a card, where it
        // starts no move loop. So the press waits until the launcher's thread has taken in what
        // was pending with the pointer still at the start; and a press that started no move loop
        // is let go (over the band, so it picks nothing) and made again, at most three times:
        // a launcher whose band does not drag fails all three.
        POINT last{};
        bool started = false;
        for (int press = 0; press < 3 && !started; ++press) {
            ASSERT_TRUE(bed::WaitFor(
                [&] {
                    MoveTo(from);
                    SendMessageTimeoutA(Launcher(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
                    return GetCursorPos(&last) && last.x == from.x && last.y == from.y;
                },
                15000, 10))
                << "the pointer never stood at the drag's start: at " << last.x << "," << last.y;
            Button(true);
            started = bed::WaitFor(inMoveLoop, 10000, 10);
            GetCursorPos(&last);
            if (!started) Button(false);
        }
        ASSERT_TRUE(started) << "three presses at " << from.x << "," << from.y
                             << " started no move loop; the pointer then stood at " << last.x << "," << last.y;
        for (int i = 1; i <= 5; ++i) {
            MoveTo({from.x + dx * i / 5, from.y + dy * i / 5});
            ASSERT_TRUE(bed::WaitFor(at(dx * i / 5, dy * i / 5), 15000, 10))
                << "step " << i << ": at " << bed::Describe(LauncherRect()) << " from " << bed::Describe(before);
        }
        Button(false);
    };
    // design y 370: just above the band's edge
    drag({660, 370}, 60, 40);
    if (HasFatalFailure()) {
        Button(false);
        return;
    }
    ASSERT_TRUE(bed::WaitFor(at(60, 40), 15000, 10))
        << "moved to " << bed::Describe(LauncherRect()) << " from " << bed::Describe(before);
    EXPECT_EQ(LauncherRect().right - LauncherRect().left, 660);
    Press(VK_RETURN);
    EndsChoosing(host, true);
}

// A newer version from the stand-in updater brings the banner with its words; U, a click on it
// or the pad's Back then runs the updater for the player to see, and the game ends unstarted.
enum class UpdateBy { KeyU, Click, PadBack };

class LauncherUpdate : public LauncherWindow, public testing::WithParamInterface<UpdateBy> {};

TEST_P(LauncherUpdate, TheBannerShowsItsWordsAndStartsTheUpdater)
{
    if (GetParam() == UpdateBy::PadBack) {
        ASSERT_TRUE(dir.CopyIn("xinput1_4.dll"));
    }
    Settings();
    InstallUpdater(kNewer);
    Host host(dir, "--frames 3");
    ASSERT_TRUE(LauncherShows());
    ASSERT_TRUE(CheckConcluded());
    ASSERT_TRUE(Becomes(kBannerSpot, kBanner)) << "no banner";
    // the words, in the banner's dark text colour, centred both ways in the text's rectangle
    const RECT r = LauncherRect();
    const POINT a = ToScreen(r, {64, 980}), b = ToScreen(r, {64 + 1232, 980 + 72});
    const Shot shot = Grab({a.x + 3, a.y + 3, b.x - 3, b.y - 3});
    ASSERT_GE(bed::RowsOf(shot, shot.rect, 0x1C, 0x12, 0x0A, 40).first, 0) << "no words on the banner";
    const RECT ink = bed::Unlike(shot, RGB(kBanner.r, kBanner.g, kBanner.b));
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (a.x + b.x) / 2.0, 4.0) << bed::Describe(ink);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (a.y + b.y) / 2.0, 4.0) << bed::Describe(ink);
    switch (GetParam()) {
    case UpdateBy::KeyU:
        Press('U');
        break;
    case UpdateBy::Click:
        ClickDesign({300, 1016});
        break;
    case UpdateBy::PadBack:
        ASSERT_TRUE(bed::WaitFor([&] { return dir.Write("xinput_pad.txt", "Back"); }, 5000, 1));
        Tick();
        break;
    }
    EndsWithoutAWindow(host);
    EXPECT_EQ(UpdaterRuns(true), 1) << "the check";
    EXPECT_TRUE(UpdaterShown()) << "the updater was not run for the player to see";
}

INSTANTIATE_TEST_SUITE_P(Ways, LauncherUpdate, testing::Values(UpdateBy::KeyU, UpdateBy::Click, UpdateBy::PadBack),
                         [](const auto& p) {
                             return std::string(p.param == UpdateBy::KeyU ? "KeyU" : p.param == UpdateBy::Click ? "Click" : "PadBack");
                         });

TEST_F(LauncherWindow, WithoutTheBannerPictureANewerVersionShowsNothingAndUDoesNothing)
{
    ASSERT_TRUE(dir.CopyIn("nobanner\\binkw32.dll", "binkw32.dll"));
    Settings();
    InstallUpdater(kNewer);
    Host host(dir, std::string("--frames 3 ") + kInstalled);
    ASSERT_TRUE(LauncherShows());
    ASSERT_TRUE(CheckConcluded());
    Tick();
    // The tick's repaint reaches the screen when a loaded machine gets to it: the spot is waited
    // for until it shows the background, as it does whenever the launcher has drawn.
    EXPECT_TRUE(Becomes(kBannerSpot, kBackground));
    EXPECT_FALSE(ShowsAt(LauncherRect(), kBannerSpot, kBanner));
    // U is let go before Enter: were it to start the updater, Enter would never be read
    Press('U');
    Press(VK_RETURN);
    EndsChoosing(host, true);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt: Veltra."));
    EXPECT_EQ(UpdaterRuns(false), 0);
}

// A settings file the game cannot write: the choice holds for this session, and says so. (The
// tests run as root, for whom Wine writes a read-only file all the same: another program holds
// it open for reading only, which refuses every writer.)
TEST_F(LauncherWindow, ARememberedChoiceThatCannotBeWrittenHoldsForThisSession)
{
    Settings();
    HANDLE lock = CreateFileA(dir.File("veltra.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    Host host(dir, std::string("--frames 3 ") + kInstalled);
    ASSERT_TRUE(LauncherShows());
    Press(VK_SPACE);
    ASSERT_TRUE(Becomes(kTickSpot, kTick));
    Press(VK_RETURN);
    EndsChoosing(host, true);
    CloseHandle(lock);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt, remembered: Veltra."));
    EXPECT_TRUE(LogHas(dir, "[launch] could not write startup = mod to veltra.ini - the choice holds for this session only."));
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "");
}

// Without GDI+ the launcher cannot be drawn: the task dialog asks instead, and without Common
// Controls the plain Yes/No box. Both come from the system's own libraries, switched off for
// the host through Wine's overrides.
class LauncherFallback : public LauncherWindow {
protected:
    // The host under a name of this test's own, for which Wine's per-program overrides switch
    // the libraries off (the overrides of the environment reach no process started from here).
    std::string Without(std::initializer_list<const char*> libraries)
    {
        program = "QuorbellFallback.exe";
        EXPECT_TRUE(dir.CopyIn("Quorbell.exe", program));
        key = "Software\\Wine\\AppDefaults\\" + program + "\\DllOverrides";
        for (const char* library : libraries)
            EXPECT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), library, REG_SZ, "", 1), ERROR_SUCCESS);
        return program;
    }
    void TearDown() override
    {
        if (!program.empty()) RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\Wine\\AppDefaults\\" + program).c_str());
    }
    // The dialog is the one window of that title that is not the launcher.
    static HWND Dialog()
    {
        HWND w = FindWindowA(nullptr, "The Quorbell: Skarrow");
        char name[64] = "";
        if (!w || !IsWindowVisible(w) || !GetClassNameA(w, name, sizeof name) || !strcmp(name, kClass)) return nullptr;
        return w;
    }
    std::string program, key;
};

TEST_F(LauncherFallback, WithoutGdiplusTheTaskDialogAsksWithItsRememberBox)
{
    Settings();
    Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"", Without({"gdiplus"}));
    ASSERT_TRUE(bed::WaitFor([] { return Dialog() != nullptr || Launcher() != nullptr; }, 20000, 10));
    ASSERT_TRUE(Dialog()) << "no task dialog";
    EXPECT_FALSE(FindWindowA(kClass, nullptr)) << "the launcher showed without GDI+";
    SetForegroundWindow(Dialog());
    // from the default first command link: the second, then the check box, ticked, then back
    // to the second link, pressed
    Press(VK_TAB);
    Press(VK_TAB);
    Press(VK_SPACE);
    bed::Key(VK_SHIFT, true);
    Press(VK_TAB);
    bed::Key(VK_SHIFT, false);
    Press(VK_SPACE);
    EndsChoosing(host, false);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt, remembered: the original game - nothing installed this session."))
        << dir.Read("veltra.log");
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "vanilla");
}

TEST_F(LauncherFallback, WithoutCommonControlsThePlainBoxAsksAndTheLineSaysSo)
{
    Settings();
    Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"", Without({"gdiplus", "comctl32"}));
    ASSERT_TRUE(bed::WaitFor([] { return Dialog() != nullptr || Launcher() != nullptr; }, 20000, 10));
    ASSERT_TRUE(Dialog()) << "no box";
    SetForegroundWindow(Dialog());
    Press('N');
    EndsChoosing(host, false);
    EXPECT_TRUE(LogHas(dir,
                       "[launch] chosen at the prompt: the original game - nothing installed this session. (plain Yes/No "
                       "box: Common Controls 6 unavailable)"))
        << dir.Read("veltra.log");
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "") << "the plain box remembers nothing";
}

// The stand-in pad beside the host (Wine sees no pad here); each step is written, then one
// timer tick of the launcher reads it.
class LauncherPad : public LauncherWindow {
protected:
    void Pad(const char* buttons)
    {
        ASSERT_TRUE(bed::WaitFor([&] { return dir.Write("xinput_pad.txt", buttons); }, 5000, 1));
        Tick();
    }
    void SetUp() override
    {
        LauncherWindow::SetUp();
        ASSERT_TRUE(dir.CopyIn("xinput1_4.dll"));
    }
};

TEST_F(LauncherPad, AHeldAtOpenIsIgnoredUntilPressedAgain)
{
    Settings();
    Pad("A");
    Host host(dir, std::string("--frames 3 ") + kInstalled);
    ASSERT_TRUE(LauncherShows());
    Pad("A");
    Pad("A");
    EXPECT_TRUE(Launcher()) << "a held A answered";
    Pad("");
    Pad("A");
    ASSERT_TRUE(LauncherGone());
    EndsChoosing(host, true);
    EXPECT_TRUE(LogHas(dir, "[launch] chosen at the prompt: Veltra."));
}

TEST_F(LauncherPad, TheStickPastItsThresholdsAndXThenAChooseTheGameAsShippedRemembered)
{
    Settings();
    Host host(dir, "--frames 3 --wait \"log:[launch] chosen\"");
    ASSERT_TRUE(LauncherShows());
    ASSERT_TRUE(Becomes(kFirstCardSpot, kLit));
    Pad("LY=-16000");
    EXPECT_TRUE(ShowsAt(LauncherRect(), kFirstCardSpot, kLit)) << "the stick at -16000 moved";
    Pad("LY=-16001");
    ASSERT_TRUE(Becomes(kSecondCardSpot, kLit));
    Pad("LY=16000");
    Pad("LY=16001");
    ASSERT_TRUE(Becomes(kFirstCardSpot, kLit));
    Pad("Down");
    ASSERT_TRUE(Becomes(kSecondCardSpot, kLit));
    Pad("Y");
    ASSERT_TRUE(Becomes(kTickSpot, kTick));
    Pad("");
    Pad("X");
    ASSERT_TRUE(Becomes(kTickSpot, kBackground)) << "X did not untick";
    Pad("");
    Pad("X");
    ASSERT_TRUE(Becomes(kTickSpot, kTick));
    Pad("X A");
    EndsChoosing(host, false);
    EXPECT_EQ(IniValue(dir, "launch", "startup"), "vanilla");
}

TEST_F(LauncherPad, BQuitsAndBackWithoutAnUpdateDoesNothing)
{
    Settings();
    Host host(dir, "--frames 3");
    ASSERT_TRUE(LauncherShows());
    Pad("Back");
    EXPECT_TRUE(Launcher()) << "Back answered without an update";
    Pad("");
    Pad("B");
    EndsWithoutAWindow(host);
}

}  // namespace
