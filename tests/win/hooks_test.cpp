// The inline hook on generated host functions: the bytes it writes, the trampoline it builds,
// every refusal leaving the target as it was, a hook placed under a running thread; and the
// raw writes over host code and import slots.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/hooks.h"
#include "host_memory.h"

namespace {

using hostmem::Bytes;
using hostmem::CodeBlock;
using hostmem::Hex;
using HostFn = int(__cdecl*)(int);

// Host functions, cdecl int f(int), and what each computes. The stolen lengths end on an
// instruction boundary.
struct HostFunction {
    Bytes code;
    int (*computes)(int);
};

const HostFunction kAddConstant{
    {0xB8, 0x44, 0x33, 0x22, 0x11,   // mov eax, 0x11223344     <- 5 bytes
     0x03, 0x44, 0x24, 0x04,         // add eax, [esp+4]
     0xC3},                          // ret
    [](int x) { return static_cast<int>(0x11223344u + static_cast<unsigned>(x)); }};

const HostFunction kDoublePlusSeven{
    {0x8B, 0x44, 0x24, 0x04,         // mov eax, [esp+4]
     0xD1, 0xE0,                     // shl eax, 1              <- 6 bytes
     0x83, 0xC0, 0x07,               // add eax, 7
     0xC3},
    [](int x) { return 2 * x + 7; }};

const HostFunction kFramedTriple{
    {0x55,                           // push ebp
     0x89, 0xE5,                     // mov ebp, esp
     0x8B, 0x45, 0x08,               // mov eax, [ebp+8]
     0x40,                           // inc eax                 <- 7 bytes
     0x6B, 0xC0, 0x03,               // imul eax, eax, 3
     0x5D,                           // pop ebp
     0xC3},
    [](int x) { return (x + 1) * 3; }};

const int kArguments[] = {0, 5, -9, 100000};

void* g_trampoline;

int __cdecl NegatingDetour(int x)
{
    return -reinterpret_cast<HostFn>(g_trampoline)(x);
}

std::string OkLine(uintptr_t target, int steal, void* trampoline, void* detour)
{
    char line[160];
    FormatString(line, sizeof line, "InstallInlineHook 0x%08X OK (steal=%d, tramp=%p, detour=%p)",
                 static_cast<unsigned>(target), steal, trampoline, detour);
    return line;
}

std::string MismatchLine(uintptr_t target)
{
    char line[160];
    FormatString(line, sizeof line, "InstallInlineHook 0x%08X: SIGNATURE MISMATCH - patch skipped.",
                 static_cast<unsigned>(target));
    return line;
}

struct HookCase {
    const char* name;
    const HostFunction* function;
    int steal;
    size_t offset;  // in its block: some patches fit one aligned quadword, some straddle two
};

TEST(InlineHook, TheTargetJumpsToTheDetourAndTheTrampolineRunsTheHostsCode)
{
    const HookCase cases[] = {
        {"steal 5, aligned", &kAddConstant, 5, 0x100},
        {"steal 5, across quadwords", &kAddConstant, 5, 0x205},
        {"steal 6, inside one quadword", &kDoublePlusSeven, 6, 0x301},
        {"steal 7, aligned", &kFramedTriple, 7, 0x400},
        {"steal 7, across quadwords", &kFramedTriple, 7, 0x503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodeBlock block;
        const Bytes& code = c.function->code;
        const uintptr_t target = block.Put(c.offset, code);
        const HostFn host = block.At<HostFn>(c.offset);
        for (int x : kArguments) ASSERT_EQ(host(x), c.function->computes(x)) << "the generated function";
        const Bytes before = block.All();

        hostmem::LogCapture log;
        g_trampoline = reinterpret_cast<void*>(1);
        ASSERT_TRUE(InstallInlineHook(target, reinterpret_cast<void*>(&NegatingDetour), c.steal, code.data(),
                                      static_cast<int>(code.size()), &g_trampoline));
        ASSERT_NE(g_trampoline, nullptr);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{OkLine(target, c.steal, g_trampoline,
                                                                reinterpret_cast<void*>(&NegatingDetour))});

        // The site: a jump to the detour, NOPs over the rest of the stolen bytes, nothing else.
        Bytes want = before;
        const uint32_t displacement = reinterpret_cast<uintptr_t>(&NegatingDetour) - (target + 5);
        want[c.offset] = 0xE9;
        memcpy(&want[c.offset + 1], &displacement, 4);
        for (int i = 5; i < c.steal; ++i) want[c.offset + static_cast<size_t>(i)] = 0x90;
        EXPECT_TRUE(hostmem::SameBytes(block.All(), want));

        // The trampoline starts with the stolen bytes as they were and goes on in the host.
        const auto* trampoline = static_cast<const uint8_t*>(g_trampoline);
        EXPECT_EQ(Hex(Bytes(trampoline, trampoline + c.steal)), Hex(Bytes(code.begin(), code.begin() + c.steal)));
        for (int x : kArguments) {
            EXPECT_EQ(host(x), -c.function->computes(x)) << "hooked call of " << x;
            EXPECT_EQ(reinterpret_cast<HostFn>(g_trampoline)(x), c.function->computes(x)) << "trampoline call of " << x;
        }
    }
}

int __cdecl ReplacingDetour(int)
{
    return 77;
}

// A host function replaced whole needs no trampoline.
TEST(InlineHook, ATargetReplacedWholeTakesNoTrampolinePointer)
{
    CodeBlock block;
    const uintptr_t target = block.Put(0x40, kAddConstant.code);
    ASSERT_TRUE(InstallInlineHook(target, reinterpret_cast<void*>(&ReplacingDetour), 5, kAddConstant.code.data(), 5,
                                  nullptr));
    EXPECT_EQ(block.At<HostFn>(0x40)(3), 77);
}

TEST(InlineHook, ARefusedHookLeavesTheTargetAsItWasAndNoTrampoline)
{
    CodeBlock block;
    const uintptr_t add = block.Put(0x100, kAddConstant.code);
    const uintptr_t triple = block.Put(0x200, kFramedTriple.code);
    hostmem::UnreadableRegion reserved(hostmem::Unreadable::Reserved);
    hostmem::ReadOnlyView view;  // readable zeros that cannot be made writable

    Bytes addStolenByteDiffers = kAddConstant.code;
    addStolenByteDiffers[2] ^= 0x01;
    Bytes tripleLaterByteDiffers = kFramedTriple.code;
    tripleLaterByteDiffers[9] ^= 0x01;

    struct Case {
        const char* name;
        uintptr_t target;
        Bytes expected;
        int steal;
        std::string line;
    };
    const Case cases[] = {
        {"a stolen byte differs", add, addStolenByteDiffers, 5, MismatchLine(add)},
        {"a byte past the stolen ones differs", triple, tripleLaterByteDiffers, 7, MismatchLine(triple)},
        {"the target cannot be read", reserved.Address(), Bytes(8, 0), 5, MismatchLine(reserved.Address())},
        {"fewer than 5 bytes to steal", add, kAddConstant.code, 4, "InstallInlineHook: stealLen<5"},
        {"fewer than 5 bytes and a mismatch: the compare comes first", add, addStolenByteDiffers, 4, MismatchLine(add)},
        {"the target cannot be made writable", view.Address(0x10), Bytes(8, 0), 5,
         "InstallInlineHook: VirtualProtect failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = block.All();
        hostmem::LogCapture log;
        void* trampoline = reinterpret_cast<void*>(0x1234);
        EXPECT_FALSE(InstallInlineHook(c.target, reinterpret_cast<void*>(&NegatingDetour), c.steal, c.expected.data(),
                                       static_cast<int>(c.expected.size()), &trampoline));
        EXPECT_EQ(trampoline, nullptr);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(hostmem::SameBytes(block.All(), before));
        EXPECT_TRUE(BytesEqual(view.Address(), Bytes(4096, 0).data(), 4096));
    }
    for (int x : kArguments) {
        EXPECT_EQ(block.At<HostFn>(0x100)(x), kAddConstant.computes(x));
        EXPECT_EQ(block.At<HostFn>(0x200)(x), kFramedTriple.computes(x));
    }
}

// Trampolines share blocks, each on 16 bytes of its own (more when the stolen bytes and the jump
// back need it), the spare bytes int3; a hook refused at the protection change leaves its
// trampoline to the next one.
TEST(InlineHook, TrampolinesSitSideBySideEachOnItsOwn16Bytes)
{
    CodeBlock block;
    hostmem::ReadOnlyView view;  // readable zeros that cannot be made writable
    Bytes longer = kFramedTriple.code;  // 12 bytes stolen: with the jump back, 17 bytes
    longer.insert(longer.end(), {0x90, 0x90, 0x90, 0x90});
    struct Hook {
        const char* name;
        uintptr_t target;
        const Bytes* code;
        int steal;
        bool goesIn;
        size_t slot;  // bytes from the first trampoline's start to this one's
    };
    const Bytes zeros(16, 0);
    const Hook hooks[] = {
        {"steal 5", block.Put(0x100, kAddConstant.code), &kAddConstant.code, 5, true, 0},
        {"steal 12", block.Put(0x200, longer), &longer, 12, true, 16},
        {"refused at the protection change", view.Address(0x40), &zeros, 5, false, 0},
        {"steal 7, in the refused one's place", block.Put(0x300, kFramedTriple.code), &kFramedTriple.code, 7, true, 48},
    };
    uintptr_t first = 0;
    for (const auto& h : hooks) {
        SCOPED_TRACE(h.name);
        void* trampoline = nullptr;
        ASSERT_EQ(InstallInlineHook(h.target, reinterpret_cast<void*>(&ReplacingDetour), h.steal, h.code->data(),
                                    static_cast<int>(h.code->size()), &trampoline),
                  h.goesIn);
        if (!h.goesIn) continue;
        const auto at = reinterpret_cast<uintptr_t>(trampoline);
        if (!first) first = at;
        EXPECT_EQ(at % 16, 0u);
        EXPECT_EQ(at - first, h.slot);
        const size_t used = static_cast<size_t>(h.steal) + 5;
        const size_t end = (used + 15) / 16 * 16;
        const auto* bytes = static_cast<const uint8_t*>(trampoline);
        EXPECT_EQ(Hex(Bytes(bytes + used, bytes + end)), Hex(Bytes(end - used, 0xCC))) << "the spare bytes";
    }
}

// More stolen bytes than a block of trampolines holds (no host site steals so many): the
// trampoline is a block of its own and the trampolines after it go on in the shared block.
TEST(InlineHook, AStealLongerThanABlockOfTrampolinesGetsOneOfItsOwn)
{
    constexpr size_t kSled = 0x10010;  // NOPs, all stolen, then the function's own code
    Bytes code(kSled + kAddConstant.code.size(), 0x90);
    memcpy(&code[kSled], kAddConstant.code.data(), kAddConstant.code.size());
    CodeBlock block(0x12000);
    const uintptr_t target = block.Put(0, code);
    const uintptr_t small = block.Put(0x11000, kAddConstant.code);
    void* big = nullptr;
    void* next = nullptr;
    ASSERT_TRUE(InstallInlineHook(target, reinterpret_cast<void*>(&ReplacingDetour), static_cast<int>(kSled), code.data(),
                                  static_cast<int>(code.size()), &big));
    ASSERT_TRUE(InstallInlineHook(small, reinterpret_cast<void*>(&ReplacingDetour), 5, kAddConstant.code.data(),
                                  static_cast<int>(kAddConstant.code.size()), &next));
    const auto bigAt = reinterpret_cast<uintptr_t>(big), nextAt = reinterpret_cast<uintptr_t>(next);
    EXPECT_TRUE(nextAt + 16 <= bigAt || nextAt >= bigAt + kSled + 5) << "the next trampoline lies inside the long one";
    for (int x : kArguments) {
        EXPECT_EQ(reinterpret_cast<HostFn>(big)(x), kAddConstant.computes(x));
        EXPECT_EQ(reinterpret_cast<HostFn>(next)(x), kAddConstant.computes(x));
        EXPECT_EQ(block.At<HostFn>(0)(x), 77);
    }
}

// A host running out of address space (it raises its own heaps) cannot get a trampoline once
// the block of trampolines in use is full; until then hooks still go in.
TEST(InlineHook, NoRoomForATrampolineLeavesTheTargetAsItWas)
{
    // Targets for more hooks than one block of trampolines holds (64 KB of 16-byte slots), made
    // before the address space runs out.
    constexpr size_t kTargets = 0x1100;
    CodeBlock block(kTargets * 16);
    for (size_t i = 0; i < kTargets; ++i) block.Put(i * 16, kAddConstant.code);
    hostmem::LogCapture log;
    auto hook = [&](size_t i, void** trampoline) {
        return InstallInlineHook(block.Address(i * 16), reinterpret_cast<void*>(&ReplacingDetour), 5,
                                 kAddConstant.code.data(), static_cast<int>(kAddConstant.code.size()), trampoline);
    };
    // One hook while there is room, so that a block of trampolines is in use.
    ASSERT_TRUE(hook(0, nullptr));
    const Bytes before = block.All();
    // Large reservations first, then single committed pages in whatever gaps only those find.
    std::vector<void*> taken;
    taken.reserve(70000);
    for (SIZE_T size = SIZE_T{1} << 28; size >= 0x10000; size /= 2)
        while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) taken.push_back(p);
    while (void* p = VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE)) taken.push_back(p);
    size_t hooked = 1;
    void* trampoline = nullptr;
    while (hooked < kTargets) {
        trampoline = reinterpret_cast<void*>(0x1234);
        if (!hook(hooked, &trampoline)) break;
        ++hooked;
    }
    for (void* p : taken) VirtualFree(p, 0, MEM_RELEASE);
    ASSERT_LT(hooked, kTargets) << "every hook went in with no address space left";
    EXPECT_GT(hooked, 1u) << "the block in use had room";
    EXPECT_EQ(trampoline, nullptr);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), hooked + 1);
    EXPECT_EQ(lines.back(), "InstallInlineHook: VirtualAlloc failed");
    const size_t refused = hooked * 16;
    EXPECT_TRUE(hostmem::SameBytes(block.Read(refused, kTargets * 16 - refused),
                                   Bytes(before.begin() + static_cast<ptrdiff_t>(refused), before.end())));
    for (int x : kArguments) {
        EXPECT_EQ(block.At<HostFn>(refused)(x), kAddConstant.computes(x));
        EXPECT_EQ(block.At<HostFn>(refused - 16)(x), 77) << "the last hook that went in";
    }
}

