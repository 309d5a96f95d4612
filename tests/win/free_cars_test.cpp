// The free cars in the stand-in host with the real DLL: a loading thread hands the level's
// free-car locators to the ParkedCarManager through the locator loader's call, the manager's
// model loads finish later on the main thread, and events and the level's end reach it
// through its method tables. What was added on which thread, which state each model load met,
// which car heard which event, what was removed and every locator's references come from the
// stand-in's record; the counts the session line must give are the scenario's own.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

game::Play Session(const std::string& args, const std::string& ini = "")
{
    harness::GameDir dir;
    return game::Run(dir, ini, "--frames 4 " + args);
}

std::vector<std::string> Adds(const game::Play& p, const char* thread)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged("freecar_add"))
        if (e.Get("thread") == thread) out.push_back(e.Get("name"));
    return out;
}

// Every locator's references through its methods (the DLL's): each taken is given back, none
// before it was taken, and every locator ends once nothing holds it.
void ExpectReferencesBack(const game::Play& p, const std::set<std::string>& stillHeld = {})
{
    const auto locators = p.Tagged("freecar_locator");
    ASSERT_FALSE(locators.empty());
    for (const auto& l : locators) {
        SCOPED_TRACE(l.Get("name"));
        EXPECT_EQ(l.Num("taken"), 1u);
        EXPECT_EQ(l.Get("released"), l.Get("taken"));
        EXPECT_EQ(l.Num("early"), 0u);
        const bool held = stillHeld.count(l.Get("name")) != 0;
        EXPECT_EQ(l.Num("count"), held ? 1u : 0u);
        EXPECT_EQ(l.Num("ended"), held ? 0u : 1u);
    }
}

// Which car heard which events (96 is not one the free car listens to).
std::map<std::string, std::vector<unsigned long long>> Heard(const game::Play& p)
{
    std::map<std::string, std::vector<unsigned long long>> out;
    for (const auto& e : p.Tagged("freecar_event")) out[e.Get("car")].push_back(e.Num("event"));
    return out;
}

std::vector<std::string> Removed(const game::Play& p)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged("freecar_removed")) out.push_back(e.Get("name") + ":" + e.Get("car"));
    return out;
}

constexpr char kTwoCars[] = "--freecar-locators 2:l1_freecar,icecream --freecar-wait 3:freecar:pending=0 "
                            "--freecar-events 3 --level-end 4 --until freecar:levelends=1";

TEST(FreeCar, TheIcecreamLocatorParksASecondCarThatHearsTheEventsAndLeavesAtLevelEnd)
{
    const game::Play p = Session(kTwoCars);
    ASSERT_TRUE(p.Ended());
    // Both adds on the main thread, in the loader's order; the loader's call kept its registers.
    EXPECT_EQ(Adds(p, "main"), (std::vector<std::string>{"l1_freecar", "icecream"}));
    EXPECT_TRUE(Adds(p, "loader").empty());
    for (const auto& c : p.Tagged("freecar_loader_call")) EXPECT_EQ(c.Num("kept"), 1u) << c.Get("name");
    // Each model load met the state that asked for it: the two were asked in a row.
    std::map<unsigned long long, std::string> asked;
    for (const auto& r : p.Tagged("freecar_load_request")) asked[r.Num("serial")] = r.Get("name");
    EXPECT_EQ(asked, (std::map<unsigned long long, std::string>{{1, "l1_freecar"}, {2, "icecream"}}));
    const auto parked = p.Tagged("freecar_parked");
    ASSERT_EQ(parked.size(), 2u);
    for (const auto& c : parked) EXPECT_EQ(c.Get("name"), asked[c.Num("serial")]);
    EXPECT_EQ(parked[0].Get("model"), "level_car");
    EXPECT_EQ(parked[0].Get("locator"), "l1_freecar");
    EXPECT_EQ(parked[1].Get("model"), "icecream_truck");
    EXPECT_EQ(parked[1].Get("locator"), "icecream");
    // Both cars heard the three events, each once.
    const std::vector<unsigned long long> three = {97, 303, 312};
    const auto heard = Heard(p);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard.count("l1_freecar") ? heard.at("l1_freecar") : std::vector<unsigned long long>{}, three);
    EXPECT_EQ(heard.count("icecream") ? heard.at("icecream") : std::vector<unsigned long long>{}, three);
    // The level's end took both away, the second first.
    EXPECT_EQ(Removed(p), (std::vector<std::string>{"icecream:icecream", "l1_freecar:l1_freecar"}));
    ExpectReferencesBack(p);
    EXPECT_EQ(p.Count("[freecar] icecream: model requested (second free car of the level, at its locator)."), 1);
    EXPECT_EQ(p.CountStarting("[freecar] icecream parked at its locator (vehicle "), 1);
    EXPECT_EQ(p.Count("[freecar] session: 2 free-car request(s) replayed (1 for a second car), 1 second car(s) parked, "
                      "3 event pass(es) for it, 1 removed at level end, 0 queue overflow(s)."),
              1);
}

