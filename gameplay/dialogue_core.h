#pragma once
// The dispatch of the host's dialogue events, Windows-free: every call of the host's
// DialogCoordinator::HandleEvent passes one ordered table of steps (capture of the coordinator,
// the features that watch or hold back lines, the host's own handler, the features that follow
// it). A step that swallows an event hides it from every step after it, the host's handler
// included.
#include <cstddef>
#include <cstdint>

#include "core/outside.h"

// The host's coordinator: its method table (the first dword of every coordinator) and the slot
// of DialogCoordinator::HandleEvent in it, with the retail function there.
constexpr uint32_t kDialogCoordinatorVtable = 0x609880;
constexpr uint32_t kDialogHandleEventSlot = 0x609884;
constexpr uint32_t kDialogHandleEvent = 0x4D12E0;

// One call of the host's method: this-call on the coordinator, EDX as the host's caller left it.
struct DialogCall {
    void* coordinator;
    uint32_t event;
    void* parameter;
    uint32_t edx;
};

// True swallows the event.
using DialogStep = bool (*)(const DialogCall& call);

// Runs the steps in order until one swallows the event; answers how many ran.
size_t RunDialogSteps(const DialogStep* steps, size_t count, const DialogCall& call);

// ---- the dialogue features' shared rules

// The coordinator's conversation key: h = h * 31 + c over the name's signed characters.
uint32_t ConversationKey(const char* name);

// A scripted line's record (event 293) as the host passes it: the first 28 bytes are what a held
// line keeps, the conversation key at +0x18.
constexpr size_t kHeldLineBytes = 28;
constexpr size_t kHeldLineKeyAt = 0x18;
// The records the features build for a named conversation (events 288 and 293): 32 bytes, +0
// eight zero bytes, +8 the first speaker's NameHash64, +16 the second's (or 0), +24 the
// conversation key, +28 zero.
constexpr size_t kConversationRecordBytes = 32;
void BuildConversationRecord(uint8_t out[kConversationRecordBytes], uint64_t speaker1, uint64_t speaker2, uint32_t key);
// A record made again from a held line's 28 bytes, the rest zero.
void BuildHeldLineRecord(uint8_t out[kConversationRecordBytes], const uint8_t held[kHeldLineBytes]);
uint32_t HeldLineKey(const uint8_t held[kHeldLineBytes]);

// The coordinator's queue, as the guarded reads found it: the queue pointer at +0x0C (whether it
// could be read, its value) and its +0x88, the conversation playing (whether it could be read,
// its value). 1 playing, 0 idle, -1 no queue or unreadable.
constexpr uint32_t kDialogQueueAt = 0x0C;
constexpr uint32_t kDialogPlayingAt = 0x88;
int DialogQueueState(bool queueRead, uint32_t queue, bool playingRead, uint32_t playing);

// ---- restored dialogue sequencing

// What the host answers about a coordinator and its tables, asked only where the rules need it.
class SequencingHost {
public:
    // 1 a conversation plays, 0 none, -1 no queue.
    virtual int PlayingState(uintptr_t coordinator) = 0;
    // Whether the line now playing is of the scripted line's (293's) type: 1, 0, -1 unknown.
    virtual int PlayingScripted(uintptr_t coordinator) = 0;
    // Whether the event is one of the host's dialogue event table's values.
    virtual bool IsTableEvent(uint32_t event) = 0;
    // The event's line type, -1 when it has none.
    virtual int LineType(uint32_t event) = 0;
    // Asks the coordinator for the scripted line (293) with this record; false when refused.
    virtual bool SendScripted(const uint8_t record[kConversationRecordBytes]) = 0;

protected:
    ~SequencingHost() = default;
};

// The eight destroy lines' names and their keys (computed once by the caller).
constexpr int kDestroyKeyCount = 8;
extern const char* const kDestroyLineNames[kDestroyKeyCount];
void ComputeDestroyKeys(uint32_t out[kDestroyKeyCount]);

