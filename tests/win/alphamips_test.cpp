// The alpha mip chains, their draw-time check and the car glass opacity in this process, on a
// texture class and a device class of our own laid out as Direct3D 9's: the class keeps each
// level's texels where the test can read them, can fail a level's lock, answer a lock without
// pixels or with memory that faults, and notes every call with the thread it came on; the
// device answers the alpha-test state the test sets. The levels a build writes are compared
// with the tests' own reading of the rules (alphamip_reference.h), byte for byte.
//
// Each test runs in a process of its own (the test binary's isolated copy): the features keep
// the texture class they armed on, and their counters, for the life of the process, as in the
// game.
#include <windows.h>

#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alphamip_reference.h"
#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "render/effects/alphamips.h"
#include "render/device/d3d_abi.h"
#include "render/effects/filtering.h"
#include "render/effects/glass_opacity.h"
#include "win_harness.h"

namespace {

using alphamipref::Pattern;

using hostmem::LoadIni;

using hostmem::CountStarting;

// ---- a texture class of our own

constexpr uint8_t kUnwritten = 0xCD;  // what a level holds before anything writes it

struct Call {
    const void* texture;
    const char* method;
    UINT level;
    DWORD flags;
    DWORD thread;
};
std::mutex g_callsLock;
std::vector<Call> g_calls;

struct FakeTexture {
    void** vtable;
    uint32_t format, width, height, levels;
    uint32_t pool = 1;  // managed
    DWORD usage = 0;
    std::vector<std::vector<uint8_t>> bits;  // each level's rows, `pitch` bytes apart
    std::vector<size_t> pitch;
    long refs = 1;
    int failLockAt = -1;             // a lock of this level fails
    bool noPixels = false;           // level 0's locks succeed without pixels
    uintptr_t level0At = 0;          // level 0's locks answer this memory instead
    std::vector<uint8_t>* level0In = nullptr;  // or these bytes (a lock of other memory)

    FakeTexture(void** table, uint32_t f, uint32_t w, uint32_t h, uint32_t n)
        : vtable(table), format(f), width(w), height(h), levels(n)
    {
        for (uint32_t l = 0; l < n; ++l) {
            const size_t p = Side(w, l) * Bpp() + 8;  // rows padded, as drivers do
            pitch.push_back(p);
            bits.emplace_back(p * Side(h, l), kUnwritten);
        }
    }
    static uint32_t Side(uint32_t side, uint32_t level)
    {
        for (uint32_t i = 0; i < level; ++i) side = alphamipref::Half(side);
        return side;
    }
    size_t Bpp() const { return format == 21 ? 4 : 2; }
    d3d::Object* Object() { return reinterpret_cast<d3d::Object*>(this); }
    // A level's texels, packed.
    std::vector<uint8_t> Level(uint32_t l) const
    {
        const size_t row = Side(width, l) * Bpp();
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < Side(height, l); ++y)
            out.insert(out.end(), bits[l].begin() + y * pitch[l], bits[l].begin() + y * pitch[l] + row);
        return out;
    }
    void Put(uint32_t l, const std::vector<uint8_t>& packed)
    {
        const size_t row = Side(width, l) * Bpp();
        for (uint32_t y = 0; y < Side(height, l); ++y) memcpy(&bits[l][y * pitch[l]], &packed[y * row], row);
    }
};

void Note(const FakeTexture* t, const char* method, UINT level = 0, DWORD flags = 0)
{
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_calls.push_back({t, method, level, flags, GetCurrentThreadId()});
}

std::vector<Call> CallsOf(const FakeTexture* t, const char* method = nullptr)
{
    std::lock_guard<std::mutex> hold(g_callsLock);
    std::vector<Call> out;
    for (const auto& c : g_calls)
        if (c.texture == t && (!method || !strcmp(c.method, method))) out.push_back(c);
    return out;
}

HRESULT __stdcall TexQueryInterface(FakeTexture*, const void*, void** out)
{
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall TexAddRef(FakeTexture* t)
{
    Note(t, "AddRef");
    return static_cast<ULONG>(InterlockedIncrement(&t->refs));
}
ULONG __stdcall TexRelease(FakeTexture* t)
{
    Note(t, "Release");
    return static_cast<ULONG>(InterlockedDecrement(&t->refs));
}
DWORD __stdcall TexGetLevelCount(FakeTexture* t)
{
    Note(t, "GetLevelCount");
    return t->levels;
}
HRESULT __stdcall TexGetLevelDesc(FakeTexture* t, UINT level, d3d::SurfaceDesc9* desc)
{
    Note(t, "GetLevelDesc", level);
    if (level >= t->levels) return D3DERR_INVALIDCALL;
    *desc = {};
    desc->Format = t->format;
    desc->Type = 1;  // a surface
    desc->Usage = t->usage;
    desc->Pool = t->pool;
    desc->Width = FakeTexture::Side(t->width, level);
    desc->Height = FakeTexture::Side(t->height, level);
    return D3D_OK;
}
HRESULT __stdcall TexLockRect(FakeTexture* t, UINT level, d3d::LockedRect* out, const RECT* rect, DWORD flags)
{
    Note(t, "LockRect", level, flags);
    if (level >= t->levels || static_cast<int>(level) == t->failLockAt) return D3DERR_INVALIDCALL;
    out->Pitch = static_cast<INT>(t->pitch[level]);
    uint8_t* base = t->bits[level].data();
    if (level == 0 && t->noPixels) base = nullptr;
    if (level == 0 && t->level0At) base = reinterpret_cast<uint8_t*>(t->level0At);
    if (level == 0 && t->level0In) base = t->level0In->data();
    if (base && rect) base += rect->top * t->pitch[level] + rect->left * t->Bpp();
    out->pBits = base;
    return D3D_OK;
}
HRESULT __stdcall TexUnlockRect(FakeTexture* t, UINT level)
{
    Note(t, "UnlockRect", level);
    return level < t->levels ? D3D_OK : D3DERR_INVALIDCALL;
}

// IDirect3DTexture9's first 21 slots; the ones no feature calls stay empty.
struct TextureClass {
    void* table[21] = {};
    TextureClass()
    {
        table[0] = reinterpret_cast<void*>(TexQueryInterface);
        table[1] = reinterpret_cast<void*>(TexAddRef);
        table[2] = reinterpret_cast<void*>(TexRelease);
        table[d3d::kGetLevelCount9] = reinterpret_cast<void*>(TexGetLevelCount);
        table[d3d::kGetLevelDesc9] = reinterpret_cast<void*>(TexGetLevelDesc);
        table[d3d::kLockRect9] = reinterpret_cast<void*>(TexLockRect);
        table[d3d::kUnlockRect9] = reinterpret_cast<void*>(TexUnlockRect);
    }
};
TextureClass g_class;

// How the game uploads: lock, write the packed texels, unlock, through the class's slots as
// they are now. Answers the unlock's result (or the lock's when it failed).
HRESULT Upload(FakeTexture& t, const std::vector<uint8_t>* packed, UINT level = 0, DWORD flags = 0,
               const RECT* rect = nullptr)
{
    d3d::LockedRect locked{};
    const HRESULT lock = reinterpret_cast<d3d::LockRectFn>(t.vtable[d3d::kLockRect9])(t.Object(), level, &locked, rect, flags);
    if (FAILED(lock)) return lock;
    if (packed && locked.pBits && !rect) {
        const size_t row = FakeTexture::Side(t.width, level) * t.Bpp();
        for (uint32_t y = 0; y < FakeTexture::Side(t.height, level); ++y)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * static_cast<size_t>(locked.Pitch), &(*packed)[y * row], row);
    }
    return reinterpret_cast<d3d::UnlockRectFn>(t.vtable[d3d::kUnlockRect9])(t.Object(), level);
}

