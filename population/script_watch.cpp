// The script watch: the heads of three script-command handlers jump to stubs that hand the
// handler's arguments to a watch and then run the handler (its stolen bytes, or another
// module's code that had jumped from its head first).
#include "population/script_watch.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/script_watch_core.h"
#include "population/traffic_variety.h"

namespace {

// ---- host sites
// The script reader (pointer at 0x6C8990): the mission being read at +20, whose stage number is
// at +8 and whose script name is pointed at from +120 (else from +116).
constexpr uintptr_t kScriptReaderAt = 0x6C8990;
constexpr uint32_t kReaderMission = 20, kMissionStage = 8, kMissionName = 120, kMissionNameAlt = 116;
// The level/mission manager (pointer at 0x6C8998): its virtual slot 2 answers the current mission.
constexpr uintptr_t kLevelManagerAt = 0x6C8998;
constexpr uint32_t kCurrentMissionSlot = 8;
// Each handler begins mov eax, [6C8990h]: the script reader.
constexpr uint8_t kHandlerHead[5] = {0xA1, 0x90, 0x89, 0x6C, 0x00};

}  // namespace

extern "C" {
// Where each stub goes on after its watch: the handler's trampoline, or another module's code.
void* g_scriptWatchNext[3];
void ScriptWatchSetMaxTrafficStub();
void ScriptWatchResetToHereStub();
void ScriptWatchCloseMissionStub();
}

// The stubs: every register and the flags kept, the watch called with the handler's (argc, argv)
// (above the return address, 36 bytes under the pushes), then on to the handler as entered.
#define SCRIPT_WATCH_STUB(name, watch, index)                                  \
    __asm__(".globl _" #name "\n"                                              \
            "_" #name ":\n"                                                    \
            "pushal\n"                                                         \
            "pushfl\n"                                                         \
            "pushl 44(%esp)\n"                                                 \
            "pushl 44(%esp)\n"                                                 \
            "call _" #watch "\n"                                               \
            "addl $8, %esp\n"                                                  \
            "popfl\n"                                                          \
            "popal\n"                                                          \
            "jmp *_g_scriptWatchNext+" #index "\n");
SCRIPT_WATCH_STUB(ScriptWatchSetMaxTrafficStub, WatchSetMaxTraffic, 0)
SCRIPT_WATCH_STUB(ScriptWatchResetToHereStub, WatchResetToHere, 4)
SCRIPT_WATCH_STUB(ScriptWatchCloseMissionStub, WatchCloseMission, 8)

namespace {

struct Handler {
    uintptr_t head;
    const char* name;  // the host's
    void (*stub)();
};
const Handler kHandlers[3] = {
    {0x451FB0, "SetMaxTraffic", &ScriptWatchSetMaxTrafficStub},
    {0x451F90, "RESET_TO_HERE", &ScriptWatchResetToHereStub},
    {0x450990, "CloseMission", &ScriptWatchCloseMissionStub},
};

struct WatchRecord {
    bool installed = false;
    ScriptWatchState state;
    FreeRoamPending pending;
    unsigned long requestsMade = 0;  // requests made on a script's behalf
    unsigned long readsWithRequest = 0;
};
WatchRecord g_w;

// The mission being read and its stage; false without one.
bool MissionBeingRead(uint32_t* mission, int32_t* stage)
{
    const uint32_t reader = SafeReadPtr(kScriptReaderAt);
    if (!reader) return false;
    const uint32_t m = SafeReadPtr(reader + kReaderMission);
    uint32_t s = 0;
    if (!m || !TryReadDword(m + kMissionStage, &s)) return false;
    *mission = m;
    *stage = static_cast<int32_t>(s);
    return true;
}

// The script name behind the pointer at the mission's `at`.
bool NameAt(uint32_t mission, uint32_t at, char* out)
{
    const uint32_t text = SafeReadPtr(mission + at);
    if (!text) return false;
    uint8_t bytes[16] = {};
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (!SafeRead(text + i, &bytes[i], 1)) return false;
        if (!bytes[i]) break;
    }
    return ScriptNameFrom(bytes, sizeof bytes, out);
}

struct CurrentMissionCall {
    uint32_t manager, fn, answer;
};
void CallCurrentMission(void* context)
{
    auto* c = static_cast<CurrentMissionCall*>(context);
    c->answer = reinterpret_cast<uint32_t(__attribute__((thiscall)) *)(uint32_t)>(c->fn)(c->manager);
}

// The host's current mission (the level manager's virtual slot 2), 0 when it cannot be asked.
uint32_t CurrentMission()
{
    const uint32_t manager = SafeReadPtr(kLevelManagerAt);
    if (!manager) return 0;
    const uint32_t vtable = SafeReadDword(manager);
    if (vtable < 0x401000u || vtable > 0x6FFFFFu) return 0;
    const uint32_t fn = SafeReadDword(vtable + kCurrentMissionSlot);
    if (fn < 0x401000u || fn > 0x5FFFFFu) return 0;
    CurrentMissionCall call{manager, fn, 0};
    if (!GuardedCall(CallCurrentMission, &call)) return 0;
    return call.answer;
}

int32_t Key()
{
    return GetSettings()->gameplay_freeroam_traffic_on_load;
}

}  // namespace

