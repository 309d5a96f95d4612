#pragma once
// The host patches that go with the voiced tutorial tips, made by the voiced-tutorial installer.
// Each checks its own host bytes and logs its own result; none decides whether the voice is
// installed:
// - the front end's key map, where the pad's X button does what F1 does (Disable Tutorials), as
//   on consoles;
// - the HUD's action prompt, which shows the console button picture when the page supplies one
//   (the Models mod), with its own pulse;
// - the tip screen's wording, taken from the console text bible the host ships but does not
//   use, in the language of the PC text, with the chosen console's variant and the jump icon.
// Log tag [tutorialvoice].
#include <cstdint>

// Before the voice's checks (init thread).
void InstallFrontEndKeyMapPatch();
void InstallHudPromptPatch();
// After the voice has armed (init thread); `style` answers the live tutorial style (0 keeps the
// host's text, 2 and 3 take the PS2 and GameCube variants), asked at every tip screen.
void InstallTutorialWordingPatch(int32_t (*style)());

// The text the tip screen shows for `text`, the host's own, under `key` ("TUTORIAL_%03d"):
// the console wording, or `text` itself whenever anything is in doubt. Main thread.
extern "C" const uint16_t* __cdecl TutorialWording(const uint16_t* text, const char* key);
// Each HUD built, with the page's console button picture or null: the prompt's pulse follows.
extern "C" void __cdecl HudPromptSetStyle(void* sprite);

// What the exit report prints of the wording and the HUD prompt.
struct TutorialWordingCounts {
    long console, variants, icons, leftAsGame;
    long hudSprite, hudText;
};
TutorialWordingCounts GetTutorialWordingCounts();
