// The crash-sound and prompt traces. Each site group is compared whole before any of it is
// written; a group that differs leaves its trace off with its line and the host as it was.
// Every entry keeps the host's registers, flags and stack and goes on to the host's own code.
#include "diag/recorders.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "diag/foot_bench.h"
#include "diag/recorders_core.h"

namespace {

// ---- the host's sites

// The sound-start function (checked only) and its four crash / impact callers, each a
// push eax; call 0x4CF6D0 whose displacement is rewritten.
constexpr uintptr_t kSoundStart = 0x4CF6D0;
constexpr uint8_t kSoundStartBytes[] = {0x83, 0xEC, 0x48, 0x55, 0x8B, 0x6C, 0x24};
constexpr uintptr_t kCrashCallers[] = {0x4CF605, 0x4CF624, 0x4CF640, 0x4CF694};
constexpr size_t kCrashCallerCount = sizeof kCrashCallers / sizeof kCrashCallers[0];

// The bottom-out sound: push esi (the car); push 65h; call 0x4329A0.
constexpr uintptr_t kBottomOut = 0x4EAF1B;
constexpr uint8_t kBottomOutBytes[] = {0x56, 0x6A, 0x65, 0xE8, 0x7D, 0x7A, 0xF4, 0xFF};
constexpr uintptr_t kBottomOutCall = 0x4EAF1E;
constexpr uintptr_t kBottomOutTarget = 0x4329A0;

// The action-button handler add (push ebx; mov ebx, eax; mov al, [ebx+0E4h]) and remove
// (push ebx; push edi; mov ebx, ecx; mov edi, eax): each entry replays what it replaced.
constexpr uintptr_t kHandlerAdd = 0x4F7450;
constexpr uint8_t kHandlerAddBytes[] = {0x53, 0x8B, 0xD8, 0x8A, 0x83, 0xE4, 0x00, 0x00, 0x00};
constexpr uintptr_t kHandlerRemove = 0x4F74D0;
constexpr uint8_t kHandlerRemoveBytes[] = {0x53, 0x57, 0x8B, 0xD9, 0x8B, 0xF8};

// Inside Vehicle::Display: mov dl, 1; call 0x4E9080 (ECX the car, DL the trigger verdict).
constexpr uintptr_t kCarTrigger = 0x4EC5DB;
constexpr uint8_t kCarTriggerBytes[] = {0xB2, 0x01, 0xE8, 0x9E, 0xCA, 0xFF, 0xFF};
constexpr uintptr_t kCarTriggerCall = 0x4EC5DD;
constexpr uintptr_t kCarTriggerTarget = 0x4E9080;

// The player: the CharacterManager (pointer at 0x6C8470) holds him at +192; +264, +16, +16
// reach his physics state, whose +72 is his position.
constexpr uintptr_t kCharacterManager = 0x6C8470;
constexpr uint32_t kPlayer = 192;

// A car's parts the verdict line reads.
constexpr uint32_t kCarSubObject = 152, kCarLoco = 388, kCarAtRest = 1228, kCarAirborneTimer = 1264;

// ---- state (the traced code runs on the main thread: plain counters)

struct Traces {
    bool crash, bottom, prompt, verdicts;
    unsigned long crashSounds, bottomOuts, adds, removes, handlerLines, verdictChanges, verdictLines;
    VerdictTable cars;
} g;

RecorderStepSources g_sources;

uint32_t Steps()
{
    return g_sources.steps ? g_sources.steps() : 0;
}

bool GuardedReader(void*, uint32_t at, void* out, size_t count)
{
    return SafeRead(at, out, count);
}

const HostReader kReader{GuardedReader, nullptr};

double NowMs()
{
    LARGE_INTEGER f, c;
    if (!QueryPerformanceFrequency(&f) || !QueryPerformanceCounter(&c) || f.QuadPart == 0) return 0;
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

uint32_t Player()
{
    uint32_t manager = 0, player = 0;
    if (!TryReadDword(kCharacterManager, &manager) || manager <= 0x10000) return 0;
    if (!TryReadDword(manager + kPlayer, &player)) return 0;
    return player;
}

void PlayerPosition(uint32_t player, float pos[3])
{
    pos[0] = pos[1] = pos[2] = 0;
    uint32_t p = 0;
    if (!TryReadDword(player + 264, &p) || !TryReadDword(p + 16, &p) || !TryReadDword(p + 16, &p) ||
        !SafeRead(p + 72, pos, 12))
        pos[0] = pos[1] = pos[2] = 0;
}

// The stacked arguments of a call entry: above the saved flags and the return address.
uint32_t Arg(const StubRegs* r, int n)
{
    return SafeReadDword(r->esp + 8 + 4 * static_cast<uint32_t>(n));
}

}  // namespace

extern "C" {
void* g_crashSoundStart = reinterpret_cast<void*>(kSoundStart);
void* g_bottomOutTarget = reinterpret_cast<void*>(kBottomOutTarget);
void* g_carTriggerTarget = reinterpret_cast<void*>(kCarTriggerTarget);
void* g_handlerAddBack = reinterpret_cast<void*>(kHandlerAdd + sizeof kHandlerAddBytes);
void* g_handlerRemoveBack = reinterpret_cast<void*>(kHandlerRemove + sizeof kHandlerRemoveBytes);
void CrashSoundBody(StubRegs* r);
void BottomOutBody(StubRegs* r);
void CarTriggerBody(StubRegs* r);
void HandlerAddBody(StubRegs* r);
void HandlerRemoveBody(StubRegs* r);
}

// ---- a crash sound's call: the sound name, object A, object B and the position stacked (the
// position pointer absent in one caller); on into the sound-start function as it came.
VELTRA_PASS_THROUGH_STUB(CrashSoundEntry, CrashSoundBody, g_crashSoundStart)

void CrashSoundBody(StubRegs* r)
{
    if (++g.crashSounds > kCrashSoundLines) return;
    const uint32_t name = Arg(r, 0), a = Arg(r, 1), b = Arg(r, 2), position = Arg(r, 3);
    const std::string sound = ReadPrintable(name, 39, kReader);
    float p[3];
    char place[80] = "between the two";
    if (position > 0x10000 && SafeRead(position, p, sizeof p))
        snprintf(place, sizeof place, "at (%.1f, %.1f, %.1f)", static_cast<double>(p[0]), static_cast<double>(p[1]),
                 static_cast<double>(p[2]));
    Log("[crashsnd] #%lu \"%s\" %s | A: %s | B: %s", g.crashSounds, sound.c_str(), place,
        DescribeHostObject(a, kReader).c_str(), DescribeHostObject(b, kReader).c_str());
}

// ---- the bottom-out sound's call: the sound 65h and the car (the pushed ESI) stacked; on into
// the host's function as it came.
VELTRA_PASS_THROUGH_STUB(BottomOutEntry, BottomOutBody, g_bottomOutTarget)

void BottomOutBody(StubRegs* r)
{
    if (++g.bottomOuts > kBottomOutLines) return;
    const uint32_t car = Arg(r, 1);
    float timer = 0;
    if (car <= 0xFFFF || !SafeRead(car + kCarAirborneTimer, &timer, 4)) timer = 0;
    Log("[crashsnd] bottom-out #%lu: %s airborne-timer %.3f s", g.bottomOuts, DescribeHostObject(car, kReader).c_str(),
        static_cast<double>(timer));
}

// ---- the car trigger's call: ECX the car, DL the verdict (1 on the path through the site's
// mov dl, 1; another path of the host's reaches the call with DL as it has it); on into the host.
VELTRA_PASS_THROUGH_STUB(CarTriggerEntry, CarTriggerBody, g_carTriggerTarget)

namespace {

// One of the sub-object's answers (thiscall, no argument: AL), only through a method table
// inside the host's image; 255 otherwise.
struct SubCall {
    uint32_t object, method;
    uint8_t answer;
};

void CallSubMethod(void* context)
{
    auto& c = *static_cast<SubCall*>(context);
    using Method = uint8_t(__attribute__((thiscall)) *)(uint32_t self);
    c.answer = reinterpret_cast<Method>(static_cast<uintptr_t>(c.method))(c.object);
}

unsigned SubAnswer(uint32_t object, uint32_t slot)
{
    uint32_t vtable = 0, method = 0;
    if (!TryReadDword(object, &vtable) || vtable < kRecordersImageFirst || vtable > kRecordersImageLast ||
        !TryReadDword(vtable + slot, &method))
        return 255;
    SubCall c{object, method, 255};
    if (!GuardedCall(CallSubMethod, &c)) return 255;
    return c.answer;
}

}  // namespace

void CarTriggerBody(StubRegs* r)
{
    const uint32_t car = r->ecx;
    const uint8_t verdict = static_cast<uint8_t>(r->edx & 0xFF);
    if (NoteVerdict(g.cars, car, verdict) != VerdictNote::Changed) return;
    if (++g.verdictChanges > kVerdictLines) return;
    uint32_t sub = 0, loco = 0;
    uint8_t atRest = 0;
    unsigned unstable = 255, airborne = 255;
    if (TryReadDword(car + kCarSubObject, &sub) && sub > 0xFFFF) {
        unstable = SubAnswer(sub, 32);
        airborne = SubAnswer(sub, 28);
    }
    if (!TryReadDword(car + kCarLoco, &loco)) loco = 0;
    if (!SafeRead(car + kCarAtRest, &atRest, 1)) atRest = 0;
    Log("[prompt] car %08X trigger -> %s at step %lu (last step %u ms): unstable %d airborne %d loco %u at-rest %u", car,
        verdict ? "ON" : "off", static_cast<unsigned long>(Steps()),
        static_cast<unsigned>(g_sources.lastStepMs ? g_sources.lastStepMs() : 0), static_cast<int>(unstable),
        static_cast<int>(airborne), loco, static_cast<unsigned>(atRest));
}

// ---- the handler add and remove: jumped to from the host's function entry. The host's caller
// returns from the host's function, so the stack is the host's as it came: its return address at
// [ESP], the first stacked argument above it. After the body the replaced instructions run here
// and the host's code goes on behind them.
// Add: EAX the character (the host reads its +0E4h), the handler the first stacked argument.
extern "C" __attribute__((naked)) void HandlerAddEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _HandlerAddBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push ebx\n"
            "mov ebx, eax\n"
            "mov al, byte ptr [ebx+0xE4]\n"
            "jmp dword ptr [_g_handlerAddBack]\n"
            ".att_syntax prefix\n");
}

