#include "ui/menu_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/format.h"
#include "ui/notices_core.h"

namespace {

// ---- the page table; a row joins its page when its feature is built
constexpr int kPage0[] = {0, 1, 95, 98, 97, 105, 102, 96, 99, 100, 31};
constexpr int kPage1[] = {4, 10, 11, 84, 12, 110, 78, 111, 112};
constexpr int kPage2[] = {32, 85, 34, 33, 87, 86, 79, 112};
constexpr int kPage3[] = {14, 15, 17, 40, 36, 37, 38, 48, 50, 112};
constexpr int kPage4[] = {28, 29, 30, 112};
constexpr int kPage5[] = {7, 43, 112};
constexpr int kPage6[] = {112};
constexpr int kPage7[] = {59, 60, 61, 26, 27, 112};
constexpr int kPage8[] = {106, 107, 108, 103, 101, 104, 112};
constexpr int kPage9[] = {35, 39, 83, 77, 90, 112};
constexpr int kPage10[] = {47, 81, 89, 91, 80, 82, 112};
constexpr int kPage11[] = {93, 94, 92, 112};
constexpr int kPage12[] = {67, 88, 112};
constexpr int kPage13[] = {13, 44, 112};
constexpr int kPage14[] = {45, 46, 112};

#define PAGE(title, rows) {title, rows, static_cast<int>(sizeof rows / sizeof rows[0])}

constexpr int kReloadRows[] = {0,  6,  8,  11, 14, 22, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
                               45, 46, 47, 48, 53, 76, 77, 79, 83, 84, 85, 86, 87, 90, 91, 93, 94};

struct LinkRow {
    int row, page;
    const char* caption;
    const char* description;
};
constexpr LinkRow kLinks[] = {
    {95, 1, "Graphics", "View distance and graphical fidelity."},
    {96, 3, "Fixes", "Fixes for the original game's visual and gameplay faults."},
    {97, 4, "Camera", "Field of view, distance and height of the camera."},
    {98, 5, "World", "Traffic, pedestrians and props."},
    {99, 6, "Performance", "Loading and streaming of the world."},
    {100, 7, "Startup & Saving", "What happens at start-up, updates and saving."},
    {101, 13, "Console Features", "Features of the console versions."},
    {102, 8, "Restored Content", "Content cut from the original game, put back."},
    {103, 12, "Voice Lines", "Restored voice lines."},
    {104, 14, "Prototype Features", "Art of an early prototype of the game."},
    {105, 2, "HUD & HD Art", "The on-screen display and high-resolution art."},
    {106, 9, "World & Missions", "Restored world details and mission content."},
    {107, 10, "Music", "Restored music."},
    {108, 11, "Sounds", "Restored sounds."},
};

struct ArtRow {
    int row;
    const char* caption;
    const char* description;
};
// Indexed by the [art] bit.
constexpr ArtRow kArtRows[24] = {
    {35, "Rotating Signs *", "Signs that turn on their posts, as they were meant to."},
    {36, "Observatory Fence *", "Mends the gaps in the fence at the observatory."},
    {37, "Phone Booth Glass *", "Mends the glass of the phone booths."},
    {38, "Gas Station Signs *", "Mends the signs of the gas stations."},
    {39, "Haunti-Hut Sign *", "Puts the sign back on the Haunti-Hut."},
    {40, "Building Fixes *", "Mends holes and misplaced parts in buildings."},
    {47, "Mortarfolk Music", "Restores the Mortarfolk music."},
    {48, "Damage & Kick Fixes *", "Mends damaged-car and kicked-object art."},
    {77, "Ice Cream Truck *", "Restores the ice cream truck."},
    {81, "Level Exit Music", "Restores the music when a level is left."},
    {80, "Dovan's Card Music", "Restores the music when one of Dovan's cards is found."},
    {83, "Restored Gags *", "Restores gags that were cut."},
    {86, "Mission Arrow Glow *", "Soft edges on the glow of the mission arrows."},
    {87, "HD Road Arrows *", "High-resolution arrows on the roads."},
    {92, "Phone Folly Ringing", "The phone folly rings again."},
    {91, "Drama Music *", "Restores the drama music."},
    {90, "Pemrod Mission Timer *", "Restores the timer of Pemrod's mission."},
    {89, "Countdown Music", "Restores the countdown music."},
    {88, "Mission Lines", "Restores cut lines of the missions."},
    {93, "Porkling Ghost Sound *", "Restores the sound of the Porkling ghost."},
    {94, "Spider Sounds *", "Restores the spiders' sounds."},
    {45, "Prototype Icons *", "The icons of the July 2003 prototype."},
    {46, "Prototype Briefings *", "The mission briefings of the July 2003 prototype."},
    {82, "Vroomaloo Jingle", "Restores the Vroomaloo jingle."},
};

const char* const kPropDistNames[] = {"Vanilla", "Vanilla+", "Enhanced", "Enhanced+", "Extreme"};
const char* const kVoiceStateNames[] = {"Default", "All On", "All Off", "Custom"};

void Copy(char* out, size_t size, const char* text)
{
    if (size) FormatString(out, size, "%s", text ? text : "");
}

const char* OnOff(bool on)
{
    return on ? "On" : "Off";
}
const char* OnVanilla(bool on)
{
    return on ? "On" : "Vanilla";
}

const LinkRow* FindLink(int row)
{
    for (const LinkRow& l : kLinks)
        if (l.row == row) return &l;
    return nullptr;
}

// Caption and value of a built row; false for the others.
bool RowTexts(const MenuLive& v, int row, const char** caption, char* value, size_t size)
{
    if (const LinkRow* l = FindLink(row)) {
        *caption = l->caption;
        Copy(value, size, "\xBB");
        return true;
    }
    const int bit = ArtBitOfRow(row);
    if (bit >= 0) {
        const bool on = (v.artMask >> bit & 1u) != 0;
        *caption = kArtRows[bit].caption;
        const bool proto = bit == 21 || bit == 22, sound = bit == 19 || bit == 20;
        Copy(value, size, on ? (proto ? "July 2003" : "On") : (sound ? "Off" : "Vanilla"));
        return true;
    }
    switch (row) {
    case kRowMaster:
        *caption = "Mod: All Features *";
        Copy(value, size, v.masterOff ? "Off (vanilla)" : "On");
        return true;
    case kRowPhysics:
        *caption = "Physics Fix";
        Copy(value, size, v.physicsMode == 1 ? "Boosted" : v.physicsMode == 2 ? "On" : "Off (vanilla)");
        return true;
    case kRowPropDist: {
        *caption = "Prop Distance";
        const char* name = kPropDistNames[std::clamp(v.propDistLevel, 0, 4)];
        if (!v.drawDistOn && v.propDistLevel != 0) FormatString(value, size, "%s (Vanilla Draw Distance)", name);
        else Copy(value, size, name);
        return true;
    }
    case kRowPedDensity:
        *caption = "Ped Density";
        Copy(value, size, v.pedsInstalled ? v.pedsLevelName : "n/a");
        return true;
    case kRowTextureFilter:
        *caption = "Texture Filter";
        Copy(value, size, v.textureFilterName);
        return true;
    case kRowMipmaps:
        *caption = "Mip Maps *";
        Copy(value, size, OnOff(v.mipmaps));
        return true;
    case kRowSharpness:
        *caption = "Texture Sharpness";
        if (v.lodBias == 0.0f) Copy(value, size, "Vanilla");
        else FormatString(value, size, "%+.2f", static_cast<double>(v.lodBias));
        return true;
    case kRowCameraFov:
        *caption = "Camera FOV";
        if (v.cameraFov == 1.0f) Copy(value, size, "Vanilla");
        else if (v.cameraFovConsole) Copy(value, size, "XBOX");
        else FormatString(value, size, "%d\xB0", static_cast<int>(v.cameraFov * 78.0f + 0.5f));
        return true;
    case kRowCameraDistance:
    case kRowCameraHeight: {
        *caption = row == kRowCameraDistance ? "Camera Distance" : "Camera Height";
        const float m = row == kRowCameraDistance ? v.cameraDistance : v.cameraHeight;
        if (m == 1.0f) Copy(value, size, "Vanilla");
        else FormatString(value, size, "%.1fx", static_cast<double>(m));
        return true;
    }
    case kRowD3dHooks:
        *caption = "Direct3D Hooks";
        FormatString(value, size, "%s%s", OnOff(v.d3dHooksNext),
                     v.d3dHooksNext != v.d3dHooksRunning ? " (Restart Needed)" : "");
        return true;
    case kRowResetAll:
        *caption = "Reset All";
        Copy(value, size, "");
        return true;
    case kRowHdFonts:
        *caption = "HD Fonts *";
        Copy(value, size, OnVanilla(v.hdFonts != 0));
        return true;
    case kRowHdMenuArt:
        *caption = "HD Menu Art *";
        Copy(value, size, OnVanilla(v.hdMenuArt != 0));
        return true;
    case kRowHudFrame:
    case kRowHudLightBar: {
        *caption = row == kRowHudFrame ? "HUD Frame *" : "Skarrow Bar *";
        const int32_t style = row == kRowHudFrame ? v.hudGold : v.hudLightBar;
        Copy(value, size, v.hdMenuArt == 0 ? "Vanilla" : style == 2 ? "Enhanced" : "Vanilla+");
        return true;
    }
    case kRowHdWorldIcons:
        *caption = "HD World Icons *";
        Copy(value, size, OnVanilla(v.hdWorldIcons != 0));
        return true;
    case kRowVoiceLines:
        *caption = "All Voice Lines";
        Copy(value, size, v.voiceLinesState >= 0 && v.voiceLinesState <= 3 ? kVoiceStateNames[v.voiceLinesState] : "n/a");
        return true;
    case kRowUpdateCheck:
        *caption = "Check for Updates at Start-up";
        Copy(value, size, v.updaterInstalled ? OnOff(v.updateCheckOn) : "n/a");
        return true;
    case kRowCheckNow:
        *caption = "Check for Updates Now";
        Copy(value, size, v.updaterInstalled ? "" : "n/a");
        return true;
    case kRowAntiAliasing:
        *caption = "Anti-Aliasing";
        Copy(value, size,
             !v.gameDevice9             ? "n/a"
             : v.antiAliasing == -1     ? "Launcher"
             : v.antiAliasing == 0      ? "Off"
             : v.antiAliasing == 2      ? "2x"
             : v.antiAliasing == 4      ? "4x"
                                        : "8x");
        return true;
    case kRowTransparencyAa:
        *caption = "Transparency AA";
        Copy(value, size, OnOff(v.transparencyAa));
        return true;
    case kRowShockBlur:
        *caption = "Wasp Shock Blur";
        Copy(value, size, OnOff(v.shockBlur));
        return true;
    case kRowColourGrade:
        *caption = "Xbox Colour Grade";
        Copy(value, size, v.colourGrade ? "Xbox" : "PC");
        return true;
    case kRowAlphaMips:
        *caption = "Distant Cut-Outs *";
        Copy(value, size, OnVanilla(v.alphaMips));
        return true;
    case kRowBackdropSeams:
        *caption = "Backdrop Seams";
        Copy(value, size, OnVanilla(v.seamBackdrop));
        return true;
    case kRowCutoutEdges:
        *caption = "Cut-Out Edges";
        Copy(value, size, OnVanilla(v.seamCutout));
        return true;
    case kRowTreeOverlap:
        *caption = "Tree Overlap";
        Copy(value, size, OnVanilla(v.billboardZ));
        return true;
    case kRowIntroCamera:
        *caption = "Intro Camera Pans";
        Copy(value, size, v.camCutInstalled ? OnVanilla(v.camCut) : "n/a");
        return true;
    case kRowStartupPrompt:
        *caption = "Startup Prompt";
        Copy(value, size, v.startupPrompt ? "Ask" : "Off");
        return true;
    case kRowAutosave:
        *caption = "Autosave";
        Copy(value, size, OnOff(v.autosave));
        return true;
    case kRowAutosaveNotice:
        *caption = "Autosave Notice";
        Copy(value, size, v.autosave ? OnOff(v.autosaveNotice) : "n/a");
        return true;
    case kRowDifficulty:
        *caption = "Difficulty";
        Copy(value, size, !v.hardModeAvailable ? "n/a" : v.hardMode == 1 ? "Hard (Incomplete)" : "Normal");
        return true;
    case kRowBack:
        *caption = "\xAB Back";
        Copy(value, size, "");
        return true;
    default:
        return false;
    }
}

struct Description {
    int row;
    const char* text;
};
constexpr Description kDescriptions[] = {
    {kRowMaster, "Turns the whole mod on or off. Off is the original game. Your settings are kept."},
    {kRowPhysics, "Fixes driving at high frame rates. On is the standard fix. Boosted runs the physics four times as "
                  "often, for the lowest latency. Off is the original game."},
    {kRowResetAll, "Puts every setting on this menu back to the mod's recommended values."},
    {kRowPropDist, "How far away small objects such as benches, signs and bins are drawn."},
    {kRowPedDensity, "How many pedestrians walk the streets, and how far away they are seen."},
    {kRowTextureFilter, "Keeps textures sharp at a distance and at steep angles."},
    {kRowMipmaps, "Smaller copies of textures for distant surfaces, so they do not shimmer."},
    {kRowSharpness, "Makes textures sharper or softer. Vanilla is the original look."},
    {kRowD3dHooks, "Leave On. Turn Off only if another graphics mod needs it or crashes with it. Off removes texture "
                   "filtering, mip maps, both anti-aliasing options, motion blur and the Xbox colour grade. Needs a "
                   "game restart."},
    {kRowHdFonts, "High-resolution fonts for the menus and the on-screen display."},
    {kRowHdMenuArt, "High-resolution art for the menus and the on-screen display."},
    {kRowHudFrame, "The frame around the on-screen display. Needs HD Menu Art."},
    {kRowHudLightBar, "The style of the Skarrow bar. Needs HD Menu Art."},
    {kRowHdWorldIcons, "High-resolution icons over collectables and mission places in the world."},
    {kRowVoiceLines, "Sets every row on this page at once."},
    {kRowUpdateCheck, "Asks the updater whether a new version is out each time the game starts."},
    {kRowCheckNow, "Opens the updater now to look for a new version."},
    {kRowAntiAliasing, "Smooths jagged edges across the whole picture. The screen goes black for a moment when you "
                       "change it. Launcher uses the Mod Launcher's own setting."},
    {kRowTransparencyAa, "Smooths the edges of fences, leaves and other cut-out art."},
    {kRowShockBlur, "Blurs the picture while a Wasp's shock lasts, as the console versions do. Needs the Mod "
                    "Launcher's Direct3D 9 option."},
    {kRowColourGrade, "Xbox darkens the mid-tones of the picture as the Xbox version does; PC leaves it as drawn. "
                      "Needs the Mod Launcher's Direct3D 9 option."},
    {kRowAlphaMips, "Keeps distant fences, railings and leaves solid instead of fading them away."},
    {kRowBackdropSeams, "Closes the thin gaps between the pieces of the distant scenery."},
    {kRowCutoutEdges, "Draws the edges of fences and leaves without a light fringe."},
    {kRowTreeOverlap, "Stops far trees from being painted over the trees in front of them."},
    {kRowIntroCamera, "Smooth camera pans in the mission intros, at any frame rate."},
    {kRowStartupPrompt, "Asks at each start whether to play with the mod or the game as shipped."},
    {kRowAutosave, "Saves your game by itself when you complete something."},
    {kRowAutosaveNotice, "Shows the save icon when the game saves itself."},
    {kRowDifficulty, "Harder missions: shorter timers and faster opponents. Not every mission is done yet."},
    {kRowCameraFov, "How wide the camera sees. XBOX is the console versions' view, Vanilla the original."},
    {kRowCameraDistance, "How far behind the car or the player the camera stays. Vanilla is the original."},
    {kRowCameraHeight, "How high above the car or the player the camera looks from. Vanilla is the original."},
    {kRowBack, "Go back."},
};

}  // namespace

