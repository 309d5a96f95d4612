// The device call census, the redundant-state filter and the buffer census in the stand-in
// host's busy frame, with the real DLL, seen through the Direct3D layer's call log: what the
// frame made (its "busy" and "busy_redundant" lines), what reached the device (the layer's log)
// and what the reports say are compared, each figure from the stand-in's side.
//
// The reports cover windows of time, which hold as many frames as the machine drew in them: a
// loaded machine may draw only a few. So the figures are taken over every window the run
// reported, weighted by their frames (a frame cut by a window's end counts in the next one, so
// only the ends of the whole span are cut), and the stand-in plays on after its frames until a
// report made after them (since:), which makes the span hold every frame it was asked for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kDraws = 40;

struct Played {
    std::vector<rec::Event> events;
    std::vector<rec::Event> calls;
    std::vector<std::string> log;
    unsigned long exitCode = 99;
    // What the host made of its window and device before its frames, and the layer's own
    // creations: a failure that finds the game's device never captured says which way it came.
    std::string setUp;
};

Played Play(const std::string& debug, const std::string& args, const std::string& fail = "")
{
    const bool layer = true;
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + harness::kStartWithVeltra);
    if (layer) {
        EXPECT_TRUE(d3dlayer::AddTo(dir));
        EXPECT_TRUE(d3dlayer::LogCalls(dir, fail));
    }
    // The first frame waits for the install: the frame hook names the game's main thread, which
    // the filter drops only on.
    // With the queue asked for, the window (and with it the game's device) waits for the
    // CreateDevice hooks, which make the device multithreaded: on a machine whose installs
    // outlast the start-up hold's 5 s the host would otherwise make its device before them, and
    // the queue rightly refuses such a device.
    const std::string beforeWindow = debug.find("d3d_queue=1") != std::string::npos
                                         ? "--wait-window \"log:[present] early CreateDevice hooks in place\" "
                                         : "";
    const std::string command = "--render d3d9 --scene busy --draws " + std::to_string(kDraws) + " " + beforeWindow +
                                "--wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\" "
                                "--wait-deadline-ms 60000 " + args;
    // A deadline for a session that hangs (the suite's render cases get 180 s): beside a whole
    // suite at -j 40 one of these sessions took over 90 s.
    auto run = layer ? d3dlayer::RunHost(dir, command, 150000) : dir.RunHost(command, 150000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    Played out;
    out.exitCode = run.exitCode;
    out.events = rec::Parse(dir.HostRecord());
    if (layer) out.calls = d3dlayer::Calls(dir);
    for (const auto& e : out.events) {
        if (e.tag == "frame") break;
        if (e.tag == "render" || e.tag == "d3d" || e.tag == "slots" || e.tag == "window" || e.tag == "wait")
            out.setUp += e.line + "\n";
    }
    out.setUp += dir.Read("d3dlayer_creates.txt");
    std::istringstream log(dir.Read("veltra.log"));
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.log.push_back(line);
    }
    return out;
}

std::vector<std::string> Containing(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}
std::string Story(const Played& r)
{
    return Joined(r.log) + "--- the host's set-up and the layer's creations:\n" + r.setUp;
}

// The entries "name=value" of a report line after its heading.
std::map<std::string, double> Entries(const std::string& line, const std::string& heading)
{
    std::map<std::string, double> out;
    const size_t at = line.find(heading);
    if (at == std::string::npos) return out;
    std::istringstream words(line.substr(at + heading.size()));
    for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        std::string name = w.substr(0, eq);
        if (const size_t bracket = name.find('['); bracket != std::string::npos) name = name.substr(0, bracket);
        out[name] = atof(w.c_str() + eq + 1);
    }
    return out;
}

