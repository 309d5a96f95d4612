#pragma once
// The loading-screen Continue prompt (`LoadCont`, log tag [loadcont]): a level that has loaded
// stays on its loading screen until the player presses Space, Enter, the left mouse button, or A
// or Start on a pad. The game flow's switch out of the loading context is held; the loading
// screen's "Loading" text and bar are hidden meanwhile, and a pulsing CONTINUE picture is drawn
// at the end of every Direct3D 9 scene. A bonus-mission warp is never held, and a hold whose
// picture is never drawn (no Direct3D 9 renderer) is given up after 2 s.
#include <cstdint>

struct IDirect3DDevice9;

// Install step `LoadCont`; init thread.
bool InstallLoadCont();
// Where each level load's start is told (the respawning props' per-load reset); null for none.
// Set before the installer runs.
void SetLoadContLevelLoadNote(void (*note)());

// The end-of-scene chain's step, on the thread that runs it: the prompt while a hold lasts.
void LoadContDrawPrompt(IDirect3DDevice9* device);

bool IsLoadContInstalled();
bool IsLoadContEnabled();
// The menu's switch; takes effect at the next switch attempt.
void SetLoadContEnabled(bool on);

// ---- the host's entry points, with their calling conventions; extern "C" for the stubs
extern "C" {
// Jumped to from GameFlow::OnTimerDone (0x432E1C) with EDI the GameFlow.
void LoadContOnTimerDoneDetour();
// Called from LoadingGameplayContext::OnUpdate (0x4314BD) with EAX the object, EDI the argument.
void LoadContUpdateCallDetour();
// The loading screen's slot 4 (thiscall, no stack arguments): tail-jumps into 0x470020.
void LoadContCaptureScreenDetour();
// Every switch attempt of the game flow (current != next): nonzero holds it.
uint32_t LoadContShouldHold(int32_t current, int32_t next);
}
// The loading screen's slot 1, CGuiScreenLoading::HandleMessage (thiscall, three arguments).
uint32_t __attribute__((thiscall)) LoadContHandleMessageDetour(uint32_t screen, uint32_t message, uint32_t param1,
                                                               uint32_t param2);

// The loading screen's bar and "Loading" text (screen: a CGuiScreenLoading).
void LoadContHideLoadingBar(uint32_t screen);
uint32_t LoadContFindLoadingText(uint32_t screen);
void LoadContShowLoadingText(bool show);
