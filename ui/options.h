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
// Every pump pass; acts once a second.
void OptionWriteBackStep();