void* g_liveTrampoline;

// Called from the first moment the jump is in place: the trampoline must already be there.
int __cdecl LiveDetour(int x)
{
    return -reinterpret_cast<HostFn>(__atomic_load_n(&g_liveTrampoline, __ATOMIC_ACQUIRE))(x);
}

TEST(InlineHook, AThreadCallingTheTargetMovesFromTheHostToTheDetour)
{
    CodeBlock block;
    const uintptr_t target = block.Put(0x100, kAddConstant.code);  // one 5-byte instruction stolen
    const HostFn host = block.At<HostFn>(0x100);
    const int original = kAddConstant.computes(3);
    std::atomic<bool> stop{false};
    std::atomic<long> hostCalls{0}, detourCalls{0}, wrong{0}, backToHost{0};
    std::thread caller([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            int r = host(3);
            if (r == original) {
                if (detourCalls.load(std::memory_order_relaxed)) ++backToHost;
                ++hostCalls;
            } else if (r == -original) {
                ++detourCalls;
            } else {
                ++wrong;
            }
        }
    });
    // Until the caller has made that many calls; the deadline only ends a wait that would never.
    auto waitFor = [](const std::atomic<long>& counter, long count) {
        const ULONGLONG end = GetTickCount64() + 60000;
        while (counter.load() < count && GetTickCount64() < end) Sleep(1);
    };
    waitFor(hostCalls, 20000);
    const bool hooked = InstallInlineHook(target, reinterpret_cast<void*>(&LiveDetour), 5, kAddConstant.code.data(),
                                          static_cast<int>(kAddConstant.code.size()), &g_liveTrampoline);
    waitFor(detourCalls, 20000);
    stop = true;
    caller.join();
    EXPECT_TRUE(hooked);
    EXPECT_GE(hostCalls.load(), 20000);
    EXPECT_GE(detourCalls.load(), 20000);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(backToHost.load(), 0);
}