extern "C" void WatchSetMaxTraffic(int32_t argc, const char* const* argv)
{
    uint32_t mission = 0;
    int32_t stage = 0;
    if (!MissionBeingRead(&mission, &stage)) return;
    char text[16] = {};
    const char* arg = nullptr;
    if (argc > 1) {
        const uint32_t p = SafeReadPtr(reinterpret_cast<uintptr_t>(argv) + 4);
        if (p) {
            // byte by byte: the text may end just before unreadable memory
            size_t i = 0;
            while (i < sizeof text - 1 && SafeRead(p + i, &text[i], 1) && text[i]) ++i;
            text[i] = 0;
            arg = i ? text : nullptr;
        }
    }
    WatchOnSetMaxTraffic(g_w.state, mission, stage, arg ? argc : 0, arg);
}

extern "C" void WatchResetToHere(int32_t, const char* const*)
{
    uint32_t mission = 0;
    int32_t stage = 0;
    if (!MissionBeingRead(&mission, &stage)) return;
    WatchOnResetToHere(g_w.state, mission, stage);
}

extern "C" void WatchCloseMission(int32_t, const char* const*)
{
    uint32_t mission = 0;
    int32_t stage = 0;
    if (!MissionBeingRead(&mission, &stage) || mission != g_w.state.mission) return;
    ScriptWatchState& s = g_w.state;
    char name[16] = {};
    if (!NameAt(mission, kMissionName, name) && !NameAt(mission, kMissionNameAlt, name)) name[0] = 0;
    const int32_t key = Key();
    const ScriptVerdict verdict = WatchVerdict(s, name, key);
    if (s.request != -1) {
        ++g_w.readsWithRequest;
        if (s.reads < kScriptLineLimit) {
            ++s.reads;
            Log("[traffic] script \"%s\" read: first traffic request %d of 5 in stage %d, restart point stage %d%s.", name,
                static_cast<int>(s.request), static_cast<int>(s.requestStage + 1), static_cast<int>(s.restartStage + 1),
                ScriptVerdictSuffix(verdict));
        }
    }
    if (verdict == ScriptVerdict::SkippedKept) {
        g_w.pending.count = s.request;
        g_w.pending.mission = mission;
        g_w.pending.tick = GetTickCount();
        std::memcpy(g_w.pending.name, name, sizeof name);
    }
    const int32_t reads = s.reads;
    s = ScriptWatchState{};
    s.reads = reads;
}

int32_t ApplyFreeRoamRequest()
{
    FreeRoamPending& p = g_w.pending;
    if (p.count <= 0) return -1;
    if (FreeRoamPendingExpired(p.tick, GetTickCount())) {
        p = FreeRoamPending{};
        return -1;
    }
    if (CurrentMission() != p.mission) return -1;
    const FreeRoamPending used = p;
    p = FreeRoamPending{};
    if (!FreeRoamLevelListed(Key(), GetTrafficLevel())) return -1;
    const int32_t word = FreeRoamWord(used.count);
    ++g_w.requestsMade;
    Log("[traffic] free roam \"%s\": its first stage asks for %d of 5 but was skipped (the script restarts past it) - asked on "
        "its behalf.",
        used.name, static_cast<int>(word));
    return word;
}

void InstallScriptWatch()
{
    // Every head is retail's or another module's jump to readable code, or nothing is hooked.
    uintptr_t foreign[3] = {};
    for (int i = 0; i < 3; ++i) {
        const uintptr_t head = kHandlers[i].head;
        if (BytesEqual(head, kHandlerHead, sizeof kHandlerHead)) continue;
        uint8_t jump[5] = {};
        uint8_t probe = 0;
        if (SafeRead(head, jump, sizeof jump) && jump[0] == kJumpRel32) {
            int32_t rel = 0;
            std::memcpy(&rel, jump + 1, 4);
            const uintptr_t target = head + 5 + static_cast<uintptr_t>(rel);
            if (target >= 0x10000u && SafeRead(target, &probe, 1)) {
                foreign[i] = target;
                continue;
            }
        }
        Log("[traffic] freeroam_traffic_on_load: script handler @%08X is not retail's - NOT installed.",
            static_cast<unsigned>(head));
        return;
    }
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        const Handler& h = kHandlers[i];
        if (!foreign[i]) {
            // the trampoline is in place before the jump is written
            if (!InstallInlineHook(h.head, reinterpret_cast<void*>(h.stub), 5, kHandlerHead, sizeof kHandlerHead,
                                   &g_scriptWatchNext[i])) {
                all = false;
            }
            continue;
        }
        uint8_t theirs[5], ours[5];
        SafeRead(h.head, theirs, sizeof theirs);
        PutRel32(ours, kJumpRel32, h.head, h.stub);
        g_scriptWatchNext[i] = reinterpret_cast<void*>(foreign[i]);
        const HostSite site = {h.head, sizeof ours, theirs, ours};
        if (ApplySites({&site, 1, true}).result != SitesResult::Applied) {
            all = false;
            continue;
        }
        Log("[traffic] freeroam_traffic_on_load: handler @%08X belongs to another module (jmp %08X) - chained: ours observes, "
            "then theirs runs.",
            static_cast<unsigned>(h.head), static_cast<unsigned>(foreign[i]));
    }
    g_w.installed = true;
    Log("[traffic] freeroam_traffic_on_load %s: mission scripts are watched as they are read (SetMaxTraffic, RESET_TO_HERE, "
        "CloseMission)%s.",
        all ? "ON" : "PARTLY INSTALLED - check above",
        Key() != 0 ? "; a free-roam script's skipped first-stage request is made on its behalf" : "; reporting only");
}

void ReportScriptWatch()
{
    if (!g_w.installed) return;
    Log("[traffic] free-roam requests made on a skipped first stage's behalf: %lu (%lu script(s) read with a request).",
        g_w.requestsMade, g_w.readsWithRequest);
}
