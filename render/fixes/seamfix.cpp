// Shader fixes: an inline hook on the host's shader loader looks at every shader it returns.
// Backdrop and tree-line materials get their alpha-test threshold raised; cut-out materials get
// the blend mode and alpha test most files author, through the pddiShader's own setters. Each
// conformed shader is measured once (which byte of the pddiShader holds the parameter, and
// what it held) and remembered, so that the menu can write it both ways later.
#include "render/fixes/seamfix.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "render/fixes/seamfix_core.h"

namespace {

// tShaderLoader::LoadObject, this-call with two arguments (ret 8): push -1; push 0x5DEAC0
// (its exception handler); mov eax, fs:[0]; push eax; mov fs:[0], esp.
constexpr uintptr_t kLoadObject = 0x5719E0;
constexpr uint8_t kLoadObjectBytes[] = {0x6A, 0xFF, 0x68, 0xC0, 0xEA, 0x5D, 0x00, 0x64, 0xA1, 0x00, 0x00,
                                        0x00, 0x00, 0x50, 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00};
constexpr int kLoadObjectStolen = 7;

// The shader object: its material key at +8 (64 bits), its pddiShader at +0x14. pddiShader:
// slot 6 (+0x18) sets an integer parameter, slot 7 (+0x1C) a float one, both this-call.
constexpr uintptr_t kShaderKey = 0x08;
constexpr uintptr_t kShaderPddi = 0x14;
constexpr uintptr_t kSlotSetInt = 0x18;
constexpr uintptr_t kSlotSetFloat = 0x1C;

using LoadObjectFn = uint32_t(__thiscall*)(void* self, uint32_t a, uint32_t b);
using SetIntFn = void(__thiscall*)(void* pddi, uint32_t code, int32_t value);
using SetFloatFn = void(__thiscall*)(void* pddi, uint32_t code, float value);

void* g_trampoline;
bool g_installed;
bool g_backdrop;
volatile bool g_cutout;       // the menu's switch
bool g_cutoutApplied;         // what the loaded shaders were last written for (main thread)
float g_threshold = 0.7f;
bool g_offsetLoggedAlphaTest, g_offsetLoggedOther, g_fullLogged;
long g_loaded, g_seamAdjusted, g_conformed;
uint64_t g_seamKeys[kSeamMaterialCount];
long g_seamCounts[kSeamMaterialCount];
uint64_t g_conformKeys[kConformMaterialCount];
long g_conformCounts[kConformMaterialCount];

CRITICAL_SECTION g_lock;
LiveSwitchList* g_list;

bool ReadDword(uintptr_t at, uint32_t* out)
{
    return IsPlausibleHostPointer(at) && SafeReadChecked(at, out, sizeof *out);
}

bool ReadKey(uintptr_t shader, uint64_t* key)
{
    return IsPlausibleHostPointer(shader) && SafeReadChecked(shader + kShaderKey, key, sizeof *key);
}

bool CopyShaderBytes(uintptr_t pddi, uint8_t* out)
{
    return IsPlausibleHostPointer(pddi) && SafeReadChecked(pddi, out, kShaderBytesCompared);
}

// The shader's pddiShader when it, its method table and the slot at `slotOffset` are all
// readable and plausible; else 0.
uintptr_t ResolvePddiShader(uintptr_t shader, uintptr_t slotOffset)
{
    uint32_t pddi = 0, table = 0, slot = 0;
    if (!ReadDword(shader + kShaderPddi, &pddi) || !IsPlausibleHostPointer(pddi)) return 0;
    if (!ReadDword(pddi, &table) || !IsPlausibleHostPointer(table)) return 0;
    if (!ReadDword(table + slotOffset, &slot) || !IsPlausibleHostPointer(slot)) return 0;
    return pddi;
}

struct SetCall {
    uintptr_t pddi;
    uint32_t code;
    int32_t value;
    float real;
};

void CallSetInt(void* context)
{
    auto* c = static_cast<SetCall*>(context);
    const auto table = *reinterpret_cast<uintptr_t* const*>(c->pddi);
    reinterpret_cast<SetIntFn>(table[kSlotSetInt / 4])(reinterpret_cast<void*>(c->pddi), c->code, c->value);
}

void CallSetFloat(void* context)
{
    auto* c = static_cast<SetCall*>(context);
    const auto table = *reinterpret_cast<uintptr_t* const*>(c->pddi);
    reinterpret_cast<SetFloatFn>(table[kSlotSetFloat / 4])(reinterpret_cast<void*>(c->pddi), c->code, c->real);
}

bool SeamFixSetInt(uintptr_t pddi, uint32_t code, int32_t value)
{
    SetCall c{pddi, code, value, 0.0f};
    return GuardedCall(CallSetInt, &c);
}

bool SeamFixSetFloat(uintptr_t pddi, uint32_t code, float value)
{
    SetCall c{pddi, code, 0, value};
    return GuardedCall(CallSetFloat, &c);
}

void CodeText(uint32_t code, char out[5])
{
    memcpy(out, &code, 4);
    out[4] = 0;
}

// Sets the parameter, finds the byte it lives at and remembers the shader so that the menu can
// write it both ways. -1: a fault before the value was set and measured; 0: no byte changed
// (the value was already authored); 1: set (and remembered unless the list is full).
int RegisterLiveSwitch(uintptr_t shader, uintptr_t pddi, uint64_t key, const char* name, uint32_t code,
                       int32_t value)
{
    uint8_t before[kShaderBytesCompared], after[kShaderBytesCompared];
    if (!CopyShaderBytes(pddi, before)) return -1;
    if (!SeamFixSetInt(pddi, code, value)) return -1;
    // The value is set but cannot be measured: nothing is remembered, and the caller must not
    // take the shader as registered.
    if (!CopyShaderBytes(pddi, after)) return -1;
    const SwitchByte found = FindSwitchByte(before, after, value);
    if (found.offset >= 0) {
        bool& logged = code == kShaderAlphaTest ? g_offsetLoggedAlphaTest : g_offsetLoggedOther;
        if (!logged) {
            logged = true;
            char text[5];
            CodeText(code, text);
            Log("[seamfix] live switch: %s %s lives at pddiShader+0x%X (authored %d, %d candidate byte(s))", name, text,
                static_cast<unsigned>(found.offset), before[found.offset], found.candidates);
        }
    }
    if (found.offset < 0) return 0;
    LiveSwitch entry{};
    entry.shader = static_cast<uint32_t>(shader);
    entry.pddi = static_cast<uint32_t>(pddi);
    ReadDword(pddi, &entry.pddiTable);
    entry.key = key;
    entry.code = code;
    entry.fixedValue = value;
    entry.authoredValue = before[found.offset];
    EnterCriticalSection(&g_lock);
    const LiveSwitchList::Added added = g_list->Remember(entry);
    LeaveCriticalSection(&g_lock);
    if (added == LiveSwitchList::Added::Full && !g_fullLogged) {
        g_fullLogged = true;
        Log("[seamfix] live switch list FULL at %d shaders - later ones are fixed at load but will not follow the menu "
            "until a level reload.",
            LiveSwitchList::kCapacity);
    }
    if (!g_cutout) SeamFixSetInt(pddi, code, entry.authoredValue);
    return 1;
}

void SeamFixOnShaderLoaded(uintptr_t shader)
{
    if ((!g_backdrop && !g_cutout) || !shader) return;
    uint64_t key = 0;
    if (!ReadKey(shader, &key)) return;
    ++g_loaded;
    if (g_backdrop) {
        const int row = FindMaterialKey(g_seamKeys, kSeamMaterialCount, key);
        if (row >= 0) {
            const uintptr_t pddi = ResolvePddiShader(shader, kSlotSetFloat);
            if (pddi && SeamFixSetFloat(pddi, kShaderAlphaThreshold, g_threshold)) {
                ++g_seamCounts[row];
                ++g_seamAdjusted;
            }
        }
    }
    const int row = FindMaterialKey(g_conformKeys, kConformMaterialCount, key);
    if (row < 0) return;
    const uintptr_t pddi = ResolvePddiShader(shader, kSlotSetInt);
    if (!pddi) return;
    const ConformMaterial& m = kConformMaterials[row];
    const int r = RegisterLiveSwitch(shader, pddi, key, m.name, m.code, m.value);
    if (r < 0) return;
    if (r > 0 && m.code == kShaderBlendMode) RegisterLiveSwitch(shader, pddi, key, m.name, kShaderAlphaTest, 1);
    if (g_cutout) {
        ++g_conformCounts[row];
        ++g_conformed;
    }
}

// The shader is still the one measured: its key, its pddiShader and that object's method table
// read back as remembered.
bool IsStillLoaded(const LiveSwitch& e)
{
    uint64_t key = 0;
    uint32_t pddi = 0, table = 0;
    return ReadKey(e.shader, &key) && key == e.key && ReadDword(e.shader + kShaderPddi, &pddi) && pddi == e.pddi &&
           ReadDword(pddi, &table) && table == e.pddiTable;
}

}  // namespace

