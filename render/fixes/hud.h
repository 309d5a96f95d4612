#pragma once
// The widescreen HUD layout: in a window wider than 4:3 the HUD groups at the left and right
// edges move out to the window's edges after the host's HUD Update, the coin counter and the
// radar with them; the card sparkle's view is corrected for the window's aspect.

#include <cstdint>

// Install step `HudWidescreen`; init thread.
void InstallHudWidescreen();
// Every service-thread pass: the window measure (at most once a second) and the card sparkle
// view's correction that the viewport hook applies on its next pass.
void PollHudWidescreenScale();

// Menu accessors. The next HUD Update lays the HUD out, or puts it back as the host had it.
bool IsHudWidescreenEnabled();
void SetHudWidescreenEnabled(bool on);

// The phone booth's screen (its object), when the host lays it out: its side groups, its car
// view and its coin follow the window's edges until the next HUD Update puts them back. Does
// nothing until the Update hook is in. Main thread.
void HudWidescreenPhoneBooth(uint32_t screen);
