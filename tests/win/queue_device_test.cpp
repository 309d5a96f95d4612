// The Direct3D 9 command queue in this process, on Wine's real device. Each test runs in a
// process of its own (the queue, once on, stays on). Before the queue starts, the test leads a
// few of the device class's slots through methods of this file: they note what reaches the
// device, on which thread, with which bytes, and one of them can hold the worker inside a replay
// until the test lets it go, so that records are seen waiting.
#include <windows.h>

#include <d3d9.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "device9.h"
#include "host_memory.h"
#include "render/effects/post.h"
#include "render/device/queue.h"
#include "render/device/queue_core.h"
#include "render/device/queue_internal.h"
#include "win_harness.h"

namespace {

constexpr DWORD kHoldState = 250;  // a render state no device knows: the worker waits in it
constexpr DWORD kFailState = 251;  // answered with D3DERR_INVALIDCALL

struct Seen {
    int slot;
    DWORD thread;
    uint32_t a, b;
    float first, last;  // a matrix's first and last element
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;
void* g_wine[119];
HANDLE g_release;
std::atomic<int> g_held;

void Note(int slot, uint32_t a, uint32_t b, const float* matrix = nullptr)
{
    Seen s{slot, GetCurrentThreadId(), a, b, matrix ? matrix[0] : 0.0f, matrix ? matrix[15] : 0.0f};
    std::lock_guard<std::mutex> lock(g_seenLock);
    g_seen.push_back(s);
}
std::vector<Seen> SeenCalls()
{
    std::lock_guard<std::mutex> lock(g_seenLock);
    return g_seen;
}

HRESULT __stdcall NoteSetRenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE state, DWORD value)
{
    if (state == kHoldState) {
        Note(57, state, value);
        g_held = 1;
        WaitForSingleObject(g_release, INFINITE);
        g_held = 0;
        Note(-57, state, value);  // the held replay has finished
        return D3D_OK;
    }
    if (state == kFailState) return D3DERR_INVALIDCALL;
    Note(57, state, value);
    return reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*, D3DRENDERSTATETYPE, DWORD)>(g_wine[57])(d, state, value);
}
HRESULT __stdcall NoteSetTransform(IDirect3DDevice9* d, D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m)
{
    Note(44, state, 0, m ? &m->_11 : nullptr);
    if (!m) return D3DERR_INVALIDCALL;  // Wine's own would fault
    return reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*, D3DTRANSFORMSTATETYPE, const D3DMATRIX*)>(g_wine[44])(
        d, state, m);
}

// EndStateBlock as the device has it, or failing after it when asked to.
std::atomic<int> g_failEndStateBlock;
HRESULT __stdcall MaybeFailingEndStateBlock(IDirect3DDevice9* d, IDirect3DStateBlock9** block)
{
    const HRESULT hr =
        reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*, IDirect3DStateBlock9**)>(g_wine[61])(d, block);
    if (!g_failEndStateBlock) return hr;
    if (SUCCEEDED(hr) && *block) (*block)->Release();
    *block = nullptr;
    return D3DERR_INVALIDCALL;
}

// Drain slots, led here by their argument count: the first argument after the device names the
// slot (for methods of one argument, one method per slot).
template <int Slot>
HRESULT __stdcall DrainFake1(void*)
{
    Note(Slot, 0, 0);
    return D3D_OK;
}
template <class... A>
HRESULT __stdcall DrainFake(void*, DWORD slot, A...)
{
    Note(static_cast<int>(slot), 0, 0);
    return D3D_OK;
}
template <size_t... I>
void* FakeOfArity(std::index_sequence<I...>)
{
    return reinterpret_cast<void*>(&DrainFake<decltype(static_cast<void>(I), DWORD())...>);
}
template <size_t... I>
HRESULT CallOfArity(void* fn, void* device, DWORD slot, std::index_sequence<I...>)
{
    using Fn = HRESULT(__stdcall*)(void*, DWORD, decltype(static_cast<void>(I), DWORD())...);
    return reinterpret_cast<Fn>(fn)(device, slot, static_cast<DWORD>(I + 1)...);
}

struct DrainSlot {
    int slot;
    int arguments;  // the device included
};
// The 38 drain slots and their methods' argument counts.
const DrainSlot kDrainSlots[] = {
    {5, 1},   {10, 4},  {11, 4},  {19, 3},  {20, 2},  {21, 4},  {22, 3},  {30, 5},  {31, 3},  {32, 3},
    {33, 3},  {34, 6},  {35, 4},  {62, 2},  {63, 2},  {70, 2},  {71, 3},  {72, 3},  {73, 2},  {74, 2},
    {76, 2},  {77, 2},  {78, 1},  {83, 5},  {84, 9},  {85, 7},  {95, 4},  {97, 4},  {99, 4},  {101, 5},
    {103, 3}, {105, 2}, {110, 4}, {112, 4}, {114, 4}, {115, 4}, {116, 4}, {117, 2},
};
void* DrainFakeFor(const DrainSlot& d)
{
    switch (d.arguments) {
    case 1: return d.slot == 5 ? reinterpret_cast<void*>(DrainFake1<5>) : reinterpret_cast<void*>(DrainFake1<78>);
    case 2: return FakeOfArity(std::make_index_sequence<0>());
    case 3: return FakeOfArity(std::make_index_sequence<1>());
    case 4: return FakeOfArity(std::make_index_sequence<2>());
    case 5: return FakeOfArity(std::make_index_sequence<3>());
    case 6: return FakeOfArity(std::make_index_sequence<4>());
    case 7: return FakeOfArity(std::make_index_sequence<5>());
    case 9: return FakeOfArity(std::make_index_sequence<7>());
    default: return nullptr;
    }
}
HRESULT CallDrainSlot(void* fn, void* device, const DrainSlot& d)
{
    switch (d.arguments) {
    case 1: return reinterpret_cast<HRESULT(__stdcall*)(void*)>(fn)(device);
    case 2: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<0>());
    case 3: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<1>());
    case 4: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<2>());
    case 5: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<3>());
    case 6: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<4>());
    case 7: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<5>());
    case 9: return CallOfArity(fn, device, static_cast<DWORD>(d.slot), std::make_index_sequence<7>());
    default: return E_FAIL;
    }
}

