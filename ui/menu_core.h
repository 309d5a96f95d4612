#pragma once
// The in-game menu's rules without Windows: the pages and their rows, the navigation keys and
// the page stack, the row texts from a record of the live values, the reload notice, the
// voice-lines group, the view the panel shows (rows that fit, scrolling, sliders), the redraw
// hash, the panel's sizes and its per-pixel pass. The rows are one table, menu_rows.inc: this
// side reads its captions, texts, pages and sliders, menu.cpp its getters and setters (it reads
// the features into MenuLive and calls the setters); everything here takes its inputs as
// arguments.
//
// All texts are code page 1252 bytes ("\xBB" is the right guillemet), turned into UTF-16 only
// when drawn.
#include <cstddef>
#include <cstdint>

#include "ui/notices_core.h"

// ---- rows and pages
constexpr int kMenuRowCount = 113;  // row ids 0..112
constexpr int kNoRow = 113;         // "no row": the cursor is outside the page
constexpr int kRowMaster = 0, kRowPhysics = 1, kRowPropDist = 4, kRowTraffic = 5, kRowPedDensity = 7, kRowTextureFilter = 10,
              kRowMipmaps = 11, kRowSharpness = 12, kRowResetAll = 31, kRowHdFonts = 32, kRowHudLightBar = 33,
              kRowHudFrame = 34, kRowUpdateCheck = 60, kRowAutosave = 26, kRowAutosaveNotice = 27, kRowDifficulty = 43, kRowAntiAliasing = 110, kRowTransparencyAa = 78, kRowCheckNow = 61, kRowVoiceLines = 67, kRowHdWorldIcons = 79,
              kRowHdMenuArt = 85, kRowD3dHooks = 111, kRowBack = 112, kRowAlphaMips = 84, kRowBackdropSeams = 14,
              kRowCutoutEdges = 15, kRowTreeOverlap = 17, kRowIntroCamera = 50, kRowStartupPrompt = 59,
              kRowShockBlur = 13, kRowColourGrade = 44, kRowCameraFov = 28, kRowCameraDistance = 29,
              kRowCameraHeight = 30, kRowHudWidescreen = 2;

struct MenuPage {
    const char* title;
    const int* rows;
    int count;
};
constexpr int kMenuPageCount = 15;
extern const MenuPage MenuPages[kMenuPageCount];

// The rows themselves are the table in menu_rows.inc; these answer from it.
constexpr int kMenuSetting = 0, kMenuLink = 1, kMenuAction = 2;
int MenuRowKind(int row);
bool IsReloadRow(int row);
int PageOfLinkRow(int row);  // -1 for rows that are no link
int ArtBitOfRow(int row);    // -1 for rows that are no generic [art] row
int RowOfArtBit(int bit);    // -1 outside 0..23

// ---- navigation (service thread)
constexpr int kMenuStackDepth = 8;
struct MenuNav {
    bool open;
    int page, cursor, scroll;
    struct Entry {
        int page, cursor;
    } stack[kMenuStackDepth];
    int depth;
};
// The row under the cursor, kNoRow when the cursor is outside the page.
int RowUnderCursor(const MenuNav& nav);
void MenuNavUp(MenuNav& nav);
void MenuNavDown(MenuNav& nav);
void MenuNavPush(MenuNav& nav, int page);
void MenuNavPop(MenuNav& nav);
// Closing: the stack unwound to the main page, the cursor on the link the first sub-page was
// entered by.
void MenuNavClose(MenuNav& nav);

