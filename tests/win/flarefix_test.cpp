// The lens-flare read fix in the stand-in game: the stand-in Hacks.dll's Lens Flare hack makes an
// occlusion query per flare in each Direct3D 9 scene and waits on it with flushing GetData calls,
// recording how many calls each wait took, the answer and what its Release left. The oracle is
// that record and the stand-in's own picture: a visible flare is an 8 x 8 quad (64 pixels), a
// hidden one lies behind a nearer quad (0), as the same game without the fix answers them.
//
// The end-of-scene chain runs through the Direct3D layer of ours (Wine's methods take no code
// hook), so the frame count of the fix ticks there.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kOn[] = "[flarefix] ON: IDirect3DQuery9::GetData (vtable ";
constexpr char kStandDown[] = "[flarefix] STOOD DOWN: ";
constexpr char kMeasured[] = " (launcher 1.27.1, the build this was measured on)";
constexpr char kOther[] =
    " (NOT the 1.27.1 build this was measured on - check the session line at exit: reads near zero mean the launcher no "
    "longer waits)";

struct Session {
    std::vector<rec::Event> host, hacks;
    std::vector<std::string> log;
    std::vector<rec::Event> Flares() const { return rec::WithTag(hacks, "flare"); }
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::string Line(const std::string& prefix) const
    {
        const auto lines = Lines(prefix);
        return lines.empty() ? "" : lines.front();
    }
};

struct Options {
    std::string ini;    // sections besides [debug] and [gfx]
    std::string debug;  // keys of the one [debug] section besides log
    const char* library = "Hacks.dll";  // null: no launcher
    const char* layer = nullptr;        // the words of d3dlayer.txt (our Direct3D layer's options)
    const char* fail = nullptr;         // device calls our layer fails (d3d_layer.h, LogCalls)
};

