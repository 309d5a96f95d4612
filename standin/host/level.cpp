// The stand-in's level: at its start the host makes its heaps (allocators 3 to 11), builds the
// level's WorldScene, its RenderManager and its LoadingManager; scripted trigger volumes then
// send the RenderManager zone requests (event 77), whose files are queued in the LoadingManager
// and loaded one a frame through RedirectChunks, and whose dump lists are dumped at once. Zone
// files are the stand-in's own text format under the game folder, one item a line:
//   entity UID CHUNK X Y Z    a placed entity: 64-bit name UID and chunk id in hex, position
//   billboard UID             a billboard object
//   drawn UID                 an entity the WorldScene draws while the file is resident
//   prop ..., sign ...        a breakable prop, a rotating sign (props.cpp)
// Entities go through the host's entity-chunk loader, billboards through LoadObject.
// Options:
//   --level-at N          the level starts before frame N (default 0: no level)
//   --level-heap F        before frame F the host makes its zone heap (LEVEL_ZONE) again, as it
//                         does when the player leaves the level for another
//   --zone-load F:NAMES   before frame F a trigger asks for the zone files NAMES (comma
//                         separated, each as the host names it without ".p3d", e.g. art\l1z1)
//   --zone-dump F:NAMES   before frame F a trigger dumps those files (may share a frame with a
//                         load: one request carries both)
//   --zone-ask F:NAMES    before frame F a trigger asks for those files through the host's dedup:
//                         a file resident or queued already is not loaded again
//   --load-via KINDS      how the n-th queued file reaches RedirectChunks: zone (the loading
//                         manager, default), cascade, other or unknown (the stand-in's own
//                         code); comma separated, the last one repeats
//   --null-owner NAME     that file's load list has no container A
//   --dump-all F[:START]  before frame F (a warp) DumpAllDynaLoads dumps the current render
//                         layer's resident lists from START (default 0) on
//   --alt-level-site S    the host's bytes at one level site as a different build has them,
//                         doing the same: createheap, redirect, chunk, unlink, billboard, dumpcall,
//                         dumpall, dumpdyna, dumpbyte, predyna
//   --queue-burst N       before frame F (--queue-burst-at, default the frame after the level's
//                         start) N different files are asked for at once, each after the host's
//                         check that it is not queued already, and then the first of them again
//   --queue-cancel K      after the burst, the K-th file of it (from 0) is cancelled
//   --load-work-us N      each zone file costs N us of loader work: every frame the loader reads
//                         gYieldTime (0x646680) and works at most that long, holding the main
//                         thread's loading mutex, file after file, before it hands the mutex back;
//                         a file is loaded once its work is done. 0 (default): one file a frame
//                         at once, as the loader does without a budget
//   --yield-time N        gYieldTime holds N from the start (another mod's value) instead of
//                         the retail 10000
// The LoadingManager's queue is the host's code (image.S): requests go in, come out, are counted
// and cancelled only through it, and its manager lies above the image, as the host's heap puts it.
// A request names files as "art\l1z1.p3d" (the host's own triggers) or bare, "l1z1.p3d" (a
// file of the art folder); a request of this system's drops a file resident or already queued.
// The render layer keeps the resident lists (+0x114 count, +0x118 array, each list's UID the name
// hash of its file part) and its load state (+0x128, 2 while the loader has work).
// Record lines: "heap" (id, the size asked for and the size made, in hex), "worldscene", "level_start",
// "event" for each render event, "request" for each request's names (and those dropped as
// resident or queued), "zoneload" for each file loaded, "entity" for each entity (admitted or
// refused), "dump" (the name asked and the name the dump went on with), "dumpall", "unlink",
// "predyna" (each UID DoPreDynaLoad was given), "alt_site", "queue_burst" (asked, queued, refused by a full queue, refused as queued already,
// the host's count and full answer after it, cancelled), "queue_moved" (the first frame at which
// the queue code's first entry site reads as changed, the loads so far, the host's count then),
// "queue_end" (loads, entries skipped as cancelled or not a name the queue wrote, the count),
// "yield" with --load-work-us (every frame of the level: the quantum the loader read, the us it
// held the mutex, the us of the file under way still to do), "resident" (the files resident at
// the end), and "level_sites" before the video library loads
// (stage=start) and after the last frame (stage=end), with the bytes at each level site and at
// the WorldScene constructor's far-plane store.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_CreateHeap[];
extern "C" uint8_t host_WorldScene_ctor[];
extern "C" uint8_t host_RedirectChunks[];
extern "C" uint8_t host_LoadEntityChunk[];
extern "C" uint8_t host_LoadZoneFile[];
extern "C" uint8_t host_LoadCascade[];
extern "C" uint8_t host_LoadOther[];
extern "C" uint8_t host_RenderManager_HandleEvent[];
extern "C" uint8_t host_DumpZones[];
extern "C" uint8_t host_DumpNameThunk[];
extern "C" uint8_t host_UnlinkDynaLoad[];
extern "C" uint8_t host_LoadObject[];
extern "C" uint8_t host_DumpAllDynaLoads[];
extern "C" uint8_t host_DumpDynaLoad[];
extern "C" uint8_t host_SoundNucleusInitialize[], host_DynaLoadPool_Create[], host_DynaLoadPool_Take[],
    host_DynaLoadPool_CountUsed[], host_DynaLoadPool_Clear[];
extern "C" uint8_t host_LoadingManager_QueueRequest[], host_LoadingManager_TakeNext[], host_LoadingManager_CountQueued[],
    host_LoadingManager_IsFull[], host_LoadingManager_IsQueued[], host_LoadingManager_CancelRequest[];
extern "C" uint8_t standin_LoadUnknown[];
extern "C" uint8_t standin_LoadUnknownReturn[];
extern "C" uint32_t host_vt_ZoneRequest[];
extern "C" uint32_t host_vt_RenderListener[];
extern "C" uint32_t host_RenderManager;
extern "C" uint32_t host_LoadingManager;
extern "C" uint8_t host_RenderState;
extern "C" volatile uint32_t host_gYieldTime;
extern "C" char host_ZoneName[128];
extern "C" char host_CascadeName[256];
extern "C" uint32_t host_heap_table[];
extern "C" void* standin_level_calls[10];
extern "C" uint8_t host_DoPreDynaLoad[];
extern "C" uint8_t host_RenderManager_PreLoadFile[];

