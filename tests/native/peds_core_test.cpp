// The pedestrian cap's rules: levels and trials, the collision-area split, the cap raise's
// bytes, the pace roll, the spawn decision with its commit step, the scarce-slot guards and the
// path-free reach.
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/peds_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Trial values ending in A change Vanilla+ and those ending in B change Enhanced; a value left
// unset keeps the row's own. The messages are made before the cut, so Vanilla+ reports 20 and
// Enhanced 16, although both caps end at 14.
TEST(PedsLevels, TrialsReplaceOnlyWhatTheySetThenTheCapsAreCutToN)
{
    PedsLevelRow rows[kPedsLevelCount];
    DefaultPedsLevels(rows);
    EXPECT_STREQ(rows[0].name, "Vanilla");
    EXPECT_STREQ(rows[1].name, "Vanilla+");
    EXPECT_STREQ(rows[2].name, "Enhanced");
    PedTrials t;
    t.scaleA = 1.5f;
    t.countB = 16;
    t.densityB = 0.5f;
    const TrialLines lines = ApplyPedTrials(rows, t, 14);
    EXPECT_FALSE(lines.logged[0]);
    EXPECT_TRUE(lines.logged[1]);
    EXPECT_TRUE(lines.logged[2]);
    EXPECT_STREQ(lines.lines[1], "[peds] TRIAL: Vanilla+ is up to x1.50 the distance, up to 20 pedestrians, crowding x1.00 (ped_trial_*).");
    EXPECT_STREQ(lines.lines[2], "[peds] TRIAL: Enhanced is up to x2.86 the distance, up to 16 pedestrians, crowding x0.50 (ped_trial_*).")
        << "the line is the row before its cut";
    EXPECT_EQ(rows[0].cap, 7) << "the Vanilla row is never touched";
    EXPECT_EQ(rows[1].cap, 14);
    EXPECT_EQ(rows[2].cap, 14);
    EXPECT_FLOAT_EQ(rows[1].distanceMult, 1.5f);
    EXPECT_FLOAT_EQ(rows[2].distanceMult, 2.86f);
    for (const auto& r : rows) EXPECT_EQ(r.wideSpacing, 0) << "nothing sets the wide spacing";

    // Restores the rows, since the trials wrote into them. With no trial set nothing is logged,
    // and a limit of 20 leaves the default cap of 20 as it is.
    DefaultPedsLevels(rows);
    const TrialLines none = ApplyPedTrials(rows, PedTrials{}, 20);
    EXPECT_FALSE(none.logged[1] || none.logged[2]);
    EXPECT_EQ(rows[1].cap, 20);
}

// The trim by its algorithm, one area at a time: a character while they exceed 18, else a
// vehicle while they exceed 15, until the 66-area total holds them.
struct Split {
    int32_t vehicles, characters;
    int trims;
    bool fits;
};
// The slow reference the real trim is measured against. It removes one area at a time, so its
// order of giving way can be read from the loop: characters down to 18 first, then vehicles down
// to 15.
Split TrimByOnes(int32_t characterRequest, int32_t vehicleRequest)
{
    Split s{};
    // Raises small or negative requests to the least split, 18 characters and 15 vehicles, so the
    // loop starts at or above both floors.
    RequestedAreas(characterRequest, vehicleRequest, &s.characters, &s.vehicles);
    s.fits = true;
    // The 4 areas added here belong to neither group but take their place in the total of 66, so
    // vehicles and characters together may reach 62.
    while (s.vehicles + s.characters + 4 > 66) {
        if (s.characters > 18) --s.characters;
        else if (s.vehicles > 15) --s.vehicles;
        else {
            s.fits = false;
            break;
        }
        ++s.trims;
    }
    return s;
}
// Runs the same request through both trims and checks that they agree. The returned step count
// comes from the loop, because TrimAreas reports only whether it changed something.
Split Trim(int32_t characterRequest, int32_t vehicleRequest)
{
    const Split ones = TrimByOnes(characterRequest, vehicleRequest);
    Split s{};
    RequestedAreas(characterRequest, vehicleRequest, &s.characters, &s.vehicles);
    // Taken before TrimAreas writes to the numbers; asked afterwards, the answer would describe
    // the trimmed split and the comparison would be lost.
    const bool exceeded = AreasExceedTotal(s.vehicles, s.characters);
    EXPECT_EQ(TrimAreas(&s.vehicles, &s.characters), exceeded);
    EXPECT_EQ(s.characters, ones.characters) << characterRequest << "/" << vehicleRequest;
    EXPECT_EQ(s.vehicles, ones.vehicles) << characterRequest << "/" << vehicleRequest;
    s.trims = ones.trims;
    s.fits = ones.fits && !AreasExceedTotal(s.vehicles, s.characters);
    return s;
}