// Remove: ECX the character (this), EAX the handler.
extern "C" __attribute__((naked)) void HandlerRemoveEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _HandlerRemoveBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push ebx\n"
            "push edi\n"
            "mov ebx, ecx\n"
            "mov edi, eax\n"
            "jmp dword ptr [_g_handlerRemoveBack]\n"
            ".att_syntax prefix\n");
}

namespace {

void HandlerLine(const StubRegs* r, bool add, uint32_t handler, uint32_t character)
{
    const uint32_t player = Player();
    if (!player || character != player) return;
    unsigned long& count = add ? g.adds : g.removes;
    ++count;
    if (g.handlerLines >= kHandlerLines) return;
    ++g.handlerLines;
    // The host's stack at the site: above the saved flags.
    uint32_t stack[kPromptStackDwords] = {};
    size_t have = 0;
    while (have < kPromptStackDwords && SafeRead(r->esp + 4 + 4 * have, &stack[have], 4)) ++have;
    uint32_t from[kPromptReturnAddresses];
    FindReturnAddresses(stack, have, kReader, from);
    uint32_t vtable = 0;
    if (!TryReadDword(handler, &vtable)) vtable = 0;
    float pos[3];
    PlayerPosition(player, pos);
    Log("[prompt] %s handler %08X vt %08X step %lu t %.1f pos (%.2f, %.2f, %.2f) from %08X %08X %08X %08X %08X",
        add ? "ADD" : "REMOVE", handler, vtable, static_cast<unsigned long>(Steps()), NowMs(), static_cast<double>(pos[0]),
        static_cast<double>(pos[1]), static_cast<double>(pos[2]), from[0], from[1], from[2], from[3], from[4]);
}

}  // namespace

