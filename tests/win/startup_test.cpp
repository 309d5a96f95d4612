// The proxy's start-up and shutdown in the stand-in host, with the real binkw32.dll.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "core/settings_reference.h"
#include "interp_report.h"
#include "md5.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr char kFrames[] = "--frames 20 --frame-ms 16 --no-window";
// The host holds its first frame until the install is over: the detour's jump at the site and
// the install's last line.
constexpr char kInstalled[] = " --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\"";
// With the log off only the jump shows that the init thread read its settings and installed.
constexpr char kJumped[] = " --wait jump:4DD410";
// A host that never calls GetVersionExA: no prompt, the extension after the 10 s wait.
constexpr char kNoStartupCall[] = " --getversion-calls 0";

std::vector<std::string> LogLines(const harness::GameDir& dir, const std::string& name = "veltra.log")
{
    return rec::LogTexts(dir.Read(name));
}

// Runs the host to its end and answers its record.
std::vector<rec::Event> RunCleanly(const harness::GameDir& dir, const std::string& args)
{
    auto run = dir.RunHost(args);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    auto events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::First(events, "end")) << "the host did not play its frames";
    EXPECT_TRUE(rec::WaitedForTheDll(events));
    return events;
}

// The detour's jump in place of the shipped bytes, or the shipped bytes untouched.
testing::AssertionResult SiteIs(const std::vector<rec::Event>& events, bool hooked)
{
    auto before = rec::First(events, "wpm_before");
    auto after = rec::First(events, "wpm_site");
    if (auto has = rec::HasFields(before, {"site"}); !has) return has;
    if (auto has = rec::HasFields(after, {"site"}); !has) return has;
    const bool jump = after->Get("site").rfind("E9", 0) == 0 && after->Get("site") != before->Get("site");
    if (hooked && !jump) return testing::AssertionFailure() << "no detour: " << after->line;
    if (!hooked && after->Get("site") != before->Get("site")) return testing::AssertionFailure() << "changed: " << after->line;
    return testing::AssertionSuccess();
}

// What the init thread says of the host executable: its path, size and digest (worked out here
// from the file), and at the host's base WPM::Update's first bytes as the stand-in recorded them
// before the DLL loaded, elsewhere the base and that nothing is probed.
std::vector<std::string> HostExeReport(const harness::GameDir& dir, const std::vector<rec::Event>& events,
                                       bool atHostBase)
{
    // Whichever build it is, the game folder holds it as Quorbell.exe. The stand-in at the host's
    // base is the size of the game's executable; the one at another base is not.
    const std::string file = dir.Read("Quorbell.exe");
    std::vector<std::string> lines = {
        "host exe : " + dir.File("Quorbell.exe"),
        "exe size : " + std::to_string(file.size()) + " (expected 2486272)" +
            (file.size() == 2486272 ? "" : "  <-- MISMATCH"),
        "exe md5  : " + testmd5::Hex(file) + " (expected none)  (no reference digest)",
    };
    if (!atHostBase) {
        auto start = rec::First(events, "start");
        lines.push_back("host image base = " + (start ? start->Get("base") : std::string("?")) +
                        " (expected 0x00400000); address-based probes skipped.");
        return lines;
    }
    auto before = rec::First(events, "wpm_before");
    std::string prologue;
    const std::string site = before ? before->Get("site") : "";
    for (size_t i = 0; i + 1 < site.size(); i += 2) prologue += site.substr(i, 2) + " ";
    lines.push_back("WPM::Update@0x004DD410 prologue: " + prologue);
    return lines;
}

