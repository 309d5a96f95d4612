// The traffic drivers' rules: the driver table, the bound characters and townsfolk, the name hash,
// a car's own driver, and the pick with each veto and its reason. The world is a small fixture of
// names whose answers each case sets.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "population/traffic_drivers_core.h"

namespace {

// The fixture: what each query answers for a name.
struct World {
    std::set<std::string> pinned, placed, ambient, inZone, loaded, suppressed;
    std::map<std::string, int32_t> near, ours;
    std::map<std::string, int32_t> drivingSlot;  // the slot whose car the name drives for the sweep

    static World& Of(void* c) { return *static_cast<World*>(c); }
    DriverWorld For(int32_t level)
    {
        DriverWorld w;
        w.level = level;
        w.context = this;
        w.pinnedOnFoot = [](void* c, const char* n) { return Of(c).pinned.count(n) != 0; };
        w.placedOnFoot = [](void* c, const char* n) { return Of(c).placed.count(n) != 0; };
        w.liveNear = [](void* c, const char* n) {
            const auto it = Of(c).near.find(n);
            return it == Of(c).near.end() ? 0 : it->second;
        };
        w.ours = [](void* c, const char* n) {
            const auto it = Of(c).ours.find(n);
            return it == Of(c).ours.end() ? 0 : it->second;
        };
        w.loadedInZone = [](void* c, const char* n) { return Of(c).inZone.count(n) != 0; };
        w.drivingOther = [](void* c, const char* n, int32_t slot) {
            const auto it = Of(c).drivingSlot.find(n);
            return it != Of(c).drivingSlot.end() && it->second != slot;
        };
        w.loaded = [](void* c, const char* n) { return Of(c).loaded.count(n) != 0; };
        w.suppressed = [](void* c, const char* n) { return Of(c).suppressed.count(n) != 0; };
        return w;
    }
};

bool Ambient(void* c, const char* n)
{
    return static_cast<World*>(c)->ambient.count(n) != 0;
}

std::string Name(const DriverPick& p)
{
    return p.name ? p.name : "(none)";
}

TEST(TrafficDriverTable, ThirtyEightCarsOfTheReachTableEachWithTwoSubstitutes)
{
    std::set<std::string> cars;
    for (const TrafficDriverEntry& r : kTrafficDrivers) {
        cars.insert(r.car);
        EXPECT_TRUE(r.own && r.substituteA && r.substituteB) << r.car;
        EXPECT_EQ(FindTrafficDriverRow(r.car), &r);
    }
    EXPECT_EQ(cars.size(), 38u);
    EXPECT_EQ(FindTrafficDriverRow("FAMIL_V"), FindTrafficDriverRow("famil_v")) << "case aside";
    EXPECT_EQ(FindTrafficDriverRow("compactA"), nullptr) << "an ordinary car has no driver row";
    EXPECT_EQ(FindTrafficDriverRow(""), nullptr);
    EXPECT_EQ(FindTrafficDriverRow(nullptr), nullptr);
}

TEST(TrafficDriverTable, TownsfolkProtagonistsAndTheNameHash)
{
    EXPECT_TRUE(IsTownsfolkName("MOBSTR"));
    EXPECT_TRUE(IsTownsfolkName("male1"));
    EXPECT_FALSE(IsTownsfolkName("dovan"));
    EXPECT_FALSE(IsTownsfolkName(nullptr));
    const char* expected[8] = {nullptr, "dovan", "kesh", "pell", "tovia", "zeb", "kesh", "dovan"};
    for (int32_t level = 0; level <= 7; ++level) {
        const char* p = ProtagonistOf(level);
        if (!expected[level]) {
            EXPECT_EQ(p, nullptr);
        } else {
            EXPECT_STREQ(p, expected[level]) << level;
        }
    }
    EXPECT_EQ(ProtagonistOf(8), nullptr);
    // Worked: "ab" = ((0 x 65599) ^ 'a') x 65599 ^ 'b' = 97 x 65599 ^ 98
    EXPECT_EQ(CharacterNameHash("ab"), (97u * 65599u) ^ 98u);
    EXPECT_EQ(CharacterNameHash(""), 0u);
}

TEST(OwnDriver, TheProtagonistTheAmbientCastAndNearlyFullSlots)
{
    World world;
    const TrafficDriverEntry* famil = FindTrafficDriverRow("famil_v");
    const TrafficDriverEntry* fire = FindTrafficDriverRow("cFire_v");
    ASSERT_TRUE(famil && fire);
    EXPECT_STREQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), "dovan");
    EXPECT_STREQ(OwnDriverForRow(famil, 1, 10, Ambient, &world), "tovia") << "dovan is played on level 1";
    EXPECT_EQ(OwnDriverForRow(famil, 1, 48, Ambient, &world), nullptr) << "48 of 64 slots in use";
    EXPECT_STREQ(OwnDriverForRow(famil, 1, 47, Ambient, &world), "tovia");
    world.ambient = {"dovan"};
    EXPECT_STREQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), "tovia") << "the ambient cast uses dovan here";
    world.ambient = {"dovan", "tovia"};
    EXPECT_EQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), nullptr) << "both used";
    world.ambient = {"tibo"};
    EXPECT_EQ(OwnDriverForRow(fire, 2, 10, Ambient, &world), nullptr) << "no second own driver to fall back on";
    EXPECT_EQ(OwnDriverForRow(nullptr, 2, 10, Ambient, &world), nullptr);
}

