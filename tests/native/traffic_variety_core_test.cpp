// Traffic car variety's rules: the lists, the exclusion rule, recognising the level, every car
// mode's roster, the shuffle, the spawn weights' start times, the picks as the host builds its
// pool, the rotation with its sweep window, the weighted offer and the held-back cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/traffic_variety_core.h"

namespace {

// The cast to unsigned char matters because tolower takes an int that must be EOF or fit an
// unsigned char, and a plain char may be negative. The result is a fresh copy, so the caller's
// string is untouched.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps the roster's own order, so the comparisons against an expected vector below check the
// order of the entries as well as their presence.
std::vector<std::string> Names(const RosterBuild& b)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < b.count; ++i) out.push_back(b.entries[i].name);
    return out;
}

// The subset of names whose load flag is set, in roster order. An entry missing here but present
// in Names joins the roster without asking for its file.
std::vector<std::string> Loaded(const RosterBuild& b)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < b.count; ++i)
        if (b.entries[i].load) out.push_back(b.entries[i].name);
    return out;
}

// Copies the four names by taking the pair of pointers as a range. The level must be 1 to 7: 0
// would index before the first group, which is why the tests that also run level 0 check the level
// before they call this.
std::vector<std::string> Own(int level)
{
    return {kRetailGroups[level - 1], kRetailGroups[level - 1] + 4};
}

// Compares with case aside, as the exclusion and level rules do, so a list that spells a model
// differently still counts as holding it.
bool Contains(const std::vector<std::string>& v, const std::string& s)
{
    for (const std::string& x : v)
        if (Lower(x) == Lower(s)) return true;
    return false;
}

// No exclude list and no heavy bar. A roster built with it can still report excluded names,
// because the Experimental walk keeps out its three dearest models on its own account.
const ExclusionRules kNoRules{};

TEST(TrafficVarietyLists, SizesAndOrdersAreThoseOfTheBuiltInLists)
{
    const struct {
        const char* const* list;
        int count;
        const char* first;
        const char* last;
    } lists[] = {
        {kEnhancedPlus, kEnhancedPlusCount, "minivanA", "hallo"},
        {kEnhancedAdditions, kEnhancedAdditionsCount, "cLimo", "cArmor"},
        {kExtremeAdditions, kExtremeAdditionsCount, "zapek_v", "greli_v"},
        {kExperimental, kExperimentalCount, "ambul", "zombi_v"},
        {kHeavy, kHeavyCount, "nuctruck", "vaxel_v"},
        {kDearest, kDearestCount, "zapek_v", "zombi_v"},
    };
    for (const auto& l : lists) {
        EXPECT_STREQ(l.list[0], l.first);
        EXPECT_STREQ(l.list[l.count - 1], l.last);
        // A set of lower-cased names is smaller than the list as soon as two entries differ only
        // by case or not at all, so equal sizes prove the list free of duplicates.
        std::set<std::string> distinct;
        for (int i = 0; i < l.count; ++i) distinct.insert(Lower(l.list[i]));
        EXPECT_EQ(static_cast<int>(distinct.size()), l.count) << l.first;
    }
    EXPECT_EQ(kEnhancedPlusCount, 36);
    EXPECT_EQ(kExperimentalCount, 87);
    EXPECT_STREQ(kExperimental[22], "cHears");
    EXPECT_STREQ(kExperimental[32], "cPolice");
    // the Vanilla+ lists: counts per level, weights of the rows the traffic tables name
    const int rows[kLevels] = {11, 12, 9, 8, 9, 10, 4};
    for (int level = 1; level <= kLevels; ++level) {
        int n = 0;
        while (kVanillaPlusLists[level - 1][n].id) EXPECT_EQ(kVanillaPlusLists[level - 1][n++].fixed, 0);
        // Each list ends at a row with a null id, so n is the number of rows before it. Level 7
        // has just four rows, and its names are not compared one by one with the retail group
        // below; only its count and the weight of its first row are fixed.
        EXPECT_EQ(n, rows[level - 1]) << level;
        // each list begins with the level's own four
        if (level != 7) {
            for (int j = 0; j < 4; ++j) EXPECT_STREQ(kVanillaPlusLists[level - 1][j].id, kRetailGroups[level - 1][j]);
        }
    }
    EXPECT_EQ(kVanillaPlusLists[1][0].weight, 200.0f);  // taxiA
    EXPECT_EQ(kVanillaPlusLists[1][9].weight, 5.0f);    // cLimo
    EXPECT_EQ(kVanillaPlusLists[6][0].weight, 200.0f);  // coffin
    EXPECT_STREQ(kLegacyExtras[0][0], "compactA");
    // Level 1 alone has legacy extras. This is why the legacy path further down adds a fifth model
    // on level 1 and answers Nothing on level 2.
    for (int level = 2; level <= kLevels; ++level) EXPECT_EQ(kLegacyExtras[level - 1][0], nullptr);
}

TEST(TrafficCarModes, NamesAndTheModeTheSettingsGive)
{
    const char* names[] = {"Vanilla", "Vanilla+", "Experimental", "Enhanced+", "Extreme", "Level 1",
                           "Level 2", "Level 3",  "Level 4",      "Level 5",   "Level 6", "Level 7"};
    // Modes 0 to 4 are the varieties and 5 to 11 are the forced levels 1 to 7. A number outside
    // that range gives an empty string and not null, so the name can be printed without a check.
    for (int m = 0; m < 12; ++m) EXPECT_STREQ(CarModeName(m), names[m]);
    EXPECT_STREQ(CarModeName(12), "");
    EXPECT_STREQ(CarModeName(-1), "");
    const struct {
        int32_t variety, set, mode;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {4, 0, 4}, {9, 0, 4}, {-3, 0, 0}, {2, 1, 5}, {2, 7, 11}, {2, 12, 11}, {3, -2, 3}};
    // A set of 1 or more wins over the variety and gives mode 4 + set, with the set held to 7: set
    // 7 and set 12 both give 11. With a set of 0 or less the variety decides, held to 0 to 4, so 9
    // becomes 4 and -3 becomes 0.
    for (const auto& c : cases) EXPECT_EQ(CarModeFromSettings(c.variety, c.set), c.mode) << c.variety << "/" << c.set;
}

