#pragma once
// Bonus mission replay's rules, Windows-free: the bonus missions' own first zones and the
// surgery that puts them into a level's first zone list in place, the turn at the character's
// spot, the decisions at the level's set-up and at each mission update, the age at which a
// choice that never met its level is dropped, and the pause menu's extra rows. Host values come
// in as arguments; nothing here reads the host.
#include <cstddef>
#include <cstdint>

constexpr int kBonusLevels = 7;
constexpr int kBonusFirstZoneMax = 5;
// The zone-list surgery's limits: a list shorter than this is left alone, and no more names
// than this are looked at.
constexpr size_t kBonusZoneListMin = 9;
constexpr int kBonusZoneNamesMax = 8;
// A choice that has not met its level's set-up after this long is dropped.
constexpr uint32_t kBonusChoiceLifeMs = 180000;

// The bonus mission's own first zones, per level index 0 to 6 (nullptr ends a short row).
extern const char* const BonusFirstZones[kBonusLevels][kBonusFirstZoneMax];

// One name of the level's list replaced by a bonus name of the same length.
struct BonusZoneSwap {
    char from[32];
    const char* to;
};
struct BonusZoneOutcome {
    bool looked;     // the list was long enough and began with the chosen level's name
    int names;       // names found (at most kBonusZoneNamesMax)
    int swapCount;
    BonusZoneSwap swaps[kBonusZoneNamesMax];
};
// The first-zone surgery over `list` (NUL-separated names, `length` the list's length byte),
// for level index `level`: names that equal an unused bonus name (case aside) are kept and use
// it up; every other name that holds ".p3d" and is not an interior (third character 'i') takes
// the first unused bonus name of exactly its length, copied over it in place. The list keeps its
// length and shape.
BonusZoneOutcome BonusZoneSurgery(char* list, size_t length, int level);

// The turn at the character's spot, in radians: pi on Level 2 (index 1), 220 degrees on Level 6
// (index 5), none elsewhere.
float BonusSpotTurn(int level);

// At the set-up of a level (SetBonusMissionInfo): what the host is handed back for the "bonus
// mission completed" answer `completed`, and whether this load is a replay.
struct BonusSetInfoDecision {
    uint8_t value;
    bool replay;
};
BonusSetInfoDecision DecideBonusSetInfo(bool enabled, uint8_t completed, bool pending, int levelBeingSet,
                                        int chosenLevel);

// At a mission update during a replay, what happens, in the order the checks are made.
enum class BonusUpdate {
    BonusStarting,   // the current mission is the bonus mission
    Finished,        // the character is no longer placed: the game took it away
    FreeRoamStart,   // the level's free-roam start, the character placed
    StoryStarting,   // another mission while the character is placed: it is removed
};
BonusUpdate DecideBonusUpdate(bool isBonusMission, bool placed, bool freeRoam);

// Whether a choice made at `choiceMs` is dropped at `nowMs` (tick counts; the wrap is allowed).
bool BonusChoiceExpired(uint32_t nowMs, uint32_t choiceMs);

// ---- the pause menu's Mission Select
enum class MissionSelectRow { None = 0, Bonus = 1, Tutorial = 2 };
// Row 7 is the tutorial on Level 1 (index 0) and the bonus row elsewhere; row 8 the bonus row on
// Level 1 and nothing elsewhere.
MissionSelectRow MissionSelectRowKind(int level, int row);

// A pick of row 7 or 8 (message 74), decided from the row's kind and the progress.
enum class MissionSelectPick {
    BonusReplay,     // the bonus row, completed and chosen: row becomes 0, full reload
    BonusRefused,    // the bonus row, not completed or not chosen: swallowed, its line
    Tutorial,        // the tutorial row, completed: row becomes 0
    TutorialRefused, // the tutorial row, not completed: swallowed, its line
    Empty,           // no row there: swallowed silently
};
MissionSelectPick DecideMissionSelectPick(MissionSelectRow kind, bool bonusDone, bool chosen, bool tutorialDone);
// Whether an extra row shows: the feature on, and the row's mission completed.
bool MissionSelectRowVisible(MissionSelectRow kind, bool enabled, bool bonusDone, bool tutorialDone);
