// The host's pools and lists that the limits census counts, beside those of the raised
// capacities (caps.cpp): the streamed sounds playing, the animated-prop manager with its four
// counted lists, the entity deletion list behind a RenderManager, the breakable types' list of
// zone-name lists, the map icons and the animated icons, the level index, the sound mixer and
// its record, the world object's per-slot lists and ground planes beside its collision slots, and
// the dialogue event table. Options:
//   --census-world       the objects above are made before frame 1 (after the waits for the
//                        install), at their retail sizes; the dialogue event table is filled at
//                        start whatever the options
//   --fill NAME:COUNT@F  before frame F the pool NAME holds COUNT (repeatable): clips, streamed,
//                        props, props_collision, multicontrollers, state_props, deletions,
//                        breakables (the names held by the sixth breakable type's list),
//                        anim_icons, per_car (the entries of the world's fourth per-slot list),
//                        ground, vehicle_slots, character_slots
//   --bad-list NAME      the list NAME (one of the counted lists above) has no data: the census
//                        must not accept it
//   --duck F:I:LEVEL     before frame F the mixer's ducking level I (0..9) is LEVEL
//   --volume F:NAME:V    before frame F the mixer's volume NAME (sfx, car, music, dialog,
//                        ambience, master, slider) is V
//   --icons F:TYPE:N     before frame F, N more map icons of TYPE are registered
//   --census-level F:L   before frame F the level manager's index is L - 1 (a manager of the
//                        stand-in's own when the game has none; repeatable)
//   --census-props-cap N the animated props' list is N long, as another build's would be
// Record lines: "census_world" (the capacities made), "census_fill" (frame, name, count, the
// list's capacity), "census_duck", "census_volume", "census_icons" (frame, type, added, the
// count now), "census_level", "dialog_events" (the table's rows as name:number).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_StreamedSoundsPlaying, host_ClipSoundsPlaying, host_AnimPropManager, host_RenderManager,
    host_BreakablesManager, host_MapIconCount, host_AnimIcons, host_LevelManager, host_SoundMixer;
extern "C" uint8_t host_MapIcons[];
extern "C" uint8_t host_DialogEventTable[];
extern "C" uint32_t host_DialogEventCount;
extern "C" uint8_t host_WPM_InitAreas[];