namespace {

// ---- the host's objects
struct RenderManager {
    uint8_t unused0[8];
    uint32_t listenerVtable;  // +8: the event listener sub-object, HandleEvent's `this`
    uint8_t unused1[0x200];
};

constexpr int kQueueCapacity = 200;
constexpr int kQueueEntrySize = 148;
struct LoadingManager {
    uint32_t vtable;
    char entries[kQueueCapacity][kQueueEntrySize];  // +4: reached only through the host's queue code
    int32_t head;                                  // +0x73A4
    int32_t tail;                                  // +0x73A8
    uint8_t loading;                               // +0x73AC
    uint8_t unused[3];
};
static_assert(offsetof(LoadingManager, head) == 0x73A4 && offsetof(LoadingManager, tail) == 0x73A8);
static_assert(offsetof(LoadingManager, loading) == 0x73AC);

// The request of event 77, DYNAMIC_ZONE.
struct ZoneRequest {
    uint32_t vtable;             // 0x606DD0
    uint32_t tag;                // 0x1000
    uint8_t unused0[0x2C];
    uint8_t flag;                // +0x34: 1
    uint8_t unused1[0x53];
    const uint32_t* offsets;     // +0x88: one offset a file into the names
    uint32_t count;              // +0x8C
    uint8_t unused2[4];
    const uint32_t* dumps;       // +0x94: a count, then that many name pointers
    uint8_t unused3[8];
    const uint32_t* listA0;      // +0xA0
    uint8_t unused4[8];
    const uint32_t* listAC;      // +0xAC
    uint8_t unused5[0xC];
    const char* names;           // +0xBC: NUL-terminated names
    uint8_t unused6[0x40];
};
static_assert(sizeof(ZoneRequest) == 256);
static_assert(offsetof(ZoneRequest, flag) == 0x34 && offsetof(ZoneRequest, offsets) == 0x88);
static_assert(offsetof(ZoneRequest, dumps) == 0x94 && offsetof(ZoneRequest, listA0) == 0xA0);
static_assert(offsetof(ZoneRequest, listAC) == 0xAC && offsetof(ZoneRequest, names) == 0xBC);

struct Container {
    uint8_t unused[0x0C];
    int32_t lists;  // +0x0C
};

struct LoadList {
    uint32_t uidLow, uidHigh;  // the file's name UID
    uint8_t unused[0x1C];
    Container* containerA;     // +0x24
};
static_assert(offsetof(LoadList, containerA) == 0x24);

struct Entity {
    uint32_t vtable;
    uint32_t unused0;
    uint32_t uidLow, uidHigh;  // +8
    uint8_t unused1[0x54 - 0x10];
    float position[3];         // +0x54
    uint32_t chunk;
};
static_assert(offsetof(Entity, position) == 0x54);

struct Zone {
    std::string name;  // as the host names it, "art\l1z1.p3d"
    LoadList list{};
    std::vector<Entity> entities;
    std::vector<Entity> billboards;
    std::vector<uint64_t> drawnUids;
    std::vector<std::string> drawnShapes;  // what follows each drawn uid on its line
    std::vector<void*> drawn;  // the WorldScene's objects of those entities
};

enum class Via { Zone, Cascade, Other, Unknown };

// The chunk id of the drawn entities.
constexpr uint32_t kDrawnChunk = 0x3F00001;

struct Trigger {
    int frame;
    bool dump;
    bool dedup;
    std::vector<std::string> names;
};

struct AltSite {
    const char* name;
    uintptr_t at;        // where the bytes differ
    size_t recorded;     // bytes of the site the record shows, from its start
    uintptr_t site;
};

struct DumpAll {
    int frame;
    uint32_t start;
};

struct Script {
    int levelAt = 0;
    int heapAgainAt = 0;
    std::vector<DumpAll> dumpAll;
    int queueBurst = 0, queueBurstAt = 0, queueCancel = -1;
    std::vector<Trigger> triggers;
    std::vector<Via> via;
    std::string nullOwner;
    std::string altSite;
    uint32_t loadWorkUs = 0;
};

Script g_script;
RenderManager g_renderManager;
LoadingManager* g_loading;
// What the host's queue code answered.
struct QueueSeen {
    int skipped = 0;
    bool moved = false;
} g_queue;
// The file the loader is working on with --load-work-us.
struct LoaderWork {
    bool underWay = false;
    uint32_t remainingUs = 0;
} g_work;

using QueueNameCall = uint32_t(__thiscall*)(LoadingManager*, const char*);
using QueueCall = uint32_t(__thiscall*)(LoadingManager*);

uint32_t QueueRequest(const char* name)
{
    return reinterpret_cast<QueueNameCall>(host_LoadingManager_QueueRequest)(g_loading, name);
}

uint32_t QueueAsk(const uint8_t* fn, const char* name)
{
    return reinterpret_cast<QueueNameCall>(const_cast<uint8_t*>(fn))(g_loading, name);
}

uint32_t QueueCount(const uint8_t* fn)
{
    return reinterpret_cast<QueueCall>(const_cast<uint8_t*>(fn))(g_loading);
}
Container g_containerA;
uint8_t g_worldScene[0x100];
std::vector<std::unique_ptr<Zone>> g_resident;
std::vector<uint32_t> g_layerLists;  // the current render layer's resident lists (+0x118)
int g_loads;
int g_requests;
int g_frame;
const std::vector<std::string>* g_dumpNames;  // the names of the dump under way, in its order
bool g_dedupTrigger;                          // the trigger under way goes through the host's dedup
size_t g_dumpIndex;
// what the zone being loaded saw
struct LoadSeen {
    bool found;
    size_t entities, loaded, billboards;
    unsigned state;
    double loadUs;
} g_seen;

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/') --n;
    return std::string(path, n);
}

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

std::string Hex(const uint8_t* at, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", at[i]);
        out += b;
    }
    return out;
}

std::vector<std::string> SplitNames(const char* text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

const char* FilePartOf(const char* name)
{
    const char* part = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') part = p + 1;
    return part;
}

// The current render layer: RenderManager + 0x1C + 4 x the index at + 0x40.
uint8_t* CurrentLayer()
{
    const auto* rm = reinterpret_cast<const uint8_t*>(&g_renderManager);
    uint32_t index = 0, layer = 0;
    memcpy(&index, rm + 0x40, 4);
    if (index > 8) return nullptr;
    memcpy(&layer, rm + 0x1C + 4 * index, 4);
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(layer));
}

bool QueueBusy();

// The layer's resident count (+0x114), its array of lists (+0x118) and its load state (+0x128,
// 2 while the loader has work), as the host keeps them.
void UpdateLayer()
{
    uint8_t* layer = CurrentLayer();
    if (!layer) return;
    g_layerLists.clear();
    for (auto& z : g_resident) g_layerLists.push_back(Addr(&z->list));
    const uint32_t count = static_cast<uint32_t>(g_layerLists.size()), array = Addr(g_layerLists.data());
    const uint32_t state = QueueBusy() ? 2 : 0;
    memcpy(layer + 0x114, &count, 4);
    memcpy(layer + 0x118, &array, 4);
    memcpy(layer + 0x128, &state, 4);
}

Via ParseVia(const std::string& text)
{
    if (text == "cascade") return Via::Cascade;
    if (text == "other") return Via::Other;
    if (text == "unknown") return Via::Unknown;
    return Via::Zone;
}

const char* ViaName(Via v)
{
    switch (v) {
    case Via::Cascade: return "cascade";
    case Via::Other: return "other";
    case Via::Unknown: return "unknown";
    case Via::Zone: break;
    }
    return "zone";
}

