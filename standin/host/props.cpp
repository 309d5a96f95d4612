// The stand-in's breakable props and rotating signs. A zone file's lines (level.cpp's format)
//   prop TYPE SECTOR INDEX    a breakable prop of type TYPE, object INDEX (0..127) of sector
//                             SECTOR (0..81) in the save; SECTOR -1: a prop without persistence
//   sign NAME COUNT           a rotating sign showing one of COUNT messages
// load, as the file loads, through the host's code (image.S): each prop through
// AnimDynaPhysLoader (0x4AE500; its persistence value from 0x50B780 over the persistence manager
// at 0x6C8430, the sector table at 0x64A5A8 and the character sheet's presence bits at +0x16C4),
// each sign's message from the sign loader's generator (0x560C20 over the two dwords at
// 0x65F180), which the host seeds with its fixed seed (0x5EED30) when the first file with signs
// loads.
//
// The stand-in's model where the host's own is not known:
// - a sector's key is 0x5300 + the sector; the stand-in opens the sector for each prop (the
//   manager's first byte, the table's key, and its index byte set to INDEX, which the host's code
//   counts on to INDEX + 1), so a prop's index is the one its line names;
// - a prop's own name is "TYPE#SECTOR:INDEX"; both hashes are the host's NameHash64;
// - the presence bits of a sheet the stand-in has not met yet are all set (every prop stands)
//   but for those of --smashed; they live in the sheet only, not in the save file;
// - a sign's number is the generator's next (x's low half above y's); its message that number
//   modulo COUNT.
// Options:
//   --smashed S:I,...   these objects are smashed in the save (needs a sheet: --in-progress)
//   --smash F:S:I       before frame F the player breaks object I of sector S: its bit cleared
//   --reload F          before frame F the same level again: every prop and sign of the files
//                       of the level loaded last loads again, in order (the host's zone loader
//                       is not asked, so the level the DLL knows stays as it was)
//   --alt-prop-site     the persistence manager's getter (0x50B6D0) as another build has it,
//                       doing the same (mov eax, [mem] through its ModRM form)
//   --alt-sign-site     the seed's split (0x560D42) as another build has it, doing the same (the
//                       AAAAAAAAh mask before the 55555555h mask and its store)
//   --sign-wait TEXT    after the host seeded its generator and before the first sign's pick,
//                       wait (at most --wait-deadline-ms) for a line of veltra.log holding TEXT
// Record lines: "prop" (each prop: the load it belongs to, its type, sector, index, the value
// the loader kept, created or skipped, its presence bit after the loader), "props" (each load:
// the zone, how many created and skipped), "prop_smash", "prop_hash" (a hash the persistence
// code was handed that is not the prop's), "sign_seeded" (the generator after the host's
// seeding), "sign_wait" (seen, ms), "sign" (each pick: the load, the sign, the generator before
// it, the message).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" void* standin_props_calls[4];
extern "C" uint32_t host_CharacterSheetManager, host_PersistenceManager;
extern "C" uint32_t host_SignState[2];
extern "C" uint8_t host_SectorTable[82 * 4];
extern "C" void __cdecl host_AnimDynaPhysLoader(const char* type, void* loader);
extern "C" uint8_t host_SignRandom[];
extern "C" void __cdecl host_SeedSigns();
extern "C" uint8_t host_GetPersistenceManager[], host_SignSeed[];

