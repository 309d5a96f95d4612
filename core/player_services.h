#pragma once
// What a feature asks of the player's side: a toast, the save icon, whether the menu's master
// switch leaves the mod on, and whether the in-game menu is open. The notices and the menu stand above the features (the menu
// reads and changes every feature), so a feature cannot call them: it calls these, which the
// composition root connects to them before any feature installs. Unconnected (a test of one
// feature alone) a toast or an icon goes nowhere and the mod counts as on. Any thread.

// The notices' and the menu's own functions, as the composition root hands them over; each may
// be null.
struct PlayerServices {
    void (*showToast)(const char* title, const char* text, int style);
    void (*showSaveIcon)(int kind);
    bool (*isModEnabled)();
    bool (*isMenuOpen)();
};
void ConnectPlayerServices(const PlayerServices& services);

// A toast in the game window's corner (see ShowToast of the notices).
void RequestToast(const char* title, const char* text, int style);
// The save icon after a save of that kind (see ShowSaveIcon of the notices).
void RequestSaveIcon(int kind);
// False while the master switch has the whole mod off.
bool IsModSwitchedOn();
// True while the in-game menu is open (false unconnected).
bool IsPlayerMenuOpen();