namespace {

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

void InitAreas(HostWorld* world)
{
    uint32_t self = Addr(world);
    const void* fn = host_WPM_InitAreas;
    __asm__ volatile("call *%[fn]" : "+c"(self) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
}

struct CountedList {
    uint32_t capacity, count, data;
};

struct Fill {
    int frame;
    std::string name;
    uint32_t count;
};
struct Duck {
    int frame, index;
    float level;
};
struct Volume {
    int frame;
    std::string name;
    float value;
};
struct Icons {
    int frame;
    uint32_t type, count;
};

struct Options {
    bool world = false;
    std::vector<Fill> fills;
    std::vector<std::string> bad;
    std::vector<Duck> ducks;
    std::vector<Volume> volumes;
    std::vector<Icons> icons;
    std::vector<std::pair<int, int>> levels;  // frame, level
    uint32_t propsCap = 100;
} g_o;

// The objects, as the game would allocate them.
uint8_t g_props[0x64];
uint32_t g_propData[4][400];
uint8_t g_render[0x40];
uint8_t g_breakableEntries[34 * 20];
uint8_t g_animIcons[100 * 44];
uint8_t g_mixer[0x40];
float g_mix[0x130 / 4];
struct OwnLevelManager {
    uint32_t vtable;
    uint8_t unused[0x3BC - 4];
    int32_t level;
} g_levelManager;
// The world's per-slot lists: 37 rows of 20 entries of 8 bytes; its ground planes: 40 bytes.
uint32_t* g_rows[37];
uint32_t g_rowEntries[37][20 * 2];
struct Ground {
    uint32_t length, unused, bytes;
} g_ground;
uint8_t g_groundBytes[40];

constexpr uint32_t kPropOffsets[4] = {0x24, 0x34, 0x44, 0x54};
const char* const kPropNames[4] = {"props", "props_collision", "multicontrollers", "state_props"};
uint32_t kPropCaps[4] = {100, 100, 50, 350};

CountedList* PropList(int i)
{
    return reinterpret_cast<CountedList*>(g_props + kPropOffsets[i]);
}

bool Bad(const std::string& name)
{
    for (const std::string& b : g_o.bad)
        if (b == name) return true;
    return false;
}

CountedList* DeletionList()
{
    return host_RenderManager ? reinterpret_cast<CountedList*>(host_RenderManager + 0x0C) : nullptr;
}

void Make()
{
    kPropCaps[0] = g_o.propsCap;
    for (int i = 0; i < 4; ++i) *PropList(i) = {kPropCaps[i], 0, Bad(kPropNames[i]) ? 0u : Addr(g_propData[i])};
    host_AnimPropManager = Addr(g_props);
    // The deletion list as the RenderManager's code sized it (caps.cpp), behind a manager.
    if (!host_RenderManager) {
        host_RenderManager = Addr(g_render);
        *DeletionList() = {CapsDeletionListSize(), 0, Bad("deletions") ? 0u : CapsDeletionListData()};
    }
    // The breakable types' lists, each as many names as the host's code made it for.
    if (host_BreakablesManager) {
        for (int t = 0; t < 34; ++t) {
            uint32_t* e = reinterpret_cast<uint32_t*>(g_breakableEntries + 20 * t);
            e[0] = CapsBreakableNames();
            e[1] = 0;
        }
        *reinterpret_cast<CountedList*>(host_BreakablesManager + 0x1C) = {34, 34, Bad("breakables") ? 0u : Addr(g_breakableEntries)};
    }
    host_AnimIcons = Addr(g_animIcons);
    for (float& f : g_mix) f = 0;
    for (int i = 0; i < 10; ++i) g_mix[(0x14 + 20 * i) / 4] = 1.0f;
    g_mix[0xD8 / 4] = 1.0f;
    g_mix[0xDC / 4] = 1.0f;
    g_mix[0xE0 / 4] = 1.0f;
    g_mix[0xE4 / 4] = 1.0f;
    g_mix[0xE8 / 4] = 1.0f;
    g_mix[0x118 / 4] = 1.0f;
    g_mix[0x120 / 4] = 1.0f;
    *reinterpret_cast<uint32_t*>(g_mixer + 0x34) = Addr(g_mix);
    host_SoundMixer = Addr(g_mixer);
    HostWorld& w = TheWorld();
    if (!w.areaInUse) InitAreas(&w);
    for (int r = 0; r < 37; ++r) g_rows[r] = g_rowEntries[r];
    *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&w) + 0x40) = 20;
    *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&w) + 0x44) = Addr(g_rows);
    g_ground = {40, 0, Addr(g_groundBytes)};
    *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&w) + 0x48) = Addr(&g_ground);
    const CountedList* deletions = DeletionList();
    Record("census_world props=%u,%u,%u,%u deletions=%u breakable_lists=%u breakable_names=%u per_car=20 ground=40 "
           "vehicle_slots=%d character_slots=%d",
           kPropCaps[0], kPropCaps[1], kPropCaps[2], kPropCaps[3], deletions ? deletions->capacity : 0,
           host_BreakablesManager ? 34u : 0u, CapsBreakableNames(), w.vehicleAreas, w.characterAreas);
}

void SetBytes(uint8_t* bytes, size_t size, uint32_t count)
{
    for (size_t i = 0; i < size; ++i) bytes[i] = i < count ? 1 : 0;
}

void ApplyFill(int frame, const Fill& f)
{
    uint32_t capacity = 0;
    HostWorld& w = TheWorld();
    if (f.name == "clips") host_ClipSoundsPlaying = f.count;
    else if (f.name == "streamed") host_StreamedSoundsPlaying = f.count, capacity = 8;
    else if (f.name == "deletions" && DeletionList()) DeletionList()->count = f.count, capacity = DeletionList()->capacity;
    else if (f.name == "breakables") {
        reinterpret_cast<uint32_t*>(g_breakableEntries + 20 * 5)[1] = f.count;
        capacity = CapsBreakableNames();
    } else if (f.name == "anim_icons") {
        for (int i = 0; i < 100; ++i) g_animIcons[44 * i + 0x28] = static_cast<uint32_t>(i) < f.count ? 1 : 0;
        capacity = 100;
    } else if (f.name == "per_car") {
        for (uint32_t e = 0; e < 20; ++e) g_rowEntries[3][2 * e] = e < f.count ? 0xCA000000u + e : 0;
        capacity = 20;
    } else if (f.name == "ground") SetBytes(g_groundBytes, sizeof g_groundBytes, f.count), capacity = 40;
    else if (f.name == "vehicle_slots" && w.areaInUse) {
        SetBytes(w.areaInUse + w.reservedAreas, static_cast<size_t>(w.vehicleAreas), f.count);
        capacity = static_cast<uint32_t>(w.vehicleAreas);
    } else if (f.name == "character_slots" && w.areaInUse) {
        SetBytes(w.areaInUse + w.reservedAreas + w.vehicleAreas, static_cast<size_t>(w.characterAreas), f.count);
        capacity = static_cast<uint32_t>(w.characterAreas);
    } else {
        for (int i = 0; i < 4; ++i)
            if (f.name == kPropNames[i]) PropList(i)->count = f.count, capacity = PropList(i)->capacity;
    }
    Record("census_fill frame=%d name=%s count=%u capacity=%u", frame, f.name.c_str(), f.count, capacity);
}

