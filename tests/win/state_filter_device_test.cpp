// The redundant-state filter and the device call census in this process, on device classes of
// the test's own: method tables whose methods note which class they belong to and what reached
// them, so that what passes, what is dropped and which class's code a call ends in can be seen.
// Each test runs in a process of its own (both diagnostics stay installed).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "host_memory.h"
#include "render/device/call_census.h"
#include "render/device/state_filter.h"

namespace {

constexpr int kSlots = 119;

struct Call {
    int device;  // the class whose method ran
    int slot;
    DWORD a, b;
    DWORD thread;
};
std::mutex g_lock;
std::vector<Call> g_calls;

void Note(int device, int slot, DWORD a = 0, DWORD b = 0)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_calls.push_back({device, slot, a, b, GetCurrentThreadId()});
}
size_t Calls(int device, int slot)
{
    std::lock_guard<std::mutex> lock(g_lock);
    size_t n = 0;
    for (const auto& c : g_calls) n += c.device == device && c.slot == slot;
    return n;
}

// Methods of class C. The ones the tests call have their method's signature; every other slot
// holds a method of its own that is never called.
template <int C, int S>
HRESULT __stdcall Unused(void*)
{
    return 0x10000 * C + S;
}
template <int C>
HRESULT __stdcall NoArgs41(void*)
{
    Note(C, 41);
    return 0;
}
template <int C>
HRESULT __stdcall NoArgs60(void*)
{
    Note(C, 60);
    return 0;
}
template <int C>
HRESULT __stdcall Present(void*, const RECT*, const RECT*, HWND, const RGNDATA*)
{
    Note(C, 17);
    return 0;
}
template <int C>
HRESULT __stdcall SetRenderState(void*, DWORD state, DWORD value)
{
    Note(C, 57, state, value);
    return 0;
}
template <int C>
HRESULT __stdcall SetTexture(void*, DWORD stage, void* texture)
{
    Note(C, 65, stage, static_cast<DWORD>(reinterpret_cast<uintptr_t>(texture)));
    return 0;
}
// What the census's probe of resource classes calls: the classes of our own have no resources.
template <int C>
HRESULT __stdcall CreateBuffer(void*, UINT, DWORD, DWORD, DWORD, void** out, HANDLE*)
{
    *out = nullptr;
    return E_FAIL;
}
template <int C>
HRESULT __stdcall CreateTexture(void*, UINT, UINT, UINT, DWORD, DWORD, DWORD, void** out, HANDLE*)
{
    *out = nullptr;
    return E_FAIL;
}
template <int C>
HRESULT __stdcall CreateQuery(void*, DWORD, void** out)
{
    *out = nullptr;
    return E_FAIL;
}

template <int C, size_t... S>
void FillUnused(void** table, std::index_sequence<S...>)
{
    ((table[S] = reinterpret_cast<void*>(&Unused<C, static_cast<int>(S)>)), ...);
}
template <int C>
void MakeClass(void** table)
{
    FillUnused<C>(table, std::make_index_sequence<kSlots>{});
    table[17] = reinterpret_cast<void*>(&Present<C>);
    table[23] = reinterpret_cast<void*>(&CreateTexture<C>);
    table[26] = reinterpret_cast<void*>(&CreateBuffer<C>);
    table[27] = reinterpret_cast<void*>(&CreateBuffer<C + 100>);
    table[41] = reinterpret_cast<void*>(&NoArgs41<C>);
    table[57] = reinterpret_cast<void*>(&SetRenderState<C>);
    table[60] = reinterpret_cast<void*>(&NoArgs60<C>);
    table[65] = reinterpret_cast<void*>(&SetTexture<C>);
    table[118] = reinterpret_cast<void*>(&CreateQuery<C>);
}

// A device object: its method table first, as COM lays it out.
struct FakeDevice {
    void** table;
    template <class Fn>
    Fn At(int slot)
    {
        return reinterpret_cast<Fn>(table[slot]);
    }
    HRESULT SetRenderState(DWORD state, DWORD value)
    {
        return At<HRESULT(__stdcall*)(void*, DWORD, DWORD)>(57)(this, state, value);
    }
    HRESULT SetTexture(DWORD stage, void* texture)
    {
        return At<HRESULT(__stdcall*)(void*, DWORD, void*)>(65)(this, stage, texture);
    }
    HRESULT BeginScene() { return At<HRESULT(__stdcall*)(void*)>(41)(this); }
    HRESULT BeginStateBlock() { return At<HRESULT(__stdcall*)(void*)>(60)(this); }
    HRESULT Present() { return At<HRESULT(__stdcall*)(void*, const RECT*, const RECT*, HWND, const RGNDATA*)>(17)(this, nullptr, nullptr, nullptr, nullptr); }
};

