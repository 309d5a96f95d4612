/*
 * Turns a car mode and a level into a roster of traffic models, then decides which pool slot is
 * offered next. BuildRoster gathers names under the exclusion rules, and InstallPickerRoster
 * copies them into the PickerRoster that the later steps share. ApplyRosterWeights, when used,
 * must follow that install with its rows in the same order. Picks write the slot map that ties
 * pool slots to roster entries for OfferWeighted, while RotateOffer goes by slot number alone.
 * Nothing here locks, so a PickerRoster must not be used from two threads at once.
 */
#include "population/traffic_variety_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"

namespace {

// Indexed by mode, so the order must follow CarMode: Level N sits at N + 4, for example "Level 3"
// at 7.
const char* const kCarModeNames[kCarModeCount] = {"Vanilla", "Vanilla+", "Experimental", "Enhanced+",
                                                  "Extreme", "Level 1",  "Level 2",      "Level 3",
                                                  "Level 4", "Level 5",  "Level 6",      "Level 7"};

bool InList(const char* const* list, int count, const char* id)
{
    // Null entries are skipped because a list can be the host's own name array, not just a
    // built-in one.
    for (int i = 0; i < count; ++i)
        if (list[i] && SameNameNoCase(list[i], id)) return true;
    return false;
}

void CopyName(char* out, size_t size, const char* name)
{
    // `size` must be at least 1, as size - 1 would wrap at 0. The terminator is always written, so
    // a cut name is still a valid string.
    size_t n = strlen(name);
    if (n > size - 1) n = size - 1;
    memcpy(out, name, n);
    out[n] = '\0';
}

// Appends "name" (", " before all but the first) while the whole stays within `limit`
// characters; a name that does not fit whole is left out.
void AppendListed(char* out, size_t size, size_t limit, const char* name)
{
    const size_t have = strlen(out);
    // The separator counts towards the room: "zeb_v" after "ambul" needs 2 + 5 more characters, 12
    // in all. A name that is refused leaves the text unchanged, so a shorter one may still fit
    // later.
    const size_t add = (have ? 2 : 0) + strlen(name);
    const size_t room = limit < size - 1 ? limit : size - 1;
    if (have + add > room) return;
    if (have) memcpy(out + have, ", ", 2);
    memcpy(out + have + (have ? 2 : 0), name, strlen(name) + 1);
}

// Appends a formatted piece, cut at `limit` characters.
void AppendCut(char* out, size_t size, size_t limit, const char* piece)
{
    const size_t room = (limit < size - 1 ? limit : size - 1);
    size_t have = strlen(out);
    for (const char* p = piece; *p && have < room; ++p) out[have++] = *p;
    out[have] = '\0';
}

// Holds a reference, so the names go straight into the caller's RosterBuild. `level` is the level
// being loaded and feeds the exclusion and load rules of the helpers below.
struct Builder {
    RosterBuild& b;
    int32_t level;
    bool Has(const char* id) const
    {
        for (int32_t i = 0; i < b.count; ++i)
            if (SameNameNoCase(b.entries[i].name, id)) return true;
        return false;
    }
    // Does not look for duplicates; callers ask Has first where a name could already be in. A full
    // roster refuses the name and stays as it was.
    bool Join(const char* id, float weight, int32_t fixed, bool load)
    {
        if (b.count >= kRosterMax) return false;
        RosterEntry& e = b.entries[b.count++];
        CopyName(e.name, sizeof e.name, id);
        e.weight = weight;
        e.fixed = fixed;
        e.load = load;
        return true;
    }
};

// Puts the level's own four in front, with no file to load. They must go in before the long lists,
// which then skip them as already present. An unrecognised level adds nothing.
void StartWithOwn(Builder& r, const ExclusionRules& rules)
{
    if (r.level < 1 || r.level > kLevels) return;
    for (const char* id : kRetailGroups[r.level - 1])
        if (!IsCarExcluded(rules, r.level, id) && !r.Has(id)) r.Join(id, 100, 0, false);
}

void ListJoins(Builder& r, const ExclusionRules& rules, const char* const* list, int count)
{
    for (int i = 0; i < count; ++i) {
        const char* id = list[i];
        // Asked before the exclusion rule, so a name already on the roster is not counted as
        // excluded.
        if (r.Has(id)) continue;
        if (IsCarExcluded(rules, r.level, id)) {
            ++r.b.excluded;
            continue;
        }
        r.Join(id, 100, 0, RosterEntryLoads(r.level, id));
    }
}

// Goes once round the whole list from `start`, even after the roster is full, so that the excluded
// count and the left-out names cover all of it.
void ExperimentalWalk(Builder& r, const ExclusionRules& rules, int32_t start)
{
    RosterBuild& b = r.b;
    if (start < 0 || start >= kExperimentalCount) start = 0;
    int32_t lastJoined = -1;
    for (int32_t i = 0; i < kExperimentalCount; ++i) {
        const int32_t at = (start + i) % kExperimentalCount;
        const char* id = kExperimental[at];
        if (r.Has(id)) continue;
        // The dearest models are barred in this mode alone; zapek_v and snowb_v are also in the
        // Extreme list.
        if (IsCarExcluded(rules, r.level, id) || InList(kDearest, kDearestCount, id)) {
            ++b.excluded;
            continue;
        }
        // With the level's own four in place, 61 more names fit before the count reaches 65.
        if (b.count < kExperimentalJoinBelow) {
            r.Join(id, 100, 0, RosterEntryLoads(r.level, id));
            ++b.added;
            lastJoined = at;
            AppendListed(b.thisLoad, sizeof b.thisLoad, sizeof b.thisLoad - 1, id);
        } else {
            b.leftOut = true;
            AppendListed(b.notOnRoad, sizeof b.notOnRoad, sizeof b.notOnRoad - 1, id);
        }
    }
    b.nextExperimentalStart = start;
    // The next load resumes after the last name that joined, so left-out names get their turn. On
    // level 7 from start 0 with nothing else excluded, the 61st name to join is pickupA at index
    // 63, so the next walk begins at 64. When everything fitted, the start stays where it is.
    if (b.leftOut && lastJoined >= 0) b.nextExperimentalStart = (lastJoined + 1) % kExperimentalCount;
}

}  // namespace

