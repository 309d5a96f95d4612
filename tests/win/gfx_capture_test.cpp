// Device capture, the scene hooks and texture filtering in the stand-in host, drawing through
// Direct3D under Wine with our binkw32.dll: which route captures the game's device, what the log
// says of each code hook (placed, or refused for a prologue that is none of the four shapes),
// and what the device itself answers through its own getters afterwards.
//
// Each scenario runs on Wine's own Direct3D or on the Direct3D layer of ours (d3d_layer.h), and
// that decides which code hooks go in: Wine 8 builds only some of its Direct3D methods with the
// hot-patch prologue (kWineHotPatched), the layer all of them. The stand-in records the code of
// each method it knows as it runs and as its module's file holds it: a hook that went in shows
// its jump there, one refused or not tried left the code exactly as shipped.
//
// The host opens its window, and so makes its device, only once the dummy pass has hooked both
// APIs (it waits for the pass's last log line): the game's device is then made into hooked
// classes in every run, and no window opens while the service thread sets up Direct3D (under
// Wine that can deadlock both).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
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

// The dummy pass's last line: Direct3D 8's set-state code hook, placed or refused; without the
// early hooks the pass takes over Direct3D 8's CreateDevice after it, and that line is last.
const char kPassDone[] = "log:[gfx] d3d8 set-state ";
const char kPassDoneWithoutEarlyHooks[] = "log:[gfx] d3d8 CreateDevice ";
// A loaded machine runs many of these at once: the pass may take seconds.
constexpr unsigned kHostTimeoutMs = 100000;

const char kHotPatchPrologue[] = "8BFF558BEC";

struct Runtime {
    int version;
    bool layer;  // Direct3D through the layer of ours
};
void PrintTo(const Runtime& r, std::ostream* os)
{
    *os << "d3d" << r.version << (r.layer ? " through the layer" : "");
}
std::string RuntimeName(const Runtime& r)
{
    return "d3d" + std::to_string(r.version) + (r.layer ? "Layer" : "");
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    int version = 0;
    bool layer = false;

    // The session's API's lines of a tag (the host's own "slots" line, of its import slots,
    // names no API).
    std::vector<rec::Event> Tagged(const char* tag) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, tag))
            if (e.Has("api") && e.Num("api") == static_cast<unsigned>(version)) out.push_back(e);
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

Session Play(const Runtime& run, const std::string& ini, const std::string& args, const char* passDone = kPassDone)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", ini + "\n[debug]\nlog=1\n" + harness::kStartWithVeltra);
    if (run.layer) {
        EXPECT_TRUE(d3dlayer::AddTo(dir));
    }
    const std::string command = "--render d3d" + std::to_string(run.version) + " --wait-window \"" + passDone +
                                "\" --wait-deadline-ms 60000 " + args;
    auto result = run.layer ? d3dlayer::RunHost(dir, command, kHostTimeoutMs) : dir.RunHost(command, kHostTimeoutMs);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    s.version = run.version;
    s.layer = run.layer;
    // The window opened once the pass was done, not at the deadline.
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    auto render = s.Tagged("render");
    EXPECT_EQ(render.size(), 1u);
    for (const auto& r : render) EXPECT_EQ(Number(r, "module_local"), run.layer ? 1u : 0u) << "whose Direct3D";
    return s;
}

std::string Hex8(unsigned long long v, bool upper)
{
    char text[16];
    snprintf(text, sizeof text, upper ? "%08llX" : "%08llx", v);
    return text;
}

// ---- code hooks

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
Hook CodeHook(const Session& s, const std::string& label, const std::string& api)
{
    const std::string head = "[gfx] " + api + " " + label + " ";
    std::vector<Hook> seen;
    for (const auto& l : s.Starting(head)) {
        const std::string rest = l.substr(head.size());
        if (rest.rfind("code hook installed at " + api + ".dll+", 0) == 0) seen.push_back(Hook::Installed);
        else if (rest.rfind("impl " + api + ".dll+", 0) == 0 && rest.find(" prologue unexpected: ") != std::string::npos)
            seen.push_back(Hook::Refused);
        else if (rest.rfind("code hook FAILED at ", 0) == 0) seen.push_back(Hook::Failed);
    }
    EXPECT_LE(seen.size(), 1u) << head << ": one outcome";
    return seen.empty() ? Hook::NotTried : seen[0];
}

// The methods of Wine 8's Direct3D that begin with the hot-patch prologue; it builds none with
// another of the four shapes.
struct Method {
    const char* api;
    const char* label;
};
const Method kWineHotPatched[] = {
    {"d3d9", "CreateDevice(early)"}, {"d3d9", "CreateDevice"}, {"d3d9", "CreateDeviceEx(early)"},
    {"d3d9", "CreateDeviceEx"},      {"d3d9", "Present"},      {"d3d9", "EndScene"},
    {"d3d9", "Reset"},               {"d3d9", "set-state"},    {"d3d8", "EndScene"},
};

// The outcome of a code hook the session tries: placed on every method of the layer, and on
// Wine's own only where the method has the hot-patch prologue.
Hook Tried(const Session& s, const std::string& label, const std::string& api)
{
    if (s.layer) return Hook::Installed;
    for (const auto& m : kWineHotPatched)
        if (api == m.api && label == m.label) return Hook::Installed;
    return Hook::Refused;
}

