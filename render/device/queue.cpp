// The Direct3D 9 command queue: the ring, the recording primitives, drains, the worker and its
// replay, the objects in flight, installation and the report. The device methods' recorders and
// the resource wrappers are in queue_methods.cpp and queue_resources.cpp.
//
// One producer, one consumer. Only the render thread records, commits, drains and moves the
// write and published positions; only the worker moves the read position. The published position
// is stored with release ordering after a record's bytes and loaded with acquire ordering before
// the worker reads one. The worker sets its sleeping flag with an exchange and looks at the
// published position again before it waits; a producer fences after publishing, and clears the
// flag with an exchange before it signals, so no wake-up is lost; the worker never waits more
// than 1 ms in any case.
#include "render/device/queue.h"

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/capture.h"
#include "render/device/queue_core.h"
#include "render/device/queue_internal.h"
#include "render/device/table_slots.h"

QueueGlobals g_queue;

namespace {

uint32_t Load(const volatile uint32_t* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
void Store(volatile uint32_t* p, uint32_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

void WakeWorker()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&g_queue.sleeping, __ATOMIC_RELAXED) && __atomic_exchange_n(&g_queue.sleeping, 0, __ATOMIC_SEQ_CST))
        SetEvent(g_queue.wake);
}

}  // namespace

uint32_t QueueNowMicros()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return MicrosFromCounts(static_cast<uint64_t>(now.QuadPart), g_queue.frequency);
}

bool IsRenderThread()
{
    return GetCurrentThreadId() == g_queue.renderThread;
}

bool IsQueueBypassed()
{
    return __atomic_load_n(&g_queue.bypass, __ATOMIC_ACQUIRE) != 0;
}

bool QueueRecording()
{
    return !IsQueueBypassed() && IsRenderThread();
}

void WaitBackoff(uint32_t* spin, uint32_t startUs, const char* reason)
{
    const uint32_t step = ++*spin;
    switch (WaitStepFor(step)) {
    case WaitStep::kPause: __builtin_ia32_pause(); return;
    case WaitStep::kYield: SwitchToThread(); return;
    case WaitStep::kSleep: Sleep(0); break;
    }
    if (step % 1024) return;
    if (WaitStepPumps(step, g_queue.noPump)) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    const uint32_t now = QueueNowMicros();
    if (WaitStepWarns(step, now - startUs, now - g_queue.lastWarningUs)) {
        g_queue.lastWarningUs = now;
        Log("[cmdq] WARNING: render thread has waited %lu ms (%s); worker on slot %u, %lu bytes queued.",
            static_cast<unsigned long>((now - startUs) / 1000), reason,
            static_cast<unsigned>(__atomic_load_n(&g_queue.replayOperation, __ATOMIC_RELAXED)),
            static_cast<unsigned long>(g_queue.write - Load(&g_queue.read)));
    }
}

// ---- records

uint32_t* QueueAllocRecord(uint16_t operation, void* replay, uint32_t argumentCount, uint32_t inlineBytes)
{
    const uint32_t size = QueueRecordSize(argumentCount, inlineBytes);
    const uint32_t skip = RingSkipFor(g_queue.write, size);
    // The read position last seen is enough while it shows room: the worker only moves it on.
    if (!RingHasRoom(g_queue.write, g_queue.readSeen, skip, size) &&
        !RingHasRoom(g_queue.write, g_queue.readSeen = Load(&g_queue.read), skip, size)) {
        const uint32_t start = QueueNowMicros();
        WakeWorker();
        ++g_queue.noPump;
        uint32_t spin = 0;
        while (!RingHasRoom(g_queue.write, g_queue.readSeen = Load(&g_queue.read), skip, size))
            WaitBackoff(&spin, start, "ring full");
        --g_queue.noPump;
        g_queue.counters.ringFullUs += QueueNowMicros() - start;
    }
    if (skip) {
        *reinterpret_cast<uint32_t*>(g_queue.ring + RingOffset(g_queue.write)) = 0;
        g_queue.write += skip;
        Store(&g_queue.published, g_queue.write);
    }
    auto* h = reinterpret_cast<QueueRecordHeader*>(g_queue.ring + RingOffset(g_queue.write));
    h->replay = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(replay));
    h->size = size;
    h->argumentCount = static_cast<uint8_t>(argumentCount);
    h->inlineFlags = 0;
    h->operation = operation;
    g_queue.record = h;
    g_queue.recordInline = kRecordHeaderBytes + 4 * argumentCount;
    g_queue.recordSize = size;
    return reinterpret_cast<uint32_t*>(h + 1);
}

