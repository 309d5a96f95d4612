// Device capture, the scene hooks and texture filtering in the stand-in host, drawing through
// Wine's real Direct3D 8 and 9 with our binkw32.dll: which route captures the game's device,
// what the log says of each code hook (placed, or refused for a prologue that is none of the
// four shapes), and what the device itself answers through its own getters afterwards.
//
// A code hook's outcome depends on the bytes Wine's implementations start with. The tests read
// the outcome from the log and hold the rest of the session to it: a hook the log calls
// installed must show in the code at close, one it calls refused must have changed nothing.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// The host opens its window only after the install has made its Direct3D interfaces (the real
// host is held at its start until then; under Wine a window opened while another thread sets up
// Direct3D can deadlock both), and its frames take real time, so the dummy pass and the capture
// happen early in the session.
const char kPace[] = " --window-delay-ms 2000 --startup-ms 300 --realtime --fps 20";

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    int version = 0;

    std::vector<rec::Event> Tagged(const char* tag) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, tag))
            if (e.Num("api") == static_cast<unsigned>(version)) out.push_back(e);
        return out;
    }
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool Has(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::string Name() const { return version == 9 ? "d3d9" : "d3d8"; }
};

Session Play(int version, const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", ini + "\n[debug]\nlog=1\n");
    auto run = dir.RunHost(std::string("--render d3d") + std::to_string(version) + " " + args, 60000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.version = version;
    return s;
}

std::string Hex8(unsigned long long v, bool upper)
{
    char text[16];
    snprintf(text, sizeof text, upper ? "%08llX" : "%08llx", v);
    return text;
}

enum class Hook { Installed, Refused, Failed, NotTried };

const char* Name(Hook h)
{
    switch (h) {
    case Hook::Installed: return "installed";
    case Hook::Refused: return "refused (prologue unexpected)";
    case Hook::Failed: return "FAILED";
    case Hook::NotTried: return "not tried";
    }
    return "?";
}

// What the log says of the code hook on `api`'s `label` implementation: exactly one outcome,
// named with the implementation's module.
Hook CodeHook(const Session& s, const std::string& label, const std::string& api = "")
{
    const std::string name = api.empty() ? s.Name() : api;
    const std::string head = "[gfx] " + name + " " + label + " ";
    std::vector<Hook> seen;
    for (const auto& l : s.Starting(head)) {
        const std::string rest = l.substr(head.size());
        if (rest.rfind("code hook installed at " + name + ".dll+", 0) == 0) seen.push_back(Hook::Installed);
        else if (rest.rfind("impl " + name + ".dll+", 0) == 0 && rest.find(" prologue unexpected: ") != std::string::npos)
            seen.push_back(Hook::Refused);
        else if (rest.rfind("code hook FAILED at ", 0) == 0) seen.push_back(Hook::Failed);
    }
    EXPECT_LE(seen.size(), 1u) << head << ": one outcome";
    return seen.empty() ? Hook::NotTried : seen[0];
}

// ---- capture

struct ApiCase {
    int version;
};
void PrintTo(const ApiCase& c, std::ostream* os)
{
    *os << "d3d" << c.version;
}

class GfxCapture : public testing::TestWithParam<ApiCase> {};

// The defaults: early CreateDevice hooks, the dummy pass on the service thread, and the game
// device captured at its first set-state call through the method table the pass hooked.
TEST_P(GfxCapture, TheDummyPassHooksTheClassAndTheFirstSetStateCapturesTheDevice)
{
    const Session s = Play(GetParam().version, "", std::string("--frames 40") + kPace);
    const std::string api = s.Name();
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    ASSERT_EQ(device[0].Get("create"), "OK");
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    const rec::Event& atCreate = slots[0];
    const rec::Event& atClose = slots[1];

    EXPECT_TRUE(s.Has("[gfx] armed, mode=AF 16x (dummy-device init deferred to input thread)"));
    // Both APIs have a CreateDevice to call through, hooked or not.
    EXPECT_TRUE(s.Has("[present] early CreateDevice hooks in place (d9=ok d8=ok) - the windowed vsync fix only works "
                      "if this beats the game to it."));
    EXPECT_NE(CodeHook(s, "CreateDevice(early)", "d3d9"), Hook::NotTried);
    EXPECT_NE(CodeHook(s, "CreateDevice(early)", "d3d8"), Hook::NotTried);

    // Every dummy device was made; the first one's class was hooked, and it is the game's.
    for (const auto& l : s.log) EXPECT_EQ(l.find("dummy failed"), std::string::npos) << l;
    for (const auto& l : s.log) EXPECT_EQ(l.find("hook unavailable"), std::string::npos) << l;
    auto hookedLine = s.Starting("[gfx] " + api + " hooked swvp vtable " + api + ".dll+");
    ASSERT_EQ(hookedLine.size(), 1u);
    EXPECT_NE(hookedLine[0].find(" impl " + api + ".dll+"), std::string::npos) << hookedLine[0];
    EXPECT_EQ(s.Starting("[gfx] " + api + " hooked ").size(), 1u) << "one device class";

    // The game's device, captured through the method table.
    const std::string captured = "[gfx] " + api + " GAME DEVICE captured via vtable dev=" +
                                 Hex8(device[0].Num("device"), false) + " vt=" + api + ".dll+";
    auto capturedLines = s.Starting("[gfx] " + api + " GAME DEVICE captured via ");
    ASSERT_EQ(capturedLines.size(), 1u);
    EXPECT_EQ(capturedLines[0].rfind(captured, 0), 0u) << capturedLines[0];

    // The device's method table leads its set-state calls to our detour (whether the dummy pass
    // hooked the class before or after the game made its device); nothing else in it changed.
    EXPECT_EQ(atClose.Get("setstate_module"), "binkw32.dll");
    for (const char* slot : {"vt", "reset", "present", "createtexture", "begin", "end"})
        EXPECT_EQ(atClose.Get(slot), atCreate.Get(slot)) << slot;

    // The set-state implementation's code hook, as the log tells it.
    const Hook setState = CodeHook(s, "set-state");
    EXPECT_NE(setState, Hook::NotTried);
    EXPECT_NE(setState, Hook::Failed);

    // Direct3D 9's end of the scene and Reset carry code hooks; Direct3D 8's are left alone
    // without the frame-phase timers.
    for (const auto& [label, field] : {std::pair<std::string, std::string>{"EndScene", "end_code"}, {"Reset", "reset_code"}}) {
        SCOPED_TRACE(label);
        const Hook h = CodeHook(s, label);
        if (s.version == 8 || (label == "Reset" && CodeHook(s, "EndScene") != Hook::Installed)) {
            EXPECT_EQ(h, Hook::NotTried) << Name(h);
            EXPECT_EQ(atClose.Get(field), atCreate.Get(field));
            continue;
        }
        ASSERT_NE(h, Hook::NotTried);
        if (h == Hook::Installed) {
            EXPECT_EQ(atClose.Get(field).substr(0, 2), "E9") << "a jump where the code began";
        } else {
            EXPECT_EQ(atClose.Get(field), atCreate.Get(field));
        }
    }
    if (s.version == 9) {
        const bool live = CodeHook(s, "EndScene") == Hook::Installed;
        EXPECT_TRUE(s.Has(std::string("[blur] d3d9 EndScene host hook ") + (live ? "live" : "FAILED")));
    } else {
        EXPECT_TRUE(s.Starting("[blur] d3d8").empty());
        EXPECT_TRUE(s.Starting("[phase] d3d8").empty());
    }
    // Frame after frame, the scene still begins, ends and presents.
    for (const auto& scene : s.Tagged("scene")) {
        SCOPED_TRACE(scene.line);
        for (const char* step : {"begin", "draw", "end", "present"}) EXPECT_EQ(scene.Num(step), 0u) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxCapture, testing::Values(ApiCase{8}, ApiCase{9}),
                         [](const auto& p) { return "d3d" + std::to_string(p.param.version); });

// ---- mip chains on Direct3D 9

// The CreateTexture hook is placed at capture. Where Wine's implementation takes it, the
// single-level managed art textures come out with a chain the device generates; where its
// prologue refuses the hook, every texture is exactly as asked and the log says why.
TEST(GfxMipChains, TheCreateTextureHookDecidesAndTheTexturesShowIt)
{
    const Session s = Play(9, "", std::string("--frames 40 --texture-every 5") + kPace);
    const Hook hook = CodeHook(s, "CreateTexture");
    ASSERT_NE(hook, Hook::NotTried);
    EXPECT_EQ(s.Starting("[gfx] d3d9 CreateTexture impl harvested: d3d9.dll+").size(), 1u);
    bool sawManaged = false;
    for (const auto& t : s.Tagged("texture")) {
        if (t.Num("hr") != 0) continue;
        SCOPED_TRACE(t.line);
        const bool art = t.Get("kind") == "managed";
        sawManaged = sawManaged || art;
        const bool chained = (t.Num("got_usage") & 0x400) != 0;
        if (hook == Hook::Installed && art && t.Num("n") >= 20) {
            EXPECT_TRUE(chained);
        } else if (!art || hook != Hook::Installed) {
            EXPECT_FALSE(chained);
            EXPECT_EQ(t.Num("got_levels"), t.Num("levels") ? t.Num("levels") : 7u);
            EXPECT_EQ(t.Num("got_usage"), t.Num("usage"));
        }
    }
    EXPECT_TRUE(sawManaged);
}

// ---- filtering

struct FilterCase {
    const char* name;
    int version;
    int mode;          // [gfx] texture_filter
    const char* bias;  // [gfx] lod_bias as written
    unsigned biasBits;
};
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

using Filters = std::vector<unsigned long long>;  // min, mag, mip, anisotropy, bias bits
const char* const kFields[] = {"min", "mag", "mip", "aniso", "bias"};

Filters Set(const rec::Event& e)
{
    Filters f;
    for (const char* k : kFields) f.push_back(e.Num(k));
    return f;
}
Filters Got(const rec::Event& e)
{
    Filters f;
    for (const char* k : kFields) f.push_back(e.Num(std::string("got_") + k));
    return f;
}

// What the device holds after the host's writes to a stage, by mode: the host asks for each
// of these in turn (point, bilinear, anisotropic, a minification filter of NONE, biases).
struct Rewritten {
    Filters set, mode1, mode5;
};
const Rewritten kRewrites[] = {
    {{2, 2, 0, 1, 0}, {2, 2, 2, 1, 0}, {3, 2, 2, 1, 0}},
    {{1, 1, 1, 1, 0}, {2, 2, 2, 1, 0}, {3, 2, 2, 1, 0}},
    // Trilinear turns an anisotropic request into LINEAR; the host's own anisotropy write,
    // which follows its filters, stands.
    {{3, 2, 2, 4, 0xBF000000}, {2, 2, 2, 4, 0xBF000000}, {3, 2, 2, 4, 0xBF000000}},
    {{0, 1, 0, 1, 0x3F800000}, {0, 2, 2, 1, 0x3F800000}, {0, 2, 2, 1, 0x3F800000}},
    {{2, 1, 1, 2, 0x3E800000}, {2, 2, 2, 2, 0x3E800000}, {3, 2, 2, 2, 0x3E800000}},
};
const Filters kDeviceDefaults = {1, 1, 0, 1, 0};

Filters Expected(const FilterCase& c, const rec::Event& e)
{
    if (e.Get("set") != "1") {
        // Stages the host leaves alone hold what the per-frame re-send sends: the minification
        // and mip filters and the anisotropy of the mode (not the magnification filter), and the
        // bias.
        if (c.mode == 5) return {3, 1, 2, 16, c.biasBits};
        if (c.mode == 1) return {2, 1, 2, 1, c.biasBits};
        return {1, 1, 0, 1, c.biasBits};
    }
    const Filters set = Set(e);
    if (c.mode == 0) return set;
    for (const auto& r : kRewrites)
        if (r.set == set) return c.mode == 1 ? r.mode1 : r.mode5;
    ADD_FAILURE() << "no expectation for " << e.line;
    return {};
}

class GfxFilters : public testing::TestWithParam<FilterCase> {};

// Every stage of every frame holds either what an unhooked device would, or exactly the
// rewrite; once a stage is rewritten it stays so, and the last frames are all rewritten.
TEST_P(GfxFilters, TheRewriteReachesTheDeviceFromItsCaptureOn)
{
    const FilterCase& c = GetParam();
    char ini[160];
    snprintf(ini, sizeof ini, "[gfx]\ntexture_filter=%d\nlod_bias=%s\n", c.mode, c.bias);
    constexpr unsigned kFrames = 40, kLastFrames = 5;
    const Session s = Play(c.version, ini, "--frames 40 --texture-every 0" + std::string(kPace));
    auto states = s.Tagged("states");
    ASSERT_EQ(states.size(), 4 * kFrames);
    bool rewritten[4] = {};
    unsigned lastUnhooked[4] = {};
    for (const auto& e : states) {
        SCOPED_TRACE(e.line);
        const unsigned stage = static_cast<unsigned>(e.Num("stage"));
        ASSERT_LT(stage, 4u);
        EXPECT_EQ(e.Num("get_hr"), 0u);
        const Filters got = Got(e);
        const Filters unhooked = e.Get("set") == "1" ? Set(e) : kDeviceDefaults;
        const Filters expected = Expected(c, e);
        if (expected == unhooked) {
            EXPECT_EQ(got, expected);
            continue;
        }
        if (got == expected) {
            rewritten[stage] = true;
            continue;
        }
        EXPECT_FALSE(rewritten[stage]) << "a stage rewritten once stays so";
        EXPECT_EQ(got, unhooked) << "only the unhooked value or the rewrite";
        lastUnhooked[stage] = static_cast<unsigned>(e.Num("n"));
    }
    for (unsigned stage = 0; stage < 4; ++stage)
        EXPECT_LE(lastUnhooked[stage], kFrames - kLastFrames) << "stage " << stage << " late or never rewritten";
    EXPECT_EQ(s.Starting("[gfx] " + s.Name() + " GAME DEVICE captured via vtable ").size(), 1u);
    char armed[96];
    const char* names[] = {"Vanilla", "Trilinear", "AF 2x", "AF 4x", "AF 8x", "AF 16x"};
    snprintf(armed, sizeof armed, "[gfx] armed, mode=%s (dummy-device init deferred to input thread)", names[c.mode]);
    EXPECT_TRUE(s.Has(armed));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GfxFilters,
    testing::Values(FilterCase{"Af16xOnD3d9", 9, 5, "0", 0}, FilterCase{"Af16xOnD3d8", 8, 5, "0", 0},
                    FilterCase{"TrilinearOnD3d9", 9, 1, "0", 0}, FilterCase{"TrilinearWithBiasOnD3d8", 8, 1, "0.75", 0x3F400000},
                    // Vanilla with a bias: only the bias is sent; the bias is clamped to -2.
                    FilterCase{"VanillaWithBiasOnD3d9", 9, 0, "-3.5", 0xC0000000},
                    FilterCase{"VanillaWithBiasOnD3d8", 8, 0, "-1.5", 0xBFC00000}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- capture at creation, with [gfx] windowed_no_vsync

struct CreationCase {
    const char* name;
    int version;
    const char* args;
    const char* hookLabel;  // the early code hook that decides the route
    const char* api;        // whose hook
    const char* createdVia;
    bool immediate;         // the presentation interval becomes IMMEDIATE
};
void PrintTo(const CreationCase& c, std::ostream* os)
{
    *os << c.name;
}

class GfxCreation : public testing::TestWithParam<CreationCase> {};

// The device is made after the install, so the early hook on CreateDevice sees it made: a
// windowed Direct3D 9 device presents at once, and the device is captured there. Where the
// implementation refuses the hook, the device is captured at its first set-state instead.
TEST_P(GfxCreation, TheEarlyHookCapturesTheDeviceItSawMade)
{
    const CreationCase& c = GetParam();
    const Session s = Play(c.version, "[gfx]\nwindowed_no_vsync=1\n",
                           std::string(c.args) + " --device-at 20 --frames 25 --window-delay-ms 2000 --realtime --fps 10");
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    const rec::Event& d = device[0];
    ASSERT_EQ(d.Get("create"), "OK");
    ASSERT_TRUE(s.Has("[present] early CreateDevice hooks in place (d9=ok d8=ok) - the windowed vsync fix only works "
                      "if this beats the game to it."));
    const Hook hook = CodeHook(s, c.hookLabel, c.api);
    ASSERT_NE(hook, Hook::NotTried);
    const std::string api = s.Name();
    auto created = s.Starting("[gfx] " + api + " GAME DEVICE created (");
    auto captured = s.Starting("[gfx] " + api + " GAME DEVICE captured via ");
    auto interval = s.Starting("[present] " + api + " windowed device: presentation interval ");
    const std::string vt = " vt=" + api + ".dll+";
    if (hook == Hook::Installed) {
        const unsigned long long behaviour = d.Num("behaviour");
        const std::string words = std::string(behaviour & 0x40 ? " HWVP" : "") + (behaviour & 0x20 ? " SWVP" : "");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].rfind("[gfx] " + api + " GAME DEVICE created (" + c.createdVia + ") behaviour=" +
                                       Hex8(behaviour, true) + words + " dev=" + Hex8(d.Num("device"), false) + vt,
                                   0),
                  0u)
            << created[0];
        EXPECT_TRUE(captured.empty()) << "announced at creation";
    } else {
        EXPECT_TRUE(created.empty());
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_EQ(captured[0].rfind("[gfx] " + api + " GAME DEVICE captured via vtable dev=", 0), 0u);
    }
    const bool immediate = c.immediate && hook == Hook::Installed;
    EXPECT_EQ(d.Num("asked_interval"), 0u);
    if (c.version == 9) {
        ASSERT_TRUE(d.Has("interval"));
        EXPECT_EQ(d.Num("interval"), immediate ? 0x80000000u : 0u) << "what the swap chain runs with";
    }
    if (immediate) {
        ASSERT_EQ(interval.size(), 1u);
        EXPECT_EQ(interval[0], "[present] d3d9 windowed device: presentation interval 00000000 -> IMMEDIATE. That "
                               "interval is the 15-17ms (60Hz) frame spike; fullscreen already ran this way.");
        // The line names the game's device, made right after it; the dummy pass's windowed
        // devices, made through the same hook, are left as they are and unlogged.
        auto at = std::find(s.log.begin(), s.log.end(), interval[0]);
        ASSERT_NE(at + 1, s.log.end());
        EXPECT_EQ(at[1], created[0]);
    } else {
        EXPECT_TRUE(interval.empty());
    }
    for (const auto& scene : s.Tagged("scene")) EXPECT_EQ(scene.Num("present"), 0u) << scene.line;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GfxCreation,
    testing::Values(CreationCase{"CreateDeviceOnD3d9", 9, "", "CreateDevice(early)", "d3d9", "CreateDevice", true},
                    // CreateDeviceEx keeps the interval the game asked for.
                    CreationCase{"CreateDeviceExOnD3d9", 9, "--ex", "CreateDeviceEx(early)", "d3d9", "CreateDeviceEx", false},
                    // A windowed Direct3D 8 swap chain must keep the default interval.
                    CreationCase{"CreateDeviceOnD3d8", 8, "", "CreateDevice(early)", "d3d8", "CreateDevice", false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- capture at EndScene

// A Direct3D 9 device that draws before it sets any state is captured by the end-of-scene
// chain, and from then on the per-frame re-send reaches it.
TEST(GfxEndSceneCapture, ADeviceThatSetsNoStateIsCapturedAtItsEndScene)
{
    const Session s = Play(9, "", std::string("--states-from 30 --frames 40 --texture-every 0") + kPace);
    const Hook endScene = CodeHook(s, "EndScene");
    ASSERT_NE(endScene, Hook::NotTried);
    auto captured = s.Starting("[gfx] d3d9 GAME DEVICE captured via ");
    ASSERT_EQ(captured.size(), 1u);
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    if (endScene != Hook::Installed) {
        EXPECT_EQ(captured[0].rfind("[gfx] d3d9 GAME DEVICE captured via vtable ", 0), 0u) << captured[0];
        return;
    }
    EXPECT_EQ(captured[0].rfind("[gfx] d3d9 GAME DEVICE captured via EndScene dev=" + Hex8(device[0].Num("device"), false) +
                                    " vt=d3d9.dll+",
                                0),
              0u)
        << captured[0];
    // Before the host sets any state, the re-send already holds stage 2 at AF 16x.
    bool resentEarly = false;
    for (const auto& e : s.Tagged("states"))
        if (e.Num("stage") == 2 && e.Num("n") < 30 && e.Num("got_min") == 3 && e.Num("got_aniso") == 16) resentEarly = true;
    EXPECT_TRUE(resentEarly);
}

// ---- Reset

class GfxReset : public testing::TestWithParam<ApiCase> {};

// A Reset puts the device's filters back to its defaults; the device stays captured, and the
// next frame's re-send puts the filters back.
TEST_P(GfxReset, TheDeviceStaysCapturedAndTheNextFrameSendsTheFiltersAgain)
{
    constexpr unsigned kResetAt = 30;
    const Session s = Play(GetParam().version, "", std::string("--reset-at 30 --frames 40 --texture-every 0") + kPace);
    auto reset = s.Tagged("reset");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].Num("hr"), 0u);
    EXPECT_EQ(reset[0].Num("released"), 3u) << "render target, dynamic and default-pool textures";
    size_t remade = 0;
    for (const auto& t : s.Tagged("texture")) remade += t.Num("n") == kResetAt && t.Num("hr") == 0;
    EXPECT_EQ(remade, 3u);
    if (s.version == 9) {
        EXPECT_NE(CodeHook(s, "Reset"), Hook::NotTried);
    }
    EXPECT_EQ(s.Starting("[gfx] " + s.Name() + " GAME DEVICE captured via ").size(), 1u) << "captured once";

    for (const auto& e : s.Tagged("states")) {
        const unsigned n = static_cast<unsigned>(e.Num("n"));
        if (e.Get("set") == "1" || n < kResetAt - 3) continue;
        SCOPED_TRACE(e.line);
        if (n == kResetAt) {
            EXPECT_EQ(Got(e), kDeviceDefaults) << "the Reset took the filters away";
        } else {
            EXPECT_EQ(Got(e), (Filters{3, 1, 2, 16, 0}));
        }
    }
    for (const auto& scene : s.Tagged("scene")) {
        SCOPED_TRACE(scene.line);
        EXPECT_EQ(scene.Num("end"), 0u);
        EXPECT_EQ(scene.Num("present"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxReset, testing::Values(ApiCase{8}, ApiCase{9}),
                         [](const auto& p) { return "d3d" + std::to_string(p.param.version); });

// ---- frame-phase variants

class GfxFramePhase : public testing::TestWithParam<ApiCase> {};

// With [debug] frame_phase both APIs get Present, BeginScene and EndScene hooks; the log says
// whether the split is whole, and the code of each hooked method shows its jump.
TEST_P(GfxFramePhase, PresentBeginAndEndSceneAreHookedOnBothApis)
{
    const Session s = Play(GetParam().version, "[debug]\nframe_phase=1\nlog=1\n", std::string("--frames 40") + kPace);
    const std::string api = s.Name();
    auto harvested = s.Starting("[phase] " + api + " impls harvested: Present=");
    ASSERT_EQ(harvested.size(), 1u);
    EXPECT_EQ(harvested[0].find("=00000000"), std::string::npos) << harvested[0];
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    int flags[3];
    const char* labels[] = {"Present", "BeginScene", "EndScene"};
    const char* fields[] = {"present_code", "begin_code", "end_code"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(labels[i]);
        const Hook h = CodeHook(s, labels[i]);
        ASSERT_TRUE(h == Hook::Installed || h == Hook::Refused) << Name(h);
        flags[i] = h == Hook::Installed;
        if (flags[i]) {
            EXPECT_EQ(slots[1].Get(fields[i]).substr(0, 2), "E9");
        } else {
            EXPECT_EQ(slots[1].Get(fields[i]), slots[0].Get(fields[i]));
        }
    }
    char incomplete[160];
    snprintf(incomplete, sizeof incomplete,
             "[phase] %s INCOMPLETE (present=%d begin=%d end=%d) - phase columns will be unreliable", api.c_str(),
             flags[0], flags[1], flags[2]);
    EXPECT_TRUE(s.Has(flags[0] && flags[1] && flags[2] ? "[phase] " + api + " frame-phase split live" : incomplete));
    EXPECT_TRUE(s.Starting("[blur] " + api).empty());
    for (const auto& scene : s.Tagged("scene")) {
        SCOPED_TRACE(scene.line);
        for (const char* step : {"begin", "end", "present"}) EXPECT_EQ(scene.Num(step), 0u) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxFramePhase, testing::Values(ApiCase{8}, ApiCase{9}),
                         [](const auto& p) { return "d3d" + std::to_string(p.param.version); });

// ---- without early hooks

// With the windowed vsync fix off and anti-aliasing off there are no early hooks; the dummy
// pass leads each interface's CreateDevice through its own passthrough, and a device the
// game makes afterwards is made through it.
TEST_P(GfxCapture, WithoutEarlyHooksTheDummyPassTakesTheInterfacesCreateDevice)
{
    const Session s = Play(GetParam().version, "[gfx]\nanti_aliasing=-1\n",
                           std::string("--device-at 20 --frames 40") + kPace);
    const std::string api = s.Name();
    EXPECT_TRUE(s.Starting("[present] early").empty());
    EXPECT_TRUE(s.Starting("[gfx] d3d9 CreateDevice(early)").empty());
    EXPECT_TRUE(s.Starting("[gfx] d3d8 CreateDevice(early)").empty());
    for (const char* each : {"d3d9", "d3d8"}) {
        SCOPED_TRACE(each);
        auto iface = s.Starting(std::string("[gfx] ") + each + " iface vt=");
        ASSERT_EQ(iface.size(), 1u);
        EXPECT_NE(iface[0].find(std::string(" CreateDevice impl ") + each + ".dll+"), std::string::npos) << iface[0];
        EXPECT_NE(CodeHook(s, "CreateDevice", each), Hook::NotTried);
    }
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    ASSERT_EQ(device[0].Get("create"), "OK");
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    // The interface's slot already led to the passthrough when the game made its device.
    EXPECT_EQ(slots[0].Get("createdevice_module"), "binkw32.dll");
    EXPECT_EQ(slots[1].Get("createdevice_module"), "binkw32.dll");
    EXPECT_EQ(s.Starting("[gfx] " + api + " GAME DEVICE captured via vtable dev=" + Hex8(device[0].Num("device"), false)).size(),
              1u);
    for (const auto& scene : s.Tagged("scene")) EXPECT_EQ(scene.Num("present"), 0u) << scene.line;
}

}  // namespace
