// The order of the dialogue steps, natively: every step sees the event in the table's order,
// and a step that swallows it hides it from every step after it, the host's handler included.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "gameplay/dialogue_core.h"

namespace {

// The steps are plain functions that receive nothing but the call, so they log into this global;
// the test clears it before each run.
std::vector<std::string> g_seen;
uint32_t g_swallowed = 0;  // the event the "race-complete" step keeps back

// Returning false passes the event on to the next step. RaceComplete is the one step here that can
// return true.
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
// The edx value is logged as well, to show that it reaches the host's handler unchanged.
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

// The array's order is the order of the calls. After stands behind the host to show that the host
// is an ordinary step, with others able to follow it.
const DialogStep kSteps[] = {Census, RaceComplete, RestoredDialogue, Host, After};

// The result is the number of steps that ran, the swallowing one included: event 240 stops at the
// second step and gives 2, event 293 goes through all 5.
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
    // A count of zero runs nothing, even though the table passed in has entries.
    g_seen.clear();
    EXPECT_EQ(RunDialogSteps(kSteps, 0, {&coordinator, 240, nullptr, 0}), 0u);
    EXPECT_TRUE(g_seen.empty());
}

// ---- the shared rules

TEST(DialogRules, TheConversationKeyRunsOverSignedCharacters)
{
    // The key starts at zero, and each character is added after a multiplication by 31, modulo
    // 2^32: "ab" gives 97 * 31 + 98 = 3105.
    EXPECT_EQ(ConversationKey("complete"), 0xDC453139u);
    EXPECT_EQ(ConversationKey(""), 0u);
    EXPECT_EQ(ConversationKey("a"), 97u);
    EXPECT_EQ(ConversationKey("ab"), 97u * 31u + 98u);
    // A character above 127 counts below zero: 0xE9 as -23.
    EXPECT_EQ(ConversationKey("\xE9"), static_cast<uint32_t>(-23));
    // Signedness matters here: 3007 - 23 gives 2984, whereas an unsigned 0xE9 would add 233 and
    // give 3240, another key. A compiler with unsigned plain char must not change the result.
    EXPECT_EQ(ConversationKey("a\xE9"), 97u * 31u - 23u);
}

