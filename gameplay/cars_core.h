#pragma once
// The reward cars' rules, Windows-free: what the save says (the car table, a mission's completed
// byte, the street and wager races), whether a reward slot is free or bears a car, how a car is
// bound into its level's slots, the completion figure's use, and what a tick does to the car's
// reward. The Windows side (cars.cpp) reads the host, asks these and writes what they say.
#include <cstddef>
#include <cstdint>

namespace cars {

// ---- the character sheet's save data (it starts 4 bytes into the sheet)
constexpr size_t kLevelCount = 7;
constexpr size_t kLevelRecordBytes = 620;
constexpr size_t kMissionsInRecord = 136;  // eight records of 32 bytes
constexpr size_t kMissionCount = 8;
constexpr size_t kMissionBytes = 32;
constexpr size_t kMissionDone = 16;        // the completed byte
constexpr size_t kRacesInRecord = 392;     // three street races of 32 bytes
constexpr size_t kRaceCount = 3;
constexpr size_t kRaceBytes = 32;
constexpr size_t kRaceDone = 16;
constexpr size_t kWagerInRecord = 548;     // i32: -1 not won, 0 or more won
constexpr size_t kCarTable = 0x111C;       // 24-byte records, the name in the first 16
constexpr size_t kCarBytes = 24;
constexpr size_t kCarCountAt = kCarTable + 0x5A0;  // u32
constexpr uint32_t kCarTableMax = 60;
constexpr size_t kSaveBytes = kCarCountAt + 4;     // what the readers look at
constexpr size_t kNameChars = 16;                  // names are compared as up to 16 characters

// Whether a host name of up to 16 characters (not always terminated) is `want`.
bool NameIs(const char* name, const char* want);
// A reward slot whose object has no name or "NULL" is free.
bool SlotFree(const char* name);

// Whether the save's car table holds `car`: 1 or 0, -1 when its count is above 60.
int CarInTable(const uint8_t* save, const char* car);
// The completed byte of the mission named `mission` among level `level`'s (1..7) eight, or -1
// when none is named so.
int MissionDone(const uint8_t* save, int level, const char* mission);

struct RaceTally {
    int won;     // street races whose completed byte is 1
    int wagers;  // wager races won (0 or more)
    bool bad;    // a completed byte above 1 or a wager below -1
};
RaceTally CountRaces(const uint8_t* save);
constexpr int kStreetRaces = 21;

// ---- binding
enum class Binding {
    Wait,   // the slots are not readable yet, or the level's rewards are not loaded
    Bound,  // the car already sits where it belongs
    Add,    // the car may be added
    Taken,  // a slot is taken by something else
};
struct Slots {
    bool readable;    // F, K and G (or F and K) readable and non-null
    const char* f;    // the names of the slots' rewards
    const char* k;
    const char* g;    // null for the cards slot's scheme, which has no spare
};
// The spare-slot scheme: the car goes to G, by way of F.
Binding DecideSpareBinding(const Slots& s, const char* car);
// The cards-slot scheme: the car stays in F.
Binding DecideCardsBinding(const Slots& s, const char* car);
// The booth pictures' verdict: 1 when both are there, or when fewer are and the Models mod is on.
int PictureVerdict(int found, bool modelsModOn);

// ---- completion (the brick car)
// The figure as used: -1 unless it lies in 0..100.5.
float CompletionFigure(float raw);
// Above 99.999, compared as a float: 99.999 exactly does not earn the car.
bool CompletionEarns(float figure);
// A figure worth logging: not negative and more than 0.05 from the one logged last.
bool CompletionWorthLogging(float figure, float lastLogged);

// ---- the tick's sync of the car's reward
struct SyncIn {
    bool switchOn;
    bool condition;   // the car is earned in this save
    bool unlocked;    // the reward's unlocked byte
    bool inTable;     // the save's car table holds the car
    int32_t kind;     // the reward's kind now
    bool mayLock;     // an unlocked reward may be locked again (the brick: a figure was read)
};
enum class SyncAction {
    None,
    SetByte,      // set the unlocked byte directly: the save has the car already
    CallUnlock,   // the host's Reward::UnlockReward (a first-time unlock)
    Lock,         // clear the unlocked byte
};
struct SyncOut {
    int32_t kind;     // the kind to write, or -1 when it stands
    SyncAction action;
};
constexpr int32_t kBoothCar = 3;  // the kind the phone booth lists
SyncOut DecideSync(const SyncIn& in);

// The 500 ms pace of the ticks: whether `now` is due after `last` (0 = never acted).
bool TickDue(uint32_t now, uint32_t last, bool actedBefore);

}  // namespace cars