// ---- the lists
const char* const kRetailGroups[kLevels][4] = {
    {"minivanA", "glastruc", "schoolbu", "pickupA"}, {"taxiA", "sedanB", "sportsA", "pizza"},
    {"compactA", "pickupA", "sportsA", "fishtruc"},  {"compactA", "SUVA", "garbage", "nuctruck"},
    {"sportsB", "SUVA", "ambul", "votetruc"},        {"compactA", "pickupA", "vaxelarm", "IStruck"},
    {"coffin", "hallo", "ship", "witchcar"},
};

// Rows end at the null id. Weights are relative rates: 200 comes up twice as often as 100. On
// level 1 the weights below 100 add up to 35 + 10 + 15 = 60, which OfferWeighted schedules as one
// group.
const VanillaPlusRow kVanillaPlusLists[kLevels][kVanillaPlusRowsMax + 1] = {
    {{"minivanA", 100, 0}, {"glastruc", 100, 0}, {"schoolbu", 100, 0}, {"pickupA", 100, 0}, {"compactA", 100, 0},
     {"SUVA", 100, 0}, {"wagonA", 100, 0}, {"sedanA", 100, 0}, {"cMilk", 35, 0}, {"rumb_v", 10, 0},
     {"garbage", 15, 0}, {nullptr, 0, 0}},
    {{"taxiA", 200, 0}, {"sedanB", 100, 0}, {"sportsA", 100, 0}, {"pizza", 100, 0}, {"compactA", 100, 0},
     {"pickupA", 100, 0}, {"cCube", 100, 0}, {"cBone", 15, 0}, {"ambul", 20, 0}, {"cLimo", 5, 0},
     {"votetruc", 20, 0}, {"glastruc", 15, 0}, {nullptr, 0, 0}},
    {{"compactA", 100, 0}, {"pickupA", 100, 0}, {"sportsA", 100, 0}, {"fishtruc", 100, 0}, {"cFuzzbrau", 50, 0},
     {"IStruck", 20, 0}, {"vaxelarm", 20, 0}, {"taxiA", 20, 0}, {"wagonA", 100, 0}, {nullptr, 0, 0}},
    {{"compactA", 100, 0}, {"SUVA", 100, 0}, {"garbage", 100, 0}, {"nuctruck", 100, 0}, {"wagonA", 100, 0},
     {"pickupA", 100, 0}, {"cCube", 50, 0}, {"sedanA", 50, 0}, {nullptr, 0, 0}},
    {{"sportsB", 100, 0}, {"SUVA", 100, 0}, {"ambul", 100, 0}, {"votetruc", 100, 0}, {"sedanA", 100, 0},
     {"cCube", 50, 0}, {"taxiA", 50, 0}, {"cVan", 25, 0}, {"sportsA", 100, 0}, {nullptr, 0, 0}},
    {{"compactA", 100, 0}, {"pickupA", 100, 0}, {"vaxelarm", 50, 0}, {"IStruck", 50, 0}, {"cFuzzbrau", 50, 0},
     {"fishtruc", 20, 0}, {"sportsB", 100, 0}, {"SUVA", 100, 0}, {"cCube", 20, 0}, {"cCola", 30, 0},
     {nullptr, 0, 0}},
    {{"coffin", 200, 0}, {"hallo", 100, 0}, {"ship", 100, 0}, {"witchcar", 100, 0}, {nullptr, 0, 0}},
};

// Repeats most of the retail models on purpose, so other levels' cars join too; Builder::Has drops
// those already in.
const char* const kEnhancedPlus[kEnhancedPlusCount] = {
    "minivanA", "glastruc", "schoolbu", "pickupA", "taxiA",    "sedanB",    "sportsA", "pizza",   "compactA",
    "fishtruc", "SUVA",     "garbage",  "nuctruck", "sportsB", "ambul",     "votetruc", "vaxelarm", "IStruck",
    "sedanA",   "wagonA",   "cBone",    "cCube",   "cMilk",    "cNonup",    "cBlkesh", "cCellA",  "cVan",
    "cFuzzbrau", "cSedan",  "cFire_v",  "dunvi_v", "cNerd",    "cDonut",    "cCurator", "cCola",  "hallo"};
