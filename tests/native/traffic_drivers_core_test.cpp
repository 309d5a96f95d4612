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
    // Being in a set means the query answers yes for that name, so an untouched World vetoes
    // nobody.
    std::set<std::string> pinned, placed, ambient, inZone, loaded, suppressed;
    // A name missing from either map counts as 0.
    std::map<std::string, int32_t> near, ours;
    std::map<std::string, int32_t> drivingSlot;  // the slot whose car the name drives for the sweep

    static World& Of(void* c) { return *static_cast<World*>(c); }
    // The queries capture nothing and reach the fixture through context, so the World must outlive
    // the DriverWorld and stay where it is. Changes made to the World after this call are seen by
    // the next pick. Fields not set here keep their defaults, which the cases then override one by
    // one.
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
            // Driving the car of the slot being asked about is no conflict; a different slot is.
            return it != Of(c).drivingSlot.end() && it->second != slot;
        };
        w.loaded = [](void* c, const char* n) { return Of(c).loaded.count(n) != 0; };
        w.suppressed = [](void* c, const char* n) { return Of(c).suppressed.count(n) != 0; };
        return w;
    }
};

// OwnDriverForRow takes this query and its context as separate arguments, outside the DriverWorld.
bool Ambient(void* c, const char* n)
{
    return static_cast<World*>(c)->ambient.count(n) != 0;
}

std::string Name(const DriverPick& p)
{
    // A null name becomes text, because building a std::string from a null pointer is undefined.
    return p.name ? p.name : "(none)";
}

TEST(TrafficDriverTable, ThirtyEightCarsOfTheReachTableEachWithTwoSubstitutes)
{
    std::set<std::string> cars;
    // Rows are taken by reference so that the address compared below is the table's own. Getting
    // the same row back also shows that no earlier row answers to that name.
    for (const TrafficDriverEntry& r : kTrafficDrivers) {
        cars.insert(r.car);
        EXPECT_TRUE(r.own && r.substituteA && r.substituteB) << r.car;
        EXPECT_EQ(FindTrafficDriverRow(r.car), &r);
    }
    // The set drops exact repeats, so 38 counts distinct names and not just rows.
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
    // Indexed by level. Level 0 has no protagonist, and levels 6 and 7 use the names of levels 2
    // and 1 again.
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
    // Level 2's protagonist is kesh, so dovan, the row's first own driver, is free to drive.
    EXPECT_STREQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), "dovan");
    EXPECT_STREQ(OwnDriverForRow(famil, 1, 10, Ambient, &world), "tovia") << "dovan is played on level 1";
    // The limit is met at 48 itself, with 16 slots left; 47 still gets a driver.
    EXPECT_EQ(OwnDriverForRow(famil, 1, 48, Ambient, &world), nullptr) << "48 of 64 slots in use";
    EXPECT_STREQ(OwnDriverForRow(famil, 1, 47, Ambient, &world), "tovia");
    world.ambient = {"dovan"};
    EXPECT_STREQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), "tovia") << "the ambient cast uses dovan here";
    world.ambient = {"dovan", "tovia"};
    EXPECT_EQ(OwnDriverForRow(famil, 2, 10, Ambient, &world), nullptr) << "both used";
    world.ambient = {"tibo"};
    // tibo is this row's only own driver, so once the ambient cast uses him the answer is null.
    // Substitutes are not tried by this function.
    EXPECT_EQ(OwnDriverForRow(fire, 2, 10, Ambient, &world), nullptr) << "no second own driver to fall back on";
    EXPECT_EQ(OwnDriverForRow(nullptr, 2, 10, Ambient, &world), nullptr);
}

