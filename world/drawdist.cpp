// Draw distance and prop distance. The live WorldScene's mDrawDist is kept at the level's own
// far plane times the chosen multiplier (3x at most on the levels named safe), by a tick on the
// service thread that notices each new level's scene. Small objects, which the host culls
// inside WorldScene::IsSphereInCone by their radius and squared distance, get a range of their
// own: the two compares are redirected to variables of ours, and a detour at the function's
// entry sets them per test, so that objects named in the exclusion list (trees, bridge
// sections) follow the world rather than the props. The player-view far plane of state props
// and characters and the coins' distance follow too.
#include "world/drawdist.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data_files.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/own_process.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "world/foreign_world.h"
#include "world/foreign_world_core.h"

// The stubs, their trampolines and the variables the host reads through redirected code.
extern "C" {
void IsSphereInConeDetour();
void PosInFrustrumOfPlayerDetour();
void WorldSceneCtorDetour();
void DrawDistFarPlaneStub();
void* g_ddConeTrampoline;
void* g_ddCharacterTrampoline;
void* g_ddCtorTrampoline;
uintptr_t g_ddPlayerViewResume = 0x4483FB;
// The player-view far plane, pushed by the far-plane stub in place of the host's constant 250.0;
// written only by the tick and the setters (the service thread).
volatile float g_ddPlayerViewFar = 250.0f;
// Where the far-plane stub reads the value it pushes: the player-view far plane, or the world's
// reach while a character's view test runs. Switched only by the character detour, on the main
// thread, between two fixed places: a value the service thread changes meanwhile is read as it
// stands, never put back from a copy.
const volatile float* volatile g_ddPlayerViewSource = &g_ddPlayerViewFar;
// Read by IsSphereInCone's two compares once their operands point here.
volatile float g_ddRadiusLimit = 6.0f;
volatile float g_ddDistanceLimit = 4000.0f;
}