TEST(TrafficExclude, ParsedBySeparatorsCutToFifteenAndThirtyTwoNames)
{
    ExcludeList l;
    // Comma, semicolon, space and tab all separate, and a run of them makes no empty name. The
    // last name has 27 characters and keeps its first 15, the room a model name gets here.
    ParseTrafficExclude(" pizza,taxiA;;cLimo\tzeb_v  a_very_long_model_name_here,", l);
    ASSERT_EQ(l.count, 5);
    EXPECT_STREQ(l.names[0], "pizza");
    EXPECT_STREQ(l.names[1], "taxiA");
    EXPECT_STREQ(l.names[2], "cLimo");
    EXPECT_STREQ(l.names[3], "zeb_v");
    EXPECT_STREQ(l.names[4], "a_very_long_mod");
    // The same list object is parsed again and again, so this also shows that each parse starts
    // from zero names and does not add to the previous ones.
    ParseTrafficExclude("", l);
    EXPECT_EQ(l.count, 0);
    ParseTrafficExclude(" ,; \t", l);
    EXPECT_EQ(l.count, 0);
    std::string many;
    for (int i = 0; i < 40; ++i) many += "m" + std::to_string(i) + ",";
    ParseTrafficExclude(many.c_str(), l);
    // Of the 40 names the first 32 are kept and the rest are dropped without disturbing them, so
    // the last one held is m31.
    EXPECT_EQ(l.count, 32);
    EXPECT_STREQ(l.names[31], "m31");
}

TEST(TrafficExclude, TheListWinsTheHeavyBarSparesOwnModelsAndCarCostLiftsIt)
{
    ExcludeList list;
    ParseTrafficExclude("PIZZA cLimo", list);
    const struct {
        bool withList, heavyBar, carCost, includeHeavy;
        int32_t level;
        const char* id;
        bool excluded;
    } cases[] = {
        {true, false, false, false, 2, "pizza", true},      // the list wins over the level's own
        {true, false, false, false, 2, "clImo", true},      // case aside
        {true, false, false, false, 2, "sedanB", false},
        {false, true, false, false, 1, "nuctruck", true},   // heavy, not level 1's own
        {false, true, false, false, 4, "nuctruck", false},  // level 4's own: spared
        {false, false, false, false, 1, "nuctruck", false}, // no bar
        {false, true, true, false, 1, "kesh_v", true},      // car_cost alone keeps the bar
        {false, true, false, true, 1, "kesh_v", true},      // so does include_heavy alone
        {false, true, true, true, 1, "kesh_v", false},      // both: the cost map judges them
        {false, true, false, false, 1, "sedanA", false},
    };
    for (const auto& c : cases) {
        // A null list pointer means no list at all. The three flags only touch heavy models, so
        // the list's verdict stands whatever they say.
        ExclusionRules rules{c.withList ? &list : nullptr, c.heavyBar, c.carCost, c.includeHeavy};
        EXPECT_EQ(IsCarExcluded(rules, c.level, c.id), c.excluded) << c.id << " level " << c.level;
    }
    // The level is checked before it is used as an index: 0 stands for an unrecognised level and 8
    // is one past the last, and neither has any own cars.
    EXPECT_TRUE(IsLevelOwnCar(5, "AMBUL"));
    EXPECT_FALSE(IsLevelOwnCar(0, "ambul"));
    EXPECT_FALSE(IsLevelOwnCar(8, "ambul"));
}

TEST(TrafficLevel, EachRetailGroupIsItsLevelAndAGroupOneNameOffIsNone)
{
    for (int level = 1; level <= kLevels; ++level) {
        const char* names[4];
        for (int j = 0; j < 4; ++j) names[j] = kRetailGroups[level - 1][j];
        EXPECT_EQ(RecogniseTrafficLevel(names, 4), level);
        std::string upper[4];
        // These pointers look into the strings in upper, which therefore have to live, unchanged,
        // until the recognition call below has returned.
        const char* shuffled[4];
        for (int j = 0; j < 4; ++j) {
            upper[j] = kRetailGroups[level - 1][3 - j];
            for (char& c : upper[j]) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            shuffled[j] = upper[j].c_str();
        }
        EXPECT_EQ(RecogniseTrafficLevel(shuffled, 4), level) << "order and case aside";
        names[2] = "cCube";
        EXPECT_EQ(RecogniseTrafficLevel(names, 4), 0) << level;
        // Each of the four names now belongs to the group, yet one group name is absent. Checking
        // only that every given name is a member would wrongly accept this, so the match must also
        // cover the whole group.
        names[2] = names[1];  // one name twice
        EXPECT_EQ(RecogniseTrafficLevel(names, 4), 0) << level;
    }
    const char* five[5] = {"minivanA", "glastruc", "schoolbu", "pickupA", "compactA"};
    // The count has to be exactly four. A fifth name or a missing one gives 0, the answer for an
    // unrecognised level.
    EXPECT_EQ(RecogniseTrafficLevel(five, 5), 0);
    EXPECT_EQ(RecogniseTrafficLevel(five, 3), 0);
}

TEST(TrafficRoster, VanillaPlusIsTheLevelsRowsWithWeightsAndLoadsForTheOthers)
{
    for (int level = 1; level <= kLevels; ++level) {
        // The fourth argument chooses between the picker's roster and the legacy path, and the
        // last one is where the Experimental walk starts, which has no bearing on this mode.
        const RosterBuild b = BuildRoster(kCarVanillaPlus, level, kNoRules, true, 0);
        ASSERT_TRUE(b.picker);
        std::vector<std::string> expected, loads;
        for (int i = 0; kVanillaPlusLists[level - 1][i].id; ++i) {
            const char* id = kVanillaPlusLists[level - 1][i].id;
            expected.push_back(id);
            if (!Contains(Own(level), id)) loads.push_back(id);
            // Index i can be used on both sides because nothing is excluded here, so roster entry
            // i is row i of the list. An excluded row would shift all the entries after it.
            EXPECT_EQ(b.entries[i].weight, kVanillaPlusLists[level - 1][i].weight);
        }
        EXPECT_EQ(Names(b), expected) << level;
        EXPECT_EQ(Loaded(b), loads) << level;
        EXPECT_EQ(b.excluded, 0);
    }
    // unrecognised: no roster, the host's own group stays
    EXPECT_EQ(BuildRoster(kCarVanillaPlus, 0, kNoRules, true, 0).count, 0);
}

