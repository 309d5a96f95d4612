// The prim-stream fix in-process on a vertex-buffer class of the test's own: its Lock, Unlock and
// GetDesc (slots 11, 12, 13) write down every call they receive, so what the wraps hand on is
// seen exactly. The stream object is the test's: its eight buffers, the buffer in use and the
// batch's counts stand where the driver's would, and the flush hook's work is called with it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "render/fixes/primlock.h"

namespace {

struct Call {
    void* buffer;
    char op;  // 'L' lock, 'U' unlock, 'D' description
    UINT offset, size;
    DWORD flags;
    bool operator==(const Call& o) const
    {
        return buffer == o.buffer && op == o.op && offset == o.offset && size == o.size && flags == o.flags;
    }
};
std::vector<Call> g_calls;
bool g_refuseNoDirty;
bool g_refuseRanged;  // a lock of a part of a buffer fails
void* g_faultingDesc;  // a buffer whose GetDesc faults
uint8_t g_data[16512];

void PrintTo(const Call& c, std::ostream* os)
{
    *os << c.op << "(" << c.buffer << ", " << c.offset << ", " << c.size << ", " << std::hex << c.flags << std::dec << ")";
}

HRESULT __stdcall OwnLock(void* buffer, UINT offset, UINT size, BYTE** data, DWORD flags)
{
    g_calls.push_back({buffer, 'L', offset, size, flags});
    if (g_refuseNoDirty && (flags & 0x8000)) return E_INVALIDARG;
    if (g_refuseRanged && size != 0) return E_INVALIDARG;
    *data = g_data + offset;
    return S_OK;
}
HRESULT __stdcall OwnUnlock(void* buffer)
{
    g_calls.push_back({buffer, 'U', 0, 0, 0});
    return S_OK;
}
// D3DVERTEXBUFFER_DESC: format, type, usage, pool, size, FVF.
HRESULT __stdcall OwnDesc(void* buffer, uint32_t* desc)
{
    g_calls.push_back({buffer, 'D', 0, 0, 0});
    if (buffer == g_faultingDesc) desc = nullptr;
    desc[3] = 1;      // managed
    desc[4] = 16512;  // its size
    return S_OK;
}

struct OwnClass {
    void* slots[14];
};
OwnClass g_class, g_otherClass;

struct Buffer {
    void** vtable;
    uint32_t unused[3];
};

// The driver's stream object: its fields where the driver keeps them.
struct Stream {
    uint8_t bytes[0x160];
    void Set(uint32_t offset, uint32_t value) { memcpy(bytes + offset, &value, 4); }
};

struct Fixture {
    Buffer ring[8];
    Buffer other;  // a buffer of the same class outside the ring
    Buffer faulting;  // another, whose description cannot be had
    Stream stream{};

    explicit Fixture(OwnClass* ringClass = &g_class)
    {
        for (OwnClass* c : {&g_class, &g_otherClass}) {
            c->slots[11] = reinterpret_cast<void*>(&OwnLock);
            c->slots[12] = reinterpret_cast<void*>(&OwnUnlock);
            c->slots[13] = reinterpret_cast<void*>(&OwnDesc);
        }
        for (int i = 0; i < 8; ++i) {
            ring[i] = {ringClass->slots, {}};
            stream.Set(0x12C + 4 * i, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ring[i])));
        }
        other = {g_class.slots, {}};
        faulting = {g_class.slots, {}};
    }
    // A flush of ring buffer `index` holding `vertices` of `size` bytes, as the hook sees it.
    void Flush(int index, uint32_t vertices, int32_t size)
    {
        stream.Set(0x14C, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ring[index])));
        stream.Set(0x04, vertices);
        stream.Set(0x1C, static_cast<uint32_t>(size));
        stream.bytes[0x150] = 1;
        PrimLockSeeFlushForTest(reinterpret_cast<uintptr_t>(stream.bytes));
    }
};

using LockFn = HRESULT(__stdcall*)(void*, UINT, UINT, BYTE**, DWORD);
using UnlockFn = HRESULT(__stdcall*)(void*);

// A lock and an unlock through the buffer's class, as the driver calls them.
HRESULT Lock(Buffer& b, UINT offset, UINT size, DWORD flags)
{
    BYTE* data = nullptr;
    return reinterpret_cast<LockFn>(b.vtable[11])(&b, offset, size, &data, flags);
}
HRESULT Unlock(Buffer& b)
{
    return reinterpret_cast<UnlockFn>(b.vtable[12])(&b);
}
// Two call sites of their own (never folded into one).
__attribute__((noinline, noipa)) HRESULT LockFromA(Buffer& b, UINT offset, UINT size)
{
    BYTE* data = nullptr;
    return reinterpret_cast<LockFn>(b.vtable[11])(&b, offset, size, &data, 0);
}
__attribute__((noinline, noipa)) HRESULT LockFromB(Buffer& b, UINT offset, UINT size)
{
    BYTE* data = nullptr;
    return reinterpret_cast<LockFn>(b.vtable[11])(&b, offset, size, &data, 0);
}

