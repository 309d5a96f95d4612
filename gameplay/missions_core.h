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