// The features as installed, armed on the class by the first texture made, as the texture hook
// does with every texture it makes.
std::unique_ptr<FakeTexture> g_first;
void InstallAndArm(const std::string& ini)
{
    LoadIni(ini);
    InstallGlassOpacity();
    InstallAlphaMips();
    g_first = std::make_unique<FakeTexture>(g_class.table, 22, 4, 4, 1);
    AlphaMipsArm(g_first->Object());
    GlassOpacityArm(g_first->Object());
}

std::string Summary(long cutout, long boosted, long soft, long blend, long failed, long toBlend, long toCutout)
{
    char line[400];
    snprintf(line, sizeof line,
             "[alphamips] summary: %ld cut-out chain build(s) (%ld needed alpha boosted to keep their coverage), %ld "
             "soft (plain box filter), %ld blend, %ld failed. At draw time %ld blended texture(s) rebuilt from cut-out "
             "to blend, %ld alpha-tested one(s) from soft to cut-out. CPU time building chains: ",
             cutout, boosted, soft, blend, failed, toBlend, toCutout);
    return line;
}

// The build counts the rules give a chain, added to a tally.
struct Tally {
    long cutout = 0, boosted = 0, soft = 0, blend = 0, failed = 0, toBlend = 0, toCutout = 0;
    void Add(const alphamipref::Chain& c)
    {
        (c.kind == alphamipref::kCutout ? cutout : c.kind == alphamipref::kSoft ? soft : blend) += 1;
        boosted += c.boosted;
    }
    std::string Line() const { return Summary(cutout, boosted, soft, blend, failed, toBlend, toCutout); }
};

// Levels 1 and up of a texture equal to a chain of the rules, byte for byte.
void ExpectLevels(const FakeTexture& t, const alphamipref::Chain& want, uint32_t upTo = ~0u)
{
    for (uint32_t l = 1; l < t.levels && l <= upTo; ++l) {
        SCOPED_TRACE("level " + std::to_string(l));
        const auto got = t.Level(l);
        const auto& expected = want.levels[l - 1].bytes;
        ASSERT_EQ(got.size(), expected.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) differ += got[i] != expected[i];
        EXPECT_EQ(differ, 0u) << "bytes unlike the rules";
    }
}

bool Unwritten(const FakeTexture& t, uint32_t level)
{
    for (uint8_t b : t.Level(level))
        if (b != kUnwritten) return false;
    return true;
}

// ---- uploads

struct UploadCase {
    const char* name;
    Pattern pattern;
    uint32_t format, w, h;
};
void PrintTo(const UploadCase& c, std::ostream* os)
{
    *os << c.name;
}
class AlphaMipUpload : public testing::TestWithParam<UploadCase> {};

// The game's upload of level 0 builds the chain before its unlock returns: every level as the
// rules make it from the pixels, in the texture's own format; the kind is the one the pixels
// show, and the exit report counts it. Textures the builder does not take keep their levels:
// one level, a generated chain, a pool other than managed, another format; and none of those is
// counted anywhere.
TEST_P(AlphaMipUpload, BuildsTheRulesChainAtTheUnlockAndLeavesWhatItDoesNotTake)
{
    const UploadCase& c = GetParam();
    hostmem::LogCapture log;
    InstallAndArm("");
    uint32_t levels = 1;
    while (FakeTexture::Side(c.w, levels - 1) > 1 || FakeTexture::Side(c.h, levels - 1) > 1) ++levels;
    FakeTexture t(g_class.table, c.format, c.w, c.h, levels);
    const auto level0 = alphamipref::PatternLevel(c.pattern, c.format, c.w, c.h);
    ASSERT_EQ(Upload(t, &level0), D3D_OK);
    const auto want = alphamipref::Build(c.format, c.w, c.h, levels, level0.data(), c.w * t.Bpp(), -1);
    ExpectLevels(t, want);
    EXPECT_EQ(t.Level(0), level0) << "level 0 is the game's";

    struct Refused {
        const char* why;
        uint32_t format, levels, pool;
        DWORD usage;
    } const refused[] = {
        {"one level", c.format, 1, 1, 0},
        {"a generated chain", c.format, levels, 1, d3d::kUsageAutoGenMipMap},
        {"the default pool", c.format, levels, 0, 0},
        {"system memory", c.format, levels, 2, 0},
        {"X8R8G8B8", 22, levels, 1, 0},
    };
    std::vector<std::unique_ptr<FakeTexture>> others;  // each at an address of its own
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        others.push_back(std::make_unique<FakeTexture>(g_class.table, r.format, c.w, c.h, r.levels));
        FakeTexture& other = *others.back();
        other.pool = r.pool;
        other.usage = r.usage;
        const auto bytes = alphamipref::PatternLevel(c.pattern, r.format == 22 ? 21 : r.format, c.w, c.h);
        ASSERT_EQ(Upload(other, &bytes), D3D_OK);
        for (uint32_t l = 1; l < r.levels; ++l) EXPECT_TRUE(Unwritten(other, l)) << l;
        EXPECT_EQ(CallsOf(&other, "LockRect").size(), 1u) << "only the game's own lock";
    }
    ReportAlphaMips();
    Tally tally;
    tally.Add(want);
    EXPECT_EQ(CountStarting(log.Lines(), tally.Line()), 1u) << tally.Line();
}

