#pragma once
// The small sound switches: three of the host's calls of its play-sound function (0x4CFDC0)
// pass through a detour of ours that looks at the sound's name first.
//  - DoorJingle ([doorjingle]): the Vroomaloo's entry jingle plays only with [art]
//    vroomaloo_jingle on (off by default).
//  - StompSound ([stompsnd]): on Levels 1 and 7 Dovan's stomp plays "dovan_stomp" as it begins
//    ([gameplay] dovan_stomp).
//  - BustedSound ([bustedsnd]): a bust on Level 7 plays the companion mod's "busted_halloween"
//    ([gameplay] busted_halloween).
// Host main thread; the menu's setters only store.
#include <cstdint>

// Install steps `BustedSound`, `StompSound`, `DoorJingle`, in this order; init thread.
bool InstallBustedSound();
bool InstallStompSound();
bool InstallDoorJingle();
// The exit reports (only what installed reports).
void ReportStompSound();
void ReportBustedSound();

// The menu's rows and the option snapshot: a switch is on only while its feature is installed.
bool IsStompSoundInstalled();
bool IsStompSoundEnabled();
void SetStompSoundEnabled(bool on);
bool IsBustedSoundInstalled();
bool IsBustedSoundEnabled();
void SetBustedSoundEnabled(bool on);

// The displacement of the five-byte call at `site` set so that it reaches `target` (made
// writable, restored, flushed); false when the protection cannot be changed.
bool PatchCallTarget(uintptr_t site, uintptr_t target);
// Whether the address lies inside this DLL's own image.
bool IsInThisModule(uintptr_t address);
