#include "gameplay/dialogue.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "diag/limits.h"
#include "gameplay/dialogue_core.h"
#include "gameplay/dialogue_steps.h"

namespace {

// Written by the installer on the init thread before the game runs, and by the detour on the
// main thread.
void* g_hostHandler;
void* g_captured;
bool g_installed;
DialogEventHandler g_nearMissBefore;
DialogEventHandler g_nearMissAfter;

}  // namespace

// The host's method, this-call: ECX the coordinator, EDX as its caller left it, the event and
// the parameter pushed, popped by the callee. cdecl (handler, coordinator, event, parameter,
// edx); keeps EBX, ESI, EDI and EBP as the host's method does.
extern "C" __attribute__((naked)) void CallDialogHandler(void*, void*, uint32_t, void*, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, [esp+4]\n"
            "mov ecx, [esp+8]\n"
            "mov edx, [esp+20]\n"
            "push dword ptr [esp+16]\n"  // the parameter
            "push dword ptr [esp+16]\n"  // the event
            "call eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

bool CaptureCoordinator(const DialogCall& call)
{
    g_captured = call.coordinator;
    return false;
}

bool CountForCensus(const DialogCall& call)
{
    LimitsNoteDialogEvent(call.event);
    return false;
}

bool RunHostHandler(const DialogCall& call)
{
    CallDialogHandler(g_hostHandler, call.coordinator, call.event, call.parameter, call.edx);
    return false;
}

bool NearMissBefore(const DialogCall& call)
{
    if (g_nearMissBefore) g_nearMissBefore(call.event, call.parameter);
    return false;
}

bool NearMissAfter(const DialogCall& call)
{
    if (g_nearMissAfter) g_nearMissAfter(call.event, call.parameter);
    return false;
}

bool RaceCompleteStep(const DialogCall& call)
{
    return RaceCompleteOnDialogEvent(call.event);
}

bool RestoreDlgStep(const DialogCall& call)
{
    return RestoreDlgOnDialogEvent(call.coordinator, call.event, call.parameter);
}

// Every event of the host, in this order.
const DialogStep kDialogSteps[] = {
    CaptureCoordinator,  // every call, before anything else
    CountForCensus,      // the dialogue census, before any step may swallow the event
    RaceCompleteStep,    // may keep the victory line for the reward screen
    RestoreDlgStep,      // may hold a scripted line back, or drop a bark
    NearMissBefore,      // the traffic lines steer the car-in-the-way voice
    RunHostHandler,      // the host's own handler, EDX as it came
    NearMissAfter,       // the generic voices back; a traffic driver's crash line
};

}  // namespace

extern "C" void __cdecl DialogCoordinatorHandleEventBody(void* coordinator, uint32_t event, void* parameter,
                                                         uint32_t edx)
{
    RunDialogSteps(kDialogSteps, sizeof kDialogSteps / sizeof kDialogSteps[0], {coordinator, event, parameter, edx});
}

// this-call from the host: ECX the coordinator, [esp+4] the event, [esp+8] the parameter. The
// body gets them with EDX as cdecl arguments; the body keeps EBX, ESI, EDI and EBP for the
// host; ret 8 pops the host's two arguments.
extern "C" __attribute__((naked)) void DialogCoordinatorHandleEventDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push edx\n"
            "push dword ptr [esp+12]\n"  // the parameter
            "push dword ptr [esp+12]\n"  // the event
            "push ecx\n"
            "call _DialogCoordinatorHandleEventBody\n"
            "add esp, 16\n"
            "ret 8\n"
            ".att_syntax prefix\n");
}

namespace {

struct Request {
    void* handler;
    void* coordinator;
    uint32_t event;
    void* parameter;
};

void CallForRequest(void* context)
{
    auto* r = static_cast<Request*>(context);
    CallDialogHandler(r->handler, r->coordinator, r->event, r->parameter, 0);
}

}  // namespace

bool SendDialogEvent(uint32_t event, void* parameter)
{
    Request r{g_hostHandler, g_captured, event, parameter};
    if (!r.handler || !IsDialogCoordinator(r.coordinator)) return false;
    return GuardedCall(CallForRequest, &r);
}

bool IsDialogCoordinator(const void* object)
{
    uint32_t vtable = 0;
    return object && TryReadDword(reinterpret_cast<uintptr_t>(object), &vtable) && vtable == kDialogCoordinatorVtable;
}

void* GetCapturedDialogCoordinator()
{
    void* captured = g_captured;
    return IsDialogCoordinator(captured) ? captured : nullptr;
}

int ReadDialogQueueState(const void* coordinator)
{
    const auto c = reinterpret_cast<uintptr_t>(coordinator);
    uint32_t queue = 0, playing = 0;
    const bool queueRead = c && TryReadDword(c + kDialogQueueAt, &queue);
    const bool playingRead = queueRead && IsPlausibleHostPointer(queue) && TryReadDword(queue + kDialogPlayingAt, &playing);
    return DialogQueueState(queueRead, queue, playingRead, playing);
}

bool IsTutorialVoiceInstalled()
{
    return g_installed;
}

DialogSlotTake TakeDialogCoordinatorSlot(unsigned long* systemError)
{
    uint32_t held = 0;
    if (!TryReadDword(kDialogHandleEventSlot, &held) || held != kDialogHandleEvent) return DialogSlotTake::NotRetail;
    // The host's method itself, not what the slot was read to hold: set before the slot leads
    // to the detour, which calls it.
    g_hostHandler = reinterpret_cast<void*>(kDialogHandleEvent);
    const auto detour = reinterpret_cast<uint32_t>(&DialogCoordinatorHandleEventDetour);
    if (!WriteHostCode(kDialogHandleEventSlot, &detour, sizeof detour)) {
        if (systemError) *systemError = GetLastError();
        return DialogSlotTake::WriteFailed;
    }
    return DialogSlotTake::Taken;
}

bool PutBackDialogCoordinatorSlot()
{
    const uint32_t retail = kDialogHandleEvent;
    return WriteHostCode(kDialogHandleEventSlot, &retail, sizeof retail);
}

void SetTutorialVoiceInstalled()
{
    g_installed = true;
}

void SetNearMissDialogHandlers(DialogEventHandler before, DialogEventHandler after)
{
    g_nearMissBefore = before;
    g_nearMissAfter = after;
}
