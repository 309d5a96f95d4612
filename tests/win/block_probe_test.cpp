// The blocking-call probe in-process: its hooking routine on generated functions and thunks
// (each prologue shape, the hot-patch space, 1 to 4 import-thunk hops, an unreadable slot, a
// target outside code, an unknown prologue), and the probe armed on this process's own kernel32:
// the armed line's flags against the hooks placed, waits recorded only on the main thread once it
// is known, memory rows by kind and thread, a release of a reservation committed in part, the
// frame totals, and no output before a wait was recorded.
#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/hooks.h"
#include "diag/block_probe.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;
using hostmem::CodeBlock;
using HostFn = int(__cdecl*)(int);

// Written by HookApiPrologue and read by the detour when it runs, so the detour serves only the
// function hooked last; a hook placed earlier would come back through the wrong trampoline.
void* g_trampoline;

// Runs the original through the trampoline and adds 1000, so that the result tells the route: for
// f(x) = x + 1, f(7) is 1008 through the hook and 8 through the trampoline alone.
int __cdecl PlusThousandDetour(int x)
{
    return reinterpret_cast<HostFn>(g_trampoline)(x) + 1000;
}

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    FormatStringV(line, sizeof line, format, args);
    va_end(args);
    return line;
}

struct PrologueCase {
    const char* name;
    Bytes code;  // cdecl int f(int)
    // Whole instructions have to move, so this is the first instruction boundary at or past the 5
    // bytes of a long jump: push ebp (1), mov ebp,esp (2) and sub esp,8 (3) give 6.
    int steal;
    int (*computes)(int);
};

// Each body goes on using what its prologue set up, ebp or the two constants, so a lost or cut
// instruction shows in the result. In the third, 17 stays in eax and 5 is popped into ecx: f(7) =
// 17 + 7 + 5 = 29. The hot-patch test takes the first case by its index, for its mov edi,edi.
const PrologueCase kPrologues[] = {
    {"mov edi,edi; push ebp; mov ebp,esp",
     {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x40, 0x5D, 0xC3}, 5, [](int x) { return x + 1; }},
    {"push ebp; mov ebp,esp; sub esp,8",
     {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x45, 0x08, 0x01, 0xC0, 0xC9, 0xC3}, 6, [](int x) { return 2 * x; }},
    {"push 5; mov eax,17",
     {0x6A, 0x05, 0xB8, 0x11, 0x00, 0x00, 0x00, 0x59, 0x03, 0x44, 0x24, 0x04, 0x01, 0xC8, 0xC3}, 7,
     [](int x) { return x + 22; }},
    {"push 5; push 17",
     {0x6A, 0x05, 0x68, 0x11, 0x00, 0x00, 0x00, 0x58, 0x59, 0x03, 0x44, 0x24, 0x04, 0x01, 0xC8, 0xC3}, 7,
     [](int x) { return x + 22; }},
    {"push ebp; mov ebp,esp; sub esp,256",
     {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x8B, 0x45, 0x08, 0xF7, 0xD8, 0xC9, 0xC3}, 9,
     [](int x) { return -x; }},
};
const int kArguments[] = {0, 7, -31};

// A ret before each function, so that none of them leaves hot-patch space.
TEST(BlockProbeHook, EachPrologueShapeIsHookedWithItsStealAndRunsOnThroughTheTrampoline)
{
    for (const auto& c : kPrologues) {
        SCOPED_TRACE(c.name);
        CodeBlock block;
        // With C3 at 0x3F the five bytes before 0x40 are not all padding, so the case that begins
        // with mov edi,edi is hooked in place as well, by a long jump over its first five bytes.
        block.Put(0x3F, {0xC3});
        const uintptr_t f = block.Put(0x40, c.code);
        hostmem::LogCapture log;
        ASSERT_TRUE(HookApiPrologue("Generated", reinterpret_cast<void*>(f), reinterpret_cast<void*>(&PlusThousandDetour),
                                    &g_trampoline));
        const auto lines = log.Lines();
        EXPECT_TRUE(hostmem::HasLine(lines, Text("[block] Generated hooked (steal %d)", c.steal)));
        EXPECT_EQ(block.Read(0x40, 1), Bytes{0xE9}) << "a long jump at the function";
        for (int x : kArguments) {
            // Both ways in are called: the function, where the jump leads to the detour, and the
            // trampoline, which must run the moved instructions and go on behind them. For the
            // doubling body and -31 that gives 938 and -62.
            EXPECT_EQ(block.At<HostFn>(0x40)(x), c.computes(x) + 1000);
            EXPECT_EQ(reinterpret_cast<HostFn>(g_trampoline)(x), c.computes(x));
        }
    }
}