// The settings file where a player may have it, the log where it then goes, and what the init
// thread says first.
struct StartCase {
    const char* name;
    const char* host;
    std::vector<std::pair<std::string, std::string>> files;  // written into the game folder first
    const char* log;                                         // where the log is to be
    std::vector<std::string> firstLines;                     // "%DIR%" is the game folder
    int runtimeMode;                                         // -1: nothing installed
    std::vector<std::string> gone;                           // files no longer there afterwards
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const std::string kLogOn = std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks;

class Startup : public testing::TestWithParam<StartCase> {};

TEST_P(Startup, TheInitThreadLogsInOrderInstallsAndTheDetachClosesTheLog)
{
    const auto& c = GetParam();
    harness::GameDir dir(harness::GameDir::Files{.host = c.host});
    if (c.files.front().first.rfind("Veltra\\", 0) == 0) {
        ASSERT_TRUE(CreateDirectoryA(dir.File("Veltra").c_str(), nullptr));
    }
    for (const auto& [name, text] : c.files) {
        ASSERT_TRUE(dir.Write(name, text)) << name;
        // an earlier release's file is an old one
        if (name == "kelfrim.ini") harness::MakeFileOld(dir.File(name));
    }
    const bool installs = c.runtimeMode >= 0;
    auto events = RunCleanly(
        dir, kFrames + std::string(installs ? kInstalled : " --wait \"log:Unexpected image base\""));

    // Right after the attach line, the host executable's report.
    std::vector<std::string> first;
    for (std::string expected : c.firstLines) {
        if (auto at = expected.find("%DIR%"); at != std::string::npos) expected.replace(at, 5, dir.Path());
        first.push_back(expected);
        if (expected.rfind("kelfrim proxy attached.", 0) != 0) continue;
        for (auto& line : HostExeReport(dir, events, installs)) first.push_back(line);
    }
    auto lines = LogLines(dir, c.log);
    ASSERT_GE(lines.size(), first.size() + 1);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(lines[i], first[i]) << "line " << i;
    EXPECT_EQ(lines.back(), "=== Veltra log closed ===");
    if (std::string(c.log) != "veltra.log") {
        EXPECT_FALSE(dir.Exists("veltra.log")) << "the log is in one place only";
    }
    for (const auto& name : c.gone) EXPECT_FALSE(dir.Exists(name)) << name;

    EXPECT_TRUE(SiteIs(events, installs));
    int detourLines = 0, unexpectedBase = 0;
    for (const auto& l : lines) {
        detourLines += l == "Mode B WPM::Update detour installed; runtime mode=" + std::to_string(c.runtimeMode) + ".";
        unexpectedBase += l == "Unexpected image base; physics hooks disabled (proxy-only).";
    }
    EXPECT_EQ(detourLines, installs ? 1 : 0);
    EXPECT_EQ(unexpectedBase, installs ? 0 : 1);
    if (!installs) {
        // nothing else happens but the exit reports
        std::vector<std::string> rest(lines.begin() + static_cast<long>(first.size()), lines.end() - 1);
        // (The EAX emulation's slot is the game's only at its base: never armed at another.)
        EXPECT_EQ(rest, IdleExitReport(0, "never armed"));
    }
    // The video library works either way.
    auto bink = rec::First(events, "bink");
    ASSERT_TRUE(rec::HasFields(bink, {"result"}));
    EXPECT_EQ(bink->Num("result"), StandinBinkResult(53));
}

const char kOpened[] = "=== Veltra log opened ===";

INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    testing::Values(
        StartCase{"ModeB", "Quorbell.exe", {{"veltra.ini", kLogOn}}, "veltra.log",
                  {kOpened, "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)"}, 2, {}},
        // the attach line shows the mode as stored, and the scheduler runs on it
        StartCase{"ModeAAsStored", "Quorbell.exe", {{"veltra.ini", "[mode]\nactive = a   ; lighter\n" + kLogOn}},
                  "veltra.log", {kOpened, "kelfrim proxy attached. mode=1 (0=off,1=A,2=B)"}, 1, {}},
        StartCase{"ModeOff", "Quorbell.exe", {{"veltra.ini", "[mode]\nactive=off\n" + kLogOn}}, "veltra.log",
                  {kOpened, "kelfrim proxy attached. mode=0 (0=off,1=A,2=B)"}, 0, {}},
        // a Veltra folder holds settings and log; the file beside the game is not read
        StartCase{"AVeltraFolder", "Quorbell.exe", {{"Veltra\\veltra.ini", kLogOn}, {"veltra.ini", "[debug]\nlog=0\n"}},
                  "Veltra\\veltra.log", {kOpened, "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)"}, 2, {}},
        // an earlier release's settings file is moved into place and applies
        StartCase{"AnOldSettingsFile", "Quorbell.exe", {{"kelfrim.ini", "[drawdist]\nenabled=1\n" + kLogOn}}, "veltra.log",
                  {kOpened, "[settings] renamed the old kelfrim.ini to %DIR%veltra.ini (your settings are kept).",
                   "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)"},
                  2, {"kelfrim.ini"}},
        // the veltra.ini we ship sets nothing: the earlier release's file takes its place
        StartCase{"AnOldSettingsFileOverTheShippedOne", "Quorbell.exe",
                  {{"kelfrim.ini", "[drawdist]\nenabled=1\n" + kLogOn}, {"veltra.ini", SettingsIniTemplate()}},
                  "veltra.log",
                  {kOpened, "[settings] renamed the old kelfrim.ini to %DIR%veltra.ini (your settings are kept).",
                   "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)"},
                  2, {"kelfrim.ini"}},
        // at another image base every host address is wrong: nothing is installed, video still works
        StartCase{"AnUnexpectedImageBase", "Quorbell_rebased.exe", {{"veltra.ini", kLogOn}}, "veltra.log",
                  {kOpened, "kelfrim proxy attached. mode=2 (0=off,1=A,2=B)",
                   "[launch] startup prompt unavailable (unexpected image base) - starting with Veltra.",
                   "Unexpected image base; physics hooks disabled (proxy-only)."},
                  -1, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StartupThreads, HostThreadsNeverReachOurEntryPoint)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", harness::kNoDirect3DHooks);
    auto events = RunCleanly(dir, std::string("--frames 5 --threads 8 --no-window") + kJumped);
    auto loader = rec::First(events, "loader");
    ASSERT_TRUE(rec::HasFields(loader, {"no_thread_calls"}));
    EXPECT_EQ(loader->Get("no_thread_calls"), "1");
    auto threads = rec::First(events, "threads");
    ASSERT_TRUE(rec::HasFields(threads, {"ended"}));
    EXPECT_EQ(threads->Get("ended"), "8");
    EXPECT_TRUE(SiteIs(events, true));
}

// The defaults: mode B at 60 Hz, so 16 ms frames step 0, 1, 1, ... times by the 17, 17, 16 cycle.
testing::AssertionResult SteppedByTheDefaults(const std::vector<rec::Event>& events)
{
    if (auto site = SiteIs(events, true); !site) return site;
    std::vector<unsigned> steps;
    for (const auto& e : events)
        if (e.tag == "wpm") steps.push_back(static_cast<unsigned>(e.Num("ms")));
    // 20 frames of 16 ms: 320 ms, of which 18 whole steps (17, 17, 16 six times is 300 ms) and
    // a 17 ms one more
    std::vector<unsigned> expected;
    for (int i = 0; i < 19; ++i) expected.push_back(i % 3 == 2 ? 16 : 17);
    if (steps != expected) return testing::AssertionFailure() << steps.size() << " steps, not the defaults' 19";
    return testing::AssertionSuccess();
}

TEST(StartupLog, LoggingOffCreatesRenamesAndDeletesNothing)
{
    harness::GameDir dir;
    dir.Write("veltra.log", "last run\n");
    dir.Write("veltra.prev.log", "the run before\n");
    // Without a settings file the player would be asked; a host that never makes its start-up
    // call gets the extension after 10 s, and nothing is written on the way.
    auto events = RunCleanly(dir, kFrames + std::string(kNoStartupCall) + kJumped);
    EXPECT_TRUE(SteppedByTheDefaults(events));
    EXPECT_EQ(dir.Read("veltra.log"), "last run\n");
    EXPECT_EQ(dir.Read("veltra.prev.log"), "the run before\n");
    EXPECT_FALSE(dir.Exists("veltra.ini"));
}

TEST(StartupLog, ASecondStartMovesTheFirstLogAside)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", kLogOn);
    RunCleanly(dir, kFrames + std::string(kInstalled));
    std::string first = dir.Read("veltra.log");
    ASSERT_NE(first.find("Mode B WPM::Update detour installed"), std::string::npos);
    RunCleanly(dir, kFrames + std::string(kInstalled));
    EXPECT_EQ(dir.Read("veltra.prev.log"), first);
    auto lines = LogLines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "=== Veltra log opened ===");
    EXPECT_EQ(lines.back(), "=== Veltra log closed ===");
}

