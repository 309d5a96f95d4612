/*
 * Names the billboard groups and material to match, and times the diagnostic's lines.
 */
#include "render/fixes/billboardz_core.h"

const char kBillboardCutoutMaterial[] = "l1_treebig_billboard_m";

const char* const kLampBeamGroups[kLampBeamGroupCount] = {
    "l4_streetlamp_lightbeamShape",  "l4_streetlamp_lightpoolShape", "l7_streetlamp_lightbeamShape",
    "l7_streetlamp_lightpoolShape",  "l5_streetlamp_lightbeam1Shape", "l5_streetlamp_lightpoolShape",
    "l6_docklamp_lightbeamShape",
};

bool LampBeamLinesDue(uint32_t now, uint32_t last)
{
    // Unsigned subtraction survives the wrap: last 0xFFFFF000, now 0x1710 gives 10000, so due.
    return now - last >= 10000;
}
