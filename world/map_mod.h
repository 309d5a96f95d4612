#pragma once
// The map-mod level scan: in another mod's world the whole-map list (residency) is extended
// with the map mod's own zone file names, read from the mod's level file (loose, or inside the
// outside launcher's packed archive) when an enabled mod has one, otherwise from the load lists
// of the zone triggers the host has created, and capped to what the load-list pool can take.
// Main thread, from BuildWholeMapZoneList; files and the registry are only read.
#include "world/residency_core.h"

// The enabled mods' level files for the level ('1'..'7'): their zone names appended. Answers
// the list's new length; sets the own-level-file flag when a mod had its level file.
int ReadModLevelFiles(char level, WholeMapList& list);
// The zone triggers' load lists appended; the zone triggers seen and the interior names left
// out are added to the counts. Answers the list's new length.
int ScanMapModTriggers(WholeMapList& list, int* zoneTriggers, int* interiors);
// Whether the last ReadModLevelFiles found a mod's own level file (the re-ask runs only
// without one).
bool HasModLevelFile();
// The pool line and the cap at the end of the whole-map list; answers the list's length.
int CapMapModWholeMap(WholeMapList& list, int onDisk, int zoneTriggers, int interiors);