TEST(DriverPick, CandidatesComeInTheirOrderWithoutRepeats)
{
    // Two own drivers, two substitutes and 30 townsfolk make 34 at most, so 40 places are enough.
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
    // The three named ones come first and the other 27 townsfolk follow. A repeated name keeps its
    // earliest place.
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
        // Each case starts from a world without vetoes and changes only what it names, in the
        // fixture, in the DriverWorld's switches, or in both.
        void (*setUp)(World&, DriverWorld&);
        const char* picked;
        // Why the first candidate passed over was refused, as the pick leaves it in
        // DriverPickState.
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
             // The pin stays in place and only the priority switch is off, so tibo driving shows
             // that the switch decides.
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
             // One tibo is near and one is ours, so the one on screen is already accounted for and
             // he may drive. The case above has the same near count with none of ours and is
             // refused.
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
             // 30 free load slots keep the nearly-full rule out of play, so the refusal can only
             // come from tibo being in the zone.
             w.freeLoadSlots = 30;
             x.inZone = {"tibo"};
             x.loaded = {"tibo"};
         },
         "dorn", "is already on screen", false},
        {"12 load slots free, not loaded", "cFire_v", 2,
         [](World& x, DriverWorld& w) {
             w.presenceGateArmed = true;
             // At 12 free slots a name that is not loaded is held back while a loaded one passes,
             // so dorn gets the seat. At 13, the next case, tibo passes without being loaded.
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
        // World is declared before the DriverWorld that points into it, and both are made anew so
        // that no veto carries over between cases.
        World world;
        DriverWorld w = world.For(c.level);
        c.setUp(world, w);
        DriverPickState st;
        // The slot asked about is 3. In the brannt case he drives slot 9, so he counts as driving
        // another car and ozz is picked.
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
    // The fixture vetoes nobody, so any name kept out here is kept out by the protagonist and
    // bound-character rules alone.
    for (int32_t level = 1; level <= 7; ++level) {
        for (const TrafficDriverEntry& row : kTrafficDrivers) {
            World world;
            DriverWorld w = world.For(level);
            // every candidate before the townsfolk refused but by the rules under test
            DriverPickState st;
            // A failed count of n passes over the first n acceptable candidates. Counts 0 to 5
            // therefore walk past the row's named drivers, four at most, and into the townsfolk.
            for (int32_t failed = 0; failed < 6; ++failed) {
                const DriverPick p = PickTrafficDriverFor(st, w, 0, row.car, failed);
                // This has to be an ASSERT: the strcmp below must not be given a null name.
                ASSERT_TRUE(p.name) << row.car;
                EXPECT_STRNE(p.name, ProtagonistOf(level)) << row.car << " L" << level;
                for (const BoundCharacter& b : kBound) {
                    // Finding a bound character is allowed, but then the row must be the car it is
                    // bound to.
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
    // The fourth argument is the slot and the last the number of failed adds. Each failure moves
    // the choice one candidate on: tibo, dorn, const1, male1.
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 1)), "dorn");
    EXPECT_STREQ(st.firstReason, "was dropped by an earlier failed add");
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 2)), "const1");
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 3)), "male1") << "const1 stood once already";
    // past every candidate: none
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cFire_v", 40)), "(none)");
    // Of the five picks one gave the own driver and three gave others. The last found nobody and
    // counts as neither.
    EXPECT_EQ(st.own, 1u);
    EXPECT_EQ(st.substitutes, 3u);
}

TEST(DriverPick, TownsfolkAreExemptFromThePresenceVetoWhileKept)
{
    World world;
    DriverWorld w = world.For(2);
    w.liveNamesSeen = true;
    // Three near the player and none of ours would veto a named driver; bum gets through because
    // he is one of the townsfolk and driverKeep is on by default.
    world.near["bum"] = 3;
    DriverPickState st;
    EXPECT_EQ(Name(PickTrafficDriverFor(st, w, 0, "cBone", 0)), "bum");
    EXPECT_EQ(st.townsfolkExempt, 1u);
    EXPECT_EQ(st.vetoOnScreen, 0u);
    // With driverKeep off the exemption ends, so the same three count against bum and the next
    // candidate, rednk2, is taken.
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
    // tibo is still pinned and still passed over. Only the line is withheld, because the state
    // remembers that his name was logged.
    EXPECT_EQ(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).logCount, 0) << "once per name";
    // With the pin gone, presence is the only veto left. Its line still comes for a name already
    // logged as pinned, so the two kinds are remembered apart.
    world.pinned.clear();
    w.liveNamesSeen = true;
    world.near["tibo"] = 2;
    // One of the two near is ours, which leaves one that is not, and that is enough for the veto.
    // Compare the earlier case, where one near and one ours let tibo drive.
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
    // One state is shared by all the rows while each row gets a fresh world with just its own
    // driver pinned, so the limit is measured across cars and not within one pick.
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
    // Suppression does not refuse the name: the pick is still made and carries forced. With the
    // presence veto off the same name needs no forcing.
    EXPECT_TRUE(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).forced);
    w.presenceVeto = false;
    EXPECT_FALSE(PickTrafficDriverFor(st, w, 0, "cFire_v", 0).forced);
}

