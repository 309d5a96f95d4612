// The host code the diagnostics traces meet (image.S), driven before chosen frames: the crash /
// impact sound callers and their sound-start function (0x4CF6D0), a car's bottom-out sound
// (0x4EAF1B), the action-button handler add and remove (0x4F7450, 0x4F74D0) reached through a
// chain of five host calls, the trigger verdict of the cars drawn (the call at 0x4EC5DD inside
// Vehicle::Display), the heap stack's pushes (PushHeap 0x445A70, 35 callers from 0x445B00, on
// the main thread and a second one), the spot-sound triggers (playPositionalSound 0x4CFA60 and
// its sound-play call at 0x4CFB67), and the camera manager's objects for the camera scan.
// Options:
//   --crash-sounds F:N   before frame F, N rounds of the four crash-sound callers (the fourth
//                        pushes a null position)
//   --bottom-outs F:N    before frame F, N bottom-out sounds of the crash car
//   --prompt F:N         before frame F, N rounds of: the player's handler added, another
//                        character's added, the player's removed, the other's removed
//   --trigger-cars N     every frame N cars drawn through Vehicle::Display; car i reaches the
//                        trigger call with DL 0 on the frames f where (f + i) % 3 == 0
//   --heap F:T:D:C       before frame F, on thread T (0 the main thread, 1 a second one), D
//                        pushes of one heap stack from depth 0, the k-th from caller k % C;
//                        the stack is empty again afterwards
//   --spots F:N          before frame F, N spot-sound events, round the stand-in's trigger list
//   --nested-play        the play of "vent" enters the "moans" trigger inside it
//   --scan-world W       the camera manager for the scan: W "drive" (a FollowCam and a Vehicle in
//                        its first 500 bytes), "foot" (the FollowCam only), "front" (no manager),
//                        "unmapped" (drive, with the Vehicle at the end of mapped memory); with
//                        --camera-at 0, or the world's own manager replaces it at its build
// Record lines: "crash_sound" (the caller, the four dwords the sound-start function found),
// "bottom_out", "handler" (add or remove, the character, the handler, whether the character is
// the player, AL against +0E4h), "prompt_returns" (the five return addresses), "verdict" (the
// car, DL), "heap_push" (the stack, the heap, the depth before, the thread, the call site),
// "spot_trigger", "spot_play" (the name, started, the play depth), "spot_done", "scan_world"
// (the objects' addresses) and "scan_matrix" (each transform placed: its block, offset and
// position, in address order within a block).
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" {
extern void* standin_diag_calls[9];
extern uint32_t host_CharacterManager, host_SuperCamManager;
extern uint8_t host_CrashSound0[], host_CrashSound1[], host_CrashSound2[], host_CrashSound3[];
extern uint8_t host_Vehicle_BottomOut[], host_PromptChain[], host_PromptAddLink[], host_PromptRemoveLink[];
extern uint8_t host_PromptReturn0[], host_PromptReturn1[], host_PromptReturn2[], host_PromptReturn3[],
    host_PromptReturn4[], host_PromptRemoveReturn0[];
extern uint8_t host_PushHeap_callers[];
extern uint32_t host_draw_arg_bytes;
}

