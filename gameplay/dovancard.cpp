#include "gameplay/dovancard.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/sites.h"
#include "gameplay/music_core.h"
#include "render/fixes/art_fixes.h"

namespace {

constexpr int kArtDovanCardMusic = 10;
constexpr const char* kDovanCue = "OF_found_card_dovan";

// The pick site: call host_rand (0x5C7B4A); xor edx, edx; div esi (ESI the pool size).
constexpr uintptr_t kPickSite = 0x55CAE7;
constexpr uint8_t kPickBytes[] = {0xE8, 0x5E, 0xB0, 0x06, 0x00, 0x33, 0xD2, 0xF7, 0xF6};
constexpr uintptr_t kHostRand = 0x5C7B4A;
constexpr uint32_t kPickLines = 40;

// ---- state
bool g_tableOk;      // written by the init thread, then only cleared by the poll
volatile LONG g_keyDone;  // the poll sets it once the machine below is ready for the tick
DovanCardMachine g_machine;  // the poll's until the key is in, then the tick's
uint32_t g_pools6[6], g_pools4[4], g_picksLogged;

}  // namespace

extern "C" {
uintptr_t g_dovanCardRandTarget = kHostRand;
void DovanCardLogPick(uint32_t value, uint32_t pool);
}

// In place of the pick site's call of host_rand: the host's call, then, with every register
// as it left them, the pick's log line; its result unchanged in EAX.
extern "C" __attribute__((naked)) void DovanCardPickDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "call dword ptr [_g_dovanCardRandTarget]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esi\n"
        "push eax\n"
        "call _DovanCardLogPick\n"
        "add esp, 8\n"
        "popad\n"
        "popfd\n"
        "ret\n"
        ".att_syntax prefix\n");
}

void DovanCardLogPick(uint32_t value, uint32_t pool)
{
    MusicPick pick;
    if (!ClassifyMusicPick(value, pool, &pick)) return;
    if (pick.pool == 6) ++g_pools6[pick.index];
    else ++g_pools4[pick.index];
    if (g_picksLogged >= kPickLines) return;
    ++g_picksLogged;
    Log("[dovancard] music pick: 1 of %u -> %u%s (rand %u, thread %lu)", pick.pool, pick.index, pick.note, value,
        static_cast<unsigned long>(GetCurrentThreadId()));
}

namespace {

void RowsBody(void* context)
{
    bool& ok = *static_cast<bool*>(context);
    ok = true;
    for (const MusicRowText& r : kDovanCardRows) {
        const char* name = *reinterpret_cast<const char* const*>(MusicRowName(r.row));
        if (!name || strcmp(name, r.name) != 0) ok = false;
    }
}

void InstallPickLog()
{
    uint8_t call[kRel32Bytes];
    PutRel32(call, kCallRel32, kPickSite, DovanCardPickDetour);
    // Only the displacement changes: the opcode stays as the host has it.
    if (!BytesEqual(kPickSite, kPickBytes, sizeof kPickBytes) || !WriteHostCode(kPickSite + 1, call + 1, 4)) {
        Log("[dovancard] music pick site 0x55CAE7 not as expected - picks are not logged");
        return;
    }
    Log("[dovancard] music pick log on (0x55CAE7): every 1-of-6 and 1-of-4 random cue choice is logged.");
}

}  // namespace

bool InstallDovanCard()
{
    bool ok = false;
    g_tableOk = GuardedCall(RowsBody, &ok) && ok;
    InstallPickLog();
    if (!g_tableOk) {
        Log("[dovancard] music event table not recognised at %08lX - Dovan's card music stays off",
            static_cast<unsigned long>(kMusicEventTable));
        return false;
    }
    Log("[dovancard] music event table at %08lX; OF_Observatory will carry %s",
        static_cast<unsigned long>(kMusicEventTable), kDovanCue);
    return true;
}

namespace {

struct KeyPass {
    uint32_t key;
    int32_t r16, r25;
    bool stored;
};

void KeyBody(void* context)
{
    KeyPass& p = *static_cast<KeyPass*>(context);
    volatile LONG* key = reinterpret_cast<volatile LONG*>(MusicRowKey(kRowObservatory));
    p.key = static_cast<uint32_t>(*key);
    if (p.key == 0 || p.key != MusicKeyHash("OF_Observatory")) return;
    p.r16 = *reinterpret_cast<const volatile int32_t*>(MusicRowValue(kRowFoundCard));
    p.r25 = *reinterpret_cast<const volatile int32_t*>(MusicRowValue(kRowObservatory));
    // One aligned store: the main thread may be resolving the table meanwhile.
    InterlockedExchange(key, static_cast<LONG>(MusicKeyHash(kDovanCue)));
    p.stored = true;
}

}  // namespace

void DovanCardSetNameKey()
{
    if (!g_tableOk || InterlockedCompareExchange(&g_keyDone, 0, 0)) return;
    KeyPass p{};
    if (!GuardedCall(KeyBody, &p) || p.key == 0) return;  // not hashed yet: the next poll
    if (!p.stored) {
        Log("[dovancard] OF_Observatory key %08lX is not the expected %08lX - key hash differs; standing down",
            static_cast<unsigned long>(p.key), static_cast<unsigned long>(MusicKeyHash("OF_Observatory")));
        g_tableOk = false;
        return;
    }
    DovanCardKeyIn(g_machine, p.r16, p.r25);
    const bool before = g_machine.loadSeen;
    InterlockedExchange(&g_keyDone, 1);
    Log("[dovancard] name key installed (%s)", before ? "before any music load" : "after a music load - from the next one");
}

void TickDovanCard()
{
    if (!g_tableOk || !InterlockedCompareExchange(&g_keyDone, 0, 0)) return;
    uint32_t r16, r25;
    if (!TryReadDword(MusicRowValue(kRowFoundCard), &r16) || !TryReadDword(MusicRowValue(kRowObservatory), &r25)) return;
    const DovanCardStep step =
        StepDovanCard(g_machine, static_cast<int32_t>(r16), static_cast<int32_t>(r25), IsArtFixOn(kArtDovanCardMusic));
    if (step.write) SafeWrite(MusicRowValue(kRowFoundCard), &step.value, sizeof step.value);
    if (!step.report) return;
    if (step.state < 0) Log("[dovancard] this level's music has no %s - retail card cue", kDovanCue);
    else
        Log("[dovancard] level music has %s (event %d, retail found-card event %d) - %s", kDovanCue,
            static_cast<int>(static_cast<int32_t>(r25)), static_cast<int>(g_machine.retailEvent),
            step.state == 1 ? "on" : "off (toggle)");
}

void ReportDovanCard()
{
    if (g_tableOk) Log("[dovancard] applied %u time(s) this session", g_machine.applications);
    Log("[dovancard] random picks this session - pools of 6: %u %u %u %u | %u %u (tuba 040-043 | Dovan reward 01, "
        "02); pools of 4: %u %u %u %u",
        g_pools6[0], g_pools6[1], g_pools6[2], g_pools6[3], g_pools6[4], g_pools6[5], g_pools4[0], g_pools4[1],
        g_pools4[2], g_pools4[3]);
}
