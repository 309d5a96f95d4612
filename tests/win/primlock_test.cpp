// The prim-stream lock census and fix in the stand-in host with the real DLL: the host's driver
// module (standin/driver/) draws the same batches every frame through its prim stream on the
// --render d3d8 device, Wine's own vertex buffers, and the host locks two buffers of its own from
// two call sites of its code (standin/host/primstream.cpp). The figures expected come from the
// batches the host plays, by the census's rules, and the record's frames and call sites.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixes_session.h"

namespace {

// Every frame: batches of 6, 30 vertices, an empty one (vertex size 0), 900 (over the buffer),
// a flush with no reset (it holds the 900 batch's counts, unlocked), 300.
constexpr char kBatches[] = "6,30,e,900,u,300";
constexpr int kVertexBytes = 20;
constexpr double kBuffer = 16512;

// What one frame's batches give, by the census's rules.
struct PerFrame {
    double locks = 0, flushes = 0, drawing = 0, used = 0, over = 0, empty = 0, unlocked = 0;
    double bySize[5] = {};
    double marked = 0;  // what the fix dirties after the unlocks: the used bytes, capped
};

PerFrame Model()
{
    PerFrame f;
    const std::vector<std::string> batches = {"6", "30", "e", "900", "u", "300"};
    double vertices = 0, size = 0;
    for (const std::string& b : batches) {
        const bool reset = b != "u";
        if (reset) {
            f.locks += 1;
            vertices = b == "e" ? 30 : std::stod(b);
            size = b == "e" ? 0 : kVertexBytes;
        }
        f.flushes += 1;
        if (!reset) f.unlocked += 1;
        if (size <= 0) {
            f.empty += 1;
            continue;
        }
        const double bytes = vertices * size;
        f.drawing += 1;
        f.used += bytes;
        if (bytes > kBuffer) f.over += 1;
        f.bySize[bytes <= 256 ? 0 : bytes <= 1024 ? 1 : bytes <= 4096 ? 2 : bytes <= 12384 ? 3 : 4] += 1;
        if (reset) f.marked += bytes > kBuffer ? kBuffer : bytes;
    }
    return f;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char text[800];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The window line of `frames` frames over which `renders` frames' batches were counted.
std::string WindowLine(unsigned frames, double renders)
{
    const PerFrame p = Model();
    const double n = renders;
    const double locks = p.locks * n, used = p.used * n, drawing = p.drawing * n;
    return Printf("[primlock] window: %u frames. Per frame: %.1f locks, %.1f drawing flushes, %.0f bytes used against "
                  "%.0f bytes dirtied (%.1f%% of what is uploaded is actually used). Avg used per flush %.0f of 16512. "
                  "Flushes by bytes used: empty %.0f, <=256 %.0f, <=1K %.0f, <=4K %.0f, <=12K %.0f, >12K %.0f. Over "
                  "buffer %.0f, flush while unlocked %.0f.",
                  frames, locks / frames, drawing / frames, used / frames, locks * kBuffer / frames,
                  used * 100 / (locks * kBuffer), used / drawing, p.empty * n, p.bySize[0] * n, p.bySize[1] * n,
                  p.bySize[2] * n, p.bySize[3] * n, p.bySize[4] * n, p.over * n, p.unlocked * n);
}

unsigned FramesOf(const std::string& windowLine)
{
    unsigned frames = 0;
    sscanf(windowLine.c_str(), "[primlock] window: %u frames.", &frames);
    return frames;
}

std::string Hex8(unsigned long long v)
{
    return Printf("%08llX", v);
}

fixes::Session PlayStream(int mode, const std::string& args, int frames)
{
    fixes::Scenario s;
    s.debug = "prim_lock=" + std::to_string(mode) + "\n";
    s.wait = "log:Mode B WPM::Update detour installed";
    s.args = std::string("--prim-batches ") + kBatches + " " + args;
    s.frames = frames;
    s.render = true;
    s.binFiles = {"pddidx8r.dll"};
    return fixes::Play(s);
}

std::string CensusOn(unsigned long long base)
{
    return "[primlock] census ON: d3dPrimStream Reset +A650 and Flush +A7C0 hooked (base " + Hex8(base) +
           "). Counting locks and bytes used per flush; nothing is changed.";
}

// The census alone, played until its first window: the window's figures are the batches of the
// frames it counted (the census goes in at the first frame's tick, before that frame's batches;
// the host's own locks pass through the wraps from the second frame's batches on), the other
// locks by the record's call sites, the session line the completed windows' over every frame.
TEST(PrimLock, TheWindowAndTheSessionAreTheBatchesTheHostPlayed)
{
    const fixes::Session s = PlayStream(1, "--driver-module --host-vb-locks --until \"log:[primlock] window\"", 2);
    const auto driver = s.Matching("driver", {{"name", "pddidx8r.dll"}});
    const auto stream = s.Tagged("prim_stream");
    const auto sites = s.Tagged("prim_sites");
    ASSERT_EQ(driver.size(), 1u);
    ASSERT_EQ(stream.size(), 1u);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(stream[0].Get("hr"), "00000000");
    const auto lines = s.Starting("[primlock]");
    ASSERT_GE(lines.size(), 6u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], CensusOn(driver[0].Num("module")));
    EXPECT_EQ(lines[1], "[primlock] CENSUS ONLY: VB vtable " + stream[0].Get("table") +
                            " (d3d8.dll) Lock/Unlock slots hooked; only the 8 stream buffers are ever changed, every "
                            "other lock is counted by call site.");
    const unsigned frames = FramesOf(lines[2]);
    ASSERT_GT(frames, 2u) << lines[2];
    EXPECT_EQ(lines[2], WindowLine(frames, frames - 1));
    // the host's locks: one whole managed 4096-byte lock from site a, two of 512 bytes from
    // offset 1024 in a default-pool 8192-byte buffer from site b, every frame from the second
    const double n = frames - 2;
    EXPECT_EQ(lines[3], Printf("[primlock] other VB locks (not the stream): %.1f/frame, %.0f bytes dirtied/frame. By site:",
                               3 * n / frames, (4096 + 1024) * n / frames));
    const unsigned long long a = sites[0].Num("a") - 0x400000, b = sites[0].Num("b") - 0x400000;
    EXPECT_EQ(lines[4], Printf("[primlock]   Quorbell.exe+%06llX  %.2f locks/frame  %.0f bytes/frame  whole-buffer 100%%  "
                               "managed 100%%  largest buffer 4096",
                               a, n / frames, 4096 * n / frames));
    EXPECT_EQ(lines[5], Printf("[primlock]   Quorbell.exe+%06llX  %.2f locks/frame  %.0f bytes/frame  whole-buffer 0%%  "
                               "managed 0%%  largest buffer 8192",
                               b, 2 * n / frames, 1024 * n / frames));
    // every further window, its own frames' batches whole; then the session line
    double counted = frames - 1;
    size_t k = 6;
    for (; k < lines.size() && lines[k].rfind("[primlock] window: ", 0) == 0; k += 4) {
        const unsigned more = FramesOf(lines[k]);
        EXPECT_EQ(lines[k], WindowLine(more, more));
        counted += more;
    }
    ASSERT_EQ(k + 1, lines.size()) << testing::PrintToString(lines);
    const PerFrame p = Model();
    const double played = static_cast<double>(s.Tagged("frame").size());
    EXPECT_EQ(lines[k], Printf("[primlock] session: %.0f frames, %.1f locks/frame, %.1f drawing flushes/frame, %.0f of %.0f "
                               "dirtied bytes/frame used (%.1f%%), %.0f flush(es) over the buffer size.",
                               played, p.locks * counted / played, p.drawing * counted / played,
                               p.used * counted / played, p.locks * kBuffer * counted / played,
                               p.used * 100 / (p.locks * kBuffer), p.over * counted));
    // census only: the frames drew what they drew without it
    for (const auto& f : s.Tagged("prim_frame")) {
        EXPECT_EQ(f.Get("drawn"), "4") << f.line;
        EXPECT_EQ(f.Get("host"), "00000000") << f.line;
    }
}

// The fix on Wine's own vertex buffers: the same calls draw the same frames with it and without,
// its second locks marking exactly the bytes each batch drew; the slots are the wraps.
TEST(PrimLock, TheFixDrawsTheSameFramesMarkingOnlyTheBytesDrawn)
{
    constexpr int kFrames = 12;
    const fixes::Session off = PlayStream(0, "--driver-module", kFrames);
    const fixes::Session on = PlayStream(2, "--driver-module", kFrames);
    EXPECT_TRUE(off.Starting("[primlock]").empty()) << testing::PrintToString(off.Starting("[primlock]"));
    const auto framesOff = off.Tagged("prim_frame"), framesOn = on.Tagged("prim_frame");
    ASSERT_EQ(framesOff.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(framesOn.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(framesOn[i].Get("lock"), "00000000");
        EXPECT_EQ(framesOn[i].Get("drawn"), "4") << framesOn[i].line;
        EXPECT_EQ(framesOn[i].Get("hash"), framesOff[i].Get("hash")) << "frame " << i + 1;
    }
    // frames of other frames differ: the hash tells pictures apart
    EXPECT_NE(framesOff[1].Get("hash"), framesOff[2].Get("hash"));
    const auto stream = on.Tagged("prim_stream"), slots = on.Tagged("prim_slots");
    ASSERT_EQ(stream.size(), 1u);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_NE(slots[0].Get("lock"), stream[0].Get("lock"));
    EXPECT_NE(slots[0].Get("unlock"), stream[0].Get("unlock"));
    const auto slotsOff = off.Tagged("prim_slots"), streamOff = off.Tagged("prim_stream");
    ASSERT_EQ(slotsOff.size(), 1u);
    EXPECT_EQ(slotsOff[0].Get("lock"), streamOff[0].Get("lock"));
    EXPECT_EQ(slotsOff[0].Get("unlock"), streamOff[0].Get("unlock"));
    // the wraps go in at the second frame's tick: eleven frames of batches through them
    const PerFrame p = Model();
    const double through = kFrames - 1;
    const auto lines = on.Starting("[primlock]");
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "[primlock] FIX ON: stream vertex buffers upload only the bytes drawn. VB vtable " +
                            stream[0].Get("table") +
                            " (d3d8.dll) Lock/Unlock slots hooked; only the 8 stream buffers are ever changed, every "
                            "other lock is counted by call site.");
    EXPECT_EQ(lines[2], Printf("[primlock] fix: %.0f stream lock(s) taken without dirtying, %.0f byte(s) marked for upload "
                               "after them, 0 unlock(s) fell back to a full-buffer dirty, 0 flag rejection(s).",
                               p.locks * through, p.marked * through));
    EXPECT_EQ(lines[3].rfind("[primlock] session: 12 frames, ", 0), 0u) << lines[3];
}

// Another build's driver (its flush's first move in another encoding) and a driver loaded late.
TEST(PrimLock, ADriverOfOtherBytesIsLeftAsItIsAndALateOneIsTakenWhenItComes)
{
    const fixes::Session changed = PlayStream(2, "--driver-module --driver-changed", 4);
    const auto driver = changed.Matching("driver", {{"name", "pddidx8r.dll"}});
    ASSERT_EQ(driver.size(), 1u);
    ASSERT_EQ(changed.Matching("prim_changed", {{"ok", "1"}}).size(), 1u);
    EXPECT_EQ(changed.Starting("[primlock]"),
              std::vector<std::string>{"[primlock] pddidx8r.dll (base " + Hex8(driver[0].Num("module")) +
                                       ") does not match retail at +A650/+A7C0 - census NOT installed."});
    for (const auto& f : changed.Tagged("prim_frame")) EXPECT_EQ(f.Get("drawn"), "4") << f.line;
    const auto stream = changed.Tagged("prim_stream"), slots = changed.Tagged("prim_slots");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].Get("lock"), stream[0].Get("lock"));

    constexpr int kAt = 4, kFrames = 8;
    const fixes::Session late = PlayStream(2, "--driver-at " + std::to_string(kAt), kFrames);
    const auto loaded = late.Tagged("prim_driver");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].Get("frame"), std::to_string(kAt));
    const auto lines = late.Starting("[primlock]");
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], CensusOn(loaded[0].Num("module")));
    const PerFrame p = Model();
    // the census from frame 4's tick, the wraps from frame 5's: four frames of batches
    EXPECT_EQ(lines[2], Printf("[primlock] fix: %.0f stream lock(s) taken without dirtying, %.0f byte(s) marked for upload "
                               "after them, 0 unlock(s) fell back to a full-buffer dirty, 0 flag rejection(s).",
                               p.locks * (kFrames - kAt), p.marked * (kFrames - kAt)));
    const auto frames = late.Tagged("prim_frame");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[i].Get("drawn"), i + 1 < kAt ? "0" : "4") << frames[i].line;
}

}  // namespace