void WriteOwnCode(uintptr_t at, const uint8_t* bytes, size_t n)
{
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

// The level's sites, each with the bytes the record shows.
struct LevelSite {
    const char* name;
    const uint8_t* at;
    size_t length;
};
std::vector<LevelSite> LevelSites()
{
    std::vector<LevelSite> sites = {
        {"createheap", host_CreateHeap, 9},
        {"redirect", host_RedirectChunks, 6},
        {"chunk", host_LoadEntityChunk, 7},
        {"unlink", host_UnlinkDynaLoad + 0x0A, 7},
        {"billboard", host_LoadObject + 0x13, 6},
        {"dumpcall", host_DumpZones + 0x35, 5},
        {"dumpbyte", host_DumpZones + 0x14, 1},
        {"dumpall", host_DumpAllDynaLoads, 5},
        {"dumpdyna", host_DumpDynaLoad, 7},
        {"predyna", host_DoPreDynaLoad, 6},
        {"soundbudget", host_SoundNucleusInitialize + 0x14, 6},
        {"soundallocs", host_SoundNucleusInitialize + 0x1F, 8},
        {"poolcount1", host_DynaLoadPool_Create + 0x0B, 5},
        {"poolcount2", host_DynaLoadPool_Create + 0x28, 2},
        {"poolcount3", host_DynaLoadPool_Take + 0x05, 3},
        {"poolcount4", host_DynaLoadPool_CountUsed + 0x0F, 3},
        {"poolbound", host_DynaLoadPool_Clear + 0x28, 6},
    };
    // The action-button table's 19, by the instruction's address.
    static const uintptr_t kActionSites[] = {0x405ECC, 0x405F03, 0x405FE6, 0x40609D, 0x40617C, 0x4061E7, 0x40624E,
                                             0x406282, 0x4063C7, 0x4063F7, 0x4064BB, 0x4064E5, 0x406500, 0x405EF8,
                                             0x405EE6, 0x405EDF, 0x40639B, 0x404E53, 0x4060E6};
    static char names[19][16];
    const uint8_t* code = reinterpret_cast<const uint8_t*>(&host_code_begin);
    for (size_t i = 0; i < 19; ++i) {
        snprintf(names[i], sizeof names[i], "abm%06X", static_cast<unsigned>(kActionSites[i]));
        sites.push_back({names[i], code + (kActionSites[i] - 0x401000), 7});
    }
    return sites;
}

// ---- the host's calls into its own code, each checked: the caller sets every register, the
// flags (the direction flag among them) and its stack to known values, and the probe after the
// site (image.S) and the return show what the code in between kept.
}  // namespace

extern "C" {
// What a checked call goes in with, and what it saw after its return.
struct LevelCall {
    uint32_t fn;                                  // +0
    uint32_t eax, ecx, edx, ebx, esi, edi, ebp;   // +4: as the call goes in
    uint32_t args[3];                             // +32: pushed last to first
    uint32_t nargs;                               // +44
    uint32_t savedEsp, espAtCall;                 // +48
    uint16_t fpuBefore, fpuAfter;                 // +56
    uint32_t ebxAfter, esiAfter, ediAfter, ebpAfter, espAfter;  // +60
};
static_assert(offsetof(LevelCall, nargs) == 44 && offsetof(LevelCall, fpuBefore) == 56 && offsetof(LevelCall, espAfter) == 76);
// What the site left (image.S).
struct LevelProbe {
    uint32_t eax, ecx, edx, ebx, esi, edi, ebp;
    uint32_t flags;
    uint32_t esp;  // at the site
    uint16_t fpu, unused;
    uint32_t from;  // the probe's return address
    uint32_t count;
};
static_assert(sizeof(LevelProbe) == 48);
extern LevelProbe standin_level_probe_seen;
LevelCall g_levelCall;
void __cdecl CallLevelChecked();
}

__asm__(".intel_syntax noprefix\n"
        ".text\n"
        ".globl _CallLevelChecked\n"
        "_CallLevelChecked:\n"
        "push ebp\n push ebx\n push esi\n push edi\n"
        "mov dword ptr [_g_levelCall+48], esp\n"
        "fnstsw word ptr [_g_levelCall+56]\n"
        "mov ecx, dword ptr [_g_levelCall+44]\n"
        "1:\n"
        "test ecx, ecx\n"
        "jz 2f\n"
        "push dword ptr [_g_levelCall+28+ecx*4]\n"
        "dec ecx\n"
        "jmp 1b\n"
        "2:\n"
        "mov dword ptr [_g_levelCall+52], esp\n"
        "push 0xCD7\n"
        "popfd\n"
        "mov eax, dword ptr [_g_levelCall+4]\n mov ecx, dword ptr [_g_levelCall+8]\n"
        "mov edx, dword ptr [_g_levelCall+12]\n mov ebx, dword ptr [_g_levelCall+16]\n"
        "mov esi, dword ptr [_g_levelCall+20]\n mov edi, dword ptr [_g_levelCall+24]\n"
        "mov ebp, dword ptr [_g_levelCall+28]\n"
        "call dword ptr [_g_levelCall+0]\n"
        "cld\n"
        "mov dword ptr [_g_levelCall+60], ebx\n mov dword ptr [_g_levelCall+64], esi\n"
        "mov dword ptr [_g_levelCall+68], edi\n mov dword ptr [_g_levelCall+72], ebp\n"
        "mov dword ptr [_g_levelCall+76], esp\n"
        "fnstsw word ptr [_g_levelCall+58]\n"
        "mov esp, dword ptr [_g_levelCall+48]\n"
        "pop edi\n pop esi\n pop ebx\n pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");