INSTANTIATE_TEST_SUITE_P(Cases, AlphaMipUpload,
                         testing::Values(UploadCase{"StrandsA8R8G8B8", Pattern::Strands, 21, 64, 64},
                                         UploadCase{"Strands37x19", Pattern::Strands, 21, 37, 19},
                                         UploadCase{"Strands1x64", Pattern::Strands, 21, 1, 64},
                                         UploadCase{"StrandsA4R4G4B4", Pattern::Strands, 26, 37, 19},
                                         UploadCase{"StrandsA1R5G5B5", Pattern::Strands, 25, 64, 64},
                                         UploadCase{"GradientA8R8G8B8", Pattern::Gradient, 21, 64, 64},
                                         UploadCase{"GradientA4R4G4B4", Pattern::Gradient, 26, 37, 19},
                                         UploadCase{"Opaque", Pattern::Opaque, 21, 32, 32},
                                         UploadCase{"Clear", Pattern::Clear, 26, 32, 32}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- bad input

struct FaultCase {
    const char* name;
    int failLockAt;
    bool noPixels;
    bool faulting;
    uint32_t levelsKept;  // rebuilt before the failure
    bool counted;         // as a build of its kind
};
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}
class AlphaMipFaults : public testing::TestWithParam<FaultCase> {};

// A lock without pixels, a level that cannot be locked, level-0 memory that faults: each is one
// failed build, the levels written before it stay written, the game's unlock answers as the
// device did, and the game goes on.
TEST_P(AlphaMipFaults, AreCountedAndLeaveTheGameUnharmed)
{
    const FaultCase& c = GetParam();
    hostmem::LogCapture log;
    InstallAndArm("");
    FakeTexture t(g_class.table, 21, 64, 64, 7);
    const auto level0 = alphamipref::PatternLevel(Pattern::Strands, 21, 64, 64);
    t.Put(0, level0);
    hostmem::UnreadableRegion unreadable(hostmem::Unreadable::NoAccess);
    t.failLockAt = c.failLockAt;
    t.noPixels = c.noPixels;
    if (c.faulting) t.level0At = unreadable.Address();
    // The game's unlock after its own (plain) lock of level 0, which answered what the fake does.
    EXPECT_EQ(reinterpret_cast<d3d::UnlockRectFn>(t.vtable[d3d::kUnlockRect9])(t.Object(), 0), D3D_OK);
    const auto want = alphamipref::Build(21, 64, 64, 7, level0.data(), 64 * 4, -1);
    ExpectLevels(t, want, c.levelsKept);
    for (uint32_t l = c.levelsKept + 1; l < 7; ++l) EXPECT_TRUE(Unwritten(t, l)) << l;
    // Every lock the build was given, it gave back (the first unlock of level 0 is the game's).
    for (UINT l = 0; l < 7; ++l) {
        size_t locks = 0, unlocks = 0;
        for (const auto& call : CallsOf(&t)) {
            if (call.level != l) continue;
            locks += !strcmp(call.method, "LockRect") && static_cast<int>(l) != c.failLockAt;
            unlocks += !strcmp(call.method, "UnlockRect");
        }
        EXPECT_EQ(locks, unlocks - (l == 0 ? 1 : 0)) << "level " << l;
    }
    // The next texture builds as ever.
    FakeTexture next(g_class.table, 21, 64, 64, 7);
    ASSERT_EQ(Upload(next, &level0), D3D_OK);
    ExpectLevels(next, want);
    ReportAlphaMips();
    Tally tally;
    tally.Add(want);
    if (c.counted) tally.Add(want);
    tally.failed = 1;
    EXPECT_EQ(CountStarting(log.Lines(), tally.Line()), 1u) << tally.Line();
}

INSTANTIATE_TEST_SUITE_P(Cases, AlphaMipFaults,
                         testing::Values(FaultCase{"LockWithoutPixels", -1, true, false, 0, false},
                                         FaultCase{"LevelThreeCannotBeLocked", 3, false, false, 2, true},
                                         FaultCase{"LevelZeroCannotBeLocked", 0, false, false, 0, false},
                                         FaultCase{"FaultingPixels", -1, false, true, 0, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- stand-downs of the texture class

// A texture class whose UnlockRect slot cannot be made writable keeps the device's chains: the
// feature says so once, claims no format, and tries again with each texture made.
TEST(AlphaMipStandDown, AnUnwritableTextureClassKeepsDriverChains)
{
    hostmem::LogCapture log;
    LoadIni("");
    InstallAlphaMips();
    hostmem::ReadOnlyView table;
    struct {
        uintptr_t vtable;
    } texture{table.Address()};
    for (int i = 0; i < 3; ++i) AlphaMipsArm(reinterpret_cast<d3d::Object*>(&texture));
    EXPECT_FALSE(AlphaMipsClaimsFormat(21, 64, 64));
    // A class that can be patched, made afterwards, arms it.
    FakeTexture t(g_class.table, 21, 4, 4, 1);
    AlphaMipsArm(t.Object());
    EXPECT_EQ(g_class.table[d3d::kUnlockRect9], reinterpret_cast<void*>(AlphaMipsUnlockRect));
    EXPECT_TRUE(AlphaMipsClaimsFormat(21, 64, 64));
    ReportAlphaMips();
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[alphamips] could not patch IDirect3DTexture9::UnlockRect - mip chains stay "
                                   "driver-generated."),
              1u);
    EXPECT_EQ(CountStarting(lines, "[alphamips] armed on the IDirect3DTexture9 vtable."), 1u);
}

// What the texture hook leaves to the builder: the three alpha formats, once armed, with the
// switch on, in sides the builder takes (a claimed texture it then refused would keep blank
// smaller levels).
TEST(AlphaMipStandDown, OnlyWhatTheBuilderTakesIsClaimed)
{
    LoadIni("");
    InstallAlphaMips();
    EXPECT_FALSE(AlphaMipsClaimsFormat(21, 64, 64)) << "not armed: the first texture is not claimed";
    FakeTexture t(g_class.table, 21, 4, 4, 1);
    AlphaMipsArm(t.Object());
    const struct {
        uint32_t format, w, h;
        bool claimed;
    } cases[] = {
        {21, 64, 64, true},   {25, 64, 64, true},   {26, 64, 64, true},   {22, 64, 64, false}, {20, 64, 64, false},
        {21, 4096, 1, true},  {21, 4097, 1, false}, {26, 1, 4097, false}, {21, 8192, 8192, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AlphaMipsClaimsFormat(c.format, c.w, c.h), c.claimed) << c.format << " " << c.w << "x" << c.h;
    SetAlphaMipsEnabled(false);
    EXPECT_FALSE(IsAlphaMipsEnabled());
    EXPECT_FALSE(AlphaMipsClaimsFormat(21, 64, 64)) << "switched off";
}

// ---- a device class of our own, for the draw-time check

struct FakeDevice {
    void** vtable;
    DWORD alphaTest = 0;
    FakeTexture* stage0 = nullptr;
    FakeTexture* answer = nullptr;  // what GetTexture answers for stage 0 when set
    long stateReads = 0, draws = 0;
    d3d::Object* Object() { return reinterpret_cast<d3d::Object*>(this); }
};

HRESULT __stdcall DevGetRenderState(FakeDevice* d, DWORD state, DWORD* value)
{
    ++d->stateReads;
    *value = state == d3d::kRsAlphaTestEnable ? d->alphaTest : 0;
    return D3D_OK;
}
HRESULT __stdcall DevGetTexture(FakeDevice* d, DWORD stage, FakeTexture** out)
{
    FakeTexture* t = stage == 0 ? (d->answer ? d->answer : d->stage0) : nullptr;
    if (t) TexAddRef(t);
    *out = t;
    return D3D_OK;
}
HRESULT __stdcall DevSetTexture(FakeDevice* d, DWORD stage, FakeTexture* t)
{
    if (stage == 0) d->stage0 = t;
    return D3D_OK;
}
HRESULT __stdcall DevDrawPrimitive(FakeDevice* d, UINT, UINT, UINT)
{
    ++d->draws;
    return D3D_OK;
}
HRESULT __stdcall DevDrawIndexedPrimitive(FakeDevice* d, UINT, INT, UINT, UINT, UINT, UINT)
{
    ++d->draws;
    return D3D_OK;
}
HRESULT __stdcall DevDrawPrimitiveUP(FakeDevice* d, UINT, UINT, const void*, UINT)
{
    ++d->draws;
    return D3D_OK;
}

constexpr int kDrawPrimitiveUP9 = 83;
struct DeviceClass {
    void* table[119] = {};
    DeviceClass()
    {
        table[d3d::kGetRenderState9] = reinterpret_cast<void*>(DevGetRenderState);
        table[d3d::kGetTexture9] = reinterpret_cast<void*>(DevGetTexture);
        table[d3d::kSetTexture9] = reinterpret_cast<void*>(DevSetTexture);
        table[d3d::kDrawPrimitive9] = reinterpret_cast<void*>(DevDrawPrimitive);
        table[d3d::kDrawIndexedPrimitive9] = reinterpret_cast<void*>(DevDrawIndexedPrimitive);
        table[kDrawPrimitiveUP9] = reinterpret_cast<void*>(DevDrawPrimitiveUP);
    }
};
DeviceClass g_deviceClass;

enum class DrawBy { Primitive, Indexed, UserPointer };

// The game's draw: the texture on stage 0, the alpha test, then the draw, all through the
// device's slots as they are now.
void Draw(FakeDevice& d, FakeTexture* t, bool alphaTest, DrawBy by = DrawBy::Primitive)
{
    reinterpret_cast<HRESULT(__stdcall*)(d3d::Object*, DWORD, FakeTexture*)>(d.vtable[d3d::kSetTexture9])(d.Object(), 0,
                                                                                                           t);
    d.alphaTest = alphaTest;
    HRESULT hr = E_FAIL;
    switch (by) {
    case DrawBy::Primitive: hr = reinterpret_cast<d3d::DrawPrimitiveFn>(d.vtable[d3d::kDrawPrimitive9])(d.Object(), 4, 0, 2); break;
    case DrawBy::Indexed:
        hr = reinterpret_cast<d3d::DrawIndexedPrimitiveFn>(d.vtable[d3d::kDrawIndexedPrimitive9])(d.Object(), 4, 0, 0, 4, 0, 2);
        break;
    case DrawBy::UserPointer:
        static const float vertices[16] = {};
        hr = reinterpret_cast<HRESULT(__stdcall*)(d3d::Object*, UINT, UINT, const void*, UINT)>(d.vtable[kDrawPrimitiveUP9])(
            d.Object(), 5, 2, vertices, 16);
        break;
    }
    EXPECT_EQ(hr, D3D_OK) << "the device's own answer";
}

// The frames go on until every rebuild queued has been written and its texture let go (the
// queued textures' references given back), within a deadline.
bool FramesUntilRebuilt(const std::vector<FakeTexture*>& queued)
{
    const DWORD start = GetTickCount();
    for (;;) {
        TickGfx();
        bool done = true;
        for (const FakeTexture* t : queued) done = done && t->refs == 1;
        if (done) return true;
        if (GetTickCount() - start > 20000) return false;
        Sleep(1);
    }
}

class AlphaMipRecheck : public testing::Test {
protected:
    void SetUp() override
    {
        InstallAndArm("");
        device_.vtable = g_deviceClass.table;
        AlphaMipsPatchDevice(device_.Object());
    }
    // A texture uploaded through the class, its kind settled from its pixels.
    std::unique_ptr<FakeTexture> Uploaded(Pattern p, uint32_t side = 32)
    {
        uint32_t levels = 1;
        while (FakeTexture::Side(side, levels - 1) > 1) ++levels;
        auto t = std::make_unique<FakeTexture>(g_class.table, 21, side, side, levels);
        const auto level0 = alphamipref::PatternLevel(p, 21, side, side);
        EXPECT_EQ(Upload(*t, &level0), D3D_OK);
        return t;
    }
    alphamipref::Chain Rules(const FakeTexture& t, int asked) const
    {
        const auto level0 = t.Level(0);
        return alphamipref::Build(21, t.width, t.height, t.levels, level0.data(), t.width * 4, asked);
    }
    FakeDevice device_;
};

// The pixels' guess meets the game's use at its first draw: a soft texture drawn alpha-tested
// is rebuilt as a cut-out, a cut-out drawn blended as a blend chain, by either draw; the levels
// are the rules' for the new kind; each is looked at once, however it is drawn later. Every
// call on the texture class, the rebuild's locks and writes included, comes on the thread that
// draws (Direct3D 9 without D3DCREATE_MULTITHREADED does not serialize threads: a lock from
// another thread would race the game's own).
TEST_F(AlphaMipRecheck, AWrongGuessIsRebuiltOnceAndEveryTextureCallIsOnTheDrawingThread)
{
    hostmem::LogCapture log;
    struct Case {
        const char* name;
        Pattern pattern;
        bool alphaTest;
        DrawBy by;
        int rebuiltAs;  // -1: left as it is
    } const cases[] = {
        {"soft drawn alpha-tested", Pattern::Gradient, true, DrawBy::Primitive, alphamipref::kCutout},
        {"soft drawn alpha-tested, indexed", Pattern::Gradient, true, DrawBy::Indexed, alphamipref::kCutout},
        {"cut-out drawn blended", Pattern::Strands, false, DrawBy::Primitive, alphamipref::kBlend},
        {"cut-out drawn blended, indexed", Pattern::Strands, false, DrawBy::Indexed, alphamipref::kBlend},
        {"soft drawn blended", Pattern::Gradient, false, DrawBy::Primitive, -1},
        {"cut-out drawn alpha-tested", Pattern::Strands, true, DrawBy::Indexed, -1},
        {"soft drawn alpha-tested by a user-pointer draw", Pattern::Gradient, true, DrawBy::UserPointer, -1},
    };
    Tally tally;
    std::vector<std::unique_ptr<FakeTexture>> textures;
    std::vector<FakeTexture*> queued;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textures.push_back(Uploaded(c.pattern));
        FakeTexture* t = textures.back().get();
        tally.Add(Rules(*t, -1));
        const auto before = t->Level(1);
        const long reads = device_.stateReads;
        Draw(device_, t, c.alphaTest, c.by);
        EXPECT_EQ(device_.stateReads - reads, c.by == DrawBy::UserPointer ? 0 : 1) << "the alpha test read once";
        EXPECT_EQ(t->refs, c.rebuiltAs >= 0 ? 2 : 1) << "a queued texture is held";
        if (c.rebuiltAs >= 0) queued.push_back(t);
        // Drawn again, either way: not looked at again (the user-pointer draw looks at nothing).
        for (bool test : {c.alphaTest, !c.alphaTest}) Draw(device_, t, test, c.by == DrawBy::Indexed ? DrawBy::Primitive : c.by);
        EXPECT_EQ(device_.stateReads - reads, c.by == DrawBy::UserPointer ? 0 : 1);
        if (c.rebuiltAs < 0) {
            EXPECT_EQ(t->Level(1), before);
        }
    }
    ASSERT_TRUE(FramesUntilRebuilt(queued));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.rebuiltAs < 0) continue;
        const auto want = Rules(*textures[i], c.rebuiltAs);
        EXPECT_EQ(want.kind, c.rebuiltAs);
        ExpectLevels(*textures[i], want);
        tally.Add(want);
        (c.rebuiltAs == alphamipref::kBlend ? tally.toBlend : tally.toCutout) += 1;
        // Rebuilt once: later draws, later frames change nothing.
        const auto rebuilt = textures[i]->Level(1);
        Draw(device_, textures[i].get(), !c.alphaTest);
        TickGfx();
        EXPECT_EQ(textures[i]->Level(1), rebuilt);
        EXPECT_EQ(textures[i]->refs, 1);
    }
    const DWORD drawing = GetCurrentThreadId();
    size_t onOtherThreads = 0;
    for (const auto& t : textures)
        for (const auto& call : CallsOf(t.get())) onOtherThreads += call.thread != drawing;
    EXPECT_EQ(onOtherThreads, 0u) << "calls on the texture class from another thread";
    ReportAlphaMips();
    EXPECT_EQ(CountStarting(log.Lines(), tally.Line()), 1u) << tally.Line();
}

