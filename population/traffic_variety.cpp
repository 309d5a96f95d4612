// Traffic car variety on the host: CloseTrafficGroup replaced whole (the level, the roster, the
// model files), the pick and group-count sites of InitRandomVehicle, the round-robin at its
// random call, and the free-slot picker with its held-back test. The rules are in
// traffic_variety_core.cpp.
#include "population/traffic_variety.h"

#include <windows.h>

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/traffic_shared.h"
#include "population/traffic_variety_core.h"

// The group-count guard's switch, read by its stub: the picker override is in.
extern "C" {
// The assembly in GroupCountStub names this symbol and compares a single byte of it, so it must
// keep its C name and its one-byte type.
volatile bool g_trafficPickerOverride = false;
}

namespace {

// ---- host sites
// CloseTrafficGroup, the level script's command (cdecl: argc, argv), whole:
//   mov eax, [6C8990h]; mov dword ptr [eax+0Ch], 0; ret
constexpr uintptr_t kCloseTrafficGroup = 0x454420;
// InstallTrafficVariety compares all 13 bytes but overwrites only the first instruction, which is
// as long as the jump. The remaining bytes stay in place and are no longer reached.
constexpr uint8_t kCloseTrafficGroupBytes[13] = {0xA1, 0x90, 0x89, 0x6C, 0x00, 0xC7, 0x40,
                                                 0x0C, 0x00, 0x00, 0x00, 0x00, 0xC3};
// The script commands we call as the interpreter does (cdecl: argc, argv), by their first byte.
constexpr uintptr_t kAddTrafficModel = 0x454370;     // adds a model to the group being built
constexpr uintptr_t kCreateTrafficGroup = 0x454340;  // starts a traffic group
constexpr uintptr_t kLoadP3dFile = 0x4531B0;         // loads a model file
// These three are called, not patched, so one byte of each is compared before anything is
// installed.
constexpr uint8_t kAddTrafficModelByte = 0x83, kCreateTrafficGroupByte = 0x8B, kLoadP3dFileByte = 0x55;
// InitRandomVehicle's pick: lea esi, [eax+ebx+68h] (the chosen group record); mov eax, [esi]
constexpr uintptr_t kPickSite = 0x500E97;
// The displacement 68h is 104, the same offset as kGroup0Models: the replaced lea and our own
// address arithmetic must agree on where the records start.
constexpr uint8_t kPickBytes[6] = {0x8D, 0x74, 0x18, 0x68, 0x8B, 0x06};
// InitRandomVehicle's group count: mov edi, [eax+ebx+1E4h]
constexpr uintptr_t kGroupCountSite = 0x500E6B;
constexpr uint8_t kGroupCountBytes[7] = {0x8B, 0xBC, 0x18, 0xE4, 0x01, 0x00, 0x00};
// InitRandomVehicle's random number: call rand (0x5C7B4A)
constexpr uintptr_t kRandCall = 0x500E72;
// The displacement 0C6CD3h counts from the end of the call: 500E77h + 0C6CD3h = 5C7B4Ah, which is
// kHostRand.
constexpr uint8_t kRandCallBytes[5] = {0xE8, 0xD3, 0x6C, 0x0C, 0x00};
constexpr uintptr_t kHostRand = 0x5C7B4A;

// ---- host objects
constexpr uintptr_t kScriptReader = 0x6C8990;  // the object CloseTrafficGroup closes: +12
constexpr uint32_t kScriptReaderClosed = 12;
// Offsets in the traffic manager. The records run from 104 up to the count at 484, and 380 / 76 =
// 5, so the host's group has room for five models and no more.
constexpr uint32_t kGroup0Models = 104, kGroup0Count = 484, kModelRecordSize = 76, kModelName = 4;
constexpr uintptr_t kVehicleCentral = 0x6C84D8;  // VehicleCentral: 30 active vehicles at +180
constexpr uint32_t kCentralList = 180;
constexpr int32_t kCentralCount = 30;
constexpr uint32_t kVehicleType = 164;  // 0 the player, 1 a mission or AI car, 2 traffic
constexpr uint32_t kVehicleModelName = 248;
constexpr int kMismatchLinesMax = 3;
constexpr size_t kPathBytes = 64;

// Shared by the detours, the picker and the queries. A change of mode waits in here until the next
// CloseTrafficGroupBody, which also starts the level, the held-back answers and the read-back
// counts afresh.
struct VarietyState {
    volatile int32_t mode = kCarVanillaPlus;
    volatile bool installed = false;
    volatile bool pickerOverride = false;
    bool roundRobin = false;
    bool spread = true;
    bool weightsOn = true;
    bool sweep = false;
    bool diag = false;
    ExcludeList exclude;
    ExclusionRules rules;
    volatile int32_t level = 0;
    volatile uint32_t groupCloses = 0;  // CloseTrafficGroup calls so far
    PickerRoster roster;
    HeldBackCache heldBack;
    int mismatchLines = 0;
    // One path per roster slot (and the legacy fifth): the host keeps the pointer it is given.
    char paths[kRosterMax + 1][kPathBytes] = {};
};
VarietyState g;
// The record InitPick answers without a usable group: count 0, no name.
RosterModel g_fallbackRecord = {};

using ScriptCommand = void(__cdecl*)(int32_t argc, const char** argv);

// Calls the host's function at its own address, not through the call site that
// InstallModelRoundRobin patches, so the number comes from the game's own sequence either way.
int32_t HostRandom()
{
    return reinterpret_cast<int32_t(__cdecl*)()>(kHostRand)();
}

void CallScript(uintptr_t command, int32_t argc, const char** argv)
{
    reinterpret_cast<ScriptCommand>(command)(argc, argv);
}

// The slot only selects the path buffer. Loading another model under the same slot rewrites the
// text behind the pointer given to the host earlier. The value kRosterMax itself is allowed, as
// paths has one element more.
void LoadCarModel(int32_t slot, const char* id)
{
    if (slot < 0 || slot > kRosterMax) return;
    char* path = g.paths[slot];
    FormatString(path, kPathBytes, kCarFileFormat, id);
    const char* argv[2] = {"kelfrim", path};
    CallScript(kLoadP3dFile, 2, argv);
}

// Numbers are passed as text, as the script interpreter would pass them.
void AddTrafficModel(const char* id, const char* count)
{
    const char* argv[4] = {"kelfrim", id, count, "1"};
    CallScript(kAddTrafficModel, 4, argv);
}

bool SlotActive(uint32_t pool, int32_t slot)
{
    // Starts as in use, so that a read which fails and leaves it untouched keeps the slot from
    // passing for a free one.
    uint8_t active = 1;
    SafeRead(pool + kTrafficSlotSize * static_cast<uint32_t>(slot) + kSlotActive, &active, 1);
    return active != 0;
}

uint32_t SlotVehicle(uint32_t pool, int32_t slot)
{
    return SafeReadDword(pool + kTrafficSlotSize * static_cast<uint32_t>(slot) + kSlotVehicle);
}

bool IsSlotHeldBack(uint32_t pool, int32_t index);

// Lets the picker's rules ask about slots through plain function pointers and a context pointer,
// without reading host memory themselves. The context is a local of OfferTrafficSlot, so the
// pointers may be used only during that call.
struct OfferHost {
    uint32_t pool;
    static bool Active(void* c, int32_t slot) { return SlotActive(static_cast<OfferHost*>(c)->pool, slot); }
    static bool Held(void* c, int32_t slot) { return IsSlotHeldBack(static_cast<OfferHost*>(c)->pool, slot); }
};

// A slot whose model the player or a mission car drives stays off the road: two of the same
// car would meet. The answer is kept 500 ms per slot.
bool IsSlotHeldBack(uint32_t pool, int32_t index)
{
    const uint32_t now = GetTickCount();
    bool answer = false;
    if (HeldBackCached(g.heldBack, index, now, &answer)) return answer;
    char model[64];
    const uint32_t vehicle = SlotVehicle(pool, index);
    // A car whose model name can't be read is not held back, and that answer is cached like the
    // others.
    if (!ReadVehicleModelName(vehicle, model, sizeof model)) {
        HeldBackStore(g.heldBack, index, now, false);
        return false;
    }
    VehicleSeen seen[kCentralCount] = {};
    // The entries of seen point into this array, so it has to live until ModelHolder has run. If
    // the central object is not plausible it stays unfilled, and seen stays empty, with nothing
    // pointing here.
    char names[kCentralCount][64];
    const uint32_t central = SafeReadPtr(kVehicleCentral);
    if (IsPlausibleAboveImageBase(central)) {
        for (int32_t i = 0; i < kCentralCount; ++i) {
            const uint32_t car = SafeReadDword(central + kCentralList + 4 * static_cast<uint32_t>(i));
            names[i][0] = '\0';
            // The slot's own car is left out: it holds the model by definition and would otherwise
            // hold itself back.
            if (!IsPlausibleAboveImageBase(car) || car == vehicle) continue;
            uint32_t type;
            if (!TryReadDword(car + kVehicleType, &type)) continue;
            seen[i] = {ReadVehicleModelName(car, names[i], sizeof names[i]), static_cast<int32_t>(type), names[i]};
        }
    }
    // 0 means that nobody holds the model and 1 means the player. The log line below takes other
    // values for a mission or AI car.
    const int32_t holder = ModelHolder(model, seen, kCentralCount, -1);
    answer = holder != 0;
    HeldBackStore(g.heldBack, index, now, answer);
    if (answer && HeldBackLineDue(g.heldBack, index, now))
        Log("[traffic] slot=%u (%s) held back - model in use by %s", static_cast<unsigned>(index), model,
            holder == 1 ? "the player" : "a mission/AI car");
    return answer;
}

// Slots beyond the map, or a map that is empty, give "?", so the result can go straight into a log
// line.
const char* SlotMapName(int32_t slot)
{
    return slot >= 0 && slot < g.roster.slotMapCount ? g.roster.slotMap[slot] : "?";
}

// ---- CloseTrafficGroup

int32_t RecogniseHostGroup()
{
    const uint32_t tm = ReadTrafficManager();
    if (!tm) return 0;
    uint32_t count = 0;
    // Only a group of exactly four models is compared. Any other count, or one that can't be read,
    // gives level 0, the unrecognised level.
    if (!TryReadDword(tm + kGroup0Count, &count) || count != 4) return 0;
    // 64 bytes are read per name and the 65th ends the text, so a name that fills all 64 is still
    // terminated.
    char names[4][65] = {};
    const char* list[4];
    for (uint32_t j = 0; j < 4; ++j) {
        SafeRead(tm + kGroup0Models + kModelRecordSize * j + kModelName, names[j], 64);
        names[j][64] = '\0';
        list[j] = names[j];
    }
    return RecogniseTrafficLevel(list, 4);
}

// The entry's index is also its path buffer, so the files of one roster never share a buffer.
// Entries not marked for loading are skipped.
void LoadRosterFiles(const RosterBuild& b)
{
    for (int32_t i = 0; i < b.count; ++i)
        if (b.entries[i].load) LoadCarModel(i, b.entries[i].name);
}

void InstallBuiltRoster(const RosterBuild& b)
{
    InstallPickerRoster(g.roster, b.entries, b.count);
}

// Runs once per group close: it reports and clears the old level's state, recognises the new
// level, and lets BuildRoster decide between two routes. The picker route fills g.roster, which
// InitPick then reads. The legacy route changes the host's own group through script commands and
// leaves g.roster to itself.
void CloseTrafficGroupBody()
{
    // Has to come first: it prints g.level and the roster's counts, which still belong to the
    // level that is ending and are overwritten below.
    ReportWeightedSpawns("at the next level's load");
    // Without this, a load that installs no roster would go on picking from the last level's
    // models. With it, InitPick falls back to the host's group.
    if (g.pickerOverride) InstallPickerRoster(g.roster, nullptr, 0);
    // Read before the legacy branches below, since a fifth model added to the group would make its
    // count fail the test for four.
    const int32_t level = RecogniseHostGroup();
    g.level = level;
    g.groupCloses = g.groupCloses + 1;
    // The cached answers are kept by slot index, and after a load the same slot can hold a
    // different model.
    g.heldBack = HeldBackCache{};
    g.roster.readBack = g.roster.mismatches = 0;
    g.mismatchLines = 0;

    const int32_t mode = g.mode;
    // experimentalStart carries over from one load to the next, so that Experimental mode can
    // begin with the models it left out last time.
    RosterBuild b = BuildRoster(mode, level, g.rules, g.pickerOverride, g.roster.experimentalStart);
    if (b.picker) {
        // The files are requested before the roster goes in, so InitPick has no entry whose marked
        // file is still to be asked for.
        LoadRosterFiles(b);
        if (mode >= kCarExperimental && mode <= kCarExtreme) {
            if (mode == kCarExperimental) {
                Log("[traffic] cars: Experimental = every car but the %d dearest (%d models). This load: the level's own plus "
                    "%d - %s.",
                    kDearestCount, kExperimentalCount, static_cast<int>(b.added), b.thisLoad);
                if (b.leftOut)
                    Log("[traffic] cars: not on the road this load (the pool holds %d): %s. The next level load starts with "
                        "these.",
                        kPoolForRoster, b.notOnRoad);
                g.roster.experimentalStart = b.nextExperimentalStart;
            }
            if (b.excluded > 0)
                Log("[traffic] cars: %d model(s) kept out of the ambient roster (built-in heavy list + traffic_exclude).",
                    static_cast<int>(b.excluded));
            // The | 1 keeps the seed from being 0: a tick count of 0 gives 1, and 1000 gives 1001.
            ShuffleRoster(b.entries, b.count, GetTickCount() | 1u);
            Log("[traffic] cars: level %d %s - %d cars shuffled in (%d dealt 1:1, rest of pool unused).",
                static_cast<int>(level), CarModeName(mode), static_cast<int>(b.count),
                static_cast<int>(b.count < kPoolForRoster ? b.count : kPoolForRoster));
            InstallBuiltRoster(b);
        } else if (mode == kCarVanillaPlus) {
            // The roster was emptied above and stays so here, which is what sends InitPick to the
            // host's group.
            if (!level) {
                Log("[traffic] cars: unrecognized group; picker falls back to it.");
            } else {
                // The level's own group has four models, so a list of 7 counts as 3 beyond it, and
                // a list of 4 as none.
                Log("[traffic] cars: level %d Vanilla+ list = %d models (%d beyond the level's own).", static_cast<int>(level),
                    static_cast<int>(b.count), static_cast<int>(b.count >= 5 ? b.count - 4 : 0));
                if (b.count > 0) {
                    InstallBuiltRoster(b);
                    // Works on g.roster, so it must follow the install that fills it. It runs even
                    // with the weights switched off, because weightsOn is consulted only when a
                    // slot is offered.
                    ApplyRosterWeights(g.roster, b.entries, b.count, GetTickCount() | 1u);
                    char list[1024];
                    FormatRosterWeights(list, sizeof list, g.roster);
                    Log("[traffic] spawn weights %s: %s.", g.weightsOn ? "ON" : "off (traffic_weights = 0: plain rotation)",
                        list);
                }
            }
        } else {
            // forcedLevel counts from 1 and the table from 0: Level 3 is kRetailGroups[2]. This
            // branch therefore needs a forcedLevel of at least 1.
            const char* const* group = kRetailGroups[b.forcedLevel - 1];
            Log("[traffic] cars: level %d -> forced Level %d roster (%s/%s/%s/%s).", static_cast<int>(level),
                static_cast<int>(b.forcedLevel), group[0], group[1], group[2], group[3]);
            InstallBuiltRoster(b);
        }
    } else if (b.legacy == RosterBuild::Legacy::Extra) {
        // Slot 4 is the path buffer after those of the level's four models. The file is loaded
        // first, then the model is added to the group by name.
        LoadCarModel(4, b.legacyExtra);
        AddTrafficModel(b.legacyExtra, "1");
        Log("[traffic] cars(legacy): level %d, extra \"%s\" (5th slot).", static_cast<int>(level), b.legacyExtra);
    } else if (b.legacy == RosterBuild::Legacy::Nothing) {
        Log("[traffic] cars: group closed, level=%d, nothing to add.", static_cast<int>(level));
    } else if (b.legacy == RosterBuild::Legacy::Group) {
        // The order is files, then a new group, then its models, because AddTrafficModel adds to
        // the group being built. The first model gets a count of 2 and the others 1, so four
        // models come to 2 + 1 + 1 + 1 = 5.
        LoadRosterFiles(b);
        const char* argv[2] = {"kelfrim", "0"};
        CallScript(kCreateTrafficGroup, 2, argv);
        for (int32_t i = 0; i < b.count; ++i) AddTrafficModel(b.entries[i].name, i == 0 ? "2" : "1");
        Log("[traffic] cars(legacy): level %d group -> Level %d roster.", static_cast<int>(level),
            static_cast<int>(b.forcedLevel));
    }
}

}  // namespace