size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

using d3dtest::Device9;
using d3dtest::LoadIni;

constexpr DWORD kMultithreaded = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;

// A device with the noting methods in its class's table, and the queue started on it.
class QueueOn : public testing::Test {
protected:
    explicit QueueOn(bool depth = true, const char* ini = "[debug]\nd3d_queue=1\n") : ini_(ini), d{64, kMultithreaded, depth}
    {
    }
    void SetUp() override
    {
        g_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        LoadIni(ini_);
        ASSERT_NE(d.device, nullptr);
        memcpy(g_wine, d.Table(), sizeof g_wine);
        d3dtest::SwapSlot(d.Table(), 57, reinterpret_cast<void*>(NoteSetRenderState));
        d3dtest::SwapSlot(d.Table(), 44, reinterpret_cast<void*>(NoteSetTransform));
        d3dtest::SwapSlot(d.Table(), 61, reinterpret_cast<void*>(MaybeFailingEndStateBlock));
        if (fakeDrainSlots)
            for (const auto& s : kDrainSlots) d3dtest::SwapSlot(d.Table(), s.slot, DrainFakeFor(s));
        BeforeStart();
        InstallCommandQueue(d.device);
        ASSERT_TRUE(IsCommandQueueOn());
    }
    void TearDown() override
    {
        SetEvent(g_release);
        // The device ends with the fixture: that Release leaves only the queue's reference, which
        // the queue then gives back, as it does when the game lets its device go.
    }
    // Records a call that keeps the worker inside its replay, and waits until it is there.
    void HoldWorker()
    {
        ResetEvent(g_release);
        ASSERT_EQ(d.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(kHoldState), 1), D3D_OK);
        while (!g_held) SwitchToThread();
    }
    void Release() { SetEvent(g_release); }
    // Makes a call with a record held in the ring; the worker is let go once the render thread
    // is in a drain (or, were there none, has come back from the call).
    void CallBehindAHeldRecord(const std::function<void()>& call)
    {
        HoldWorker();
        const uint32_t drainsBefore = __atomic_load_n(&g_queue.counters.drains, __ATOMIC_ACQUIRE);
        std::atomic<int> returned{0};
        std::thread releaser([&] {
            while (__atomic_load_n(&g_queue.counters.drains, __ATOMIC_ACQUIRE) == drainsBefore && !returned)
                SwitchToThread();
            SetEvent(g_release);
        });
        call();
        returned = 1;
        releaser.join();
    }
    virtual void BeforeStart() {}
    void Drain() { d.device->ValidateDevice(&passes); }

    const char* ini_;
    hostmem::LogCapture log;
    bool fakeDrainSlots = false;
    Device9 d;
    DWORD passes = 0;
};

// ---- installation

struct RefusalCase {
    const char* name;
    const char* ini;
    DWORD behaviour;
    const char* line;  // nullptr: no [cmdq] line at all
};
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}
class QueueStaysOff : public testing::TestWithParam<RefusalCase> {};

// The queue off, or a device the worker could not share with the render thread: every slot of
// the device's table as it was, and the device answers as itself.
TEST_P(QueueStaysOff, LeavesEverySlotAsItWas)
{
    const RefusalCase& c = GetParam();
    LoadIni(c.ini);
    hostmem::LogCapture log;
    Device9 d(64, c.behaviour);
    ASSERT_NE(d.device, nullptr);
    void* before[119];
    memcpy(before, d.Table(), sizeof before);
    InstallCommandQueue(d.device);
    EXPECT_FALSE(IsCommandQueueOn());
    for (int slot = 0; slot < 119; ++slot) EXPECT_EQ(d.Table()[slot], before[slot]) << DeviceSlotNames[slot].name;
    const auto lines = log.Lines();
    if (c.line) {
        char expected[200];
        snprintf(expected, sizeof expected, c.line, static_cast<void*>(d.device));
        EXPECT_EQ(Count(lines, expected), 1u) << expected;
    } else {
        EXPECT_EQ(Count(lines, "[cmdq]"), 0u);
    }
    EXPECT_EQ(d.device->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
    DWORD v = 7;
    EXPECT_EQ(d.device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueStaysOff,
    testing::Values(RefusalCase{"SettingOff", "[debug]\nd3d_queue=0\n", kMultithreaded, nullptr},
                    RefusalCase{"NotMultithreaded", "[debug]\nd3d_queue=1\n", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                "[cmdq] REFUSED: device %p was made without D3DCREATE_MULTITHREADED (behaviour "
                                "00000020) - the render thread and the worker cannot share it; queue off."}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(QueueOn, StartsWithItsLineAndLeavesTheDirectSlots)
{
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[cmdq] ON: render thread "), 1u);
    char wrapped[96];
    // The treatment table's 95 slots, and the device's Release, which lets the queue give its
    // reference back when the game lets the device go.
    snprintf(wrapped, sizeof wrapped, "[cmdq] device %p vtable %p: 96 slots wrapped.", static_cast<void*>(d.device),
             static_cast<void*>(d.Table()));
    EXPECT_EQ(Count(lines, wrapped), 1u);
    EXPECT_NE(d.Table()[2], g_wine[2]);
    static const int kDirect[] = {0, 1, 3, 4, 6, 7, 8, 9, 12, 13, 14, 15, 18, 23, 24, 25, 28, 29, 36, 86, 91, 106, 118};
    for (int slot : kDirect) EXPECT_EQ(d.Table()[slot], g_wine[slot]) << slot;
    // A second start on the same table changes nothing.
    void* now[119];
    memcpy(now, d.Table(), sizeof now);
    InstallCommandQueue(d.device);
    EXPECT_EQ(memcmp(now, d.Table(), sizeof now), 0);
}

// ---- replay

// Recorded calls answer D3D_OK at once and reach the device later, in order, on one thread that
// is not the render thread; a block is copied as it was at the call.
TEST_F(QueueOn, RecordedCallsReachTheDeviceInOrderFromTheWorkerWithTheirBlocksAsAtTheCall)
{
    HoldWorker();
    D3DMATRIX m{};
    for (int i = 0; i < 16; ++i) (&m._11)[i] = static_cast<float>(i + 1);
    EXPECT_EQ(d.device->SetRenderState(D3DRS_ZENABLE, TRUE), D3D_OK);
    EXPECT_EQ(d.device->SetTransform(D3DTS_WORLD, &m), D3D_OK);
    m._11 = 99.0f;  // after the call returned: not what is drawn
    EXPECT_EQ(d.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3D_OK);
    EXPECT_EQ(d.device->SetTransform(D3DTS_VIEW, &m), D3D_OK);
    // Nothing of them has reached the device while the worker is held.
    EXPECT_EQ(SeenCalls().size(), 1u);
    Release();
    Drain();
    const auto seen = SeenCalls();
    ASSERT_EQ(seen.size(), 6u);
    const int order[] = {57, -57, 57, 44, 57, 44};
    const DWORD worker = CommandQueueWorkerThreadId();
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, GetCurrentThreadId());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].slot, order[i]) << i;
        EXPECT_EQ(seen[i].thread, worker) << i;
    }
    EXPECT_EQ(seen[2].a, static_cast<uint32_t>(D3DRS_ZENABLE));
    EXPECT_EQ(seen[3].a, static_cast<uint32_t>(D3DTS_WORLD));
    EXPECT_EQ(seen[3].first, 1.0f);
    EXPECT_EQ(seen[3].last, 16.0f);
    EXPECT_EQ(seen[4].b, static_cast<uint32_t>(D3DCULL_CW));
    EXPECT_EQ(seen[5].first, 99.0f);
    // The device has the states: read past the shadow, from the device itself.
    DWORD cull = 0;
    using GetFn = HRESULT(__stdcall*)(IDirect3DDevice9*, D3DRENDERSTATETYPE, DWORD*);
    EXPECT_EQ(reinterpret_cast<GetFn>(g_wine[58])(d.device, D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CW));
}

