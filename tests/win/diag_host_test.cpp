// The heap stack watch, the positional sound log and the camera scan in-process, on the host's
// own code and objects: this binary carries the host's layout, so PushHeap (0x445A70) with 34
// callers, playPositionalSound (0x4CFA60) with its sound-play call (0x4CFB67) and the camera
// manager's pointer (0x6C906C) stand at their addresses; the host code's calls out (the
// stand-in's slots) tell what it saw after the DLL's entries.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/diag_scan.h"
#include "diag/heap_watch.h"
#include "diag/pos_sound.h"
#include "host_memory.h"

extern "C" {
extern void* standin_diag_calls[9];
extern uint32_t host_SuperCamManager;
extern uint8_t host_PushHeap_callers[];
uint32_t diag_test_play_spot(void* trigger, uint32_t argument);
}

// playPositionalSound with the trigger in EAX and one stacked argument; answers whether EBX,
// ESI, EDI and EBP came back other than they went in.
__asm__(".intel_syntax noprefix\n"
        ".globl _diag_test_play_spot\n"
        "_diag_test_play_spot:\n"
        "push ebx\n"
        "push esi\n"
        "push edi\n"
        "push ebp\n"
        "mov ebx, 0x0B0B0B0B\n"
        "mov esi, 0x05050505\n"
        "mov edi, 0x0D0D0D0D\n"
        "mov ebp, 0x0E0E0E0E\n"
        "mov eax, [esp+20]\n"
        "push dword ptr [esp+24]\n"
        "mov ecx, 0x4CFA60\n"
        "call ecx\n"
        "xor eax, eax\n"
        "cmp ebx, 0x0B0B0B0B\n"
        "setne al\n"
        "xor ecx, ecx\n"
        "cmp esi, 0x05050505\n"
        "setne cl\n"
        "or eax, ecx\n"
        "cmp edi, 0x0D0D0D0D\n"
        "setne cl\n"
        "or eax, ecx\n"
        "cmp ebp, 0x0E0E0E0E\n"
        "setne cl\n"
        "or eax, ecx\n"
        "pop ebp\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "ret\n"
        ".att_syntax prefix\n");