TEST(DriverPick, CandidatesComeInTheirOrderWithoutRepeats)
{
    const char* out[40];
    const TrafficDriverEntry* famil = FindTrafficDriverRow("famil_v");
    int n = DriverCandidates(*famil, 1, out, 40);
    ASSERT_EQ(n, 33);  // tovia, hessa, ditha and the 30 townsfolk, dovan left out as protagonist
    EXPECT_STREQ(out[0], "tovia");
    EXPECT_STREQ(out[1], "hessa");
    EXPECT_STREQ(out[2], "ditha");
    EXPECT_STREQ(out[3], "male1");
    const TrafficDriverEntry* cube = FindTrafficDriverRow("cCube");  // sail3, sail4 and const1 are townsfolk too
    n = DriverCandidates(*cube, 2, out, 40);
    EXPECT_EQ(n, 30) << "the three named ones are among the townsfolk: no repeats";
    EXPECT_STREQ(out[0], "sail3");
    EXPECT_STREQ(out[1], "sail4");
    EXPECT_STREQ(out[2], "const1");
}

TEST(DriverPick, EachVetoPassesTheCandidateOverWithItsReason)
{
    const struct Case {
        const char* name;
        const char* car;
        int32_t level;
        void (*setUp)(World&, DriverWorld&);
        const char* picked;
        const char* firstReason;  // "" none
        bool own;
    } cases[] = {
        {"own driver", "cFire_v", 2, [](World&, DriverWorld&) {}, "tibo", "", true},
        {"famil_v on level 1", "famil_v", 1, [](World&, DriverWorld&) {}, "tovia", "", true},
        {"famil_v on level 2", "famil_v", 2, [](World&, DriverWorld&) {}, "dovan", "", true},
        {"the protagonist as a substitute", "cDonut", 1, [](World& x, DriverWorld&) { x.drivingSlot["brannt"] = 9; },
         "ozz", "is already driving another car", false},
        {"lanwicke in his own car", "lanwi_v", 2, [](World&, DriverWorld&) {}, "lanwicke", "", true},
        {"pinned on foot", "cFire_v", 2, [](World& x, DriverWorld&) { x.pinned = {"tibo"}; }, "dorn",
         "is placed on foot on this level", false},
        {"placed on foot", "cFire_v", 2, [](World& x, DriverWorld&) { x.placed = {"tibo"}; }, "dorn",
         "is placed on foot on this level", false},
        {"pinned, pin priority off", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             x.pinned = {"tibo"};
             w.pinTrafficPriority = false;
         },
         "tibo", "", true},
        {"near the player, none of ours", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.liveNamesSeen = true;
             x.near["tibo"] = 1;
         },
         "dorn", "is already on screen", false},
        {"near the player, ours already", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.liveNamesSeen = true;
             x.near["tibo"] = 1;
             x.ours["tibo"] = 1;
         },
         "tibo", "", true},
        {"near, the veto off", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.liveNamesSeen = true;
             w.presenceVeto = false;
             x.near["tibo"] = 1;
         },
         "tibo", "", true},
        {"loaded in zone", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.vetoInZone = w.presenceGateArmed = true;
             w.freeLoadSlots = 30;
             x.inZone = {"tibo"};
             x.loaded = {"tibo"};
         },
         "dorn", "is already on screen", false},
        {"12 load slots free, not loaded", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.presenceGateArmed = true;
             w.freeLoadSlots = 12;
             x.loaded = {"dorn"};
         },
         "dorn", "was held back - load table nearly full", false},
        {"13 load slots free", "cFire_v", 2,
         [](World&, DriverWorld& w) {
             w.presenceGateArmed = true;
             w.freeLoadSlots = 13;
         },
         "tibo", "", true},
        {"no row", "compactA", 2, [](World&, DriverWorld&) {}, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        DriverWorld w = world.For(c.level);
        c.setUp(world, w);
        DriverPickState st;
        const DriverPick p = PickTrafficDriverFor(st, w, 3, c.car, 0);
        EXPECT_EQ(Name(p), c.picked ? c.picked : "(none)");
        EXPECT_STREQ(st.firstReason, c.firstReason);
        EXPECT_EQ(p.own, c.own);
    }
}