namespace {

// ---- host sites
// WorldScene::IsSphereInCone, EDI the scene, the sphere's radius on the stack (ret 4).
// mov al, [edi+0x70]; sub esp, 0x1C
constexpr uintptr_t kIsSphereInCone = 0x49B7B0;
constexpr uint8_t kIsSphereInConeBytes[] = {0x8A, 0x47, 0x70, 0x83, 0xEC, 0x1C};
// Its compare of the radius with the small-object radius: fcomp dword ptr [0x617C58]
constexpr uintptr_t kSmallRadiusCompare = 0x49B7E1;
constexpr uint8_t kSmallRadiusCompareBytes[] = {0xD8, 0x1D, 0x58, 0x7C, 0x61, 0x00};
// ... and of the squared distance with the small-object distance: fcomp dword ptr [0x617E08]
constexpr uintptr_t kPerObjectCompare = 0x49B7FE;
constexpr uint8_t kPerObjectCompareBytes[] = {0xD8, 0x1D, 0x08, 0x7E, 0x61, 0x00};
constexpr uintptr_t kOperandOffset = 2;
constexpr uintptr_t kSmallRadiusConstant = 0x617C58;  // float 0.85
constexpr uintptr_t kSmallObjectConstant = 0x617E08;  // float 4000.0
// The player-view test of state props: mov edx, [esi]; push 250.0; mov ecx, esi; then the
// virtual call at 0x4483FB that takes the far plane.
constexpr uintptr_t kPlayerViewTest = 0x4483F2;
constexpr uint8_t kPlayerViewTestBytes[] = {0x8B, 0x16, 0x68, 0x00, 0x00, 0x7A, 0x43, 0x8B, 0xCE};
constexpr uintptr_t kStatePropPush = 0x4483F4;
constexpr uint8_t kStatePropPushBytes[] = {0x68, 0x00, 0x00, 0x7A, 0x43};
constexpr uintptr_t kPlayerViewImmediate = 0x4483F5;
// The coins' visibility distance: float 60.0
constexpr uintptr_t kCoinConstant = 0x6049E0;
// Character::PosInFrustrumOfPlayer, thiscall on the character's position (character + 0x54),
// no stack arguments: push 3.0
constexpr uintptr_t kPosInFrustrumOfPlayer = 0x4F79B0;
constexpr uint8_t kPosInFrustrumOfPlayerBytes[] = {0x68, 0x00, 0x00, 0x40, 0x40};
constexpr uint32_t kCharacterPosition = 0x54;

// ---- host data
constexpr uintptr_t kLevelManager = 0x6C8998;
constexpr uint32_t kLevelIndex = 0x3BC;
constexpr uintptr_t kRenderManager = 0x6C87B4;
constexpr uint32_t kLayers = 0x1C;
constexpr uint32_t kLayerIndex = 0x40;
constexpr uint32_t kMaxLayerIndex = 8;
constexpr uint32_t kLayerScene = 0x38;
constexpr uint32_t kWorldSceneVtable = 0x60CF44;
constexpr uint32_t kDrawDist = 0x6C;
constexpr uint32_t kObjectNameHash = 0x08;
// The visible-list loop's tree node: its tree (whose +8 is the array of elements) and the index
// of its element.
constexpr uint32_t kNodeTree = 0x20;
constexpr uint32_t kTreeElements = 0x08;
constexpr uint32_t kNodeElement = 0x3C;

constexpr int kHiddenCharacters = 6;
constexpr int kTickLineEvery = 64;
constexpr int kDecoratedNameMax = 47;

struct DrawDistState {
    bool installed = false;
    volatile uint8_t enabled = 0;
    volatile float chosen = 7.5f;  // M
    volatile float effective = 7.5f;  // E
    uint32_t safeMask = 0;
    volatile uint8_t capped = 0;
    volatile int32_t propLevel = 0;
    float propRadius = 6.0f;
    volatile float propReach = kVanillaPropReach;
    volatile float vanillaDistance2 = kRetailFarPlane * kRetailFarPlane;
    volatile uint8_t perObjectVanilla = 0;
    volatile float worldReach = kRetailPlayerViewFar;  // W
    FarPlaneMemo farMemo;
    int32_t lastLevel = -2;
    volatile uint8_t relog = 1;
    int32_t lastPropLevel = -1;
    // The values last written into 0x617E08, 0x4483F5 and 0x6049E0 (0: none).
    float memoSmallObject = 0, memoPlayerView = 0, memoCoin = 0;
    float failedFar = 0;  // an mDrawDist write that failed, not tried again for the same value
    float lastMapLogged = 0;
    bool stoodDownLogged = false;
    uint32_t ticks = 0;

    // verified host sites
    bool smallObjectSite = false, statepropSite = false, coinSite = false, smallRadiusSite = false,
         perObjectSite = false;
    bool variableFar = false;
    volatile bool coneHooked = false, characterHooked = false;

    // what the constructor hook saw
    volatile uint32_t constructed = 0, constructedVtable = 0;
    volatile uint8_t constructedFlag = 0;

    volatile uint32_t hidden[kHiddenCharacters] = {};
    volatile LONG characterTests = 0, hiddenTests = 0;
    uint32_t coneTests = 0, coneIdentified = 0, excludedObjects = 0;
    ConeTestObserver volatile observer = nullptr;

    PropExcludeList* list = nullptr;
    Decision* decisions = nullptr;
    ClassVerdictCache classes;
};

DrawDistState g;

void ClearMemos()
{
    g.memoSmallObject = g.memoPlayerView = g.memoCoin = 0;
}

// One 4-byte store: the host may be reading the value at any moment.
void Store32(uintptr_t at, uint32_t value)
{
    __asm__ volatile("movl %1, (%0)" : : "r"(at), "r"(value) : "memory");
}

bool WriteHostDword(uintptr_t host, uint32_t value, bool code)
{
    DWORD old = 0;
    HostProtectLock protectLock;
    if (!VirtualProtect(reinterpret_cast<void*>(host), 4, PAGE_EXECUTE_READWRITE, &old)) return false;
    Store32(host, value);
    VirtualProtect(reinterpret_cast<void*>(host), 4, old, &old);
    if (code) FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(host), 4);
    return true;
}

