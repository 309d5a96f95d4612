/*
 * The tests cover the queue that carries option changes from the thread that posts them to the one
 * that applies them, and the functions that give the posted numbers their meaning. A post stores a
 * value in its slot, replacing one not yet taken; a drain walks the slots in order, empties each
 * and hands its value to a callback. The callback is a plain function with a context pointer,
 * through which the tests collect what was applied. The later tests need no queue: they check
 * conversions of posted values and how a group of options reads as a single choice.
 */
#include "ui/option_queue_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// This is the eighth entry of the field of view list, where steps of 0.05 would otherwise put
// 1.05.
constexpr float kConsoleFov = 1.0634779f;

// What a drain handed on, in order.
struct Applied {
    std::vector<std::pair<int, int32_t>> calls;
    // It is static so that it can be passed as a plain function pointer; the object to write to
    // comes back through the context.
    static void Record(int slot, int32_t value, void* context)
    {
        static_cast<Applied*>(context)->calls.emplace_back(slot, value);
    }
};

std::vector<std::pair<int, int32_t>> Drain(OptionChangeQueue& q)
{
    Applied a;
    const int n = DrainOptionChangeQueue(q, Applied::Record, &a);
    // The drain's return value must equal the number of callbacks made, so every test that uses
    // this helper checks the count as well.
    EXPECT_EQ(n, static_cast<int>(a.calls.size()));
    return a.calls;
}

using Calls = std::vector<std::pair<int, int32_t>>;

// ---- the queue

TEST(OptionQueue, TheLastPostOfASlotWinsAndIsAppliedOnce)
{
    OptionChangeQueue q;
    EXPECT_TRUE(PostOptionChange(q, kSlotPeds, 1));
    EXPECT_TRUE(PostOptionChange(q, kSlotPeds, 0));
    EXPECT_TRUE(PostOptionChange(q, kSlotPeds, 2));
    EXPECT_EQ(Drain(q), (Calls{{kSlotPeds, 2}}));
    EXPECT_EQ(Drain(q), Calls{}) << "taken: the slot is empty again";
    // 0 is a choice like any other, not an empty slot.
    EXPECT_TRUE(PostOptionChange(q, kSlotDrawDist, 0));
    EXPECT_EQ(Drain(q), (Calls{{kSlotDrawDist, 0}}));
}

TEST(OptionQueue, TheDrainTakesTheSlotsInTheirOrderWhateverTheOrderOfThePosts)
{
    OptionChangeQueue q;
    for (const auto& [slot, value] : Calls{{kSlotDifficulty, 1}, {kSlotFov, 7}, {kSlotDrawDist, 3}, {kSlotTraffic, 4}, {kSlotPropDist, 0}})
        ASSERT_TRUE(PostOptionChange(q, slot, value));
    EXPECT_EQ(Drain(q), (Calls{{kSlotDrawDist, 3}, {kSlotPropDist, 0}, {kSlotTraffic, 4}, {kSlotFov, 7}, {kSlotDifficulty, 1}}));
}

// A choice posted while the drain runs: on this pass when its slot is still ahead, else next.
TEST(OptionQueue, APostDuringTheDrainIsTakenThisPassWhenItsSlotIsAheadElseNext)
{
    struct Context {
        OptionChangeQueue* q;
        Calls calls;
    };
    OptionChangeQueue q;
    Context c{&q, {}};
    ASSERT_TRUE(PostOptionChange(q, kSlotTraffic, 2));
    // The lambda captures nothing, since only then does it convert to a function pointer. It posts
    // from inside the callback, so the drain has to allow a change to the queue while it is
    // running.
    DrainOptionChangeQueue(
        q,
        [](int slot, int32_t value, void* context) {
            auto* ctx = static_cast<Context*>(context);
            ctx->calls.emplace_back(slot, value);
            if (slot == kSlotTraffic) {
                PostOptionChange(*ctx->q, kSlotPropDist, 1);  // behind the drain
                PostOptionChange(*ctx->q, kSlotPeds, 1);      // ahead of it
            }
        },
        &c);
    EXPECT_EQ(c.calls, (Calls{{kSlotTraffic, 2}, {kSlotPeds, 1}}));
    EXPECT_EQ(Drain(q), (Calls{{kSlotPropDist, 1}}));
}

