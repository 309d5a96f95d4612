#pragma once
// Menu button pictures: at every start, before the voiced tutorials' checks, the outside
// launcher's rebound menu Accept and Back buttons are written into veltra.ini as
// `[gameplay] pad_accept_button` and `pad_back_button` (face button 0 A, 1 B, 2 X, 3 Y, -1
// another), where the menu pictures take them from. Log tag [padprompt].

// Reads the launcher's bindings (only while its hook library is loaded), writes each key whose
// value differs, and logs the outcome. Init thread.
void SyncPadPromptButtons();