Session Play(const std::string& args, const Options& o = {})
{
    harness::GameDir dir;
    // No anti-aliasing: an occlusion query counts samples, and the stand-in's 8 x 8 flare is 64 of
    // them only without it.
    dir.Write("veltra.ini", o.ini + "\n[gfx]\nanti_aliasing=0\n[debug]\nlog=1\n" + o.debug + harness::kStartWithVeltra);
    EXPECT_TRUE(d3dlayer::AddTo(dir));
    if (o.layer) {
        EXPECT_TRUE(dir.Write("d3dlayer.txt", o.layer));
    }
    if (o.fail) {
        EXPECT_TRUE(d3dlayer::LogCalls(dir, o.fail));
    }
    if (o.library) {
        EXPECT_TRUE(dir.CopyIn(o.library, outside::kHacksModule));
    }
    const auto run = d3dlayer::RunHost(
        dir, "--render d3d9 --wait-window \"log:[gfx] d3d9 hooked \" --wait-deadline-ms 60000 --quiet-steps " + args, 110000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.host = rec::Parse(dir.HostRecord());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

// The counts of the session line, in its order: reads, already answered, from an earlier
// frame, before any result, late collected, expired, evicted, errors, beyond.
std::vector<unsigned long long> ReportCounts(const std::string& line)
{
    std::vector<unsigned long long> out;
    const char* p = line.c_str();
    const char* start = strstr(p, "[flarefix] ");
    if (!start) return out;
    p = start + 11;
    while (*p) {
        if (*p >= '0' && *p <= '9') {
            char* end = nullptr;
            out.push_back(strtoull(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    if (!out.empty()) out.pop_back();  // the 32 of "beyond 32 slots"
    return out;
}

struct Expect {
    int frames, flares;
    std::vector<int> hidden;
};

// Per flare index: the answers the record holds, in frame order.
std::map<int, std::vector<unsigned long long>> AnswersByFlare(const Session& s)
{
    std::map<int, std::vector<unsigned long long>> out;
    for (const auto& f : s.Flares()) out[static_cast<int>(f.Num("n"))].push_back(f.Num("pixels"));
    return out;
}

bool IsHidden(const Expect& e, int n)
{
    for (int h : e.hidden)
        if (h == n) return true;
    return false;
}

// The launcher's reads are answered at once (one call each, S_OK): a hidden flare always 0, a
// visible one 0 until its first answer was collected and 64 from then on, as the game without
// the fix answers them; 33 flares: the 33rd waits as before. The session line adds up to the
// record's reads. With the command queue on the frame count runs on the render thread and the
// answers are the same.
TEST(FlareFix, TheLaunchersReadsAreAnsweredAtOnceWithEachFlaresVisibility)
{
    const struct Case {
        const char* name;
        const char* debug;
        Expect e;
    } cases[] = {
        {"three flares", "", {10, 3, {1}}},
        {"33 flares", "", {6, 33, {1, 32}}},
        {"queue on", "d3d_queue=1\n", {10, 3, {1}}},
    };
    std::map<std::string, Session> off, on;
    for (const Case& c : cases) {
        const std::string args = "--frames " + std::to_string(c.e.frames) + " --hacks-flares " +
                                 std::to_string(c.e.flares) + " --hacks-flares-hidden 1,32";
        Session& without = off[c.name];
        std::thread first([&] { without = Play(args, {.ini = "[launcher]\nflare_async=0\n"}); });
        on[c.name] = Play(args, {.debug = c.debug});
        first.join();
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session& without = off[c.name];
        const Session& with = on[c.name];
        EXPECT_EQ(without.Line("[flarefix] off ([launcher] flare_async = 0)"),
                  "[flarefix] off ([launcher] flare_async = 0) - the launcher's Lens Flare hack keeps waiting on the GPU "
                  "every frame.");
        EXPECT_TRUE(without.Lines("[flarefix] ").size() == 1u) << "no report with the switch off";
        const std::string onLine = with.Line(kOn);
        ASSERT_NE(onLine, "");
        EXPECT_NE(onLine.find(std::string(kMeasured) + "; every other caller"), std::string::npos) << onLine;

        const size_t reads = static_cast<size_t>(c.e.frames) * static_cast<size_t>(c.e.flares);
        ASSERT_EQ(without.Flares().size(), reads);
        ASSERT_EQ(with.Flares().size(), reads);
        // Without the fix: the stand-in's own answers, the oracle of which flare is visible.
        for (const auto& f : without.Flares()) {
            EXPECT_EQ(f.Num("hr"), 0u) << f.line;
            EXPECT_EQ(f.Num("pixels"), IsHidden(c.e, static_cast<int>(f.Num("n"))) ? 0u : 64u) << f.line;
            EXPECT_EQ(f.Num("left"), 0u) << f.line;
        }
        unsigned long long handled = 0, beyondCalls = 0;
        for (const auto& f : with.Flares()) {
            SCOPED_TRACE(f.line);
            EXPECT_EQ(f.Num("hr"), 0u);
            if (f.Num("n") >= 32) {
                beyondCalls += f.Num("calls");
                EXPECT_EQ(f.Num("pixels"), IsHidden(c.e, static_cast<int>(f.Num("n"))) ? 0u : 64u) << "it waited";
                continue;
            }
            ++handled;
            EXPECT_EQ(f.Num("calls"), 1u) << "answered at once";
        }
        for (const auto& [n, answers] : AnswersByFlare(with)) {
            if (n >= 32) continue;
            SCOPED_TRACE(n);
            if (IsHidden(c.e, n)) {
                for (auto a : answers) EXPECT_EQ(a, 0u);
                continue;
            }
            bool seen = false;
            for (auto a : answers) {
                EXPECT_TRUE(a == 0u || a == 64u) << a;
                if (seen) {
                    EXPECT_EQ(a, 64u) << "once known, the flare's visibility stays";
                }
                seen = seen || a == 64u;
            }
            EXPECT_TRUE(seen) << "collected within the session";
        }
        std::string report;
        for (const auto& l : with.Lines("[flarefix] "))
            if (l.find(" lens-flare occlusion read(s): ") != std::string::npos) report = l;
        const auto counts = ReportCounts(report);
        ASSERT_EQ(counts.size(), 9u) << report;
        // Every call of a read past the 32nd is counted as a read beyond the slots and passed on:
        // the launcher's own wait, each of its calls.
        EXPECT_EQ(counts[8], beyondCalls) << report;
        EXPECT_EQ(counts[0], handled + beyondCalls) << "reads";
        EXPECT_EQ(counts[1] + counts[2], handled) << "each handled read answered one way";
        EXPECT_EQ(counts[7], 0u) << "errors";
        EXPECT_LE(counts[3], counts[2]);
        EXPECT_TRUE(with.Lines(kStandDown).empty());
    }
}

// A launcher that keeps its queries and asks them again: the fix stands down once, lets go of
// what it held, and the later reads are the launcher's own (they wait again).
TEST(FlareFix, AQueryAskedAgainMakesTheFixStandDownOnce)
{
    const Session s = Play("--frames 6 --hacks-flares 2 --hacks-flares-keep");
    ASSERT_NE(s.Line(kOn), "");
    EXPECT_EQ(s.Lines(kStandDown).size(), 1u);
    const auto flares = s.Flares();
    ASSERT_EQ(flares.size(), 12u);
    for (const auto& f : flares) {
        SCOPED_TRACE(f.line);
        EXPECT_EQ(f.Num("hr"), 0u);
        if (f.Num("frame") >= 3) {
            EXPECT_EQ(f.Num("pixels"), 64u) << "the hack's own wait, unmodified";
        }
    }
    // Only the reads before it are counted: at most the first two frames' four.
    const auto counts = ReportCounts(s.Line("[flarefix] (stood down mid-session, see above) "));
    ASSERT_EQ(counts.size(), 9u) << s.Line("[flarefix] (stood down");
    EXPECT_GE(counts[0], 2u);
    EXPECT_LE(counts[0], 4u);
}

// At a Reset the held queries go first; the launcher's own references are untouched, and the
// reads after it are answered as before.
TEST(FlareFix, AResetReleasesTheHeldQueriesAndLeavesTheLaunchersOwn)
{
    const Session s = Play("--frames 8 --hacks-flares 2 --reset-at 4");
    ASSERT_NE(s.Line(kOn), "");
    const auto reset = rec::First(s.host, "reset");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->Num("hr"), 0u) << reset->line;
    for (const auto& f : s.Flares()) {
        SCOPED_TRACE(f.line);
        EXPECT_EQ(f.Num("hr"), 0u);
        EXPECT_EQ(f.Num("calls"), 1u);
        // The launcher's Release leaves our reference while we hold it, none otherwise: never
        // one taken from it.
        EXPECT_LE(f.Num("left"), 1u);
    }
    for (const auto& scene : rec::WithTag(s.host, "scene")) EXPECT_EQ(scene.Num("end"), 0u) << scene.line;
}

// Each set-up refusal and the ON line's stamp text for the other build.
TEST(FlareFix, RefusalsAndTheOtherBuildsStamp)
{
    std::thread first([] {
        const Session none = Play("--frames 2", {.library = nullptr});
        EXPECT_EQ(none.Line("[flarefix] Hacks.dll is not loaded"),
                  "[flarefix] Hacks.dll is not loaded (game not started through Dravik' Mod Launcher) - there is no Lens "
                  "Flare hack to fix. Standing down.");
        EXPECT_EQ(none.Line("[flarefix] never armed"), "[flarefix] never armed this session (see above).");
    });
    const Session other = Play("--frames 3 --hacks-flares 1", {.library = "Hacks_nowpm.dll"});
    first.join();
    const std::string on = other.Line(kOn);
    ASSERT_NE(on, "");
    EXPECT_NE(on.find(std::string(kOther) + "; every other caller"), std::string::npos) << on;
    const auto loaded = rec::First(other.hacks, "loaded");
    ASSERT_TRUE(loaded);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "build stamp %08llX", loaded->Num("stamp"));
    EXPECT_NE(on.find(stamp), std::string::npos) << on;
}

// The set-up refusals of the device's side, each through our Direct3D layer: its one line, the
// fix never armed, and the launcher's reads waiting for the device's own answers as they do
// without the fix (a visible flare 64 from its first frame, the hidden one 0).
struct RefusalCase {
    const char* name;
    const char* layer;
    const char* fail;
    std::string start, end;  // of the line
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlareFixRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(FlareFixRefusal, OneLineAndTheLaunchersReadsLeftToTheDevice)
{
    const RefusalCase& c = GetParam();
    const Session s = Play("--frames 4 --hacks-flares 2 --hacks-flares-hidden 1", {.layer = c.layer, .fail = c.fail});
    const auto lines = s.Lines("[flarefix] ");
    ASSERT_EQ(lines.size(), 2u) << "the refusal and the exit report";
    EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].size() >= c.end.size() && lines[0].compare(lines[0].size() - c.end.size(), c.end.size(), c.end) == 0)
        << lines[0];
    EXPECT_EQ(lines[1], "[flarefix] never armed this session (see above).");
    const auto flares = s.Flares();
    ASSERT_EQ(flares.size(), 8u);
    for (const auto& f : flares) {
        EXPECT_EQ(f.Num("hr"), 0u) << f.line;
        EXPECT_EQ(f.Num("pixels"), f.Num("n") == 1 ? 0u : 64u) << f.line << ": the device's own answer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, FlareFixRefusal,
    // The first query asked for is the fix's own, at the device's capture.
    testing::Values(RefusalCase{"query_refused", nullptr, "CreateQuery:1:8876086A",
                                "[flarefix] the device refused an occlusion query (hr 8876086A) - nothing to fix, standing "
                                "down.",
                                ""},
                    RefusalCase{"getdata_not_module_code", "query_table_heap", nullptr, "[flarefix] IDirect3DQuery9::GetData (",
                                ") is not module code - refusing to patch it."},
                    RefusalCase{"getdata_hooked_by_the_launcher", "query_getdata_hacks", nullptr,
                                "[flarefix] IDirect3DQuery9::GetData (", ") is already Hacks.dll's own code - refusing to patch it."},
                    RefusalCase{"table_not_writable", "query_table_readonly", nullptr,
                                "[flarefix] could not unprotect the query vtable - standing down.", ""}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Reads that are not the launcher's flare reads pass through untouched: its flushing read of an
// event query and the host's own flushing occlusion read wait as they always did, and only the
// flares are counted.
TEST(FlareFix, OtherReadsPassThrough)
{
    const Session s = Play("--frames 4 --hacks-flares 1 --hacks-flares-event --host-occlusion-read");
    ASSERT_NE(s.Line(kOn), "");
    const auto events = rec::WithTag(s.hacks, "flare_event");
    ASSERT_EQ(events.size(), 4u);
    for (const auto& e : events) {
        EXPECT_EQ(e.Num("hr"), 0u) << e.line;
        EXPECT_EQ(e.Num("done"), 1u) << e.line;
    }
    const auto host = rec::WithTag(s.host, "host_occlusion");
    ASSERT_EQ(host.size(), 4u);
    for (const auto& h : host) {
        EXPECT_EQ(h.Num("hr"), 0u) << h.line;
        EXPECT_EQ(h.Num("pixels"), 64u) << h.line << ": its own answer, every frame";
    }
    EXPECT_NE(s.Line("[flarefix] 4 lens-flare occlusion read(s): "), "") << "only the flare's reads counted";
}

}  // namespace
