// Host objects in the shapes that crash the host's teardowns and pose walks, for the crash
// guards' scenarios. The host's own code (image.S) destroys them and walks them: the
// CollisionVolume destructor at 0x51A360, the tBaseEmitter destructor at 0x590380, and
// poser::Joint::NotifyWorldModified / ParentWorldModified at 0x5B2DF0 / 0x5B2DA0. Unguarded, a
// broken object faults in that code and nothing handles it (the fault is recorded, the game ends).
//   --coll-volumes F:NAMES  before frame F a zone dump's teardown destroys one collision volume
//                          per fixture, in order (comma separated):
//                            healthy   three live sub-volumes (no list, an empty list, no list)
//                            vtable0   live, a sub-volume whose vtable is 0, live
//                            released  live, a live-looking sub-volume (refcount 0x8000000) whose
//                                      own list is no list, live
//                            live3     the same with refcount 3
//                            reused    the same with refcount 0x41414141
//                            notalist  the volume's own list is no list
//                            size5000  a list of size 5000 over an array of three
//   --joints F:SHAPES      before frame F, NotifyWorldModified on one joint per shape:
//                            healthy   two children, the first with a child of its own
//                            null      child count 2, array 0
//                            offset    child count 2, array 0x10
//                            freed     child count 2, array in memory no longer there
//                            child     one child, whose own count is 2 and array 0
//                            thread    a null joint, walked from a thread of its own
//   --emitters N:DEAD[@F]  before frame F (default 2) N emitters are destroyed, each with parts at
//                          +0x10, +0x14 and +0x118 (+0x18 empty), the first DEAD (0 to 3) of them
//                          dead: their method table's Release lies on a read-write page
//   --alt-site NAME        another build's bytes at one site, doing the same: collvolume and
//                          emitter (their frame's handler a copy 0x10 higher), notify and parent
//                          (mov esi, ecx in its other encoding)
// Record lines: "collvolume_start" (fixture) before each teardown and "collvolume" after it
// (releases done, the list's size after, the volume's list field after, whether the destructor
// completed, the original indices of the entries left in the array); "joint" (shape, joints
// marked dirty, thread id); "emitter_dead_entry" (where a dead part's Release lies), "emitter"
// (index, releases done, slots nulled, completed); "guard_sites" (stage=start before the video
// library loads, stage=frame1 before the first frame, once the DLL has installed, stage=end
// after the last frame: each site's bytes).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_CollisionVolume_dtor[], host_tBaseEmitter_dtor[];
extern "C" uint8_t host_Joint_NotifyWorldModified[], host_Joint_ParentWorldModified[];
extern "C" uint32_t host_vt_CollisionVolume[], host_vt_SubVolumeList[], host_vt_tEmitterPart[];
extern "C" uint32_t host_col_tEmitterPart[];
extern "C" void* standin_guard_calls[4];
extern "C" volatile long standin_guard_counts[2];

namespace {

using ThisCall = void(__thiscall*)(void*);

struct Volume {
    uint32_t vtable;
    uint32_t refcount;
    uint8_t pad[0x34 - 8];
    uint32_t list;  // +0x34
    uint8_t rest[8];
};
static_assert(offsetof(Volume, list) == 0x34);

struct SubList {
    uint32_t vtable;
    uint32_t pad;
    int32_t size;  // +8
    uint32_t pad2;
    uint32_t array;  // +0x10
};
static_assert(offsetof(SubList, array) == 0x10);

struct Joint {
    uint32_t head[3];
    int32_t count;   // +0x0C
    uint32_t array;  // +0x10
    uint8_t pad[0xBC - 0x14];
    uint32_t flags;  // +0xBC
};
static_assert(offsetof(Joint, flags) == 0xBC);

struct Part {
    uint32_t vtable;
    uint32_t releases;  // +4
};

struct State {
    int volumesAt = 0;
    std::vector<std::string> volumes;
    int jointsAt = 0;
    std::vector<std::string> joints;
    int emitters = 0, deadParts = 0, emittersAt = 2;
    std::string altSite;
    uint8_t* gone = nullptr;  // reserved, never committed: every read there faults
    uint8_t* rw = nullptr;    // a read-write page: a dead part's method table and its "code"
    uint32_t lastVolumeDone = 0, lastEmitterDone = 0;
    volatile long marked = 0;
};
State* g;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

template <class T>
T* Make()
{
    return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(T)));
}

void __cdecl OnVolumeDone(uint32_t volume)
{
    g->lastVolumeDone = volume;
}

void __cdecl OnEmitterDone(uint32_t emitter)
{
    g->lastEmitterDone = emitter;
}

void __cdecl OnJointMarked(uint32_t)
{
    InterlockedIncrement(&g->marked);
}

// ---- collision volumes

Volume* NewVolume(uint32_t list)
{
    Volume* v = Make<Volume>();
    v->vtable = Addr(host_vt_CollisionVolume);
    v->refcount = 1;
    v->list = list;
    return v;
}

