#pragma once
// CollGuard: the CollisionVolume destructor's sub-volume list, checked before the host walks it.
// A sub-volume that is no live object, or a live-looking one whose own list is no list, is
// dropped from the list (never released, never freed: a leak by design) instead of dispatching
// its Release() through garbage; an absurd list is emptied, a volume's own list that is no list
// nulled. The check runs on whatever thread destroys the volume (main or loader).
#include <cstdint>

// Install step `CollGuard`; init thread.
void InstallCollGuard();
// The exit report's two lines (only when installed).
void ReportCollGuard();

// The live traffic car mode and a mode's name, for the lines: the population's answers, which
// app/ connects before the installer runs; none gives mode 0 and "?".
using CarModeSource = int32_t (*)();
using CarModeNameSource = const char* (*)(int32_t mode);
void SetCollGuardCarModeSource(CarModeSource mode, CarModeNameSource name);
