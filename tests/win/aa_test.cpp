// Anti-aliasing in the stand-in host drawing through Direct3D under Wine with our binkw32.dll:
// the level forced into the game device's parameters at creation and at the game's own Resets,
// what its back buffer and a resolved diagonal edge show, the live change the back-buffer check
// asks for (Present answers "lost" once, the game's lost-device path resets the device), a game
// that never resets, Direct3D 8 left alone, and transparency anti-aliasing's render state 181
// around an alpha-tested draw.
//
// The level a device can get comes from this test's own question to the adapter
// (CheckDeviceMultiSampleType for the stand-in's back-buffer and depth formats), never from the
// log: under Wine's software renderer that is 4x alone.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "record_fields.h"
#include "win_harness.h"

namespace {

using rec::Number;
using rec::Text;

// The dummy pass's last line: the game's device is made after it.
const char kPassDone[] = "log:[gfx] d3d8 set-state ";
constexpr unsigned kHostTimeoutMs = 100000;
constexpr unsigned long kDeviceLost = 0x88760868;
constexpr unsigned long kDeviceNotReset = 0x88760869;
constexpr unsigned long kSupersample = 0x41415353;  // 'SSAA'
// The stand-in's window (render.h): the edge crosses it corner to corner.
constexpr unsigned kWidth = 320, kHeight = 240;

// What this adapter offers the stand-in's windowed device (the desktop's format, a D16 depth
// buffer) from `wanted` down, halving: the card's own answers under the rule players are told.
int OfferedLevel(int wanted)
{
    HMODULE module = LoadLibraryA("d3d9.dll");
    auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                         : nullptr;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
    EXPECT_NE(d3d, nullptr);
    if (!d3d) return -1;
    D3DDISPLAYMODE mode{};
    d3d->GetAdapterDisplayMode(0, &mode);
    const auto offers = [&](int level) {
        const auto samples = static_cast<D3DMULTISAMPLE_TYPE>(level);
        return SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, TRUE, samples, nullptr)) &&
               SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, TRUE, samples, nullptr));
    };
    int level = 0;
    for (int l = wanted; l >= 2; l /= 2)
        if (offers(l)) {
            level = l;
            break;
        }
    d3d->Release();
    return level;
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    size_t Count(const std::string& line) const { return std::count(log.begin(), log.end(), line); }
    std::vector<rec::Event> Tagged(const char* tag, const char* when = nullptr) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, tag))
            if (!when || e.Get("when") == when || e.Get("cause") == when) out.push_back(e);
        return out;
    }
    // The frames whose Present answered "lost".
    std::vector<unsigned long long> LostPresents() const
    {
        std::vector<unsigned long long> out;
        for (const auto& e : rec::WithTag(events, "scene"))
            if (Number(e, "present") == kDeviceLost) out.push_back(Number(e, "n"));
        return out;
    }
};

enum class Via { Wine, Layer, OwnName };
std::string RouteName(const testing::TestParamInfo<Via>& i)
{
    return i.param == Via::Layer ? "ThroughTheLayer" : "OnWine";
}

Session Play(Via via, const std::string& ini, const std::string& args,
             const std::vector<d3dlayer::AppValue>& wine = {})
{
    harness::GameDir dir;
    dir.Write("veltra.ini", ini + "\n[debug]\nlog=1\n" + harness::kStartWithVeltra);
    if (via == Via::Layer) {
        EXPECT_TRUE(d3dlayer::AddTo(dir));
    }
    const std::string command =
        std::string("--wait-window \"") + kPassDone + "\" --wait-deadline-ms 60000 --quiet-steps " + args;
    harness::RunResult result;
    switch (via) {
    case Via::Wine: result = dir.RunHost(command, kHostTimeoutMs); break;
    case Via::Layer: result = d3dlayer::RunHost(dir, command, kHostTimeoutMs); break;
    case Via::OwnName: result = d3dlayer::RunHostAs(dir, command, kHostTimeoutMs, wine); break;
    }
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    return s;
}

std::string ForcedLine(const char* label, unsigned asked, int level, int wanted)
{
    char line[256];
    snprintf(line, sizeof line, "[aa] %s: anti-aliasing %ux -> %dx (wanted %dx%s).", label, asked, level, wanted,
             level != wanted ? "; the card does not offer that for this picture format" : "");
    return line;
}