// A slot outside 0..20 or a negative value writes nothing, not even beside the queue, and
// nothing is applied. The queue stands between two guards that a write beside it would change.
TEST(OptionQueue, ASlotOutsideTheQueueOrANegativeValueIsIgnored)
{
    // Members are laid out in the order of declaration, so a write just before or after the queue
    // lands in one of the guards.
    struct Guarded {
        int32_t before[4];
        OptionChangeQueue q;
        int32_t after[4];
    };
    auto g = std::make_unique<Guarded>();
    for (int i = 0; i < 4; ++i) g->before[i] = g->after[i] = 0x5A5A5A5A;
    // kOptionSlotCount itself is the first number past the end. The last two pairs name real slots
    // and are refused for their negative value alone.
    const std::pair<int, int32_t> refused[] = {{-1, 3},        {INT_MIN, 3}, {kOptionSlotCount, 1},
                                               {INT_MAX, 1},   {kSlotPeds, -1}, {kSlotFov, INT_MIN}};
    for (const auto& [slot, value] : refused) EXPECT_FALSE(PostOptionChange(g->q, slot, value)) << slot << " " << value;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g->before[i], 0x5A5A5A5A) << i;
        EXPECT_EQ(g->after[i], 0x5A5A5A5A) << i;
    }
    EXPECT_EQ(Drain(g->q), Calls{});
    EXPECT_TRUE(PostOptionChange(g->q, kOptionSlotCount - 1, 0)) << "the last slot is a slot";
    EXPECT_EQ(Drain(g->q), (Calls{{kOptionSlotCount - 1, 0}}));
}

// The Options screen posts on the game's main thread while the service thread drains: every
// value is applied once or replaced by a later one, and the last of each burst always arrives.
// The poster waits for it before the next burst, so a value lost between a read and a clear
// stops the run at once instead of hiding among later posts.
TEST(OptionQueueThreads, PostsFromAnotherThreadAreAppliedOnceOrSupersededNeverLost)
{
    constexpr int kSlots[] = {kSlotDrawDist, kSlotFov, kSlotDifficulty};
    constexpr int kBursts = 3000;
    OptionChangeQueue q;
    struct Seen {
        // The poster polls the atomic values while the service thread runs. The vectors are not
        // atomic: only the service thread writes them, and they are read after the join.
        std::atomic<int32_t> last[kOptionSlotCount];
        std::vector<int32_t> order[kOptionSlotCount];
        std::atomic<bool> stop{false};
    } seen;
    // Posted values start at 0, so -1 cannot be taken for one that has arrived.
    for (auto& l : seen.last) l.store(-1);

    std::thread service([&] {
        auto apply = [](int slot, int32_t value, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->order[slot].push_back(value);
            s->last[slot].store(value);
        };
        while (!seen.stop.load()) DrainOptionChangeQueue(q, apply, &seen);
        // One more drain after the stop flag picks up anything posted since the last pass of the
        // loop.
        DrainOptionChangeQueue(q, apply, &seen);
    });

    int32_t next = 0;
    bool lost = false;
    for (int burst = 0; burst < kBursts && !lost; ++burst) {
        // Bursts of one, two and three posts take turns, so some values can be replaced before a
        // drain sees them. The numbers keep rising across bursts, which lets the check at the end
        // tell a repeat from a new value.
        const int posts = 1 + burst % 3;
        for (int p = 0; p < posts; ++p, ++next)
            for (int slot : kSlots) PostOptionChange(q, slot, next);
        const int32_t want = next - 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int slot : kSlots) {
            while (seen.last[slot].load() != want && !lost) {
                if (std::chrono::steady_clock::now() > deadline) lost = true;
                std::this_thread::yield();
            }
        }
    }
    // The thread is stopped and joined before the first ASSERT, because an ASSERT returns from the
    // test and destroying a thread that is still joinable ends the program.
    seen.stop.store(true);
    service.join();
    ASSERT_FALSE(lost) << "the last value of a burst never arrived";
    for (int slot : kSlots) {
        const std::vector<int32_t>& order = seen.order[slot];
        ASSERT_FALSE(order.empty());
        for (size_t i = 1; i < order.size(); ++i)
            ASSERT_LT(order[i - 1], order[i]) << "slot " << slot << ": applied twice or out of order at " << i;
        EXPECT_EQ(order.back(), next - 1);
        // Each slot gets 6000 posts in 3000 bursts. The last of each burst was waited for and so
        // must be in the list; the others may have been replaced.
        EXPECT_GE(order.size(), static_cast<size_t>(kBursts)) << "each burst's last value at least";
    }
}