void AttachInlineData(uint32_t argument, const void* source, uint32_t bytes)
{
    QueueRecordHeader* h = g_queue.record;
    auto* args = reinterpret_cast<uint32_t*>(h + 1);
    h->inlineFlags = static_cast<uint8_t>(h->inlineFlags | 1u << argument);
    if (!source) {
        args[argument] = 0;
        return;
    }
    memcpy(reinterpret_cast<uint8_t*>(h) + g_queue.recordInline, source, bytes);
    args[argument] = g_queue.recordInline;
    g_queue.recordInline += RoundUp4(bytes);
}

void CommitRecord()
{
    g_queue.write += g_queue.recordSize;
    ++g_queue.counters.records;
    g_queue.counters.bytes += g_queue.recordSize;
    Store(&g_queue.published, g_queue.write);
    WakeWorker();
}

void DrainQueue(int cause)
{
    if (Load(&g_queue.read) == g_queue.write) return;
    ++g_queue.counters.drains;
    if (cause >= 0 && cause < kDrainCauseCount) ++g_queue.counters.drainCause[cause];
    const uint32_t start = QueueNowMicros();
    WakeWorker();
    uint32_t spin = 0;
    while (Load(&g_queue.read) != g_queue.write) WaitBackoff(&spin, start, "drain");
    g_queue.readSeen = g_queue.write;
    g_queue.counters.drainUs += QueueNowMicros() - start;
}

extern "C" void __stdcall QueueDrainIfRenderThread(int cause)
{
    if (QueueRecording()) DrainQueue(cause);
}

// ---- objects in flight

void MarkInFlight(const void* object)
{
    if (!object) return;
    const auto o = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    // An older read position only keeps more entries in flight; the current one is loaded when
    // the probe finds no entry on the one last seen.
    if (MarkInFlightIn(g_queue.inFlight, o, g_queue.write, g_queue.readSeen, g_queue.write) < 0 &&
        MarkInFlightIn(g_queue.inFlight, o, g_queue.write, g_queue.readSeen = Load(&g_queue.read), g_queue.write) < 0) {
        ++g_queue.counters.mapFullDrains;
        DrainQueue(kCauseMapFull);
        g_queue.inFlight[InFlightHome(o)] = {o, g_queue.write};
    }
    RegisterReleaseClass(d3d::VtableOf(const_cast<void*>(object)));
}

bool FindInFlight(const void* object)
{
    const auto o = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
    // Read first: the write position only grows past it, so the pair never reads as the worker
    // being ahead of the writer.
    const uint32_t read = Load(&g_queue.read);
    return FindInFlightIn(g_queue.inFlight, o, read, Load(&g_queue.published));
}

// ---- the worker