namespace {

// The flags a checked call goes in with (CF PF AF ZF SF DF OF), and those compared.
constexpr uint32_t kLevelFlagsIn = 0xCD7;
constexpr uint32_t kLevelFlagsCompared = 0xCD5;
constexpr uint32_t kDirectionFlag = 0x400;

// Known values for the registers a host function is not given anything in.
constexpr uint32_t kPattern[7] = {0xA1A1A1A1, 0xC1C1C1C1, 0xD1D1D1D1, 0xB1B1B1B1, 0x51515151, 0xD0D0D0D0, 0xBEBEBEBE};
enum Reg { kEax, kEcx, kEdx, kEbx, kEsi, kEdi, kEbp };

// One checked call of `fn`: the registers it goes in with (the pattern where it takes nothing),
// its stack arguments (popped by the function when `pops`), what the probe after the site
// should see in the registers, the flags the site keeps (all of them unless its own
// instructions define some) and how far the host's code has moved the stack by then. EBX may
// be a value the host's code learns only by the call (`ebxFrom`, read after it).
struct CheckedCall {
    const char* site;
    void* fn;
    uint32_t regs[7];
    uint32_t args[3];
    uint32_t nargs;
    bool pops;
    uint32_t expect[7];
    bool expectSet[7];
    uint32_t flagsKept;
    uint32_t pushed;
    const uint32_t* ebxFrom;
};

CheckedCall NewCall(const char* site, void* fn, uint32_t pushed)
{
    CheckedCall c{};
    c.site = site;
    c.fn = fn;
    memcpy(c.regs, kPattern, sizeof c.regs);
    c.flagsKept = kLevelFlagsCompared;
    c.pushed = pushed;
    return c;
}

void Expect(CheckedCall& c, Reg r, uint32_t value)
{
    c.expect[r] = value;
    c.expectSet[r] = true;
}

// How many values the code up to the probe left on the x87 stack (its top moves down as values
// are pushed), -1 when it took one off.
int X87Moved(uint16_t before, uint16_t after)
{
    const int b = (before >> 11) & 7, a = (after >> 11) & 7;
    return ((b - a) & 7) == 7 ? -1 : (b - a) & 7;
}

// Runs the call and records what the site and the return left. `path` names the way through
// the function, when it has more than one.
void RunChecked(CheckedCall& c, const char* path = "-")
{
    g_levelCall = LevelCall{};
    g_levelCall.fn = Addr(c.fn);
    memcpy(&g_levelCall.eax, c.regs, sizeof c.regs);
    memcpy(g_levelCall.args, c.args, sizeof c.args);
    g_levelCall.nargs = c.nargs;
    const uint32_t taken = standin_level_probe_seen.count;
    CallLevelChecked();
    if (c.ebxFrom) Expect(c, kEbx, *c.ebxFrom);
    uint32_t want[7];
    for (int i = 0; i < 7; ++i) want[i] = c.expectSet[i] ? c.expect[i] : c.regs[i];
    const LevelCall& r = g_levelCall;
    const LevelProbe& p = standin_level_probe_seen;
    const bool probed = p.count == taken + 1;
    const uint32_t seen[7] = {p.eax, p.ecx, p.edx, p.ebx, p.esi, p.edi, p.ebp};
    const bool regs = probed && memcmp(seen, want, sizeof seen) == 0 &&
                      r.ebxAfter == (c.ebxFrom ? want[kEbx] : c.regs[kEbx]) && r.esiAfter == c.regs[kEsi] &&
                      r.ediAfter == c.regs[kEdi] && r.ebpAfter == c.regs[kEbp];
    const bool flags = probed && (p.flags & c.flagsKept) == (kLevelFlagsIn & c.flagsKept);
    const bool stack =
        probed && p.esp == r.espAtCall - 4 - c.pushed && r.espAfter == r.espAtCall + (c.pops ? 4 * c.nargs : 0);
    Record("levelcall site=%s path=%s probed=%d regs=%d flags=%d stack=%d x87=%d x87_after=%d", c.site, path,
           probed ? 1 : 0, regs ? 1 : 0, flags ? 1 : 0, stack ? 1 : 0, probed ? X87Moved(r.fpuBefore, p.fpu) : 9,
           X87Moved(r.fpuBefore, r.fpuAfter));
}

// CreateHeap: the allocator in EDI, the size in EBX, which the probe sees as the size the heap
// is made with (the heap table's record of it). The stolen imul defines the carry and overflow
// flags and leaves the sign, zero, adjust and parity flags undefined: only the direction flag
// goes through it.
void CallCreateHeap(uint32_t allocator, uint32_t size)
{
    CheckedCall c = NewCall("createheap", host_CreateHeap, 4);
    c.regs[kEdi] = allocator;
    c.regs[kEbx] = size;
    Expect(c, kEax, allocator * 0x108);
    c.flagsKept = kDirectionFlag;
    c.ebxFrom = host_heap_table + allocator * 0x108 / 4;
    RunChecked(c);
}

void CallWorldSceneCtor(void* scene)
{
    void* fn = host_WorldScene_ctor;
    __asm__ volatile("call *%[fn]" : "+c"(scene) : [fn] "S"(fn) : "eax", "edx", "memory", "cc");
}

// LoadObject: the object in EDI; AL the render manager's state byte after the site.
void CallLoadObject(void* object)
{
    CheckedCall c = NewCall("billboard", host_LoadObject, 12);
    c.regs[kEdi] = Addr(object);
    Expect(c, kEax, (kPattern[kEax] & 0xFFFFFF00u) | host_RenderState);
    RunChecked(c);
}

// The unlink: the load list in EDX; after the two reads ESI holds container A and EAX its list
// count, or, for a list without one that the guard sends the host's own way, ESI 0 and EAX as
// it was.
void CallUnlink(LoadList* list, uint32_t container, int32_t lists)
{
    CheckedCall c = NewCall("unlink", host_UnlinkDynaLoad, 16);
    c.regs[kEdx] = Addr(list);
    Expect(c, kEsi, container);
    if (container) Expect(c, kEax, static_cast<uint32_t>(lists));
    RunChecked(c, container ? "in_a" : "not_in_a");
}

// The entity-chunk loader, stdcall (entity, zone, chunk id): EDI the zone after the site.
void CallLoadEntityChunk(void* entity, void* zone, uint32_t chunk)
{
    CheckedCall c = NewCall("chunk", host_LoadEntityChunk, 12);
    c.args[0] = Addr(entity), c.args[1] = Addr(zone), c.args[2] = chunk;
    c.nargs = 3;
    c.pops = true;
    Expect(c, kEdi, Addr(zone));
    RunChecked(c);
}

// DumpAllDynaLoads: the container in ECX, the start index its one stack argument (popped). Its
// opening pushes three values before the host's code goes on.
uint32_t g_dumpAllStart;
bool g_dumpAllSeen;
void CallDumpAll(uint8_t* container, uint32_t start)
{
    CheckedCall c = NewCall("dumpall", host_DumpAllDynaLoads, 12);
    c.regs[kEcx] = Addr(container);
    c.args[0] = start;
    c.nargs = 1;
    c.pops = true;
    Expect(c, kEcx, Addr(container));
    RunChecked(c);
}

// DumpDynaLoad, stdcall (the list): its opening pushes two values.
uint32_t g_dynaSeen;
void CallDumpDyna(LoadList* list)
{
    CheckedCall c = NewCall("dumpdyna", host_DumpDynaLoad, 8);
    c.args[0] = Addr(list);
    c.nargs = 1;
    c.pops = true;
    RunChecked(c);
}

void RecordSites(const char* stage)
{
    std::string line = std::string("level_sites stage=") + stage;
    for (const LevelSite& site : LevelSites()) line += std::string(" ") + site.name + "=" + Hex(site.at, site.length);
    line += " ctor_site=" + Hex(host_WorldScene_ctor + 0x10, 7);
    Record("%s", line.c_str());
}

using EventHandler = void(__thiscall*)(void* listener, uint32_t event, void* data);
using DumpZones = void(__stdcall*)(const uint32_t* list);

// ---- the zone files
bool ParseZoneFile(const std::string& path, Zone& zone)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        Entity e{};
        unsigned long long uid = 0;
        unsigned chunk = 0;
        if (sscanf(line, "entity %llx %x %f %f %f", &uid, &chunk, &e.position[0], &e.position[1], &e.position[2]) == 5) {
            e.uidLow = static_cast<uint32_t>(uid), e.uidHigh = static_cast<uint32_t>(uid >> 32), e.chunk = chunk;
            zone.entities.push_back(e);
        } else if (int at = 0; sscanf(line, "drawn %llx%n", &uid, &at) == 1) {
            zone.drawnUids.push_back(uid);
            zone.drawnShapes.push_back(line + at);
        } else if (sscanf(line, "billboard %llx", &uid) == 1) {
            e.uidLow = static_cast<uint32_t>(uid), e.uidHigh = static_cast<uint32_t>(uid >> 32);
            zone.billboards.push_back(e);
        }
    }
    fclose(f);
    return true;
}

// By the file part: "art\l1z4.p3d" and "l1z4.p3d" are one file.
Zone* Resident(const char* name)
{
    for (auto& z : g_resident)
        if (!lstrcmpiA(FilePartOf(z->name.c_str()), FilePartOf(name))) return z.get();
    return nullptr;
}

