/*
 * Runs the host in a game folder with a veltra.ini built from the caller's text, then turns the
 * record it leaves into a Session that tests can query. Play fills the steps, windows, cars and
 * world in record order, and the accessors read only those containers, so they mean something only
 * on a Session that Play returned. The per-window accessors walk the windows and look each step up
 * by its number, which lets runs at different step rates be compared window by window.
 */
#include "ratefix_session.h"

#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "win_harness.h"

namespace rfw {

// Three frames take 17 + 17 + 16 = 50 ms, so 60 frames make exactly 1000 ms.
const char kOneSecond[] = "--frames 60 --frame-ms 17,17,16";
const char kEveryKeyOff[] =
    "susp_grid=0\nmisc_rate=0\nrest_all=0\naccel_win=0\nreverse_time=0\nbounce_time=0\nskarrow_window=0\n"
    "reverse_nudge=0\nroof_fade=0\njoint_inertia=0\nhusk_sparks=0\nrest_typical=0\nrail_step=0\nskid_beat=0\n"
    "ai_beat=0\nquat_small=0\nrest_time=0\nrpm_grid=0\ntraffic_smooth=0\ntraffic_speed=0\nicon_time=0\nhorn_beat=0\n"
    "slip_grid=0\nslip_hits=0\ncoll_grid=0\nwheel_hold=0\nwheel_smooth=0\nbounce_fix=0\n";

unsigned WindowOf(unsigned t)
{
    // Truncation picks the window: 16 ms gives 0.96, window 0, and 17 ms gives 1.02, window 1. The
    // small addend keeps a product meant to be whole, such as 50 x 0.06 = 3, from dropping a
    // window if it rounds low.
    return static_cast<unsigned>(t * 0.06 + 0.000001);
}

double Session::Car(unsigned n, int car, const char* key) const
{
    const auto it = cars.find(n);
    // A step or car that was not recorded reads as 0, the same as a recorded 0.
    if (it == cars.end() || car >= static_cast<int>(it->second.size())) return 0;
    return strtod(it->second[car].Get(key).c_str(), nullptr);
}

double Session::World(unsigned n, const char* key) const
{
    const auto it = world.find(n);
    return it == world.end() ? 0 : strtod(it->second.Get(key).c_str(), nullptr);
}

std::vector<double> Session::CarAtWindowEnds(int car, const char* key) const
{
    std::vector<double> out;
    // back() needs a non-empty window; Play adds a step as soon as it opens one.
    for (const auto& w : windows) out.push_back(Car(w.back(), car, key));
    return out;
}

std::vector<double> Session::WorldAtWindowEnds(const char* key) const
{
    std::vector<double> out;
    for (const auto& w : windows) out.push_back(World(w.back(), key));
    return out;
}

std::vector<double> Session::CarPerWindow(int car, const char* key) const
{
    std::vector<double> out;
    for (const auto& w : windows) {
        double sum = 0;
        for (unsigned n : w) sum += Car(n, car, key);
        out.push_back(sum);
    }
    return out;
}

std::vector<double> Session::WorldPerWindow(const char* key) const
{
    std::vector<double> out;
    for (const auto& w : windows) {
        double sum = 0;
        for (unsigned n : w) sum += World(n, key);
        out.push_back(sum);
    }
    return out;
}

std::vector<std::string> Session::RateFixLines() const
{
    return rec::Starting(log, "[ratefix]");
}

bool Session::HasLine(const std::string& line) const
{
    return LineCount(line) > 0;
}

size_t Session::LineCount(const std::string& line) const
{
    size_t n = 0;
    // The whole line must match; a line that merely contains the text is not counted.
    for (const auto& l : log) n += l == line;
    return n;
}

Session Play(const std::string& modeB, const std::string& args, const std::string& more, bool launcher,
             const std::string& frames)
{
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed
    // expectation here is recorded and the Session still comes back, possibly empty.
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + more + harness::kNoDirect3DHooks + "[modeB]\n" + modeB));
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    // Every installer is in before the first frame: the summary is the install order's last line.
    const auto run = dir.RunHost(" --no-window --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\" " +
                                     frames + " --rf-world " + args,
                                 120000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.record = dir.HostRecord();
    s.events = rec::Parse(s.record);
    for (const auto& e : s.events) {
        if (e.tag == "rf") {
            s.steps.push_back({static_cast<unsigned>(e.Num("n")), static_cast<unsigned>(e.Num("ms")),
                               static_cast<unsigned>(e.Num("t"))});
            const unsigned w = WindowOf(s.steps.back().t);
            // Finding a step at index n - 1 relies on the record numbering steps from 1 without
            // gaps. Steps at 0, 4, 8 and 12 ms share one entry and a step at 17 ms opens the next.
            // A window in which no step starts gets no entry.
            if (s.windows.empty() || WindowOf(s.steps[s.windows.back().front() - 1].t) != w) s.windows.push_back({});
            s.windows.back().push_back(s.steps.back().n);
        } else if (e.tag == "rfcar") {
            // A car's index is the position of its line among its step's lines.
            s.cars[static_cast<unsigned>(e.Num("n"))].push_back(e);
        } else if (e.tag == "rfworld") {
            s.world[static_cast<unsigned>(e.Num("n"))] = e;
        } else if (e.tag == "rfroof") {
            s.roofs.push_back(e);
        } else if (e.tag == "rfforce") {
            s.forces.push_back(e);
        } else if (e.tag == "rfsite") {
            s.sites.push_back(e);
        } else if (e.tag == "rftally") {
            s.tally = e;
        } else if (e.tag == "wait") {
            EXPECT_EQ(e.Get("timeout"), "0") << "every installer was in before the first frame";
        }
    }
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

}  // namespace rfw