// The device's own stage-0 texture must be the one remembered; where it is another, the check
// gives the texture up for this draw and a later draw looks again.
TEST_F(AlphaMipRecheck, AnotherTextureOnTheDeviceLeavesTheCheckForALaterDraw)
{
    auto soft = Uploaded(Pattern::Gradient);
    auto other = Uploaded(Pattern::Opaque);
    device_.answer = other.get();
    Draw(device_, soft.get(), true);
    EXPECT_EQ(device_.stateReads, 1);
    EXPECT_EQ(soft->refs, 1) << "not queued";
    device_.answer = nullptr;
    Draw(device_, soft.get(), true);
    EXPECT_EQ(device_.stateReads, 2) << "looked at again";
    EXPECT_EQ(soft->refs, 2);
    ASSERT_TRUE(FramesUntilRebuilt({soft.get()}));
    ExpectLevels(*soft, Rules(*soft, alphamipref::kCutout));
}

// A rebuild whose copy of level 0 fails queues nothing, and the texture's entry goes back to the
// kind its levels were built as, unchecked: the next draw looks at it again and, level 0 readable
// now, queues the rebuild, whose levels are the rules' for the new kind.
TEST_F(AlphaMipRecheck, AFailedCopyOfLevelZeroIsLookedAtAgainByTheNextDraw)
{
    const struct {
        const char* name;
        Pattern pattern;
        bool alphaTest;
        int rebuiltAs;
    } cases[] = {{"soft drawn alpha-tested", Pattern::Gradient, true, alphamipref::kCutout},
                 {"cut-out drawn blended", Pattern::Strands, false, alphamipref::kBlend}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Uploaded(c.pattern);
        const auto before = t->Level(1);
        const long reads = device_.stateReads;
        t->failLockAt = 0;
        Draw(device_, t.get(), c.alphaTest);
        EXPECT_EQ(device_.stateReads - reads, 1);
        EXPECT_EQ(t->refs, 1) << "nothing queued";
        TickGfx();
        EXPECT_EQ(t->Level(1), before) << "the levels as built";
        t->failLockAt = -1;
        Draw(device_, t.get(), c.alphaTest);
        EXPECT_EQ(device_.stateReads - reads, 2) << "looked at again";
        EXPECT_EQ(t->refs, 2) << "queued now";
        ASSERT_TRUE(FramesUntilRebuilt({t.get()}));
        ExpectLevels(*t, Rules(*t, c.rebuiltAs));
    }
}