namespace {

// Calls fn with `count` 32-bit arguments, the first pushed last, as __stdcall methods take them;
// the stack is put back from the frame whatever the callee popped.
extern "C" uint32_t __stdcall QueueCallStdcall(uint32_t fn, const uint32_t* args, uint32_t count);
__asm__(
    ".text\n"
    "_QueueCallStdcall@12:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    pushl -4(%esi,%ecx,4)\n"
    "    decl %ecx\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    leal -4(%ebp), %esp\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret $12\n");

void ReplayRecord(const QueueRecordHeader* h)
{
    uint32_t args[kMaxRecordArgs];
    const uint32_t count = h->argumentCount < kMaxRecordArgs ? h->argumentCount : kMaxRecordArgs;
    memcpy(args, h + 1, 4 * count);
    for (uint32_t k = 0; k < count && k < kMaxInlineArgs; ++k)
        if ((h->inlineFlags >> k & 1) && args[k])
            args[k] += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    __atomic_store_n(&g_queue.replayOperation, h->operation, __ATOMIC_RELAXED);
    const auto result = static_cast<int32_t>(QueueCallStdcall(h->replay, args, count));
    if (result >= 0) return;
    const long n = __atomic_add_fetch(&g_queue.counters.replayFailures, 1, __ATOMIC_RELAXED);
    if (n <= 12)
        Log("[cmdq] replayed %s returned %08lX (failure %lu; first 12 logged)", QueueOperationName(h->operation),
            static_cast<unsigned long>(result), static_cast<unsigned long>(n));
}

// An exception frame of the worker's own, the thread's first: it names the operation being
// replayed and hands the exception on, so the process's own handlers take it as they would.
struct SehRegistration {
    SehRegistration* next;
    void* handler;
};
extern "C" EXCEPTION_DISPOSITION __cdecl QueueWorkerFaultFilter(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if (!(record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))) {
        const uint16_t op = __atomic_load_n(&g_queue.replayOperation, __ATOMIC_RELAXED);
        Log("[cmdq] WORKER FAULT %08lX while replaying %s (slot %u) - the crash below is on the queue's worker thread; "
            "the call was recorded by the render thread earlier.",
            static_cast<unsigned long>(record->ExceptionCode), QueueOperationName(op), static_cast<unsigned>(op));
    }
    return ExceptionContinueSearch;
}

DWORD WINAPI QueueWorkerThread(void*)
{
    SehRegistration frame;
    frame.handler = reinterpret_cast<void*>(QueueWorkerFaultFilter);
    __asm__ volatile("movl %%fs:0, %0" : "=r"(frame.next));
    __asm__ volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
    __atomic_store_n(&g_queue.workerThread, GetCurrentThreadId(), __ATOMIC_RELEASE);
    uint32_t read = Load(&g_queue.read);
    // The published position is loaded again only once the records up to the last one loaded
    // are replayed.
    uint32_t published = read;
    for (;;) {
        if (read == published) published = Load(&g_queue.published);
        if (read == published) {
            const uint32_t start = QueueNowMicros();
            for (int i = 0; i < 20000 && read == Load(&g_queue.published); ++i) __builtin_ia32_pause();
            if (read == Load(&g_queue.published)) {
                __atomic_exchange_n(&g_queue.sleeping, 1, __ATOMIC_SEQ_CST);
                if (read == Load(&g_queue.published)) WaitForSingleObject(g_queue.wake, 1);
                __atomic_store_n(&g_queue.sleeping, 0, __ATOMIC_SEQ_CST);
            }
            g_queue.counters.workerIdleUs += QueueNowMicros() - start;
            continue;
        }
        const auto* h = reinterpret_cast<const QueueRecordHeader*>(g_queue.ring + RingOffset(read));
        if (h->replay == 0) {
            read = PositionAfterWrapMarker(read);
        } else {
            ReplayRecord(h);
            read += h->size;
        }
        Store(&g_queue.read, read);
    }
}

// ---- installation

bool IsWrappedVtable(void** vtable)
{
    for (int i = 0; i < g_queue.vtableCount; ++i)
        if (g_queue.vtables[i] == vtable) return true;
    return false;
}

void ListVtable(void** vtable)
{
    if (g_queue.vtableCount < kQueueMaxVtables) g_queue.vtables[g_queue.vtableCount++] = vtable;
}

}  // namespace

bool SwapVtableSlot(void** vtable, int slot, void* replacement, void** saved)
{
    if (!IsImageMemory(vtable[slot])) return false;
    return SwapTableSlot(vtable, slot, replacement, saved);
}

