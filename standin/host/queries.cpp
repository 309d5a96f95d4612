// The stand-in's six spatial queries (host code in image.S): each loads its list's size (200)
// and stores it at the list's +0, makes the same value once more with its add and stores that
// at +4, and the stand-in then lists what the query found into an array of the size at +0,
// with no check, as the host appends; the bytes past the array are a canary. Options:
//   --query-finds N       in frame 2, each query finds N elements
//   --alt-site NAME.load / NAME.second   that function's site as another build has it
//                         (its constant 256), NAME one of the six functions
// Record lines: "query_sites" (stage=start before the video library, stage=end after the
// last frame: the twelve sites' bytes joined by dots), "query" per function in frame 2 (name,
// size, second, finds, listed within the size, canary).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_query_calls[1];
extern "C" void __cdecl host_FindFenceElems(void*), host_FindStaticPhysElems(void*), host_FindDynaPhysElems(void*),
    host_FindAnimPhysElems(void*), host_FindRoadSegmentElems(void*), host_FindPathSegmentElems(void*);

namespace {

struct Function {
    const char* name;
    void(__cdecl* call)(void*);
    uintptr_t load, second;
};
const Function kFunctions[] = {
    {"FindFenceElems", host_FindFenceElems, 0x4B4A6C, 0x4B4A76},
    {"FindStaticPhysElems", host_FindStaticPhysElems, 0x4B4CCE, 0x4B4CD8},
    {"FindDynaPhysElems", host_FindDynaPhysElems, 0x4B4EBC, 0x4B4EC6},
    {"FindAnimPhysElems", host_FindAnimPhysElems, 0x4B50BC, 0x4B50C6},
    {"FindRoadSegmentElems", host_FindRoadSegmentElems, 0x4B52C3, 0x4B52CD},
    {"FindPathSegmentElems", host_FindPathSegmentElems, 0x4B54E3, 0x4B54ED},
};

constexpr uint32_t kCanary = 0xC0FFEE11;

struct List {
    uint32_t size;    // +0: from the load
    uint32_t second;  // +4: from the add
};

int g_finds = 0;
std::vector<std::string> g_alt;

uintptr_t Host(uintptr_t address)
{
    return reinterpret_cast<uintptr_t>(&host_code_begin) + (address - 0x401000);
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

void RecordSites(const char* stage)
{
    std::string joined;
    for (const Function& f : kFunctions)
        joined += (joined.empty() ? "" : ".") + Bytes(f.load, 5) + "." + Bytes(f.second, 6);
    Record("query_sites stage=%s sites=%s", stage, joined.c_str());
}

// What the query found, listed as the host does: one after another from the array's start.
void __cdecl OnFinds(List* list, int index)
{
    const size_t room = list->size;
    const size_t past = static_cast<size_t>(g_finds) + 64;
    std::vector<uint32_t> array(room + past, kCanary);
    for (int i = 0; i < g_finds; ++i) array[i] = 0x00A00000 + i;
    int listed = 0;
    for (size_t i = 0; i < room && i < static_cast<size_t>(g_finds); ++i) listed += array[i] == 0x00A00000 + i;
    bool intact = true;
    for (size_t i = room; i < array.size(); ++i) intact = intact && array[i] == kCanary;
    Record("query name=%s size=%u second=%u finds=%d listed=%d canary=%s", kFunctions[index].name, list->size, list->second,
           g_finds, listed, intact ? "intact" : "overwritten");
}

}  // namespace

void QueryOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--query-finds") && next) g_finds = atoi(next), ++i;
        else if (!strcmp(a, "--alt-site") && next) g_alt.push_back(next), ++i;
    }
}

void QueryPrepareHost()
{
    standin_query_calls[0] = reinterpret_cast<void*>(OnFinds);
    for (const Function& f : kFunctions)
        for (const std::string& a : g_alt) {
            const bool load = a == std::string(f.name) + ".load", second = a == std::string(f.name) + ".second";
            if (!load && !second) continue;
            // Another build's lists: 256 entries.
            const uintptr_t at = (load ? f.load + 1 : f.second + 2);
            const uint32_t value = 256;
            DWORD old = 0;
            VirtualProtect(reinterpret_cast<void*>(Host(at)), 4, PAGE_EXECUTE_READWRITE, &old);
            memcpy(reinterpret_cast<void*>(Host(at)), &value, 4);
            VirtualProtect(reinterpret_cast<void*>(Host(at)), 4, old, &old);
            FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(Host(at)), 4);
            Record("alt_site name=%s", a.c_str());
        }
    RecordSites("start");
}

void QueryBeforeFrame(int frame)
{
    if (frame != 2 || g_finds <= 0) return;
    for (const Function& f : kFunctions) {
        List list = {};
        f.call(&list);
    }
}

void QueryEnd()
{
    RecordSites("end");
}
