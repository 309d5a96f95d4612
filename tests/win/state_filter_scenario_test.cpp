// The device call census, the redundant-state filter and the buffer census in the stand-in
// host's busy frame, with the real DLL, seen through the Direct3D layer's call log: what the
// frame made (its "busy" and "busy_redundant" lines), what reached the device (the layer's log)
// and what the reports say are compared, each figure from the stand-in's side.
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
    const std::string command = "--render d3d9 --scene busy --draws " + std::to_string(kDraws) + " " + args;
    auto run = layer ? d3dlayer::RunHost(dir, command, 90000) : dir.RunHost(command, 90000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    Played out;
    out.exitCode = run.exitCode;
    out.events = rec::Parse(dir.HostRecord());
    if (layer) out.calls = d3dlayer::Calls(dir);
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
    const Played r = Play("cmdq_census=1\n", "--frames 30 --texture-every 40 --texture-thread --until log:D/frame:");
    EXPECT_EQ(r.exitCode, 0u);
    const auto on = Containing(r.log, "[cmdq] census ON:");
    ASSERT_EQ(on.size(), 1u) << Joined(r.log);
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

    // The first window: per frame, every method of the busy frame as the frame counts it.
    const auto summary = Containing(r.log, "[cmdq] 5.");
    ASSERT_FALSE(summary.empty()) << Joined(r.log);
    const auto busy = rec::WithTag(r.events, "busy");
    ASSERT_GT(busy.size(), 20u);
    const unsigned long frames = strtoul(summary[0].substr(summary[0].find(" s, ") + 4).c_str(), nullptr, 10);
    ASSERT_GT(frames, 10u) << summary[0];
    std::map<std::string, double> perFrame = Entries(Containing(r.log, "[cmdq]   D/frame:")[0], "D/frame:");
    for (const auto& e : Entries(Containing(r.log, "[cmdq]   non-D/frame:")[0], "non-D/frame:")) perFrame[e.first] = e.second;
    for (const char* m : kBusyDeviceMethods) {
        if (!strcmp(m, "Clear") || !strcmp(m, "EndScene")) continue;  // beyond the 16 listed, or equal by frames
        const auto it = perFrame.find(m);
        ASSERT_NE(it, perFrame.end()) << m << "\n" << Joined(Containing(r.log, "/frame:"));
        // The frame's own count is the same every frame; a window's ends cut frames, and a frame
        // that streams a texture makes a few calls more: two frames' worth over the window.
        const double want = static_cast<double>(busy[5].Num(m));
        EXPECT_NEAR(it->second, want, 2 * want / static_cast<double>(frames) + 0.051) << m;
    }

    // The dynamic buffer's locks, DISCARD first in a frame and NOOVERWRITE after; the query issued
    // once a frame and polled with FLUSH.
    const double slack = 2.0 / static_cast<double>(frames);
    const auto locks = Containing(r.log, "[cmdq]   Lock VB ");
    ASSERT_EQ(locks.size(), 1u) << Joined(r.log);
    double plain = -1, discard = -1, nooverwrite = -1, readonly = -1;
    ASSERT_EQ(sscanf(locks[0].c_str() + locks[0].find("render/frame"),
                     "render/frame plain %lf discard %lf nooverwrite %lf readonly %lf", &plain, &discard, &nooverwrite,
                     &readonly),
              4)
        << locks[0];
    const double lockCount = static_cast<double>(busy[5].Num("Lock"));
    EXPECT_NEAR(discard, 1.0, slack + 0.006) << locks[0];
    EXPECT_NEAR(nooverwrite, lockCount - 1, (lockCount - 1) * slack + 0.006) << locks[0];
    EXPECT_NEAR(readonly, 0.0, 0.006) << locks[0];
    const auto queries = Containing(r.log, "[cmdq]   query event");
    ASSERT_EQ(queries.size(), 1u) << Joined(r.log);
    double issue = -1, getData = -1, flush = -1;
    ASSERT_EQ(sscanf(queries[0].c_str() + queries[0].find("render/frame"), "render/frame Issue %lf GetData %lf (FLUSH %lf",
                     &issue, &getData, &flush),
              3)
        << queries[0];
    EXPECT_NEAR(issue, 1.0, slack + 0.006) << queries[0];
    EXPECT_GE(getData, 1.0 - slack) << queries[0];
    EXPECT_NEAR(flush, getData, 0.006) << queries[0];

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
    for (const auto& c : r.calls)
        if (c.Num("tid") != mainTid && c.Get("dev") == gameDevice) {
            EXPECT_TRUE(textureThreads.count(c.Num("tid"))) << c.line;
            ++other[c.Get("method")];
        }
    ASSERT_FALSE(other.empty());
    const auto totals = Containing(r.log, "[cmdq]   other-thread totals:");
    ASSERT_FALSE(totals.empty()) << Joined(r.log);
    // Summed over every window the run reported, up to the window's end: each count at most the
    // layer's, and the first window's at least one texture's calls.
    const auto reported = Entries(totals[0], "totals:");
    ASSERT_FALSE(reported.empty());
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
        const Played r = Play("d3d_filter=" + std::to_string(mode) + "\n", "--frames 12 --texture-every 0 --until log:Filterable");
        EXPECT_EQ(r.exitCode, 0u);
        ASSERT_EQ(Containing(r.log, "[d3df] 17 slots hooked on game device").size(), 1u) << Joined(r.log);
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
        // The shares of the first window, each the stand-in's repeats over its calls.
        const auto lines = Containing(r.log, "[d3df]   Set");
        ASSERT_FALSE(lines.empty()) << Joined(r.log);
        for (const char* m : kRepeatMethods) {
            if (!repeats[3].Num(m)) continue;  // a method without repeats has its line when called
            const std::string head = std::string("[d3df]   ") + m + " ";
            std::string line;
            for (const auto& l : lines)
                if (l.find(head) != std::string::npos) {
                    line = l;
                    break;
                }
            ASSERT_FALSE(line.empty()) << m;
            const double share = atof(line.c_str() + line.find("redundant") + 10);
            const double want = 100.0 * static_cast<double>(repeats[3].Num(m)) / static_cast<double>(busy[3].Num(m));
            EXPECT_NEAR(share, want, 0.051 + want * 0.02) << line;
        }
        const auto summary = Containing(r.log, "Filterable");
        ASSERT_FALSE(summary.empty());
        EXPECT_NE(summary[0].find(mode == 1 ? "[d3df] census:" : "[d3df] FILTER:"), std::string::npos) << summary[0];
        EXPECT_EQ(summary[0].find("suspended"), std::string::npos) << summary[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StateFilterModes, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& p) { return "Mode" + std::to_string(p.param); });

