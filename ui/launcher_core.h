#pragma once
// The launcher window's rules, Windows-free: its design space and areas, the scale and size it
// opens at, which of its ready-made frames shows, and what a key, a click or a pad does.
#include <cstdint>

// Every position is in design units: the base picture is 1320 x 1056 of them.
constexpr int kLauncherDesignWidth = 1320;
constexpr int kLauncherDesignHeight = 1056;
// The band above this design y moves the window when dragged.
constexpr int kLauncherDragBandBottom = 380;

struct LauncherRect {
    int x, y, width, height;
    bool Contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

constexpr LauncherRect kLauncherCards[2] = {{56, 504, 1208, 168}, {56, 696, 1208, 168}};
constexpr LauncherRect kLauncherRememberBox = {56, 888, 330, 64};
constexpr LauncherRect kLauncherTick = {56, 900, 40, 40};
constexpr LauncherRect kLauncherCloseBox = {1244, 16, 60, 60};
constexpr LauncherRect kLauncherBanner = {4, 980, 1312, 72};
constexpr LauncherRect kLauncherBannerText = {64, 980, 1232, 72};

struct LauncherSize {
    double scale;
    int width, height;
    bool fits;  // false: too small a work area to show the window at all
};
// Half the design size at 96 DPI, grown with the DPI, shrunk to leave 40 pixels of the work
// area free each way, never above the design size. `dpi` 0: the system could not tell (96).
LauncherSize LauncherWindowSize(unsigned dpi, int workWidth, int workHeight);

enum LauncherArea { kLauncherNowhere, kLauncherFirstCard, kLauncherSecondCard, kLauncherRemember, kLauncherClose, kLauncherBannerArea };
// What a design point is over; the banner only while it is shown.
LauncherArea LauncherAreaAt(double x, double y, bool updateShown);
// The window's hit test: the close box and everything below the drag band are the client
// area, the rest the caption (it drags the window).
bool LauncherIsCaption(double x, double y);

enum LauncherResult { kLauncherOpen = 0, kLauncherVeltra = 1, kLauncherOriginal = 2, kLauncherQuit = 3, kLauncherUpdate = 4 };

struct LauncherState {
    int selection = 0;  // 0 the first card, 1 the second
    bool remember = false;
    bool closeHover = false;
    bool updateShown = false;
    int result = kLauncherOpen;
    uint16_t padButtons = 0;  // the pads' buttons, up and down in the last tick
    bool padUp = false, padDown = false;
};

// Which of the eight frames of a set shows the state.
int LauncherFrameIndex(const LauncherState& s);

// Virtual-key codes as the window receives them.
enum : unsigned {
    kLauncherKeyTab = 0x09, kLauncherKeyEnter = 0x0D, kLauncherKeyEsc = 0x1B, kLauncherKeySpace = 0x20,
    kLauncherKeyLeft = 0x25, kLauncherKeyUp = 0x26, kLauncherKeyRight = 0x27, kLauncherKeyDown = 0x28,
    kLauncherKeyR = 0x52, kLauncherKeyU = 0x55,
};
void LauncherKey(LauncherState& s, unsigned key);
// The left button let go over `area`.
void LauncherClick(LauncherState& s, LauncherArea area);
// The pointer moved over `area`.
void LauncherHover(LauncherState& s, LauncherArea area);

// Game-controller buttons as XInput reports them.
enum : uint16_t {
    kPadUp = 0x0001, kPadDown = 0x0002, kPadBack = 0x0020,
    kPadA = 0x1000, kPadB = 0x2000, kPadX = 0x4000, kPadY = 0x8000,
};
// One tick with the union of the connected pads' buttons, and whether any of their left sticks
// is up or down past the thresholds below. Only edges act: a button held at open (taken as the previous buttons)
// does nothing until let go and pressed again.
void LauncherPad(LauncherState& s, uint16_t buttons, bool stickUp, bool stickDown);
// The stick's thresholds.
inline bool LauncherStickUp(int16_t y)
{
    return y >= 16001;
}
inline bool LauncherStickDown(int16_t y)
{
    return y < -16000;
}
