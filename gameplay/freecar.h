#pragma once
// The free cars: every free-car request the level's locator loader makes (on its loading
// thread) is queued and carried out on the host's main thread, so that the ParkedCarManager is
// only ever changed there; and a level may hold a second free car, at a locator named
// "icecream", whose own copy of the manager's free-car state (its bank) is swapped into the
// manager around every host call made for it.
#include <cstdint>

// Install step `FreeCar`; init thread. True when installed.
bool InstallFreeCar();
// Pre-step tick, every frame, on the main thread: the queued requests replayed.
void TickFreeCar();
// At DLL detach: the session line.
void ReportFreeCar();
bool IsFreeCarInstalled();

// Host-facing. The loader's call (E8 at 0x43EEA3 + 4), a naked stub: the locator's name in ECX,
// the manager in EDX, the locator on the stack; every register kept, `ret 4`.
extern "C" void FreeCarQueueDetour();
// The manager's method-table slots, this-calls: a model load finished (the manager's second
// base, manager + 4, and one argument), an event (event, data), and the level's end (a naked
// stub that goes on into the host's method with its arguments as they came).
extern "C" void __thiscall FreeCarModelLoaded(uint32_t self, uint32_t argument);
extern "C" void __thiscall FreeCarHandleEvent(uint32_t manager, uint32_t event, uint32_t data);
extern "C" void FreeCarOnLevelEnd();