const char* const kEnhancedAdditions[kEnhancedAdditionsCount] = {"cLimo", "bookb_v", "cKlimo", "cArmor"};
// The three Enhanced and Extreme lists hold 63 different names. Level 7 adds coffin, ship and
// witchcar, which are in none of them, so the largest roster is 66 and stays under kRosterMax.
// Keep that margin when adding names.
const char* const kExtremeAdditions[kExtremeAdditionsCount] = {
    "zapek_v", "wspn_v",  "famil_v", "lanwi_v", "pell_v",  "scorp_v",  "elect_v", "oldwn_v",
    "rumb_v",  "dalqu_v", "dovan_v", "krell_v", "kesh_v",  "honor_v",  "lorek_v", "cardov_v",
    "zeb_v",   "tovia_v", "snowb_v", "bozwe_v", "mrdri_v", "vaxel_v",  "greli_v"};
// The order matters: the saved Experimental start is an index into this array, so moving names
// changes who comes next.
const char* const kExperimental[kExperimentalCount] = {
    "ambul",    "zeb_v",    "atv_v",    "kesh_v",   "wspn_v",   "bookb_v",  "vaxel_v",  "vaxelarm", "cardov_v",
    "cArmor",   "cBlkesh",  "cBone",    "cCellA",   "cCellB",   "cCellC",   "cCellD",   "cCola",    "cCube",
    "cCurator", "cDonut",   "cFuzzbrau", "cFire_v", "cHears",   "cKlimo",   "dunvi_v",  "cLimo",    "cMilk",
    "cNerd",    "cNonup",   "coffin",   "lorek_v",  "compactA", "cPolice",  "cSedan",   "cVan",     "dune_v",
    "elect_v",  "famil_v",  "fishtruc", "fone_v",   "zapek_v",  "garbage",  "glastruc", "oldwn_v",  "oldwR_v",
    "hallo",    "hbike_v",  "dovan_v",  "honor_v",  "hype_v",   "icecream", "IStruck",  "knigh_v",  "bozwe_v",
    "pell_v",   "tovia_v",  "minivanA", "obb_v",    "mono_v",   "mrdri_v",  "nuctruck", "oblit_v",  "rumb_v",
    "pickupA",  "pizza",    "snowb_v",  "redbrick", "rocke_v",  "schoolbu", "scorp_v",  "sedanA",   "sedanB",
    "ship",     "dalqu_v",  "lanwi_v",  "krell_v",  "sportsA",  "sportsB",  "SUVA",     "taxiA",    "tt",
    "votetruc", "wagonA",   "brann_v",  "greli_v",  "witchcar", "zombi_v"};
const char* const kDearest[kDearestCount] = {"zapek_v", "snowb_v", "zombi_v"};
// Of these, nuctruck is level 4's own car, so the heavy bar spares it there.
const char* const kHeavy[kHeavyCount] = {"nuctruck", "kesh_v", "bookb_v", "cFuzzbrau", "zapek_v", "snowb_v", "vaxel_v"};
// Tried from left to right, and the first name not excluded becomes the fifth model. The empty
// rows are all null pointers.
const char* const kLegacyExtras[kLevels][3] = {
    {"compactA", "sportsA", "SUVA"}, {}, {}, {}, {}, {}, {},
};

// ---- modes
const char* CarModeName(int32_t mode)
{
    return mode >= 0 && mode < kCarModeCount ? kCarModeNames[mode] : "";
}

int32_t ClampCarMode(int32_t mode)
{
    return mode < 0 ? 0 : mode >= kCarModeCount ? kCarModeCount - 1 : mode;
}

int32_t CarModeFromSettings(int32_t trafficVariety, int32_t trafficSet)
{
    const int32_t set = trafficSet < 0 ? 0 : trafficSet > kLevels ? kLevels : trafficSet;
    // A forced set wins over traffic_variety: traffic_set 3 gives mode 7, whatever the other
    // setting says.
    if (set > 0) return set + 4;
    return trafficVariety < 0 ? 0 : trafficVariety > kCarExtreme ? kCarExtreme : trafficVariety;
}

// ---- exclusion
void ParseTrafficExclude(const char* text, ExcludeList& out)
{
    // Cleared before the null check, so a null text leaves an empty list and not the previous
    // names.
    out = ExcludeList{};
    if (!text) return;
    const char* p = text;
    while (*p && out.count < kExcludeMax) {
        while (*p == ',' || *p == ';' || *p == ' ' || *p == '\t') ++p;
        // Separators at the end of the text stop here and do not add an empty name.
        if (!*p) break;
        size_t n = 0;
        char* name = out.names[out.count];
        // Runs to the end of the word even when the name is already full, so the tail of a long
        // word is dropped and not read as another name.
        for (; *p && *p != ',' && *p != ';' && *p != ' ' && *p != '\t'; ++p)
            if (n < kExcludeNameMax) name[n++] = *p;
        name[n] = '\0';
        ++out.count;
    }
}

bool IsLevelOwnCar(int32_t level, const char* id)
{
    return level >= 1 && level <= kLevels && InList(kRetailGroups[level - 1], 4, id);
}

