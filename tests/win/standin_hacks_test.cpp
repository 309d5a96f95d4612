// The stand-in outside launcher in the stand-in game, without our DLL: what its hook library
// does behind each option, from its own record and the host's. The launcher's library is what
// later features watch and redirect, so these are the calls they will see.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "record.h"
#include "win_harness.h"

namespace {

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> host, hacks;
};

struct Launcher {
    const char* library = "Hacks.dll";  // the file of the build folder copied in as Hacks.dll
    bool waspHack = false;
    bool driverModule = false;
};

Session Play(const std::string& args, const Launcher& launcher = {})
{
    harness::GameDir dir(harness::GameDir::Files{.proxy = false, .videoLibrary = false});
    EXPECT_TRUE(dir.CopyIn(launcher.library, outside::kHacksModule));
    if (launcher.waspHack) {
        EXPECT_TRUE(dir.CopyIn(std::string(outside::kRestoreWaspDestroyDialog) + ".dll"));
    }
    if (launcher.driverModule) {
        EXPECT_TRUE(dir.CopyIn(outside::kHostDriverModule));
    }
    Session s;
    s.run = dir.RunHost(args);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.host = rec::Parse(dir.HostRecord());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    return s;
}

std::vector<int> Frames(const std::vector<rec::Event>& events)
{
    std::vector<int> out;
    for (const auto& e : events) out.push_back(static_cast<int>(e.Num("frame")));
    return out;
}

// The library's build stamp and image size, in its own record and as the file says.
TEST(StandinHacks, RecordsItsBuildStampAndSize)
{
    for (const char* library : {"Hacks.dll", "Hacks_nowpm.dll"}) {
        SCOPED_TRACE(library);
        const Session s = Play("--no-window --frames 1", {.library = library});
        const auto loaded = rec::First(s.hacks, "loaded");
        ASSERT_TRUE(loaded);
        const auto launcher = rec::First(s.host, "launcher");
        ASSERT_TRUE(launcher);
        EXPECT_EQ(loaded->Num("module"), launcher->Num("module"));
        EXPECT_NE(loaded->Num("size"), 0u);
        // The build this system was measured against carries that launcher build's stamp.
        EXPECT_EQ(loaded->Num("stamp") == 0x69D15F0Bu, std::string(library) == "Hacks.dll") << loaded->line;
    }
}

TEST(StandinHacks, LooksUpTheHostsDriverModuleEveryFrameOnlyWhenAsked)
{
    const Session s = Play("--no-window --frames 5 --hacks-lookup --driver-module", {.driverModule = true});
    const auto driver = rec::First(s.host, "driver");
    ASSERT_TRUE(driver);
    ASSERT_NE(driver->Num("module"), 0u);
    const auto lookups = rec::WithTag(s.hacks, "lookup");
    EXPECT_EQ(Frames(lookups), (std::vector<int>{1, 2, 3, 4, 5}));
    for (const auto& l : lookups) {
        EXPECT_EQ(l.Get("name"), outside::kHostDriverModule);
        EXPECT_EQ(l.Num("module"), driver->Num("module")) << l.line;
    }

    const Session noDriver = Play("--no-window --frames 2 --hacks-lookup");
    EXPECT_FALSE(rec::First(noDriver.host, "driver"));
    const auto missing = rec::WithTag(noDriver.hacks, "lookup");
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].Num("module"), 0u) << "a module that is not loaded is not found";

    EXPECT_TRUE(rec::WithTag(Play("--no-window --frames 2 --driver-module", {.driverModule = true}).hacks, "lookup").empty());
}

TEST(StandinHacks, ALateLauncherAttachesAtItsFrame)
{
    const Session s = Play("--no-window --frames 5 --hacks-at 3 --hacks-lookup");
    int frame = 0;
    int loadedAt = -1;
    for (const auto& e : s.host) {
        if (e.tag == "frame") frame = static_cast<int>(e.Num("n"));
        if (e.tag == "launcher") loadedAt = frame;
    }
    EXPECT_EQ(loadedAt, 3);
    EXPECT_EQ(Frames(rec::WithTag(s.hacks, "lookup")), (std::vector<int>{3, 4, 5}));
}

