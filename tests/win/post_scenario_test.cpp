// The shock blur and the colour grade in the stand-in host with our binkw32.dll, drawing through
// Direct3D 9 under Wine: pictures of known content (post_picture.h) on an A8R8G8B8 back buffer,
// the host's shock strength scripted by frame, and the resolved frame read back after each
// EndScene. Every expected pixel comes from what the stand-in drew and the rules: the grade's
// curve t - k t (1 - t), the blur's blend min(0.95, (a 0.55)^(dt 60)) from the time between the
// stand-in's EndScenes, its magnification H / 480 x 0.9 pixels.
//
// Wine's Direct3D methods take no code hook; the chain runs only through the layer of ours
// (d3d_layer.h), whose Reset may be given a first instruction no code hook takes, so that the
// anti-aliasing table hook is Reset's route.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "record_fields.h"
#include "standin/host/post_picture.h"
#include "win_harness.h"

namespace {

using rec::Number;

const char kPassDone[] = "log:[gfx] d3d8 set-state ";
constexpr unsigned kHostTimeoutMs = 100000;
constexpr double kStrength[3] = {0x12 / 255.0, 0x24 / 255.0, 0x39 / 255.0};

unsigned Channel(uint32_t pixel, int c)  // 0 red, 1 green, 2 blue, 3 alpha
{
    const int shift[4] = {16, 8, 0, 24};
    return (pixel >> shift[c]) & 0xFF;
}

double Graded(unsigned value, int channel)
{
    const double t = value / 255.0;
    return 255.0 * (t - kStrength[channel] * t * (1.0 - t));
}

struct Frame {
    int n = 0;
    long long beginUs = 0, endUs = 0;  // EndScene called, returned
    unsigned w = 0, h = 0;
    std::vector<uint32_t> px;                     // the listed pixels
    std::vector<std::pair<unsigned, std::vector<uint32_t>>> rows;  // y, the row
    const std::vector<uint32_t>* Row(unsigned y) const
    {
        for (const auto& r : rows)
            if (r.first == y) return &r.second;
        return nullptr;
    }
};

std::vector<uint32_t> HexPixels(const std::string& text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 8 <= text.size(); i += 8) {
        if (text[i] == ',') ++i;
        if (i + 8 > text.size()) break;
        out.push_back(static_cast<uint32_t>(strtoul(text.substr(i, 8).c_str(), nullptr, 16)));
    }
    return out;
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    std::vector<Frame> frames;  // in the order drawn

    std::string Matching(const std::string& text) const
    {
        std::string out;
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) out += l + "\n";
        return out;
    }
    size_t Count(const std::string& text) const
    {
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    const Frame* At(int n) const
    {
        for (const auto& f : frames)
            if (f.n == n) return &f;
        return nullptr;
    }
};

// `layerWords`: what the layer's d3dlayer.txt asks for (d3d9_layer.cpp), empty for nothing.
Session Play(bool layer, const std::string& ini, const std::string& args, const std::string& layerWords = "")
{
    harness::GameDir dir;
    dir.Write("veltra.ini", ini + "\n[debug]\nlog=1\n" + harness::kStartWithVeltra);
    if (layer) {
        EXPECT_TRUE(d3dlayer::AddTo(dir));
    }
    if (!layerWords.empty()) dir.Write("d3dlayer.txt", layerWords + "\n");
    const std::string command = std::string("--wait-window \"") + kPassDone +
                                "\" --wait-deadline-ms 60000 --quiet-steps --render d3d9 --alpha-back-buffer " + args;
    const harness::RunResult result = layer ? d3dlayer::RunHost(dir, command, kHostTimeoutMs)
                                            : dir.RunHost(command, kHostTimeoutMs);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    for (const auto& e : s.events) {
        if (e.tag == "post") {
            Frame f;
            f.n = static_cast<int>(Number(e, "n"));
            f.beginUs = static_cast<long long>(std::stoll(e.Get("begin_us")));
            f.endUs = static_cast<long long>(std::stoll(e.Get("end_us")));
            f.w = static_cast<unsigned>(Number(e, "w"));
            f.h = static_cast<unsigned>(Number(e, "h"));
            EXPECT_EQ(Number(e, "hr"), 0u) << e.line;
            if (e.Get("px") != "-") f.px = HexPixels(e.Get("px"));
            s.frames.push_back(f);
        } else if (e.tag == "post_row" && !s.frames.empty() && static_cast<int>(Number(e, "n")) == s.frames.back().n) {
            Frame& f = s.frames.back();
            const unsigned y = static_cast<unsigned>(Number(e, "y"));
            if (!f.Row(y)) f.rows.push_back({y, {}});
            for (auto& r : f.rows)
                if (r.first == y) {
                    const auto more = HexPixels(e.Get("px"));
                    r.second.insert(r.second.end(), more.begin(), more.end());
                }
        }
    }
    return s;
}