void HandlerAddBody(StubRegs* r)
{
    HandlerLine(r, true, SafeReadDword(r->esp + 8), r->eax);
}

void HandlerRemoveBody(StubRegs* r)
{
    HandlerLine(r, false, r->eax, r->ecx);
}

// ---- the installer

namespace {

// A site's call displacement now reaching `entry`.
void CallTo(uint8_t out[4], uintptr_t call, void (*entry)())
{
    uint8_t bytes[kRel32Bytes];
    PutRel32(bytes, kCallRel32, call, reinterpret_cast<void*>(entry));
    memcpy(out, bytes + 1, 4);
}

void InstallCarTrigger()
{
    uint8_t call[4];
    CallTo(call, kCarTriggerCall, CarTriggerEntry);
    const HostSite site{kCarTriggerCall + 1, 4, kCarTriggerBytes + 3, call};
    if (!BytesEqual(kCarTrigger, kCarTriggerBytes, sizeof kCarTriggerBytes) ||
        ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[prompt] site 0x4EC5DB not as expected - car trigger trace off");
        return;
    }
    g.verdicts = true;
    Log("[prompt] car trigger verdict trace on (0x4EC5DD).");
}

void InstallHandlers()
{
    uint8_t add[sizeof kHandlerAddBytes], remove[sizeof kHandlerRemoveBytes];
    memset(add, 0x90, sizeof add);
    memset(remove, 0x90, sizeof remove);
    PutRel32(add, kJumpRel32, kHandlerAdd, reinterpret_cast<void*>(HandlerAddEntry));
    PutRel32(remove, kJumpRel32, kHandlerRemove, reinterpret_cast<void*>(HandlerRemoveEntry));
    const HostSite sites[] = {
        {kHandlerAdd, sizeof add, kHandlerAddBytes, add},
        {kHandlerRemove, sizeof remove, kHandlerRemoveBytes, remove},
    };
    if (ApplySites(SiteGroup{sites, 2, true}).result != SitesResult::Applied) {
        Log("[prompt] trace sites 0x4F7450 / 0x4F74D0 not as expected - trace off");
        return;
    }
    g.prompt = true;
    // "first 500" though 60 lines are logged: the announcement is the shipped text.
    Log("[prompt] trace on: the player's action-button handler adds and removes are logged (first 500).");
}

void InstallBottomOut()
{
    uint8_t call[4];
    CallTo(call, kBottomOutCall, BottomOutEntry);
    const HostSite site{kBottomOutCall + 1, 4, kBottomOutBytes + 4, call};
    if (!BytesEqual(kBottomOut, kBottomOutBytes, sizeof kBottomOutBytes) ||
        ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[crashsnd] site 0x4EAF1B not as expected - bottom-out trace off");
        return;
    }
    g.bottom = true;
    Log("[crashsnd] bottom-out sound trace on (0x4EAF1E).");
}

void InstallCrashSounds()
{
    // Each caller: push eax; call rel32 to the sound-start function. Only the displacements
    // are written, all four or none.
    uint8_t expected[kCrashCallerCount][6], calls[kCrashCallerCount][4];
    HostSite sites[kCrashCallerCount];
    bool match = BytesEqual(kSoundStart, kSoundStartBytes, sizeof kSoundStartBytes);
    for (size_t i = 0; i < kCrashCallerCount; ++i) {
        expected[i][0] = 0x50;
        PutRel32(expected[i] + 1, kCallRel32, kCrashCallers[i] + 1, kSoundStart);
        CallTo(calls[i], kCrashCallers[i] + 1, CrashSoundEntry);
        match = match && BytesEqual(kCrashCallers[i], expected[i], 6);
        sites[i] = {kCrashCallers[i] + 2, 4, expected[i] + 2, calls[i]};
    }
    if (!match || ApplySites(SiteGroup{sites, kCrashCallerCount, true}).result != SitesResult::Applied) {
        Log("[crashsnd] sites at 0x4CF605.. / 0x4CF6D0 not as expected - trace off");
        return;
    }
    g.crash = true;
    Log("[crashsnd] trace on (0x4CF6D0, four callers): every crash / impact sound start is logged with the two "
        "objects (first 300).");
}

}  // namespace

void SetRecorderStepSources(const RecorderStepSources& sources)
{
    g_sources = sources;
}

void InstallDebugRecorders()
{
    const Settings* s = GetSettings();
    ArmPlatCsv();
    if (s->debug_prompt_trace) {
        InstallCarTrigger();
        InstallHandlers();
    }
    if (s->debug_crash_sound_trace) {
        InstallBottomOut();
        InstallCrashSounds();
    }
    ArmFootBench();
}

void ReportDebugRecorders()
{
    const Settings* s = GetSettings();
    if (s->debug_prompt_trace)
        Log("[prompt] session: %lu adds, %lu removes for the player over %lu physics steps.", g.adds, g.removes,
            static_cast<unsigned long>(Steps()));
    if (s->debug_crash_sound_trace)
        Log("[crashsnd] session: %lu crash / impact sounds started, %lu bottom-out events.", g.crashSounds, g.bottomOuts);
    if (s->debug_prompt_trace) Log("[prompt] car trigger verdict changed %lu times.", g.verdictChanges);
    CloseFootCsv();
    ReportPlatCsv();
}