const MenuPage MenuPages[kMenuPageCount] = {
    PAGE("Veltra", kPage0),
    PAGE("Graphics", kPage1),
    PAGE("HUD & HD Art", kPage2),
    PAGE("Fixes", kPage3),
    PAGE("Camera", kPage4),
    PAGE("World", kPage5),
    PAGE("Performance", kPage6),
    PAGE("Startup & Saving", kPage7),
    PAGE("Restored Content", kPage8),
    PAGE("Restored World & Missions", kPage9),
    PAGE("Restored Music", kPage10),
    PAGE("Restored Sounds", kPage11),
    PAGE("Restored Voice Lines", kPage12),
    PAGE("Console Features", kPage13),
    PAGE("Prototype Features", kPage14),
};

int MenuRowKind(int row)
{
    if (row == kRowResetAll || row == kRowCheckNow || row == kRowBack) return 2;
    return PageOfLinkRow(row) >= 0 ? 1 : 0;
}

bool IsReloadRow(int row)
{
    return std::find(std::begin(kReloadRows), std::end(kReloadRows), row) != std::end(kReloadRows);
}

int PageOfLinkRow(int row)
{
    const LinkRow* l = FindLink(row);
    return l ? l->page : -1;
}

int ArtBitOfRow(int row)
{
    for (int bit = 0; bit < 24; ++bit)
        if (kArtRows[bit].row == row) return bit;
    return -1;
}

