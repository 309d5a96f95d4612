// Pedestrian variety: the installer, the tier, the model-slot lift with its proofs (compare
// before writing, put back on a failed write, read back, a clobber watch, a poisoned and
// watched vacated space), the resident-model cap and the residency check, the group widening
// at ClosePedGroup and the model-table clear at SwitchModelGroup, the zone-switch line, the
// exit report, and the reach fitting. The installer runs on the init thread; the detours and
// the tick on the game thread; the poll and the tier setter on the service thread. They share
// plain file-level values without locks.
#include "population/pedvar.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/paths.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "population/characters.h"
#include "population/pedpaths.h"
#include "population/pedvar_core.h"
#include "population/peds.h"
#include "population/peds_core.h"
#include "world/foreign_world.h"
#include "world/levelload.h"

extern "C" {
// Both stubs are defined further down by VELTRA_PASS_THROUGH_STUB and handed to InstallInlineHook
// as jump targets. Each install also receives the address of its trampoline pointer, through which
// the stub goes on into the host's function, so a stub has nowhere to continue to until its own
// install has succeeded.
void PedVarClosePedGroupStub();
void PedVarSwitchModelGroupStub();
void* g_pedVarCloseTrampoline;
void* g_pedVarSwitchTrampoline;
}

namespace {

// ---- host objects
constexpr uintptr_t kPedestrianManager = 0x6C8464;
constexpr uintptr_t kGroupContext = 0x6C8990;  // +4 the group being built, +8 its id
constexpr uint32_t kGroupEntryBytes = 72;      // +0 the name (64), +64 a dword 0, +68 the maximum
constexpr uint32_t kEntryZero = 64, kEntryMax = 68;
// The name follows the free byte directly, at the odd offset 1, and its 64 bytes end before +41h.
// The two counters are aligned again at +44h and +48h. Fields are copied with memcpy because a
// record is handled here as plain bytes.
constexpr uint32_t kModelFree = 0, kModelName = 1, kModelMax = 0x44, kModelCount = 0x48;
constexpr uint32_t kActiveCount = 0x1F4;
constexpr uint32_t kActiveList = 0x104;  // 20 entries of 12 bytes: +0 the pool record, +4 the next
constexpr uint32_t kActiveEntryBytes = 12;
constexpr uint32_t kFirstActive = 0x1F8;
constexpr uint32_t kRecordModel = 8;  // the pool record's model name, 64 bytes
// Bounds both the steps of a walk and the index it follows. Twenty entries of 12 bytes from 0x104
// end at 0x104 + 240 = 0x1F4, where the active count lies, so an index of 20 or more means the end
// of the list and is not turned into an address.
constexpr int kActiveWalkMax = 20;

// ---- host sites
// AddPed's slot-cap check: cmp dword ptr [ecx], 0Ah. Only verified: the lift keeps a group at 10.
constexpr uintptr_t kAddPedCap = 0x453EC8;
constexpr uint8_t kAddPedCapBytes[] = {0x83, 0x39, 0x0A};
// ClosePedGroup: mov eax, [0x6C8990]. Inline hook, 5 bytes.
constexpr uintptr_t kClosePedGroup = 0x453F60;
// One whole instruction of five bytes, so the jump written over it splits nothing and the
// trampoline can replay it.
constexpr uint8_t kClosePedGroupBytes[] = {0xA1, 0x90, 0x89, 0x6C, 0x00};
// SwitchModelGroup: mov edx, [esp+4]; push ebx. Inline hook, 5 bytes; the manager in EAX.
constexpr uintptr_t kSwitchModelGroup = 0x5037E0;
// Two whole instructions, four bytes and one, which together make the five that the jump needs.
constexpr uint8_t kSwitchModelGroupBytes[] = {0x8B, 0x54, 0x24, 0x04, 0x53};
// The resident-model cap (MAX_MODELS_IN_USE): xor al, al -> mov al, 1.
constexpr uintptr_t kResidentCapSite = 0x503FB1;
constexpr uint8_t kResidentCapBytes[] = {0x32, 0xC0};
// As long as the bytes it replaces, so the code behind it stays where it is; AL ends as 1 where it
// was 0.
constexpr uint8_t kResidentCapLifted[] = {0xB0, 0x01};
// The 20 slot-lift sites and UnregisterAllModels: pedvar_core (BuildSlotLiftSites).

constexpr int kResidencyAttempts = 900;
constexpr int kPinLoadSlotsHeld = 38;  // a pin whose model is not loaded waits at this many load slots in use
constexpr DWORD kStandDownEveryMs = 250;
constexpr DWORD kStatusEveryMs = 10000;

// What a group looked like when the script closed it, taken before any model is added. The roster,
// the neighbours' casts, the pavement limits and the school split work from this copy, because the
// host's own group record may have been widened since. It is indexed by group id.
struct ZoneState {
    bool defined = false;
    bool halloween = false;
    uint32_t traits = 0;
    // Index into PedZoneRows(), or -1 when the scripted names matched no row. Test it before
    // indexing.
    int row = -1;
    // How many entries of names and maxes are filled, at most 5 even when the group held more.
    // KeptNames sizes its output by that limit.
    int authored = 0;
    char names[5][65] = {};
    int32_t maxes[5] = {};
};

// The shared state of the installer, the detours, the tick, the poll and the report. The tier, the
// slot count and the lift flag are volatile because one thread sets them and others read them;
// that makes the reads fresh but gives no locking, so code that needs two fields to agree has to
// read them on the thread that writes them.
struct PedVarState {
    bool installed = false;
    volatile int32_t tier = 1;
    bool forced = false;
    char forceModel[65] = {};
    int32_t target = kRetailModelSlots;  // M
    // How many models ClosePedGroup's widening aims for at script time. The roster fills the rest,
    // up to its own target, one model at a time while the game runs.
    int32_t injection = 5;
    int32_t rotateSecs = 12;
    // the lift
    volatile int32_t slots = kRetailModelSlots;
    // Set once the sites have read back correctly, and not cleared afterwards.
    // GetRegisteredModelCounter uses it to choose between the manager's counter and the program's
    // own, so it must not be true while the host's code still counts in the manager.
    volatile bool liftInForce = false;
    bool relocationProven = false, tripwireReported = false, clobberSeen = false;
    // The manager whose vacated bytes were last filled with the mark. A manager at another address
    // is filled first and compared from the next tick on, otherwise its ordinary contents would
    // count as a hit.
    uintptr_t poisoned = 0;
    // residency
    bool residencyProven = false, residencyGaveUp = false;
    int residencyAttempts = 0;
    bool capLifted = false;
    uint32_t withheld = 0;  // game thread only
    // zones
    uintptr_t zonesManager = 0, rosterManager = 0;
    ZoneState zones[kZoneStates];
    // the report
    uint32_t groupsSeen = 0, widened = 0, modelsAdded = 0, solo = 0, halloween = 0, forcedGroups = 0, badShape = 0;
    uint32_t clears = 0;
    // the roster (game thread; the poll and the report read the counters)
    char pending[65] = {};
    RosterClock clock;
    // Both are reset together with the clock when a new manager is seen, so the first recast and
    // the first hand-back wait out a full interval.
    DWORD lastRecastMs = 0, lastHandBackMs = 0;
    uint32_t topUps = 0, freeTopUps = 0, recasts = 0, crowdHolds = 0, loaderDefers = 0, neighbourModels = 0, handedBack = 0;
    bool crowdHoldLogged = false;
    // the cast by pavement (game thread)
    bool castByPath = true;
    uint32_t castPassed = 0, castRefused = 0, castUnknown = 0;
    uint32_t areaSet = 0;
    // The level the cached area set was computed for. At -1 no level matches, so the first request
    // computes it.
    int areaSetLevel = -1;
    DWORD areaSetMs = 0;
    DWORD lastStandDownMs = 0;
    bool standDownStarted = false;
    // the poll
    int32_t lastZone = -2;
    DWORD lastStatusMs = 0;
    bool statusStarted = false;
    // Counter values at the last status line. The poll subtracts them from the running totals, so
    // the counters themselves are never reset and the exit report still shows the whole session.
    uint32_t decisionsAtStatus = 0;
    uint32_t topUpsAtStatus = 0, recastsAtStatus = 0, defersAtStatus = 0;
};
PedVarState g;

// The program's homes of the moved fields, for the life of the process.
alignas(16) uint8_t g_groupArray[kGroupArrayBytes];
// Volatile because the host's rewritten instructions change it where the compiler cannot see it.
volatile int32_t g_registeredCounter;

// Kept for the whole process: the clobber watch compares the host's code with these bytes on later
// ticks, and g_liftSites refers to the same bytes when the lift is taken back.
SlotLiftSite g_lift[kSlotLiftSiteMax];
HostSite g_liftSites[kSlotLiftSiteMax];
uint8_t g_unregisterRetail[kUnregisterAllBytes], g_unregisterLifted[kUnregisterAllBytes];
// Serves first as the fill pattern and then as the read buffer of the tripwire. The vacated range
// ends at kManagerCurrGroup, so a buffer of that many bytes holds it for any slot count.
uint8_t g_vacated[kManagerCurrGroup];

// Reads the pointer anew on each call, since the host can build another manager. An unreadable or
// implausible value comes back as 0, which callers treat as no manager.
uintptr_t Manager()
{
    const uintptr_t m = SafeReadPtr(kPedestrianManager);
    return IsPlausibleHostPointer(m) ? m : 0;
}

// At 0 or below nothing is widened, topped up, recast or cleared, while pins and the residency
// answer may still be installed. It follows the tier at the moment of the call.
int32_t Budget()
{
    return PedVarTierBudget(g.tier);
}

// The cast to 32 bits loses nothing in a 32-bit process; the value goes into the operands of
// rewritten host instructions.
uint32_t GroupsAddress()
{
    return reinterpret_cast<uint32_t>(g_groupArray);
}

uint32_t CounterAddress()
{
    return reinterpret_cast<uint32_t>(&g_registeredCounter);
}

// Gives -1 when the counter cannot be read, which differs from a true 0. Code that lowers the
// counter tests for a value above 0, so neither case is written back as a negative count.
int32_t ReadCounterInForce(uintptr_t manager)
{
    uint32_t v = 0;
    if (!TryReadDword(GetRegisteredModelCounter(manager), &v)) return -1;
    return static_cast<int32_t>(v);
}

// "%02X " groups of at most 12 bytes.
void HexBytes(char* out, size_t size, const uint8_t* b, size_t n)
{
    size_t at = 0;
    out[0] = '\0';
    // A byte takes three characters, so asking for more than four left keeps room for the text and
    // its terminator. The 12-byte limit needs 36 characters and fits the 64-character buffers of
    // the caller.
    for (size_t i = 0; i < n && i < 12 && at + 4 < size; ++i) at += static_cast<size_t>(snprintf(out + at, size - at, "%02X ", b[i]));
}

// The registered slots (free byte 0) of the manager's first `slots` records: their names, and
// how many.
int ReadRegisteredNames(uintptr_t manager, int slots, char (*names)[66], int max)
{
    // Names are packed without gaps, so an index into the result is not a slot number. With slots
    // 0 and 2 registered and 1 free, the result is names[0] and names[1]. A record that cannot be
    // read ends the walk, and what was found before it is returned.
    int n = 0;
    for (int i = 0; i < slots && n < max; ++i) {
        uint8_t record[kModelRecordBytes];
        if (!SafeRead(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(i), record, sizeof record))
            return n;
        if (record[kModelFree] != 0) continue;
        memcpy(names[n], record + kModelName, 64);
        // The host's field may use its full 64 bytes with no terminator, so the copy closes the
        // string itself.
        names[n][64] = names[n][65] = '\0';
        ++n;
    }
    return n;
}

// Every site that still holds our bytes, and UnregisterAllModels, as shipped again.
int TakeLiftBack()
{
    // Goes through the sites in reverse and counts those PutSiteBack reports as restored.
    // UnregisterAllModels is not part of that count.
    int put = 0;
    for (int i = kSlotLiftSites; i-- > 0;) put += PutSiteBack(g_liftSites[i]) ? 1 : 0;
    // Compared first so that bytes someone else has written there meanwhile are not overwritten.
    if (BytesEqual(kUnregisterAllModels, g_unregisterLifted, kUnregisterAllBytes))
        WriteHostCodeLive(kUnregisterAllModels, g_unregisterRetail, kUnregisterAllBytes);
    return put;
}

// A manager built before the lift holds the old counter and group bytes where slots 10..S-1
// now lie: they become what the constructor makes of a slot.
void ClearLiftedSlots(uintptr_t manager, int slots)
{
    // An all-zero record marked free. This may run only after the group bytes and the counter have
    // been copied out and the host's code points at the copies, because it overwrites their old
    // places. For a lift to ten slots the loop has nothing to do.
    uint8_t record[kModelRecordBytes] = {};
    record[kModelFree] = 1;
    for (int i = kRetailModelSlots; i < slots; ++i)
        SafeWrite(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(i), record, sizeof record);
}

}  // namespace