// The call census's windows, each with its frames and its figures per frame.
struct CensusWindow {
    double frames = 0;
    std::map<std::string, double> perFrame;  // D/frame and non-D/frame
    std::map<std::string, double> other;     // other-thread totals
    std::vector<double> lockVb;              // plain, discard, nooverwrite, readonly per frame
    std::vector<double> query;               // Issue, GetData, FLUSH per frame
};

std::vector<CensusWindow> CensusWindows(const std::vector<std::string>& log)
{
    std::vector<CensusWindow> out;
    for (const auto& l : log) {
        const size_t at = l.find("[cmdq] ");
        if (at == std::string::npos) continue;
        double seconds = 0;
        unsigned long frames = 0;
        if (sscanf(l.c_str() + at, "[cmdq] %lf s, %lu frames", &seconds, &frames) == 2) {
            out.emplace_back();
            out.back().frames = static_cast<double>(frames);
            continue;
        }
        if (out.empty()) continue;
        CensusWindow& w = out.back();
        for (const char* heading : {"D/frame:", "non-D/frame:"})
            if (l.find(std::string("[cmdq]   ") + heading) != std::string::npos)
                for (const auto& e : Entries(l, heading)) w.perFrame[e.first] = e.second;
        if (l.find("[cmdq]   other-thread totals:") != std::string::npos)
            for (const auto& e : Entries(l, "totals:")) w.other[e.first] += e.second;
        if (l.find("[cmdq]   Lock VB ") != std::string::npos) {
            double v[4] = {-1, -1, -1, -1};
            if (sscanf(l.c_str() + l.find("render/frame"), "render/frame plain %lf discard %lf nooverwrite %lf readonly %lf",
                       &v[0], &v[1], &v[2], &v[3]) == 4)
                w.lockVb.assign(v, v + 4);
        }
        if (l.find("[cmdq]   query event") != std::string::npos) {
            double v[3] = {-1, -1, -1};
            if (sscanf(l.c_str() + l.find("render/frame"), "render/frame Issue %lf GetData %lf (FLUSH %lf", &v[0], &v[1],
                       &v[2]) == 3)
                w.query.assign(v, v + 3);
        }
    }
    return out;
}

// A figure over every window, each window's weighted by its frames; windows without it count as 0.
template <class Pick>
double OverWindows(const std::vector<CensusWindow>& windows, Pick pick)
{
    double sum = 0, frames = 0;
    for (const auto& w : windows) {
        sum += pick(w) * w.frames;
        frames += w.frames;
    }
    return frames ? sum / frames : 0;
}