TEST(CollisionAreas, ThirtyCharactersAndFortyVehiclesGiveTwentyTwoAndForty)
{
    // 30 + 40 + 4 is 74, which is 8 over the total. Characters can give all 8 and still be above
    // 18, so the vehicles keep their 40.
    const Split s = Trim(30, 40);
    EXPECT_EQ(s.characters, 22) << "characters give way first, only as far as the total needs";
    EXPECT_EQ(s.vehicles, 40);
    EXPECT_EQ(s.trims, 8);
    EXPECT_TRUE(s.fits);

    // The edges of the split: 47 + 15 + 4 is exactly 66 and stays, while 48 characters lose one.
    // For 100 of each, characters fall to 18 and vehicles take what is left, 66 - 4 - 18 = 44.
    // Requests of 0 or below give the least split.
    const struct {
        int32_t chars, vehicles;
        int32_t wantChars, wantVehicles;
    } cases[] = {
        {0, 0, 18, 15},     {24, 0, 24, 15},   {47, 0, 47, 15},  {48, 0, 47, 15},
        {100, 100, 18, 44}, {-5, -5, 18, 15},  {0, 60, 18, 44},  {30, 20, 30, 20},
    };
    for (const auto& c : cases) {
        const Split t = Trim(c.chars, c.vehicles);
        EXPECT_EQ(t.characters, c.wantChars) << c.chars << "/" << c.vehicles;
        EXPECT_EQ(t.vehicles, c.wantVehicles) << c.chars << "/" << c.vehicles;
        EXPECT_TRUE(t.fits);
        EXPECT_LE(t.characters + t.vehicles + kFixedAreas, kMaxTotalAreas);
    }
    // The comparisons are inside Trim, so the sweep needs no checks of its own. The steps of 3 and
    // 7 mix requests below, near and beyond the limit.
    for (int32_t c = 0; c <= 80; c += 3)
        for (int32_t v = 0; v <= 80; v += 7) Trim(c, v);
    // Calls TrimAreas directly, because stepping down from here by ones would take billions of
    // rounds. The sum of two such values does not fit in 32 bits, so the trim must reach 18 and 44
    // without relying on a plain int32 sum.
    int32_t vehicles = 2147483647, characters = 2147483647;
    EXPECT_TRUE(TrimAreas(&vehicles, &characters)) << "at once, for a request of any size";
    EXPECT_EQ(characters, 18);
    EXPECT_EQ(vehicles, 44);
}

TEST(CollisionAreas, TheBandBlockIsTheShippedCodeWithTheSplitsNumbers)
{
    uint8_t b[kBandBlockSize];
    // The vehicle count comes first here and the character count second, the reverse of Trim's
    // order, so the two are easy to swap.
    BandBlockBytes(15, 18, b);
    const Bytes shipped = {0x6A, 0x25, 0x89, 0x5F, 0x58, 0xC7, 0x47, 0x5C, 0x0F, 0x00, 0x00, 0x00, 0xC7, 0x47, 0x60, 0x12, 0x00,
                           0x00, 0x00, 0xC7, 0x47, 0x64, 0x04, 0x00, 0x00, 0x00, 0xC7, 0x47, 0x54, 0x25, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(b, b + kBandBlockSize), shipped);
    BandBlockBytes(40, 22, b);
    Bytes split = shipped;
    // Only the numbers may change, and the rest of the block must match byte for byte. The total
    // 40 + 22 + 4 = 66 appears twice, at bytes 1 and 29, with the vehicles at byte 8 and the
    // characters at byte 15.
    split[1] = 66, split[8] = 40, split[15] = 22, split[29] = 66;
    EXPECT_EQ(Bytes(b, b + kBandBlockSize), split);
}

