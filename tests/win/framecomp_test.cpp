// The frame-limiter compensation against the launcher's saved settings in the registry and the
// stand-in's Hacks.dll limiter in its two builds: the values the registry holds afterwards, what
// the limiter's own per-frame wait read (its record), and the F11 recorder stopped early.
// Every session of the run changes the launcher's Frame Limiter settings when it finds them,
// so these tests keep theirs in a current-user key of their own: this process and the host
// (--hkcu) see it as HKEY_CURRENT_USER, and no other session does.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

// HKEY_CURRENT_USER of this process is a key of its own below the user's while it lives.
class PrivateUser {
public:
    PrivateUser() : path_("Software\\VeltraTests\\FrameComp-" + std::to_string(GetCurrentProcessId()))
    {
        HKEY root = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
        RegCloseKey(root);
    }
    ~PrivateUser()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    PrivateUser(const PrivateUser&) = delete;
    PrivateUser& operator=(const PrivateUser&) = delete;
    // For the host's command line.
    std::string Arg() const { return "--hkcu " + path_ + " "; }

private:
    std::string path_;
};

constexpr char kCapName[] = "TargetFrameRate";
constexpr char kCompName[] = "CompensationLimit";

struct Saved {
    const char* name;
    unsigned long type;  // REG_SZ or REG_DWORD
    std::string text;    // for REG_SZ
    DWORD number;        // for REG_DWORD
};

void Seed(const harness::LauncherRegistry& r, const std::vector<Saved>& values)
{
    ASSERT_TRUE(r.WriteFrameLimiterKey());
    for (const Saved& v : values) {
        const bool ok = v.type == REG_DWORD
                            ? r.WriteFrameLimiterValue(v.name, REG_DWORD, &v.number, 4)
                            : r.WriteFrameLimiterValue(v.name, REG_SZ, v.text.c_str(), static_cast<unsigned long>(v.text.size() + 1));
        ASSERT_TRUE(ok) << v.name;
    }
}

// The value as text when it is a string with its terminating null, else a note of what it is.
std::string ReadBack(const harness::LauncherRegistry& r, const char* name)
{
    unsigned long type = 0;
    std::string data;
    if (!r.ReadFrameLimiterValue(name, &type, &data)) return "(missing)";
    if (type == REG_DWORD) return "(DWORD)";
    if (type != REG_SZ) return "(type " + std::to_string(type) + ")";
    if (data.empty() || data.back() != '\0') return "(no null) " + data;
    return data.substr(0, data.size() - 1);
}

TEST(FrameComp, TheSavedCompensationIsSetFromTheSavedCap)
{
    struct Case {
        const char* what;
        bool key;
        std::vector<Saved> saved;
        const char* ini;
        std::vector<std::string> lines;
        const char* cap;   // read back afterwards
        const char* comp;
    } const cases[] = {
        {"144 with 30", true, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "30", 0}}, "",
         {"[framecomp] saved: cap 144, compensation 30 -> 14 ms: ok"}, "144", "14"},
        {"a DWORD cap of 60", true, {{kCapName, REG_DWORD, "", 60}}, "",
         {"[framecomp] TargetFrameRate was saved as a DWORD; rewritten as text (60): ok",
          "[framecomp] saved: cap 60, compensation unset (30) -> 33 ms: ok"},
         "60", "33"},
        {"missing compensation", true, {{kCapName, REG_SZ, "240", 0}}, "",
         {"[framecomp] saved: cap 240, compensation unset (30) -> 8 ms: ok"}, "240", "8"},
        {"equal", true, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "14", 0}}, "",
         {"[framecomp] saved: cap 144, compensation already 14 ms"}, "144", "14"},
        {"a DWORD compensation equal in value", true, {{kCapName, REG_SZ, "1000", 0}, {kCompName, REG_DWORD, "", 2}}, "",
         {"[framecomp] saved: cap 1000, compensation 2 -> 2 ms: ok"}, "1000", "2"},
        {"no cap", true, {{kCompName, REG_SZ, "30", 0}}, "",
         {"[framecomp] no saved frame rate cap - the saved compensation is left alone"}, "(missing)", "30"},
        {"a cap of no digits", true, {{kCapName, REG_SZ, "fast", 0}, {kCompName, REG_SZ, "30", 0}}, "",
         {"[framecomp] no saved frame rate cap - the saved compensation is left alone"}, "fast", "30"},
        {"no key", false, {}, "",
         {"[framecomp] the launcher has no Frame Limiter settings saved - nothing to set"}, "(missing)", "(missing)"},
        {"switched off", true, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "30", 0}},
         "[launcher]\nauto_frame_compensation=0\n", {"[framecomp] off ([launcher] auto_frame_compensation = 0)"}, "144", "30"},
    };
    PrivateUser user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::LauncherRegistry registry;
        if (c.key) Seed(registry, c.saved);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini, user.Arg() + "--frames 3");
        const auto mine = rec::Starting(p.log, "[framecomp]");
        std::vector<std::string> registryLines;
        for (const auto& l : mine)
            if (l.rfind("[framecomp] live:", 0) != 0) registryLines.push_back(l);
        EXPECT_EQ(registryLines, c.lines);
        EXPECT_EQ(ReadBack(registry, kCapName), c.cap);
        EXPECT_EQ(ReadBack(registry, kCompName), c.comp);
    }
}

