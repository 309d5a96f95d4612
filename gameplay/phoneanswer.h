#pragma once
// Phone-booth answering machines (`PhoneAnswer`): calling at a booth for the car already out,
// with its owner in it, plays the owner's answering-machine conversation (event 293) and cancels
// the game's own reply lines (event 238). The conversations are the companion mod's. Main thread
// only; the menu's setter stores the switch from the service thread.
bool InstallPhoneAnswer();
void ReportPhoneAnswer();
bool IsPhoneAnswerInstalled();
// Installed and switched on.
bool IsPhoneAnswerEnabled();
// Switches on only when installed, off always.
void SetPhoneAnswerEnabled(bool on);