namespace {

enum Slot { kCrashSound, kBottomOut, kHandlerAdd, kHandlerRemove, kTriggerPath, kVerdict, kHeapPush, kSpotTrigger, kSpotPlay };

struct Timed {
    int frame, count, thread = 0, callers = 1;
};

struct Options {
    std::vector<Timed> crash, bottom, prompt, heap, spots;
    int triggerCars = 0;
    bool nestedPlay = false;
    std::string scan;
} g_o;

int g_frame;

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// ---- host objects of our own, with the run-time type information the descriptions read: the
// locator in the dword before the method table, its type descriptor at +12, the name at +8.
struct TypeInfo {
    uint32_t vtable, spare;
    char name[32];
};
struct Locator {
    uint32_t signature, offset, cdOffset, type;
};

// The Vehicle's method table is the host's (0x60832C); the crash's other object has one of
// ours inside the image? Not needed: its class name reads empty where the table is ours.
struct CrashCar {
    uint8_t bytes[0x500];
};

CrashCar* g_car;
uint8_t* g_other;
float g_crashAt[3] = {12.5f, 0.5f, -40.25f};
const char* const kCrashNames[] = {"crash_metal", "impact_wood", "crash_glass", "scrape_rail"};

void Put32(uint8_t* base, uint32_t offset, uint32_t v)
{
    memcpy(base + offset, &v, 4);
}
void PutF(uint8_t* base, uint32_t offset, float v)
{
    memcpy(base + offset, &v, 4);
}

void MakeCrashObjects()
{
    if (g_car) return;
    g_car = static_cast<CrashCar*>(VirtualAlloc(nullptr, sizeof(CrashCar), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    g_other = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x100, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    uint8_t* c = g_car->bytes;
    Put32(c, 0, 0x60832C);
    Put32(c, 8, 0x11223344);   // the uid's low dword
    Put32(c, 12, 0x00ABCDEF);  // high
    static const char kName[] = "famil";
    Put32(c, 248, Addr(kName));
    PutF(c, 184 + 48, 101.25f);
    PutF(c, 184 + 52, 2.0f);
    PutF(c, 184 + 56, -7.5f);
    Put32(c, 388, 3);
    PutF(c, 1264, 0.75f);
    Put32(g_other, 0, 0);  // no method table
    Put32(g_other, 8, 0x5);
}

using Cdecl4 = void(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t);

void CrashRound()
{
    MakeCrashObjects();
    uint8_t* callers[] = {host_CrashSound0, host_CrashSound1, host_CrashSound2, host_CrashSound3};
    for (int i = 0; i < 4; ++i) {
        Record("crash_call caller=%d name=%s a=%08X b=%08X pos=%d", i, kCrashNames[i], Addr(g_car), Addr(g_other),
               i == 3 ? 0 : 1);
        reinterpret_cast<Cdecl4>(static_cast<void*>(callers[i]))(Addr(kCrashNames[i]), Addr(g_car), Addr(g_other),
                                                                  Addr(g_crashAt));
    }
}

void __cdecl OnCrashSound(const uint32_t* args)
{
    Record("crash_sound name=%s a=%08X b=%08X pos=%08X", reinterpret_cast<const char*>(args[0]), args[1], args[2], args[3]);
}

void __cdecl OnBottomOut(uint32_t car)
{
    Record("bottom_out car=%08X", car);
}

// ---- the characters: the manager's +192 the player; +264, +16, +16 his physics state, its +72
// the position.
struct Character {
    uint8_t bytes[0x200];
};
Character g_player, g_npc;
uint8_t g_characterManager[0x200];
uint8_t g_links[3][0x20];
float g_physics[32];
uint32_t g_handlers[2][4];  // two handlers, each a method table word first

void MakeCharacters()
{
    if (!host_CharacterManager) host_CharacterManager = Addr(g_characterManager);
    uint8_t* manager = reinterpret_cast<uint8_t*>(host_CharacterManager);
    Put32(manager, 192, Addr(&g_player));
    Put32(g_player.bytes, 264, Addr(g_links[0]));
    Put32(g_links[0], 16, Addr(g_links[1]));
    Put32(g_links[1], 16, Addr(g_physics));
    g_physics[18] = 3.5f;  // +72
    g_physics[19] = 1.25f;
    g_physics[20] = -8.75f;
    g_player.bytes[0xE4] = 7;
    g_npc.bytes[0xE4] = 9;
    g_handlers[0][0] = 0x616000;
    g_handlers[1][0] = 0x616100;
}

using Chain = void(__cdecl*)(uint32_t character, uint32_t handler, uint32_t link);

void PromptRound()
{
    MakeCharacters();
    const auto chain = reinterpret_cast<Chain>(static_cast<void*>(host_PromptChain));
    const uint32_t player = Addr(&g_player), npc = Addr(&g_npc);
    chain(player, Addr(g_handlers[0]), Addr(host_PromptAddLink));
    chain(npc, Addr(g_handlers[1]), Addr(host_PromptAddLink));
    chain(player, Addr(g_handlers[0]), Addr(host_PromptRemoveLink));
    chain(npc, Addr(g_handlers[1]), Addr(host_PromptRemoveLink));
}

void Handler(const char* op, uint32_t character, uint32_t handler, int al)
{
    const uint32_t manager = host_CharacterManager;
    const uint32_t player = manager ? *reinterpret_cast<const uint32_t*>(manager + 192) : 0;
    const int e4 = reinterpret_cast<const uint8_t*>(character)[0xE4];
    Record("handler op=%s character=%08X handler=%08X vt=%08X player=%d al_ok=%d", op, character, handler,
           *reinterpret_cast<const uint32_t*>(handler), character == player ? 1 : 0, al < 0 || al == e4 ? 1 : 0);
}

void __cdecl OnHandlerAdd(uint32_t character, uint32_t handler, uint32_t al)
{
    Handler("add", character, handler, static_cast<int>(al));
}

void __cdecl OnHandlerRemove(uint32_t character, uint32_t handler)
{
    Handler("remove", character, handler, -1);
}

// ---- the cars drawn with their trigger verdicts
std::vector<Vehicle*> g_triggerCars;

uint32_t __cdecl OnTriggerPath(uint32_t car)
{
    for (size_t i = 0; i < g_triggerCars.size(); ++i)
        if (Addr(g_triggerCars[i]) == car) return (g_frame + static_cast<int>(i)) % 3 == 0 ? 1 : 0;
    return 0;
}

void __cdecl OnVerdict(uint32_t car, uint32_t dl)
{
    Record("verdict frame=%d car=%08X dl=%u", g_frame, car, dl);
}

// The car's sub-object at +152 with answers at its methods +28 and +32 (this-call, AL).
uint8_t __attribute__((thiscall)) SubAnswer28(void*)
{
    return 1;
}
uint8_t __attribute__((thiscall)) SubAnswer32(void*)
{
    return 0;
}
uint32_t g_subMethods[16];
uint32_t g_subObject[4];

void DrawTriggerCars()
{
    if (g_triggerCars.empty()) {
        g_subMethods[7] = Addr(reinterpret_cast<void*>(SubAnswer28));
        g_subMethods[8] = Addr(reinterpret_cast<void*>(SubAnswer32));
        g_subObject[0] = Addr(g_subMethods);
        for (int i = 0; i < g_o.triggerCars; ++i) {
            auto* v = static_cast<Vehicle*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            v->vtable = 0x60832C;
            uint8_t* b = reinterpret_cast<uint8_t*>(v);
            Put32(b, 152, Addr(g_subObject));
            b[1228] = static_cast<uint8_t>(i);
            v->drivingMode = i;
            g_triggerCars.push_back(v);
        }
    }
    uint32_t display;
    memcpy(&display, reinterpret_cast<const void*>(0x608338), 4);
    const uint32_t argBytes = host_draw_arg_bytes;
    host_draw_arg_bytes = 0;
    for (Vehicle* v : g_triggerCars) reinterpret_cast<void(__attribute__((thiscall))*)(Vehicle*)>(display)(v);
    host_draw_arg_bytes = argBytes;
}

// ---- the heap stack: its depth at +0Ch
struct HeapStack {
    uint32_t vtable, unused[2];
    int32_t depth;
    uint32_t heaps[64];
};
HeapStack g_heaps[2];

struct HeapRun {
    int thread, pushes, callers;
};

using Caller = void(__stdcall*)(HeapStack* stack, uint32_t heap);

void RunPushes(const HeapRun& r)
{
    HeapStack& s = g_heaps[r.thread];
    s.depth = 0;
    for (int k = 0; k < r.pushes; ++k) {
        const int caller = k % r.callers;
        const auto fn = reinterpret_cast<Caller>(static_cast<void*>(host_PushHeap_callers + 16 * caller));
        fn(&s, static_cast<uint32_t>(100 + k));
    }
    s.depth = 0;
}

DWORD WINAPI PushThread(void* p)
{
    RunPushes(*static_cast<HeapRun*>(p));
    return 0;
}

void __cdecl OnHeapPush(HeapStack* stack, uint32_t heap)
{
    Record("heap_push stack=%08X heap=%u depth=%d thread=%lu", Addr(stack), heap, stack->depth, GetCurrentThreadId());
}

void Heap(const Timed& t)
{
    HeapRun r{t.thread, t.count, t.callers};
    Record("heap_run frame=%d thread=%d pushes=%d callers=%d first_call=%08X", g_frame, t.thread, t.count, t.callers,
           Addr(host_PushHeap_callers) + 8);
    if (t.thread == 0) {
        RunPushes(r);
        return;
    }
    HANDLE h = CreateThread(nullptr, 0, PushThread, &r, 0, nullptr);
    if (h) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}

// ---- spot sounds: the trigger's name at +24, position +32, entered +52, key +60
struct Spot {
    uint8_t bytes[0x80];
};

const char* const kSpotNames[] = {"halloween_river", "moans", "vent", "not_a_known_spot", "toxic_ooze", "tire_fire"};
// What the stand-in's bank can start: "tire_fire" is missing.
bool Playable(const char* name)
{
    return strcmp(name, "tire_fire") != 0;
}

uint32_t Hash(const char* s)
{
    uint32_t h = 0;
    for (; *s; ++s) h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return h;
}

Spot g_spots[6];
int g_spotIndex;
int g_playDepth;

void MakeSpots()
{
    for (int i = 0; i < 6; ++i) {
        uint8_t* b = g_spots[i].bytes;
        Put32(b, 24, Addr(kSpotNames[i]));
        PutF(b, 32, 10.0f * static_cast<float>(i));
        PutF(b, 36, 1.0f);
        PutF(b, 40, -5.0f * static_cast<float>(i));
        Put32(b, 60, Hash(kSpotNames[i]));
    }
}

// playPositionalSound with the trigger in EAX and one stacked argument; EBX, ESI, EDI, EBP are
// checked against what they were.
extern "C" uint32_t standin_play_spot(void* trigger, uint32_t arg);
__asm__(".intel_syntax noprefix\n"
        ".globl _standin_play_spot\n"
        "_standin_play_spot:\n"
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
        "call _host_PlayPositionalSound\n"
        "xor eax, eax\n"
        "cmp ebx, 0x0B0B0B0B\n"
        "setne al\n"
        "cmp esi, 0x05050505\n"
        "setne ah\n"
        "or al, ah\n"
        "cmp edi, 0x0D0D0D0D\n"
        "setne ah\n"
        "or al, ah\n"
        "cmp ebp, 0x0E0E0E0E\n"
        "setne ah\n"
        "or al, ah\n"
        "movzx eax, al\n"
        "pop ebp\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "ret\n"
        ".att_syntax prefix\n");

void PlaySpot(Spot& s, bool entered)
{
    s.bytes[52] = entered ? 1 : 0;
    const uint32_t bad = standin_play_spot(&s, 0x1234);
    Record("spot_done trigger=%08X registers_bad=%u", Addr(&s), bad);
}

void __cdecl OnSpotTrigger(const uint8_t* t)
{
    uint32_t key;
    memcpy(&key, t + 60, 4);
    Record("spot_trigger trigger=%08X key=%08X entered=%d", Addr(t), key, t[52]);
}

uint32_t __cdecl OnSpotPlay(const char* name, uint32_t trigger)
{
    const bool started = Playable(name);
    ++g_playDepth;
    Record("spot_play name=%s trigger=%08X started=%d depth=%d", name, trigger, started ? 1 : 0, g_playDepth);
    if (g_o.nestedPlay && !strcmp(name, "vent")) PlaySpot(g_spots[1], true);
    --g_playDepth;
    return started ? 1 : 0;
}

void Spots(int n)
{
    for (int k = 0; k < n; ++k) {
        const int i = g_spotIndex % 6;
        // Each trigger is entered, then left on its next turn.
        const bool entered = (g_spotIndex / 6) % 2 == 0;
        ++g_spotIndex;
        PlaySpot(g_spots[i], entered);
    }
}

// ---- the camera scan's objects: the manager's first 500 bytes point to a FollowCam (0x6152F4)
// and a Vehicle (0x60832C); the camera's 1024 to a tPointCamera (0x5F8994); matrices in the
// camera (two overlapping, a block whose identity rows repeat), nine back to back in the point
// camera (one more than a scan lists) and one in the car.
void PutMatrix(const char* block, uint8_t* base, uint32_t offset, float x, float y, float z)
{
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    memcpy(base + offset, m, sizeof m);
    Record("scan_matrix block=%s at=%X pos=%.2f,%.2f,%.2f", block, offset, static_cast<double>(x),
           static_cast<double>(y), static_cast<double>(z));
}

void BuildScanWorld()
{
    if (g_o.scan.empty()) return;
    if (g_o.scan == "front") {
        host_SuperCamManager = 0;
        Record("scan_world kind=front");
        return;
    }
    auto* manager = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* camera = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* point = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    uint8_t* vehicle = nullptr;
    if (g_o.scan == "unmapped") {
        // The car in the last 64 bytes of a 64 KB block with free address space after it.
        auto* probe = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
        VirtualFree(probe, 0, MEM_RELEASE);
        auto* block = static_cast<uint8_t*>(VirtualAlloc(probe, 0x10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        vehicle = block + 0x10000 - 64;
    } else {
        vehicle = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x2000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    Put32(camera, 0, 0x6152F4);
    Put32(point, 0, 0x5F8994);
    Put32(vehicle, 0, 0x60832C);
    Put32(manager, 0x24, Addr(camera));
    if (g_o.scan != "foot") Put32(manager, 0xB0, Addr(vehicle));
    Put32(camera, 0x40, Addr(point));
    // The camera: one matrix at +0x100, and at +0x200 17 floats whose blocks at +0x200 and
    // +0x204 both pass the scan's test (two overlapping).
    Record("scan_world kind=%s manager=%08X camera=%08X point=%08X vehicle=%08X camera_at=24 vehicle_at=%s point_at=40",
           g_o.scan.c_str(), Addr(manager), Addr(camera), Addr(point), Addr(vehicle), g_o.scan == "foot" ? "none" : "B0");
    PutMatrix("cam", camera, 0x100, 5.5f, 2.0f, -3.0f);
    const float rows[] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1};
    memcpy(camera + 0x200, rows, sizeof rows);
    Record("scan_matrix block=cam at=200 pos=0.00,0.00,0.00");
    Record("scan_matrix block=cam at=204 pos=0.00,0.00,1.00");
    for (uint32_t k = 0; k < 9; ++k) PutMatrix("point", point, 0x80 + 64 * k, 7.0f + static_cast<float>(k), 8.0f, 9.0f);
    if (g_o.scan != "unmapped") PutMatrix("vehicle", vehicle, 0xB8, 101.0f, 2.0f, -7.5f);
    host_SuperCamManager = Addr(manager);
}

bool ParseTimed(const char* v, Timed* t, int fields)
{
    int a[4] = {0, 0, 0, 1};
    const int n = sscanf(v, "%d:%d:%d:%d", &a[0], &a[1], &a[2], &a[3]);
    if (n < fields) return false;
    if (fields == 2) *t = Timed{a[0], a[1]};
    else *t = Timed{a[0], a[2], a[1], a[3]};
    return true;
}

}  // namespace

void DiagTracesOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        Timed t{};
        if (!strcmp(a, "--crash-sounds") && ParseTimed(v, &t, 2)) g_o.crash.push_back(t);
        else if (!strcmp(a, "--bottom-outs") && ParseTimed(v, &t, 2)) g_o.bottom.push_back(t);
        else if (!strcmp(a, "--prompt") && ParseTimed(v, &t, 2)) g_o.prompt.push_back(t);
        else if (!strcmp(a, "--spots") && ParseTimed(v, &t, 2)) g_o.spots.push_back(t);
        else if (!strcmp(a, "--heap") && ParseTimed(v, &t, 4)) g_o.heap.push_back(t);
        else if (!strcmp(a, "--trigger-cars")) g_o.triggerCars = atoi(v);
        else if (!strcmp(a, "--nested-play")) g_o.nestedPlay = true;
        else if (!strcmp(a, "--scan-world")) g_o.scan = v;
    }
}

void DiagTracesPrepareHost()
{
    standin_diag_calls[kCrashSound] = reinterpret_cast<void*>(OnCrashSound);
    standin_diag_calls[kBottomOut] = reinterpret_cast<void*>(OnBottomOut);
    standin_diag_calls[kHandlerAdd] = reinterpret_cast<void*>(OnHandlerAdd);
    standin_diag_calls[kHandlerRemove] = reinterpret_cast<void*>(OnHandlerRemove);
    standin_diag_calls[kTriggerPath] = reinterpret_cast<void*>(OnTriggerPath);
    standin_diag_calls[kVerdict] = reinterpret_cast<void*>(OnVerdict);
    standin_diag_calls[kHeapPush] = reinterpret_cast<void*>(OnHeapPush);
    standin_diag_calls[kSpotTrigger] = reinterpret_cast<void*>(OnSpotTrigger);
    standin_diag_calls[kSpotPlay] = reinterpret_cast<void*>(OnSpotPlay);
    MakeSpots();
    BuildScanWorld();
    Record("prompt_returns add=%08X,%08X,%08X,%08X,%08X remove=%08X", Addr(host_PromptReturn0), Addr(host_PromptReturn1),
           Addr(host_PromptReturn2), Addr(host_PromptReturn3), Addr(host_PromptReturn4), Addr(host_PromptRemoveReturn0));
}

void DiagTracesBeforeFrame(int frame)
{
    g_frame = frame;
    for (const Timed& t : g_o.crash)
        if (t.frame == frame)
            for (int k = 0; k < t.count; ++k) CrashRound();
    for (const Timed& t : g_o.bottom)
        if (t.frame == frame) {
            MakeCrashObjects();
            for (int k = 0; k < t.count; ++k) reinterpret_cast<void(__cdecl*)(void*)>(static_cast<void*>(host_Vehicle_BottomOut))(g_car);
        }
    for (const Timed& t : g_o.prompt)
        if (t.frame == frame)
            for (int k = 0; k < t.count; ++k) PromptRound();
    for (const Timed& t : g_o.heap)
        if (t.frame == frame) Heap(t);
    for (const Timed& t : g_o.spots)
        if (t.frame == frame) Spots(t.count);
    if (g_o.triggerCars > 0) DrawTriggerCars();
}
