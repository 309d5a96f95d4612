#pragma once
// The Hard mode tuning table without Windows: the grammar of veltra_hard.txt, the comparison of
// a car line with the retail car file it names, and the summary line. The caller hands in the
// whole text and a way to open a retail car file; nothing here reads a file itself.
//
// Contract, whatever the text holds: every text field of every row is terminated inside its
// size, every kind is one of HardKind, every stage lies in 0..63, rows keep file order, and a
// line that is not understood is counted in `badLines` and leaves the rows before it as they
// were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum HardKind : int32_t {
    kHardStageTime = 2,
    kHardAddTime = 3,
    kHardCondTime = 4,
    kHardDurTime = 5,
    kHardFollowDist = 6,
    kHardCatchup = 7,
    kHardRaceCatchup = 8,
    kHardCar = 100,
};

// One row of the table. Text fields hold the table's text as written, cut to their size minus
// one; fields a row does not use are zero.
struct HardRow {
    int32_t level;
    int32_t kind;
    int32_t stage;
    char mission[8];
    char value1[24];
    char value2[24];
    char value3[24];
    char value4[24];
    char vehicle[24];  // catchup, race_catchup and car rows
    char hardCon[32];  // car rows: the companion mod's hard car file
};

constexpr int kHardStageCount = 64;
constexpr size_t kHardLineMax = 511;     // characters read of a table line
constexpr size_t kHardCarLineMax = 255;  // characters read of a retail car file's line
constexpr size_t kHardTokenMax = 47;
constexpr size_t kHardPathMax = 260;     // the retail car file's path

struct HardTableCounts {
    unsigned timerRows = 0;  // every row but the car rows
    int tunedCars = 0;       // car lines that differ from retail: the car rows
    int carLinesSeen = 0;
    int badLines = 0;
};

// Opens the retail car file at `path`, relative to the game's folder ("scripts\cars\" and the
// car line's file), and hands back its text. False when it cannot be opened.
using HardCarFileOpener = bool (*)(void* context, const char* path, std::string* text);

// Appends the rows of `text` to `rows`.
HardTableCounts ParseHardTable(const char* text, size_t size, HardCarFileOpener open, void* context,
                               std::vector<HardRow>* rows);

// The line logged after the last table line, "[hard] table (...)"; returns FormatString's result.
int FormatHardSummary(char* out, size_t size, const char* source, const HardTableCounts& counts);

// Whether a car line's file or vehicle token may become part of a file path: no drive or colon,
// no leading slash or backslash, no ".." part.
bool IsSafeCarPathToken(const char* token);

// The hard car file's name for a tuned car, the vehicle shortened from its end until the name
// fits in 31 characters; false when it does not fit with one character of the vehicle left.
bool BuildHardCarFileName(char (&out)[32], int level, const char* mission, int stage, const char* vehicle);

// ---- Hard mode's retuning of the mission scripts

// The host's script commands hand each handler (count, arguments), argument 0 the command's
// name. Hard mode's own arrays hold at least 8 entries (the empty string past the count, as the
// host's script reader leaves them) and exactly the count beyond that, up to this bound; a
// command with more arguments runs as scripted.
constexpr int kHardArgsMin = 8;
constexpr int kHardArgsMax = 64;

// What the command detours track of the script being read, in both difficulties.
struct HardScriptState {
    char mission[8];                                // the argument of the last SelectMission
    int32_t stage = -1;                             // -1 until the mission's first AddStage
    uint8_t timerCounts[4][kHardStageCount];       // per timer kind (2..5) and stage
};

// SelectMission: the mission (cut to 7 characters, empty without one), stage -1, counts cleared.
void HardNoteSelectMission(HardScriptState* s, int count, const char* const* args);
// AddStage: the next stage.
void HardNoteAddStage(HardScriptState* s);

