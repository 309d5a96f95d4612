// Draw-distance rules without Windows, by tables of worked numbers: the multiplier a level gets,
// the far plane the tick writes pass after pass, the small-object limits (R, W, B) that follow
// it, the cone test's decision by radius, the exclusion list's grammar and its two caches.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "world/drawdist_core.h"

namespace {

// NaN compares false with everything, itself included, so a limit written as a plain comparison
// can let it through. The tables below feed it in to pin where it ends up.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DrawDistLevels, TheMultiplierIsKeptFromOneToFifteen)
{
    // Infinities go to the nearer end and NaN goes to 1, so a bad setting cannot carry a
    // non-finite multiplier into the far plane.
    const struct {
        float in, out;
    } cases[] = {{0.5f, 1}, {1, 1}, {7.5f, 7.5f}, {15, 15}, {15.5f, 15}, {-3, 1}, {kNan, 1}, {kInf, 15}, {-kInf, 1}};
    for (const auto& c : cases) EXPECT_EQ(ClampMultiplier(c.in), c.out) << c.in;
}

TEST(DrawDistLevels, SafeLevelsAreTheDigitsOneToSeven)
{
    // Level n sets bit n - 1, so "3,5" is 0x04 + 0x10 = 0x14. The text is read digit by digit and
    // other characters are skipped: "71" means levels 7 and 1, 0x40 + 0x01, and a repeated digit
    // changes nothing.
    const struct {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"", 0},           {"1", 0x01},         {"7", 0x40},      {"1234567", 0x7F}, {"3,5", 0x14},
        {"l2 l4", 0x0A},   {"0 8 9 x", 0},      {"11", 0x01},     {"71", 0x41},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeLevelMask(c.text), c.mask) << c.text;
    EXPECT_EQ(SafeLevelMask(nullptr), 0u);

    char text[64];
    FormatSafeLevels(text, sizeof text, 0);
    EXPECT_STREQ(text, "none");
    // The output is built from the mask, so levels come out in ascending order whatever order they
    // were typed in.
    FormatSafeLevels(text, sizeof text, SafeLevelMask("7,2,5"));
    EXPECT_STREQ(text, "L2,L5,L7");
    // Six bytes hold "L1,L2" and its terminator, so the cut falls before the next comma.
    FormatSafeLevels(text, 6, 0x7F);
    EXPECT_STREQ(text, "L1,L2") << "cut to the room there is";
}

TEST(DrawDistLevels, TheLevelIndexCountsFromSevenAgainAndSevenOrMoreIsNone)
{
    // Raw values 0 to 6 are taken as they are, and 7 to 13 have 7 subtracted, so 9 becomes 2. From
    // 14 on the remainder would still be 7 or more, which gives -1 for no level.
    const struct {
        uint32_t raw;
        int level;
    } cases[] = {{0, 0}, {6, 6}, {7, 0}, {9, 2}, {13, 6}, {14, -1}, {100, -1}, {0xFFFFFFFF, -1}};
    for (const auto& c : cases) EXPECT_EQ(LevelIndexFromRaw(c.raw), c.level) << c.raw;
}

TEST(DrawDistLevels, ASafeLevelIsCappedAtThreeOnlyAboveThree)
{
    // The text counts levels from 1 but the index counts from 0, so level "2" is index 1 in the
    // table. The cap is the smaller of the choice and 3: 7.5 drops to 3, while 2 stays 2.
    const uint32_t safe = SafeLevelMask("2");
    const struct {
        float chosen;
        int level;
        float e;
    } cases[] = {
        {7.5f, 1, 3.0f}, {15, 1, 3.0f}, {3.0f, 1, 3.0f}, {2.0f, 1, 2.0f},
        {7.5f, 0, 7.5f}, {7.5f, 2, 7.5f}, {7.5f, -1, 7.5f} /* no level: no cap */,
    };
    for (const auto& c : cases) EXPECT_EQ(EffectiveMultiplier(c.chosen, c.level, safe), c.e) << c.chosen << " L" << c.level;
}

// ---- the far plane, pass after pass

struct Pass {
    const char* what;
    // cur is the far plane found at the start of the pass, and e is the multiplier to apply to it.
    float cur, e;
    float target;
    bool write;
    float base;  // after the pass
};