// A thread runs into the target over and over while the hook goes in, and the install is held
// right after its jump is written until that thread has come through the detour many times:
// every one of those calls finds the trampoline there already.
void* g_heldTrampoline;
std::atomic<long> g_heldDetourCalls{0}, g_heldWithoutTrampoline{0}, g_callsWhileHeld{0};
std::atomic<bool> g_holding{false};

int __cdecl HeldDetour(int x)
{
    ++g_heldDetourCalls;
    if (g_holding.load()) ++g_callsWhileHeld;
    void* trampoline = __atomic_load_n(&g_heldTrampoline, __ATOMIC_ACQUIRE);
    if (!trampoline) {
        ++g_heldWithoutTrampoline;
        return 0;
    }
    return -reinterpret_cast<HostFn>(trampoline)(x);
}

void HoldTheInstall(uintptr_t)
{
    g_holding = true;
    // until the calling thread has met the jump a good many times; the deadline only keeps a
    // thread that never runs from holding the test forever
    for (int i = 0; i < 20000 && g_callsWhileHeld.load() < 5000; ++i) Sleep(1);
    g_holding = false;
}

TEST(InlineHook, AThreadRunningIntoTheNewJumpFindsTheTrampolineAlreadyThere)
{
    CodeBlock block;
    const uintptr_t target = block.Put(0x100, kAddConstant.code);
    const HostFn host = block.At<HostFn>(0x100);
    const int original = kAddConstant.computes(3);
    std::atomic<bool> stop{false};
    std::atomic<long> hostCalls{0}, wrong{0};
    std::thread caller([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const int r = host(3);
            if (r == original) ++hostCalls;
            else if (r != -original && r != 0) ++wrong;
        }
    });
    for (int i = 0; i < 20000 && hostCalls.load() < 1000; ++i) Sleep(1);
    SetInlineHookJumpObserver(HoldTheInstall);
    const bool hooked = InstallInlineHook(target, reinterpret_cast<void*>(&HeldDetour), 5, kAddConstant.code.data(),
                                          static_cast<int>(kAddConstant.code.size()), &g_heldTrampoline);
    SetInlineHookJumpObserver(nullptr);
    stop = true;
    caller.join();
    EXPECT_TRUE(hooked);
    EXPECT_GE(hostCalls.load(), 1000);
    EXPECT_GE(g_callsWhileHeld.load(), 5000) << "the thread came through the new jump while the install was held";
    EXPECT_EQ(g_heldWithoutTrampoline.load(), 0) << "calls that met the jump before the trampoline was published";
    EXPECT_EQ(wrong.load(), 0);
}

