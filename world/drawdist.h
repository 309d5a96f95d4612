#pragma once
// Draw distance and prop distance: the world drawn farther than the host's far plane, small
// objects (props) to a range of their own, and the host constants that follow them.
#include <cstdint>

#include "world/drawdist_core.h"

// Install step `DrawDist`; init thread.
void InstallDrawDist();
// Service thread, every pass: settles the world owner, then keeps the live WorldScene's far
// plane and the small-object culls in line with the settings.
void TickDrawDist();
// At DLL detach.
void ReportDrawDist();

// Menu accessors; the setters take effect at the next tick, except that switching off puts the
// host's constants back at once.
bool IsDrawDistOn();
void SetDrawDistOn(bool on);
float GetDrawDistMult();
void SetDrawDistMult(float x);
bool IsDrawDistCapped();
int32_t GetPropDistLevel();
void SetPropDistLevel(int32_t level);

// Metres props draw to under Prop Distance On; 63.25 under Vanilla.
float GetPropReach();
// The live WorldScene (through the RenderManager's current layer), or 0. Any thread.
uint32_t GetLiveWorldScene();
bool IsPropConeHookInstalled();
// Called first on every cone test with the saved registers; null removes it.
using ConeTestObserver = void (*)(const ConeTestBlock* block);
void SetConeTestObserver(ConeTestObserver observer);
// The object one of the five visible-list loops is testing, from the registers it called the
// cone test with; 0 for another caller or an empty entry. Plain reads of host memory: call it
// under a guard (GuardedCall).
uint32_t IdentifyConeTestObject(const ConeTestBlock* b);
// Up to six characters the character view test answers "not in view" for, without asking the
// host; null clears them. False when the character hook is not installed.
bool SetHiddenCharacters(const uint32_t* characters, int count);
uint32_t GetHiddenCharacterTests();

// Writes a float into host code or constants: 4 bytes under PAGE_EXECUTE_READWRITE, the old
// protection put back. False when the protection cannot be changed.
bool WriteHostFloat(uintptr_t host, float value);
