// The stand-in host drawing through a real Direct3D device under Wine, with the proxy in its
// folder and its Direct3D hooks switched off ([gfx] d3d_hooks = 0): Direct3D 8 as the host's own
// renderer, Direct3D 9 as an outside launcher's. The device is exactly as Wine made it, which
// is what the tests of the hooks compare a hooked device against. Each case runs on Wine's own
// Direct3D and on the Direct3D layer of ours (d3d_layer.h), which must make no difference to
// what the device does.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "pe_image.h"
#include "record.h"
#include "record_fields.h"
#include "win_harness.h"

namespace {

using rec::Number;
using rec::Text;

struct Api {
    const char* name;  // the --render value
    int version;
    bool layer;        // the layer of ours in the game folder
};

void PrintTo(const Api& api, std::ostream* os)
{
    *os << api.name << (api.layer ? " through the layer" : "");
}

// The method slots the stand-in records, each with the code of its method now and as its file
// holds it.
const char* const kSlotNames[] = {"reset", "present", "createtexture", "begin", "end", "setstate", "createdevice"};
const char kHotPatchPrologue[] = "8BFF558BEC";

class StandinRender : public testing::TestWithParam<Api> {
protected:
    // Runs the host with its device and returns the record's lines of this API.
    std::vector<rec::Event> Play(const std::string& args)
    {
        // The stand-in's own devices, as the game makes them: our hooks stay out of the slots.
        dir_.Write("veltra.ini", std::string("[gfx]\nd3d_hooks=0\n[debug]\nlog=1\n") + harness::kStartWithVeltra);
        const std::string command = std::string("--render ") + GetParam().name + " " + args;
        if (GetParam().layer) {
            EXPECT_TRUE(d3dlayer::AddTo(dir_));
        }
        // One deadline for a hang either way: through the layer too, a loaded machine's session
        // (the DLL's installs, then the frames) can take half a minute.
        auto run = GetParam().layer ? d3dlayer::RunHost(dir_, command, 90000) : dir_.RunHost(command);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        return rec::Parse(dir_.HostRecord());
    }
    std::vector<rec::Event> Tagged(const std::vector<rec::Event>& events, const char* tag) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, tag))
            if (e.Has("api") && e.Num("api") == static_cast<unsigned>(GetParam().version)) out.push_back(e);
        return out;
    }
    harness::GameDir dir_;
};