// The order of the tests is the rule: the player's list first, then the pass for own cars, then
// the heavy bar. Swapping the first two would stop traffic_exclude from removing a level's own
// model.
bool IsCarExcluded(const ExclusionRules& rules, int32_t level, const char* id)
{
    if (rules.list)
        for (int32_t i = 0; i < rules.list->count; ++i)
            if (SameNameNoCase(rules.list->names[i], id)) return true;
    if (IsLevelOwnCar(level, id)) return false;
    // car_cost_include_heavy has no effect alone; without car_cost the bar still holds.
    if (rules.heavyBar && !(rules.carCost && rules.carCostIncludeHeavy)) return InList(kHeavy, kHeavyCount, id);
    return false;
}

int32_t RecogniseTrafficLevel(const char* const* names, int32_t count)
{
    if (count != 4) return 0;
    for (int32_t level = 1; level <= kLevels; ++level) {
        bool all = true;
        // This direction alone is not enough: compactA twice with pickupA and sportsA passes it
        // for level 3, and only the check below notices that fishtruc is missing.
        for (int32_t j = 0; j < 4 && all; ++j) all = InList(kRetailGroups[level - 1], 4, names[j]);
        // and every one of the row's names is among them (no name twice)
        for (int32_t j = 0; j < 4 && all; ++j) all = InList(names, 4, kRetailGroups[level - 1][j]);
        if (all) return level;
    }
    return 0;
}

bool RosterEntryLoads(int32_t level, const char* id)
{
    // Tested first so that an own car is never loaded a second time, whatever the rules below
    // would answer.
    if (IsLevelOwnCar(level, id)) return false;
    if (SameNameNoCase(id, "cHears")) return level != 7;
    if (SameNameNoCase(id, "cPolice")) return level == 7;
    return true;
}

// ---- the roster
RosterBuild BuildRoster(int32_t mode, int32_t level, const ExclusionRules& rules, bool pickerOverride,
                        int32_t experimentalStart)
{
    RosterBuild b;
    b.nextExperimentalStart = experimentalStart;
    Builder r{b, level};
    // Mode 0 or a missing picker override goes to the legacy path below. Otherwise the result is
    // marked as a picker roster even if it ends up with no entries, as Vanilla+ does on an
    // unrecognised level.
    if (mode > 0 && pickerOverride) {
        b.picker = true;
        if (mode >= kCarExperimental && mode <= kCarExtreme) {
            StartWithOwn(r, rules);
            if (mode == kCarExperimental) {
                ExperimentalWalk(r, rules, experimentalStart);
            } else {
                ListJoins(r, rules, kEnhancedPlus, kEnhancedPlusCount);
                ListJoins(r, rules, kEnhancedAdditions, kEnhancedAdditionsCount);
                if (mode == kCarExtreme) ListJoins(r, rules, kExtremeAdditions, kExtremeAdditionsCount);
            }
        } else if (mode == kCarVanillaPlus) {
            if (level >= 1 && level <= kLevels)
                for (int i = 0; i < kVanillaPlusRowsMax && kVanillaPlusLists[level - 1][i].id; ++i) {
                    const VanillaPlusRow& row = kVanillaPlusLists[level - 1][i];
                    if (r.Has(row.id)) continue;
                    // The plain own-car test further down is enough for `load`, since the Vanilla+
                    // lists hold neither cHears nor cPolice.
                    if (IsCarExcluded(rules, level, row.id)) {
                        ++b.excluded;
                        continue;
                    }
                    r.Join(row.id, row.weight, row.fixed, !IsLevelOwnCar(level, row.id));
                }
        } else if (mode >= kCarLevel1 && mode < kCarModeCount) {
            b.forcedLevel = mode - 4;
            for (const char* id : kRetailGroups[b.forcedLevel - 1]) {
                if (r.Has(id)) continue;
                // Judged by the forced level, so nuctruck passes the heavy bar in the Level 4 set
                // on whatever level is running.
                if (IsCarExcluded(rules, b.forcedLevel, id)) {
                    ++b.excluded;
                    continue;
                }
                // Loading goes by the real level instead: pickupA from the Level 6 set needs no
                // file on level 1, which has it already.
                r.Join(id, 100, 0, !IsLevelOwnCar(level, id));
            }
        }
        return b;
    }
    // The legacy path: the host's own group, a fifth model added, or another level's group.
    if (mode <= kCarExtreme || mode == level + 4) {
        b.legacy = RosterBuild::Legacy::Nothing;
        // Vanilla+ to Extreme all act alike here: at most one extra model, and just on a level
        // whose kLegacyExtras row has names.
        if (mode >= kCarVanillaPlus && mode <= kCarExtreme && level >= 1 && level <= kLevels) {
            for (const char* id : kLegacyExtras[level - 1])
                if (id && !IsCarExcluded(rules, level, id)) {
                    b.legacy = RosterBuild::Legacy::Extra;
                    b.legacyExtra = id;
                    break;
                }
        }
        // None tells mode 0 apart from Nothing, which is a mode that is on but has no change to
        // make.
        if (mode <= 0) b.legacy = RosterBuild::Legacy::None;
        return b;
    }
    b.legacy = RosterBuild::Legacy::Group;
    // `mode` must be at most 11, because it picks the row here without a further check. For mode 9
    // this is level 5.
    b.forcedLevel = mode - 4;
    for (const char* id : kRetailGroups[b.forcedLevel - 1]) r.Join(id, 100, 0, !IsLevelOwnCar(level, id));
    return b;
}