// The host's own answers: whether the name waits in its queue, whether it has work.
bool Queued(const char* name)
{
    return g_loading && QueueAsk(host_LoadingManager_IsQueued, name) != 0;
}

bool QueueBusy()
{
    return g_loading && (g_loading->loading || QueueCount(host_LoadingManager_CountQueued) != 0);
}

// RedirectChunks: the file's contents go through the host's loaders.
void __cdecl OnZoneContents(const char* name)
{
    auto zone = std::make_unique<Zone>();
    zone->name = name;
    // the name's UID, as any 64-bit tag: only its identity matters here
    // the host's NameHash64 of the file part as it was asked for ("l1z4.p3d")
    uint64_t h = 0;
    for (const char* p = FilePartOf(name); *p; ++p) h = h * 65599 ^ static_cast<uint8_t>(*p);
    zone->list.uidLow = static_cast<uint32_t>(h), zone->list.uidHigh = static_cast<uint32_t>(h >> 32);
    std::string base = FilePartOf(name);
    if (base.size() > 4 && !lstrcmpiA(base.c_str() + base.size() - 4, ".p3d")) base.resize(base.size() - 4);
    zone->list.containerA = !lstrcmpiA(base.c_str(), FilePartOf(g_script.nullOwner.c_str())) ? nullptr : &g_containerA;
    // A bare name, as this system asks for files, is a file of the art folder.
    const bool bare = FilePartOf(name) == name;
    const std::string path = OwnFolder() + (bare ? "art\\" : "") + name;
    g_seen.found = ParseZoneFile(path, *zone);
    g_seen.entities = zone->entities.size();

    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    for (Entity& e : zone->entities) {
        const size_t before = g_seen.loaded;
        CallLoadEntityChunk(&e, &zone->list, e.chunk);
        Record("entity zone=%s uid=%08X%08X chunk=%X admitted=%d", FilePartOf(name), e.uidHigh, e.uidLow, e.chunk,
               g_seen.loaded > before ? 1 : 0);
    }
    QueryPerformanceCounter(&b);
    g_seen.loadUs = static_cast<double>(b.QuadPart - a.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
    for (Entity& bb : zone->billboards) CallLoadObject(&bb);
    // The breakable props and the rotating signs of the file.
    PropsZoneFile(path, FilePartOf(name));
    // The prop census's objects that this file admits.
    PropCensusZoneFile(FilePartOf(name));
    // The drawn entities: admitted through the same loader, then in the scene while resident.
    for (size_t d = 0; d < zone->drawnUids.size(); ++d) {
        const uint64_t uid = zone->drawnUids[d];
        void* object = EntCostZoneObject(uid, kDrawnChunk, FilePartOf(name), zone->drawnShapes[d].c_str());
        if (!object) continue;
        CallLoadEntityChunk(object, &zone->list, kDrawnChunk);
        Record("entity zone=%s uid=%016llX chunk=%X drawn=1", FilePartOf(name), static_cast<unsigned long long>(uid),
               kDrawnChunk);
        zone->drawn.push_back(object);
        EntCostShowZoneObject(object, true);
    }

    if (Zone* old = Resident(name)) {
        for (void* o : old->drawn) EntCostShowZoneObject(o, false);
        for (auto& z : g_resident)
            if (z.get() == old) z = std::move(zone);
    } else {
        if (zone->list.containerA) zone->list.containerA->lists += 1;
        PoolsZoneResident(&zone->list);
        g_resident.push_back(std::move(zone));
    }
    UpdateLayer();
}

void __cdecl OnEntityLoaded(Entity* entity, LoadList* zone, uint32_t chunk)
{
    if (entity && zone && chunk == entity->chunk) g_seen.loaded += 1;
}

void __cdecl OnObjectLoaded(Entity*, uint32_t state)
{
    g_seen.billboards += 1;
    g_seen.state = state;
}

// The host's NameHash64 of a file's name part.
uint64_t FileUid(const char* name)
{
    uint64_t h = 0;
    for (const char* p = FilePartOf(name); *p; ++p) h = h * 65599 ^ static_cast<uint8_t>(*p);
    return h;
}

void __cdecl OnPreDynaLoad(const uint32_t* uid)
{
    Record("predyna uid=%08X%08X", uid[1], uid[0]);
}

// The RenderManager's note of the request it handles (+0x58, kept after it returns) and whether
// it is handling one (+0x5C).
void NoteHandling(const void* request, uint8_t handling)
{
    auto* rm = reinterpret_cast<uint8_t*>(&g_renderManager);
    const uint32_t at = Addr(request);
    memcpy(rm + 0x58, &at, 4);
    rm[0x5C] = handling;
}

void HandleRenderEvent(void* listener, uint32_t event, const ZoneRequest* request);

void __cdecl OnRenderEvent(void* listener, uint32_t event, const ZoneRequest* request)
{
    NoteHandling(request, 1);
    HandleRenderEvent(listener, event, request);
    reinterpret_cast<uint8_t*>(&g_renderManager)[0x5C] = 0;
}

const uint32_t* g_dumpList;  // the list of the dump under way

// A zone locator's dump list, as the host reads it from a gate's locator and from this system's
// requests: offsets into the names (+0x94), their count at +0x98; made into the name list the
// host's dump code walks (a count, then the names).
constexpr uint32_t kZoneLocatorVtable = 0x606DDC;
struct LocatorDumps {
    std::vector<std::string> names;
    std::vector<uint32_t> list;
};

bool g_gateFiring;  // a gate's locator is the request under way

bool ReadsLocatorLayout(const ZoneRequest* request)
{
    return request->vtable == kZoneLocatorVtable || !g_dumpNames;
}

void ReadLocatorDumps(const ZoneRequest* request, LocatorDumps& out)
{
    const auto* raw = reinterpret_cast<const uint8_t*>(request);
    uint32_t count = 0, offsets = 0;
    memcpy(&offsets, raw + 0x94, 4);
    memcpy(&count, raw + 0x98, 4);
    if (count > 64 || !offsets || !request->names) count = 0;
    for (uint32_t i = 0; i < count; ++i)
        out.names.push_back(request->names + reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(offsets))[i]);
    out.list.push_back(static_cast<uint32_t>(out.names.size()));
    for (const std::string& n : out.names) out.list.push_back(Addr(n.c_str()));
}