// The device draws in the host's own window and every scene of every frame begins, ends and
// presents, inside that frame.
TEST_P(StandinRender, CreatesItsDeviceAndPresentsEveryFrame)
{
    constexpr unsigned kFrames = 12;
    auto events = Play("--frames 12 --texture-every 5");

    auto module = Tagged(events, "render");
    ASSERT_EQ(module.size(), 1u);
    ASSERT_TRUE(module[0].Has("module"));
    EXPECT_NE(Number(module[0], "module"), 0u);
    ASSERT_TRUE(module[0].Has("create_fn"));
    EXPECT_NE(Number(module[0], "create_fn"), 0u);
    ASSERT_TRUE(module[0].Has("module_local"));
    EXPECT_EQ(Number(module[0], "module_local"), GetParam().layer ? 1u : 0u) << "whose Direct3D the host draws with";

    auto device = Tagged(events, "d3d");
    ASSERT_EQ(device.size(), 1u) << "one device, made once";
    const auto& d = device[0];
    SCOPED_TRACE(d.line);
    ASSERT_EQ(Text(d, "create"), "OK");
    EXPECT_EQ(Number(d, "hr"), 0u);
    EXPECT_NE(Number(d, "device"), 0u);
    EXPECT_EQ(Number(d, "mode_hr"), 0u);
    EXPECT_EQ(Text(d, "windowed"), "1");
    EXPECT_EQ(Number(d, "width"), 320u);
    EXPECT_EQ(Number(d, "height"), 240u);
    // Windowed, the back buffer takes the desktop's format (Direct3D 9 fills it in when asked
    // for none).
    EXPECT_NE(Number(d, "adapter_fmt"), 0u);
    EXPECT_EQ(Number(d, "backbuffer_fmt"), Number(d, "adapter_fmt"));

    // The scene of frame n comes after that frame's world update and before the next frame.
    std::vector<std::pair<std::string, unsigned>> order;
    for (const auto& e : events) {
        if (e.tag == "frame" || (e.tag == "scene" && Number(e, "api") == static_cast<unsigned>(GetParam().version)))
            order.emplace_back(e.tag, static_cast<unsigned>(Number(e, "n")));
    }
    ASSERT_EQ(order.size(), 2 * kFrames);
    for (unsigned i = 0; i < kFrames; ++i) {
        EXPECT_EQ(order[2 * i], std::make_pair(std::string("frame"), i + 1));
        EXPECT_EQ(order[2 * i + 1], std::make_pair(std::string("scene"), i + 1));
    }
    for (const auto& s : Tagged(events, "scene")) {
        SCOPED_TRACE(s.line);
        for (const char* step : {"clear", "begin", "draw", "end", "present"}) {
            ASSERT_TRUE(s.Has(step)) << step;
            EXPECT_EQ(Number(s, step), 0u) << step;
        }
    }

    // The method table the device was made with is the one it is put away with, its slots and
    // the code they lead to untouched: with d3d_hooks 0 nothing is hooked, and the log says so.
    auto slots = Tagged(events, "slots");
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(Text(slots[0], "when"), "create");
    EXPECT_EQ(Text(slots[1], "when"), "close");
    EXPECT_NE(Number(slots[0], "vt"), 0u);
    for (const auto& [key, value] : slots[0].fields) {
        if (key == "when") continue;
        EXPECT_EQ(Text(slots[1], key), value) << key;
        EXPECT_NE(value, "00000000") << key;
    }
    // Nothing changed any method's code; through the layer every one begins with the hot-patch
    // prologue.
    for (const auto& slot : slots) {
        for (const char* name : kSlotNames) {
            SCOPED_TRACE(std::string(Text(slot, "when")) + " " + name);
            const std::string code = std::string(name) + "_code", shipped = std::string(name) + "_shipped_code";
            ASSERT_TRUE(slot.Has(code));
            ASSERT_TRUE(slot.Has(shipped));
            EXPECT_EQ(Text(slot, code).size(), 10u);
            EXPECT_EQ(Text(slot, code), Text(slot, shipped));
            if (GetParam().layer) {
                EXPECT_EQ(Text(slot, code), kHotPatchPrologue);
            }
        }
    }
    const std::string apiModule = std::string(GetParam().name) + ".dll";
    EXPECT_EQ(Text(slots[0], "setstate_module"), apiModule);
    EXPECT_EQ(Text(slots[0], "createdevice_module"), apiModule);
    auto log = rec::LogTexts(dir_.Read("veltra.log"));
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "[gfx] Direct3D hooks OFF ([gfx] d3d_hooks = 0): no dummy devices, no CreateDevice hooks; "
                        "filtering, mipmaps, anti-aliasing, motion blur and colour grade are unavailable."),
              log.end());
    for (const auto& line : log) {
        // The hooks placed are the scheduler's and the level loader's, on the host's own code.
        if (line.rfind("InstallInlineHook 0x", 0) == 0) {
            const unsigned long at = strtoul(line.c_str() + 20, nullptr, 16);
            EXPECT_TRUE(at >= 0x401000 && at < 0x5F3000) << line;
            EXPECT_NE(line.find(" OK ("), std::string::npos) << line;
        }
        EXPECT_NE(line.rfind("[gfx] d3d", 0), 0u) << line;
        EXPECT_NE(line.rfind("[present]", 0), 0u) << line;
    }

    // Every texture made was released before the device, which went away with nothing left.
    size_t made = 0;
    for (const auto& t : Tagged(events, "texture")) made += Number(t, "hr") == 0;
    auto close = Tagged(events, "d3d_close");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(Number(close[0], "frames"), kFrames);
    EXPECT_EQ(Number(close[0], "textures"), made);
    EXPECT_EQ(Number(close[0], "device_refs"), 0u);
    EXPECT_EQ(events.back().tag, "end");
}

struct Kind {
    const char* kind;
    unsigned format, levels, usage, pool;
    bool filled;  // the host writes its pixels: managed and dynamic textures
};

// The first frame's set: the single-level managed art textures in the formats 20 to 26, and the
// kinds that must be left exactly as asked for.
constexpr Kind kFirstFrame[] = {
    {"managed", 20, 1, 0, 1, true},          {"managed", 21, 1, 0, 1, true},
    {"managed", 22, 1, 0, 1, true},          {"managed", 23, 1, 0, 1, true},
    {"managed", 24, 1, 0, 1, true},          {"managed", 25, 1, 0, 1, true},
    {"managed", 26, 1, 0, 1, true},          {"fullchain", 21, 0, 0, 1, true},
    {"twolevel", 22, 2, 0, 1, true},         {"rendertarget", 22, 1, 0x1, 0, false},
    {"dynamic", 21, 1, 0x200, 0, true},      {"default", 21, 1, 0, 0, false},
};

