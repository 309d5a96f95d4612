// Where the Direct3D set-up stands in the start, in the stand-in host with the real binkw32.dll
// and a remembered choice of the extension. The host waits at its start-up call for Direct3D
// 8's set-up (under Wine a first window that meets another thread loading Direct3D hangs both);
// Direct3D 9's, which nothing in the game can use before the outside launcher's renderer runs,
// follows the hold unless that launcher is there, and still goes in whole before the game
// makes its device. Each throw-away Direct3D interface serves the early hooks and the dummy
// devices both, so each is made once.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "record_checks.h"
#include "record_fields.h"
#include "win_harness.h"

namespace {

using rec::Number;
using rec::Text;

// The dummy pass's last line; the host makes its window and device after it.
const char kPassDone[] = "log:[gfx] d3d8 set-state ";
constexpr unsigned kHostTimeoutMs = 100000;
constexpr char kHeldPrefix[] = "[launch] the game was held ";

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    // The index of the first line starting with `prefix`, or -1.
    long Find(const std::string& prefix) const
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

enum class With { Wine, Layer, Launcher };

Session Play(With with, const std::string& args, harness::GameDir& dir)
{
    EXPECT_TRUE(dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kStartWithVeltra));
    if (with == With::Layer) {
        EXPECT_TRUE(d3dlayer::AddTo(dir));
    }
    if (with == With::Launcher) {
        EXPECT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    const std::string command =
        std::string("--wait-window \"") + kPassDone + "\" --wait-deadline-ms 60000 --quiet-steps " + args;
    const auto run = with == With::Layer ? d3dlayer::RunHost(dir, command, kHostTimeoutMs) : dir.RunHost(command, kHostTimeoutMs);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    EXPECT_TRUE(rec::First(s.events, "end")) << "the host did not play its frames";
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    return s;
}

// The highest level from `wanted` down, halving, that this adapter offers the stand-in's
// windowed device (the desktop's format, a D16 depth buffer): the card's own answer.
int OfferedLevel(int wanted)
{
    HMODULE module = LoadLibraryA("d3d9.dll");
    auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                         : nullptr;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
    if (!d3d) return -1;
    D3DDISPLAYMODE mode{};
    d3d->GetAdapterDisplayMode(0, &mode);
    int level = 0;
    for (int l = wanted; l >= 2 && !level; l /= 2) {
        const auto samples = static_cast<D3DMULTISAMPLE_TYPE>(l);
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, TRUE, samples, nullptr)) &&
            SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, TRUE, samples, nullptr)))
            level = l;
    }
    d3d->Release();
    return level;
}

std::string Hex8(unsigned long long v)
{
    char text[16];
    snprintf(text, sizeof text, "%08llx", v);
    return text;
}

// The hold's trace line: what it says the installs took, and each "name ms" it lists.
struct TraceLine {
    double total = -1;
    std::string entries;
};
TraceLine HoldTrace(const Session& s)
{
    TraceLine t;
    const auto lines = s.Starting("[launch] start-up trace: the early installs took ");
    if (lines.size() != 1) return t;
    if (sscanf(lines[0].c_str(), "[launch] start-up trace: the early installs took %lf ms", &t.total) != 1) t.total = -1;
    const auto colon = lines[0].find("(ms each): ");
    if (colon != std::string::npos) t.entries = lines[0].substr(colon + 11);
    return t;
}

