// The car cost EIP sampler's Windows side: the render thread opened once, the sampler thread
// (1 ms timer resolution for its life), the suspend / context / stack copy / resume of each
// sample, the module ranges, the window report every 20 s in scope 1 and the exit report.
// While the render thread is suspended it may hold the log's lock or the heap's: between
// SuspendThread and ResumeThread nothing here logs, allocates or takes an exception, so every
// read of its memory goes through the process's own handle (a failed call, never a fault).
#include "diag/car_sampler.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/own_process.h"
#include "core/plausible.h"
#include "diag/car_sampler_core.h"

namespace {

// Samples one thread's instruction pointer from a second thread and turns the results into log
// lines. StartCarSampler stores the configuration, opens the target thread and empties the tables
// before it creates CarSamplerThreadMain. That loop runs until the run flag drops: suspend, copy
// registers and stack into a local sample, resume, then hand the sample to the attribution
// functions. g, g_tables and g_stack are shared without a lock, so the order of calls matters:
// start, stop, then report. Window reports are made on the sampler thread itself, between two
// samples.
constexpr DWORD kStopWaitMs = 2000;
constexpr DWORD kWindowMs = 20000;

using TimePeriodFn = UINT(WINAPI*)(UINT);

struct Sampler {
    CarSamplerConfig config{};
    bool started = false;
    bool unavailable = false;  // the render thread could not be opened, or no thread: never retried
    HANDLE render = nullptr;
    HANDLE thread = nullptr;
    // Goes through Interlocked calls because the stopping thread clears it while the sampler
    // thread polls it.
    volatile LONG run = 0;
    HANDLE signal = nullptr;
    SampMap map;
};

Sampler g;
SampTables g_tables;
// Static, so the copy needs no allocation while the render thread is suspended. Each sample
// overwrites it and SampSample::stack points into it, so a sample must be fully attributed before
// the next copy.
uint32_t g_stack[kSampStackWords];

bool ReadOwn(void*, uint32_t at, void* out, size_t count)
{
    return ReadOwnProcess(at, out, count);
}
const SampReader kReader{ReadOwn, nullptr};

// Returns base when a header cannot be read. That makes an empty range, which CarSampFindModule
// refuses to cache. With base 0x10000000 and SizeOfImage 0x5000 the end is 0x10005000, the first
// address past the image.
uint32_t ImageEnd(uint32_t base)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!ReadOwnProcess(base, &dos, sizeof dos) || !ReadOwnProcess(base + static_cast<uint32_t>(dos.e_lfanew), &nt, sizeof nt))
        return base;
    return base + nt.OptionalHeader.SizeOfImage;
}

const char* FileOf(const char* path)
{
    const char* file = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') file = p + 1;
    return file;
}

// Passed to the attribution functions, which run after the resume: the loader calls here can need
// locks that a suspended render thread might hold. The module's reference count is left unchanged,
// so there is nothing to release.
bool ResolveModule(uint32_t address, SampModuleInfo* out)
{
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(address)), &module) ||
        !module || !GetModuleFileNameA(module, path, sizeof path))
        return false;
    memset(out, 0, sizeof *out);
    const char* file = FileOf(path);
    const size_t length = strlen(file) < kSampModuleNameChars ? strlen(file) : kSampModuleNameChars;
    memcpy(out->file, file, length);
    out->file[length] = '\0';
    out->base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    out->end = ImageEnd(out->base);
    return true;
}

// For a loaded image the allocation base is also its module handle, so a failed GetModuleFileNameA
// marks committed or reserved memory that belongs to no module. Address 0 skips the query and
// keeps kNone.
std::string FormatAddress(uint32_t address)
{
    SampAddressInfo info{SampAddressInfo::kNone, nullptr, 0};
    char path[MAX_PATH];
    MEMORY_BASIC_INFORMATION mbi;
    if (address && VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &mbi, sizeof mbi) &&
        mbi.AllocationBase) {
        if (GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), path, sizeof path)) {
            info.kind = SampAddressInfo::kModule;
            info.path = path;
            info.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mbi.AllocationBase));
        } else {
            info.kind = SampAddressInfo::kNonImage;
        }
    }
    return FormatModuleOffset(address, info);
}