// The middle of each band row, at 320 x 240 and at 400 x 300 (a Reset's new size): a row
// there lies half a band row from the band above and below it.
constexpr unsigned kBandRowsBySize[2][4] = {{30, 90, 150, 210}, {37, 112, 187, 262}};
std::string BandRowsOption()
{
    return "--picture bands --post-rows 30,37,90,112,150,187,210,262";
}
const unsigned* BandRows(const Frame& f)
{
    return kBandRowsBySize[f.h == 240 ? 0 : 1];
}

// The band the frame's pixel at (x, y) lies in, by the stand-in's own layout.
uint32_t DrawnBand(const Frame& f, unsigned x, unsigned y, bool* inside)
{
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < kPostLevelCount; ++i) {
            const PostRect r = PostBand(f.w, f.h, row, i);
            if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
                *inside = true;
                return PostBandColour(row, i);
            }
        }
    *inside = false;
    return 0;
}

unsigned AlphaByteFor(double a, double dt)
{
    dt = std::clamp(dt, 0.001, 0.1);
    return static_cast<unsigned>(std::min(0.95, std::pow(std::min(a, 1.0) * 0.55, dt * 60.0)) * 255.0);
}

// How far a still picture fed back through the blur may stand from its grade in frame `index`
// of a shock of strength 1 whose last seed (the shock's first frame, or the first after the
// feedback target was made anew) is frame `seed`. The blend keeps up to the alpha byte of the
// last result, and that byte follows the time between the passes, which lies at least between
// one EndScene's return and the next one's call: frames that came close together keep more.
//  - Rounding: each blend may round by a level, and what earlier blends rounded is kept at the
//    alpha, so the frame may be off by d_n = alpha_n d_(n-1) + 1 (0 at the seed), times the
//    grade's steepest slope (1 + its strongest k, under 1.25).
//  - The zoom: each blend reads the last result a fraction of a pixel nearer the centre,
//    linearly filtered, so a band's colour reaches a pixel m pixels from the band's edge only
//    through m blends or more; their weight is the product of the last m alphas, times 255 at
//    most (a blue band under a green one). The band's middle lies 10 pixels or more from its
//    edges at both sizes.
// The grade's own 2 stand on top. The stand-in draws in real time (16 ms a frame or longer),
// so the alpha stays under 0.57 and all of it under 6 levels; a grade of a grade would be off by
// up to 14 levels in the mid-tones.
constexpr unsigned kBandMiddleFromEdge = 10;
double BlurredSlack(const Session& s, size_t index, int seed, std::string* parts)
{
    double rounding = 0, kept = 1;
    unsigned blends = 0;
    std::vector<double> alphas;
    for (size_t i = 0; i <= index; ++i) {
        const Frame& f = s.frames[i];
        if (f.n <= seed || i == 0) continue;
        const Frame& last = s.frames[i - 1];
        const double alpha = AlphaByteFor(1.0, static_cast<double>(f.beginUs - last.endUs) / 1e6) / 255.0;
        rounding = alpha * rounding + 1.0;
        alphas.push_back(alpha);
        ++blends;
    }
    double bleed = 0;
    if (blends >= kBandMiddleFromEdge) {
        for (size_t i = alphas.size() - kBandMiddleFromEdge; i < alphas.size(); ++i) kept *= alphas[i];
        bleed = 255.0 * kept;
    }
    const double slack = 2.0 + 1.25 * rounding + bleed;
    char text[160];
    snprintf(text, sizeof text, "slack %.2f: %u blends since frame %d, rounding %.2f, zoom %.2f, last alpha %.3f", slack,
             blends, seed, rounding, bleed, alphas.empty() ? 0.0 : alphas.back());
    *parts = text;
    return slack;
}