TEST(PedCapRaise, TheSitesPointAtTheOwnPoolAndBoundItsRecords)
{
    // An address for the pool chosen by the test. It is written low byte first, so it shows up in
    // the expected bytes as 50 81 E8 01, and P + 4 and P + 8 differ from it only in their first
    // byte.
    const uint32_t p = 0x01E88150;
    const struct {
        int index;
        Bytes bytes;
    } cases[] = {
        {0, {0xB8, 0x50, 0x81, 0xE8, 0x01, 0x90}},  // mov eax, P
        {1, {0xB9, 20, 0, 0, 0}},
        {2, {0xBF, 0x54, 0x81, 0xE8, 0x01, 0x90}},  // P + 4
        {5, {0x83, 0xFD, 20}},
        {8, {0x8B, 0x04, 0x35, 0x50, 0x81, 0xE8, 0x01}},
        {9, {0x81, 0xFE, 0xF0, 0x05, 0x00, 0x00}},  // 20 x 76 = 1520
        {12, {0xBD, 0x58, 0x81, 0xE8, 0x01, 0x90}},  // P + 8
        {13, {0xC7, 0x44, 0x24, 0x10, 20, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Room for the longest site checked here, 8 bytes. Only the site's own length is compared,
        // as the bytes after it are not part of the site.
        uint8_t out[8];
        PedPoolSiteBytes(c.index, p, 20, out);
        EXPECT_EQ(Bytes(out, out + kPedPoolSites[c.index].length), c.bytes) << c.index;
        EXPECT_EQ(c.bytes.size(), kPedPoolSites[c.index].length) << c.index;
    }
    // the sites that hold the count give back their shipped bytes for the shipped 7 records
    for (int i : {1, 3, 5, 7, 9, 11, 13}) {
        uint8_t out[8];
        // The test's own pool address is passed here as well. Getting the shipped bytes back
        // therefore shows that these sites depend on the record count and not on where the pool
        // lies.
        PedPoolSiteBytes(i, p, 7, out);
        const PedPoolSite& site = kPedPoolSites[i];
        EXPECT_EQ(Bytes(out, out + site.length), Bytes(site.retail, site.retail + site.length)) << i;
    }
}

TEST(PaceRoll, OursIsAnyRollThatIsNotTheGamesOwn)
{
    // A usable roll has no negative share, and walk and run together are at most 100, with stride
    // taking the rest: 60 and 41 make 101 and fail. 40 and 20 add up well enough but are the
    // game's own split, so they do not count as ours.
    const struct {
        int32_t walk, run;
        bool usable;
    } cases[] = {{45, 15, true}, {40, 20, false}, {0, 0, true}, {100, 0, true}, {60, 41, false}, {-1, 10, false}, {10, -1, false}};
    for (const auto& c : cases) EXPECT_EQ(PaceRollUsable(c.walk, c.run), c.usable) << c.walk << "/" << c.run;

    // One number is drawn below the modulus and compared with two rising limits. For 45 walk and
    // 15 run the limits are 45 and 100 - 15 = 85, which leaves 40 for stride. Switched off, the
    // limits 4 and 8 out of 10 apply whatever walk and run say.
    const PaceRollBytes on = MakePaceRollBytes(true, 45, 15);
    EXPECT_EQ(Bytes(on.modulus, on.modulus + 5), (Bytes{0xB9, 100, 0, 0, 0}));
    EXPECT_EQ(Bytes(on.walk, on.walk + 3), (Bytes{0x83, 0xFA, 45}));
    EXPECT_EQ(Bytes(on.stride, on.stride + 3), (Bytes{0x83, 0xFA, 85}));
    const PaceRollBytes off = MakePaceRollBytes(false, 45, 15);
    EXPECT_EQ(Bytes(off.modulus, off.modulus + 5), (Bytes{0xB9, 10, 0, 0, 0}));
    EXPECT_EQ(Bytes(off.walk, off.walk + 3), (Bytes{0x83, 0xFA, 4}));
    EXPECT_EQ(Bytes(off.stride, off.stride + 3), (Bytes{0x83, 0xFA, 8}));
    char line[128];
    FormatPaceRollLine(line, sizeof line, true, 45, 15);
    EXPECT_STREQ(line, "[peds] pace roll: 45 in 100 walk, 40 stride, 15 run.");
    FormatPaceRollLine(line, sizeof line, false, 45, 15);
    EXPECT_STREQ(line, "[peds] pace roll: 40 in 100 walk, 40 stride, 20 run (the game's own).");
}

// ---- the spawn decision
class FakeWorld : public SpawnWorld {
public:
    bool foreign = false;
    int used = 30;
    bool scarce = false;
    std::set<std::string> pins, notResident, notCast;
    const char* pinAt = nullptr;
    int limit = 3;
    std::map<uint32_t, std::vector<std::string>> onPath;
    float nearest = 3.4e38f;
    std::vector<uint32_t> randoms;
    size_t nextRandom = 0;
    std::vector<std::string> lines;
    int slotCounts = 0;

    bool IsForeignWorld() override { return foreign; }
    // The comma counts the call and then returns used, so a test can tell how often the decision
    // really scanned the slots.
    int CountUsedCharacterSlots() override { return ++slotCounts, used; }
    bool IsSpawnScarce() override { return scarce; }
    const char* PickPinModelAt(float, float, float) override { return pinAt; }
    bool IsPinModel(const char* name) override { return pins.count(name) != 0; }
    bool IsModelCastForSpot(const char* name, float, float, bool) override { return !notCast.count(name); }
    bool IsPedModelResident(const char* name) override { return !notResident.count(name); }
    int GetPavementLimit(float, float, bool) override { return limit; }
    // Copies the names on one path up to the caller's max and returns how many. Each name must fit
    // in 66 bytes with its closing zero, because strcpy does not check. A key not seen before just
    // gets an empty list.
    int SamePathNames(uint32_t key, char (*names)[66], int max) override
    {
        int n = 0;
        for (const auto& name : onPath[key]) {
            if (n == max) break;
            strcpy(names[n++], name.c_str());
        }
        return n;
    }
    float NearestOnPath(uint32_t, float, float) override { return nearest; }
    // Plays the given numbers in a circle, so a list of one number returns it for each draw. With
    // no list the draw is 0.
    uint32_t HostRandom() override { return randoms.empty() ? 0 : randoms[nextRandom++ % randoms.size()]; }
    void Line(const char* text) override { lines.push_back(text); }
};

// The model table and the inputs made from it. The named models take the first slots in order, so
// in {"a", "b", "c"} slot 1 is b, and the rest of the ten slots are padding that the decision must
// pass over.
struct Crowd {
    std::vector<PedModelInfo> models;
    explicit Crowd(std::initializer_list<const char*> names, int32_t max = 4)
    {
        for (const char* n : names) {
            PedModelInfo m{};
            strcpy(m.name, n);
            m.max = max;
            models.push_back(m);
        }
        models.resize(10, PedModelInfo{true, "", 0, 0});
    }
    // The input points into models, so the Crowd has to outlive it, and later changes to a model's
    // count are seen through it. A position of zeros means that no position is known. The closing
    // 5000 is the clock in milliseconds.
    SpawnInput At(uint32_t key = 0, float x = 0, float y = 0, float z = 0, int32_t active = 0) const
    {
        return {models.data(), static_cast<int>(models.size()), active, key, x, y, z, 5000};
    }
};

// Changes only the live cap. The other settings are SpawnConfig's defaults, under which the
// enhanced rules and the round robin are on; tests for the other modes switch those off.
SpawnConfig Enhanced(int32_t cap = 14)
{
    SpawnConfig c;
    c.liveCap = cap;
    return c;
}

// Turns a slot into its model's name, so a failed check prints a name. A negative slot is the
// decision's way of saying that nobody spawns.
std::string Picked(const Crowd& crowd, int32_t slot)
{
    return slot < 0 ? "none" : crowd.models[static_cast<size_t>(slot)].name;
}

TEST(SpawnDecision, RoundRobinDealsEachModelInTurnPreferringModelsNobodyWears)
{
    Crowd crowd({"a", "b", "c"});
    FakeWorld world;
    PickerState state;
    SpawnCounters counters;
    std::vector<std::string> dealt;
    for (int i = 0; i < 6; ++i) {
        const int32_t slot = DecidePedSpawn(crowd.At(), Enhanced(), world, state, counters);
        dealt.push_back(Picked(crowd, slot));
        crowd.models[static_cast<size_t>(slot)].count += 1;  // the host puts it on the street
        // The decision only offers a slot; the commit is what moves the rotation on. Without this
        // call the next decision would start from the same model again. After three commits each
        // model is worn once, so the second round goes by the cursor alone.
        NoteCommittedModel(crowd.models.data(), 10, slot, state);
    }
    EXPECT_EQ(dealt, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
    EXPECT_EQ(counters.decisions, 6u);

    crowd.models[0].count = 0;  // nobody wears "a" any more
    crowd.models[2].count = 2;
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(), Enhanced(), world, state, counters)), "a")
        << "the first pass takes a model nobody wears, wherever the cursor is";
}