std::string BackBufferLine(int level, int setting)
{
    char line[128];
    snprintf(line, sizeof line, "[aa] back buffer %ux%u is %dx (setting: %s%d).", kWidth, kHeight, level,
             setting == -1 ? "the launcher's, " : "", setting);
    return line;
}

// The swap chain and the back buffer both run with `level` (0 for none).
void ExpectRunsWith(const rec::Event& e, int level)
{
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Number(e, "chain_hr"), 0u);
    EXPECT_EQ(Number(e, "back_hr"), 0u);
    EXPECT_EQ(Number(e, "swapchain"), static_cast<unsigned>(level));
    EXPECT_EQ(Number(e, "backbuffer"), static_cast<unsigned>(level));
    EXPECT_EQ(Number(e, "quality"), 0u);
}

// A resolved edge: at 0x every pixel is one colour or the other; multisampled, the pixels the
// edge crosses lie between, at least one in each column it runs through. Either way the two
// colours share the frame half and half.
void ExpectEdges(const Session& s, int level)
{
    const auto edges = s.Tagged("edge");
    ASSERT_FALSE(edges.empty());
    for (const auto& e : edges) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(Number(e, "hr"), 0u);
        EXPECT_EQ(Number(e, "multisample"), static_cast<unsigned>(level));
        const auto between = Number(e, "between"), edge = Number(e, "edge"), ground = Number(e, "ground");
        EXPECT_EQ(between + edge + ground, 1ull * kWidth * kHeight);
        if (level >= 2) {
            EXPECT_GE(between, kWidth);
        } else {
            EXPECT_EQ(between, 0u);
        }
        // Unresolved, a pixel on the edge falls to one side whole: a pixel a column each way.
        EXPECT_LE(edge > ground ? edge - ground : ground - edge, 2ull * kWidth);
    }
}

// ---- the defaults

class AaDefaults : public testing::TestWithParam<Via> {};