unsigned Of(const std::map<std::string, unsigned>& m, const std::string& key)
{
    const auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

// The layer's device calls per frame's scene: from each BeginScene to the next, of one thread
// (tid 0: any) on one device (empty: any). A frame's scene calls stand between its BeginScene
// and its EndScene whatever happens around its Present.
std::vector<std::map<std::string, unsigned>> ScenesOf(const std::vector<rec::Event>& calls, unsigned long long tid,
                                                      const std::string& device = "")
{
    std::vector<std::map<std::string, unsigned>> scenes;
    for (const auto& c : calls) {
        if ((tid && c.Num("tid") != tid) || (!device.empty() && c.Get("dev") != device)) continue;
        if (c.Get("method") == "BeginScene") scenes.emplace_back();
        if (!scenes.empty()) ++scenes.back()[c.Get("method")];
    }
    return scenes;
}

const char* const kSceneMethods[] = {"BeginScene",      "EndScene",     "SetRenderState", "SetTransform",
                                     "SetTexture",      "SetStreamSource", "SetIndices",  "SetFVF",
                                     "DrawIndexedPrimitive", "GetRenderState", "GetTransform", "GetTexture",
                                     "GetStreamSource", "GetIndices",   "GetFVF"};

const char* const kBusyDeviceMethods[] = {"Clear",          "BeginScene",      "EndScene",   "Present",
                                          "SetRenderState", "SetTransform",    "SetTexture", "SetStreamSource",
                                          "SetIndices",     "SetFVF",          "DrawIndexedPrimitive",
                                          "GetRenderState", "GetTransform",    "GetTexture", "GetStreamSource",
                                          "GetIndices",     "GetFVF"};
const char* const kRepeatMethods[] = {"SetRenderState", "SetTransform", "SetTexture", "SetStreamSource", "SetIndices"};

// ---- the call census

TEST(CallCensusScenario, PerFrameCountsOtherThreadTotalsAndClassesAreTheStandInsOwn)
{
    // Frame 40 streams a texture on a thread of its own; the reports go on until one made after
    // the 45th frame.
    const Played r = Play("cmdq_census=1\n", "--frames 45 --texture-every 40 --texture-thread --until since:46:D/frame:");
    EXPECT_EQ(r.exitCode, 0u);
    const auto on = Containing(r.log, "[cmdq] census ON:");
    ASSERT_EQ(on.size(), 1u) << Story(r);
    EXPECT_NE(on[0].find(", 119/119 slots counted"), std::string::npos) << on[0];
    // Every probe label in exactly one class line; the managed vertex buffer among them.
    const auto classes = Containing(r.log, " class ");
    for (const char* label : {"VB managed", "VB default", "VB default-dynamic", "VB sysmem", "IB managed", "IB default",
                              "IB default-dynamic", "IB sysmem", "tex managed", "tex default", "tex sysmem", "event"}) {
        size_t in = 0;
        for (const auto& c : classes) {
            const std::string name = c.substr(c.find(": ") + 2);
            std::stringstream parts(name);
            for (std::string part; std::getline(parts, part, '|');) in += part == label;
        }
        EXPECT_EQ(in, 1u) << label << "\n" << Joined(classes);
    }

    // Per frame, every method of the busy frame as the frame counts it.
    const auto windows = CensusWindows(r.log);
    ASSERT_FALSE(windows.empty()) << Joined(r.log);
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_GE(busy.size(), 45u);
    double frames = 0;
    for (const auto& w : windows) frames += w.frames;
    ASSERT_GT(frames, 40.0) << "the windows hold the frames asked for\n" << Joined(Containing(r.log, "[cmdq] "));
    // A window's ends cut a frame's calls: a window in which a loaded machine drew a frame or two
    // may hold a frame whose Present falls in the next. Every method is listed in each window of
    // ten frames or more, and there is one.
    size_t fullWindows = 0;
    for (const auto& w : windows) fullWindows += w.frames >= 10;
    ASSERT_GT(fullWindows, 0u) << Joined(Containing(r.log, "[cmdq] "));
    for (const char* m : kBusyDeviceMethods) {
        if (!strcmp(m, "Clear") || !strcmp(m, "EndScene")) continue;  // beyond the 16 listed, or equal by frames
        for (const auto& w : windows) {
            if (w.frames < 10) continue;
            ASSERT_TRUE(w.perFrame.count(m)) << m << "\n" << Joined(Containing(r.log, "/frame:"));
        }
        const double got = OverWindows(windows, [m](const CensusWindow& w) { return w.perFrame.at(m); });
        // The frame's own count is the same every frame; the span's ends cut frames, and a frame
        // that streams a texture makes a few calls more: two frames' worth over the span.
        const double want = static_cast<double>(busy[5].Num(m));
        EXPECT_NEAR(got, want, 2 * want / frames + 0.051) << m;
    }

    // The dynamic buffer's locks, DISCARD first in a frame and NOOVERWRITE after; the query issued
    // once a frame and polled with FLUSH.
    const double slack = 2.0 / frames;
    for (const auto& w : windows) {
        if (w.frames < 10) continue;
        ASSERT_EQ(w.lockVb.size(), 4u) << Joined(Containing(r.log, "[cmdq]   Lock "));
        ASSERT_EQ(w.query.size(), 3u) << Joined(Containing(r.log, "[cmdq]   query "));
    }
    const auto lockVb = [&](size_t i) {
        return OverWindows(windows, [i](const CensusWindow& w) { return w.lockVb.size() == 4 ? w.lockVb[i] : 0.0; });
    };
    const auto query = [&](size_t i) {
        return OverWindows(windows, [i](const CensusWindow& w) { return w.query.size() == 3 ? w.query[i] : 0.0; });
    };
    const double lockCount = static_cast<double>(busy[5].Num("Lock"));
    EXPECT_NEAR(lockVb(1), 1.0, slack + 0.006) << "discard";
    EXPECT_NEAR(lockVb(2), lockCount - 1, (lockCount - 1) * slack + 0.006) << "nooverwrite";
    EXPECT_NEAR(lockVb(3), 0.0, 0.006) << "readonly";
    EXPECT_NEAR(query(0), 1.0, slack + 0.006) << "Issue";
    EXPECT_GE(query(1), 1.0 - slack) << "GetData";
    EXPECT_NEAR(query(2), query(1), 0.006) << "FLUSH";

    // The texture thread's device calls, by the layer's log, are the other-thread totals.
    const auto threads = rec::WithTag(r.events, "texture_thread");
    ASSERT_FALSE(threads.empty());
    std::map<std::string, unsigned> other;
    std::map<unsigned long long, bool> textureThreads;
    for (const auto& t : threads) textureThreads[t.Num("tid")] = true;
    const unsigned long long mainTid = busy[0].Num("tid");
    std::string gameDevice;
    for (const auto& c : r.calls)
        if (c.Num("tid") == mainTid && c.Get("method") == "Present") gameDevice = c.Get("dev");
    ASSERT_FALSE(gameDevice.empty());
    // The game's device from the host's first call on it: the dummy pass's throw-away devices,
    // made and released on the service thread before the host makes its own, may have stood at
    // the same address (the heap gives a freed block out again).
    size_t first = r.calls.size();
    for (size_t i = 0; i < r.calls.size() && first == r.calls.size(); ++i)
        if (r.calls[i].Num("tid") == mainTid && r.calls[i].Get("dev") == gameDevice) first = i;
    for (size_t i = first; i < r.calls.size(); ++i)
        if (const auto& c = r.calls[i]; c.Num("tid") != mainTid && c.Get("dev") == gameDevice) {
            EXPECT_TRUE(textureThreads.count(c.Num("tid"))) << c.line;
            ++other[c.Get("method")];
        }
    ASSERT_FALSE(other.empty());
    // Summed over every window the run reported, up to the last window's end: each count at
    // most the layer's, and frame 40's texture's calls among them.
    std::map<std::string, double> reported;
    for (const auto& w : windows)
        for (const auto& [method, n] : w.other) reported[method] += n;
    ASSERT_FALSE(reported.empty()) << Joined(Containing(r.log, "other-thread totals"));
    for (const auto& [method, n] : reported) {
        EXPECT_GT(other[method], 0u) << method;
        EXPECT_LE(n, other[method]) << method;
    }
    for (const auto& [method, n] : other) EXPECT_TRUE(reported.count(method)) << method << " " << n;
}

// ---- the filter

// Mode 1 changes nothing that reaches the device; mode 2 removes the stand-in's repeats of the
// dropping methods and nothing else. Both report the stand-in's repeat shares.
class StateFilterModes : public testing::TestWithParam<int> {};

TEST_P(StateFilterModes, ModeOneChangesNothingModeTwoDropsExactlyTheRepeats)
{
    {
        const int mode = GetParam();
        const Played r =
            Play("d3d_filter=" + std::to_string(mode) + "\n", "--frames 12 --texture-every 0 --until since:13:Filterable");
        EXPECT_EQ(r.exitCode, 0u);
        ASSERT_EQ(Containing(r.log, "[d3df] 17 slots hooked on game device").size(), 1u) << Story(r);
        const auto busy = rec::WithTag(r.events, "busy");
        const auto repeats = rec::WithTag(r.events, "busy_redundant");
        ASSERT_EQ(busy.size(), repeats.size());
        const auto frames = ScenesOf(r.calls, busy[0].Num("tid"));
        // The layer's log may end before the last frame's calls are all in it.
        ASSERT_GE(frames.size() + 1, busy.size());
        ASSERT_LE(frames.size(), busy.size());
        size_t filtered = 0;
        for (size_t f = 0; f + 1 < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f + 1));
            // Capture takes the device at the first frame's first set-state call, before its
            // BeginScene: every frame is filtered.
            const bool installed = true;
            for (const char* m : kSceneMethods) {
                const unsigned made = static_cast<unsigned>(busy[f].Num(m));
                unsigned dropped = 0;
                if (mode == 2 && installed && strcmp(m, "SetTexture") != 0 && repeats[f].Has(m))
                    dropped = static_cast<unsigned>(repeats[f].Num(m));
                EXPECT_EQ(Of(frames[f], m), made - dropped) << m;
            }
            filtered += installed;
        }
        ASSERT_GT(filtered, 5u);
        // The repeats are many: three render states and the index buffer per draw.
        EXPECT_GE(repeats[3].Num("SetRenderState"), 2u * (kDraws - 2));
        EXPECT_EQ(repeats[3].Num("SetIndices"), kDraws - 1u);
        // The shares over every window, each the stand-in's repeats over its calls in the frames
        // the windows held. A window's method lines come before its summary line.
        struct Share {
            double calls = 0, redundant = 0;
        };
        std::map<std::string, Share> shares;
        std::map<std::string, double> pending;  // calls per frame, and the share, of the window to come
        std::map<std::string, double> pendingShare;
        unsigned reported = 0;
        const auto summary = Containing(r.log, "Filterable");
        ASSERT_FALSE(summary.empty());
        for (const auto& l : r.log) {
            for (const char* m : kRepeatMethods) {
                const std::string head = std::string("[d3df]   ") + m + " ";
                if (l.find(head) == std::string::npos) continue;
                pending[m] = atof(l.c_str() + l.find(head) + head.size());
                pendingShare[m] = atof(l.c_str() + l.find("redundant") + 10);
            }
            const size_t at = l.find(mode == 1 ? "[d3df] census: " : "[d3df] FILTER: ");
            if (at == std::string::npos || l.find("Filterable") == std::string::npos) continue;
            const unsigned n = static_cast<unsigned>(atoi(l.c_str() + at + 15));
            for (const auto& [m, perFrame] : pending) {
                shares[m].calls += perFrame * n;
                shares[m].redundant += perFrame * n * pendingShare[m] / 100.0;
            }
            pending.clear();
            pendingShare.clear();
            reported += n;
        }
        ASSERT_GE(reported, 12u) << "the windows hold the frames asked for\n" << Joined(summary);
        for (const char* m : kRepeatMethods) {
            if (!repeats[3].Num(m)) continue;  // a method without repeats has its line when called
            ASSERT_TRUE(shares.count(m) && shares[m].calls > 0) << m;
            double made = 0, repeated = 0;
            for (size_t f = 0; f < reported && f < busy.size(); ++f) {
                made += static_cast<double>(busy[f].Num(m));
                repeated += static_cast<double>(repeats[f].Num(m));
            }
            const double share = 100.0 * shares[m].redundant / shares[m].calls;
            const double want = 100.0 * repeated / made;
            EXPECT_NEAR(share, want, 0.051 + want * 0.02) << m;
        }
        for (const auto& line : summary) {
            EXPECT_NE(line.find(mode == 1 ? "[d3df] census:" : "[d3df] FILTER:"), std::string::npos) << line;
            EXPECT_EQ(line.find("suspended"), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StateFilterModes, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& p) { return "Mode" + std::to_string(p.param); });

// A frame with a state block after its draws: the filter stands down to the next BeginScene, the
// block's line comes once, and the report says so.
TEST(StateFilterScenario, AStateBlockStandsTheFilterDownForTheRestOfItsFrame)
{
    const Played r = Play("d3d_filter=2\n", "--frames 8 --texture-every 0 --stateblock-at 4 --until since:9:Filterable");
    EXPECT_EQ(r.exitCode, 0u);
    const auto block = rec::First(r.events, "busy_stateblock");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->Num("begin"), 0u) << block->line;
    const auto busy = rec::WithTag(r.events, "busy");
    const auto repeats = rec::WithTag(r.events, "busy_redundant");
    const auto frames = ScenesOf(r.calls, busy[0].Num("tid"));
    ASSERT_GE(frames.size(), 6u);
    // Frame 4: what came before the block was filtered, nothing after it; frame 5 filtered again.
    for (int f : {3, 4}) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        for (const char* m : {"SetRenderState", "SetIndices", "SetTransform", "SetStreamSource"})
            EXPECT_EQ(Of(frames[f], m), busy[f].Num(m) - repeats[f].Num(m)) << m;
        EXPECT_EQ(Of(frames[f], "BeginStateBlock"), busy[f].Num("BeginStateBlock"));
    }
    // The post pass's repeats after the block reached the device: three calls more than frame 5.
    EXPECT_EQ(Of(frames[3], "SetRenderState"), Of(frames[4], "SetRenderState") + 3);
    EXPECT_EQ(Containing(r.log, "[d3df] BeginStateBlock seen - standing down until the next frame boundary").size(), 1u);
    const auto summary = Containing(r.log, "Filterable");
    ASSERT_FALSE(summary.empty());
    bool said = false;
    for (const auto& s : summary) said = said || s.find("  [state block suspended some frames]") != std::string::npos;
    EXPECT_TRUE(said) << Joined(summary);
}