// ---- the sweep's states, the clock injected

TEST(DriverSweep, RunsEvery300MsOverAtMost24OfAtMost72Slots)
{
    // Only 5 ms separate the two ticks, so it is the false flag for no earlier run that makes the
    // sweep due.
    EXPECT_TRUE(DriverSweepDue(false, 0, 5)) << "the first call runs";
    struct Case {
        uint32_t last, now;
        bool due;
    };
    // The last pair crosses the wrap: 256 ms up to it and 0x2C = 44 ms after it make exactly 300.
    const Case kCases[] = {{1000, 1299, false}, {1000, 1300, true}, {1000, 1000, false}, {0xFFFFFF00u, 0x2Cu, true}};
    for (const Case& c : kCases) EXPECT_EQ(DriverSweepDue(true, c.last, c.now), c.due) << c.last << " " << c.now;
    struct SpanCase {
        int32_t pool, slots, look;
    };
    // slots is the pool held within 0 to 72, and look is how many of them one sweep visits, 24 at
    // most. A pool of 65 is therefore covered over several sweeps, and a negative pool gives an
    // empty span.
    const SpanCase kSpans[] = {{5, 5, 5}, {24, 24, 24}, {29, 29, 24}, {65, 65, 24}, {90, 72, 24}, {0, 0, 0}, {-3, 0, 0}};
    for (const SpanCase& c : kSpans) {
        const SweepSpan span = DriverSweepSpan(c.pool);
        EXPECT_EQ(span.slots, c.slots) << c.pool;
        EXPECT_EQ(span.look, c.look) << c.pool;
    }
}

TEST(DriverSweep, TheLoaderWaitAndTheDeferredLine)
{
    EXPECT_TRUE(DriverLoaderBusy(true, 0, 100));
    // A last tick of 0 stands for never. Taken as a real time it would lie just 100 ms back and
    // count as busy.
    EXPECT_FALSE(DriverLoaderBusy(false, 0, 100)) << "never seen busy";
    EXPECT_TRUE(DriverLoaderBusy(false, 1000, 1399)) << "within 400 ms of the last busy service call";
    EXPECT_FALSE(DriverLoaderBusy(false, 1000, 1400));
    EXPECT_TRUE(DeferredLineDue(false, 0, 10));
    // 10 to 5009 is 4999 ms, one short of the 5000 between two lines. In the call before, the
    // false flag makes the first line due at once.
    EXPECT_FALSE(DeferredLineDue(true, 10, 5009));
    EXPECT_TRUE(DeferredLineDue(true, 10, 5010));
}

DriverSlotState Slot(uint32_t state, int32_t failed = 0)
{
    // The braces clear the rest of the slot's fields, so a case depends only on the state and
    // failed count it gives.
    DriverSlotState s{};
    s.state = state;
    s.failed = failed;
    return s;
}