// Each texture the device's format check accepts is made with the levels asked for (a full
// chain for Levels 0) and filled; each one it refuses is refused by CreateTexture too, and the
// record says so.
TEST_P(StandinRender, MakesEachKindOfTextureOrRecordsTheRefusal)
{
    auto events = Play("--frames 9 --texture-every 4");
    auto textures = Tagged(events, "texture");
    std::vector<rec::Event> first, later;
    for (const auto& t : textures) (Number(t, "n") == 1 ? first : later).push_back(t);

    ASSERT_EQ(first.size(), std::size(kFirstFrame));
    std::set<unsigned> accepted;
    for (size_t i = 0; i < first.size(); ++i) {
        const auto& t = first[i];
        const Kind& k = kFirstFrame[i];
        SCOPED_TRACE(t.line);
        EXPECT_EQ(Text(t, "kind"), k.kind);
        EXPECT_EQ(Number(t, "fmt"), k.format);
        EXPECT_EQ(Number(t, "levels"), k.levels);
        EXPECT_EQ(Number(t, "usage"), k.usage);
        EXPECT_EQ(Number(t, "pool"), k.pool);
        ASSERT_TRUE(t.Has("check"));
        ASSERT_TRUE(t.Has("hr"));
        if (Number(t, "check") == 0) {
            if (k.pool == 1 && k.usage == 0) accepted.insert(k.format);
            EXPECT_EQ(Number(t, "hr"), 0u);
            EXPECT_EQ(Number(t, "got_levels"), k.levels ? k.levels : 7u) << "64x64 has 7 levels";
            EXPECT_EQ(t.Has("lock"), k.filled);
            if (k.filled) {
                EXPECT_EQ(Number(t, "lock"), 0u);
            }
        } else {
            EXPECT_NE(Number(t, "hr"), 0u);
            EXPECT_EQ(Number(t, "got_levels"), 0u);
        }
    }
    // The formats every device of both versions takes.
    for (unsigned format : {21u, 22u, 23u}) EXPECT_TRUE(accepted.count(format)) << "format " << format;

    // While it plays, the host streams in one managed texture every fourth frame.
    ASSERT_EQ(later.size(), 2u);
    for (size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(later[i].line);
        EXPECT_EQ(Number(later[i], "n"), 4 * (i + 1));
        EXPECT_EQ(Text(later[i], "kind"), "managed");
        EXPECT_EQ(Number(later[i], "levels"), 1u);
        EXPECT_EQ(Number(later[i], "hr"), 0u);
        EXPECT_EQ(Number(later[i], "got_levels"), 1u);
    }
}

// Every filter value set on stages 0 and 1 reads back unchanged through the device's own getter,
// stages 2 and 3 keep the device's defaults, and over the frames the host asks for each kind of
// filter a rewrite would treat apart.
TEST_P(StandinRender, ReadsBackTheFiltersItSet)
{
    constexpr unsigned kFrames = 6;
    auto events = Play("--frames 6 --texture-every 0");
    auto states = Tagged(events, "states");
    ASSERT_EQ(states.size(), 4 * kFrames);

    const char* fields[] = {"min", "mag", "mip", "aniso", "bias"};
    std::set<std::tuple<unsigned, unsigned, unsigned>> requests;  // min, mip, bias
    bool anisotropic = false;
    for (unsigned n = 1; n <= kFrames; ++n) {
        std::vector<std::string> perStage;
        for (unsigned stage = 0; stage < 4; ++stage) {
            const auto& s = states[4 * (n - 1) + stage];
            SCOPED_TRACE(s.line);
            ASSERT_EQ(Number(s, "n"), n);
            ASSERT_EQ(Number(s, "stage"), stage);
            EXPECT_EQ(Number(s, "get_hr"), 0u);
            if (stage < 2) {
                ASSERT_EQ(Text(s, "set"), "1");
                EXPECT_EQ(Number(s, "set_hr"), 0u);
                std::string values;
                for (const char* f : fields) {
                    ASSERT_TRUE(s.Has(f)) << f;
                    EXPECT_EQ(Text(s, std::string("got_") + f), Text(s, f)) << f;
                    values += Text(s, f) + ",";
                }
                perStage.push_back(values);
                requests.emplace(Number(s, "min"), Number(s, "mip"), Number(s, "bias"));
                anisotropic = anisotropic || (Number(s, "min") == 3 && Number(s, "aniso") > 1);
            } else {
                EXPECT_EQ(Text(s, "set"), "0");
                EXPECT_FALSE(s.Has("min"));
                // The device's own initial values: POINT, POINT, no mip filter, 1, bias 0.
                EXPECT_EQ(Number(s, "got_min"), 1u);
                EXPECT_EQ(Number(s, "got_mag"), 1u);
                EXPECT_EQ(Number(s, "got_mip"), 0u);
                EXPECT_EQ(Number(s, "got_aniso"), 1u);
                EXPECT_EQ(Number(s, "got_bias"), 0u);
            }
        }
        ASSERT_EQ(perStage.size(), 2u);
        EXPECT_NE(perStage[0], perStage[1]) << "frame " << n << ": each stage its own filters";
    }
    EXPECT_TRUE(anisotropic);
    bool noneMin = false, noMip = false, pointMip = false, linearMip = false, bias = false;
    for (const auto& [min, mip, b] : requests) {
        noneMin = noneMin || min == 0;
        noMip = noMip || mip == 0;
        pointMip = pointMip || mip == 1;
        linearMip = linearMip || mip == 2;
        bias = bias || b != 0;
    }
    EXPECT_TRUE(noneMin);
    EXPECT_TRUE(noMip);
    EXPECT_TRUE(pointMip);
    EXPECT_TRUE(linearMip);
    EXPECT_TRUE(bias);
}

