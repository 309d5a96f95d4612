/*
 * Patches the phone booth's code so that choosing a car already out, with its owner in it, asks
 * the dialogue system for the owner's answering machine. InstallPhoneAnswer replaces one load with
 * a call to PhoneAnswerStub, which saves the registers, runs PhoneAnswerBoothHandler and then does
 * the load itself. The handler copies the two car names under a guard, compares them, and sends a
 * conversation only when they match and a recording exists. The game's own code carries on
 * afterwards in every case.
 */
#include "gameplay/phoneanswer.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/cars.h"
#include "gameplay/dialogue.h"
#include "gameplay/dialogue_core.h"

namespace {

// Event 293 carries the conversation record. Event 238 follows without data, and only once the
// first was accepted.
constexpr uint32_t kScriptedLine = 293, kCancelReplies = 238;

// The booth's car-chosen code: it raises event 235 (push eax; push 0EBh; GetEventManager;
// TriggerEvent), then reads the chosen index (mov ecx, [ebp+2AC4h]), the car's record and its kind.
constexpr uintptr_t kSite = 0x489E41;
// The whole stretch is compared before patching, not just the six replaced bytes, since the
// offsets used by the handler depend on this exact code.
constexpr uint8_t kSiteBytes[] = {0x50, 0x68, 0xEB, 0x00, 0x00, 0x00, 0xE8, 0x54, 0x8B, 0xFA, 0xFF, 0x8B,
                                  0xD0, 0xE8, 0x7D, 0x8C, 0xFA, 0xFF, 0x8B, 0x8D, 0xC4, 0x2A, 0x00, 0x00,
                                  0x69, 0xC9, 0xA8, 0x00, 0x00, 0x00, 0x8B, 0x94, 0x29, 0x64, 0x01, 0x00,
                                  0x00, 0x83, 0x7A, 0x64, 0x05, 0x0F, 0x85, 0xD8, 0x00, 0x00, 0x00};
// The load of the chosen index, replaced by a call to the stub and one NOP.
constexpr uintptr_t kPatch = 0x489E53;
constexpr size_t kPatchLength = 6;

// The booth (EBP there): the chosen index, the cars' names. The level manager's vehicle out: its
// +0x98 object's method +0x34 names it, +0x21C its driver.
constexpr uint32_t kChosenAt = 0x2AC4, kNamesAt = 0xC0, kNameStride = 0xA8, kCars = 64;
constexpr uintptr_t kLevelManager = 0x6C8998;
constexpr uint32_t kVehicleOutAt = 0x4A4, kNamerAt = 0x98, kNameMethodAt = 0x34, kDriverAt = 0x21C;

bool g_installed;
// Read and written through the Interlocked functions, so it can be switched while the patch stays
// in place.
volatile LONG g_enabled;
bool g_noticeGiven;
// The counters narrow down in steps: a car chosen, the same car, a conversation asked for, and
// then either taken or refused.
uint32_t g_chosen, g_same, g_asked, g_taken, g_refused, g_leftToGame, g_faults;

using NameMethod = const char*(__attribute__((thiscall)) *)(uintptr_t object, uint32_t argument);

// Carries the input and the copied results through GuardedCall's single context pointer, so that
// names are compared and logged from copies and not from the host's memory.
struct BoothRead {
    uintptr_t booth;
    uint32_t index;
    uint8_t chosenRaw[16], outRaw[16];
    uint32_t driver;
    bool haveOut;
};

// Follows host pointers that may be stale, so it must run through GuardedCall. Returning early
// with no level manager or no vehicle is a normal outcome: haveOut stays false and no fault is
// counted.
void BoothReadBody(void* context)
{
    auto& r = *static_cast<BoothRead*>(context);
    memcpy(r.chosenRaw, reinterpret_cast<const void*>(r.booth + kNamesAt + r.index * kNameStride), 16);
    const uintptr_t manager = *reinterpret_cast<const uint32_t*>(kLevelManager);
    if (!IsPlausibleHostPointer(manager)) return;
    const uintptr_t vehicle = *reinterpret_cast<const uint32_t*>(manager + kVehicleOutAt);
    if (!IsPlausibleHostPointer(vehicle)) return;
    const uintptr_t namer = *reinterpret_cast<const uint32_t*>(vehicle + kNamerAt);
    const uintptr_t vtable = *reinterpret_cast<const uint32_t*>(namer);
    // Calls the host's method through the object's table, with the object itself as the this
    // pointer.
    const char* name = reinterpret_cast<NameMethod>(*reinterpret_cast<const uint32_t*>(vtable + kNameMethodAt))(namer, 0);
    // A name shorter than 16 bytes may end its page: read up to its zero.
    for (size_t i = 0; i < 16; ++i) {
        r.outRaw[i] = static_cast<uint8_t>(name[i]);
        if (!name[i]) break;
    }
    r.driver = *reinterpret_cast<const uint32_t*>(vehicle + kDriverAt);
    // Set last, so a read that stopped halfway is not taken for a car being out.
    r.haveOut = true;
}

}  // namespace