struct SequencingState {
    uint32_t destroyKeys[kDestroyKeyCount];
    bool held;
    uint8_t heldBytes[kHeldLineBytes];
    uint32_t heldTick;
    uintptr_t heldCoordinator;
    bool destroy;
    uint32_t destroyTick;
    uintptr_t destroyCoordinator;
    // Counters.
    uint32_t playedAtOnce, waited, timeLimit, notSent, replacedBark, destroyWaited, barksDropped;
};

enum class SequencingOutcome {
    Pass,            // not ours, or the art bit off
    PlayedAtOnce,    // a scripted line, nothing playing
    ReplacedBark,    // a destroy line over a bark
    DestroyWaits,    // a destroy line held behind a scripted one
    Held,            // a scripted line held behind the line playing
    BarkDropped,     // a bark during a destroy line
    DestroyEnded,    // the destroy line is over: the bark plays
};

struct SequencingEvent {
    bool swallow;
    SequencingOutcome outcome;
    uint32_t key;
};

// One event of the host's (`record` its line record's first 28 bytes for 293, else null).
SequencingEvent SequenceDialogEvent(SequencingState& s, SequencingHost& host, bool artOn, bool barkDrop,
                                    uintptr_t coordinator, uint32_t event, const uint8_t* record, uint32_t now);

struct SequencingTick {
    bool dropped;    // the level was left: the held line is gone
    bool played;     // the held line was asked for
    bool timeLimit;  // ... while something still played
    uint32_t elapsed;
};
// The frame's step: the destroy state's end, then the held line's release.
SequencingTick TickSequencing(SequencingState& s, SequencingHost& host, uint32_t now, int level);

// ---- the phone booth's names

// A car name as the booth's handler takes it: 1 to 15 characters of 32..126 and a zero within
// the 16 bytes read; copied into `out` when it is one.
bool TakeBoothName(const uint8_t raw[16], char out[16]);

// ---- the race-complete conversation

// The level's speakers of its "complete" conversation (level 0..6): the first, the second or
// null.
struct LevelSpeakers {
    const char* first;
    const char* second;
};
LevelSpeakers CompleteSpeakers(int level);
// The level index as the level manager holds it: 0..6, or 7..13 counted as 0..6; -1 otherwise.
int RaceLevel(int32_t levelIndex);
// The street race (0..2) the mission index names while the validity byte is set; -1 otherwise.
int StreetRace(uint8_t valid, int32_t missionIndex);
// Whether winning `race` makes it three: exactly two of the level's three races are won, and not
// this one.
bool MakesItThree(const bool won[3], int race);

// The wait for the conversation while the reward screen shows (Continue hidden).
enum class RaceWaitEnd {
    None,
    Over,           // seen playing, then idle
    NothingPlayed,  // never seen playing
    TimeLimit,      // 25 s
    Unreadable,     // the queue could not be read
    RequestFailed,
    Restarted,      // the screen started again
};
const char* RaceWaitEndText(RaceWaitEnd end);

struct RaceWait {
    bool waiting, requested, seenPlaying;
    uint32_t start, lastPlaying, lastProgress;
};
// Starts a wait at `now`.
void StartRaceWait(RaceWait& w, uint32_t now);
// Before the request: whether to ask now (the screen shown, state 2, or 1500 ms passed).
bool RaceWaitAskNow(const RaceWait& w, uint32_t now, int32_t screenState);
// The request made: `after` the queue state read after it.
void RaceWaitAsked(RaceWait& w, uint32_t now, int after);
struct RaceWaitStep {
    bool progress;  // a progress line is due (every 500 ms)
    RaceWaitEnd end;
    uint32_t elapsed;
};
// After the request: one look at the queue state.
RaceWaitStep RaceWaitWatch(RaceWait& w, uint32_t now, int queueState);
// The screen starts again while it waits: the old wait ends (Restarted), else None.
RaceWaitEnd RaceWaitRestart(RaceWait& w);

// The companion mod's answering machine of a car the booth offers (its name compared case
// aside), or null.
const outside::AnswerMachine* FindAnswerMachine(const char* car);
// Its conversation: the second when it has one and the random value's lowest bit is set.
const char* AnswerMachineConversation(const outside::AnswerMachine& row, int randomValue);