// CloseTrafficGroup, replaced whole: cdecl (argc, argv), neither read. It ends with the host's
// own effect and answers what the host's left in EAX, the script reader.
extern "C" uint32_t __cdecl CloseTrafficGroupDetour(int32_t, const char**)
{
    // Runs before the reader's field is cleared, so the legacy branches' script commands find the
    // reader as the level script left it.
    CloseTrafficGroupBody();
    const uint32_t reader = SafeReadPtr(kScriptReader);
    const uint32_t zero = 0;
    // Without a reader nothing is written and the caller gets 0.
    if (reader) SafeWriteChecked(reader + kScriptReaderClosed, &zero, 4);
    return reader;
}

// The record InitRandomVehicle fills the next pool slot from.
extern "C" uint32_t __cdecl InitPick()
{
    // The roster comes first, then the host's own group, then the fallback record, so the stub,
    // which reads through the result at once, is never handed a null pointer.
    PickerRoster& r = g.roster;
    if (r.count > 0) {
        // The host's random number is drawn only when spread is off; with spread on, the game's
        // random sequence is not advanced from here.
        const int32_t index = PickRosterEntry(r, g.spread, g.spread ? 0 : HostRandom());
        if (g.diag) Log("[traffic] init-pick %s", r.entries[index].record.name);
        // Points into g.roster itself, so the address is good only until the next roster is
        // installed. The record must keep the host's layout, since InitRandomVehicle goes on
        // reading it as one of its own.
        return reinterpret_cast<uint32_t>(&r.entries[index].record);
    }
    const uint32_t tm = ReadTrafficManager();
    if (tm) {
        const int32_t count = static_cast<int32_t>(SafeReadDword(tm + kGroup0Count));
        // A count outside 1 to 5 draws no random number; a negative index from PickGroupRecord
        // leads on to the fallback. Index 2 would give tm + 104 + 2 * 76 = tm + 256.
        const int32_t index = PickGroupRecord(r, count, g.spread, g.spread || count < 1 || count > 5 ? 0 : HostRandom());
        if (index >= 0) return tm + kGroup0Models + kModelRecordSize * static_cast<uint32_t>(index);
    }
    return reinterpret_cast<uint32_t>(&g_fallbackRecord);
}