// ------------------------------------------------------------------------------------------
// Raw writes over host code and import slots.

TEST(HostCode, AWriteGoesThroughTheProtectionAndPutsItBack)
{
    const DWORD protections[] = {PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE, PAGE_READONLY};
    for (DWORD protect : protections) {
        SCOPED_TRACE(testing::Message() << "protection 0x" << std::hex << protect);
        CodeBlock block(4096, protect);
        block.Put(0x40, kAddConstant.code);
        const Bytes constant = {0x55, 0x66, 0x77, 0x08};
        ASSERT_TRUE(WriteHostCode(block.Address(0x41), constant.data(), constant.size()));
        EXPECT_EQ(block.Protection(), protect);
        Bytes want = kAddConstant.code;
        std::copy(constant.begin(), constant.end(), want.begin() + 1);
        EXPECT_EQ(Hex(block.Read(0x40, want.size())), Hex(want));
        if (protect != PAGE_READONLY) {
            EXPECT_EQ(block.At<HostFn>(0x40)(1), 0x08776656);
        }
    }
}

struct Unwritable {
    const char* name;
    uintptr_t address;
};

TEST(HostCode, ARangeThatCannotBeMadeWritableIsRefused)
{
    hostmem::ReadOnlyView view;
    hostmem::UnreadableRegion reserved(hostmem::Unreadable::Reserved);
    const Unwritable cases[] = {{"read-only section view", view.Address(0x20)}, {"reserved memory", reserved.Address()}};
    const uint32_t value = 0xCAFEF00D;
    for (const auto& c : cases) {
        EXPECT_FALSE(WriteHostCode(c.address, &value, 4)) << c.name;
        EXPECT_FALSE(PatchImportSlot(c.address, reinterpret_cast<const void*>(value))) << c.name;
    }
    EXPECT_EQ(SafeReadDword(view.Address(0x20)), 0u);
}

