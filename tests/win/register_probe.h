#pragma once
// The register-level probes of register_probe.S.
#include <cstdint>

struct RegisterSet {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eflags;
    uint32_t args[2];
    int32_t stackDelta;
};

extern "C" void CallWithRegisters(const void* fn, const RegisterSet* in, RegisterSet* out);
extern "C" void ClobberRegistersAndFault(void*);

// The status flags a test can set and read back with popfd and pushfd, DF included. Not TF or
// AC: they would trap or turn on alignment checks.
constexpr uint32_t kFlagCF = 0x001, kFlagPF = 0x004, kFlagAF = 0x010, kFlagZF = 0x040, kFlagSF = 0x080,
                   kFlagDF = 0x400, kFlagOF = 0x800;
constexpr uint32_t kTestableFlags = kFlagCF | kFlagPF | kFlagAF | kFlagZF | kFlagSF | kFlagDF | kFlagOF;