// Runs on each car chosen at a booth, inside the game's own code. It gives no result back, so each
// early return simply leaves the choice to the game.
extern "C" void __cdecl PhoneAnswerBoothHandler(uintptr_t booth)
{
    // Counted before the enabled check, so the session report includes choices made while the
    // feature was off.
    ++g_chosen;
    if (!IsPhoneAnswerEnabled()) return;
    BoothRead r{};
    r.booth = booth;
    // The index is unsigned, so a negative value in the booth also fails the upper bound and
    // cannot address memory before the names.
    if (!SafeRead(booth + kChosenAt, &r.index, 4) || r.index >= kCars) return;
    // The copy stops at the name's zero, so a three-letter name leaves bytes 4 to 15 at 0xFF,
    // which marks them as not read.
    memset(r.outRaw, 0xFF, sizeof r.outRaw);
    if (!GuardedCall(BoothReadBody, &r)) {
        ++g_faults;
        return;
    }
    char chosen[16], out[16];
    if (!r.haveOut || !TakeBoothName(r.chosenRaw, chosen) || !TakeBoothName(r.outRaw, out)) return;
    const bool driver = r.driver != 0;
    if (!SameNameNoCase(chosen, out)) {
        Log("[phoneanswer] %s chosen; the car out is %s (owner %s) - a different car, nothing to do.", chosen, out,
            driver ? "in it" : "not in it");
        return;
    }
    ++g_same;
    const outside::AnswerMachine* row = FindAnswerMachine(chosen);
    if (!row || !driver) {
        Log("[phoneanswer] %s picked again: %s.", chosen,
            !row ? "no answering machine was recorded for its owner" : "its owner is not in it, nothing to play");
        return;
    }
    // The missing mod is counted each time but logged only once, so repeated calls do not fill the
    // log.
    if (!IsModelsModEnabled()) {
        ++g_leftToGame;
        if (!g_noticeGiven) {
            g_noticeGiven = true;
            Log("[phoneanswer] %s picked again with its owner in it, but the Veltra Models mod (which holds the "
                "conversations) is not enabled - left to the game.",
                chosen);
        }
        return;
    }
    // rand is the C library's, never seeded here.
    const char* conversation = AnswerMachineConversation(*row, rand());
    // Static, so the record's memory stays valid after the handler returns; each new request
    // overwrites it. A conversation with one speaker passes 0 for the second.
    static uint8_t record[kConversationRecordBytes];
    BuildConversationRecord(record, NameHash64(row->speaker1), row->speaker2 ? NameHash64(row->speaker2) : 0,
                            ConversationKey(conversation));
    ++g_asked;
    // The queue state before and after serves only the log line; the decision rests on what
    // SendDialogEvent answers.
    const int before = ReadDialogQueueState(GetCapturedDialogCoordinator());
    const bool sent = SendDialogEvent(kScriptedLine, record);
    const int after = ReadDialogQueueState(GetCapturedDialogCoordinator());
    if (sent) {
        ++g_taken;
        // Cancelled only after the conversation was accepted. After a refusal the game's reply
        // lines must stay, or the player would hear nothing.
        SendDialogEvent(kCancelReplies, nullptr);
    } else {
        ++g_refused;
    }
    Log("[phoneanswer] %s picked again with its owner in it: conversation \"%s\" %s; queue playing before %d, after %d.",
        chosen, conversation, sent ? "asked for (the game's own reply lines cancelled)" : "REFUSED - left to the game",
        before, after);
}