namespace {

constexpr int kSectors = 82;
constexpr uint32_t kPresenceBits = 0x16C4;
constexpr uint16_t kSectorKeyBase = 0x5300;

struct PersistenceManager {
    uint8_t sector;  // +0: the sector being loaded
    uint8_t unused[63];
};

struct PropRecord {
    uint8_t unused[0x10];
    const char* name;  // +0x10
};
static_assert(offsetof(PropRecord, name) == 0x10);

struct Loader {
    uint8_t unused[0x210];
    PropRecord* record;  // +0x210
};
static_assert(offsetof(Loader, record) == 0x210);

struct Prop {
    std::string type;
    int sector, index;
};
struct Sign {
    std::string name;
    int count;
};
struct ZoneProps {
    std::string zone;
    std::vector<Prop> props;
    std::vector<Sign> signs;
};

struct Smash {
    int frame, sector, index;
};

PersistenceManager g_manager;
PropRecord g_record;
Loader g_loader;
std::vector<std::pair<int, int>> g_smashed;
std::vector<Smash> g_smash;
std::vector<int> g_reload;
std::string g_signWait;
bool g_altPropSite, g_altSignSite;
std::vector<ZoneProps> g_zones;
uint32_t g_sheetMet;
bool g_seeded;
int g_loads;
const Prop* g_current;
std::string g_currentName;
int g_created, g_skipped;

void WriteHostBytes(uint8_t* at, const uint8_t* bytes, size_t n)
{
    DWORD old = 0;
    VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(at, bytes, n);
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    Record("alt_site at=%08X n=%u", reinterpret_cast<uint32_t>(at), static_cast<unsigned>(n));
}

uint64_t NameHash64(const char* text)
{
    uint64_t h = 0;
    for (const char* p = text; *p; ++p) h = h * 65599 ^ static_cast<uint8_t>(*p);
    return h;
}

uint8_t* PresenceBits()
{
    if (!host_CharacterSheetManager) return nullptr;
    return reinterpret_cast<uint8_t*>(host_CharacterSheetManager) + kPresenceBits;
}

// A sheet not met before: every object stands but those the save marks smashed.
void MeetSheet()
{
    uint8_t* bits = PresenceBits();
    if (!bits || host_CharacterSheetManager == g_sheetMet) return;
    g_sheetMet = host_CharacterSheetManager;
    memset(bits, 0xFF, kSectors * 16);
    for (const auto& [sector, index] : g_smashed) bits[sector * 16 + index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
}

int PresenceBit(int sector, int index)
{
    const uint8_t* bits = PresenceBits();
    if (!bits || sector < 0) return -1;
    return (bits[sector * 16 + index / 8] >> (index % 8)) & 1;
}

// ---- what the host's code hands over

uint32_t __cdecl IsPhonestop(const char* type, const char* phonestop)
{
    return !strcmp(type, phonestop) ? 1 : 0;
}

void __cdecl MakeUid(uint64_t* out, const char* text)
{
    *out = NameHash64(text);
}

int32_t __cdecl SectorKey(const uint64_t* hashes)
{
    if (!g_current) return -1;
    if (hashes[0] != NameHash64(g_currentName.c_str()) || hashes[1] != NameHash64(g_current->type.c_str()))
        Record("prop_hash type=%s got=%016llX,%016llX", g_current->type.c_str(),
               static_cast<unsigned long long>(hashes[0]), static_cast<unsigned long long>(hashes[1]));
    if (g_current->sector < 0) return -1;
    const int sector = g_current->sector;
    g_manager.sector = static_cast<uint8_t>(sector);
    const uint16_t key = static_cast<uint16_t>(kSectorKeyBase + sector);
    memcpy(host_SectorTable + 4 * sector, &key, 2);
    host_SectorTable[4 * sector + 2] = static_cast<uint8_t>(g_current->index);
    return key;
}

void __cdecl PropLoaded(const char* type, uint32_t value, uint32_t created)
{
    if (!g_current) return;
    if (created) ++g_created;
    else ++g_skipped;
    Record("prop load=%d type=%s sector=%d index=%d value=%04X created=%u present=%d", g_loads, type, g_current->sector,
           g_current->index, value & 0xFFFF, created, PresenceBit(g_current->sector, g_current->index));
}

// ---- the loads

void LoadProps(const ZoneProps& zone)
{
    MeetSheet();
    g_created = g_skipped = 0;
    for (const Prop& p : zone.props) {
        g_current = &p;
        g_currentName = p.type + "#" + std::to_string(p.sector) + ":" + std::to_string(p.index);
        g_record.name = g_currentName.c_str();
        host_AnimDynaPhysLoader(p.type.c_str(), &g_loader);
    }
    g_current = nullptr;
    Record("props load=%d zone=%s created=%d skipped=%d", g_loads, zone.zone.c_str(), g_created, g_skipped);
}

void SeedOnce()
{
    if (g_seeded) return;
    g_seeded = true;
    host_SeedSigns();
    Record("sign_seeded x=%08X y=%08X", host_SignState[0], host_SignState[1]);
    if (g_signWait.empty()) return;
    const DWORD start = GetTickCount();
    const bool seen = AwaitSignal("log:" + g_signWait);
    Record("sign_wait seen=%d ms=%lu", seen ? 1 : 0, GetTickCount() - start);
}

void PickSigns(const ZoneProps& zone)
{
    if (zone.signs.empty()) return;
    SeedOnce();
    using Next = uint32_t(__thiscall*)(uint32_t* state);
    for (const Sign& s : zone.signs) {
        const uint32_t x = host_SignState[0], y = host_SignState[1];
        const uint32_t n = reinterpret_cast<Next>(host_SignRandom)(host_SignState);
        Record("sign load=%d name=%s state=%08X,%08X pick=%u", g_loads, s.name.c_str(), x, y,
               s.count > 0 ? n % static_cast<uint32_t>(s.count) : 0u);
    }
}

void LoadZone(const ZoneProps& zone)
{
    g_loads += 1;
    if (!zone.props.empty()) LoadProps(zone);
    PickSigns(zone);
}

// "l1z1.p3d": '1'.
char LevelDigit(const std::string& zone)
{
    return zone.size() > 1 && (zone[0] == 'l' || zone[0] == 'L') ? zone[1] : 0;
}

std::vector<std::pair<int, int>> ParsePairs(const char* text)
{
    std::vector<std::pair<int, int>> out;
    while (text && *text) {
        char* end = nullptr;
        const long s = strtol(text, &end, 10);
        if (*end != ':') break;
        const long i = strtol(end + 1, &end, 10);
        if (s >= 0 && s < kSectors && i >= 0 && i < 128) out.push_back({static_cast<int>(s), static_cast<int>(i)});
        text = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
    return out;
}

}  // namespace

void PropsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (!strcmp(a, "--smashed")) {
            const auto pairs = ParsePairs(next);
            g_smashed.insert(g_smashed.end(), pairs.begin(), pairs.end());
            ++i;
        } else if (!strcmp(a, "--smash")) {
            Smash s{};
            if (sscanf(next, "%d:%d:%d", &s.frame, &s.sector, &s.index) == 3) g_smash.push_back(s);
            ++i;
        } else if (!strcmp(a, "--reload")) {
            g_reload.push_back(atoi(next));
            ++i;
        } else if (!strcmp(a, "--alt-prop-site")) {
            g_altPropSite = true;
            continue;
        } else if (!strcmp(a, "--alt-sign-site")) {
            g_altSignSite = true;
            continue;
        } else if (!strcmp(a, "--sign-wait")) {
            g_signWait = next;
            ++i;
        }
    }
}