// A session with the stand-in's limiter running: what its record and the log hold.
struct LimiterPlay {
    game::Play play;
    std::vector<rec::Event> limiter;  // "limiter": the settings it took at load
    std::vector<rec::Event> frames;   // "limiter_frame": what each frame's wait read
    std::string csv;
};

// The limiter runs `runAfterMs` after its load (0: at once, in the load).
LimiterPlay PlayLimiter(const PrivateUser& user, const char* hacksFile, int runAfterMs, const std::string& ini,
                        const std::string& wait, const std::string& args)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.CopyIn(hacksFile, outside::kHacksModule));
    LimiterPlay l;
    l.play = game::Run(dir, ini,
                       user.Arg() + "--hacks-limiter " + std::to_string(runAfterMs) + " --wait \"log:" + wait + "\" " + args);
    const auto hacks = rec::Parse(dir.Read("hacks_record.txt"));
    l.limiter = rec::WithTag(hacks, "limiter");
    l.frames = rec::WithTag(hacks, "limiter_frame");
    l.csv = dir.Read("frame_timing.csv");
    return l;
}

long long Ll(const rec::Event& e, const char* key)
{
    return std::stoll(e.Get(key));
}

TEST(FrameComp, TheRunningLimiterIsSetLiveByMethod)
{
    struct Case {
        const char* method;
        std::string line;
        int compAfter;
    } const cases[] = {
        {"Sleep", "[framecomp] live: cap 144 (Sleep), compensation 30 -> 14 ms", 14},
        {"Both", "[framecomp] live: cap 144 (Sleep and Busy Wait), compensation 30 -> 14 ms", 14},
        {"Busy Wait", "[framecomp] live: cap 144 (Busy Wait), compensation 30 -> 14 ms", 14},
        {"Waitable Timer", "[framecomp] live: method is Waitable Timer, which has no compensation (cap 144)", 30},
    };
    PrivateUser user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        harness::LauncherRegistry registry;
        Seed(registry, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "30", 0}, {"Method", REG_SZ, c.method, 0}});
        const LimiterPlay l = PlayLimiter(user, "Hacks.dll", 300, "", c.line, "--frames 12");
        ASSERT_EQ(l.limiter.size(), 1u);
        // The limiter took the saved values before the install changed them.
        EXPECT_EQ(l.limiter[0].Get("comp_ms"), "30");
        const long long freq = Ll(l.limiter[0], "freq");
        ASSERT_GT(freq, 0);
        EXPECT_EQ(Ll(l.limiter[0], "tick"), -(30 * freq / 1000));
        EXPECT_TRUE(l.play.Logged(c.line)) << testing::PrintToString(rec::Starting(l.play.log, "[framecomp]"));
        // Every frame after the line reads the new value whole: both halves of the same store.
        ASSERT_GE(l.frames.size(), 12u);
        for (const rec::Event& f : l.frames) {
            EXPECT_EQ(Ll(f, "comp_ms"), c.compAfter) << f.line;
            EXPECT_EQ(Ll(f, "tick"), -(c.compAfter * freq / 1000)) << f.line;
            EXPECT_EQ(Ll(f, "period"), freq / 144) << f.line;
        }
    }
}