// The init thread installs while the main thread applies a menu change to the same page: each
// write takes the page's protection away and gives it back. Interleaved, one thread's restore
// lands between the other's unprotect and store (a write fault in the page), or a restore puts
// back the other's writable protection for good.
TEST(HostCode, TwoThreadsWritingOnePageEachFindItWritableAndLeaveItAsItWas)
{
    CodeBlock block(4096, PAGE_READONLY);
    constexpr int kWrites = 20000;
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    auto writer = [&](size_t offset, uint32_t seed) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kWrites; ++i) {
            const uint32_t value = seed + static_cast<uint32_t>(i);
            if (!WriteHostCode(block.Address(offset), &value, sizeof value)) refused.fetch_add(1);
        }
    };
    std::thread first(writer, 0x100, 0x10000000u);
    std::thread second(writer, 0x800, 0x20000000u);
    first.join();
    second.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(block.Protection(), static_cast<DWORD>(PAGE_READONLY)) << "a restore put back the other thread's protection";
    uint32_t last[2];
    memcpy(&last[0], block.Read(0x100, 4).data(), 4);
    memcpy(&last[1], block.Read(0x800, 4).data(), 4);
    EXPECT_EQ(last[0], 0x10000000u + kWrites - 1);
    EXPECT_EQ(last[1], 0x20000000u + kWrites - 1);
}