TEST(DriverSweep, WhatASlotDoesWithThePick)
{
    struct Case {
        const char* what;
        // 0 means a driver is still to be seated, 1 means finished, after giving up or after the
        // refresh, and any larger value is the tick of the seating.
        uint32_t state;
        // In order: the car has a driver, that driver is the pick, the presence gate is armed, the
        // pick is loaded, the loader is busy.
        SeatFacts facts;
        uint32_t now;
        SeatStep step;
    };
    const Case kCases[] = {
        {"a car with the host's own driver", 0, {true, false, false, false, false}, 9000, SeatStep::Seat},
        {"a driverless car", 0, {false, false, false, false, false}, 9000, SeatStep::Seat},
        {"given up, driverless: left alone", 1, {false, false, false, false, false}, 9000, SeatStep::Nothing},
        {"given up, a driver not the pick: seated anew", 1, {true, false, false, false, false}, 9000, SeatStep::Seat},
        {"seated 4000 ms ago", 5000, {true, true, false, false, false}, 9000, SeatStep::Nothing},
        {"seated 4001 ms ago: refreshed", 5000, {true, true, false, false, false}, 9001, SeatStep::Refresh},
        {"loaded, gate armed, 251 ms", 5000, {true, true, true, true, false}, 5251, SeatStep::Refresh},
        {"loaded, gate armed, 250 ms", 5000, {true, true, true, true, false}, 5250, SeatStep::Nothing},
        {"loaded, gate not armed, 251 ms", 5000, {true, true, false, true, false}, 5251, SeatStep::Nothing},
        {"not loaded, gate armed, 251 ms", 5000, {true, true, true, false, false}, 5251, SeatStep::Nothing},
        {"refreshed once: done", 1, {true, true, true, true, false}, 99999, SeatStep::Nothing},
        {"the loader busy: deferred", 0, {true, false, false, false, true}, 9000, SeatStep::Deferred},
        {"a refresh waits for the loader too", 5000, {true, true, false, false, true}, 9001, SeatStep::Deferred},
        {"nothing to do whatever the loader", 5000, {true, true, false, false, true}, 5100, SeatStep::Nothing},
    };
    // A seated pick is refreshed after more than 4000 ms, or after more than 250 ms when the gate
    // is armed and the name is loaded. A busy loader only puts off a step that was due: at 5100,
    // 100 ms after seating, the answer is Nothing and not Deferred.
    for (const Case& c : kCases) EXPECT_EQ(NextSeatStep(Slot(c.state), c.facts, c.now), c.step) << c.what;
}

TEST(DriverSweep, TheTenthFailedAddGivesUpAndASeatStoresItsTick)
{
    DriverSlotState s = Slot(0);
    // Nine failures leave the state at 0, so the slot goes on being tried. Only the tenth sets it
    // to 1.
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(AfterSetupDriver(s, false, false, 100), SeatOutcome::Failed) << i;
        EXPECT_EQ(s.failed, i);
        EXPECT_EQ(s.state, 0u);
    }
    EXPECT_EQ(AfterSetupDriver(s, false, false, 100), SeatOutcome::GaveUp);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(NextSeatStep(s, {false, false, false, false, false}, 200), SeatStep::Nothing) << "no 11th add";

    DriverSlotState seat = Slot(0);
    // The arguments after the slot are whether the add worked, whether this was a refresh, and the
    // current tick.
    EXPECT_EQ(AfterSetupDriver(seat, true, false, 7777), SeatOutcome::Seated);
    EXPECT_EQ(seat.state, 7777u);
    DriverSlotState early = Slot(0);
    AfterSetupDriver(early, true, false, 1);
    EXPECT_EQ(early.state, 2u) << "a seat tick is at least 2, apart from the states 0 and 1";
    DriverSlotState refreshed = Slot(5000);
    EXPECT_EQ(AfterSetupDriver(refreshed, true, true, 9001), SeatOutcome::Refreshed);
    // A refresh stores 1 and not its tick; with a new tick the slot would come due for another
    // refresh 4 seconds later.
    EXPECT_EQ(refreshed.state, 1u);
}

TEST(DriverSweep, DroppedNamesAreRememberedFor5Seconds)
{
    DroppedDrivers d;
    RememberDropped(d, "tibo", 1000);
    // 5999 is 4999 ms after the drop and still counts, while 6000 is the full 5 seconds and does
    // not. The capitals show that case is ignored here too.
    EXPECT_TRUE(DroppedRecently(d, "TIBO", 5999));
    EXPECT_FALSE(DroppedRecently(d, "tibo", 6000));
    EXPECT_FALSE(DroppedRecently(d, "dorn", 2000));
    // The ring holds 64: the 65th name takes the oldest place.
    for (int i = 0; i < 64; ++i) RememberDropped(d, ("n" + std::to_string(i)).c_str(), 2000);
    // At 2000 tibo's entry would be only 1000 ms old, so he is missing because n63 took his place
    // and not because his time ran out. n0, the oldest name left, is still held.
    EXPECT_FALSE(DroppedRecently(d, "tibo", 2000));
    EXPECT_TRUE(DroppedRecently(d, "n0", 2000));
    EXPECT_TRUE(DroppedRecently(d, "n63", 2000));
    // An empty name is not remembered, so a slot without a name cannot match one.
    RememberDropped(d, "", 2000);
    EXPECT_FALSE(DroppedRecently(d, "", 2000));
}

}  // namespace
