/*
 * Recognises script arguments that name the first model, maps a spawn locator to an index shared
 * by the name and file tables, and builds the argument list that carries the chosen name.
 */
#include "gameplay/cellcars_core.h"

#include <cstdio>
#include <cstring>

#include "core/name_compare.h"
#include "core/rel32.h"
#include "gameplay/missions_core.h"

const char* const kCellModelNames[kCellVariants] = {"cCellA", "cCellB", "cCellC", "cCellD"};
const char* const kCellModelFiles[kCellVariants] = {"art\\cars\\cCellA.p3d", "art\\cars\\cCellB.p3d",
                                                    "art\\cars\\cCellC.p3d", "art\\cars\\cCellD.p3d"};

bool CellIsFirstModel(const char* name)
{
    return name && SameNameNoCase(name, kCellModelNames[0]);
}

bool CellIsFirstModelLoad(int count, const char* const* args)
{
    return count == 4 && CellIsFirstModel(args[2]) && args[3] && SameNameNoCase(args[3], "AI");
}

int CellSpawnVariant(const char* locator)
{
    if (!locator) return -1;
    int n = 0;
    // The match ends with the number, so text after it is ignored: "m7_cellstart3" gives 3 and
    // thus variant 2, and so does "m7_cellstart3x".
    if (sscanf(locator, "m7_cellstart%d", &n) != 1) return -1;
    return n >= 1 && n <= kCellVariants ? n - 1 : -1;
}

int CellRenamedArgs(const char* const* args, int count, int variant, const char** out)
{
    if (count < 2 || variant < 0 || variant >= kCellVariants) return 0;
    const char* name[1] = {kCellModelNames[variant]};
    // Hard mode's arrays: as many entries as the command has (eight at least), none beyond 64.
    return HardBuildArgs(args, count, 1, name, 1, out, kCellArgsMax);
}

int CellHooksInPlace(const uint8_t (*heads)[5], const uint32_t* sites, const uint32_t* detours, int n)
{
    int in = 0;
    for (int i = 0; i < n; ++i) {
        if (heads[i][0] != kJumpRel32) continue;
        uint32_t displacement;
        memcpy(&displacement, heads[i] + 1, 4);
        in += sites[i] + kRel32Bytes + displacement == detours[i];
    }
    return in;
}