int __cdecl ImportedOriginal(int x)
{
    return x + 1;
}

int __cdecl ImportedReplacement(int x)
{
    return x + 2;
}

TEST(ImportSlot, TheHostCallsTheNewFunctionAndTheSlotStaysReadOnly)
{
    CodeBlock rdata(4096, PAGE_READWRITE);
    auto* slot = reinterpret_cast<HostFn*>(rdata.Address(0x1A8));
    *slot = &ImportedOriginal;
    DWORD old;
    VirtualProtect(slot, 4, PAGE_READONLY, &old);
    ASSERT_TRUE(PatchImportSlot(reinterpret_cast<uintptr_t>(slot), reinterpret_cast<const void*>(&ImportedReplacement)));
    EXPECT_EQ((*slot)(1), 3);
    EXPECT_EQ(rdata.Protection(), static_cast<DWORD>(PAGE_READONLY));
}

TEST(MainThreadId, IsZeroUntilLatchedAndKeepsTheFirstThreadToLatch)
{
    EXPECT_EQ(GetMainThreadId(), 0u);
    uint32_t frameThread = 0;
    std::thread host([&] {
        LatchMainThreadId();
        frameThread = GetCurrentThreadId();
    });
    host.join();
    LatchMainThreadId();
    EXPECT_EQ(GetMainThreadId(), frameThread);
    EXPECT_NE(GetMainThreadId(), GetCurrentThreadId());
}

}  // namespace

namespace {

// Three hooks of one group, each with its own trampoline.
void* g_group[3];
template <int N>
int __cdecl GroupDetour(int x)
{
    return -reinterpret_cast<HostFn>(g_group[N])(x) + N;
}
void (*const kGroupDetours[3])() = {reinterpret_cast<void (*)()>(&GroupDetour<0>),
                                    reinterpret_cast<void (*)()>(&GroupDetour<1>),
                                    reinterpret_cast<void (*)()>(&GroupDetour<2>)};

}  // namespace

