#pragma once
// Traffic cars' wheels at the car's suspension height offset, as when the car is driven: the
// rest height TrafficLocomotion::PreUpdate loads gains the car's own offset.
bool InstallWheelOffset();
