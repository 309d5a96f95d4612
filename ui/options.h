#pragma once
// The option snapshot on the live features: nothing the menu changes is written at once; about
// once a second the write-back compares every menu-visible setting with what was last saved
// and writes only the keys that changed. Reset All and the master switch "Mod: All Features"
// live here too. Service thread only.
#include "ui/options_core.h"

OptionSnapshot& TakeOptionSnapshot(OptionSnapshot& out);
void ApplyOptions(const OptionSnapshot& s);
void ResetAllOptions();
void SetMasterSwitch(bool on);
// The menu's master-off flag, written only by SetMasterSwitch.
bool IsMasterOff();
// The two draw-distance choices the menu remembers (Draw Distance row, option snapshot): until
// first set, what the file said. Setting one hands it to its feature.
int32_t GetResidencyChoice();
void SetResidencyChoice(int32_t choice);
int32_t GetDrawGateChoice();
void SetDrawGateChoice(int32_t choice);
// The Draw Distance rung 0..4 over those choices, draw distance and the zone window: 0 switches
// them all off, 1..4 take the rung table's entry (a rung above 4 counts as 4).
int32_t GetDrawDistRung();
void SetDrawDistRung(int32_t rung);
// Every pump pass; acts once a second.
void OptionWriteBackStep();