TEST(SpawnDecision, TheCapTheGuardAndAnEmptyTableSayNone)
{
    Crowd crowd({"a", "b"});
    FakeWorld world;
    PickerState state;
    SpawnCounters counters;
    // The cap is reached at 14 active, while 13 leaves room for one more, so the comparison is
    // active against cap before the new pedestrian is added.
    EXPECT_EQ(DecidePedSpawn(crowd.At(0, 0, 0, 0, 14), Enhanced(14), world, state, counters), -1) << "at the live cap";
    EXPECT_EQ(DecidePedSpawn(crowd.At(0, 0, 0, 0, 13), Enhanced(14), world, state, counters), 0);
    world.scarce = true;
    EXPECT_EQ(DecidePedSpawn(crowd.At(), Enhanced(), world, state, counters), -1) << "areas scarce";
    SpawnConfig vanilla = Enhanced();
    vanilla.enhanced = false;
    world.randoms = {7};
    EXPECT_NE(DecidePedSpawn(crowd.At(), vanilla, world, state, counters), -1) << "the guard is the enhanced levels'";
    Crowd empty({});
    EXPECT_EQ(DecidePedSpawn(empty.At(), Enhanced(), world, state, counters), -1);
    // Decisions that end in no spawn are counted too: five calls, of which three refused.
    EXPECT_EQ(counters.decisions, 5u);
}

