#pragma once
// The spawn gate, the staggered bands and the spawn fade. The host's TrafficManager update
// plants a car on a candidate point of a sphere ahead of the player whenever fewer drive than
// its cap; once the gate is in, a per-point decision replaces that test and three of the
// sphere's radii are read from this feature's variables. A sampler once a fixed-step frame
// measures the player's motion and moves the radii by one of three strategies (staggered bands,
// near top-up, adaptive steps), with a hold on points just ahead while the player turns. The
// time fade makes each newly planted car fade in over 700 ms. Both pieces are installed by the
// first applied traffic preset and stay for the session.
#include <cstdint>

// ---- from the presets (service thread)
// The radius cells as written: the base radii, the current ones back at the base and the
// adaptive steps cleared.
void SetSpawnRadiiBase(const float cells[5]);
// The preset row in force (0..3) and its default middle-band share.
void SetSpawnPresetRow(int32_t row, float middleShare);
// The base inner and second radii as the cells were last written (40 / 65 until then). Any thread.
void GetSpawnRadiiBase(float* inner, float* second);
void InstallSpawnGate();
void InstallTimeFade();
bool IsSpawnGateInstalled();
bool IsTimeFadeInstalled();

// ---- from the free-slot detour (game thread): the slot handed out and its car, below 65.
void NoteTrafficSlotTaken(int32_t slot, uint32_t tick, uint32_t vehicle);

// ---- game thread
// The decision at one candidate point: true to plant nothing there.
bool SpawnPointGate(uint32_t manager, int32_t cap, uint32_t point);
// Once a frame from TickTraffic (fixed-step frames only).
void TickSpawnSampler();
void TickSpawnBands(uint32_t now);
void SetSpawnStep(int32_t step, bool on);
void SetSpawnRadii(float inner, float second);
bool IsCarAheadSoon(uint32_t now);
bool IsTurnHoldOn();
bool IsRecentlyTurning(uint32_t now);
// The alpha the host is about to give a car, held down while the car is younger than 700 ms.
int32_t TimeFadeAlpha(uint32_t vehicle, int32_t alpha);
// Once a frame from TickTrafficPostFrame: each car new on the road and how it came in.
void TickSpawnCensus();

// ---- the exit reports (detach thread): the strategies' lines, given the preset rows' names;
// the census line.
void ReportSpawnGate(const char* const rowNames[4]);
void ReportSpawnCensus();