int RowOfArtBit(int bit)
{
    return bit >= 0 && bit < 24 ? kArtRows[bit].row : -1;
}

bool IsMenuRowBuilt(int row)
{
    const char* caption;
    char value[64];
    MenuLive v{};
    return row >= 0 && row < kMenuRowCount && RowTexts(v, row, &caption, value, sizeof value);
}

// ---- navigation

int RowUnderCursor(const MenuNav& nav)
{
    const MenuPage& p = MenuPages[nav.page];
    return nav.cursor >= 0 && nav.cursor < p.count ? p.rows[nav.cursor] : kNoRow;
}

void MenuNavUp(MenuNav& nav)
{
    if (--nav.cursor < 0) nav.cursor = MenuPages[nav.page].count - 1;
}

void MenuNavDown(MenuNav& nav)
{
    if (++nav.cursor >= MenuPages[nav.page].count) nav.cursor = 0;
}

void MenuNavPush(MenuNav& nav, int page)
{
    if (page < 0 || page >= kMenuPageCount) return;
    if (nav.depth < kMenuStackDepth) nav.stack[nav.depth++] = {nav.page, nav.cursor};
    nav.page = page;
    nav.cursor = 0;
    nav.scroll = 0;
}

namespace {
int CursorOn(int page, int cursor)
{
    return cursor >= 0 && cursor < MenuPages[page].count ? cursor : 0;
}
}  // namespace

