#include "camera_session.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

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

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

void ParseCsv(Session& s, const std::string& text)
{
    auto lines = rec::Lines(text);
    if (lines.empty()) return;
    s.csvHeader = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        auto f = Split(lines[i]);
        if (f.size() != 13 || f[0].size() != 1) {
            ADD_FAILURE() << "camera CSV row " << i << ": " << lines[i];
            continue;
        }
        CsvRow r{};
        r.kind = f[0][0];
        r.step = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10));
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
    for (int i = 1; i < frames; ++i) list += std::string(",") + kPattern[(i - 1) % 3];
    return "--frames " + std::to_string(frames) + " --frame-ms " + list;
}

Session Play(const std::string& debug, const std::string& sections, const std::string& args)
{
    harness::GameDir dir;
    // These sessions draw nothing; without the Direct3D hooks the install is done within the
    // host's start-up.
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + debug + sections + harness::kNoDirect3DHooks);
    // The host loads for a while, as the game does, so everything is installed by its first frame.
    auto run = dir.RunHost(args + " --startup-ms 700 --no-window", 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.built = rec::First(s.events, "camera_built");
    for (const auto& e : s.events) {
        if (e.tag == "cam") {
            Step st{};
            st.step = static_cast<uint32_t>(strtoul(e.Get("step").c_str(), nullptr, 10));
            st.camera = Hex(e.Get("cam"));
            st.enteredCamera = Hex(e.Get("in_cam"));
            const char* in[] = {"in_x", "in_y", "in_z", "in_tx", "in_ty", "in_tz"};
            const char* out[] = {"x", "y", "z", "tx", "ty", "tz"};
            for (int k = 0; k < 6; ++k) st.in[k] = F(e, in[k]), st.out.v[k] = F(e, out[k]);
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
            d.lastStep = static_cast<int>(s.steps.size()) - 1;
            s.draws.push_back(d);
        }
    }
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    bool ok = false;
    std::string csv = dir.Read("veltra_cam.csv", &ok);
    s.haveCsv = ok;
    if (ok) ParseCsv(s, csv);
    return s;
}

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

bool Near(float a, float b, float tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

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