// [gfx] anti_aliasing 8: the device is made with the highest level the card offers, and the
// line says when that is less; 90 frames after the capture the back-buffer check finds it, and
// where it is below 8 asks for one live change: Present answers "lost" once, the game's
// TestCooperativeLevel is told to reset, its own Reset gets the level forced again, and after
// the next check (10 frames later) nothing more is asked for.
TEST_P(AaDefaults, GiveTheOfferedLevelSmoothEdgesAndOneLiveChangeThroughTheGamesReset)
{
    const int level = OfferedLevel(8);
    ASSERT_GE(level, 0);
    const Session s = Play(GetParam(), "", "--render d3d9 --frames 140 --edge-every 10");
    EXPECT_EQ(s.Count(ForcedLine("CreateDevice", 0, level, 8)), 1u);
    const auto created = s.Tagged("multisample", "create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Number(created[0], "asked"), 0u) << "the game asked for none";
    ExpectRunsWith(created[0], level);
    ExpectEdges(s, level);
    // The device is captured at its first frame: the check reads the back buffer after the 90th.
    EXPECT_EQ(s.Count(BackBufferLine(level, 8)), level == 8 ? 1u : 2u);
    const auto resets = s.Tagged("reset");
    const auto lost = s.LostPresents();
    if (level == 8) {
        EXPECT_TRUE(lost.empty());
        EXPECT_TRUE(resets.empty());
        EXPECT_TRUE(s.Starting("[aa] reporting").empty());
        return;
    }
    ASSERT_EQ(lost, std::vector<unsigned long long>{90});
    // The game asks whether its device is back at the next frame, is told it needs a reset,
    // and resets it: the level forced again, with the same line not written twice.
    const auto checks = s.Tagged("coop");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(Number(checks[0], "n"), 91u);
    EXPECT_EQ(Number(checks[0], "hr"), kDeviceNotReset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(Text(resets[0], "cause"), "lost");
    EXPECT_EQ(Number(resets[0], "hr"), 0u);
    EXPECT_EQ(Number(resets[0], "n"), 91u);
    const auto afterReset = s.Tagged("multisample", "reset");
    ASSERT_EQ(afterReset.size(), 1u);
    ExpectRunsWith(afterReset[0], level);
    EXPECT_TRUE(s.Starting("[aa] Reset").empty()) << "no refusal, no failure";
    const std::vector<std::string> change = {
        BackBufferLine(level, 8),
        "[aa] reporting the device lost once, so the game resets it, for level 8.",
        "[aa] the game reset its display (1 Reset; 1 Present and 1 device check(s) answered 'lost').",
        BackBufferLine(level, 8),
    };
    std::vector<std::string> seen;
    for (const auto& l : s.log)
        if (l.rfind("[aa] back buffer", 0) == 0 || l.rfind("[aa] reporting", 0) == 0 || l.rfind("[aa] the game", 0) == 0)
            seen.push_back(l);
    EXPECT_EQ(seen, change);
    // Every other frame presented.
    for (const auto& e : rec::WithTag(s.events, "scene"))
        if (Number(e, "n") != 90) {
            EXPECT_EQ(Number(e, "present"), 0u) << e.line;
        }
}

INSTANTIATE_TEST_SUITE_P(Routes, AaDefaults, testing::Values(Via::Wine, Via::Layer), RouteName);

// ---- levels asked for

struct LevelCase {
    const char* name;
    int setting;       // [gfx] anti_aliasing
    unsigned asked;    // what the game asks for (--multisample)
    const char* args;  // more of the game's own behaviour
};
void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class AaLevels : public testing::TestWithParam<LevelCase> {};

// The device made and the game's own Reset (frame 40) each run with the level the setting and
// the card give: -1 leaves both exactly as the game asked; a level below 4 the card refuses
// gives none at all.
TEST_P(AaLevels, ReachTheDeviceAtCreationAndAtTheGamesOwnReset)
{
    const LevelCase& c = GetParam();
    const int level = c.setting == -1 ? static_cast<int>(c.asked) : OfferedLevel(c.setting);
    char ini[64], args[160];
    snprintf(ini, sizeof ini, "[gfx]\nanti_aliasing=%d\n", c.setting);
    snprintf(args, sizeof args, "--render d3d9 --frames 70 --reset-at 40 --edge-every 10 --multisample %u %s", c.asked,
             c.args);
    const Session s = Play(Via::Wine, ini, args);
    const auto created = s.Tagged("multisample", "create");
    const auto reset = s.Tagged("multisample", "reset");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Number(created[0], "asked"), c.asked);
    ExpectRunsWith(created[0], level);
    // The game's Reset, and where the card gives less than the setting, the one live change the
    // back-buffer check (10 frames after that Reset) asks for, which the card answers the same.
    const bool needless = c.setting != -1 && level != c.setting;
    ASSERT_EQ(reset.size(), needless ? 2u : 1u);
    for (const auto& r : reset) ExpectRunsWith(r, level);
    EXPECT_EQ(s.Tagged("reset", "lost").size(), needless ? 1u : 0u);
    EXPECT_EQ(s.LostPresents().size(), needless ? 1u : 0u);
    EXPECT_EQ(s.Count(BackBufferLine(level, c.setting)), needless ? 2u : 1u);
    ExpectEdges(s, level);
    const auto forced = s.Starting("[aa] CreateDevice: ");
    if (c.setting == -1) {
        EXPECT_TRUE(forced.empty());
        EXPECT_TRUE(s.Starting("[aa] Reset").empty());
    } else {
        EXPECT_EQ(forced, std::vector<std::string>{ForcedLine("CreateDevice", c.asked, level, c.setting)});
        // The Reset asks as the creation did: the same pair, not written again.
        EXPECT_TRUE(s.Starting("[aa] Reset: ").empty());
        EXPECT_TRUE(s.Starting("[aa] Reset refused").empty());
    }
    const auto scripted = s.Tagged("reset", "scripted");
    ASSERT_EQ(scripted.size(), 1u);
    EXPECT_EQ(Number(scripted[0], "hr"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AaLevels,
                         testing::Values(LevelCase{"TheGamesOwnLevel", -1, 0, ""},
                                         LevelCase{"TheGamesOwnLevelOf4", -1, 4, ""},
                                         LevelCase{"TwoWhereTheCardRefusesIt", 2, 0, ""},
                                         LevelCase{"FourOverTheGamesNone", 4, 0, ""}),
                         [](const testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

// Direct3D 8, the host's own renderer, is made and reset exactly as the game asks, whatever the
// setting, and anti-aliasing writes nothing about it. Through the layer its CreateDevice and
// Reset carry our code hooks; on Wine's own they are refused.
class AaDirect3D8 : public testing::TestWithParam<Via> {};

TEST_P(AaDirect3D8, IsMadeAndResetAsTheGameAsks)
{
    const Session s = Play(GetParam(), "[gfx]\nanti_aliasing=8\n", "--render d3d8 --frames 50 --reset-at 30");
    if (GetParam() == Via::Layer) {
        EXPECT_EQ(s.Starting("[gfx] d3d8 CreateDevice(early) code hook installed at d3d8.dll+").size(), 1u);
    }
    const auto created = s.Tagged("multisample", "create");
    const auto reset = s.Tagged("multisample", "reset");
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(reset.size(), 1u);
    for (const auto* e : {&created[0], &reset[0]}) {
        EXPECT_EQ(Number(*e, "api"), 8u);
        EXPECT_EQ(Number(*e, "back_hr"), 0u);
        EXPECT_EQ(Number(*e, "backbuffer"), 0u) << e->line;
    }
    EXPECT_TRUE(s.Starting("[aa] ").empty());
    EXPECT_TRUE(s.LostPresents().empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, AaDirect3D8, testing::Values(Via::Wine, Via::Layer), RouteName);

// A game whose lost-device path never resets: Present answers "lost" once and
// TestCooperativeLevel "needs a reset" for 3 s; then the device's own answer comes back, the game
// draws again, and 4 s after the lost Present the change is given up for the run.
TEST(AaNeverReset, GivesUpAfterFourSecondsAndTheGameDrawsOn)
{
    const char kGaveUp[] = "log:[aa] NO Reset followed within 4 s";
    const Session s = Play(Via::Wine, "", std::string("--render d3d9 --realtime --never-reset --frames 100 --until \"") +
                                              kGaveUp + "\"");
    // The level the device was made with, as the game's own device reports it: below the
    // setting's 8x, the back-buffer check asks for the change.
    const auto created = s.Tagged("multisample", "create");
    ASSERT_EQ(created.size(), 1u);
    if (Number(created[0], "swapchain") == 8) GTEST_SKIP() << "the card offers 8x: no live change is asked for";
    const auto until = s.Tagged("wait");
    ASSERT_EQ(until.size(), 2u);
    EXPECT_EQ(Text(until[1], "stage"), "until");
    ASSERT_EQ(s.LostPresents(), std::vector<unsigned long long>{90});
    EXPECT_TRUE(s.Tagged("reset").empty());
    // The game asked at every frame while its device was lost: "needs a reset", then, once the
    // 3 s were over, the device's own answer, and it drew again.
    const auto checks = s.Tagged("coop");
    ASSERT_GE(checks.size(), 2u);
    unsigned notReset = 0;
    for (size_t i = 0; i + 1 < checks.size(); ++i) {
        EXPECT_EQ(Number(checks[i], "hr"), kDeviceNotReset) << checks[i].line;
        ++notReset;
    }
    EXPECT_EQ(Number(checks.back(), "hr"), 0u);
    const auto gaveUp = s.Starting("[aa] NO Reset followed within 4 s");
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0], "[aa] NO Reset followed within 4 s (1 Present and " + std::to_string(notReset) +
                             " device check(s) answered 'lost'): the level cannot change live here and applies at the "
                             "next launch.");
    EXPECT_EQ(s.Starting("[aa] reporting").size(), 1u);
    const auto scenes = rec::WithTag(s.events, "scene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_GT(Number(scenes.back(), "n"), Number(checks.back(), "n"));
    EXPECT_EQ(Number(scenes.back(), "present"), 0u);
}

// ---- transparency anti-aliasing

struct TransparencyCase {
    const char* name;
    int setting;             // [gfx] transparency_aa
    unsigned long vendorId;  // what Wine names the adapter's maker; 0 for its own default
    bool gated;              // SetRenderState passes the gate, state 181 follows alpha testing
};
void PrintTo(const TransparencyCase& c, std::ostream* os)
{
    *os << c.name;
}

class AaTransparency : public testing::TestWithParam<TransparencyCase> {};

// From the 120th frame of the captured device the adapter is known: on NVIDIA, with the switch
// on, render state 181 holds 'SSAA' exactly while the game alpha-tests; otherwise it is never
// written.
TEST_P(AaTransparency, SupersamplesOnlyWhileAlphaTestingOnNvidia)
{
    const TransparencyCase& c = GetParam();
    char ini[64];
    snprintf(ini, sizeof ini, "[gfx]\ntransparency_aa=%d\n", c.setting);
    const std::string args = "--render d3d9 --frames 150 --alpha-test";
    const Session s = c.vendorId ? Play(Via::OwnName, ini, args,
                                        {d3dlayer::AppDword("Direct3D", "VideoPciVendorID", c.vendorId),
                                         // a card Wine has a description of: it ignores a pair it has none for
                                         d3dlayer::AppDword("Direct3D", "VideoPciDeviceID", 0x67DF)})
                                 : Play(Via::Wine, ini, args);
    const auto created = s.Tagged("multisample", "create");
    ASSERT_EQ(created.size(), 1u);
    const unsigned long vendor = static_cast<unsigned long>(Number(created[0], "vendor"));
    if (c.vendorId) {
        ASSERT_EQ(vendor, c.vendorId) << "Wine took the program's own settings";
    }
    const bool nvidia = vendor == 0x10DE;
    ASSERT_EQ(c.gated, nvidia && c.setting == 1) << "the case names what Wine reports";
    const auto probes = s.Tagged("alphatest");
    ASSERT_EQ(probes.size(), 150u);
    unsigned supersampled = 0;
    for (const auto& p : probes) {
        SCOPED_TRACE(p.line);
        EXPECT_EQ(Number(p, "before"), 0u);
        EXPECT_EQ(Number(p, "after"), 0u);
        EXPECT_EQ(Number(p, "alphatest_after"), 0u);
        const auto during = Number(p, "during");
        if (during == kSupersample) {
            ++supersampled;
        } else {
            EXPECT_EQ(during, 0u);
        }
        // Not before the adapter is known.
        if (Number(p, "n") < 120) {
            EXPECT_EQ(during, 0u);
        }
    }
    const auto gate = s.Starting("[gfx] transparency AA: SetRenderState gated on dev=");
    const auto adapter = s.Starting("[gfx] transparency AA: adapter ");
    if (c.gated) {
        EXPECT_GE(supersampled, 25u);
        EXPECT_EQ(gate.size(), 1u);
        EXPECT_EQ(s.Count("[gfx] transparency AA -> on (SSAA while alpha testing)"), 1u);
    } else {
        EXPECT_EQ(supersampled, 0u);
        EXPECT_TRUE(gate.empty());
        EXPECT_TRUE(s.Starting("[gfx] transparency AA -> on").empty());
    }
    if (c.setting == 1) {
        ASSERT_EQ(adapter.size(), 1u);
        char tail[64];
        snprintf(tail, sizeof tail, "\" vendor %04lX -> %s", vendor, nvidia ? "supported" : "not NVIDIA, unavailable");
        EXPECT_EQ(adapter[0].rfind("[gfx] transparency AA: adapter 0 \"", 0), 0u) << adapter[0];
        EXPECT_NE(adapter[0].find(tail), std::string::npos) << adapter[0];
        EXPECT_EQ(adapter[0].size() - adapter[0].find(tail), strlen(tail)) << adapter[0];
    } else {
        EXPECT_TRUE(adapter.empty()) << "the switch off reads nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AaTransparency,
                         testing::Values(TransparencyCase{"OnWinesNvidia", 1, 0, true},
                                         TransparencyCase{"SwitchedOff", 0, 0, false},
                                         TransparencyCase{"OnAmd", 1, 0x1002, false}),
                         [](const testing::TestParamInfo<TransparencyCase>& i) { return std::string(i.param.name); });

}  // namespace
