// The glass sort fix in-process, on the host's SetRank at its fixed address in this binary's
// image: the stand-in's caller checks that the stack and the registers it keeps come back; the
// ranks come from the host's own rule (depth + bias) or are the front rank, as the lists and the
// church's box say; the switch, the setting, a mismatched site and the rank trace.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "sim/glass_sort.h"

extern "C" uint32_t host_vt_StaticEntityDSG[];
extern "C" uint32_t host_vt_DynaPhysDSG[];
extern "C" uint32_t host_vt_JointEffector[];
extern "C" int standin_CallSetRank(void* object, uint32_t depth, uint32_t bias);

namespace {

constexpr uintptr_t kSetRank = 0x4A00D0;
constexpr uint32_t kFront = 0xFF7FC99E;

struct Drawable {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t name;  // +8
    uint32_t unused1;
    float rank;     // +20
    uint8_t unused2[16];
    float position[3];  // +40
    uint8_t unused3[20];
};
static_assert(offsetof(Drawable, name) == 8 && offsetof(Drawable, rank) == 20 && offsetof(Drawable, position) == 40);

// The host's name hash, from its rule: h = h * 65599, then XOR the byte.
uint64_t Hash(const char* text)
{
    uint64_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = h * 65599u ^ *p;
    return h;
}

uint32_t Bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

Drawable Make(const char* name, float x, float z, uint32_t* vtable = host_vt_StaticEntityDSG)
{
    Drawable d{};
    d.vtable = reinterpret_cast<uint32_t>(vtable);
    d.name = Hash(name);
    d.position[0] = x, d.position[1] = 3, d.position[2] = z;
    return d;
}

// SetRank called as the host calls it; the rank bits it left.
uint32_t Rank(Drawable& d, float depth)
{
    d.rank = 0;
    EXPECT_EQ(standin_CallSetRank(&d, Bits(depth), Bits(0.5f)), 1) << "stack and kept registers";
    return Bits(d.rank);
}

struct Case {
    const char* name;
    float x, z;
    bool front;
} const kCases[] = {
    {"l1_bozwelglass_1", 30, 40, true},
    {"l1_bozwelglass_Shape", -2000, 5000, true},       // a pane anywhere
    {"l4_bozwelglass_3", 200, -600, true},
    {"common_gens24Shape_013", 200, -600, true},       // in the church
    {"common_gens24Shape_013", 200, -500, false},      // outside it
    {"common_gens20Shape_005", 170, -600, false},      // on its edge
    {"common_gens35Shape_012", 224.5f, -634.5f, true},
    {"common_gens24Shape_004", 30, 40, false},
    {"l1_bozwelglass_6", 200, -600, false},            // not listed
    {"common_gens24Shape_014", 200, -600, false},
};

const char kInstalledOn[] =
    "glass translucent-sort fix: enabled (SetRank=ok), 10 exact L1/L4 Bozwel pane UIDs + 4 church stained-glass UIDs "
    "(position-gated to the church)";

void ExpectRanks(bool fixOn, const char* what)
{
    SCOPED_TRACE(what);
    float depth = 10;
    for (const Case& c : kCases) {
        Drawable d = Make(c.name, c.x, c.z);
        depth += 1;
        const uint32_t host = Bits(depth + 0.5f);
        EXPECT_EQ(Rank(d, depth), fixOn && c.front ? kFront : host) << c.name << " at " << c.x << ", " << c.z;
    }
}

TEST(GlassSortHost, ListedGlassGoesToTheFrontAndTheSwitchLeavesTheHostsRanks)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallGlassSort());
    const auto lines = log.Peek();
    EXPECT_EQ(hostmem::CountStarting(lines, kInstalledOn), 1u);
    EXPECT_TRUE(IsGlassSortFixActive());
    ExpectRanks(true, "on");
    SetGlassSortFixActive(false);
    EXPECT_FALSE(IsGlassSortFixActive());
    ExpectRanks(false, "switched off");
    SetGlassSortFixActive(true);
    ExpectRanks(true, "on again");
    log.Lines();
}

TEST(GlassSortHost, TheSettingOffInstallsTheHookWithTheFixOff)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gfx]\nglass_sort_fix=0\n");
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallGlassSort());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(),
                                     "glass translucent-sort fix: disabled (SetRank=ok), 10 exact L1/L4 Bozwel pane UIDs"),
              1u);
    EXPECT_FALSE(IsGlassSortFixActive());
    ExpectRanks(false, "off by the setting");
    SetGlassSortFixActive(true);
    ExpectRanks(true, "on from the menu");
}