// lanwicke, bound to lanwi_v, is a substitute of no car; here the substitutes of cLimo are busm1
// and male2, but a fixture car whose substitutes were lanwicke would pass him over: the pick for
// every other car never gives a bound character.
TEST(DriverPick, ABoundCharacterNeverDrivesAnotherCarAndTheProtagonistNeverDrives)
{
    for (int32_t level = 1; level <= 7; ++level) {
        for (const TrafficDriverEntry& row : kTrafficDrivers) {
            World world;
            DriverWorld w = world.For(level);
            // every candidate before the townsfolk refused but by the rules under test
            DriverPickState st;
            for (int32_t failed = 0; failed < 6; ++failed) {
                const DriverPick p = PickTrafficDriverFor(st, w, 0, row.car, failed);
                ASSERT_TRUE(p.name) << row.car;
                EXPECT_STRNE(p.name, ProtagonistOf(level)) << row.car << " L" << level;
                for (const BoundCharacter& b : kBound) {
                    if (!strcmp(p.name, b.character)) {
                        EXPECT_STREQ(row.car, b.car) << p.name;
                    }
                }
            }
        }
    }
}

TEST(DriverPick, FailedAddsPassTheFirstAcceptableCandidatesOver)
{
    World world;
    DriverWorld w = world.For(2);
    DriverPickState st;
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 0)), "tibo");
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 1)), "dorn");
    EXPECT_STREQ(st.firstReason, "was dropped by an earlier failed add");
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 2)), "const1");
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 3)), "male1") << "const1 stood once already";
    // past every candidate: none
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 40)), "(none)");
    EXPECT_EQ(st.own, 1u);
    EXPECT_EQ(st.substitutes, 3u);
}

TEST(DriverPick, TownsfolkAreExemptFromThePresenceVetoWhileKept)
{
    World world;
    DriverWorld w = world.For(2);
    w.liveNamesSeen = true;
    world.near["bum"] = 3;
    DriverPickState st;
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cBone", 0)), "bum");
    EXPECT_EQ(st.townsfolkExempt, 1u);
    EXPECT_EQ(st.vetoOnScreen, 0u);
    w.driverKeep = false;
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cBone", 0)), "rednk2");
    EXPECT_EQ(st.vetoOnScreen, 1u);
}

TEST(DriverPick, ThePinnedAndVetoLinesComeOncePerNameWithinTheirLimits)
{
    World world;
    DriverWorld w = world.For(2);
    world.pinned = {"tibo"};
    DriverPickState st;
    DriverPick p = PickTrafficDriverFor(st, w, 0, "cFire_v", 0);
    ASSERT_EQ(p.logCount, 1);
    EXPECT_EQ(p.logs[0].kind, DriverLog::Pinned);
    EXPECT_STREQ(p.logs[0].name, "tibo");
    EXPECT_EQ(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).logCount, 0) << "once per name";
    world.pinned.clear();
    w.liveNamesSeen = true;
    world.near["tibo"] = 2;
    world.ours["tibo"] = 1;
    p = PickTrafficDriverFor(st, w, 0, "cFire_v", 0);
    ASSERT_EQ(p.logCount, 1);
    EXPECT_EQ(p.logs[0].kind, DriverLog::Veto);
    EXPECT_EQ(p.logs[0].nearCount, 2);
    EXPECT_EQ(p.logs[0].oursCount, 1);
    EXPECT_EQ(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).logCount, 0);
    // At most 12 pinned names are logged.
    DriverPickState many;
    int lines = 0;
    for (const TrafficDriverEntry& row : kTrafficDrivers) {
        World x;
        DriverWorld xw = x.For(2);
        x.pinned = {row.own};
        lines += PickTrafficDriverFor(many, xw, 0, row.car, 0).logCount;
    }
    EXPECT_EQ(lines, kPinnedNamesLogged);
}

TEST(DriverPick, ASuppressedNameIsSeatedForcedWithThePresenceVetoOn)
{
    World world;
    DriverWorld w = world.For(2);
    world.suppressed = {"tibo"};
    DriverPickState st;
    EXPECT_TRUE(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).forced);
    w.presenceVeto = false;
    EXPECT_FALSE(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).forced);
}

}  // namespace
