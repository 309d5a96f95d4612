/*
 * Plays a session of the host, turns its records into a history for each object and works out from
 * these what a draw should have shown. Play goes through the events in order and stamps a draw
 * with the latest step seen so far, which ties it to the records of the steps. ReadPhases measures
 * from the drawn camera how far a frame lies between two steps. ExpectTransform and ExpectJoint
 * then find the sample a draw starts from, turn phase and distance into a weight and blend the two
 * recorded states. Once there is such a sample, they need a phase for the frame and throw without
 * one.
 */
#include "bodies_session.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "record_checks.h"

namespace bodysession {

namespace {

constexpr double kPi = 3.14159265358979323846;

Pose ParsePose(const rec::Event& e)
{
    Pose p;
    p.count = atoi(e.Get("count").c_str());
    if (p.count > 0) {
        p.j0 = ParseFloats(e.Get("j0"));
        p.jm = ParseFloats(e.Get("jm"));
        p.jl = ParseFloats(e.Get("jl"));
    }
    return p;
}

// The phase of a frame from the camera it drew: its position between the last two steps'.
void ReadPhases(Session& s)
{
    for (const auto& d : s.cam.draws) {
        if (d.lastStep < 1) continue;
        const auto& latest = s.cam.steps[static_cast<size_t>(d.lastStep)].out;
        const auto& previous = s.cam.steps[static_cast<size_t>(d.lastStep) - 1].out;
        // Projects the drawn camera onto the way between the two steps: from 10 to 12 and drawn at
        // 10.5, along is 0.5 * 2 = 1 and length 4, so the phase is 0.25. A camera that did not
        // move leaves the frame without a phase.
        double along = 0, length = 0;
        for (int k = 0; k < 3; ++k) {
            const double step = static_cast<double>(latest.v[k]) - previous.v[k];
            along += (static_cast<double>(d.pose.v[k]) - previous.v[k]) * step;
            length += step * step;
        }
        if (length > 0) s.phases[d.frame] = static_cast<float>(along / length);
    }
}

float Spread(float phase, uint32_t distance)
{
    // Stretches the blend over the steps since the sample, so that it still ends at the latest
    // step with phase 1. Phase 0.25 over 3 steps gives 1 - 0.75 / 3 = 0.75.
    return distance <= 1 ? phase : 1.0f - (1.0f - phase) / static_cast<float>(distance);
}

// The sample before `draw`'s latest step: the latest step of the object's most recent earlier
// draw after a step before it, from draw `first` on; the same step when it was first seen in
// this step (both samples are that step's); none when it is first seen now.
std::optional<uint32_t> SampleBefore(const std::vector<Draw>& draws, size_t draw, size_t first)
{
    // Draws after the same step are passed over: with latest steps 3, 5, 5 the third draw starts
    // from 3.
    for (size_t k = draw; k-- > first;)
        if (draws[k].latestStep < draws[draw].latestStep) return draws[k].latestStep;
    if (draw > first) return draws[draw].latestStep;
    return std::nullopt;
}

void Blend(const float* a, const float* b, float w, float* out)
{
    for (int k = 0; k < 3; ++k) out[k] = a[k] + (b[k] - a[k]) * w;
}

double BlendedAngle(double from, double to, float w, bool* rebuilt)
{
    const double delta = WrapDeg(to - from);
    // c is the cosine of half the turn. From 0.95 up, turns to about 36 degrees, the normalised
    // blend applies; below that the angle runs evenly. From 170 to -100 the turn is 90, and at w
    // 0.5 the result is 215, not wrapped.
    const double c = std::fabs(std::cos(delta * kPi / 360.0));
    *rebuilt = c > 0.2;
    if (c < 0.95) return from + delta * w;
    // the normalised linear blend of the two half-angle rotations
    const double ha = from * kPi / 360.0, hb = (from + delta) * kPi / 360.0;
    return 2.0 * std::atan2((1 - w) * std::sin(ha) + w * std::sin(hb), (1 - w) * std::cos(ha) + w * std::cos(hb)) * 180.0 /
           kPi;
}

// A matrix's translation blended between two samples, and its rotation when its rows are one.
Expected ExpectBetween(const Floats& a, const Floats& b, float w, bool rotation)
{
    Expected e;
    Blend(&a[12], &b[12], w, e.t);
    double sq = 0;
    for (int k = 0; k < 3; ++k) sq += (static_cast<double>(e.t[k]) - b[12 + k]) * (e.t[k] - b[12 + k]);
    // Measured from the blended place to the newer sample, with a limit of 10 m. Samples 16 m
    // apart are blended at w 0.5 (8 m left) but not at 0.25 (12 m).
    if (sq > 100) return e;
    e.blended = true;
    if (rotation && OrthoError(b) <= 1e-3) e.angleDeg = BlendedAngle(AngleY(a), AngleY(b), w, &e.rebuilt);
    return e;
}

}  // namespace

Floats ParseFloats(const std::string& text)
{
    Floats out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        out.push_back(strtof(p, &end));
        // The value is added before this test, so text that is no number leaves a final 0 and ends
        // the list.
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// Heading from the x and z of the first row, which describes the whole rotation just for a turn
// about y.
double AngleY(const Floats& m)
{
    return std::atan2(m[2], m[0]) * 180.0 / kPi;
}

double WrapDeg(double deg)
{
    // fmod leaves a value between -360 and 360, so one correction is enough: 270 becomes -90, and
    // -180 becomes 180.
    deg = std::fmod(deg, 360.0);
    if (deg > 180) deg -= 360;
    if (deg <= -180) deg += 360;
    return deg;
}

// Largest departure of the rows' dot products from those of unit rows at right angles; a row of
// zeros gives 1.
double OrthoError(const Floats& m)
{
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            const double d = static_cast<double>(m[i * 4]) * m[j * 4] + static_cast<double>(m[i * 4 + 1]) * m[j * 4 + 1] +
                             static_cast<double>(m[i * 4 + 2]) * m[j * 4 + 2];
            worst = std::fmax(worst, std::fabs(d - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

const Object* Session::First(const std::string& kind, int over) const
{
    for (const auto& [id, o] : objects)
        if (o.kind == kind && (over == -2 || o.over == over)) return &o;
    return nullptr;
}

const Step* Session::StepOf(int id, uint32_t step) const
{
    auto o = steps.find(id);
    if (o == steps.end()) return nullptr;
    auto st = o->second.find(step);
    return st == o->second.end() ? nullptr : &st->second;
}

Session Play(const std::string& debug, const std::string& sections, const std::string& args)
{
    Session s;
    s.cam = camsession::Play(debug, sections, args);
    s.events = s.cam.events;
    uint32_t latest = 0;
    // Draws begun and not yet ended, by id, because one car's draw can contain another's.
    std::map<int, Draw> drawing;
    for (const auto& e : s.events) {
        if (e.tag == "bobj") {
            Object o;
            o.id = atoi(e.Get("id").c_str());
            o.kind = e.Get("kind");
            o.address = static_cast<uint32_t>(strtoul(e.Get("addr").c_str(), nullptr, 16));
            if (e.Has("over")) o.over = atoi(e.Get("over").c_str());
            if (e.Has("joints")) o.joints = atoi(e.Get("joints").c_str());
            o.bad = e.Get("bad");
            s.objects[o.id] = o;
        } else if (e.tag == "bstep") {
            const uint32_t n = static_cast<uint32_t>(strtoul(e.Get("n").c_str(), nullptr, 10));
            if (n > latest) latest = n;
            Step& st = s.steps[atoi(e.Get("id").c_str())][n];
            if (e.Has("count")) st.pose = ParsePose(e);
            else st.found = ParseFloats(e.Get("found")), st.left = ParseFloats(e.Get("left"));
        } else if (e.tag == "bclock") {
            s.simulatedMs[static_cast<uint32_t>(strtoul(e.Get("n").c_str(), nullptr, 10))] = strtod(e.Get("sim_ms").c_str(), nullptr);
        } else if (e.tag == "bframe") {
            s.drawPhaseMs[atoi(e.Get("f").c_str())] = strtod(e.Get("t_ms").c_str(), nullptr);
            if (e.Has("after_us")) s.drawAfterUs[atoi(e.Get("f").c_str())] = strtod(e.Get("after_us").c_str(), nullptr);
        } else if (e.tag == "bdrawing") {
            Draw& d = drawing[atoi(e.Get("id").c_str())];
            d = Draw{};
            d.frame = atoi(e.Get("f").c_str());
            d.latestStep = latest;
            d.drawn = ParseFloats(e.Has("m") ? e.Get("m") : e.Get("t"));
        } else if (e.tag == "bdraw") {
            const int id = atoi(e.Get("id").c_str());
            Draw d;
            auto pending = drawing.find(id);
            if (pending != drawing.end()) {
                d = pending->second;
                // Removed so that a later draw of this object cannot take over old values.
                drawing.erase(pending);
            }
            d.frame = atoi(e.Get("f").c_str());
            d.latestStep = latest;
            EXPECT_TRUE(rec::HasFields(e, {"regs"}));
            d.regs = e.Get("regs") == "1";
            d.released = e.Get("released") == "1";
            if (e.Has("after")) d.after = ParseFloats(e.Get("after"));
            if (e.Has("count")) {
                d.pose = ParsePose(e);
                d.written = e.Get("written") == "1";
                d.ortho = strtof(e.Get("ortho").c_str(), nullptr);
            }
            s.draws[id].push_back(d);
        }
    }
    ReadPhases(s);
    return s;
}

Expected ExpectTransform(const Session& s, int id, size_t draw, bool rotation)
{
    const std::vector<Draw>& draws = s.draws.at(id);
    const Draw& d = draws[draw];
    const auto a = SampleBefore(draws, draw, 0);
    const Step* latest = s.StepOf(id, d.latestStep);
    if (!a || !latest) return {};
    const Step* before = s.StepOf(id, *a);
    // The sample is not later than the draw's step, so the difference cannot wrap. It is capped at
    // 16 and is 0 when both samples are the same step.
    const uint32_t distance = d.latestStep - *a < 16 ? d.latestStep - *a : 16;
    const float w = Spread(s.phases.at(d.frame), distance);
    Expected e = ExpectBetween(before->left, latest->left, w, rotation);
    e.from = *a;
    e.w = w;
    return e;
}

Expected ExpectJoint(const Session& s, int id, size_t draw, int which, bool rotation, bool* seeded)
{
    const std::vector<Draw>& draws = s.draws.at(id);
    const Draw& d = draws[draw];
    // the slot was seeded at the first of the draws with this joint count
    size_t first = draw;
    while (first > 0 && draws[first - 1].pose.count == d.pose.count) --first;
    // Draws with another joint count before `first` are out of reach: with counts 20, 20, 30, 30
    // the last draw looks back to the third and no further.
    const auto a = SampleBefore(draws, draw, first);
    const Step* latest = s.StepOf(id, d.latestStep);
    *seeded = !a || !latest;
    if (*seeded) return {};
    const Pose& from = s.StepOf(id, *a)->pose;
    const Pose& to = latest->pose;
    const uint32_t distance = d.latestStep - *a < 16 ? d.latestStep - *a : 16;
    const float w = Spread(s.phases.at(d.frame), distance);
    Expected e;
    e.from = *a;
    e.w = w;
    if (rotation) {
        e = ExpectBetween(from.Joint(which), to.Joint(which), w, true);
        // Set again because the assignment from ExpectBetween replaced the whole of e.
        e.from = *a;
        e.w = w;
        return e;
    }
    // without rotations every joint moves by the root's way back to where it was drawn
    const float back = 1.0f - w;
    // With the root going from 10 to 14 and w 0.25, the joint is moved by -4 * 0.75 = -3, so one
    // at 14.5 is expected at 11.5.
    for (int k = 0; k < 3; ++k) e.t[k] = to.Joint(which)[12 + k] + (from.j0[12 + k] - to.j0[12 + k]) * back;
    e.blended = true;
    return e;
}

}  // namespace bodysession