// The log gives the code hook the outcome expected; where the stand-in records the method
// (`slot`, of the session's own API), its code shows it: a jump at close where the hook went in
// on a method shipped with the hot-patch prologue, the code as shipped in every record where it
// did not.
void ExpectHook(const Session& s, const std::string& label, const std::string& api, Hook expected,
                const char* slot = nullptr)
{
    SCOPED_TRACE(api + " " + label);
    EXPECT_STREQ(Name(CodeHook(s, label, api)), Name(expected));
    if (!slot || api != s.Name()) return;
    const std::string code = std::string(slot) + "_code", shipped = std::string(slot) + "_shipped_code";
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    for (const auto& e : slots) {
        SCOPED_TRACE(e.line);
        if (expected == Hook::Installed) {
            EXPECT_EQ(Text(e, shipped), kHotPatchPrologue);
            if (Text(e, "when") == "close") {
                // Over the prologue, or (where the method has padding before it, as Wine's do)
                // the short jump back into it over mov edi,edi, the rest as shipped.
                const std::string now = Text(e, code);
                EXPECT_TRUE(now.substr(0, 2) == "E9" || now == "EBF9" + Text(e, shipped).substr(4))
                    << "a jump where the code began";
            }
        } else {
            EXPECT_EQ(Text(e, code), Text(e, shipped)) << "nothing changed";
            if (expected == Hook::Refused) {
                EXPECT_NE(Text(e, shipped), kHotPatchPrologue);
            }
        }
    }
}

// ---- capture

class GfxCapture : public testing::TestWithParam<Runtime> {};

// The defaults: early CreateDevice hooks, the dummy pass on the service thread, and the game
// device captured at its first set-state call through the method table the pass hooked.
TEST_P(GfxCapture, TheDummyPassHooksTheClassAndTheFirstSetStateCapturesTheDevice)
{
    const Session s = Play(GetParam(), "", "--frames 6");
    const std::string api = s.Name();
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    ASSERT_EQ(Text(device[0], "create"), "OK");
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    const rec::Event& atCreate = slots[0];
    const rec::Event& atClose = slots[1];
    ASSERT_EQ(Text(atCreate, "when"), "create");
    ASSERT_EQ(Text(atClose, "when"), "close");

    EXPECT_TRUE(s.Has("[gfx] armed, mode=AF 16x (dummy-device init deferred to input thread)"));
    // Both APIs have a CreateDevice to call through, hooked or not.
    EXPECT_TRUE(s.Has("[present] early CreateDevice hooks in place (d9=ok d8=ok) - the windowed vsync fix only works "
                      "if this beats the game to it."));
    for (const char* each : {"d3d9", "d3d8"})
        ExpectHook(s, "CreateDevice(early)", each, Tried(s, "CreateDevice(early)", each), "createdevice");
    ExpectHook(s, "CreateDeviceEx(early)", "d3d9", Tried(s, "CreateDeviceEx(early)", "d3d9"));

    // Every dummy device was made; the first one's class was hooked, and it is the game's.
    for (const auto& l : s.log) EXPECT_EQ(l.find("dummy failed"), std::string::npos) << l;
    for (const auto& l : s.log) EXPECT_EQ(l.find("hook unavailable"), std::string::npos) << l;
    auto hookedLine = s.Starting("[gfx] " + api + " hooked swvp vtable " + api + ".dll+");
    ASSERT_EQ(hookedLine.size(), 1u);
    EXPECT_NE(hookedLine[0].find(" impl " + api + ".dll+"), std::string::npos) << hookedLine[0];
    EXPECT_EQ(s.Starting("[gfx] " + api + " hooked ").size(), 1u) << "one device class";

    // The game's device, captured through the method table.
    const std::string captured = "[gfx] " + api + " GAME DEVICE captured via vtable dev=" +
                                 Hex8(Number(device[0], "device"), false) + " vt=" + api + ".dll+";
    auto capturedLines = s.Starting("[gfx] " + api + " GAME DEVICE captured via ");
    ASSERT_EQ(capturedLines.size(), 1u);
    EXPECT_EQ(capturedLines[0].rfind(captured, 0), 0u) << capturedLines[0];

    // The device was made into the class the pass hooked: its method table led its set-state
    // calls to our detour from the start. Once captured, a Direct3D 9 game device's Present
    // answers through anti-aliasing's detour (its live change makes the game reset); nothing
    // else in the table changed.
    for (const auto* e : {&atCreate, &atClose}) EXPECT_EQ(Text(*e, "setstate_module"), "binkw32.dll") << e->line;
    EXPECT_EQ(Text(atCreate, "present_module"), api + ".dll");
    EXPECT_EQ(Text(atClose, "present_module"), s.version == 9 ? "binkw32.dll" : api + ".dll");
    for (const char* slot : {"vt", "reset", "createtexture", "begin", "end"})
        EXPECT_EQ(Text(atClose, slot), Text(atCreate, slot)) << slot;
    if (s.version == 8) {
        EXPECT_EQ(Text(atClose, "present"), Text(atCreate, "present"));
    }

    // The code hooks: the set-state implementation's always; Direct3D 9's end of the scene and
    // Reset, and CreateTexture at the capture; Direct3D 8's scene methods are left alone without
    // the frame-phase timers, and Present and BeginScene on both.
    ExpectHook(s, "set-state", api, Tried(s, "set-state", api), "setstate");
    const bool nine = s.version == 9;
    for (const auto& [label, slot] : {std::pair<const char*, const char*>{"EndScene", "end"}, {"Reset", "reset"},
                                      {"CreateTexture", "createtexture"}})
        ExpectHook(s, label, api, nine ? Tried(s, label, api) : Hook::NotTried, slot);
    ExpectHook(s, "Present", api, Hook::NotTried, "present");
    ExpectHook(s, "BeginScene", api, Hook::NotTried, "begin");
    if (nine) {
        EXPECT_TRUE(s.Has("[blur] d3d9 EndScene host hook live"));
    } else {
        EXPECT_TRUE(s.Starting("[blur] d3d8").empty());
        EXPECT_TRUE(s.Starting("[phase] d3d8").empty());
    }
    // Frame after frame, the scene still begins, ends and presents.
    auto scenes = s.Tagged("scene");
    EXPECT_EQ(scenes.size(), 6u);
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.line);
        for (const char* step : {"begin", "draw", "end", "present"}) EXPECT_EQ(Number(scene, step), 0u) << step;
    }
}