// Whatever veltra.ini holds, the game runs on the defaults (logging off among them).
struct BadIniCase {
    const char* name;
    std::string content;  // written as veltra.ini unless `folder`
    bool folder;          // a directory named veltra.ini
    bool locked;          // held open by another program with no sharing
};

void PrintTo(const BadIniCase& c, std::ostream* os) { *os << c.name; }

class BadSettingsFile : public testing::TestWithParam<BadIniCase> {};

TEST_P(BadSettingsFile, GivesTheDefaultsAndARunningGame)
{
    const auto& c = GetParam();
    harness::GameDir dir;
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (c.folder) {
        ASSERT_TRUE(CreateDirectoryA(dir.File("veltra.ini").c_str(), nullptr));
    } else {
        dir.Write("veltra.ini", c.content);
    }
    if (c.locked) lock = CreateFileA(dir.File("veltra.ini").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that reads as nothing asks at the start; the host here never makes its start-up
    // call, so the extension starts after 10 s. The host waits for the detour only, the rest of
    // the install goes on while it plays (the log, which would show the end, is off).
    auto events = RunCleanly(dir, kFrames + std::string(kNoStartupCall) + kJumped);
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    EXPECT_TRUE(SteppedByTheDefaults(events));
    EXPECT_FALSE(dir.Exists("veltra.log")) << "the defaults keep the log off";
    if (!c.folder) {
        EXPECT_EQ(dir.Read("veltra.ini"), c.content) << "reading never changes the file";
    }
}

std::string Binary()
{
    std::string b;
    for (int i = 0; i < 3000; ++i) b.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    return b;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSettingsFile,
                         testing::Values(BadIniCase{"Empty", "", false, false},
                                         BadIniCase{"Binary", Binary(), false, false},
                                         BadIniCase{"Unreadable", "[debug]\nlog=1\n", false, true},
                                         BadIniCase{"AFolder", "", true, false},
                                         BadIniCase{"StrayText", "[debug]\nlog=off\n[mode]\nactive=\x01\x02\n", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
