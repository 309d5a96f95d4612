// Blob-shadow smoothing with the real DLL in the stand-in, whose steps leave a shadow record for
// every car and character over sloped ground and whose draw phase draws them after the cars
// through the host's two shadow functions (bodies.cpp, --shadows): each drawn shadow is the blend
// of its owner's last two recorded steps at the phase the same frame drew the camera at; the
// camera car's keeps its given x, z and direction; first sight, bad records, two owners in one
// slot and body interpolation off draw the host's own values; a normal turned by 90 degrees is
// used at once; veltra_shadow.csv holds a row for every camera-car shadow written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bodies_session.h"

namespace {

using bodysession::Floats;
using bodysession::ParseFloats;

constexpr float kTolerance = 2e-4f;

struct Values {
    Floats g, n, d;
    float size = 0, scale = 0;
};

Values Read(const rec::Event& e)
{
    Values v;
    if (e.Get("g") != "-") v.g = ParseFloats(e.Get("g"));
    v.n = ParseFloats(e.Get("nrm"));
    v.d = ParseFloats(e.Get("dir"));
    v.size = std::stof(e.Get("size"));
    v.scale = std::stof(e.Get("scale"));
    return v;
}

// Bit for bit, a ground point that is not a number included.
bool SameBits(const Floats& a, const Floats& b)
{
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool Same(const Values& a, const Values& b)
{
    return SameBits(a.g, b.g) && SameBits(a.n, b.n) && SameBits(a.d, b.d) && a.size == b.size && a.scale == b.scale;
}

struct ShadowDraw {
    int frame;
    int id;
    uint32_t latestStep;
    Values in, out;
    bool regs;
};

struct Shadows {
    bodysession::Session s;
    std::map<int, std::string> kind;
    std::map<int, uint32_t> owner;
    std::map<int, std::map<uint32_t, Values>> steps;  // by shadow, by step
    std::vector<ShadowDraw> draws;
};

Shadows Play(const std::string& sections, const std::string& args)
{
    Shadows r;
    r.s = bodysession::Play("", sections, camsession::OneStepFrames(40) + " --bodies --shadows " + args);
    uint32_t latest = 0;
    std::map<int, Values> in;
    for (const auto& e : r.s.events) {
        if (e.tag == "shobj") {
            r.kind[static_cast<int>(e.Num("id"))] = e.Get("kind");
            r.owner[static_cast<int>(e.Num("id"))] = static_cast<uint32_t>(std::stoul(e.Get("owner"), nullptr, 16));
        } else if (e.tag == "shstep") {
            latest = static_cast<uint32_t>(e.Num("n"));
            r.steps[static_cast<int>(e.Num("id"))][latest] = Read(e);
        } else if (e.tag == "shin") {
            in[static_cast<int>(e.Num("id"))] = Read(e);
        } else if (e.tag == "shdraw") {
            const int id = static_cast<int>(e.Num("id"));
            r.draws.push_back({static_cast<int>(e.Num("f")), id, latest, in[id], Read(e), e.Num("regs") == 1});
        }
    }
    return r;
}

Floats Lerp(const Floats& a, const Floats& b, float w)
{
    Floats out;
    for (size_t k = 0; k < a.size(); ++k) out.push_back(a[k] + (b[k] - a[k]) * w);
    return out;
}

float Dot(const Floats& a, const Floats& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Floats Unit(const Floats& v)
{
    const float l = std::sqrt(Dot(v, v));
    return {v[0] / l, v[1] / l, v[2] / l};
}

::testing::AssertionResult Near(const Floats& a, const Floats& b, const char* what)
{
    for (size_t k = 0; k < 3; ++k)
        if (!(std::fabs(a[k] - b[k]) <= kTolerance))
            return ::testing::AssertionFailure() << what << "[" << k << "] drawn " << a[k] << ", expected " << b[k];
    return ::testing::AssertionSuccess();
}

// The owners that share one of the 64 direct-mapped slots with another whose records are sound:
// drawn unblended. A bad record never reaches its slot.
std::set<int> Thrashing(const Shadows& r)
{
    std::map<int, int> perSlot;
    for (const auto& [id, owner] : r.owner)
        if (r.kind.at(id) != "bad") perSlot[(owner >> 4) % 64] += 1;
    std::set<int> out;
    for (const auto& [id, owner] : r.owner)
        if (r.kind.at(id) != "bad" && perSlot[(owner >> 4) % 64] > 1) out.insert(id);
    return out;
}

struct Tally {
    int blended = 0, hosts = 0, cameraCar = 0, thrashed = 0;
};

// Every draw against the rules; `smoothed`: the normal and the scale go through the time
// smoothing, which the record cannot replay, and are checked only for range.
Tally Check(const Shadows& r, bool smoothed)
{
    Tally t;
    const std::set<int> thrash = Thrashing(r);
    std::set<int> seen;
    for (const ShadowDraw& d : r.draws) {
        SCOPED_TRACE("shadow " + std::to_string(d.id) + " (" + r.kind.at(d.id) + ") frame " + std::to_string(d.frame));
        EXPECT_TRUE(d.regs) << "the draw came back with the stack and the registers kept";
        const bool first = seen.insert(d.id).second;
        const auto ph = r.s.phases.find(d.frame);
        const auto& steps = r.steps.at(d.id);
        const auto latest = steps.find(d.latestStep), previous = steps.find(d.latestStep - 1);
        if (first || r.kind.at(d.id) == "bad" || thrash.count(d.id)) {
            EXPECT_TRUE(Same(d.in, d.out)) << "the host's values";
            t.hosts += 1;
            t.thrashed += thrash.count(d.id) && !first;
            continue;
        }
        if (ph == r.s.phases.end() || latest == steps.end() || previous == steps.end()) continue;
        const float w = ph->second;
        const Values& a = previous->second;
        const Values& b = latest->second;
        const bool camera = r.kind.at(d.id) == "camcar";
        Floats g = Lerp(a.g, b.g, w);
        if (camera) g[0] = d.in.g[0], g[2] = d.in.g[2];
        EXPECT_TRUE(Near(d.out.g, g, "ground"));
        const Floats dir = camera ? d.in.d : Unit(Lerp(Dot(a.d, b.d) < 0.5f ? b.d : a.d, b.d, w));
        EXPECT_TRUE(Near(d.out.d, dir, "direction"));
        if (!smoothed) {
            EXPECT_TRUE(Near(d.out.n, Unit(Lerp(Dot(a.n, b.n) < 0.5f ? b.n : a.n, b.n, w)), "normal"));
            const float scale = a.scale + (b.scale - a.scale) * w;
            EXPECT_NEAR(d.out.scale, scale, kTolerance);
            EXPECT_NEAR(d.out.size, scale * (d.in.size / d.in.scale), kTolerance);
        } else {
            EXPECT_NEAR(Dot(d.out.n, d.out.n), 1.0f, 1e-4f);
            EXPECT_GE(d.out.scale, 0.0f);
            EXPECT_LE(d.out.scale, 1.0f);
        }
        t.blended += 1;
        t.cameraCar += camera;
    }
    return t;
}

TEST(BlobShadows, EachDrawnShadowIsItsOwnersLastTwoStepsBlendedAtTheFramesPhase)
{
    const Shadows r = Play("[modeB]\nshadow_smooth_ms=0\n", "--shadow-bad");
    ASSERT_TRUE(r.s.cam.log.size() > 0);
    EXPECT_TRUE(std::count(r.s.Log().begin(), r.s.Log().end(), "blob-shadow hooks: vehicle=ok character=ok") == 1);
    const Tally t = Check(r, false);
    // Draws whose frame the camera fixes a phase for: fewer on a loaded machine, never none.
    EXPECT_GT(t.blended, 40);
    EXPECT_GT(t.cameraCar, 5) << "the camera car's shadow, by its ground point under the drawn car";
    EXPECT_GE(t.hosts, static_cast<int>(r.owner.size()));
    size_t bad = 0;
    for (const auto& [id, k] : r.kind) bad += k == "bad";
    EXPECT_EQ(bad, 4u);
}

TEST(BlobShadows, WithTimeSmoothingTheGroundAndDirectionStillFollowTheBlend)
{
    const Shadows r = Play("", "");
    const Tally t = Check(r, true);
    EXPECT_GT(t.blended, 40);
}

TEST(BlobShadows, ANormalTurnedNinetyDegreesIsUsedAtOnce)
{
    for (const char* smooth : {"0", "80"}) {
        SCOPED_TRACE(std::string("shadow_smooth_ms=") + smooth);
        const Shadows r = Play(std::string("[modeB]\nshadow_smooth_ms=") + smooth + "\n", "--shadow-turn 20");
        int turned = 0;
        for (const ShadowDraw& d : r.draws) {
            if (d.latestStep != 20 || r.steps.at(d.id).at(20).n != Floats{1, 0, 0}) continue;
            EXPECT_EQ(d.out.n, (Floats{1, 0, 0})) << "frame " << d.frame;
            turned += 1;
        }
        EXPECT_EQ(turned, 1) << "the first character, in the frame after step 20";
    }
}

TEST(BlobShadows, BodyInterpolationOffLeavesEveryRecordAlone)
{
    const Shadows r = Play("[modeB]\ninterpolate_body=0\n", "");
    ASSERT_GT(r.draws.size(), 100u);
    for (const ShadowDraw& d : r.draws) EXPECT_TRUE(Same(d.in, d.out)) << "shadow " << d.id << " frame " << d.frame;
}

TEST(BlobShadows, TheShadowTraceHoldsARowForEveryCameraCarShadowWrittenAtExit)
{
    Shadows t;
    t.s = bodysession::Play("shadow_csv=1\n", "", camsession::OneStepFrames(40) + " --bodies --shadows");
    ASSERT_TRUE(t.s.cam.haveShadowCsv);
    const auto lines = rec::Lines(t.s.cam.shadowCsv);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "t_us,step,alpha,pre,in_x,in_gy,in_z,in_nx,in_ny,in_nz,in_scale,out_gy,out_nx,out_ny,out_nz,out_scale");
    // The camera car's draws the record shows, less its first (the slot seeded): each one written.
    int cameraDraws = 0;
    std::string camcarId;
    for (const auto& e : t.s.events)
        if (e.tag == "shobj" && e.Get("kind") == "camcar") camcarId = e.Get("id");
    for (const auto& e : t.s.events)
        if (e.tag == "shdraw" && e.Get("id") == camcarId) cameraDraws += 1;
    ASSERT_GT(cameraDraws, 20);
    EXPECT_EQ(static_cast<int>(lines.size()) - 1, cameraDraws - 1) << "one row per camera-car shadow written";
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(rec::CsvFields(lines[i]).size(), 16u) << lines[i];
    EXPECT_TRUE(std::count(t.s.Log().begin(), t.s.Log().end(),
                           "[shadowcsv] recording the camera car's shadow to veltra_shadow.csv (up to 200000 frames).") == 1);
}

}  // namespace
