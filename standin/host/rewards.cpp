// The stand-in's rewards: the HostRewardsManager (0x6C8988) with each level's block of reward
// slots, the reward objects, the script command BindReward (image.S, 0x453FD0) that fills a
// level's first slot, Reward::UnlockReward (0x461B90) that adds a car to the character sheet's
// car table through 0x461C70, the phone booth's list of the rewards of kind 3, the save data the
// reward cars read (Level 7's missions, the street and wager races, the car table), and the
// vehicle-name chain of Vehicle::InitVehicle (0x4F00DB) on three vehicles.
//
// The rewards keep a clock of their own for their options: it follows the frames, but stands
// still at a --rewards-wait until its signal is seen, so that a scenario can wait for what the
// DLL did before the next event (the DLL acts every 500 ms while the frames follow at once).
//   --rewards-at C        the rewards manager is made at clock C (and the three vehicles named);
//                         the clock starts at 1 with the first frame
//   --slot-taken L:SLOT   level L's (1..7) slot SLOT ("first" or "spare") holds another mod's
//                         reward "othermod" from the start
//   --rewards-wait C:SIGNAL  the clock stops at C until SIGNAL (any --wait signal, or reward:)
//   --mission-done C:NAME Level 7's mission record NAME is completed
//   --race-won C:L:R      level L's street race R (0..2, or "all") is won
//   --race-byte C:L:R:V   its completed byte becomes V
//   --wager C:L:V         level L's wager race value becomes V (-1 not won)
//   --sheet-car C:NAME    the save's car table gets NAME, as an earlier unlock left it
//   --rewards-progress C:P  the completion figure becomes P percent
//   --collect-cards C     the player collects Level 7's cards: the host's own Reward::UnlockReward
//                         on Level 7's first reward
// The sheet's Level 7 missions are named "m1" to "m8" and every wager race is not won when the
// rewards meet a sheet whose missions have no names.
// Signals: reward:NAME:FIELD=V, a reward named NAME whose FIELD (kind, unlocked or listed, 1 when
// the booth lists it) is V; reward:clock=N, the clock past N.
// Record: "bindreward" (the arguments, whether on the main thread), "sheet_car" (a car the host
// added to the save, the count), "booth_cars" (the booth's list, name:unlocked, when it
// changes), "reward" (a named reward's slot, kind and unlocked byte, when they change),
// "vehicle_id" (each vehicle's name and ID after the chain), "cards_collected" (the reward and its
// unlocked byte after the host's unlock), "rewards_clock" (each wait's clock and frame).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "standin/host/save_format.h"

extern "C" void* standin_rewards_calls[4];
extern "C" uint32_t host_RewardsManager, host_CharacterSheetManager;
extern "C" uint8_t host_UnlockReward[], host_Vehicle_InitNames[], host_Rewards_Lookup[];