uint32_t Address(const volatile float* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Points a compare's memory operand at `to`, when it points elsewhere.
void Redirect(uintptr_t compare, uint32_t to)
{
    const uintptr_t operand = compare + kOperandOffset;
    uint32_t now = 0;
    if (TryReadDword(operand, &now) && now == to) return;
    WriteHostDword(operand, to, true);
}

void SetOperand(uintptr_t compare, Operand how, const volatile float* variable, uintptr_t retail)
{
    if (how == Operand::Variable) Redirect(compare, Address(variable));
    else if (how == Operand::Retail) Redirect(compare, static_cast<uint32_t>(retail));
}

// A host constant written when it differs from the last value written there.
void WriteMemo(uintptr_t host, float value, float* memo)
{
    if (value == *memo) return;
    WriteHostFloat(host, value);
    *memo = value;
}

// A host constant put back when it holds anything else.
void Restore(uintptr_t host, float retail, float* memo)
{
    float now = 0;
    if (!SafeRead(host, &now, sizeof now) || now != retail) WriteHostFloat(host, retail);
    *memo = 0;
}

CullSites Sites()
{
    CullSites s;
    s.smallObject = g.smallObjectSite;
    s.perObject = g.perObjectSite;
    s.smallRadius = g.smallRadiusSite;
    s.stateprop = g.statepropSite;
    s.coin = g.coinSite;
    s.variableFar = g.variableFar;
    s.coneHooked = g.coneHooked;
    return s;
}

// The small-object culls for a far plane F reached with a multiplier K.
void ApplySmallObjectCulls(float farPlane, float k)
{
    const CullPlan p = PlanSmallObjectCulls(farPlane, k, g.propLevel, Sites());
    g.worldReach = p.worldReach;
    g.propReach = p.propReach;
    if (p.perObjectVanilla) g.vanillaDistance2 = p.vanillaDistance2;
    g.perObjectVanilla = p.perObjectVanilla;
    if (p.setDistanceVariable) g_ddDistanceLimit = p.distanceValue;
    SetOperand(kSmallRadiusCompare, p.radiusOperand, &g_ddRadiusLimit, kSmallRadiusConstant);
    SetOperand(kPerObjectCompare, p.distanceOperand, &g_ddDistanceLimit, kSmallObjectConstant);
    if (p.writeSmallObject) WriteMemo(kSmallObjectConstant, p.smallObjectValue, &g.memoSmallObject);
    if (p.restoreSmallObject) Restore(kSmallObjectConstant, kRetailSmallDistance2, &g.memoSmallObject);
    if (g.variableFar) g_ddPlayerViewFar = p.playerViewFar;
    else if (p.writePlayerViewImmediate) WriteMemo(kPlayerViewImmediate, p.playerViewFar, &g.memoPlayerView);
    if (p.writeCoin) WriteMemo(kCoinConstant, p.coinValue, &g.memoCoin);
    if (p.restoreCoin) Restore(kCoinConstant, kRetailCoinDistance, &g.memoCoin);
}

// Every host constant as shipped, at once.
void RestoreHostConstants()
{
    if (g.smallObjectSite) Restore(kSmallObjectConstant, kRetailSmallDistance2, &g.memoSmallObject);
    if (g.variableFar) {
        g_ddPlayerViewFar = kRetailPlayerViewFar;
    } else if (g.statepropSite) {
        WriteHostFloat(kPlayerViewImmediate, kRetailPlayerViewFar);
        g.memoPlayerView = 0;
    }
    if (g.coinSite) Restore(kCoinConstant, kRetailCoinDistance, &g.memoCoin);
    if (g.smallRadiusSite) Redirect(kSmallRadiusCompare, kSmallRadiusConstant);
    if (g.perObjectSite) Redirect(kPerObjectCompare, kSmallObjectConstant);
    g.perObjectVanilla = 0;
    g.worldReach = kRetailPlayerViewFar;
}

// The level index the level manager holds, -1 for none. Through the own process: off the
// main thread.
int ReadLevelIndex()
{
    uint32_t manager = 0, raw = 0;
    if (!ReadOwnProcessDword(kLevelManager, &manager) || !IsPlausibleHostPointer(manager)) return -1;
    if (!ReadOwnProcessDword(manager + kLevelIndex, &raw)) return -1;
    return LevelIndexFromRaw(raw);
}

// ---- the cone test's identification, under the guard: plain reads of host objects.
uint32_t Peek(uint32_t at)
{
    return *reinterpret_cast<const volatile uint32_t*>(at);
}

bool PeekBytes(uintptr_t at, void* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) static_cast<char*>(out)[i] = reinterpret_cast<const volatile char*>(at)[i];
    return true;
}

}  // namespace

