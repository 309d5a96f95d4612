#pragma once
// The stand-in's tutorials (tutorial.cpp): the host's tutorial manager and its queue, the tip
// screen, the conversation table and the coordinator's playing of a tip's conversation.
#include <cstdint>
#include <string>

extern "C" uint8_t host_TutorialManager_HandleEvent[];
extern "C" uint8_t host_TutorialManager_ProcessQueue[];
extern "C" uint8_t host_ShowTutorialScreen[];
extern "C" void __cdecl host_RunTutorialQueue();
extern "C" void __cdecl host_SendTutorialDone(void* manager);
extern "C" void* host_TutorialManager;
// tutorialConvNames (0x64EAA0): 21 rows of {name, key, flag byte}, then the row count.
struct HostTutorialRow {
    const char* name;
    int32_t key;
    uint8_t flag;
    uint8_t pad[3];
};
extern "C" HostTutorialRow host_tutorialConvNames[21];
extern "C" uint32_t host_tutorialConvNamesCount;
extern "C" void* standin_tutorial_calls[8];
extern "C" uint32_t standin_tutorial_fault;

// The front end's key map builder (0x438730), called with the front end (+8 its mode, +0x18 and
// +0x1C its two key maps); a key map's method +0x18 that keeps what it is given.
extern "C" void __cdecl host_BuildFrontEndKeyMap(void* frontEnd);
extern "C" uint8_t host_KeyMap_Map[];
extern "C" uint32_t standin_keymap_count;
extern "C" uint32_t standin_keymap_seen[32 * 4];
extern "C" uint32_t standin_keymap_regs[3];

// The tip screen's InitIntro (0x48E040), this-call on the screen (+0x98 its text box, +0x9C the
// tip); the front end's text lookup (0x46E570), stdcall (key).
extern "C" uint8_t host_GuiScreenTutorial_InitIntro[];
extern "C" uint8_t host_TextLookup[];
// What InitIntro shows when the lookup finds no text: "?" in 16-bit characters.
extern "C" uint8_t host_NoTipText[];
// The HUD's action prompt built, cdecl (HUD, project), and its pulse started, cdecl (HUD); a
// page's picture by name, cdecl (page, name).
extern "C" void __cdecl host_Hud_BuildPrompt(void* hud, void* project);
extern "C" void __cdecl host_Hud_PulsePrompt(void* hud);
extern "C" void* __cdecl host_Page_FindSprite(void* page, const char* name);

// The tip screen's text (tutorial_text.cpp) and the HUD's prompt (hud_prompt.cpp).
void TutorialTextOptions(int argc, char** argv);
void TutorialTextPrepareHost();
void TutorialScreenIntro(uint32_t tip);
int TutorialTextsShown();
void HudPromptOptions(int argc, char** argv);
void HudPromptPrepareHost();
void HudPromptBeforeFrame(int frame);
int HudPromptsBuilt();

void TutorialOptions(int argc, char** argv);
void TutorialPrepareHost();
void TutorialBeforeFrame(int frame);
void TutorialAfterFrame(int frame);
void TutorialEnd();
// tutorial:accept:N (Accept shown N times), tutorial:ended:N (N conversations ended),
// tutorial:played:N (N conversations played), tutorial:shown:N (N tip screens), tutorial:text:N
// (N tip texts shown), tutorial:hud:N (N HUD prompts built and pulsed).
bool TutorialSignalSeen(const std::string& signal);