TEST(GlassSortHost, AMismatchedSiteLeavesTheHostAndTheSetterInert)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    const uint8_t other[] = {0x83, 0xEC, 0x20};  // another build's frame size
    uint8_t shipped[3];
    memcpy(shipped, reinterpret_cast<const void*>(kSetRank), 3);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(kSetRank), 3, PAGE_EXECUTE_READWRITE, &old));
    memcpy(reinterpret_cast<void*>(kSetRank), other, 3);
    hostmem::LogCapture log;
    EXPECT_FALSE(InstallGlassSort());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "glass translucent-sort fix: enabled (SetRank=FAIL), 10 exact"), 1u);
    EXPECT_EQ(memcmp(reinterpret_cast<const void*>(kSetRank), other, 3), 0) << "the host's bytes left";
    memcpy(reinterpret_cast<void*>(kSetRank), shipped, 3);
    VirtualProtect(reinterpret_cast<void*>(kSetRank), 3, old, &old);
    EXPECT_FALSE(IsGlassSortFixActive());
    SetGlassSortFixActive(true);
    EXPECT_FALSE(IsGlassSortFixActive()) << "the setter has no effect without the hook";
    ExpectRanks(false, "hook out");
}

TEST(GlassSortHost, TheRankTraceNamesTheClassesAndWaitsTwoSeconds)
{
    hostmem::LoadIni("[debug]\nlog=1\nzwrite_trace=1\n");
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallGlassSort());
    // A method table outside the host's image, with type information that would name a class.
    static const char kName[] = ".?AVOutsider@@";
    static uint32_t descriptor[2 + sizeof kName / 4 + 1];
    memcpy(&descriptor[2], kName, sizeof kName);
    static uint32_t locator[5] = {0, 0, 0, reinterpret_cast<uint32_t>(descriptor), 0};
    uint32_t* table = static_cast<uint32_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(table, nullptr);
    table[0] = reinterpret_cast<uint32_t>(locator);
    const uint32_t outside = reinterpret_cast<uint32_t>(&table[1]);
    ASSERT_TRUE(outside < 0x400000 || outside > 0x7FFFFF);
    std::vector<Drawable> ds;
    for (int i = 0; i < 16; ++i) {
        uint32_t* vt = i % 4 == 0 ? host_vt_StaticEntityDSG
                       : i % 4 == 1 ? host_vt_DynaPhysDSG
                       : i % 4 == 2 ? host_vt_JointEffector  // no type information
                                    : reinterpret_cast<uint32_t*>(outside);
        ds.push_back(Make(i == 0 ? "l1_bozwelglass_1" : "plain", 1, 1, vt));
    }
    const DWORD began = GetTickCount();
    for (int i = 0; i < 16; ++i) Rank(ds[i], static_cast<float>(i));
    auto lines = log.Peek();
    std::vector<std::string> traced;
    for (const auto& l : lines)
        if (l.rfind("[ranktrace] ", 0) == 0) traced.push_back(l);
    ASSERT_EQ(traced.size(), 1u) << "sixteen entries, one line";
    std::string want = "[ranktrace] cam(0.0,0.0,0.0) ";
    const char* names[] = {"StaticEntityDSG", "DynaPhysDSG", "?", "?"};
    for (int i = 0; i < 16; ++i) {
        char e[64];
        // the host's rank: the trace sees the rank before the override
        snprintf(e, sizeof e, "%s%08X/%s:%.1f", i ? "  " : "", reinterpret_cast<uint32_t>(&ds[i]), names[i % 4], i + 0.5);
        want += e;
    }
    EXPECT_EQ(traced[0], want);
    EXPECT_EQ(Bits(ds[0].rank), kFront) << "the override after the trace";
    // More calls: a new batch only two seconds after the line.
    for (int round = 0; round < 8; ++round)
        for (int i = 0; i < 16; ++i) Rank(ds[i], 1);
    const DWORD elapsed = GetTickCount() - began;
    size_t n = 0;
    for (const auto& l : log.Lines()) n += l.rfind("[ranktrace] ", 0) == 0;
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 1u + elapsed / 2000) << "lines at most every 2 s (" << elapsed << " ms)";
    VirtualFree(table, 0, MEM_RELEASE);
}

TEST(GlassSortHost, APositionThatCannotBeReadSkipsTheChurchOverride)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    ASSERT_TRUE(InstallGlassSort());
    // Objects whose first 24 bytes (the method table, the name, the rank) end a page and whose
    // position lies on the next one, which faults.
    uint8_t* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old));
    struct Edge {
        const char* name;
        uint32_t rank;
    } const kEdges[] = {
        {"common_gens24Shape_013", Bits(7.5f)},  // the church's: its position is needed, and faults
        {"l1_bozwelglass_2", kFront},            // a pane: no position read
    };
    for (const Edge& e : kEdges) {
        Drawable* d = reinterpret_cast<Drawable*>(pages + 4096 - 24);
        memset(d, 0, 24);
        d->vtable = reinterpret_cast<uint32_t>(host_vt_StaticEntityDSG);
        d->name = Hash(e.name);
        EXPECT_EQ(standin_CallSetRank(d, Bits(7.0f), Bits(0.5f)), 1);
        EXPECT_EQ(Bits(d->rank), e.rank) << e.name;
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