uint32_t IdentifyConeTestObject(const ConeTestBlock* b)
{
    const uint32_t listOffset = VisibleListOffset(b->returnAddress);
    if (!listOffset) return 0;
    const uint32_t node = b->ebx;
    const uint32_t elements = Peek(Peek(node + kNodeTree) + kTreeElements);
    const uint32_t element = Peek(elements + 4 * Peek(node + kNodeElement));
    if (!element) return 0;
    return Peek(Peek(element + listOffset) + 4 * b->esi);
}

namespace {

bool IsExcludedClass(uint32_t vtable)
{
    if (!g.list || !g.list->classCount) return false;
    bool excluded = false;
    if (g.classes.Find(vtable, &excluded)) return excluded;
    // The compiler's type information, read plainly: this runs under the cone test's guard.
    char decorated[kDecoratedNameMax + 1];
    ReadTypeName(vtable, PeekBytes, decorated, sizeof decorated);
    char name[kDecoratedNameMax + 1];
    CutClassName(decorated, name, sizeof name);
    excluded = IsClassListed(*g.list, name);
    g.classes.Store(vtable, excluded);
    return excluded;
}

bool ComputeExcluded(uint32_t object, uint64_t hash, int level)
{
    const uint32_t vtable = Peek(object);
    if (vtable && IsExcludedClass(vtable)) return true;
    return g.list && IsNameExcluded(*g.list, hash, level);
}

int PeekLevelIndex()
{
    const uint32_t manager = Peek(kLevelManager);
    return IsPlausibleHostPointer(manager) ? LevelIndexFromRaw(Peek(manager + kLevelIndex)) : -1;
}

bool IsExcludedProp(uint32_t object)
{
    const uint32_t low = Peek(object + kObjectNameHash), high = Peek(object + kObjectNameHash + 4);
    const uint64_t hash = low | static_cast<uint64_t>(high) << 32;
    const int level = PeekLevelIndex();
    if (!g.decisions) return ComputeExcluded(object, hash, level);
    uint32_t slot = 0;
    bool excluded = false;
    switch (ProbeDecision(g.decisions, object, low, static_cast<int8_t>(level), &slot, &excluded)) {
    case DecisionProbe::Found: return excluded;
    case DecisionProbe::Full: return ComputeExcluded(object, hash, level);
    case DecisionProbe::Empty: break;
    }
    excluded = ComputeExcluded(object, hash, level);
    g.decisions[slot] = Decision{object, low, static_cast<int8_t>(level), static_cast<uint8_t>(excluded ? 1 : 0)};
    if (excluded) ++g.excludedObjects;
    return excluded;
}

struct IdentifyJob {
    const ConeTestBlock* block;
    bool excluded;
};

void IdentifyAndDecide(void* context)
{
    auto* job = static_cast<IdentifyJob*>(context);
    const uint32_t object = IdentifyConeTestObject(job->block);
    job->excluded = object && IsExcludedProp(object);
}

}  // namespace

// ---- WorldScene::IsSphereInCone's entry: the eight registers saved as pushad leaves them,
// with the return address and the radius above them, handed to the body; then on into the
// host function with everything as it was. Flags are dead at a function's entry.
extern "C" void __cdecl IsSphereInConeBody(ConeTestBlock* b)
{
    if (ConeTestObserver observer = g.observer) observer(b);
    const int p = g.propLevel;
    float radius = g_ddRadiusLimit, distance = g_ddDistanceLimit;
    const ConeStep step = ConeStepFor(b->radius, g.propRadius, p, g.perObjectVanilla, &radius, &distance);
    if (step == ConeStep::Idle) return;
    ++g.coneTests;
    if (step == ConeStep::Identify) {
        ++g.coneIdentified;
        IdentifyJob job{b, false};
        // A fault anywhere in the walk is an object we could not tell: not excluded.
        if (!GuardedCall(IdentifyAndDecide, &job)) job.excluded = false;
        ConeDecision(job.excluded, g.propRadius, p, g.vanillaDistance2, &radius, &distance);
    }
    g_ddRadiusLimit = radius;
    // Under Prop Distance On the distance is the tick's alone.
    if (p < 1) g_ddDistanceLimit = distance;
}

