// The guard and the guarded host-memory primitives: every exception ends in a failure result
// with the caller's state intact, stale pointers of every kind fail, the checked variants
// refuse implausible addresses without touching them.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/guard.h"
#include "host_memory.h"
#include "register_probe.h"

namespace {

using hostmem::Unreadable;
using hostmem::UnreadableRegion;

// Counts, through a first-chance vectored handler, the exceptions raised on the test's thread:
// the proof that an access was or was not attempted.
class ExceptionWatch {
public:
    ExceptionWatch()
    {
        s_thread = GetCurrentThreadId();
        s_count = 0;
        s_lastCode = 0;
        s_lastFlags = 0;
        handle_ = AddVectoredExceptionHandler(1, Seen);
    }
    ~ExceptionWatch() { RemoveVectoredExceptionHandler(handle_); }
    int Count() const { return s_count; }
    DWORD LastCode() const { return s_lastCode; }
    DWORD LastFlags() const { return s_lastFlags; }

private:
    static LONG CALLBACK Seen(EXCEPTION_POINTERS* info)
    {
        if (GetCurrentThreadId() == s_thread) {
            ++s_count;
            s_lastCode = info->ExceptionRecord->ExceptionCode;
            s_lastFlags = info->ExceptionRecord->ExceptionFlags;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    static inline DWORD s_thread;
    static inline std::atomic<int> s_count;
    static inline std::atomic<DWORD> s_lastCode;
    static inline std::atomic<DWORD> s_lastFlags;
    PVOID handle_;
};

// The head of the thread's structured-exception handler chain, FS:[0].
void* HandlerChain()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

struct Probe {
    uintptr_t address = 0;
    bool reachedEnd = false;
};

void ReadBody(void* c)
{
    auto* p = static_cast<Probe*>(c);
    uintptr_t at = p->address;
    asm("" : "+r"(at));  // a run-time address, whatever the compiler sees of the caller
    (void)*reinterpret_cast<volatile uint32_t*>(at);
    p->reachedEnd = true;
}

void WriteBody(void* c)
{
    auto* p = static_cast<Probe*>(c);
    *reinterpret_cast<volatile uint32_t*>(p->address) = 1;
    p->reachedEnd = true;
}

void CallBody(void* c)
{
    auto* p = static_cast<Probe*>(c);
    reinterpret_cast<void (*)()>(p->address)();
    p->reachedEnd = true;
}

void IllegalInstructionBody(void* c)
{
    asm volatile("ud2");
    static_cast<Probe*>(c)->reachedEnd = true;
}

void BreakpointBody(void* c)
{
    asm volatile("int3");
    static_cast<Probe*>(c)->reachedEnd = true;
}

void DivideByZeroBody(void* c)
{
    unsigned quotient, remainder;
    asm volatile("divl %2" : "=a"(quotient), "=d"(remainder) : "r"(0u), "a"(1u), "d"(0u));
    static_cast<Probe*>(c)->reachedEnd = true;
}

void RaiseBody(void* c)
{
    RaiseException(0xE0564C01, 0, 0, nullptr);
    static_cast<Probe*>(c)->reachedEnd = true;
}

void RaiseNonContinuableBody(void* c)
{
    RaiseException(0xE0564C02, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    static_cast<Probe*>(c)->reachedEnd = true;
}

void PlainBody(void* c)
{
    static_cast<Probe*>(c)->reachedEnd = true;
}

struct ExceptionCase {
    const char* name;
    void (*body)(void*);
    std::function<uintptr_t(hostmem::CodeBlock&)> address;
    DWORD code;
};

TEST(Guard, EveryExceptionEndsTheCallInAFailure)
{
    const ExceptionCase cases[] = {
        {"read of address 0", ReadBody, [](auto&) { return uintptr_t{0}; }, EXCEPTION_ACCESS_VIOLATION},
        {"write to read-only code", WriteBody, [](hostmem::CodeBlock& b) { return b.Address(); }, EXCEPTION_ACCESS_VIOLATION},
        {"call through a null pointer", CallBody, [](auto&) { return uintptr_t{0}; }, EXCEPTION_ACCESS_VIOLATION},
        {"illegal instruction", IllegalInstructionBody, nullptr, EXCEPTION_ILLEGAL_INSTRUCTION},
        {"breakpoint", BreakpointBody, nullptr, EXCEPTION_BREAKPOINT},
        {"divide by zero", DivideByZeroBody, nullptr, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"software exception", RaiseBody, nullptr, 0xE0564C01},
        {"non-continuable software exception", RaiseNonContinuableBody, nullptr, 0xE0564C02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostmem::CodeBlock code(4096, PAGE_EXECUTE_READ);
        Probe probe;
        if (c.address) probe.address = c.address(code);
        ExceptionWatch watch;
        void* chain = HandlerChain();
        EXPECT_FALSE(GuardedCall(c.body, &probe));
        EXPECT_FALSE(probe.reachedEnd);
        EXPECT_EQ(watch.LastCode(), c.code);
        EXPECT_EQ(HandlerChain(), chain);
    }
}

TEST(Guard, AGuardPageFaultsOnceAndIsCaught)
{
    UnreadableRegion region(Unreadable::GuardPage);
    Probe probe{region.Address()};
    ExceptionWatch watch;
    EXPECT_FALSE(GuardedCall(ReadBody, &probe));
    EXPECT_EQ(watch.LastCode(), static_cast<DWORD>(STATUS_GUARD_PAGE_VIOLATION));
    EXPECT_FALSE(probe.reachedEnd);
}

TEST(Guard, ACallThatReturnsAnswersTrueAndRanToItsEnd)
{
    Probe probe;
    ExceptionWatch watch;
    EXPECT_TRUE(GuardedCall(PlainBody, &probe));
    EXPECT_TRUE(probe.reachedEnd);
    EXPECT_EQ(watch.Count(), 0);
}

// Registers a caller holds across a call, each its own value, and the two stack arguments.
RegisterSet CallerRegisters(uint32_t arg0, uint32_t arg1)
{
    RegisterSet in{};
    in.eax = 0x0A0A0A0A;
    in.ebx = 0x11111111;
    in.ecx = 0x22222222;
    in.edx = 0x33333333;
    in.esi = 0x44444444;
    in.edi = 0x55555555;
    in.ebp = 0x66666666;
    in.eflags = 0x202;
    in.args[0] = arg0;
    in.args[1] = arg1;
    return in;
}

// Calls fn as a C caller would and checks what such a caller relies on afterwards: the
// registers it keeps, DF clear, its stack and the handler chain as they were. Answers EAX.
uint32_t CallKeepingTheCallersState(const void* fn, const RegisterSet& in)
{
    RegisterSet out{};
    void* chain = HandlerChain();
    CallWithRegisters(fn, &in, &out);
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    EXPECT_EQ(out.ebp, in.ebp);
    EXPECT_EQ(out.eflags & kFlagDF, 0u);
    EXPECT_EQ(out.stackDelta, 0);
    EXPECT_EQ(HandlerChain(), chain);
    return out.eax;
}

// A faulting callee may have wrecked every register it should have kept; the caller of the
// guard must get its own back, with DF clear as a C caller expects.
TEST(Guard, AFaultGivesTheCallerItsRegistersBackWhateverTheCalleeLeft)
{
    const RegisterSet in = CallerRegisters(reinterpret_cast<uint32_t>(&ClobberRegistersAndFault), 0);
    EXPECT_EQ(CallKeepingTheCallersState(reinterpret_cast<const void*>(&GuardedCall), in) & 0xFF, 0u)
        << "the answer is false";
}

struct Nested {
    bool innerResult = true;
    bool afterInner = false;
};

void FaultAfterAGuardedFault(void* c)
{
    auto* n = static_cast<Nested*>(c);
    Probe inner{0};
    n->innerResult = GuardedCall(ReadBody, &inner);
    n->afterInner = true;
    Probe outer{4};
    ReadBody(&outer);
}

TEST(Guard, NestedGuardsEachCatchTheirOwnFault)
{
    Nested n;
    void* chain = HandlerChain();
    EXPECT_FALSE(GuardedCall(FaultAfterAGuardedFault, &n));
    EXPECT_FALSE(n.innerResult);
    EXPECT_TRUE(n.afterInner) << "the inner fault reached the outer guard";
    EXPECT_EQ(HandlerChain(), chain);
}

// The guard keeps no state: threads fault and succeed through it at the same time.
TEST(Guard, ThreadsFaultThroughItConcurrently)
{
    // Reserved, not freed: the new threads' own allocations could land in a freed block.
    UnreadableRegion bad(Unreadable::Reserved);
    const uintptr_t badAddress = bad.Address();
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint32_t mine = 0x1000u * static_cast<uint32_t>(t);
            for (int i = 0; i < 200; ++i) {
                mine += 1;
                uint32_t got = 0xFFFFFFFF;
                if (!TryReadDword(reinterpret_cast<uintptr_t>(&mine), &got) || got != mine) ++wrong[t];
                if (TryReadDword(badAddress + static_cast<uintptr_t>(i) * 4, &got)) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ------------------------------------------------------------------------------------------
// Guarded reads and writes.

constexpr uint32_t kUntouched = 0xA5A5A5A5;

struct MemoryOp {
    const char* name;
    std::function<bool(uintptr_t)> fails;
};

const MemoryOp kOps[] = {
    {"SafeRead", [](uintptr_t a) { uint8_t b[8]; return !SafeRead(a, b, sizeof b); }},
    {"SafeReadChecked", [](uintptr_t a) { uint8_t b[4]; return !SafeReadChecked(a, b, sizeof b); }},
    {"SafeReadPtr", [](uintptr_t a) { return SafeReadPtr(a) == 0; }},
    {"SafeReadDword", [](uintptr_t a) { return SafeReadDword(a) == 0; }},
    {"TryReadDword", [](uintptr_t a) { uint32_t v = kUntouched; return !TryReadDword(a, &v) && v == kUntouched; }},
    {"BytesEqual", [](uintptr_t a) { const uint8_t zeros[6] = {}; return !BytesEqual(a, zeros, sizeof zeros); }},
    {"SafeWrite", [](uintptr_t a) { const uint32_t v = 7; return !SafeWrite(a, &v, 4); }},
    {"SafeWriteChecked", [](uintptr_t a) { const uint32_t v = 7; return !SafeWriteChecked(a, &v, 4); }},
};

TEST(GuardedMemory, EveryAccessToUnreadableMemoryFails)
{
    const Unreadable kinds[] = {Unreadable::Freed, Unreadable::Reserved, Unreadable::NoAccess, Unreadable::GuardPage,
                                Unreadable::RunsIntoUnmapped};
    for (Unreadable kind : kinds) {
        for (const auto& op : kOps) {
            UnreadableRegion region(kind);  // fresh for each: a guard page faults only once
            EXPECT_TRUE(op.fails(region.Address())) << op.name << " of " << hostmem::Name(kind);
        }
    }
}

TEST(GuardedMemory, WritesChangeNoProtection)
{
    const DWORD protections[] = {PAGE_READONLY, PAGE_EXECUTE_READ};
    for (DWORD protect : protections) {
        hostmem::CodeBlock block(4096, protect);
        const uint32_t v = 0x12345678;
        EXPECT_FALSE(SafeWrite(block.Address(16), &v, 4)) << std::hex << protect;
        EXPECT_FALSE(SafeWriteChecked(block.Address(16), &v, 4)) << std::hex << protect;
        EXPECT_EQ(block.Read(16, 4), hostmem::Bytes(4, 0xCC));
        EXPECT_EQ(block.Protection(), protect);
    }
}

TEST(GuardedMemory, CopiesExactlyTheBytesAskedForAtAnyAlignment)
{
    uint8_t source[32];
    for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t count = 0; count <= 13; ++count) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << count);
            uint8_t out[20];
            memset(out, 0xEE, sizeof out);
            ASSERT_TRUE(SafeRead(reinterpret_cast<uintptr_t>(source + offset), out + offset, count));
            for (size_t i = 0; i < sizeof out; ++i)
                EXPECT_EQ(out[i], i >= offset && i < offset + count ? source[i] : 0xEE) << "byte " << i;

            uint8_t host[20];
            memset(host, 0xEE, sizeof host);
            ASSERT_TRUE(SafeWrite(reinterpret_cast<uintptr_t>(host + offset), source + offset, count));
            EXPECT_EQ(memcmp(host, out, sizeof out), 0);
        }
    }
}

TEST(GuardedMemory, DwordReadsAnswerTheStoredValue)
{
    alignas(4) uint8_t host[12] = {};
    const uint32_t value = 0x89ABCDEF;
    memcpy(host + 3, &value, 4);
    const uintptr_t at = reinterpret_cast<uintptr_t>(host + 3);
    EXPECT_EQ(SafeReadDword(at), value);
    EXPECT_EQ(SafeReadPtr(at), value);
    uint32_t out = 0;
    EXPECT_TRUE(TryReadDword(at, &out));
    EXPECT_EQ(out, value);
}

// The checked variants refuse a start outside 0x10000..0xFFFDFFFF before any access: no
// exception is raised and nothing is read. Inside the range the access is made: it reads what
// is there or faults. The unchecked SafeRead is the control that attempts every address.
// Writes are tried only where the test owns the memory.
TEST(GuardedMemory, CheckedVariantsRefuseImplausibleAddressesWithoutTouchingThem)
{
    // The lowest plausible page, mapped for the test with a value to read back.
    auto* low = static_cast<uint32_t*>(
        VirtualAlloc(reinterpret_cast<void*>(0x10000), 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(low), 0x10000u) << "the page at 0x10000 is taken";
    *low = 0x600DF00D;

    struct Address {
        uintptr_t at;
        bool plausible;
    };
    const Address addresses[] = {
        {0x00000000, false}, {0x0000FFFF, false}, {0x00010000, true},
        {0xFFFDFFFF, true},  {0xFFFE0000, false}, {0xFFFFFFFF, false},
    };
    struct Read {
        const char* name;
        bool checked;
        std::function<bool(uintptr_t, uint32_t*)> run;  // true when it read *value
    };
    const Read reads[] = {
        {"SafeReadChecked", true, [](uintptr_t a, uint32_t* v) { return SafeReadChecked(a, v, 4); }},
        {"SafeRead", false, [](uintptr_t a, uint32_t* v) { return SafeRead(a, v, 4); }},
    };
    for (const auto& read : reads) {
        for (const auto& address : addresses) {
            SCOPED_TRACE(testing::Message() << read.name << " of 0x" << std::hex << address.at);
            ExceptionWatch watch;
            uint32_t value = 0;
            const bool ok = read.run(address.at, &value);
            const bool touched = ok || watch.Count() > 0;
            EXPECT_EQ(touched, address.plausible || !read.checked);
            if (address.at == 0x10000) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(value, 0x600DF00Du);
            }
        }
    }
    // SafeReadPtr answers 0 for a stored 0 too: only its refusals and its read are certain.
    for (const auto& address : addresses) {
        if (address.plausible && address.at != 0x10000) continue;
        SCOPED_TRACE(testing::Message() << "SafeReadPtr of 0x" << std::hex << address.at);
        ExceptionWatch watch;
        EXPECT_EQ(SafeReadPtr(address.at), address.plausible ? 0x600DF00Du : 0u);
        EXPECT_EQ(watch.Count(), 0);
    }
    for (const auto& address : addresses) {
        if (address.plausible && address.at != 0x10000) continue;
        SCOPED_TRACE(testing::Message() << "SafeWriteChecked of 0x" << std::hex << address.at);
        ExceptionWatch watch;
        const uint32_t value = 0x0BADCAFE;
        EXPECT_EQ(SafeWriteChecked(address.at, &value, 4), address.plausible);
        EXPECT_EQ(watch.Count(), 0);
    }
    EXPECT_EQ(*low, 0x0BADCAFEu);
    VirtualFree(low, 0, MEM_RELEASE);
}

TEST(GuardedMemory, AChainOfPointerReadsEndsQuietlyAtANullLink)
{
    uint32_t slot = 0;  // a host singleton pointer before the host builds the object
    ExceptionWatch watch;
    EXPECT_EQ(SafeReadPtr(SafeReadPtr(reinterpret_cast<uintptr_t>(&slot)) + 180), 0u);
    EXPECT_EQ(watch.Count(), 0);
}

TEST(BytesEqual, ComparesEveryByteOfEveryLength)
{
    uint8_t host[24], expected[24];
    for (size_t i = 0; i < sizeof host; ++i) host[i] = static_cast<uint8_t>(0x90 + i * 7);
    for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t length = 0; length <= 13; ++length) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            const uintptr_t at = reinterpret_cast<uintptr_t>(host + offset);
            memcpy(expected, host + offset, length);
            EXPECT_TRUE(BytesEqual(at, expected, length));
            for (size_t wrong = 0; wrong < length; ++wrong) {
                expected[wrong] ^= 0x01;
                EXPECT_FALSE(BytesEqual(at, expected, length)) << "byte " << wrong << " differs";
                expected[wrong] ^= 0x01;
            }
        }
    }
}