void PropsPrepareHost()
{
    if (g_altPropSite) {
        uint8_t getter[7] = {0x8B, 0x05, 0, 0, 0, 0, 0xC3};
        const uint32_t manager = reinterpret_cast<uint32_t>(&host_PersistenceManager);
        memcpy(getter + 2, &manager, 4);
        WriteHostBytes(host_GetPersistenceManager, getter, sizeof getter);
    }
    if (g_altSignSite) {
        const uint8_t split[13] = {0x25, 0xAA, 0xAA, 0xAA, 0xAA, 0x81, 0xE1, 0x55, 0x55, 0x55, 0x55, 0x89, 0x0E};
        WriteHostBytes(host_SignSeed + 0x12, split, sizeof split);
    }
    g_record.name = "";
    g_loader.record = &g_record;
    host_PersistenceManager = reinterpret_cast<uint32_t>(&g_manager);
    standin_props_calls[0] = reinterpret_cast<void*>(IsPhonestop);
    standin_props_calls[1] = reinterpret_cast<void*>(MakeUid);
    standin_props_calls[2] = reinterpret_cast<void*>(SectorKey);
    standin_props_calls[3] = reinterpret_cast<void*>(PropLoaded);
}

void PropsZoneFile(const std::string& path, const char* zone)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return;
    ZoneProps z;
    z.zone = zone;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char name[128];
        int a = 0, b = 0;
        if (sscanf(line, "prop %127s %d %d", name, &a, &b) == 3) z.props.push_back({name, a, b});
        else if (sscanf(line, "sign %127s %d", name, &a) == 2) z.signs.push_back({name, a});
    }
    fclose(f);
    if (z.props.empty() && z.signs.empty()) return;
    g_zones.push_back(z);
    LoadZone(g_zones.back());
}

void PropsBeforeFrame(int frame)
{
    for (const Smash& s : g_smash) {
        if (s.frame != frame) continue;
        MeetSheet();
        uint8_t* bits = PresenceBits();
        if (bits && s.sector >= 0 && s.sector < kSectors && s.index >= 0 && s.index < 128)
            bits[s.sector * 16 + s.index / 8] &= static_cast<uint8_t>(~(1u << (s.index % 8)));
        Record("prop_smash frame=%d sector=%d index=%d sheet=%d", frame, s.sector, s.index, bits ? 1 : 0);
    }
    for (int f : g_reload) {
        if (f != frame || g_zones.empty()) continue;
        // The level of the file loaded last: its files load again, in the order they came.
        const char level = LevelDigit(g_zones.back().zone);
        const std::vector<ZoneProps> again = g_zones;
        for (const ZoneProps& z : again)
            if (LevelDigit(z.zone) == level) LoadZone(z);
    }
}