void* g_tables[3][kSlots];

// A jump to `target` in private memory: code that runs, but outside any image.
struct HeapThunk {
    hostmem::CodeBlock block;
    explicit HeapThunk(void* target)
    {
        const auto from = block.Address(5);
        const auto rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target) - from);
        block.Put(0, {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
                      static_cast<uint8_t>(rel >> 24)});
    }
    void* Address() const { return reinterpret_cast<void*>(block.Address()); }
};

// A method table whose slots from `firstReadOnly` on lie in a page that no protection change can
// make writable (a read-only view of a section), the slots before it at the end of writable
// memory just below. A view starts at the allocation granularity, so the writable part is the
// whole 64 KB below it.
class SplitTable {
public:
    SplitTable(void* const* entries, int firstReadOnly)
    {
        section_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
        void* filler = section_ ? MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, 4096) : nullptr;
        if (!filler) return;
        memcpy(filler, entries + firstReadOnly, sizeof(void*) * (kSlots - firstReadOnly));
        UnmapViewOfFile(filler);
        for (int attempt = 0; attempt < 16 && !view_; ++attempt) {
            auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
            if (!base) return;
            VirtualFree(base, 0, MEM_RELEASE);
            low_ = VirtualAlloc(base, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            view_ = low_ ? MapViewOfFileEx(section_, FILE_MAP_READ, 0, 0, 4096, base + 0x10000) : nullptr;
            if (!view_ && low_) VirtualFree(low_, 0, MEM_RELEASE);
        }
        if (!view_) return;
        table_ = static_cast<void**>(view_) - firstReadOnly;
        memcpy(table_, entries, sizeof(void*) * firstReadOnly);
    }
    ~SplitTable()
    {
        if (view_) {
            UnmapViewOfFile(view_);
            VirtualFree(low_, 0, MEM_RELEASE);
        }
        if (section_) CloseHandle(section_);
    }
    void** Table() const { return table_; }

private:
    HANDLE section_ = nullptr;
    void* low_ = nullptr;
    void* view_ = nullptr;
    void** table_ = nullptr;
};

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}
std::string Format(const char* format, const void* p)
{
    char text[300];
    snprintf(text, sizeof text, format, p);
    return text;
}

// The filter's patch order, as its lines name the slots.
constexpr int kPatchOrder[17] = {16, 41, 44, 49, 57, 59, 60, 65, 67, 81, 82, 92, 94, 100, 104, 26, 27};

// ---- installation that fails

struct LayoutCase {
    const char* name;
    int breaks;        // 0: a slot outside image memory; 1: two slots share a method; 2: not writable from slot 96
    const char* line;  // %p: the shared method
    int patched;       // how many slots of the patch order the failure leaves pointing at detours
};
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}
class StateFilterRefused : public testing::TestWithParam<LayoutCase> {};