bool WrapDeviceVtable(d3d::Object* device)
{
    void** vtable = d3d::VtableOf(device);
    const bool running = __atomic_load_n(&g_queue.on, __ATOMIC_ACQUIRE) != 0;
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        void* replacement = RecorderForSlot(slot);
        if (!replacement || vtable[slot] == replacement) continue;
        if (!IsImageMemory(vtable[slot])) {
            Log("[cmdq] REFUSED: device slot %d (%s) holds %p, not module code - queue off.", slot,
                DeviceSlotNames[slot].name, vtable[slot]);
            return false;
        }
        if (running && vtable[slot] != g_queueSaved[slot]) {
            Log("[cmdq] REFUSED on device %p: slot %d (%s) resolves to %p, the first device's to %p - one table of "
                "originals cannot serve both. That device stays direct.",
                device, slot, DeviceSlotNames[slot].name, vtable[slot], g_queueSaved[slot]);
            return false;
        }
    }
    // Each saved method is in place before any slot leads to the recorder that calls it.
    SlotSwap swaps[kDeviceSlotCount];
    int wrapped = 0;
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        void* replacement = RecorderForSlot(slot);
        if (!replacement || vtable[slot] == replacement) continue;
        swaps[wrapped++] = {slot, replacement, &g_queueSaved[slot]};
    }
    if (wrapped && !SwapTableSlots(vtable, swaps, wrapped)) {
        Log("[cmdq] REFUSED: device vtable %p not writable - queue off.", static_cast<void*>(vtable));
        return false;
    }
    Log("[cmdq] device %p vtable %p: %d slots wrapped.", device, static_cast<void*>(vtable), wrapped);
    return true;
}

namespace {

struct ProbeArgs {
    d3d::Object* device;
};
DWORD g_probingThread;

// Committed memory gets its pages at their first write, each a page fault of some microseconds
// (many more in a virtual machine): written on the recording path, the first pass through the
// ring would take one every few dozen records, and the in-flight table one at each new home.
void TouchEveryPage(void* memory, uint32_t bytes)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint32_t page = system.dwPageSize ? system.dwPageSize : 4096;
    auto* p = static_cast<volatile uint8_t*>(memory);
    for (uint32_t at = 0; at < bytes; at += page) p[at] = 0;
}

void ProbeGuarded(void* context)
{
    WrapResourceClasses(static_cast<ProbeArgs*>(context)->device);
}

}  // namespace