extern "C" uint32_t __thiscall ShaderLoadObjectDetour(void* self, uint32_t a, uint32_t b)
{
    const uint32_t shader = reinterpret_cast<LoadObjectFn>(g_trampoline)(self, a, b);
    SeamFixOnShaderLoaded(shader);
    return shader;
}

void InstallSeamFix()
{
    const Settings* s = GetSettings();
    const bool backdrop = s->gfx_backdrop_seam_fix, cutout = s->gfx_cutout_conform_fix;
    if (!backdrop) Log("[seamfix] backdrop tiling-seam fix off (backdrop_seam_fix = 0).");
    if (!cutout) Log("[seamfix] alpha-cutout conformance off (cutout_conform_fix = 0).");
    if (!backdrop && !cutout) return;
    InitializeCriticalSection(&g_lock);
    static LiveSwitchList list;
    g_list = &list;
    g_threshold = static_cast<float>(s->gfx_backdrop_seam_threshold);
    for (size_t i = 0; i < kSeamMaterialCount; ++i) g_seamKeys[i] = NameHash64(kSeamMaterials[i]);
    for (size_t i = 0; i < kConformMaterialCount; ++i) g_conformKeys[i] = NameHash64(kConformMaterials[i].name);
    // The switches hold before the jump goes in: a shader loaded the moment it does is fixed.
    // The trampoline is stored before the jump too.
    g_backdrop = backdrop;
    g_cutout = cutout;
    g_cutoutApplied = cutout;
    const InlineHookSite hook{kLoadObject, kLoadObjectStolen, kLoadObjectBytes, sizeof kLoadObjectBytes,
                              reinterpret_cast<void (*)()>(ShaderLoadObjectDetour), &g_trampoline};
    if (!InstallInlineHook(hook)) {
        g_backdrop = g_cutoutApplied = false;
        g_cutout = false;
        Log("[seamfix] tShaderLoader::LoadObject signature mismatch at %08X - seam fix AND conformance OFF, nothing "
            "patched.",
            static_cast<unsigned>(kLoadObject));
        return;
    }
    g_installed = true;
    if (backdrop)
        Log("[seamfix] backdrop seam fix ON: alpha threshold %.2f on %d material(s). NOTE the mechanism recorded for "
            "this fix is under review - the vertical-tiling measurement it rested on came from a primgroup parser that "
            "read numVert from the wrong field. The fix is confirmed working on hardware; the explanation is not.",
            static_cast<double>(g_threshold), static_cast<int>(kSeamMaterialCount));
    if (cutout) {
        Log("[seamfix] alpha-cutout conformance ON for %d material(s). The translucent pass leaves z-write on, so a "
            "cutout authored as alpha-BLENDED writes depth through its own transparent gaps and erases whatever draws "
            "behind it. Turning the alpha test back on makes the gaps discard. Writes the majority's value, so it is a "
            "no-op in every file that is already correct.",
            static_cast<int>(kConformMaterialCount));
        for (const ConformMaterial& m : kConformMaterials) {
            char text[5];
            CodeText(m.code, text);
            Log("[seamfix]   %-16s %c%c%c%c = %d   (%s)", m.name, text[0], text[1], text[2], text[3],
                static_cast<int>(m.value), m.note);
        }
    }
}

