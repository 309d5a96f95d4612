// The camera scale in the stand-in host with the real DLL: the manager's active camera is a car
// or on-foot camera (or another class) around the world's point camera; the record has what the
// host drew, the values it placed the camera by, each intersect radius it asked and what came
// back around every call into a detour.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_session.h"
#include "record.h"

namespace {

using camsession::Session;

// The multiplier in force when [camera] sets no fov, as the install line prints it. The host's own
// field of view is 1 rad, so the product, and thus the drawn value, is this same number.
constexpr float kConsole = 1.0634779f;
constexpr float kAspect = 4.0f / 3.0f;

float F(const rec::Event& e, const char* key)
{
    return strtof(e.Get(key).c_str(), nullptr);
}

// Splits the comma-separated planes field: strtof stops at each comma, the loop steps over it, and
// the terminator after the last number ends it. "1.5,2" gives 1.5 and then 2.
std::vector<float> Planes(const rec::Event& draw)
{
    std::vector<float> out;
    // Kept in a named string because p and end point into its buffer for the whole loop.
    const std::string text = draw.Get("planes");
    const char* p = text.c_str();
    char* end = nullptr;
    while (*p) {
        out.push_back(strtof(p, &end));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// The host's ten view values for a field of view, as its camera keeps them.
std::vector<float> ViewValues(float fov)
{
    // The field of view is horizontal; the vertical half angle comes from dividing the tangent,
    // not the angle, by the aspect. For 1 rad, h is 0.5, tan(h) is 0.5463, a quarter less is
    // 0.4097, and v is 0.3889.
    const double h = fov * 0.5, v = std::atan(std::tan(h) / kAspect);
    const double values[10] = {1 / std::tan(h), 1 / std::tan(h), -std::cos(h), -std::sin(h), std::cos(h),
                               -std::sin(h),    std::cos(v),     -std::sin(v), -std::cos(v), -std::sin(v)};
    std::vector<float> out;
    for (double x : values) out.push_back(static_cast<float>(x));
    return out;
}

// Checks the drawn angle and the ten values derived from it, so a field of view changed without
// its view values fails as well. The size check comes before the loop because the loop indexes
// both lists up to 9.
void ExpectView(const rec::Event& draw, float fov)
{
    EXPECT_FLOAT_EQ(F(draw, "fov"), fov) << draw.line;
    const std::vector<float> got = Planes(draw), want = ViewValues(fov);
    ASSERT_EQ(got.size(), 10u) << draw.line;
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(got[i], want[i], 2e-6f) << "value " << i << ": " << draw.line;
}

// Compares whole lines, so an expected line must match to the last character, decimals included.
bool Logged(const Session& s, const std::string& line)
{
    for (const std::string& l : s.log)
        if (l == line) return true;
    return false;
}

// The multipliers are passed as text because the line prints them with different precision: seven
// decimals for fov, two for dist and height.
std::string Installed(const char* fov, const char* dist, const char* height, int fc, int wc)
{
    return std::string("[camera] installed v2 (output-side FOV) fov=") + fov + " dist=" + dist + " height=" + height +
           " fcHook=" + std::to_string(fc) + " wcHook=" + std::to_string(wc);
}

// The text in camera follows the [camera] heading directly, so it may hold keys of that section
// and then open further sections, as the mode_a case does with [mode]. The debug text lands under
// [debug].
Session PlayCamera(const std::string& camera, const std::string& args, const std::string& debug = "")
{
    return camsession::Play(debug, "[camera]\n" + camera, "--cam-speed 0 " + args);
}

// ---- field of view

struct FovCase {
    const char* name;
    std::string camera, args;
    // The field of view expected in each frame, in radians.
    float drawn;
};

void PrintTo(const FovCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraFov : public testing::TestWithParam<FovCase> {};

// Checks each of the twelve draws, the first included, so the widening must already be there when
// the host draws for the first time.
TEST_P(CameraFov, TheDrawnProjectionIsTheHostsWidenedByTheListedClassesOnly)
{
    const FovCase& c = GetParam();
    const Session s = PlayCamera(c.camera, "--frames 12 " + c.args);
    const auto draws = rec::WithTag(s.events, "draw");
    ASSERT_EQ(draws.size(), 12u);
    for (const auto& d : draws) ExpectView(d, c.drawn);
}

// The host's value is 1 rad throughout, so drawn equals the multiplier that took effect. A setting
// of 2 is held at 1.35. The last case but one has no camera class around the point camera and,
// like the unlisted class, stays at 1 although the default multiplier is in force.
INSTANTIATE_TEST_SUITE_P(
    Classes, CameraFov,
    testing::Values(FovCase{"default_follow", "", "--cam-class follow", kConsole},
                    FovCase{"default_walker", "", "--cam-class walker", kConsole},
                    FovCase{"default_a", "", "--cam-class a", kConsole},
                    FovCase{"default_b", "", "--cam-class b", kConsole},
                    FovCase{"default_c", "", "--cam-class c", kConsole},
                    FovCase{"one_leaves_it", "fov=1.0\n", "--cam-class follow", 1.0f},
                    FovCase{"widest", "fov=2\n", "--cam-class follow", 1.35f},
                    FovCase{"unlisted_class", "", "--cam-class unlisted", 1.0f},
                    FovCase{"plain_manager_camera", "", "", 1.0f},
                    FovCase{"mode_a", "fov=1.2\n[mode]\nactive=A\n", "--cam-class follow", 1.2f}),
    [](const testing::TestParamInfo<FovCase>& i) { return std::string(i.param.name); });

// The host's field of view: 1 rad, and from step K on 1.2 (set each step, or only at K); the
// change is a cut, drawn at once. Whatever the frame rate, every frame draws the host's value of
// its latest step times the multiplier.
struct RateCase {
    int fps;
    bool setOnce;
    // The step rate written to [modeB], as text; fps is the rate at which the host draws.
    const char* rate;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.fps << " fps" << (c.setOnce ? ", set once" : "");
}

class CameraFovInterpolated : public testing::TestWithParam<RateCase> {};

// With a multiplier of 1.1 the host's 1 rad is drawn as 1.1, and its 1.2 as 1.32. If the widened
// value were left in the host's camera, the next frame would widen it again to 1.21. The set-once
// cases show this best, since there the host does not overwrite its value at each step.
TEST_P(CameraFovInterpolated, IsTheHostsTimesTheMultiplierNeverCompounded)
{
    const RateCase& c = GetParam();
    constexpr uint32_t kChangeAt = 20;
    const Session s = camsession::Play("", std::string("[modeB]\nrate=") + c.rate + "\n[camera]\nfov=1.1\n",
                                       "--cam-speed 0 --cam-class follow --frames 90 --fps " + std::to_string(c.fps) +
                                           " --fov-change " + std::to_string(kChangeAt) + ":0.2" +
                                           (c.setOnce ? " --fov-set-once" : ""));
    ASSERT_EQ(s.draws.size(), 90u);
    // 90 frames at 144 fps last 0.625 s, about 37 steps at rate 60, which is enough. At 240 fps
    // they last only 0.375 s, about 22 steps at rate 60, so that frame rate needs rate 240 to get
    // past the change.
    ASSERT_GT(s.steps.size(), kChangeAt + 5) << "the change is drawn for a while";
    size_t after = 0;
    for (const auto& d : s.draws) {
        // lastStep is an index into steps, not a step number, and is -1 before the first step;
        // such a frame still counts as unchanged.
        const bool changed = d.lastStep >= 0 && s.steps[static_cast<size_t>(d.lastStep)].step >= kChangeAt;
        const float host = changed ? 1.2f : 1.0f;
        after += changed;
        EXPECT_FLOAT_EQ(d.fov, host * 1.1f) << "frame " << d.frame;
        EXPECT_NEAR(d.viewFactor, 1.0f / std::tan(host * 1.1f * 0.5f), 2e-6f) << "frame " << d.frame;
    }
    // Without this the loop could pass having compared only frames from before the change.
    EXPECT_GT(after, 10u);
}

INSTANTIATE_TEST_SUITE_P(Rates, CameraFovInterpolated,
                         testing::Values(RateCase{144, false, "60"}, RateCase{144, true, "60"},
                                         RateCase{240, false, "240"}, RateCase{240, true, "240"}),
                         [](const testing::TestParamInfo<RateCase>& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // parts are joined with underscores, as in 144_set_once_rate60.
                             return std::to_string(i.param.fps) + (i.param.setOnce ? "_set_once" : "_each_step") +
                                    "_rate" + i.param.rate;
                         });

// ---- distance and height

const float kAngle15 = std::acos(0.98f);  // cos 0.4 or cos 0.3 times 1.5, held at 0.98

// The drawn camera's distance from the point 1 m above the car (which stands at (0, 0.5, 0)) and
// its angle above the horizontal.
void ExpectPlaced(const camsession::Draw& d, float distance, float angle)
{
    if (d.lastStep < 0) return;  // the camera as built, before the host placed it
    const float dx = d.pose.v[0], dy = d.pose.v[1] - 1.5f, dz = d.pose.v[2];
    const float horizontal = std::sqrt(dx * dx + dz * dz);
    EXPECT_NEAR(std::sqrt(horizontal * horizontal + dy * dy), distance, 1e-4f) << "frame " << d.frame;
    EXPECT_NEAR(std::atan2(dy, horizontal), angle, 1e-4f) << "frame " << d.frame;
}

// Checks the state the host recorded around its calls: registers and flags must be intact for both
// kinds. The two differ in moved and x87: 4 and 0 for set_target, 0 and 1 for a probe, which hands
// a radius back. A detour that breaks its function's calling convention shows up here even when
// the picture is right.
void ExpectCallsKeptEverything(const Session& s)
{
    const auto targets = rec::WithTag(s.events, "set_target");
    const auto probes = rec::WithTag(s.events, "probe");
    // Both lists must have entries, or the loops below would check nothing and pass.
    ASSERT_FALSE(targets.empty());
    ASSERT_FALSE(probes.empty());
    for (const auto& e : targets) {
        EXPECT_EQ(e.Get("regs"), "1") << e.line;
        EXPECT_EQ(e.Get("flags"), "1") << e.line;
        EXPECT_EQ(e.Get("moved"), "4") << e.line;
        EXPECT_EQ(e.Get("x87"), "0") << e.line;
    }
    for (const auto& e : probes) {
        EXPECT_EQ(e.Get("regs"), "1") << e.line;
        EXPECT_EQ(e.Get("flags"), "1") << e.line;
        EXPECT_EQ(e.Get("moved"), "0") << e.line;
        EXPECT_EQ(e.Get("x87"), "1") << e.line;
    }
}

// The host places its camera at 0.4 rad and 6 m; 6 times 1.6 gives the 9.6 drawn. The probe must
// still report 6, so only the placement is scaled and not the radius the host gets for its
// intersection test.
TEST(CameraDistance, MovesTheCarCameraOutAndUpWithTheProbeAtTheHostsDistance)
{
    const Session s = PlayCamera("distance=1.6\nheight=1.5\n", "--frames 10 --cam-class follow --cam-base 0.4,6");
    EXPECT_TRUE(Logged(s, Installed("1.0634779", "1.60", "1.50", 1, 1)));
    ASSERT_EQ(s.draws.size(), 10u);
    for (const auto& d : s.draws) ExpectPlaced(d, 9.6f, kAngle15);
    const auto probes = rec::WithTag(s.events, "probe");
    ASSERT_GE(probes.size(), 5u);
    for (const auto& p : probes) EXPECT_EQ(F(p, "r"), 6.0f) << "the host's own distance: " << p.line;
    ExpectCallsKeptEverything(s);
    const auto obj = rec::First(s.events, "camobj");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->Get("flags"), "1") << "bit 0 set for the camera to take them";
}

// The base values are the angle, the shortest and longest distance and the current one. All three
// distances are scaled together: 2, 8 and 5 become 3.2, 12.8 and 8, so the current one keeps its
// place within the range.
TEST(CameraDistance, MovesTheOnFootCameraWithItsRangeAndTheProbeAtTheHostsDistance)
{
    const Session s =
        PlayCamera("distance=1.6\nheight=1.5\n", "--frames 10 --cam-class walker --walker-base 0.3,2,8,5");
    ASSERT_EQ(s.draws.size(), 10u);
    for (const auto& d : s.draws) ExpectPlaced(d, 8.0f, kAngle15);
    const auto probes = rec::WithTag(s.events, "probe");
    ASSERT_GE(probes.size(), 5u);
    for (const auto& p : probes) EXPECT_EQ(F(p, "r"), 5.0f) << p.line;
    ExpectCallsKeptEverything(s);
    const auto obj = rec::First(s.events, "camobj");
    ASSERT_TRUE(obj);
    EXPECT_FLOAT_EQ(F(*obj, "wmin"), 3.2f);
    EXPECT_FLOAT_EQ(F(*obj, "wmax"), 12.8f);
    EXPECT_FLOAT_EQ(F(*obj, "wcur"), 8.0f);
}

// The SetTarget line must carry the host's own values, 0.4 and 6, although distance is 1.6. The
// fov line shows the default multiplier rounded to four decimals, 1.0635.
TEST(CameraDiag, NamesEachSetTargetAndEachClassWidened)
{
    // the first target is set while the world is built, before the manager is behind its pointer
    const Session s =
        PlayCamera("distance=1.6\n", "--frames 8 --cam-class follow --cam-set-target-at 3", "camera_diag=1\n");
    ASSERT_TRUE(s.built);
    const auto cls = rec::First(s.events, "cam_class");
    ASSERT_TRUE(cls);
    // Turns the record's hexadecimal text back into a pointer, so that %p here prints it in the
    // same form as the log line it is compared with.
    const auto hex = [](const std::string& text) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(strtoul(text.c_str(), nullptr, 16)));
    };
    void* const vehicle = hex(s.built->Get("vehicle"));
    // One line is expected for each target set: the early one with a null manager vehicle, and the
    // later one, when the manager already names the car.
    for (void* manager : {static_cast<void*>(nullptr), vehicle}) {
        const std::string setTarget = camsession::Fmt(
            "[camdiag] SetTarget cam=%p kind=1 target=%p sccVeh=%p vals=(0.400 6.000 0.000 0.000) fresh=1",
            hex(cls->Get("camera")), vehicle, manager);
        EXPECT_TRUE(Logged(s, setTarget)) << setTarget;
    }
    size_t widened = 0;
    const std::string fov =
        camsession::Fmt("[camdiag] fov apply vt=006152F4 tpc=%p 1.0000 -> 1.0635", hex(s.built->Get("camera")));
    // Counts by prefix, whatever the class or camera, so a line repeated on each of the eight
    // frames would be caught.
    for (const std::string& l : s.log) widened += l.rfind("[camdiag] fov apply", 0) == 0;
    EXPECT_EQ(widened, 1u) << "once per class";
    EXPECT_TRUE(Logged(s, fov)) << fov;
}

TEST(CameraDistance, OneLeavesTheCamerasAsTheHostSetsThem)
{
    for (const char* cls : {"follow", "walker"}) {
        const Session s = PlayCamera("", std::string("--frames 6 --cam-class ") + cls);
        ASSERT_EQ(s.draws.size(), 6u);
        const bool follow = cls[0] == 'f';
        for (const auto& d : s.draws) ExpectPlaced(d, follow ? 6.0f : 5.0f, follow ? 0.4f : 0.3f);
        const auto obj = rec::First(s.events, "camobj");
        ASSERT_TRUE(obj);
        EXPECT_EQ(obj->Get("flags"), "0") << cls;
        ExpectCallsKeptEverything(s);
    }
}

// Ten rebuilds are more than the eight cameras the next test finds scaled at once. If replaced
// cameras went on taking up places, the later ones would be placed at 6 instead of 9.6.
TEST(CameraDistance, EveryRebuiltCameraIsScaled)
{
    std::string rebuilds;
    for (int k = 3; k <= 12; ++k) rebuilds += " --cam-rebuild-at " + std::to_string(k);
    const Session s = PlayCamera("distance=1.6\n", "--frames 16 --cam-class follow" + rebuilds);
    EXPECT_EQ(rec::WithTag(s.events, "cam_rebuild").size(), 10u);
    const auto places = rec::WithTag(s.events, "cam_place");
    ASSERT_GE(places.size(), 14u);
    for (const auto& p : places) EXPECT_FLOAT_EQ(F(p, "dist"), 9.6f) << p.line;
}

// Eight extra cameras and the active one make nine alive together. The first eight in the record
// are scaled to 9.6; the ninth keeps the host's 6 and is not scaled in part or by mistake.
TEST(CameraDistance, ANinthLiveCameraIsLeftAsTheHostSetIt)
{
    const Session s = PlayCamera("distance=1.6\n", "--frames 4 --cam-class follow --cam-live 8");
    const auto objs = rec::WithTag(s.events, "camobj");
    ASSERT_EQ(objs.size(), 9u);
    for (size_t i = 0; i < objs.size(); ++i)
        EXPECT_FLOAT_EQ(F(objs[i], "fd"), i < 8 ? 9.6f : 6.0f) << objs[i].line;
}

// ---- a host that differs

struct MismatchCase {
    const char* name;
    std::string args, debug;
    // Lines that must be in the log whichever of the two cameras is active.
    std::vector<std::string> lines;
    float follow, walker;  // the placed distances with distance 1.6
    float followProbe, walkerProbe;  // the radii the host got
    float fov;
};

void PrintTo(const MismatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraMismatch : public testing::TestWithParam<MismatchCase> {};

// Plays each case once per camera class, so a mismatch at one camera's code is also shown to leave
// the other camera's scaling working.
TEST_P(CameraMismatch, LeavesWhatItCannotVerifyAsTheHostHasIt)
{
    const MismatchCase& c = GetParam();
    for (const char* cls : {"follow", "walker"}) {
        const Session s = PlayCamera("distance=1.6\n", std::string("--frames 5 --cam-class ") + cls + " " + c.args, c.debug);
        for (const std::string& line : c.lines) EXPECT_TRUE(Logged(s, line)) << line;
        const auto places = rec::WithTag(s.events, "cam_place");
        ASSERT_FALSE(places.empty());
        for (const auto& p : places) EXPECT_FLOAT_EQ(F(p, "dist"), cls[0] == 'f' ? c.follow : c.walker) << p.line;
        for (const auto& p : rec::WithTag(s.events, "probe"))
            EXPECT_FLOAT_EQ(F(p, "r"), cls[0] == 'f' ? c.followProbe : c.walkerProbe) << p.line;
        for (const auto& d : rec::WithTag(s.events, "draw")) EXPECT_FLOAT_EQ(F(d, "fov"), c.fov) << d.line;
        ExpectCallsKeptEverything(s);
    }
}

// Full log lines, because Logged tests for equality.
const char kFollowBad[] = "[camera] FollowCam::SetTarget sig mismatch - car distance/height disabled";
const char kWalkerBad[] = "[camera] WalkerCam::SetTarget sig mismatch - on-foot distance/height disabled";

// A changed SetTarget site turns off distance for that camera alone: 6 instead of 9.6, or 5
// instead of 8. With both changed, the install line reports dist=1.00 despite the 1.6 in the
// settings. A changed probe slot leaves the distance scaled but skips the cap, so the host's
// radius grows with it to 9.6 or 8. The field of view is widened in all of these; only hooks_off
// returns it to 1.
INSTANTIATE_TEST_SUITE_P(
    Sites, CameraMismatch,
    testing::Values(
        MismatchCase{"retail", "", "", {Installed("1.0634779", "1.60", "1.00", 1, 1)}, 9.6f, 8.0f, 6.0f, 5.0f, kConsole},
        // mov edi, ecx in its other encoding; the handler of another frame: the code runs as before
        MismatchCase{"follow_move_encoding", "--host-bytes 422AD2:89CF", "", {kFollowBad, Installed("1.0634779", "1.60", "1.00", 0, 1)},
                     6.0f, 8.0f, 6.0f, 5.0f, kConsole},
        MismatchCase{"walker_handler", "--host-bytes 42B583:F64D", "", {kWalkerBad, Installed("1.0634779", "1.60", "1.00", 1, 0)},
                     9.6f, 5.0f, 6.0f, 5.0f, kConsole},
        MismatchCase{"both", "--host-bytes 422AD2:89CF --host-bytes 42B583:F64D",
                     "", {kFollowBad, kWalkerBad, Installed("1.0634779", "1.00", "1.00", 0, 0)}, 6.0f, 5.0f, 6.0f, 5.0f, kConsole},
        MismatchCase{"follow_probe_slot", "--host-bytes 615328:10204200", "",
                     {"[camera] FollowCam intersect-radius slot unexpected - probe cap skipped"}, 9.6f, 8.0f, 9.6f, 5.0f, kConsole},
        MismatchCase{"walker_probe_slot", "--host-bytes 614CC0:C0AB4200", "",
                     {"[camera] WalkerCam intersect-radius slot unexpected - probe cap skipped"}, 9.6f, 8.0f, 6.0f, 8.0f, kConsole},
        MismatchCase{"hooks_off", "", "hooks_off=Camera\n", {"[hooks] SKIPPED Camera (hooks_off)"}, 6.0f, 5.0f, 6.0f, 5.0f, 1.0f}),
    [](const testing::TestParamInfo<MismatchCase>& i) { return std::string(i.param.name); });

}  // namespace