TEST(DialogRules, AConversationRecordHoldsBothSpeakersAndTheKeyAtTheirPlaces)
{
    uint8_t r[kConversationRecordBytes];
    // The fill makes bytes that the builder leaves untouched visible; on a zeroed buffer the
    // checks for zero would pass without it writing anything.
    memset(r, 0xAA, sizeof r);
    BuildConversationRecord(r, NameHash64("hessa"), NameHash64("pell"), ConversationKey("complete"));
    uint64_t first, second;
    uint32_t key, tail;
    // The fields are copied out because a byte array need not be aligned for 64-bit reads.
    memcpy(&first, r + 8, 8);
    memcpy(&second, r + 16, 8);
    memcpy(&key, r + 24, 4);
    memcpy(&tail, r + 28, 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(first, NameHash64("hessa"));
    EXPECT_EQ(second, NameHash64("pell"));
    EXPECT_EQ(key, 0xDC453139u);
    EXPECT_EQ(tail, 0u);

    // A held line: its 28 bytes, its key at +0x18, the rest zero.
    uint8_t held[kHeldLineBytes];
    // Every byte gets a different value, so a shifted copy would show. The key's four bytes at
    // offset 24 are 0x19, 0x1A, 0x1B and 0x1C, which read in little-endian order as 0x1C1B1A19.
    for (size_t i = 0; i < sizeof held; ++i) held[i] = static_cast<uint8_t>(i + 1);
    BuildHeldLineRecord(r, held);
    EXPECT_EQ(memcmp(r, held, sizeof held), 0);
    for (size_t i = kHeldLineBytes; i < kConversationRecordBytes; ++i) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(HeldLineKey(held), 0x1C1B1A19u);
}

TEST(DialogRules, TheQueueStateFollowsWhatTheReadsFound)
{
    // The state is 1 for playing, 0 for idle and -1 for unknown. A value counts only if its read
    // succeeded: the last two rows hold plausible pointers, yet give -1 because one read failed.
    const struct {
        bool queueRead;
        uint32_t queue;
        bool playingRead;
        uint32_t playing;
        int state;
    } cases[] = {
        {true, 0x1000000, true, 0x2000000, 1},
        {true, 0x1000000, true, 0, 0},
        {true, 0, true, 0x2000000, -1},      // no queue
        {false, 0x1000000, true, 0x2000000, -1},
        {true, 0x1000000, false, 0x2000000, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialogQueueState(c.queueRead, c.queue, c.playingRead, c.playing), c.state)
            << c.queueRead << " " << c.queue << " " << c.playingRead << " " << c.playing;
    }
}

// The name sits in a 16-byte field and needs a zero inside it, which leaves fifteen characters.
// Blank and tilde are the two ends of the accepted range; a tab, 0x7F and 0x80 fall outside.
TEST(DialogRules, ABoothNameIsOneToFifteenPrintableCharacters)
{
    const struct {
        const char* raw;
        size_t length;  // bytes of raw that count (the rest of the 16 are zero)
        bool taken;
    } cases[] = {
        {"dalqu_v", 7, true},
        {"A", 1, true},
        {"fifteen_chars__", 15, true},
        {"sixteen_chars___", 16, false},  // no zero within the 16 bytes
        {"", 0, false},
        {"tab\there", 8, false},
        {"del\x7F", 4, false},
        {"high\x80", 5, false},
        {" ~", 2, true},
    };
    for (const auto& c : cases) {
        // The zeroed field supplies the terminator for the shorter names; the sixteen-character
        // case overwrites all of it and so has none.
        uint8_t raw[16] = {};
        memcpy(raw, c.raw, c.length);
        char out[16];
        // The output is filled without a zero, so the text comparison holds only if TakeBoothName
        // writes the terminator itself. After a refusal its contents are not checked.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(TakeBoothName(raw, out), c.taken) << c.raw;
        if (c.taken) {
            EXPECT_STREQ(out, c.raw);
        }
    }
}

// ---- restored dialogue sequencing

constexpr int kBarkType = 4, kScriptedType = 9;
constexpr uint32_t kBark = 192;     // "Mcrash", a bark of the event table
constexpr uint32_t kOtherScripted = 300;  // an event of the scripted line's own type

// A coordinator as the rules see it: what plays, and the lines asked of it, which start playing.
class FakeCoordinator : public SequencingHost {
public:
    int state = 0;             // the queue: 1 playing, 0 idle, -1 none
    // This counts only while state is 1. A value of -1 stands for a playing line whose type is not
    // known.
    int playingType = kBarkType;
    // With false, a line asked for is still logged in sent, but it is refused and what plays stays
    // as it was.
    bool accept = true;
    std::vector<uint32_t> sent;  // the keys of the lines asked for

    int PlayingState(uintptr_t) override { return state; }
    // The answer has three values: 1 for a scripted line, 0 for another known type, -1 if nothing
    // plays or the type is unknown. The rules treat 0 and -1 differently, so the two must not be
    // merged.
    int PlayingScripted(uintptr_t) override
    {
        if (state != 1 || playingType < 0) return -1;
        return playingType == kScriptedType ? 1 : 0;
    }
    bool IsTableEvent(uint32_t event) override { return event == kBark || event == kOtherScripted || event == 293; }
    int LineType(uint32_t event) override
    {
        if (event == 293 || event == kOtherScripted) return kScriptedType;
        if (event == kBark) return kBarkType;
        return -1;
    }
    // The record is the full conversation record, while the key is read from its held-line part,
    // so that part is copied out first. An accepted line plays at once, which is what makes a
    // following scripted line wait.
    bool SendScripted(const uint8_t record[kConversationRecordBytes]) override
    {
        uint8_t held[kHeldLineBytes];
        memcpy(held, record, sizeof held);
        sent.push_back(HeldLineKey(held));
        if (accept) {
            state = 1;
            playingType = kScriptedType;
        }
        return accept;
    }
    void Bark()
    {
        state = 1;
        playingType = kBarkType;
    }
};

// A minimal record: the key of the name at its place, one marker byte, zeros elsewhere. The marker
// shows whether the whole record is kept and not just its key.
struct Line {
    uint8_t bytes[kHeldLineBytes] = {};
    explicit Line(const char* name)
    {
        const uint32_t key = ConversationKey(name);
        memcpy(bytes + kHeldLineKeyAt, &key, 4);
        bytes[0] = 0x93;  // something else of the record, kept with it
    }
};

class Sequencing : public testing::Test {
protected:
    // The destroy keys are kept in the state and not globally, so each state needs them before its
    // first event, as the fresh ones in the test over all destroy names do.
    void SetUp() override { ComputeDestroyKeys(s.destroyKeys); }
    // Time is passed in as milliseconds, so the tests control it without a real clock. A null line
    // stands for an event without a record, as the barks are sent here.
    SequencingEvent Event(uint32_t event, const Line* line, uint32_t now, bool art = true)
    {
        return SequenceDialogEvent(s, host, art, true, 0x1000, event, line ? line->bytes : nullptr, now);
    }
    SequencingState s{};
    FakeCoordinator host;
};

// There is one slot for a held line. The second line pushes the first out to the coordinator,
// which starts playing it, and then takes the slot itself.
TEST_F(Sequencing, TwoScriptedLinesDuringABarkTheFirstHeldTheSecondSendsItAndIsHeldItself)
{
    host.Bark();
    const Line first("intro"), second("reply");
    const SequencingEvent a = Event(293, &first, 1000);
    EXPECT_TRUE(a.swallow);
    EXPECT_EQ(a.outcome, SequencingOutcome::Held);
    EXPECT_TRUE(host.sent.empty());
    const SequencingEvent b = Event(293, &second, 1100);
    EXPECT_TRUE(b.swallow) << "the first now plays: the second waits for it";
    EXPECT_EQ(b.outcome, SequencingOutcome::Held);
    EXPECT_EQ(host.sent, std::vector<uint32_t>{ConversationKey("intro")});
    EXPECT_TRUE(s.held);
    EXPECT_EQ(HeldLineKey(s.heldBytes), ConversationKey("reply"));
    EXPECT_EQ(s.heldBytes[0], 0x93) << "the record's other bytes are kept";
    EXPECT_EQ(s.waited, 2u);

    // The first ends: the second goes out at the next frame.
    host.state = 0;
    // The elapsed time counts from when the second line was held, at 1100, and not from the first
    // at 1000: 1200 - 1100 = 100.
    const SequencingTick t = TickSequencing(s, host, 1200, 4);
    EXPECT_TRUE(t.played);
    EXPECT_FALSE(t.timeLimit);
    EXPECT_EQ(t.elapsed, 100u);
    EXPECT_EQ(host.sent, (std::vector<uint32_t>{ConversationKey("intro"), ConversationKey("reply")}));
    EXPECT_FALSE(s.held);
}

TEST_F(Sequencing, AHeldLineWaitsWhileSomethingPlaysAndGoesAtFourSecondsAsATimeLimitPlay)
{
    host.Bark();  // a 5 s bark from 0
    const Line line("intro");
    ASSERT_TRUE(Event(293, &line, 0).swallow);
    // The bark goes on playing through all these ticks, so the line stays held up to 3999. At 4000
    // it is sent although the bark has not ended, and that sets the time limit flag.
    for (uint32_t now : {16u, 1000u, 3999u}) {
        const SequencingTick t = TickSequencing(s, host, now, 2);
        EXPECT_FALSE(t.played) << now;
        EXPECT_TRUE(s.held) << now;
    }
    const SequencingTick t = TickSequencing(s, host, 4000, 2);
    EXPECT_TRUE(t.played);
    EXPECT_TRUE(t.timeLimit);
    EXPECT_EQ(t.elapsed, 4000u);
    EXPECT_EQ(s.timeLimit, 1u);
    EXPECT_EQ(host.sent, std::vector<uint32_t>{ConversationKey("intro")});

    // A coordinator that refuses: counted as not sent.
    host.Bark();
    host.accept = false;
    ASSERT_TRUE(Event(293, &line, 5000).swallow);
    host.state = 0;
    // The flag says that the held line was taken out and offered, not that the coordinator
    // accepted it; the refusal shows in notSent alone.
    EXPECT_TRUE(TickSequencing(s, host, 5016, 2).played);
    EXPECT_EQ(s.notSent, 1u);
}

TEST_F(Sequencing, LeavingTheLevelDropsTheHeldLine)
{
    host.Bark();
    const Line line("intro");
    ASSERT_TRUE(Event(293, &line, 0).swallow);
    // The queue is idle, so the line would go out at the next tick if the last argument were not
    // 0. Leaving the level therefore comes before sending.
    host.state = 0;
    const SequencingTick t = TickSequencing(s, host, 100, 0);
    EXPECT_TRUE(t.dropped);
    EXPECT_FALSE(t.played);
    EXPECT_FALSE(s.held);
    // Dropped lines and lines the coordinator refused share this counter.
    EXPECT_EQ(s.notSent, 1u);
    EXPECT_TRUE(host.sent.empty());
    // The tick is back in a level with an idle queue, so nothing but a line still held could be
    // played here.
    EXPECT_FALSE(TickSequencing(s, host, 200, 3).played) << "gone for good";
}

TEST_F(Sequencing, ADestroyLineOverABarkPlaysAtOnceAndBarksAreDroppedWhileItPlays)
{
    host.Bark();
    const Line destroy("casbah");
    const SequencingEvent e = Event(293, &destroy, 1000);
    // Not swallowing leaves the event to the host's own handler. Nothing goes through
    // SendScripted, so the fake does not start the line and the test sets the playing state by
    // hand.
    EXPECT_FALSE(e.swallow);
    EXPECT_EQ(e.outcome, SequencingOutcome::ReplacedBark);
    EXPECT_EQ(s.replacedBark, 1u);
    // The host starts it.
    host.state = 1;
    host.playingType = kScriptedType;
    EXPECT_TRUE(Event(kBark, nullptr, 1100).swallow);
    EXPECT_EQ(s.barksDropped, 1u);
    // An event of the scripted type itself, or one not in the table, passes.
    EXPECT_FALSE(Event(kOtherScripted, nullptr, 1150).swallow);
    // Event 77 is unknown to the fake's table, so the destroy state does not touch it.
    EXPECT_FALSE(Event(77, nullptr, 1150).swallow);
    // Under 250 ms the destroy state holds even while idle; past it and idle, it ends.
    host.state = 0;
    // The window counts from the destroy line at 1000. An idle queue inside it does not yet mean
    // that the line is over.
    TickSequencing(s, host, 1250, 1);
    EXPECT_TRUE(s.destroy) << "250 ms are not more than 250";
    TickSequencing(s, host, 1251, 1);
    EXPECT_FALSE(s.destroy);
    host.Bark();
    EXPECT_FALSE(Event(kBark, nullptr, 1300).swallow) << "the destroy line is over";
}

TEST_F(Sequencing, TheDestroyStateEndsAfterFifteenSecondsEvenWhileALinePlays)
{
    // With an idle queue the outcome is PlayedAtOnce; the same line over a bark would count as
    // ReplacedBark.
    const Line destroy("brawn");
    const SequencingEvent e = Event(293, &destroy, 0);  // nothing plays: at once
    EXPECT_EQ(e.outcome, SequencingOutcome::PlayedAtOnce);
    EXPECT_EQ(s.playedAtOnce, 1u);
    host.state = 1;
    host.playingType = kScriptedType;
    // The limit is exceeded only above 15000 ms: the state still holds at exactly 15000 and ends
    // at 15001, with the fake reporting a playing line throughout.
    TickSequencing(s, host, 15000, 1);
    EXPECT_TRUE(s.destroy);
    EXPECT_TRUE(Event(kBark, nullptr, 15000).swallow);
    TickSequencing(s, host, 15001, 1);
    EXPECT_FALSE(s.destroy);
    // The fake still plays a scripted line, so the bark passes because the destroy state is gone
    // and not because of what plays.
    EXPECT_FALSE(Event(kBark, nullptr, 15002).swallow);
}

TEST_F(Sequencing, ABarkAskedForWhileABarkPlaysEndsTheDestroyState)
{
    const Line destroy("coming");
    Event(293, &destroy, 0);
    ASSERT_TRUE(s.destroy);
    host.Bark();  // the destroy line was cut by the host: a bark plays
    // At 100 ms neither the 250 ms window nor the fifteen seconds has run out, so it is the
    // playing bark that ends the state. The new bark then passes instead of being dropped.
    const SequencingEvent e = Event(kBark, nullptr, 100);
    EXPECT_FALSE(e.swallow);
    EXPECT_EQ(e.outcome, SequencingOutcome::DestroyEnded);
    EXPECT_FALSE(s.destroy);
}

// A destroy line replaces a bark but does not cut off a scripted line. While it waits it is an
// ordinary held line, counted in both waited and destroyWaited, and barks are not dropped on its
// account yet.
TEST_F(Sequencing, ADestroyLineBehindAScriptedLineWaitsAndStartsTheDestroyStateWhenItGoes)
{
    host.state = 1;
    host.playingType = kScriptedType;
    const Line destroy("payme");
    const SequencingEvent e = Event(293, &destroy, 0);
    EXPECT_TRUE(e.swallow);
    EXPECT_EQ(e.outcome, SequencingOutcome::DestroyWaits);
    EXPECT_EQ(s.destroyWaited, 1u);
    EXPECT_EQ(s.waited, 1u);
    EXPECT_FALSE(s.destroy);
    host.state = 0;
    // The state starts when the line is sent, at 500, not when it was asked for, so its time
    // limits run from here.
    ASSERT_TRUE(TickSequencing(s, host, 500, 1).played);
    EXPECT_TRUE(s.destroy) << "the held destroy line now plays";
    EXPECT_TRUE(Event(kBark, nullptr, 600).swallow);
}

TEST_F(Sequencing, ADestroyLineOverALineOfNoKnownTypeWaitsAsBehindAScriptedOne)
{
    host.state = 1;
    // PlayingScripted now answers -1 and not 0. Only a line known not to be scripted may be
    // replaced; an unknown one is left to finish.
    host.playingType = -1;
    const Line destroy("thrilling");
    const SequencingEvent e = Event(293, &destroy, 0);
    EXPECT_TRUE(e.swallow);
    EXPECT_EQ(e.outcome, SequencingOutcome::DestroyWaits);
    EXPECT_EQ(s.replacedBark, 0u);
}

TEST_F(Sequencing, WithTheArtBitOffEverythingPasses)
{
    host.Bark();
    const Line line("intro"), destroy("mess");
    // With the bit on, the first line would be held behind the bark and the second would replace
    // it. With it off, both must pass without leaving a trace in the state.
    for (const Line* l : {&line, &destroy}) {
        const SequencingEvent e = Event(293, l, 0, false);
        EXPECT_FALSE(e.swallow);
        EXPECT_EQ(e.outcome, SequencingOutcome::Pass);
    }
    EXPECT_FALSE(Event(kBark, nullptr, 10, false).swallow);
    EXPECT_FALSE(s.held);
    EXPECT_FALSE(s.destroy);
    EXPECT_EQ(s.playedAtOnce + s.waited + s.replacedBark, 0u);
}

TEST_F(Sequencing, EveryDestroyNameIsADestroyLineAndOthersAreNot)
{
    // Every name gets its own state and coordinator, since a destroy flag left over from the name
    // before would hide one that is not recognised.
    for (const char* name : kDestroyLineNames) {
        SequencingState fresh{};
        ComputeDestroyKeys(fresh.destroyKeys);
        FakeCoordinator idle;
        const Line l(name);
        SequenceDialogEvent(fresh, idle, true, true, 1, 293, l.bytes, 0);
        EXPECT_TRUE(fresh.destroy) << name;
    }
    // The key is computed over the characters as they are, so a capital letter gives another key
    // and the line is treated as an ordinary one.
    const Line casedDifferently("Casbah");
    Event(293, &casedDifferently, 0);
    EXPECT_FALSE(s.destroy) << "no case folding";
}

// ---- the race-complete conversation

TEST(RaceComplete, TheThirdRaceOfALevelIsTheOneThatMakesItThree)
{
    // The flags are those from before this race is counted. The answer is true only if the race
    // itself is not yet won and the other two are, so a repeat does not trigger it again. Indices
    // outside 0 to 2 give false and must not reach the array.
    const struct {
        bool won[3];
        int race;
        bool three;
    } cases[] = {
        {{true, true, false}, 2, true},
        {{false, true, true}, 0, true},
        {{true, false, true}, 1, true},
        {{false, false, false}, 0, false},  // the first race
        {{true, false, false}, 1, false},   // the second
        {{true, true, true}, 2, false},     // all won before
        {{true, true, false}, 1, false},    // a race won before, run again
        {{true, true, false}, -1, false},
        {{true, true, false}, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakesItThree(c.won, c.race), c.three) << c.won[0] << c.won[1] << c.won[2] << " race " << c.race;
}

TEST(RaceComplete, TheLevelAndTheRaceComeFromTheManagersFields)
{
    // The values 0 to 13 fold onto seven levels, so 7 is level 0 again and 13 is level 6. Anything
    // outside gives -1.
    EXPECT_EQ(RaceLevel(0), 0);
    EXPECT_EQ(RaceLevel(6), 6);
    EXPECT_EQ(RaceLevel(7), 0);
    EXPECT_EQ(RaceLevel(13), 6);
    EXPECT_EQ(RaceLevel(14), -1);
    EXPECT_EQ(RaceLevel(-1), -1);
    // Indices 20 to 22 become races 0 to 2, and their neighbours on both sides give -1. The first
    // argument says whether the index is valid; with 0 even 21 is refused.
    EXPECT_EQ(StreetRace(1, 20), 0);
    EXPECT_EQ(StreetRace(1, 22), 2);
    EXPECT_EQ(StreetRace(1, 23), -1);
    EXPECT_EQ(StreetRace(1, 19), -1);
    EXPECT_EQ(StreetRace(0, 21), -1) << "no valid mission index";
}

TEST(RaceComplete, TheCompleteConversationsRecordNamesTheLevelsSpeakers)
{
    // A null second speaker is a regular answer, given for all levels but 2 and 6, so code using
    // the pair has to allow for it.
    const struct {
        int level;
        const char* first;
        const char* second;
    } cases[] = {{0, "hessa", nullptr}, {1, "hessa", nullptr}, {2, "hessa", "pell"}, {3, "hessa", nullptr},
                 {4, "hessa", nullptr}, {5, "hessa", nullptr}, {6, "zombie", "dovan"}};
    for (const auto& c : cases) {
        const LevelSpeakers s = CompleteSpeakers(c.level);
        EXPECT_STREQ(s.first, c.first) << c.level;
        if (c.second) {
            EXPECT_STREQ(s.second, c.second) << c.level;
        } else {
            EXPECT_EQ(s.second, nullptr) << c.level;
        }
    }
}

TEST(RaceComplete, TheRequestWaitsForTheScreenOrOneAndAHalfSeconds)
{
    RaceWait w{};
    StartRaceWait(w, 1000);
    // Asking whether it is time changes nothing: the query answers yes at 1200 and again at 2500.
    // RaceWaitAsked is what marks the request as made, and from then on the answer is no. The last
    // argument is the screen's state, where 2 means shown.
    EXPECT_FALSE(RaceWaitAskNow(w, 1000, 1));
    EXPECT_FALSE(RaceWaitAskNow(w, 2499, 1));
    EXPECT_TRUE(RaceWaitAskNow(w, 1200, 2)) << "the screen is shown";
    EXPECT_TRUE(RaceWaitAskNow(w, 2500, 1));
    RaceWaitAsked(w, 2500, 0);
    EXPECT_FALSE(RaceWaitAskNow(w, 2600, 2)) << "asked once";
}

TEST(RaceComplete, AConversationThatNeverStartsEndsTheWaitAfterSixHundredMs)
{
    RaceWait w{};
    StartRaceWait(w, 0);
    // The last argument is the queue state at the moment of asking, here idle. The 600 ms run from
    // this request at 100 and not from the start of the wait, so 699 is still early and 700 ends
    // it.
    RaceWaitAsked(w, 100, 0);
    for (uint32_t now : {116u, 500u, 699u}) EXPECT_EQ(RaceWaitWatch(w, now, 0).end, RaceWaitEnd::None) << now;
    const RaceWaitStep s = RaceWaitWatch(w, 700, 0);
    EXPECT_EQ(s.end, RaceWaitEnd::NothingPlayed);
    EXPECT_EQ(s.elapsed, 600u);
}

TEST(RaceComplete, APlayedConversationEndsTheWait400MsAfterItStoppedPlaying)
{
    RaceWait w{};
    StartRaceWait(w, 0);
    // The queue already plays when the request is made, so the rule for conversations that do not
    // start no longer applies. The 400 ms then run from 3000, when it was last seen playing: 3399
    // is too early, 3400 ends the wait.
    RaceWaitAsked(w, 0, 1);
    EXPECT_EQ(RaceWaitWatch(w, 3000, 1).end, RaceWaitEnd::None);
    EXPECT_EQ(RaceWaitWatch(w, 3399, 0).end, RaceWaitEnd::None);
    EXPECT_EQ(RaceWaitWatch(w, 3400, 0).end, RaceWaitEnd::Over);
}

TEST(RaceComplete, AConversationOverTwentyFiveSecondsIsCutFromTheWait)
{
    RaceWait w{};
    StartRaceWait(w, 0);
    RaceWaitAsked(w, 0, 1);
    // Exactly 25000 ms is still allowed. The limit ends the wait even though the queue still
    // reports a playing line.
    EXPECT_EQ(RaceWaitWatch(w, 25000, 1).end, RaceWaitEnd::None);
    EXPECT_EQ(RaceWaitWatch(w, 25001, 1).end, RaceWaitEnd::TimeLimit);
}

TEST(RaceComplete, AnUnreadableQueueEndsTheWaitAndProgressIsDueEveryHalfSecond)
{
    RaceWait w{};
    StartRaceWait(w, 0);
    RaceWaitAsked(w, 0, 1);
    // The next report is measured against the last one: 900 is just 400 ms after the report at
    // 500, so it brings none.
    EXPECT_FALSE(RaceWaitWatch(w, 499, 1).progress);
    EXPECT_TRUE(RaceWaitWatch(w, 500, 1).progress);
    EXPECT_FALSE(RaceWaitWatch(w, 900, 1).progress);
    EXPECT_TRUE(RaceWaitWatch(w, 1000, 1).progress);
    // An unreadable queue ends the wait at once, without the 400 ms allowed after a conversation
    // that stopped.
    EXPECT_EQ(RaceWaitWatch(w, 1016, -1).end, RaceWaitEnd::Unreadable);
}

TEST(RaceComplete, ARestartEndsTheOldWait)
{
    RaceWait w{};
    // A restart with no wait running reports None, so it can be called without checking first.
    EXPECT_EQ(RaceWaitRestart(w), RaceWaitEnd::None);
    StartRaceWait(w, 0);
    EXPECT_EQ(RaceWaitRestart(w), RaceWaitEnd::Restarted);
    EXPECT_FALSE(w.waiting);
    // At 30000 ms each time limit would be long past, so None shows that the watch ignores a wait
    // that is no longer running.
    EXPECT_EQ(RaceWaitWatch(w, 30000, 0).end, RaceWaitEnd::None) << "nothing waits any more";
}

// ---- the answering machines

TEST(AnswerMachines, TheTableFindsACarCaseAsideAndPicksByTheRandomLowBit)
{
    // The low bit of the random value picks the conversation: 4 takes the even one, 7 the odd one.
    // Cars with a single conversation give the same name for both.
    const struct {
        const char* car;
        const char* even;  // the conversation for an even random value
        const char* odd;
    } cases[] = {
        {"dalqu_v", "ansdlq", "ansdlq"},    {"LOREK_V", "anslkp", "anslkp"},   {"oldwn_v", "ansodw1", "ansodw2"},
        {"oldwr_v", "ansodw1", "ansodw2"},  {"Brann_V", "ansbrn1", "ansbrn2"}, {"krell_v", "anskrl1", "anskrl2"},
    };
    for (const auto& c : cases) {
        const outside::AnswerMachine* row = FindAnswerMachine(c.car);
        ASSERT_NE(row, nullptr) << c.car;
        EXPECT_STREQ(AnswerMachineConversation(*row, 4), c.even) << c.car;
        EXPECT_STREQ(AnswerMachineConversation(*row, 7), c.odd) << c.car;
    }
    // The whole name has to match: a shorter name, a longer one and an empty one find no row.
    EXPECT_EQ(FindAnswerMachine("dalqu"), nullptr);
    EXPECT_EQ(FindAnswerMachine("dalqu_v2"), nullptr);
    EXPECT_EQ(FindAnswerMachine(""), nullptr);
    const outside::AnswerMachine* dalquin = FindAnswerMachine("dalqu_v");
    ASSERT_NE(dalquin, nullptr);
    EXPECT_STREQ(dalquin->speaker2, "adalquin");
    // The second speaker is optional and null for this car. The row is used without a null check
    // because the loop above has already asserted that it exists.
    EXPECT_EQ(FindAnswerMachine("krell_v")->speaker2, nullptr);
}

}  // namespace