// All passes run on one memo, so each row depends on the rows before it and their order cannot be
// changed freely.
void Play(bool map, FarPlaneMemo& memo, const std::vector<Pass>& passes)
{
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.what);
        const FarPlaneStep step = StepFarPlane(memo, p.cur, p.e, map);
        EXPECT_EQ(step.target, p.target);
        EXPECT_EQ(step.write, p.write);
        EXPECT_EQ(memo.base, p.base);
        EXPECT_TRUE(memo.wrote);
        // The memo records the target even on a pass that needs no write, because the next pass
        // compares what it finds with this value to recognise its own work.
        EXPECT_EQ(memo.lastWritten, p.target);
    }
}

TEST(DrawDistFarPlane, ARetailWorldIsItsOwnBaseTimesTheMultiplier)
{
    FarPlaneMemo memo;
    // A far plane equal to the last written value is taken as ours and leaves the base alone;
    // another value becomes the new base. Finding 600 after writing 600 therefore keeps base 200,
    // and 7.5x gives 1500. Without that memory 600 would become the base and the far plane would
    // grow on every pass.
    Play(false, memo,
         {
             {"the level's 200 at 3x", 200, 3, 600, true, 200},
             {"our 600 again: the base stays", 600, 3, 600, false, 200},
             {"the multiplier moves to 7.5", 600, 7.5f, 1500, true, 200},
             {"a new level's scene holds 200 again", 200, 7.5f, 1500, true, 200},
             {"a level whose own far plane is 300", 300, 2, 600, true, 300},
             {"1x gives its own back", 600, 1, 300, true, 300},
         });
}

TEST(DrawDistFarPlane, WhereAMapModOwnsTheFarPlaneTheLargerWins)
{
    FarPlaneMemo memo;
    // With the map flag the target is the larger of the map's own value and 200 times the
    // multiplier: at 3x, 600 beats 400; at 2x both are 400; at 1x the map's 400 beats 200. No
    // write is asked for when the value found already equals the target.
    Play(true, memo,
         {
             {"the map's 400 at 2x: ours is 400 too", 400, 2, 400, false, 400},
             {"3x: our 600 over the map's", 400, 3, 600, true, 400},
             {"our 600 read back: the map's 400 stays the base", 600, 3, 600, false, 400},
             {"back to 2x", 600, 2, 400, true, 400},
             {"1x: the map's own stands", 400, 1, 400, false, 400},
         });
    // the scaled branch would have made 800 of the map's 400 at 2x
    FarPlaneMemo retail;
    EXPECT_EQ(StepFarPlane(retail, 400, 2, false).target, 800);
}

TEST(DrawDistFarPlane, SwitchedOffOnlyOurOwnWriteIsPutBack)
{
    FarPlaneMemo memo;
    // Sets the memo up with base 200 and last written value 600, which the steps below are
    // measured against.
    StepFarPlane(memo, 200, 3, false);
    float restore = -1;
    EXPECT_FALSE(StepFarPlaneOff(memo, 250, &restore)) << "someone else's value since";
    // On refusal the output is left untouched, so the caller must look at the return value before
    // using it.
    EXPECT_EQ(restore, -1);
    EXPECT_TRUE(memo.wrote) << "a later pass may still find ours";
    EXPECT_TRUE(StepFarPlaneOff(memo, 600, &restore));
    EXPECT_EQ(restore, 200);
    // Putting the value back clears the memo's mark. Otherwise a far plane that happened to be 600
    // later would be overwritten with an old base.
    EXPECT_FALSE(memo.wrote);
    EXPECT_FALSE(StepFarPlaneOff(memo, 600, &restore)) << "once";
}

TEST(DrawDistFarPlane, OnlyAPositiveFarPlaneBelowAMillionIsWorkedFrom)
{
    // Both bounds are exclusive: zero of either sign and exactly 1000000 are refused, as are NaN
    // and infinity. A value that passed wrongly would be remembered as the base and multiplied.
    for (float f : {0.0f, -0.0f, -200.0f, kNan, kInf, 1000000.0f, 2e9f}) EXPECT_FALSE(PlausibleFarPlane(f)) << f;
    for (float f : {0.001f, 200.0f, 999999.9f}) EXPECT_TRUE(PlausibleFarPlane(f)) << f;
}

// ---- the small-object culls

CullSites AllSites()
{
    CullSites s;
    // The starting point has every patch site present. Tests clear single flags on their own copy
    // to see what the plan falls back to.
    s.smallObject = s.perObject = s.smallRadius = s.stateprop = s.coin = s.variableFar = s.coneHooked = true;
    return s;
}