// A Fisher-Yates shuffle from the end, so the same seed and count give the same order. From seed 1
// with 4 entries the first step makes 1015568748, which mod 4 is 0, so entries 3 and 0 trade
// places.
void ShuffleRoster(RosterEntry* entries, int32_t count, uint32_t seed)
{
    for (int32_t j = count; j >= 2; --j) {
        seed = NextShuffleSeed(seed);
        const uint32_t k = seed % static_cast<uint32_t>(j);
        const RosterEntry t = entries[j - 1];
        entries[j - 1] = entries[k];
        entries[k] = t;
    }
}

// ---- the picker
void InstallPickerRoster(PickerRoster& r, const RosterEntry* entries, int32_t count)
{
    if (count < 0) count = 0;
    if (count > kRosterMax) count = kRosterMax;
    for (int32_t i = 0; i < count; ++i) {
        PickerRosterEntry& e = r.entries[i];
        e = PickerRosterEntry{};
        // The host counts in this record in place, so a new roster has to start from zero.
        e.record.live = 0;
        // The record's field takes 63 characters; fullName beside it keeps up to 67.
        CopyName(e.record.name, sizeof e.record.name, entries[i].name);
        e.record.max = kMaxModelCount;
        CopyName(e.fullName, sizeof e.fullName, entries[i].name);
        e.weight = 100;
        e.fixed = 0;
        e.virtualTime = 0;
        e.offers = 0;
    }
    // Marks the per-slot indexes as stale; without it OfferWeighted could go on using positions
    // from the old roster.
    ++r.generation;
    r.count = count;
    r.clock = r.fractionClock = r.fractionLast = 0;
    r.fractionSum = 0;
    // Weighted offers stay off until ApplyRosterWeights runs, so a mode without weights falls back
    // to the plain rotation.
    r.weights = false;
}

// Row j goes to entry j, so `rows` must be in the order that was installed, after any shuffle.
// Start times are spread over one period of each model, which keeps equal weights from all falling
// due together.
void ApplyRosterWeights(PickerRoster& r, const RosterEntry* rows, int32_t count, uint32_t seed)
{
    const int32_t n = count < r.count ? count : r.count;
    double F = 0;
    int32_t f = 0;
    for (int32_t j = 0; j < n; ++j) {
        // A negative weight becomes 0, and OfferWeighted never chooses an entry of weight 0.
        r.entries[j].weight = rows[j].weight > 0 ? rows[j].weight : 0;
        r.entries[j].fixed = rows[j].fixed;
        if (r.entries[j].weight > 0 && r.entries[j].weight < 100) F += r.entries[j].weight, ++f;
    }
    int32_t order[kRosterMax];
    for (int32_t j = 0; j < n; ++j) order[j] = j;
    for (int32_t j = n; j >= 2; --j) {
        seed = NextShuffleSeed(seed);
        // The low bits of a generator that works modulo a power of two repeat quickly, so the
        // division drops the lowest eight before taking the remainder.
        const int32_t k = static_cast<int32_t>((seed / 256u) % static_cast<uint32_t>(j));
        const int32_t t = order[j - 1];
        order[j - 1] = order[k];
        order[k] = t;
    }
    int32_t l = 0;
    for (int32_t k = 0; k < n; ++k) {
        PickerRosterEntry& e = r.entries[order[k]];
        const double w = e.weight;
        if (w > 0 && w < 100 && F > 0) {
            // The first fraction in the random order sets the start of the whole group. With F =
            // 60, n = 11 and place 0 that is 0.5 * 1.667 / 11, about 0.076.
            if (l == 0) r.fractionClock = (k + 0.5) * (100.0 / F) / n;
            // Fractions are spaced among themselves by `l`, not by `k`. If cMilk comes first of
            // three with F = 60, it starts at 60 / 35 * 0.5 / 3, about 0.29.
            e.virtualTime = F / w * (l + 0.5) / f;
            ++l;
        } else if (w > 0) {
            e.virtualTime = 100.0 / w * (k + 0.5) / n;
        } else {
            e.virtualTime = 0;
        }
    }
    r.fractionSum = F;
    r.weights = true;
}

int32_t SequentialDeal(PickerRoster& r)
{
    // The mask keeps the result in 0..32767, never negative. At the wrap the even deal jumps: with
    // 65 entries, deal 32767 gives index 7 and the next gives 0.
    return static_cast<int32_t>(r.dealCounter++ & 0x7FFFu);
}