void MenuNavPop(MenuNav& nav)
{
    if (nav.depth <= 0) {
        nav.page = 0;
        nav.cursor = 0;
        return;
    }
    const MenuNav::Entry e = nav.stack[--nav.depth];
    nav.page = e.page;
    nav.cursor = CursorOn(e.page, e.cursor);
}

void MenuNavClose(MenuNav& nav)
{
    nav.open = false;
    while (nav.depth > 0) {
        const MenuNav::Entry e = nav.stack[--nav.depth];
        nav.cursor = CursorOn(e.page, e.cursor);
    }
    nav.page = 0;
    if (nav.cursor < 0 || nav.cursor > 10) nav.cursor = 0;
}

// ---- texts

int MenuRowTextFrom(const MenuLive& live, int row, char* caption, size_t captionSize, char* value, size_t valueSize)
{
    const char* cap = "";
    if (row < 0 || row >= kMenuRowCount || !RowTexts(live, row, &cap, value, valueSize)) {
        Copy(caption, captionSize, "");
        Copy(value, valueSize, "");
        return 0;
    }
    Copy(caption, captionSize, cap);
    return 1;
}

const char* MenuRowDescription(int row)
{
    if (row < 0 || row >= kMenuRowCount) return "";
    if (const LinkRow* l = FindLink(row)) return l->description;
    const int bit = ArtBitOfRow(row);
    if (bit >= 0) return kArtRows[bit].description;
    for (const Description& d : kDescriptions)
        if (d.row == row) return d.text;
    return "";
}