TEST(DrawDistCulls, PropDistanceOnStopsPropsAtTheReachTheFarPlaneAllows)
{
    // far and k are the far plane and multiplier, p the Prop Distance level. In these rows r is
    // the level's reach cut to the far plane: level 2 gives 700 under 1500, while level 4 is held
    // to 400. The world reach is the far plane raised to at least 250, the player view is r raised
    // to at least 250, and the coin distance is r raised to at least 60.
    const struct {
        const char* what;
        float far, k;
        int p;
        float r, w, player, coin;
    } cases[] = {
        {"Extreme at 2x: the far plane caps it", 400, 2, 4, 400, 400, 400, 400},
        {"Enhanced at 7.5x", 1500, 7.5f, 2, 700, 1500, 700, 700},
        {"Enhanced+ at 15x", 3000, 15, 3, 1500, 3000, 1500, 1500},
        {"Vanilla+ at 1x: the player-view far plane never below 250", 200, 1, 1, 200, 250, 250, 200},
        {"Vanilla+ on a map's 40 m", 40, 1, 1, 40, 250, 250, 60},
        {"a level beyond the table counts as Extreme", 5000, 15, 9, 3000, 5000, 3000, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CullPlan p = PlanSmallObjectCulls(c.far, c.k, c.p, AllSites());
        EXPECT_EQ(p.propReach, c.r);
        EXPECT_EQ(p.worldReach, c.w);
        EXPECT_FALSE(p.perObjectVanilla);
        EXPECT_EQ(p.radiusOperand, Operand::Variable);
        EXPECT_EQ(p.distanceOperand, Operand::Variable);
        EXPECT_TRUE(p.setDistanceVariable);
        // The compare works on squared distances, so a reach of 700 is stored as 490000.
        EXPECT_EQ(p.distanceValue, c.r * c.r);
        EXPECT_FALSE(p.writeSmallObject) << "the compare reads our variable";
        EXPECT_FALSE(p.restoreSmallObject);
        EXPECT_EQ(p.playerViewFar, c.player);
        // With the variable far plane available the immediate in the code stays as it is; writing
        // it is the fallback checked further down.
        EXPECT_FALSE(p.writePlayerViewImmediate);
        EXPECT_TRUE(p.writeCoin);
        EXPECT_EQ(p.coinValue, c.coin);
    }
}

TEST(DrawDistCulls, VanillaDecidesPerObjectFromTheLevelsOwnFarPlane)
{
    // b is the level's own far plane, recovered by dividing the multiplier out again: 1500 / 7.5 =
    // 200 and 1200 / 3 = 400. A multiplier of zero must not be divided by, so 200 is used instead.
    const struct {
        const char* what;
        float far, k;
        float b;
    } cases[] = {{"7.5x of 200", 1500, 7.5f, 200}, {"3x of a map's 400", 1200, 3, 400}, {"no multiplier", 900, 0, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CullPlan p = PlanSmallObjectCulls(c.far, c.k, 0, AllSites());
        EXPECT_TRUE(p.perObjectVanilla);
        EXPECT_EQ(p.vanillaDistance2, c.b * c.b);
        EXPECT_EQ(p.propReach, kVanillaPropReach);
        EXPECT_EQ(p.worldReach, c.far);
        // Both compares read variables here because the limits change from object to object; a
        // single constant could not hold them.
        EXPECT_EQ(p.radiusOperand, Operand::Variable);
        EXPECT_EQ(p.distanceOperand, Operand::Variable);
        EXPECT_FALSE(p.setDistanceVariable) << "the cone detour sets it per object";
        // The constants that a Prop Distance level may have changed go back to their retail
        // values, so switching to Vanilla leaves no enlarged limit behind. For the coin distance,
        // restore and write are opposite requests and just one is set.
        EXPECT_TRUE(p.restoreSmallObject);
        EXPECT_EQ(p.smallObjectValue, kRetailSmallDistance2);
        EXPECT_EQ(p.playerViewFar, kRetailPlayerViewFar);
        EXPECT_TRUE(p.restoreCoin);
        EXPECT_FALSE(p.writeCoin);
        EXPECT_EQ(p.coinValue, kRetailCoinDistance);
    }
}

TEST(DrawDistCulls, EachMissingSiteFallsBackAsTheInstallLineSays)
{
    {
        SCOPED_TRACE("no per-object compare: R x R goes into the constant itself");
        CullSites s = AllSites();
        // Without this compare there is no operand to point at the variable, so the squared reach
        // is written into the shared constant: 700 * 700 = 490000.
        s.perObject = false;
        const CullPlan p = PlanSmallObjectCulls(1500, 7.5f, 2, s);
        EXPECT_EQ(p.distanceOperand, Operand::Leave);
        EXPECT_FALSE(p.setDistanceVariable);
        EXPECT_TRUE(p.writeSmallObject);
        EXPECT_EQ(p.smallObjectValue, 700.0f * 700.0f);
        // s still lacks the per-object compare from above, so now neither the variable nor the
        // constant can carry the distance and the plan must not ask for a write.
        s.smallObject = false;
        EXPECT_FALSE(PlanSmallObjectCulls(1500, 7.5f, 2, s).writeSmallObject) << "nor that without its site";
    }
    {
        SCOPED_TRACE("no stub: the push's immediate, while its site is as shipped");
        CullSites s = AllSites();
        s.variableFar = false;
        EXPECT_TRUE(PlanSmallObjectCulls(1500, 7.5f, 2, s).writePlayerViewImmediate);
        // The fallback does not depend on the Prop Distance level: Vanilla uses the immediate as
        // well. It does need the stateprop site, which is cleared next.
        EXPECT_TRUE(PlanSmallObjectCulls(1500, 7.5f, 0, s).writePlayerViewImmediate);
        s.stateprop = false;
        EXPECT_FALSE(PlanSmallObjectCulls(1500, 7.5f, 2, s).writePlayerViewImmediate);
    }
    {
        SCOPED_TRACE("no radius compare: its operand is never touched");
        CullSites s = AllSites();
        s.smallRadius = false;
        EXPECT_EQ(PlanSmallObjectCulls(1500, 7.5f, 2, s).radiusOperand, Operand::Leave);
        // Vanilla's per-object decision needs both limits. With the radius compare gone it is
        // given up as a whole, and the distance operand goes back to retail instead of reading a
        // variable that nothing would set per object.
        const CullPlan v = PlanSmallObjectCulls(1500, 7.5f, 0, s);
        EXPECT_FALSE(v.perObjectVanilla);
        EXPECT_EQ(v.radiusOperand, Operand::Leave);
        EXPECT_EQ(v.distanceOperand, Operand::Retail);
    }
    // The conditional below yields the chosen flag itself, so each round clears exactly one of the
    // three: 0 the per-object compare, 1 the radius compare, 2 the cone hook. Losing one is enough
    // to drop the per-object decision. The checks rule out the variable operand and leave open
    // which other one is used.
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        CullSites s = AllSites();
        (missing == 0 ? s.perObject : missing == 1 ? s.smallRadius : s.coneHooked) = false;
        const CullPlan p = PlanSmallObjectCulls(1500, 7.5f, 0, s);
        EXPECT_FALSE(p.perObjectVanilla) << "Vanilla lets props follow the world";
        EXPECT_NE(p.radiusOperand, Operand::Variable);
        EXPECT_NE(p.distanceOperand, Operand::Variable);
    }
    {
        SCOPED_TRACE("no coin site");
        CullSites s = AllSites();
        s.coin = false;
        // Without the site neither request may be raised: no write under Prop Distance, no restore
        // under Vanilla.
        EXPECT_FALSE(PlanSmallObjectCulls(1500, 7.5f, 2, s).writeCoin);
        EXPECT_FALSE(PlanSmallObjectCulls(1500, 7.5f, 0, s).restoreCoin);
    }
}

// ---- the cone test

TEST(DrawDistCone, MostSpheresAreDecidedFromTheirRadiusAlone)
{
    // The prop radius limit. Together with the retail 0.85 it bounds the band in which it matters
    // whether an object is excluded.
    const float c = 6.0f;
    // Below both thresholds or at and above both, the outcome is the same for excluded and
    // ordinary objects, so the costly identification is skipped. From 0.85 up to but not including
    // 6 it must be done, and both limits are left alone until then. NaN is below neither threshold
    // and goes the way of a large sphere. With p at 0 and no per-object Vanilla there is nothing
    // to decide.
    const struct {
        float r;
        int p;
        bool vanilla;
        ConeStep step;
        float radius, distance;  // the limits after the step (1 and 2 before it)
    } cases[] = {
        {0.5f, 2, false, ConeStep::RadiusAlone, 6, 2},  // a prop by its radius
        {0.84f, 2, false, ConeStep::RadiusAlone, 6, 2},
        {0.85f, 2, false, ConeStep::Identify, 1, 2},    // between the thresholds
        {5.99f, 2, false, ConeStep::Identify, 1, 2},
        {6.0f, 2, false, ConeStep::RadiusAlone, 6, 2},  // no prop: 6 is not below 6
        {7.0f, 4, false, ConeStep::RadiusAlone, 6, 2},
        {kNan, 2, false, ConeStep::RadiusAlone, 6, 2},
        {0.5f, 0, true, ConeStep::RadiusAlone, 6, kRetailSmallDistance2},  // Vanilla: the retail distance
        {7.0f, 0, true, ConeStep::RadiusAlone, 6, kRetailSmallDistance2},
        {3.0f, 0, true, ConeStep::Identify, 1, 2},
        {3.0f, 0, false, ConeStep::Idle, 1, 2},  // nothing to decide
        {0.5f, 0, false, ConeStep::Idle, 1, 2},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "r=" << t.r << " P=" << t.p << " vanilla=" << t.vanilla);
        // The values 1 and 2 are markers put back for every row, so a limit the step did not touch
        // can be told from one it wrote.
        float radius = 1, distance = 2;
        EXPECT_EQ(ConeStepFor(t.r, c, t.p, t.vanilla, &radius, &distance), t.step);
        EXPECT_EQ(radius, t.radius);
        EXPECT_EQ(distance, t.distance);
    }
    // a prop radius below 0.85: the band between them is the other way round
    float radius = 1, distance = 2;
    // With a limit of 0.5 the band runs from 0.5 up to 0.85: 0.6 needs identifying, 0.4 is below
    // both, and 0.85 already counts as outside. Code that assumed 0.85 to be the lower edge would
    // find no band at all.
    EXPECT_EQ(ConeStepFor(0.6f, 0.5f, 2, false, &radius, &distance), ConeStep::Identify);
    EXPECT_EQ(ConeStepFor(0.4f, 0.5f, 2, false, &radius, &distance), ConeStep::RadiusAlone);
    EXPECT_EQ(ConeStepFor(0.85f, 0.5f, 2, false, &radius, &distance), ConeStep::RadiusAlone);
}