extern "C" __attribute__((naked)) void IsSphereInConeDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _IsSphereInConeBody\n"
        "add esp, 4\n"
        "popad\n"
        "jmp dword ptr [_g_ddConeTrampoline]\n"
        ".att_syntax prefix\n");
}

// ---- Character::PosInFrustrumOfPlayer, thiscall with no stack arguments, the answer in AL.
// A hidden character answers 0 without the host; any other is tested by the host with the
// world's reach as the player-view far plane: for the host's call the far-plane stub reads the
// reach instead of the plane, and after it the plane again. Nothing is saved and put back, so a
// switch of the menu during the call (off restores the planes at once) is not undone by it.
// Every register but EAX is as the host's function leaves it.
extern "C" bool __cdecl CharacterViewBefore(StubRegs* r)
{
    InterlockedIncrement(&g.characterTests);
    const uint32_t character = r->ecx - kCharacterPosition;
    for (int i = 0; i < kHiddenCharacters; ++i) {
        if (g.hidden[i] && g.hidden[i] == character) {
            InterlockedIncrement(&g.hiddenTests);
            return true;
        }
    }
    g_ddPlayerViewSource = &g.worldReach;
    return false;
}

extern "C" void __cdecl CharacterViewAfter()
{
    g_ddPlayerViewSource = &g_ddPlayerViewFar;
}

extern "C" __attribute__((naked)) void PosInFrustrumOfPlayerDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _CharacterViewBefore\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "call dword ptr [_g_ddCharacterTrampoline]\n"
        "push eax\n"
        "push ecx\n"
        "push edx\n"
        "call _CharacterViewAfter\n"
        "pop edx\n"
        "pop ecx\n"
        "pop eax\n"
        "ret\n"
        "1:\n"
        "xor eax, eax\n"
        "ret\n"
        ".att_syntax prefix\n");
}

// ---- The player-view test, jumped to from 0x4483F2: its three instructions with our far plane
// pushed in place of the constant, then on at the virtual call. ECX, which the third one sets,
// carries the variable's address before it; the flags stay as they were.
extern "C" __attribute__((naked)) void DrawDistFarPlaneStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "mov edx, dword ptr [esi]\n"
        "mov ecx, dword ptr [_g_ddPlayerViewSource]\n"
        "push dword ptr [ecx]\n"
        "mov ecx, esi\n"
        "jmp dword ptr [_g_ddPlayerViewResume]\n"
        ".att_syntax prefix\n");
}

// ---- The WorldScene constructor, before it stores 200.0 in mDrawDist: ESI the new scene.
extern "C" void __cdecl WorldSceneCtorBody(StubRegs* r)
{
    g.constructed = r->esi;
    uint32_t vtable = 0;
    if (TryReadDword(r->esi, &vtable) && IsInHostImage(vtable)) g.constructedVtable = vtable;
    *const_cast<volatile bool*>(&g.farMemo.wrote) = false;
    g.constructedFlag = 1;
}

VELTRA_PASS_THROUGH_STUB(WorldSceneCtorDetour, WorldSceneCtorBody, g_ddCtorTrampoline)

namespace {

bool FloatIs(uintptr_t host, float value)
{
    return BytesEqual(host, &value, sizeof value);
}

void LoadPropExcludeList()
{
    FILE* in = OpenDataText("veltra_prop_exclude.txt");
    if (!in) {
        Log("drawdist: veltra_prop_exclude.txt not found - Prop Distance On treats EVERY object under prop_radius as a "
            "prop, pedestrians and trees included.");
        return;
    }
    auto* list = new PropExcludeList;
    ReadPropExcludeList(*list, in);
    fclose(in);
    g.decisions = static_cast<Decision*>(calloc(kDecisionSlots, sizeof(Decision)));
    g.list = list;
    char line[512];
    FormatPropExcludeSummary(line, sizeof line, *list);
    Log("%s", line);
}

// The nine bytes at 0x4483F2 become a jump to the far-plane stub.
bool InstallVariableFarPlane()
{
    uint8_t jump[sizeof kPlayerViewTestBytes];
    PutRel32(jump, kJumpRel32, kPlayerViewTest, &DrawDistFarPlaneStub);
    memset(jump + kRel32Bytes, 0x90, sizeof jump - kRel32Bytes);
    const HostSite site{kPlayerViewTest, sizeof jump, kPlayerViewTestBytes, jump};
    return ApplySites(SiteGroup{&site, 1, false}).result == SitesResult::Applied;
}

const char* SiteWord(bool ok)
{
    return ok ? "ok" : "MISMATCH (skipped)";
}

}  // namespace