// With 512 rebuilds waiting for the frame that writes them, the 513th texture is not queued:
// its flags are cleared, so that a draw after the queue has room queues it; one line for the
// whole run.
TEST_F(AlphaMipRecheck, The513thWaitingRebuildIsRefusedAndRetriedLater)
{
    hostmem::LogCapture log;
    std::vector<std::unique_ptr<FakeTexture>> textures;
    std::vector<FakeTexture*> queued;
    for (int i = 0; i < 514; ++i) textures.push_back(Uploaded(Pattern::Strands, 8));
    for (int i = 0; i < 512; ++i) {
        Draw(device_, textures[i].get(), false);
        queued.push_back(textures[i].get());
    }
    for (int twice = 0; twice < 2; ++twice) {
        for (int i = 512; i < 514; ++i) {
            Draw(device_, textures[i].get(), false);
            EXPECT_EQ(textures[i]->refs, 1) << i << ": refused";
        }
    }
    EXPECT_EQ(device_.stateReads, 512 + 4) << "a refused texture is looked at again";
    ASSERT_TRUE(FramesUntilRebuilt(queued));
    for (int i = 512; i < 514; ++i) {
        Draw(device_, textures[i].get(), false);
        EXPECT_EQ(textures[i]->refs, 2) << i << ": queued now";
    }
    ASSERT_TRUE(FramesUntilRebuilt({textures[512].get(), textures[513].get()}));
    ExpectLevels(*textures[513], Rules(*textures[513], alphamipref::kBlend));
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[alphamips] rebuild queue full (512) - checks retried later."), 1u);
}

