/*
 * Holds the dialogue features' rules as functions over state the caller owns: running event steps,
 * building conversation records, keeping a scripted line back until the playing one ends, and
 * timing the race-complete wait. Ticks come in as arguments and the host is reached through
 * SequencingHost. SequenceDialogEvent parks a line in SequencingState and TickSequencing releases
 * it later through PlayHeld. A race wait runs StartRaceWait, RaceWaitAskNow, RaceWaitAsked, then
 * RaceWaitWatch until that reports an end.
 */
#include "gameplay/dialogue_core.h"

#include <cstring>

#include "core/name_compare.h"

// The swallowing step counts as run: if the second of three answers true, the result is 2 and the
// third never sees the call.
size_t RunDialogSteps(const DialogStep* steps, size_t count, const DialogCall& call)
{
    for (size_t i = 0; i < count; ++i)
        if (steps[i](call)) return i + 1;
    return count;
}

uint32_t ConversationKey(const char* name)
{
    uint32_t h = 0;
    // Going through signed char makes bytes above 127 negative, so 0xE9 adds 0xFFFFFFE9. "ab"
    // gives 97 * 31 + 98 = 3105, an empty name 0, and long names wrap modulo 2^32.
    for (const char* p = name; *p; ++p) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

void BuildConversationRecord(uint8_t out[kConversationRecordBytes], uint64_t speaker1, uint64_t speaker2, uint32_t key)
{
    memset(out, 0, kConversationRecordBytes);
    memcpy(out + 8, &speaker1, 8);
    memcpy(out + 16, &speaker2, 8);
    memcpy(out + 24, &key, 4);
}

// The held bytes already have the record's layout, key at 24 in both, so only the last four bytes
// are left to the zero fill.
void BuildHeldLineRecord(uint8_t out[kConversationRecordBytes], const uint8_t held[kHeldLineBytes])
{
    memset(out, 0, kConversationRecordBytes);
    memcpy(out, held, kHeldLineBytes);
}

uint32_t HeldLineKey(const uint8_t held[kHeldLineBytes])
{
    uint32_t key;
    memcpy(&key, held + kHeldLineKeyAt, 4);
    return key;
}

int DialogQueueState(bool queueRead, uint32_t queue, bool playingRead, uint32_t playing)
{
    if (!queueRead || queue == 0 || !playingRead) return -1;
    return playing != 0 ? 1 : 0;
}

// ---- restored dialogue sequencing

const char* const kDestroyLineNames[kDestroyKeyCount] = {"casbah", "payme",     "mess",   "coolest",
                                                         "badguy", "thrilling", "coming", "brawn"};

void ComputeDestroyKeys(uint32_t out[kDestroyKeyCount])
{
    for (int i = 0; i < kDestroyKeyCount; ++i) out[i] = ConversationKey(kDestroyLineNames[i]);
}

namespace {

bool IsDestroyKey(const SequencingState& s, uint32_t key)
{
    for (uint32_t k : s.destroyKeys)
        if (k == key) return true;
    return false;
}

// A newer destroy line restarts the tick, so the limits in TickSequencing count from the latest
// one.
void StartDestroy(SequencingState& s, uintptr_t coordinator, uint32_t now)
{
    s.destroy = true;
    s.destroyTick = now;
    s.destroyCoordinator = coordinator;
}

// The held line asked for now: its record again from the 28 bytes it kept.
void PlayHeld(SequencingState& s, SequencingHost& host, uint32_t now)
{
    uint8_t record[kConversationRecordBytes];
    BuildHeldLineRecord(record, s.heldBytes);
    // Cleared before the request, so the line is spent whether or not the host takes it: a refusal
    // is counted in notSent and not tried again.
    s.held = false;
    if (IsDestroyKey(s, HeldLineKey(s.heldBytes))) StartDestroy(s, s.heldCoordinator, now);
    if (!host.SendScripted(record)) ++s.notSent;
}

}  // namespace

SequencingEvent SequenceDialogEvent(SequencingState& s, SequencingHost& host, bool artOn, bool barkDrop,
                                    uintptr_t coordinator, uint32_t event, const uint8_t* record, uint32_t now)
{
    if (!artOn) return {false, SequencingOutcome::Pass, 0};
    if (event == 293 && record) {
        // There is room for one held line, so an older one is asked for before the new one is
        // judged; otherwise the copy below would overwrite it.
        if (s.held) PlayHeld(s, host, now);
        const uint32_t key = HeldLineKey(record);
        const bool destroy = IsDestroyKey(s, key);
        // An unreadable queue (-1) counts as not playing, so the line passes instead of waiting
        // behind something that cannot be watched.
        if (host.PlayingState(coordinator) != 1) {
            ++s.playedAtOnce;
            if (destroy) StartDestroy(s, coordinator, now);
            return {false, SequencingOutcome::PlayedAtOnce, key};
        }
        SequencingOutcome held = SequencingOutcome::Held;
        if (destroy) {
            // Only a known 0 lets a destroy line cut in. An unknown type (-1) is treated like a
            // scripted line, and the destroy line waits.
            if (host.PlayingScripted(coordinator) == 0) {
                ++s.replacedBark;
                StartDestroy(s, coordinator, now);
                return {false, SequencingOutcome::ReplacedBark, key};
            }
            ++s.destroyWaited;
            held = SequencingOutcome::DestroyWaits;
        }
        memcpy(s.heldBytes, record, kHeldLineBytes);
        s.held = true;
        s.heldTick = now;
        s.heldCoordinator = coordinator;
        ++s.waited;
        return {true, held, key};
    }
    // From here on only barks during a destroy line matter; the local tests come first, so the
    // host is not asked while no destroy line runs.
    if (!s.destroy || !barkDrop || !host.IsTableEvent(event)) return {false, SequencingOutcome::Pass, 0};
    const int scriptedType = host.LineType(293);
    if (scriptedType < 0 || host.LineType(event) == scriptedType) return {false, SequencingOutcome::Pass, 0};
    if (host.PlayingState(coordinator) == 1 && host.PlayingScripted(coordinator) == 1) {
        ++s.barksDropped;
        return {true, SequencingOutcome::BarkDropped, 0};
    }
    // No scripted line is playing any more, so the destroy line is over and this event passes to
    // the host.
    s.destroy = false;
    return {false, SequencingOutcome::DestroyEnded, 0};
}

SequencingTick TickSequencing(SequencingState& s, SequencingHost& host, uint32_t now, int level)
{
    SequencingTick t{};
    if (s.destroy) {
        // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x100 is 512.
        const uint32_t elapsed = now - s.destroyTick;
        // The state is set before the host starts the line, so an idle queue means nothing for the
        // first 250 ms. After 15 s the state ends whatever the queue says.
        if (elapsed > 15000 || (elapsed > 250 && host.PlayingState(s.destroyCoordinator) != 1)) s.destroy = false;
    }
    if (!s.held) return t;
    if (level == 0) {
        s.held = false;
        ++s.notSent;
        t.dropped = true;
        return t;
    }
    t.elapsed = now - s.heldTick;
    const bool playing = host.PlayingState(s.heldCoordinator) == 1;
    // A playing line holds the release back for 4 s at most; an idle or unreadable queue releases
    // at once.
    if (playing && t.elapsed < 4000) return t;
    if (playing) {
        ++s.timeLimit;
        t.timeLimit = true;
    }
    t.played = true;
    PlayHeld(s, host, now);
    return t;
}

// ---- the phone booth's names

bool TakeBoothName(const uint8_t raw[16], char out[16])
{
    size_t n = 0;
    while (n < 16 && raw[n] != 0) {
        if (raw[n] < 32 || raw[n] > 126) return false;
        ++n;
    }
    // 16 characters mean no terminator was found. With 15 or fewer, n + 1 takes the zero along; on
    // refusal `out` is untouched.
    if (n == 0 || n > 15) return false;
    memcpy(out, raw, n + 1);
    return true;
}

// ---- the race-complete conversation

LevelSpeakers CompleteSpeakers(int level)
{
    if (level == 2) return {"hessa", "pell"};
    if (level == 6) return {"zombie", "dovan"};
    return {"hessa", nullptr};
}

int RaceLevel(int32_t levelIndex)
{
    if (levelIndex >= 0 && levelIndex <= 6) return levelIndex;
    if (levelIndex >= 7 && levelIndex <= 13) return levelIndex - 7;
    return -1;
}

int StreetRace(uint8_t valid, int32_t missionIndex)
{
    if (!valid) return -1;
    // Mission indexes 20, 21 and 22 become races 0, 1 and 2.
    const int32_t race = missionIndex - 20;
    return race >= 0 && race <= 2 ? race : -1;
}

bool MakesItThree(const bool won[3], int race)
{
    if (race < 0 || race > 2 || won[race]) return false;
    // With races 0 and 1 won, race 2 answers true; with only race 0 won, it answers false.
    return (won[0] ? 1 : 0) + (won[1] ? 1 : 0) + (won[2] ? 1 : 0) == 2;
}

const char* RaceWaitEndText(RaceWaitEnd end)
{
    switch (end) {
    case RaceWaitEnd::Over: return "the conversation is over";
    case RaceWaitEnd::NothingPlayed: return "nothing played - no such conversation was found, or it was stopped at once";
    case RaceWaitEnd::TimeLimit: return "time limit";
    case RaceWaitEnd::Unreadable: return "the dialogue queue cannot be read";
    case RaceWaitEnd::RequestFailed: return "the request failed";
    case RaceWaitEnd::Restarted: return "the screen is starting again";
    case RaceWaitEnd::None: break;
    }
    return "";
}

void StartRaceWait(RaceWait& w, uint32_t now)
{
    w = RaceWait{true, false, false, now, now, now};
}

bool RaceWaitAskNow(const RaceWait& w, uint32_t now, int32_t screenState)
{
    return w.waiting && !w.requested && (screenState == 2 || now - w.start >= 1500);
}

void RaceWaitAsked(RaceWait& w, uint32_t now, int after)
{
    w.requested = true;
    w.seenPlaying = after == 1;
    // The clock restarts at the request, so the limits in RaceWaitWatch do not include the time
    // spent before asking.
    w.start = w.lastPlaying = w.lastProgress = now;
}

// Reports an end but leaves `waiting` set; ending the wait is the caller's part. Asked at 0 and
// last seen playing at 300, it answers Over at 700; never seen playing, it answers NothingPlayed
// at 600.
RaceWaitStep RaceWaitWatch(RaceWait& w, uint32_t now, int queueState)
{
    RaceWaitStep s{false, RaceWaitEnd::None, now - w.start};
    if (!w.waiting || !w.requested) return s;
    if (queueState == 1) {
        w.seenPlaying = true;
        w.lastPlaying = now;
    }
    if (now - w.lastProgress >= 500) {
        s.progress = true;
        w.lastProgress = now;
    }
    if (s.elapsed >= 25001) s.end = RaceWaitEnd::TimeLimit;
    else if (queueState == -1) s.end = RaceWaitEnd::Unreadable;
    else if (now - w.lastPlaying >= 400 && s.elapsed >= 600)
        s.end = w.seenPlaying ? RaceWaitEnd::Over : RaceWaitEnd::NothingPlayed;
    return s;
}

RaceWaitEnd RaceWaitRestart(RaceWait& w)
{
    if (!w.waiting) return RaceWaitEnd::None;
    w.waiting = false;
    return RaceWaitEnd::Restarted;
}

const outside::AnswerMachine* FindAnswerMachine(const char* car)
{
    for (const outside::AnswerMachine& row : outside::kAnswerMachines)
        if (SameNameNoCase(row.car, car)) return &row;
    return nullptr;
}

// An odd random value takes the second conversation if the row has one; otherwise the first is
// used.
const char* AnswerMachineConversation(const outside::AnswerMachine& row, int randomValue)
{
    return row.conversation2 && (randomValue & 1) ? row.conversation2 : row.conversation1;
}