// Without the outside launcher the game draws with Direct3D 8: the host waits for Direct3D 8's
// early hook and dummy devices only. Direct3D 9's early hooks and dummy devices come after the
// hold and before the pass's last line, and act on the Direct3D 9 device the stand-in then makes
// as the outside renderer would: it is made with the anti-aliasing level the early CreateDevice
// hook forces, into the class the pass hooked, and captured through its method table.
TEST(GfxSetUpOrder, WithoutTheOutsideLauncherDirect3D9FollowsTheHoldAndStillActsOnItsDevice)
{
    const int level = OfferedLevel(8);
    ASSERT_GE(level, 0);
    harness::GameDir dir;
    const Session s = Play(With::Wine, "--render d3d9 --frames 4", dir);
    const long held = s.Find(kHeldPrefix);
    ASSERT_GE(held, 0) << "no held line";
    const long eight = s.Find("[gfx] d3d8 hooked swvp vtable d3d8.dll+");
    const long nineEarly = s.Find("[gfx] d3d9 CreateDevice(early) code hook installed at d3d9.dll+");
    const long nineHarvest = s.Find("[gfx] d3d9 hooked swvp vtable d3d9.dll+");
    const long nineSetState = s.Find("[gfx] d3d9 set-state code hook installed at d3d9.dll+");
    const long eightSetState = s.Find("[gfx] d3d8 set-state ");
    ASSERT_GE(eight, 0);
    ASSERT_GE(nineEarly, 0);
    ASSERT_GE(nineHarvest, 0);
    ASSERT_GE(nineSetState, 0);
    EXPECT_LT(eight, held) << "Direct3D 8's dummy devices came before the host went on";
    EXPECT_GT(nineEarly, held) << "Direct3D 9's early hook came after the hold";
    EXPECT_LT(nineEarly, nineHarvest);
    EXPECT_LT(nineSetState, eightSetState) << "the pass still ends with Direct3D 8's set-state hook";
    EXPECT_GT(s.Find("[present] early CreateDevice hooks in place (d9=ok d8=ok)"), held);

    // The early hook forced the level the card offers on the game's device.
    std::vector<rec::Event> created;
    for (const auto& e : rec::WithTag(s.events, "multisample"))
        if (e.Get("when") == "create") created.push_back(e);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Number(created[0], "asked"), 0u) << "the game asked for none";
    EXPECT_EQ(Number(created[0], "swapchain"), static_cast<unsigned>(level));
    // Made into the class the pass hooked, and captured through it.
    std::vector<rec::Event> device;
    for (const auto& e : rec::WithTag(s.events, "d3d"))
        if (e.Has("api") && e.Num("api") == 9) device.push_back(e);
    ASSERT_EQ(device.size(), 1u);
    const auto captured = s.Starting("[gfx] d3d9 GAME DEVICE captured via vtable dev=" + Hex8(Number(device[0], "device")));
    EXPECT_EQ(captured.size(), 1u);

    // The hold's trace line: Direct3D 8's steps in it, Direct3D 9's in the line after it, and
    // no more time than the host itself was kept in its call.
    const TraceLine trace = HoldTrace(s);
    ASSERT_GE(trace.total, 0);
    const auto call = rec::First(s.events, "getversion");
    ASSERT_TRUE(rec::HasFields(call, {"held_ms"}));
    const double heldMs = std::stod(call->Get("held_ms"));
    // A machine whose early installs outlast the hold's 5 s cap lets the host go on at the cap,
    // which the held line says: the host's own record then shows the 5 s, and the installs the
    // line times took longer. Otherwise the line's rows are the host's wait.
    const auto heldLine = s.Starting("[launch] the game was held ");
    ASSERT_EQ(heldLine.size(), 1u);
    if (heldLine[0].find(" (5 s cap reached).") != std::string::npos) {
        EXPECT_GE(heldMs, 5000.0 - 16.0) << heldLine[0];
        EXPECT_GT(trace.total, 5000.0 - 16.0);
    } else {
        EXPECT_LE(trace.total, heldMs + 1.0);
    }
    EXPECT_NE(trace.entries.find("InstallGfxEarlyHooks "), std::string::npos) << trace.entries;
    EXPECT_NE(trace.entries.find("d3d8 interface "), std::string::npos) << trace.entries;
    EXPECT_NE(trace.entries.find("d3d8 dummy devices "), std::string::npos) << trace.entries;
    EXPECT_EQ(trace.entries.find("d3d9"), std::string::npos) << trace.entries;
    const auto after = s.Starting("[launch] start-up trace: the installs after the hold took ");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("FinishGfxSetUp "), std::string::npos) << after[0];
    EXPECT_NE(after[0].find("d3d9 interface "), std::string::npos) << after[0];
    EXPECT_NE(after[0].find("d3d9 dummy devices "), std::string::npos) << after[0];
}