void HandleRenderEvent(void* listener, uint32_t event, const ZoneRequest* request)
{
    const bool own = !g_dumpNames && !g_gateFiring;
    const uint32_t* outerList = g_dumpList;
    const std::vector<std::string>* outerNames = g_dumpNames;
    LocatorDumps locatorDumps;
    const bool locatorLayout = request && ReadsLocatorLayout(request);
    if (locatorLayout) {
        ReadLocatorDumps(request, locatorDumps);
        g_dumpList = locatorDumps.list.data();
        g_dumpNames = &locatorDumps.names;
        g_dumpIndex = 0;
        GatesSawRequest(request, g_frame);
    }
    const uint32_t* dumpList = locatorLayout ? locatorDumps.list.data() : request ? request->dumps : nullptr;
    const uint32_t dumps = dumpList ? dumpList[0] : 0;
    Record("event id=%u listener_ok=%d vt=%08X tag=%08X flag=%u files=%u dumps=%u", event,
           listener == &g_renderManager.listenerVtable ? 1 : 0, request ? request->vtable : 0, request ? request->tag : 0,
           request ? request->flag : 0, request ? request->count : 0, dumps);
    if (event != 77 || !request) return;
    if (dumps) reinterpret_cast<DumpZones>(host_DumpZones)(dumpList);
    std::string asked, dropped;
    g_requests += 1;
    for (uint32_t i = 0; i < request->count; ++i) {
        const char* name = request->names + request->offsets[i];
        asked += (asked.empty() ? "" : ",") + std::string(name);
        // Every file named goes through DoPreDynaLoad first, queued or not.
        const uint64_t uid = FileUid(name);
        const uint32_t halves[2] = {static_cast<uint32_t>(uid), static_cast<uint32_t>(uid >> 32)};
        reinterpret_cast<void(__stdcall*)(const uint32_t*)>(host_RenderManager_PreLoadFile)(halves);
        // The host's dedup: a file resident or already queued is not asked for again. (The
        // scripted triggers stand for the host's own schedule and are queued as they come.)
        if ((own || g_dedupTrigger) && (Resident(name) || Queued(name))) {
            dropped += (dropped.empty() ? "" : ",") + std::string(name);
            continue;
        }
        if (!QueueRequest(name)) break;  // full: the rest are lost
    }
    if (request->count)
        Record("request n=%d frame=%d own=%d names=%s dropped=%s", g_requests, g_frame, own ? 1 : 0,
               asked.c_str(), dropped.empty() ? "-" : dropped.c_str());
    UpdateLayer();
    g_dumpList = outerList;
    g_dumpNames = outerNames;
}


// One list through DumpDynaLoad to the unlink, then out of the resident set.
void DumpOne(Zone* zone)
{
    g_dynaSeen = 0;
    CallDumpDyna(&zone->list);
    if (g_dynaSeen != Addr(&zone->list)) return;
    CallUnlink(&zone->list, Addr(zone->list.containerA), zone->list.containerA ? zone->list.containerA->lists : 0);
    for (void* o : zone->drawn) EntCostShowZoneObject(o, false);
    for (auto it = g_resident.begin(); it != g_resident.end(); ++it)
        if (it->get() == zone) {
            PoolsZoneDumped(&zone->list);
            g_resident.erase(it);
            break;
        }
    UpdateLayer();
}

void __cdecl OnDumpByName(const char* name, const uint32_t* list)
{
    Zone* zone = name ? Resident(name) : nullptr;
    const char* asked = g_dumpNames && g_dumpIndex < g_dumpNames->size() ? (*g_dumpNames)[g_dumpIndex].c_str() : "?";
    g_dumpIndex += 1;
    Record("dump asked=%s name=%s found=%d list_ok=%d", asked, name ? name : "(null)", zone ? 1 : 0,
           list == g_dumpList ? 1 : 0);
    if (zone) DumpOne(zone);
}

void __cdecl OnDumpAllSeen(uint8_t* container, uint32_t start)
{
    g_dumpAllSeen = container == CurrentLayer();
    g_dumpAllStart = start;
}

void __cdecl OnDumpDynaSeen(uint32_t list)
{
    g_dynaSeen = list;
}

// A warp or a mission restart: the host dumps its resident lists from `start` on.
void DumpAllLists(int frame, uint32_t start)
{
    uint8_t* layer = CurrentLayer();
    if (!layer) return;
    UpdateLayer();
    const size_t resident = g_layerLists.size();
    g_dumpAllSeen = false;
    CallDumpAll(layer, start);
    // The lists in the order the layer's array holds them now, from the start the host went on with.
    std::vector<uint32_t> lists(g_layerLists);
    std::string kept, dumped;
    for (size_t i = 0; i < lists.size(); ++i) {
        Zone* zone = nullptr;
        for (auto& z : g_resident)
            if (Addr(&z->list) == lists[i]) zone = z.get();
        if (!zone) continue;
        std::string& to = i < g_dumpAllStart ? kept : dumped;
        to += (to.empty() ? "" : ",") + std::string(FilePartOf(zone->name.c_str()));
    }
    for (size_t i = g_dumpAllStart; i < lists.size(); ++i)
        for (auto& z : g_resident)
            if (Addr(&z->list) == lists[i]) {
                DumpOne(z.get());
                break;
            }
    Record("dumpall frame=%d asked=%u start=%u seen=%d resident=%u kept=%s dumped=%s", frame, start, g_dumpAllStart,
           g_dumpAllSeen ? 1 : 0, static_cast<unsigned>(resident), kept.empty() ? "-" : kept.c_str(),
           dumped.empty() ? "-" : dumped.c_str());
}

void __cdecl OnUnlinked(LoadList* list, int inA)
{
    Record("unlink list=%08X in_a=%d lists_in_a=%d", Addr(list), inA, g_containerA.lists);
}