TEST(BytesEqual, LengthZeroIsEqualWithoutTouchingMemory)
{
    ExceptionWatch watch;
    EXPECT_TRUE(BytesEqual(0, nullptr, 0));
    EXPECT_EQ(watch.Count(), 0);
}

// ------------------------------------------------------------------------------------------
// The dword read: a routine of its own, which saves no register and takes the caller's back
// from the faulting context.

// The primitives that read a dword through it, each answering whether it failed as its
// contract says (out values left as they were).
const MemoryOp kDwordReads[] = {
    {"SafeReadDword", [](uintptr_t a) { return SafeReadDword(a) == 0; }},
    {"TryReadDword", [](uintptr_t a) { uint32_t v = 0xA5A5A5A5; return !TryReadDword(a, &v) && v == 0xA5A5A5A5; }},
    {"SafeRead of 4 bytes", [](uintptr_t a) { uint32_t v = 0xA5A5A5A5; return !SafeRead(a, &v, 4) && v == 0xA5A5A5A5; }},
};

// Where a stale pointer plus an offset lands: the null page region and the top of the address
// space (the last dword, and a dword that would run past the end), besides mapped memory that
// faults in other ways.
TEST(GuardedDword, AFaultAtEitherEndOfTheAddressSpaceOrOnAGuardPageEndsInTheFailure)
{
    struct Where {
        const char* name;
        uintptr_t at;                  // or, when 0 and `kind` is set, a fresh region of that kind
        std::optional<Unreadable> kind;
        DWORD code;
    };
    const Where places[] = {
        {"address 0", 0, std::nullopt, EXCEPTION_ACCESS_VIOLATION},
        {"the last dword of the null page region", 0xFFFC, std::nullopt, EXCEPTION_ACCESS_VIOLATION},
        {"the last dword of the address space", 0xFFFFFFFC, std::nullopt, EXCEPTION_ACCESS_VIOLATION},
        {"a dword past the end of the address space", 0xFFFFFFFE, std::nullopt, EXCEPTION_ACCESS_VIOLATION},
        {"a guard page", 0, Unreadable::GuardPage, static_cast<DWORD>(STATUS_GUARD_PAGE_VIOLATION)},
        {"a dword that runs into unmapped memory", 0, Unreadable::RunsIntoUnmapped, EXCEPTION_ACCESS_VIOLATION},
    };
    for (const auto& read : kDwordReads) {
        for (const auto& place : places) {
            SCOPED_TRACE(testing::Message() << read.name << " of " << place.name);
            std::optional<UnreadableRegion> region;  // fresh for each: a guard page faults only once
            if (place.kind) region.emplace(*place.kind);
            const uintptr_t at = region ? region->Address() : place.at;
            void* chain = HandlerChain();
            ExceptionWatch watch;
            EXPECT_TRUE(read.fails(at));
            EXPECT_EQ(watch.Count(), 1) << "the read was made and faulted once";
            EXPECT_EQ(watch.LastCode(), place.code);
            EXPECT_EQ(HandlerChain(), chain);
        }
    }
}

