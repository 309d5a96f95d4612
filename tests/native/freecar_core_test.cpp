// The free cars' bookkeeping: 17 requests in one load (the 17th refused), names as the loader
// hands them, the second car's locator in any case, the FIFO matching loads to their banks in
// request order, the bank's swap, and the replay's and the event pass's decisions.
#include "gameplay/freecar_core.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace freecar;

// Sixteen requests fit and the seventeenth gets false. TakeAll hands them back oldest first,
// returns their number and leaves the queue empty, so the append after it succeeds again.
TEST(FreeCarQueue, SeventeenRequestsInOneLoadLeaveTheLastToTheLoader)
{
    Queue q;
    for (int i = 0; i < 16; ++i) {
        // This string dies at the end of each pass, yet the names are compared after TakeAll, so a
        // request has to carry its own characters and not the caller's pointer.
        const std::string name = "car" + std::to_string(i);
        EXPECT_TRUE(Append(q, MakeRequest(name.c_str(), 0x1000, 0x2000 + i)));
    }
    EXPECT_FALSE(Append(q, MakeRequest("car16", 0x1000, 0x2010)));
    Request out[kQueueEntries];
    ASSERT_EQ(TakeAll(q, out), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::string(out[i].name), "car" + std::to_string(i));
        EXPECT_EQ(out[i].locator, 0x2000u + i);
    }
    EXPECT_EQ(q.count, 0u);
    EXPECT_TRUE(Append(q, MakeRequest("again", 0x1000, 1)));
}

// A name of 60 characters keeps its first 39. A null name gives an empty one and is not the second
// car. The locator must match whole: one character more or fewer leaves second at 0.
TEST(FreeCarQueue, NamesAreCutToThirtyNineAndTheSecondCarIsIcecreamInAnyCase)
{
    const std::string long_(60, 'x');
    const Request cut = MakeRequest(long_.c_str(), 1, 2);
    EXPECT_EQ(std::string(cut.name), std::string(39, 'x'));
    EXPECT_EQ(MakeRequest(nullptr, 1, 2).name[0], '\0');
    EXPECT_EQ(MakeRequest("icecream", 1, 2).second, 1);
    EXPECT_EQ(MakeRequest("IceCream", 1, 2).second, 1);
    EXPECT_EQ(MakeRequest("icecream2", 1, 2).second, 0);
    EXPECT_EQ(MakeRequest("icecrea", 1, 2).second, 0);
    EXPECT_EQ(MakeRequest(nullptr, 1, 2).second, 0);
}

// Pop answers -1 on an empty FIFO and otherwise the pushed flag as 0 or 1, so an empty ring and a
// false flag stay apart.
TEST(FreeCarFifo, LoadsAreMatchedInRequestOrderAndThirtyTwoAtMostWait)
{
    LoadFifo f;
    EXPECT_EQ(Pop(f), -1);
    EXPECT_TRUE(Push(f, false));
    EXPECT_TRUE(Push(f, true));
    EXPECT_EQ(Pop(f), 0);
    EXPECT_EQ(Pop(f), 1);
    EXPECT_EQ(Pop(f), -1);
    // across the ring's end
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(Push(f, i % 3 == 0));
    EXPECT_FALSE(Push(f, true));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(Pop(f), i % 3 == 0 ? 1 : 0) << i;
    Push(f, true);
    Clear(f);
    EXPECT_EQ(Pop(f), -1);
}

// The manager starts as 1, 2, 3 up to kBankBytes, so after the first swap the bank's first byte is
// 1 and its last equals kBankBytes. The second swap restores the manager and drops the flag, while
// the owner stays as Reset set it.
TEST(FreeCarBank, ASwapExchangesTheFiftySixBytesBothWays)
{
    Bank b;
    Reset(b, 0x1234);
    uint8_t manager[kBankBytes];
    for (size_t i = 0; i < kBankBytes; ++i) manager[i] = static_cast<uint8_t>(i + 1);
    const uint32_t vehicle = 0xABCD;
    memcpy(b.state + kBankVehicle, &vehicle, 4);
    Swap(b, manager);
    EXPECT_TRUE(b.swappedIn);
    uint32_t seen;
    memcpy(&seen, manager + kBankVehicle, 4);
    EXPECT_EQ(seen, vehicle);
    EXPECT_EQ(b.state[0], 1);
    EXPECT_EQ(b.state[kBankBytes - 1], kBankBytes);
    Swap(b, manager);
    EXPECT_FALSE(b.swappedIn);
    for (size_t i = 0; i < kBankBytes; ++i) EXPECT_EQ(manager[i], i + 1);
    EXPECT_EQ(b.owner, 0x1234u);
}

TEST(FreeCarBank, AVehicleOrALocatorMakesItHoldACar)
{
    Bank b;
    Reset(b, 1);
    EXPECT_FALSE(HoldsCarOrLocator(b.state));
    const uint32_t one = 1;
    memcpy(b.state + kBankLocator, &one, 4);
    EXPECT_TRUE(HoldsCarOrLocator(b.state));
    Reset(b, 1);
    memcpy(b.state + kBankVehicle, &one, 4);
    EXPECT_TRUE(HoldsCarOrLocator(b.state));
    // the pair the model marks go into is not a car
    Reset(b, 1);
    memcpy(b.state + kBankPair, &kModelMarkA, 4);
    EXPECT_FALSE(HoldsCarOrLocator(b.state));
}

// The requests were made for manager 0x100. Replayed against 0x200, the first is dropped. Against
// 0x100 with the bank's owner still 0, the bank is reset; with the owner already 0x100 it is not,
// and the second car's request swaps it in.
TEST(FreeCarReplay, RequestsForAnotherManagerAreDroppedAndTheBankFollowsTheManager)
{
    const Request first = MakeRequest("l1_freecar", 0x100, 7);
    const Request second = MakeRequest("icecream", 0x100, 8);
    ReplayPlan p = PlanReplay(first, 0x200, 0x100);
    EXPECT_TRUE(p.drop);
    p = PlanReplay(first, 0x100, 0);
    EXPECT_FALSE(p.drop);
    EXPECT_TRUE(p.resetBank);
    EXPECT_FALSE(p.swapIn);
    p = PlanReplay(second, 0x100, 0x100);
    EXPECT_FALSE(p.resetBank);
    EXPECT_TRUE(p.swapIn);
    EXPECT_TRUE(LoadWillFollow(0, 1));
    EXPECT_FALSE(LoadWillFollow(0x5000, 1));
    EXPECT_FALSE(LoadWillFollow(0, 0));
}

TEST(FreeCarEvents, OnlyTheListedEventsOfTheOwnersBankHoldingACarGetASecondPass)
{
    Bank b;
    Reset(b, 0x100);
    const uint32_t vehicle = 0x9000;
    memcpy(b.state + kBankVehicle, &vehicle, 4);
    for (uint32_t e : {97u, 303u, 312u}) EXPECT_TRUE(WantsSecondPass(e, b, 0x100)) << e;
    for (uint32_t e : {0u, 96u, 98u, 302u, 311u, 313u}) EXPECT_FALSE(WantsSecondPass(e, b, 0x100)) << e;
    EXPECT_FALSE(WantsSecondPass(97, b, 0x200));
    // While the bank is swapped in, the second pass is refused even for a listed event and the
    // right owner.
    b.swappedIn = true;
    EXPECT_FALSE(WantsSecondPass(97, b, 0x100));
    Reset(b, 0x100);
    EXPECT_FALSE(WantsSecondPass(97, b, 0x100));
}

}  // namespace