TEST(SpawnDecision, AModelWornByANeighbourOnThePathIsSteeredAwayFrom)
{
    Crowd crowd({"a", "b", "c"});
    FakeWorld world;
    // Both names are on the path, so each is passed over and counted once before c is taken. The
    // list belongs to one path key, which is why the same crowd at 0x1002 is not affected.
    world.onPath[0x1001] = {"a", "b"};
    PickerState state;
    SpawnCounters counters;
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0x1001, 5, 0, 5), Enhanced(), world, state, counters)), "c");
    EXPECT_EQ(counters.steered, 2u);
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0x1002, 5, 0, 5), Enhanced(), world, state, counters)), "a")
        << "nobody on that path: the rotation, which no commit has moved, starts at the first";
    world.onPath[0x1001] = {"a", "b", "c"};
    // Clears both counters and state, so the numbers below come from one decision and no earlier
    // offer influences it.
    counters = SpawnCounters{};
    state = PickerState{};
    EXPECT_EQ(DecidePedSpawn(crowd.At(0x1001, 5, 0, 5), Enhanced(), world, state, counters), -1);
    EXPECT_EQ(counters.dropped, 1u) << "every model steered away: one attempt dropped";
    EXPECT_EQ(counters.steered, 6u) << "three models, both passes";
    counters = SpawnCounters{};
    EXPECT_NE(DecidePedSpawn(crowd.At(0, 5, 0, 5), Enhanced(), world, state, counters), -1) << "no path key, no neighbours";
    EXPECT_EQ(counters.steered, 0u);
}

