// The cut-out switch live, in-process: this binary carries the host's layout, so host code's
// tShaderLoader::LoadObject stands at 0x5719E0 in its own image and the hook goes in for real.
// The test is the host's loader (the object LoadObject answers is the one it is handed) and
// the menu (the setter, called from a thread of its own as the service thread calls it).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "render/fixes/seamfix.h"
#include "standin/host/shader_objects.h"
#include "win_harness.h"

extern "C" void* standin_fixes_calls[8];
extern "C" uint8_t host_tShaderLoader_LoadObject[];

namespace {

using shaders::PddiShader;
using shaders::ShaderObject;

struct SetCall {
    PddiShader* pddi;
    std::string what;  // "CODE=VALUE"
    DWORD thread;
};
std::vector<SetCall> g_sets;

void OnSet(PddiShader* pddi, uint32_t code, int32_t value, float, bool isFloat)
{
    char text[5];
    memcpy(text, &code, 4);
    text[4] = 0;
    g_sets.push_back({pddi, std::string(text) + "=" + (isFloat ? "f" : std::to_string(value)), GetCurrentThreadId()});
}

std::vector<std::string> SetsOn(const PddiShader* pddi)
{
    std::vector<std::string> out;
    for (const auto& s : g_sets)
        if (s.pddi == pddi) out.push_back(s.what);
    return out;
}

extern "C" uint32_t __cdecl LoaderAnswers(void*, uint32_t object, uint32_t)
{
    return object;
}

// The host loads a shader: this-call on its loader, the object handed through.
uint32_t HostLoad(ShaderObject* object)
{
    static uint8_t loader[16];
    using LoadFn = uint32_t(__thiscall*)(void*, uint32_t, uint32_t);
    return reinterpret_cast<LoadFn>(host_tShaderLoader_LoadObject)(loader, reinterpret_cast<uint32_t>(object), 0);
}

DWORD WINAPI MenuThread(LPVOID on)
{
    SetSeamFixCutoutEnabled(*static_cast<bool*>(on));
    return 0;
}

// The menu's setter, from a thread of its own.
void MenuSetsCutout(bool on)
{
    HANDLE t = CreateThread(nullptr, 0, MenuThread, &on, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
}

// The three counts of the exit report as they stand.
std::vector<long> Counts()
{
    hostmem::LogCapture log;
    ReportSeamFix();
    for (const auto& l : log.Lines()) {
        long loaded, seam, conformed;
        if (sscanf(l.c_str(), "[seamfix] %ld shader(s) loaded, %ld seam-adjusted, %ld conformed.", &loaded, &seam,
                   &conformed) == 3)
            return {loaded, seam, conformed};
    }
    ADD_FAILURE() << "no report";
    return {};
}

class SeamFixLive : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool installed = [] {
            char path[MAX_PATH];
            BuildDllPath(path, sizeof path, "veltra.ini");
            // The backdrop fix alone puts the hook in; the cut-out switch is off at load.
            harness::WriteFile(path, "[gfx]\nbackdrop_seam_fix=1\ncutout_conform_fix=0\n");
            WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
            LoadSettings();
            hostmem::LogCapture log;
            InstallSeamFix();
            for (const auto& l : log.Lines())
                if (l.rfind("[seamfix] backdrop seam fix ON", 0) == 0) return true;
            return false;
        }();
        ASSERT_TRUE(installed);
        standin_fixes_calls[0] = reinterpret_cast<void*>(&LoaderAnswers);
        shaders::SetPddiObserver(OnSet);
        // whatever an earlier test in this process left
        SetSeamFixCutoutEnabled(false);
        TickSeamFix();
        g_sets.clear();
    }
};

struct Loaded {
    ShaderObject shader;
    PddiShader pddi;
    void Make(const char* material, const shaders::Authored& a = {}) { shaders::MakeShader(&shader, &pddi, material, a); }
};

