#pragma once
// The rules of the on-screen notices without Windows: the texts a request keeps, the scales,
// the toast's fade and the icon's hop, the in-frame icon's timing and place, the panels' sizes
// and their per-pixel shading, the floppy-disk icon, where each window goes and when a notice
// box closes. Time, sizes and key states arrive as arguments; notices.cpp does the rest.
//
// Pixels are 32-bit BGRA as a top-down DIB holds them (0xAARRGGBB); the shaded results are
// premultiplied, as a layered window and the in-frame blend take them.
#include <cstddef>
#include <cstdint>

// ---- the texts a request keeps (characters, with the terminating NUL)
constexpr size_t kToastTitleSize = 64;
constexpr size_t kToastTextSize = 64;
constexpr size_t kNoticeTitleSize = 128;
constexpr size_t kNoticeTextSize = 256;
// Copies at most size - 1 characters and a NUL; a null text counts as empty.
void CopyNoticeText(char* out, size_t size, const char* text);
// A notice box always has a title.
const char* NoticeTitleOrDefault(const char* title);

// ---- scales
// Game window height / 1080, within 0.6..3.0; 1.0 for a height of 0 or less.
float OverlayScale(int height);
// base x height / 1080, rounded, within lo..hi; a height of 0 or less counts as 1080.
int ScaleByHeight(int base, int height, int lo, int hi);
// A size k at scale s in whole pixels: the integer part of k x s + 0.5.
int ScaledPixels(double k, float s);
// A font's height as font creation takes it: the negative character height.
int FontCharHeight(double k, float s);
// How far up the icon stands `t` ms after it appeared: a half-sine hop every 620 ms, as high as
// 8 pixels at 1080 lines (4..32). Zero or negative.
int IconBounceOffset(uint64_t t, int height);

// ---- timing
constexpr uint64_t kFadeInMs = 160;
constexpr uint64_t kFadeOutMs = 320;
constexpr uint64_t kToastHoldMs = 2500;
constexpr uint64_t kIconToastHoldMs = 1520;
constexpr uint64_t kBounceMs = 620;
constexpr uint64_t kNoticeShowWithinMs = 2000;
constexpr uint64_t kNoticeGuardMs = 250;
constexpr uint32_t kInFrameIconMs = 2000;
constexpr uint32_t kInFrameFadeOutMs = 320;
constexpr uint32_t kPresentedRecentlyMs = 1000;

// When a toast that started at `start` begins to fade out.
uint64_t ToastEnd(uint64_t start, bool icon);
// The toast's constant alpha at `now` (0..255): in over 160 ms, held to `end`, out over 320 ms;
// -1 from 320 ms after `end` on, when it is hidden.
int ToastAlpha(uint64_t now, uint64_t start, uint64_t end);
// The in-frame icon's request stamp: never 0.
inline uint32_t InFrameStamp(uint32_t now)
{
    return now | 1u;
}
// The stamp's age at `now`. The stamp stands for the tick it was taken at, bit 0 and all, so a
// frame in the same millisecond as the request sees age 0, never a stamp from the future.
uint32_t InFrameStampAge(uint32_t stamp, uint32_t now);
// A stamp is active while it is set and younger than 2000 ms.
bool InFrameStampActive(uint32_t stamp, uint32_t now);
// The in-frame icon's opacity 0..1 at `age` ms: in over 160 ms, out over the last 320.
float InFrameIconAlpha(uint32_t age);
// The texture factor's byte for that opacity (all four channels carry it).
uint8_t InFrameIconFactor(uint32_t age);
// Whether ShowSaveIcon(kind) draws into the game's frame: kind 1, a frame presented on the
// game's Direct3D 9 device less than 1000 ms ago (0: none yet), and the in-frame icon not
// turned off by a failure. Otherwise it asks for an icon toast.
bool UseInFrameIcon(int kind, uint32_t now, uint32_t lastPresent, bool inFrameFailed);