SubList* NewList(int32_t size, uint32_t array)
{
    SubList* l = Make<SubList>();
    l->vtable = Addr(host_vt_SubVolumeList);
    l->size = size;
    l->array = array;
    return l;
}

void TearDown(const std::string& fixture)
{
    std::vector<uint32_t> entries;
    Volume* v = nullptr;
    SubList* list = nullptr;
    uint32_t* array = nullptr;
    if (fixture == "notalist") {
        v = NewVolume(Addr(g->gone + 0x200));
    } else {
        const auto healthy = [](bool emptyList) { return Addr(NewVolume(emptyList ? Addr(NewList(0, 0)) : 0)); };
        entries = {healthy(false), healthy(true), healthy(false)};
        int32_t size = 3;
        if (fixture == "vtable0") {
            Volume* dead = Make<Volume>();  // vtable 0: a float of a freed object's fields
            entries[1] = Addr(dead);
        } else if (fixture == "released" || fixture == "live3" || fixture == "reused") {
            Volume* broken = NewVolume(Addr(g->gone + 0x100));
            broken->refcount = fixture == "released" ? 0x8000000 : fixture == "live3" ? 3 : 0x41414141;
            entries[1] = Addr(broken);
        } else if (fixture == "size5000") {
            size = 5000;
        } else if (fixture != "healthy") {
            return;
        }
        if (fixture == "size5000") {
            // three entries at the very end of a page that the next, never committed, follows
            auto* span = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
            VirtualAlloc(span, 0x1000, MEM_COMMIT, PAGE_READWRITE);
            array = reinterpret_cast<uint32_t*>(span + 0x1000 - 12);
        } else {
            array = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, 12));
        }
        memcpy(array, entries.data(), 12);
        list = NewList(size, Addr(array));
        v = NewVolume(Addr(list));
    }
    Record("collvolume_start fixture=%s volume=%08X", fixture.c_str(), Addr(v));
    const long before = standin_guard_counts[0];
    g->lastVolumeDone = 0;
    reinterpret_cast<ThisCall>(host_CollisionVolume_dtor)(v);
    std::string kept;
    const int32_t sizeAfter = list ? list->size : 0;
    for (int32_t i = 0; list && i < sizeAfter && i < 3; ++i) {
        int index = -1;
        for (size_t k = 0; k < entries.size(); ++k)
            if (array[i] == entries[k]) index = static_cast<int>(k);
        kept += (kept.empty() ? "" : ",") + std::to_string(index);
    }
    Record("collvolume fixture=%s releases=%ld size_after=%d list_after=%08X completed=%d kept=%s", fixture.c_str(),
           standin_guard_counts[0] - before, sizeAfter, v->list, g->lastVolumeDone == Addr(v) ? 1 : 0,
           kept.empty() ? "-" : kept.c_str());
}

// ---- joints

Joint* NewJoint(int32_t count, uint32_t array)
{
    Joint* j = Make<Joint>();
    j->head[0] = 0x4A4F494E;  // the joint's own first words, as the line quotes them
    j->head[1] = 0x11;
    j->head[2] = 0x22;
    j->count = count;
    j->array = array;
    return j;
}

uint32_t Array(std::initializer_list<Joint*> children)
{
    auto* a = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, 4 * children.size()));
    size_t i = 0;
    for (Joint* c : children) a[i++] = Addr(c);
    return Addr(a);
}

DWORD WINAPI WalkOnThread(LPVOID joint)
{
    reinterpret_cast<ThisCall>(host_Joint_NotifyWorldModified)(joint);
    return 0;
}

void Walk(const std::string& shape)
{
    Joint* j = nullptr;
    if (shape == "healthy") {
        Joint* grandchild = NewJoint(0, 0);
        j = NewJoint(2, Array({NewJoint(1, Array({grandchild})), NewJoint(0, 0)}));
    } else if (shape == "null" || shape == "thread") {
        j = NewJoint(2, 0);
    } else if (shape == "offset") {
        j = NewJoint(2, 0x10);
    } else if (shape == "freed") {
        j = NewJoint(2, Addr(g->gone + 0x300));
    } else if (shape == "child") {
        j = NewJoint(1, Array({NewJoint(2, 0)}));
    } else {
        return;
    }
    g->marked = 0;
    DWORD thread = GetCurrentThreadId();
    if (shape == "thread") {
        HANDLE h = CreateThread(nullptr, 0, WalkOnThread, j, 0, &thread);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    } else {
        reinterpret_cast<ThisCall>(host_Joint_NotifyWorldModified)(j);
    }
    Record("joint shape=%s joint=%08X marked=%ld thread=%lu", shape.c_str(), Addr(j), g->marked, thread);
}

// ---- emitters