// The first step of every timer command: false (run as scripted) when the stage lies outside
// 0..63 or the command has no value; otherwise `*nth` is how many commands of this kind the
// stage has seen before this one, and the count goes up.
bool HardCountTimerCommand(HardScriptState* s, int kind, int count, int* nth);
// The (nth + 1)-th row in file order of this timer kind, level, stage and mission (compared
// without case); null when there is none.
const HardRow* HardFindTimerRow(const HardRow* rows, size_t n, int kind, int level, const HardScriptState& s, int nth);
// Whether a timer row changes the script: the whole-number values (atoi) differ.
bool HardTimerValueDiffers(const HardRow& row, const char* scripted);

// The first row in file order of a follow or catch-up kind with this level, stage and mission,
// and, when `vehicle` is not null, that vehicle (both compared without case); null when none.
const HardRow* HardFindParamsRow(const HardRow* rows, size_t n, int kind, int level, const HardScriptState& s,
                                 const char* vehicle);
// Whether the row's `number` values differ from the arguments from `first` on, as text.
bool HardParamsDiffer(const HardRow& row, const char* const* args, int first, int number);
// The row's value i (0..3).
const char* HardRowValue(const HardRow& row, int i);

// Hard mode's copy of a command's arguments: `out` gets max(count, 8) entries, argument i where
// the count reaches it and "" beyond, then `number` of `values` from `first` on. Answers the
// number of entries written, or 0 (nothing written) when the count is negative, above
// kHardArgsMax or `first + number` would pass the entries; `outSize` must be kHardArgsMax.
int HardBuildArgs(const char* const* args, int count, int first, const char* const* values, int number,
                  const char** out, int outSize);
// The values joined by ", " for a log line: at most 95 characters, a longer list cut to 92 and
// "..." put after them.
void HardJoinValues(char (&out)[96], const char* const* values, int number);

// The opponent car row of this level, stage and mission for the vehicle (both compared without
// case); null when none.
const HardRow* HardFindCarRow(const HardRow* rows, size_t n, int level, const HardScriptState& s, const char* vehicle);
// An AddStageVehicle's arguments with the hard car file in argument 4: `out` (8 entries) gets
// the arguments where the count (4 to 6) reaches them and "" beyond, then the row's car file;
// a count of 4 becomes 5. *was is what the car drove with before (argument 4, or "its own .con").
void HardBuildCarArgs(const char* const* args, int* count, const HardRow& row, const char* (&out)[8], const char** was);

// The command trampolines: 32 bytes each, in one block of Hard mode's own.
constexpr size_t kHardTrampolineSize = 32;
constexpr int kHardStolenMax = kHardTrampolineSize - 5;
// The trampoline of a command whose first `stolen` bytes `bytes` are moved from `host` to
// `trampoline`: the bytes, the relative call at `callAt` (-1 for none) given the displacement
// that still reaches its target, a jump to host + stolen, and int3 in the bytes left over.
// False (nothing written) when the stolen bytes would not fit, are fewer than the 5 of the
// jump, or the call does not lie inside them.
bool HardBuildTrampoline(const uint8_t* bytes, int stolen, int callAt, uint32_t host, uint32_t trampoline,
                         uint8_t (&out)[kHardTrampolineSize]);
// The patch at a command: a jump from `host` to `detour` and NOPs up to `stolen` bytes.
void HardBuildJump(uint32_t host, uint32_t detour, int stolen, uint8_t* out);

// ---- the New Game difficulty prompt

// The front end's prompt, as the host keeps it in its globals.
struct HardPrompt {
    int32_t id;         // 5: the host's New Game question
    int32_t answers;
    int32_t answerIds[3];
    uint8_t flag;
};
// Turns the host's New Game question into the difficulty prompt: 75 with Normal and Hard, or
// 76 with the way back as a third answer while a game is in progress. False (untouched) for
// any other prompt.
bool HardRewritePrompt(HardPrompt* p, bool gameInProgress);
// An answer the front end reports as message 77 (prompt, answer). False when it is not an
// answer to the difficulty prompt; otherwise *goOn says whether the new game goes on and *hard
// is the chosen difficulty when it does.
bool HardReadPromptAnswer(uint32_t message, uint32_t prompt, uint32_t answer, bool* goOn, bool* hard);
