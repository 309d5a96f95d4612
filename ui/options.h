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
// Every pump pass; acts once a second.
void OptionWriteBackStep();