TEST(FreeCar, ALevelWithoutTheIcecreamLocatorKeepsOneCarAndNoSecondPass)
{
    const game::Play p = Session("--freecar-locators 2:l1_freecar --freecar-wait 3:freecar:pending=0 "
                                 "--freecar-events 3 --level-end 4 --until freecar:levelends=1");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(Adds(p, "main"), (std::vector<std::string>{"l1_freecar"}));
    const auto heard = Heard(p);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.count("l1_freecar") ? heard.at("l1_freecar").size() : 0u, 3u);
    EXPECT_EQ(Removed(p), (std::vector<std::string>{"l1_freecar:l1_freecar"}));
    ExpectReferencesBack(p);
    EXPECT_EQ(p.Count("[freecar] session: 1 free-car request(s) replayed (0 for a second car), 0 second car(s) parked, "
                      "0 event pass(es) for it, 0 removed at level end, 0 queue overflow(s)."),
              1);
}

TEST(FreeCar, SeventeenLocatorsInOneLoadLeaveTheLastToTheLoader)
{
    std::string names;
    for (int i = 0; i < 17; ++i) names += (i ? ",car" : "car") + std::to_string(i);
    const game::Play p = Session("--freecar-locators 2:" + names + " --until freecar:adds=17");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(Adds(p, "loader"), (std::vector<std::string>{"car16"}));
    std::vector<std::string> main;
    for (int i = 0; i < 16; ++i) main.push_back("car" + std::to_string(i));
    EXPECT_EQ(Adds(p, "main"), main);
    // The overflow's reference went back before the loader's own add.
    for (const auto& l : p.Tagged("freecar_locator")) {
        EXPECT_EQ(l.Num("taken"), 1u) << l.Get("name");
        EXPECT_EQ(l.Get("released"), l.Get("taken")) << l.Get("name");
        EXPECT_EQ(l.Num("early"), 0u) << l.Get("name");
    }
    EXPECT_EQ(p.Count("[freecar] session: 16 free-car request(s) replayed (0 for a second car), 0 second car(s) "
                      "parked, 0 event pass(es) for it, 0 removed at level end, 1 queue overflow(s)."),
              1);
}

TEST(FreeCar, ANewLevelBeforeTheDrainReplaysNothingAndGivesTheReferencesBack)
{
    // The level ends in the frame its locators were loaded in, before that frame's update; the
    // next level's manager stands where the last one stood.
    const game::Play p = Session("--freecar-locators 2:l1_freecar,icecream --level-end 2 --frames 6");
    ASSERT_TRUE(p.Ended());
    ASSERT_EQ(p.Tagged("freecar_level_end").size(), 1u);
    ASSERT_EQ(p.Tagged("freecar_manager").size(), 2u);
    EXPECT_TRUE(p.Tagged("freecar_add").empty());
    ExpectReferencesBack(p);
    EXPECT_EQ(p.CountStarting("[freecar] session: 0 free-car request(s) replayed (0 for a second car), "), 1);
}

// The reference is taken before the request is in the queue: a reference that takes its time on
// the loading thread is never given back before it counts.
TEST(FreeCar, ASlowReferenceIsTakenBeforeTheMainThreadCanSeeTheRequest)
{
    const game::Play p = Session("--freecar-locators 2:l1_freecar,icecream --slow-addref 20 --until freecar:adds=2 "
                                 "--until freecar:parked=2");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(Adds(p, "main"), (std::vector<std::string>{"l1_freecar", "icecream"}));
    ExpectReferencesBack(p, {"l1_freecar", "icecream"});
}