std::string OwnFileName()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string p(path);
    return p.substr(p.find_last_of("\\/") + 1);
}

// The census in, the stream seen flushing, the next tick: the fix's install and its line.
std::vector<std::string> StartFix(Fixture& f, int mode)
{
    hostmem::LoadIni("[debug]\nprim_lock=" + std::to_string(mode) + "\n");
    hostmem::LogCapture log;
    PrimLockStartCensusForTest();
    f.Flush(0, 0, 0);
    TickPrimLock();
    g_calls.clear();
    return log.Lines();
}

char Hex(unsigned v)
{
    return "0123456789ABCDEF"[v & 0xF];
}
std::string Hex8(uintptr_t v)
{
    std::string s;
    for (int shift = 28; shift >= 0; shift -= 4) s += Hex(static_cast<unsigned>(v >> shift));
    return s;
}

TEST(PrimLockClass, CensusOnlyPassesEveryLockUnchanged)
{
    Fixture f;
    const auto lines = StartFix(f, 1);
    ASSERT_EQ(lines, (std::vector<std::string>{"[primlock] CENSUS ONLY: VB vtable " + Hex8(reinterpret_cast<uintptr_t>(g_class.slots)) +
                                              " (" + OwnFileName() +
                                              ") Lock/Unlock slots hooked; only the 8 stream buffers are ever changed, "
                                              "every other lock is counted by call site."}));
    EXPECT_NE(g_class.slots[11], reinterpret_cast<void*>(&OwnLock)) << "the wraps are in";
    EXPECT_EQ(Lock(f.ring[2], 0, 0, 0), S_OK);
    f.Flush(2, 10, 24);
    EXPECT_EQ(Unlock(f.ring[2]), S_OK);
    EXPECT_EQ(Lock(f.ring[3], 64, 128, 0x2000), S_OK);
    EXPECT_EQ(Unlock(f.ring[3]), S_OK);
    EXPECT_EQ(g_calls, (std::vector<Call>{{&f.ring[2], 'L', 0, 0, 0},
                                          {&f.ring[2], 'U', 0, 0, 0},
                                          {&f.ring[3], 'L', 64, 128, 0x2000},
                                          {&f.ring[3], 'U', 0, 0, 0}}));
    hostmem::LogCapture log;
    ReportPrimLock();
    ASSERT_EQ(log.Lines().size(), 1u) << "no fix line with the census only";
    EXPECT_EQ(log.Lines()[0].rfind("[primlock] session: ", 0), 0u);
}

