#pragma once
// Found-card music cue: the host's level music carries a second found-card cue, for Dovan's
// cards, which the host never asks for. The music event table's OF_Observatory row gets that
// cue's key, so that every music load resolves it, and each frame the resolved index goes into
// the OF_found_card row while [art] dovan_card_music is on (the retail index back when it is
// off). Also logs the host's random music-cue picks.

// Install step `DovanCard`; init thread.
bool InstallDovanCard();
// Service poll: the new key into row 25 once the host has filled its keys.
void DovanCardSetNameKey();
// Per frame, from the dispatcher: follows every music load and every change of the switch.
void TickDovanCard();
// The exit report.
void ReportDovanCard();