void InstallCommandQueue(d3d::Object* device)
{
    if (!device) return;
    if (__atomic_load_n(&g_queue.on, __ATOMIC_ACQUIRE)) {
        if (device == g_queue.device || !IsRenderThread()) return;
        void** vtable = d3d::VtableOf(device);
        if (!IsWrappedVtable(vtable)) {
            if (g_queue.vtableCount >= kQueueMaxVtables) return;
            ListVtable(vtable);
            DrainQueue(kCauseFurtherVtable);
            if (!WrapDeviceVtable(device)) return;
        }
        // Capture has a new game device: the one it replaces is let go (it joins again, with a
        // fresh shadow, should it record once more), the new one recorded with a shadow of its own.
        LetGoQueueDevice(g_queue.device, kCauseFurtherVtable);
        g_queue.device = device;
        ServeQueueDevice(device);
        return;
    }
    const Settings* s = GetSettings();
    if (g_queue.attempted || !s->debug_d3d_queue) return;
    // The render thread goes on calling the device beside the worker (the methods left direct,
    // texture unlocks, other features' own calls): only a device made multithreaded takes that.
    // A device the game made before the CreateDevice hooks were in (its start-up hold ended
    // first) has no such flag; the queue waits for the next device, which passes the hooks. The
    // flag is asked each time (a new device may stand where a refused one stood), the refusal
    // logged once a device.
    d3d::CreationParameters9 creation{};
    if (FAILED(d3d::Slot<d3d::GetCreationParametersFn>(device, d3d::kGetCreationParameters9)(device, &creation)) ||
        !(creation.BehaviorFlags & d3d::kCreateMultithreaded)) {
        if (device == g_queue.refusedDevice) return;
        g_queue.refusedDevice = device;
        Log("[cmdq] REFUSED: device %p was made without D3DCREATE_MULTITHREADED (behaviour %08lX) - the render "
            "thread and the worker cannot share it; queue off.",
            device, static_cast<unsigned long>(creation.BehaviorFlags));
        return;
    }
    g_queue.attempted = 1;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_queue.frequency = static_cast<uint64_t>(frequency.QuadPart);
    g_queue.framesAhead = s->debug_d3d_queue_frames < 1 ? 1 : s->debug_d3d_queue_frames > 3 ? 3 : s->debug_d3d_queue_frames;
    InitializeCriticalSection(&g_queue.bufferLock);
    g_queue.ring = static_cast<uint8_t*>(VirtualAlloc(nullptr, kRingBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    g_queue.inFlight = static_cast<InFlightEntry*>(
        VirtualAlloc(nullptr, kInFlightEntries * sizeof(InFlightEntry), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    g_queue.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_queue.ring || !g_queue.inFlight || !g_queue.wake || !AllocateDeviceShadows()) {
        Log("[cmdq] REFUSED: out of memory - queue off.");
        return;
    }
    TouchEveryPage(g_queue.ring, kRingBytes);
    TouchEveryPage(g_queue.inFlight, kInFlightEntries * sizeof(InFlightEntry));
    g_queue.renderThread = GetCurrentThreadId();
    g_queue.device = device;
    uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    g_queue.x87Control = control & kX87KeptBits;

    ProbeArgs probe{device};
    __atomic_store_n(&g_probingThread, GetCurrentThreadId(), __ATOMIC_RELEASE);
    const bool probed = GuardedCall(ProbeGuarded, &probe);
    __atomic_store_n(&g_probingThread, 0, __ATOMIC_RELEASE);
    if (!probed) {
        Log("[cmdq] REFUSED: probing the resource classes faulted - queue off.");
        return;
    }
    const int buffers = ResourceClassCount(kKindBuffer), textures = ResourceClassCount(kKindTexture),
              queries = ResourceClassCount(kKindQuery);
    if (!buffers || !textures || !queries) {
        Log("[cmdq] REFUSED: resource classes not all found (buffers %d, textures %d, queries %d) - queue off.",
            buffers, textures, queries);
        return;
    }
    if (!WrapDeviceVtable(device)) return;
    ListVtable(d3d::VtableOf(device));
    HANDLE worker = CreateThread(nullptr, 0, QueueWorkerThread, nullptr, 0, nullptr);
    if (!worker) {
        Log("[cmdq] REFUSED: worker thread not created - every call stays direct.");
        return;
    }
    SetThreadPriority(worker, THREAD_PRIORITY_ABOVE_NORMAL);
    CloseHandle(worker);
    ServeQueueDevice(device);
    __atomic_store_n(&g_queue.on, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&g_queue.bypass, 0, __ATOMIC_RELEASE);
    Log("[cmdq] ON: render thread %lu records, worker replays; up to %d frame(s) ahead; ring %lu MB; x87 control %04X "
        "kept on the render thread. %d release classes.",
        static_cast<unsigned long>(g_queue.renderThread), static_cast<int>(g_queue.framesAhead),
        static_cast<unsigned long>(kRingBytes >> 20), static_cast<unsigned>(g_queue.x87Control), ReleaseClassCount());
}

bool IsCommandQueueOn()
{
    return __atomic_load_n(&g_queue.on, __ATOMIC_ACQUIRE) != 0;
}

bool IsCommandQueueWanted()
{
    return GetSettings()->debug_d3d_queue != 0;
}

void SetQueueFrameCallback(void (*callback)())
{
    g_queue.frameCallback = callback;
}

DWORD CommandQueueWorkerThreadId()
{
    return __atomic_load_n(&g_queue.workerThread, __ATOMIC_ACQUIRE);
}

bool IsCommandQueueProbing()
{
    return __atomic_load_n(&g_probingThread, __ATOMIC_ACQUIRE) == GetCurrentThreadId();
}

// ---- the report

namespace {

void EmitLine(void*, const char* line)
{
    Log("%s", line);
}

QueueCounters Snapshot()
{
    QueueCounters c;
    memcpy(&c, const_cast<const QueueCounters*>(&g_queue.counters), sizeof c);
    return c;
}

}  // namespace

void PollCommandQueueReport()
{
    if (!IsCommandQueueOn()) return;
    const DWORD now = GetTickCount();
    if (!g_queue.reportStarted) {
        g_queue.reportStarted = 1;
        g_queue.reportPrevious = Snapshot();
        g_queue.reportStamp = now;
        return;
    }
    const DWORD windowMs = now - g_queue.reportStamp;
    if (windowMs < 5000) return;
    const QueueCounters current = Snapshot();
    const QueueCounters window = CountersWindow(current, g_queue.reportPrevious);
    g_queue.reportPrevious = current;
    g_queue.reportStamp = now;
    EmitQueueReport(window, current, windowMs, EmitLine, nullptr);
}