void InstallDrawDist()
{
    const Settings* s = GetSettings();
    g.enabled = s->drawdist_enabled;
    g.chosen = ClampMultiplier(s->drawdist_multiplier);
    g.effective = g.chosen;
    g.safeMask = SafeLevelMask(s->drawdist_safe_levels);
    g.installed = true;

    g.smallObjectSite = FloatIs(kSmallObjectConstant, kRetailSmallDistance2);
    g.statepropSite = BytesEqual(kStatePropPush, kStatePropPushBytes, sizeof kStatePropPushBytes);
    g.coinSite = FloatIs(kCoinConstant, kRetailCoinDistance);
    g.smallRadiusSite = BytesEqual(kSmallRadiusCompare, kSmallRadiusCompareBytes, sizeof kSmallRadiusCompareBytes);
    g.perObjectSite = BytesEqual(kPerObjectCompare, kPerObjectCompareBytes, sizeof kPerObjectCompareBytes);

    if (g.statepropSite && BytesEqual(kPlayerViewTest, kPlayerViewTestBytes, sizeof kPlayerViewTestBytes))
        g.variableFar = InstallVariableFarPlane();
    if (g.variableFar)
        g.characterHooked = InstallInlineHook(kPosInFrustrumOfPlayer, reinterpret_cast<void*>(&PosInFrustrumOfPlayerDetour), 5,
                                              kPosInFrustrumOfPlayerBytes, sizeof kPosInFrustrumOfPlayerBytes,
                                              &g_ddCharacterTrampoline);
    Log("drawdist: per-object prop distance %s; player-view far plane %s; characters follow Draw Distance: %s.",
        g.perObjectSite ? "ok (0x0049B7FE redirectable)" : "MISMATCH (Vanilla lets props follow the world)",
        g.variableFar ? "variable" : "immediate (legacy)",
        g.characterHooked ? "ON (Character::PosInFrustrumOfPlayer)" : "NO - characters use the prop dial's range");

    g.propLevel = ClampPropLevel(s->drawdist_prop_distance);
    g.propRadius = s->drawdist_prop_radius;
    g_ddRadiusLimit = g.propRadius;
    g.propReach = g.propLevel >= 1 ? kPropLevelTable[g.propLevel].reach : kVanillaPropReach;
    LoadPropExcludeList();

    if (g.smallRadiusSite) {
        g.coneHooked = InstallInlineHook(kIsSphereInCone, reinterpret_cast<void*>(&IsSphereInConeDetour), 6,
                                         kIsSphereInConeBytes, sizeof kIsSphereInConeBytes, &g_ddConeTrampoline);
        Log("drawdist: IsSphereInCone entry hook %s.",
            g.coneHooked ? "ON (per-object prop decisions)" : "FAILED (signature) - exclusions inactive");
    } else {
        Log("drawdist: IsSphereInCone entry hook %s.", "skipped (radius site mismatch)");
    }

    char capped[32];
    FormatSafeLevels(capped, sizeof capped, g.safeMask);
    Log("drawdist: ctor hook %s; mDrawDist@+0x%X; small-object site %s; stateprop-frustum site %s; coin-visibility site %s; "
        "small-radius site %s; enabled=%d mult=%.2f prop_distance=%d (radius %.1f); safety cap %.1fx on %s",
        "ok", kDrawDist, SiteWord(g.smallObjectSite), SiteWord(g.statepropSite), SiteWord(g.coinSite),
        g.smallRadiusSite ? "ok" : "MISMATCH (radius stays 0.85)", g.enabled, static_cast<double>(g.chosen),
        static_cast<int>(g.propLevel), static_cast<double>(g.propRadius), static_cast<double>(kSafetyCap), capped);
}