class QueueDrainSlots : public QueueOn {
protected:
    QueueDrainSlots() { fakeDrainSlots = true; }
};

// Each drain slot reaches the device on the render thread only after every earlier record has
// been replayed, and counts its cause.
TEST_F(QueueDrainSlots, EachReachesTheDeviceAfterEveryEarlierRecordOnTheRenderThread)
{
    for (const auto& s : kDrainSlots) {
        SCOPED_TRACE(DeviceSlotNames[s.slot].name);
        const uint32_t causeBefore = g_queue.counters.drainCause[s.slot];
        CallBehindAHeldRecord([&] { EXPECT_EQ(CallDrainSlot(d.Table()[s.slot], d.device, s), D3D_OK); });
        const auto seen = SeenCalls();
        ASSERT_GE(seen.size(), 3u);
        const Seen& last = seen.back();
        EXPECT_EQ(last.slot, s.slot);
        EXPECT_EQ(last.thread, GetCurrentThreadId());
        EXPECT_EQ(seen[seen.size() - 2].slot, -57) << "the held record finished before the drained call";
        EXPECT_EQ(g_queue.counters.drainCause[s.slot], causeBefore + 1);
    }
}

// Direct slots, and Gets out of their shadow's range or without a block, go to the device while
// records still wait.
TEST_F(QueueOn, DirectCallsReturnWhileRecordsWait)
{
    d.device->SetRenderState(D3DRS_ZENABLE, TRUE);
    Drain();
    HoldWorker();
    EXPECT_EQ(d.device->TestCooperativeLevel(), D3D_OK);
    EXPECT_GT(d.device->GetAvailableTextureMem(), 0u);
    D3DDEVICE_CREATION_PARAMETERS cp{};
    EXPECT_EQ(d.device->GetCreationParameters(&cp), D3D_OK);
    EXPECT_TRUE(cp.BehaviorFlags & D3DCREATE_MULTITHREADED);
    EXPECT_EQ(d.device->GetNumberOfSwapChains(), 1u);
    DWORD v = 0;
    d.device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(300), &v);
    D3DLIGHT9 light{};
    d.device->GetLight(20, &light);
    EXPECT_EQ(d.device->SetTransform(D3DTS_WORLD, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(SeenCalls().back().thread, GetCurrentThreadId()) << "a null block goes to the device at once";
    // The shadowed answer needs no drain either.
    EXPECT_EQ(d.device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    EXPECT_TRUE(g_held) << "every call above returned with the worker still held";
    Release();
}

// An object released on the render thread while queued records use it answers 1; its real
// count falls only once the worker has passed those records.
TEST_F(QueueOn, AnInFlightReleaseAnswersOneAndTakesEffectOnceTheWorkerPasses)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(d.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    EXPECT_EQ(texture->AddRef(), 2u);
    HoldWorker();
    d.device->SetTexture(0, texture);
    d.device->SetTexture(0, nullptr);
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(texture->AddRef(), 3u) << "not released yet";
    EXPECT_EQ(texture->Release(), 1u);
    Release();
    Drain();
    EXPECT_EQ(texture->AddRef(), 2u) << "both deferred releases done";
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u) << "nothing in flight: a direct release";
    EXPECT_EQ(g_queue.counters.releasesDeferred, 2u);
}

// Another thread's release of an object still in flight waits for the worker, however long.
TEST_F(QueueOn, AnotherThreadsReleaseWaitsUntilTheWorkerPasses)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(d.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    texture->AddRef();
    HoldWorker();
    d.device->SetTexture(0, texture);
    d.device->SetTexture(0, nullptr);
    std::atomic<int> done{0};
    std::atomic<ULONG> answer{99};
    const uint32_t waitsBefore = g_queue.counters.otherThreadWaits;
    std::thread other([&] {
        answer = texture->Release();
        done = 1;
    });
    // The waiting thread is watched until it has waited past the 2000 quick steps an early
    // give-up took and 100 of the millisecond ones after them, or has returned: a wait that gives
    // up short of that returns while the worker is held.
    const uint32_t stepsBefore = __atomic_load_n(&g_queue.counters.otherThreadWaitSteps, __ATOMIC_ACQUIRE);
    while (!done && __atomic_load_n(&g_queue.counters.otherThreadWaitSteps, __ATOMIC_ACQUIRE) - stepsBefore < 2100)
        SwitchToThread();
    EXPECT_EQ(done, 0) << "released while the worker still held records that use it";
    EXPECT_EQ(g_queue.counters.otherThreadWaits - waitsBefore, 1u);
    Release();
    other.join();
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(texture->Release(), 0u);
}

// A window of the render thread's that notes when another thread's sent message reaches it.
std::atomic<int> g_sentDelivered;
LRESULT CALLBACK NotingWindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_APP + 7) {
        g_sentDelivered = 1;
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}
HWND MakeNotingWindow()
{
    WNDCLASSA c{};
    c.lpfnWndProc = NotingWindowProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "VeltraQueueNotingWindow";
    RegisterClassA(&c);
    return CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 8, 8, nullptr, nullptr, c.hInstance, nullptr);
}