std::string ClassName(uint32_t vtable)
{
    return GetHostClassName(kReader, vtable);
}

const char* SpanName(uint32_t span)
{
    return g.config.spanName ? g.config.spanName(span) : "outside spans";
}

const SampReportEnv kEnv{FormatAddress, ClassName, SpanName};

// Finds this DLL through the address of one of its own functions, so its file name does not
// matter. Runs once, before the first suspend; a listed system module that is not loaded by then
// gets no range.
void TakeModuleRanges()
{
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&TakeModuleRanges), &self) &&
        self) {
        g.map.dll.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self));
        g.map.dll.end = ImageEnd(g.map.dll.base);
    }
    g.map.systemCount = 0;
    for (const char* name : {"ntdll.dll", "KernelBase.dll", "kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}) {
        HMODULE m = GetModuleHandleA(name);
        if (!m || g.map.systemCount >= kSampSystemRanges) continue;
        const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
        g.map.system[g.map.systemCount++] = {base, ImageEnd(base)};
    }
}

// Up to 4 KB from the stack pointer, less where the stack ends sooner; through the own
// process's handle, so a page that is not there is a shorter copy, never a fault.
int CopyStackWindow(uint32_t esp)
{
    // Halves the size until a read succeeds. With 768 bytes left above esp, 4096, 2048 and 1024
    // fail and 512 succeeds, giving 128 words. Below 16 bytes it gives up and the sample carries
    // no stack.
    for (uint32_t bytes = kSampStackWords * 4; bytes >= 16; bytes /= 2)
        if (ReadOwnProcess(esp, g_stack, bytes)) return static_cast<int>(bytes / 4);
    return 0;
}

bool InsideDraw()
{
    return g.config.insideDraw && g.config.insideDraw();
}

void ReportWindow()
{
    float camera[3] = {0, 0, 0};
    // A callback that fails may already have written part of the array, so all three values are
    // zeroed again.
    if (g.config.cameraPosition && !g.config.cameraPosition(camera)) camera[0] = camera[1] = camera[2] = 0;
    std::vector<std::string> lines;
    ReportSampleWindow(g_tables, kEnv, camera, lines);
    for (const std::string& line : lines) Log("%s", line.c_str());
}

DWORD WINAPI CarSamplerThreadMain(void*)
{
    HMODULE winmm = LoadLibraryA("winmm.dll");
    const auto begin = winmm ? reinterpret_cast<TimePeriodFn>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod"))) : nullptr;
    const auto end = winmm ? reinterpret_cast<TimePeriodFn>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod"))) : nullptr;
    if (begin) begin(1);
    TakeModuleRanges();
    const int scope = g.config.scope;
    // Whole milliseconds, rounded down: 250 Hz gives 4, 300 Hz gives 3. StartCarSampler has
    // refused rates below 1, so the divisor is not zero.
    const DWORD period = static_cast<DWORD>(g.config.hz >= 1000 ? 1 : 1000 / g.config.hz);
    bool stamped = false;
    DWORD windowStart = 0;
    while (InterlockedCompareExchange(&g.run, 0, 0)) {
        // Scope 0 asks before suspending, so the render thread is not stopped at all outside a
        // draw.
        if (scope == 0 && !InsideDraw()) {
            Sleep(period);
            continue;
        }
        if (SuspendThread(g.render) == static_cast<DWORD>(-1)) {
            Sleep(period);
            continue;
        }
        // Suspended: no log, no allocation, no exception until the resume.
        SampSample s{};
        CONTEXT context;
        memset(&context, 0, sizeof context);
        context.ContextFlags = CONTEXT_CONTROL;
        // SuspendThread can return before the thread has really stopped; fetching the context
        // waits for that, so it must come before the stack copy.
        s.context = GetThreadContext(g.render, &context) != 0;
        if (s.context) {
            s.eip = static_cast<uint32_t>(context.Eip);
            s.esp = static_cast<uint32_t>(context.Esp);
            s.ebp = static_cast<uint32_t>(context.Ebp);
            s.words = CopyStackWindow(s.esp);
            s.stack = g_stack;
        }
        if (scope == 1) {
            // Asked while the thread is stopped, so span and object belong to the same moment as
            // eip. These callbacks are therefore bound by the no-log, no-allocation rule too.
            s.span = g.config.currentSpan ? g.config.currentSpan() : -1;
            const uint32_t object = g.config.currentDrawObject ? g.config.currentDrawObject() : 0;
            uint32_t key[2] = {0, 0};
            // The object's first dword is its vtable and the eight bytes at offset 8 are its key.
            // Both reads must succeed before the sample counts as having an object.
            if (IsPlausibleHostPointer(object) && ReadOwnProcessDword(object, &s.vtable) &&
                ReadOwnProcess(object + 8, key, sizeof key)) {
                s.object = true;
                s.keyLow = key[0];
                s.keyHigh = key[1];
            }
        }
        ResumeThread(g.render);
        g_tables.taken += 1;
        if (scope == 0) {
            // The draw may have ended since the check before the suspend; the sample is then
            // counted as raced and not attributed.
            s.insideNow = InsideDraw();
            CarSampAttributeScope0(g_tables, g.map, kReader, ResolveModule, s);
        } else {
            s.spanName = s.span >= 0 ? SpanName(static_cast<uint32_t>(s.span)) : nullptr;
            CarSampAttributeScope1(g_tables, g.map, kReader, ResolveModule, s);
            const DWORD now = GetTickCount();
            if (!stamped) {
                stamped = true;
                windowStart = now;
            } else if (now - windowStart >= kWindowMs) {
                windowStart = now;
                ReportWindow();
            }
        }
        if (g.signal) SetEvent(g.signal);
        Sleep(period);
    }
    if (end) end(1);
    return 0;
}

}  // namespace