int32_t PickRosterEntry(PickerRoster& r, bool spread, int32_t random)
{
    if (r.count <= 0) return -1;
    // An offer means the pool was already in use, so this pick belongs to a new fill and the map
    // must start again at slot 0.
    if (r.offeredSincePick) {
        r.slotMapCount = 0;
        r.offeredSincePick = false;
    }
    // The slot map is about to change, so the indexes made from it have to be rebuilt.
    ++r.generation;
    const int32_t basis = spread ? SequentialDeal(r) : random;
    // The unsigned casts keep a negative random number from giving a negative index.
    const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(basis) % static_cast<uint32_t>(r.count));
    // Position in the map stands for the pool slot, which holds as long as the host picks once per
    // slot, in order. Picks past the 72nd still get a model but are not noted.
    if (r.slotMapCount < kSlotMapMax) CopyName(r.slotMap[r.slotMapCount++], kSlotNameMax + 1, r.entries[index].record.name);
    return index;
}

// Draws on the same deal counter as PickRosterEntry but leaves the slot map alone, as these
// records are not roster entries.
int32_t PickGroupRecord(PickerRoster& r, int32_t groupCount, bool spread, int32_t random)
{
    if (groupCount < 1 || groupCount > 5) return -1;
    const int32_t basis = spread ? SequentialDeal(r) : random;
    return static_cast<int32_t>(static_cast<uint32_t>(basis) % static_cast<uint32_t>(groupCount));
}

// Keeps the roster, its weights and the deal counter; just the state tied to the old pool goes.
void ResetPicker(PickerRoster& r)
{
    ++r.generation;
    r.rotationStart = 0;
    r.lastOffer = -1;
    r.pool = 0;
    r.sweepStart = 0;
    r.sweepClock = false;
    r.offeredSincePick = false;
}

void RebuildSlotEntries(PickerRoster& r)
{
    // The generation starts at 1 and this mark at 0, so the first call always builds.
    if (r.slotEntryGeneration == r.generation) return;
    for (int32_t s = 0; s < kSlotMapMax; ++s) {
        r.slotEntry[s] = -1;
        if (s >= r.slotMapCount) continue;
        for (int32_t j = 0; j < r.count; ++j)
            if (SameNameNoCase(r.slotMap[s], r.entries[j].record.name)) {
                r.slotEntry[s] = j;
                break;
            }
    }
    r.slotEntryGeneration = r.generation;
}

// ---- the rotation
int32_t OfferSpan(int32_t poolSize, int32_t rosterCount, int32_t activeCap)
{
    // With a pool of 100 and a roster of 65, a cap of 50 limits the offers to the first 65 slots,
    // where an in-order deal puts 65 different models. A cap of 80 is more than 65 slots can fill,
    // so the whole pool is used.
    if (rosterCount > 0 && rosterCount >= activeCap) return rosterCount < poolSize ? rosterCount : poolSize;
    return poolSize;
}

bool MoveSweepWindow(PickerRoster& r, int32_t a, uint32_t nowMs)
{
    if (a <= 0) return false;
    if (!r.sweepClock) {
        r.sweepClock = true;
        r.sweepTick = nowMs;
        r.sweepStart %= static_cast<uint32_t>(a);
        return true;
    }
    // Unsigned subtraction gives the right age even when the millisecond tick wraps past zero.
    if (nowMs - r.sweepTick < kSweepMs) return false;
    r.sweepTick = nowMs;
    // With a = 20 the window starts at 0, 6, 12, 18, then 4.
    r.sweepStart = (r.sweepStart + kSweepWindow) % static_cast<uint32_t>(a);
    return true;
}

bool InSweepWindow(uint32_t sweepStart, int32_t a, int32_t slot)
{
    if (a <= 0 || slot < 0 || slot >= a) return false;
    const uint32_t from = sweepStart % static_cast<uint32_t>(a);
    // Adding `a` before subtracting keeps the unsigned value from wrapping. With a = 20 and start
    // 18, slots 18, 19, 0, 1, 2 and 3 have offsets 0 to 5 and are inside.
    const uint32_t offset = (static_cast<uint32_t>(slot) + static_cast<uint32_t>(a) - from) % static_cast<uint32_t>(a);
    return offset < static_cast<uint32_t>(kSweepWindow);
}

int32_t RotateOffer(PickerRoster& r, uint32_t pool, int32_t a, bool sweep, const SlotOfferHost& host)
{
    if (a <= 0) return -1;
    // Slot numbers of an old pool mean nothing in a new one, so the rotation and the remembered
    // offer are dropped.
    if (pool != r.pool) {
        r.pool = pool;
        r.rotationStart = 0;
        r.lastOffer = -1;
    }
    const uint32_t span = static_cast<uint32_t>(a);
    // The start can lie past the span after the span shrinks, or after OfferWeighted has stored
    // slot + 1 for the last slot.
    if (r.rotationStart >= span) r.rotationStart %= span;
    if (r.lastOffer >= 0) {
        if (r.lastOffer >= a) {
            r.lastOffer = -1;
        } else if (host.active(host.ctx, r.lastOffer)) {
            // The rotation moves on only once the offered slot has really become active. An offer
            // the host did not use leaves the start in place, so the same slot comes up again
            // while it stays free.
            r.rotationStart = (static_cast<uint32_t>(r.lastOffer) + 1) % span;
            r.lastOffer = -1;
        }
    }
    for (uint32_t i = 0; i < span; ++i) {
        const int32_t slot = static_cast<int32_t>((r.rotationStart + i) % span);
        if (sweep && !InSweepWindow(r.sweepStart, a, slot)) continue;
        if (host.active(host.ctx, slot) || host.heldBack(host.ctx, slot)) continue;
        r.lastOffer = slot;
        // Tells PickRosterEntry that the pool is filled and in use.
        r.offeredSincePick = true;
        return slot;
    }
    return -1;
}