void ReloadRowName(int row, const char* caption, char* out, size_t size)
{
    if (row == kRowMaster) {
        Copy(out, size, "All Features");
        return;
    }
    Copy(out, size, caption);
    if (char* star = std::strstr(out, " *")) *star = '\0';
}

namespace {
constexpr int32_t kAaRungs[] = {-1, 0, 2, 4, 8};
}

int AaRungOf(int32_t level)
{
    for (int i = 0; i < 5; ++i)
        if (kAaRungs[i] == level) return i;
    return 0;
}

int32_t AaLevelOf(int rung)
{
    return kAaRungs[std::clamp(rung, 0, 4)];
}

int32_t ListNext(int32_t value, int32_t count)
{
    if (count < 1) return value;
    return (value + 1) % count;
}

namespace {

float SnapToOne(float v)
{
    return v > 0.999f && v < 1.001f ? 1.0f : v;
}

}  // namespace

float StepCameraValue(float value, int delta)
{
    return SnapToOne(value + 0.1f * static_cast<float>(delta));
}

float StepCameraFov(float value, int delta, float console)
{
    float out;
    if (delta < 0) {
        if (std::fabs(value - console) <= 0.0001f) out = 1.0f;
        else if (value >= 1.099f && value <= 1.101f) out = console;
        else out = value - 0.05f;
    } else {
        if (value >= 0.999f && value <= 1.001f) out = console;
        else if (value > 1.001f && value <= console + 0.0001f) out = 1.1f;
        else out = value + 0.05f;
    }
    return SnapToOne(out);
}

