#pragma once
// Mission target ring: the host's moving-sound manager gives a mission vehicle only its engine
// sound. A mission vehicle that has an overlay sound (the phone-company cars' ring) goes through
// the host's traffic sound path instead, with the companion mod's sound set "cell_target",
// taking a traffic sound player for it when none is free. [art] cell_car_ring and the companion
// mod decide it at each event. The routed vehicles are remembered (at most 8) so that the
// traffic sound watchdog leaves their players alone.
#include <cstdint>

// Install step `TargetRing`; init thread.
bool InstallTargetRing();
// The exit report.
void ReportTargetRing();
// Whether the vehicle is non-null and routed through the traffic path now. Main thread (the
// sound manager's events and the traffic sound watchdog).
bool TargetRingIsRoutedVehicle(uint32_t vehicle);