// A system function that other threads may be inside while the hook goes in: a thread already
// past mov edi,edi goes on at the function + 2, which must still hold the original code.
TEST(BlockProbeHook, AFunctionInHotPatchSpaceChangesOnlyItsPaddingAndMovEdiEdi)
{
    const PrologueCase& c = kPrologues[0];
    // 0x90 is nop and 0xCC is int3, two fillers that must both count as free space. The five bytes
    // from 0x3B to 0x3F are just enough for one long jump.
    for (uint8_t pad : {uint8_t{0x90}, uint8_t{0xCC}}) {
        SCOPED_TRACE(testing::Message() << "padding " << std::hex << int{pad});
        CodeBlock block;
        block.Put(0x3B, Bytes(5, pad));
        const uintptr_t f = block.Put(0x40, c.code);
        const Bytes before = block.All();
        hostmem::LogCapture log;
        ASSERT_TRUE(HookApiPrologue("HotPatched", reinterpret_cast<void*>(f), reinterpret_cast<void*>(&PlusThousandDetour),
                                    &g_trampoline));
        EXPECT_TRUE(hostmem::HasLine(log.Lines(), "[block] HotPatched hooked (steal 5)"));
        // Made from the bytes before the hook with seven of them replaced, and compared over the
        // whole block, so a stray write elsewhere in it fails too.
        Bytes want = before;
        const uint32_t displacement = reinterpret_cast<uintptr_t>(&PlusThousandDetour) - f;  // from f - 5 + 5
        want[0x3B] = 0xE9;
        memcpy(&want[0x3C], &displacement, 4);
        // A two-byte short jump at f counts from f + 2. F9 is -7, so it lands on f - 5, where the
        // long jump to the detour stands.
        want[0x40] = 0xEB;
        want[0x41] = 0xF9;
        EXPECT_TRUE(hostmem::SameBytes(block.All(), want));
        // No instructions are copied on this route: mov edi,edi does nothing, so the original is
        // entered right behind the two replaced bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g_trampoline), f + 2);
        for (int x : kArguments) {
            EXPECT_EQ(block.At<HostFn>(0x40)(x), c.computes(x) + 1000);
            EXPECT_EQ(block.At<HostFn>(0x42)(x), c.computes(x)) << "a thread resuming past mov edi,edi";
        }
    }
}

// Thunks FF 25 [slot] one after another, each slot holding the next thunk, the last the function.
struct ThunkChain {
    CodeBlock code;
    CodeBlock slots{4096, PAGE_READWRITE};
    std::vector<uintptr_t> thunks;
    uintptr_t function = 0;

    // At most 32 hops fit, as the thunks stand 0x40 apart from offset 0 and the function is at
    // 0x800. Users of thunks[0] need at least one.
    ThunkChain(int hops, const Bytes& body)
    {
        function = code.Put(0x800, body);
        for (int i = 0; i < hops; ++i) {
            const uintptr_t slot = slots.Address(static_cast<size_t>(i) * 4);
            Bytes thunk{0xFF, 0x25, 0, 0, 0, 0};
            memcpy(&thunk[2], &slot, 4);
            thunks.push_back(code.Put(static_cast<size_t>(i) * 0x40, thunk));
        }
        // A second pass, since slot i needs the address of thunk i + 1, which is not in the list
        // yet when the first pass is at i. With 2 hops, slot 0 leads to thunk 1 and slot 1 to the
        // function.
        for (int i = 0; i < hops; ++i) {
            const uintptr_t next = i + 1 < hops ? thunks[static_cast<size_t>(i) + 1] : function;
            memcpy(reinterpret_cast<void*>(slots.Address(static_cast<size_t>(i) * 4)), &next, 4);
        }
    }
};