// Both builds change host code through VirtualProtect and FlushInstructionCache; the measured
// build writes the bytes with WriteProcessMemory, the other copies them. The host's own record of
// its code shows that the write landed.
TEST(StandinHacks, WritesHostCodeThroughItsImports)
{
    const struct {
        const char* library;
        const char* via;
    } builds[] = {{"Hacks.dll", "WriteProcessMemory"}, {"Hacks_nowpm.dll", "copy"}};
    for (const auto& b : builds) {
        SCOPED_TRACE(b.library);
        // One byte of the WorldScene constructor's far-plane store: 200.0 (0x43480000) becomes
        // 366.0 (0x43B70000).
        const Session s = Play("--no-window --frames 1 --level-at 1 --hacks-poke 49B4F5", {.library = b.library});
        const auto write = rec::First(s.hacks, "write");
        ASSERT_TRUE(write);
        EXPECT_EQ(write->Get("addr"), "0049B4F5");
        EXPECT_EQ(write->Num("n"), 1u);
        EXPECT_EQ(write->Get("via"), b.via);
        EXPECT_EQ(write->Get("ok"), "1");
        const auto poke = rec::First(s.hacks, "poke");
        ASSERT_TRUE(poke);
        EXPECT_EQ(poke->Get("old"), "48");
        EXPECT_EQ(poke->Get("new"), "B7");
        const auto sites = rec::WithTag(s.host, "level_sites");
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[0].Get("ctor_site"), "C7466C00004843");
        EXPECT_EQ(sites[1].Get("ctor_site"), "C7466C0000B743");
        const auto scene = rec::First(s.host, "worldscene");
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->Get("draw_dist"), "366.0") << "the host ran the rewritten constructor";
    }
}

// The Lens Flare hack: a new occlusion query per flare in every Direct3D 9 scene, asked with
// flushing GetData until the answer is there. Each flare is an 8 x 8 quad in front of the
// scene, so 64 pixels pass.
TEST(StandinHacks, EachFlareWaitsForItsOcclusionQueryInTheDirect3D9Scene)
{
    const Session s = Play("--render d3d9 --frames 3 --hacks-flares 2");
    const auto flares = rec::WithTag(s.hacks, "flare");
    ASSERT_EQ(flares.size(), 6u);
    std::vector<std::string> queries;
    for (size_t i = 0; i < flares.size(); ++i) {
        const auto& f = flares[i];
        SCOPED_TRACE(f.line);
        EXPECT_EQ(f.Num("frame"), i / 2 + 1);
        EXPECT_EQ(f.Num("n"), i % 2);
        EXPECT_EQ(f.Num("hr"), 0u) << "answered";
        EXPECT_EQ(f.Num("pixels"), 64u);
        EXPECT_GE(f.Num("calls"), 1u);
        queries.push_back(f.Get("query"));
    }
    // The scene still ends and presents as before.
    for (const auto& scene : rec::WithTag(s.host, "scene")) EXPECT_EQ(scene.Num("end"), 0u) << scene.line;

    EXPECT_TRUE(rec::WithTag(Play("--render d3d9 --frames 2").hacks, "flare").empty()) << "not asked for";
    EXPECT_TRUE(rec::WithTag(Play("--render d3d8 --frames 2 --hacks-flares 2").hacks, "flare").empty())
        << "the launcher's renderer is Direct3D 9";
}

TEST(StandinHacks, LoadsItsWaspDialogHackAsAModuleOfThatName)
{
    const Session s = Play("--no-window --frames 1 --hacks-wasp-dialog", {.waspHack = true});
    const auto wasp = rec::First(s.hacks, "wasp");
    ASSERT_TRUE(wasp);
    EXPECT_EQ(wasp->Get("name"), std::string(outside::kRestoreWaspDestroyDialog) + ".dll");
    EXPECT_NE(wasp->Num("module"), 0u);
    EXPECT_EQ(wasp->Num("error"), 0u);
    EXPECT_FALSE(rec::First(Play("--no-window --frames 1", {.waspHack = true}).hacks, "wasp"));
}

}  // namespace