// Sets a data breakpoint on 4 bytes for the life of the object: the processor traps after the
// instruction that read them, with the read already done.
class DataBreakpoint {
public:
    explicit DataBreakpoint(const void* at)
    {
        CONTEXT c{};
        c.ContextFlags = CONTEXT_DEBUG_REGISTERS;
        c.Dr0 = reinterpret_cast<DWORD>(at);
        c.Dr7 = 0x1 | (0x3u << 16) | (0x3u << 18);  // Dr0 on, break on read or write, 4 bytes
        set_ = SetThreadContext(GetCurrentThread(), &c) != FALSE;
    }
    ~DataBreakpoint()
    {
        CONTEXT c{};
        c.ContextFlags = CONTEXT_DEBUG_REGISTERS;
        SetThreadContext(GetCurrentThread(), &c);
    }
    bool Set() const { return set_; }

private:
    bool set_ = false;
};

struct OuterRead {
    const MemoryOp* read;
    uintptr_t at;
    bool failed = false;
};

void ReadUnderAnOuterGuard(void* c)
{
    auto* r = static_cast<OuterRead*>(c);
    r->failed = r->read->fails(r->at);
}

// A trap raised just after the read, not by it, is an exception inside the guard all the same.
// An outer guard stands by, so that an exception the read lets through fails the test rather
// than the process.
TEST(GuardedDword, ATrapJustAfterTheReadEndsInTheFailureToo)
{
    volatile uint32_t watched = 0x600DF00D;
    for (const auto& read : kDwordReads) {
        SCOPED_TRACE(read.name);
        OuterRead r{&read, reinterpret_cast<uintptr_t>(&watched)};
        ExceptionWatch watch;
        bool outer;
        {
            DataBreakpoint breakpoint(const_cast<const uint32_t*>(&watched));
            ASSERT_TRUE(breakpoint.Set());
            outer = GuardedCall(ReadUnderAnOuterGuard, &r);
        }
        EXPECT_TRUE(outer) << "the trap went past the read's own guard";
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(watch.LastCode(), static_cast<DWORD>(EXCEPTION_SINGLE_STEP));
        EXPECT_EQ(SafeReadDword(reinterpret_cast<uintptr_t>(&watched)), 0x600DF00Du) << "with the breakpoint gone";
    }
}

