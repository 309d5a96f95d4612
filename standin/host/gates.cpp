// The stand-in's gate world: the level's zone gates, each a zone trigger volume (method table
// 0x606FFC) with its oriented box and its zone locator (method table 0x606DDC), made once the
// level has started and listed through the host's own AddTrigger (0x511630, ESI the tracker,
// ECX the volume) into the trigger tracker whose pointer the host keeps at 0x6C8410 (its count at
// +8, its volumes from +0x0C). When the car enters a gate's box the host sends the gate's
// locator as the request of event 77, and the RenderManager reads its lists in the locator's
// layout: the load list's offsets at +0x88 (count +0x8C, capacity +0x90), the dump list's at
// +0x94 (count +0x98, capacity +0x9C), two further lists at +0xA0 (count +0xA4, capacity +0xA8)
// and +0xAC (count +0xB0), a single offset at +0xB4, a dword at +0xB8 and the names (the
// schedule blob) at +0xBC.
// Options:
//   --gates FILE          the gates, one a line (blank lines and lines from '#' are skipped):
//                           gate half=X,Y,Z [centre=X,Y,Z] [axes=X,Y,Z/X,Y,Z/X,Y,Z] [load=NAMES]
//                                [dump=NAMES] [a0=NAMES] [ac=NAMES] [b4=NAME] [caps=L,D] [b8=V]
//                                [pad=N] [count=N] [locator=bad]
//                           volumes N    N more trigger volumes of another kind (their locator
//                                        not a zone locator)
//                           then F       the gates after it are the next level's: before frame F
//                                        the tracker is emptied and they are added; the earlier
//                                        gates are torn down (their locators freed, filled with
//                                        0xDD, and never fired again) unless --keep-triggers
//                         NAMES comma separated, each as the host names a file without ".p3d"
//                         (art\l1z1); the blob holds them with ".p3d" in the order load, dump,
//                         a0, ac, b4, after `pad` filler bytes (one NUL-terminated filler name).
//                         caps: the load and dump lists' capacities (default 0, a capacity the
//                         host's UseArrays leave unstated);
//                         count: the load count the locator states, whatever the list holds;
//                         locator=bad: the volume's locator lies in memory that cannot be read.
//                         Axes default to the world's; the centre to 0,0,0.
//   --gates-at F          the volumes are made before frame F (default: the first frame the level
//                         has started)
//   --keep-triggers       at a `then` the earlier gates outlive their level: out of the tracker,
//                         their volumes and locators stay as they are and still fire when the car
//                         enters them
// Record lines: "gates" (gates and volumes made, the tracker, its count), "gate_enter" (the frame,
// the gate, the car's x and z, the load and dump lists as the host reads them when it fires
// it), "gate_request" (a request of event 77 carrying a gate's own load list and names: the
// frame, the gate, whether it is the locator itself or a request with its lists, the car's x
// and z), "gates_resident" (the frame, the car's x and z and the resident files, each time they
// change), "gates_car" (after every frame: the frame, the car's x and z) and "gates_end" (the
// gates entered).
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_TriggerTracker;

