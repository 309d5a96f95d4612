// Ride attachment in the stand-in host, with the real DLL: the player walks onto a moving
// platform (a lift, or a floor turning about its centre), rides it and jumps off, with frames
// paced at 144 and 240 frames/s. The oracle is the stand-in's record: where the player stands on
// the deck (rel=), the deck's joint as it stands to be drawn (deck=), the player's recorded steps
// and the phase each frame drew the camera at (bodies_session.h): once faded in, the player's
// drawn root is his place on the drawn deck; on the ground, and with ride_attach=0, his pose is
// the plain blend of his last two steps, which slides on the platform by up to a step of its
// motion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bodies_session.h"
#include "record_checks.h"

namespace {

using bodysession::Draw;
using bodysession::Floats;
using bodysession::Session;
using camsession::Fmt;

constexpr double kFixedTolerance = 1e-3;     // 1 mm
constexpr double kBlendTolerance = 1e-4;     // the plain blend, as bodies_test holds it
constexpr double kWeightRounding = 0.01;     // the fade's weight within a draw's own times: 1 ms
constexpr double kFadeMs = 100.0;

struct Vec {
    double x = 0, y = 0, z = 0;
};

Vec Sub(const Vec& a, const Vec& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double Dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Length(const Vec& a)
{
    return std::sqrt(Dot(a, a));
}

Vec Translation(const Floats& m)
{
    return {m[12], m[13], m[14]};
}

// A point `rel` (across, up, along) on the deck joint `deck`: its rows 0, 1 and 2 from its
// translation.
Vec OnDeck(const Floats& deck, const Floats& rel)
{
    Vec v;
    v.x = deck[12] + rel[0] * deck[0] + rel[1] * deck[4] + rel[2] * deck[8];
    v.y = deck[13] + rel[0] * deck[1] + rel[1] * deck[5] + rel[2] * deck[9];
    v.z = deck[14] + rel[0] * deck[2] + rel[1] * deck[6] + rel[2] * deck[10];
    return v;
}

// What the stand-in told of one draw of the player.
struct RideFrame {
    bool on = false;
    Floats deck, rel;
    double tMs = 0;       // right before the player's draw
    double tAfterMs = 0;  // right after it
};

struct RideSession {
    Session s;
    int player = -1, ridden = -1;
    std::map<std::string, std::pair<int, uint32_t>> platforms;  // by kind: id, pose engine
    std::map<int, RideFrame> frames;                            // by frame
};

RideSession PlayRide(const std::string& sections, const std::string& args)
{
    RideSession r;
    r.s = bodysession::Play("", sections, args);
    for (const auto& e : r.s.events) {
        if (e.tag == "bride_obj") {
            r.platforms[e.Get("kind")] = {atoi(e.Get("id").c_str()),
                                          static_cast<uint32_t>(strtoul(e.Get("addr").c_str(), nullptr, 16))};
        } else if (e.tag == "bride_player") {
            r.player = atoi(e.Get("id").c_str());
            r.ridden = atoi(e.Get("platform").c_str());
        } else if (e.tag == "bride") {
            RideFrame f;
            f.on = e.Get("on") == "1";
            f.deck = bodysession::ParseFloats(e.Get("deck"));
            f.rel = bodysession::ParseFloats(e.Get("rel"));
            f.tMs = strtod(e.Get("t_ms").c_str(), nullptr);
            r.frames[atoi(e.Get("f").c_str())] = f;
        } else if (e.tag == "bride_after") {
            r.frames[atoi(e.Get("f").c_str())].tAfterMs = strtod(e.Get("t_ms").c_str(), nullptr);
        }
    }
    return r;
}

int CountLines(const Session& s, const std::string& line)
{
    int n = 0;
    for (const auto& l : s.Log()) n += l == line;
    return n;
}

const std::string* LineStarting(const Session& s, const std::string& head)
{
    for (const auto& l : s.Log())
        if (l.rfind(head, 0) == 0) return &l;
    return nullptr;
}

// One draw of the player, against the rules.
struct Judged {
    int frame = 0;
    bool on = false, phased = false;
    uint32_t latestStep = 0;
    Vec drawn, blended, fixed;
    double tMs = 0, tAfterMs = 0;
    double gap = 0;  // between the player's two samples
    double w = 0;    // the spread phase between them
};

std::vector<Judged> Judge(const RideSession& r)
{
    std::vector<Judged> out;
    const auto& draws = r.s.draws.at(r.player);
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        auto f = r.frames.find(d.frame);
        if (f == r.frames.end() || d.pose.count != 24) continue;
        Judged j;
        j.frame = d.frame;
        j.on = f->second.on;
        j.tMs = f->second.tMs;
        j.tAfterMs = f->second.tAfterMs;
        j.latestStep = d.latestStep;
        j.drawn = Translation(d.pose.j0);
        j.fixed = OnDeck(f->second.deck, f->second.rel);
        j.phased = r.s.phases.count(d.frame) != 0;
        if (j.phased) {
            bool seeded = false;
            const auto e = bodysession::ExpectJoint(r.s, r.player, i, 0, true, &seeded);
            if (seeded) j.phased = false;
            else j.blended = {e.t[0], e.t[1], e.t[2]};
            j.w = e.w;
            const auto* from = r.s.StepOf(r.player, e.from);
            const auto* to = r.s.StepOf(r.player, d.latestStep);
            if (from && to) j.gap = Length(Sub(Translation(to->pose.j0), Translation(from->pose.j0)));
        }
        out.push_back(j);
    }
    return out;
}

struct RideCase {
    const char* name;
    const char* kind;  // lift, floor
    int fps;
    int rate;
};

void PrintTo(const RideCase& c, std::ostream* os) { *os << c.name; }

std::string Args(const RideCase& c, const std::string& more = "")
{
    // 1.8 s of frames: ten frames standing, 0.5 s walking to the deck, 0.8 s on it, the rest off
    // it. The ride's times count from the tenth frame: a loaded machine may draw only two or
    // three frames in the first half second, too few to hold the ground's rule to. For the same
    // reason the ride lasts 24 drawn frames at least (a machine at six times its cores' load drew
    // 4 in its 0.8 s): the player rides on until it has drawn them.
    return Fmt("--fps %d --paced --frames %d --ride %s --ride-ms 500:1300 --ride-frames 24 --ride-from-frame 10", c.fps,
               c.fps * 18 / 10, c.kind) +
           more;
}

std::string Sections(const RideCase& c, const std::string& more = "")
{
    return Fmt("[modeB]\nrate=%d\n", c.rate) + more;
}

class RideAttachOn : public testing::TestWithParam<RideCase> {};

TEST_P(RideAttachOn, ThePlayerIsDrawnFixedToThePlatformOnceFadedInAndPlainlyBlendedOnTheGround)
{
    const auto& c = GetParam();
    const RideSession r = PlayRide(Sections(c), Args(c));
    ASSERT_GE(r.player, 0);
    const auto judged = Judge(r);
    ASSERT_GE(judged.size(), 20u);

    // The platform whose deck is not where its matrices put it: rejected, once.
    const auto& bad = r.platforms.at("disagree");
    EXPECT_EQ(CountLines(r.s, Fmt("[interp] ride_attach: platform pose %08X (3 joints) is not rebuilt by its object matrices - "
                                  "not followed.",
                                  bad.second)),
              1);
    int rejections = 0;
    for (const auto& l : r.s.Log()) rejections += l.rfind("[interp] ride_attach: platform pose ", 0) == 0;
    EXPECT_EQ(rejections, 1) << "the lift and the floor are followed";

    // The fade-in counts from the frame before the first riding one; the correction is the
    // identity until a step came after the first riding frame (the joint's history is its
    // latest sample twice until then).
    size_t first = judged.size();
    for (size_t i = 0; i < judged.size(); ++i)
        if (judged[i].on) {
            first = i;
            break;
        }
    ASSERT_GT(first, 2u) << "frames on the ground before the platform";
    ASSERT_LT(first, judged.size());
    // Times are the stand-in's, taken right before each draw of the player; the DLL's clock is
    // read in the same draw, so 5 ms of margin stands for what lies between.
    constexpr double kMarginMs = 5;
    const bool turns = std::string(c.kind) == "floor";
    const Floats& rel = r.frames.begin()->second.rel;
    const double radius = std::sqrt(rel[0] * rel[0] + rel[2] * rel[2]);
    const double fadeFrom = judged[first - 1].tMs;
    // The weight the clock gives, and the least and most it can be for a clock read anywhere
    // within each draw (a loaded machine may hold the draw between the stand-in's time and the
    // DLL's read for longer than any margin).
    double weight = 0, weightLo = 0, weightHi = 0, largestShift = 0, lastOnMs = 0;
    int fixedChecked = 0, fadeChecked = 0, fadeFrames = 0, groundChecked = 0, afterChecked = 0, riding = 0;
    bool stepped = false;
    for (size_t i = 0; i < judged.size(); ++i) {
        const Judged& j = judged[i];
        SCOPED_TRACE(Fmt("frame %d%s", j.frame, j.on ? " on the platform" : ""));
        if (j.on) {
            riding += 1;
            lastOnMs = j.tMs;
            weight = std::min(1.0, weight + std::min(j.tMs - judged[i - 1].tMs, kFadeMs) / kFadeMs);
            const double shortest = std::max(0.0, j.tMs - judged[i - 1].tAfterMs);
            const double longest = std::max(shortest, j.tAfterMs - judged[i - 1].tMs);
            weightLo = std::min(1.0, weightLo + std::min(shortest, kFadeMs) / kFadeMs);
            weightHi = std::min(1.0, weightHi + std::min(longest, kFadeMs) / kFadeMs);
            stepped = stepped || j.latestStep > judged[first].latestStep;
            if (!j.phased || !stepped) continue;
            const double slide = Length(Sub(j.blended, j.fixed));
            largestShift = std::max(largestShift, slide);
            if (j.tMs - fadeFrom >= kFadeMs + kMarginMs) {
                // Faded in: on the deck within 1 mm. On the turning floor the blend of his two
                // samples runs along their chord while the correction turns: a frame after a long
                // hitch (many steps between his samples) may lie inside the circle by up to the
                // chord's sagitta, gap^2 / 8r.
                const double sagitta = turns ? j.gap * j.gap / (8 * radius) : 0;
                EXPECT_LT(Length(Sub(j.drawn, j.fixed)), kFixedTolerance + sagitta)
                    << "the plain blend slid " << slide << "; samples " << j.gap << " m apart, w " << j.w;
                fixedChecked += 1;
            } else if (j.tMs - fadeFrom <= kFadeMs - kMarginMs) {
                // fading in: the translation moved towards the deck by the weight the clock gives
                fadeFrames += 1;
                if (slide > 2e-3) {
                    const Vec way = Sub(j.fixed, j.blended);
                    const double seen = Dot(Sub(j.drawn, j.blended), way) / Dot(way, way);
                    EXPECT_GE(seen, weightLo - kWeightRounding) << "faded in by the clock (" << weight << " at the draw's start)";
                    EXPECT_LE(seen, weightHi + kWeightRounding) << "faded in by the clock (" << weight << " at the draw's start)";
                    fadeChecked += 1;
                }
            }
            continue;
        }
        if (!j.phased) continue;
        if (i < first) {
            // plain ground never attaches
            EXPECT_LT(Length(Sub(j.drawn, j.blended)), kBlendTolerance);
            groundChecked += 1;
        } else if (j.tMs - lastOnMs >= kFadeMs + kMarginMs) {
            // off the platform, the fade-out over
            EXPECT_LT(Length(Sub(j.drawn, j.blended)), kBlendTolerance);
            afterChecked += 1;
        }
    }
    printf("%d frames on the ground, %d of %d fading in, %d fixed, %d after the fade-out; %d riding\n", groundChecked,
           fadeChecked, fadeFrames, fixedChecked, afterChecked, riding);
    // However many frames a loaded machine drew at its pace, and however many of them the
    // camera fixed a phase for: some riding frames faded in, and a few frames on the ground
    // before and after. Every one of them was held to its rule above.
    EXPECT_GE(groundChecked, 2);
    EXPECT_GE(fixedChecked, 5) << "of " << riding << " riding frames the machine drew";
    if (fadeFrames >= 3) {
        EXPECT_GE(fadeChecked, 1) << "a frame of the fade-in";
    }
    EXPECT_GE(afterChecked, 3) << "frames after the fade-out";

    // The report: every riding draw fixed, one joint taken and kept, the rejected platform.
    const std::string* line = LineStarting(r.s, "[interp] ride_attach ON: ");
    ASSERT_NE(line, nullptr);
    unsigned fixed = 0, turning = 0, off = 0, rejected = 0, taken = 0;
    double shiftMm = 0, mismatchMm = 0;
    ASSERT_EQ(sscanf(line->c_str(),
                     "[interp] ride_attach ON: %u frames the player was drawn fixed to a moving platform (largest shift %lf mm; "
                     "%u of them on one that was turning), %u frames off the ground with no platform joint found, %u platform "
                     "poses rejected; %u joints taken, worst heading mismatch %lf mm.",
                     &fixed, &shiftMm, &turning, &off, &rejected, &taken, &mismatchMm),
              7)
        << *line;
    EXPECT_EQ(fixed, static_cast<unsigned>(riding));
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(rejected, 1u);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(mismatchMm, 0.0);
    EXPECT_GE(shiftMm, largestShift * 1000 - 1) << "the largest slide the attachment took back";
    if (std::string(c.kind) == "lift") {
        EXPECT_EQ(turning, 0u) << "a lift never turns";
    } else {
        EXPECT_GT(turning, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RideAttachOn,
                         testing::Values(RideCase{"LiftAt144With60HzSteps", "lift", 144, 60},
                                         RideCase{"LiftAt240With240HzSteps", "lift", 240, 240},
                                         RideCase{"FloorAt144With240HzSteps", "floor", 144, 240},
                                         RideCase{"FloorAt240With60HzSteps", "floor", 240, 60}),
                         [](const auto& p) { return std::string(p.param.name); });

// Without the attachment the player slides on the platform: drawn as the plain blend of his last
// two steps, off his place on the deck by up to a step of its motion; no platform is tracked.
class RideAttachOff : public testing::TestWithParam<RideCase> {};

TEST_P(RideAttachOff, ThePlayerSlidesByUpToAStepOfThePlatformsMotion)
{
    const auto& c = GetParam();
    const RideSession r = PlayRide(Sections(c, "ride_attach=0\n"), Args(c));
    ASSERT_GE(r.player, 0);
    double slid = 0;
    int checked = 0;
    for (const Judged& j : Judge(r)) {
        if (!j.phased) continue;
        SCOPED_TRACE(Fmt("frame %d", j.frame));
        EXPECT_LT(Length(Sub(j.drawn, j.blended)), kBlendTolerance);
        if (!j.on) continue;
        const double slide = Length(Sub(j.drawn, j.fixed));
        // his latest sample is his place on the deck as drawn: the blend lies short of it by the
        // rest of the way between his samples (a phase beyond 1 or below 0 lies past them)
        EXPECT_NEAR(slide, std::fabs(1.0 - j.w) * j.gap, kBlendTolerance) << "at most the way between his two samples";
        slid = std::max(slid, slide);
        checked += 1;
    }
    EXPECT_GE(checked, 5);
    EXPECT_GT(slid, 5e-3) << "the slide the attachment takes back";
    for (const auto& l : r.s.Log()) EXPECT_EQ(l.rfind("[interp] ride_attach: ", 0), std::string::npos) << l;
    EXPECT_EQ(CountLines(r.s, "[interp] ride_attach off: 0 frames the player was drawn fixed to a moving platform (largest shift 0 "
                              "mm; 0 of them on one that was turning), 0 frames off the ground with no platform joint found, 0 "
                              "platform poses rejected; 0 joints taken, worst heading mismatch 0 mm."),
              1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RideAttachOff,
                         testing::Values(RideCase{"LiftAt144With60HzSteps", "lift", 144, 60},
                                         RideCase{"FloorAt240With60HzSteps", "floor", 240, 60}),
                         [](const auto& p) { return std::string(p.param.name); });

// 49 platforms, the one ridden the last to be seen: the table holds 48, the 49th is not followed
// and the player rides it unattached, counted off the ground each riding frame.
TEST(RideAttach, TheFortyNinthPlatformIsNotFollowed)
{
    const RideCase c{"", "lift", 144, 60};
    const RideSession r = PlayRide(Sections(c), Args(c, " --platforms 49"));
    ASSERT_GE(r.player, 0);
    ASSERT_EQ(r.platforms.size(), 4u);  // lift, floor, disagree, filler
    EXPECT_EQ(CountLines(r.s, "[interp] ride_attach: more than 48 moving platform poses - the extra ones are not followed."), 1);
    unsigned riding = 0;
    int checked = 0;
    for (const Judged& j : Judge(r)) {
        riding += j.on;
        if (!j.phased || !j.on) continue;
        EXPECT_LT(Length(Sub(j.drawn, j.blended)), kBlendTolerance) << "frame " << j.frame;
        checked += 1;
    }
    EXPECT_GE(checked, 5);
    EXPECT_EQ(CountLines(r.s, Fmt("[interp] ride_attach ON: 0 frames the player was drawn fixed to a moving platform (largest "
                                  "shift 0 mm; 0 of them on one that was turning), %u frames off the ground with no platform "
                                  "joint found, 1 platform poses rejected; 0 joints taken, worst heading mismatch 0 mm.",
                                  riding)),
              1);
}

}  // namespace