namespace {

struct RewardObject {
    uint32_t vtable;
    uint8_t unused0[0x0C];
    char name[16];   // +0x10
    char model[64];  // +0x20
    uint8_t unlocked;  // +0x60
    uint8_t unused1[7];
    int32_t kind;  // +0x68
    uint8_t unused2[0x14];
};
static_assert(offsetof(RewardObject, name) == 0x10 && offsetof(RewardObject, unlocked) == 0x60 &&
              offsetof(RewardObject, kind) == 0x68);

constexpr int kLevels = 7;
constexpr int kSlotsPerLevel = 9;
struct RewardsManager {
    uint32_t vtable;
    uint8_t unused[8];
    RewardObject* slots[kLevels][kSlotsPerLevel];  // +0x0C, 0x24 bytes a level
};
static_assert(offsetof(RewardsManager, slots) == 0x0C && offsetof(RewardsManager, slots[5][0]) == 0xC0 &&
              offsetof(RewardsManager, slots[6][3]) == 0xF0);

struct Vehicle {
    uint8_t unused0[0xF8];
    const char* name;  // +0xF8
    uint8_t unused1[0x10];
    uint32_t id;  // +0x10C
};
static_assert(offsetof(Vehicle, id) == 0x10C);

// The save data's layout (4 bytes into the sheet).
constexpr size_t kRecord = 620;
constexpr size_t kMissions = 136, kRaces = 392, kWager = 548, kCarTable = 0x111C, kCarCount = 0x111C + 0x5A0;

enum class Act { Rewards, Wait, MissionDone, RaceWon, RaceByte, Wager, SheetCar, CollectCards, Progress };
struct Event {
    int clock;
    Act act;
    int level = 0, race = 0, value = 0;
    double real = 0;
    std::string text;
};
std::vector<Event> g_events;
std::vector<std::pair<int, std::string>> g_taken;  // level, slot
RewardsManager g_manager;
RewardObject g_objects[kLevels][4];
Vehicle g_vehicles[3];
const char* const kVehicleNames[3] = {"tt", "t", "ttx"};
int g_clock = 1;  // equal to the frame until a wait holds it
int g_frame;
DWORD g_mainThread;
std::string g_boothLine = "?";
std::map<const RewardObject*, std::string> g_rewardLines;
bool g_any;

uint8_t* Save()
{
    return host_CharacterSheetManager ? reinterpret_cast<uint8_t*>(host_CharacterSheetManager) + 4 : nullptr;
}

void MeetSheet()
{
    uint8_t* save = Save();
    if (!save || save[6 * kRecord + kMissions] != 0) return;
    for (int m = 0; m < 8; ++m) snprintf(reinterpret_cast<char*>(save + 6 * kRecord + kMissions + m * 32), 16, "m%d", m + 1);
    const int32_t notWon = -1;
    for (int level = 0; level < kLevels; ++level) memcpy(save + level * kRecord + kWager, &notWon, 4);
}

void __cdecl OnBindReward(int argc, const char* const* argv)
{
    auto arg = [&](int i) { return i < argc && argv[i] ? argv[i] : ""; };
    const int level = atoi(arg(5));
    Record("bindreward frame=%d main=%d argc=%d model=%s file=%s type=%s slot=%s level=%s", g_frame,
           GetCurrentThreadId() == g_mainThread ? 1 : 0, argc, arg(1), arg(2), arg(3), arg(4), arg(5));
    if (argc < 6 || level < 1 || level > kLevels || !host_RewardsManager) return;
    RewardObject* r = g_manager.slots[level - 1][0];
    if (!r) return;
    memset(r->name, 0, sizeof r->name);
    strncpy(r->name, arg(1), sizeof r->name);
    snprintf(r->model, sizeof r->model, "%s", arg(2));
    r->kind = strcmp(arg(3), "car") == 0 ? 3 : 0;
    r->unlocked = 0;
}

void __cdecl OnAddCar(uint8_t* sheet, const char* name)
{
    uint8_t* save = sheet ? sheet + 4 : nullptr;
    uint32_t count = 0;
    if (save) memcpy(&count, save + kCarCount, 4);
    if (save && count < 60) {
        char* record = reinterpret_cast<char*>(save + kCarTable + count * 24);
        memset(record, 0, 24);
        strncpy(record, name, 16);
        ++count;
        memcpy(save + kCarCount, &count, 4);
    }
    Record("sheet_car frame=%d name=%.16s count=%u", g_frame, name, count);
}

int32_t __cdecl OnVehicleName(const char* name)
{
    return name && strcmp(name, "famil_v") == 0 ? 1 : -1;
}

void MakeRewards()
{
    for (int level = 0; level < kLevels; ++level) {
        RewardObject* o = g_objects[level];
        memset(o, 0, sizeof g_objects[level]);
        // the first and the spare are free; the second is the level's own, in use
        snprintf(o[1].name, sizeof o[1].name, "l%dcostume", level + 1);
        o[1].kind = 1;
        g_manager.slots[level][0] = &o[0];
        g_manager.slots[level][1] = &o[1];
        g_manager.slots[level][3] = &o[3];
    }
    for (const auto& t : g_taken) {
        if (t.first < 1 || t.first > kLevels) continue;
        RewardObject* r = g_manager.slots[t.first - 1][t.second == "spare" ? 3 : 0];
        snprintf(r->name, sizeof r->name, "othermod");
        r->kind = 3;
    }
    host_RewardsManager = reinterpret_cast<uint32_t>(&g_manager);
    // The vehicles the level makes: their IDs from the host's name chain.
    for (int i = 0; i < 3; ++i) {
        Vehicle* v = &g_vehicles[i];
        v->name = kVehicleNames[i];
        v->id = 0;
        void* fn = host_Vehicle_InitNames;
        __asm__ volatile("call *%[fn]" : : [fn] "r"(fn), "d"(v) : "eax", "ecx", "memory", "cc");
        Record("vehicle_id frame=%d name=%s id=%u", g_frame, v->name, v->id);
    }
}

// The host's lookup of a level's reward (0 the first, 1 the spare), through its own code.
RewardObject* Lookup(int level, int which)
{
    uint32_t r = 0;
    void* fn = host_Rewards_Lookup;
    __asm__ volatile("push %[w]\n\tcall *%[fn]"
                     : "=a"(r), "+c"(level)
                     : [w] "r"(which), [fn] "r"(fn), "d"(&g_manager)
                     : "memory", "cc");
    return reinterpret_cast<RewardObject*>(r);
}

void CollectCards()
{
    RewardObject* r = host_RewardsManager ? g_manager.slots[6][0] : nullptr;
    if (!r) return;
    void* fn = host_UnlockReward;
    __asm__ volatile("push %%ebx\n\tcall *%[fn]\n\tpop %%ebx"
                     : "+S"(r)
                     : [fn] "D"(fn)
                     : "eax", "ecx", "edx", "memory", "cc");
    Record("cards_collected frame=%d reward=%.16s unlocked=%u kind=%d", g_frame, r->name, r->unlocked, r->kind);
}

bool Listed(const RewardObject* r)
{
    return r && r->name[0] && r->kind == 3;
}

// The booth's list and each named reward's state, recorded when they change.
void RecordState()
{
    if (!host_RewardsManager) return;
    std::string booth;
    for (int level = 0; level < kLevels; ++level) {
        const RewardObject* seen[3] = {Lookup(level, 0), g_manager.slots[level][1], Lookup(level, 1)};
        for (int k = 0; k < 3; ++k) {
            const RewardObject* r = seen[k];
            if (!r || !r->name[0]) continue;
            if (Listed(r)) {
                char one[40];
                snprintf(one, sizeof one, "%s%.16s:%u", booth.empty() ? "" : ",", r->name, r->unlocked);
                booth += one;
            }
            char line[160];
            snprintf(line, sizeof line, "name=%.16s level=%d slot=%s kind=%d unlocked=%u", r->name, level + 1,
                     k == 0 ? "first" : k == 1 ? "second" : "spare", r->kind, r->unlocked);
            if (g_rewardLines[r] != line) {
                g_rewardLines[r] = line;
                Record("reward frame=%d %s", g_frame, line);
            }
        }
    }
    if (booth.empty()) booth = "-";
    if (booth != g_boothLine) {
        g_boothLine = booth;
        Record("booth_cars frame=%d cars=%s", g_frame, booth.c_str());
    }
}

const Event* WaitAt(int clock)
{
    for (const Event& e : g_events)
        if (e.act == Act::Wait && e.clock == clock) return &e;
    return nullptr;
}

void SetRace(int level, int race, uint8_t v)
{
    uint8_t* save = Save();
    if (!save || level < 1 || level > kLevels) return;
    for (int r = 0; r < 3; ++r)
        if (race < 0 || race == r) save[(level - 1) * kRecord + kRaces + r * 32 + 16] = v;
}

void Run(const Event& e)
{
    uint8_t* save = Save();
    switch (e.act) {
    case Act::Rewards:
        MakeRewards();
        break;
    case Act::Wait:
        break;
    case Act::MissionDone:
        if (save)
            for (int m = 0; m < 8; ++m) {
                uint8_t* record = save + 6 * kRecord + kMissions + m * 32;
                if (strncmp(reinterpret_cast<char*>(record), e.text.c_str(), 16) == 0) record[16] = 1;
            }
        break;
    case Act::RaceWon:
        SetRace(e.level, e.race, 1);
        break;
    case Act::RaceByte:
        SetRace(e.level, e.race, static_cast<uint8_t>(e.value));
        break;
    case Act::Wager:
        if (save && e.level >= 1 && e.level <= kLevels) memcpy(save + (e.level - 1) * kRecord + kWager, &e.value, 4);
        break;
    case Act::SheetCar:
        if (save) OnAddCar(save - 4, e.text.c_str());
        break;
    case Act::CollectCards:
        CollectCards();
        break;
    case Act::Progress:
        if (save) standin::SetCompletion(reinterpret_cast<standin::SheetData*>(save), static_cast<float>(e.real));
        break;
    }
}

}  // namespace

void RewardsOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        char* end = nullptr;
        Event e{static_cast<int>(strtol(next, &end, 10)), Act::Rewards};
        const char* rest = *end == ':' ? end + 1 : "";
        if (!strcmp(a, "--rewards-at")) {
            e.act = Act::Rewards;
        } else if (!strcmp(a, "--slot-taken")) {
            g_taken.push_back({e.clock, rest});
            ++i;
            continue;
        } else if (!strcmp(a, "--rewards-wait")) {
            e.act = Act::Wait;
            e.text = rest;
        } else if (!strcmp(a, "--mission-done")) {
            e.act = Act::MissionDone;
            e.text = rest;
        } else if (!strcmp(a, "--race-won") || !strcmp(a, "--race-byte")) {
            e.act = a[7] == 'w' ? Act::RaceWon : Act::RaceByte;
            e.level = atoi(rest);
            const char* r = strchr(rest, ':');
            e.race = r && strncmp(r + 1, "all", 3) == 0 ? -1 : r ? atoi(r + 1) : 0;
            const char* v = r ? strchr(r + 1, ':') : nullptr;
            e.value = v ? atoi(v + 1) : 1;
        } else if (!strcmp(a, "--wager")) {
            e.act = Act::Wager;
            e.level = atoi(rest);
            const char* v = strchr(rest, ':');
            e.value = v ? atoi(v + 1) : -1;
        } else if (!strcmp(a, "--sheet-car")) {
            e.act = Act::SheetCar;
            e.text = rest;
        } else if (!strcmp(a, "--rewards-progress")) {
            e.act = Act::Progress;
            e.real = strtod(rest, nullptr);
        } else if (!strcmp(a, "--collect-cards")) {
            e.act = Act::CollectCards;
        } else {
            continue;
        }
        g_events.push_back(e);
        g_any = true;
        ++i;
    }
}

