// The billboard depth fix's menu switch in-process: this binary carries the host's layout, so
// host code's tBillboardQuadGroup::Display stands at 0x58E610 and the hook goes in for real;
// the test draws groups of its own through it.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "render/fixes/billboardz.h"
#include "win_harness.h"

extern "C" uint8_t host_tBillboardQuadGroup_Display[];

namespace {

struct Shader {
    uint32_t vtable, unused;
    uint64_t key;
};

struct Group {
    uint32_t vtable, unused0;
    uint64_t key;
    Shader* shader;
    uint8_t unused1[0xB5 - 0x14];
    uint8_t zWrite;
    uint8_t unused2[2];
};
static_assert(sizeof(Group) == 0xB8);

void Draw(Group* g)
{
    using DisplayFn = void(__thiscall*)(Group*);
    reinterpret_cast<DisplayFn>(host_tBillboardQuadGroup_Display)(g);
}

TEST(BillboardZLive, OffStopsFurtherCorrectionsAndPutsNoneBack)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, "[gfx]\nbillboard_depth_fix=1\n"));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
    {
        hostmem::LogCapture log;
        InstallBillboardZ();
        const auto lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back().rfind("[billboardz] tree-billboard depth-write fix ON", 0), 0u) << lines.back();
    }
    Shader tree{0, 0, NameHash64("l1_treebig_billboard_m")};
    Group a{}, b{};
    a.shader = b.shader = &tree;
    Draw(&a);
    EXPECT_EQ(a.zWrite, 1);
    EXPECT_TRUE(IsBillboardZEnabled());
    SetBillboardZEnabled(false);
    EXPECT_FALSE(IsBillboardZEnabled());
    Draw(&b);
    Draw(&a);
    EXPECT_EQ(b.zWrite, 0) << "corrected while off";
    EXPECT_EQ(a.zWrite, 1) << "put back";
    SetBillboardZEnabled(true);
    Draw(&b);
    EXPECT_EQ(b.zWrite, 1);
}

}  // namespace
