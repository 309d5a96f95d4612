#pragma once
// The dialogue features' handlers that the capture's detour runs in its order (dialogue.cpp),
// each defined by its own feature. Declared apart from the features' headers so that the capture
// includes none of them (they include the capture for SendDialogEvent). Main thread only.
#include <cstdint>

// The race-complete conversation (racecomplete.cpp): the first handler; true swallows the event
// (the kept victory line).
bool RaceCompleteOnDialogEvent(uint32_t event);
// Restored dialogue sequencing (restoredlg.cpp): after the race-complete step; true swallows the
// event.
bool RestoreDlgOnDialogEvent(void* coordinator, uint32_t event, void* parameter);