// The caller's registers come back from the faulting context: whatever the dispatcher left in
// them, the caller of the read finds its own, with DF clear and its stack as it was. The
// primitives are called as a compiler calls them, without their wrappers knowing.
TEST(GuardedDword, AFaultGivesTheCallerItsRegistersBack)
{
    uint32_t value = 0x0F1E2D3C;
    uint32_t out = 0;
    struct Call {
        const char* name;
        const void* fn;
        uintptr_t address;
        uint32_t answer;  // EAX (a bool in AL for TryReadDword)
        uint32_t answerMask;
    };
    const Call calls[] = {
        {"SafeReadDword of address 0", reinterpret_cast<const void*>(&SafeReadDword), 0, 0, 0xFFFFFFFF},
        {"SafeReadDword of the top", reinterpret_cast<const void*>(&SafeReadDword), 0xFFFFFFFC, 0, 0xFFFFFFFF},
        {"TryReadDword of address 0", reinterpret_cast<const void*>(&TryReadDword), 0, 0, 0xFF},
        {"SafeReadDword that succeeds", reinterpret_cast<const void*>(&SafeReadDword),
         reinterpret_cast<uintptr_t>(&value), 0x0F1E2D3C, 0xFFFFFFFF},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const RegisterSet in = CallerRegisters(c.address, reinterpret_cast<uint32_t>(&out));
        EXPECT_EQ(CallKeepingTheCallersState(c.fn, in) & c.answerMask, c.answer);
    }
}

