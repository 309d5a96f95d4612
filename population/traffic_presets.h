#pragma once
// The traffic presets: how many cars drive and how far from the player they appear, chosen in
// the menu's Traffic row (with Off in front) or by [debug] traffic_preset, once the pool lift or
// map-mod mode is in. A preset sets the active cap and rewrites the five host distance
// constants (the radius cells), the on-foot cap and the out-of-sight time; the mission scripts
// keep their say through SetMaxTraffic as the same share of the preset's count, which a keeper
// holds each fixed-step frame. In map-mod mode the preset drives only the distances, and a tick
// shares the count within the map's own pool.
#include <cstdint>

#include "population/traffic_presets_core.h"

// The menu's setter (service thread) and the lift's last step (choice 3): 0 Off, 1..4 the rows.
// Nothing while neither the lift nor map-mod mode is in.
void SetTrafficPreset(int32_t choice);
// 0 while Off, else the row + 1.
int32_t GetTrafficPresetChoice();
int32_t GetTrafficPresetChoiceCount();
const char* GetTrafficPresetChoiceName(int32_t choice);
// The row in force (0..3) and a row's name.
int32_t GetTrafficPresetRow();
const char* GetTrafficPresetRowName(int32_t row);

// Reads the five cells; the first not retail is logged and turns radius control off for good.
bool CheckTrafficRadiusCells();
// Writes the cells for the scale and resets the spawn radii; nothing until the cells were found
// retail.
void SetTrafficRadiusScale(float x);
// The host's cap while the player is on foot (it ships 10).
void SetTrafficOnFootCap(int32_t cars);
// The time after which a car out of sight is dropped (it ships 5 s).
void SetTrafficUnseenTime(float x);

// The lift's own steps: the settings the presets take when the lift takes effect (the forward
// bias, the fade multiplier, row 1's cars and the second multipliers), and in map-mod mode the
// whole set-up.
void TakeLiftPresetSettings();
void RunMapModSetUp();
// The stand-down: the on-foot cap back to 10 cars and the out-of-sight time to 5 s.
void PutBackTrafficCaps();

// SetMaxTraffic from the scripts (game thread): a count of 1 or more answers the host's count
// (the share of the word, 0 while Off); 0 or less is the scripts turning traffic off.
int32_t SetMaxTrafficBody(uint32_t manager, int32_t count);
void NoteScriptsTrafficOff(uint32_t manager);

// Once a frame from TickTraffic: the keeper, or the map-mod tick in map-mod mode.
void TickTrafficCap();

// The exit report's lines of the mission share (with the pool lift in).
void ReportMissionShare();