// At InitRandomVehicle's pick, in place of lea esi, [eax+ebx+68h]; mov eax, [esi] (6 bytes, a
// call and a nop): ESI the record InitPick chose, EAX its first dword (the live count), every
// other register and the flags kept.
extern "C" __attribute__((naked)) void InitPickStub()
{
    // After pushad the saved EDI is at [esp], ESI at +4 and EAX at +28, so writing there changes
    // what popad restores. The flags are pushed first and popped last, which leaves the return
    // address on top for ret. The cld is for the C++ code, which expects the direction flag clear;
    // popfd brings back the host's.
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _InitPick\n"
            "mov [esp+4], eax\n"   // the block's ESI
            "mov eax, [eax]\n"
            "mov [esp+28], eax\n"  // the block's EAX
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// At InitRandomVehicle's group count, in place of mov edi, [eax+ebx+1E4h] (7 bytes, a call and
// two nops): EDI the count, made 1 when it is 0 or less while the picker override is in, so
// that a map mod's empty group picks from our roster instead of dividing by zero. Every other
// register and the flags kept.
extern "C" __attribute__((naked)) void GroupCountStub()
{
    // The flags are saved before the compare and the test disturb them. The load does not go
    // through ESP, so the push does not shift it. With the override in, a count of 0 becomes 1 and
    // a count of 4 stays 4; without it, the host's value passes unchanged.
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "mov edi, [eax+ebx+0x1E4]\n"
            "cmp byte ptr [_g_trafficPickerOverride], 0\n"
            "je 1f\n"
            "test edi, edi\n"
            "jg 1f\n"
            "mov edi, 1\n"
            "1:\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// At InitRandomVehicle's random call: the deal in its place, cdecl as rand is.
extern "C" int32_t __cdecl SequentialDealHost()
{
    return SequentialDeal(g.roster);
}

// ---- install

void TakeTrafficVarietySettings()
{
    // Has to run before the install functions and the first group close: they read the mode,
    // spread and the rules from g.
    const Settings* s = GetSettings();
    g.mode = CarModeFromSettings(s->debug_traffic_variety, s->debug_traffic_set);
    g.spread = s->debug_traffic_model_spread != 0;
    g.weightsOn = s->debug_traffic_weights != 0;
    g.sweep = s->debug_model_sweep != 0;
    g.diag = s->debug_traffic_diag != 0;
    ParseTrafficExclude(s->debug_traffic_exclude, g.exclude);
    // The rules hold a pointer to g.exclude, not a copy, so the list must stay where it is for as
    // long as the rules are used.
    g.rules = ExclusionRules{&g.exclude, s->debug_traffic_heavy_bar != 0, s->debug_car_cost != 0,
                             s->debug_car_cost_include_heavy != 0};
    if (g.exclude.count > 0)
        Log("[traffic] traffic_exclude active: %d model(s) barred from the ambient roster.", static_cast<int>(g.exclude.count));
    if (g.sweep)
        Log("[sweep] MODEL COST SWEEP ON: picker deals a rotating %d-model window, %ds each - drive one long loop, then read "
            "the heartbeat.",
            kSweepWindow, static_cast<int>(kSweepMs / 1000));
}

namespace {

// The pick site decides the result. The group-count guard comes second, and its failure is only
// logged, as the override works without it for groups that are not empty.
bool InstallPickerOverride()
{
    uint8_t pick[6];
    PutRel32(pick, kCallRel32, kPickSite, &InitPickStub);
    // The call takes 5 of the 6 bytes replaced; the nop fills the last, so the stub's return runs
    // into whole instructions.
    pick[5] = 0x90;
    const HostSite pickSite{kPickSite, sizeof pick, kPickBytes, pick};
    if (ApplySites({&pickSite, 1, true}).result != SitesResult::Applied) {
        Log("[traffic] InitRandomVehicle pick-site sig mismatch @%08X; picker NOT overridden.", static_cast<unsigned>(kPickSite));
        return false;
    }
    // Two copies of one fact, the first for the C++ code and the second for the assembly stub;
    // they must be set together. Both are set only once InitPickStub is in place, because a count
    // raised to 1 makes sense only when the pick no longer reads the empty group.
    g.pickerOverride = true;
    g_trafficPickerOverride = true;
    Log("[traffic] picker record override installed (5-model group limit lifted).");
    uint8_t count[7];
    PutRel32(count, kCallRel32, kGroupCountSite, &GroupCountStub);
    count[5] = count[6] = 0x90;
    const HostSite countSite{kGroupCountSite, sizeof count, kGroupCountBytes, count};
    if (ApplySites({&countSite, 1, true}).result == SitesResult::Applied)
        Log("[traffic] empty-group guard installed @%08X (a map mod's empty traffic group is filled from our roster instead "
            "of dividing by zero).",
            static_cast<unsigned>(kGroupCountSite));
    else
        Log("[traffic] InitRandomVehicle group-count site mismatch @%08X; empty-group guard NOT installed.",
            static_cast<unsigned>(kGroupCountSite));
    return true;
}

}  // namespace

// All the checks come before the first write, so a mismatch leaves the host's code as it was. The
// detour goes in next, and the picker override last.
void InstallTrafficVariety()
{
    if (!BytesEqual(kCloseTrafficGroup, kCloseTrafficGroupBytes, sizeof kCloseTrafficGroupBytes)) {
        Log("[traffic] CloseTrafficGroup sig mismatch @%08X; variety NOT installed.", static_cast<unsigned>(kCloseTrafficGroup));
        return;
    }
    const uint8_t atm = ReadHostByte(kAddTrafficModel), ctg = ReadHostByte(kCreateTrafficGroup), lp3 = ReadHostByte(kLoadP3dFile);
    if (atm != kAddTrafficModelByte || ctg != kCreateTrafficGroupByte || lp3 != kLoadP3dFileByte) {
        Log("[traffic] variety handler sig mismatch (ATM %02X CTG %02X LP3 %02X); NOT installed.", atm, ctg, lp3);
        return;
    }
    uint8_t jump[kRel32Bytes];
    PutRel32(jump, kJumpRel32, kCloseTrafficGroup, &CloseTrafficGroupDetour);
    const HostSite site{kCloseTrafficGroup, kRel32Bytes, kCloseTrafficGroupBytes, jump};
    if (ApplySites({&site, 1, true}).result != SitesResult::Applied) {
        Log("[traffic] CloseTrafficGroup sig mismatch @%08X; variety NOT installed.", static_cast<unsigned>(kCloseTrafficGroup));
        return;
    }
    // Set before the picker override is tried, since variety counts as installed without it.
    // BuildRoster learns the outcome from g.pickerOverride, not from a return value here.
    g.installed = true;
    Log("[traffic] variety installed (car mode = %s).", CarModeName(g.mode));
    InstallPickerOverride();
}

void ResetTrafficPicker()
{
    ResetPicker(g.roster);
}

void InstallModelRoundRobin()
{
    // With the override in, InitPickStub already makes the choice, so the random call is left
    // alone. That makes the order matter: this must be called after the settings are taken and
    // after InstallTrafficVariety. A second call does nothing.
    if (!g.spread || g.pickerOverride || g.roundRobin) return;
    uint8_t call[kRel32Bytes];
    PutRel32(call, kCallRel32, kRandCall, &SequentialDealHost);
    const HostSite site{kRandCall, kRel32Bytes, kRandCallBytes, call};
    if (ApplySites({&site, 1, true}).result != SitesResult::Applied) {
        // Read again just for the message, to show what stands at the site; the zeros are printed
        // if the read fails.
        uint8_t b[5] = {};
        SafeRead(kRandCall, b, 5);
        Log("[traffic] InitRandomVehicle rand-call sig mismatch @%08X (%02X %02X %02X %02X %02X); model spread NOT installed.",
            static_cast<unsigned>(kRandCall), b[0], b[1], b[2], b[3], b[4]);
        return;
    }
    g.roundRobin = true;
    Log("[traffic] model round-robin installed (rand -> sequential deal @%08X).", static_cast<unsigned>(kRandCall));
}

// ---- the offer

namespace {

// Returns the slot's address in the pool, or 0 when nothing is to be offered. It also checks that
// the roster's idea of each slot matches the car really in it.
uint32_t OfferWeightedSlot(uint32_t pool, const SlotOfferHost& host)
{
    PickerRoster& r = g.roster;
    const WeightedChoice c = OfferWeighted(r, GetTrafficPoolSize(), GetTrafficActiveCap(), host);
    if (c.slot < 0) return 0;
    // The read-back covers only choices that are tied to a roster entry and are not marked as
    // repeats.
    if (!c.again && c.entry >= 0) {
        char held[64] = "";
        ReadVehicleModelName(SlotVehicle(pool, c.slot), held, sizeof held);
        ++r.readBack;
        const char* offered = r.entries[c.entry].record.name;
        // A name that can't be read arrives here as an empty text and so counts as a mismatch too.
        if (!SameNameNoCase(held, offered)) {
            ++r.mismatches;
            // The counter is compared before it goes up, so 0, 1 and 2 each print a line and later
            // mismatches are only counted until the next group close.
            if (g.mismatchLines++ < kMismatchLinesMax)
                Log("[traffic] weights: slot %u was offered as %s but holds %s - the slot map is out of step.",
                    static_cast<unsigned>(c.slot), offered, held);
        }
        if (g.diag)
            Log("[traffic] offer slot=%u (%s, weight %g, %d on the road)", static_cast<unsigned>(c.slot), offered,
                static_cast<double>(r.entries[c.entry].weight), static_cast<int>(c.onRoad));
    }
    return pool + kTrafficSlotSize * static_cast<uint32_t>(c.slot);
}

}  // namespace

// Follows the manager to its pool, then lets either the weighted offer or the plain rotation
// choose a slot. The answer is the slot's address; 0 means no slot this time, or a manager or pool
// pointer that is not plausible.
uint32_t OfferTrafficSlot(uint32_t manager)
{
    if (!IsPlausibleAboveImageBase(manager)) return 0;
    const uint32_t pool = SafeReadDword(manager + kTmVehicles);
    if (!IsPlausibleAboveImageBase(pool)) return 0;
    PickerRoster& r = g.roster;
    // A different pool address means new slots, so the rotation starts again at slot 0 with no
    // last offer to remember.
    if (pool != r.pool) {
        r.pool = pool;
        r.rotationStart = 0;
        r.lastOffer = -1;
    }
    OfferHost ctx{pool};
    const SlotOfferHost host{OfferHost::Active, OfferHost::Held, &ctx};
    if (UseWeightedOffer(r, g.weightsOn, g.sweep)) return OfferWeightedSlot(pool, host);
    const int32_t a = OfferSpan(GetTrafficPoolSize(), r.count, GetTrafficActiveCap());
    // When the span is no larger than the window, every slot would be inside it anyway, so the
    // plain rotation is used.
    const bool sweep = g.sweep && a > kSweepWindow;
    if (sweep && MoveSweepWindow(r, a, GetTickCount())) {
        char names[128] = "";
        // The window wraps at the end of the span: with a = 20 and a start of 19, i = 1 names slot
        // 0.
        for (int32_t i = 0; i < kSweepWindow; ++i)
            AppendName(names, sizeof names, 126, SlotMapName(static_cast<int32_t>((r.sweepStart + i) % static_cast<uint32_t>(a))));
        Log("[sweep] window -> slots %u..%u: %s", static_cast<unsigned>(r.sweepStart),
            static_cast<unsigned>((r.sweepStart + kSweepWindow - 1) % static_cast<uint32_t>(a)), names);
    }
    const int32_t slot = RotateOffer(r, pool, a, sweep, host);
    if (slot < 0) return 0;
    if (g.diag) Log("[traffic] offer slot=%u (%s)", static_cast<unsigned>(slot), SlotMapName(slot));
    return pool + kTrafficSlotSize * static_cast<uint32_t>(slot);
}

// Stays silent when the roster has no weights, is empty, or has offered nothing yet, so the first
// level load prints no line. The counts cover the time since the last group close.
void ReportWeightedSpawns(const char* when)
{
    const PickerRoster& r = g.roster;
    if (!r.weights || r.count <= 0) return;
    char list[1024];
    const uint32_t total = FormatWeightedSpawns(list, sizeof list, r);
    if (!total) return;
    Log("[traffic] weighted spawns on level %d, %s: %u offered - %s.", static_cast<int>(g.level), when,
        static_cast<unsigned>(total), list);
    Log("[traffic] weights: %lu offer(s) read back, %lu held a different car from the one offered (should be 0).",
        static_cast<unsigned long>(r.readBack), static_cast<unsigned long>(r.mismatches));
}

// Silent without a roster of our own, when picks come from the host's group.
void LogTrafficPicker()
{
    if (g.roster.count <= 0) return;
    char list[448];
    FormatPickerEntries(list, sizeof list, g.roster);
    Log("[traffic] picker(%d): %s", static_cast<int>(g.roster.count), list);
}

// ---- the queries and the menu

int32_t GetTrafficLevel()
{
    return g.level;
}

// Goes up at every group close, so a caller can notice a load even when the level number stays the
// same.
uint32_t GetTrafficGroupCloses()
{
    return g.groupCloses;
}

int32_t GetTrafficCarMode()
{
    return g.mode;
}

const char* GetTrafficCarModeName(int32_t mode)
{
    return CarModeName(mode);
}

// Ignored until the detour is in, since nothing would apply the mode. The cars already in the
// roster are not touched.
void SetTrafficCarMode(int32_t mode)
{
    if (!g.installed) return;
    g.mode = ClampCarMode(mode);
    Log("[traffic] car mode -> %s (applies at next level load).", CarModeName(g.mode));
}

bool IsTrafficVarietyInstalled()
{
    return g.installed;
}

// The output is emptied before the first check, so with a size above 0 it is a valid text even
// when the answer is false. An empty name also answers false.
bool ReadVehicleModelName(uint32_t vehicle, char* out, size_t size)
{
    if (!size) return false;
    out[0] = '\0';
    if (!IsPlausibleAboveImageBase(vehicle)) return false;
    const uint32_t text = SafeReadDword(vehicle + kVehicleModelName);
    if (!IsPlausibleAboveImageBase(text)) return false;
    // Tries one read of the whole buffer, 63 bytes for a size of 64. That can fail for a short
    // name close to the end of readable memory, so the fallback takes single bytes until the
    // terminator, an unreadable byte or a full buffer.
    if (!SafeRead(text, out, size - 1)) {
        size_t n = 0;
        while (n + 1 < size && SafeRead(text + n, out + n, 1) && out[n]) ++n;
        out[n] = '\0';
    }
    out[size - 1] = '\0';
    return out[0] != '\0';
}