TEST(FrameComp, AnotherLauncherBuildStandsDownAndIsLeftAlone)
{
    PrivateUser user;
    harness::LauncherRegistry registry;
    Seed(registry, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "30", 0}});
    char line[256];
    snprintf(line, sizeof line,
             "[framecomp] live: STOOD DOWN - Hacks.dll's frame limiter is not the code this was written for (stamp %08lX); the "
             "saved value still applies from the next start",
             1780000000ul);  // the other build's link stamp (standin/hacks/CMakeLists.txt)
    const LimiterPlay l = PlayLimiter(user, "Hacks_nowpm.dll", 0, "", line, "--frames 8");
    EXPECT_TRUE(l.play.Logged(line)) << testing::PrintToString(rec::Starting(l.play.log, "[framecomp]"));
    ASSERT_EQ(l.limiter.size(), 1u);
    const long long freq = Ll(l.limiter[0], "freq");
    ASSERT_FALSE(l.frames.empty()) << "the limiter ran";
    for (const rec::Event& f : l.frames) {
        EXPECT_EQ(Ll(f, "comp_ms"), 30) << f.line;
        EXPECT_EQ(Ll(f, "tick"), -(30 * freq / 1000)) << f.line;
    }
    // The saved value is set all the same.
    EXPECT_EQ(ReadBack(registry, kCompName), "14");
}

// The figures of a summary line.
struct Figures {
    int c = 0, count = 0, cap = 0, stutters = 0, rushed = 0, after = 0;
    double fps = 0, median = 0, p99 = 0, worst = 0, over = 0, under = 0;
};

bool ParseSummary(const std::string& line, Figures* f)
{
    return sscanf(line.c_str(),
                  "[frametiming] compensation %d ms: %d frames, %lf fps (cap %d), median %lf ms, 99%% %lf ms, worst %lf ms; %d "
                  "stutters (over %lf ms), %d rushed frames (under %lf ms), %d of them within 8 frames after a stutter",
                  &f->c, &f->count, &f->fps, &f->cap, &f->median, &f->p99, &f->worst, &f->stutters, &f->over, &f->rushed,
                  &f->under, &f->after) == 12;
}

// The figures computed here from the CSV's rows (4 decimals there, 3 in the line: the times
// agree to a thousandth).
Figures ExpectedSummary(const std::vector<double>& ms, int c, int cap)
{
    Figures e;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double m : ms) sum += m;
    const double T = 1000.0 / cap;
    int stutters = 0, rushed = 0, after = 0, lastStutter = -100;
    for (int i = 0; i < static_cast<int>(ms.size()); ++i) {
        if (ms[static_cast<size_t>(i)] > 3 * T) stutters++, lastStutter = i;
        else if (ms[static_cast<size_t>(i)] < 0.5 * T) rushed++, after += i - lastStutter <= 8;
    }
    const size_t n = ms.size();
    e.c = c, e.count = static_cast<int>(n), e.cap = cap, e.stutters = stutters, e.rushed = rushed, e.after = after;
    e.fps = n * 1000.0 / sum;
    e.median = sorted[static_cast<size_t>((n - 1) * 0.5 + 0.5)];
    e.p99 = sorted[static_cast<size_t>((n - 1) * 0.99 + 0.5)];
    e.worst = sorted.back();
    e.over = 3 * T, e.under = 0.5 * T;
    return e;
}

