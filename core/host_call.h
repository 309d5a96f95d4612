#pragma once
// Calls into the host's own routines from our code, under the guard: a routine with chosen
// EAX, ECX and ESI and up to four stack arguments, whichever side pops them, and the float it
// leaves on the x87 stack when it returns one. Autosave's completion query and save, the reward
// cars' BindReward, UnlockReward and completion query all go through here.
#include <cstdint>

struct HostCall {
    uint32_t routine;
    uint32_t ecx;
    uint32_t esi;
    uint32_t eax;
    uint32_t returnsFloat;  // non-zero: the routine leaves a float on the x87 stack
    float value;            // that float, once returned
    uint32_t result;        // EAX as the routine returned
    uint32_t count;         // stack arguments, at most 4, pushed last first
    uint32_t arguments[4];
};

// Runs the call under GuardedCall; false when the routine faulted (nothing after the fault
// ran, and the x87 stack may hold what it left).
bool CallHostGuarded(HostCall* call);
// The same for a routine that returns a float: the caller's x87 state (fnsave) is put back
// after a fault, so that values left on the x87 stack by an abandoned routine never reach the
// host's next floating-point code.
bool CallHostFloatGuarded(HostCall* call);
