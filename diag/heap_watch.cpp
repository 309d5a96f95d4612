// PushHeap's entry: a near jump over its first five bytes into a stub that hands the push to
// HeapWatchOnPush and replays them. PushHeap runs on any host thread.
#include "diag/heap_watch.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/sites.h"
#include "diag/heap_watch_core.h"

namespace {

// PushHeap (stdcall: the heap stack; the heap number in EAX): push eax; mov eax, [esp+8];
// add eax, 4; call the stack's push (0x4457F0).
constexpr uintptr_t kPushHeap = 0x445A70;
constexpr uint8_t kPushHeapBytes[] = {0x50, 0x8B, 0x44, 0x24, 0x08, 0x83, 0xC0, 0x04, 0xE8, 0x73, 0xFD, 0xFF};
constexpr size_t kReplaced = 5;
constexpr uint32_t kDepth = 0x0C;

struct Watch {
    bool installed;
    volatile LONG deepest;
    CRITICAL_SECTION lock;
    HeapWatchCallers callers;
} g;

struct DepthRead {
    uint32_t stack;
    int32_t depth;
};

void ReadDepth(void* context)
{
    auto& d = *static_cast<DepthRead*>(context);
    d.depth = *reinterpret_cast<const volatile int32_t*>(static_cast<uintptr_t>(d.stack + kDepth));
}

}  // namespace

extern "C" {
void* g_pushHeapBack = reinterpret_cast<void*>(kPushHeap + kReplaced);
void __cdecl HeapWatchOnPush(uint32_t stack, uint32_t returnAddress, uint32_t heap);
}

// Jumped to from PushHeap's first byte: [ESP] the caller's return address, [ESP+4] the heap
// stack, EAX the heap. Every register and the flags kept; then the five replaced bytes
// (push eax; mov eax, [esp+8]) and on at 0x445A75.
extern "C" __attribute__((naked)) void HeapWatchEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push eax\n"                   // the heap
            "push dword ptr [esp+40]\n"    // the return address (36 bytes saved, the heap pushed)
            "push dword ptr [esp+48]\n"    // the heap stack
            "call _HeapWatchOnPush\n"
            "add esp, 12\n"
            "popad\n"
            "popfd\n"
            "push eax\n"
            "mov eax, dword ptr [esp+8]\n"
            "jmp dword ptr [_g_pushHeapBack]\n"
            ".att_syntax prefix\n");
}

void __cdecl HeapWatchOnPush(uint32_t stack, uint32_t returnAddress, uint32_t heap)
{
    DepthRead d{stack, 0};
    if (!GuardedCall(ReadDepth, &d)) return;
    // A plain word: a lost race only keeps the smaller of two depths for a moment.
    if (d.depth > g.deepest) InterlockedExchange(&g.deepest, HeapWatchDeepest(g.deepest, d.depth));
    if (d.depth < kHeapWatchDepth) return;
    EnterCriticalSection(&g.lock);
    const bool line = HeapWatchNotePush(g.callers, d.depth, returnAddress);
    LeaveCriticalSection(&g.lock);
    if (line)
        Log("[heapwatch] DEEP heap stack: depth %ld, push of heap %u from %08X (thread %lu)", static_cast<long>(d.depth),
            heap, returnAddress - 5, GetCurrentThreadId());
}

void InstallHeapWatch()
{
    if (!BytesEqual(kPushHeap, kPushHeapBytes, sizeof kPushHeapBytes)) {
        Log("[heapwatch] PushHeap at %08X does not match retail - not watching.", static_cast<unsigned>(kPushHeap));
        return;
    }
    InitializeCriticalSection(&g.lock);
    uint8_t jump[kRel32Bytes];
    PutRel32(jump, kJumpRel32, kPushHeap, HeapWatchEntry);
    const HostSite site{kPushHeap, kReplaced, kPushHeapBytes, jump};
    if (ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[heapwatch] PushHeap at %08X does not match retail - not watching.", static_cast<unsigned>(kPushHeap));
        return;
    }
    g.installed = true;
    Log("[heapwatch] watching the heap stack (PushHeap %08X): pushes past depth %d are logged with their callers.",
        static_cast<unsigned>(kPushHeap), kHeapWatchDepth);
}

void ReportHeapWatch()
{
    if (!g.installed) return;
    Log("[heapwatch] session: deepest heap stack %ld (the game's array holds 48).", static_cast<long>(g.deepest));
    // Without the lock: at a process exit a thread that held it is gone, and the table only grows.
    const HeapWatchCallers& c = g.callers;
    for (size_t i = 0; i < c.used; ++i)
        Log("[heapwatch]   deep pushes from %08X: %lu", c.returnAddress[i] - 5, c.count[i]);
}