void TickSeamFix()
{
    if (!g_installed) return;
    const bool on = g_cutout;
    if (on == g_cutoutApplied) return;
    g_cutoutApplied = on;
    int rewritten = 0;
    EnterCriticalSection(&g_lock);
    const int dropped = g_list->Sweep([&](const LiveSwitch& e) {
        if (!IsStillLoaded(e)) return false;
        if (SeamFixSetInt(e.pddi, e.code, on ? e.fixedValue : e.authoredValue)) ++rewritten;
        return true;
    });
    LeaveCriticalSection(&g_lock);
    Log("[seamfix] cutout fix switched %s live: %d loaded shader(s) rewritten, %d stale entr%s dropped.", on ? "ON" : "OFF",
        rewritten, dropped, EntriesSuffix(dropped));
}

void ReportSeamFix()
{
    if (!g_installed) return;
    Log("[seamfix] %ld shader(s) loaded, %ld seam-adjusted, %ld conformed.", g_loaded, g_seamAdjusted, g_conformed);
    if (g_backdrop) {
        if (!g_seamAdjusted)
            Log("[seamfix] NO seam material matched - check the UID offset before concluding the threshold is wrong.");
        for (size_t i = 0; i < kSeamMaterialCount; ++i)
            if (g_seamCounts[i]) Log("[seamfix]   seam    %-18s x%ld", kSeamMaterials[i], g_seamCounts[i]);
    }
    if (g_cutout) {
        if (!g_conformed)
            Log("[seamfix] NO conformance material matched - fence_white_m needs L1/L2/L4/L5/L7; the broken copies are in "
                "the r7 region file.");
        for (size_t i = 0; i < kConformMaterialCount; ++i)
            if (g_conformCounts[i]) Log("[seamfix]   conform %-18s x%ld", kConformMaterials[i].name, g_conformCounts[i]);
    }
}

bool IsSeamFixBackdropEnabled()
{
    return g_backdrop;
}

void SetSeamFixBackdropEnabled(bool on)
{
    if (g_installed) g_backdrop = on;
}

bool IsSeamFixCutoutEnabled()
{
    return g_cutout;
}

void SetSeamFixCutoutEnabled(bool on)
{
    if (!g_installed || g_cutout == on) return;
    g_cutout = on;
}
