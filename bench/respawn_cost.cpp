// What the respawning props' stub costs a level load: 5,000 props through the host's
// AnimDynaPhysLoader (0x4AE500), first as the host has it, then with the jump at 0x4AE7AA in
// (the lists as shipped: every prop's type is looked for, one in ten listed and smashed, so
// brought back at each told load). The program carries the host's layout; the stand-in's side
// of the loader (the names' hashes, the sector's key, the prop's end) is played here by the
// cheapest functions that keep it going. Each figure is the minimum of several runs [their
// spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_settings.h"
#include "gameplay/respawn.h"

extern "C" {
extern void* standin_props_calls[4];
extern uint32_t host_CharacterSheetManager, host_PersistenceManager;
extern uint8_t host_SectorTable[82 * 4];
void __cdecl host_AnimDynaPhysLoader(const char* type, void* loader);
}

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kProps = 5000;

struct Record {
    uint8_t unused[0x10];
    const char* name;
};
struct Loader {
    uint8_t unused[0x210];
    Record* record;
};

uint8_t g_manager[64];
uint8_t g_sheet[0x2000];
Record g_record;
Loader g_loader;
int g_sector, g_index;
std::vector<std::string> g_types;

uint32_t __cdecl IsPhonestop(const char* a, const char* b)
{
    return !strcmp(a, b);
}
void __cdecl Uid(uint64_t* out, const char* text)
{
    uint64_t h = 0;
    for (const char* p = text; *p; ++p) h = h * 65599 ^ static_cast<uint8_t>(*p);
    *out = h;
}
int32_t __cdecl SectorKey(const uint64_t*)
{
    g_manager[0] = static_cast<uint8_t>(g_sector);
    const uint16_t key = static_cast<uint16_t>(0x5300 + g_sector);
    memcpy(host_SectorTable + 4 * g_sector, &key, 2);
    host_SectorTable[4 * g_sector + 2] = static_cast<uint8_t>(g_index);
    return key;
}
void __cdecl Loaded(const char*, uint32_t, uint32_t) {}

// One level load: every prop through the loader, one in ten a smashed lemonade stand.
double LoadRun()
{
    memset(g_sheet + 0x16C4, 0xFF, 82 * 16);
    for (int i = 0; i < kProps; i += 10) {
        const int sector = (i / 128) % 82, index = i % 128;
        g_sheet[0x16C4 + sector * 16 + index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
    }
    RespawnPropsNoteLevelLoad();
    const double start = Now();
    for (int i = 0; i < kProps; ++i) {
        g_sector = (i / 128) % 82;
        g_index = i % 128;
        g_record.name = g_types[static_cast<size_t>(i % 10)].c_str();
        host_AnimDynaPhysLoader(g_record.name, &g_loader);
    }
    return Now() - start;
}

Runs Measure()
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(LoadRun());
    return r;
}

void Line(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.3f ms [%.3f-%.3f] | %.0f ns | %.2f x |\n", what, r.least * 1e3, r.least * 1e3, r.most * 1e3,
           r.least * 1e9 / kProps, r.least / base.least);
}

}  // namespace

int main()
{
    g_types = {"l1_lemonade_Shape", "l1_bench_Shape", "l1_crate_Shape",   "l1_bin_Shape",  "l1_post_Shape",
               "l1_fence_Shape",    "l1_hydrant_Shape", "l1_sign_Shape", "l1_lamp_Shape", "l1_mailbox_Shape"};
    g_loader.record = &g_record;
    host_CharacterSheetManager = reinterpret_cast<uint32_t>(g_sheet);
    host_PersistenceManager = reinterpret_cast<uint32_t>(g_manager);
    standin_props_calls[0] = reinterpret_cast<void*>(IsPhonestop);
    standin_props_calls[1] = reinterpret_cast<void*>(Uid);
    standin_props_calls[2] = reinterpret_cast<void*>(SectorKey);
    standin_props_calls[3] = reinterpret_cast<void*>(Loaded);

    const Runs host = Measure();
    WriteIni("[gameplay]\nrespawn_props=l1_lemonade_Shape\n");
    InstallRespawnProps();
    const Runs stub = Measure();
    printf("| figure | a load of %d props | per prop | against the host's |\n|---|---|---|---|\n", kProps);
    Line("AnimDynaPhysLoader as the host has it", host, host);
    Line("through the stub (one in ten brought back)", stub, host);
    return 0;
}
