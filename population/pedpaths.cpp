// Pedestrian paths, pins and school paths. The table is read once (a lock keeps the first
// reader's work whole); after that it changes only in its boxes and area cache, built and kept
// on the game thread. The pins are parsed on the init thread; the game thread deals, counts and
// places them; the service thread checks their stand-downs and the menu flips the live switch:
// plain values, one writer each.
#include "population/pedpaths.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/data_files.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/settings.h"
#include "population/characters.h"
#include "population/pedpaths_core.h"
#include "population/peds.h"
#include "world/foreign_world.h"
#include "world/levelload.h"

// Declared ahead of the unnamed namespace because ReadMissionBody calls it, while its assembly
// body stands further down.
extern "C" uint32_t __cdecl PedPathsCallWithZero(uint32_t object, uint32_t fn);

namespace {

constexpr char kPathFile[] = "veltra_ped_paths.txt";
// The address of the pointer to the level manager, not of the object itself; ReadMissionBody reads
// through it each time.
constexpr uintptr_t kLevelManager = 0x6C8998;
// A byte offset into the vtable: method 2 x 4 bytes per entry = 8.
constexpr uint32_t kCurrentMissionSlot = 8;  // method 2
constexpr uint32_t kMissionNameAt = 120, kMissionNameAlt = 116;
constexpr DWORD kMissionEveryMs = 250;
constexpr float kPinReachPastBand = 12.0f;
// The room for copies of all pins together, not for each pin.
constexpr int kHiddenMax = 6;
constexpr int kStandDownLinesMax = 40;

// Reach it through Table(), which makes sure the file has been read; code that names it directly
// must come after such a call.
PedPathTable g_table;
AreaCache g_cache;
volatile LONG g_loadState;  // 0 not yet, 1 loading, 2 done
CRITICAL_SECTION g_loadLock;
INIT_ONCE g_lockOnce = INIT_ONCE_STATIC_INIT;

// A pin is known everywhere by its index, which `pins` and `stoodDown` share; only the first
// `count` entries mean anything.
struct PinState {
    PedPin pins[kPedPinMax];
    int count = 0;
    bool defined = false;
    volatile bool live = true;
    volatile bool stoodDown[kPedPinMax] = {};
    bool foreignLogged = false;
    // the game's own copies' pedestrians, gathered by the service thread
    volatile uint32_t hidden[kHiddenMax] = {};
    volatile int hiddenCount = 0;
    int standDownLines = 0;
    // counters
    uint32_t registrations = 0, releases = 0, evictions = 0, holds = 0;
    bool holdLogged = false;
    // the current mission
    char mission[16] = {};
    DWORD missionMs = 0;
    bool missionRead = false;
};
PinState g_pin;

struct SchoolState {
    SchoolPaths paths;
    SchoolCorridor corridor;
    uint32_t kept = 0, heldOff = 0, heldOn = 0;
    float lastX = 0, lastZ = 0;
    bool lastSet = false;
};
SchoolState g_school;

class LogLines : public PedPathLines {
public:
    // The text goes through "%s" so that a percent sign in it, perhaps copied from a setting, is
    // not taken for a format.
    void Line(const char* text) override { Log("%s", text); }
};

BOOL CALLBACK InitLock(PINIT_ONCE, PVOID, PVOID*)
{
    InitializeCriticalSection(&g_loadLock);
    return TRUE;
}

// Called only from LoadPedPaths, under its lock. A failure is logged and not reported back, so the
// callers go on with a table that knows no pavement.
void ReadTable()
{
    const char* source = kDataSourceNowhere;
    size_t size = 0;
    void* blob = LoadDataBlob(kPathFile, &size, &source);
    char error[160] = {};
    if (!blob) {
        Log("[pedvar] ped paths: %s could not be read (%s); no pavement is known, so every spot is cast the game's way.",
            kPathFile, source);
        return;
    }
    const bool ok = ParsePedPathText(static_cast<const char*>(blob), size, g_table, error, sizeof error);
    // The buffer is released whether or not the parse succeeded; the messages below use only the
    // table, the source name and the local error text.
    HeapFree(GetProcessHeap(), 0, blob);
    if (!ok)
        Log("[pedvar] ped paths: %s (%s) is not a path table: %s. No pavement is known, so every spot is cast the game's "
            "way.",
            kPathFile, source, error);
    else if (g_table.rowCount == 0 && source != kDataSourceBuiltIn)
        Log("[pedvar] ped paths: %s (%s) holds no rows. No pavement is known: no areas, no pins, no school paths, and the "
            "spawn distance keeps its path-free fit.",
            kPathFile, source);
    else if (g_table.rowCount > 0)
        Log("[pedvar] ped paths: %d paths, %d points (%s).", g_table.rowCount, g_table.pointCount, source);
}

PedPathTable& Table()
{
    LoadPedPaths();
    return g_table;
}

int Level()
{
    return GetCurrentLevel();
}

bool Foreign()
{
    return IsForeignWorld();
}

bool PlayerAt(float* x, float* z)
{
    float p[3];
    if (!GetPlayerPosition(p)) return false;
    *x = p[0];
    *z = p[2];
    return true;
}

// The current mission's name, read at most every 250 ms; a change is logged.
struct MissionRead {
    uint32_t object;
};

// Runs inside GuardedCall because it follows host pointers and calls host code. Manager, vtable
// and method are each checked before the next step uses them, and the two code-range tests keep a
// stale object from sending the call to an arbitrary address.
void ReadMissionBody(void* context)
{
    auto* m = static_cast<MissionRead*>(context);
    // Cleared first, so that each early return below reads as "no mission object" to
    // CurrentMission.
    m->object = 0;
    const uint32_t manager = SafeReadPtr(kLevelManager);
    if (!IsPlausibleHostPointer(manager)) return;
    const uint32_t vtable = SafeReadDword(manager);
    if (vtable < 0x401000u || vtable > 0x6FFFFFu) return;
    const uint32_t fn = SafeReadDword(vtable + kCurrentMissionSlot);
    if (fn < 0x401000u || fn > 0x7FFFFFu) return;
    m->object = PedPathsCallWithZero(manager, fn);
}

// Gives the cached name, or asks the host again once the cache is 250 ms old. A failed read yields
// an empty name, which replaces the old one and is logged like any other change. The pointer
// returned is to the shared buffer, whose text a later call may change.
const char* CurrentMission()
{
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from FFFFFFF0h to 00000020h
    // is 48 ms, so the cache still holds. `missionRead` forces the first read, when missionMs
    // means nothing yet.
    if (g_pin.missionRead && now - g_pin.missionMs < kMissionEveryMs) return g_pin.mission;
    g_pin.missionRead = true;
    g_pin.missionMs = now;
    MissionRead read{0};
    char name[16] = {};
    if (GuardedCall(ReadMissionBody, &read) && IsPlausibleHostPointer(read.object)) {
        char at120[16], at116[16];
        // The two places are read separately, and one that fails is passed on as null, so a fault
        // at one does not lose the name found at the other.
        const bool a = SafeRead(read.object + kMissionNameAt, at120, sizeof at120);
        const bool b = SafeRead(read.object + kMissionNameAlt, at116, sizeof at116);
        ChooseMissionName(a ? at120 : nullptr, b ? at116 : nullptr, name);
    }
    if (strcmp(name, g_pin.mission) != 0) {
        Log("[pedvar] mission now \"%s\" (was \"%s\").", name, g_pin.mission);
        memcpy(g_pin.mission, name, sizeof name);
    }
    return g_pin.mission;
}

// Squared, so callers must compare it with a squared reach. The pin carries its path's first point
// and point count, which saves looking the row up again.
float PinDistanceSq(const PedPin& pin, float x, float z)
{
    return DistanceSqToPath(Table(), pin.first, static_cast<int32_t>(pin.count), x, z);
}

// The distance from the player within which a pin may hold a slot: a spawn band of 50 gives 62.
// ChoosePinToPlace and IsPinHeldNearPlayer must share it, or a pin could be chosen at a distance
// where it no longer counts as held.
float PinReach()
{
    return GetPedSpawnBand() + kPinReachPastBand;
}

}  // namespace

