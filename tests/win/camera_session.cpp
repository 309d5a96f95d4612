#include "camera_session.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "record_checks.h"
#include "win_harness.h"

namespace camsession {

namespace {

float F(const rec::Event& e, const char* key)
{
    return strtof(e.Get(key).c_str(), nullptr);
}

uint32_t Hex(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16));
}

void ParseCsv(Session& s, const std::string& text)
{
    auto lines = rec::Lines(text);
    if (lines.empty()) return;
    s.csvHeader = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        auto f = rec::CsvFields(lines[i]);
        // A malformed row fails the test but is skipped, so the rows after it are still read. The
        // kind must be a single character because only the first is kept.
        if (f.size() != 13 || f[0].size() != 1) {
            ADD_FAILURE() << "camera CSV row " << i << ": " << lines[i];
            continue;
        }
        CsvRow r{};
        r.kind = f[0][0];
        r.step = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10));
        // An empty field would parse as 0, which is also a possible phase; this flag tells the two
        // apart.
        r.hasPhase = !f[3].empty();
        r.phase = strtof(f[3].c_str(), nullptr);
        r.camera = Hex(f[4]);
        for (int k = 0; k < 3; ++k) {
            r.position[k] = strtof(f[5 + k].c_str(), nullptr);
            r.target[k] = strtof(f[8 + k].c_str(), nullptr);
        }
        s.csv.push_back(r);
    }
}

}  // namespace

std::string OneStepFrames(int frames)
{
    std::string list = "8";
    static const char* const kPattern[] = {"17", "17", "16"};
    // The three lengths add up to 50 ms, exactly three steps at 60 Hz. Five frames give
    // 8,17,17,16,17.
    for (int i = 1; i < frames; ++i) list += std::string(",") + kPattern[(i - 1) % 3];
    return "--frames " + std::to_string(frames) + " --frame-ms " + list;
}

Session Play(const std::string& debug, const std::string& sections, const std::string& args)
{
    harness::GameDir dir;
    // These sessions draw nothing; without the Direct3D hooks the install is done within the
    // host's start-up.
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + sections + harness::kNoDirect3DHooks);
    // Any --wait in the arguments replaces both default waits, and the check on the record below
    // then expects 0 instead of 1.
    const bool ownWaits = args.find("--wait") != std::string::npos;
    const std::string waits =
        ownWaits ? "" : " --wait jump:4DD410 --wait \"log:Mode B WPM::Update detour installed\"";
    auto run = dir.RunHost(args + waits + " --no-window", 60000);
    // Fatal assertions need a function returning void, so these only record the failure and
    // whatever the host wrote is still parsed.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::WaitedForTheDll(s.events, ownWaits ? 0 : 1));
    s.built = rec::First(s.events, "camera_built");
    s.wpmSite = rec::First(s.events, "wpm_site");
    s.use240 = sections.find("rate=240") != std::string::npos;
    for (const auto& e : s.events) {
        if (e.tag == "frame") {
            EXPECT_TRUE(rec::HasFields(e, {"n", "ms", "t_ms"}));
            const double start = strtod(e.Get("t_ms").c_str(), nullptr);
            // The last-step time starts as the frame's start, which is what it stays at when no
            // step runs.
            s.frames.push_back(Frame{atoi(e.Get("n").c_str()), static_cast<unsigned>(e.Num("ms")), {}, start, start, 0});
        } else if (e.tag == "wpm" && !s.frames.empty()) {
            EXPECT_TRUE(rec::HasFields(e, {"ms", "t_ms"}));
            s.frames.back().steps.push_back(static_cast<unsigned>(e.Num("ms")));
            s.frames.back().lastStepMs = strtod(e.Get("t_ms").c_str(), nullptr);
        } else if (e.tag == "cam") {
            Step st{};
            st.step = static_cast<uint32_t>(strtoul(e.Get("step").c_str(), nullptr, 10));
            st.camera = Hex(e.Get("cam"));
            st.enteredCamera = Hex(e.Get("in_cam"));
            const char* in[] = {"in_x", "in_y", "in_z", "in_tx", "in_ty", "in_tz"};
            const char* out[] = {"x", "y", "z", "tx", "ty", "tz"};
            for (int k = 0; k < 6; ++k) st.in[k] = F(e, in[k]), st.out.v[k] = F(e, out[k]);
            // The step record has no up vector, so the fixed one is filled in.
            st.out.v[6] = 0, st.out.v[7] = 1, st.out.v[8] = 0;
            st.inFov = F(e, "in_fov");
            st.fov = F(e, "fov");
            st.car[0] = F(e, "car_x"), st.car[1] = F(e, "car_y"), st.car[2] = F(e, "car_z");
            st.inViewFactor = F(e, "in_vf"), st.viewFactor = F(e, "vf");
            s.steps.push_back(st);
        } else if (e.tag == "draw") {
            Draw d{};
            d.frame = atoi(e.Get("n").c_str());
            d.camera = Hex(e.Get("cam"));
            const char* keys[] = {"x", "y", "z", "tx", "ty", "tz", "ux", "uy", "uz"};
            for (int k = 0; k < 9; ++k) d.pose.v[k] = F(e, keys[k]);
            d.fov = F(e, "fov");
            d.aspect = F(e, "aspect");
            d.viewFactor = F(e, "vf");
            d.flag = static_cast<unsigned>(atoi(e.Get("flag").c_str()));
            // Taken before any later step is read; with no steps yet it is -1.
            d.lastStep = static_cast<int>(s.steps.size()) - 1;
            s.draws.push_back(d);
            EXPECT_TRUE(rec::HasFields(e, {"t_ms"}));
            if (!s.frames.empty()) s.frames.back().drawnMs = strtod(e.Get("t_ms").c_str(), nullptr);
        }
    }
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    bool ok = false;
    std::string csv = dir.Read("veltra_cam.csv", &ok);
    s.haveCsv = ok;
    if (ok) ParseCsv(s, csv);
    s.shadowCsv = dir.Read("veltra_shadow.csv", &s.haveShadowCsv);
    s.phases = ClockPhases(s.frames, s.use240);
    return s;
}