uint32_t GetLiveWorldScene()
{
    uint32_t manager = 0, index = 0, layer = 0, scene = 0, vtable = 0;
    if (!ReadOwnProcessDword(kRenderManager, &manager) || !IsPlausibleHostPointer(manager)) return 0;
    if (!ReadOwnProcessDword(manager + kLayerIndex, &index) || index > kMaxLayerIndex) return 0;
    if (!ReadOwnProcessDword(manager + kLayers + 4 * index, &layer) || !IsPlausibleHostPointer(layer)) return 0;
    if (!ReadOwnProcessDword(layer + kLayerScene, &scene) || !IsPlausibleHostPointer(scene)) return 0;
    if (!ReadOwnProcessDword(scene, &vtable) || vtable != kWorldSceneVtable) return 0;
    return scene;
}

namespace {

// Draw distance on: the far plane, then the culls that follow it.
void ScaleFarPlane(uint32_t scene, float cur, float e, float m, bool mapOwns)
{
    const FarPlaneStep step = StepFarPlane(g.farMemo, cur, e, mapOwns);
    bool wrote = false;
    if (step.write && step.target != g.failedFar) {
        wrote = WriteOwnProcess(scene + kDrawDist, &step.target, sizeof step.target);
        g.failedFar = wrote ? 0 : step.target;
    }
    if (mapOwns) {
        ApplySmallObjectCulls(step.target, step.target / kRetailFarPlane);
        if (step.target != g.lastMapLogged) {
            g.lastMapLogged = step.target;
            Log("drawdist: map mod - far plane %.0f m (the map's own %.0f, our rung %.0f m; the larger wins).",
                static_cast<double>(step.target), static_cast<double>(g.farMemo.base), static_cast<double>(e * kRetailFarPlane));
        }
        return;
    }
    ApplySmallObjectCulls(step.target, e);
    if (g.ticks++ % kTickLineEvery == 0)
        Log("drawdist tick: inst=%08X mult=%.2f (req %.2f) base=%.1f cur=%.1f target=%.1f wrote=%d", scene,
            static_cast<double>(e), static_cast<double>(m), static_cast<double>(g.farMemo.base), static_cast<double>(cur),
            static_cast<double>(step.target), wrote ? 1 : 0);
}

}  // namespace

void TickDrawDist()
{
    if (!g.installed) return;
    // The constructor hook goes in only once the world's owner has settled and the site is
    // still retail: a map mod may rewrite it until then.
    if (SettleWorldOwner()) {
        if (InstallInlineHook(kWorldSceneCtorSite, reinterpret_cast<void*>(&WorldSceneCtorDetour), 7,
                              kWorldSceneCtorRetail, sizeof kWorldSceneCtorRetail, &g_ddCtorTrampoline))
            Log("drawdist: ctor hook installed (site still retail after settling).");
        else Log("drawdist: ctor hook install failed; scaling disabled.");
    }
    if (g.constructedFlag) {
        g.constructedFlag = 0;
        Log("drawdist: WorldScene constructed at %08X (vtable %08X). One per LEVEL - the layer is killed and rebuilt between "
            "them - and it lands BEFORE the level index moves, which is what the old cache tripped over.",
            static_cast<unsigned>(g.constructed), static_cast<unsigned>(g.constructedVtable));
    }
    const int level = ReadLevelIndex();
    const float m = g.chosen;
    const float e = EffectiveMultiplier(m, level, g.safeMask);
    g.effective = e;
    g.capped = e != m;
    const int32_t p = g.propLevel;
    if (p != g.lastPropLevel) {
        g.lastPropLevel = p;
        ClearMemos();
    }
    if (level != g.lastLevel || g.relog) {
        g.relog = 0;
        if (level >= 0)
            Log("drawdist: level %d -> %.1fx%s", level + 1, static_cast<double>(e),
                g.capped ? " (SAFETY CAP - this level overflows the renderer at higher draw distances)" : "");
        // The next level's scene is built, and may already be live and scaled, before the level
        // index moves: forgetting here that mDrawDist holds our own write would take it for the
        // new level's base and scale it again. A new scene shows itself by its value (and the
        // constructor hook clears the flag for it).
        g.lastLevel = level;
    }

    const uint32_t scene = GetLiveWorldScene();
    if (!scene) return;
    uint32_t vtable = 0;
    if (!ReadOwnProcessDword(scene, &vtable) || !IsInHostImage(vtable)) return;
    if (g.constructedVtable && vtable != g.constructedVtable) return;
    float cur = 0;
    if (!ReadOwnProcess(scene + kDrawDist, &cur, sizeof cur) || !PlausibleFarPlane(cur)) return;
    const bool mapOwns = IsCtorSiteNotRetail();
    if (g.enabled) {
        ScaleFarPlane(scene, cur, e, m, mapOwns);
        return;
    }
    if (mapOwns && !g.stoodDownLogged) {
        g.stoodDownLogged = true;
        float k = cur / kRetailFarPlane;
        k = k < 1.0f ? 1.0f : k > kSafetyCap ? kSafetyCap : k;
        Log("drawdist: STOOD DOWN for the far plane - another mod owns this world, so the live mDrawDist (%.1f) is its number, "
            "not vanilla's 200, and we never write it. Small-object culls ARE matched to it at %.2fx (hydrants, bins, coins, "
            "state-props) so they stop popping against geometry the host map draws past them.",
            static_cast<double>(cur), static_cast<double>(k));
    }
    float restore = 0;
    if (StepFarPlaneOff(g.farMemo, cur, &restore)) WriteOwnProcess(scene + kDrawDist, &restore, sizeof restore);
}