// The filter on top of the command queue: the device gets, frame by frame, the calls it gets from
// the filter alone (the stand-in's less its repeats), and frame 4 reads back as without either.
TEST(StateFilterScenario, WithTheQueueTheDeviceGetsTheSameCallsAndFrame)
{
    // The plain run's window waits for the same hooks as the queue's (Play): a device made before
    // them is caught only at a later set-state call, and its first frames are drawn without the
    // filtering the queue's run had from its first, so frame 4 would differ by that alone.
    const Played plain = Play("", "--wait-window \"log:[present] early CreateDevice hooks in place\" --frames 6 "
                                  "--texture-every 0 --readback 4");
    const Played both = Play("d3d_queue=1\nd3d_filter=2\n", "--frames 6 --texture-every 0 --readback 4");
    EXPECT_EQ(both.exitCode, 0u);
    ASSERT_EQ(Containing(both.log, "[cmdq] ON:").size(), 1u) << Story(both);
    ASSERT_EQ(Containing(both.log, "[d3df] 17 slots hooked on game device").size(), 1u) << Story(both);
    const auto readPlain = rec::First(plain.events, "readback");
    const auto readBoth = rec::First(both.events, "readback");
    ASSERT_TRUE(readPlain.has_value() && readBoth.has_value());
    EXPECT_EQ(readBoth->Get("hash"), readPlain->Get("hash"))
        << "plain:\n" << Joined(Containing(plain.log, "GAME DEVICE")) << plain.setUp << "with both:\n"
        << Joined(Containing(both.log, "GAME DEVICE")) << both.setUp;

    const auto busy = rec::WithTag(both.events, "busy");
    const auto repeats = rec::WithTag(both.events, "busy_redundant");
    ASSERT_EQ(busy.size(), 6u);
    // Whatever thread replays: the game device's calls, frame by frame.
    std::string gameDevice;
    for (const auto& c : both.calls)
        if (c.Get("method") == "Present") gameDevice = c.Get("dev");
    const auto frames = ScenesOf(both.calls, 0, gameDevice);
    ASSERT_GE(frames.size() + 1, busy.size());
    for (size_t f = 0; f + 1 < frames.size() && f < busy.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        for (const char* m : {"SetRenderState", "SetTransform", "SetStreamSource", "SetIndices"})
            EXPECT_EQ(Of(frames[f], m), busy[f].Num(m) - repeats[f].Num(m)) << m;
        for (const char* m : {"SetTexture", "SetFVF", "DrawIndexedPrimitive", "BeginScene", "EndScene"})
            EXPECT_EQ(Of(frames[f], m), busy[f].Num(m)) << m;
    }
}