// Each band's centre on the four rows: graded (every channel within 2 of the curve, 0 and 255
// exact, alpha as drawn), graded after the blur's blend (which writes alpha, and whose
// arithmetic may move the ends by one) within `blurredSlack`, or exactly as drawn.
enum class Expect { Graded, GradedAnyAlpha, AsDrawn };
void ExpectBands(const Frame& f, Expect expect, double blurredSlack = 0, const std::string& slackParts = "")
{
    SCOPED_TRACE("frame " + std::to_string(f.n) + " " + std::to_string(f.w) + "x" + std::to_string(f.h) +
                 (expect == Expect::GradedAnyAlpha ? ", " + slackParts : std::string()));
    ASSERT_TRUE(f.h == 240 || f.h == 300) << f.h;
    const unsigned* rows = BandRows(f);
    for (int r = 0; r < 4; ++r) {
        const unsigned y = rows[r];
        const auto* row = f.Row(y);
        ASSERT_NE(row, nullptr) << "row " << y;
        ASSERT_EQ(row->size(), f.w);
        for (int i = 0; i < kPostLevelCount; ++i) {
            const unsigned bw = f.w / kPostLevelCount;
            const unsigned x = static_cast<unsigned>(i) * bw + bw / 2;
            bool inside = false;
            const uint32_t drawn = DrawnBand(f, x, y, &inside);
            ASSERT_TRUE(inside);
            const uint32_t got = (*row)[x];
            if (expect == Expect::AsDrawn) {
                EXPECT_EQ(got, drawn) << "x " << x << " y " << y;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const unsigned v = Channel(drawn, c);
                // Under the blur the ends pass the blend's own arithmetic too.
                if ((v == 0 || v == 255) && expect == Expect::Graded) {
                    EXPECT_EQ(Channel(got, c), v) << "x " << x << " y " << y << " channel " << c;
                } else {
                    EXPECT_NEAR(Channel(got, c), Graded(v, c), expect == Expect::Graded ? 2.0 : blurredSlack)
                        << "x " << x << " y " << y << " channel " << c;
                }
            }
            if (expect == Expect::Graded) {
                EXPECT_EQ(Channel(got, 3), kPostAlpha) << "x " << x << " y " << y;
            }
        }
    }
}

// A shock of strength 1 over a still band picture, seeded in the frames `seeds` (its first, and
// the first after each Reset): the frames before the first seed and each seed frame graded, the
// others graded within what the blend's feedback allows since their seed (BlurredSlack).
void ExpectStillBandsBlurred(const Session& s, const std::vector<int>& seeds)
{
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const Frame& f = s.frames[i];
        int seed = 0;
        for (int n : seeds)
            if (n <= f.n) seed = n;
        if (!seed || f.n == seed) {
            ExpectBands(f, Expect::Graded);
            continue;
        }
        std::string parts;
        const double slack = BlurredSlack(s, i, seed, &parts);
        ExpectBands(f, Expect::GradedAnyAlpha, slack, parts);
    }
}

// ---- the grade