namespace {

using hostmem::CountStarting;
using hostmem::HasLine;

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

std::string Hex8(uint32_t v)
{
    char t[16];
    snprintf(t, sizeof t, "%08X", v);
    return t;
}

// ---- the heap stack
struct HeapStack {
    uint32_t vtable, unused[2];
    int32_t depth;
};

struct Push {
    uint32_t stack, heap;
    int32_t depth;
};
std::vector<Push> g_pushes;

void __cdecl OnHeapPush(HeapStack* s, uint32_t heap)
{
    g_pushes.push_back({Addr(s), heap, s->depth});
}

using Caller = void(__stdcall*)(HeapStack*, uint32_t);

void PushFrom(int caller, HeapStack& s, uint32_t heap)
{
    reinterpret_cast<Caller>(static_cast<void*>(host_PushHeap_callers + 16 * caller))(&s, heap);
}

uint32_t CallSite(int caller)
{
    return Addr(host_PushHeap_callers) + 16 * static_cast<uint32_t>(caller) + 8;
}

struct ThreadPush {
    HeapStack* stack;
    DWORD id;
};

DWORD WINAPI SecondThread(void* p)
{
    auto& t = *static_cast<ThreadPush*>(p);
    t.id = GetCurrentThreadId();
    t.stack->depth = 44;
    PushFrom(5, *t.stack, 77);
    return 0;
}

TEST(HeapWatch, DeepPushesAreLoggedWithTheirCallersAndThreadsAndTheHostsPushIsUnchanged)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    standin_diag_calls[6] = reinterpret_cast<void*>(OnHeapPush);
    InstallHeapWatch();
    EXPECT_EQ(hostmem::BytesAt(0x445A70, 1)[0], 0xE9);
    HeapStack s{};
    // Depth 0..38 from caller 0, 39 from caller 1: nothing logged; 40 from caller 2.
    for (uint32_t k = 0; k < 39; ++k) PushFrom(0, s, k);
    PushFrom(1, s, 39);
    PushFrom(2, s, 40);
    ASSERT_EQ(s.depth, 41) << "every push reached the host's";
    ASSERT_EQ(g_pushes.size(), 41u);
    for (size_t k = 0; k < g_pushes.size(); ++k) {
        EXPECT_EQ(g_pushes[k].heap, k);
        EXPECT_EQ(g_pushes[k].depth, static_cast<int32_t>(k));
        EXPECT_EQ(g_pushes[k].stack, Addr(&s));
    }
    // Callers 3..34 at depth 40: 32 callers known with caller 2, the 34th (caller 34) not counted.
    for (int c = 3; c <= 34; ++c) {
        s.depth = 40;
        PushFrom(c, s, 100);
    }
    ThreadPush t{&s, 0};
    HANDLE h = CreateThread(nullptr, 0, SecondThread, &t, 0, nullptr);
    ASSERT_NE(h, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    // 34 deep pushes so far; 170 more from caller 2 make 204: the last four without a line.
    for (int k = 0; k < 170; ++k) {
        s.depth = 40;
        PushFrom(2, s, 5);
    }
    ReportHeapWatch();
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[heapwatch] watching the heap stack (PushHeap 00445A70): pushes past depth 40 are logged "
                               "with their callers."));
    EXPECT_TRUE(HasLine(lines, "[heapwatch] DEEP heap stack: depth 40, push of heap 40 from " + Hex8(CallSite(2)) +
                                   " (thread " + std::to_string(GetCurrentThreadId()) + ")"));
    EXPECT_FALSE(HasLine(lines, "[heapwatch] DEEP heap stack: depth 39, push of heap 39 from " + Hex8(CallSite(1)) +
                                    " (thread " + std::to_string(GetCurrentThreadId()) + ")"));
    EXPECT_TRUE(HasLine(lines, "[heapwatch] DEEP heap stack: depth 44, push of heap 77 from " + Hex8(CallSite(5)) +
                                   " (thread " + std::to_string(t.id) + ")"));
    EXPECT_EQ(CountStarting(lines, "[heapwatch] DEEP heap stack:"), 200u);
    EXPECT_TRUE(HasLine(lines, "[heapwatch] session: deepest heap stack 44 (the game's array holds 48)."));
    // The callers in the order of first sight: 2, 3..33; 34 never counted.
    std::vector<std::string> report;
    for (const std::string& l : lines)
        if (l.rfind("[heapwatch]   deep pushes from ", 0) == 0) report.push_back(l);
    ASSERT_EQ(report.size(), 32u);
    EXPECT_EQ(report[0], "[heapwatch]   deep pushes from " + Hex8(CallSite(2)) + ": 171");
    EXPECT_EQ(report[3], "[heapwatch]   deep pushes from " + Hex8(CallSite(5)) + ": 2");
    EXPECT_EQ(report[31], "[heapwatch]   deep pushes from " + Hex8(CallSite(33)) + ": 1");
}

TEST(HeapWatch, AnotherPushHeapIsLeftAlone)
{
    hostmem::PutCodeByte(0x445A7A, 0x74);
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    const auto before = hostmem::BytesAt(0x445A70, 16);
    InstallHeapWatch();
    ReportHeapWatch();
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x445A70, 16), before));
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "[heapwatch] PushHeap at 00445A70 does not match retail - not watching."));
    EXPECT_EQ(CountStarting(lines, "[heapwatch]"), 1u);
}

// ---- spot sounds: the trigger's name +24, position +32, entered +52, key +60
struct Spot {
    uint8_t bytes[0x80] = {};
    Spot(const char* name, uint32_t key, float x, bool entered)
    {
        const uint32_t n = Addr(name);
        memcpy(bytes + 24, &n, 4);
        const float pos[3] = {x, 1, -x};
        memcpy(bytes + 32, pos, sizeof pos);
        bytes[52] = entered ? 1 : 0;
        memcpy(bytes + 60, &key, 4);
    }
};

uint32_t Hash(const char* s)
{
    uint32_t h = 0;
    for (; *s; ++s) h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return h;
}

struct Play {
    std::string name;
    uint32_t trigger;
};
std::vector<Play> g_plays;
std::vector<uint32_t> g_triggers;
Spot* g_nested;

void __cdecl OnSpotTrigger(const uint8_t* t)
{
    g_triggers.push_back(Addr(t));
}

