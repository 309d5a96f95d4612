/*
 * Sets up a game folder from a scenario, runs the host in it once and gathers what the run left,
 * with lookups over that result. Everything the run reads is put in place first; the record and
 * the log are read only after it. The checks are EXPECTs, so a failed run still returns a Session
 * holding whatever was recorded.
 */
#include "fixes_session.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "record_checks.h"

namespace fixes {

bool Session::Logged(const std::string& line) const
{
    return Count(line) > 0;
}

size_t Session::Count(const std::string& line) const
{
    size_t n = 0;
    // Whole lines are compared, so a line that merely contains the text adds 0.
    for (const auto& l : log) n += l == line;
    return n;
}

std::vector<std::string> Session::Starting(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

std::vector<rec::Event> Session::Matching(const std::string& tag,
                                          const std::vector<std::pair<std::string, std::string>>& fields) const
{
    std::vector<rec::Event> out;
    for (const auto& e : Tagged(tag)) {
        bool all = true;
        // Values are compared as text, so "0" does not match "00"; with no fields given, each
        // event of the tag matches.
        for (const auto& [k, v] : fields) all = all && e.Get(k) == v;
        if (all) out.push_back(e);
    }
    return out;
}

Session Play(const Scenario& s)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + s.debug + "\n" + harness::kNoDirect3DHooks + s.gfx + "\n"));
    for (const auto& [name, bytes] : s.files) {
        // A file in a folder of the game's (art\l1z1.p3d): the folder first.
        const size_t folder = name.rfind('\\');
        // The result is ignored because a second file in the same folder finds it already there; a
        // folder that is really missing shows in the Write below.
        if (folder != std::string::npos) CreateDirectoryA(dir.File(name.substr(0, folder)).c_str(), nullptr);
        EXPECT_TRUE(dir.Write(name, bytes));
    }
    for (const auto& name : s.binFiles) EXPECT_TRUE(dir.CopyIn(name)) << name;
    Session out;
    std::string args = std::string(s.render ? "--render d3d8 " : "--no-window ") + "--quiet-steps --frames " +
                       std::to_string(s.frames) + " ";
    // The fix's own signal, and the end of the install: a session that ended while the
    // installer was still at work would leave the exit reports to a half-installed process.
    if (!s.wait.empty()) args += "--wait \"" + s.wait + "\" --wait \"log:Mode B WPM::Update detour installed\" ";
    // The pieces of args before this each end in a space, so the scenario's own options can follow
    // directly.
    out.run = dir.RunHost(args + s.args, 60000);
    EXPECT_TRUE(out.run.started);
    EXPECT_FALSE(out.run.timedOut);
    EXPECT_EQ(out.run.exitCode, 0u);
    out.events = rec::Parse(dir.HostRecord());
    out.log = rec::LogTexts(dir.Read("veltra.log"));
    if (!s.wait.empty()) {
        EXPECT_TRUE(rec::WaitedForTheDll(out.events));
    }
    EXPECT_TRUE(out.Tagged("fault").empty()) << "the host crashed";
    return out;
}

Session Play(const std::string& gfx, const std::string& debug, const std::string& wait, const std::string& args, int frames,
             bool render)
{
    Scenario s;
    s.gfx = gfx;
    s.debug = debug;
    s.wait = wait;
    s.args = args;
    s.frames = frames;
    s.render = render;
    return Play(s);
}

}  // namespace fixes
