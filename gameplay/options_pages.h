#pragma once
// The Advanced Options pages: the host's Options screen, with the pause-menu rows in it, holds
// 33 items, shown as ten pages one at a time (retail, the list of five categories, the five
// category pages, a second content page, a warning page, the Hard mode page). Choices are read
// from the features' live settings and every change goes through the in-game menu's option
// queue, applied by its pump on the service thread. Host main thread, inside the host's menu code.
#include <cstdint>

// What the pause rows' installer writes into the Options screen's method table: the
// HandleMessage slot (0x60E290) and the InitIntro slot (0x60E29C), as the slots hold them.
uint32_t OptionsHandleMessageAddress();
uint32_t OptionsInitIntroAddress();
// The retail targets the installer read from those slots before writing them; the pages pass
// on to them.
void SetOptionsRetailTargets(uint32_t handleMessage, uint32_t initIntro);
// The Options screen's builds as the pause rows count them: how many so far, and whether the
// last one skipped no row. Handed over by the pause rows' installer (the pages re-take the
// page's own counts when the count moves, and lay nothing out over a build that lacks a row);
// unconnected, no build has been seen and none lacked a row.
struct OptionsBuildSource {
    long (*buildCount)();
    bool (*lastBuildSkippedNone)();
};
void SetOptionsBuildSource(const OptionsBuildSource& source);

// The page shown: 0 retail, 1 the Advanced Options list, 2 Physics, 3 Graphics, 4 World,
// 5 Content, 6 Camera, 7 more Content, 8 the warning, 9 Hard mode. Set by the pause menus when
// the player opens the Options screen, and by the pages' own navigation.
void SetOptionsPage(int page);
int GetOptionsPage();
// The list row last chosen (4..8; 4 at start).
void SetOptionsListRow(int row);
// Takes the 10-value snapshot the Back from the list compares against, and marks it taken.
void TakeOptionsChoiceSnapshot();

// Lays the current page out over the screen's menu, selecting `row` (or -1: the first
// selectable row); false when the screen is not as expected (it is then left as built).
bool LayoutOptionsPage(void* screen, int row);
int GetOptionsRowChoice(int row);
int GetOptionsRowChoiceCount(int row);

// The counters the pause rows' exit report prints.
enum OptionsChangeCounter {
  kChangeDrawDistance,
  kChangePhysicsFix,
  kChangeTraffic,
  kChangePedestrians,
  kChangeAntiAliasing,
  kChangeRestoredAudio,
  kChangeButtonType,
  kChangeHdHud,
  kChangeFov,
  kChangePrototypeRows,
  kChangeFixes,
  kChangeAutosave,
  kChangeCameraDistanceHeight,
  kChangePhoneBooth,
  kChangeHardMode,  // counted, not in the report
  kOptionsChangeCounterCount
};
struct OptionsPageCounters {
  long rowSetsApplied;
  long layoutsRefused;
  long subMenusOpened;
  long leftByBack;
  long warningsShown;
  long guardedFaults;
  long changes[kOptionsChangeCounterCount];
};
OptionsPageCounters GetOptionsPageCounters();
