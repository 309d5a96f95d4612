// The rules of anti-aliasing, natively and under the sanitizers: the level's snap, the level a
// card offers found by halving through its check, what forcing writes and when it says so, the
// live change with its lost answers on a clock of the test's own, and transparency
// anti-aliasing's switch of render state 181.
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "render/effects/aa_core.h"

namespace {

// Negative input of any size becomes -1 and 1 becomes 0. From 2 up, a value falls to the nearest
// of 2, 4 and 8 below it or equal to it, so 7 gives 4 and 100 stops at 8. Nothing is rounded up.
TEST(AaLevel, SnapsToTheLevelsThereAre)
{
    const struct {
        int32_t in, out;
    } cases[] = {{-100, -1}, {-1, -1}, {0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 8}, {9, 8}, {100, 8}};
    for (const auto& c : cases) EXPECT_EQ(SnapAaLevel(c.in), c.out) << c.in;
}

// A card's check over the levels it offers; the levels asked, in order.
struct Card {
    std::set<int32_t> offers;
    // Compared whole against the expected list, so a level asked twice, out of order or after the
    // first success fails the test.
    std::vector<int32_t> asked;
};
// Matches the callback AaHighestOffered takes. The context must point to a Card that outlives the
// search; the level is recorded before the answer, so refused levels show in the list too.
bool CardOffers(void* context, int32_t level)
{
    auto* card = static_cast<Card*>(context);
    card->asked.push_back(level);
    return card->offers.count(level) != 0;
}

// The search starts at the wanted level and halves after each refusal, ending with 0 once it would
// go below 2. With 8 wanted and only 2 offered it asks 8, 4, 2 and returns 2. It never climbs:
// with 2 wanted and only 4 offered the result is 0.
TEST(AaLevel, TheHighestOfferedIsFoundByHalvingAndBelowFourAFailureIsNone)
{
    const struct {
        const char* name;
        int32_t wanted;
        std::set<int32_t> offers;
        int32_t level;
        std::vector<int32_t> asked;
    } cases[] = {
        {"8 offered", 8, {2, 4, 8}, 8, {8}},
        {"only 4, as llvmpipe", 8, {4}, 4, {8, 4}},
        {"only 2", 8, {2}, 2, {8, 4, 2}},
        {"nothing", 8, {}, 0, {8, 4, 2}},
        {"2 wanted where only 4 is offered", 2, {4}, 0, {2}},
        {"4 wanted where 8 is offered too", 4, {4, 8}, 4, {4}},
        {"4 wanted where only 2 is", 4, {2}, 2, {4, 2}},
        // Below 2 nothing is asked.
        {"0 wanted", 0, {2, 4, 8}, 0, {}},
        {"1 wanted", 1, {2, 4, 8}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, since asked only grows and would otherwise carry over the
        // levels of the case before.
        Card card{c.offers, {}};
        EXPECT_EQ(AaHighestOffered(c.wanted, CardOffers, &card), c.level);
        EXPECT_EQ(card.asked, c.asked);
    }
}

TEST(AaForcing, MultisamplingTakesTheDiscardSwapAndNoLockableBuffer)
{
    for (int32_t level : {2, 4, 8}) {
        const AaForcedFields f = AaForce(level);
        EXPECT_EQ(f.multiSampleType, static_cast<uint32_t>(level));
        EXPECT_TRUE(f.discard);
    }
    // Level 0 forces nothing, so discard must stay false here even though every multisampled level
    // sets it.
    const AaForcedFields none = AaForce(0);
    EXPECT_EQ(none.multiSampleType, 0u);
    EXPECT_FALSE(none.discard) << "0x leaves the swap effect and flags as the game set them";
}

// The log compares a pair only with the one taken just before it. That is why (0, 4) is taken
// again at the end: (4, 4) and (4, 0) have replaced it meanwhile.
TEST(AaForcing, EachPairIsLoggedOnceUntilAnotherComesBetween)
{
    AaPickLog log;
    EXPECT_TRUE(AaPickLogTakes(log, 0, 4));
    EXPECT_FALSE(AaPickLogTakes(log, 0, 4)) << "the Reset after the creation";
    EXPECT_TRUE(AaPickLogTakes(log, 4, 4)) << "the caller's own type differs";
    EXPECT_TRUE(AaPickLogTakes(log, 4, 0));
    EXPECT_TRUE(AaPickLogTakes(log, 0, 4)) << "only the last pair is remembered";
    AaPickLog fresh;
    EXPECT_TRUE(AaPickLogTakes(fresh, 0xFFFFFFFFu, -1)) << "no pair of a caller matches the start";
}

// ---- the live change

const int kDevice = 0, kOtherDevice = 0;
// Both ints hold 0; only their addresses tell the two devices apart.
const void* const kGame = &kDevice;
const void* const kOther = &kOtherDevice;

// Plays frames of the game device (the tick after each EndScene) until the back buffer is read.
int FramesToTheCheck(AaLiveChange& s, const void* device)
{
    // The count is 1-based and advances the state in s, so successive calls continue from where
    // the last one stopped. The bound turns a check that never comes due into -1 instead of an
    // endless loop.
    for (int frame = 1; frame <= 1000; ++frame)
        if (AaTickCountFrame(s, device)) return frame;
    return -1;
}

TEST(AaLiveChangeRules, TheBackBufferIsRead90FramesAfterACaptureAnd10AfterAReset)
{
    AaLiveChange s;
    EXPECT_EQ(FramesToTheCheck(s, kGame), 90);
    EXPECT_TRUE(AaTickTookBackBuffer(s, true, 8, 1000));
    EXPECT_EQ(s.backBuffer, 8);
    EXPECT_FALSE(s.pending) << "the level the live one asks for";
    for (int frame = 0; frame < 500; ++frame) EXPECT_FALSE(AaTickCountFrame(s, kGame)) << "known: not read again";

    // A Reset makes the back buffer's level unknown again, but with the short wait of 10 frames,
    // not the 90 after a capture.
    AaNoteGameReset(s);
    EXPECT_EQ(s.resets, 1u);
    EXPECT_EQ(FramesToTheCheck(s, kGame), 10);
    // A read that fails starts the count again.
    EXPECT_FALSE(AaTickTookBackBuffer(s, false, 0, 2000));
    EXPECT_EQ(FramesToTheCheck(s, kGame), 90);
    // Another game device starts it again too.
    EXPECT_TRUE(AaTickTookBackBuffer(s, true, 1, 3000));
    EXPECT_EQ(s.backBuffer, 0) << "a type below 2 is none";
    EXPECT_EQ(FramesToTheCheck(s, kOther), 90);
}

TEST(AaLiveChangeRules, ACardOfferingLessAsksForOneChangeAndNoMore)
{
    AaLiveChange s;  // 8 wanted
    ASSERT_EQ(FramesToTheCheck(s, kGame), 90);
    // The back buffer has 4 while the live level is 8, so the read itself files the request.
    // Recording 8 in lastRequested is what keeps the same shortfall from asking again after the
    // Reset.
    ASSERT_TRUE(AaTickTookBackBuffer(s, true, 4, 10000));
    EXPECT_TRUE(s.pending);
    EXPECT_EQ(s.lastRequested, 8);
    // Asked 1000 ms ago already: the change starts in the same frame.
    EXPECT_EQ(AaTickChange(s, true, 10000), AaTickEvent::Started);
    EXPECT_EQ(s.lost, AaLost::PresentOnce);

    // The game's Present is answered "lost" once, its device checks "needs a reset".
    EXPECT_FALSE(AaPresentAnswersLost(s, false, 10005)) << "another device presents as it is";
    EXPECT_TRUE(AaPresentAnswersLost(s, true, 10010));
    EXPECT_FALSE(AaPresentAnswersLost(s, true, 10011)) << "once";
    EXPECT_FALSE(AaCheckAnswersNotReset(s, false, 10020));
    EXPECT_TRUE(AaCheckAnswersNotReset(s, true, 10020));
    EXPECT_TRUE(AaCheckAnswersNotReset(s, true, 10030));
    EXPECT_EQ(AaTickChange(s, true, 10040), AaTickEvent::None) << "no Reset yet";

    // The game resets: its Reset again gets 4.
    s.lost = AaLost::None;
    AaNoteGameReset(s);
    EXPECT_EQ(AaTickChange(s, true, 10050), AaTickEvent::Completed);
    // Only answers given to the game's device count: the Present at 10010, and the checks at 10020
    // and 10030. The refused calls between them leave both counters alone.
    EXPECT_EQ(s.presentsLost, 1u);
    EXPECT_EQ(s.checksNotReset, 2u);
    EXPECT_EQ(FramesToTheCheck(s, kGame), 10);
    EXPECT_TRUE(AaTickTookBackBuffer(s, true, 4, 10100));
    EXPECT_FALSE(s.pending) << "8 counts as asked for";
    EXPECT_EQ(AaTickChange(s, true, 20000), AaTickEvent::None);
}

// Both limits run from the lost Present at 1000, not from the request at 0 or the start at 500.
// The device check answers through 4000, and the change gives up only after 5000, so the last
// second waits for a Reset without asking for one.
TEST(AaLiveChangeRules, TheDeviceCheckSaysResetForThreeSecondsOnly)
{
    AaLiveChange s;
    ASSERT_TRUE(AaRequestLevel(s, 4, 0));
    ASSERT_EQ(AaTickChange(s, true, 500), AaTickEvent::Started);
    ASSERT_TRUE(AaPresentAnswersLost(s, true, 1000));
    EXPECT_TRUE(AaCheckAnswersNotReset(s, true, 4000)) << "3000 ms after the lost Present";
    EXPECT_FALSE(AaCheckAnswersNotReset(s, true, 4001));
    EXPECT_EQ(s.lost, AaLost::None);
    EXPECT_FALSE(AaCheckAnswersNotReset(s, true, 4002));
    // Without a Reset the change gives up 4000 ms after the lost Present, for the run.
    EXPECT_EQ(AaTickChange(s, true, 5000), AaTickEvent::None);
    EXPECT_EQ(AaTickChange(s, true, 5001), AaTickEvent::NoReset);
    EXPECT_TRUE(s.givenUp);
    EXPECT_FALSE(s.inFlight);
    // Giving up does not refuse requests: the level is still accepted, and the next tick drops the
    // pending change without starting it.
    ASSERT_TRUE(AaRequestLevel(s, 8, 6000));
    EXPECT_EQ(AaTickChange(s, true, 7000), AaTickEvent::None);
    EXPECT_FALSE(s.pending);
    EXPECT_EQ(s.lost, AaLost::None) << "given up: nothing is answered lost again";
}

TEST(AaLiveChangeRules, AMenuChangeSettlesFor500MsAndAPresentNotOursGivesUp)
{
    AaLiveChange s;
    EXPECT_FALSE(AaRequestLevel(s, 8, 0)) << "the live level already";
    EXPECT_FALSE(AaRequestLevel(s, 100, 0)) << "snapped to 8";
    // This time is 256 ms before the 32-bit count wraps, so the two ticks below fall at 243 and
    // 244. Elapsed time has to be an unsigned difference for them to read as 499 and 500.
    ASSERT_TRUE(AaRequestLevel(s, 3, 0xFFFFFF00u));
    EXPECT_EQ(s.live, 2);
    EXPECT_EQ(AaTickChange(s, true, 0xFFFFFF00u + 499), AaTickEvent::None);
    EXPECT_TRUE(s.pending);
    EXPECT_EQ(AaTickChange(s, false, 0xFFFFFF00u + 500), AaTickEvent::NotOurs) << "across the tick count's wrap";
    EXPECT_TRUE(s.givenUp);
    EXPECT_FALSE(s.pending);
    // Even after giving up, a request updates the live level; only the change on the running
    // device is withheld.
    ASSERT_TRUE(AaRequestLevel(s, -5, 1000));
    EXPECT_EQ(s.live, kAaGameLevel);
    EXPECT_EQ(AaTickChange(s, true, 2000), AaTickEvent::None);
    EXPECT_EQ(s.lost, AaLost::None);
}

TEST(AaLiveChangeRules, TheGamesOwnLevelIsNeverAskedForByTheBackBuffer)
{
    AaLiveChange s;
    ASSERT_TRUE(AaRequestLevel(s, -1, 0));
    // Cleared by hand so that a pending change seen later could come only from the back buffer
    // read.
    s.pending = false;
    ASSERT_EQ(FramesToTheCheck(s, kGame), 90);
    EXPECT_TRUE(AaTickTookBackBuffer(s, true, 4, 5000));
    EXPECT_FALSE(s.pending);
    EXPECT_EQ(AaTickChange(s, true, 6000), AaTickEvent::None);
}

TEST(AaLiveChangeRules, AFaultInTheTickLeavesNothingInFlightOrAnswered)
{
    AaLiveChange s;
    ASSERT_TRUE(AaRequestLevel(s, 4, 0));
    ASSERT_EQ(AaTickChange(s, true, 600), AaTickEvent::Started);
    // A second request during the first change leaves both inFlight and pending set, so the fault
    // has two things to clear.
    ASSERT_TRUE(AaRequestLevel(s, 2, 700));
    AaTickFaulted(s);
    EXPECT_FALSE(s.inFlight);
    EXPECT_FALSE(s.pending);
    EXPECT_FALSE(AaPresentAnswersLost(s, true, 800));
    // Long past the 4000 ms limit, yet no NoReset comes, because the fault ended the change
    // without giving up.
    EXPECT_EQ(AaTickChange(s, true, 9000), AaTickEvent::None);
    EXPECT_FALSE(s.givenUp) << "a later change is still tried";
}

// ---- transparency anti-aliasing

TEST(AaTransparencyRules, SupersamplingFollowsAlphaTestingOnNvidiaOnly)
{
    // A new state counts as busy because the vendor is still to be read; once vendorRead is set,
    // the frame count no longer triggers a read.
    AaTransparency t;
    EXPECT_TRUE(AaTransparencyBusy(t));
    for (int frame = 1; frame < 120; ++frame) EXPECT_FALSE(AaTransparencyCountFrame(t)) << frame;
    EXPECT_TRUE(AaTransparencyCountFrame(t)) << "the 120th frame reads the vendor";
    t.vendorRead = true;
    t.vendor = kVendorNvidia;
    EXPECT_FALSE(AaTransparencyCountFrame(t));
    ASSERT_TRUE(AaTransparencyWanted(t));

    // The arguments after the state are whether the feature is wanted and whether the frame is on
    // the gated device. Settling makes it active, but writes only when the value due differs from
    // the one last written.
    AaSupersampleWrite w = AaTransparencySettle(t, true, true);
    EXPECT_FALSE(w.write) << "not alpha testing: 181 stays 0";
    // The answer is 1 for switched on, 0 for switched off and -1 for no change since the last
    // call.
    EXPECT_EQ(AaTransparencyLogChange(t), 1);
    EXPECT_EQ(AaTransparencyLogChange(t), -1);
    w = AaTransparencyAlphaTest(t, 1);
    EXPECT_TRUE(w.write);
    EXPECT_EQ(w.value, kAaSupersampleOn);
    EXPECT_FALSE(AaTransparencyAlphaTest(t, 1).write) << "written already";
    w = AaTransparencyAlphaTest(t, 0);
    EXPECT_TRUE(w.write);
    EXPECT_EQ(w.value, 0u);
    // Switched off while alpha testing: the frame takes 181 back.
    EXPECT_TRUE(AaTransparencyAlphaTest(t, 1).write);
    t.on = false;
    w = AaTransparencySettle(t, AaTransparencyWanted(t), true);
    EXPECT_TRUE(w.write);
    EXPECT_EQ(w.value, 0u);
    EXPECT_EQ(AaTransparencyLogChange(t), 0);
    EXPECT_FALSE(AaTransparencyBusy(t)) << "off, inactive, nothing written";
    EXPECT_FALSE(AaTransparencyAlphaTest(t, 1).write);

    // Another vendor is never wanted; a frame off the gated device writes nothing.
    AaTransparency amd;
    amd.vendorRead = true;
    amd.vendor = 0x1002;
    EXPECT_FALSE(AaTransparencyWanted(amd));
    // Alpha testing is on here, so a write would be due; only the device argument holds it back,
    // while the state still becomes active.
    AaTransparency other;
    other.vendor = kVendorNvidia;
    other.alphaTest = true;
    EXPECT_FALSE(AaTransparencySettle(other, true, false).write);
    EXPECT_TRUE(other.active);
}

}  // namespace