// Past 32 MB queued the render thread waits for space, without delivering the messages other
// threads send to its windows (the game's window procedure must not run in the middle of a
// device call), then every record is replayed once, in order, across the ring's wrap.
TEST_F(QueueOn, AFullRingWaitsThenReplaysEveryRecordOnceInOrderAcrossTheWrap)
{
    const HWND window = MakeNotingWindow();
    ASSERT_NE(window, nullptr);
    g_sentDelivered = 0;
    const uint32_t writeBefore = g_queue.write;
    const uint32_t warnedBefore = __atomic_load_n(&g_queue.lastWarningUs, __ATOMIC_ACQUIRE);
    HoldWorker();
    std::atomic<int> deliveredInTheWait{-1};
    std::thread releaser([&] {
        // The ring all but full: the render thread is waiting for space.
        while (__atomic_load_n(&g_queue.write, __ATOMIC_ACQUIRE) - __atomic_load_n(&g_queue.read, __ATOMIC_ACQUIRE) <
               kRingBytes - 4096)
            SwitchToThread();
        SendNotifyMessageA(window, WM_APP + 7, 0, 0);
        // The wait's warning comes after two seconds of it, far past the steps at which any other
        // wait delivers sent messages.
        while (__atomic_load_n(&g_queue.lastWarningUs, __ATOMIC_ACQUIRE) == warnedBefore) SwitchToThread();
        deliveredInTheWait = g_sentDelivered.load();
        SetEvent(g_release);
    });
    // Each SetRenderState record is 24 bytes: 1.6 million of them pass 32 MB.
    constexpr uint32_t kRecords = 1600000;
    for (uint32_t i = 1; i <= kRecords; ++i) d.device->SetRenderState(D3DRS_ALPHAREF, i);
    releaser.join();
    EXPECT_EQ(deliveredInTheWait, 0) << "a sent message was delivered while the render thread waited for ring space";
    EXPECT_EQ(Count(log.Peek(), "(ring full); worker on slot 57, "), 1u);
    // The message waits for the render thread's own next look at its messages.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    EXPECT_EQ(g_sentDelivered, 1);
    DestroyWindow(window);
    Drain();
    EXPECT_GT(g_queue.write - writeBefore, kRingBytes);
    EXPECT_GT(g_queue.counters.ringFullUs, 0u);
    const auto seen = SeenCalls();
    // The held record, its end, then each call once in order.
    ASSERT_EQ(seen.size(), kRecords + 2);
    for (uint32_t i = 1; i <= kRecords; ++i)
        if (seen[i + 1].b != i) {
            ADD_FAILURE() << "record " << i << " replayed as " << seen[i + 1].b;
            break;
        }
}