TEST(BlockProbeHook, ImportThunksAreFollowedUpTo4HopsWithALineEach)
{
    const PrologueCase& c = kPrologues[1];
    for (int hops = 1; hops <= 4; ++hops) {
        SCOPED_TRACE(testing::Message() << hops << " hops");
        ThunkChain chain(hops, c.code);
        hostmem::LogCapture log;
        ASSERT_TRUE(HookApiPrologue("Thunked", reinterpret_cast<void*>(chain.thunks[0]),
                                    reinterpret_cast<void*>(&PlusThousandDetour), &g_trampoline));
        const auto lines = log.Lines();
        EXPECT_EQ(hostmem::CountStarting(lines, "[block] Thunked: followed import thunk "), static_cast<size_t>(hops));
        for (int i = 0; i < hops; ++i) {
            const uintptr_t to = i + 1 < hops ? chain.thunks[static_cast<size_t>(i) + 1] : chain.function;
            EXPECT_TRUE(hostmem::HasLine(lines, Text("[block] Thunked: followed import thunk %p -> %p",
                                                     reinterpret_cast<void*>(chain.thunks[static_cast<size_t>(i)]),
                                                     reinterpret_cast<void*>(to))));
        }
        EXPECT_EQ(chain.code.Read(0, 2), (Bytes{0xFF, 0x25})) << "the thunk is left alone";
        EXPECT_EQ(chain.code.Read(0x800, 1), Bytes{0xE9}) << "the target is hooked";
        for (int x : kArguments) EXPECT_EQ(reinterpret_cast<HostFn>(chain.thunks[0])(x), c.computes(x) + 1000);
    }
}