// ---- the menu's snapshot: the rows' values and what their texts read, filled by the getters
// the row table names (menu.cpp takes it when the menu opens, after each key and about once a
// second); the panel is drawn from it alone
struct MenuLive {
    bool masterOff;
    int32_t physicsMode;
    int32_t textureFilter;
    int32_t textureFilterCount;
    const char* textureFilterName;
    bool mipmaps;
    float lodBias;
    bool d3dHooksNext, d3dHooksRunning;
    int32_t hdFonts, hdMenuArt, hudGold, hudLightBar;
    uint8_t hdWorldIcons;
    uint32_t artMask;
    bool drawDistOn;
    int32_t drawDistRung;
    float drawDistMult;
    bool drawDistCapped;
    bool wholeMapResident, canResideWholeMap;
    int32_t residencyChoice, drawGateChoice;  // the remembered choices
    bool drawGateArmed;
    int32_t propDistLevel;
    bool trafficInstalled;
    int32_t trafficChoice, trafficChoiceCount;
    const char* trafficChoiceName;
    bool trafficVarietyInstalled;
    int32_t trafficCarsChoice;  // the car mode's place in the Traffic Cars row's four
    const char* trafficCarModeName;
    bool pedsInstalled;
    int32_t pedsLevel, pedsLevelCount;
    const char* pedsLevelName;
    bool pedVarInstalled;
    int32_t pedVarTier, pedVarTierCount;
    const char* pedVarTierName;
    bool pedPins, pedVarPinsAvailable;
    bool respawnProps, respawnCrates;
    bool updaterInstalled, updateCheckOn;
    int voiceLinesState;  // VoiceLinesGroupState
    bool autosave, autosaveNotice;
    bool hardModeAvailable;
    bool bonusReplayInstalled, bonusReplay;
    bool bonusCarsInstalled, bonusCars;
    bool booth3dInstalled;
    int32_t boothStyle;  // GetBooth3DStyle: 0 the game's pictures, 1 HD pictures, 2 3D models
    bool cellCarsInstalled, cellCars;
    bool steerAnimInstalled, steerAnim;
    bool raceCompleteInstalled, raceCompleteLines;
    bool phoneAnswerInstalled, answerMachine;
    bool raceMusicInstalled, raceMusicL1M7, raceMusicL7Scary;
    bool bustedSoundInstalled, bustedSound, stompSoundInstalled, stompSound;
    bool loadContInstalled, loadCont;
    int32_t hardMode;
    bool gameDevice9;  // anti-aliasing applies to the Direct3D 9 game device only
    int32_t antiAliasing;
    bool transparencyAa;
    bool shockBlur;
    bool colourGrade;
    bool loadSmoothing;
    bool alphaMips, seamBackdrop, seamCutout, billboardZ;
    bool brakeLights;
    bool glassSort;
    bool zwriteInstalled, tintedGlass;
    bool carGlassOrderInstalled, carInteriors;
    bool camCutInstalled, camCut;
    bool iconFixInstalled, iconShadowFix, blinkFixInstalled, blinkFix;
    bool junctionShortRoadInstalled, junctionShortRoad;
    bool trafficDrivers;
    bool landmarkHold, hasLandmarkHold, landmarkHoldArmed;
    bool particleTimingInstalled, particleTiming;
    bool interiorHide, entCostActive;
    bool npcSync;
    bool rateFixInstalled, solidRoof;  // the roof fade's sub-fix, and the solid roof
    bool startupPrompt;
    bool hudWidescreen;
    float cameraFov, cameraDistance, cameraHeight;
    bool cameraFovConsole;  // IsCameraFovConsole
    float zoneLeadShell;     // GetZoneLeadShell, metres
    bool zoneLeadAvailable;  // IsZoneLeadAvailable
    int32_t zoneGateRadius;  // GetZoneWideRadius
    bool zoneWideForeign;    // ZoneWideWorldIsForeign
    int32_t tutorialStyle;          // GetTutorialVoiceStyle, the live style
    bool tutorialVoiceInstalled;    // IsTutorialVoiceInstalled
    bool consoleReverb;             // GetEaxReverbSetting
    bool eaxReverbLive;             // IsEaxReverbLive
    bool waspDialogInstalled, waspDialog;
    bool nearMissInstalled, nearMissLines;
    bool wreckLinesInstalled, wreckLines;
    bool trafficLinesAvailable, trafficLinesActive, trafficLines;  // the row's setting, and this run's
};
// Fills both texts (each cut to its buffer, always terminated); ids above 112 and rows whose
// feature is not in this build give two empty texts. Returns 1 when the row has texts.
int MenuRowTextFrom(const MenuLive& live, int row, char* caption, size_t captionSize, char* value, size_t valueSize);
// One fixed sentence; empty for ids above 112.
const char* MenuRowDescription(int row);
// The caption a reload notice names the row by: cut at its first " *"; "All Features" for 0.
void ReloadRowName(int row, const char* caption, char* out, size_t size);
// Whether the row is in this build's pages.
bool IsMenuRowBuilt(int row);

