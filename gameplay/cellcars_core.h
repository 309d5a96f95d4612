#pragma once
// The phone-mission car variants' rules, Windows-free: which mission-script commands name the
// phone-company car, which spawn takes which of its four models, and the argument array a
// renamed command hands the host. cellcars.cpp hooks the commands and logs.
#include <cstddef>
#include <cstdint>

constexpr int kCellVariants = 4;
// The models, cCellA first, and their files relative to the game's folder.
extern const char* const kCellModelNames[kCellVariants];
extern const char* const kCellModelFiles[kCellVariants];

// Case-insensitive: the name is cCellA.
bool CellIsFirstModel(const char* name);
// LoadDisposableCar's arguments that load cCellA for the AI: four of them, [2] cCellA and [3]
// "AI", both case-insensitive.
bool CellIsFirstModelLoad(int count, const char* const* args);
// The variant of a spawn locator: "m7_cellstart%d" read with exactly one number N, and N - 1
// within 0..3; -1 for any other locator (m7_cellstart5 among them).
int CellSpawnVariant(const char* locator);

// A renamed command's arguments: args[0] to args[count - 1] with [1] the variant's name, at
// least 8 entries (the empty string beyond the count), exactly the count above 8. Answers the
// entries, or 0 when the count is outside 2..64 and the command must run as scripted. `out`
// holds 64 entries.
constexpr int kCellArgsMax = 64;
int CellRenamedArgs(const char* const* args, int count, int variant, const char** out);

// How many of the sites still begin with a jump (E9) to their detour: heads[i] the first five
// bytes at sites[i].
int CellHooksInPlace(const uint8_t (*heads)[5], const uint32_t* sites, const uint32_t* detours, int n);
