#pragma once
// Phone-mission car variants: in Level 2's Phone Folly four phone-company cars are spawned at
// m7_cellstart1 to 4, every one of them cCellA; the host ships cCellB, cCellC and cCellD unused.
// Five mission-script commands are detoured: the three extra models load beside cCellA, and
// spawns 2 to 4 (with the commands that follow each and name cCellA) take their own model. The
// AddStageVehicle detour is also where Hard mode hands the host its opponents' hard car files.
// A change of the switch applies the next time the mission loads.

// Install step `CellCars`; init thread.
bool InstallCellCars();
// The exit report.
void ReportCellCars();

// The menu's "Phone Folly Cars *" row. Any thread (the switch is a byte).
bool IsCellCarsInstalled();
bool IsCellCarsEnabled();
void SetCellCarsEnabled(bool on);
