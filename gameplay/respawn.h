#pragma once
// Respawning props and rotating signs: listed kinds of props that the save marks smashed come
// back on each level load (the host's prop loader is told they are present), and the rotating
// signs' generator, which the host seeds with a fixed value, is reseeded from the clock once so
// that each launch shows other messages. The prop check runs on the host's loading path, the
// reseed on the service thread, the switches on the menu's.

// Install step `RespawnProps`; init thread.
void InstallRespawnProps();
// At DLL detach: the session line.
void ReportRespawnProps();
// Service-thread poll: once, after the host has seeded its generator.
void RespawnPropsReseedSigns();
// A level load begins: the next listed prop starts a new per-load bitmap. Any thread.
void RespawnPropsNoteLevelLoad();

// The live switches of the first list (respawning props) and the second (respawning crates).
bool IsRespawnPropsEnabled();
void SetRespawnPropsEnabled(bool on);
bool IsRespawnPropsCommonEnabled();
void SetRespawnPropsCommonEnabled(bool on);