uint32_t __cdecl OnSpotPlay(const char* name, uint32_t trigger)
{
    g_plays.push_back({name, trigger});
    if (g_nested && !strcmp(name, "vent")) {
        Spot* inner = g_nested;
        g_nested = nullptr;
        EXPECT_EQ(diag_test_play_spot(inner, 9), 0u);
    }
    return strcmp(name, "tire_fire") != 0;
}

TEST(PosSoundLog, TriggersByNamePlaysStartedOrNotAPlayInsideAPlayAndThe400thLine)
{
    hostmem::LoadIni("[debug]\nlog=1\npositional_sound_log=1\n");
    hostmem::LogCapture log;
    standin_diag_calls[7] = reinterpret_cast<void*>(OnSpotTrigger);
    standin_diag_calls[8] = reinterpret_cast<void*>(OnSpotPlay);
    ASSERT_TRUE(InstallPosSoundLog());
    Spot river("halloween_river", Hash("halloween_river"), 10, true);
    Spot other("not_a_known_spot", Hash("not_a_known_spot"), 20, true);
    Spot fire("tire_fire", Hash("tire_fire"), 30, true);
    Spot vent("vent", Hash("vent"), 40, true);
    Spot moans("moans", Hash("moans"), 50, true);
    Spot leaving("moans", Hash("moans"), 60, false);
    for (Spot* s : {&river, &other, &fire, &leaving}) EXPECT_EQ(diag_test_play_spot(s, 1), 0u);
    g_nested = &moans;
    EXPECT_EQ(diag_test_play_spot(&vent, 1), 0u) << "registers as they came after a play inside a play";
    // The host saw every trigger and every play (the left trigger plays nothing).
    EXPECT_EQ(g_triggers, (std::vector<uint32_t>{Addr(&river), Addr(&other), Addr(&fire), Addr(&leaving), Addr(&vent),
                                                  Addr(&moans)}));
    ASSERT_EQ(g_plays.size(), 5u);
    EXPECT_EQ(g_plays[3].name, "vent");
    EXPECT_EQ(g_plays[4].name, "moans");
    auto lines = log.Peek();
    const std::vector<std::string> want = {
        "[possound] ENTER halloween_river (key " + Hex8(Hash("halloween_river")) + ") at (10, 1, -10)",
        "[possound]    play \"halloween_river\": started",
        "[possound] ENTER another spot sound (key " + Hex8(Hash("not_a_known_spot")) + ") at (20, 1, -20)",
        "[possound]    play \"not_a_known_spot\": started",
        "[possound] ENTER tire_fire (key " + Hex8(Hash("tire_fire")) + ") at (30, 1, -30)",
        "[possound]    play \"tire_fire\": NOT started (no sound resource by that name is loaded, or the player refused it)",
        "[possound] leave moans (key " + Hex8(Hash("moans")) + ") at (60, 1, -60)",
        "[possound] ENTER vent (key " + Hex8(Hash("vent")) + ") at (40, 1, -40)",
        "[possound] ENTER moans (key " + Hex8(Hash("moans")) + ") at (50, 1, -50)",
        "[possound]    play \"moans\": started",
        "[possound]    play \"vent\": started",
    };
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("[possound] ", 0) == 0 && l.rfind("[possound] ON", 0) != 0) got.push_back(l);
    EXPECT_EQ(got, want);
    // 11 lines so far: with trigger and play pairs the 400th is a trigger's, with the remark; then
    // nothing, plays included.
    const auto logged = [&] {
        const auto now = log.Peek();
        return CountStarting(now, "[possound] ENTER") + CountStarting(now, "[possound] leave") +
               CountStarting(now, "[possound]    play");
    };
    int played = 0;
    while (logged() < 399) {
        EXPECT_EQ(diag_test_play_spot(&river, 1), 0u);
        ++played;
    }
    // 399 lines: the next trigger is the 400th and its play is not logged.
    EXPECT_EQ(diag_test_play_spot(&river, 1), 0u);
    EXPECT_EQ(diag_test_play_spot(&fire, 1), 0u);
    lines = log.Lines();
    EXPECT_EQ(CountStarting(lines, "[possound] ENTER") + CountStarting(lines, "[possound]    play") +
                  CountStarting(lines, "[possound] leave"),
              400u);
    const std::string last = "[possound] ENTER halloween_river (key " + Hex8(Hash("halloween_river")) +
                             ") at (10, 1, -10) - 400 lines, no more will be logged";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), last);
    EXPECT_EQ(g_plays.size(), 5u + static_cast<size_t>(played) + 2u) << "the host's plays go on unlogged";
}