// Default anti-aliasing (the card's highest up to 8x: 4x on llvmpipe): every frame the chain
// runs on is graded; switched off, every frame is as drawn.
TEST(PostGradeScenario, EveryFrameIsGradedAndOffLeavesItAsDrawn)
{
    const Session on = Play(true, "[gfx]\nxbox_colour_grade=1\n", "--frames 30 " + BandRowsOption());
    ASSERT_EQ(on.frames.size(), 30u);
    EXPECT_EQ(on.Count("[grade] Xbox colour grade ENABLED"), 1u);
    EXPECT_EQ(on.Count("[grade] device Reset code hook live"), 1u);
    for (const Frame& f : on.frames) ExpectBands(f, Expect::Graded);
    const Session off = Play(true, "[gfx]\nxbox_colour_grade=0\n", "--frames 10 " + BandRowsOption());
    ASSERT_EQ(off.frames.size(), 10u);
    for (const Frame& f : off.frames) ExpectBands(f, Expect::AsDrawn);
}

// An EndScene no code hook takes (the layer gives it another first instruction): no chain, every
// frame as drawn.
TEST(PostGradeScenario, WithoutTheEndSceneCodeHookTheChainDoesNotRun)
{
    const Session s = Play(true, "[gfx]\nxbox_colour_grade=1\nmotion_blur=1\n",
                           "--frames 20 --shock 2-20:1 " + BandRowsOption(), "foreign_end_scene");
    EXPECT_EQ(s.Count("[gfx] d3d9 EndScene impl "), 1u);
    EXPECT_EQ(s.Count("[blur] d3d9 EndScene host hook FAILED"), 1u);
    ASSERT_EQ(s.frames.size(), 20u);
    for (const Frame& f : s.frames) ExpectBands(f, Expect::AsDrawn);
    EXPECT_EQ(s.Count("[blur] shock detected"), 0u);
}

// ---- Reset by each route

struct ResetRoute {
    const char* name;
    bool foreignReset;
    const char* resetLine;  // what says which hook covers the game's Reset
};
class PostResetScenario : public testing::TestWithParam<ResetRoute> {};