TEST(BlockProbeHook, WhatCannotBeHookedIsLoggedAndLeftAsItWas)
{
    // Address space set aside with no memory behind it: a plain read there faults, so neither a
    // slot nor a function may be read without a check.
    hostmem::UnreadableRegion reserved(hostmem::Unreadable::Reserved);
    CodeBlock data(4096, PAGE_READWRITE);
    data.Put(0, kPrologues[1].code);  // a known prologue, but in memory that is not code
    const Bytes unknown{0x8B, 0x44, 0x24, 0x04, 0xC3};

    struct Case {
        const char* name;
        std::function<uintptr_t(CodeBlock&)> build;  // the address to hook
        std::string line;                            // with %08X or %p of `detail`, "" for none
        std::function<std::string(CodeBlock&)> expected;
    };
    const auto thunkTo = [](CodeBlock& b, uintptr_t slotAddress) {
        Bytes thunk{0xFF, 0x25, 0, 0, 0, 0};
        memcpy(&thunk[2], &slotAddress, 4);
        return b.Put(0, thunk);
    };
    const Case cases[] = {
        {"an unknown prologue", [&](CodeBlock& b) { return b.Put(0, unknown); }, "",
         [](CodeBlock&) { return std::string("[block] Odd prologue unrecognized (8B 44 24 04 C3) - not hooked"); }},
        {"a slot that cannot be read", [&](CodeBlock& b) { return thunkTo(b, reserved.Address()); }, "",
         [&](CodeBlock&) {
             return Text("[block] Odd thunk slot %08lX unreadable - not hooked",
                         static_cast<unsigned long>(reserved.Address()));
         }},
        {"a slot leading to memory that is not code",
         [&](CodeBlock& b) {
             const uintptr_t target = data.Address();
             memcpy(reinterpret_cast<void*>(b.Address(0x100)), &target, 4);
             return thunkTo(b, b.Address(0x100));
         },
         "", [&](CodeBlock&) {
             return Text("[block] Odd thunk target %p not image code - not hooked", reinterpret_cast<void*>(data.Address()));
         }},
        {"five hops: the fifth thunk is not followed",
         [&](CodeBlock& b) {
             // Goes from the last thunk back to the first, so that at ends up as thunk 0, the
             // address to hook. Thunk i stands at i * 0x40 and reads the slot at 0x800 + i * 4;
             // thunk 4 alone leads to the function at 0x600.
             uintptr_t at = 0;
             for (int i = 4; i >= 0; --i) {
                 const uintptr_t slot = b.Address(0x800 + static_cast<size_t>(i) * 4);
                 const uintptr_t next = i == 4 ? b.Address(0x600) : b.Address(static_cast<size_t>(i + 1) * 0x40);
                 memcpy(reinterpret_cast<void*>(slot), &next, 4);
                 Bytes thunk{0xFF, 0x25, 0, 0, 0, 0};
                 memcpy(&thunk[2], &slot, 4);
                 at = b.Put(static_cast<size_t>(i) * 0x40, thunk);
             }
             b.Put(0x600, kPrologues[1].code);
             return at;
         },
         "", [&](CodeBlock& b) {
             // Four hops end on the fifth thunk, which is then judged as a prologue: its first
             // five bytes are FF 25 and the low three bytes of its slot's address, lowest first.
             // That slot is at 0x800 + 4 * 4 = 0x810.
             const uintptr_t slot = b.Address(0x810);
             return Text("[block] Odd prologue unrecognized (FF 25 %02X %02X %02X) - not hooked", slot & 0xFF,
                         (slot >> 8) & 0xFF, (slot >> 16) & 0xFF);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodeBlock block;
        const uintptr_t at = c.build(block);
        const Bytes before = block.All();
        hostmem::LogCapture log;
        // Not null to begin with, so the check below proves that a refusal clears the caller's
        // pointer and does not merely leave it.
        void* trampoline = reinterpret_cast<void*>(1);
        EXPECT_FALSE(HookApiPrologue("Odd", reinterpret_cast<void*>(at), reinterpret_cast<void*>(&PlusThousandDetour),
                                     &trampoline));
        EXPECT_EQ(trampoline, nullptr);
        EXPECT_TRUE(hostmem::HasLine(log.Lines(), c.expected(block)));
        EXPECT_TRUE(hostmem::SameBytes(block.All(), before));
    }
    // Memory that is not there is refused without a line.
    hostmem::LogCapture log;
    EXPECT_FALSE(HookApiPrologue("Gone", reinterpret_cast<void*>(reserved.Address()),
                                 reinterpret_cast<void*>(&PlusThousandDetour), &g_trampoline));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

// A stdcall call from generated code, so that the call site is an address the test knows:
// push each argument (the last first), mov eax, fn; call eax; ret. Answers the function's result.
class CallSite {
public:
    // fn must be stdcall and pop its own arguments: the ret after the call does not clean the
    // stack and would take a left-over argument for its return address. The arguments are given in
    // the order of the prototype, 32 bits each.
    CallSite(const void* fn, std::vector<uint32_t> arguments)
    {
        Bytes code;
        for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) {
            code.push_back(0x68);
            const uint32_t v = *a;
            code.insert(code.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
        }
        const auto f = reinterpret_cast<uintptr_t>(fn);
        code.push_back(0xB8);
        code.insert(code.end(), reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + 4);
        code.insert(code.end(), {0xFF, 0xD0});
        // Taken once call eax is appended and before the ret, so it is the return address the
        // callee finds on its stack. For Sleep with its one argument: 5 (push) + 5 (mov) + 2
        // (call) = 12 bytes into the block.
        returnsTo_ = block_.Address(code.size());
        code.push_back(0xC3);
        block_.Put(0, code);
    }
    uint32_t operator()() const { return block_.At<uint32_t(__cdecl*)()>(0)(); }
    // The call site as the table names it: in no module, the address in hex.
    std::string Site() const { return Text("%08X", static_cast<unsigned>(returnsTo_)); }

private:
    CodeBlock block_;
    uintptr_t returnsTo_ = 0;
};

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

FARPROC Kernel32(const char* name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

TEST(BlockProbeArmed, TheFlagsAreTheHooksPlacedAndOnlyMainThreadWaitsAreRecorded)
{
    hostmem::LoadIni("[debug]\nblock_probe = 1\n");
    hostmem::LogCapture log;
    InstallBlockProbe();
    const auto installed = log.Peek();
    // Reads the outcome from the install's own lines: 1 for exactly one such line, else 0. The
    // armed line is held against this and not against fixed numbers, as the prologues differ
    // between systems. The word after the name keeps Sleep from matching SleepEx.
    const auto hooked = [&](const char* name) {
        return hostmem::CountStarting(installed, Text("[block] %s hooked (steal ", name)) == 1 ? 1 : 0;
    };
    EXPECT_TRUE(hostmem::HasLine(
        installed, Text("[block] probe armed (main tid pending first frame), threshold 400 us (sleep=%d wfso=%d "
                        "wfmo=%d ecs=0 read=%d sleepex=%d wfsoex=%d msgwait=%d)",
                        hooked("Sleep"), hooked("WaitForSingleObject"), hooked("WaitForMultipleObjects"),
                        hooked("ReadFile"), hooked("SleepEx"), hooked("WaitForSingleObjectEx"),
                        hooked("MsgWaitForMultipleObjects"))));
    EXPECT_EQ(hostmem::CountStarting(installed, "[block] EnterCriticalSection"), 0u) << "not without its key";
    // The rest of the test needs the Sleep hook for its waits. VirtualAlloc and VirtualFree have
    // no flag in the armed line, so they are checked here.
    ASSERT_EQ(hooked("Sleep"), 1);
    ASSERT_EQ(hooked("VirtualAlloc"), 1);
    ASSERT_EQ(hooked("VirtualFree"), 1);

    // All four call the same function, and a call site each keeps their rows apart. 20 ms is far
    // over the 400 us threshold, while Sleep(0) merely gives up the rest of its time slice.
    const CallSite beforeFirstFrame(reinterpret_cast<const void*>(Kernel32("Sleep")), {20});
    const CallSite onMain(reinterpret_cast<const void*>(Kernel32("Sleep")), {20});
    const CallSite offMain(reinterpret_cast<const void*>(Kernel32("Sleep")), {20});
    const CallSite shortWait(reinterpret_cast<const void*>(Kernel32("Sleep")), {0});

    // Long enough to be recorded, but made before LatchMainThreadId: the site must be missing from
    // the report right after it and from the later one too.
    beforeFirstFrame();
    const size_t installLines = log.Peek().size();
    ReportBlockProbeTables();
    EXPECT_EQ(log.Peek().size(), installLines) << "nothing before the main thread is known: no table";

    LatchMainThreadId();
    onMain();
    onMain();
    shortWait();
    std::thread([&] { offMain(); }).join();
    ReportBlockProbeTables();
    const auto lines = log.Lines();
    EXPECT_EQ(Matching(lines, beforeFirstFrame.Site()), std::vector<std::string>{});
    EXPECT_EQ(Matching(lines, offMain.Site()), std::vector<std::string>{});
    const auto rows = Matching(lines, onMain.Site());
    ASSERT_EQ(rows.size(), 1u);
    // Compared as a prefix that stops at total=, since the measured time differs from run to run.
    // n=2 is the two onMain calls gathered in one row.
    EXPECT_EQ(rows[0].rfind(Text("[block] Sleep                  from %-28s n=2     total=", onMain.Site().c_str()), 0), 0u)
        << rows[0];
}

TEST(BlockProbeArmed, MemoryIsCountedByKindAndThreadAndAReleaseCountsTheWholeAllocation)
{
    hostmem::LoadIni("[debug]\nblock_probe = 1\n");
    hostmem::LogCapture log;
    InstallBlockProbe();
    const void* alloc = reinterpret_cast<const void*>(Kernel32("VirtualAlloc"));
    const void* free = reinterpret_cast<const void*>(Kernel32("VirtualFree"));

    // 1 MB reserved, its upper half committed, released with size 0: 1024 KB released.
    void* reservation = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(reservation, nullptr);
    const auto base = reinterpret_cast<uint32_t>(reservation);
    // 1 << 19 is 512 KB, the upper half. The next call gives back 1 << 17 of it, 128 KB, so at the
    // release the allocation is 640 KB reserved followed by 384 KB committed, and the 1024 KB
    // expected are both together.
    const CallSite commitHalf(alloc, {base + (1u << 19), 1u << 19, MEM_COMMIT, PAGE_READWRITE});
    const CallSite decommit(free, {base + (1u << 19), 1u << 17, MEM_DECOMMIT});
    // MEM_RELEASE demands a size of 0, so the amount released cannot be taken from the call's
    // arguments.
    const CallSite release(free, {base, 0, MEM_RELEASE});
    const CallSite commitOther(alloc, {0, 64 * 1024, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE});
    uint32_t committed, decommitted, released;
    BlockProbeTakeVaTotals(&committed, &decommitted, &released);

    ASSERT_EQ(commitHalf(), base + (1u << 19));
    ASSERT_NE(decommit(), 0u);
    ASSERT_NE(release(), 0u);
    // No main thread known yet, so no wait recorded: memory rows alone print nothing.
    const size_t installLines = log.Peek().size();
    ReportBlockProbeTables();
    EXPECT_EQ(log.Peek().size(), installLines) << "no wait recorded yet: no table at all";
    LatchMainThreadId();

    uint32_t other = 0;
    std::thread([&] { other = commitOther(); }).join();
    ASSERT_NE(other, 0u);
    BlockProbeTakeVaTotals(&committed, &decommitted, &released);
    VirtualFree(reinterpret_cast<void*>(other), 0, MEM_RELEASE);
    // The process's own heap may commit or free meanwhile: at least ours.
    EXPECT_GE(committed, 512u + 64u);
    EXPECT_GE(decommitted, 128u);
    EXPECT_GE(released, 1024u);

    // A recorded wait on the main thread is what brings out a table; the memory rows gathered so
    // far are printed along with it.
    const CallSite wait(reinterpret_cast<const void*>(Kernel32("Sleep")), {20});
    wait();
    ReportBlockProbeTables();
    const auto lines = log.Lines();
    const auto row = [&](const char* kind, const CallSite& site, int kb, const char* thread) {
        return Text("[block] va %-9s %-28s n=1     %dKB  (%s thread)", kind, site.Site().c_str(), kb, thread);
    };
    // This call, the commit of the half and the decommit were made before the main thread was
    // known, and are still expected under main.
    EXPECT_TRUE(hostmem::HasLine(lines, row("release", release, 1024, "main")));
    EXPECT_TRUE(hostmem::HasLine(lines, row("commit", commitHalf, 512, "main")));
    EXPECT_TRUE(hostmem::HasLine(lines, row("decommit", decommit, 128, "main")));
    EXPECT_TRUE(hostmem::HasLine(lines, row("commit", commitOther, 64, "loader/other")));

    // The rows were zeroed by the table: the next one has none of them.
    wait();
    // The second wait gives this report a table, so missing rows mean that they were cleared and
    // not that nothing was printed; the last check confirms it.
    hostmem::LogCapture again;
    ReportBlockProbeTables();
    const auto next = again.Lines();
    EXPECT_EQ(Matching(next, release.Site()), std::vector<std::string>{});
    EXPECT_EQ(Matching(next, wait.Site()).size(), 1u);
}

}  // namespace

namespace {

TEST(BlockProbeOff, WithoutItsKeyKernel32IsLeftAsItWasAndNothingIsLogged)
{
    // block_probe_ecs is set while block_probe is 0: alone it must not place a hook.
    hostmem::LoadIni("[debug]\nblock_probe = 0\nblock_probe_ecs = 1\n");
    const char* names[] = {"Sleep", "WaitForSingleObject", "WaitForMultipleObjects", "EnterCriticalSection", "ReadFile",
                           "SleepEx", "WaitForSingleObjectEx", "VirtualAlloc", "VirtualFree"};
    // 21 bytes for each name: the 5 before the function and its first 16, so a jump written by
    // either route would show.
    std::vector<hostmem::Bytes> before;
    // With the padding before each function, which the hot-patch route would take.
    for (const char* n : names) before.push_back(hostmem::BytesAt(reinterpret_cast<uintptr_t>(Kernel32(n)) - 5, 21));
    hostmem::LogCapture log;
    InstallBlockProbe();
    LatchMainThreadId();
    Sleep(1);
    ReportBlockProbeTables();
    // Set to 1, so zeros afterwards show that the call writes all three even with the probe off.
    uint32_t kb[3] = {1, 1, 1};
    void* p = VirtualAlloc(nullptr, 1 << 16, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(p, 0, MEM_RELEASE);
    BlockProbeTakeVaTotals(&kb[0], &kb[1], &kb[2]);
    EXPECT_EQ(kb[0] + kb[1] + kb[2], 0u);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(reinterpret_cast<uintptr_t>(Kernel32(names[i])) - 5, 21), before[i]));
    }
}

}  // namespace