bool UseWeightedOffer(const PickerRoster& r, bool trafficWeights, bool modelSweep)
{
    // The slot map is needed because the weights belong to models, while the host wants a slot.
    return r.weights && trafficWeights && r.count > 0 && r.slotMapCount > 0 && !modelSweep;
}

int32_t WeightedModelCap(float weight, int32_t fixed, int32_t activeCap, int32_t models)
{
    if (fixed >= 1) return fixed;
    if (models < 1) models = 1;
    const int32_t twice = 2 * models;
    // Rounds 1.5 * activeCap / models up in whole numbers: cap 40 with 11 models gives 141 / 22 =
    // 6.
    int32_t q = (3 * activeCap + twice - 1) / twice;
    if (q < 2) q = 2;
    // Heavier models get more room in proportion, rounded up: weight 200 turns 6 into 12. Weights
    // below 100 keep the normal cap.
    if (weight > 100) q = static_cast<int32_t>(q * (weight / 100.0) + 0.99);
    return q;
}

// Stride scheduling: each model has a virtual time that grows by 100 / weight per choice, and the
// earliest goes next. Weights below 100 share one clock as a group of weight F and have a second
// time line among themselves.
WeightedChoice OfferWeighted(PickerRoster& r, int32_t poolSize, int32_t activeCap, const SlotOfferHost& host)
{
    WeightedChoice out;
    if (r.count <= 0 || poolSize <= 0) return out;
    // An offer that was not used is repeated without touching the clocks or the offer count;
    // otherwise a model would pay for cars that never appeared.
    if (r.lastOffer >= 0 && r.lastOffer < poolSize && !host.active(host.ctx, r.lastOffer) &&
        !host.heldBack(host.ctx, r.lastOffer)) {
        RebuildSlotEntries(r);
        out.slot = r.lastOffer;
        out.entry = r.lastOffer < kSlotMapMax ? r.slotEntry[r.lastOffer] : -1;
        out.again = true;
        return out;
    }
    RebuildSlotEntries(r);
    int32_t n = r.slotMapCount;
    if (n > poolSize) n = poolSize;
    if (n > kSlotMapMax) n = kSlotMapMax;
    if (n <= 0) return out;
    int32_t onRoad[kRosterMax] = {}, firstFree[kRosterMax];
    for (int32_t j = 0; j < kRosterMax; ++j) firstFree[j] = -1;
    // Looking from the rotation start lets a model with several slots use them in turn, not always
    // its lowest one.
    const uint32_t start = r.rotationStart % static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t slot = static_cast<int32_t>((start + static_cast<uint32_t>(i)) % static_cast<uint32_t>(n));
        const int32_t j = r.slotEntry[slot];
        // Slots whose noted name is no longer on the roster are passed over.
        if (j < 0 || j >= r.count) continue;
        if (host.active(host.ctx, slot)) ++onRoad[j];
        else if (firstFree[j] < 0 && !host.heldBack(host.ctx, slot)) firstFree[j] = slot;
    }
    const double F = r.fractionSum;
    // The first pass respects the per-model cap. The second ignores it, so a free slot is still
    // offered when all candidates are at their cap.
    for (int pass = 0; pass < 2; ++pass) {
        const bool capped = pass == 0;
        int32_t normal = -1, fraction = -1;
        double weightSum = 0;
        for (int32_t j = 0; j < r.count; ++j) {
            PickerRosterEntry& e = r.entries[j];
            if (firstFree[j] < 0 || e.weight <= 0) continue;
            if (capped && onRoad[j] >= WeightedModelCap(e.weight, e.fixed, activeCap, r.count)) continue;
            weightSum += e.weight;
        }
        if (weightSum <= 0) continue;
        for (int32_t j = 0; j < r.count; ++j) {
            PickerRosterEntry& e = r.entries[j];
            if (firstFree[j] < 0 || e.weight <= 0) continue;
            if (capped && onRoad[j] >= WeightedModelCap(e.weight, e.fixed, activeCap, r.count)) continue;
            const double w = e.weight;
            if (F > 0 && w < 100) {
                // A model that had no free slot for a while may be at most one period behind. For
                // weight 10 with F = 60 that is 6 units, which stops it from taking a long run of
                // offers when it returns.
                const double floor = r.fractionLast - F / w;
                if (e.virtualTime < floor) e.virtualTime = floor;
                if (fraction < 0 || e.virtualTime < r.entries[fraction].virtualTime) fraction = j;
            } else {
                const double floor = r.clock - 100.0 / w;
                // The same limit for normal weights: at weight 100 and clock 10, a time of 3 is
                // raised to 9.
                if (e.virtualTime < floor) e.virtualTime = floor;
                if (normal < 0 || e.virtualTime < r.entries[normal].virtualTime) normal = j;
            }
        }
        int32_t chosen = -1;
        bool takeNormal = false;
        if (fraction < 0) {
            takeNormal = normal >= 0;
        } else {
            const double floor = r.clock - 100.0 / F;
            if (r.fractionClock < floor) r.fractionClock = floor;
            // The fraction group competes as a single entry, and a tie goes to the normal model.
            takeNormal = normal >= 0 && r.entries[normal].virtualTime <= r.fractionClock;
        }
        if (takeNormal) {
            chosen = normal;
            PickerRosterEntry& e = r.entries[chosen];
            r.clock = e.virtualTime;
            e.virtualTime += 100.0 / e.weight;
        } else if (fraction >= 0) {
            chosen = fraction;
            PickerRosterEntry& e = r.entries[chosen];
            r.clock = r.fractionClock;
            // The group pays 100 / F and the chosen model F / weight. With F = 60 the group steps
            // by 1.67 and cMilk at 35 by 1.71, so cMilk gets 35 of 60 group turns.
            r.fractionClock += 100.0 / F;
            r.fractionLast = e.virtualTime;
            e.virtualTime += F / e.weight;
        }
        if (chosen < 0) continue;
        out.slot = firstFree[chosen];
        out.entry = chosen;
        out.onRoad = onRoad[chosen];
        ++r.entries[chosen].offers;
        r.lastOffer = out.slot;
        // May equal the number of slots; both offer functions reduce it before use.
        r.rotationStart = static_cast<uint32_t>(out.slot) + 1;
        r.offeredSincePick = true;
        return out;
    }
    return out;
}