INSTANTIATE_TEST_SUITE_P(Apis, StandinRender,
                         testing::Values(Api{"d3d8", 8, false}, Api{"d3d9", 9, false}, Api{"d3d8", 8, true},
                                         Api{"d3d9", 9, true}),
                         [](const auto& p) { return std::string(p.param.name) + (p.param.layer ? "Layer" : ""); });

// The layer's libraries export what Wine's of the same name export, each export its own code
// (no forwarder, which would name the layer's own module), and import nothing of Direct3D: they
// reach Wine's by its path.
TEST(D3dLayer, ExportsWhatWinesLibrariesExport)
{
    char system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryA(system, MAX_PATH), 0u);
    for (const char* name : {"d3d8.dll", "d3d9.dll"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto ours = pe::Load(harness::BinDir() + "d3dlayer\\" + name, &error);
        ASSERT_TRUE(ours) << error;
        auto wines = pe::Load(std::string(system) + "\\" + name, &error);
        ASSERT_TRUE(wines) << error;
        std::set<std::string> ourNames, wineNames;
        for (const auto& e : ours->exports) {
            EXPECT_TRUE(e.forwarder.empty()) << e.name << " -> " << e.forwarder;
            ourNames.insert(e.name);
        }
        for (const auto& e : wines->exports) wineNames.insert(e.name);
        EXPECT_FALSE(wineNames.empty());
        EXPECT_EQ(ourNames, wineNames);
        EXPECT_EQ(ours->exportDllName, name);
        for (const auto& dll : ours->importDlls) {
            EXPECT_NE(_stricmp(dll.c_str(), "d3d8.dll"), 0) << dll;
            EXPECT_NE(_stricmp(dll.c_str(), "d3d9.dll"), 0) << dll;
        }
    }
}

// Without a window, or with a renderer the host does not have, nothing is drawn, the record says
// why, and the session plays on.
TEST(StandinRenderRefused, PlaysWithoutADeviceAndSaysWhy)
{
    struct Case {
        const char* args;
        const char* expected;  // the one render line
    } cases[] = {
        {"--frames 3 --no-window --render d3d9", "render api=9 window=0"},
        {"--frames 3 --no-window --render d3d8", "render api=8 window=0"},
        {"--frames 3 --render d3d7", "render unknown=d3d7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The stand-in alone, with the real video library under its own name: what is tested is
        // the stand-in's refusal, and a session of three frames would end while the DLL's start-up
        // is still reading its settings, which Wine's exit does not survive.
        harness::GameDir dir(harness::GameDir::Files{.proxy = false});
        ASSERT_TRUE(CopyFileA(dir.File("binkw32_orig.dll").c_str(), dir.File("binkw32.dll").c_str(), FALSE));
        auto run = dir.RunHost(c.args);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        auto events = rec::Parse(dir.HostRecord());
        auto render = rec::WithTag(events, "render");
        ASSERT_EQ(render.size(), 1u);
        EXPECT_EQ(render[0].line, c.expected);
        for (const char* tag : {"d3d", "texture", "states", "scene", "d3d_close"})
            EXPECT_TRUE(rec::WithTag(events, tag).empty()) << tag;
        EXPECT_EQ(rec::WithTag(events, "frame").size(), 3u);
    }
}

}  // namespace