// ---- what a posted value means

TEST(OptionQueueValues, TheDrawDistancePostGivesTheRung)
{
    // Posts above the top rung give 4 and negative ones give 0, so any number yields a valid rung.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {7, 4}, {INT_MAX, 4}, {-2, 0}};
    for (const auto& [post, rung] : cases) EXPECT_EQ(DrawDistRungOfPost(post), rung) << post;
}

TEST(OptionQueueValues, TheFieldOfViewListAndItsReader)
{
    // Entry n is 0.70 + 0.05 x n except for entry 7, which is the value passed in.
    const float want[kFovChoiceCount] = {0.70f, 0.75f, 0.80f, 0.85f, 0.90f, 0.95f, 1.00f,
                                         kConsoleFov, 1.10f, 1.15f, 1.20f, 1.25f, 1.30f, 1.35f};
    for (int n = 0; n < kFovChoiceCount; ++n) {
        EXPECT_NEAR(FovChoiceValue(n, kConsoleFov), want[n], 1e-6f) << n;
        EXPECT_EQ(FovChoiceOf(FovChoiceValue(n, kConsoleFov), kConsoleFov), n) << "each entry reads back as itself";
    }
    EXPECT_EQ(FovChoiceValue(7, kConsoleFov), kConsoleFov) << "the console's value itself";
    // An entry is recognised within 0.004 either way: 0.7039 reads as entry 0 and 0.7041 as none.
    // No match gives 14, one past the last entry. NAN gives the same, as it compares false with
    // everything.
    const std::pair<float, int> read[] = {
        {0.92f, 14},    // set from the menu between two entries: no choice
        {1.0f, 6},      {1.0634779f, 7}, {1.05f, 14}, {0.7039f, 0}, {0.6961f, 0}, {0.7041f, 14},
        {1.3539f, 13},  {1.3541f, 14},   {0.5f, 14},  {NAN, 14},
    };
    for (const auto& [fov, choice] : read) EXPECT_EQ(FovChoiceOf(fov, kConsoleFov), choice) << fov;
}

TEST(OptionQueueValues, CameraScalesAreExactlyOneAtThreeAndIgnoredPastTheirCount)
{
    float s = -1;
    ASSERT_TRUE(CameraScaleOfPost(3, kCameraDistanceChoices, &s));
    EXPECT_EQ(s, 1.0f) << "exactly 1, not 0.7 + 0.3 in floating point";
    // The scale is 0.7 + 0.1 x value, so the ten distance choices end at 1.6 for value 9. The
    // height list is one shorter and ends at 8.
    const std::pair<int32_t, float> distance[] = {{0, 0.7f}, {1, 0.8f}, {2, 0.9f}, {4, 1.1f}, {9, 1.6f}};
    for (const auto& [v, want] : distance) {
        ASSERT_TRUE(CameraScaleOfPost(v, kCameraDistanceChoices, &s)) << v;
        EXPECT_NEAR(s, want, 1e-6f) << v;
    }
    // The output is reset first, so that the check after the refused post shows it was left
    // untouched.
    s = -1;
    EXPECT_FALSE(CameraScaleOfPost(10, kCameraDistanceChoices, &s));
    EXPECT_EQ(s, -1) << "an ignored post gives nothing";
    EXPECT_TRUE(CameraScaleOfPost(8, kCameraHeightChoices, &s));
    EXPECT_FALSE(CameraScaleOfPost(9, kCameraHeightChoices, &s));
    EXPECT_TRUE(BoothStyleOfPost(0));
    EXPECT_TRUE(BoothStyleOfPost(2));
    EXPECT_FALSE(BoothStyleOfPost(3));
}

// ---- the groups