TEST(PrimLockClass, TheFixTurnsWholeStreamLocksIntoNoDirtyLocksAndMarksOnlyTheBytesDrawn)
{
    Fixture f;
    const auto lines = StartFix(f, 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[primlock] FIX ON: stream vertex buffers upload only the bytes drawn. VB vtable ", 0), 0u)
        << lines[0];
    // a whole lock, a flush of 10 x 24 bytes, the unlock: exactly 240 bytes dirtied after it
    EXPECT_EQ(Lock(f.ring[4], 0, 0, 0), S_OK);
    f.Flush(4, 10, 24);
    EXPECT_EQ(Unlock(f.ring[4]), S_OK);
    // over the buffer: capped at it
    EXPECT_EQ(Lock(f.ring[5], 0, 0, 0), S_OK);
    f.Flush(5, 1000, 24);
    EXPECT_EQ(Unlock(f.ring[5]), S_OK);
    // an empty batch: nothing more
    EXPECT_EQ(Lock(f.ring[6], 0, 0, 0), S_OK);
    f.Flush(6, 10, 0);
    EXPECT_EQ(Unlock(f.ring[6]), S_OK);
    // unlocked with no flush seen: the whole buffer
    EXPECT_EQ(Lock(f.ring[7], 0, 0, 0), S_OK);
    EXPECT_EQ(Unlock(f.ring[7]), S_OK);
    // ranged and flagged stream locks, and another buffer of the class: untouched
    EXPECT_EQ(Lock(f.ring[1], 0, 512, 0), S_OK);
    EXPECT_EQ(Unlock(f.ring[1]), S_OK);
    EXPECT_EQ(Lock(f.ring[1], 0, 0, 0x2000), S_OK);
    EXPECT_EQ(Unlock(f.ring[1]), S_OK);
    EXPECT_EQ(Lock(f.other, 0, 0, 0), S_OK);
    EXPECT_EQ(Unlock(f.other), S_OK);
    EXPECT_EQ(g_calls, (std::vector<Call>{
                           {&f.ring[4], 'L', 0, 0, 0x8000},
                           {&f.ring[4], 'U', 0, 0, 0},
                           {&f.ring[4], 'L', 0, 240, 0},
                           {&f.ring[4], 'U', 0, 0, 0},
                           {&f.ring[5], 'L', 0, 0, 0x8000},
                           {&f.ring[5], 'U', 0, 0, 0},
                           {&f.ring[5], 'L', 0, 16512, 0},
                           {&f.ring[5], 'U', 0, 0, 0},
                           {&f.ring[6], 'L', 0, 0, 0x8000},
                           {&f.ring[6], 'U', 0, 0, 0},
                           {&f.ring[7], 'L', 0, 0, 0x8000},
                           {&f.ring[7], 'U', 0, 0, 0},
                           {&f.ring[7], 'L', 0, 0, 0},
                           {&f.ring[7], 'U', 0, 0, 0},
                           {&f.ring[1], 'L', 0, 512, 0},
                           {&f.ring[1], 'U', 0, 0, 0},
                           {&f.ring[1], 'L', 0, 0, 0x2000},
                           {&f.ring[1], 'U', 0, 0, 0},
                           {&f.other, 'D', 0, 0, 0},
                           {&f.other, 'L', 0, 0, 0},
                           {&f.other, 'U', 0, 0, 0},
                       }));
    hostmem::LogCapture log;
    ReportPrimLock();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0],
              "[primlock] fix: 4 stream lock(s) taken without dirtying, 16752 byte(s) marked for upload after them, 1 "
              "unlock(s) fell back to a full-buffer dirty, 0 flag rejection(s).");
}

TEST(PrimLockClass, ARefusedNoDirtyLockGivesAPlainLockAndTurnsTheFixOffForTheRun)
{
    Fixture f;
    StartFix(f, 2);
    g_refuseNoDirty = true;
    EXPECT_EQ(Lock(f.ring[0], 0, 0, 0), S_OK);
    f.Flush(0, 10, 24);
    EXPECT_EQ(Unlock(f.ring[0]), S_OK);
    g_refuseNoDirty = false;
    EXPECT_EQ(Lock(f.ring[1], 0, 0, 0), S_OK);
    f.Flush(1, 10, 24);
    EXPECT_EQ(Unlock(f.ring[1]), S_OK);
    EXPECT_EQ(g_calls, (std::vector<Call>{{&f.ring[0], 'L', 0, 0, 0x8000},
                                          {&f.ring[0], 'L', 0, 0, 0},
                                          {&f.ring[0], 'U', 0, 0, 0},
                                          {&f.ring[1], 'L', 0, 0, 0},
                                          {&f.ring[1], 'U', 0, 0, 0}}));
    hostmem::LogCapture log;
    ReportPrimLock();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0],
              "[primlock] fix: 0 stream lock(s) taken without dirtying, 0 byte(s) marked for upload after them, 0 "
              "unlock(s) fell back to a full-buffer dirty, 1 flag rejection(s) - FIX WAS DISABLED.");
}

// A second lock that fails marks nothing: the fix's line counts only the bytes a lock took.
TEST(PrimLockClass, ASecondLockThatFailsIsNotCountedAsMarked)
{
    Fixture f;
    StartFix(f, 2);
    g_refuseRanged = true;
    EXPECT_EQ(Lock(f.ring[3], 0, 0, 0), S_OK);
    f.Flush(3, 10, 24);
    EXPECT_EQ(Unlock(f.ring[3]), S_OK);
    EXPECT_EQ(g_calls, (std::vector<Call>{{&f.ring[3], 'L', 0, 0, 0x8000},
                                          {&f.ring[3], 'U', 0, 0, 0},
                                          {&f.ring[3], 'L', 0, 240, 0}}));
    hostmem::LogCapture log;
    ReportPrimLock();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0],
              "[primlock] fix: 1 stream lock(s) taken without dirtying, 0 byte(s) marked for upload after them, 0 "
              "unlock(s) fell back to a full-buffer dirty, 0 flag rejection(s).");
}

