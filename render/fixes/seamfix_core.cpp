/*
 * Supplies the fixed material tables and the platform-free searches that the shader fixes run on.
 * A caller turns a 64-bit key into a table row, compares two snapshots of a shader's bytes to find
 * where a parameter is stored, and then records the shader so that its setting can be switched
 * later. The searches keep no state of their own and report failure as -1. What changes at run
 * time is the list of remembered shaders.
 */
#include "render/fixes/seamfix_core.h"

// treeline_oak_m, fence_white_m and fence_wood_m also stand in kConformMaterials, so one material
// can be subject to both tables.
const char* const kSeamMaterials[kSeamMaterialCount] = {
    "treeline_oak_m",       "treeline_pine_m",      "l1_BACKMOUNTAINS_m", "l4_BACKMOUNTAINS_m",
    "l1_valleybackground_m", "l4_valleybackground_m", "l2_cityline_NEW_m",  "l7_Cliff_m",
    "Suburbs_tree",         "fence_white_m",        "fence_wood_m",       "fence_wood_b_m",
    "int_shfence_m",        "int_dmv_velvetrope_m", "wood_pallet_m",      "int_handi_frezstuff_m",
};

// fence_white_m alone has its alpha test set to 1; the other rows set the blend mode to 0. The
// header's row count must follow this list, because a shorter list would leave null names at the
// end.
const ConformMaterial kConformMaterials[kConformMaterialCount] = {
    {"fence_white_m", kShaderAlphaTest, 1, "17 of 20 files"},
    {"zorvine_plant_m", kShaderBlendMode, 0, "twin shader in the same file"},
    {"OakSOrnge_m", kShaderBlendMode, 0, "L2/L5 orange oak, 12 files"},
    {"OakL_m", kShaderBlendMode, 0, "cutout in 22 of 38 files"},
    {"BareTree_m", kShaderBlendMode, 0, "unblended on L7"},
    {"OakS_m", kShaderBlendMode, 0, "cutout in 11 of 26 files"},
    {"treeline_oak_m", kShaderBlendMode, 0, "cutout in 15 of 18 files"},
    {"Grate_m", kShaderBlendMode, 0, "cutout in 11 of 15 files"},
    {"fence_iron_m", kShaderBlendMode, 0, "cutout in 11 of 14 files"},
    {"fence_barbwire_m", kShaderBlendMode, 0, "cutout in 7 of 10 files"},
    {"chain_m", kShaderBlendMode, 0, "cutout in 9 of 11 files"},
    {"EverS_m", kShaderBlendMode, 0, "cutout in 5 of 26 files"},
    {"TVantenna_m", kShaderBlendMode, 0, "cutout in 5 of 13 files"},
    {"picnic_table_x_m", kShaderBlendMode, 0, "cutout in 3 of 6 files"},
    {"fence_wood_m", kShaderBlendMode, 0, "cutout in 4 of 8 files"},
    {"cowhead_m", kShaderBlendMode, 0, "cutout in 2 of 4 files"},
    {"radio_tower_m", kShaderBlendMode, 0, "cutout in 2 of 6 files"},
    {"handrail_wht_m", kShaderBlendMode, 0, "cutout in 2 of 7 files"},
    {"OakLGrnRed_m", kShaderBlendMode, 0, "L6 red oak, 1% soft"},
    {"Palmtrees_m", kShaderBlendMode, 0, "L3/L6 palms, 3% soft"},
    {"Palmtrees_m1", kShaderBlendMode, 0, "L3/L6 palms, 3% soft"},
    {"leaf_Palmtrees_m", kShaderBlendMode, 0, "L3/L6 palms, 3% soft"},
    {"sdawe", kShaderBlendMode, 0, "L7 Halloween tree, 3% soft"},
    {"OakSB_m", kShaderBlendMode, 0, "L3/L6 interior oak, 7% soft"},
    {"gry_wood_drk_rail2_m", kShaderBlendMode, 0, "rail, 0% soft"},
    {"firetruck_ladder_m", kShaderBlendMode, 0, "ladder, 0% soft"},
    {"popsicletower_edge_m", kShaderBlendMode, 0, "L2/L5 tower trim, 0% soft"},
    {"radio_tower_m1", kShaderBlendMode, 0, "variant of radio_tower_m"},
    {"Grate_m1", kShaderBlendMode, 0, "variant of Grate_m"},
    {"gate_fancy_m1", kShaderBlendMode, 0, "cemetery gate, 8% soft"},
    {"lampiron_m", kShaderBlendMode, 0, "L2/L5 lamp frame, 10% soft"},
    {"bozwe_sign_m", kShaderBlendMode, 0, "untested in 5 of 11 files"},
    {"L7bozwe_sign_m", kShaderBlendMode, 0, "untested in 5 of 7 files"},
    {"flowersA_m", kShaderBlendMode, 0, "cutout in 3 of 5 files"},
};

int FindMaterialKey(const uint64_t* keys, size_t count, uint64_t key)
{
    // The first match wins if a key occurs twice, and a count of 0 gives -1.
    for (size_t i = 0; i < count; ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

SwitchByte FindSwitchByte(const uint8_t* before, const uint8_t* after, int32_t value)
{
    // Just the low byte is searched for, so 0x101 would be looked for as 0x01.
    const uint8_t low = static_cast<uint8_t>(value & 0xFF);
    SwitchByte out{-1, 0};
    for (size_t i = 4; i < kShaderBytesCompared; ++i) {
        // A parameter that already held the value changes no byte and is not found.
        if (after[i] != low || after[i] == before[i]) continue;
        if (out.offset < 0) out.offset = static_cast<int>(i);
        ++out.candidates;
    }
    return out;
}

LiveSwitchList::Added LiveSwitchList::Remember(const LiveSwitch& entry)
{
    // Either address identifies the shader, but the code must match too, so one shader can have
    // separate entries for two parameters.
    for (int i = 0; i < count_; ++i) {
        LiveSwitch& e = entries_[i];
        if ((e.shader == entry.shader || e.pddi == entry.pddi) && e.code == entry.code) {
            e = entry;
            return Added::Updated;
        }
    }
    // Tested after the search, so a full list still accepts updates.
    if (count_ >= kCapacity) return Added::Full;
    entries_[count_++] = entry;
    return Added::Appended;
}

const char* EntriesSuffix(int count)
{
    return count == 1 ? "y" : "ies";
}