// No host call is made with the queue's lock held: the host's add asks the loader for its model,
// and a locator's end leaves the loader's lists, both under the loader's lock, which the loading
// thread holds while it hands the next locator over.
TEST(FreeCar, TheQueuesLockIsNeverHeldAcrossAHostCall)
{
    const struct {
        const char* name;
        const char* args;
        std::vector<std::string> main;
    } kCases[] = {
        {"the replay, beside the load", "--freecar-race --freecar-locators 2:l1_freecar,icecream --until freecar:adds=2",
         {"l1_freecar", "icecream"}},
        {"the level's end, beside the next level's load",
         "--freecar-locators 2:l1_freecar,icecream --level-end 2 --freecar-next l2_freecar --until freecar:adds=1",
         {"l2_freecar"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const game::Play p = Session(c.args);
        ASSERT_TRUE(p.Ended());
        EXPECT_TRUE(p.Tagged("freecar_deadlock").empty());
        EXPECT_EQ(Adds(p, "main"), c.main);
        EXPECT_TRUE(Adds(p, "loader").empty());
    }
}

// A fault in a host function called for the second car is caught, and the manager has the
// first car's state back: the level's end still takes the first car away.
TEST(FreeCar, AFaultInAHostCallForTheSecondCarIsCaughtAndTheBankGoesBack)
{
    const struct {
        const char* fault;
        const char* line;
        std::vector<std::string> removed;
    } kCases[] = {
        {"add:icecream", "[freecar] AddFreeCar faulted for icecream.", {"l1_freecar:l1_freecar"}},
        {"load:icecream", "[freecar] the model-loaded method faulted for icecream - its car is not parked.",
         {"icecream:-", "l1_freecar:l1_freecar"}},
        {"event:icecream", "[freecar] HandleEvent faulted in the second car's pass (event 97).",
         {"icecream:icecream", "l1_freecar:l1_freecar"}},
        {"remove:icecream", "[freecar] RemoveFreeCar faulted at level end.", {"l1_freecar:l1_freecar"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault);
        const game::Play p = Session(std::string(kTwoCars) + " --freecar-fault " + c.fault);
        ASSERT_TRUE(p.Ended());
        EXPECT_TRUE(p.Tagged("fault").empty());
        EXPECT_EQ(p.Count(c.line), 1);
        EXPECT_EQ(Removed(p), c.removed);
        // The first car heard every event as the host's own pass gave it.
        const auto heard = Heard(p);
        EXPECT_EQ(heard.count("l1_freecar") ? heard.at("l1_freecar").size() : 0u, 3u);
    }
}

TEST(FreeCar, LeftOutTheLoaderAddsAsTheGameDoes)
{
    const game::Play p = Session(kTwoCars, "hooks_off=FreeCar\n");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(Adds(p, "loader"), (std::vector<std::string>{"l1_freecar", "icecream"}));
    EXPECT_EQ(p.CountStarting("[freecar]"), 0);
    // One car: the second add took the first one's place before its model came.
    EXPECT_EQ(p.Tagged("freecar_parked").size(), 1u);
}

// One byte of each compared range as another build has it: nothing of the feature goes in, and
// the loader adds as the game does.
TEST(FreeCarSites, AnyComparedByteOfAnotherBuildLeavesTheHostAsItIs)
{
    const struct {
        const char* where;
        const char* bytes;
        const char* what;
    } kSites[] = {
        {"43EEA3", "8A", "code"},     // the loader's registers
        {"43EEA8", "00", "code"},     // its call's target
        {"5099D0", "81", "code"},     // AddFreeCar's head
        {"5099EA", "F1", "code"},
        {"509A04", "8B", "code"},
        {"509A12", "8A", "code"},
        {"509A4C", "8B", "code"},
        {"509A87", "8B", "code"},
        {"509AB7", "8B", "code"},
        {"509AFB", "C3", "code"},
        {"509B00", "53", "code"},     // RemoveFreeCar
        {"5097EB", "14", "code"},     // the model-loaded method's last compared byte
        {"508FEB", "A0", "code"},     // HandleEvent's
        {"509DD3", "90", "code"},     // the level end's call
        {"508F47", "48", "code"},     // the manager's pointer
        {"6077CC", "00", "vtables"},  // a slot
        {"6077D8", "00", "vtables"},
    };
    for (const auto& site : kSites) {
        SCOPED_TRACE(site.where);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, "", std::string("--frames 2 --host-bytes ") + site.where + ":" + site.bytes);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count(std::string("[freecar] NOT installed - ParkedCarManager does not match retail (") + site.what +
                          "); the ice cream truck will not be parked."),
                  1);
        EXPECT_EQ(p.CountStarting("[freecar] installed"), 0);
        EXPECT_EQ(p.CountStarting("[freecar] session"), 0);
    }
}

}  // namespace
