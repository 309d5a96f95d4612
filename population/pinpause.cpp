#include "population/pinpause.h"

#include "core/name_compare.h"
#include "population/characters.h"

namespace {

struct WatchedRow {
    int32_t level;
    const char* name;
};
// The placed characters the pin watch reports and whose doubles are hidden.
const WatchedRow kWatched[] = {
    {1, "vaxel"}, {1, "dalquin"}, {1, "lanwicke"}, {1, "teen"}, {2, "tibo"},  {2, "drummet"}, {3, "zapek"},
    {3, "ozz"},   {3, "hessa"},   {4, "lanwicke"}, {5, "dmarrow"}, {6, "zapek"}, {6, "ditha"},
};

}  // namespace

bool IsWatchedCharacterPlacedOnFoot(int32_t level, const char* name)
{
    if (!name || !name[0]) return false;
    for (const WatchedRow& row : kWatched)
        if (row.level == level && SameNameNoCase(row.name, name)) return IsCharacterPlacedOnFoot(name);
    return false;
}