// ---- the Draw Distance row: five settings folded into one rung 0..4
struct DrawDistRung {
    float multiplier;
    int32_t zoneWindow;
    int32_t zoneGateRadius;
    int32_t wholeMap;
    int32_t drawGate;
};
// Rung 0 turns everything off and takes no entry; rungs 1..4 their own.
extern const DrawDistRung DrawDistRungs[5];
// The rung the live values make: 0 with draw distance off, 1 while the remembered residency
// choice is 0, else by the multiplier (11.25 or more 4, 5.5 or more 3, 2.75 or more 2, else 1).
int32_t DrawDistRungOf(bool drawDistOn, int32_t residencyChoice, float multiplier);
// The row's value text: the rung's name from the multiplier, with the first suffix that holds.
void DrawDistRowText(const MenuLive& v, char* out, size_t size);

// ---- the Traffic Cars row: four car modes (Vanilla, Vanilla+, Experimental, Extreme)
// The choice of a live car mode: its place among the four; Enhanced+ counts as Experimental and
// any other mode as Vanilla+.
int32_t TrafficCarsChoiceOfMode(int32_t mode);
// The car mode of a choice, clamped to the four.
int32_t TrafficCarsModeOfChoice(int32_t choice);

// ---- list and step rows
// What Enter and Left/Right do on a list row (menu_rows.inc): over `count` values from 0, or
// over the `count` values listed.
struct ListSteps {
    int32_t count;
    const int32_t* values;
};
constexpr ListSteps ListOf(int32_t count)
{
    return {count, nullptr};
}
template <size_t N>
constexpr ListSteps ListOver(const int32_t (&values)[N])
{
    return {static_cast<int32_t>(N), values};
}
// Enter: the next value, the first after the last; Left/Right (delta -1/+1): over a count the
// value +delta (the setter clamps), over listed values the neighbour, stopping at the ends. A
// value not among the listed ones counts as the first.
int32_t ListStep(int32_t value, bool enter, int delta, const ListSteps& steps);
// Whether a switch row stands on its `on` value; a switch whose `off` is 0 is on at any other
// value.
template <class T>
constexpr bool IsOnValue(T value, int32_t on, int32_t off)
{
    return off == 0 ? value != 0 : value == on;
}
// Which keys run an action row: Enter alone, or Left and Right too.
constexpr bool kEnterOnly = false, kAnyKey = true;
inline constexpr int32_t kAaRungs[] = {-1, 0, 2, 4, 8};
// The anti-aliasing rungs: -1 (the launcher's own), 0, 2, 4, 8. The rung of a level (0 for a
// level not among them) and the level of a rung (cut to 0..4).
int AaRungOf(int32_t level);
int32_t AaLevelOf(int rung);
// Enter on a list: one step on, the first value after the last (nothing when count < 1).
int32_t ListNext(int32_t value, int32_t count);
// The texture sharpness after a step (the setter clamps).
float SharpnessStep(float bias, int delta);
// The tutorial style after a step: the four wrap both ways.
int32_t TutorialStyleStep(int32_t style, int delta);
// The style's name; a value outside 0..3 shows the first.
void TutorialStyleText(const MenuLive& v, char* out, size_t size);
// The phone booth's car style after a step: the three wrap both ways.
int32_t BoothStyleStep(int32_t style, int delta);
// "3D", "HD" or "Vanilla".
void BoothStyleText(const MenuLive& v, char* out, size_t size);
// Console Reverb: "On" while it runs, "On (next launch)" when it did not start in this run.
void ConsoleReverbText(const MenuLive& v, char* out, size_t size);
// The camera's steps: distance and height by a tenth, the field of view by 0.05 with stops at
// the console's value and at 1. A result within 0.001 of 1 is exactly 1; the setters clamp.
float StepCameraValue(float value, int delta);
float StepCameraFov(float value, int delta, float console);

// ---- the reload notice
struct ReloadMemo {
    bool flag[kMenuRowCount];
    char text[kMenuRowCount][64];
};
// After a change of a reload row: remembers the text in force before the menu's first change
// of that row (when the row's text now differs from it).
void RememberReloadRow(ReloadMemo& memo, int row, const char* oldText, const char* newText);
struct ReloadNotice {
    int count;  // 0: no notice
    char title[64];
    char text[256];
};
// At close: every remembered row whose text now differs is counted; up to three are named.
// `current` gives a row's caption and value text now. The memo is cleared.
using MenuRowTexts = void (*)(int row, char* caption, size_t captionSize, char* value, size_t valueSize,
                              void* context);
