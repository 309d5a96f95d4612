#pragma once
// The Direct3D 9 command queue: while it runs, the render thread records the game device's
// calls into a ring and one worker replays them in order against the device. Calls whose answer
// the game needs are answered from shadows kept on the render thread, or the render thread first
// waits until the worker has replayed everything (a drain). Resource objects the game uses
// through their own interfaces are wrapped too: Release waits for queued records, buffer locks
// are served from CPU copies, texture and surface locks drain, query answers wait for their
// Issue. Switched by [debug] d3d_queue; once on it never stops.
#include <windows.h>

#include <cstdint>

#include "render/device/d3d_abi.h"

// Device capture calls this on the thread that owns the game device; it starts the queue, or,
// while the queue runs, takes a new game device (wrapping its class's table when that is new):
// the device it replaces is let go, its queued calls replayed first. Each device the queue
// records for has a state shadow of its own and one reference of the queue's, given back when
// the game's Release leaves only that one.
void InstallCommandQueue(d3d::Object* device);
bool IsCommandQueueOn();
// A callback the EndScene recorder runs on the render thread, once per recorded frame.
void SetQueueFrameCallback(void (*callback)());
// Whether [debug] d3d_queue asks for the queue: a device made while it does needs the
// multithreaded flag, since the render thread still calls the device beside the worker.
bool IsCommandQueueWanted();
// The service thread's poll: the report every 5 s.
void PollCommandQueueReport();
// The thread that replays, 0 before the queue starts.
DWORD CommandQueueWorkerThreadId();
// True on the thread that is making the queue's own throw-away resources at its start. What
// other features do with the objects a game makes (the texture hook's chain, the texture
// features' arming, the creation counts) is not theirs to see: with the queue on they would
// otherwise change state the same game without the queue never changes (the first texture of
// the game would find the texture features armed already).
bool IsCommandQueueProbing();

// The primitives of the recorders and wrappers (render thread only).
uint32_t* QueueAllocRecord(uint16_t operation, void* replay, uint32_t argumentCount, uint32_t inlineBytes);
void AttachInlineData(uint32_t argument, const void* source, uint32_t bytes);
void CommitRecord();
void DrainQueue(int cause);
extern "C" void __stdcall QueueDrainIfRenderThread(int cause);
void MarkInFlight(const void* object);
bool FindInFlight(const void* object);
uint32_t QueueNowMicros();

// Replaces one slot of a Direct3D object's method table after checking that it holds code in a
// loaded image; the old entry goes to *saved first. False, with nothing changed, otherwise.
bool SwapVtableSlot(void** vtable, int slot, void* replacement, void** saved);