// ---- the level's course
void StartLevel(int frame)
{
    static const uint32_t kSizes[] = {0x00800000, 0x01400000, 0x00200000, 0x00A00000, 0x01200000,
                                      0x00400000, 0x00300000, 0x00600000, 0x00800000};
    for (uint32_t id = 3; id <= 11; ++id) {
        const uint32_t asked = kSizes[id - 3];
        CallCreateHeap(id, asked);
        Record("heap id=%u asked=%08X size=%08X", id, asked, host_heap_table[id * 0x108 / 4]);
    }
    CallWorldSceneCtor(g_worldScene);
    float drawDist;
    memcpy(&drawDist, g_worldScene + 0x6C, 4);
    Record("worldscene draw_dist=%.1f", drawDist);
    g_renderManager.listenerVtable = Addr(host_vt_RenderListener);
    host_RenderManager = Addr(&g_renderManager);
    ViewLevelStarted(&g_renderManager, g_worldScene);
    g_loading = static_cast<LoadingManager*>(
        VirtualAlloc(nullptr, sizeof(LoadingManager), MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    host_LoadingManager = Addr(g_loading);
    PoolsLevelStarted();
    Record("level_start frame=%d render_manager=%08X loading_manager=%08X", frame, host_RenderManager, host_LoadingManager);
}

// One trigger volume's request: every file it loads and every file it dumps, as the host's
// triggers fill it.
struct BuiltRequest {
    ZoneRequest request{};
    std::string names;
    std::vector<uint32_t> offsets;
    std::vector<std::string> dumpNames;
    std::vector<uint32_t> dumps;
    uint32_t empty = 0;
};

void SendRequest(std::unique_ptr<BuiltRequest> built);

void FireTriggers(int frame)
{
    auto built = std::make_unique<BuiltRequest>();
    g_dedupTrigger = false;
    for (const Trigger& t : g_script.triggers) {
        if (t.frame != frame) continue;
        if (t.dedup) g_dedupTrigger = true;
        for (const std::string& n : t.names) {
            if (t.dump) {
                built->dumpNames.push_back(n + ".p3d");
            } else {
                built->offsets.push_back(static_cast<uint32_t>(built->names.size()));
                built->names += n + ".p3d";
                built->names += '\0';
            }
        }
    }
    if (built->offsets.empty() && built->dumpNames.empty()) return;
    SendRequest(std::move(built));
    g_dedupTrigger = false;
}

// The trigger's request through the RenderManager's event, as the host's triggers send it.
void SendRequest(std::unique_ptr<BuiltRequest> built)
{
    built->dumps.push_back(static_cast<uint32_t>(built->dumpNames.size()));
    for (const std::string& n : built->dumpNames) built->dumps.push_back(Addr(n.c_str()));
    ZoneRequest& r = built->request;
    r.vtable = Addr(host_vt_ZoneRequest);
    r.tag = 0x1000;
    r.flag = 1;
    r.offsets = built->offsets.data();
    r.count = static_cast<uint32_t>(built->offsets.size());
    r.dumps = built->dumps.data();
    r.listA0 = r.listAC = &built->empty;
    r.names = built->names.c_str();
    g_dumpList = built->dumps.data();
    g_dumpNames = &built->dumpNames;
    g_dumpIndex = 0;
    reinterpret_cast<EventHandler>(host_RenderManager_HandleEvent)(&g_renderManager.listenerVtable, 77, &r);
    g_dumpList = nullptr;
    g_dumpNames = nullptr;
}

}  // namespace

// A level's own request for one zone file (its first, as its load asks for it), through the
// RenderManager's event as the triggers send theirs; false before the level has started.
bool LevelAskZone(const std::string& name)
{
    if (!g_loading) return false;
    auto built = std::make_unique<BuiltRequest>();
    built->offsets.push_back(0);
    built->names = name + ".p3d";
    built->names += '\0';
    SendRequest(std::move(built));
    return true;
}

namespace {

// A burst of requests at once, each after the host's check that it is not queued already, and
// then the first again, which that check refuses.
void QueueBurst(int frame)
{
    char name[32];
    int queued = 0, full = 0, duplicate = 0;
    for (int i = 0; i <= g_script.queueBurst; ++i) {
        snprintf(name, sizeof name, "art\\qb%03d.p3d", i < g_script.queueBurst ? i : 0);
        if (QueueAsk(host_LoadingManager_IsQueued, name)) {
            duplicate += 1;
        } else {
            (QueueRequest(name) ? queued : full) += 1;
        }
    }
    int cancelled = 0;
    if (g_script.queueCancel >= 0) {
        snprintf(name, sizeof name, "art\\qb%03d.p3d", g_script.queueCancel);
        cancelled = static_cast<int>(QueueAsk(host_LoadingManager_CancelRequest, name));
    }
    Record("queue_burst frame=%d asked=%d queued=%d full=%d duplicate=%d count=%u is_full=%u cancelled=%d", frame,
           g_script.queueBurst, queued, full, duplicate, QueueCount(host_LoadingManager_CountQueued),
           QueueCount(host_LoadingManager_IsFull), cancelled);
}

void WatchQueueCode(int frame)
{
    if (g_queue.moved || *reinterpret_cast<const uint8_t*>(host_LoadingManager_QueueRequest + 0x1F) != 0xE9) return;
    g_queue.moved = true;
    Record("queue_moved frame=%d loads=%d count=%u", frame, g_loads, QueueCount(host_LoadingManager_CountQueued));
}

// Takes the next file off the host's queue (into host_ZoneName); false when none waits.
bool TakeQueued()
{
    uint32_t taken;
    while ((taken = QueueCount(host_LoadingManager_TakeNext)) == 2) g_queue.skipped += 1;
    if (taken == 0) return false;
    g_loading->loading = 1;
    return true;
}

// Loads the file taken through its path, and records it.
void LoadTaken()
{
    LoadingManager& m = *g_loading;
    // A burst's file goes again as the game's streaming would let it go: dumped once loaded.
    const bool burst = !strncmp(host_ZoneName, "art\\qb", 6);
    // The name as taken (a long one runs on past the first 128 bytes).
    const std::string takenName(host_ZoneName);
    const Via via = g_script.via.empty() ? Via::Zone
                                        : g_script.via[std::min<size_t>(static_cast<size_t>(g_loads), g_script.via.size() - 1)];
    g_loads += 1;
    g_seen = LoadSeen{};
    host_RenderState = static_cast<uint8_t>(0x40 + g_loads);
    uintptr_t ret = 0;
    switch (via) {
    case Via::Zone: reinterpret_cast<void (*)()>(host_LoadZoneFile)(); ret = 0x4A9D14; break;
    case Via::Cascade:
        // A cascade carries its own name; the queue's copy stays where the entry left it.
        snprintf(host_CascadeName, sizeof host_CascadeName, "%s", takenName.c_str());
        reinterpret_cast<void (*)()>(host_LoadCascade)();
        ret = 0x4A9400;
        break;
    case Via::Other: reinterpret_cast<void (*)()>(host_LoadOther)(); ret = 0x4A8AE8; break;
    case Via::Unknown: reinterpret_cast<void (*)()>(standin_LoadUnknown)(); ret = Addr(standin_LoadUnknownReturn); break;
    }
    m.loading = 0;
    UpdateLayer();
    Record("zoneload n=%d name=%s via=%s ret=%08X found=%d entities=%u loaded=%u billboards=%u state=%u load_us=%.1f",
           g_loads, takenName.c_str(), ViaName(via), static_cast<unsigned>(ret), g_seen.found ? 1 : 0,
           static_cast<unsigned>(g_seen.entities), static_cast<unsigned>(g_seen.loaded),
           static_cast<unsigned>(g_seen.billboards), g_seen.state, g_seen.loadUs);
    if (!burst) return;
    auto dump = std::make_unique<BuiltRequest>();
    dump->dumpNames.push_back(host_ZoneName);
    SendRequest(std::move(dump));
}

void LoadOneQueued()
{
    if (TakeQueued()) LoadTaken();
}

// The loader with a budget: it holds the mutex for at most the quantum it reads, working file
// after file, and hands it back; a file whose work is not done goes on in the next frame.
void WorkQueued(int frame)
{
    const uint32_t quantum = host_gYieldTime;
    uint32_t held = 0;
    while (held < quantum) {
        if (!g_work.underWay) {
            if (!TakeQueued()) break;
            g_work = LoaderWork{true, g_script.loadWorkUs};
        }
        const uint32_t slice = std::min(quantum - held, g_work.remainingUs);
        held += slice;
        g_work.remainingUs -= slice;
        if (g_work.remainingUs) break;
        g_work.underWay = false;
        LoadTaken();
    }
    Record("yield frame=%d read=%u held=%u left=%u", frame, static_cast<unsigned>(quantum), static_cast<unsigned>(held),
           static_cast<unsigned>(g_work.remainingUs));
}

// A different build's bytes at one site, doing the same: the same instructions in another
// encoding, or the same call through a thunk.
void ApplyAltSite()
{
    const std::string& s = g_script.altSite;
    std::vector<uint8_t> bytes;
    uintptr_t at = 0;
    if (s == "createheap") {
        at = Addr(host_CreateHeap) + 1, bytes = {0x89, 0xF8};  // mov eax, edi
    } else if (s == "redirect") {
        at = Addr(host_RedirectChunks) + 4, bytes = {0x89, 0xC7};  // mov edi, eax
    } else if (s == "chunk") {
        at = Addr(host_LoadEntityChunk) + 5, bytes = {0x64};  // the same [esp+0x14], scale bits that no index uses
    } else if (s == "unlink") {
        at = Addr(host_UnlinkDynaLoad) + 0x0A, bytes = {0x3E, 0x8B, 0x72, 0x24, 0x8B, 0x46, 0x0C};  // ds: prefix, over the nop
    } else if (s == "billboard") {
        // mov al, [abs32] in its long form, over the nop
        const uint32_t state = Addr(&host_RenderState);
        bytes = {0x8A, 0x05, static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state >> 16),
                 static_cast<uint8_t>(state >> 24)};
        at = Addr(host_LoadObject) + 0x13;
    } else if (s == "dumpall") {
        at = Addr(host_DumpAllDynaLoads), bytes = {0xFF, 0xF6, 0x6A, 0x00, 0x6A, 0x7E};  // push esi in its long form
    } else if (s == "dumpdyna") {
        at = Addr(host_DumpDynaLoad), bytes = {0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00};  // push -1 long
    } else if (s == "predyna") {
        at = Addr(host_DoPreDynaLoad) + 1, bytes = {0x89, 0xE5};  // mov ebp, esp in its other encoding
    } else if (s == "dumpbyte") {
        // jle in its long form, to the same place
        const uintptr_t jle = Addr(host_DumpZones) + 0x14;
        const uint8_t rel8 = host_DumpZones[0x15];
        const uint32_t rel = static_cast<uint32_t>(rel8) - 4;
        at = jle, bytes = {0x0F, 0x8E, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                           static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)};
    } else if (s == "dumpcall") {
        const uintptr_t call = Addr(host_DumpZones) + 0x35;
        const uint32_t rel = Addr(host_DumpNameThunk) - (call + 5);
        at = call + 1, bytes = {static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel >> 16),
                                static_cast<uint8_t>(rel >> 24)};
    }
    if (!at) return;
    WriteOwnCode(at, bytes.data(), bytes.size());
    Record("alt_site name=%s", s.c_str());
}

}  // namespace