struct RefusalCase {
    const char* name;
    const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrimLockRefusal : public testing::TestWithParam<RefusalCase> {};

// Each refusal leaves every slot as it was and every lock as the driver asked it.
TEST_P(PrimLockRefusal, TheFixIsNotInstalledAndSaysWhy)
{
    const std::string which = GetParam().name;
    static uint32_t data[4];  // not code
    Fixture f;
    if (which == "other_class") f.ring[5].vtable = g_otherClass.slots;
    if (which == "slots_not_code") g_class.slots[12] = data;
    void* const before[2] = {g_class.slots[11], g_class.slots[12]};
    const auto lines = StartFix(f, 2);
    EXPECT_EQ(lines, std::vector<std::string>{GetParam().line});
    EXPECT_EQ(g_class.slots[11], before[0]);
    EXPECT_EQ(g_class.slots[12], before[1]);
    if (which == "other_class") {
        EXPECT_EQ(Lock(f.ring[0], 0, 0, 0), S_OK);
        EXPECT_EQ(Unlock(f.ring[0]), S_OK);
        EXPECT_EQ(g_calls, (std::vector<Call>{{&f.ring[0], 'L', 0, 0, 0}, {&f.ring[0], 'U', 0, 0, 0}}));
    }
    hostmem::LogCapture log;
    ReportPrimLock();
    ASSERT_EQ(log.Lines().size(), 1u) << "the session line alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrimLockRefusal,
    testing::Values(RefusalCase{"other_class", "[primlock] fix: ring buffer 5 is not a vertex buffer of the same class - NOT installed."},
                    RefusalCase{"slots_not_code", "[primlock] fix: vertex-buffer Lock/Unlock slots are not code - NOT installed."}),
    [](const testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Other buffers of the class, counted by call site: one described (managed, 16512 bytes), one
// whose GetDesc faults (size 0, pool -1: its whole locks dirty nothing). The window's report is
// waited for by ticking frames until its line comes.
TEST(PrimLockClass, OtherLocksAreReportedBySiteWithTheirBuffersDescriptions)
{
    Fixture f;
    g_faultingDesc = &f.faulting;
    StartFix(f, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LockFromA(f.other, 0, 0), S_OK);  // whole: 16512 bytes
        EXPECT_EQ(Unlock(f.other), S_OK);
    }
    EXPECT_EQ(LockFromB(f.faulting, 0, 0), S_OK);  // whole, of no known size: 0 bytes
    EXPECT_EQ(Unlock(f.faulting), S_OK);
    EXPECT_EQ(LockFromB(f.faulting, 0, 100), S_OK);
    EXPECT_EQ(Unlock(f.faulting), S_OK);
    // each description asked once: the cache answers the rest
    int descs = 0;
    for (const Call& c : g_calls) descs += c.op == 'D';
    EXPECT_EQ(descs, 2);
    hostmem::LogCapture log;
    std::vector<std::string> lines;
    while (lines.empty()) {
        Sleep(1);  // a frame's pace: the window closes by the tick count
        TickPrimLock();
        for (const std::string& l : log.Peek())
            if (l.rfind("[primlock] window: ", 0) == 0) lines.push_back(l);
    }
    const auto all = log.Lines();
    size_t at = 0;
    while (at < all.size() && all[at].rfind("[primlock] window: ", 0) != 0) ++at;
    ASSERT_EQ(all.size(), at + 4) << testing::PrintToString(all);
    unsigned frames = 0;
    sscanf(all[at].c_str(), "[primlock] window: %u frames.", &frames);
    ASSERT_GT(frames, 0u);
    char expect[300];
    snprintf(expect, sizeof expect,
             "[primlock] other VB locks (not the stream): %.1f/frame, %.0f bytes dirtied/frame. By site:", 5.0 / frames,
             (3 * 16512.0 + 100) / frames);
    EXPECT_EQ(all[at + 1], expect);
    const std::string module = "[primlock]   " + OwnFileName() + "+";
    auto tail = [](const std::string& line) { return line.substr(line.find("  ", 14)); };
    ASSERT_EQ(all[at + 2].rfind(module, 0), 0u) << all[at + 2];
    ASSERT_EQ(all[at + 3].rfind(module, 0), 0u) << all[at + 3];
    // the first site locked "other" three times; the second, "faulting" twice
    snprintf(expect, sizeof expect,
             "  %.2f locks/frame  %.0f bytes/frame  whole-buffer 100%%  managed 100%%  largest buffer 16512", 3.0 / frames,
             3 * 16512.0 / frames);
    EXPECT_EQ(tail(all[at + 2]), expect);
    snprintf(expect, sizeof expect,
             "  %.2f locks/frame  %.0f bytes/frame  whole-buffer 50%%  managed 0%%  largest buffer 0", 2.0 / frames,
             100.0 / frames);
    EXPECT_EQ(tail(all[at + 3]), expect);
}

}  // namespace