// Widens the model table in place by moving the group array and the registered counter out of the
// manager. The steps run from checks without effect to changes: build the bytes, compare each
// site, copy the live data, write, read back, and only then announce the new slot count. A return
// before ApplySites leaves the host's code untouched, and the later failure branches put bytes
// back before they return.
void LiftPedModelSlots(int32_t request)
{
    bool capped = false;
    const int s = ClampSlotRequest(request, &capped);
    // A clamped request of 0 means no lift, and this is the one refusal that logs nothing.
    if (s == 0) return;
    if (capped)
        Log("[pedvar] ped_model_slots = %d exceeds the structural maximum of %d - mModels would run past mCurrGroupID at "
            "+%04X. Capped to %d.",
            static_cast<int>(request), kMaxLiftedModelSlots, static_cast<unsigned>(kManagerCurrGroup), kMaxLiftedModelSlots);
    if (!IsPedPickerReplaced()) {
        Log("[pedvar] ped_model_slots = %d ignored: peds.cpp has not replaced GetRandomModel, so the engine's own picker is "
            "choosing models and it only knows %d slots. MAX_MODELS stays %d.",
            s, kRetailModelSlots, kRetailModelSlots);
        return;
    }
    if (ModelsEnd(s) > kManagerCurrGroup) {
        Log("[pedvar] ped_model_slots = %d would end at +%04X, past mCurrGroupID at +%04X. NOT applied.", s,
            static_cast<unsigned>(ModelsEnd(s)), static_cast<unsigned>(kManagerCurrGroup));
        return;
    }
    Log("[pedvar] slot lift: relocating to groupBuf=%08X (%u bytes) numReg=%08X, %d slots.",
        static_cast<unsigned>(GroupsAddress()), static_cast<unsigned>(kGroupArrayBytes),
        static_cast<unsigned>(CounterAddress()), s);
    const int built = BuildSlotLiftSites(s, GroupsAddress(), CounterAddress(), g_lift, kSlotLiftSiteMax);
    if (built != kSlotLiftSites) {
        // A negative result carries the index of the bad site as -1 - index: -4 gives -1 + 4 = 3.
        // For a wrong count that is not negative the message falls back to site 0.
        const int bad = built < 0 ? -1 - built : 0;
        Log("[pedvar] slot lift: malformed site %s (orig %d, repl %d bytes).", bad < kSlotLiftSites ? g_lift[bad].name : "?",
            static_cast<int>(g_lift[bad].length), static_cast<int>(g_lift[bad].length));
        return;
    }
    // Compares the complete set before the first write, so a host build that differs in the last
    // site is left alone just like one that differs in the first. The same loop fills the records
    // ApplySites takes.
    for (int i = 0; i < kSlotLiftSites; ++i) {
        const SlotLiftSite& site = g_lift[i];
        g_liftSites[i] = {site.address, site.length, site.retail, site.replacement};
        if (!BytesEqual(site.address, site.retail, site.length)) {
            Log("[pedvar] slot lift: \"%s\" @%08X does not match retail; NOTHING patched and MAX_MODELS stays %d.", site.name,
                static_cast<unsigned>(site.address), kRetailModelSlots);
            return;
        }
    }
    // The shipped form is generated too and kept, since both this check and a later take-back need
    // it.
    BuildRetailUnregisterAll(g_unregisterRetail);
    if (!BytesEqual(kUnregisterAllModels, g_unregisterRetail, kUnregisterAllBytes)) {
        Log("[pedvar] slot lift: UnregisterAllModels @%08X is not the forty-write unrolled clear this build expects; NOTHING "
            "patched.",
            static_cast<unsigned>(kUnregisterAllModels));
        return;
    }
    BuildLiftedUnregisterAll(g_unregisterLifted, s, CounterAddress());
    // A manager already built: its groups and its count move with the code.
    const uintptr_t manager = Manager();
    // The copy has to be made before the code is redirected: the rewritten instructions look in
    // the new homes at once and would find no groups and a count of 0 there. Without a manager the
    // zeroed arrays are the right starting state, and the host's constructor fills them.
    if (manager) {
        uint32_t count = 0;
        if (!SafeReadChecked(manager + kManagerGroups, g_groupArray, kGroupArrayBytes) ||
            !TryReadDword(manager + kManagerRegistered, &count)) {
            Log("[pedvar] slot lift: could not read the live group array at %08X; NOTHING patched.",
                static_cast<unsigned>(manager + kManagerGroups));
            return;
        }
        g_registeredCounter = static_cast<int32_t>(count);
    }
    const SitesOutcome written = ApplySites({g_liftSites, kSlotLiftSites, true});
    // The outcome names the site that stopped the run. Sites are written from index 0 up, so a
    // write failing at index 5 means the five before it, 0 to 4, were rolled back, which is why
    // the index doubles as the count in the message.
    if (written.result != SitesResult::Applied) {
        const SlotLiftSite& at = g_lift[written.site];
        if (written.result == SitesResult::Mismatch)
            Log("[pedvar] slot lift: \"%s\" @%08X does not match retail; NOTHING patched and MAX_MODELS stays %d.", at.name,
                static_cast<unsigned>(at.address), kRetailModelSlots);
        else
            Log("[pedvar] slot lift: write failed at %08X (%s); rolled back %d site(s), MAX_MODELS stays %d.",
                static_cast<unsigned>(at.address), at.name, static_cast<int>(written.site), kRetailModelSlots);
        return;
    }
    // Written after the other sites because it clears the records of the new slot count. If it
    // fails, the sites go back in reverse order, since a host with the one half and not the other
    // would count in one place and clear in another.
    if (!WriteHostCode(kUnregisterAllModels, g_unregisterLifted, kUnregisterAllBytes)) {
        for (int i = kSlotLiftSites; i-- > 0;) WriteHostCode(g_lift[i].address, g_lift[i].retail, g_lift[i].length);
        Log("[pedvar] slot lift: write failed at %08X (UnregisterAllModels); rolled back, MAX_MODELS stays %d.",
            static_cast<unsigned>(kUnregisterAllModels), kRetailModelSlots);
        return;
    }
    // Reads the code back from memory instead of relying on the write's return value. The loop
    // goes on after a mismatch so that the log lists each site that differs, and a failed read
    // counts as a mismatch as well.
    int mismatches = 0;
    for (int i = 0; i < kSlotLiftSites; ++i) {
        const SlotLiftSite& site = g_lift[i];
        uint8_t now[kSlotLiftSiteBytes] = {};
        const bool read = SafeReadChecked(site.address, now, site.length);
        if (read && !memcmp(now, site.replacement, site.length)) continue;
        ++mismatches;
        char wrote[64], reads[64];
        HexBytes(wrote, sizeof wrote, site.replacement, site.length);
        HexBytes(reads, sizeof reads, now, site.length);
        Log("[pedvar] slot lift READBACK MISMATCH \"%s\" @%08X: wrote %s| reads %s", site.name,
            static_cast<unsigned>(site.address), wrote, reads);
    }
    if (mismatches) {
        Log("[pedvar] slot lift: %d site(s) do NOT hold what we wrote. The patched code is not the code we built, so the "
            "instruction stream is unsafe to execute.",
            mismatches);
        // Code that is neither the game's nor ours is not left to run: what still holds our
        // bytes goes back, and the ten slots stay.
        const int put = TakeLiftBack();
        Log("[pedvar] slot lift taken back: %d site(s) and UnregisterAllModels are as shipped again; MAX_MODELS stays %d.",
            put, kRetailModelSlots);
        return;
    }
    Log("[pedvar] slot lift: all %d sites read back exactly as emitted.", kSlotLiftSites);
    // Has to wait until here: up to the rewrite the host still used these bytes as its counter and
    // groups.
    if (manager) ClearLiftedSlots(manager, s);
    // The slot count is stored before the flag, and both after the slots are cleared, so a reader
    // that sees the lift in force also finds the larger count and usable records behind it.
    g.slots = s;
    g.liftInForce = true;
    Log("[pedvar] MAX_MODELS %d -> %d. mModels stays at +%04X and grows into the space vacated by mNumRegisteredModels "
        "(now %08X) and mModelGroups[%d] (now %08X); %d code sites rewritten, all at their original lengths. Dead space "
        "+%04X..+%04X is poisoned and watched.",
        kRetailModelSlots, s, static_cast<unsigned>(kManagerModels), static_cast<unsigned>(CounterAddress()), kGroupCount,
        static_cast<unsigned>(GroupsAddress()), kSlotLiftSites + 1, static_cast<unsigned>(ModelsEnd(s)),
        static_cast<unsigned>(kManagerCurrGroup));
    // With ten slots the data moves but the table does not grow, and the tripwire then watches the
    // largest vacated range.
    if (s == kRetailModelSlots)
        Log("[pedvar] ...capacity is UNCHANGED at %d. This is the proving run: the relocation is live and the tripwire "
            "covers every vacated byte, so a clean drive here means the site list is complete.",
            kRetailModelSlots);
}