void ApplyIcons(int frame, const Icons& k)
{
    uint32_t added = 0;
    for (uint32_t i = 0; i < 64 && added < k.count; ++i) {
        uint32_t* e = reinterpret_cast<uint32_t*>(host_MapIcons + 28 * i);
        if (e[0]) continue;
        e[0] = 1;
        e[1] = k.type;
        ++added;
    }
    host_MapIconCount += added;
    Record("census_icons frame=%d type=%u added=%u count=%u", frame, k.type, added, host_MapIconCount);
}

float* MixVolume(const std::string& name)
{
    static const struct {
        const char* name;
        uint32_t offset;
    } kVolumes[] = {{"sfx", 0xD8},     {"car", 0xDC},       {"music", 0xE0},   {"dialog", 0xE4},
                    {"ambience", 0xE8}, {"master", 0x118}, {"slider", 0x120}};
    for (const auto& v : kVolumes)
        if (name == v.name) return &g_mix[v.offset / 4];
    return nullptr;
}

// The host's dialogue event table's rows as the census found them (name:event), for the record.
std::string g_dialogNames;

}  // namespace

void CensusOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--census-world")) {
            g_o.world = true;
            continue;
        }
        if (!next) continue;
        char name[64] = "";
        if (!strcmp(a, "--fill")) {
            unsigned count = 0;
            int frame = 0;
            if (sscanf(next, "%63[^:]:%u@%d", name, &count, &frame) == 3) g_o.fills.push_back({frame, name, count});
        } else if (!strcmp(a, "--bad-list")) {
            g_o.bad.push_back(next);
        } else if (!strcmp(a, "--duck")) {
            Duck d{};
            if (sscanf(next, "%d:%d:%f", &d.frame, &d.index, &d.level) == 3 && d.index >= 0 && d.index < 10) g_o.ducks.push_back(d);
        } else if (!strcmp(a, "--volume")) {
            int frame = 0;
            float v = 0;
            if (sscanf(next, "%d:%63[^:]:%f", &frame, name, &v) == 3) g_o.volumes.push_back({frame, name, v});
        } else if (!strcmp(a, "--icons")) {
            Icons k{};
            if (sscanf(next, "%d:%u:%u", &k.frame, &k.type, &k.count) == 3) g_o.icons.push_back(k);
        } else if (!strcmp(a, "--census-level")) {
            int frame = 0, level = 0;
            if (sscanf(next, "%d:%d", &frame, &level) == 2 && level > 0) g_o.levels.push_back({frame, level});
        } else if (!strcmp(a, "--census-props-cap")) {
            g_o.propsCap = static_cast<uint32_t>(strtoul(next, nullptr, 10));
        }
    }
}

// The dialogue event table is the game's start-up's (lines.cpp fills it, before this): the census
// names its rows as the host holds them.
void CensusPrepareHost()
{
    const auto* rows = reinterpret_cast<const uint32_t*>(host_DialogEventTable);
    for (uint32_t n = 0; n < host_DialogEventCount && n < 45; ++n) {
        const char* name = reinterpret_cast<const char*>(rows[4 * n]);
        g_dialogNames += (n ? "," : "") + std::string(name ? name : "") + ":" + std::to_string(rows[4 * n + 2]);
    }
    Record("dialog_events rows=%s", g_dialogNames.c_str());
}

void CensusBeforeFrame(int frame)
{
    if (frame == 1 && g_o.world) Make();
    for (const Fill& f : g_o.fills)
        if (f.frame == frame) ApplyFill(frame, f);
    for (const Duck& d : g_o.ducks)
        if (d.frame == frame) {
            g_mix[(0x14 + 20 * d.index) / 4] = d.level;
            Record("census_duck frame=%d index=%d level=%.3f", frame, d.index, d.level);
        }
    for (const Volume& v : g_o.volumes)
        if (v.frame == frame)
            if (float* at = MixVolume(v.name)) {
                *at = v.value;
                Record("census_volume frame=%d name=%s value=%.3f", frame, v.name.c_str(), v.value);
            }
    for (const Icons& k : g_o.icons)
        if (k.frame == frame) ApplyIcons(frame, k);
    for (const auto& l : g_o.levels) {
        if (l.first != frame) continue;
        if (!host_LevelManager) host_LevelManager = Addr(&g_levelManager);
        *reinterpret_cast<int32_t*>(host_LevelManager + 0x3BC) = l.second - 1;
        Record("census_level frame=%d level=%d", frame, l.second);
    }
}