TEST(InlineHookGroup, AllCommitTogetherAndEachRunsItsOwnTrampoline)
{
    // Two on one page of execute-read code, one on another page.
    CodeBlock shared(4096, PAGE_EXECUTE_READ);
    CodeBlock other(4096, PAGE_EXECUTE_READ);
    const HostFunction* functions[3] = {&kAddConstant, &kDoublePlusSeven, &kFramedTriple};
    const int steals[3] = {5, 6, 7};
    const uintptr_t targets[3] = {shared.Put(0x100, kAddConstant.code), shared.Put(0x203, kDoublePlusSeven.code),
                                  other.Put(0x40, kFramedTriple.code)};
    PreparedInlineHook prepared[3];
    for (int i = 0; i < 3; ++i) {
        g_group[i] = reinterpret_cast<void*>(1);
        const InlineHookSite site{targets[i], steals[i], functions[i]->code.data(),
                                  static_cast<int>(functions[i]->code.size()), kGroupDetours[i], &g_group[i]};
        ASSERT_TRUE(PrepareInlineHook(site, &prepared[i])) << i;
        EXPECT_EQ(g_group[i], nullptr) << "published only by the commit";
        EXPECT_EQ(Hex(Bytes(reinterpret_cast<const uint8_t*>(targets[i]), reinterpret_cast<const uint8_t*>(targets[i]) + 5)),
                  Hex(Bytes(functions[i]->code.begin(), functions[i]->code.begin() + 5)))
            << "prepared, not written";
    }
    hostmem::LogCapture log;
    ASSERT_TRUE(CommitInlineHookGroup(prepared, 3));
    EXPECT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(shared.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(other.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(g_group[i], nullptr);
        const auto host = reinterpret_cast<HostFn>(targets[i]);
        for (int x : kArguments) {
            EXPECT_EQ(host(x), -functions[i]->computes(x) + i);
            EXPECT_EQ(reinterpret_cast<HostFn>(g_group[i])(x), functions[i]->computes(x));
        }
    }
}

TEST(InlineHookGroup, ATargetThatCannotBeMadeWritableLeavesEveryTargetAsItWas)
{
    // The middle one lies in a view no protection change makes writable; the view reads as zeros.
    CodeBlock first(4096, PAGE_EXECUTE_READ);
    CodeBlock last(4096, PAGE_EXECUTE_READ);
    hostmem::ReadOnlyView view;
    const Bytes zeros(8, 0);
    const uintptr_t targets[3] = {first.Put(0x80, kAddConstant.code), view.Address(0x40), last.Put(0x80, kFramedTriple.code)};
    const uint8_t* expected[3] = {kAddConstant.code.data(), zeros.data(), kFramedTriple.code.data()};
    const int lengths[3] = {static_cast<int>(kAddConstant.code.size()), 8, static_cast<int>(kFramedTriple.code.size())};
    const int steals[3] = {5, 5, 7};
    const Bytes firstBefore = first.All(), lastBefore = last.All();
    PreparedInlineHook prepared[3];
    for (int i = 0; i < 3; ++i) {
        const InlineHookSite site{targets[i], steals[i], expected[i], lengths[i], kGroupDetours[i], &g_group[i]};
        ASSERT_TRUE(PrepareInlineHook(site, &prepared[i])) << i;
    }
    hostmem::LogCapture log;
    EXPECT_FALSE(CommitInlineHookGroup(prepared, 3));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(hostmem::SameBytes(first.All(), firstBefore));
    EXPECT_TRUE(hostmem::SameBytes(last.All(), lastBefore));
    EXPECT_EQ(SafeReadDword(view.Address(0x40)), 0u);
    EXPECT_EQ(first.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ)) << "the one already changed gets its protection back";
    EXPECT_EQ(last.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_group[i], nullptr) << i;
        EXPECT_EQ(prepared[i].trampoline, nullptr) << i;
    }
    for (int x : kArguments) EXPECT_EQ(first.At<HostFn>(0x80)(x), kAddConstant.computes(x));
}

TEST(InlineHookGroup, APreparationRefusesWhatAnInstallRefuses)
{
    CodeBlock block;
    const uintptr_t target = block.Put(0x40, kAddConstant.code);
    const Bytes before = block.All();
    Bytes wrong = kAddConstant.code;
    wrong[2] ^= 1;
    struct Case {
        const char* name;
        const uint8_t* expected;
        int steal;
    } const kCases[] = {{"bytes differ", wrong.data(), 5}, {"steal under 5", kAddConstant.code.data(), 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_group[0] = reinterpret_cast<void*>(1);
        PreparedInlineHook prepared;
        const InlineHookSite site{target, c.steal, c.expected, 5, kGroupDetours[0], &g_group[0]};
        EXPECT_FALSE(PrepareInlineHook(site, &prepared));
        EXPECT_EQ(prepared.trampoline, nullptr);
        EXPECT_EQ(g_group[0], nullptr);
        EXPECT_FALSE(CommitInlineHookGroup(&prepared, 1)) << "an unprepared hook is never committed";
        EXPECT_TRUE(hostmem::SameBytes(block.All(), before));
    }
}
