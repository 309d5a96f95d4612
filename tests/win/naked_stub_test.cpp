// The naked-stub convention on a hooked host function: the stub keeps every general register
// and the flags (DF included) around a plain C++ body, hands the body the host's registers and
// stack, and either runs the host's code through the trampoline or returns to the host's
// caller with the value the body chose.
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/hooks.h"
#include "core/stub.h"
#include "host_memory.h"
#include "register_probe.h"

namespace {

// cdecl int Triple(int x): flag-neutral, so that the host's code keeps the flags too.
const hostmem::Bytes kTriple = {
    0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
    0x8D, 0x04, 0x40,        // lea eax, [eax+eax*2]   <- 7 bytes
    0xC3,                    // ret
};

struct BodySaw {
    int calls;
    StubRegs regs;
    int32_t argument;
    uint32_t eflags;
};
BodySaw g_saw;

}  // namespace

extern "C" {
void* g_tripleTrampoline;

// Refuses negative arguments: the host's caller gets 0 without the host running.
__attribute__((used)) bool TripleBody(StubRegs* regs)
{
    ++g_saw.calls;
    g_saw.regs = *regs;
    g_saw.eflags = __builtin_ia32_readeflags_u32();
    memcpy(&g_saw.argument, reinterpret_cast<const void*>(regs->esp + 8), 4);
    if (g_saw.argument >= 0) return false;
    regs->eax = 0;
    return true;
}

// Host convention: cdecl, argument on the stack, result in EAX. Keeps EBX, ECX, EDX, ESI, EDI,
// EBP and every flag as the host's caller left them.
__attribute__((naked)) void TripleStub()
{
    asm(".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _TripleBody\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "popfd\n"
        "jmp dword ptr [_g_tripleTrampoline]\n"
        "1:\n"
        "popfd\n"
        "ret\n"
        ".att_syntax prefix\n");
}
}

namespace {

TEST(NakedStub, KeepsEveryRegisterAndFlagAroundThePlainBody)
{
    hostmem::CodeBlock block;
    const uintptr_t target = block.Put(0x80, kTriple);
    ASSERT_TRUE(InstallInlineHook(target, reinterpret_cast<void*>(&TripleStub), 7, kTriple.data(),
                                  static_cast<int>(kTriple.size()), &g_tripleTrampoline));
    const uint32_t flagSets[] = {0, kTestableFlags, kFlagCF | kFlagZF | kFlagDF, kFlagPF | kFlagAF | kFlagSF | kFlagOF};
    struct Call {
        int32_t argument;
        uint32_t result;  // the host's own triple, or the body's refusal
    };
    const Call calls[] = {{5, 15}, {-4, 0}};
    for (uint32_t flags : flagSets) {
        for (const auto& call : calls) {
            SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << " argument " << std::dec << call.argument);
            RegisterSet in{0xA0A0A0A0, 0xB1B1B1B1, 0xC2C2C2C2, 0xD3D3D3D3, 0x51515151, 0xD1D1D1D1, 0xBEBEBEBE,
                           flags | 0x2, {static_cast<uint32_t>(call.argument), 0}, 0};
            RegisterSet out{};
            g_saw = {};
            CallWithRegisters(reinterpret_cast<const void*>(target), &in, &out);

            EXPECT_EQ(out.eax, call.result);
            EXPECT_EQ(out.ebx, in.ebx);
            EXPECT_EQ(out.ecx, in.ecx);
            EXPECT_EQ(out.edx, in.edx);
            EXPECT_EQ(out.esi, in.esi);
            EXPECT_EQ(out.edi, in.edi);
            EXPECT_EQ(out.ebp, in.ebp);
            EXPECT_EQ(out.eflags & kTestableFlags, flags);
            EXPECT_EQ(out.stackDelta, 0);

            // The body got the host's registers, its argument, and DF clear.
            EXPECT_EQ(g_saw.calls, 1);
            EXPECT_EQ(g_saw.argument, call.argument);
            EXPECT_EQ(g_saw.regs.eax, in.eax);
            EXPECT_EQ(g_saw.regs.ebx, in.ebx);
            EXPECT_EQ(g_saw.regs.ecx, in.ecx);
            EXPECT_EQ(g_saw.regs.edx, in.edx);
            EXPECT_EQ(g_saw.regs.esi, in.esi);
            EXPECT_EQ(g_saw.regs.edi, in.edi);
            EXPECT_EQ(g_saw.regs.ebp, in.ebp);
            EXPECT_EQ(g_saw.eflags & kFlagDF, 0u);
        }
    }
}

}  // namespace