std::vector<std::optional<float>> ClockPhases(const std::vector<Frame>& frames, bool use240)
{
    const double nominal = use240 ? 50.0 / 12.0 : 50.0 / 3.0;
    // 10 ms at 60 Hz and 2.5 ms at 240 Hz: an error beyond this makes the clock snap.
    const double snapAbove = 0.6 * nominal;
    std::vector<std::optional<float>> out;
    double accumulator = 0, lastStep = 17;
    // What the clock's offset may be off from the frame's base (now - physics clock) after the
    // frame: 0 after a snap.
    double residualLow = 0, residualHigh = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        accumulator += f.ms;
        for (unsigned len : f.steps) accumulator -= len, lastStep = len;
        bool snapped = i == 0;  // the first frame sets the clock
        if (!snapped) {
            // the counter moved by at least the gap between the previous draw and this frame's
            // last step, at most from the previous frame's last step to this draw; the physics
            // clock by the frame's ms
            const double errorLow = f.lastStepMs - frames[i - 1].drawnMs - f.ms + residualLow;
            const double errorHigh = f.drawnMs - frames[i - 1].lastStepMs - f.ms + residualHigh;
            // A snap is certain only when the whole error range lies beyond the threshold. A 17 ms
            // frame played in about 1 ms has an error near -16 and snaps.
            snapped = errorHigh < -snapAbove || errorLow > snapAbove;
            if (!snapped) {
                // a pull keeps 0.9 of the error, a drift 0.99, a snap none
                const double low = errorLow > -snapAbove ? errorLow : -snapAbove;
                const double high = errorHigh < snapAbove ? errorHigh : snapAbove;
                // Uses 0.99, the weaker of the two corrections, so the range stays wide enough for
                // either: a low of -4 leaves -3.96. Zero stays inside the range because a snap is
                // still possible.
                residualLow = low < 0 ? 0.99 * low : 0;
                residualHigh = high > 0 ? 0.99 * high : 0;
            }
        }
        if (!snapped) {
            // An empty entry keeps the index in step with the frame number; the widened range
            // carries over to the next frame.
            out.push_back(std::nullopt);
            continue;
        }
        residualLow = residualHigh = 0;
        // a snap leaves the smoothed accumulator equal to the accumulator
        double phase = 1.0 + (accumulator - nominal) / lastStep;
        // In OneStepFrames sessions 8 ms remain, so after a 17 ms step the phase is 1 + (8 -
        // 16.667) / 17, about 0.49, well away from these limits.
        if (phase < -0.25) phase = -0.25;
        if (phase > 1.25) phase = 1.25;
        // handed to the camera as a time in ms and the nominal step, and divided back
        out.push_back(static_cast<float>(phase * nominal / nominal));
    }
    return out;
}

// Frames count from 1. A number out of range gives the same empty result as a phase left open.
std::optional<float> Session::PhaseOf(int frame) const
{
    if (frame < 1 || static_cast<size_t>(frame) > phases.size()) return std::nullopt;
    return phases[static_cast<size_t>(frame) - 1];
}

// The pointer refers into draws, so it is valid only while this session is neither reassigned nor
// changed; the two lookups below work the same way.
const Draw* Session::DrawOf(int frame) const
{
    for (const auto& d : draws)
        if (d.frame == frame) return &d;
    return nullptr;
}

const Step* Session::StepNumbered(uint32_t step) const
{
    for (const auto& st : steps)
        if (st.step == step) return &st;
    return nullptr;
}

const CsvRow* Session::FrameRow(uint32_t step) const
{
    for (const auto& r : csv)
        if (r.kind == 'F' && r.step == step) return &r;
    return nullptr;
}

// A NaN on either side compares false, so it is never near anything.
bool Near(float a, float b, float tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

// Text beyond 511 characters is cut off.
std::string Fmt(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace camsession