TEST(TrafficRoster, TheExcludeListKeepsOutEvenALevelsOwnModels)
{
    // level 2 Vanilla+ with pizza, taxiA and cLimo barred: 9 of its 12 rows join, 3 counted
    ExcludeList list;
    ParseTrafficExclude("pizza, taxiA, cLimo", list);
    const RosterBuild b = BuildRoster(kCarVanillaPlus, 2, ExclusionRules{&list}, true, 0);
    EXPECT_EQ(b.count, 9);
    EXPECT_EQ(b.excluded, 3);
    for (const char* id : {"pizza", "taxiA", "cLimo"}) EXPECT_FALSE(Contains(Names(b), id)) << id;
    // the heavy bar on level 4 keeps nuctruck (its own) and bars nothing else of its list
    const RosterBuild heavy = BuildRoster(kCarVanillaPlus, 4, ExclusionRules{nullptr, true}, true, 0);
    EXPECT_EQ(heavy.count, 8);
    EXPECT_TRUE(Contains(Names(heavy), "nuctruck"));
    // on level 3 it bars cFuzzbrau
    const RosterBuild three = BuildRoster(kCarVanillaPlus, 3, ExclusionRules{nullptr, true}, true, 0);
    EXPECT_EQ(three.count, 8);
    EXPECT_EQ(three.excluded, 1);
    EXPECT_FALSE(Contains(Names(three), "cFuzzbrau"));
}

// The Experimental walk as the rule gives it, from the list alone.
struct Walk {
    std::vector<std::string> roster, joined, left;
    int kept = 0, next = 0;
};
// An independent model of the walk to compare BuildRoster with. It goes once round the 87 names
// from start, wrapping at the end, and sorts each into one of four fates: already in the roster,
// kept out, joined, or left for the next load. The barred names must be spelt as in the lists,
// since the set compares them exactly.
Walk ExpectedWalk(int level, int start, const std::set<std::string>& barred)
{
    Walk w;
    // A barred own model is dropped here without being counted. It is counted once, when the walk
    // below meets it in the Experimental list, so it does not appear twice in the number kept out.
    if (level)
        for (const std::string& id : Own(level))
            if (!barred.count(id)) w.roster.push_back(id);
    int last = -1;
    for (int i = 0; i < 87; ++i) {
        const int at = (start + i) % 87;
        const std::string id = kExperimental[at];
        if (Contains(w.roster, id)) continue;
        if (id == "zapek_v" || id == "snowb_v" || id == "zombi_v" || barred.count(id)) {
            ++w.kept;
            continue;
        }
        // The size is tested before the push, so a roster of 64 still takes one more and the walk
        // stops at 65. With the level's own four already in, that leaves room for 61 names.
        if (w.roster.size() <= 64) {
            w.roster.push_back(id);
            w.joined.push_back(id);
            last = at;
        } else {
            w.left.push_back(id);
        }
    }
    // Once the roster is full every further eligible name is left out, so those names all lie
    // behind the last one that joined. Starting the next walk just after it meets them first. When
    // nothing was left out the start stays where it was.
    w.next = w.left.empty() ? start : (last + 1) % 87;
    return w;
}

TEST(TrafficRoster, ExperimentalTakesTheOwnFourPlusSixtyOneAndTheNextLoadBeginsWithTheRest)
{
    for (int level = 0; level <= kLevels; ++level) {
        const Walk w = ExpectedWalk(level, 0, {});
        const RosterBuild b = BuildRoster(kCarExperimental, level, kNoRules, true, 0);
        EXPECT_EQ(Names(b), w.roster) << level;
        EXPECT_EQ(b.count, 65);
        // The sums for a full list: at level 0, 65 joined + 3 kept out + 19 left over = 87. On a
        // level, 61 + 3 + 19 = 83, and the other 4 are the level's own, passed over because they
        // are in the roster already.
        EXPECT_EQ(b.added, level ? 61 : 65);
        EXPECT_EQ(b.excluded, 3);  // the 3 dearest
        EXPECT_TRUE(b.leftOut);
        EXPECT_EQ(static_cast<int>(w.left.size()), level ? 19 : 19);
        EXPECT_EQ(b.nextExperimentalStart, w.next) << level;
        std::string left;
        for (const std::string& id : w.left) left += (left.empty() ? "" : ", ") + id;
        // The text names the left-out models in walk order with a comma and a space between them,
        // so it depends on the start index as well as on the level.
        EXPECT_EQ(std::string(b.notOnRoad), left);
        // the next load's walk begins with the names left out
        const RosterBuild again = BuildRoster(kCarExperimental, level, kNoRules, true, b.nextExperimentalStart);
        // The level's own models stand at the head of every roster, so the names that joined in
        // the second walk begin at entry 4, or at entry 0 when the level is not recognised.
        const int own = level ? 4 : 0;
        for (int i = 0; i < 19 && own + i < again.count; ++i)
            EXPECT_TRUE(Contains(w.left, again.entries[own + i].name)) << level << " " << again.entries[own + i].name;
        EXPECT_EQ(again.count, 65);
    }
}

TEST(TrafficRoster, LevelSevenExperimentalJoinsTheHearseWithoutItsFileAndLoadsThePolice)
{
    const RosterBuild seven = BuildRoster(kCarExperimental, 7, kNoRules, true, 0);
    const RosterBuild one = BuildRoster(kCarExperimental, 1, kNoRules, true, 0);
    // The answer points into the roster it was given, so that roster must outlive it. It is null
    // when the name is absent, hence the two assertions before the flags are read.
    const auto find = [](const RosterBuild& b, const char* id) -> const RosterEntry* {
        for (int32_t i = 0; i < b.count; ++i)
            if (!strcmp(b.entries[i].name, id)) return &b.entries[i];
        return nullptr;
    };
    ASSERT_NE(find(seven, "cHears"), nullptr);
    ASSERT_NE(find(seven, "cPolice"), nullptr);
    // The load flags of these two models are exact opposites on the two levels: level 7 loads
    // cPolice and not cHears, level 1 loads cHears and not cPolice.
    EXPECT_FALSE(find(seven, "cHears")->load);
    EXPECT_TRUE(find(seven, "cPolice")->load);
    EXPECT_TRUE(find(one, "cHears")->load);
    EXPECT_FALSE(find(one, "cPolice")->load);
    // the level's own never load; every other name does
    for (const RosterBuild* b : {&seven, &one}) {
        const int level = b == &seven ? 7 : 1;
        for (int32_t i = 0; i < b->count; ++i) {
            const std::string id = b->entries[i].name;
            const bool special = id == "cHears" || id == "cPolice";
            // The two models checked above have flags that change with the level, so the general
            // rule is only asked of the others.
            if (!special) {
                EXPECT_EQ(b->entries[i].load, !Contains(Own(level), id)) << id;
            }
        }
    }
}

