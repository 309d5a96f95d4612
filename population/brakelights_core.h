#pragma once
// The rules of the NPC brake-light hold and the traffic colour diagnostic, without Windows: the
// 64-entry table of cars whose light was last seen on, the answer the host's colour update gets
// for a car's light, and the colour picks counted by thread and swatch.
#include <cstddef>
#include <cstdint>

// ---- the brake-light hold
constexpr int kBrakeEntries = 64;
constexpr uint32_t kPlayerCarMemoryMs = 3000;  // the player's car is still known this long after
struct BrakeEntry {
    uint32_t object = 0;  // a GeometryVehicle
    uint32_t lastOn = 0;  // tick its light was last seen on, 0 never
};
struct BrakeTable {
    BrakeEntry entries[kBrakeEntries];
    uint32_t player = 0;      // the player's GeometryVehicle as last identified
    uint32_t playerSeen = 0;  // the tick it was
};
// The entry of `object`: its own, else the first empty one, else the one whose light was on
// longest ago, taken over with its time cleared.
BrakeEntry& BrakeEntryFor(BrakeTable& t, uint32_t object);
// The light the colour update gets for `object` whose own byte holds `value`: with the hold on
// (holdMs above 0) and a value of 0 or 1, a car other than the player's keeps 1 until holdMs
// after it was last seen 1. `playerObject` is the camera's car's GeometryVehicle, 0 when the
// camera follows none; a tick of 0 counts as 1.
uint8_t BrakeLightAnswer(BrakeTable& t, uint32_t object, uint8_t value, int32_t holdMs, uint32_t playerObject, uint32_t tick);

// ---- the colour diagnostic
constexpr int kColourSwatches = 25;
constexpr int kColourCounters = kColourSwatches + 1;  // the last: a colour of no swatch
constexpr int kColourThreads = 8;
constexpr uint32_t kColourLinesLogged = 80;
// The first swatch (red, green, blue rows of 32-bit values) equal to the colour's bytes
// 0xRRGGBB, else 25.
int ColourSwatch(const uint32_t swatches[3 * kColourSwatches], uint32_t colour);
struct ColourThread {
    uint32_t id = 0;
    uint32_t picks = 0;
    uint32_t counters[kColourCounters] = {};
};
struct ColourCensus {
    ColourThread threads[kColourThreads];
    uint32_t threadCount = 0;
    uint32_t total = 0;
    uint32_t logged = 0;
};
// One pick of thread `tid` (a new thread takes a record while fewer than 8 exist); *pick gets
// its number in the session (from 1). True when its line is among the first 80.
bool CountColourPick(ColourCensus& c, uint32_t tid, int swatch, uint32_t* pick);
// The swatches 0..24 the thread picked at least once.
int DistinctSwatches(const ColourThread& t);
// The 26 counters as "%u" separated by single blanks.
void FormatColourCounters(const ColourThread& t, char* out, size_t size);
