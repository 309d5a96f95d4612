#pragma once
// The glass sort fix: the host ranks every drawable object for the translucent draw through its
// SetRank, and some large glass panes come out behind what they should cover. A hook after
// SetRank takes the listed panes (and the church's stained glass, only inside the church) to the
// front of the order, and feeds the optional rank trace ([debug] zwrite_trace). The rules are in
// glass_sort_core.
//
// Installed right after the prop hooks of the body interpolation's install row.
bool InstallGlassSort();  // true when the hook went in

// Whether the override is live; the menu's setter, ignored while the hook is out.
bool IsGlassSortFixActive();
void SetGlassSortFixActive(bool on);