// A Clear whose rectangles would not fit a record goes to the device after a drain; one that
// fits is recorded.
TEST_F(QueueOn, AClearTooLargeForARecordIsDrainedAndCalledDirectly)
{
    std::vector<D3DRECT> rects(4097, D3DRECT{0, 0, 8, 8});
    const uint32_t before = g_queue.counters.drainCause[43];
    CallBehindAHeldRecord(
        [&] { EXPECT_EQ(d.device->Clear(4097, rects.data(), D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK); });
    EXPECT_EQ(g_queue.counters.drainCause[43], before + 1);
    const uint32_t records = g_queue.counters.records;
    EXPECT_EQ(d.device->Clear(4096, rects.data(), D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(g_queue.counters.records, records + 1);
    EXPECT_EQ(g_queue.counters.drainCause[43], before + 1);
}

// The first 12 failed replays are logged, the 13th and later only counted.
TEST_F(QueueOn, TheThirteenthReplayFailureIsOnlyCounted)
{
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(d.device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(kFailState), 0), D3D_OK);
    Drain();
    const auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[cmdq] replayed SetRenderState returned 8876086C (failure "), 12u);
    EXPECT_EQ(Count(lines, "(failure 12; first 12 logged)"), 1u);
    EXPECT_EQ(Count(lines, "(failure 13;"), 0u);
    EXPECT_EQ(g_queue.counters.replayFailures, 13u);
}

// Gets are answered from the shadow of what was set, or read through (a drain, then the device)
// where the shadow holds nothing: the filter states, a viewport a new target has reset, anything
// after a Reset.
TEST_F(QueueOn, GetsComeFromTheShadowOrReadThroughOnce)
{
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(d.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DVIEWPORT9 vp{0, 0, 32, 32, 0.0f, 1.0f};
    DWORD v = 0;
    struct Step {
        const char* what;
        std::function<void()> call;
        int shadowed, readThrough;
    };
    const Step steps[] = {
        {"render state set", [&] { d.device->SetRenderState(D3DRS_ZENABLE, TRUE); }, 0, 0},
        {"its Get", [&] { d.device->GetRenderState(D3DRS_ZENABLE, &v); }, 1, 0},
        {"a filter state set", [&] { d.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); }, 0, 0},
        {"its Get reads through", [&] { d.device->GetSamplerState(0, D3DSAMP_MINFILTER, &v); }, 0, 1},
        {"and again", [&] { d.device->GetSamplerState(0, D3DSAMP_MINFILTER, &v); }, 0, 1},
        {"an address state set", [&] { d.device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP); }, 0, 0},
        {"its Get", [&] { d.device->GetSamplerState(0, D3DSAMP_ADDRESSU, &v); }, 1, 0},
        {"viewport set", [&] { d.device->SetViewport(&vp); }, 0, 0},
        {"its Get", [&] { d.device->GetViewport(&vp); }, 1, 0},
        {"a render target set", [&] { d.device->SetRenderTarget(0, back); }, 0, 0},
        {"the viewport reads through", [&] { d.device->GetViewport(&vp); }, 0, 1},
        {"then is shadowed", [&] { d.device->GetViewport(&vp); }, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t shadowed = g_queue.counters.getsShadowed, through = g_queue.counters.getsReadThrough;
        step.call();
        EXPECT_EQ(g_queue.counters.getsShadowed - shadowed, static_cast<uint32_t>(step.shadowed));
        EXPECT_EQ(g_queue.counters.getsReadThrough - through, static_cast<uint32_t>(step.readThrough));
    }
    EXPECT_EQ(vp.Width, 64u) << "the new target's own viewport";
    back->Release();
}

// Shader constants are recorded up to 64 KB; a larger block drains and goes to the device.
TEST_F(QueueOn, ShaderConstantsPast64KbAreDrainedAndDirect)
{
    std::vector<float> constants(4 * 4097, 0.5f);
    const uint32_t records = g_queue.counters.records;
    d.device->SetVertexShaderConstantF(0, constants.data(), 4096);
    EXPECT_EQ(g_queue.counters.records, records + 1);
    EXPECT_EQ(g_queue.counters.drainCause[94], 0u);
    CallBehindAHeldRecord([&] { d.device->SetVertexShaderConstantF(0, constants.data(), 4097); });
    EXPECT_EQ(g_queue.counters.records, records + 2) << "the held record only";
    EXPECT_EQ(g_queue.counters.drainCause[94], 1u);
}

// Between BeginStateBlock and EndStateBlock every call goes to the device at once, for the block
// to see it; EndStateBlock ends that even when it fails.
TEST_F(QueueOn, AStateBlockRecordsDirectlyAndEndStateBlockAlwaysEndsTheBypass)
{
    ASSERT_EQ(d.device->BeginStateBlock(), D3D_OK);
    d.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    ASSERT_FALSE(SeenCalls().empty());
    EXPECT_EQ(SeenCalls().back().thread, GetCurrentThreadId()) << "straight to the device";
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(d.device->EndStateBlock(&block), D3D_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Count(log.Lines(), "[cmdq]   state block class 0: vtable "), 1u);
    d.device->SetRenderState(D3DRS_ZENABLE, TRUE);
    Drain();
    EXPECT_EQ(SeenCalls().back().thread, CommandQueueWorkerThreadId()) << "recorded again";
    // Apply drains, then the shadow knows nothing: the next Get reads through.
    const uint32_t through = g_queue.counters.getsReadThrough;
    EXPECT_EQ(block->Apply(), D3D_OK);
    DWORD v = 7;
    d.device->GetRenderState(D3DRS_ZENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    EXPECT_EQ(g_queue.counters.getsReadThrough, through + 1);
    // An EndStateBlock that fails still ends the bypass.
    ASSERT_EQ(d.device->BeginStateBlock(), D3D_OK);
    g_failEndStateBlock = 1;
    IDirect3DStateBlock9* none = nullptr;
    EXPECT_EQ(d.device->EndStateBlock(&none), D3DERR_INVALIDCALL);
    g_failEndStateBlock = 0;
    d.device->SetRenderState(D3DRS_ZENABLE, FALSE);
    Drain();
    EXPECT_EQ(SeenCalls().back().thread, CommandQueueWorkerThreadId()) << "recorded, not straight to the device";
    block->Release();
}

// ---- buffers

struct Bytes {
    std::vector<uint8_t> b;
};
Bytes ReadBuffer(IDirect3DVertexBuffer9* vb, UINT size)
{
    Bytes out;
    void* p = nullptr;
    if (SUCCEEDED(vb->Lock(0, size, &p, D3DLOCK_READONLY)) && p) {
        out.b.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
        vb->Unlock();
    }
    return out;
}

// A second Lock while the first is open is served from the same copy: the bytes written through
// both pointers reach the buffer, in one update at the last Unlock.
TEST_F(QueueOn, NestedLocksKeepTheBytesWrittenThroughBothPointers)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(d.device->CreateVertexBuffer(256, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(vb->Lock(0, 64, &first, 0), D3D_OK);
    ASSERT_EQ(vb->Lock(128, 64, &second, 0), D3D_OK);
    memset(first, 0xA1, 64);
    memset(second, 0xB2, 64);
    const uint32_t updates = g_queue.counters.bufferUpdates;
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(g_queue.counters.bufferUpdates, updates) << "no update before the last Unlock";
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(g_queue.counters.bufferUpdates, updates + 1);
    const Bytes got = ReadBuffer(vb, 256);
    ASSERT_EQ(got.b.size(), 256u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(got.b[i], 0xA1) << i;
        EXPECT_EQ(got.b[128 + i], 0xB2) << i;
    }
    vb->Release();
}

// A DEFAULT buffer filled before the queue started keeps its bytes: its shadow starts as zeros
// and is never uploaded over them; after a DISCARD the shadow holds the buffer.
class QueueOldBuffer : public QueueOn {
protected:
    void BeforeStart() override
    {
        ASSERT_EQ(d.device->CreateVertexBuffer(256, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        memset(p, 0x5C, 256);
        vb->Unlock();
    }
    IDirect3DVertexBuffer9* vb = nullptr;
};

TEST_F(QueueOldBuffer, ADefaultBufferWrittenBeforeItsShadowKeepsItsBytes)
{
    // The whole buffer locked, 16 bytes of it written.
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    memset(static_cast<uint8_t*>(p) + 64, 0x11, 16);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    Bytes got = ReadBuffer(vb, 256);
    ASSERT_EQ(got.b.size(), 256u);
    EXPECT_EQ(got.b[0], 0x5C);
    EXPECT_EQ(got.b[64], 0x11);
    EXPECT_EQ(got.b[80], 0x5C);
    EXPECT_EQ(got.b[255], 0x5C);

    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    memset(p, 0x22, 256);
    vb->Unlock();
    const uint32_t fallbacks = g_queue.counters.lockFallbacks;
    ASSERT_EQ(vb->Lock(16, 16, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    memset(p, 0x33, 16);
    vb->Unlock();
    EXPECT_EQ(g_queue.counters.lockFallbacks, fallbacks) << "served from the shadow";
    got = ReadBuffer(vb, 256);
    ASSERT_EQ(got.b.size(), 256u);
    EXPECT_EQ(got.b[0], 0x22);
    EXPECT_EQ(got.b[16], 0x33);
    EXPECT_EQ(got.b[32], 0x22);
    vb->Release();
}

// A buffer released on the render thread right after the Unlock whose bytes are still queued
// for upload is released only once the worker has uploaded them: its Release answers 1 and its
// real count stays until then; afterwards the buffer holds the bytes written.
TEST_F(QueueOn, ABufferReleasedRightAfterItsUnlockLivesUntilItsUploadIsReplayed)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(d.device->CreateVertexBuffer(256, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    // The shadow made (a managed buffer's is read back, which drains) before the worker is held.
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    Drain();
    EXPECT_EQ(vb->AddRef(), 2u);  // the test's own reference, beside the game's
    HoldWorker();
    const uint32_t updates = g_queue.counters.bufferUpdates, deferred = g_queue.counters.releasesDeferred;
    ASSERT_EQ(vb->Lock(64, 32, &p, 0), D3D_OK);
    memset(p, 0x6D, 32);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(g_queue.counters.bufferUpdates, updates + 1) << "the update waits in the ring";
    EXPECT_EQ(vb->Release(), 1u);
    EXPECT_EQ(g_queue.counters.releasesDeferred, deferred + 1);
    EXPECT_EQ(vb->AddRef(), 3u) << "released while its upload was still queued";
    EXPECT_EQ(vb->Release(), 1u);
    Release();
    Drain();
    EXPECT_EQ(vb->AddRef(), 2u) << "both deferred releases done once the worker was through";
    const Bytes got = ReadBuffer(vb, 256);
    ASSERT_EQ(got.b.size(), 256u);
    EXPECT_EQ(got.b[63], 0);
    EXPECT_EQ(got.b[64], 0x6D);
    EXPECT_EQ(got.b[95], 0x6D);
    EXPECT_EQ(got.b[96], 0);
    EXPECT_EQ(vb->Release(), 1u);
    EXPECT_EQ(vb->Release(), 0u);
}

// ---- queries

// GetData right after a recorded Issue answers "not ready" without the device; once the worker
// has passed the Issue it reaches the device. A mark left behind stays passed.
TEST_F(QueueOn, GetDataWaitsForItsIssueOnly)
{
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(d.device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    HoldWorker();
    EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    BOOL done = FALSE;
    EXPECT_EQ(query->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(g_queue.counters.flushReads, 1u);
    Release();
    Drain();
    HRESULT hr;
    while ((hr = query->GetData(&done, sizeof done, D3DGETDATA_FLUSH)) == S_FALSE) SwitchToThread();
    EXPECT_EQ(hr, D3D_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(g_queue.counters.notReadyAnswers, 1u);
    query->Release();
}

}  // namespace

namespace {

// ---- a fault on the worker

HRESULT __stdcall FaultingSetRenderState(IDirect3DDevice9*, D3DRENDERSTATETYPE, DWORD value)
{
    return static_cast<HRESULT>(*reinterpret_cast<volatile DWORD*>(static_cast<uintptr_t>(value)));
}

// ---- frames ahead, Present with a dirty region, a depth surface the device lacks

// Presents with the worker held: as many frames as the limit allows return at once, and the next
// returns only once the worker has presented a frame. `limit` from [debug] d3d_queue_frames.
void PresentsUpToTheLimit(IDirect3DDevice9* device, uint32_t limit, const std::function<void()>& hold,
                          const std::function<void()>& release)
{
    hold();
    const uint32_t recordedBefore = g_queue.framesRecorded, replayedBefore = g_queue.framesReplayed;
    for (uint32_t k = 1; k <= limit; ++k) {
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(g_held, 1) << "frame " << k << " waited with the worker " << limit << " frame(s) behind at most";
    }
    // The worker is let go only once the next frame is recorded: a Present that did not wait for
    // it would be back before the worker has presented anything.
    std::thread releaser([&] {
        while (__atomic_load_n(&g_queue.framesRecorded, __ATOMIC_ACQUIRE) - recordedBefore < limit + 1) SwitchToThread();
        release();
    });
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const uint32_t replayed = __atomic_load_n(&g_queue.framesReplayed, __ATOMIC_ACQUIRE) - replayedBefore;
    releaser.join();
    EXPECT_GE(replayed, 1u) << "came back with " << limit + 1 << " frames recorded and none presented";
    EXPECT_GT(g_queue.counters.throttleUs, 0u);
}

TEST_F(QueueOn, OneFrameAheadWaitsInTheFrameThrottle)
{
    PresentsUpToTheLimit(d.device, 1, [&] { HoldWorker(); }, [&] { Release(); });
}

class QueueThreeFramesAhead : public QueueOn {
protected:
    QueueThreeFramesAhead() : QueueOn(true, "[debug]\nd3d_queue=1\nd3d_queue_frames=3\n") {}
};
TEST_F(QueueThreeFramesAhead, RecordsThreeFramesBeyondThePresentedOneBeforeItWaits)
{
    PresentsUpToTheLimit(d.device, 3, [&] { HoldWorker(); }, [&] { Release(); });
}

// A Present with a dirty region empties the queue and presents at once with the caller's
// arguments, the device's own answer returned; its frame is not one of the queue's.
TEST_F(QueueOn, APresentWithADirtyRegionDrainsAndRunsAtOnce)
{
    struct {
        RGNDATAHEADER header;
        RECT rect;
    } region{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 1, sizeof(RECT), {0, 0, 16, 16}}, {0, 0, 16, 16}};
    const auto* dirty = reinterpret_cast<const RGNDATA*>(&region);
    using PresentFn = HRESULT(__stdcall*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
    const HRESULT direct = reinterpret_cast<PresentFn>(g_wine[17])(d.device, nullptr, nullptr, nullptr, dirty);
    const uint32_t presents = g_queue.counters.presents, recorded = g_queue.framesRecorded;
    const uint32_t cause = g_queue.counters.drainCause[17];
    HRESULT hr = E_FAIL;
    CallBehindAHeldRecord([&] { hr = d.device->Present(nullptr, nullptr, nullptr, dirty); });
    EXPECT_EQ(hr, direct);
    EXPECT_EQ(g_queue.counters.drainCause[17], cause + 1);
    EXPECT_EQ(g_queue.counters.presents, presents);
    EXPECT_EQ(g_queue.framesRecorded, recorded);
    const auto seen = SeenCalls();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().slot, -57) << "presented before the held record was replayed";
}

HRESULT __stdcall NoteReset(IDirect3DDevice9* d, D3DPRESENT_PARAMETERS* parameters)
{
    Note(16, 0, 0);
    return reinterpret_cast<HRESULT(__stdcall*)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*)>(g_wine[16])(d, parameters);
}
class QueueResetNoted : public QueueOn {
protected:
    void BeforeStart() override { d3dtest::SwapSlot(d.Table(), 16, reinterpret_cast<void*>(NoteReset)); }
};
// A Reset reaches the device on the render thread after every earlier record, so that a
// default-pool buffer released while still queued is gone before the device is asked to reset
// (the device refuses while one lives); and the shadow answers nothing it held before: the
// device's states are its defaults again.
TEST_F(QueueResetNoted, AResetReachesTheDeviceAfterEveryEarlierRecordAndForgetsTheShadow)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(d.device->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    ASSERT_EQ(d.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3D_OK);
    const uint32_t causeBefore = g_queue.counters.drainCause[16];
    HRESULT reset = E_FAIL;
    CallBehindAHeldRecord([&] {
        d.device->SetStreamSource(0, buffer, 0, 12);
        d.device->SetStreamSource(0, nullptr, 0, 0);
        EXPECT_EQ(buffer->Release(), 1u) << "released while queued records use it";
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 64;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = d.window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        reset = d.device->Reset(&pp);
    });
    EXPECT_EQ(reset, D3D_OK);
    const auto seen = SeenCalls();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back().slot, 16);
    EXPECT_EQ(seen.back().thread, GetCurrentThreadId());
    EXPECT_EQ(seen[seen.size() - 2].slot, -57) << "the held record finished before the Reset";
    EXPECT_EQ(g_queue.counters.drainCause[16], causeBefore + 1);
    const uint32_t through = g_queue.counters.getsReadThrough;
    DWORD cull = 0;
    EXPECT_EQ(d.device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW)) << "the device's default after a Reset";
    EXPECT_EQ(g_queue.counters.getsReadThrough, through + 1);
}

// The post-effects' textures, which the end of scene draws with on the worker, are let go on
// the render thread (by a Reset that comes through the device's table, ahead of the queue's own
// drain) only once the worker has finished what was queued before.
TEST_F(QueueOn, ThePostEffectsLetGoOfTheirTexturesOnlyOnceTheWorkerIsThrough)
{
    const struct {
        const char* name;
        void (*release)();
    } releases[] = {{"blur", BlurRelease}, {"grade", GradeRelease}};
    for (const auto& r : releases) {
        SCOPED_TRACE(r.name);
        const uint32_t before = g_queue.counters.drainCause[16];
        CallBehindAHeldRecord([&] {
            r.release();
            EXPECT_EQ(g_held, 0) << "let go while the worker was still inside a queued call";
            EXPECT_EQ(SeenCalls().back().slot, -57);
        });
        EXPECT_EQ(g_queue.counters.drainCause[16], before + 1);
    }
}

class QueueOnWithoutDepth : public QueueOn {
protected:
    QueueOnWithoutDepth() : QueueOn(false) {}
};
// A device without a depth surface: the first GetDepthStencilSurface reads through and returns
// the device's error; the shadow keeps the failure and answers D3DERR_INVALIDCALL until a Reset,
// EndStateBlock or Apply forgets it, when the device is asked again.
TEST_F(QueueOnWithoutDepth, GetDepthStencilSurfaceKeepsItsFailure)
{
    using GetFn = HRESULT(__stdcall*)(IDirect3DDevice9*, IDirect3DSurface9**);
    IDirect3DSurface9* s = reinterpret_cast<IDirect3DSurface9*>(1);
    const HRESULT device = reinterpret_cast<GetFn>(g_wine[40])(d.device, &s);
    ASSERT_TRUE(FAILED(device));
    ASSERT_NE(device, D3DERR_INVALIDCALL) << "the device's own error must tell from the kept one";
    const uint32_t readBefore = g_queue.counters.getsReadThrough, shadowedBefore = g_queue.counters.getsShadowed;
    EXPECT_EQ(d.device->GetDepthStencilSurface(&s), device);
    EXPECT_EQ(g_queue.counters.getsReadThrough, readBefore + 1);
    for (int i = 0; i < 2; ++i) {
        s = reinterpret_cast<IDirect3DSurface9*>(1);
        EXPECT_EQ(d.device->GetDepthStencilSurface(&s), D3DERR_INVALIDCALL);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(g_queue.counters.getsShadowed, shadowedBefore + 2);
    EXPECT_EQ(g_queue.counters.getsReadThrough, readBefore + 1);
    // A state block's end forgets every entry: the device is asked again.
    ASSERT_EQ(d.device->BeginStateBlock(), D3D_OK);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(d.device->EndStateBlock(&block), D3D_OK);
    if (block) block->Release();
    EXPECT_EQ(d.device->GetDepthStencilSurface(&s), device);
    EXPECT_EQ(g_queue.counters.getsReadThrough, readBefore + 2);
}

// ---- devices

// A device's own reference count, read through its table's AddRef and Release as they are.
ULONG Refs(IDirect3DDevice9* device)
{
    device->AddRef();
    return device->Release();
}

// A second device of the wrapped class, given to the queue by capture as the new game device,
// answers its own render state and render target, not the first device's shadow; the first
// device, replaced, is no longer held by the queue, and when it records again it answers its
// own states too.
TEST_F(QueueOn, ASecondDeviceOfTheClassAnswersItsOwnStatesAndTheFirstIsLetGo)
{
    ASSERT_EQ(d.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3D_OK);
    IDirect3DSurface9* firstTarget = nullptr;
    ASSERT_EQ(d.device->GetRenderTarget(0, &firstTarget), D3D_OK);
    firstTarget->Release();  // the pointer is only compared
    DWORD cull = 0;
    ASSERT_EQ(d.device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    ASSERT_EQ(cull, static_cast<DWORD>(D3DCULL_CW));
    const ULONG held = Refs(d.device);

    Device9 e(32, kMultithreaded);
    ASSERT_NE(e.device, nullptr);
    ASSERT_EQ(e.Table(), d.Table()) << "one class";
    InstallCommandQueue(e.device);
    cull = 0;
    EXPECT_EQ(e.device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW)) << "the new device's own default";
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(e.device->GetRenderTarget(0, &target), D3D_OK);
    ASSERT_EQ(e.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(target, back) << "its own back buffer";
    EXPECT_NE(target, firstTarget);
    target->Release();
    back->Release();
    // Set on the new device, read on the new device.
    ASSERT_EQ(e.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    EXPECT_EQ(e.device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_NONE));

    EXPECT_EQ(Refs(d.device), held - 1) << "the replaced device is still held by the queue";
    cull = 0;
    EXPECT_EQ(d.device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CW)) << "the first device's own state";
}

// The game's last Release of a device the queue records for ends the device: the queue gives
// its own reference back there, once the worker has replayed what was queued for the device.
TEST_F(QueueOn, TheGamesLastReleaseOfADeviceEndsItOnceItsRecordsAreReplayed)
{
    auto* e = new Device9(32, kMultithreaded);
    ASSERT_NE(e->device, nullptr);
    InstallCommandQueue(e->device);
    EXPECT_EQ(Refs(e->device), 2u) << "the game's and the queue's";
    ULONG answer = 99;
    CallBehindAHeldRecord([&] {
        ASSERT_EQ(e->device->SetRenderState(D3DRS_ALPHAREF, 0x77), D3D_OK);
        answer = e->device->Release();
    });
    EXPECT_EQ(answer, 0u) << "the device ended with the game's Release";
    const auto seen = SeenCalls();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2].slot, -57) << "the held record finished first";
    EXPECT_EQ(seen.back().b, 0x77u) << "the released device's queued call replayed before it ended";
    e->device = nullptr;
    delete e;
    // The queue goes on for the device it had before.
    ASSERT_EQ(d.device->SetRenderState(D3DRS_ALPHAREF, 0x33), D3D_OK);
    Drain();
    EXPECT_EQ(SeenCalls().back().b, 0x33u);
}

// The render thread's x87 precision and rounding, as the queue found them at its start, are put
// back at every Present: a game that changed the rounding, the precision or both finds them as
// they were, and the bits the queue does not keep as it left them. (A Direct3D device made
// without FPU_PRESERVE sets single precision on the thread: the changes are made from the word
// as it is.)
TEST_F(QueueOn, APresentPutsTheRenderThreadsX87PrecisionAndRoundingBack)
{
    uint16_t before = 0;
    __asm__ volatile("fnstcw %0" : "=m"(before));
    struct Change {
        const char* what;
        uint16_t flip;  // the precision and rounding bits the game changes
    } const changes[] = {{"rounding", 0x0C00}, {"precision", 0x0300}, {"both", 0x0F00}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const uint32_t restores = g_queue.counters.x87Restores;
        // Bit 12 (the old infinity control, which no x87 since the 287 reads) stands for the bits
        // that are the game's.
        const auto changed = static_cast<uint16_t>((before ^ c.flip) | 0x1000);
        __asm__ volatile("fldcw %0" : : "m"(changed));
        const HRESULT hr = d.device->Present(nullptr, nullptr, nullptr, nullptr);
        uint16_t after = 0;
        __asm__ volatile("fnstcw %0" : "=m"(after));
        __asm__ volatile("fldcw %0" : : "m"(before));
        EXPECT_EQ(hr, D3D_OK);
        EXPECT_EQ(after & 0x0F00, before & 0x0F00) << std::hex << after << " for " << before;
        EXPECT_EQ(after & 0x1000, 0x1000) << "a bit the queue does not keep stays as the game set it";
        EXPECT_EQ(g_queue.counters.x87Restores, restores + 1);
    }
}

// Run by the test below in a process of its own: a replayed call that faults.
TEST(QueueFaultChild, DISABLED_ReplaysACallThatFaults)
{
    LoadIni("[debug]\nd3d_queue=1\n");
    hostmem::LogCapture log;
    Device9 d(64, kMultithreaded);
    ASSERT_NE(d.device, nullptr);
    d3dtest::SwapSlot(d.Table(), 57, reinterpret_cast<void*>(FaultingSetRenderState));
    InstallCommandQueue(d.device);
    ASSERT_TRUE(IsCommandQueueOn());
    EXPECT_EQ(d.device->SetRenderState(D3DRS_ZENABLE, 0), D3D_OK);
    // The drain never ends: the process does, with the worker's fault.
    d.device->ValidateDevice(nullptr);
    ADD_FAILURE() << "the process went on after the worker's fault";
}

// A fault while replaying is logged with the operation being replayed, and then takes the
// process's own way: the process ends with the fault's code.
TEST(QueueFault, AFaultingReplayIsNamedAndTheProcessEndsWithItsCode)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    harness::GameDir dir(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    ASSERT_TRUE(CopyFileA(self, dir.File("tests.exe").c_str(), FALSE));
    const auto run = dir.RunProgram(
        "tests.exe", "--isolated-copy --gtest_filter=QueueFaultChild.DISABLED_ReplaysACallThatFaults --gtest_also_run_disabled_tests",
        // The suite's prefixes start no debugger for a crash (scripts/lib.sh): the child ends with
        // its fault; the time is for its device on a loaded machine.
        120000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0xC0000005ul);
    const std::string log = dir.Read("veltra.log");
    EXPECT_NE(log.find("[cmdq] WORKER FAULT C0000005 while replaying SetRenderState (slot 57) - the crash below is on "
                       "the queue's worker thread; the call was recorded by the render thread earlier."),
              std::string::npos)
        << log;
}

}  // namespace