void LevelOptions(int argc, char** argv)
{
    Script& s = g_script;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--level-at")) {
            s.levelAt = atoi(next), ++i;
        } else if (!strcmp(a, "--level-heap")) {
            s.heapAgainAt = atoi(next), ++i;
        } else if (!strcmp(a, "--zone-load") || !strcmp(a, "--zone-dump") || !strcmp(a, "--zone-ask")) {
            char* end = nullptr;
            Trigger t{static_cast<int>(strtol(next, &end, 10)), a[7] == 'd', a[7] == 'a', {}};
            if (*end == ':') t.names = SplitNames(end + 1);
            s.triggers.push_back(t);
            ++i;
        } else if (!strcmp(a, "--load-via")) {
            for (const std::string& v : SplitNames(next)) s.via.push_back(ParseVia(v));
            ++i;
        } else if (!strcmp(a, "--dump-all")) {
            char* end = nullptr;
            DumpAll d{static_cast<int>(strtol(next, &end, 10)), 0};
            if (*end == ':') d.start = static_cast<uint32_t>(strtoul(end + 1, nullptr, 10));
            s.dumpAll.push_back(d);
            ++i;
        } else if (!strcmp(a, "--null-owner")) {
            s.nullOwner = next, ++i;
        } else if (!strcmp(a, "--alt-level-site")) {
            s.altSite = next, ++i;
        } else if (!strcmp(a, "--queue-burst")) {
            s.queueBurst = atoi(next), ++i;
        } else if (!strcmp(a, "--queue-burst-at")) {
            s.queueBurstAt = atoi(next), ++i;
        } else if (!strcmp(a, "--queue-cancel")) {
            s.queueCancel = atoi(next), ++i;
        } else if (!strcmp(a, "--load-work-us")) {
            s.loadWorkUs = static_cast<uint32_t>(strtoul(next, nullptr, 10)), ++i;
        } else if (!strcmp(a, "--yield-time")) {
            // Before the video library loads: the DLL finds it so from its start.
            host_gYieldTime = static_cast<uint32_t>(strtoul(next, nullptr, 10)), ++i;
        }
    }
}

void LevelPrepareHost()
{
    standin_level_calls[0] = reinterpret_cast<void*>(OnZoneContents);
    standin_level_calls[1] = reinterpret_cast<void*>(OnEntityLoaded);
    standin_level_calls[2] = reinterpret_cast<void*>(OnObjectLoaded);
    standin_level_calls[3] = reinterpret_cast<void*>(OnRenderEvent);
    standin_level_calls[4] = reinterpret_cast<void*>(OnDumpByName);
    standin_level_calls[5] = reinterpret_cast<void*>(OnUnlinked);
    standin_level_calls[6] = reinterpret_cast<void*>(OnDumpAllSeen);
    standin_level_calls[7] = reinterpret_cast<void*>(OnDumpDynaSeen);
    standin_level_calls[8] = reinterpret_cast<void*>(OnPreDynaLoad);
    ApplyAltSite();
    RecordSites("start");
}

void LevelBeforeFrame(int frame)
{
    if (g_script.levelAt == 0) return;
    if (frame == g_script.levelAt) StartLevel(frame);
    if (frame == g_script.heapAgainAt) {
        CallCreateHeap(7, 0x00600000);
        Record("level_heap frame=%d", frame);
    }
    if (!g_loading) return;
    g_frame = frame;
    WatchQueueCode(frame);
    for (const DumpAll& d : g_script.dumpAll)
        if (d.frame == frame) DumpAllLists(frame, d.start);
    FireTriggers(frame);
    if (g_script.queueBurst && frame == (g_script.queueBurstAt ? g_script.queueBurstAt : g_script.levelAt + 1)) QueueBurst(frame);
    if (g_script.loadWorkUs) WorkQueued(frame);
    else LoadOneQueued();
}

bool LevelHasStarted()
{
    return g_loading != nullptr;
}

// An entity of the level's own (not of a zone file) through the host's entity-chunk loader.
void LevelLoadEntity(void* entity, uint32_t chunk)
{
    static LoadList own{};
    CallLoadEntityChunk(entity, &own, chunk);
}

uint8_t* LevelWorldScene()
{
    return g_worldScene;
}

void LevelFireGate(const void* locator)
{
    g_gateFiring = true;
    g_dedupTrigger = true;
    reinterpret_cast<EventHandler>(host_RenderManager_HandleEvent)(&g_renderManager.listenerVtable, 77,
                                                                    const_cast<void*>(locator));
    g_dedupTrigger = false;
    g_gateFiring = false;
}

std::string LevelResidentNames()
{
    std::string names;
    for (auto& z : g_resident) names += (names.empty() ? "" : ",") + std::string(FilePartOf(z->name.c_str()));
    return names.empty() ? "-" : names;
}

void LevelEnd()
{
    std::string names;
    for (auto& z : g_resident) names += (names.empty() ? "" : ",") + std::string(FilePartOf(z->name.c_str()));
    Record("resident count=%u names=%s", static_cast<unsigned>(g_resident.size()), names.empty() ? "-" : names.c_str());
    if (g_loading)
        Record("queue_end loads=%d skipped=%d count=%u", g_loads, g_queue.skipped, QueueCount(host_LoadingManager_CountQueued));
    RecordSites("end");
}