TEST(SpawnDecision, PavementLimitsAndThePathGapHoldASpawnBack)
{
    Crowd crowd({"a", "b", "c"});
    FakeWorld world;
    PickerState state;
    SpawnCounters counters;
    SpawnConfig config = Enhanced();
    config.pathGap = 15;
    world.onPath[0x2000] = {"a"};
    // The limit is compared with the number already there: one person against a limit of 1 leaves
    // no room, and a limit of 0 refuses even when the path is empty.
    world.limit = 1;
    EXPECT_EQ(DecidePedSpawn(crowd.At(0x2000, 1, 0, 1), config, world, state, counters), -1) << "one already on a one-person pavement";
    EXPECT_EQ(counters.heldPavement, 1u);
    world.limit = 0;
    world.onPath[0x2000].clear();
    EXPECT_EQ(DecidePedSpawn(crowd.At(0x2000, 1, 0, 1), config, world, state, counters), -1) << "nobody on a closed pavement";
    world.limit = 2;
    world.onPath[0x2000] = {"a"};
    // The gap is a minimum distance: 14.9 m is held back and 15.0 m passes. At 15.0 the answer is
    // b, not a, because the neighbour on this path already wears a.
    world.nearest = 14.9f;
    EXPECT_EQ(DecidePedSpawn(crowd.At(0x2000, 1, 0, 1), config, world, state, counters), -1) << "the other one is too near";
    EXPECT_EQ(counters.heldGap, 1u);
    world.nearest = 15.0f;
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0x2000, 1, 0, 1), config, world, state, counters)), "b");
    // A neighbour at 3 m would fail the gap of 15, so the two spawns that follow show that the
    // check is left out, first for want of a position and then for a gap of 0.
    world.nearest = 3.0f;
    EXPECT_NE(DecidePedSpawn(crowd.At(0x2000, 0, 0, 0), config, world, state, counters), -1) << "no position: no gap";
    config.pathGap = 0;
    EXPECT_NE(DecidePedSpawn(crowd.At(0x2000, 1, 0, 1), config, world, state, counters), -1) << "a gap of 0 is no gap";
}

TEST(SpawnDecision, AModelOfferedNineTimesWithoutSpawningIsSkippedOnTheTenth)
{
    Crowd crowd({"a", "b"});
    FakeWorld world;
    PickerState state;
    SpawnCounters counters;
    // Nothing is committed in the loop, so the rotation stands still and a is offered again and
    // again. On the tenth try the backstop passes over it once, b is offered, and the count for a
    // starts from zero, which the second round confirms.
    for (uint32_t round = 1; round <= 2; ++round) {
        for (int offer = 1; offer <= 9; ++offer)
            EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(), Enhanced(), world, state, counters)), "a") << round << ":" << offer;
        EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(), Enhanced(), world, state, counters)), "b") << "the tenth";
        EXPECT_EQ(counters.backstops, round) << "and the streak starts afresh";
    }
    NoteCommittedModel(crowd.models.data(), 10, 1, state);
    EXPECT_EQ(state.lastOffered, -1) << "a commit ends the streak";
    EXPECT_STREQ(state.lastCommitted, "b");
    EXPECT_EQ(state.cursor, 0u) << "past b, round to a";
}

TEST(SpawnDecision, PinsAreDealtAtTheirSpotAndNeverByRoundRobin)
{
    Crowd crowd({"a", "pin", "b"});
    FakeWorld world;
    world.pins = {"pin"};
    PickerState state;
    SpawnCounters counters;
    // Written in capitals while the model is "pin", so the lookup by name has to ignore case.
    world.pinAt = "PIN";
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0, 3, 0, 3), Enhanced(), world, state, counters)), "pin");
    EXPECT_TRUE(state.pinWalk);
    EXPECT_EQ(counters.pinDeals, 1u);
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0, 0, 0, 0), Enhanced(), world, state, counters)), "a")
        << "without a position there is no pin";
    EXPECT_FALSE(state.pinWalk) << "each decision clears the walk flag";
    // A pinned model that is not resident cannot be dealt, and the decision falls back to the
    // rotation instead of giving up the spawn.
    world.notResident = {"pin"};
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(0, 3, 0, 3), Enhanced(), world, state, counters)), "a");
    world.pinAt = nullptr;
    world.notResident.clear();
    // Four commits take the rotation twice past the pinned model in slot 1. It is passed over
    // although it is resident and nobody wears it, because a pinned model is dealt only at its
    // spot.
    for (int i = 0; i < 4; ++i) {
        const std::string p = Picked(crowd, DecidePedSpawn(crowd.At(0, 3, 0, 3), Enhanced(), world, state, counters));
        EXPECT_NE(p, "pin");
        NoteCommittedModel(crowd.models.data(), 10, p == "a" ? 0 : 2, state);
    }
}

