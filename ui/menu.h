#pragma once
// The in-game menu: a list of rows on fifteen pages over the game window, each row showing one
// feature's live value and changing it through that feature's live setter. The service thread
// calls the key operations and the pump; the window, a layered pop-up that never takes focus,
// is made and owned by that thread. What a row changes is saved about once a second by the
// option write-back (options.h). The rules are in menu_core.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ui/dib_surface.h"
#include "ui/menu_core.h"
#include "ui/own_windows.h"  // IsMenuOpen

// ---- keys (service thread); each does nothing while a notice box is up, and the navigation
// keys nothing while the menu is closed
void ToggleMenu();
void MenuOnUp();
void MenuOnDown();
void MenuOnLeft();
void MenuOnRight();
void MenuOnEnter();
void MenuOnBack();

// Plain reads from any thread (IsMenuOpen is the window registry's, own_windows.h).
bool IsModEnabled();

// ---- rows (the table is menu_rows.inc)
// The row's texts from the live values, read now.
int MenuRowText(int row, char* caption, size_t captionSize, char* value, size_t valueSize);
// The row actions as the keys run them: Enter's (MenuToggleRow and MenuCycleRow alike) and
// Left/Right's (delta -1/+1). Links do nothing here; an action row runs as its keys say.
void MenuToggleRow(int row);
void MenuCycleRow(int row);
void MenuChangeRow(int row, int delta);
// A setting row's value through its own getter, and its own setter called with a value: false
// for rows that have none (links, actions). What a key would do goes through the two above.
bool ReadMenuRowValue(int row, double* value);
bool WriteMenuRowValue(int row, double value);
// The snapshot the panel is drawn from, taken now through every row's getter.
MenuLive TakeMenuSnapshot();

// ---- the pump (service thread, every pass): the Options screen's queued changes
// (option_queue.h), the write-back step, the window's messages, and
// while the menu is open the window made, repainted when what it shows changed, and placed.
// It draws from the menu's snapshot, taken again when the menu opens, after a key and every
// kMenuSnapshotPasses-th pass (for what changed elsewhere: a setter called by other code, a
// feature that installed late), and from the game window's cache (own_windows.h).
void MenuPump();
void BuildMenuView(MenuView& view);
int MenuRowsThatFit();
uint32_t MenuRedrawHash();
// Frees the surface's old content and draws the panel; false when it would be 31 pixels or less
// either way, when the visible row count is not 1..16, or when GDI fails.
bool RenderMenuPanel(const MenuView& view, float s, DibSurface& surface);
constexpr uint32_t kMenuSnapshotPasses = 32;
// How many snapshots the pump has taken, for the tests and the benchmark.
uint32_t GetMenuSnapshotCount();
// How many pump passes have begun: the service thread's passes, for the tests and the benchmark.
uint32_t GetMenuPumpCount();
// The menu window, null until the first pump with the menu open and a game window.
HWND GetMenuWindow();

constexpr char kMenuClass[] = "kelfrim_menu";