TEST(TrafficRoster, ExperimentalCountsTheBarredAmongTheKeptOut)
{
    ExcludeList list;
    ParseTrafficExclude("zeb_v atv_v minivanA", list);
    const Walk w = ExpectedWalk(1, 10, {"zeb_v", "atv_v", "minivanA"});
    const RosterBuild b = BuildRoster(kCarExperimental, 1, ExclusionRules{&list}, true, 10);
    EXPECT_EQ(Names(b), std::vector<std::string>(w.roster.begin(), w.roster.end()));
    EXPECT_FALSE(Contains(Names(b), "minivanA"));
    EXPECT_EQ(b.excluded, w.kept);
    // The three dearest and the three names of the exclude list, each counted once. Starting at 10
    // instead of 0 changes which names find room but not this number, because the walk always goes
    // round the whole list.
    EXPECT_EQ(b.excluded, 6);
    EXPECT_EQ(b.nextExperimentalStart, w.next);
}

TEST(TrafficRoster, EnhancedPlusAndExtremeAreTheirListsAfterTheLevelsOwn)
{
    for (int level = 0; level <= kLevels; ++level)
        for (int mode : {kCarEnhancedPlus, kCarExtreme}) {
            std::vector<std::string> expected;
            if (level) expected = Own(level);
            // The Extreme roster holds the Enhanced+ lists first and its own 23 after them. At
            // most 4 + 36 + 4 + 23 = 67 names come together, fewer where a level's own model is
            // also in a list, since a name joins only once and keeps its first place.
            std::vector<std::pair<const char* const*, int>> lists = {{kEnhancedPlus, 36}, {kEnhancedAdditions, 4}};
            if (mode == kCarExtreme) lists.push_back({kExtremeAdditions, 23});
            for (const auto& l : lists)
                for (int i = 0; i < l.second; ++i)
                    if (!Contains(expected, l.first[i])) expected.push_back(l.first[i]);
            const RosterBuild b = BuildRoster(mode, level, kNoRules, true, 0);
            EXPECT_EQ(Names(b), expected) << level << " " << mode;
            // The test for level 0 comes first so that Own is never called with it. Without a
            // recognised level no model counts as already present, and every entry has to load.
            for (int32_t i = 0; i < b.count; ++i)
                EXPECT_EQ(b.entries[i].load, !level || !Contains(Own(level), b.entries[i].name)) << b.entries[i].name;
            EXPECT_LE(b.count, kRosterMax);
        }
    // the heavy bar on level 1 Extreme keeps out the 7 heavy names
    const RosterBuild barred = BuildRoster(kCarExtreme, 1, ExclusionRules{nullptr, true}, true, 0);
    EXPECT_EQ(barred.excluded, 7);
    for (const char* id : kHeavy) EXPECT_FALSE(Contains(Names(barred), id)) << id;
    // The fields are the list, the heavy bar, car_cost and include_heavy. With both of the last
    // two set the bar no longer applies, so exactly the seven names missing from the barred roster
    // come back.
    const RosterBuild costed = BuildRoster(kCarExtreme, 1, ExclusionRules{nullptr, true, true, true}, true, 0);
    EXPECT_EQ(costed.excluded, 0);
    EXPECT_EQ(costed.count, barred.count + 7);
}

TEST(TrafficRoster, ForcedLevelIsThatLevelsGroupLoadedUnlessTheCurrentLevelsOwn)
{
    // Mode kCarLevel1 + n forces level n + 1. Of level 3's four models, compactA and pickupA are
    // not loaded here because level 6 has them as its own.
    const RosterBuild b = BuildRoster(kCarLevel1 + 2, 6, kNoRules, true, 0);  // Level 3 on level 6
    EXPECT_EQ(b.forcedLevel, 3);
    EXPECT_EQ(Names(b), (std::vector<std::string>{"compactA", "pickupA", "sportsA", "fishtruc"}));
    EXPECT_EQ(Loaded(b), (std::vector<std::string>{"sportsA", "fishtruc"}));
    // the bar is judged for the forced level: nuctruck is level 4's own
    const RosterBuild four = BuildRoster(kCarLevel1 + 3, 1, ExclusionRules{nullptr, true}, true, 0);
    EXPECT_EQ(four.count, 4);
}

TEST(TrafficRoster, WithoutTheOverrideTheLegacyPathAddsAFifthModelOrAnotherGroup)
{
    const struct {
        int32_t mode, level;
        RosterBuild::Legacy legacy;
        const char* extra;
        int32_t forced;
    } cases[] = {
        {kCarVanillaPlus, 1, RosterBuild::Legacy::Extra, "compactA", 0},
        {kCarExtreme, 1, RosterBuild::Legacy::Extra, "compactA", 0},
        {kCarVanillaPlus, 2, RosterBuild::Legacy::Nothing, nullptr, 0},
        {kCarVanillaPlus, 0, RosterBuild::Legacy::Nothing, nullptr, 0},
        {kCarVanilla, 1, RosterBuild::Legacy::None, nullptr, 0},
        {kCarLevel1 + 1, 2, RosterBuild::Legacy::Nothing, nullptr, 0},  // Level 2 on level 2
        {kCarLevel1 + 4, 2, RosterBuild::Legacy::Group, nullptr, 5},
        {kCarLevel1, 0, RosterBuild::Legacy::Group, nullptr, 1},
    };
    // With the override off the picker is never used. The roster modes come down to one extra
    // model where the level has any, a forced level becomes a whole group unless it is the current
    // one, and Nothing says that the mode asked for something but there is nothing to add. None is
    // plain Vanilla.
    for (const auto& c : cases) {
        const RosterBuild b = BuildRoster(c.mode, c.level, kNoRules, false, 0);
        EXPECT_FALSE(b.picker);
        EXPECT_EQ(b.legacy, c.legacy) << c.mode << "/" << c.level;
        if (c.extra) {
            EXPECT_STREQ(b.legacyExtra, c.extra);
        }
        EXPECT_EQ(b.forcedLevel, c.forced);
    }
    // the first extra not excluded
    ExcludeList list;
    ParseTrafficExclude("compactA", list);
    // With the first extra barred the next one in the table is taken, so the exclusion rules hold
    // on the legacy path too.
    EXPECT_STREQ(BuildRoster(kCarVanillaPlus, 1, ExclusionRules{&list}, false, 0).legacyExtra, "sportsA");
    const RosterBuild group = BuildRoster(kCarLevel1 + 4, 2, kNoRules, false, 0);
    EXPECT_EQ(Names(group), Own(5));
    // mode 0 with the override is the legacy path too, and adds nothing
    EXPECT_FALSE(BuildRoster(kCarVanilla, 1, kNoRules, true, 0).picker);
}