// Runs its checks from the cheapest to the most invasive and sets the installed flag last. The
// detour bodies test that flag, so after an early return a hook that is already in place just
// passes through. The order matters further down: the lift settles the slot count, the target is
// clamped to it, and a failed second hook lowers the target again.
void InstallPedVar()
{
    const Settings* s = GetSettings();
    g.installed = false;
    g.tier = ClampPedVarTier(s->debug_ped_variety);
    // The state is zeroed at start and one byte is held back, so an overlong name is cut and still
    // terminated.
    strncpy(g.forceModel, s->debug_ped_force_model, sizeof g.forceModel - 1);
    g.forced = g.forceModel[0] != '\0';
    // Loaded before any stand-down, because the reach fitting reads the path table even when the
    // variety is not installed.
    LoadPedPaths();
    ParsePedPins(s->debug_ped_pin, s->debug_ped_pins != 0);
    ParseSchoolPaths(s->debug_ped_school_paths);
    g.castByPath = s->debug_ped_cast_by_path != 0;
    if (IsForeignWorldAtStartup() || IsPedCodeForeign()) {
        Log("[pedvar] STOOD DOWN: another mod owns this world - its pedestrians are its own (no added townspeople, no pins, "
            "no slot lift).");
        return;
    }
    if (g.tier == 0 && !g.forced && !ArePedPinsDefined()) return;
    g.tier = 1;  // a forced model or a pin needs the machinery
    // The host addresses here are absolute and hold only for an image loaded at 0x400000.
    if (GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)) {
        Log("[pedvar] image base != 0x400000; ped variety disabled.");
        return;
    }
    // Proves that a scripted group holds at most ten models. The widening writes entries up to
    // that number, and the group records have no room beyond it to rely on.
    if (!BytesEqual(kAddPedCap, kAddPedCapBytes, sizeof kAddPedCapBytes)) {
        Log("[pedvar] AddPed cap check @%08X is not 'cmp [ecx],0Ah'; MAX_MODELS unproven, variety NOT installed.",
            static_cast<unsigned>(kAddPedCap));
        return;
    }
    // Comes before the lift, so a host whose ClosePedGroup differs does not get its model table
    // moved for a variety that cannot run.
    if (!InstallInlineHook(kClosePedGroup, reinterpret_cast<void*>(PedVarClosePedGroupStub), 5, kClosePedGroupBytes,
                           sizeof kClosePedGroupBytes, &g_pedVarCloseTrampoline)) {
        Log("[pedvar] ClosePedGroup sig mismatch @%08X; variety NOT installed.", static_cast<unsigned>(kClosePedGroup));
        return;
    }
    // Must come before the target is worked out, as ZoneModelTarget clamps to g.slots, which this
    // call may raise.
    LiftPedModelSlots(s->debug_ped_model_slots);
    bool clamped = false;
    g.target = ZoneModelTarget(s->debug_ped_group_models, g.slots, &clamped);
    if (clamped)
        Log("[pedvar] ped_group_models = %d exceeds mModels[%d], the engine's registered-model array; clamped to %d.",
            static_cast<int>(s->debug_ped_group_models), static_cast<int>(g.slots), static_cast<int>(g.slots));
    g.injection = InjectionLimit(g.target);
    // Without this hook the table is not emptied at a zone change, and the outgoing zone's models
    // keep their slots. Five a zone lets two casts share the ten retail slots, so the target and
    // the injection drop to that together.
    if (!InstallInlineHook(kSwitchModelGroup, reinterpret_cast<void*>(PedVarSwitchModelGroupStub), 5, kSwitchModelGroupBytes,
                           sizeof kSwitchModelGroupBytes, &g_pedVarSwitchTrampoline)) {
        Log("[pedvar] SwitchModelGroup sig mismatch @%08X; zone changes will NOT clear the model table, so zones past the "
            "first will run thin. Capping zones at %d to stay correct.",
            static_cast<unsigned>(kSwitchModelGroup), 5);
        g.target = 5;
        g.injection = InjectionLimit(g.target);
    }
    const int32_t rotate = s->debug_ped_rotate_secs;
    // Kept within 0 to 300 seconds: -5 becomes 0, which switches the recast off, and 1000 becomes
    // 300.
    g.rotateSecs = rotate < 0 ? 0 : rotate > 300 ? 300 : rotate;
    // The host's cap is touched only when the setting asks for more than it allows. Once lifted,
    // IsPedModelResident no longer reads the host's table of models in use.
    if (s->debug_ped_models_in_use > kResidentCap) {
        const HostSite cap{kResidentCapSite, sizeof kResidentCapBytes, kResidentCapBytes, kResidentCapLifted};
        if (ApplySites({&cap, 1, false}).result == SitesResult::Applied) {
            g.capLifted = true;
            Log("[pedvar] resident-model cap LIFTED at %08X (xor al,al -> mov al,1). MAX_MODELS_IN_USE was a PS2 memory "
                "budget; every registered model can now be on screen at once.",
                static_cast<unsigned>(kResidentCapSite));
        } else {
            Log("[pedvar] resident-cap site @%08X is not 'xor al,al'; cap NOT lifted, staying at %d.",
                static_cast<unsigned>(kResidentCapSite), kResidentCap);
        }
    }
    // Gives the spawn picker its view of the model table and the answers on pins, casts and
    // pavement limits. Since this comes near the end, the paths before it that return early leave
    // the picker with its own defaults.
    SetPedModelTable(GetPedModelSlotCount, IsPedModelResident);
    SetPedSpawnAnswers({NotePinApproach, NoteSchoolCorridorSpawn, PickPinModelAt, IsPinModel, IsModelCastForSpot,
                        GetPavementLimit});
    g.installed = true;
    if (Budget() > 0)
        Log("[pedvar] installed: tier=%s. Every zone keeps its own cast and adds the townspeople chosen for it (%d zones "
            "listed in pedvar_zones.h), up to %d models a zone (%d injected at script time + top-up), extras get maxCount "
            "%d. Named characters are placed by ped_pin, never dealt at random.",
            PedVarTierName(g.tier), kZoneRowCount, static_cast<int>(g.target), static_cast<int>(g.injection), 1);
    else
        Log("[pedvar] installed: tier=%s. Every zone keeps exactly the cast the designers gave it - nothing is widened, "
            "nothing is recast, the model table is not cleared at a zone change. The only addition is %d pinned "
            "character(s).",
            PedVarTierName(g.tier), GetPedPinCount());
    Log("[pedvar] cast by pavement: %s.",
        !g.castByPath      ? "off (ped_cast_by_path = 0)"
        : !g.liftInForce   ? "off - it needs the widened model table (ped_model_slots)"
        : Budget() <= 0    ? "off while Ped Variety is Vanilla"
                           : "ON - a pedestrian is cast from the area his pavement is in, not the one the player is in");
    if (g.forced)
        Log("[pedvar] ped_force_model=\"%s\": zone %d deals ONLY that model; every other zone still gets the real roster. "
            "Diagnostic - clear the key when done.",
            g.forceModel, 0);
}

// ---- the group widening, in ClosePedGroup
namespace {

// GuardedCall passes a single context pointer, so the arguments travel in a struct.
struct WidenJob {
    uintptr_t group;
    int32_t id;
};

// Works on the host's group record: a count at +0, then the entries from +4. It notes the group as
// scripted, then either replaces it by the forced model, leaves a one-model group alone, or adds
// models behind the scripted ones. Noting comes first because later users want the script's own
// names, not the added ones.
void WidenBody(void* context)
{
    const WidenJob& job = *static_cast<const WidenJob*>(context);
    const uintptr_t group = job.group;
    const int32_t id = job.id;
    const uintptr_t manager = Manager();
    // Group ids belong to the manager they were built for. With a new one, the notes of the last
    // level are dropped before its first group is stored.
    if (manager != g.zonesManager) {
        g.zonesManager = manager;
        for (ZoneState& z : g.zones) z = ZoneState();
    }
    // The count bounds the arrays below and the reads from the host, so a value outside 1 to 10 is
    // refused before it is used.
    const int32_t count = static_cast<int32_t>(SafeReadDword(group));
    if (count < 1 || count > kRetailModelSlots) {
        Log("[pedvar] group %d has numModels=%d (expected 1..%d); left alone.", static_cast<int>(id), static_cast<int>(count),
            kRetailModelSlots);
        ++g.badShape;
        return;
    }
    ++g.groupsSeen;
    char names[kRetailModelSlots][65] = {};
    int32_t maxes[kRetailModelSlots] = {};
    const char* list[kRetailModelSlots];
    for (int i = 0; i < count; ++i) {
        // Entries are 72 bytes apart behind the four-byte count: entry 2 starts at 4 + 2 * 72 =
        // +148.
        const uintptr_t entry = group + 4 + kGroupEntryBytes * static_cast<uint32_t>(i);
        SafeRead(entry, names[i], 64);
        maxes[i] = static_cast<int32_t>(SafeReadDword(entry + kEntryMax));
        list[i] = names[i];
    }
    bool halloween = false;
    for (int i = 0; i < count; ++i) halloween = halloween || IsHalloweenModel(names[i]);
    if (halloween) ++g.halloween;
    // Matched against the scripted names, before anything is added that could resemble another
    // zone.
    const int row = MatchZoneRow(list, count);
    // A group with an id outside the table can still be widened, but nothing is remembered about
    // it, so the roster leaves its zone alone.
    if (id >= 0 && id < kZoneStates) {
        ZoneState& z = g.zones[id];
        // Starts from an empty record, so closing the same id again leaves no names from the
        // earlier, perhaps longer, list.
        z = ZoneState();
        z.defined = true;
        z.halloween = halloween;
        z.traits = GroupTraitWord(list, count);
        z.row = row;
        z.authored = count < 5 ? count : 5;
        for (int i = 0; i < z.authored; ++i) {
            memcpy(z.names[i], names[i], 65);
            // Raised to at least 1, because GetZoneCast hands this number on as the maximum of the
            // model when a neighbouring zone borrows it.
            z.maxes[i] = maxes[i] < 1 ? 1 : maxes[i];
        }
    }
    // Zone 0 is cut down to one entry with a maximum of 20. The entry is written before the count,
    // and the remaining old entries are simply no longer counted. RosterZone refuses this zone
    // while a model is forced, so nothing is added to it later.
    if (g.forced && id == 0) {
        uint8_t entry[kGroupEntryBytes] = {};
        memcpy(entry, g.forceModel, strnlen(g.forceModel, 63));
        const int32_t twenty = 20, one = 1;
        memcpy(entry + kEntryMax, &twenty, 4);
        SafeWrite(group + 4, entry, sizeof entry);
        SafeWrite(group, &one, 4);
        ++g.forcedGroups;
        Log("[pedvar] group %d: roster REPLACED with \"%s\" x%d (ped_force_model). Other zones still deal the real roster.", 0,
            g.forceModel, 20);
        return;
    }
    // A group scripted with a single model is taken as deliberate and keeps its cast.
    if (count == 1) {
        ++g.solo;
        return;
    }
    const int target = WideningTarget(g.injection, Budget());
    if (count >= target) return;
    const char* added[kRetailModelSlots];
    int candidates = 0;
    const PedZoneRow* zoneRow = row >= 0 ? &PedZoneRows()[row] : nullptr;
    // The seed mixes the tick count with the group id, so groups closed within the same tick need
    // not draw alike. The candidate count is used for the log line.
    const int n = PlanGroupWidening(list, count, zoneRow, GetSettings()->debug_ped_exclude, target,
                                    WideningSeed(GetTickCount(), id), added, kRetailModelSlots, &candidates);
    // Counted apart from the loop index so that a skipped name leaves no hole: with count 3 and
    // the names A, empty, B, A goes to entry 3 and B to entry 4.
    int written = 0;
    char names255[256] = {};
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        if (!added[i] || !added[i][0]) {
            Log("[pedvar] BUG: refused to write a nameless model into slot %d.", static_cast<int>(count + written));
            continue;
        }
        uint8_t entry[kGroupEntryBytes] = {};
        memcpy(entry, added[i], strnlen(added[i], 64));
        const uint32_t zero = 0;
        const int32_t one = 1;
        memcpy(entry + kEntryZero, &zero, 4);
        memcpy(entry + kEntryMax, &one, 4);
        // Stops at the first failed write. The entries before it are complete and are still
        // counted below.
        if (!SafeWrite(group + 4 + kGroupEntryBytes * static_cast<uint32_t>(count + written), entry, sizeof entry)) break;
        ++written;
        if (at + 1 < sizeof names255)
            at += static_cast<size_t>(snprintf(names255 + at, sizeof names255 - at, "%s%s", written > 1 ? " " : "", added[i]));
        // snprintf returns the length it would have needed, which can exceed the space left.
        // Pulling the position back to 255 keeps the next size calculation from wrapping around.
        if (at >= sizeof names255) at = sizeof names255 - 1;
    }
    if (!written) return;
    const int32_t total = count + written;
    // Raised after the entries are in place, so the host does not count one that is still
    // unwritten.
    SafeWrite(group, &total, 4);
    ++g.widened;
    g.modelsAdded += static_cast<uint32_t>(written);
    Log("[pedvar] group %d [%s]: %d -> %d models at script time, %d to add in all (+%s)", static_cast<int>(id),
        zoneRow ? zoneRow->description : "no row", static_cast<int>(count), static_cast<int>(total), candidates, names255);
}

}  // namespace