TEST(PosSoundLog, TheFourHundredthLineMayBeAPlays)
{
    hostmem::LoadIni("[debug]\nlog=1\npositional_sound_log=1\n");
    hostmem::LogCapture log;
    standin_diag_calls[7] = reinterpret_cast<void*>(OnSpotTrigger);
    standin_diag_calls[8] = reinterpret_cast<void*>(OnSpotPlay);
    ASSERT_TRUE(InstallPosSoundLog());
    Spot river("halloween_river", Hash("halloween_river"), 10, true);
    // 200 events of two lines each: the 400th the 200th play's.
    for (int k = 0; k < 201; ++k) EXPECT_EQ(diag_test_play_spot(&river, 1), 0u);
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[possound]    play \"halloween_river\": started - 400 lines, no more will be logged");
}

TEST(PosSoundLog, AnotherModsTargetForThePlayCallIsAMismatchAndTheKeyOffWritesNothing)
{
    const auto before = hostmem::BytesAt(0x4CFA60, 0x110);
    {
        hostmem::LoadIni("[debug]\nlog=1\n");
        hostmem::LogCapture log;
        EXPECT_FALSE(InstallPosSoundLog());
        EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4CFA60, 0x110), before));
        EXPECT_EQ(CountStarting(log.Lines(), "[possound]"), 0u);
    }
    // The call's displacement leads elsewhere (another mod's redirect).
    hostmem::PutCodeByte(0x4CFB69, 0x13);
    const auto changed = hostmem::BytesAt(0x4CFA60, 0x110);
    hostmem::LoadIni("[debug]\nlog=1\npositional_sound_log=1\n");
    hostmem::LogCapture log;
    EXPECT_FALSE(InstallPosSoundLog());
    EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(0x4CFA60, 0x110), changed));
    EXPECT_TRUE(HasLine(log.Lines(), "[possound] playPositionalSound at 004CFA60 is not as expected - no log"));
}

// ---- the camera scan
TEST(DiagScan, ListsTheManagersObjectsAndMatricesThroughOwnProcessReads)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    hostmem::LogCapture log;
    auto* manager = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* camera = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // The car in the last 64 bytes of a 64 KB block with the address space after it free.
    auto* probe = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(probe, nullptr);
    VirtualFree(probe, 0, MEM_RELEASE);
    auto* block = static_cast<uint8_t*>(VirtualAlloc(probe, 0x10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_EQ(block, probe);
    uint8_t* car = block + 0x10000 - 64;
    const uint32_t follow = 0x6152F4, vehicle = 0x60832C, cam = Addr(camera), carAt = Addr(car);
    memcpy(camera, &follow, 4);
    memcpy(car, &vehicle, 4);
    memcpy(manager + 0x24, &cam, 4);
    memcpy(manager + 0xB0, &carAt, 4);
    host_SuperCamManager = Addr(manager);
    // Under Wine the own-process read of a range running into released memory gives zeros there;
    // on Windows it fails.
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    Diag_Scan();
    host_SuperCamManager = 0;
    Diag_Scan();
    const auto lines = log.Lines();
    const std::vector<std::string> want = {
        "=== Diag_Scan begin ===",
        "SuperCamManager* = " + Hex8(Addr(manager)) + " (SCC[0] at same address, stride 0x1F4)",
        "-- scanning SCC[0] (0x1F4 bytes) for object pointers --",
        "  [SCC0] +0x024 -> " + Hex8(cam) + " (vtable 006152F4 = FollowCam)",
        "  [SCC0] +0x0B0 -> " + Hex8(carAt) + " (vtable 0060832C = Vehicle(alt3))",
        "-- active SuperCam @ " + Hex8(cam) + ": scanning for tPointCamera + matrices --",
        "  [CAM] no matrix in first 0x400 bytes",
        "-- target Vehicle @ " + Hex8(carAt) + ": scanning for mTransform --",
        wine ? std::string("  [VEH] no matrix in first 0x1000 bytes") : "  [VEH] unreadable @" + Hex8(carAt),
        "=== Diag_Scan end ===",
        "=== Diag_Scan begin ===",
        "SuperCamManager* = 00000000 (SCC[0] at same address, stride 0x1F4)",
        "  manager null - not in gameplay yet?",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