TEST(TrafficRoster, TheShuffleIsTheGeneratorsFisherYates)
{
    for (uint32_t seed : {1u, 0x12345679u, 0xFFFFFFFFu}) {
        RosterBuild b = BuildRoster(kCarExtreme, 3, kNoRules, true, 0);
        std::vector<std::string> expect = Names(b);
        uint32_t s = seed;
        // The generator steps before each use, so the seed itself is never used as a random
        // number. The position j runs down to 2, since a last swap of the first entry with itself
        // would change nothing.
        for (size_t j = expect.size(); j >= 2; --j) {
            s = s * 1664525u + 1013904223u;
            std::swap(expect[j - 1], expect[s % j]);
        }
        ShuffleRoster(b.entries, b.count, seed);
        EXPECT_EQ(Names(b), expect) << seed;
    }
    // worked: three entries from seed 1: 1664525 + 1013904223 = 1015568748, mod 3 = 0 (swap 2
    // and 0); then 1015568748 x 1664525 + 1013904223 = 1586005467 (mod 2^32), mod 2 = 1 (stays)
    RosterEntry e[3] = {{"a", 100, 0, false}, {"b", 100, 0, false}, {"c", 100, 0, false}};
    ShuffleRoster(e, 3, 1);
    EXPECT_STREQ(e[0].name, "c");
    EXPECT_STREQ(e[1].name, "b");
    EXPECT_STREQ(e[2].name, "a");
}

TEST(TrafficPicker, InstallResetsEveryEntryAndBumpsTheGeneration)
{
    PickerRoster r;
    // The weights and the fixed count are set away from their defaults, as are the weights flag
    // and the clock, so that the checks below can tell a real reset from values that were right
    // already.
    RosterEntry e[2] = {{"taxiA", 200, 3, true}, {"pizza", 5, 0, false}};
    r.weights = true;
    r.clock = 7;
    const uint32_t before = r.generation;
    InstallPickerRoster(r, e, 2);
    EXPECT_EQ(r.generation, before + 1);
    EXPECT_EQ(r.count, 2);
    EXPECT_FALSE(r.weights);
    EXPECT_EQ(r.clock, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.entries[i].record.live, 0);
        EXPECT_EQ(r.entries[i].record.max, 2147483647);
        // Installing ignores the weights in the rows it is given: both entries come out at 100
        // with no fixed count. ApplyRosterWeights has to follow for weights to have any effect,
        // and it must come after, or the install would undo it.
        EXPECT_EQ(r.entries[i].weight, 100.0f);
        EXPECT_EQ(r.entries[i].fixed, 0);
    }
    EXPECT_STREQ(r.entries[1].record.name, "pizza");
    std::vector<RosterEntry> many(80, RosterEntry{"x", 100, 0, false});
    InstallPickerRoster(r, many.data(), 80);
    // A roster holds at most 72 entries. A longer one is cut to the first 72 and not refused.
    EXPECT_EQ(r.count, 72);
}

TEST(TrafficPicker, VanillaPlusStartTimesFollowTheRandomOrder)
{
    // rows A 100, B 200, C 50, D 25, E 0: F = 75 over f = 2
    RosterEntry rows[5] = {{"A", 100, 0, false}, {"B", 200, 0, false}, {"C", 50, 0, false}, {"D", 25, 0, false},
                           {"E", 0, 0, false}};
    for (uint32_t seed : {1u, 77u, 0x9E3779B9u}) {
        PickerRoster r;
        InstallPickerRoster(r, rows, 5);
        ApplyRosterWeights(r, rows, 5, seed);
        EXPECT_TRUE(r.weights);
        // Only weights above 0 and below 100 are fractions: C's 50 and D's 25. A and B are full
        // weights, and E's 0 belongs to neither kind.
        EXPECT_DOUBLE_EQ(r.fractionSum, 75.0);
        int order[5] = {0, 1, 2, 3, 4};
        uint32_t s = seed;
        for (int j = 5; j >= 2; --j) {
            s = s * 1664525u + 1013904223u;
            // The low eight bits of the generator are dropped before the remainder is taken,
            // unlike in ShuffleRoster. The same seed therefore gives a different order here, and
            // the two cannot share a routine without changing results.
            std::swap(order[j - 1], order[(s / 256u) % static_cast<uint32_t>(j)]);
        }
        int l = 0;
        double fractionClock = -1;
        for (int k = 0; k < 5; ++k) {
            // k is the place in the random order and j the row that got it. Start times follow the
            // place, so equal weights do not all come up in list order.
            const int j = order[k];
            const double w = rows[j].weight;
            double t = 0;
            if (w > 0 && w < 100) {
                // The fractions together start as one model of weight F would, at the place of the
                // first of them. At place 0 that is 0.5 x (100 / 75) / 5 = 0.133. With no fraction
                // in the roster the expected clock would stay -1.
                if (l == 0) fractionClock = (k + 0.5) * (100.0 / 75) / 5;
                // Among themselves the fractions are spaced by their share of F. If C comes first
                // it starts at 75 / 50 x 0.5 / 2 = 0.375, and D second at 75 / 25 x 1.5 / 2 =
                // 2.25.
                t = 75 / w * (l + 0.5) / 2;
                ++l;
            } else if (w > 0) {
                t = 100 / w * (k + 0.5) / 5;
            }
            EXPECT_DOUBLE_EQ(r.entries[j].virtualTime, t) << seed << " " << rows[j].name;
        }
        EXPECT_DOUBLE_EQ(r.fractionClock, fractionClock);
    }
    // worked: weight 200 at place 0 of 5 starts at 100 / 200 x 0.5 / 5 = 0.05
}

