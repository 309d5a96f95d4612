/*
 * Decides, without touching a device, what the filtering code sends: clamped settings, the
 * replacement for a filter value, the per-frame re-send and the arguments of a texture creation.
 * Apart from a constant mode table there is no state, so equal inputs give equal answers. Modes
 * are clamped again here, so an out-of-range one cannot index past the table.
 */
#include "render/effects/filtering_core.h"

#include <cmath>
#include <cstring>

namespace {

struct FilterMode {
    const char* name;
    uint32_t anisotropy;
};
const FilterMode kTextureFilterModes[kTextureFilterModeCount] = {
    {"Vanilla", 0}, {"Trilinear", 0}, {"AF 2x", 2}, {"AF 4x", 4}, {"AF 8x", 8}, {"AF 16x", 16},
};

constexpr float kLodBiasLimit = 2.0f;
constexpr float kLodBiasDeadZone = 0.001f;

// Direct3D takes the bias as a DWORD holding the float's bits; 1.0 becomes 0x3F800000.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

const char* TextureFilterModeName(int32_t mode)
{
    return mode >= 0 && mode < kTextureFilterModeCount ? kTextureFilterModes[mode].name : "";
}

int32_t ClampTextureFilter(int32_t mode)
{
    return mode < 0 ? 0 : mode >= kTextureFilterModeCount ? kTextureFilterModeCount - 1 : mode;
}

float ClampLodBias(float bias)
{
    if (!std::isfinite(bias)) return 0.0f;
    if (bias < -kLodBiasLimit) return -kLodBiasLimit;
    if (bias > kLodBiasLimit) return kLodBiasLimit;
    // Tiny values become exactly 0, which the comparison in PlanFilterResend relies on.
    if (bias > -kLodBiasDeadZone && bias < kLodBiasDeadZone) return 0.0f;
    return bias;
}

uint32_t ModeAnisotropy(int32_t mode)
{
    return kTextureFilterModes[ClampTextureFilter(mode)].anisotropy;
}

FilterRewrite RewriteFilterState(int32_t mode, FilterRole role, uint32_t value)
{
    mode = ClampTextureFilter(mode);
    if (mode == 0) return {value, 0};
    switch (role) {
    case FilterRole::Min:
        if (value < kFilterPoint || value > kFilterAnisotropic) return {value, 0};
        // Trilinear asks for LINEAR even where the game asked for anisotropic filtering.
        if (mode == 1) return {kFilterLinear, 0};
        return {kFilterAnisotropic, ModeAnisotropy(mode)};
    case FilterRole::Mip:
        return {value <= kFilterPoint ? kFilterLinear : value, 0};
    case FilterRole::Mag:
        return {value == kFilterPoint ? kFilterLinear : value, 0};
    case FilterRole::Other:
        break;
    }
    return {value, 0};
}

FilterResend PlanFilterResend(int32_t mode, float liveBias, float lastBiasSent)
{
    mode = ClampTextureFilter(mode);
    FilterResend plan{};
    // A bias just returned to 0 still differs from the last one sent, so one more send clears it.
    plan.send = !(mode == 0 && liveBias == 0.0f && lastBiasSent == 0.0f);
    if (!plan.send) return plan;
    plan.filters = mode > 0;
    if (plan.filters) {
        plan.minFilter = mode >= 2 ? kFilterAnisotropic : kFilterLinear;
        plan.mipFilter = kFilterLinear;
        plan.anisotropy = ModeAnisotropy(mode);
    }
    plan.biasBits = FloatBits(liveBias);
    return plan;
}

MipChainPlan PlanMipChain(bool mipmapsOn, bool builderTakesFormat, const TextureAsk& ask)
{
    const bool artTexture = ask.levels == 1 && ask.usage == 0 && ask.pool == kPoolManaged && ask.format >= 20 &&
                            ask.format <= 26;
    if (!mipmapsOn || !artTexture) return {false, ask.levels, ask.usage};
    // Direct3D reads 0 levels as a full chain; the driver fills it unless a texture feature does
    // so itself.
    return {true, 0, builderTakesFormat ? 0u : kUsageAutoGenMipMap};
}

// For value 2, state 6 and magId 5 the key is 0x5000602; magId separates APIs whose ids differ.
uint32_t GfxDiagKey(uint32_t value, uint32_t state, uint32_t magId)
{
    return value ^ ((state ^ (magId << 16)) << 8);
}
