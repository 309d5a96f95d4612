/*
 * Pure rules for the start-up window: it picks the opening size, turns a design point into an
 * area, and changes a LauncherState on keys, clicks, hovering and pad ticks. A point goes through
 * LauncherAreaAt first, and the area it gives is what LauncherClick and LauncherHover act on.
 * Handlers only write the state; a non-zero result in it is the answer, and LauncherFrameIndex
 * turns the rest into the picture to show.
 */
#include "ui/launcher_core.h"

#include <algorithm>
#include <cmath>

LauncherSize LauncherWindowSize(unsigned dpi, int workWidth, int workHeight)
{
    // At 144 DPI this gives 0.75, so 990 x 792 if the work area has room; the limits below can
    // only lower it.
    double scale = (dpi ? dpi : 96) / 96.0 * 0.5;
    scale = std::min(scale, (workWidth - 40) / static_cast<double>(kLauncherDesignWidth));
    scale = std::min(scale, (workHeight - 40) / static_cast<double>(kLauncherDesignHeight));
    scale = std::min(scale, 1.0);
    LauncherSize size{scale, static_cast<int>(std::lround(kLauncherDesignWidth * scale)),
                      static_cast<int>(std::lround(kLauncherDesignHeight * scale)), false};
    // A work area under 40 pixels makes the scale negative, and the negative sizes fail here too.
    size.fits = size.width >= 200 && size.height >= 160;
    return size;
}

LauncherArea LauncherAreaAt(double x, double y, bool updateShown)
{
    if (kLauncherCards[0].Contains(x, y)) return kLauncherFirstCard;
    if (kLauncherCards[1].Contains(x, y)) return kLauncherSecondCard;
    if (kLauncherRememberBox.Contains(x, y)) return kLauncherRemember;
    if (kLauncherCloseBox.Contains(x, y)) return kLauncherClose;
    if (updateShown && kLauncherBanner.Contains(x, y)) return kLauncherBannerArea;
    return kLauncherNowhere;
}

bool LauncherIsCaption(double x, double y)
{
    // The close box lies inside the drag band, so without its exception a press on it would drag
    // the window.
    return !kLauncherCloseBox.Contains(x, y) && y < kLauncherDragBandBottom;
}

int LauncherFrameIndex(const LauncherState& s)
{
    // Second card, remember on, close box not hovered: 4 + 2 + 0 = frame 6. The index stays within
    // 0 to 7 only while selection is 0 or 1.
    return s.selection * 4 + (s.remember ? 2 : 0) + (s.closeHover ? 1 : 0);
}

namespace {

void Quit(LauncherState& s)
{
    s.remember = false;
    s.result = kLauncherQuit;
}

void Choose(LauncherState& s)
{
    s.result = s.selection == 1 ? kLauncherOriginal : kLauncherVeltra;
}

}  // namespace

void LauncherKey(LauncherState& s, unsigned key)
{
    switch (key) {
    case kLauncherKeyTab:
        s.selection ^= 1;
        break;
    case kLauncherKeyEnter:
        Choose(s);
        break;
    case kLauncherKeyEsc:
        Quit(s);
        break;
    case kLauncherKeySpace:
    case kLauncherKeyR:
        s.remember = !s.remember;
        break;
    case kLauncherKeyLeft:
    case kLauncherKeyUp:
        s.selection = 0;
        break;
    case kLauncherKeyRight:
    case kLauncherKeyDown:
        s.selection = 1;
        break;
    case kLauncherKeyU:
        if (s.updateShown) s.result = kLauncherUpdate;
        break;
    default:
        break;
    }
}

void LauncherClick(LauncherState& s, LauncherArea area)
{
    switch (area) {
    case kLauncherFirstCard:
        s.selection = 0;
        s.result = kLauncherVeltra;
        break;
    case kLauncherSecondCard:
        s.selection = 1;
        s.result = kLauncherOriginal;
        break;
    case kLauncherRemember:
        s.remember = !s.remember;
        break;
    case kLauncherClose:
        Quit(s);
        break;
    case kLauncherBannerArea:
        if (s.updateShown) s.result = kLauncherUpdate;
        break;
    default:
        break;
    }
}

void LauncherHover(LauncherState& s, LauncherArea area)
{
    if (area == kLauncherFirstCard) s.selection = 0;
    if (area == kLauncherSecondCard) s.selection = 1;
    // Leaving a card keeps its selection, while leaving the close box drops its highlight at once.
    s.closeHover = area == kLauncherClose;
}

void LauncherPad(LauncherState& s, uint16_t buttons, bool stickUp, bool stickDown)
{
    const bool up = (buttons & kPadUp) || stickUp;
    const bool down = (buttons & kPadDown) || stickDown;
    if (up && !s.padUp && s.selection == 1) s.selection = 0;
    if (down && !s.padDown && s.selection == 0) s.selection = 1;
    // Bits down now that were up before: 0x1000 then 0x3000 leaves 0x2000, so only B acts.
    const uint16_t pressed = buttons & static_cast<uint16_t>(~s.padButtons);
    if (pressed & (kPadX | kPadY)) s.remember = !s.remember;
    if (pressed & kPadA) Choose(s);
    // Runs after the remember toggle and A, so B wins when they are pressed in the same tick.
    if (pressed & kPadB) Quit(s);
    if ((pressed & kPadBack) && s.updateShown) s.result = kLauncherUpdate;
    s.padButtons = buttons;
    s.padUp = up;
    s.padDown = down;
}
