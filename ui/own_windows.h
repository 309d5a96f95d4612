#pragma once
// The windows Veltra puts over the game (the toast, the notice box, the menu's panel) and what
// the menu is doing, so that the notices, the option snapshot and the game-window search learn
// of them here instead of asking the menu: every ui/ file may include this one, and it includes
// none of them.
//
// The game's window is the largest visible, unowned window of this process that is none of
// ours. The per-pass callers take it from a cache: the search is made again when the cached
// window is gone or hidden, when one of our windows came or went, or at every
// kGameWindowRecheckPasses-th look (the service thread looks once or twice a pass of about
// 30 ms, so a window that has grown past the cached one is taken within about a second).
#include <windows.h>

#include <cstdint>

enum class OwnWindow { Toast, Notice, Menu };
// The service thread, when it makes a window (null to forget it).
void SetOwnWindow(OwnWindow which, HWND window);
HWND GetOwnWindow(OwnWindow which);
bool IsOwnWindow(HWND window);

// The menu's open flag: written by the menu on the service thread, a plain read from any thread.
void SetMenuOpenFlag(bool open);
bool IsMenuOpen();

// The search itself, every time; null when there is no game window.
HWND FindGameWindow();
// The cached game window (service thread). `fresh` makes the search now, as a new request does.
HWND GameWindow(bool fresh = false);
constexpr uint32_t kGameWindowRecheckPasses = 32;
// How many searches the cache has made, for the tests and the benchmark.
uint32_t GameWindowSearches();
// Its height; 1080 when the window is null or its rectangle cannot be read.
int GameWindowHeight(HWND game);