TEST(DrawDistCone, AnExcludedObjectKeepsTheRetailThresholds)
{
    // Exclusion picks the radius: retail when excluded, otherwise 6. The level decides whether the
    // distance is written: at 2 it keeps the marker 2, at 0 it becomes the retail value for an
    // excluded object and the value passed in for an ordinary one.
    const struct {
        bool excluded;
        int p;
        float radius, distance;
    } cases[] = {
        {true, 2, kRetailSmallRadius, 2},
        {false, 2, 6, 2},
        {true, 0, kRetailSmallRadius, kRetailSmallDistance2},
        {false, 0, 6, 40000},
    };
    for (const auto& c : cases) {
        float radius = 1, distance = 2;
        // 40000 is 200 squared, the Vanilla distance limit for a level whose own far plane is 200.
        ConeDecision(c.excluded, 6, c.p, 40000, &radius, &distance);
        EXPECT_EQ(radius, c.radius) << c.excluded << " P" << c.p;
        EXPECT_EQ(distance, c.distance) << c.excluded << " P" << c.p;
    }
}

TEST(DrawDistCone, TheFiveVisibleListLoopsAndTheirLists)
{
    EXPECT_EQ(VisibleListOffset(0x49C2BD), 0x10u);
    EXPECT_EQ(VisibleListOffset(0x49C440), 0x60u);
    EXPECT_EQ(VisibleListOffset(0x49C5C3), 0x70u);
    EXPECT_EQ(VisibleListOffset(0x49C74D), 0x40u);
    EXPECT_EQ(VisibleListOffset(0x49C914), 0x20u);
    // The match is exact: one byte before or after a listed address already gives 0. None of the
    // five lists has offset 0, so 0 can stand for no list.
    for (uint32_t other : {0u, 0x49C2BCu, 0x49C2BEu, 0x49B7B0u, 0x49C915u}) EXPECT_EQ(VisibleListOffset(other), 0u) << other;
}