TEST(TrafficPicker, PicksFillTheSlotMapInDealOrderAndAnOfferRestartsIt)
{
    PickerRoster r;
    RosterEntry e[3] = {{"a", 100, 0, false}, {"b", 100, 0, false}, {"cLongModelNameOfMoreThanThirtyOneChars", 100, 0, false}};
    InstallPickerRoster(r, e, 3);
    const uint32_t g = r.generation;
    // With the sequential flag set the random number, here 99, is ignored and the entries are
    // dealt in turn. Each pick also bumps the generation, so anything that compares generations
    // sees the change.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PickRosterEntry(r, true, 99), i % 3);
    EXPECT_EQ(r.generation, g + 5);
    ASSERT_EQ(r.slotMapCount, 5);
    EXPECT_STREQ(r.slotMap[0], "a");
    EXPECT_STREQ(r.slotMap[3], "a");
    EXPECT_EQ(strlen(r.slotMap[2]), 31u);
    // An offer marks the end of one pool's building. The next pick then belongs to a new pool, so
    // the slot map starts again at slot 0 instead of growing to a sixth name.
    r.offeredSincePick = true;
    EXPECT_EQ(PickRosterEntry(r, false, 7), 1);  // the host's random number 7 mod 3
    EXPECT_EQ(r.slotMapCount, 1);
    EXPECT_STREQ(r.slotMap[0], "b");
    for (int i = 0; i < 100; ++i) PickRosterEntry(r, true, 0);
    // One name was there and 100 more are picked, but the map stops at its 72 places. Later picks
    // still answer an entry; they are just not recorded.
    EXPECT_EQ(r.slotMapCount, 72);
    // the deal counter wraps at 0x8000
    r.dealCounter = 0x7FFF;
    EXPECT_EQ(SequentialDeal(r), 0x7FFF);
    EXPECT_EQ(SequentialDeal(r), 0);
    // without a roster: group 0 of 1..5 models, else the fallback record
    PickerRoster none;
    EXPECT_EQ(PickRosterEntry(none, true, 0), -1);
    EXPECT_EQ(PickGroupRecord(none, 0, true, 0), -1);
    EXPECT_EQ(PickGroupRecord(none, 6, true, 0), -1);
    EXPECT_EQ(PickGroupRecord(none, 4, false, 10), 2);
    // The random number is taken as unsigned before the remainder. A signed -1 would give a
    // negative index; as 4294967295 it gives 0 for a group of 5.
    EXPECT_EQ(PickGroupRecord(none, 5, false, -1), static_cast<int32_t>(0xFFFFFFFFu % 5));
}

// A pool the tests drive: each slot's model, its active byte, and held-back slots.
struct FakePool {
    std::vector<bool> active;
    std::set<int32_t> held;
    // The at call throws for a slot outside the pool, so a rule that asks about such a slot makes
    // the test fail instead of reading a stray value.
    static bool Active(void* c, int32_t s) { return static_cast<FakePool*>(c)->active.at(s); }
    static bool Held(void* c, int32_t s) { return static_cast<FakePool*>(c)->held.count(s) != 0; }
    // The host keeps a bare pointer to this pool, which has to outlive it. Changes to active and
    // held made later are seen through a host taken earlier.
    SlotOfferHost Host() { return {Active, Held, this}; }
};

TEST(TrafficOffer, TheSpanIsThePoolUnlessTheRosterCoversTheCap)
{
    EXPECT_EQ(OfferSpan(29, 12, 15), 29);  // roster 12, cap 15: the whole pool
    EXPECT_EQ(OfferSpan(29, 20, 12), 20);  // roster 20, cap 12: the first 20
    EXPECT_EQ(OfferSpan(29, 40, 12), 29);
    EXPECT_EQ(OfferSpan(29, 12, 12), 12) << "a roster as large as the cap covers it";
    // An empty roster would count as covering a cap of 0, and the span would then be empty. It is
    // treated as no roster, and the whole pool is offered.
    EXPECT_EQ(OfferSpan(29, 0, 0), 29);
    // the rotation over a span of 20 never offers slot 20 or above
    PickerRoster r;
    FakePool p;
    p.active.assign(29, false);
    std::set<int32_t> offered;
    // Three cars are put on the road and then all are cleared, so the rotation always finds free
    // slots. Sixty offers are three rounds of a span of 20, enough to reach each of its slots.
    for (int i = 0; i < 60; ++i) {
        const int32_t s = RotateOffer(r, 0x1000, OfferSpan(29, 20, 12), false, p.Host());
        ASSERT_GE(s, 0);
        offered.insert(s);
        p.active[s] = true;  // on the road
        if (i % 3 == 2)
            for (int32_t k = 0; k < 29; ++k) p.active[k] = false;
    }
    EXPECT_EQ(*offered.rbegin(), 19);
    EXPECT_EQ(offered.size(), 20u);
}

TEST(TrafficOffer, TheRotationSkipsActiveAndHeldBackSlotsAndMovesPastTheLastTaken)
{
    PickerRoster r;
    FakePool p;
    p.active.assign(6, false);
    p.held = {1};
    const SlotOfferHost h = p.Host();
    EXPECT_EQ(RotateOffer(r, 0x2000, 6, false, h), 0);
    EXPECT_TRUE(r.offeredSincePick);
    // The rotation moves on only when the slot it offered has become active. Repeating an offer
    // the host did not use does not skip a model.
    EXPECT_EQ(RotateOffer(r, 0x2000, 6, false, h), 0);  // not taken yet: offered again
    p.active[0] = true;
    EXPECT_EQ(RotateOffer(r, 0x2000, 6, false, h), 2);  // 1 is held back
    p.active[2] = true;
    p.active[0] = false;
    // Slot 0 is free again but lies behind the last one taken, so it waits until the rotation
    // comes round. Searching from 0 each time would favour the low slots.
    EXPECT_EQ(RotateOffer(r, 0x2000, 6, false, h), 3);
    for (int i = 0; i < 6; ++i) p.active[i] = true;
    EXPECT_EQ(RotateOffer(r, 0x2000, 6, false, h), -1);
    // a new pool starts at 0
    for (int i = 0; i < 6; ++i) p.active[i] = false;
    // The second argument identifies the pool. A different value drops the remembered position,
    // which would mean nothing for the new slots.
    EXPECT_EQ(RotateOffer(r, 0x3000, 6, false, h), 0);
}

TEST(TrafficOffer, TheSweepWindowMovesBySixEveryFortySeconds)
{
    PickerRoster r;
    // The first call only starts the timer and leaves the window at 0, but still answers true. The
    // next move is due a full 40000 ms later, not at 39999.
    EXPECT_TRUE(MoveSweepWindow(r, 20, 1000));
    EXPECT_EQ(r.sweepStart, 0u);
    EXPECT_FALSE(MoveSweepWindow(r, 20, 1000 + 39999));
    // Each start is the previous one plus 6, modulo the 20 slots: after 18 comes 24 mod 20 = 4.
    const uint32_t starts[] = {6, 12, 18, 4, 10};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(MoveSweepWindow(r, 20, 1000 + 40000u * (i + 1)));
        EXPECT_EQ(r.sweepStart, starts[i]);
    }
    // window from 18 of 20: 18, 19, 0, 1, 2, 3
    for (int s = 0; s < 20; ++s) EXPECT_EQ(InSweepWindow(18, 20, s), s >= 18 || s <= 3) << s;
    FakePool p;
    p.active.assign(20, false);
    r.sweepStart = 12;
    for (int i = 0; i < 10; ++i) {
        const int32_t s = RotateOffer(r, 0x1000, 20, true, p.Host());
        EXPECT_TRUE(s >= 12 && s < 18) << s;
        p.active[s] = true;
        // The window from 12 holds just six slots, 12 to 17, and all are taken after the sixth
        // offer. Clearing the road here lets the remaining four offers find a place inside it.
        if (i == 5)
            for (int k = 0; k < 20; ++k) p.active[k] = false;
    }
}