// The gate before the widening: no install, no budget or an implausible pointer leaves the group
// as scripted. The guard turns an access fault in the body into a log line, so the host carries on
// closing its group.
void WidenPedGroup(uintptr_t group, int32_t id)
{
    if (!g.installed || Budget() <= 0 || !IsPlausibleHostPointer(group)) return;
    WidenJob job{group, id};
    if (!GuardedCall(WidenBody, &job))
        Log("[pedvar] fault while widening group %d; roster left as authored.", static_cast<int>(id));
}

// ClosePedGroup, cdecl with no arguments: the group context's record and id are read here; every
// register and the flags kept, then on into the host's function.
extern "C" void __cdecl PedVarCloseBody(StubRegs*)
{
    // Takes what it needs from the host's globals and not from the saved registers, because
    // ClosePedGroup has no arguments. When a pointer on the way cannot be used it just returns,
    // and the host's function runs as if unhooked.
    const uintptr_t context = SafeReadPtr(kGroupContext);
    if (!IsPlausibleHostPointer(context)) return;
    const uintptr_t group = SafeReadPtr(context + 4);
    uint32_t id = 0;
    if (!IsPlausibleHostPointer(group) || !TryReadDword(context + 8, &id)) return;
    WidenPedGroup(group, static_cast<int32_t>(id));
}
VELTRA_PASS_THROUGH_STUB(PedVarClosePedGroupStub, PedVarCloseBody, g_pedVarCloseTrampoline)

void ClearModelTableOnZoneChange(uintptr_t manager, int32_t id)
{
    if (!g.installed || Budget() <= 0 || !IsPlausibleHostPointer(manager)) return;
    uint32_t current = 0;
    // The detour runs on entry, so this still reads the outgoing group. Switching to the group
    // that is already current keeps the table, since its models are the right ones.
    if (!TryReadDword(manager + kManagerCurrGroup, &current) || static_cast<int32_t>(current) == id) return;
    uint8_t record[kModelRecordBytes] = {};
    record[kModelFree] = 1;
    // Frees each slot in force and then zeroes the counter, as the two must agree when the host
    // registers the new zone's models. Without it, models shared with nobody in the new zone would
    // keep their slots and the new cast would not fit.
    for (int i = 0; i < g.slots; ++i)
        SafeWrite(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(i), record, sizeof record);
    const int32_t zero = 0;
    SafeWrite(GetRegisteredModelCounter(manager), &zero, 4);
    // A model drawn for the old zone and the timing of its loads have no bearing on the new one.
    g.clock = RosterClock();
    g.pending[0] = '\0';
    ++g.clears;
}

// SwitchModelGroup: the manager in EAX, the new group id the first stack argument (above the
// return address, which the saved flags sit below); every register and the flags kept.
extern "C" void __cdecl PedVarSwitchBody(StubRegs* r)
{
    uint32_t id = 0;
    // The saved stack pointer points at the saved flags; the return address lies at +4 and the
    // first argument at +8.
    if (!TryReadDword(r->esp + 8, &id)) return;
    ClearModelTableOnZoneChange(r->eax, static_cast<int32_t>(id));
}
VELTRA_PASS_THROUGH_STUB(PedVarSwitchModelGroupStub, PedVarSwitchBody, g_pedVarSwitchTrampoline)

// ---- per frame
namespace {

// Compares the lifted sites with the bytes written there and reports the first that differs.
// TickPedVar stops calling it after that, so the log and the setting are written once. It changes
// no host code; its effect is on the next launch, through the setting.
void ClobberWatch()
{
    for (int i = 0; i < kSlotLiftSites; ++i) {
        const SlotLiftSite& site = g_lift[i];
        if (BytesEqual(site.address, site.replacement, site.length)) continue;
        g.clobberSeen = true;
        Log("[pedvar] SLOT SITE CLOBBERED \"%s\" @%08X - another mod rewrote a pedestrian constructor instruction we had "
            "patched. The stream is now neither theirs nor ours.",
            site.name, static_cast<unsigned>(site.address));
        WriteSetting("debug", "traffic_conflict_seen", "1");
        Log("[pedvar] traffic_conflict_seen written: the next launch will not attempt the slot lift. This one cannot be "
            "repaired - the manager is already built from the mixed stream.");
        return;
    }
}

struct TripwireJob {
    uintptr_t manager;
};

// Works over two ticks or more. The first call for a manager fills the vacated range with the
// mark, and later calls look for a byte that no longer holds it, which shows that something still
// writes to the old homes. A slot count that leaves no vacated bytes ends it at once.
void TripwireBody(void* context)
{
    const uintptr_t manager = static_cast<const TripwireJob*>(context)->manager;
    const uint32_t from = ModelsEnd(g.slots);
    const uint32_t size = VacatedBytes(g.slots);
    if (!size) return;
    if (manager != g.poisoned) {
        memset(g_vacated, kVacatedMark, size);
        // Remembered only if the fill succeeded, so a failed one is tried again on the next tick
        // and no unmarked range is compared.
        if (SafeWrite(manager + from, g_vacated, size)) g.poisoned = manager;
        return;
    }
    // One report is enough, and after it the range is no longer read. The read overwrites the fill
    // pattern in the same buffer, which is restored by memset before another manager is filled.
    if (g.tripwireReported || !SafeRead(manager + from, g_vacated, size)) return;
    for (uint32_t i = 0; i < size; ++i) {
        if (g_vacated[i] == kVacatedMark) continue;
        g.tripwireReported = true;
        Log("[pedvar] TRIPWIRE: vacated byte +%04X holds %02X, not %02X. Something still reaches mModelGroups or "
            "mNumRegisteredModels through the object - a site was missed, and ped_model_slots is NOT safe on this build. Set "
            "it to 0.",
            static_cast<unsigned>(from + i), g_vacated[i], kVacatedMark);
        return;
    }
}

// Looks for the first group in the program's own array with a count of at least 1. Each group
// begins with its count, so stepping by kGroupBytes and reading four bytes is enough.
void RelocationProof()
{
    for (int i = 0; i < kGroupCount; ++i) {
        int32_t count;
        memcpy(&count, g_groupArray + kGroupBytes * static_cast<uint32_t>(i), 4);
        if (count < 1) continue;
        g.relocationProven = true;
        Log("[pedvar] relocation PROVEN: the group array in the DLL is populated (count now %d), so the engine is reading and "
            "writing the new homes.",
            static_cast<int>(g_registeredCounter));
        return;
    }
}

// Tests the assumed place and coding of the host's table of models in use against names that are
// known to be registered. It is called from the roster update and settles one way or the other:
// one match proves it, and after 900 calls without one it gives up. Until it is proven,
// IsPedModelResident does not read the table.
void ResidencyProof(uintptr_t manager)
{
    if (g.residencyProven || g.residencyGaveUp) return;
    ++g.residencyAttempts;
    uint32_t count = 0;
    // A count outside 1 to kResidentCap says nothing about the table: either no model is in use
    // yet or the offset is wrong. Such calls still count as attempts.
    if (TryReadDword(manager + kManagerResidentCount, &count) && count >= 1 && count <= kResidentCap) {
        uint32_t uids[kResidentCap] = {};
        for (uint32_t i = 0; i < count; ++i) uids[i] = SafeReadDword(manager + kManagerResident + 12 * i);
        char names[kMaxLiftedModelSlots][66];
        const int n = ReadRegisteredNames(manager, g.slots, names, kMaxLiftedModelSlots);
        const int matches = CountDecodedUids(uids, static_cast<int32_t>(count), names, n);
        if (matches > 0) {
            g.residencyProven = true;
            Log("[pedvar] residency table PROVEN at +%04X (%d of %d in-use uids decode to a registered name). The picker will "
                "now respect the %d-model resident cap.",
                static_cast<unsigned>(kManagerResident), matches, static_cast<int>(count), kResidentCap);
            return;
        }
    }
    // The limit allows for a slow start, when no pedestrian is out and there is nothing to match.
    if (g.residencyAttempts >= kResidencyAttempts) {
        g.residencyGaveUp = true;
        Log("[pedvar] residency table NOT proven - 0 of %d in-use uids matched any registered model name. Offsets or the uid "
            "hash are wrong; the picker keeps vanilla behaviour and the anti-stall guard covers the livelock.",
            static_cast<int>(count));
    }
}

// ---- the roster: the zone's table topped up toward T, idle guest slots recast, guests the cast
// no longer holds handed back. One model registered, freed or recast per call.

bool PavementCastOn()
{
    return IsPavementCastOn();
}

// The model table as the roster sees it: the first `slots` records, read at once.
struct Table {
    // Stays 0 when the read failed, so a loop over the slots then does nothing.
    int slots = 0;
    uint8_t records[kMaxLiftedModelSlots][kModelRecordBytes];
    char names[kMaxLiftedModelSlots][66];
    RosterSlot view[kMaxLiftedModelSlots];
    const char* registered[kMaxLiftedModelSlots];
    int registeredCount = 0;
    int firstFree = -1;
};
// One table shared by the roster's steps, which run one after another on the game thread. Its name
// pointers lead into its own buffers, so a ReadTable call by one step changes what another still
// holds; a step that continues after calling another has to read the table again.
Table g_table;

bool ReadTable(uintptr_t manager, int slots, Table& t)
{
    t.slots = 0;
    t.registeredCount = 0;
    t.firstFree = -1;
    // The records are fetched in one read, and a failure leaves the table empty and not half
    // filled.
    if (!SafeReadChecked(manager + kManagerModels, t.records, kModelRecordBytes * static_cast<uint32_t>(slots))) return false;
    t.slots = slots;
    for (int i = 0; i < slots; ++i) {
        const uint8_t* r = t.records[i];
        memcpy(t.names[i], r + kModelName, 64);
        t.names[i][64] = t.names[i][65] = '\0';
        int32_t count;
        memcpy(&count, r + kModelCount, 4);
        // Keeps the slot order, free slots included, so an index into the view is a slot number.
        // The registered list below is packed and gives no slot number.
        t.view[i] = {r[kModelFree] != 0, t.names[i], count};
        if (r[kModelFree] != 0) {
            // The lowest free slot, or -1 with a full table. Stale names in free slots stay out of
            // the registered list.
            if (t.firstFree < 0) t.firstFree = i;
            continue;
        }
        t.registered[t.registeredCount++] = t.names[i];
    }
    return true;
}

// Live pedestrians wearing the model: the manager's active list, at most 20 steps.
int32_t CountWearing(uintptr_t manager, const char* model)
{
    // Follows the index links of the active list from its first entry. The result goes into a
    // newly written slot as its count, so pedestrians already out in that model are counted
    // against its maximum from the start.
    int32_t wearing = 0;
    uint32_t index = SafeReadDword(manager + kFirstActive);
    // The end of the list shows as an index outside 0 to 19; as the index is unsigned, -1 is
    // covered too. The step limit ends a walk over links that have formed a ring.
    for (int step = 0; step < kActiveWalkMax && index < static_cast<uint32_t>(kActiveWalkMax); ++step) {
        const uintptr_t entry = manager + kActiveList + kActiveEntryBytes * index;
        const uintptr_t record = SafeReadPtr(entry);
        if (record) {
            char name[65] = {};
            if (SafeRead(record + kRecordModel, name, 64) && name[0] && SameNameNoCase(name, model)) ++wearing;
        }
        // Followed even when the record was null or unreadable, so one bad entry does not hide
        // those behind it.
        index = SafeReadDword(entry + 4);
    }
    return wearing;
}

// Writes the whole record in one go, with the free byte already 0, so there is no moment at which
// a slot is taken but unnamed. It does not touch the registered counter: a caller that fills a
// free slot raises it, one that replaces a registered model leaves it.
bool WriteModelSlot(uintptr_t manager, int slot, const char* name, int32_t max, int32_t count)
{
    uint8_t record[kModelRecordBytes] = {};
    record[kModelFree] = 0;
    memcpy(record + kModelName, name, strnlen(name, 64));
    memcpy(record + kModelMax, &max, 4);
    memcpy(record + kModelCount, &count, 4);
    return SafeWrite(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(slot), record, sizeof record);
}

const ZoneState* RosterZone(uintptr_t manager, int32_t* zoneOut)
{
    uint32_t zone = 0;
    // The unsigned comparison also turns away a negative group id, which reads as a very large
    // number.
    if (!TryReadDword(manager + kManagerCurrGroup, &zone) || zone >= static_cast<uint32_t>(kZoneStates)) return nullptr;
    const ZoneState& z = g.zones[zone];
    // A forced model is all zone 0 deals: nothing joins it at run time.
    if (!z.defined || (g.forced && zone == 0)) return nullptr;
    *zoneOut = static_cast<int32_t>(zone);
    return &z;
}


void ResetRoster(DWORD now)
{
    g.pending[0] = '\0';
    g.clock = RosterClock();
    // Set to now and not to 0, as 0 would make both jobs due on the first tick with the new
    // manager.
    g.lastRecastMs = now;
    g.lastHandBackMs = now;
}

}  // namespace