void RewardsPrepareHost()
{
    standin_rewards_calls[0] = reinterpret_cast<void*>(OnBindReward);
    standin_rewards_calls[1] = reinterpret_cast<void*>(OnAddCar);
    standin_rewards_calls[2] = reinterpret_cast<void*>(OnVehicleName);
    g_mainThread = GetCurrentThreadId();
}

void RewardsBeforeFrame(int frame)
{
    g_frame = frame;
    if (!g_any) return;
    MeetSheet();
    RecordState();
    if (const Event* w = WaitAt(g_clock)) {
        if (!WaitSignalSeen(w->text)) return;
        Record("rewards_clock clock=%d frame=%d", g_clock, frame);
    }
    for (const Event& e : g_events)
        if (e.clock == g_clock && e.act != Act::Wait) Run(e);
    MeetSheet();
    ++g_clock;
}

void RewardsEnd()
{
    if (g_any) RecordState();
}

bool RewardsSignalSeen(const std::string& what)
{
    // clock=N: the clock is past N
    if (what.rfind("clock=", 0) == 0) return g_clock > atoi(what.c_str() + 6);
    // NAME:FIELD=V
    const size_t colon = what.find(':'), equals = what.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon || !host_RewardsManager) return false;
    const std::string name = what.substr(0, colon), field = what.substr(colon + 1, equals - colon - 1);
    const int want = atoi(what.c_str() + equals + 1);
    for (int level = 0; level < kLevels; ++level)
        for (int k = 0; k < kSlotsPerLevel; ++k) {
            const RewardObject* r = g_manager.slots[level][k];
            if (!r || strncmp(r->name, name.c_str(), 16) != 0) continue;
            const int v = field == "kind" ? r->kind : field == "unlocked" ? r->unlocked : Listed(r) ? 1 : 0;
            if (v == want) return true;
        }
    return false;
}