// ---- held back
bool HeldBackCached(const HeldBackCache& c, int32_t index, uint32_t nowMs, bool* answer)
{
    // Indexes 128 apart share an entry, so 130 uses entry 2.
    const uint32_t i = static_cast<uint32_t>(index) % kHeldBackSlots;
    if (!c.valid[i] || nowMs - c.tick[i] >= kHeldBackCacheMs) return false;
    *answer = c.answer[i];
    return true;
}

void HeldBackStore(HeldBackCache& c, int32_t index, uint32_t nowMs, bool answer)
{
    const uint32_t i = static_cast<uint32_t>(index) % kHeldBackSlots;
    c.valid[i] = true;
    c.tick[i] = nowMs;
    c.answer[i] = answer;
}

// Answering true also starts the 5-second wait, so ask only when the line will really be logged.
bool HeldBackLineDue(HeldBackCache& c, int32_t index, uint32_t nowMs)
{
    const uint32_t i = static_cast<uint32_t>(index) % kHeldBackSlots;
    if (c.lined[i] && nowMs - c.lineTick[i] < kHeldBackLineMs) return false;
    c.lined[i] = true;
    c.lineTick[i] = nowMs;
    return true;
}

// The first match in array order decides, so a mission car listed before the player gives 2 when
// both drive the model. Other traffic never counts as a holder, and a `self` of -1 skips nobody.
int32_t ModelHolder(const char* model, const VehicleSeen* vehicles, int32_t count, int32_t self)
{
    if (!model || !*model) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const VehicleSeen& v = vehicles[i];
        if (i == self || !v.valid || !v.model || (v.type != 0 && v.type != 1)) continue;
        if (SameNameNoCase(v.model, model)) return v.type == 0 ? 1 : 2;
    }
    return 0;
}

// ---- the texts
void AppendName(char* out, size_t size, size_t limit, const char* name)
{
    AppendListed(out, size, limit, name);
}

void FormatRosterWeights(char* out, size_t size, const PickerRoster& r)
{
    if (!size) return;
    out[0] = '\0';
    for (int32_t j = 0; j < r.count; ++j) {
        char piece[128];
        FormatString(piece, sizeof piece, "%s%s %g", j ? ", " : "", r.entries[j].record.name,
                     static_cast<double>(r.entries[j].weight));
        // AppendCut stops at the smaller of 1023 and size - 1, so the last entry may be cut in the
        // middle.
        AppendCut(out, size, 1023, piece);
    }
}

uint32_t FormatWeightedSpawns(char* out, size_t size, const PickerRoster& r)
{
    uint32_t total = 0;
    if (size) out[0] = '\0';
    for (int32_t j = 0; j < r.count; ++j) {
        // Added before the size check, so the total covers the whole roster even when the text is
        // cut or there is no buffer.
        total += r.entries[j].offers;
        if (!size) continue;
        char piece[128];
        FormatString(piece, sizeof piece, "%s%s %u (weight %g)", j ? ", " : "", r.entries[j].record.name,
                     static_cast<unsigned>(r.entries[j].offers), static_cast<double>(r.entries[j].weight));
        AppendCut(out, size, 1023, piece);
    }
    return total;
}

void FormatPickerEntries(char* out, size_t size, const PickerRoster& r)
{
    if (!size) return;
    out[0] = '\0';
    for (int32_t j = 0; j < r.count; ++j) {
        char piece[128];
        // `live` is the host's own running count, read at the moment of the call.
        FormatString(piece, sizeof piece, "%s%s:%d", j ? " " : "", r.entries[j].record.name,
                     static_cast<int>(r.entries[j].record.live));
        AppendCut(out, size, 440, piece);
    }
}