float SharpnessStep(float bias, int delta)
{
    return bias + 0.25f * static_cast<float>(delta);
}

// ---- reload notice

void RememberReloadRow(ReloadMemo& memo, int row, const char* oldText, const char* newText)
{
    if (row < 0 || row >= kMenuRowCount || !IsReloadRow(row) || memo.flag[row]) return;
    if (!std::strcmp(oldText, newText)) return;
    Copy(memo.text[row], sizeof memo.text[row], oldText);
    memo.flag[row] = true;
}

ReloadNotice TakeReloadNotice(ReloadMemo& memo, MenuRowTexts current, void* context)
{
    ReloadNotice n{};
    char list[160] = "";
    int listed = 0;
    for (int row = 0; row < kMenuRowCount; ++row) {
        if (!memo.flag[row]) continue;
        memo.flag[row] = false;
        char caption[64], value[64];
        current(row, caption, sizeof caption, value, sizeof value, context);
        if (!std::strcmp(value, memo.text[row])) continue;
        ++n.count;
        if (listed >= 3) continue;
        char name[64];
        ReloadRowName(row, caption, name, sizeof name);
        if (std::strlen(list) + std::strlen(name) + 3 >= sizeof list) continue;
        if (listed) std::strcat(list, ", ");
        std::strcat(list, name);
        ++listed;
    }
    if (n.count == 0) return n;
    if (n.count == 1) Copy(n.title, sizeof n.title, "1 Change Needs a Reload");
    else FormatString(n.title, sizeof n.title, "%d Changes Need a Reload", n.count);
    if (listed == n.count)
        FormatString(n.text, sizeof n.text, "%s.\nReload your save or change level to see %s.", list,
                     n.count == 1 ? "it" : "them");
    else
        FormatString(n.text, sizeof n.text, "%s and %d more.\nReload your save or change level to see %s.", list,
                     n.count - listed, "them");
    return n;
}

// ---- voice lines

namespace {
constexpr uint32_t kMissionLinesBit = 1u << 18;
}

VoiceLinesCount CountVoiceLines(uint32_t artMask)
{
    const int bit = (artMask & kMissionLinesBit) ? 1 : 0;
    return {1, bit, bit};
}

int VoiceLinesGroupState(uint32_t artMask, int* remembered)
{
    const VoiceLinesCount c = CountVoiceLines(artMask);
    if (c.available == 0) return -1;
    const bool allDefault = c.atDefault == c.available, allOn = c.on == c.available, noneOn = c.on == 0;
    if ((*remembered == 0 && allDefault) || (*remembered == 1 && allOn) || (*remembered == 2 && noneOn))
        return *remembered;
    *remembered = -1;
    return allDefault ? 0 : allOn ? 1 : c.on > 0 ? 3 : 2;
}