void StartCarSampler(const CarSamplerConfig& config)
{
    if (g.started || g.unavailable || config.hz < 1 || !config.renderThread) return;
    g.config = config;
    if (g.config.hz > 1000) g.config.hz = 1000;
    g.render = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, config.renderThread);
    if (!g.render) {
        g.unavailable = true;
        Log("[carcost] sampler: OpenThread on the render thread (tid %lu) failed (%lu); EIP sampling unavailable.",
            static_cast<unsigned long>(config.renderThread), static_cast<unsigned long>(GetLastError()));
        return;
    }
    ResetSampTables(g_tables);
    // Must be set before the thread exists, or its loop could see 0 and end at once.
    InterlockedExchange(&g.run, 1);
    g.thread = CreateThread(nullptr, 0, CarSamplerThreadMain, nullptr, 0, nullptr);
    if (!g.thread) {
        InterlockedExchange(&g.run, 0);
        g.unavailable = true;
        CloseHandle(g.render);
        g.render = nullptr;
        Log("[carcost] sampler: CreateThread failed; EIP sampling unavailable.");
        return;
    }
    g.started = true;
    Log("[carcost] EIP SAMPLER ON: ~1 kHz over render thread %lu, attributing only samples taken inside a "
        "Vehicle::Display. GeometryVehicle::Display %08X..%08X in %d-byte buckets; everything else by callee address or "
        "module.",
        static_cast<unsigned long>(config.renderThread), kSampGeometryStart, kSampGeometryEnd,
        static_cast<int>(kSampBucketBytes));
}

// Leaves started set, so ReportCarSampler still prints afterwards and a later StartCarSampler does
// nothing.
void StopCarSampler()
{
    InterlockedExchange(&g.run, 0);
    if (g.thread) {
        WaitForSingleObject(g.thread, kStopWaitMs);
        CloseHandle(g.thread);
        g.thread = nullptr;
    }
    if (g.render) {
        CloseHandle(g.render);
        g.render = nullptr;
    }
}

void ReportCarSampler()
{
    if (!g.started) return;
    std::vector<std::string> lines;
    BuildCarSamplerReport(g_tables, kEnv, g.config.hz, g.config.scope, g.map.dll.base, lines);
    for (const std::string& line : lines) Log("%s", line.c_str());
}

void SetCarSamplerSignalForTests(void* event)
{
    g.signal = static_cast<HANDLE>(event);
}
