#pragma once
// Shader fixes as the host loads its shaders: tiled backdrops get a higher alpha-test threshold
// (no seams at their tile edges), and cut-out materials authored as alpha-blended are written
// as most files write them, blend off and alpha test on (their gaps no longer write depth).

// Install step `SeamFix`; init thread.
void InstallSeamFix();
// At DLL detach.
void ReportSeamFix();
// Per frame, on the main thread: a cut-out switch the menu changed is applied to the shaders
// already loaded.
void TickSeamFix();

// Menu accessors. The backdrop switch affects shaders loaded afterwards; the cut-out switch is
// stored at once and applied to loaded shaders by the next frame's tick. Both do nothing unless
// the hook is installed.
bool IsSeamFixBackdropEnabled();
void SetSeamFixBackdropEnabled(bool on);
bool IsSeamFixCutoutEnabled();
void SetSeamFixCutoutEnabled(bool on);