// A device class whose draw slot holds no image code keeps the pixel guess: the line names the
// slot, nothing is replaced, and the class is not handled twice.
TEST(AlphaMipDeviceStandDown, ASlotOutsideImageMemoryLeavesTheDeviceAlone)
{
    hostmem::LogCapture log;
    InstallAndArm("");
    hostmem::CodeBlock heap;
    const uintptr_t method = heap.Put(0, {0x31, 0xC0, 0xC2, 0x10, 0x00});  // xor eax,eax; ret 16
    DeviceClass own;
    own.table[d3d::kDrawPrimitive9] = reinterpret_cast<void*>(method);
    FakeDevice d;
    d.vtable = own.table;
    const DeviceClass before = own;
    AlphaMipsPatchDevice(d.Object());
    AlphaMipsPatchDevice(d.Object());
    EXPECT_EQ(memcmp(own.table, before.table, sizeof own.table), 0) << "no slot replaced";
    // A class patched already (its slots hold the detours) is left as it is, and says nothing.
    FakeDevice ours;
    ours.vtable = g_deviceClass.table;
    AlphaMipsPatchDevice(ours.Object());
    EXPECT_EQ(g_deviceClass.table[d3d::kSetTexture9], reinterpret_cast<void*>(AlphaMipsSetTexture));
    char installed[200];
    snprintf(installed, sizeof installed,
             "[alphamips] draw-time check installed on device %p: a chain is rebuilt once if the game blends a texture "
             "the pixels took for a cut-out, or alpha-tests one they took for soft.",
             static_cast<void*>(ours.Object()));
    // Another device of the patched class, and a class whose slots hold the detours already.
    DeviceClass copy = g_deviceClass;
    const DeviceClass patched = g_deviceClass;
    FakeDevice again, copied;
    again.vtable = g_deviceClass.table;
    copied.vtable = copy.table;
    AlphaMipsPatchDevice(again.Object());
    AlphaMipsPatchDevice(copied.Object());
    EXPECT_EQ(memcmp(g_deviceClass.table, patched.table, sizeof patched.table), 0);
    EXPECT_EQ(memcmp(copy.table, patched.table, sizeof patched.table), 0);
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, installed), 1u);
    EXPECT_EQ(CountStarting(lines, "[alphamips] device slot 81 is not image code - draw-time check NOT installed (chains "
                                   "keep the pixel guess)."),
              1u);
    EXPECT_EQ(CountStarting(lines, "[alphamips] draw-time check installed on device "), 1u);
}

// A second device class of another kind: each class's detours call that class's own methods,
// and a fifth class is left alone with one line.
long g_otherDraws, g_otherTextures, g_otherStateReads;
HRESULT __stdcall OtherSetTexture(FakeDevice* d, DWORD stage, FakeTexture* t)
{
    ++g_otherTextures;
    if (stage == 0) d->stage0 = t;
    return D3D_OK;
}
HRESULT __stdcall OtherDrawPrimitive(FakeDevice*, UINT, UINT, UINT)
{
    ++g_otherDraws;
    return D3D_OK;
}
HRESULT __stdcall OtherGetRenderState(FakeDevice* d, DWORD state, DWORD* value)
{
    ++g_otherStateReads;
    return DevGetRenderState(d, state, value);
}