// The level manager's method 2 with one argument 0. Whether the host's method takes its argument
// off the stack or leaves it, the stack is put back from EBP; EBX, ESI, EDI and EBP are kept as
// the host's code keeps them.
extern "C" __attribute__((naked)) uint32_t __cdecl PedPathsCallWithZero(uint32_t, uint32_t)
{
    // ECX gets the object and EAX the method, as a thiscall expects. The three registers pushed
    // after EBP take 12 bytes, so [ebp-12] is where the saved EDI lies, whatever the callee did to
    // ESP. EAX is not touched after the call and carries the answer out.
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "push ebx\n"
            "push esi\n"
            "push edi\n"
            "mov ecx, [ebp+8]\n"
            "mov eax, [ebp+12]\n"
            "push 0\n"
            "call eax\n"
            "lea esp, [ebp-12]\n"
            "pop edi\n"
            "pop esi\n"
            "pop ebx\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// The first caller reads the table and others arriving meanwhile wait for it. The lock is itself
// created on first use, through InitOnceExecuteOnce, so no start-up order is needed.
void LoadPedPaths()
{
    // The quick way out without the lock; the state becomes 2 only after ReadTable has returned.
    if (g_loadState == 2) return;
    InitOnceExecuteOnce(&g_lockOnce, InitLock, nullptr, nullptr);
    EnterCriticalSection(&g_loadLock);
    // Asked again under the lock: a thread that waited here finds the work done and must not parse
    // into the table a second time.
    if (g_loadState != 2) {
        ReadTable();
        // Set after a failed read as well, so a missing or bad file is tried and logged once, not
        // on every query.
        g_loadState = 2;
    }
    LeaveCriticalSection(&g_loadLock);
}

bool PedPathsHaveLevel(int level)
{
    int begin = 0, end = 0;
    return PedPathLevelRows(Table(), level, &begin, &end);
}

// The path found is dropped here; GetLastAreaPath takes it from the cache. The cache is changed
// without a lock, so this belongs on the game thread.
int AreaAtPoint(int level, float x, float z)
{
    int path = -1;
    return ::AreaAtPoint(Table(), g_cache, level, x, z, &path);
}

int GetLastAreaPath()
{
    return g_cache.valid ? g_cache.path : -1;
}

uint32_t GetAreaSetAround(int level, float x, float z, float reach)
{
    return AreaSetAround(Table(), level, x, z, reach);
}

float DistanceSqToPedPath(int level, int path, float x, float z)
{
    const PedPathRow* row = FindPedPath(Table(), level, path);
    // An unknown path answers kFarSq, so that it reads as far away and not as distance 0. Table()
    // in the line above has already loaded g_table.
    return row ? DistanceSqToPath(g_table, row->first, static_cast<int32_t>(row->count), x, z) : kFarSq;
}

FitResult FitPavementAround(int level, float px, float pz, const FitInput& in)
{
    return FitPavementReach(Table(), level, px, pz, in);
}

// ---- school paths

float DistanceSqToSchoolPaths(int level, float x, float z)
{
    return ::DistanceSqToSchoolPaths(Table(), g_school.paths, level, x, z);
}

bool LevelHasSchoolPaths(int level)
{
    return ::LevelHasSchoolPaths(g_school.paths, level);
}

bool IsSchoolSplitOn()
{
    return g_school.paths.on;
}

float GetSchoolTolSq()
{
    return g_school.paths.tolSq;
}

// Needs the path table, and loads it through Table() if nothing has done so yet.
void ParseSchoolPaths(const char* text)
{
    LogLines lines;
    ::ParseSchoolPaths(text, GetSettings()->debug_ped_school_tol, Table(), g_school.paths, lines);
}

void CountSchoolOutcome(SchoolOutcome outcome)
{
    // Every outcome other than ChildKept and ChildHeldOff is counted as an adult held on the
    // school pavements.
    ++(outcome == SchoolOutcome::ChildKept ? g_school.kept : outcome == SchoolOutcome::ChildHeldOff ? g_school.heldOff
                                                                                                    : g_school.heldOn);
}

void NoteCorridorSpawnAt(int level, float x, float z)
{
    if (!g_school.paths.on || !LevelHasSchoolPaths(level)) return;
    // Skips a point identical to the one noted just before, so asking about one spot several times
    // in a row counts once. Only the latest point is remembered: A, B, A counts three times.
    if (g_school.lastSet && g_school.lastX == x && g_school.lastZ == z) return;
    g_school.lastSet = true;
    g_school.lastX = x;
    g_school.lastZ = z;
    NoteCorridorSpawn(Table(), g_school.paths, g_school.corridor, level, x, z);
}

// ---- pins

int ParsePedPins(const char* text, bool live)
{
    LogLines lines;
    // The pins are resolved against the path table, so this call loads it when needed. The count
    // also decides `defined`, without which DoPinsAct and NotePinApproach do nothing.
    g_pin.count = ::ParsePedPins(text, Table(), g_pin.pins, lines);
    g_pin.defined = g_pin.count > 0;
    g_pin.live = live;
    return g_pin.count;
}

int GetPedPinCount()
{
    return g_pin.count;
}

bool ArePedPinsDefined()
{
    return g_pin.defined;
}

// The common gate for choosing, holding and dealing pins. The world is asked about on each call,
// while the log line appears once per run.
bool DoPinsAct()
{
    if (!g_pin.defined || !g_pin.live) return false;
    if (Foreign()) {
        if (!g_pin.foreignLogged) {
            g_pin.foreignLogged = true;
            Log("[pedvar] pins STOOD DOWN: another mod owns this world, and the pins name retail pedestrian paths.");
        }
        return false;
    }
    return true;
}

// An index out of range counts as inactive, so callers need no check of their own. The mission
// test comes last because it may call into the host.
bool IsPinInactive(int pin)
{
    if (pin < 0 || pin >= g_pin.count) return true;
    if (g_pin.stoodDown[pin]) return true;
    return IsPinMission(g_pin.pins[pin], CurrentMission());
}

// Looks at pins of every level, and also at those switched off or standing down; IsPinModelOnLevel
// narrows this to the current level.
bool IsPinModel(const char* model)
{
    if (!model || !model[0]) return false;
    for (int i = 0; i < g_pin.count; ++i)
        if (SameNameNoCase(g_pin.pins[i].model, model)) return true;
    return false;
}

bool IsPinModelOnLevel(const char* model)
{
    if (!model || !model[0]) return false;
    const int level = Level();
    for (int i = 0; i < g_pin.count; ++i)
        if (g_pin.pins[i].level == level && SameNameNoCase(g_pin.pins[i].model, model)) return true;
    return false;
}

const char* PickPinModelAt(float x, float, float z)
{
    if (!DoPinsAct()) return nullptr;
    bool active[kPedPinMax];
    // The list has one answer per pin, at the pin's own index, because PickPinAt gets both arrays
    // side by side.
    for (int i = 0; i < g_pin.count; ++i) active[i] = !IsPinInactive(i);
    const int pin = PickPinAt(Table(), g_pin.pins, g_pin.count, active, Level(), x, z);
    return pin >= 0 ? g_pin.pins[pin].model : nullptr;
}

void NotePinApproach(float x, float, float z)
{
    // Asks only whether pins are defined, not whether they act, so approaches are still noted
    // while the live switch is off.
    if (!g_pin.defined) return;
    NotePinApproachAt(Table(), g_pin.pins, g_pin.count, Level(), x, z);
}

// Picks the nearest active pin of this level whose model is not among the registered ones, or -1.
// `reach` is written only once the player's position is known, so after -1 it may be untouched.
int ChoosePinToPlace(const char* const* registered, int count, float* reach)
{
    if (!DoPinsAct()) return -1;
    float px = 0, pz = 0;
    if (!PlayerAt(&px, &pz)) return -1;
    const float r = PinReach();
    if (reach) *reach = r;
    const int level = Level();
    int best = -1;
    // Starts as the limit and then becomes the best so far. With a reach of 62 it is 3844; a pin
    // at 3000 is taken, and a later one at 2500 replaces it. As the test is <=, a pin exactly at
    // the reach counts and the later of two equals wins.
    float bestSq = r * r;
    for (int i = 0; i < g_pin.count; ++i) {
        const PedPin& pin = g_pin.pins[i];
        if (pin.level != level || IsPinInactive(i)) continue;
        bool in = false;
        for (int k = 0; k < count && !in; ++k) in = registered[k] && SameNameNoCase(registered[k], pin.model);
        if (in) continue;
        const float d = PinDistanceSq(pin, px, pz);
        if (d <= bestSq) {
            best = i;
            bestSq = d;
        }
    }
    return best;
}

bool IsPinHeldNearPlayer(const char* model)
{
    if (!DoPinsAct()) return false;
    float px = 0, pz = 0;
    if (!PlayerAt(&px, &pz)) return false;
    const float r = PinReach();
    const int level = Level();
    for (int i = 0; i < g_pin.count; ++i) {
        const PedPin& pin = g_pin.pins[i];
        // The cheap level and name tests come before IsPinInactive, which may have to read the
        // mission from the host.
        if (pin.level != level || !SameNameNoCase(pin.model, model) || IsPinInactive(i)) continue;
        if (PinDistanceSq(pin, px, pz) <= r * r) return true;
    }
    return false;
}

const char* GetPinModel(int pin)
{
    // An empty string and not null, so that the result can go straight into a "%s", as
    // NotePinHeldBack does.
    return pin >= 0 && pin < g_pin.count ? g_pin.pins[pin].model : "";
}

int GetPinLevel(int pin)
{
    return pin >= 0 && pin < g_pin.count ? g_pin.pins[pin].level : 0;
}

int GetPinPath(int pin)
{
    return pin >= 0 && pin < g_pin.count ? g_pin.pins[pin].path : -1;
}

void CountPinRegistration()
{
    ++g_pin.registrations;
}

void CountPinRelease()
{
    ++g_pin.releases;
}

void CountPinEviction()
{
    ++g_pin.evictions;
}

void NotePinHeldBack(int pin, int loadSlotsInUse)
{
    ++g_pin.holds;
    // Every wait is counted, but only the first of the run is logged.
    if (g_pin.holdLogged) return;
    g_pin.holdLogged = true;
    Log("[pedvar] pin \"%s\" waiting: %d of 40 character-load slots in use, no room to stream him yet.", GetPinModel(pin),
        loadSlotsInUse);
}

uint32_t GetPinHoldCount()
{
    return g_pin.holds;
}

// Recomputes each pin's stand-down from scratch and logs only changes. When the setting is off or
// the pins do not act, every pin comes out as not down, which clears old flags and empties the
// hidden list.
void CheckPinStandDowns()
{
    const Settings* s = GetSettings();
    const bool act = s->gameplay_pin_mission_hide && DoPinsAct();
    const int level = Level();
    uint32_t gathered[kHiddenMax];
    int gatheredCount = 0;
    for (int i = 0; i < g_pin.count; ++i) {
        const PedPin& pin = g_pin.pins[i];
        bool down = false;
        int32_t role = 0;
        uint32_t copies[kHiddenMax];
        int copyCount = 0;
        // A pin of another level keeps `down` false, so its flag also clears when the player
        // leaves the level.
        if (act && pin.level == level)
            down = FindCharacterCopies(pin.model, &role, copies, kHiddenMax, &copyCount, s->gameplay_pin_traffic_priority != 0);
        if (down)
            for (int k = 0; k < copyCount && gatheredCount < kHiddenMax; ++k) gathered[gatheredCount++] = copies[k];
        if (down == g_pin.stoodDown[i]) continue;
        // Set before the line limit is looked at, so after 40 lines the pins still stand down and
        // return, only silently.
        g_pin.stoodDown[i] = down;
        if (g_pin.standDownLines >= kStandDownLinesMax) continue;
        ++g_pin.standDownLines;
        if (down)
            Log("[pedvar] pin \"%s\" stands down: the game has placed its own copy of him (role %d); %d pedestrian(s) of him "
                "are not drawn meanwhile.",
                pin.model, static_cast<int>(role), copyCount);
        else
            Log("[pedvar] pin \"%s\" is back: the game's own copy of him is gone.", pin.model);
    }
    // The game thread copies what stands under the count: it goes to 0 before the copies change.
    g_pin.hiddenCount = 0;
    for (int k = 0; k < gatheredCount; ++k) g_pin.hidden[k] = gathered[k];
    g_pin.hiddenCount = gatheredCount;
}

// Copies no more than `capacity` entries and returns how many were written, which may be fewer
// than are hidden.
int GetHiddenPinCopies(uint32_t* out, int capacity)
{
    const int n = g_pin.hiddenCount;
    int copied = 0;
    for (int k = 0; k < n && k < kHiddenMax && copied < capacity; ++k) out[copied++] = g_pin.hidden[k];
    return copied;
}

bool IsPedVarPinsEnabled()
{
    return g_pin.live;
}

void SetPedVarPinsEnabled(bool on)
{
    // Returns early so that setting the same state again logs nothing. The switch changes only the
    // flag; counters and stand-downs stay as they are.
    if (on == g_pin.live) return;
    g_pin.live = on;
    Log("[pedvar] ped pins %s (live: %s).", on ? "ON" : "off",
        on ? "pinned characters can take a slot on the next spawn tick"
           : "no new pinned spawns; each pinned slot is handed back once nobody is wearing that model");
}

void ReportPedPaths(uint32_t pinDeals)
{
    if (g_pin.defined) {
        Log("[pedvar] pins: %d defined, %u zone registration(s), %u deal(s), %u release(s), %u eviction(s).", g_pin.count,
            g_pin.registrations, pinDeals, g_pin.releases, g_pin.evictions);
        for (int i = 0; i < g_pin.count; ++i) {
            const PedPin& pin = g_pin.pins[i];
            if (pin.axis)
                Log("[pedvar]   \"%s\" L%d path %d: %u spawn(s) on his path were at the wrong end of it (%c %c %.1f) and "
                    "went to somebody else.",
                    pin.model, pin.level, pin.path, pin.wrongEnd, pin.axis, pin.cmp, pin.value);
            // Without attempts there is no nearest distance to show, so the line prints -1.0.
            // Otherwise the squared value is converted: 6.25 prints as 2.5 m.
            const bool seen = pin.attempts > 0;
            const char* suffix = !seen ? "  Level never visited this session."
                                 : pin.nearestSq > pin.tolSq
                                     ? "  NEVER ON THE PATH - no ped spawned within tolerance of it, so either the peds do "
                                       "not use this path or the index is wrong. Check with tools/ped_paths.py."
                                     : "";
            Log("[pedvar]   \"%s\" L%d path %d: %u spawn attempt(s) on that level, nearest %.1fm from the path.%s", pin.model,
                pin.level, pin.path, pin.attempts, seen ? std::sqrt(pin.nearestSq) : -1.0, suffix);
        }
    }
    const SchoolPaths& s = g_school.paths;
    if (s.on && s.count > 0) {
        char pairs[256];
        FormatSchoolPairs(s, pairs, sizeof pairs);
        // All three counters at zero means the school rule never had a spawn to judge, which the
        // line says outright so that the zeros are not taken for a result.
        const bool never = !g_school.kept && !g_school.heldOff && !g_school.heldOn;
        Log("[pedvar] school grounds (%s, %.0fm tolerance): %u child spawn(s) kept on the school pavements, %u children held "
            "off them, %u adults held on them.%s",
            pairs, std::sqrt(s.tolSq), g_school.kept, g_school.heldOff, g_school.heldOn,
            never ? "  Never exercised - no schoolyard zone was entered this run." : "");
    }
    const SchoolCorridor& c = g_school.corridor;
    if (c.count > 0) {
        Log("[pedvar] school corridor, every pavement that spawned anyone this run (put a path in ped_school_paths to move it "
            "to the child cast, take it out to move it to the adult cast):");
        // One child spawn is enough to label a path "children": 1 child and 4 adults print as 5
        // spawns, children.
        for (int i = 0; i < c.count; ++i)
            Log("[pedvar]   L%d path %-3d  %5u spawn(s) -> %s", c.entries[i].level, c.entries[i].path,
                c.entries[i].children + c.entries[i].adults, c.entries[i].children ? "children" : "ordinary people");
        if (c.overflow) Log("[pedvar]   (%u spawn(s) past the %d-path table were not counted)", c.overflow, kCorridorMax);
    }
}