bool IsDrawDistOn()
{
    return g.enabled;
}

void SetDrawDistOn(bool on)
{
    g.enabled = on ? 1 : 0;
    if (!on) RestoreHostConstants();
}

float GetDrawDistMult()
{
    return g.chosen;
}

void SetDrawDistMult(float x)
{
    g.chosen = ClampMultiplier(x);
    g.relog = 1;
    Log("drawdist: SetMult(%.1f) -> mult=%.2f", static_cast<double>(x), static_cast<double>(g.chosen));
}

bool IsDrawDistCapped()
{
    return g.capped;
}

int32_t GetPropDistLevel()
{
    return g.propLevel;
}

void SetPropDistLevel(int32_t level)
{
    const int n = ClampPropLevel(level);
    if (n == g.propLevel) return;
    g.propLevel = n;
    ClearMemos();
    if (n == 0) Log("drawdist: prop distance -> Vanilla");
    else
        Log("drawdist: prop distance -> %s (%.0f m, props up to radius %.1f)", kPropLevelTable[n].name,
            static_cast<double>(kPropLevelTable[n].reach), static_cast<double>(g.propRadius));
}

float GetPropReach()
{
    return g.propReach;
}

bool IsPropConeHookInstalled()
{
    return g.coneHooked;
}

void SetConeTestObserver(ConeTestObserver observer)
{
    g.observer = observer;
}

bool SetHiddenCharacters(const uint32_t* characters, int count)
{
    if (!g.characterHooked) return false;
    for (int i = 0; i < kHiddenCharacters; ++i) g.hidden[i] = characters && i < count ? characters[i] : 0;
    return true;
}

uint32_t GetHiddenCharacterTests()
{
    return static_cast<uint32_t>(g.hiddenTests);
}

bool WriteHostFloat(uintptr_t host, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return WriteHostDword(host, bits, false);
}

void ReportDrawDist()
{
    if (g.characterHooked)
        Log("[drawdist] characters: %ld view test(s) ran against the world's reach (%.0f at exit) instead of the prop dial's "
            "(%.0f).",
            static_cast<long>(g.characterTests), static_cast<double>(g.worldReach), static_cast<double>(g_ddPlayerViewFar));
    if (g.coneTests)
        Log("[drawdist] Prop Distance cone hook: %u test(s), %u (%.1f%%) needed the object identified (radius between the two "
            "thresholds); the rest were decided from the radius alone. %u placed object(s) excluded.",
            g.coneTests, g.coneIdentified, g.coneIdentified * 100.0 / g.coneTests, g.excludedObjects);
}