TEST_F(SeamFixLive, OffAtLoadTheMenuConformsOnTheNextFrameAndOffPutsTheAuthoredBytesBack)
{
    Loaded oak, fence, road;
    oak.Make("OakL_m");
    fence.Make("fence_white_m");
    ASSERT_EQ(HostLoad(&oak.shader), reinterpret_cast<uint32_t>(&oak.shader));
    ASSERT_EQ(HostLoad(&fence.shader), reinterpret_cast<uint32_t>(&fence.shader));
    // measured and put back as authored
    EXPECT_EQ(SetsOn(&oak.pddi), (std::vector<std::string>{"BLMD=0", "BLMD=1", "ATST=1", "ATST=0"}));
    EXPECT_EQ(SetsOn(&fence.pddi), (std::vector<std::string>{"ACTH=f", "ATST=1", "ATST=0"})) << "a backdrop material too";
    EXPECT_EQ(oak.pddi.blendMode, 1);
    EXPECT_EQ(oak.pddi.alphaTest, 0);
    EXPECT_EQ(fence.pddi.alphaTest, 0);

    g_sets.clear();
    MenuSetsCutout(true);
    EXPECT_TRUE(IsSeamFixCutoutEnabled());
    EXPECT_TRUE(g_sets.empty()) << "the menu's thread touched a shader while the host draws";
    EXPECT_EQ(oak.pddi.blendMode, 1);
    {
        hostmem::LogCapture log;
        TickSeamFix();
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   "[seamfix] cutout fix switched ON live: 3 loaded shader(s) rewritten, 0 stale entries "
                                   "dropped."}));
    }
    EXPECT_EQ(oak.pddi.blendMode, 0);
    EXPECT_EQ(oak.pddi.alphaTest, 1);
    EXPECT_EQ(fence.pddi.alphaTest, 1);
    for (const auto& s : g_sets) EXPECT_EQ(s.thread, GetCurrentThreadId()) << s.what;
    {
        hostmem::LogCapture log;
        TickSeamFix();
        EXPECT_TRUE(log.Lines().empty()) << "one walk per change";
    }

    // The oak is unloaded and its memory holds another material now; the fence loads again.
    road.Make("road_m");
    oak.Make("road_m");
    ASSERT_EQ(HostLoad(&fence.shader), reinterpret_cast<uint32_t>(&fence.shader));
    g_sets.clear();
    MenuSetsCutout(false);
    EXPECT_TRUE(g_sets.empty());
    {
        hostmem::LogCapture log;
        TickSeamFix();
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   "[seamfix] cutout fix switched OFF live: 1 loaded shader(s) rewritten, 2 stale "
                                   "entries dropped."}));
    }
    EXPECT_EQ(fence.pddi.alphaTest, 0) << "as authored";
    EXPECT_TRUE(SetsOn(&oak.pddi).empty()) << "another material's shader was written";
    // on and off again before a frame: nothing to do
    MenuSetsCutout(true);
    MenuSetsCutout(false);
    g_sets.clear();
    {
        hostmem::LogCapture log;
        TickSeamFix();
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_TRUE(g_sets.empty());
}

TEST_F(SeamFixLive, TheBackdropSwitchChangesNothingAlreadyLoaded)
{
    Loaded tree;
    tree.Make("treeline_pine_m");
    SetSeamFixBackdropEnabled(false);
    HostLoad(&tree.shader);
    EXPECT_FLOAT_EQ(tree.pddi.alphaRef, 0.5f);
    SetSeamFixBackdropEnabled(true);
    TickSeamFix();
    EXPECT_FLOAT_EQ(tree.pddi.alphaRef, 0.5f);
    HostLoad(&tree.shader);
    EXPECT_FLOAT_EQ(tree.pddi.alphaRef, 0.7f) << "the next load";
}

// A pddiShader whose memory cannot be read once its blend mode is set: measured unread.
void __thiscall SetThenLose(PddiShader* self, uint32_t code, int32_t value)
{
    g_sets.push_back({self, "call", GetCurrentThreadId()});
    reinterpret_cast<void(__thiscall*)(PddiShader*, uint32_t, int32_t)>(shaders::PddiTable()[6])(self, code, value);
    DWORD old;
    VirtualProtect(self, sizeof *self, PAGE_NOACCESS, &old);
}

TEST_F(SeamFixLive, AShaderThatCannotBeMeasuredAfterItsSetIsNeitherCountedNorRemembered)
{
    MenuSetsCutout(true);
    TickSeamFix();
    auto* pddi = static_cast<PddiShader*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pddi, nullptr);
    void* table[10];
    memcpy(table, shaders::PddiTable(), sizeof table);
    table[6] = reinterpret_cast<void*>(SetThenLose);
    ShaderObject shader;
    shaders::MakeShader(&shader, pddi, "OakL_m", {});
    pddi->vtable = table;
    const std::vector<long> before = Counts();
    g_sets.clear();
    HostLoad(&shader);
    EXPECT_EQ(SetsOn(pddi), (std::vector<std::string>{"call", "BLMD=0"})) << "no alpha test for a shader not measured";
    const std::vector<long> after = Counts();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0] + 1);
    EXPECT_EQ(after[2], before[2]) << "counted as conformed";
    DWORD old;
    VirtualProtect(pddi, sizeof *pddi, PAGE_READWRITE, &old);
    g_sets.clear();
    MenuSetsCutout(false);
    TickSeamFix();
    EXPECT_TRUE(SetsOn(pddi).empty()) << "remembered";
    VirtualFree(pddi, 0, MEM_RELEASE);
}

TEST_F(SeamFixLive, TheShaderAfterAFullListKeepsItsLoadValueAndDoesNotFollowTheMenu)
{
    MenuSetsCutout(true);
    TickSeamFix();
    // Fences each from a file of its own: one entry each.
    std::vector<Loaded> fences(2049);
    for (auto& f : fences) {
        f.Make("fence_white_m");
        HostLoad(&f.shader);
        ASSERT_EQ(f.pddi.alphaTest, 1);
    }
    hostmem::LogCapture log;
    MenuSetsCutout(false);
    TickSeamFix();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    int rewritten = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(), "[seamfix] cutout fix switched OFF live: %d", &rewritten), 1) << lines[0];
    EXPECT_EQ(rewritten, 2048);
    EXPECT_EQ(fences[2047].pddi.alphaTest, 0);
    EXPECT_EQ(fences[2048].pddi.alphaTest, 1) << "not remembered: keeps the load's value";
}

}  // namespace