uint32_t ApplyVoiceLinesGroup(uint32_t artMask, int s, int* remembered)
{
    *remembered = s;
    return s == 2 ? artMask & ~kMissionLinesBit : artMask | kMissionLinesBit;
}

uint32_t CycleVoiceLinesGroup(uint32_t artMask, int delta, int* remembered)
{
    const int state = VoiceLinesGroupState(artMask, remembered);
    if (state < 0) return artMask;
    if (state == 3) return ApplyVoiceLinesGroup(artMask, 0, remembered);
    return ApplyVoiceLinesGroup(artMask, delta >= 0 ? (state + 1) % 3 : (state + 2) % 3, remembered);
}

// ---- view

int MenuScrollFor(int cursor, int scroll, int count, int fit)
{
    if (count <= fit) return 0;
    if (cursor < scroll) scroll = cursor;
    if (cursor >= scroll + fit) scroll = cursor - fit + 1;
    if (scroll > count - fit) scroll = count - fit;
    return scroll < 0 ? 0 : scroll;
}

float MenuSliderFor(const MenuLive& v, int row)
{
    switch (row) {
    case kRowPropDist:
        return static_cast<float>(v.propDistLevel) * 0.25f;
    case kRowPedDensity:
        return v.pedsLevelCount >= 2 ? static_cast<float>(v.pedsLevel) / static_cast<float>(v.pedsLevelCount - 1) : -1;
    case kRowTextureFilter:
        return v.textureFilterCount >= 2
                   ? static_cast<float>(v.textureFilter) / static_cast<float>(v.textureFilterCount - 1)
                   : -1;
    case kRowSharpness:
        return (v.lodBias + 2.0f) * 0.25f;
    case kRowAntiAliasing:
        return static_cast<float>(AaRungOf(v.antiAliasing)) * 0.25f;
    default:
        return -1;
    }
}

void BuildMenuViewFrom(MenuNav& nav, const MenuLive& live, int fit, MenuView& view)
{
    view = MenuView{};
    const MenuPage& p = MenuPages[nav.page];
    Copy(view.title, sizeof view.title, p.title);
    nav.scroll = MenuScrollFor(nav.cursor, nav.scroll, p.count, fit);
    view.moreAbove = nav.scroll > 0;
    view.visible = std::min(fit, p.count - nav.scroll);
    view.moreBelow = nav.scroll + view.visible < p.count;
    view.selected = nav.cursor - nav.scroll;
    for (int i = 0; i < view.visible; ++i) {
        MenuRow& r = view.rows[i];
        const int row = p.rows[nav.scroll + i];
        MenuRowTextFrom(live, row, r.caption, sizeof r.caption, r.value, sizeof r.value);
        r.kind = MenuRowKind(row);
        r.unavailable = std::strncmp(r.value, "n/a", 3) == 0;
        r.slider = r.kind == 0 && !r.unavailable ? MenuSliderFor(live, row) : -1;
    }
    Copy(view.description, sizeof view.description, MenuRowDescription(RowUnderCursor(nav)));
    Copy(view.hint1, sizeof view.hint1, "Up/Dn move   L/R change   Enter select");
    Copy(view.hint2, sizeof view.hint2, nav.page == 0 ? "Esc, Backspace or ~ to close" : "Esc or Backspace back   ~ close");
    for (int i = 0; i < p.count; ++i) view.reloadNote = view.reloadNote || IsReloadRow(p.rows[i]);
}

int MenuSliderLeft(int panelWidth, float s, int valueWidth, int captionWidth)
{
    auto S = [s](double k) { return ScaledPixels(k, s); };
    const int x = panelWidth - S(14) - S(6) - valueWidth - S(64) - S(26);
    return x >= S(16) + S(6) + captionWidth + S(26) ? x : -1;
}

// ---- sizes

float MenuScale(int height)
{
    return OverlayScale(height);
}

int MenuScrollArrowHeight(const MenuView& view, float s)
{
    return view.moreAbove || view.moreBelow ? ScaledPixels(16, s) : 0;
}