TEST(SpawnDecision, RandomSelectionDrawsTheHostsNumbers)
{
    Crowd crowd({"a", "b", "c"});
    FakeWorld world;
    PickerState state;
    SpawnCounters counters;
    SpawnConfig config = Enhanced();
    config.roundRobin = false;
    // With three models, 4 mod 3 is 1, which is b. When b is not cast for the spot, the same 4 is
    // drawn again with k = 1 and gives 5 mod 3 = 2, which is c. If no model fits, the tries run
    // out and the answer is -1.
    world.randoms = {4};  // (4 + k) mod 3
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(), config, world, state, counters)), "b");
    world.notCast = {"b"};
    world.nextRandom = 0;
    EXPECT_EQ(Picked(crowd, DecidePedSpawn(crowd.At(), config, world, state, counters)), "c") << "the next draw, k = 1";
    world.notCast = {"a", "b", "c"};
    EXPECT_EQ(DecidePedSpawn(crowd.At(), config, world, state, counters), -1);
}

TEST(SpawnDecision, AnotherModsWorldCutsTheCapToSevenOnceLoggedAndWatchesTheCharacterTable)
{
    Crowd crowd({"a", "b"});
    FakeWorld world;
    world.foreign = true;
    PickerState state;
    SpawnCounters counters;
    // Seven active is just at the reduced cap but well below 14, so the refusals here come from
    // the cut, and the two permissions further down are seen to lift it.
    SpawnInput in = crowd.At(0, 0, 0, 0, 7);
    EXPECT_EQ(DecidePedSpawn(in, Enhanced(14), world, state, counters), -1);
    EXPECT_EQ(DecidePedSpawn(in, Enhanced(14), world, state, counters), -1);
    ASSERT_EQ(world.lines.size(), 1u);
    EXPECT_EQ(world.lines[0], "[peds] another mod owns the world (remembered flag or startup probe): ped cap 14 -> 7, the vanilla "
                              "count. Its own cast fills mpCharacter, and 64 is the whole array.");
    EXPECT_EQ(world.slotCounts, 1) << "at most once a second";
    EXPECT_EQ(state.characterPeak, 30);
    // Moves the clock on by the full second between two scans of the character table. The new scan
    // finds 41, and the peak rises from 30 to it.
    in.nowMs += 1000;
    world.used = 41;
    DecidePedSpawn(in, Enhanced(14), world, state, counters);
    EXPECT_EQ(state.characterPeak, 41);
    SpawnConfig allowed = Enhanced(14);
    allowed.pedCapAllowed = true;
    EXPECT_NE(DecidePedSpawn(in, allowed, world, state, counters), -1) << "PedCap keeps the cap";
    allowed.pedCapAllowed = false;
    allowed.launcherMod = true;
    EXPECT_NE(DecidePedSpawn(in, allowed, world, state, counters), -1) << "so does the launcher's FCM mod";
}

// ---- the guards
struct Areas {
    std::vector<uint8_t> inUse;
    AreaReading reading;
    // Lays the areas out as the guards read them: vehicles from index 0, then characters from
    // index vehicles. A total left out is the exact sum plus 4; a test gives its own total to
    // describe a size that does not add up.
    Areas(int32_t vehicles, int32_t characters, int32_t reserved = 0, int32_t total = -1)
    {
        reading.ok = true;
        reading.vehicles = vehicles;
        reading.characters = characters;
        reading.reserved = reserved;
        reading.total = total < 0 ? vehicles + characters + 4 : total;
        inUse.assign(static_cast<size_t>(reading.total), 0);
        // Points into this object's own vector, so it is taken after assign has sized the buffer.
        // Resizing inUse later, or copying an Areas and dropping the original, would leave reading
        // with a stale pointer.
        reading.inUse = inUse.data();
    }
    // Marks count areas as used from an absolute index, so the character areas of a 15 and 18
    // split start at 15. The range has to end within the total, as no bounds are checked.
    void Use(int32_t from, int count)
    {
        for (int i = 0; i < count; ++i) inUse[static_cast<size_t>(from + i)] = 1;
    }
};

TEST(SpawnGuard, FewerThanFourFreeCharacterAreasIsScarce)
{
    Areas a(15, 18);
    AreasInForce force;
    char line[320];
    // 14 of the 18 character areas leave 4 free, which is enough. The next one, at index 15 + 14 =
    // 29, leaves 3 and makes spawning scarce.
    a.Use(15, 14);  // the player and 13 pedestrians
    EXPECT_FALSE(IsSpawnScarceFor(a.reading, force, line, sizeof line));
    a.Use(29, 1);  // the 14th
    EXPECT_TRUE(IsSpawnScarceFor(a.reading, force, line, sizeof line));
    EXPECT_STREQ(line, "");
    Areas vehiclesFull(15, 18);
    vehiclesFull.Use(0, 15);
    EXPECT_FALSE(IsSpawnScarceFor(vehiclesFull.reading, force, line, sizeof line)) << "vehicle areas do not count";
    AreaReading unread = a.reading;
    // A reading marked as failed answers not scarce, although the same areas were scarce a moment
    // ago, so a failed read does not stop the spawns.
    unread.ok = false;
    EXPECT_FALSE(IsSpawnScarceFor(unread, force, line, sizeof line));
}