TEST(AlphaMipDeviceClasses, EachClassesDetoursCallThatClasssOwnMethods)
{
    hostmem::LogCapture log;
    InstallAndArm("");
    DeviceClass first, other;
    other.table[d3d::kSetTexture9] = reinterpret_cast<void*>(OtherSetTexture);
    other.table[d3d::kDrawPrimitive9] = reinterpret_cast<void*>(OtherDrawPrimitive);
    other.table[d3d::kGetRenderState9] = reinterpret_cast<void*>(OtherGetRenderState);
    FakeDevice a, b;
    a.vtable = first.table;
    b.vtable = other.table;
    AlphaMipsPatchDevice(a.Object());
    AlphaMipsPatchDevice(b.Object());
    ASSERT_EQ(first.table[d3d::kDrawPrimitive9], reinterpret_cast<void*>(AlphaMipsDrawPrimitive));
    ASSERT_EQ(other.table[d3d::kDrawPrimitive9], reinterpret_cast<void*>(AlphaMipsDrawPrimitive));
    FakeTexture t(g_class.table, 21, 4, 4, 1);
    Draw(a, &t, true);
    EXPECT_EQ(a.draws, 1) << "the first class's own draw";
    EXPECT_EQ(a.stage0, &t);
    EXPECT_EQ(g_otherDraws, 0);
    EXPECT_EQ(g_otherTextures, 0);
    EXPECT_EQ(g_otherStateReads, 0);
    Draw(b, &t, true);
    EXPECT_EQ(g_otherDraws, 1);
    EXPECT_EQ(g_otherTextures, 1);
    EXPECT_EQ(b.draws, 0);
    EXPECT_EQ(a.draws, 1);

    // Two more classes fill the table; a fifth keeps its own slots.
    DeviceClass third, fourth, fifth;
    FakeDevice c, d, e;
    c.vtable = third.table;
    d.vtable = fourth.table;
    e.vtable = fifth.table;
    AlphaMipsPatchDevice(c.Object());
    AlphaMipsPatchDevice(d.Object());
    const DeviceClass before = fifth;
    AlphaMipsPatchDevice(e.Object());
    EXPECT_EQ(memcmp(fifth.table, before.table, sizeof before.table), 0);
    Draw(e, &t, false);
    EXPECT_EQ(e.draws, 1);
    char full[200];
    snprintf(full, sizeof full, "[alphamips] more than 4 device classes - draw-time check NOT installed on device %p.",
             static_cast<void*>(e.Object()));
    EXPECT_EQ(CountStarting(log.Lines(), full), 1u);
    EXPECT_EQ(CountStarting(log.Lines(), "[alphamips] draw-time check installed on device "), 4u);
}

// ---- car glass

// 32 x 32 car glass as authored: every texel's alpha 145 (the nibble 9 in A4R4G4B4; A1R5G5B5
// carries one alpha bit, set).
std::vector<uint8_t> GlassLevel(uint32_t format, uint32_t side, bool one144 = false)
{
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < side * side; ++i) {
        const bool odd = one144 && i == 17 * side + 5;
        if (format == 21) {
            for (uint8_t b : {uint8_t(40 + i % 50), uint8_t(60), uint8_t(90)}) bytes.push_back(b);
            bytes.push_back(odd ? 144 : 145);
        } else {
            const uint16_t v = format == 26 ? (odd ? 0x8ABC : 0x9ABC) : 0x8000 | 0x1234;
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return bytes;
}

// The alpha of every texel of a level: one value when uniform, else -1. A4R4G4B4 answers its
// nibble, A1R5G5B5 its bit.
int UniformAlpha(const FakeTexture& t, uint32_t level)
{
    const auto bytes = t.Level(level);
    int alpha = -2;
    for (size_t i = 0; i < bytes.size(); i += t.Bpp()) {
        const int a = t.format == 21 ? bytes[i + 3] : t.format == 26 ? bytes[i + 1] >> 4 : bytes[i + 1] >> 7;
        if (alpha == -2) alpha = a;
        if (a != alpha) return -1;
    }
    return alpha;
}

std::string GlassSummary(long rewritten, int opacity, long inspected, bool a1r5g5b5)
{
    char line[400];
    snprintf(line, sizeof line,
             "[glass] summary: %ld texture(s) rewritten to alpha %d, of %ld 32x32 alpha-format upload(s) inspected.%s",
             rewritten, opacity, inspected,
             a1r5g5b5 ? " Some matched the size but arrived as A1R5G5B5, which has a single alpha bit and cannot carry "
                        "145 - those were left alone."
                      : "");
    return line;
}

struct GlassCase {
    const char* name;
    uint32_t format, side;
    bool one144;
    bool partial;  // a rectangle locked
    UINT level;
    DWORD flags;
    int opacity;   // [gfx] car_glass_opacity
    int alpha;     // level 0's alpha afterwards (8-bit; a nibble in A4R4G4B4, the bit in A1R5G5B5; -1 mixed)
    bool inspected;
};
void PrintTo(const GlassCase& c, std::ostream* os)
{
    *os << c.name;
}
class GlassUpload : public testing::TestWithParam<GlassCase> {};

// Car glass uploaded whole at level 0 has its alpha rewritten before its unlock builds the mip
// chain from it, so every level carries the new alpha; every other upload keeps its pixels, and
// the exit report counts what was inspected and rewritten.
TEST_P(GlassUpload, OnlyWholeLevelZeroUploadsOfUniformGlassAreRewritten)
{
    const GlassCase& c = GetParam();
    hostmem::LogCapture log;
    InstallAndArm("[gfx]\ncar_glass_opacity=" + std::to_string(c.opacity) + "\n");
    const int opacity = c.opacity < 146 ? 146 : c.opacity;
    FakeTexture t(g_class.table, c.format, c.side, c.side, 6);
    const auto level0 = GlassLevel(c.format, c.side, c.one144);
    t.Put(0, level0);
    const RECT rect{0, 0, 16, 16};
    const HRESULT hr = c.level == 0 ? Upload(t, c.flags & d3d::kLockReadOnly ? nullptr : &level0, 0, c.flags, c.partial ? &rect : nullptr)
                                    : Upload(t, nullptr, c.level, c.flags);
    EXPECT_EQ(hr, D3D_OK);
    EXPECT_EQ(UniformAlpha(t, 0), c.alpha);
    const bool rewritten = c.alpha == (c.format == 26 ? opacity / 16 : opacity);
    if (rewritten) {
        for (uint32_t l = 1; l < t.levels; ++l) EXPECT_EQ(UniformAlpha(t, l), c.alpha) << "level " << l;
    } else {
        EXPECT_EQ(t.Level(0), level0) << "exactly as authored";
    }
    ReportGlassOpacity();
    auto lines = log.Lines();
    char armed[160];
    snprintf(armed, sizeof armed, "[glass] ARMED - car window alpha 145 -> %d. ", opacity);
    EXPECT_EQ(CountStarting(lines, armed), 1u);
    const std::string summary = GlassSummary(rewritten, opacity, c.inspected, c.format == 25 && c.side == 32 && !c.partial && c.level == 0);
    EXPECT_EQ(CountStarting(lines, summary), 1u) << summary;
    EXPECT_EQ(CountStarting(lines, "[glass] nothing matched the fingerprint."), c.inspected && !rewritten ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlassUpload,
    testing::Values(GlassCase{"A8R8G8B8", 21, 32, false, false, 0, 0, 200, 200, true},
                    GlassCase{"A4R4G4B4", 26, 32, false, false, 0, 0, 200, 12, true},
                    GlassCase{"Opacity100ReadsAs146", 21, 32, false, false, 0, 0, 100, 146, true},
                    GlassCase{"A1R5G5B5", 25, 32, false, false, 0, 0, 200, 1, false},
                    GlassCase{"OneTexelAt144", 21, 32, true, false, 0, 0, 200, -1, true},
                    GlassCase{"OneNibbleAt8", 26, 32, true, false, 0, 0, 200, -1, true},
                    GlassCase{"Side64", 21, 64, false, false, 0, 0, 200, 145, false},
                    GlassCase{"PartialLock", 21, 32, false, true, 0, 0, 200, 145, false},
                    GlassCase{"LevelOne", 21, 32, false, false, 1, 0, 200, 145, false},
                    GlassCase{"ReadOnlyLock", 21, 32, false, false, 0, d3d::kLockReadOnly, 200, 145, false}),
    [](const auto& p) { return std::string(p.param.name); });

class GlassLocks : public testing::Test {
protected:
    void SetUp() override { InstallAndArm("[gfx]\ncar_glass_opacity=200\n"); }
    std::unique_ptr<FakeTexture> Glass()
    {
        auto t = std::make_unique<FakeTexture>(g_class.table, 21, 32, 32, 1);
        t->Put(0, GlassLevel(21, 32));
        return t;
    }
    static HRESULT Lock(FakeTexture& t, const RECT* rect = nullptr)
    {
        d3d::LockedRect locked{};
        return reinterpret_cast<d3d::LockRectFn>(t.vtable[d3d::kLockRect9])(t.Object(), 0, &locked, rect, 0);
    }
    static HRESULT Unlock(FakeTexture& t)
    {
        return reinterpret_cast<d3d::UnlockRectFn>(t.vtable[d3d::kUnlockRect9])(t.Object(), 0);
    }
};

// Every unlock of level 0 ends its lock's entry, with the switch off too: sixteen uploads
// unlocked while it was off leave room for the next, and none is rewritten; the switch logs each
// change once.
TEST_F(GlassLocks, UnlocksWhileSwitchedOffFreeTheirEntries)
{
    hostmem::LogCapture log;
    std::vector<std::unique_ptr<FakeTexture>> uploads;
    for (int i = 0; i < 16; ++i) {
        uploads.push_back(Glass());
        ASSERT_EQ(Lock(*uploads.back()), D3D_OK);
    }
    SetGlassOpacityEnabled(false);
    SetGlassOpacityEnabled(false);
    for (auto& t : uploads) {
        ASSERT_EQ(Unlock(*t), D3D_OK);
        EXPECT_EQ(UniformAlpha(*t, 0), 145);
    }
    SetGlassOpacityEnabled(true);
    EXPECT_TRUE(IsGlassOpacityEnabled());
    auto later = Glass();
    ASSERT_EQ(Lock(*later), D3D_OK);
    ASSERT_EQ(Unlock(*later), D3D_OK);
    EXPECT_EQ(UniformAlpha(*later, 0), 200) << "recorded: the table has room";
    ReportGlassOpacity();
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, GlassSummary(1, 200, 1, false)), 1u);
    EXPECT_EQ(CountStarting(lines, "[glass] car glass opacity off (takes effect on textures loaded from now on; reload the "
                                   "level to apply it everywhere)."),
              1u);
    EXPECT_EQ(CountStarting(lines, "[glass] car glass opacity ON "), 1u);
}

