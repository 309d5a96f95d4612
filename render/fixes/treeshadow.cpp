// Terrain-conforming tree shadows: an inline hook on the host's ComputeShadowMatrix. The host
// takes one ground query at the trunk; the detour takes eight more around it (through the
// host's own function), fits a plane through those that agree with the trunk and tilts the
// shadow to it. The fit is Windows-free (treeshadow_core); here are the host's convention, the
// samples and the counters.
#include "render/fixes/treeshadow.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/fixes/treeshadow_core.h"

namespace {

// ComputeShadowMatrix: sub esp, 40h; mov ecx, [eax]; mov edx, [eax+4]; mov eax, [eax+8];
// push ebx; push edi; mov [esp+10h], edx.
constexpr uintptr_t kComputeShadowMatrix = 0x4A14A0;
constexpr uint8_t kComputeShadowMatrixBytes[] = {0x83, 0xEC, 0x40, 0x8B, 0x08, 0x8B, 0x50, 0x04, 0x8B,
                                                 0x40, 0x08, 0x53, 0x57, 0x89, 0x54, 0x24, 0x10};
constexpr int kStolen = 5;

int g_mode;
TreeShadowSettings g_settings;
float g_maxTiltDeg;
long g_placed, g_conformed, g_clamped, g_fellBack, g_noGround, g_outliers, g_nothing, g_allFlat;
double g_tiltSum;
int64_t g_ticks, g_frequency;

}  // namespace

extern "C" {
void* g_treeShadowTrampoline;
bool __cdecl TreeShadowBody(float* position, float* matrix, uint32_t extra);
bool __cdecl CallHostShadowMatrix(const float* position, float* matrix, uint32_t extra);
}