// With the windowed vsync fix off and anti-aliasing off there are no early hooks; the dummy
// pass leads each interface's CreateDevice through its own passthrough and code-hooks the
// implementation, and the device the game makes afterwards is made through it.
TEST_P(GfxCapture, WithoutEarlyHooksTheDummyPassTakesTheInterfacesCreateDevice)
{
    const Session s = Play(GetParam(), "[gfx]\nanti_aliasing=-1\n", "--frames 4", kPassDoneWithoutEarlyHooks);
    const std::string api = s.Name();
    EXPECT_TRUE(s.Starting("[present] early").empty());
    EXPECT_TRUE(s.Starting("[gfx] d3d9 CreateDevice(early)").empty());
    EXPECT_TRUE(s.Starting("[gfx] d3d8 CreateDevice(early)").empty());
    for (const char* each : {"d3d9", "d3d8"}) {
        SCOPED_TRACE(each);
        auto iface = s.Starting(std::string("[gfx] ") + each + " iface vt=");
        ASSERT_EQ(iface.size(), 1u);
        EXPECT_NE(iface[0].find(std::string(" CreateDevice impl ") + each + ".dll+"), std::string::npos) << iface[0];
        ExpectHook(s, "CreateDevice", each, Tried(s, "CreateDevice", each), "createdevice");
    }
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    ASSERT_EQ(Text(device[0], "create"), "OK");
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    // The interface's slot already led to the passthrough when the game made its device.
    for (const auto& e : slots) EXPECT_EQ(Text(e, "createdevice_module"), "binkw32.dll") << e.line;
    EXPECT_EQ(s.Starting("[gfx] " + api + " GAME DEVICE captured via vtable dev=" + Hex8(Number(device[0], "device"), false))
                  .size(),
              1u);
    for (const auto& scene : s.Tagged("scene")) EXPECT_EQ(Number(scene, "present"), 0u) << scene.line;
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxCapture,
                         testing::Values(Runtime{8, false}, Runtime{9, false}, Runtime{8, true}, Runtime{9, true}),
                         [](const auto& p) { return RuntimeName(p.param); });

// ---- mip chains on Direct3D 9

struct MipCase {
    const char* name;
    bool layer;
    bool atCreation;  // [gfx] windowed_no_vsync: the device is captured as it is made
    bool cutouts;     // [gfx] mip_cutouts: the alpha formats' chains are built by us
    bool hooksOff;    // [debug] hooks_off=AlphaMips: the cut-out chains not installed
};
void PrintTo(const MipCase& c, std::ostream* os)
{
    *os << c.name;
}

class GfxMipChains : public testing::TestWithParam<MipCase> {};

constexpr bool IsAlphaFormat(unsigned long long format)
{
    return format == 21 || format == 25 || format == 26;  // A8R8G8B8, A1R5G5B5, A4R4G4B4
}