namespace {

constexpr uint32_t kZoneTriggerVtable = 0x606FFC;
constexpr uint32_t kZoneLocatorVtable = 0x606DDC;
constexpr uint32_t kOtherLocatorVtable = 0x606DD0;  // a locator of another kind: a plain request's
constexpr size_t kTrackerSlots = 8192;

struct Tracker {
    uint32_t vtable;
    uint32_t unused;
    uint32_t count;                 // +8
    uint32_t list[kTrackerSlots];   // +0x0C
};
static_assert(offsetof(Tracker, count) == 8 && offsetof(Tracker, list) == 0x0C);

using Volume = HostTriggerVolume;

struct Locator {
    uint32_t vtable;        // 0x606DDC
    uint8_t unused0[0x84];
    uint32_t load, loadCount, loadCapacity;   // +0x88
    uint32_t dump, dumpCount, dumpCapacity;   // +0x94
    uint32_t a0, a0Count, a0Capacity;         // +0xA0
    uint32_t ac, acCount;                     // +0xAC
    uint32_t single;                          // +0xB4
    uint32_t b8;                              // +0xB8
    uint32_t text;                            // +0xBC
    uint8_t unused1[0x40];
};
static_assert(offsetof(Locator, load) == 0x88 && offsetof(Locator, dump) == 0x94);
static_assert(offsetof(Locator, a0) == 0xA0 && offsetof(Locator, ac) == 0xAC);
static_assert(offsetof(Locator, single) == 0xB4 && offsetof(Locator, b8) == 0xB8 && offsetof(Locator, text) == 0xBC);

struct GateLine {
    float centre[3] = {0, 0, 0};
    float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float half[3] = {0, 0, 0};
    std::vector<std::string> load, dump, a0, ac;
    std::string b4;
    int loadCap = -1, dumpCap = -1;
    uint32_t b8 = 0;
    int pad = 0;
    int count = -1;
    bool badLocator = false;
    int set = 0;  // which `then` it follows (0: the first level's)
};

struct Gate {
    GateLine line;
    Volume* volume = nullptr;
    Locator* locator = nullptr;
    bool inside = false;
    int entered = 0;
    bool torn = false;  // torn down with its level
};

struct Options {
    std::string file;
    int at = 0;
    bool keep = false;
} g_options;

std::vector<int> g_thenFrames;  // the frame of each `then`
int g_setsMade;                  // sets made so far (the first at Build)

std::vector<Gate> g_gates;
int g_otherVolumes;
bool g_built;
Tracker* g_tracker;
std::string g_lastResident;
uint8_t* g_arena;
size_t g_arenaUsed, g_arenaSize;
uint8_t* g_unreadable;

uint32_t Addr(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// Host objects from one block above the image, as the host's heap places them.
void* Take(size_t n)
{
    n = (n + 15) & ~static_cast<size_t>(15);
    if (g_arenaUsed + n > g_arenaSize) return nullptr;
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += n;
    return p;
}

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == by) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool Floats(const std::string& text, float* out, int n)
{
    const std::vector<std::string> parts = Split(text, ',');
    if (static_cast<int>(parts.size()) != n) return false;
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(atof(parts[i].c_str()));
    return true;
}

void ReadGates()
{
    FILE* f = fopen(g_options.file.c_str(), "r");
    if (!f) {
        Record("gates_file missing=%s", g_options.file.c_str());
        return;
    }
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        const std::vector<std::string> words = Split(text, ' ');
        if (words.empty()) continue;
        if (words[0] == "volumes" && words.size() > 1) {
            g_otherVolumes += atoi(words[1].c_str());
            continue;
        }
        if (words[0] == "then" && words.size() > 1) {
            g_thenFrames.push_back(atoi(words[1].c_str()));
            continue;
        }
        if (words[0] != "gate") continue;
        GateLine g;
        for (size_t i = 1; i < words.size(); ++i) {
            const size_t eq = words[i].find('=');
            if (eq == std::string::npos) continue;
            const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
            if (key == "centre") Floats(value, g.centre, 3);
            else if (key == "half") Floats(value, g.half, 3);
            else if (key == "axes") {
                const std::vector<std::string> rows = Split(value, '/');
                for (size_t r = 0; r < rows.size() && r < 3; ++r) Floats(rows[r], g.axes[r], 3);
            } else if (key == "load") g.load = Split(value, ',');
            else if (key == "dump") g.dump = Split(value, ',');
            else if (key == "a0") g.a0 = Split(value, ',');
            else if (key == "ac") g.ac = Split(value, ',');
            else if (key == "b4") g.b4 = value;
            else if (key == "caps") {
                const std::vector<std::string> caps = Split(value, ',');
                if (caps.size() == 2) g.loadCap = atoi(caps[0].c_str()), g.dumpCap = atoi(caps[1].c_str());
            } else if (key == "b8") g.b8 = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 0));
            else if (key == "pad") g.pad = atoi(value.c_str());
            else if (key == "count") g.count = atoi(value.c_str());
            else if (key == "locator") g.badLocator = value == "bad";
        }
        g.set = static_cast<int>(g_thenFrames.size());
        Gate gate;
        gate.line = g;
        g_gates.push_back(gate);
    }
    fclose(f);
}

// A list of offsets to the names appended to the blob.
uint32_t PutList(const std::vector<std::string>& names, std::string& blob, uint32_t* count)
{
    auto* list = static_cast<uint32_t*>(Take(4 * (names.size() + 1)));
    for (size_t i = 0; i < names.size(); ++i) {
        list[i] = static_cast<uint32_t>(blob.size());
        blob += names[i] + ".p3d";
        blob += '\0';
    }
    *count = static_cast<uint32_t>(names.size());
    return Addr(list);
}

