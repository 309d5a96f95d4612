// The order of the dialogue steps, natively: every step sees the event in the table's order,
// and a step that swallows it hides it from every step after it, the host's handler included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/dialogue_core.h"

namespace {

std::vector<std::string> g_seen;
uint32_t g_swallowed = 0;  // the event the "race-complete" step keeps back

bool Census(const DialogCall& call)
{
    g_seen.push_back("census " + std::to_string(call.event));
    return false;
}
bool RaceComplete(const DialogCall& call)
{
    g_seen.push_back("race-complete " + std::to_string(call.event));
    return call.event == g_swallowed;
}
bool RestoredDialogue(const DialogCall& call)
{
    g_seen.push_back("restored " + std::to_string(call.event));
    return false;
}
bool Host(const DialogCall& call)
{
    g_seen.push_back("host " + std::to_string(call.event) + " edx " + std::to_string(call.edx));
    return false;
}
bool After(const DialogCall& call)
{
    g_seen.push_back("after " + std::to_string(call.event));
    return false;
}

const DialogStep kSteps[] = {Census, RaceComplete, RestoredDialogue, Host, After};

TEST(DialogSteps, ASwallowingStepHidesTheEventFromLaterStepsAndTheHost)
{
    g_swallowed = 240;
    int coordinator = 0;
    const struct {
        uint32_t event;
        size_t ran;
        std::vector<std::string> seen;
    } cases[] = {
        {240, 2, {"census 240", "race-complete 240"}},
        {293, 5, {"census 293", "race-complete 293", "restored 293", "host 293 edx 7", "after 293"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        g_seen.clear();
        EXPECT_EQ(RunDialogSteps(kSteps, 5, {&coordinator, c.event, nullptr, 7}), c.ran);
        EXPECT_EQ(g_seen, c.seen);
    }
    g_seen.clear();
    EXPECT_EQ(RunDialogSteps(kSteps, 0, {&coordinator, 240, nullptr, 0}), 0u);
    EXPECT_TRUE(g_seen.empty());
}

}  // namespace