// The host's function through the trampoline, with its own convention: the position in EAX,
// the matrix in ESI, the extra argument pushed (the callee pops it); the answer in AL. Keeps
// EBX, ESI, EDI and EBP for its C++ caller.
extern "C" __attribute__((naked)) bool __cdecl CallHostShadowMatrix(const float*, float*, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push esi\n"
            "push ebx\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, dword ptr [esp+20]\n"  // the position
            "mov esi, dword ptr [esp+24]\n"  // the matrix
            "push dword ptr [esp+28]\n"      // the extra argument
            "call dword ptr [_g_treeShadowTrampoline]\n"
            "movzx eax, al\n"
            "pop ebp\n"
            "pop edi\n"
            "pop ebx\n"
            "pop esi\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// ComputeShadowMatrix's detour, entered by the host's call with the position in EAX, the output
// matrix in ESI and one argument on the stack, which it pops (ret 4); answers in AL. Every other
// register comes back as it came, and the flags' DF clear as the host keeps it.
extern "C" __attribute__((naked)) void ComputeShadowMatrixDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushad\n"
            "cld\n"
            "push dword ptr [esp+36]\n"  // the extra argument, above the return address
            "push esi\n"                 // the matrix
            "push eax\n"                 // the position
            "call _TreeShadowBody\n"
            "add esp, 12\n"
            "movzx eax, al\n"
            "mov dword ptr [esp+28], eax\n"  // pushad's EAX: the answer
            "popad\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

extern "C" bool __cdecl TreeShadowBody(float* position, float* matrix, uint32_t extra)
{
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    ++g_placed;
    const auto elapsed = [&] {
        QueryPerformanceCounter(&end);
        g_ticks += end.QuadPart - start.QuadPart;
    };
    if (!CallHostShadowMatrix(position, matrix, extra)) {
        ++g_noGround;
        elapsed();
        return false;
    }
    const float h0 = matrix[13], x0 = position[0], z0 = position[2];
    float dh[kShadowSamples] = {};
    bool valid[kShadowSamples] = {};
    valid[kShadowCentre] = true;
    for (int k = 0; k < kShadowSamples; ++k) {
        if (k == kShadowCentre) continue;
        const float at[3] = {x0 + SampleOffsetX(k, g_settings.radius), position[1], z0 + SampleOffsetZ(k, g_settings.radius)};
        float scratch[16] = {};
        const bool found = CallHostShadowMatrix(at, scratch, extra);
        switch (ClassifyShadowSample(found, scratch[13], h0, g_settings.maxStep, &dh[k])) {
        case ShadowSample::Valid: valid[k] = true; break;
        case ShadowSample::Outlier: ++g_outliers; break;
        case ShadowSample::Nothing: ++g_nothing; break;
        }
    }
    const ShadowFit fit = FitTreeShadow(dh, valid, x0, h0, z0, g_settings);
    if (fit.outcome == ShadowOutcome::Conformed) {
        memcpy(matrix, fit.matrix, sizeof fit.matrix);
        ++g_conformed;
        if (fit.clamped) ++g_clamped;
        g_tiltSum += fit.tiltDeg;
    } else {
        if (fit.outcome == ShadowOutcome::AllFlat) ++g_allFlat;
        ++g_fellBack;
    }
    elapsed();
    return true;
}

void InstallTreeShadow()
{
    const Settings* s = GetSettings();
    g_mode = s->debug_tree_shadow_conform;
    if (g_mode <= 0) {
        Log("[treeshadow] terrain conformance off (tree_shadow_conform = 0); blob shadows keep vanilla's single trunk "
            "raycast.");
        return;
    }
    g_maxTiltDeg = s->debug_tree_shadow_max_tilt_deg;
    g_settings = {s->debug_tree_shadow_sample_radius, s->debug_tree_shadow_max_step, TiltLimitTangent(g_maxTiltDeg),
                  s->debug_tree_shadow_lift};
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_frequency = f.QuadPart;
    const InlineHookSite hook{kComputeShadowMatrix, kStolen, kComputeShadowMatrixBytes, sizeof kComputeShadowMatrixBytes,
                              ComputeShadowMatrixDetour, &g_treeShadowTrampoline};
    if (!InstallInlineHook(hook)) {
        Log("[treeshadow] ComputeShadowMatrix signature mismatch at %08X - terrain conformance OFF, nothing patched.",
            static_cast<unsigned>(kComputeShadowMatrix));
        g_mode = 0;
        return;
    }
    Log("[treeshadow] terrain conformance ON (mode %d): %dx%d samples at %.2f m, outliers beyond %.2f m dropped, tilt "
        "clamped to %.0f deg, lift %.3f m. Vanilla takes one raycast at the trunk and pins a 6 m quad to it.",
        g_mode, 3, 3, static_cast<double>(g_settings.radius), static_cast<double>(g_settings.maxStep),
        static_cast<double>(g_maxTiltDeg), static_cast<double>(g_settings.lift));
}

void ReportTreeShadow()
{
    if (g_mode <= 0 || g_placed <= 0) return;
    Log("[treeshadow] %ld shadows placed - %ld conformed (mean tilt %.1f deg, %ld hit the clamp), %ld fell back to vanilla, "
        "%ld found no ground. Samples: %ld rejected as outliers, %ld found nothing. %.1f ms total in the hook.",
        g_placed, g_conformed, g_conformed ? g_tiltSum / g_conformed : 0.0, g_clamped, g_fellBack, g_noGround, g_outliers,
        g_nothing, g_frequency ? static_cast<double>(g_ticks) * 1000.0 / static_cast<double>(g_frequency) : 0.0);
    if (g_allFlat > 0)
        Log("[treeshadow] %ld of those had all 9 samples at an identical height. Genuinely flat ground does that, but so "
            "would a raycast that ignores the position we pass it - if this number is close to %ld the sampling is not "
            "working and the feature is a no-op.",
            g_allFlat, g_placed);
    g_placed = g_conformed = g_clamped = g_fellBack = g_noGround = g_outliers = g_nothing = g_allFlat = 0;
    g_tiltSum = 0;
    g_ticks = 0;
}