Locator* MakeLocator(const GateLine& g)
{
    auto* l = static_cast<Locator*>(Take(sizeof(Locator)));
    l->vtable = kZoneLocatorVtable;
    std::string blob;
    if (g.pad > 0) {
        blob.assign(static_cast<size_t>(g.pad - 1), '~');
        blob += '\0';
    }
    l->load = PutList(g.load, blob, &l->loadCount);
    l->dump = PutList(g.dump, blob, &l->dumpCount);
    l->a0 = PutList(g.a0, blob, &l->a0Count);
    l->ac = PutList(g.ac, blob, &l->acCount);
    l->loadCapacity = g.loadCap >= 0 ? static_cast<uint32_t>(g.loadCap) : 0;
    l->dumpCapacity = g.dumpCap >= 0 ? static_cast<uint32_t>(g.dumpCap) : 0;
    l->a0Capacity = l->a0Count;
    if (!g.b4.empty()) {
        l->single = static_cast<uint32_t>(blob.size());
        blob += g.b4 + ".p3d";
        blob += '\0';
    }
    if (g.count >= 0) l->loadCount = static_cast<uint32_t>(g.count);
    l->b8 = g.b8;
    // Room after the names, as the host's allocation of the blob has.
    auto* text = static_cast<char*>(Take(blob.size() + 64));
    memcpy(text, blob.data(), blob.size());
    l->text = Addr(text);
    return l;
}

// The gates of set `set`, each volume and locator made and listed through AddTrigger.
int MakeSet(int set)
{
    int added = 0;
    for (Gate& gate : g_gates) {
        const GateLine& g = gate.line;
        if (g.set != set) continue;
        gate.volume = static_cast<Volume*>(Take(sizeof(Volume)));
        gate.volume->vtable = kZoneTriggerVtable;
        memcpy(gate.volume->centre, g.centre, sizeof g.centre);
        memcpy(gate.volume->axes, g.axes, sizeof g.axes);
        memcpy(gate.volume->half, g.half, sizeof g.half);
        gate.locator = MakeLocator(g);
        gate.volume->locator = g.badLocator ? Addr(g_unreadable) : Addr(gate.locator);
        added += HostAddTrigger(g_tracker, Addr(gate.volume)) ? 1 : 0;
    }
    g_setsMade = set + 1;
    return added;
}

// The next level's gates: the tracker emptied, the earlier gates torn down or kept.
void NextSet(int frame)
{
    std::string kept;
    for (Gate& gate : g_gates) {
        if (gate.line.set >= g_setsMade || !gate.locator || gate.torn) continue;
        if (g_options.keep) continue;
        gate.torn = true;
        memset(gate.locator, 0xDD, sizeof(Locator));
        memset(gate.volume, 0xDD, sizeof(Volume));
    }
    g_tracker->count = 0;
    const int added = MakeSet(g_setsMade);
    Record("gates_next frame=%d set=%d added=%d kept=%d count=%u", frame, g_setsMade - 1, added, g_options.keep ? 1 : 0,
           g_tracker->count);
}

void Build()
{
    g_built = true;
    g_arenaSize = 16u << 20;
    g_arena = static_cast<uint8_t*>(VirtualAlloc(nullptr, g_arenaSize, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    g_unreadable = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_NOACCESS));
    if (!g_arena) return;
    g_tracker = static_cast<Tracker*>(Take(sizeof(Tracker)));
    host_TriggerTracker = Addr(g_tracker);
    int added = MakeSet(0);
    // The other kinds of trigger: a volume whose locator is not a zone locator.
    auto* other = static_cast<Locator*>(Take(sizeof(Locator)));
    if (other) other->vtable = kOtherLocatorVtable;
    for (int i = 0; i < g_otherVolumes; ++i) {
        auto* v = static_cast<Volume*>(Take(sizeof(Volume)));
        if (!v) break;
        v->vtable = kZoneTriggerVtable;
        v->locator = Addr(other);
        v->centre[0] = 5000.0f + static_cast<float>(i);
        v->half[0] = v->half[1] = v->half[2] = 1.0f;
        v->axes[0][0] = v->axes[1][1] = v->axes[2][2] = 1.0f;
        added += HostAddTrigger(g_tracker, Addr(v)) ? 1 : 0;
    }
    Record("gates made=%u volumes=%d added=%d tracker=%08X count=%u", static_cast<unsigned>(g_gates.size()),
           g_otherVolumes, added, host_TriggerTracker, g_tracker->count);
}

