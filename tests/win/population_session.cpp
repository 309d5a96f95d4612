/*
 * Runs the host program once and turns what it leaves behind into data that tests can query. Play
 * prepares the game directory, starts the host, then stores its run result, parsed events, log
 * lines and final ini text in a Session. The Session methods search only those stored copies, so
 * they need a finished Play. Failed checks here are non-fatal: the test is marked failed but
 * execution goes on.
 */
#include "population_session.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "record_checks.h"

namespace popsession {

bool Session::Logged(const std::string& line) const
{
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

std::vector<std::string> Session::Starting(const std::string& prefix) const
{
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start of the line; an empty prefix
    // matches every line.
    for (const auto& l : log)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

std::optional<rec::Event> Session::Level(size_t n) const
{
    const auto levels = Tagged("level_built");
    if (n >= levels.size()) return std::nullopt;
    return levels[n];
}

namespace {

// The "pop" lines of the n-th level: from its level_built to its level_end.
std::vector<rec::Event> LevelFrames(const std::vector<rec::Event>& events, size_t level)
{
    std::vector<rec::Event> out;
    size_t seen = 0;
    bool in = false;
    for (const auto& e : events) {
        // Counts each level_built from zero, so for level 1 the first gives 0 == 1, false, and the
        // second 1 == 1, true. A new level_built also closes a level that had no level_end.
        if (e.tag == "level_built") in = seen++ == level;
        else if (e.tag == "level_end") in = false;
        else if (in && e.tag == "pop") out.push_back(e);
    }
    return out;
}

}  // namespace

// Returns -1 when the level has no frames.
long Session::Peak(const std::string& field, size_t level) const
{
    long peak = -1;
    for (const auto& e : LevelFrames(events, level)) {
        EXPECT_TRUE(e.Has(field)) << e.line;
        peak = std::max(peak, static_cast<long>(e.Num(field)));
    }
    return peak;
}

long Session::Last(const std::string& field, size_t level) const
{
    const auto frames = LevelFrames(events, level);
    return frames.empty() ? -1 : static_cast<long>(frames.back().Num(field));
}

std::string Session::Site(const std::string& stage, const std::string& name, int frame) const
{
    for (const auto& e : Tagged("pop_sites")) {
        if (e.Get("stage") != stage) continue;
        // A negative frame accepts any frame, and is tested first so it never reaches the unsigned
        // cast.
        if (frame >= 0 && e.Num("frame") != static_cast<unsigned long long>(frame)) continue;
        EXPECT_TRUE(e.Has(name)) << "no site " << name;
        return e.Get(name);
    }
    ADD_FAILURE() << "no pop_sites at " << stage << " " << frame;
    return "";
}

Session Play(const Scenario& s, const harness::GameDir* given)
{
    std::optional<harness::GameDir> own;
    if (!given) own.emplace();
    const harness::GameDir& dir = given ? *given : *own;
    // A given directory keeps its present ini unless the scenario adds settings.
    if (!given || !s.debug.empty() || !s.more.empty()) {
        EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\nresidency_prepare=0\n" + s.debug + s.more + harness::kNoDirect3DHooks));
    }
    if (s.readOnlyIni) SetFileAttributesA(dir.File("veltra.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    Session out;
    // The waits may take a loaded machine long: each up to a minute.
    out.run = dir.RunHost(std::string("--no-window --quiet-steps --wait-deadline-ms 60000 --wait \"") + kInstalled + "\" " +
                              s.args,
                          s.timeoutMs);
    // Windows refuses to delete or overwrite a read-only file, so the attribute is cleared once
    // the host has ended.
    if (s.readOnlyIni) SetFileAttributesA(dir.File("veltra.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(out.run.started);
    out.events = rec::Parse(dir.HostRecord());
    out.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_FALSE(out.run.timedOut);
    out.ini = dir.Read("veltra.ini");
    EXPECT_TRUE(rec::WaitedForTheDll(out.events)) << "the host saw what it waited for";
    return out;
}

// The leading space lets results be chained: frame 30 with "x" gives --flow 30:level --flow-wait
// "30:x".
std::string LevelAt(int frame, const std::string& waitFor)
{
    std::string a = " --flow " + std::to_string(frame) + ":level";
    if (!waitFor.empty()) a += " --flow-wait \"" + std::to_string(frame) + ":" + waitFor + "\"";
    return a;
}

std::string FrontAt(int frame, const std::string& waitFor)
{
    std::string a = " --flow " + std::to_string(frame) + ":front";
    if (!waitFor.empty()) a += " --flow-wait \"" + std::to_string(frame) + ":" + waitFor + "\"";
    return a;
}

}  // namespace popsession