TEST(SpawnGuard, AMapModsSplitIsAdoptedOnceAndAnyOtherSizeTurnsTheGuardOff)
{
    char line[320];
    {
        Areas a(20, 30);
        AreasInForce force;
        EXPECT_FALSE(IsSpawnScarceFor(a.reading, force, line, sizeof line));
        EXPECT_STREQ(line, "[peds] collision areas set by the map mod: vehicles 20, characters 30, total 54. Ped ceiling is 26 "
                           "(characters - player - 3 reserved); the scarce-slot guard follows it.");
        EXPECT_TRUE(force.adopted);
        // After adoption the guard counts within 30 characters that start at index 20: 27 used
        // leave 3, which is scarce.
        a.Use(20, 27);
        EXPECT_TRUE(IsSpawnScarceFor(a.reading, force, line, sizeof line));
        EXPECT_STREQ(line, "") << "adopted once";
    }
    {
        // The parts add up to 15 + 18 + 4 = 37 but the total says 40, so the layout is not
        // understood. The guard turns itself off, and even with all 18 character areas used it
        // does not report scarcity.
        Areas odd(15, 18, 0, 40);
        AreasInForce force;
        odd.Use(15, 18);
        EXPECT_FALSE(IsSpawnScarceFor(odd.reading, force, line, sizeof line));
        EXPECT_STREQ(line, "[peds] collision areas are not the size this expects (total 40, reserved 0, vehicles 15, characters "
                           "18; expected total 37) - the scarce-slot guard is OFF.");
        EXPECT_FALSE(IsSpawnScarceFor(odd.reading, force, line, sizeof line));
        EXPECT_STREQ(line, "") << "said once";
    }
    {
        Areas ours(15, 24);
        AreasInForce force;
        force.characters = 18;
        // The same kind of consistent split was adopted above. Here resized says that a size was
        // set by us, so a differing one is not taken over and the guard goes off.
        force.resized = true;  // ours were asked for but another size is in the host
        EXPECT_FALSE(IsSpawnScarceFor(ours.reading, force, line, sizeof line));
        EXPECT_NE(std::string(line).find("guard is OFF"), std::string::npos);
    }
}

TEST(PlacedCharacterGuard, FewerThanThreeFreeCharacterAreasIsScarce)
{
    Areas a(15, 18);
    // 15 used leave 3 free and pass; 16 leave 2 and do not. The limit is one lower than for
    // spawned pedestrians, so with exactly 3 free the spawns already wait while a placed character
    // still gets an area.
    a.Use(15, 15);
    EXPECT_FALSE(IsCharacterAreaScarceFor(a.reading));
    a.Use(30, 1);
    EXPECT_TRUE(IsCharacterAreaScarceFor(a.reading));
    Areas reserved(15, 18, 1, 38);
    reserved.Use(15, 18);
    EXPECT_FALSE(IsCharacterAreaScarceFor(reserved.reading)) << "reserved areas: the guard answers not scarce";
}

TEST(PedReach, ThePathFreeReachIsWhatTheCapNeedsAtMostTheLevels)
{
    const struct {
        float d;
        int32_t c;
        // The reach is the square root of C / 7, because the ground covered grows with the square
        // of the reach: 14 pedestrians need twice the area of 7, so about 1.41 times the distance.
        // D limits it, as 1.2 does for 20, but it does not fall below 1, even for D = 0.5 or C =
        // 5.
        float reach;
    } cases[] = {{2.86f, 14, std::sqrt(2.0f)}, {2.86f, 20, std::sqrt(20.0f / 7.0f)}, {1.2f, 20, 1.2f}, {2.86f, 5, 1.0f},
                 {2.86f, 7, 1.0f},             {0.5f, 20, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(PathFreeReach(c.d, c.c), c.reach) << c.d << " " << c.c;
}

}  // namespace
