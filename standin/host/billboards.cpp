// The stand-in's billboard batches, as the billboard guard relies on them (host code in image.S):
// the batch manager at 0x66364C, built at level start (before frame 1) with its 24 slots, each
// slot's quad list allocated through 0x58E516 with the capacity the host pushes; the quads a
// frame appends into slot 0 through 0x58D5AE, which stores past a full list with no check (the
// bytes past it are a canary); a render batch of three groups (an array of four: the fourth is
// the group the walk commits next) that is flushed through 0x58E08A and then walked from
// 0x58E550 (owner keys at 0x58E586, the append at 0x58E5D7 whose callee writes through the
// group + 14h at 0x58E1EB). The groups and the batch carry type information in the compiler's
// layout. The batches play only when a scenario asks for them (any of the options below).
// Options:
//   --bb-batches          the manager, the slots and the render batch, nothing broken
//   --bb-quads N          in frame 2, N quads are appended to slot 0
//   --bb-dead-owner       the render batch's second group names an owner that has been freed
//   --bb-dead-element     the render batch's second entry is a freed group (its first dword
//                         not a method table of the image)
//   --bb-null-slot        the array entry the walk commits next is NULL
//   --bb-manager-early    the manager is built before the video library loads
//   --bb-owner-hooked     another hook's jump stands at 0x58E586 (its code does what the
//                         host's bytes did)
//   --alt-site NAME       a site as another build has it: capacity, quadcap, owner, flush,
//                         purge, append
// Record lines: "bb_sites" (stage=start before the video library, stage=end after the last
// frame: each site's bytes), "bb_slots" (slots, the first slot's capacity, whether all are
// the same), "bb_quads" (asked, stored, the slot's capacity and count, canary), "bb_flush"
// (frame, groups drawn), "bb_walk" (frame, count before, keys seen, zero keys, count after),
// "bb_tally" at the end (walks, keys, zero keys, drawn, appends, refused count changes).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_bb_calls[4];
extern "C" uint32_t host_BillboardManager;
extern "C" uint32_t host_vt_tBillboardQuadGroup[], host_vt_tBillboardBatch[], host_vt_StaticEntityDSG[];
extern "C" void __cdecl host_BillboardManager_Build(void* manager);
extern "C" void __cdecl host_BillboardSlot_AddQuad(void* slot, const void* quad);
extern "C" void __cdecl standin_DrawBillboards(void* batch);
extern "C" void __cdecl standin_WalkBillboardBatch(void* batch, uint32_t value);