ReloadNotice TakeReloadNotice(ReloadMemo& memo, MenuRowTexts current, void* context);

// ---- the voice-lines group: the voice toggles this build has, in member order, and the [art]
// bit 18 (Mission Lines), which always counts
struct VoiceLineToggle {
    bool available;  // the feature's availability query
    bool on;         // its live value; ApplyVoiceLinesGroup writes what its setter is to be given
    bool defaultOn;
};
struct VoiceLinesCount {
    int available, on, atDefault;
};
VoiceLinesCount CountVoiceLines(const VoiceLineToggle* toggles, size_t count, uint32_t artMask);
// -1 none, 0 Default, 1 All On, 2 All Off, 3 Custom; *remembered is cleared when it no longer holds.
int VoiceLinesGroupState(const VoiceLineToggle* toggles, size_t count, uint32_t artMask, int* remembered);
// The group state s (0..2): each toggle's `on` becomes the value its setter is given (whether or
// not it is available), the answer is the mask; *remembered becomes s.
uint32_t ApplyVoiceLinesGroup(VoiceLineToggle* toggles, size_t count, uint32_t artMask, int s, int* remembered);
// Nothing at -1; from Custom it applies Default, else the next (delta >= 0) or the previous of
// Default, All On, All Off. Answers the mask; the toggles as ApplyVoiceLinesGroup leaves them.
uint32_t CycleVoiceLinesGroup(VoiceLineToggle* toggles, size_t count, uint32_t artMask, int delta, int* remembered);

// ---- the view
constexpr int kMenuViewRows = 16;
struct MenuRow {
    char caption[48];
    char value[48];
    int kind;
    bool unavailable;
    float slider;  // 0..1, -1 for none
};
struct MenuView {
    char title[48];
    MenuRow rows[kMenuViewRows];
    int visible;
    int selected;
    char description[256];
    char hint1[64];
    char hint2[64];
    bool reloadNote, moreAbove, moreBelow;
};
// The first visible row after a move: a cursor above the view scrolls up to it, one at or past
// the view's end scrolls so that it is the last row shown.
int MenuScrollFor(int cursor, int scroll, int count, int fit);
// The view of the navigation state (its scroll updated); `live` gives the row texts.
void BuildMenuViewFrom(MenuNav& nav, const MenuLive& live, int fit, MenuView& view);
// The slider's position for a setting row, -1 for none.
float MenuSliderFor(const MenuLive& live, int row);

// Where a row's slider track starts, left of its value text (`valueWidth` as drawn, with the
// "< >" of a selected row); -1 when the track would reach into the caption (`captionWidth`),
// and no slider is drawn.
int MenuSliderLeft(int panelWidth, float s, int valueWidth, int captionWidth);

// ---- sizes, hash, pixels
// Game window height / 1080 within 0.6..3.0; 1.0 for no window (a height of 0 or less).
float MenuScale(int height);
int MenuScrollArrowHeight(const MenuView& view, float s);
void MenuPanelSizeOf(const MenuView& view, float s, int& width, int& height);
// How many rows a game window of that client height lets the panel show: 4..16; 16 when the
// height is 0 or less.
int MenuRowsThatFitIn(int clientHeight, float s);

// FNV-1a, 32 bits, continued over the bytes of `text`.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
uint32_t MenuHashText(uint32_t h, const char* text, size_t maxChars = static_cast<size_t>(-1));
// The redraw hash of the navigation state, the rows that fit, the scale (a window that grows
// past the point where more rows fit still needs a bigger panel) and every row of the page.
uint32_t MenuRedrawHashFrom(const MenuNav& nav, const MenuLive& live, int fit, float s);

// Turns the drawn BGRA bitmap into premultiplied pixels with round corners and a dark rim.
void MenuAlphaPass(uint32_t* pixels, int width, int height, float s);

// Colours of the panel, for the drawing code and the tests.
constexpr Rgb kMenuBackground{22, 24, 32};
constexpr Rgb kMenuGold{255, 217, 15};
constexpr Rgb kMenuDark{20, 21, 27};
constexpr Rgb kMenuCaption{238, 240, 246};
constexpr Rgb kMenuGrey{124, 130, 146};
constexpr Rgb kMenuTrack{52, 56, 70};
constexpr Rgb kMenuHint{132, 139, 156};
constexpr Rgb kMenuRim{9, 9, 12};