namespace {

constexpr DWORD kAreaSetEveryMs = 250;
// Added to the spawn band, so the people of an area are wanted a little before its pavement comes
// within the distance at which they can appear.
constexpr float kAreaSetPastBand = 40.0f;

// The areas of the pavement around the player, for the neighbours' casts: recomputed when the
// level changed or 250 ms passed.
uint32_t AreaSetAroundPlayer(int level)
{
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: a stored 0xFFFFFF9C and a
    // current 100 give 200.
    if (level == g.areaSetLevel && now - g.areaSetMs < kAreaSetEveryMs) return g.areaSet;
    float p[3];
    // Without a player position there are no neighbours for this call, and the cached set is left
    // as it was.
    if (!GetPlayerPosition(p)) return 0;
    g.areaSetLevel = level;
    g.areaSetMs = now;
    g.areaSet = GetAreaSetAround(level, p[0], p[2], GetPedSpawnBand() + kAreaSetPastBand);
    return g.areaSet;
}

void AppendCast(ZoneCastEntry* out, int max, int& n, const char* name, int32_t maxCount)
{
    // Drops an entry quietly when the list is full, the name is null or empty, or the name is
    // already in. The first entry for a name wins, so a model shared by two areas keeps the
    // maximum it was first given.
    if (n < max && name && name[0] && FindInCast(out, n, name) < 0) out[n++] = {name, maxCount};
}

bool IsAmongRow(const PedZoneRow& row, const char* model)
{
    // The list ends at the first null or after ten names, whichever comes first.
    for (int i = 0; i < 10 && row.added[i]; ++i)
        if (SameNameNoCase(row.added[i], model)) return true;
    return false;
}

bool IsAuthored(const ZoneState& z, const char* model)
{
    for (int i = 0; i < z.authored; ++i)
        if (SameNameNoCase(z.names[i], model)) return true;
    return false;
}

}  // namespace

// Lists the models a zone may register: its own cast first, then, with the pavement cast on, the
// people of the areas around the player. ownCount marks the border, so an index at or above it is
// a neighbour's model. An unknown or undefined zone gives an empty list.
int GetZoneCast(int32_t zone, ZoneCastEntry* out, int max, int* ownCount)
{
    if (ownCount) *ownCount = 0;
    if (zone < 0 || zone >= kZoneStates || !out || max <= 0) return 0;
    const ZoneState& z = g.zones[zone];
    if (!z.defined) return 0;
    const char* exclude = GetSettings()->debug_ped_exclude;
    int n = z.row >= 0 ? BuildOwnCast(&PedZoneRows()[z.row], exclude, out, max) : 0;
    if (ownCount) *ownCount = n;
    const int level = GetCurrentLevel();
    if (!PavementCastOn() || level < 1 || level > 7) return n;
    // One bit stands for one area. The zone's own bit is taken out, since its cast is in already:
    // for zone 2 that is 1 << 2, the value 4.
    const uint32_t set = AreaSetAroundPlayer(level) & ~(1u << zone);
    for (int area = 0; area < kZoneStates && n < max; ++area) {
        if (!(set & (1u << area)) || !g.zones[area].defined) continue;
        const ZoneState& a = g.zones[area];
        // Neighbours' scripted models come in with their scripted maximum and are not run through
        // the exclusion list. The townspeople of the row are, and get a maximum of 1.
        for (int i = 0; i < a.authored; ++i) AppendCast(out, max, n, a.names[i], a.maxes[i]);
        if (a.row < 0) continue;
        const PedZoneRow& row = PedZoneRows()[a.row];
        for (int i = 0; i < 10 && row.added[i]; ++i)
            if (!IsExcludedModel(exclude, row.added[i])) AppendCast(out, max, n, row.added[i], 1);
    }
    return n;
}

// Needs the lift because the areas around the player are registered next to the zone's own cast,
// which takes more than the ten slots. The same answer decides which of hand-back and recast is
// active.
bool IsPavementCastOn()
{
    return g.castByPath && g.liftInForce && Budget() > 0;
}

bool IsPedVarPinsAvailable()
{
    return g.installed && ArePedPinsDefined();
}

namespace {

// The names a recast or a hand-back leaves alone: the zone's authored models and every pin's.
int KeptNames(const ZoneState& z, const char* (&out)[5 + kPedPinMax])
{
    // Collects pointers, not copies, so the list is valid only as long as the zone record is. The
    // scripted names number at most five and the array has five places besides those for pins, so
    // the first loop cannot overrun it.
    int n = 0;
    for (int i = 0; i < z.authored; ++i) out[n++] = z.names[i];
    for (int i = 0; i < GetPedPinCount() && n < 5 + kPedPinMax; ++i) out[n++] = GetPinModel(i);
    return n;
}

}  // namespace

// Registers at most one pinned character. True means a slot was written, and TickZoneRoster then
// ends its turn, which holds the roster to one new model per call. False means nothing changed in
// the table.
bool PlacePinnedModel(uintptr_t manager)
{
    int32_t zone = -1;
    const ZoneState* z = RosterZone(manager, &zone);
    Table& t = g_table;
    if (!z || !ReadTable(manager, g.slots, t)) return false;
    float reach = 0;
    const int pin = ChoosePinToPlace(t.registered, t.registeredCount, &reach);
    if (pin < 0) return false;
    const char* model = GetPinModel(pin);
    const int used = CountUsedCharacterLoadSlots();
    // A model that is already loaded needs no further load slot and passes at any usage. One that
    // is not loaded goes ahead with 37 slots in use and waits at 38.
    if (!IsCharacterModelLoaded(model) && used >= kPinLoadSlotsHeld) {
        NotePinHeldBack(pin, used);
        return false;
    }
    int slot = t.firstFree;
    const bool wasFree = slot >= 0;
    if (!wasFree) {
        // With a full table, takes the first slot whose model nobody is using and which is neither
        // another pin nor one of the zone's scripted names. If there is none the pin is tried
        // again on a later tick.
        for (int i = 0; i < t.slots && slot < 0; ++i) {
            const RosterSlot& r = t.view[i];
            if (r.free || r.count != 0 || IsPinModel(r.name) || (z->authored > 0 && IsAuthored(*z, r.name))) continue;
            slot = i;
        }
        if (slot < 0) return false;
        Log("[pedvar] zone %d: evicting idle \"%s\" from slot %d to make room for pinned \"%s\".", static_cast<int>(zone),
            t.names[slot], slot, model);
        CountPinEviction();
    }
    if (!WriteModelSlot(manager, slot, model, 1, CountWearing(manager, model))) return false;
    // An evicted model was already counted, so putting another in its slot leaves the total as it
    // is. Only a slot that was free adds one.
    if (wasFree) {
        const int32_t counter = t.registeredCount + 1;
        SafeWrite(GetRegisteredModelCounter(manager), &counter, 4);
    }
    CountPinRegistration();
    Log("[pedvar] zone %d: pinned \"%s\" into slot %d (maxCount 1), on L%d path %d. Held while the player is within %.0fm of "
        "that path.",
        static_cast<int>(zone), model, slot, GetPinLevel(pin), GetPinPath(pin), reach);
    return true;
}

// Frees at most one slot per call, that of a pinned model the player has moved away from. A slot
// with a count above 0 is kept until its pedestrians are gone, because the host's bookkeeping for
// them lies in that record.
void ReleasePinnedSlots(uintptr_t manager)
{
    if (!GetPedPinCount()) return;
    Table& t = g_table;
    if (!ReadTable(manager, g.slots, t)) return;
    for (int i = 0; i < t.slots; ++i) {
        const RosterSlot& r = t.view[i];
        if (r.free || !IsPinModel(r.name) || IsPinHeldNearPlayer(r.name) || r.count != 0) continue;
        const uint8_t one = 1;
        // Only the free byte changes. The old name stays behind it, so readers have to look at
        // that byte first.
        SafeWrite(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(i) + kModelFree, &one, 1);
        // The live counter is read again and lowered only from above 0, so an unreadable or
        // already empty counter is not driven negative.
        const int32_t counter = ReadCounterInForce(manager);
        if (counter > 0) {
            const int32_t less = counter - 1;
            SafeWrite(GetRegisteredModelCounter(manager), &less, 4);
        }
        CountPinRelease();
        Log("[pedvar] pin \"%s\": slot %d released - out of range, the zone gets a crowd model back.", t.names[i], i);
        return;
    }
}