// The CreateTexture hook is placed when the game's device is captured. Where it goes in (on
// the layer), every single-level managed art texture made from then on is made with a chain the
// device generates; every other texture, and every texture where the hook is refused (Wine's
// CreateTexture), is exactly as asked. With cut-out chains on, the first texture through the
// hook arms them: from the next one on, the alpha formats get a full chain that the device does
// not generate, built by us from level 0 as the host uploads it; the exit report counts those
// builds by the kind the host's pattern makes (half the texels opaque, half at 0x20: soft in
// A8R8G8B8 and A4R4G4B4, whose 0x20 is a soft alpha; a cut-out in A1R5G5B5, whose alpha bit
// is clear there). The first texture through the hook may be the save icon's, which the end of
// the first frame makes on the same device; made after another, it is built too, of the kind its
// picture makes. The glass opacity, asked for at 200, arms on the same first texture, or says at
// exit that no texture reached the hook.
TEST_P(GfxMipChains, ArtTexturesMadeAfterTheCaptureGetAChainWhereCreateTextureIsHooked)
{
    const MipCase& c = GetParam();
    std::string ini = std::string("[gfx]\nmip_cutouts=") + (c.cutouts ? "1" : "0") + "\ncar_glass_opacity=200\n";
    if (c.atCreation) ini += "windowed_no_vsync=1\n";
    if (c.hooksOff) ini += "[debug]\nlog=1\nhooks_off=AlphaMips\n";  // the section Play adds is then a second one
    const Session s = Play(Runtime{9, c.layer}, ini, "--frames 10 --texture-every 3");
    const Hook hook = Tried(s, "CreateTexture", "d3d9");
    ExpectHook(s, "CreateTexture", "d3d9", hook, "createtexture");
    EXPECT_EQ(s.Starting("[gfx] d3d9 CreateTexture impl harvested: d3d9.dll+").size(), 1u);
    EXPECT_EQ(s.Starting(c.atCreation ? "[gfx] d3d9 GAME DEVICE created (CreateDevice) "
                                      : "[gfx] d3d9 GAME DEVICE captured via vtable ")
                  .size(),
              1u);
    // Captured at its creation, the device has the hook before its first texture; captured at
    // its first set-state, after the first frame's textures.
    std::set<unsigned long long> chainedFormats;  // where the device generates the chain
    size_t managed = 0, claimed = 0;
    long cutoutBuilds = 0, softBuilds = 0;
    bool armed = false, iconBuilt = false, firstFrameEnded = false;
    for (const auto& t : s.Tagged("texture")) {
        SCOPED_TRACE(t.line);
        // The end of the first frame makes the save icon's texture on the same device, through the
        // hook: it arms the features when no texture of the host's did before it, and is itself
        // built here when one did.
        if (hook == Hook::Installed && Number(t, "n") > 1 && !firstFrameEnded) {
            firstFrameEnded = true;
            iconBuilt = armed && c.cutouts && !c.hooksOff;
            armed = true;
        }
        if (Number(t, "hr") != 0) {
            EXPECT_NE(Number(t, "check"), 0u) << "only a format the device refuses fails";
            continue;
        }
        const bool art = Text(t, "kind") == "managed";
        managed += art;
        const bool hooked = hook == Hook::Installed && (c.atCreation || Number(t, "n") > 1);
        const unsigned long long format = Number(t, "fmt");
        // Ours: an art texture of an alpha format made once the cut-out chains armed.
        const bool ours = art && hooked && c.cutouts && !c.hooksOff && armed && IsAlphaFormat(format);
        // The chain is asked for whatever the format; the device generates it where its format
        // check allows (D3DOK_NOAUTOGEN: the texture is made, with one level and no chain).
        const bool chain = art && hooked && !ours;
        if (chain && Number(t, "autogen_check") == 0) chainedFormats.insert(format);
        EXPECT_EQ(Number(t, "got_usage"), Number(t, "usage") | (chain ? 0x400u : 0u));
        // A generated chain counts as one level; one asked for in full has all seven (64x64).
        const unsigned long long asked = Number(t, "levels");
        EXPECT_EQ(Number(t, "got_levels"), chain ? 1u : ours ? 7u : asked ? asked : 7u);
        claimed += ours;
        // Every managed alpha texture with a chain not generated, uploaded once armed, is built:
        // with the switch off too, the chain the host asks for in full.
        const bool built = !c.hooksOff && armed && Number(t, "pool") == 1 && IsAlphaFormat(format) &&
                           Number(t, "got_levels") > 1 && (Number(t, "got_usage") & 0x400u) == 0 && t.Has("lock") &&
                           Number(t, "lock") == 0;
        if (built) (format == 25 ? cutoutBuilds : softBuilds) += 1;
        armed = armed || (hooked && Number(t, "hr") == 0);
    }
    EXPECT_GE(managed, 8u) << "the first frame's art textures and the streamed ones";
    // With the cut-out chains on, A8R8G8B8 art is ours once they armed.
    if (hook == Hook::Installed && (!c.cutouts || c.hooksOff)) {
        EXPECT_TRUE(chainedFormats.count(21)) << "A8R8G8B8, the format the host streams its art in";
    }
    if (c.atCreation) {
        EXPECT_GE(chainedFormats.size(), 3u) << "the first frame's formats too";
    }

    const bool hookedAny = hook == Hook::Installed;
    if (c.cutouts && !c.hooksOff && hookedAny) {
        EXPECT_GE(claimed, 2u) << "the streamed A8R8G8B8 textures after the first";
        EXPECT_GE(cutoutBuilds + softBuilds, 2);
    }
    const auto armedLines = s.Starting("[alphamips] armed on the IDirect3DTexture9 vtable.");
    EXPECT_EQ(armedLines.size(), hookedAny && !c.hooksOff ? 1u : 0u) << "the texture class patched";
    EXPECT_EQ(s.Starting("[hooks] SKIPPED AlphaMips (hooks_off)").size(), c.hooksOff ? 1u : 0u);
    const auto summaries = s.Starting("[alphamips] summary: ");
    if (hookedAny) {
        ASSERT_EQ(summaries.size(), c.hooksOff ? 0u : 1u);
        if (!c.hooksOff) {
            long cut = -1, boosted = -1, soft = -1, blend = -1, failed = -1;
            ASSERT_EQ(sscanf(summaries[0].c_str(),
                             "[alphamips] summary: %ld cut-out chain build(s) (%ld needed alpha boosted to keep their "
                             "coverage), %ld soft (plain box filter), %ld blend, %ld failed.",
                             &cut, &boosted, &soft, &blend, &failed),
                      5)
                << summaries[0];
            // The icon's build is of the kind its picture makes, one more of either.
            EXPECT_GE(cut, cutoutBuilds);
            EXPECT_GE(soft, softBuilds);
            EXPECT_EQ(cut + soft + blend, cutoutBuilds + softBuilds + (iconBuilt ? 1 : 0)) << summaries[0];
            EXPECT_EQ(failed, 0);
            EXPECT_LE(boosted, cut - cutoutBuilds) << "the host's cut-outs need no boost";
        }
        EXPECT_EQ(s.Starting("[glass] ARMED - car window alpha 145 -> 200. ").size(), 1u);
        // 64 x 64 textures only: none looks like glass.
        EXPECT_EQ(s.Starting("[glass] summary: 0 texture(s) rewritten to alpha 200, of 0 32x32 alpha-format upload(s) "
                             "inspected.")
                      .size(),
                  1u);
    } else {
        EXPECT_EQ(s.Starting("[alphamips] summary: ").size(), 0u) << "never armed: no report";
        EXPECT_TRUE(s.Has("[glass] armed but no texture ever reached the hook - the vtable was never harvested, so "
                          "nothing was changed."));
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, GfxMipChains,
                         testing::Values(MipCase{"OnWinesDirect3D", false, false, true, false},
                                         MipCase{"ThroughTheLayer", true, false, true, false},
                                         MipCase{"ThroughTheLayerCapturedAtCreation", true, true, true, false},
                                         MipCase{"ThroughTheLayerCutOutsOff", true, false, false, false},
                                         MipCase{"ThroughTheLayerCapturedAtCreationCutOutsOff", true, true, false, false},
                                         MipCase{"ThroughTheLayerCapturedAtCreationHooksOff", true, true, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- car glass on Direct3D 9

struct GlassCase {
    const char* name;
    int opacity;      // [gfx] car_glass_opacity
    int alpha;        // what glass becomes, 8-bit
};
void PrintTo(const GlassCase& c, std::ostream* os)
{
    *os << c.name;
}
class GfxGlass : public testing::TestWithParam<GlassCase> {};

// The host uploads car glass on the layer's device, its CreateTexture hooked from the device's
// creation: a 32 x 32 texture of uniform alpha 145 uploaded whole at level 0 carries the new
// alpha at every level of the chain built from it (A8R8G8B8 the opacity, A4R4G4B4 its sixteenth);
// A1R5G5B5, a texel at 144, a 64 x 64 texture, a named rectangle and a level-1 upload keep their
// pixels. The exit report counts the inspected and rewritten uploads the host's record shows.
TEST_P(GfxGlass, OnlyUniformGlassUploadedWholeCarriesTheOpacity)
{
    const GlassCase& c = GetParam();
    const Session s = Play(Runtime{9, true},
                           "[gfx]\nwindowed_no_vsync=1\ncar_glass_opacity=" + std::to_string(c.opacity) + "\n",
                           "--frames 4 --texture-every 0 --glass-at 2");
    ASSERT_EQ(Tried(s, "CreateTexture", "d3d9"), Hook::Installed);
    const auto glass = s.Tagged("glass");
    ASSERT_EQ(glass.size(), 8u);
    long inspected = 0, rewritten = 0;
    for (const auto& g : glass) {
        SCOPED_TRACE(g.line);
        ASSERT_EQ(Number(g, "hr"), 0u);
        EXPECT_EQ(Number(g, "lock"), 0u);
        const std::string kind = Text(g, "kind");
        const unsigned long long format = Number(g, "fmt");
        std::vector<int> alphas;
        const std::string list = Text(g, "alphas");
        for (const char* p = list.c_str(); *p;) {
            char* end = nullptr;
            alphas.push_back(static_cast<int>(strtol(p, &end, 10)));
            p = *end ? end + 1 : end;
        }
        ASSERT_EQ(alphas.size(), Number(g, "levels"));
        const bool whole32 = Number(g, "side") == 32 && (kind == "glass" || kind == "glass144");
        inspected += whole32 && format != 25;
        if (kind == "glass" && format != 25) {
            // Claimed: the full chain of a 32 x 32 texture, every level at the new alpha.
            const int want = format == 21 ? c.alpha : c.alpha / 16;
            EXPECT_EQ(alphas, std::vector<int>(6, want));
            rewritten += 1;
        } else if (kind == "glass") {
            EXPECT_EQ(alphas[0], 1) << "the alpha bit as authored";
        } else if (kind == "glass144") {
            EXPECT_EQ(alphas[0], -1) << "as authored: one texel apart";
        } else if (kind == "glasslevel1") {
            EXPECT_EQ(alphas[1], 145);
        } else {
            EXPECT_EQ(alphas[0], 145) << "as authored";
        }
    }
    char armed[96];
    snprintf(armed, sizeof armed, "[glass] ARMED - car window alpha 145 -> %d. ", c.alpha);
    EXPECT_EQ(s.Starting(armed).size(), 1u);
    char summary[320];
    snprintf(summary, sizeof summary,
             "[glass] summary: %ld texture(s) rewritten to alpha %d, of %ld 32x32 alpha-format upload(s) inspected. "
             "Some matched the size but arrived as A1R5G5B5, which has a single alpha bit and cannot carry 145 - those "
             "were left alone.",
             rewritten, c.alpha, inspected);
    EXPECT_TRUE(s.Has(summary)) << summary;
}

INSTANTIATE_TEST_SUITE_P(Opacities, GfxGlass,
                         testing::Values(GlassCase{"At200", 200, 200}, GlassCase{"At100ReadAs146", 100, 146}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- filtering

using Filters = std::vector<unsigned long long>;  // min, mag, mip, anisotropy, bias bits
const char* const kFields[] = {"min", "mag", "mip", "aniso", "bias"};

Filters Set(const rec::Event& e)
{
    Filters f;
    for (const char* k : kFields) f.push_back(Number(e, k));
    return f;
}
Filters Got(const rec::Event& e)
{
    Filters f;
    for (const char* k : kFields) f.push_back(Number(e, std::string("got_") + k));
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

// What a stage holds when the stand-in reads it back in frame n: the host's own writes as the
// mode rewrites them, on the stages it sets; elsewhere what the per-frame re-send sends (the
// minification and mip filters and the anisotropy of the mode, not the magnification filter,
// and the bias). The re-send runs in each frame's tick before the frame is drawn, so it reaches
// a device from the frame after its capture on, and a Reset takes its values away for the rest
// of that frame.
Filters Expected(int mode, unsigned biasBits, const rec::Event& e, unsigned firstResent, unsigned resetAt = 0)
{
    const auto n = static_cast<unsigned>(Number(e, "n"));
    if (Text(e, "set") != "1") {
        if (n < firstResent || n == resetAt) return kDeviceDefaults;
        if (mode == 5) return {3, 1, 2, 16, biasBits};
        if (mode == 1) return {2, 1, 2, 1, biasBits};
        return {1, 1, 0, 1, biasBits};
    }
    const Filters set = Set(e);
    if (mode == 0) return set;
    for (const auto& r : kRewrites)
        if (r.set == set) return mode == 1 ? r.mode1 : r.mode5;
    ADD_FAILURE() << "no expectation for " << e.line;
    return {};
}

struct FilterCase {
    const char* name;
    int version;
    int mode;          // [gfx] texture_filter
    const char* bias;  // [gfx] lod_bias as written
    unsigned biasBits;
    bool layer;
    bool pure;         // a pure device: on the layer a class the dummy pass never makes
};
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class GfxFilters : public testing::TestWithParam<FilterCase> {};

// Every stage of every frame holds exactly what the mode makes of the host's writes and of the
// re-send, from the device's first set-state call, which captures it. A pure device on the
// layer has a method table the dummy pass never hooked: it is captured, and its writes
// rewritten, by the code hook on the set-state implementation alone.
TEST_P(GfxFilters, TheRewriteReachesTheDeviceFromItsCaptureOn)
{
    const FilterCase& c = GetParam();
    char ini[160];
    snprintf(ini, sizeof ini, "[gfx]\ntexture_filter=%d\nlod_bias=%s\n", c.mode, c.bias);
    constexpr unsigned kFrames = 10;
    const Session s = Play(Runtime{c.version, c.layer}, ini,
                           std::string("--frames 10 --texture-every 0") + (c.pure ? " --pure" : ""));
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(Number(device[0], "behaviour") & 0x10, c.pure ? 0x10u : 0u) << "a pure device";
    auto states = s.Tagged("states");
    ASSERT_EQ(states.size(), 4 * kFrames);
    for (const auto& e : states) {
        SCOPED_TRACE(e.line);
        EXPECT_LT(Number(e, "stage"), 4u);
        EXPECT_EQ(Number(e, "get_hr"), 0u);
        EXPECT_EQ(Got(e), Expected(c.mode, c.biasBits, e, 2));
    }
    const std::string via = c.layer && c.pure ? "code-hook" : "vtable";
    EXPECT_EQ(s.Starting("[gfx] " + s.Name() + " GAME DEVICE captured via ").size(), 1u);
    EXPECT_EQ(s.Starting("[gfx] " + s.Name() + " GAME DEVICE captured via " + via + " dev=" +
                         Hex8(Number(device[0], "device"), false))
                  .size(),
              1u);
    ExpectHook(s, "set-state", s.Name(), Tried(s, "set-state", s.Name()), "setstate");
    auto slots = s.Tagged("slots");
    ASSERT_EQ(slots.size(), 2u);
    // The code hook alone: the pure device's table still leads to the implementation.
    EXPECT_EQ(Text(slots[1], "setstate_module"), via == "code-hook" ? s.Name() + ".dll" : "binkw32.dll");
    char armed[96];
    const char* names[] = {"Vanilla", "Trilinear", "AF 2x", "AF 4x", "AF 8x", "AF 16x"};
    snprintf(armed, sizeof armed, "[gfx] armed, mode=%s (dummy-device init deferred to input thread)", names[c.mode]);
    EXPECT_TRUE(s.Has(armed));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GfxFilters,
    testing::Values(FilterCase{"Af16xOnD3d9", 9, 5, "0", 0, false, false},
                    FilterCase{"Af16xOnD3d8", 8, 5, "0", 0, false, false},
                    FilterCase{"TrilinearOnD3d9", 9, 1, "0", 0, false, false},
                    FilterCase{"TrilinearWithBiasOnD3d8", 8, 1, "0.75", 0x3F400000, false, false},
                    // Vanilla with a bias: only the bias is sent; the bias is clamped to -2.
                    FilterCase{"VanillaWithBiasOnD3d9", 9, 0, "-3.5", 0xC0000000, false, false},
                    FilterCase{"VanillaWithBiasOnD3d8", 8, 0, "-1.5", 0xBFC00000, false, false},
                    // Through the layer a call through the table passes both detours.
                    FilterCase{"Af16xOnD3d8ThroughTheLayer", 8, 5, "0", 0, true, false},
                    FilterCase{"Af16xOnD3d8ThroughTheCodeHook", 8, 5, "0", 0, true, true},
                    FilterCase{"TrilinearWithBiasOnD3d9ThroughTheCodeHook", 9, 1, "0.75", 0x3F400000, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- capture at creation, with [gfx] windowed_no_vsync

struct CreationCase {
    const char* name;
    Runtime run;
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
// implementation refuses the hook (Wine's Direct3D 8), the device is captured at its first
// set-state instead.
TEST_P(GfxCreation, TheEarlyHookCapturesTheDeviceItSawMade)
{
    const CreationCase& c = GetParam();
    const Session s = Play(c.run, "[gfx]\nwindowed_no_vsync=1\n", std::string(c.args) + " --frames 4");
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    const rec::Event& d = device[0];
    ASSERT_EQ(Text(d, "create"), "OK");
    ASSERT_TRUE(s.Has("[present] early CreateDevice hooks in place (d9=ok d8=ok) - the windowed vsync fix only works "
                      "if this beats the game to it."));
    const Hook hook = Tried(s, c.hookLabel, c.api);
    const bool ex = std::string(c.args).find("--ex") != std::string::npos;
    ExpectHook(s, c.hookLabel, c.api, hook, ex ? nullptr : "createdevice");
    const std::string api = s.Name();
    auto created = s.Starting("[gfx] " + api + " GAME DEVICE created (");
    auto captured = s.Starting("[gfx] " + api + " GAME DEVICE captured via ");
    auto interval = s.Starting("[present] " + api + " windowed device: presentation interval ");
    const std::string vt = " vt=" + api + ".dll+";
    if (hook == Hook::Installed) {
        const unsigned long long behaviour = Number(d, "behaviour");
        const std::string words = std::string(behaviour & 0x40 ? " HWVP" : "") + (behaviour & 0x20 ? " SWVP" : "");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].rfind("[gfx] " + api + " GAME DEVICE created (" + c.createdVia + ") behaviour=" +
                                       Hex8(behaviour, true) + words + " dev=" + Hex8(Number(d, "device"), false) + vt,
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
    EXPECT_EQ(Number(d, "asked_interval"), 0u);
    if (c.run.version == 9) {
        EXPECT_EQ(Number(d, "interval"), immediate ? 0x80000000u : 0u) << "what the swap chain runs with";
    }
    if (immediate) {
        ASSERT_EQ(interval.size(), 1u);
        EXPECT_EQ(interval[0], "[present] d3d9 windowed device: presentation interval 00000000 -> IMMEDIATE. That "
                               "interval is the 15-17ms (60Hz) frame spike; fullscreen already ran this way.");
        // The line names the game's device, made right after it (anti-aliasing's line on the
        // level it forces comes between); the dummy pass's windowed devices, made through the
        // same hook, are left as they are and unlogged. Lines the other threads log at the same
        // time (the HUD's client size, the service thread's polls) may come between as well:
        // the next line of the device's own ([gfx] and [present]) is the game device's.
        auto at = std::find(s.log.begin(), s.log.end(), interval[0]);
        ASSERT_NE(at, s.log.end());
        ++at;
        while (at != s.log.end() && at->rfind("[gfx] ", 0) != 0 && at->rfind("[present] ", 0) != 0) ++at;
        ASSERT_NE(at, s.log.end());
        EXPECT_EQ(*at, created[0]);
    } else {
        EXPECT_TRUE(interval.empty());
    }
    for (const auto& scene : s.Tagged("scene")) EXPECT_EQ(Number(scene, "present"), 0u) << scene.line;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GfxCreation,
    testing::Values(
        CreationCase{"CreateDeviceOnD3d9", {9, false}, "", "CreateDevice(early)", "d3d9", "CreateDevice", true},
        // CreateDeviceEx keeps the interval the game asked for.
        CreationCase{"CreateDeviceExOnD3d9", {9, false}, "--ex", "CreateDeviceEx(early)", "d3d9", "CreateDeviceEx", false},
        // A windowed Direct3D 8 swap chain must keep the default interval.
        CreationCase{"CreateDeviceOnD3d8", {8, false}, "", "CreateDevice(early)", "d3d8", "CreateDevice", false},
        CreationCase{"CreateDeviceOnD3d8ThroughTheLayer", {8, true}, "", "CreateDevice(early)", "d3d8", "CreateDevice",
                     false},
        // An Ex device of the layer has a class of its own, which is harvested as it is made.
        CreationCase{"CreateDeviceExOnD3d9ThroughTheLayer", {9, true}, "--ex", "CreateDeviceEx(early)", "d3d9",
                     "CreateDeviceEx", false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- capture at EndScene

// A Direct3D 9 device that draws before it sets any state is captured by the end-of-scene
// chain at its first EndScene (Wine's EndScene takes the code hook), and from the next frame
// on the per-frame re-send reaches it.
TEST(GfxEndSceneCapture, ADeviceThatSetsNoStateIsCapturedAtItsEndScene)
{
    const Session s = Play(Runtime{9, false}, "", "--states-from 6 --frames 8 --texture-every 0");
    ExpectHook(s, "EndScene", "d3d9", Tried(s, "EndScene", "d3d9"), "end");
    auto device = s.Tagged("d3d");
    ASSERT_EQ(device.size(), 1u);
    auto captured = s.Starting("[gfx] d3d9 GAME DEVICE captured via ");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].rfind("[gfx] d3d9 GAME DEVICE captured via EndScene dev=" +
                                    Hex8(Number(device[0], "device"), false) + " vt=d3d9.dll+",
                                0),
              0u)
        << captured[0];
    // Before the host sets any state, from frame 2 on, every stage holds AF 16x.
    auto states = s.Tagged("states");
    ASSERT_EQ(states.size(), 4u * 8);
    for (const auto& e : states) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(Text(e, "set"), Number(e, "n") >= 6 && Number(e, "stage") < 2 ? "1" : "0");
        EXPECT_EQ(Got(e), Expected(5, 0, e, 2));
    }
}

// ---- Reset

class GfxReset : public testing::TestWithParam<Runtime> {};

// A Reset puts the device's filters back to its defaults; the device stays captured, and the
// next frame's re-send puts the filters back.
TEST_P(GfxReset, TheDeviceStaysCapturedAndTheNextFrameSendsTheFiltersAgain)
{
    constexpr unsigned kResetAt = 5;
    const Session s = Play(GetParam(), "", "--reset-at 5 --frames 8 --texture-every 0");
    auto reset = s.Tagged("reset");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(Number(reset[0], "hr"), 0u);
    EXPECT_EQ(Number(reset[0], "released"), 3u) << "render target, dynamic and default-pool textures";
    size_t remade = 0;
    for (const auto& t : s.Tagged("texture")) remade += Number(t, "n") == kResetAt && Number(t, "hr") == 0;
    EXPECT_EQ(remade, 3u);
    ExpectHook(s, "Reset", s.Name(), s.version == 9 ? Tried(s, "Reset", s.Name()) : Hook::NotTried, "reset");
    EXPECT_EQ(s.Starting("[gfx] " + s.Name() + " GAME DEVICE captured via ").size(), 1u) << "captured once";

    auto states = s.Tagged("states");
    ASSERT_EQ(states.size(), 4u * 8);
    for (const auto& e : states) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(Got(e), Expected(5, 0, e, 2, kResetAt));
    }
    for (const auto& scene : s.Tagged("scene")) {
        SCOPED_TRACE(scene.line);
        EXPECT_EQ(Number(scene, "end"), 0u);
        EXPECT_EQ(Number(scene, "present"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxReset, testing::Values(Runtime{8, false}, Runtime{9, false}),
                         [](const auto& p) { return RuntimeName(p.param); });

// ---- frame-phase variants

class GfxFramePhase : public testing::TestWithParam<Runtime> {};

// With [debug] frame_phase both APIs get Present, BeginScene and EndScene hooks; the log says
// whether the split is whole, and the code of each hooked method shows its jump.
TEST_P(GfxFramePhase, PresentBeginAndEndSceneAreHookedOnBothApis)
{
    const Session s = Play(GetParam(), "[debug]\nframe_phase=1\nlog=1\n", "--frames 4");
    const std::string api = s.Name();
    auto harvested = s.Starting("[phase] " + api + " impls harvested: Present=");
    ASSERT_EQ(harvested.size(), 1u);
    EXPECT_EQ(harvested[0].find("=00000000"), std::string::npos) << harvested[0];
    int flags[3];
    const char* labels[] = {"Present", "BeginScene", "EndScene"};
    const char* slots[] = {"present", "begin", "end"};
    for (int i = 0; i < 3; ++i) {
        const Hook h = Tried(s, labels[i], api);
        ExpectHook(s, labels[i], api, h, slots[i]);
        flags[i] = h == Hook::Installed;
    }
    char incomplete[160];
    snprintf(incomplete, sizeof incomplete,
             "[phase] %s INCOMPLETE (present=%d begin=%d end=%d) - phase columns will be unreliable", api.c_str(),
             flags[0], flags[1], flags[2]);
    EXPECT_TRUE(s.Has(flags[0] && flags[1] && flags[2] ? "[phase] " + api + " frame-phase split live" : incomplete));
    EXPECT_TRUE(s.Starting("[blur] " + api).empty());
    for (const auto& scene : s.Tagged("scene")) {
        SCOPED_TRACE(scene.line);
        for (const char* step : {"begin", "end", "present"}) EXPECT_EQ(Number(scene, step), 0u) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, GfxFramePhase,
                         testing::Values(Runtime{8, false}, Runtime{9, false}, Runtime{8, true}, Runtime{9, true}),
                         [](const auto& p) { return RuntimeName(p.param); });

}  // namespace
