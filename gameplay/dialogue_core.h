#pragma once
// The dispatch of the host's dialogue events, Windows-free: every call of the host's
// DialogCoordinator::HandleEvent passes one ordered table of steps (capture of the coordinator,
// the features that watch or hold back lines, the host's own handler, the features that follow
// it). A step that swallows an event hides it from every step after it, the host's handler
// included.
#include <cstddef>
#include <cstdint>

// The host's coordinator: its method table (the first dword of every coordinator) and the slot
// of DialogCoordinator::HandleEvent in it, with the retail function there.
constexpr uint32_t kDialogCoordinatorVtable = 0x609880;
constexpr uint32_t kDialogHandleEventSlot = 0x609884;
constexpr uint32_t kDialogHandleEvent = 0x4D12E0;

// One call of the host's method: this-call on the coordinator, EDX as the host's caller left it.
struct DialogCall {
    void* coordinator;
    uint32_t event;
    void* parameter;
    uint32_t edx;
};

// True swallows the event.
using DialogStep = bool (*)(const DialogCall& call);

// Runs the steps in order until one swallows the event; answers how many ran.
size_t RunDialogSteps(const DialogStep* steps, size_t count, const DialogCall& call);
