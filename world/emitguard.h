#pragma once
// EmitGuard: the tBaseEmitter destructor's sub-objects, checked before the host releases them.
// A sub-object whose release would go through a method table entry on no executable page is
// unhooked (its slot nulled, so never released: a leak by design). Should most sub-objects look
// dead, the test itself is wrong: the guard disarms for good and the host releases as it would.
// Main thread (where the host destroys its emitters).
#include <cstdint>

// Install step `EmitGuard`; init thread.
void InstallEmitGuard();
// The exit report's two lines (only when installed).
void ReportEmitGuard();
