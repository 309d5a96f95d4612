#pragma once
// Frame-phase timers: every host frame cut into spans (present, munch, scene, rest, pre, wpm,
// post, in us), the main thread's cycles and the process's page faults between the end of the
// scene and the next world update, stamped by the Direct3D scene detours and by the WPM::Update
// detour. The getters answer the last finished frame. With [debug] frame_phase also the NPC
// update-bucket census. No locks: each entry runs on the thread of the hooked call, stamps for that
// thread alone and adds to the frame's totals atomically (with the command queue on, the
// Direct3D entries run on its worker and the update entries on the main thread).
#include <cstdint>

// Once, by the feature installer, in every configuration.
void InstallFramePhase();

// The Direct3D detours: before BeginScene, after EndScene returned, around Present.
void FramePhaseAtBeginScene();
void FramePhaseAtEndScene();
void FramePhaseBeforePresent();
void FramePhaseAfterPresent();
// The WPM::Update detour: at the start of every call (latch, then begin), at each return (end).
void FramePhaseLatchFrame();
void FramePhaseAtWpmBegin();
void FramePhaseAtWpmEnd();
// The fixed-step path only: before each step with the host's frame count (-1 while unknown),
// and once after the frame's steps. True when the step wrote the census line, which the caller's
// state lines follow.
bool FramePhaseNoteNpcStep(int32_t hostFrameCount);
void FramePhaseNoteFrame();

uint32_t FramePhasePresentUs();
uint32_t FramePhaseMunchUs();
uint32_t FramePhaseSceneUs();
uint32_t FramePhaseRestUs();
uint32_t FramePhasePreUs();
uint32_t FramePhaseWpmUs();
uint32_t FramePhasePostUs();
uint32_t FramePhasePreCycles();
uint32_t FramePhasePageFaults();
// Buckets reached in the last finished 600-step window; 8 before the first ends.
uint32_t FramePhaseNpcBuckets();

// QueryThreadCycleTime, when it exists and answers: Wine has the entry but it fails, and a
// counter that never reads is no counter. Resolved and tried once.
using ThreadCycleTimeFn = int(__stdcall*)(void* thread, uint64_t* cycles);
ThreadCycleTimeFn ResolveThreadCycleTime();
// For tests: the cycle counter the timers read from now on (null: none).
void SetFramePhaseCycleCounterForTests(ThreadCycleTimeFn counter);