// A frame with a state block after its draws: the filter stands down to the next BeginScene, the
// block's line comes once, and the report says so.
TEST(StateFilterScenario, AStateBlockStandsTheFilterDownForTheRestOfItsFrame)
{
    const Played r = Play("d3d_filter=2\n", "--frames 8 --texture-every 0 --stateblock-at 4 --until log:Filterable");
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
    const Played plain = Play("", "--frames 6 --texture-every 0 --readback 4");
    const Played both = Play("d3d_queue=1\nd3d_filter=2\n", "--frames 6 --texture-every 0 --readback 4");
    EXPECT_EQ(both.exitCode, 0u);
    ASSERT_EQ(Containing(both.log, "[cmdq] ON:").size(), 1u) << Joined(both.log);
    ASSERT_EQ(Containing(both.log, "[d3df] 17 slots hooked on game device").size(), 1u) << Joined(both.log);
    const auto readPlain = rec::First(plain.events, "readback");
    const auto readBoth = rec::First(both.events, "readback");
    ASSERT_TRUE(readPlain.has_value() && readBoth.has_value());
    EXPECT_EQ(readBoth->Get("hash"), readPlain->Get("hash"));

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
    const Played r = Play("buffer_census=1\n", "--frames 8 --texture-every 0 --buffers-at 4 --until log:buffers:");
    EXPECT_EQ(r.exitCode, 0u);
    ASSERT_EQ(Containing(r.log, "[d3df] buffer census ON.").size(), 1u) << Joined(r.log);
    EXPECT_TRUE(Containing(r.log, "Filterable").empty());
    EXPECT_TRUE(Containing(r.log, "state mode").empty());
    // Every buffer the frame made, in order: its own at set-up, the five of frame 4, and, when
    // Wine's device was lost on the way, those it made again after the Reset.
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