void MenuPanelSizeOf(const MenuView& view, float s, int& width, int& height)
{
    auto S = [s](double k) { return ScaledPixels(k, s); };
    const int hints = S(40) + (view.hint2[0] ? S(18) : 0) + (view.reloadNote ? S(20) : 0);
    const int description = view.description[0] ? S(46) : 0;
    width = S(860);
    height = view.visible * S(38) + S(10) + 2 * MenuScrollArrowHeight(view, s) + S(8) + S(58) + hints + description;
}

int MenuRowsThatFitIn(int clientHeight, float s)
{
    if (clientHeight <= 0) return kMenuViewRows;
    MenuView dummy{};
    Copy(dummy.description, sizeof dummy.description, "x");
    Copy(dummy.hint1, sizeof dummy.hint1, "x");
    Copy(dummy.hint2, sizeof dummy.hint2, "x");
    dummy.reloadNote = dummy.moreAbove = true;
    int w, h0, h1;
    MenuPanelSizeOf(dummy, s, w, h0);
    dummy.visible = 1;
    MenuPanelSizeOf(dummy, s, w, h1);
    if (h1 - h0 <= 0) return kMenuViewRows;
    const int fit = (static_cast<int>(0.94 * clientHeight) - h0) / (h1 - h0);
    return std::clamp(fit, 4, kMenuViewRows);
}

// ---- hash

uint32_t MenuHashText(uint32_t h, const char* text, size_t maxChars)
{
    for (size_t i = 0; i < maxChars && text[i]; ++i) {
        h ^= static_cast<uint8_t>(text[i]);
        h *= 16777619u;
    }
    return h;
}

uint32_t MenuRedrawHashFrom(const MenuNav& nav, const MenuLive& live, int fit, float s)
{
    char head[64];
    FormatString(head, sizeof head, "%d|%d|%d|%d|%d|", nav.open ? 1 : 0, nav.page, nav.cursor, fit,
                 ScaledPixels(1000, s));
    const MenuPage& p = MenuPages[nav.page];
    uint32_t h = MenuHashText(kFnvBasis, head);
    h = MenuHashText(h, p.title);
    h = MenuHashText(h, "|");
    for (int i = 0; i < p.count; ++i) {
        char caption[64], value[64];
        MenuRowTextFrom(live, p.rows[i], caption, sizeof caption, value, sizeof value);
        h = MenuHashText(h, caption, 63);
        h = MenuHashText(h, "=");
        h = MenuHashText(h, value, 63);
        h = MenuHashText(h, ";");
    }
    return h;
}

// ---- pixels

void MenuAlphaPass(uint32_t* pixels, int width, int height, float s)
{
    const float r = 16.0f * s;
    const float b = static_cast<float>(ScaledPixels(4, s));
    const float inner = 0.48f * b;
    auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float right = static_cast<float>(width - 1) - r, bottom = static_cast<float>(height - 1) - r;
            const float tx = fx < r ? r - fx : fx > right ? fx - right : 0.0f;
            const float ty = fy < r ? r - fy : fy > bottom ? fy - bottom : 0.0f;
            float d;
            if (tx != 0.0f || ty != 0.0f) d = r - std::sqrt(tx * tx + ty * ty);
            else d = static_cast<float>(std::min(std::min(x, y), std::min(width - 1 - x, height - 1 - y)));
            const float c = clamp01(d + 0.5f);
            uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
            if (c == 0.0f) {
                p = 0;
                continue;
            }
            const float t1 = clamp01(b - d + 0.5f), t2 = clamp01(inner - d + 0.5f);
            const float a = c * 240.0f;
            const float rim[3] = {kMenuRim.b, kMenuRim.g, kMenuRim.r};
            uint32_t out = static_cast<uint32_t>(a + 0.5f) << 24;
            for (int k = 0; k < 3; ++k) {
                float col = static_cast<float>(p >> (8 * k) & 0xFF);
                col += (rim[k] - col) * t1;
                col += (rim[k] - col) * t2;
                out |= static_cast<uint32_t>(a * col / 255.0f + 0.5f) << (8 * k);
            }
            p = out;
        }
    }
}