// ---- a notice box's life
// A request not shown within 2000 ms is dropped.
bool NoticeRequestExpired(uint64_t now, uint64_t requestTime);
// One pass over a shown box: whether it closes now. Nothing happens before `guardUntil`. A box
// that needs the keys released first ignores presses until a pass sees none (which clears
// *needsRelease); a click closes it at any time after the guard.
bool NoticeBoxCloses(bool* needsRelease, uint64_t now, uint64_t guardUntil, bool pressed, bool clicked);
// XInput buttons that close a box: A, B, Start.
constexpr uint16_t kNoticePadButtons = 0x3010;

// ---- sizes and places
struct TextBox {
    int width, height;
};
struct ToastLayout {
    int width, height;
    int textLeft, titleTop, textTop;  // the text's box is [textLeft, width - side pad]
    int sidePad;
    int barLeft, barTop, barRight, barBottom;  // the accent bar (style 0)
    int iconLeft, iconTop, iconSize;           // the save icon in the bar's place (style not 0)
    int style;
    float radius, borderWidth;
};
// The toast at scale s around its measured title and text (one line each).
ToastLayout LayoutToast(float s, TextBox title, TextBox text, bool hasText, int style);

struct NoticeLayout {
    int width, height;
    int pad;  // the texts are centred in [pad, width - pad]
    int titleTop, textTop, hintTop;
    float radius, borderWidth;
};
// The wrap width the notice's title and text are measured in.
int NoticeWrapWidth(float s);
NoticeLayout LayoutNotice(float s, TextBox title, TextBox text, TextBox hint, bool hasText);

struct ScreenRect {
    int left, top, right, bottom;
};
struct ScreenPoint {
    int x, y;
};
// The toast 24 pixels inside the game window's top-right corner.
ScreenPoint ToastPosition(ScreenRect game, int w, int h);
// The icon toast at the bottom right, a scaled margin in, raised by the hop's offset.
ScreenPoint IconToastPosition(ScreenRect game, int w, int h, int offset);
// The notice box centred on the game window, never left of it or above it.
ScreenPoint NoticePosition(ScreenRect game, int w, int h);
// The in-frame icon's top-left corner in a render target of that size, at `age` ms.
struct IconSpot {
    float x, y;
};
IconSpot InFrameIconSpot(unsigned targetWidth, unsigned targetHeight, int size, uint32_t age);

// ---- pixels
struct IconPixel {
    float r, g, b;   // 0..255, not premultiplied
    float coverage;  // 0..1
};
// The floppy disk's pixel whose centre is (x, y) in an icon of size x size pixels.
IconPixel SaveIconPixel(float x, float y, float size);
// A whole icon, premultiplied; `stride` in pixels.
void SaveIconPixels(uint32_t* pixels, int size, int stride);
// The per-pixel pass over a panel whose texts GDI drew in their colours on black: the panel
// colour beneath, the texts' brightness as their coverage, the accent bar or the icon, the
// gold border and the round corners.
void ShadeToast(uint32_t* pixels, const ToastLayout& layout);
void ShadeNoticeBox(uint32_t* pixels, const NoticeLayout& layout);

// The colours the panels use, for the drawing code and the tests.
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kPanelColour{12, 14, 20};
constexpr Rgb kGold{255, 216, 0};
constexpr Rgb kToastTitleColour{255, 255, 255};
constexpr Rgb kToastTextColour{169, 180, 199};
constexpr Rgb kNoticeTextColour{244, 244, 230};
constexpr Rgb kNoticeHintColour{150, 165, 190};
constexpr Rgb kIconDark{8, 9, 14};
constexpr Rgb kIconCream{248, 248, 208};
constexpr Rgb kIconBlue{104, 120, 248};
constexpr float kToastPanelAlpha = 210.0f / 255.0f;
constexpr float kNoticePanelAlpha = 232.0f / 255.0f;
constexpr float kToastBarOpacity = 0.92f;