// Mid-shock with both on and a still picture: the game's Reset answers D3D_OK, the next frame
// only seeds and is graded, and so is every frame after it, at the new size too.
TEST_P(PostResetScenario, ResetMidShockSucceedsAndTheNextFramesGradeAgain)
{
    const Session s = Play(true, "[gfx]\nxbox_colour_grade=1\nmotion_blur=1\nanti_aliasing=4\n",
                           "--frames 30 --realtime --shock 1-30:1 --reset-at 12 --reset-size 400,300 " +
                               BandRowsOption(),
                           GetParam().foreignReset ? "foreign_reset" : "");
    const auto resets = rec::WithTag(s.events, "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(Number(resets[0], "hr"), 0u) << resets[0].line;
    ASSERT_EQ(s.frames.size(), 30u);
    for (const Frame& f : s.frames) EXPECT_EQ(f.w, f.n >= 12 ? 400u : 320u);
    ExpectStillBandsBlurred(s, {1, 12});
    EXPECT_EQ(s.Count(GetParam().resetLine), 1u);
    EXPECT_EQ(s.Count("[grade] device Reset hooked through vtable"), 0u) << "the grade adds no hook of its own";
    EXPECT_EQ(s.Count("[grade] copy target 400x300 fmt=21 created."), 1u);
    EXPECT_EQ(s.Count("[blur] D3D9 feedback target 400x300 fmt=21 created."), 1u);
    EXPECT_EQ(s.Count("[blur] D3D9") - s.Count("[blur] D3D9 feedback target") - s.Count("[blur] D3D9 temporal"), 0u)
        << s.Matching("[blur] D3D9");
    EXPECT_EQ(s.Count("[grade] copy texture creation failed") + s.Count("[grade] back buffer copy failed") +
                  s.Count("[grade] grade draw failed") + s.Count("[grade] not applied"),
              0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PostResetScenario,
    testing::Values(ResetRoute{"CodeHook", false, "[gfx] d3d9 Reset code hook installed"},
                    ResetRoute{"AntiAliasingTable", true, "[aa] device Reset, TestCooperativeLevel and Present hooked"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the blur

// Pixels of the solid picture: the centre.
double Seconds(long long us)
{
    return static_cast<double>(us) / 1e6;
}

// The frame's pixel against the blend of the last result and the new colour. The pass times
// itself inside each EndScene call, so its dt lies between the shortest and the longest span
// two EndScene calls the stand-in timed allow; 2 of slack on each channel.
void ExpectBlend(uint32_t previous, uint32_t drawn, uint32_t got, double a, double shortest, double longest,
                 const std::string& what)
{
    const unsigned high = AlphaByteFor(a, shortest), low = AlphaByteFor(a, longest);
    for (int c = 0; c < 3; ++c) {
        const double p = Channel(previous, c), n = Channel(drawn, c);
        const double w1 = (p * low + n * (255 - low)) / 255.0, w2 = (p * high + n * (255 - high)) / 255.0;
        EXPECT_GE(Channel(got, c), std::min(w1, w2) - 2.0) << what << " channel " << c;
        EXPECT_LE(Channel(got, c), std::max(w1, w2) + 2.0) << what << " channel " << c;
    }
}

// Where the row's bar (or its ghost) stands: the centroid of its difference from the ground.
double Centroid(const std::vector<uint32_t>& row, uint32_t ground)
{
    double sum = 0, weight = 0;
    for (size_t x = 0; x < row.size(); ++x) {
        const double d = std::abs(static_cast<double>(Channel(row[x], 1)) - Channel(ground, 1));
        if (d < 3) continue;
        sum += d * static_cast<double>(x);
        weight += d;
    }
    return weight > 0 ? sum / weight : -1;
}

// A shock from frame 5 to 14 at 3 (held at 1), another from 21 at 0.5, a bar drawn in frame 9
// only, a solid colour changing each frame: no shock, exact; each shock's first frame, exact;
// its later frames the blend of the last result and the new colour; the bar's ghost in frame
// 10 displaced outward by the zoom; the frame after the end exact; the second shock shows
// nothing of the first.
TEST(PostBlurScenario, ShockFramesBlendTheLastResultWithTheNewPicture)
{
    constexpr unsigned kW = 640, kH = 480;
    const unsigned y = kH / 2;
    char args[256];
    snprintf(args, sizeof args,
             "--frames 26 --size %u,%u --picture solid --bar-at 9 --shock 5-14:3 --shock 21-26:0.5 --post-pixels "
             "%u:%u --post-rows %u",
             kW, kH, kW / 4, y, y);
    const Session s = Play(true, "[gfx]\nmotion_blur=1\nanti_aliasing=0\n", args);
    ASSERT_EQ(s.frames.size(), 26u);
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const Frame& f = s.frames[i];
        ASSERT_EQ(f.px.size(), 1u);
        const uint32_t drawn = PostSolidColour(f.n);
        const std::string what = "frame " + std::to_string(f.n);
        const bool firstOfShock = f.n == 5 || f.n == 21;
        const bool inShock = (f.n >= 5 && f.n <= 14) || f.n >= 21;
        if (!inShock || firstOfShock) {
            EXPECT_EQ(f.px[0], drawn) << what;
            continue;
        }
        const Frame& last = s.frames[i - 1];
        ExpectBlend(last.px[0], drawn, f.px[0], f.n >= 21 ? 0.5 : 1.0, Seconds(f.beginUs - last.endUs),
                    Seconds(f.endUs - last.beginUs), what);
    }
    // The ghost: frame 10 shows frame 9's bar magnified about the centre, so moved away from it
    // by zoom x (2 (x + 0.5) / W - 1) at its place x. How strong it shows depends on the blend,
    // so on the time between the frames: on a machine so busy that the weakest blend that time
    // allows leaves it under 16 levels, its place cannot be measured (the blend itself was).
    const Frame* nine = s.At(9);
    const Frame* ten = s.At(10);
    ASSERT_TRUE(nine && ten && nine->Row(y) && ten->Row(y));
    const double barAt = Centroid(*nine->Row(y), nine->px[0]);
    const PostRect bar = PostBar(kW, kH);
    EXPECT_NEAR(barAt, (bar.x0 + bar.x1 - 1) / 2.0, 0.5);
    const unsigned weakest = AlphaByteFor(1.0, Seconds(ten->endUs - nine->beginUs));
    const double contrast = std::abs(static_cast<double>(Channel((*nine->Row(y))[static_cast<size_t>(barAt)], 1)) -
                                     Channel(nine->px[0], 1));
    if (weakest * contrast / 255.0 >= 16.0) {
        const double ghostAt = Centroid(*ten->Row(y), ten->px[0]);
        const double zoom = kH / 480.0 * 0.9;
        const double shift = zoom * (2.0 * (barAt + 0.5) / kW - 1.0);
        EXPECT_NEAR(ghostAt - barAt, shift, 0.2) << "bar at " << barAt << ", ghost at " << ghostAt;
        EXPECT_GT(ghostAt - barAt, 0.2);
    } else {
        RecordProperty("ghost", "too faint to place: frames too far apart");
    }
    EXPECT_EQ(s.Count("[blur] shock detected (alpha=1.000); seeding previous-frame feedback."), 1u) << s.Matching("[blur]");
    EXPECT_EQ(s.Count("[blur] shock ended after 10 rendered frame(s), peak alpha=1.000."), 1u);
    EXPECT_EQ(s.Count("[blur] shock detected (alpha=0.500); seeding previous-frame feedback."), 1u);
}

// A still picture in a shock with both on: every frame the grade of the picture, never a grade
// of a grade.
TEST(PostBlurScenario, BothOnGradeAStillPictureOnceEachFrame)
{
    const Session s = Play(true, "[gfx]\nmotion_blur=1\nxbox_colour_grade=1\n",
                           "--frames 20 --realtime --shock 3-20:1 " + BandRowsOption());
    ASSERT_EQ(s.frames.size(), 20u);
    ExpectStillBandsBlurred(s, {3});
    EXPECT_EQ(s.Count("[blur] Dravik D3D9 temporal feedback active"), 1u);
}

// ---- bad input

struct BadShock {
    const char* name;
    const char* args;
    const char* line;  // logged once, or null for no line
};
class PostBadShock : public testing::TestWithParam<BadShock> {};

TEST_P(PostBadShock, NoShockAndEveryFrameAsDrawn)
{
    const Session s = Play(true, "[gfx]\nmotion_blur=1\n",
                           std::string("--frames 14 --picture solid --post-pixels 10:10 ") + GetParam().args);
    ASSERT_EQ(s.frames.size(), 14u);
    for (const Frame& f : s.frames) {
        ASSERT_EQ(f.px.size(), 1u);
        EXPECT_EQ(f.px[0], PostSolidColour(f.n)) << "frame " << f.n;
    }
    EXPECT_EQ(s.Count("[blur] shock detected"), 0u);
    if (GetParam().line) {
        EXPECT_EQ(s.Count(GetParam().line), 1u);
    } else {
        EXPECT_EQ(s.Count("[blur] guarded"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostBadShock,
    testing::Values(BadShock{"NotANumber", "--shock 2-14:nan", nullptr},
                    BadShock{"Infinite", "--shock 2-7:inf --shock 8-14:-inf", nullptr},
                    BadShock{"Negative", "--shock 2-14:-0.5", nullptr},
                    BadShock{"AtTheThreshold", "--shock 2-14:0.001", nullptr},
                    BadShock{"NoRenderManager", "--shock 2-14:1 --no-render-manager", nullptr},
                    BadShock{"FreedRenderManager", "--shock 9-14:1 --free-render-manager 4",
                             "[blur] guarded D3D9 feedback pass faulted; frame skipped."}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