TEST(OptionGroups, TheReaderComparesWhatIsThereAndTestsTheDefaultFirst)
{
    constexpr uint32_t kDefault = 0x1FFBFF;
    // The bits outside the group are all set, giving 0x7FFBFF against a default of 0x1FFBFF. A
    // reader that compared the whole mask would fail; only the group's own bits may count.
    const uint32_t audioAtDefault = (0xFFFFFF & ~kRestoredAudioGroupBits) | (kDefault & kRestoredAudioGroupBits);
    using M = OptionGroupMember;
    struct Case {
        const char* what;
        // A member holds its value, its default, whether it is there, and whether it counts
        // towards off. One that is not there is skipped whatever its value, like the 7 against 1
        // in the first case.
        std::vector<M> members;
        uint32_t mask, bits;
        int choice;
    };
    // The answers are 1 for everything at its default, 0 for everything off and 2 for a mixture.
    // With bits 0x400 and a mask of 0, off and default both fit, because bit 10 is clear in the
    // default; testing the default first makes that 1.
    const Case cases[] = {
        {"restored audio, three of ten there, at their defaults with the bits",
         {{1, 1, true, true}, {0, 1, false, true}, {0, 1, false, true}, {1, 1, true, true}, {0, 1, false, true},
          {0, 0, true, true}, {7, 1, false, true}},
         audioAtDefault, kRestoredAudioGroupBits, 1},
        {"the same with one that is there switched off", {{1, 1, true, true}, {0, 1, true, true}}, audioAtDefault,
         kRestoredAudioGroupBits, 2},
        {"every member there off and the bits clear", {{0, 1, true, true}, {1, 1, false, true}}, 0, kRestoredAudioGroupBits, 0},
        {"members at default but a bit the default sets is clear", {{1, 1, true, true}},
         audioAtDefault & ~(1u << 18), kRestoredAudioGroupBits, 2},
        {"off with a bit still set", {{0, 1, true, true}}, 1u << 14, kRestoredAudioGroupBits, 2},
        {"no member there: the bits alone decide", {{0, 1, false, true}}, audioAtDefault, kRestoredAudioGroupBits, 1},
        {"members whose default is off, all off: at default, tested first", {{0, 0, true, true}, {0, 0, true, true}}, 0,
         0x400, 1},
        {"HD HUD off: the styles are never 0 and do not count",
         {{0, 1, true, true}, {0, 1, true, true}, {2, 2, true, false}, {1, 1, true, false}, {0, 1, true, true}}, 0,
         kHdHudGroupBits, 0},
        {"HD HUD at default includes both styles",
         {{1, 1, true, true}, {1, 1, true, true}, {1, 2, true, false}, {1, 1, true, false}, {1, 1, true, true}},
         kDefault, kHdHudGroupBits, 2},
        {"HD HUD at default", {{1, 1, true, true}, {1, 1, true, true}, {2, 2, true, false}, {1, 1, true, false}, {1, 1, true, true}},
         kDefault, kHdHudGroupBits, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionGroupChoice(c.members.data(), c.members.size(), c.mask, kDefault, c.bits), c.choice) << c.what;
}

TEST(OptionGroups, TheGroupsMaskTakesItsBitsFromTheDefaultOrClearsThemAndLeavesTheRest)
{
    constexpr uint32_t kDefault = 0x1FFBFF;
    // Restored audio on: bits 10 and 23 are not in the default mask, so on clears them.
    EXPECT_EQ(OptionGroupMask(0xFFFFFF, kDefault, kRestoredAudioGroupBits, true), 0x7FFBFFu);
    // Off clears the whole group: 0xFFFFFF less 0x6139BF is 0x9EC640, the group's bits. On puts
    // back those that the default has, 0x1EC240, which gives the 0x7FFBFF above.
    EXPECT_EQ(OptionGroupMask(0xFFFFFF, kDefault, kRestoredAudioGroupBits, false), 0x6139BFu);
    // Bit 0 is outside the group and survives, while 0xAE is added from the default.
    EXPECT_EQ(OptionGroupMask(0x000001, kDefault, kFixesGroupBits, true), 0x0000AFu);
    EXPECT_EQ(OptionGroupMask(0x1FFBFF, kDefault, kFixesGroupBits, false), 0x1FFB51u);
    EXPECT_EQ(OptionGroupMask(0, kDefault, kHdHudGroupBits, true), 0x3000u);
}

TEST(OptionGroups, AutosaveAndItsNoticeReadAsOne)
{
    EXPECT_EQ(AutosaveGroupChoiceOf(true, true), 1);
    EXPECT_EQ(AutosaveGroupChoiceOf(false, false), 0);
    // When only one of the two is on, neither plain answer is true, so the pair reads as 2,
    // whichever of them it is.
    EXPECT_EQ(AutosaveGroupChoiceOf(true, false), 2);
    EXPECT_EQ(AutosaveGroupChoiceOf(false, true), 2);
}

}  // namespace