TEST_P(StateFilterRefused, EachFailureHasItsLineAndEveryCallStillReachesTheDevice)
{
    const LayoutCase& c = GetParam();
    hostmem::LoadIni("[debug]\nd3d_filter=2\n");
    LatchMainThreadId();
    MakeClass<0>(g_tables[0]);
    HeapThunk thunk(g_tables[0][57]);
    if (c.breaks == 0) g_tables[0][57] = thunk.Address();
    if (c.breaks == 1) g_tables[0][82] = g_tables[0][81];
    SplitTable split(g_tables[0], 96);
    void** table = g_tables[0];
    if (c.breaks == 2) {
        ASSERT_NE(split.Table(), nullptr);
        table = split.Table();
        DWORD old;
        ASSERT_FALSE(VirtualProtect(&table[100], 4, PAGE_READWRITE, &old)) << "the later part can be made writable";
    }
    void* before[kSlots];
    memcpy(before, table, sizeof before);
    FakeDevice device{table};
    hostmem::LogCapture log;
    InstallStateFilter(&device);

    for (int i = 0; i < 17; ++i) {
        const int slot = kPatchOrder[i];
        if (i < c.patched)
            EXPECT_NE(table[slot], before[slot]) << slot;
        else
            EXPECT_EQ(table[slot], before[slot]) << slot;
    }
    // Nothing is filtered: both calls of the same state reach the device, through a detour or not.
    EXPECT_EQ(device.SetRenderState(7, 1), S_OK);
    EXPECT_EQ(device.SetRenderState(7, 1), S_OK);
    EXPECT_EQ(device.BeginScene(), S_OK);
    EXPECT_EQ(Calls(0, 57), 2u);
    EXPECT_EQ(Calls(0, 41), 1u);
    EXPECT_FALSE(IsFilterDropping());
    const auto lines = log.Lines();
    const std::string expected = c.breaks == 0 ? Format(c.line, thunk.Address()) : Format(c.line, before[81]);
    EXPECT_EQ(Count(lines, expected), 1u) << expected << "\n" << Joined(lines);
    EXPECT_EQ(Count(lines, "slots hooked"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StateFilterRefused,
    testing::Values(
        LayoutCase{"SlotOutsideImageMemory", 0,
                   "[d3df] slot 57 (SetRenderState) resolves to nonimage@%p, not image memory - vtable layout is not "
                   "what we expect. NOTHING installed.",
                   0},
        LayoutCase{"TwoSlotsShareAMethod", 1,
                   "[d3df] slots 81 (DrawPrimitive) and 82 (DrawIndexedPrimitive) share impl %p - vtable layout is not "
                   "what we expect. NOTHING installed.",
                   0},
        LayoutCase{"LaterPartNotWritable", 2,
                   "[d3df] slot 100 (SetStreamSource) could not be patched - NOTHING installed. (Slots already patched "
                   "are left pointing at our detours with a null original, so the feature stays off.)",
                   13}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// ---- the filter on a device

class StateFilterOn : public testing::Test {
protected:
    void SetUp() override
    {
        hostmem::LoadIni("[debug]\nd3d_filter=2\n");
        MakeClass<0>(g_tables[0]);
        InstallStateFilter(&device);
        ASSERT_NE(g_tables[0][57], reinterpret_cast<void*>(&SetRenderState<0>));
    }
    FakeDevice device{g_tables[0]};
};

TEST_F(StateFilterOn, ARepeatedStateIsDroppedUntilTheNextFrameAndTexturesAlwaysPass)
{
    LatchMainThreadId();
    EXPECT_TRUE(IsFilterDropping());
    device.BeginScene();
    EXPECT_EQ(device.SetRenderState(7, 1), S_OK);
    EXPECT_EQ(device.SetRenderState(7, 1), S_OK);  // answered without the device
    EXPECT_EQ(device.SetRenderState(7, 2), S_OK);
    EXPECT_EQ(Calls(0, 57), 2u);
    device.BeginScene();
    device.SetRenderState(7, 2);  // the shadow was cleared: the first after BeginScene passes again
    EXPECT_EQ(Calls(0, 57), 3u);
    int texture;
    device.SetTexture(0, &texture);
    device.SetTexture(0, &texture);
    EXPECT_EQ(Calls(0, 65), 2u);
}

TEST_F(StateFilterOn, AStateBlockStandsTheFilterDownToTheNextFrameWithOneLine)
{
    LatchMainThreadId();
    hostmem::LogCapture log;
    for (int frame = 0; frame < 2; ++frame) {
        device.BeginScene();
        device.SetRenderState(7, 1);
        device.SetRenderState(7, 1);  // dropped
        device.BeginStateBlock();
        EXPECT_FALSE(IsFilterDropping());
        device.SetRenderState(7, 1);  // stood down: passes
        device.SetRenderState(7, 1);
    }
    EXPECT_EQ(Calls(0, 57), 6u);
    EXPECT_EQ(Calls(0, 60), 2u);
    device.BeginScene();
    EXPECT_TRUE(IsFilterDropping());
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[d3df] BeginStateBlock seen - standing down until the next frame boundary (expected: the "
                           "Xbox blur pass does this once per frame inside EndScene, after all game draws)."),
              1u)
        << Joined(lines);
}

TEST_F(StateFilterOn, ASetOffTheMainThreadClearsItsEntryAndPasses)
{
    LatchMainThreadId();
    device.BeginScene();
    device.SetRenderState(7, 1);
    std::thread other([this] { device.SetRenderState(7, 1); });
    other.join();
    EXPECT_EQ(Calls(0, 57), 2u);
    // The other thread's Set made the entry unknown: the main thread's repeat reaches the device.
    device.SetRenderState(7, 1);
    EXPECT_EQ(Calls(0, 57), 3u);
    device.SetRenderState(7, 1);
    EXPECT_EQ(Calls(0, 57), 3u);
}

TEST_F(StateFilterOn, BeforeTheMainThreadIsKnownNothingIsCompared)
{
    ASSERT_EQ(GetMainThreadId(), 0u);
    EXPECT_FALSE(IsMainThreadCaller());
    device.BeginScene();
    for (int i = 0; i < 3; ++i) device.SetRenderState(7, 1);
    EXPECT_EQ(Calls(0, 57), 3u);
    LatchMainThreadId();
    EXPECT_TRUE(IsMainThreadCaller());
    device.SetRenderState(7, 1);  // stored now, nothing before
    device.SetRenderState(7, 1);
    EXPECT_EQ(Calls(0, 57), 4u);
}

// A later device of another class takes the filter over; the first device's calls still end in
// its own class's methods.
TEST(StateFilterClasses, EachDetourCallsTheMethodsOfTheTableItCameThrough)
{
    hostmem::LoadIni("[debug]\nd3d_filter=2\n");
    LatchMainThreadId();
    MakeClass<0>(g_tables[0]);
    MakeClass<1>(g_tables[1]);
    FakeDevice first{g_tables[0]}, second{g_tables[1]};
    hostmem::LogCapture log;
    InstallStateFilter(&first);
    InstallStateFilter(&second);
    EXPECT_EQ(Count(log.Peek(), "[d3df] 17 slots hooked on game device"), 2u);
    // The saved methods named by their module's file and their offset in it.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(reinterpret_cast<void*>(&SetRenderState<1>), &info, sizeof info));
    char path[MAX_PATH] = "";
    GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path, sizeof path);
    const char* file = strrchr(path, '\\') ? strrchr(path, '\\') + 1 : path;
    char named[MAX_PATH + 64];
    snprintf(named, sizeof named, "(vt heap@%p). SetVertexShader=%s+%X SetRenderState=%s+%X",
             static_cast<void*>(g_tables[1]), file,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&Unused<1, 92>) -
                                   reinterpret_cast<uintptr_t>(info.AllocationBase)),
             file,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&SetRenderState<1>) -
                                   reinterpret_cast<uintptr_t>(info.AllocationBase)));
    EXPECT_EQ(Count(log.Peek(), named), 1u) << named << "\n" << Joined(log.Peek());
    for (int i = 0; i < 2; ++i) {
        first.SetRenderState(7, 1);  // passes: the first device is no longer filtered
        first.BeginScene();
        first.SetTexture(1, nullptr);
        second.SetRenderState(7, 1);
    }
    EXPECT_EQ(Calls(0, 57), 2u);
    EXPECT_EQ(Calls(0, 41), 2u);
    EXPECT_EQ(Calls(0, 65), 2u);
    EXPECT_EQ(Calls(1, 57), 1u);  // the second's repeat was dropped
    EXPECT_EQ(Calls(1, 41), 0u);
    EXPECT_EQ(Calls(1, 65), 0u);
}

