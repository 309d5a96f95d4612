#pragma once
// Blended primitive groups: the host's tPrimGroupOptimised::Display and Vehicle::Display
// method slots taken, to draw the glass truck's sign in two passes (alpha-tested with depth
// writes, then blended without), the car windows without depth writes, and each car's blended
// groups after its solid ones with the model-view they were held with. All state changes go
// through the host engine's render context and shader objects.
#include <cstdint>

// Install step `ZWriteFix`; init thread.
void InstallZWriteFix();
// At DLL detach.
void ReportZWriteFix();

// In the primitive-group slot: this-call on the group, no stack argument.
extern "C" void __thiscall PrimGroupDisplayDetour(uint32_t group);
// In the Vehicle slot: this-call on the car; whatever its caller pushed is passed on as it
// stands, the return address kept on a side stack while the host's draw runs.
extern "C" void VehicleDisplayDetour();

// Menu accessors (service thread). The setters do nothing unless installed; the live switches
// may also turn themselves off for the rest of the run after a fault, which the player's
// choice (what the option snapshot writes) does not follow.
bool IsZWriteFixInstalled();
bool IsZWriteTruckSignEnabled();
void SetZWriteTruckSignEnabled(bool on);
bool IsZWriteCarWindowEnabled();
void SetZWriteCarWindowEnabled(bool on);
bool IsCarGlassOrderInstalled();
bool IsCarGlassOrderEnabled();
void SetCarGlassOrderEnabled(bool on);
// The player's choices: the file's value at install, then what the setters were last given.
bool GetZWriteTruckSignChoice();
bool GetZWriteCarWindowChoice();
bool GetCarGlassOrderChoice();

// ---- readings, for the report and the tests
struct ZWriteReadings {
    bool installed, slotIn, carGlassInstalled;
    long draws, matched, survived, overwritten;
    long vehicleDraws, held, full, paint;
    long hits, misses;
    long rowDraws[3];
    int depth, heldNow;
};
ZWriteReadings GetZWriteReadings();