// An entry ends with its texture's next unlock: a later upload of the same texture that is not
// recorded (a part of it locked) writes nothing through the pointer of the earlier lock, whose
// memory the texture may have given back meanwhile; and a texture locked twice before its
// unlock is rewritten where its latest lock pointed.
TEST_F(GlassLocks, NoEntryOutlivesItsLock)
{
    auto t = Glass();
    std::vector<uint8_t> first(t->bits[0]), second(t->bits[0]);
    t->level0In = &first;
    ASSERT_EQ(Lock(*t), D3D_OK);
    SetGlassOpacityEnabled(false);
    ASSERT_EQ(Unlock(*t), D3D_OK);
    SetGlassOpacityEnabled(true);
    const RECT part{0, 0, 8, 8};
    t->level0In = &second;
    ASSERT_EQ(Lock(*t, &part), D3D_OK);
    ASSERT_EQ(Unlock(*t), D3D_OK);
    EXPECT_EQ(first, t->bits[0]) << "nothing written through the first lock's pointer";
    EXPECT_EQ(second, t->bits[0]);

    // Locked at `first`, then again at `second`, then unlocked.
    t->level0In = &first;
    ASSERT_EQ(Lock(*t), D3D_OK);
    t->level0In = &second;
    ASSERT_EQ(Lock(*t), D3D_OK);
    ASSERT_EQ(Unlock(*t), D3D_OK);
    EXPECT_EQ(first, t->bits[0]) << "the earlier lock's memory untouched";
    EXPECT_EQ(second[3], 200) << "the latest lock's rewritten";
    EXPECT_EQ(second[31 * t->pitch[0] + 31 * 4 + 3], 200);
}

// With the opacity at 0 the glass stays as authored and arms nothing; the exit report says
// nothing more.
TEST(GlassStandDown, OpacityZeroArmsNothing)
{
    hostmem::LogCapture log;
    InstallAndArm("[gfx]\ncar_glass_opacity=0\n");
    EXPECT_EQ(g_class.table[d3d::kLockRect9], reinterpret_cast<void*>(TexLockRect));
    EXPECT_FALSE(IsGlassOpacityEnabled());
    SetGlassOpacityEnabled(true);
    EXPECT_FALSE(IsGlassOpacityEnabled()) << "nothing armed to switch";
    FakeTexture t(g_class.table, 21, 32, 32, 1);
    const auto glass = GlassLevel(21, 32);
    ASSERT_EQ(Upload(t, &glass), D3D_OK);
    EXPECT_EQ(UniformAlpha(t, 0), 145);
    ReportGlassOpacity();
    auto lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[glass] car_glass_opacity = 0, vanilla. Car windows keep their authored alpha of 145, "
                                   "so a sightline through two panes still leaves 18% of the background showing."),
              1u);
    EXPECT_EQ(CountStarting(lines, "[glass] "), 1u);
}

}  // namespace