// The game's device made again with the same class: the filter and the buffer census go on with
// the new device (its repeats dropped, its buffers counted, its shadow its own), the old device's
// calls pass as they come, and one line says so.
template <int C>
HRESULT __stdcall CountedCreateBuffer(void*, UINT, DWORD, DWORD, DWORD, void** out, HANDLE*)
{
    Note(C, 26);
    *out = nullptr;
    return E_FAIL;
}
TEST(StateFilterClasses, ADeviceMadeAgainWithTheHookedClassIsFollowed)
{
    hostmem::LoadIni("[debug]\nd3d_filter=2\nbuffer_census=1\n");
    LatchMainThreadId();
    MakeClass<0>(g_tables[0]);
    g_tables[0][26] = reinterpret_cast<void*>(&CountedCreateBuffer<0>);
    FakeDevice first{g_tables[0]};
    InstallStateFilter(&first);
    first.BeginScene();
    first.SetRenderState(7, 1);
    EXPECT_EQ(Calls(0, 57), 1u);
    hostmem::LogCapture log;
    FakeDevice again{g_tables[0]};
    InstallStateFilter(&again);
    InstallStateFilter(&again);  // as capture does on every set-state call
    // The new device's first Set of the state the old one set passes: its shadow is its own.
    again.SetRenderState(7, 1);
    again.SetRenderState(7, 1);  // dropped
    EXPECT_EQ(Calls(0, 57), 2u);
    first.SetRenderState(7, 2);
    first.SetRenderState(7, 2);  // the old device is no longer filtered: both pass
    EXPECT_EQ(Calls(0, 57), 4u);
    const uint32_t created = GetBufferCreateCount();
    void* buffer = nullptr;
    using CreateFn = HRESULT(__stdcall*)(void*, UINT, DWORD, DWORD, DWORD, void**, HANDLE*);
    reinterpret_cast<CreateFn>(g_tables[0][26])(&again, 256, 0, 0, 1, &buffer, nullptr);
    EXPECT_EQ(GetBufferCreateCount(), created + 1) << "the new device's buffers are counted";
    reinterpret_cast<CreateFn>(g_tables[0][26])(&first, 256, 0, 0, 1, &buffer, nullptr);
    EXPECT_EQ(GetBufferCreateCount(), created + 1) << "the old device's are not";
    EXPECT_EQ(Calls(0, 26), 2u);
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, Format("[d3df] game device %p of the hooked vtable ", &again)), 1u) << Joined(lines);
    EXPECT_EQ(Count(lines, "slots hooked"), 0u) << "nothing patched again";
}

