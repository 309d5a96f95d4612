#pragma once
// The feature installer: every feature into the running host, once, in one fixed order.

// Installs every feature; true when the world-physics detour went in.
bool InstallFeatures();
// The service thread, which runs until the process ends.
void StartServiceThread();