// Called in place of the chosen index's load: every register and the flags kept around the
// handler (the booth in EBP), then the load it replaced.
extern "C" __attribute__((naked)) void PhoneAnswerStub()
{
    // The direction flag is cleared because compiled C++ code expects it so. The booth is passed
    // as a cdecl argument, which the stub removes itself. The load of ECX must come after popad,
    // which would otherwise overwrite it, and a mov leaves the restored flags alone. The return
    // lands on the NOP behind the call.
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push ebp\n"
            "call _PhoneAnswerBoothHandler\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov ecx, dword ptr [ebp+0x2AC4]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// Nothing is written unless the expected bytes are found, and a failure at either step leaves the
// feature off with g_installed false.
bool InstallPhoneAnswer()
{
    if (!BytesEqual(kSite, kSiteBytes, sizeof kSiteBytes)) {
        Log("[phoneanswer] the phone booth's car-chosen code at %08lX is not as expected - answering machines OFF",
            static_cast<unsigned long>(kSite));
        return false;
    }
    uint8_t patch[kPatchLength];
    // The call takes five bytes and the NOP fills the sixth, so execution resumes at an
    // instruction boundary.
    PutRel32(patch, kCallRel32, kPatch, PhoneAnswerStub);
    patch[5] = 0x90;
    // The original bytes are taken from the checked stretch at offset 0x489E53 - 0x489E41 = 18,
    // which is where the replaced load begins.
    const HostSite site[] = {{kPatch, kPatchLength, kSiteBytes + (kPatch - kSite), patch}};
    if (ApplySites(SiteGroup{site, 1, true}).result != SitesResult::Applied) {
        Log("[phoneanswer] could not patch %08lX - answering machines OFF", static_cast<unsigned long>(kPatch));
        return false;
    }
    // Set only once the patch is in. A choice made before this point finds the feature disabled
    // and is merely counted.
    g_installed = true;
    InterlockedExchange(&g_enabled, GetSettings()->gameplay_answer_machine ? 1 : 0);
    Log("[phoneanswer] installed at %08lX: calling for the car already out, with its owner in it, reaches the owner's "
        "answering machine (Dalquin and Mabbe, Lorekeeper, Oldwin, Brannt, Krell) - %s ([gameplay] answer_machine; "
        "needs the Veltra Models mod).",
        static_cast<unsigned long>(kPatch), IsPhoneAnswerEnabled() ? "ON" : "off");
    return true;
}

void ReportPhoneAnswer()
{
    if (!g_installed) return;
    Log("[phoneanswer] session: %lu car(s) chosen at a booth, %lu the car already out; %lu answering machine(s) asked for, "
        "%lu taken, %lu refused, %lu left to the game (no Models mod), %lu fault(s).",
        static_cast<unsigned long>(g_chosen), static_cast<unsigned long>(g_same), static_cast<unsigned long>(g_asked),
        static_cast<unsigned long>(g_taken), static_cast<unsigned long>(g_refused),
        static_cast<unsigned long>(g_leftToGame), static_cast<unsigned long>(g_faults));
}

bool IsPhoneAnswerInstalled()
{
    return g_installed;
}

bool IsPhoneAnswerEnabled()
{
    // Exchanging 0 for 0 never changes the value; it serves as an atomic read.
    return g_installed && InterlockedCompareExchange(&g_enabled, 0, 0) != 0;
}

void SetPhoneAnswerEnabled(bool on)
{
    // Switching on without the patch is ignored, while switching off is always accepted. Neither
    // touches the patched code.
    if (on && !g_installed) return;
    InterlockedExchange(&g_enabled, on ? 1 : 0);
}