// Inside the box: the car's offset from the centre, along each axis (made unit), within the
// half extent.
bool Inside(const Gate& gate, const float p[3])
{
    const GateLine& g = gate.line;
    for (int i = 0; i < 3; ++i) {
        const float* a = g.axes[i];
        const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        if (length <= 0) return false;
        const float along = ((p[0] - g.centre[0]) * a[0] + (p[1] - g.centre[1]) * a[1] + (p[2] - g.centre[2]) * a[2]) / length;
        if (std::fabs(along) > g.half[i]) return false;
    }
    return true;
}

// A list as the host reads it off the locator now (whoever wrote it last).
std::string ListNames(uint32_t offsets, uint32_t count, uint32_t text)
{
    if (!offsets || !text || count > 64) return "?";
    std::string out;
    const auto* o = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(offsets));
    for (uint32_t i = 0; i < count; ++i) {
        out += (out.empty() ? "" : ",");
        out += reinterpret_cast<const char*>(static_cast<uintptr_t>(text)) + o[i];
    }
    return out.empty() ? "-" : out;
}

}  // namespace

void GatesOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--gates")) g_options.file = argv[++i];
        else if (!strcmp(argv[i], "--gates-at")) g_options.at = atoi(argv[++i]);
    }
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--keep-triggers")) g_options.keep = true;
    if (!g_options.file.empty()) ReadGates();
}

void GatesBeforeFrame(int frame)
{
    if (g_built && g_setsMade <= static_cast<int>(g_thenFrames.size()) && frame >= g_thenFrames[g_setsMade - 1])
        NextSet(frame);
    if (g_options.file.empty() || g_built || !LevelHasStarted()) return;
    if (g_options.at && frame < g_options.at) return;
    Build();
}

void GatesAfterFrame(int frame)
{
    if (!g_built) return;
    const PlayerPose pose = GetPlayerPose();
    if (!pose.built) return;
    for (size_t i = 0; i < g_gates.size(); ++i) {
        Gate& gate = g_gates[i];
        if (!gate.volume || gate.torn) continue;
        const bool inside = Inside(gate, pose.position);
        if (inside && !gate.inside) {
            gate.entered += 1;
            const Locator& l = *gate.locator;
            Record("gate_enter frame=%d gate=%u car_x=%.2f car_z=%.2f load=%s dump=%s", frame, static_cast<unsigned>(i),
                   pose.position[0], pose.position[2], ListNames(l.load, l.loadCount, l.text).c_str(),
                   ListNames(l.dump, l.dumpCount, l.text).c_str());
            LevelFireGate(gate.locator);
        }
        gate.inside = inside;
    }
    Record("gates_car frame=%d x=%.2f z=%.2f", frame, pose.position[0], pose.position[2]);
    const std::string resident = LevelResidentNames();
    if (resident != g_lastResident) {
        g_lastResident = resident;
        Record("gates_resident frame=%d car_x=%.2f car_z=%.2f names=%s", frame, pose.position[0], pose.position[2],
               resident.c_str());
    }
}

void GatesSawRequest(const void* request, int frame)
{
    if (!g_built || !request) return;
    const auto* r = static_cast<const uint8_t*>(request);
    uint32_t offsets = 0, text = 0;
    memcpy(&offsets, r + 0x88, 4);
    memcpy(&text, r + 0xBC, 4);
    const PlayerPose pose = GetPlayerPose();
    for (size_t i = 0; i < g_gates.size(); ++i) {
        const Locator* l = g_gates[i].locator;
        if (!l || offsets != l->load || text != l->text) continue;
        Record("gate_request frame=%d gate=%u kind=%s car_x=%.2f car_z=%.2f", frame, static_cast<unsigned>(i),
               request == l ? "locator" : "lists", pose.position[0], pose.position[2]);
    }
}

void GatesEnd()
{
    if (!g_built) return;
    std::string entered;
    for (const Gate& g : g_gates) entered += (entered.empty() ? "" : ",") + std::to_string(g.entered);
    Record("gates_end entered=%s", entered.empty() ? "-" : entered.c_str());
}