void DestroyEmitters()
{
    // A dead part's method table: its locator slot names the class, as freed memory reused
    // still may; Release points into the same read-write page, filled with ud2.
    uint32_t* table = reinterpret_cast<uint32_t*>(g->rw + 0x10);
    table[-1] = Addr(host_col_tEmitterPart);
    table[0] = Addr(g->rw + 0x100);
    table[1] = Addr(g->rw + 0x100);
    for (int k = 0; k < 0x100; k += 2) g->rw[0x100 + k] = 0x0F, g->rw[0x101 + k] = 0x0B;
    Record("emitter_dead_entry at=%08X", table[1]);
    static const uint32_t kSet[3] = {0x10, 0x14, 0x118};
    for (int n = 0; n < g->emitters; ++n) {
        auto* e = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 0x120));
        Part* parts[3];
        for (int k = 0; k < 3; ++k) {
            parts[k] = Make<Part>();
            parts[k]->vtable = k < g->deadParts ? Addr(table) : Addr(host_vt_tEmitterPart);
            memcpy(e + kSet[k], &parts[k], 4);
        }
        g->lastEmitterDone = 0;
        reinterpret_cast<ThisCall>(host_tBaseEmitter_dtor)(e);
        uint32_t releases = 0, nulled = 0;
        for (int k = 0; k < 3; ++k) {
            releases += parts[k]->releases;
            uint32_t slot = 0;
            memcpy(&slot, e + kSet[k], 4);
            nulled += slot == 0;
        }
        Record("emitter n=%d releases=%u nulled=%u completed=%d", n + 1, releases, nulled,
               g->lastEmitterDone == Addr(e) ? 1 : 0);
    }
}

// ---- the sites

struct Site {
    const char* name;
    const uint8_t* at;
    size_t length;
};

void RecordSites(const char* stage)
{
    const Site sites[] = {{"collvolume", host_CollisionVolume_dtor, 7},
                          {"emitter", host_tBaseEmitter_dtor, 7},
                          {"notify", host_Joint_NotifyWorldModified, 6},
                          {"parent", host_Joint_ParentWorldModified, 9}};
    std::string line = std::string("guard_sites stage=") + stage;
    for (const Site& s : sites) {
        line += std::string(" ") + s.name + "=";
        char hex[4];
        for (size_t i = 0; i < s.length; ++i) {
            snprintf(hex, sizeof hex, "%02X", s.at[i]);
            line += hex;
        }
    }
    Record("%s", line.c_str());
}

void WriteCode(uint8_t* at, std::initializer_list<uint8_t> bytes)
{
    DWORD old = 0;
    VirtualProtect(at, bytes.size(), PAGE_EXECUTE_READWRITE, &old);
    size_t i = 0;
    for (uint8_t b : bytes) at[i++] = b;
    VirtualProtect(at, bytes.size(), old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, bytes.size());
}

std::vector<std::string> Split(const char* list)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = list; ; ++p) {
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

}  // namespace

void GuardShapesOptions(int argc, char** argv)
{
    State s;
    bool any = false;
    for (int i = 1; i + 1 < argc; ++i) {
        const char* v = argv[i + 1];
        if (!strcmp(argv[i], "--coll-volumes") && strchr(v, ':')) {
            s.volumesAt = atoi(v), s.volumes = Split(strchr(v, ':') + 1), any = true;
        } else if (!strcmp(argv[i], "--joints") && strchr(v, ':')) {
            s.jointsAt = atoi(v), s.joints = Split(strchr(v, ':') + 1), any = true;
        } else if (!strcmp(argv[i], "--emitters") && strchr(v, ':')) {
            s.emitters = atoi(v), s.deadParts = atoi(strchr(v, ':') + 1), any = true;
            if (const char* at = strchr(v, '@')) s.emittersAt = atoi(at + 1);
        } else if (!strcmp(argv[i], "--alt-site")) {
            s.altSite = v, any = true;
        }
    }
    if (!any) return;
    g = new State(s);
    g->gone = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    g->rw = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    standin_guard_calls[0] = reinterpret_cast<void*>(OnVolumeDone);
    standin_guard_calls[1] = reinterpret_cast<void*>(OnEmitterDone);
    standin_guard_calls[2] = reinterpret_cast<void*>(OnJointMarked);
}

void GuardShapesPrepareHost()
{
    if (!g) {
        RecordSites("start");
        return;
    }
    const std::string& a = g->altSite;
    if (a == "collvolume") WriteCode(host_CollisionVolume_dtor + 3, {0x28});  // push 5DBE28h
    else if (a == "emitter") WriteCode(host_tBaseEmitter_dtor + 3, {0x78});  // push 5DFE78h
    else if (a == "notify") WriteCode(host_Joint_NotifyWorldModified + 1, {0x89, 0xCE});  // mov esi, ecx
    else if (a == "parent") WriteCode(host_Joint_ParentWorldModified + 1, {0x89, 0xCE});  // mov esi, ecx
    RecordSites("start");
}

void GuardShapesBeforeFrame(int frame)
{
    if (frame == 1) RecordSites("frame1");
    if (!g) return;
    if (frame == g->volumesAt)
        for (const std::string& f : g->volumes) TearDown(f);
    if (frame == g->jointsAt)
        for (const std::string& j : g->joints) Walk(j);
    if (g->emitters && frame == g->emittersAt) DestroyEmitters();
}

void GuardShapesEnd()
{
    RecordSites("end");
}