namespace {

constexpr int kSlots = 24;
constexpr uint32_t kQuadBytes = 92;
constexpr uint8_t kCanary = 0xA5;

struct Slot {
    uint32_t vtable;
    uint8_t other[0x20];
    uint32_t capacity;  // +24h
    uint32_t count;     // +28h
    uint8_t* quads;     // +2Ch
};
static_assert(offsetof(Slot, capacity) == 0x24 && offsetof(Slot, quads) == 0x2C, "the host's slot");

struct Manager {
    uint32_t vtable;
    Slot* slots[kSlots];  // +4
};

struct Owner {
    uint32_t vtable;
    uint32_t other;
    uint32_t key[2];  // +8
};

struct Group {
    uint32_t vtable;
    uint32_t other[3];
    Owner* owner;    // +10h
    uint32_t setUp;  // +14h: what the walk's append set it up with
    uint32_t rest[4];
};

struct Batch {
    uint32_t vtable;
    uint32_t count;  // +4
    uint32_t* groups;  // +8
};

struct Options {
    int quads = 0;
    bool play = false;
    bool deadOwner = false, deadElement = false, nullSlot = false, managerEarly = false, ownerHooked = false;
    std::vector<std::string> alt;
} g_options;

Manager g_manager;
Slot g_slots[kSlots];
size_t g_canaryBytes;  // past each slot's list
Owner g_owners[4];
Group g_groups[4];
Batch g_batch;
uint32_t g_array[4];
uint32_t g_deadOwner;    // a page given back
uint32_t g_deadElement;  // a freed group: heap memory whose first dword is no method table

struct Tally {
    int walks, keys, zeroKeys, drawn, appends, refused;
} g_tally;
int g_walkKeys, g_walkZero, g_frameDrawn;

uintptr_t Host(uintptr_t address)
{
    return reinterpret_cast<uintptr_t>(&host_code_begin) + (address - 0x401000);
}

void WriteCode(uintptr_t address, const void* bytes, size_t n)
{
    const uintptr_t at = Host(address);
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

std::string Bytes(uintptr_t address, size_t n)
{
    const auto* at = reinterpret_cast<const uint8_t*>(Host(address));
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", at[i]);
        out += b;
    }
    return out;
}

bool Alt(const char* name)
{
    for (const std::string& a : g_options.alt)
        if (a == name) return true;
    return false;
}

void RecordSites(const char* stage)
{
    Record("bb_sites stage=%s capacity=%s quadcap=%s owner=%s flush=%s purge=%s append=%s", stage, Bytes(0x58E511, 10).c_str(),
           Bytes(0x58D5AE, 5).c_str(), Bytes(0x58E586, 7).c_str(), Bytes(0x58E08A, 5).c_str(), Bytes(0x58E550, 6).c_str(),
           Bytes(0x58E5D7, 5).c_str());
}

uint8_t* __cdecl OnAllocate(uint32_t* list, uint32_t capacity)
{
    (void)list;
    // Room past the list for every quad the scenario appends: an overflow lands on the canary,
    // never on the heap's own blocks.
    const size_t bytes = static_cast<size_t>(capacity) * kQuadBytes + g_canaryBytes;
    auto* quads = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    memset(quads + static_cast<size_t>(capacity) * kQuadBytes, kCanary, g_canaryBytes);
    return quads;
}

void __cdecl OnKeySeen(uint32_t, uint32_t low, uint32_t high)
{
    ++g_walkKeys;
    if (!low && !high) ++g_walkZero;
}

void __cdecl OnGroupDrawn(void*)
{
    ++g_frameDrawn;
}

void BuildManager()
{
    for (int i = 0; i < kSlots; ++i) g_manager.slots[i] = &g_slots[i];
    host_BillboardManager_Build(&g_manager);
    bool same = true;
    for (const Slot& s : g_slots) same = same && s.capacity == g_slots[0].capacity;
    Record("bb_slots slots=%d capacity=%u same=%d at=%08X manager=%d", kSlots, g_slots[0].capacity, same ? 1 : 0,
           reinterpret_cast<uint32_t>(&g_manager),
           host_BillboardManager == reinterpret_cast<uint32_t>(&g_manager) ? 1 : 0);
}

void AppendQuads()
{
    if (g_options.quads <= 0 || !host_BillboardManager) return;
    Slot& slot = g_slots[0];
    slot.count = 0;
    uint8_t quad[kQuadBytes];
    for (int i = 0; i < g_options.quads; ++i) {
        memset(quad, 0x10 + (i & 0x3F), sizeof quad);
        host_BillboardSlot_AddQuad(&slot, quad);
    }
    bool intact = true;
    const uint8_t* canary = slot.quads + static_cast<size_t>(slot.capacity) * kQuadBytes;
    for (size_t i = 0; i < g_canaryBytes; ++i) intact = intact && canary[i] == kCanary;
    const uint32_t stored = slot.count < slot.capacity ? slot.count : slot.capacity;
    Record("bb_quads asked=%d stored=%u capacity=%u count=%u canary=%s", g_options.quads, stored, slot.capacity, slot.count,
           intact ? "intact" : "overwritten");
}

// The render batch as each frame finds it: three groups and the one the walk commits next.
void ResetBatch()
{
    for (int i = 0; i < 4; ++i) {
        g_owners[i].vtable = reinterpret_cast<uint32_t>(host_vt_StaticEntityDSG);
        g_owners[i].key[0] = 0x1000 + i;
        g_owners[i].key[1] = 0x2000 + i;
        g_groups[i].vtable = reinterpret_cast<uint32_t>(host_vt_tBillboardQuadGroup);
        g_groups[i].owner = &g_owners[i];
        g_groups[i].setUp = 0;
        g_array[i] = reinterpret_cast<uint32_t>(&g_groups[i]);
    }
    if (g_options.deadOwner) g_groups[1].owner = reinterpret_cast<Owner*>(g_deadOwner);
    if (g_options.deadElement) g_array[1] = g_deadElement;
    if (g_options.nullSlot) g_array[3] = 0;
    g_batch.vtable = reinterpret_cast<uint32_t>(host_vt_tBillboardBatch);
    g_batch.count = 3;
    g_batch.groups = g_array;
}

}  // namespace

void BillboardOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--bb-quads") && next) g_options.quads = atoi(next), ++i;
        else if (!strcmp(a, "--bb-dead-owner")) g_options.deadOwner = true;
        else if (!strcmp(a, "--bb-dead-element")) g_options.deadElement = true;
        else if (!strcmp(a, "--bb-null-slot")) g_options.nullSlot = true;
        else if (!strcmp(a, "--bb-manager-early")) g_options.managerEarly = true;
        else if (!strcmp(a, "--bb-owner-hooked")) g_options.ownerHooked = true;
        else if (!strcmp(a, "--alt-site") && next) g_options.alt.push_back(next), ++i;
        else if (!strcmp(a, "--bb-batches")) g_options.play = true;
        else continue;
        g_options.play = true;
    }
}