// ---- the exclusion list

PropExcludeList Read(const std::string& text)
{
    PropExcludeList list;
    // The reader takes a FILE, so the text goes through a temporary one that disappears when
    // closed. tmpfile opens in binary mode, so the carriage return in the grammar test reaches the
    // reader unchanged.
    FILE* f = tmpfile();
    EXPECT_TRUE(f);
    fputs(text.c_str(), f);
    // A stream that was just written must be repositioned before it is read, and reading has to
    // start at the first line.
    rewind(f);
    ReadPropExcludeList(list, f);
    fclose(f);
    return list;
}

std::string Summary(const PropExcludeList& list)
{
    char line[512];
    FormatPropExcludeSummary(line, sizeof line, list);
    return line;
}

TEST(DrawDistExclusions, TheListsGrammar)
{
    // The text covers each form of line: classes with a prefix in either case, names with and
    // without a level, a Windows line end, trailing blanks, comments and an empty line. Five names
    // remain, and the one after "2:" keeps its leading blank, because blanks are trimmed behind a
    // name but not between prefix and name.
    const PropExcludeList list = Read(
        "; the built-in classes\n"
        "class:NPCharacter\n"
        "  \tCLASS:Vehicle   ; any case, blanks before and after\n"
        "1:tree_oak\n"
        "3:bridge_a\r\n"
        "7:far_wall\t \n"
        "\n"
        "   ; a comment line\n"
        "lamp_post\n"
        "2: spaced\n");
    ASSERT_EQ(list.classCount, 2);
    EXPECT_STREQ(list.classes[0], "NPCharacter");
    EXPECT_STREQ(list.classes[1], "Vehicle");
    EXPECT_EQ(list.names.size(), 5u);
    EXPECT_TRUE(list.unprefixed);
    EXPECT_FALSE(list.full);

    // The list counts levels from 1 and the lookup from 0, so "3:bridge_a" answers at index 2.
    // Names are case-sensitive, unlike the class prefix. With level -1, meaning none is known, a
    // name listed for level 1 still counts as excluded.
    const struct {
        const char* name;
        int level;
        bool excluded;
    } cases[] = {
        {"tree_oak", 0, true},  {"tree_oak", 1, false}, {"bridge_a", 2, true}, {"bridge_a", 0, false},
        {"far_wall", 6, true},  {"lamp_post", 0, true}, {"lamp_post", 6, true}, {"tree_oak", -1, true},
        {" spaced", 1, true},   {"spaced", 1, false},   {"Tree_Oak", 0, false}, {"bridge_a;", 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNameExcluded(list, NameHash64(c.name), c.level), c.excluded) << c.name << " L" << c.level;
    EXPECT_EQ(Summary(list),
              "drawdist: prop exclusions - 2 class(es), 5 name(s) (some names have no <level>: prefix and apply on every "
              "level). Excluded objects keep vanilla's 0.85 m small-object threshold under Prop Distance On.");

    // the built-in copy: its three classes and no names
    PropExcludeList shipped = Read("class:NPCharacter\nclass:Character\nclass:Vehicle\n");
    // With no unprefixed name on the list, the remark in brackets is left out of the summary.
    EXPECT_EQ(Summary(shipped), "drawdist: prop exclusions - 3 class(es), 0 name(s). Excluded objects keep vanilla's 0.85 m "
                                "small-object threshold under Prop Distance On.");
}

TEST(DrawDistExclusions, BadLinesAreReadAsTheGrammarSays)
{
    {
        SCOPED_TRACE("a line over 199 characters reads as several");
        const std::string name(230, 'a');
        const PropExcludeList list = Read("4:" + name + "\n");
        ASSERT_EQ(list.names.size(), 2u);
        // One read takes 199 characters: the two of "4:" and 197 of the name. The other 33 arrive
        // as a line of their own without a prefix, so they apply on every level and are found at
        // index 0 although the line began with 4.
        EXPECT_TRUE(IsNameExcluded(list, NameHash64(name.substr(0, 197).c_str()), 3)) << "199 characters, prefix included";
        EXPECT_TRUE(IsNameExcluded(list, NameHash64(name.substr(197).c_str()), 0)) << "the rest: a name of every level";
        EXPECT_TRUE(list.unprefixed);
    }
    {
        SCOPED_TRACE("a ninth class line is ignored, a long class cut to 39");
        std::string text;
        for (int i = 0; i < 9; ++i) text += "class:C" + std::to_string(i) + "\n";
        // Eight classes fill the table, so both C8 and the long name after it are dropped. The
        // long one is read again alone below, where there is room to see it cut.
        PropExcludeList list = Read(text + "class:" + std::string(45, 'L') + "\n");
        EXPECT_EQ(list.classCount, 8);
        EXPECT_FALSE(IsClassListed(list, "C8"));
        EXPECT_TRUE(list.names.empty()) << "not taken for names either";
        list = Read("class:" + std::string(45, 'L') + "\n");
        EXPECT_STREQ(list.classes[0], std::string(39, 'L').c_str());
    }
    {
        SCOPED_TRACE("an empty name is skipped");
        // The second line is empty once the comment and the blanks before it are cut. Neither line
        // may set the unprefixed flag, since no name was stored.
        const PropExcludeList list = Read("3:\n5:   ;\n");
        EXPECT_TRUE(list.names.empty());
        EXPECT_FALSE(list.unprefixed);
    }
    {
        SCOPED_TRACE("a prefix digit outside 1 to 7 is part of a name of every level");
        // The whole text, digit and colon included, becomes the name, so looking up plain "rock"
        // finds nothing. "1-rock" shows that a valid digit without a colon is no prefix either.
        const PropExcludeList list = Read("0:rock\n8:rock\n9:rock\n1-rock\n");
        EXPECT_EQ(list.names.size(), 4u);
        EXPECT_TRUE(list.unprefixed);
        for (const char* n : {"0:rock", "8:rock", "9:rock", "1-rock"}) EXPECT_TRUE(IsNameExcluded(list, NameHash64(n), 4)) << n;
        EXPECT_FALSE(IsNameExcluded(list, NameHash64("rock"), 4));
    }
    {
        SCOPED_TRACE("more than 16384 names: LIST FULL");
        std::string text;
        // Names n0 to n16386 are offered and the first 16384 are kept, so n16383 is the last one
        // found. Prefix 2 makes the lookup index 1.
        for (int i = 0; i < kMaxExcludedNames + 3; ++i) text += "2:n" + std::to_string(i) + "\n";
        const PropExcludeList list = Read(text);
        EXPECT_EQ(list.names.size(), static_cast<size_t>(kMaxExcludedNames));
        EXPECT_TRUE(list.full);
        EXPECT_TRUE(IsNameExcluded(list, NameHash64("n16383"), 1));
        EXPECT_FALSE(IsNameExcluded(list, NameHash64("n16384"), 1));
        EXPECT_EQ(Summary(list), "drawdist: prop exclusions - 0 class(es), 16384 name(s) - LIST FULL, the rest were ignored. "
                                 "Excluded objects keep vanilla's 0.85 m small-object threshold under Prop Distance On.");
    }
    {
        SCOPED_TRACE("one name listed for two levels");
        // Both entries share one name hash, and the larger level is listed first. A lookup that
        // stopped at the first match for the name would miss one of the two levels.
        const PropExcludeList list = Read("5:pier\n2:pier\n");
        EXPECT_TRUE(IsNameExcluded(list, NameHash64("pier"), 1));
        EXPECT_TRUE(IsNameExcluded(list, NameHash64("pier"), 4));
        EXPECT_FALSE(IsNameExcluded(list, NameHash64("pier"), 3));
    }
}

TEST(DrawDistExclusions, TheClassNameIsCutFromTheDecoratedName)
{
    // Visual C++ type names start with .?AV for a class and .?AU for a struct and end in @@. Each
    // end is cut independently: the enum form keeps its front but loses the @@, and a name without
    // the end still loses its front. An @ inside the name stays.
    const struct {
        const char* decorated;
        const char* name;
    } cases[] = {
        {".?AVNPCharacter@@", "NPCharacter"}, {".?AUVehicle@@", "Vehicle"}, {".?AVInner@Outer@@", "Inner@Outer"},
        {".?AV@@", ""},                       {"Plain", "Plain"},           {".?AW4Kind@@", ".?AW4Kind"},
        {".?AVNoEnd", "NoEnd"},
    };
    for (const auto& c : cases) {
        char out[48];
        CutClassName(c.decorated, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.decorated;
    }
    // Four bytes leave room for three characters and the terminator.
    char small[4];
    CutClassName(".?AVCharacter@@", small, sizeof small);
    EXPECT_STREQ(small, "Cha");

    const PropExcludeList list = Read("class:Character\n");
    EXPECT_TRUE(IsClassListed(list, "character"));
    EXPECT_TRUE(IsClassListed(list, "CHARACTER"));
    // Class names ignore case but must match as a whole; neither a longer name ending in the
    // listed one nor one starting with it counts.
    EXPECT_FALSE(IsClassListed(list, "NPCharacter"));
    EXPECT_FALSE(IsClassListed(list, "Character2"));
}

TEST(DrawDistExclusions, ClassVerdictsAreKeptWhileThereIsRoom)
{
    ClassVerdictCache cache;
    bool excluded = false;
    EXPECT_FALSE(cache.Find(0x60832C, &excluded));
    // Five more than fit are stored, with even entries excluded and odd ones not. The cache
    // refuses new entries when full instead of replacing old ones, so entry 0 must survive and
    // entry 128 must be absent.
    for (uint32_t i = 0; i < kClassVerdicts + 5; ++i) cache.Store(0x600000 + 4 * i, i % 2 == 0);
    EXPECT_EQ(cache.count, kClassVerdicts);
    ASSERT_TRUE(cache.Find(0x600000 + 4 * 127, &excluded));
    // The verdict is passed through the pointer and the return value only says whether one was
    // stored, so a kept "not excluded" differs from a miss.
    EXPECT_FALSE(excluded);
    ASSERT_TRUE(cache.Find(0x600000, &excluded));
    EXPECT_TRUE(excluded);
    EXPECT_FALSE(cache.Find(0x600000 + 4 * 128, &excluded)) << "no room was left for it";
}

TEST(DrawDistExclusions, DecisionsAreProbedFromTheirHashedSlot)
{
    // ((((object ^ low) >> 3) * 0x9E3779B1) mod 2^32) >> 17, worked by hand
    EXPECT_EQ(DecisionSlot(0x01000010, 0x00000008), 2147u);
    EXPECT_EQ(DecisionSlot(0x00858660, 0x12345678), 22487u);
    EXPECT_EQ(DecisionSlot(0x0004D598, 0), 32767u);

    // The vector's entries start out zeroed, which the probe reads as free slots.
    std::vector<Decision> cache(kDecisionSlots);
    uint32_t slot = 0;
    bool excluded = false;
    EXPECT_EQ(ProbeDecision(cache.data(), 0x01000010, 8, 0, &slot, &excluded), DecisionProbe::Empty);
    // On Empty the probe hands back the free slot where this key belongs. It stores nothing
    // itself; the caller fills the slot, as the next line does.
    EXPECT_EQ(slot, 2147u);
    cache[slot] = Decision{0x01000010, 8, 0, 1};
    EXPECT_EQ(ProbeDecision(cache.data(), 0x01000010, 8, 0, &slot, &excluded), DecisionProbe::Found);
    EXPECT_TRUE(excluded);
    // the same object under another name or on another level is another key, one slot on
    EXPECT_EQ(ProbeDecision(cache.data(), 0x01000010, 8, 1, &slot, &excluded), DecisionProbe::Empty);
    EXPECT_EQ(slot, 2148u);
    cache[slot] = Decision{0x01000010, 8, 1, 0};
    EXPECT_EQ(ProbeDecision(cache.data(), 0x01000010, 8, 1, &slot, &excluded), DecisionProbe::Found);
    EXPECT_FALSE(excluded);

    // the last slot wraps to the first
    cache[32767] = Decision{0x7777, 1, 0, 0};
    EXPECT_EQ(ProbeDecision(cache.data(), 0x0004D598, 0, 0, &slot, &excluded), DecisionProbe::Empty);
    EXPECT_EQ(slot, 0u);
    // 32 taken slots in a row: neither found nor room
    for (uint32_t i = 0; i < 32; ++i) cache[(32767 + i) & 32767] = Decision{0x7777 + i, 1, 0, 0};
    EXPECT_EQ(ProbeDecision(cache.data(), 0x0004D598, 0, 0, &slot, &excluded), DecisionProbe::Full);
    // (32767 + 31) & 32767 is 30, the last slot of that run. Finding the key there shows that the
    // limit includes the 32nd probe and does not stop one short.
    cache[(32767 + 31) & 32767] = Decision{0x0004D598, 0, 0, 1};
    EXPECT_EQ(ProbeDecision(cache.data(), 0x0004D598, 0, 0, &slot, &excluded), DecisionProbe::Found) << "the 32nd probe";
}

}  // namespace