// The weighted offer over a pool whose slots hold `models` in turn; a car stays on the road
// for `stay` offers. Answers the roster entry of each offer.
std::vector<int> RunWeighted(PickerRoster& r, int slots, int stay, int offers, int32_t cap)
{
    FakePool p;
    p.active.assign(slots, false);
    std::deque<int32_t> road;
    std::vector<int> out;
    for (int i = 0; i < offers; ++i) {
        const WeightedChoice c = OfferWeighted(r, slots, cap, p.Host());
        if (c.slot < 0) break;
        // Every offer is taken at once, so none of them can be a repeat of one still waiting.
        EXPECT_FALSE(c.again);
        EXPECT_FALSE(p.active[c.slot]);
        out.push_back(c.entry);
        p.active[c.slot] = true;
        road.push_back(c.slot);
        // The oldest car leaves only when there are more than stay on the road, so stay cars
        // remain active while the next offer is chosen. When no slot can be offered the run ends
        // early, which is why the callers check the length first.
        if (static_cast<int>(road.size()) > stay) {
            p.active[road.front()] = false;
            road.pop_front();
        }
    }
    return out;
}

void WeightedRoster(PickerRoster& r, const std::vector<float>& weights, int slots, const std::vector<int32_t>& fixed = {})
{
    std::vector<RosterEntry> rows;
    for (size_t j = 0; j < weights.size(); ++j) {
        RosterEntry e{};
        snprintf(e.name, sizeof e.name, "m%zu", j);
        e.weight = weights[j];
        e.fixed = j < fixed.size() ? fixed[j] : 0;
        rows.push_back(e);
    }
    InstallPickerRoster(r, rows.data(), static_cast<int32_t>(rows.size()));
    // The order of these calls matters: the install resets the weights, so they are applied after
    // it, and the picks then fill the slot map from the installed entries. The fixed seed makes
    // every run start from the same times.
    ApplyRosterWeights(r, rows.data(), static_cast<int32_t>(rows.size()), 12345);
    for (int s = 0; s < slots; ++s) PickRosterEntry(r, true, 0);  // slot s holds model s mod n
}

TEST(TrafficWeighted, EqualWeightsAlternateAndTwoHundredComesTwiceAsOftenAsOneHundred)
{
    PickerRoster even;
    WeightedRoster(even, {100, 100}, 20);
    const std::vector<int> seq = RunWeighted(even, 20, 4, 200, 15);
    ASSERT_EQ(seq.size(), 200u);
    // Each model has ten slots and a cap of 12 while only four cars stay on the road, so neither
    // slots nor caps interfere and the weights alone decide the sequence.
    for (size_t i = 1; i < seq.size(); ++i) EXPECT_NE(seq[i], seq[i - 1]) << i;

    // stride scheduling keeps each model within one offer of its share: 2 of 3 and 1 of 3
    PickerRoster two;
    WeightedRoster(two, {200, 100}, 24);
    const std::vector<int> run = RunWeighted(two, 24, 4, 300, 15);
    ASSERT_EQ(run.size(), 300u);
    int heavy = 0;
    for (size_t i = 0; i < run.size(); ++i) {
        heavy += run[i] == 0;
        const double share = 2.0 * (i + 1) / 3;
        EXPECT_LE(std::fabs(heavy - share), 2.0) << i;
    }
    EXPECT_EQ(two.entries[0].offers + two.entries[1].offers, 300u);
}

TEST(TrafficWeighted, AWeightOfFiveComesUpRarelyButSpread)
{
    // four models of 100 and one of 5: the rare one takes 5 / 405 of the offers, about one in 81
    PickerRoster r;
    WeightedRoster(r, {100, 100, 5, 100, 100}, 25);
    const std::vector<int> seq = RunWeighted(r, 25, 5, 810, 15);
    ASSERT_EQ(seq.size(), 810u);
    std::vector<size_t> at;
    for (size_t i = 0; i < seq.size(); ++i)
        if (seq[i] == 2) at.push_back(i);
    // 5 / 405 x 810 = 10 offers are expected, and the start times may move that a little either
    // way. The gap check below asks for at least 40 between two of them, about half the mean of
    // 81.
    EXPECT_GE(at.size(), 8u);
    EXPECT_LE(at.size(), 12u);
    for (size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], 40u) << "bunched at " << at[k];
    // the others share the rest evenly
    std::map<int, int> count;
    for (int e : seq) ++count[e];
    for (int e : {0, 1, 3, 4}) EXPECT_NEAR(count[e], (810 - static_cast<int>(at.size())) / 4.0, 2.0) << e;
}

TEST(TrafficWeighted, TheModelCapHoldsUntilNoModelIsBelowIt)
{
    // caps: fixed count wins; else max(2, ceil(3 cap / 2 models)), raised for weights above 100
    const struct {
        float w;
        int32_t fixed, cap, models, q;
    } caps[] = {{100, 0, 15, 2, 12}, {100, 0, 4, 4, 2}, {100, 0, 15, 40, 2}, {200, 0, 4, 4, 4},
                {150, 0, 15, 10, 5}, {100, 1, 15, 2, 1}, {50, 0, 15, 10, 3}};
    // For 15 cars and 2 models, 45 / 4 rounds up to 12; for 40 models, 45 / 80 rounds up to 1 and
    // the floor of 2 applies. A weight of 150 over 10 models raises 3 to 4.5, hence 5, while a
    // weight of 50 leaves it at 3. A fixed count of 1 goes below the floor.
    for (const auto& c : caps) EXPECT_EQ(WeightedModelCap(c.w, c.fixed, c.cap, c.models), c.q) << c.w << "/" << c.cap;
    // model 0 has a fixed count of 1: once on the road it waits while model 1 has free slots
    PickerRoster r;
    WeightedRoster(r, {100, 100}, 6, {1, 0});
    const std::vector<int> seq = RunWeighted(r, 6, 100, 6, 15);
    ASSERT_EQ(seq.size(), 6u);
    // Model 0 has slots 0, 2 and 4, and no car leaves the road in this run. It is offered once,
    // then model 1 fills its three slots, and only then do model 0's last two slots come up
    // despite its fixed count.
    EXPECT_EQ(std::count(seq.begin(), seq.begin() + 4, 0), 1);
    EXPECT_EQ(std::count(seq.begin() + 4, seq.end(), 0), 2);  // the second pass drops the cap
}