// Answers whether a model may appear at this spot, from the most specific rule to the most
// general: the cast of the path, then that of the area, then the school split. Where it cannot
// tell, because the level, position, area or zone is unknown, it answers yes and the host's choice
// stands. A cast listed for the path settles the matter before the school split is looked at.
bool IsModelCastForSpot(uintptr_t manager, const char* model, float x, float z, bool hasPosition)
{
    if (!g.installed || !model || !model[0] || !IsPlausibleHostPointer(manager)) return true;
    const int level = GetCurrentLevel();
    const bool levelOk = level >= 1 && level <= 7;
    const ZoneState* zone = nullptr;
    if (hasPosition && levelOk && PavementCastOn()) {
        // Has to come before GetLastAreaPath, which reports the path that this lookup found.
        const int area = AreaAtPoint(level, x, z);
        if (const char* const* cast = area >= 0 ? PathCastModels(level, GetLastAreaPath()) : nullptr) {
            bool in = false;
            for (int i = 0; cast[i] && !in; ++i) in = SameNameNoCase(cast[i], model);
            ++(in ? g.castPassed : g.castRefused);
            return in;
        }
        if (area >= 0 && area < kZoneStates && g.zones[area].defined) {
            const ZoneState& a = g.zones[area];
            const bool in = IsAuthored(a, model) || (a.row >= 0 && IsAmongRow(PedZoneRows()[a.row], model));
            ++(in ? g.castPassed : g.castRefused);
            if (!in) return false;
            // A known area also supplies the traits for the school split, so the rule follows the
            // pavement and not the zone the player is in.
            zone = &a;
        } else {
            ++g.castUnknown;
        }
    }
    if (!zone) {
        // Without a known area the split falls back on the manager's current group.
        uint32_t curr = 0;
        if (!TryReadDword(manager + kManagerCurrGroup, &curr) || curr >= static_cast<uint32_t>(kZoneStates)) return true;
        zone = &g.zones[curr];
    }
    // The split concerns only zones whose scripted cast is all children, on levels that have
    // school paths. If one condition is missing, the model passes.
    if (!IsSchoolSplitOn() || !zone->defined || !(zone->traits & kTraitAllChildren) || !levelOk ||
        !LevelHasSchoolPaths(level) || !hasPosition)
        return true;
    // Both sides are squared, which saves the root. The limit itself counts as on the path: with a
    // stored tolerance of 25, a spot exactly 5 away is on it.
    const bool onSchool = GetSchoolTolSq() >= DistanceSqToSchoolPaths(level, x, z);
    // The two halves mirror each other: a child is accepted only on a school path, any other model
    // only off it.
    if (ModelTraits(model) & kTraitChild) {
        CountSchoolOutcome(onSchool ? SchoolOutcome::ChildKept : SchoolOutcome::ChildHeldOff);
        return onSchool;
    }
    if (!onSchool) return true;
    CountSchoolOutcome(SchoolOutcome::AdultHeldOn);
    return false;
}

int GetPavementLimit(float x, float z, bool hasPosition)
{
    const int level = GetCurrentLevel();
    // The limits belong to density level 2. Elsewhere the answer is 3, the same that SpawnWorld
    // gives by default.
    if (!g.installed || !hasPosition || GetPedsLevel() != 2 || level < 1 || level > 7) return 3;
    const int area = AreaAtPoint(level, x, z);
    // Relies on the AreaAtPoint call just before, whose path GetLastAreaPath returns. With no area
    // there is no path either, and the row stays -1.
    const int row = area >= 0 ? PavementLimitRow(level, GetLastAreaPath()) : -1;
    // Class 0 stands when the area is unknown, undefined or matched no row; PavementLimitFor then
    // decides from the path's row and that class.
    int cls = 0;
    if (area >= 0 && area < kZoneStates && g.zones[area].defined && g.zones[area].row >= 0)
        cls = PedZoneRows()[g.zones[area].row].pavementClass;
    return PavementLimitFor(row, cls);
}

void NoteSchoolCorridorSpawn(float x, float, float z)
{
    // Judges by the manager's current group, not by the area under the spot, and counts only in
    // zones whose cast is all children. The height is ignored because distances to paths are taken
    // in the ground plane.
    if (!g.installed || !IsSchoolSplitOn()) return;
    const int level = GetCurrentLevel();
    const uintptr_t manager = Manager();
    uint32_t curr = 0;
    if (!manager || !TryReadDword(manager + kManagerCurrGroup, &curr) || curr >= static_cast<uint32_t>(kZoneStates)) return;
    const ZoneState& zone = g.zones[curr];
    if (!zone.defined || !(zone.traits & kTraitAllChildren)) return;
    NoteCorridorSpawnAt(level, x, z);
}

// Adds at most one model per call. A pin comes first; otherwise a model is drawn from the zone's
// cast, kept as pending until the loader has room, and then written to the first free slot.
// Drawing and placing can lie many ticks apart, so the pending name is checked again on each call.
void TickZoneRoster(uintptr_t manager)
{
    int32_t zone = -1;
    const ZoneState* z = RosterZone(manager, &zone);
    const bool pavement = PavementCastOn();
    // A zone scripted with one model or none is left alone, unless the pavement cast supplies the
    // people of the areas around it.
    if (!z || (z->authored <= 1 && !pavement)) return;
    const int target = RosterTarget(g.slots, Budget(), g.target, pavement);
    if (PlacePinnedModel(manager)) return;
    Table& t = g_table;
    // Read again because PlacePinnedModel works in the same shared table. A table that is at its
    // target or has no free slot leaves nothing to do.
    if (!ReadTable(manager, g.slots, t) || t.registeredCount >= target || t.firstFree < 0) return;
    // Static to keep the list off the stack; the roster runs on the game thread alone, and each
    // call fills it anew.
    static ZoneCastEntry cast[kZoneCastMax];
    int own = 0;
    const int n = GetZoneCast(zone, cast, kZoneCastMax, &own);
    // Also stays true for an empty cast, so a zone without candidates returns here too and nothing
    // is drawn.
    bool allIn = true;
    for (int i = 0; i < n && allIn; ++i) allIn = IsNameAmong(t.registered, t.registeredCount, cast[i].name);
    if (allIn) return;
    const DWORD now = GetTickCount();
    // An all-children zone with the school split takes adults once more than five children are in.
    const bool childrenZone = IsSchoolSplitOn() && (z->traits & kTraitAllChildren);
    int children = 0;
    for (int i = 0; childrenZone && i < t.registeredCount; ++i) children += (ModelTraits(t.registered[i]) & kTraitChild) ? 1 : 0;
    RosterDraw draw{cast, n, own, t.registered, t.registeredCount, childrenZone, children, nullptr, false};
    // Draws only when nothing is pending. Drawing afresh each tick would favour whatever is loaded
    // at that moment over a model that has been waiting for its turn.
    if (!g.pending[0]) {
        const int pick = DrawRosterModel(draw, RosterSeed(zone, now));
        if (pick < 0) return;
        strncpy(g.pending, cast[pick].name, 64);
        g.pending[64] = '\0';
    }
    // The zone's cast follows the player and a pin may have taken the same model meanwhile, so a
    // pending name can lapse. It is then dropped, and the next call draws another.
    if (!KeepPendingModel(g.pending, cast, n, t.registered, t.registeredCount)) {
        g.pending[0] = '\0';
        return;
    }
    const char* chosen = g.pending;
    bool loaded = IsCharacterModelLoaded(chosen);
    const int used = CountUsedCharacterLoadSlots();
    switch (RosterHoldFor(loaded, used, IsLoaderBusy(), now, g.clock)) {
    case RosterHold::None: break;
    // Too many character-load slots are in use for a model that is not loaded. The pending one
    // stays pending, and this call draws again among cast members that are already loaded.
    case RosterHold::Crowd: {
        ++g.crowdHolds;
        if (!g.crowdHoldLogged) {
            g.crowdHoldLogged = true;
            Log("[pedvar] holding new models: %d of 40 character-load slots in use. Slots free again as wearers despawn; the "
                "roster resumes on its own.",
                used);
        }
        // The held model waits for a load slot; one of the cast that is loaded already costs
        // none and goes in meanwhile.
        static bool isLoaded[kZoneCastMax];
        for (int i = 0; i < n; ++i) isLoaded[i] = IsCharacterModelLoaded(cast[i].name);
        draw.loaded = isLoaded;
        draw.loadedOnly = true;
        const int pick = DrawRosterModel(draw, RosterSeed(zone, now));
        if (pick < 0) return;
        chosen = cast[pick].name;
        loaded = true;
        break;
    }
    // Neither this nor a busy loader clears the pending name, so the same model is tried on the
    // next tick.
    case RosterHold::Spacing: return;
    case RosterHold::Loader: ++g.loaderDefers; return;
    }
    // The place in the cast gives the model's maximum and, against the border of the zone's own
    // part, whether it comes from a neighbouring area.
    const int entry = FindInCast(cast, n, chosen);
    if (entry < 0) return;
    const int slot = t.firstFree;
    if (!WriteModelSlot(manager, slot, chosen, cast[entry].max, CountWearing(manager, chosen))) return;
    // Worked out from the slots found taken in this tick's table and not from the old counter:
    // with 7 registered it becomes 8, whatever was stored before.
    const int32_t counter = t.registeredCount + 1;
    SafeWrite(GetRegisteredModelCounter(manager), &counter, 4);
    ++g.topUps;
    if (loaded) ++g.freeTopUps;
    if (entry >= own) ++g.neighbourModels;
    NoteRosterRegistration(loaded, now, g.clock);
    Log("[pedvar] zone %d: +\"%s\" in slot %d (%d/%d models)%s.", static_cast<int>(zone), chosen, slot,
        static_cast<int>(counter), target, loaded ? " - already loaded, no streaming cost" : "");
    if (chosen == g.pending) g.pending[0] = '\0';
}

// The pavement cast's counterpart to the recast: as the player moves on, it frees a slot for the
// people of the areas ahead. Scripted models and pins are passed along as names to keep, the
// present cast as names still wanted. At most one slot is freed per run.
void HandBackGuestModel(uintptr_t manager)
{
    if (!PavementCastOn()) return;
    const DWORD now = GetTickCount();
    if (now - g.lastHandBackMs < 500) return;
    // Stamped before the search, so a run that finds nothing also waits half a second and the cast
    // is not rebuilt on every frame.
    g.lastHandBackMs = now;
    int32_t zone = -1;
    const ZoneState* z = RosterZone(manager, &zone);
    Table& t = g_table;
    if (!z || !ReadTable(manager, g.slots, t)) return;
    static ZoneCastEntry cast[kZoneCastMax];
    const int n = GetZoneCast(zone, cast, kZoneCastMax, nullptr);
    const char* kept[5 + kPedPinMax];
    const int keptCount = KeptNames(*z, kept);
    const int slot = ChooseHandBackSlot(t.view, t.slots, kept, keptCount, cast, n);
    if (slot < 0) return;
    const uint8_t one = 1;
    SafeWrite(manager + kManagerModels + kModelRecordBytes * static_cast<uint32_t>(slot) + kModelFree, &one, 1);
    const int32_t counter = ReadCounterInForce(manager);
    if (counter > 0) {
        const int32_t less = counter - 1;
        SafeWrite(GetRegisteredModelCounter(manager), &less, 4);
    }
    ++g.handedBack;
}