// ---- the census on devices of our own

TEST(CallCensusClasses, ALaterTableHoldingAnotherMethodLeavesThatSlotUncountedAndListed)
{
    hostmem::LoadIni("[debug]\ncmdq_census=1\n");
    MakeClass<0>(g_tables[0]);
    HeapThunk thunk(g_tables[0][100]);
    g_tables[0][100] = thunk.Address();  // outside image memory: never counted
    // The second class holds the first's methods but for SetRenderState.
    memcpy(g_tables[1], g_tables[0], sizeof g_tables[1]);
    g_tables[1][57] = reinterpret_cast<void*>(&SetRenderState<1>);
    FakeDevice first{g_tables[0]}, second{g_tables[1]};
    hostmem::LogCapture log;
    InstallCallCensus(&first);
    InstallCallCensus(&second);
    InstallCallCensus(&second);  // a listed table is left alone
    EXPECT_EQ(g_tables[0][100], thunk.Address());
    EXPECT_EQ(g_tables[1][57], reinterpret_cast<void*>(&SetRenderState<1>));
    EXPECT_NE(g_tables[0][41], reinterpret_cast<void*>(&NoArgs41<0>));
    EXPECT_EQ(g_tables[1][41], g_tables[0][41]);  // the same slot's stub in both

    for (int i = 0; i < 4; ++i) first.SetRenderState(7, i);
    for (int i = 0; i < 6; ++i) second.SetRenderState(7, i);  // uncounted
    first.Present();
    second.Present();  // a counted slot of the second table
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) second.SetTexture(0, nullptr);
    });
    other.join();
    EXPECT_EQ(Calls(0, 57), 4u);
    EXPECT_EQ(Calls(1, 57), 6u);
    EXPECT_EQ(Calls(0, 17), 2u);  // both tables' Present is the first class's
    EXPECT_EQ(Calls(0, 65), 3u);
    ReportCallCensus(2000);
    const auto lines = log.Lines();
    const std::string all = Joined(lines);
    EXPECT_EQ(Count(lines, Format("[cmdq] census ON: device %p", &first) + " vtable " + Format("%p", g_tables[0]) +
                               ", 118/119 slots counted"),
              1u)
        << all;
    EXPECT_EQ(Count(lines, "0 buffer, 0 texture, 0 query classes. NOT counted (not module code / impl changed): 100"), 1u)
        << all;
    EXPECT_EQ(Count(lines, Format("[cmdq] census ON: device %p", &second) + " vtable " + Format("%p", g_tables[1]) +
                               ", 117/119 slots counted"),
              1u)
        << all;
    EXPECT_EQ(Count(lines, "NOT counted (not module code / impl changed): 57 100"), 1u) << all;
    // 2 frames: 4 counted SetRenderState calls, 2 Presents; the other thread's three SetTexture.
    EXPECT_EQ(Count(lines, "[cmdq] 2.0 s, 2 frames (1 fps). Render thread 3 calls/frame: D 2  S 0.0  C 0.0  Y 0.00  P "
                           "1.00. Other threads 3 calls in the window."),
              1u)
        << all;
    EXPECT_EQ(Count(lines, "[cmdq]   D/frame: SetRenderState=2.0"), 1u) << all;
    EXPECT_EQ(Count(lines, "[cmdq]   other-thread totals: SetTexture=3"), 1u) << all;
}

TEST(CallCensusClasses, NeverInstalledWhileTheQueueIsAskedFor)
{
    hostmem::LoadIni("[debug]\ncmdq_census=1\nd3d_queue=1\n");
    MakeClass<0>(g_tables[0]);
    void* before[kSlots];
    memcpy(before, g_tables[0], sizeof before);
    FakeDevice device{g_tables[0]};
    hostmem::LogCapture log;
    InstallCallCensus(&device);
    EXPECT_FALSE(IsCallCensusOn());
    EXPECT_EQ(memcmp(before, g_tables[0], sizeof before), 0);
    EXPECT_EQ(Count(log.Lines(), "[cmdq]"), 0u);
}

}  // namespace