// ---- the buffer census

int Bucket(unsigned bytes)
{
    for (int i = 0; i < 23; ++i)
        if (bytes <= (64u << i)) return i;
    return 23;
}

TEST(BufferCensusScenario, AloneItCountsTheStandInsCreationsWithoutFilterLines)
{
    // Frame 6 makes the same buffers again, so a buffer line comes after frame 4 whenever the one
    // that holds frame 4's came while it was being drawn.
    const Played r =
        Play("buffer_census=1\n", "--frames 8 --texture-every 0 --buffers-at 4 --buffers-again-at 6 --until since:5:buffers:");
    EXPECT_EQ(r.exitCode, 0u);
    ASSERT_EQ(Containing(r.log, "[d3df] buffer census ON.").size(), 1u) << Story(r);
    EXPECT_TRUE(Containing(r.log, "Filterable").empty());
    EXPECT_TRUE(Containing(r.log, "state mode").empty());
    // Every buffer the frame made, in order: its own at set-up, the five of frame 4 (and frame
    // 6), and, when Wine's device was lost on the way, those it made again after the Reset.
    const auto made = rec::WithTag(r.events, "busy_buffer");
    ASSERT_GE(made.size(), 8u);
    // Every buffer line of the run together.
    const auto lines = Containing(r.log, "[d3df] buffers:");
    ASSERT_FALSE(lines.empty()) << Joined(r.log);
    unsigned sawVb = 0, sawIb = 0;
    double sawBiggest = 0, sawVbKb = 0, sawIbKb = 0;
    bool sawNotManaged = false;
    std::map<std::string, unsigned> sawSizes;
    for (const auto& l : lines) {
        unsigned v = 0, i = 0;
        double vbRate = 0, vbKb = 0, big = 0, ibRate = 0, ibKb = 0;
        ASSERT_EQ(sscanf(l.c_str() + l.find("VB "), "VB %u (%lf/s, %lf KB, biggest %lf KB)  IB %u (%lf/s, %lf KB)", &v,
                         &vbRate, &vbKb, &big, &i, &ibRate, &ibKb),
                  7)
            << l;
        sawVb += v;
        sawIb += i;
        sawVbKb += vbKb;
        sawIbKb += ibKb;
        sawBiggest = std::max(sawBiggest, big);
        sawNotManaged = sawNotManaged || l.find("  [NOT all MANAGED]") != std::string::npos;
        std::istringstream list(l.substr(l.find("vb sizes [") + 10));
        for (std::string e; list >> e;) {
            if (e.back() == ']') e.pop_back();
            const size_t colon = e.find(':');
            sawSizes[e.substr(0, colon)] += static_cast<unsigned>(atoi(e.c_str() + colon + 1));
        }
    }
    // The reports cover the creations up to their last window, which ends after frame 4's: the
    // stand-in's first k creations for a k of at least 8, bucket by bucket.
    bool matched = false;
    for (size_t k = 8; k <= made.size() && !matched; ++k) {
        unsigned vb = 0, ib = 0;
        double vbBytes = 0, ibBytes = 0, biggest = 0;
        bool notManaged = false;
        std::map<std::string, unsigned> sizes;
        for (size_t j = 0; j < k; ++j) {
            const auto& b = made[j];
            ASSERT_EQ(b.Num("hr"), 0u) << b.line;
            const unsigned bytes = static_cast<unsigned>(b.Num("bytes"));
            if (b.Get("kind") == "vb") {
                ++vb;
                vbBytes += bytes;
                biggest = std::max(biggest, static_cast<double>(bytes));
                notManaged = notManaged || b.Num("pool") != 1;
                ++sizes[std::to_string((64ull << Bucket(bytes)) / 1024) + "K"];
            } else {
                ++ib;
                ibBytes += bytes;
            }
        }
        const double slack = 0.5 * static_cast<double>(lines.size());
        matched = sawVb == vb && sawIb == ib && sawSizes == sizes && sawNotManaged == notManaged &&
                  std::fabs(sawBiggest - biggest / 1024) <= 0.5 && std::fabs(sawVbKb - vbBytes / 1024) <= slack &&
                  std::fabs(sawIbKb - ibBytes / 1024) <= slack;
    }
    EXPECT_TRUE(matched) << Joined(lines) << Joined([&] {
        std::vector<std::string> l;
        for (const auto& b : made) l.push_back(b.line);
        return l;
    }());
}