// Keeps a full table varied while the pavement cast is off, by giving one guest slot to another
// member of the zone's cast. It cannot run in the same state as HandBackGuestModel, since both
// test the same switch from opposite sides.
void RecastGuestSlot(uintptr_t manager)
{
    if (g.rotateSecs <= 0 || Budget() <= 0 || PavementCastOn()) return;
    const DWORD now = GetTickCount();
    // With the default of 12 seconds this is 12000 ms. The clamp at install to 300 keeps the
    // product far below overflow.
    if (now - g.lastRecastMs < static_cast<DWORD>(g.rotateSecs) * 1000u) return;
    g.lastRecastMs = now;
    int32_t zone = -1;
    const ZoneState* z = RosterZone(manager, &zone);
    Table& t = g_table;
    if (!z || z->authored <= 1 || !ReadTable(manager, g.slots, t)) return;
    const char* kept[5 + kPedPinMax];
    const int keptCount = KeptNames(*z, kept);
    const int slot = ChooseGuestSlot(t.view, t.slots, kept, keptCount);
    if (slot < 0) return;
    static ZoneCastEntry candidates[kZoneCastMax];
    const int n = GetZoneCast(zone, candidates, kZoneCastMax, nullptr);
    const int pick = DrawRecastModel(candidates, n, t.registered, t.registeredCount, RosterSeed(zone, now));
    if (pick < 0) return;
    // One registered model takes the place of another, so the counter is not touched.
    if (!WriteModelSlot(manager, slot, candidates[pick].name, 1, 0)) return;
    ++g.recasts;
    Log("[pedvar] zone %d: guest slot %d recast as \"%s\".", static_cast<int>(zone), slot, candidates[pick].name);
}

namespace {

// Freeing comes before filling: a slot released or handed back here can take a new model in the
// same frame. The recast runs last, on the table as the top-up left it, and reads it again for
// itself.
void RosterBody(void* context)
{
    const uintptr_t manager = *static_cast<const uintptr_t*>(context);
    ResidencyProof(manager);
    ReleasePinnedSlots(manager);
    HandBackGuestModel(manager);
    TickZoneRoster(manager);
    RecastGuestSlot(manager);
}

// The zone line, read on the game thread between frames: the host names the new group before it
// registers the group's models one by one, and builds a level's groups into a manager whose
// group id already reads 0, so a read from the service thread could land mid-way, take the zone
// as seen with a short list, and never log its shortfall.
void WatchZone(uintptr_t manager)
{
    uint32_t zone = 0;
    // The last zone starts at -2, which no group id equals, so the first zone is logged even when
    // it is group 0.
    if (TryReadDword(manager + kManagerCurrGroup, &zone) && static_cast<int32_t>(zone) != g.lastZone &&
        zone < static_cast<uint32_t>(kZoneStates)) {
        g.lastZone = static_cast<int32_t>(zone);
        char names[kMaxLiftedModelSlots][66];
        const int n = ReadRegisteredNames(manager, g.slots, names, kMaxLiftedModelSlots);
        char list[320] = {};
        size_t at = 0;
        for (int i = 0; i < n && at + 1 < sizeof list; ++i) {
            at += static_cast<size_t>(snprintf(list + at, sizeof list - at, "%s%s", i ? " " : "", names[i]));
            // Clamped because snprintf reports the length it wanted; a full list then ends the
            // loop.
            if (at >= sizeof list) at = sizeof list - 1;
        }
        Log("[pedvar] zone -> group %d: %d registered (mNumRegisteredModels=%d) [%s]", static_cast<int>(zone), n,
            static_cast<int>(ReadCounterInForce(manager)), list);
        // A single registered model is taken as a one-model zone and draws no warning.
        if (n >= 2 && n < g.injection)
            Log("[pedvar] WARNING: group %d registered only %d of the %d models it was given. mModels[10] holds the "
                "outgoing zone too, so the shortfall is slots the previous zone still owns. Peds will thin out and "
                "eventually stop.",
                static_cast<int>(zone), n, static_cast<int>(g.injection));
    }
}

}  // namespace

// The frame's entry point. The clobber watch, the reach fitting and the flow trace do not depend
// on the variety being installed; the roster does, and it also needs a budget and a running
// manager. The zone line comes before the roster so that it shows what the host registered, before
// this frame's top-up.
void TickPedVar()
{
    if (g.liftInForce && !g.clobberSeen) ClobberWatch();
    FitPedReach();
    RecordPedFlow();
    const uintptr_t manager = Manager();
    if (g.installed && manager) WatchZone(manager);
    if (g.liftInForce && manager) {
        TripwireJob job{manager};
        GuardedCall(TripwireBody, &job);
        if (!g.relocationProven) RelocationProof();
    }
    if (!g.installed || Budget() <= 0 || !manager) return;
    // The first tick with a new manager only resets the timers and the pending model; the roster
    // starts with the next one.
    if (manager != g.rosterManager) {
        g.rosterManager = manager;
        ResetRoster(GetTickCount());
        return;
    }
    uint8_t running = 0;
    // An unreadable or zero byte means the manager is not running, and its table is then left
    // alone.
    if (!SafeRead(manager + kManagerRunning, &running, 1) || !running) return;
    uintptr_t m = manager;
    if (!GuardedCall(RosterBody, &m)) Log("[pedvar] fault while updating the model table; skipping this frame.");
}

// Runs on the service thread and leaves the model table to the game thread: it reads counters,
// checks the pins' stand-downs every 250 ms and writes a status line every ten seconds.
void PollPedVar()
{
    if (!g.installed) return;
    const DWORD pollNow = GetTickCount();
    if (!g.standDownStarted || pollNow - g.lastStandDownMs >= kStandDownEveryMs) {
        g.standDownStarted = true;
        g.lastStandDownMs = pollNow;
        CheckPinStandDowns();
    }
    const DWORD now = GetTickCount();
    // The first call only takes the starting values, so the first line covers a full interval and
    // not everything since the start.
    if (!g.statusStarted) {
        g.statusStarted = true;
        g.lastStatusMs = now;
        g.decisionsAtStatus = GetPedSpawnDecisionCount();
        g.topUpsAtStatus = g.topUps, g.recastsAtStatus = g.recasts, g.defersAtStatus = g.loaderDefers;
        return;
    }
    if (now - g.lastStatusMs < kStatusEveryMs) return;
    g.lastStatusMs = now;
    const uint32_t decisions = GetPedSpawnDecisionCount() - g.decisionsAtStatus;
    g.decisionsAtStatus = GetPedSpawnDecisionCount();
    const int32_t live = GetActivePedCount();
    // With nobody out and no spawn attempt the roster cannot be the cause, so another message is
    // logged. The starting values still move on, or the next line would cover 20 seconds.
    if (live <= 0 && decisions == 0) {
        g.topUpsAtStatus = g.topUps, g.recastsAtStatus = g.recasts, g.defersAtStatus = g.loaderDefers;
        Log("[pedvar] %d peds and ZERO spawn attempts in the last 10s - the engine is not asking for a model, so this area has "
            "no pedestrian paths in range. Not a roster problem.",
            live < 0 ? 0 : static_cast<int>(live));
        return;
    }
    const uintptr_t manager = Manager();
    char names[kMaxLiftedModelSlots][66];
    const int registered = manager ? ReadRegisteredNames(manager, g.slots, names, kMaxLiftedModelSlots) : 0;
    // Copied once, because the game thread may raise them while the line is being written. The
    // same copies become the next starting values, so an increase in between shows up in the next
    // line and is not lost.
    const uint32_t topUps = g.topUps, recasts = g.recasts, defers = g.loaderDefers;
    Log("[pedvar] %d peds, %u spawn attempts, zone has %d/%d models (%u fills, %u recasts, %u loader defers) in the last 10s.",
        static_cast<int>(live < 0 ? 0 : live), decisions, registered, static_cast<int>(g.target), topUps - g.topUpsAtStatus,
        recasts - g.recastsAtStatus, defers - g.defersAtStatus);
    g.topUpsAtStatus = topUps, g.recastsAtStatus = recasts, g.defersAtStatus = defers;
}

// The first parts run even without the variety, because the flow trace, the pavement limits and
// the reach fitting work on their own; the test for the install in the middle cuts off the rest.
// ReportPedFlow also closes the trace file, so no rows follow the report.
void ReportPedVar()
{
    if (g.installed && g.castByPath)
        Log("[pedvar] cast by pavement this session: %u candidate checks passed on a pavement of known area, %u refused "
            "(wrong area's people), %u on pavement of unknown area (cast the game's way); %u neighbouring-area models "
            "registered, %u handed back.",
            g.castPassed, g.castRefused, g.castUnknown, g.neighbourModels, g.handedBack);
    ReportPedFlow();
    uint32_t pinDeals = 0, heldPavement = 0, heldGap = 0;
    GetPedSpawnCounts(&pinDeals, &heldPavement, &heldGap);
    if (heldPavement || heldGap)
        Log("[peds] pavement limits: %u placements held back because the pavement was at its area's limit, %u because the "
            "one already on a two-person pavement was still within %.0f m (Enhanced).",
            heldPavement, heldGap, static_cast<double>(GetSettings()->debug_ped_path_gap));
    ReportPedReachFit();
    if (!g.installed) return;
    ReportPedPaths(pinDeals);
    Log("[pedvar] %u groups seen, %u widened (+%u models), %u left solo (deliberate one-model zones), %u halloween, %u forced, "
        "%u bad shape.",
        g.groupsSeen, g.widened, g.modelsAdded, g.solo, g.halloween, g.forcedGroups, g.badShape);
    Log("[pedvar] residency: %s. %u offers withheld for want of a resident slot, %u slots topped up (%u of them models already "
        "loaded, so free), %u guest slots recast. Character load slots in use: %d of 40, shared with the driver system.",
        g.capLifted ? "cap LIFTED (unlimited)" : g.residencyProven ? "proven, capped at 4" : "NOT PROVEN (picker ran vanilla)",
        static_cast<unsigned>(g.withheld), g.topUps, g.freeTopUps, g.recasts, CountUsedCharacterLoadSlots() < 0 ? 0 : CountUsedCharacterLoadSlots());
    Log("[pedvar] load budget: %u tick(s) held a new crowd model back and %u held a pin back, against reserves of %d and %d of "
        "40. Registered slots are nearly free; only models somebody WEARS cost a load.",
        g.crowdHolds, GetPinHoldCount(), 36, 38);
    Log("[pedvar] model table cleared at %u zone changes (each one is a zone that got its full cast instead of only the names "
        "it shared with the last).",
        g.clears);
    if (g.groupsSeen && !g.widened && !g.forcedGroups)
        Log("[pedvar] NOTHING WAS WIDENED. The hook is running but every group was already at or above the target - check "
            "ped_group_models.");
}

int32_t GetPedModelSlotCount()
{
    return g.slots;
}

bool IsSlotLiftInForce()
{
    return g.liftInForce;
}

// The one place that knows where the counter lives. Code that reads or writes it goes through
// here, since after the lift the manager's old offset lies in space that now belongs to model
// slots or carries the tripwire's mark.
uintptr_t GetRegisteredModelCounter(uintptr_t manager)
{
    return g.liftInForce ? CounterAddress() : manager + kManagerRegistered;
}