TEST(TrafficWeighted, ARememberedOfferNotYetTakenIsOfferedAgainAndHeldSlotsAreSkipped)
{
    PickerRoster r;
    WeightedRoster(r, {100, 100}, 4);
    FakePool p;
    p.active.assign(4, false);
    const WeightedChoice first = OfferWeighted(r, 4, 15, p.Host());
    ASSERT_GE(first.slot, 0);
    const WeightedChoice again = OfferWeighted(r, 4, 15, p.Host());
    EXPECT_TRUE(again.again);
    EXPECT_EQ(again.slot, first.slot);
    // The repeated offer is not counted a second time. Otherwise a host that asks often before it
    // plants would use up a model's share without a car on the road.
    EXPECT_EQ(r.entries[0].offers + r.entries[1].offers, 1u);
    // every slot of model 0 (slots 0 and 2) held back: only model 1's slots are offered
    PickerRoster h;
    WeightedRoster(h, {100, 100}, 4);
    p.held = {0, 2};
    for (int i = 0; i < 2; ++i) {
        const WeightedChoice c = OfferWeighted(h, 4, 15, p.Host());
        ASSERT_GE(c.slot, 0);
        EXPECT_EQ(c.entry, 1);
        p.active[c.slot] = true;
    }
    // Both of model 1's slots are active now and model 0's are held back. The cap gives way when
    // no model is below it, but a held-back slot does not, so there is nothing to offer.
    EXPECT_EQ(OfferWeighted(h, 4, 15, p.Host()).slot, -1);
}

TEST(TrafficHeldBack, TheAnswerIsCachedFiveHundredMillisecondsByIndexModOneTwentyEight)
{
    HeldBackCache c;
    bool answer = false;
    EXPECT_FALSE(HeldBackCached(c, 3, 1000, &answer));
    HeldBackStore(c, 3, 1000, true);
    EXPECT_TRUE(HeldBackCached(c, 3, 1499, &answer));
    EXPECT_TRUE(answer);
    // Slot 131 shares the place of slot 3, as 131 mod 128 = 3, and so reads its answer. The stored
    // time is not renewed by a read: the entry of 1000 still ends at 1500.
    EXPECT_TRUE(HeldBackCached(c, 131, 1200, &answer)) << "index mod 128";
    EXPECT_FALSE(HeldBackCached(c, 3, 1500, &answer));
    EXPECT_FALSE(HeldBackCached(c, 4, 1000, &answer));
    // the line: at most every 5 s per slot
    EXPECT_TRUE(HeldBackLineDue(c, 3, 1000));
    // 4999 ms have passed, one short of the 5 s. The refused call does not restart the wait, so
    // 6000 is due.
    EXPECT_FALSE(HeldBackLineDue(c, 3, 5999));
    EXPECT_TRUE(HeldBackLineDue(c, 4, 2000));
    EXPECT_TRUE(HeldBackLineDue(c, 3, 6000));
    // who holds the model
    const VehicleSeen v[] = {{true, 2, "taxiA"}, {false, 0, "pizza"}, {true, 1, "SEDANB"}, {true, 0, "ambul"},
                             {true, 0, "taxiA"}};
    // The last argument is the index of the vehicle that asks, which is passed over; -1 passes
    // over none. The answer comes from the fifth entry: a second field of 0 gives 1, a second
    // field of 1 gives 2 for SEDANB, and 0 means that nobody holds the model.
    EXPECT_EQ(ModelHolder("taxiA", v, 5, 0), 1);
    EXPECT_EQ(ModelHolder("taxiA", v, 4, 0), 0) << "only traffic drives it";
    EXPECT_EQ(ModelHolder("sedanB", v, 5, -1), 2);
    EXPECT_EQ(ModelHolder("pizza", v, 5, -1), 0) << "an invalid vehicle";
    EXPECT_EQ(ModelHolder("ambul", v, 5, 3), 0) << "itself";
    EXPECT_EQ(ModelHolder("", v, 5, -1), 0);
}

TEST(TrafficVarietyTexts, WeightsSpawnsAndThePickerLineAreCut)
{
    PickerRoster r;
    RosterEntry rows[3] = {{"taxiA", 200, 0, false}, {"cLimo", 5, 0, false}, {"pizza", 100, 0, false}};
    InstallPickerRoster(r, rows, 3);
    ApplyRosterWeights(r, rows, 3, 1);
    char text[1100];
    FormatRosterWeights(text, sizeof text, r);
    EXPECT_STREQ(text, "taxiA 200, cLimo 5, pizza 100");
    r.entries[0].offers = 7;
    r.entries[2].offers = 4;
    // The return value is the sum of the offers, 7 + 0 + 4, so a caller can tell whether there is
    // anything to report without reading the text.
    EXPECT_EQ(FormatWeightedSpawns(text, sizeof text, r), 11u);
    EXPECT_STREQ(text, "taxiA 7 (weight 200), cLimo 0 (weight 5), pizza 4 (weight 100)");
    r.entries[1].record.live = 2;
    FormatPickerEntries(text, sizeof text, r);
    EXPECT_STREQ(text, "taxiA:0 cLimo:2 pizza:0");
    std::vector<RosterEntry> many(72, RosterEntry{"abcdefghij", 100, 0, false});
    InstallPickerRoster(r, many.data(), 72);
    FormatPickerEntries(text, sizeof text, r);
    // Uncut, the 72 entries of 12 characters with 71 spaces would take 935, and the buffer has
    // 1100. The cut at 440 is the line's own limit, as is the 1023 of the weights, which would
    // need 1150.
    EXPECT_EQ(strlen(text), 440u);
    FormatRosterWeights(text, sizeof text, r);
    EXPECT_EQ(strlen(text), 1023u);
    char window[200] = "";
    // Six names of 22 characters with their separators would need 142, which the buffer of 200
    // could hold. The limit of 126 passed in is therefore what stops the text.
    for (int i = 0; i < 6; ++i) AppendName(window, sizeof window, 126, "a_name_of_twenty_chars");
    EXPECT_LE(strlen(window), 126u);
    EXPECT_EQ(std::string(window).find("a_name_of_twenty_chars, a_name"), 0u);
}

}  // namespace