struct ReadsInsideAGuard {
    uintptr_t bad = 0;
    uint32_t good = 0;
    uint32_t readBack = 0;
    bool readsFailed = false;
    bool afterReads = false;
};

// Faulting reads, then a good one, then a fault of the body's own for the outer guard.
void FaultingReadsThenAFault(void* c)
{
    auto* r = static_cast<ReadsInsideAGuard*>(c);
    uint32_t v = 0;
    r->readsFailed = SafeReadDword(0) == 0 && !TryReadDword(r->bad, &v) && SafeReadPtr(r->bad) == 0;
    r->readBack = SafeReadDword(reinterpret_cast<uintptr_t>(&r->good));
    r->afterReads = true;
    Probe outer{4};
    ReadBody(&outer);
}

// Each read's fault stays with the read and the outer guard still catches its own, on threads
// doing so at the same time.
TEST(GuardedDword, AFaultInsideAnotherGuardStaysWithTheReadOnEveryThread)
{
    UnreadableRegion bad(Unreadable::Reserved);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            void* chain = HandlerChain();
            for (int i = 0; i < 50; ++i) {
                ReadsInsideAGuard r;
                r.bad = bad.Address() + static_cast<uintptr_t>(i) * 4;
                r.good = 0x1000u * static_cast<uint32_t>(t) + static_cast<uint32_t>(i);
                if (GuardedCall(FaultingReadsThenAFault, &r)) ++wrong[t];  // the outer guard missed its fault
                if (!r.readsFailed || !r.afterReads || r.readBack != r.good) ++wrong[t];
                if (HandlerChain() != chain) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Raises a software exception of its own from inside the dispatch of the first access
// violation on the test's thread, as a vectored handler that faults would.
class RaiseWhileDispatching {
public:
    RaiseWhileDispatching()
    {
        s_thread = GetCurrentThreadId();
        s_raised = false;
        handle_ = AddVectoredExceptionHandler(1, OnFault);
    }
    ~RaiseWhileDispatching() { RemoveVectoredExceptionHandler(handle_); }
    bool Raised() const { return s_raised; }

private:
    static LONG CALLBACK OnFault(EXCEPTION_POINTERS* info)
    {
        if (GetCurrentThreadId() == s_thread && info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
            !s_raised.exchange(true))
            RaiseException(0xE0564C03, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    static inline DWORD s_thread;
    static inline std::atomic<bool> s_raised;
    PVOID handle_;
};

// Set by DwordReadBody once the read returned, through no register: a read that came back with
// the wrong registers could not be trusted to report it through its context pointer.
std::atomic<bool> g_readReturned;

void DwordReadBody(void* c)
{
    (void)SafeReadDword(static_cast<Probe*>(c)->address);
    g_readReturned = true;
}

// Code that runs while the read's fault is being dispatched, such as a vectored handler, is not
// the read: an exception it raises is not taken for the read's, whose registers that context
// does not hold, and goes on to the guard outside.
TEST(GuardedDword, AnExceptionRaisedWhileTheReadsFaultIsDispatchedGoesToTheOuterGuard)
{
    Probe probe{0};
    void* chain = HandlerChain();
    g_readReturned = false;
    bool outer, raised;
    {
        RaiseWhileDispatching raiser;
        outer = GuardedCall(DwordReadBody, &probe);
        raised = raiser.Raised();
    }
    EXPECT_TRUE(raised);
    EXPECT_FALSE(outer);
    EXPECT_FALSE(g_readReturned) << "the read answered for an exception that was not its own";
    EXPECT_EQ(HandlerChain(), chain);
}

}  // namespace