// A host whose start-up hold ended before the DLL's installs were in made its device before any
// hook: the census still comes on for that device once the hooks catch it at its calls, and
// counts its frames as the frame itself does.
TEST(CallCensusScenario, CountsADeviceMadeBeforeTheHooks)
{
    const Played r = Play("cmdq_census=1\n", "--device-before-startup --frames 20 --texture-every 0 --until since:21:D/frame:");
    EXPECT_EQ(r.exitCode, 0u);
    const auto made = rec::WithTag(r.events, "d3d");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].Get("create"), "OK") << made[0].line;
    ASSERT_EQ(Containing(r.log, "[cmdq] census ON:").size(), 1u) << Joined(Containing(r.log, "[cmdq]"));
    const auto windows = CensusWindows(r.log);
    ASSERT_FALSE(windows.empty()) << Joined(r.log);
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_GE(busy.size(), 20u);
    double frames = 0;
    for (const auto& w : windows) frames += w.frames;
    ASSERT_GT(frames, 15.0) << Joined(Containing(r.log, "[cmdq] "));
    for (const char* m : {"DrawIndexedPrimitive", "SetTexture", "SetRenderState"}) {
        // A window may hold a frame's Present and none of its scene (the first window, which
        // begins as the hooks catch the device, or one the machine drew slowly, the scene in
        // the window before): it saw none of these calls, and lists none.
        const double got = OverWindows(windows, [m](const CensusWindow& w) {
            const auto it = w.perFrame.find(m);
            return it == w.perFrame.end() ? 0.0 : it->second;
        });
        const double want = static_cast<double>(busy[5].Num(m));
        EXPECT_NEAR(got, want, 2 * want / frames + 0.051) << m;
    }
}

// ---- with the queue

// The queue asked for: the census never goes in, also when the queue itself is refused (the
// layer fails both of the queue's probe queries, so not every resource class is found).
TEST(CallCensusScenario, NeverInstalledWhenTheQueueIsAskedForEvenIfRefused)
{
    const Played r =
        Play("cmdq_census=1\nd3d_queue=1\n", "--frames 8 --texture-every 0 --until log:REFUSED", "CreateQuery:1:8876086C:2");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(Containing(r.log, "[cmdq] REFUSED: resource classes not all found").size(), 1u) << Joined(r.log);
    EXPECT_TRUE(Containing(r.log, "census ON").empty()) << Joined(r.log);
    // No census stub between the frame and the device: every Set the frame made reached it.
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_FALSE(busy.empty());
    EXPECT_TRUE(Containing(r.log, "[cmdq] ON").empty());
}

}  // namespace