// With the outside launcher in the process its renderer may make a Direct3D 9 device as soon
// as the host goes on: every early hook and dummy device of both APIs is in before, in the
// order the install gives them (Direct3D 9's first).
TEST(GfxSetUpOrder, WithTheOutsideLauncherBothAPIsAreSetUpWithinTheHold)
{
    harness::GameDir dir;
    const Session s = Play(With::Launcher, "--render d3d8 --frames 4", dir);
    const long held = s.Find(kHeldPrefix);
    ASSERT_GE(held, 0) << "no held line";
    const long nineEarly = s.Find("[gfx] d3d9 CreateDevice(early) code hook installed at d3d9.dll+");
    const long eightEarly = s.Find("[gfx] d3d8 CreateDevice(early) ");
    const long nineHarvest = s.Find("[gfx] d3d9 hooked swvp vtable d3d9.dll+");
    const long eightHarvest = s.Find("[gfx] d3d8 hooked swvp vtable d3d8.dll+");
    for (long at : {nineEarly, eightEarly, nineHarvest, eightHarvest}) {
        ASSERT_GE(at, 0);
        EXPECT_LT(at, held);
    }
    EXPECT_LT(nineEarly, eightEarly);
    EXPECT_LT(nineHarvest, eightHarvest);
    EXPECT_LT(s.Find("[present] early CreateDevice hooks in place (d9=ok d8=ok)"), held);
    const TraceLine trace = HoldTrace(s);
    EXPECT_NE(trace.entries.find("d3d9 interface "), std::string::npos) << trace.entries;
    EXPECT_NE(trace.entries.find("d3d9 dummy devices "), std::string::npos) << trace.entries;
    const auto after = s.Starting("[launch] start-up trace: the installs after the hold took ");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].find("d3d9"), std::string::npos) << after[0];
}

// Each API's throw-away interface is made once: the early hooks' serves the dummy devices too.
// The layer notes every interface made: Direct3D 9's and 9Ex's once, by us, and Direct3D 8's
// twice, once by us and once by the host for its own device; the dummy devices still harvest
// both APIs' classes, and the game's device is captured through the class they hooked.
TEST(GfxSetUpOrder, EachThrowAwayInterfaceIsMadeOnceForTheEarlyHooksAndTheDummyDevices)
{
    harness::GameDir dir;
    const Session s = Play(With::Layer, "--render d3d8 --frames 4", dir);
    const auto host = rec::First(s.events, "host_thread");
    ASSERT_TRUE(rec::HasFields(host, {"main"}));
    unsigned ours9 = 0, ours9Ex = 0, ours8 = 0, host8 = 0, other = 0;
    for (const auto& e : rec::WithTag(rec::Parse(dir.Read("d3dlayer_creates.txt")), "create")) {
        SCOPED_TRACE(e.line);
        EXPECT_EQ(e.Get("ok"), "1");
        const bool byHost = e.Num("tid") == host->Num("main");
        const std::string name = e.Get("name");
        if (name == "Direct3DCreate8") (byHost ? host8 : ours8)++;
        else if (name == "Direct3DCreate9" && !byHost) ours9++;
        else if (name == "Direct3DCreate9Ex" && !byHost) ours9Ex++;
        else other++;
    }
    EXPECT_EQ(ours9, 1u);
    EXPECT_EQ(ours9Ex, 1u);
    EXPECT_EQ(ours8, 1u);
    EXPECT_EQ(host8, 1u);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(s.Starting("[gfx] d3d9 hooked swvp vtable d3d9.dll+").size(), 1u);
    EXPECT_EQ(s.Starting("[gfx] d3d8 hooked swvp vtable d3d8.dll+").size(), 1u);
    for (const auto& l : s.log) EXPECT_EQ(l.find("dummy failed"), std::string::npos) << l;
    std::vector<rec::Event> device;
    for (const auto& e : rec::WithTag(s.events, "d3d"))
        if (e.Has("api") && e.Num("api") == 8) device.push_back(e);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(s.Starting("[gfx] d3d8 GAME DEVICE captured via vtable dev=" + Hex8(Number(device[0], "device"))).size(), 1u);
}

}  // namespace
