#pragma once
// Voiced tutorial tips (`TutorialVoice`): the host's tutorial queue asks the dialogue
// coordinator to play each tip's conversation, the tip screen's Accept stays hidden while the
// line plays (up to `[gameplay] tutorial_accept_delay`), and the conversation keys of the
// console recordings follow the chosen style (Xbox, PS2, GameCube; Keyboard & Mouse leaves the
// tips as text). The installer also takes the dialogue capture's slot, on which every dialogue
// feature depends, runs the menu-picture sync first, and the first time with voice on switches
// the host's own tutorials on for player 1 in its quorbell.ini. Log tag [tutorialvoice].
#include <cstdint>

// The feature installer (init thread).
void InstallTutorialVoice();

// The live style 0..3 (0 "Keyboard & Mouse", 1 "Xbox", 2 "PS2", 3 "GameCube"); 1 before the
// installer ran. A coordinator fault turns it to 0 for the rest of the session.
int32_t GetTutorialVoiceStyle();
// Clamps to 0..3; a different style is stored and logged, and the player's choice becomes it.
void SetTutorialVoiceStyle(int32_t style);
// The style the option snapshot saves: the player's own (from veltra.ini or the last set), which
// a coordinator fault does not change, so that the voice is not off in every later run.
int32_t GetTutorialVoiceChosenStyle();

// Service-thread poll: shows Accept once the line has played for the delay.
void TutorialVoiceReleaseTip();
// Exit report: three lines, only when installed.
void ReportTutorialVoice();