// F11 twice within 3 s: the run stops in its first 30 ms period, reports the computed value's
// empty summary and gives the limiter its values back.
TEST(FrameComp, F11TwiceWithinThreeSecondsStopsEarlyAndPutsTheLimiterBack)
{
    PrivateUser user;
    harness::LauncherRegistry registry;
    Seed(registry, {{kCapName, REG_SZ, "144", 0}, {kCompName, REG_SZ, "30", 0}});
    const LimiterPlay l = PlayLimiter(user, "Hacks.dll", 300, "frame_timing=1\n", "[framecomp] live: cap 144",
                                      "--frames 14 --key-held 0x7A@3-4 --key-held 0x7A@8-9");
    const auto& log = l.play.log;
    EXPECT_TRUE(l.play.Logged("[frametiming] ON: press F11 in game for a 30 s recording at a cap of 200"));
    EXPECT_TRUE(l.play.Logged("[frametiming] first frame seen; limiter found"));
    EXPECT_TRUE(l.play.Logged("[frametiming] F11 pressed (starting)"));
    EXPECT_TRUE(l.play.Logged("[frametiming] run 1 started: cap 144 -> 200, compensation 14 ms"));
    EXPECT_TRUE(l.play.Logged("[frametiming] F11 pressed (stopping)"));
    ASSERT_EQ(l.limiter.size(), 1u);
    const long long freq = Ll(l.limiter[0], "freq");
    // What the limiter read, frame by frame: 14 at the cap's period, the run's 30 ms at the run
    // cap's period, then 14 and the cap's period again.
    std::vector<int> phase;
    int inRun = 0;
    for (const rec::Event& f : l.frames) {
        const long long comp = Ll(f, "comp_ms"), tick = Ll(f, "tick"), period = Ll(f, "period");
        int p = -1;
        if (comp == 14 && tick == -(14 * freq / 1000) && period == freq / 144) p = 0;
        if (comp == 30 && tick == -(30 * freq / 1000) && period == freq / 200) p = 1, ++inRun;
        ASSERT_NE(p, -1) << f.line;
        if (phase.empty() || phase.back() != p) phase.push_back(p);
    }
    EXPECT_EQ(phase, (std::vector<int>{0, 1, 0}));
    // The run's line names as many frames as the limiter waited through in it, and the CSV holds them.
    const auto run = rec::Starting(log, "[frametiming] run 1 STOPPED EARLY: ");
    ASSERT_EQ(run.size(), 1u) << testing::PrintToString(rec::Starting(log, "[frametiming]"));
    char head[160];
    snprintf(head, sizeof head,
             "[frametiming] run 1 STOPPED EARLY: %d frames at a cap of 200, compensation 30 ms and 10 ms in turns of 5 s; ", inRun);
    EXPECT_EQ(run[0].rfind(head, 0), 0u) << run[0];
    EXPECT_NE(run[0].find("\\frame_timing.csv"), std::string::npos) << run[0];
    const auto rows = rec::Lines(l.csv);
    ASSERT_EQ(static_cast<int>(rows.size()), inRun + 1);
    EXPECT_EQ(rows[0], "frame,t_ms,frame_ms,comp_ms,cap");
    std::vector<double> ms30;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto f = rec::CsvFields(rows[i]);
        ASSERT_EQ(f.size(), 5u) << rows[i];
        EXPECT_EQ(f[0], std::to_string(i - 1));
        EXPECT_EQ(f[3], "30") << "the first 5 s are the 30 ms turn";
        EXPECT_EQ(f[4], "200");
        ms30.push_back(std::stod(f[2]));
    }
    // The two summaries follow the run's line: the 30 ms frames' figures, and no frame of 10 ms.
    const auto at = std::find(log.begin(), log.end(), run[0]);
    ASSERT_LE(at + 3, log.end());
    ASSERT_FALSE(ms30.empty());
    Figures got;
    ASSERT_TRUE(ParseSummary(*(at + 1), &got)) << *(at + 1);
    const Figures want = ExpectedSummary(ms30, 30, 200);
    EXPECT_EQ(got.c, 30);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.cap, 200);
    EXPECT_NEAR(got.fps, want.fps, 0.06 + want.fps * 1e-3);
    EXPECT_NEAR(got.median, want.median, 0.0011);
    EXPECT_NEAR(got.p99, want.p99, 0.0011);
    EXPECT_NEAR(got.worst, want.worst, 0.011);
    EXPECT_EQ(got.stutters, want.stutters);
    EXPECT_EQ(got.rushed, want.rushed);
    EXPECT_EQ(got.after, want.after);
    EXPECT_DOUBLE_EQ(got.over, 15.0);
    EXPECT_DOUBLE_EQ(got.under, 2.5);
    EXPECT_EQ(*(at + 2), "[frametiming] compensation 10 ms: 0 frames");
}

}  // namespace