bool IsPedModelResident(uintptr_t manager, const char* name)
{
    ResidencyView v{g.capLifted, g.residencyProven, IsPlausibleHostPointer(manager), 0, {}};
    // The host's table is read only when the answer depends on it, that is with the cap in place
    // and the layout proven. A read that fails part-way marks the manager as unusable, so
    // IsModelResidentFor does not judge by half a list.
    if (v.managerUsable && !v.capLifted && v.proven) {
        uint32_t count = 0;
        v.managerUsable = TryReadDword(manager + kManagerResidentCount, &count);
        v.residentCount = static_cast<int32_t>(count);
        for (int i = 0; i < kResidentCap && v.managerUsable; ++i)
            v.managerUsable = TryReadDword(manager + kManagerResident + 12 * static_cast<uint32_t>(i), &v.uids[i]);
    }
    if (IsModelResidentFor(v, name)) return true;
    // Counts refusals for the exit report.
    ++g.withheld;
    return false;
}

bool IsPedVarInstalled()
{
    return g.installed;
}

int32_t GetPedVarTier()
{
    return g.tier;
}

// Without a finished install the hooks may be missing, so the tier is left as it was and no change
// is announced.
void SetPedVarTier(int32_t tier)
{
    if (!g.installed) return;
    g.tier = ClampPedVarTier(tier);
    Log("[pedvar] tier -> %s (applies at next level load).", PedVarTierName(g.tier));
}

int32_t GetPedVarTierCount()
{
    return kPedVarTierCount;
}

const char* GetPedVarTierName(int32_t tier)
{
    return PedVarTierName(tier);
}

// ---- the reach fitting: the spawn distance and the live cap fitted to the pavement around the
// player, every 250 ms, whether or not the variety is installed. A level the path table holds no
// rows for keeps the path-free form: the level's cap, and the distance multiplier that cap needs.
namespace {
constexpr DWORD kFitEveryMs = 250;
// Kept for the log and the exit report. The sums and extremes cover only fittings made from the
// path table; the path-free cases return before they are counted.
struct FitState {
    DWORD lastMs = 0;
    bool started = false;
    bool pathFreeLogged = false;
    int levelLogged = 0;
    uint32_t fittings = 0;
    double multSum = 0, capSum = 0;
    float least = 0, most = 0;
};
FitState g_fit;
}  // namespace

void FitPedReach()
{
    const DWORD now = GetTickCount();
    // The started flag lets the first call through whatever the tick count is.
    if (g_fit.started && now - g_fit.lastMs < kFitEveryMs) return;
    g_fit.started = true;
    g_fit.lastMs = now;
    float distanceMult = 1, crowding = 1;
    int32_t cap = 0;
    // Density level 0 keeps the shipped distance and cap, so nothing is fitted to it. The time
    // stamp has been taken by then, so this check too is made only every 250 ms.
    if (!IsPedsInstalled() || GetPedsLevel() == 0) return;
    GetPedsLevelTargets(&distanceMult, &cap, &crowding);
    // In another mod's world the path table says nothing about the pavements, so the distance
    // follows from the cap alone.
    if (IsForeignWorld()) {
        SetPedsLive(PathFreeReach(distanceMult, cap), cap);
        return;
    }
    const int level = GetCurrentLevel();
    float p[3];
    const bool known = level >= 1 && level <= 7;
    // The same fallback serves for an unknown level, a level without rows and a missing player
    // position. Only a known level without rows is logged, once, as the other two can pass by
    // themselves.
    if (!known || !PedPathsHaveLevel(level) || !GetPlayerPosition(p)) {
        if (known && !g_fit.pathFreeLogged && !PedPathsHaveLevel(level)) {
            g_fit.pathFreeLogged = true;
            Log("[peds] the path table has no rows for level %d: the spawn distance follows the cap alone (x%.2f for %d "
                "pedestrians), not the pavement around the player.",
                level, PathFreeReach(distanceMult, cap), static_cast<int>(cap));
        }
        SetPedsLive(PathFreeReach(distanceMult, cap), cap);
        return;
    }
    // Areas without a note or a matching row keep class 0.
    int classes[kZoneStates] = {};
    for (int a = 0; a < kZoneStates; ++a)
        if (g.zones[a].defined && g.zones[a].row >= 0) classes[a] = PedZoneRows()[g.zones[a].row].pavementClass;
    const FitInput in{distanceMult, cap, crowding, GetPedsLevel() == 2, classes};
    const FitResult r = FitPavementAround(level, p[0], p[2], in);
    const float mult = KeepFitMultiplier(GetPedsDistanceMult(), r.reach);
    SetPedsLive(mult, r.cap);
    if (level != g_fit.levelLogged) {
        g_fit.levelLogged = level;
        Log("[peds] level %d: the spawn distance and the cap follow the pavement around the player (first fit x%.2f, %d "
            "pedestrians, over %d segments).",
            level, mult, static_cast<int>(r.cap), r.segments);
    }
    // The first fitting sets both extremes. Starting from their initial 0, the least would stay 0
    // for good.
    if (!g_fit.fittings || mult < g_fit.least) g_fit.least = mult;
    if (!g_fit.fittings || mult > g_fit.most) g_fit.most = mult;
    ++g_fit.fittings;
    g_fit.multSum += mult;
    g_fit.capSum += r.cap;
}

// ---- the pedestrian flow trace (`[debug] ped_flow`): two samples a second, one row per live
// pedestrian, with the area his spot lies in and whether his model is of its cast.
namespace {
constexpr DWORD kFlowEveryMs = 500;
// The pool record's first field leads to the pedestrian, which in turn holds its character handle
// and the key of its path.
constexpr uint32_t kRecordPedestrian = 0, kPedCharacter = 8, kPedPathKey = 0x228;
struct FlowState {
    // Set on the first attempt, successful or not, so a file that cannot be opened is not tried
    // again twice a second.
    bool tried = false;
    TextFile file;
    DWORD openedMs = 0, lastMs = 0;
    unsigned long rows = 0;
};
FlowState g_flow;

// -1 without a defined row for the area, else whether the model is one of its people.
int InAreaCast(int area, const char* model)
{
    // Looks at the area's scripted models and its row, but not at a cast listed for the single
    // path, which IsModelCastForSpot prefers. A 0 in the trace can therefore belong to a model
    // that its path allows.
    if (area < 0 || area >= kZoneStates || !g.zones[area].defined) return -1;
    const ZoneState& a = g.zones[area];
    return IsAuthored(a, model) || (a.row >= 0 && IsAmongRow(PedZoneRows()[a.row], model)) ? 1 : 0;
}

struct FlowSample {
    uintptr_t manager;
    int level;
    float px, pz;
};

// Writes one sample. Time, cap, reach and density are read once at the top, so the rows of a
// sample carry the same values and can be grouped by the first column. The order of the fields
// must match the header that RecordPedFlow writes.
void FlowBody(void* context)
{
    const FlowSample& f = *static_cast<const FlowSample*>(context);
    const DWORD now = GetTickCount();
    const unsigned long t = static_cast<unsigned long>(now - g_flow.openedMs);
    const int32_t group = static_cast<int32_t>(SafeReadDword(f.manager + kManagerCurrGroup));
    const int cap = GetPedsLiveCap();
    const double reach = GetPedSpawnBand();
    const int density = GetPedsLevel();
    char row[256];
    int written = 0;
    uint32_t index = SafeReadDword(f.manager + kFirstActive);
    for (int step = 0; step < kActiveWalkMax && index < static_cast<uint32_t>(kActiveWalkMax); ++step) {
        const uintptr_t entry = f.manager + kActiveList + kActiveEntryBytes * index;
        const uintptr_t record = SafeReadPtr(entry);
        const uintptr_t pedestrian = record ? SafeReadPtr(record + kRecordPedestrian) : 0;
        if (pedestrian) {
            char model[65] = {};
            SafeRead(record + kRecordModel, model, 64);
            float at[3] = {0, 0, 0};
            GetCharacterPosition(SafeReadDword(pedestrian + kPedCharacter), at);
            const uint32_t key = SafeReadDword(pedestrian + kPedPathKey);
            const int area = AreaAtPoint(f.level, at[0], at[2]);
            const int n = snprintf(row, sizeof row, "%lu,%d,%d,%d,%.0f,%.1f,%.1f,%d,%s,%.1f,%.1f,%08X,%d,%d,%d\n", t, f.level,
                                   static_cast<int>(group), cap, reach, f.px, f.pz, static_cast<int>(index), model, at[0],
                                   at[2], static_cast<unsigned>(key), area, InAreaCast(area, model), density);
            if (n > 0) WriteTextFile(g_flow.file, row);
            ++g_flow.rows;
            ++written;
        }
        index = SafeReadDword(entry + 4);
    }
    // An empty street still gets a row, with slot -1 and no model, so a stretch without
    // pedestrians can be told from one that was not recorded.
    if (!written) {
        const int n = snprintf(row, sizeof row, "%lu,%d,%d,%d,%.0f,%.1f,%.1f,-1,,0,0,0,-1,-1,%d\n", t, f.level,
                               static_cast<int>(group), cap, reach, f.px, f.pz, density);
        if (n > 0) WriteTextFile(g_flow.file, row);
        ++g_flow.rows;
    }
}
}  // namespace

// Opens the file on first use and then samples at most every 500 ms. The actual walk runs under
// the guard, since pedestrians can vanish while their records are followed.
void RecordPedFlow()
{
    if (!GetSettings()->debug_ped_flow) return;
    const DWORD now = GetTickCount();
    if (!g_flow.tried) {
        g_flow.tried = true;
        char path[MAX_PATH] = {};
        const bool ok = BuildDllPath(path, sizeof path, "veltra_peds.csv") >= 0 && OpenTextFile(g_flow.file, path, 0, false);
        if (ok) {
            g_flow.openedMs = now;
            WriteTextFile(g_flow.file, "t_ms,level,pgroup,cap,reach,px,pz,slot,model,x,z,path,ptgroup,incast,dlevel\n");
        }
        Log("[pedflow] recorder %s: %s (2 samples a second, one row per live pedestrian).", ok ? "ON" : "FAILED TO OPEN ITS FILE",
            path);
        // Set half a second back so that the first sample is due at once.
        g_flow.lastMs = now - kFlowEveryMs;
    }
    if (!IsTextFileOpen(g_flow.file) || now - g_flow.lastMs < kFlowEveryMs) return;
    const uintptr_t manager = Manager();
    const int level = GetCurrentLevel();
    float p[3];
    if (!manager || level < 1 || level > 7 || !GetPlayerPosition(p)) return;
    // Stamped only when the manager, level and player are all there. During a load the check
    // repeats each frame, and the first usable one is sampled.
    g_flow.lastMs = now;
    FlowSample sample{manager, level, p[0], p[2]};
    GuardedCall(FlowBody, &sample);
}

// After the close RecordPedFlow stops at its test for an open file, since the attempt to open it
// is not repeated.
void ReportPedFlow()
{
    if (!IsTextFileOpen(g_flow.file)) return;
    Log("[pedflow] %lu rows written.", g_flow.rows);
    CloseTextFile(g_flow.file);
}

void ReportPedReachFit()
{
    if (!g_fit.fittings) return;
    // The time is reckoned from the number of fittings at 250 ms each: 400 of them give 100
    // seconds. Time spent in the path-free form is not in it.
    Log("[peds] distance fitted to the pavement: over %.0f s the reach averaged x%.2f of the original's 75 m (least x%.2f, "
        "most x%.2f) with %.1f pedestrians allowed on average.",
        g_fit.fittings * 0.25, g_fit.multSum / g_fit.fittings, g_fit.least, g_fit.most, g_fit.capSum / g_fit.fittings);
}
