#pragma once
// What the queue's three files share: the queue's state, the saved device methods, and the
// calls between the core, the device methods' recorders and the resource wrappers.
#include <windows.h>

#include <cstdint>

#include "render/device/d3d_abi.h"
#include "render/device/queue_core.h"

constexpr int kQueueMaxVtables = 4;
// Devices recorded for at once, each with its own state shadow.
constexpr int kQueueMaxDevices = 4;

// The fields are grouped by who writes them, each group on cache lines of its own: a line that
// one thread writes on every call and the other reads would move between their cores each time.
struct QueueGlobals {
    // The render thread's side of the ring; the worker never reads it. Positions count bytes since
    // the start and are never reduced.
    alignas(64) uint32_t write;
    // The read position as the render thread last loaded it: never ahead of the real one, so the
    // space and in-flight judgements made on it err on the safe side; loaded again when they fail.
    uint32_t readSeen;
    // The record under construction.
    QueueRecordHeader* record;
    uint32_t recordInline;
    uint32_t recordSize;
    // What the render thread publishes and the worker polls, beside the worker's sleeping flag
    // that every commit reads.
    alignas(64) volatile uint32_t published;  // render thread, release; the worker reads up to it
    volatile uint32_t sleeping;
    // The worker's side: its position and the operation it replays.
    alignas(64) volatile uint32_t read;  // worker, release
    volatile uint16_t replayOperation;
    // Set at installation, read after.
    alignas(64) uint8_t* ring;
    InFlightEntry* inFlight;
    HANDLE wake;
    DWORD renderThread;
    volatile DWORD workerThread;
    volatile uint32_t on;
    uint8_t attempted;
    // The device the queue last refused for want of the multithreaded flag (made before the
    // CreateDevice hooks were in), so that its refusal is logged once. A device made later may
    // still take the queue.
    d3d::Object* refusedDevice;
    volatile uint32_t bypass = 1;  // 1 until the queue starts, and while a state block records
    d3d::Object* device;  // the device capture gave the queue last
    void** vtables[kQueueMaxVtables];
    int vtableCount;
    uint64_t frequency;
    int32_t framesAhead;
    uint32_t x87Control;
    void (*frameCallback)();
    // Present bookkeeping, once a frame.
    alignas(64) volatile uint32_t framesRecorded, framesReplayed;
    volatile int32_t lastPresentResult;
    // Waits.
    int32_t noPump;
    uint32_t lastWarningUs;
    // The buffer bookkeeping lock.
    CRITICAL_SECTION bufferLock;
    // Counters, and the report's copy from its previous window.
    QueueCounters counters;
    QueueCounters reportPrevious;
    DWORD reportStamp;
    uint8_t reportStarted;
};
extern QueueGlobals g_queue;

// What each replaced device slot held; one table serves every wrapped device. The drain stubs
// read it by slot.
extern "C" void* g_queueSaved[kDeviceSlotCount];
template <class Fn>
Fn SavedMethod(int slot)
{
    return reinterpret_cast<Fn>(__atomic_load_n(&g_queueSaved[slot], __ATOMIC_ACQUIRE));
}

bool IsRenderThread();
bool IsQueueBypassed();
// True on the render thread while the queue runs and no state block is being recorded.
bool QueueRecording();
void WaitBackoff(uint32_t* spin, uint32_t startUs, const char* reason);
bool WrapDeviceVtable(d3d::Object* device);
inline uint32_t U32(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Device methods (queue_methods.cpp).
void* RecorderForSlot(int slot);
// Forgets what every device's shadow holds (a state block applied).
void ResetStateShadow();
// The state shadows of the devices the queue records for, committed as the queue starts.
bool AllocateDeviceShadows();
// Render thread. A device the queue records for holds a shadow of its own and one reference of
// the queue's; ServeQueueDevice takes it in (false when there is no room), LetGoQueueDevice
// drains (counted under `cause`) and gives the reference back.
bool ServeQueueDevice(d3d::Object* device);
bool IsQueueDevice(d3d::Object* device);
void LetGoQueueDevice(d3d::Object* device, int cause);

// Resource wrappers (queue_resources.cpp).
enum ResourceKind { kKindBuffer, kKindTexture, kKindSurface, kKindQuery, kKindStateBlock, kKindCount };
void WrapResourceClasses(d3d::Object* device);
bool WrapResourceClass(ResourceKind kind, d3d::Object* object, const char* label);
void RegisterReleaseClass(void** vtable);
int ResourceClassCount(ResourceKind kind);
int ReleaseClassCount();
// A buffer made while the queue runs: a stale shadow at its address is dropped, and a DEFAULT
// buffer's shadow is known to hold it from its first byte.
void NoteNewBuffer(d3d::Object* buffer);
