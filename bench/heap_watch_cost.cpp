// What the heap watch costs a push onto the host's heap stack: PushHeap through its entry stub
// against PushHeap as shipped, with the stack shallow (depth 0: the depth read and the deepest
// word only) and at depth 40 (every push deep: the lock and the caller's count as well; the
// first 200 would log, the log being closed here they only format nothing). This program
// carries the host's layout, so PushHeap is the stand-in's own at its fixed address, called
// from the first of its callers; between rounds its first five bytes are put back and the jump
// written again, so that both are measured in every round. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "diag/heap_watch.h"
#include "standin/host/host.h"

extern "C" uint8_t host_PushHeap[], host_PushHeap_callers[];

// The host's world update, which the image's WPM::Update calls: not used here.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 200000;
constexpr size_t kReplaced = 5;

// The host's heap stack as PushHeap sees it: the depth at +0Ch.
struct HeapStack {
    uint32_t vtable, unused[2];
    int32_t depth;
};
HeapStack g_stack;

uint8_t g_shipped[kReplaced], g_hooked[kReplaced];

void Put(const uint8_t* bytes)
{
    DWORD old;
    VirtualProtect(host_PushHeap, kReplaced, PAGE_EXECUTE_READWRITE, &old);
    memcpy(host_PushHeap, bytes, kReplaced);
    VirtualProtect(host_PushHeap, kReplaced, old, &old);
    FlushInstructionCache(GetCurrentProcess(), host_PushHeap, kReplaced);
}

using Caller = void(__stdcall*)(HeapStack* stack, uint32_t heap);

// Nanoseconds per push, each made at `depth` (the host's push leaves it one deeper).
double NsPer(int32_t depth)
{
    const Caller push = reinterpret_cast<Caller>(static_cast<void*>(host_PushHeap_callers));
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) {
        g_stack.depth = depth;
        push(&g_stack, 7);
    }
    return (Now() - start) * 1e9 / kCalls;
}

struct Pair {
    Runs figure, baseline, ratio;
};

void Row(const char* what, const Pair& p)
{
    printf("| %s | %.1f ns | %.1f ns | %.2f x [%.2f-%.2f] |\n", what, p.figure.least, p.baseline.least, p.ratio.least,
           p.ratio.least, p.ratio.most);
}

}  // namespace

int main()
{
    memcpy(g_shipped, host_PushHeap, kReplaced);
    InstallHeapWatch();
    memcpy(g_hooked, host_PushHeap, kReplaced);
    if (memcmp(g_shipped, g_hooked, kReplaced) == 0 || g_hooked[0] != 0xE9) {
        fprintf(stderr, "the heap watch did not install\n");
        return 1;
    }
    struct Case {
        const char* name;
        int32_t depth;
        Pair p;
    } cases[] = {{"shallow (depth 0)", 0, {}}, {"deep (depth 40)", 40, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (Case& c : cases) {
            Put(g_shipped);
            const double direct = NsPer(c.depth);
            Put(g_hooked);
            const double through = NsPer(c.depth);
            c.p.figure.Add(through);
            c.p.baseline.Add(direct);
            c.p.ratio.Add(through / direct);
        }
    }
    printf("PushHeap through the heap watch against PushHeap as shipped (%d pushes, %d rounds)\n", kCalls, kRounds);
    printf("| push | through the watch | as shipped | ratio [spread] |\n|---|---|---|---|\n");
    for (const Case& c : cases) Row(c.name, c.p);
    printf("a 240 Hz step is 4167 us: 1 %% of it is 41.7 us\n");
    return 0;
}
