#pragma once
// The pause-menu rows: "AdvancedOptions" and "Difficulty" on the free-roaming pause menu,
// "AdvancedOptions" on the mission pause menu and the 29 Advanced Options rows on the Options
// screen. The host builds each menu by walking a table of item names; the walk is pointed at
// tables of our own, and a row goes in only when the page has its element (the companion
// Models mod's pages), so without the mod the menus stay retail. Host main thread, inside the
// host's menu code; the installer on the init thread.

// Install step `PauseMenu`; true when the Options screen was patched, and true with nothing
// patched when [gameplay] pause_advanced is 0.
bool InstallPauseMenu();
// At DLL detach: the builds and the Advanced Options counters, when a screen was patched.
void ReportPauseMenu();

// True when the Options screen is patched, its last build skipped no row, and its menu is still
// a CGuiMenu of 33 items.
bool IsOptionsMenuReady();
// The Options screen's builds so far (0 before the first), and whether the last one skipped no
// row (true before the first): the pages re-take the page's own choice counts when the count
// moves, and lay nothing out over a build that lacks a row.
long GetOptionsBuildCount();
bool OptionsLastBuildSkippedNone();