extern "C" void BillboardOwnerHook();
// Another hook's code at 0x58E586: what the host's bytes did, then back.
__asm__(".intel_syntax noprefix\n"
        ".globl _BillboardOwnerHook\n"
        "_BillboardOwnerHook:\n"
        "mov eax, [edx+0x10]\n"
        "add eax, 8\n"
        "push eax\n"
        "push 0x58E58D\n"
        "ret\n"
        ".att_syntax prefix\n");

void BillboardPrepareHost()
{
    standin_bb_calls[0] = reinterpret_cast<void*>(OnAllocate);
    standin_bb_calls[1] = reinterpret_cast<void*>(OnKeySeen);
    standin_bb_calls[2] = reinterpret_cast<void*>(OnGroupDrawn);
    g_canaryBytes = (static_cast<size_t>(g_options.quads) + 16) * kQuadBytes;
    // An owner whose page has been given back, and a group freed into heap memory that now
    // holds another block's bytes.
    void* page = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(page, 0x1000, MEM_DECOMMIT);
    g_deadOwner = reinterpret_cast<uint32_t>(page) + 0x40;
    auto* freed = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Group)));
    freed[0] = 0x0BAD0000;
    g_deadElement = reinterpret_cast<uint32_t>(freed);
    struct AltSite {
        const char* name;
        uintptr_t at;
        std::vector<uint8_t> bytes;
    };
    const AltSite alts[] = {
        {"capacity", 0x58E513, {0x8D, 0x49, 0x24}},           // lea ecx, [ecx+24h]
        {"quadcap", 0x58D5B1, {0x51, 0x42}},                  // push ecx; inc edx
        {"owner", 0x58E589, {0x8D, 0x40, 0x08}},              // lea eax, [eax+8]
        {"flush", 0x58E08A, {0x8B, 0x01, 0xFF, 0x50, 0x0C}},  // mov eax, [ecx]; call [eax+0Ch]
        {"purge", 0x58E551, {0x89, 0xE5}},                    // mov ebp, esp
        {"append", 0x58E5D7, {0x53, 0x8B, 0x4C, 0x81, 0xFC}}, // push ebx first
    };
    for (const AltSite& alt : alts)
        if (Alt(alt.name)) {
            WriteCode(alt.at, alt.bytes.data(), alt.bytes.size());
            Record("alt_site name=%s", alt.name);
        }
    if (g_options.ownerHooked) {
        uint8_t jump[7] = {0xE9, 0, 0, 0, 0, 0x90, 0x90};
        const uint32_t rel = reinterpret_cast<uint32_t>(&BillboardOwnerHook) - (0x58E586 + 5);
        memcpy(jump + 1, &rel, 4);
        WriteCode(0x58E586, jump, sizeof jump);
    }
    RecordSites("start");
    if (g_options.managerEarly) BuildManager();
}

void BillboardBeforeFrame(int frame)
{
    if (!g_options.play) return;
    if (frame == 1 && !host_BillboardManager) BuildManager();
    if (frame == 2) AppendQuads();
    ResetBatch();
    g_frameDrawn = 0;
    standin_DrawBillboards(&g_batch);
    Record("bb_flush frame=%d drawn=%d", frame, g_frameDrawn);
    g_tally.drawn += g_frameDrawn;
    const uint32_t before = g_batch.count;
    g_walkKeys = g_walkZero = 0;
    standin_WalkBillboardBatch(&g_batch, 0x5E7000 + frame);
    Record("bb_walk frame=%d before=%u keys=%d zero=%d after=%u", frame, before, g_walkKeys, g_walkZero, g_batch.count);
    ++g_tally.walks;
    g_tally.keys += g_walkKeys;
    g_tally.zeroKeys += g_walkZero;
    ++g_tally.appends;
    if (g_batch.count == static_cast<uint32_t>(g_walkKeys)) ++g_tally.refused;
}

void BillboardEnd()
{
    if (!g_options.play) return;
    RecordSites("end");
    Record("bb_tally walks=%d keys=%d zero=%d drawn=%d appends=%d refused=%d", g_tally.walks, g_tally.keys, g_tally.zeroKeys,
           g_tally.drawn, g_tally.appends, g_tally.refused);
}
