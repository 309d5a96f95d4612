/*
 * Computes what an on-screen notice needs from times, sizes and pixel buffers passed in, and keeps
 * no state between calls. A panel passes through in a fixed order: LayoutToast or LayoutNotice
 * places measured text boxes, the texts are drawn on black in a buffer of that layout's size, and
 * ShadeToast or ShadeNoticeBox rewrites the buffer in place through PanelPixel. The shading works
 * on premultiplied Px values, stacked with Over and rounded to bytes once, in Pack. SaveIconPixel
 * computes the disk icon point by point, for the toast and for SaveIconPixels alike.
 */
#include "ui/notices_core.h"

#include <algorithm>
#include <cmath>

#include "ui/panel_core.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kReferenceHeight = 1080;

float Clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// A premultiplied pixel while it is shaded: colour 0..255 already times its alpha 0..1.
struct Px {
    float r, g, b, a;
};

// Premultiplied source-over: the top is added whole and the lower pixel keeps the share the top
// leaves open. With top.a 0.75 over an opaque pixel, k is 0.25 and the alpha comes to 1. Colours
// not yet multiplied by their alpha would come out too bright.
Px Over(Px top, Px under)
{
    const float k = 1 - top.a;
    return {top.r + under.r * k, top.g + under.g * k, top.b + under.b * k, top.a + under.a * k};
}

Px Solid(Rgb c, float a)
{
    return {c.r * a, c.g * a, c.b * a, a};
}

// Colour and alpha shrink together, which keeps the pixel premultiplied while it fades.
Px Scaled(Px p, float k)
{
    return {p.r * k, p.g * k, p.b * k, p.a * k};
}

// GDI drew the text in its colour on black, so the pixel is the colour times the coverage
// already; its brightest channel is the coverage.
Px Drawn(uint32_t pixel)
{
    // The top byte is not read, since GDI text drawing keeps no alpha there. Text of colour 169,
    // 180, 199 at full coverage gets alpha 199 / 255, about 0.78, so a little of the panel shows
    // through it.
    const float r = static_cast<float>((pixel >> 16) & 0xFF), g = static_cast<float>((pixel >> 8) & 0xFF),
                b = static_cast<float>(pixel & 0xFF);
    return {r, g, b, std::max(r, std::max(g, b)) / 255.0f};
}

uint32_t Pack(Px p)
{
    const uint32_t a = static_cast<uint32_t>(Clamp01(p.a) * 255.0f + 0.5f);
    auto channel = [a](float v) {
        const uint32_t c = static_cast<uint32_t>(std::max(0.0f, v) + 0.5f);
        return std::min(c, a);  // premultiplied: never brighter than its alpha
    };
    // Capping each channel at the alpha also holds it within 8 bits, so no shift can spill into
    // its neighbour.
    return (a << 24) | (channel(p.r) << 16) | (channel(p.g) << 8) | channel(p.b);
}

struct PanelLook {
    Rgb panel;
    float panelAlpha;
    float radius;
    float borderWidth;
    float borderStrength;
};

// One pixel of a panel: the panel colour, the text over it, an optional overlay (the accent
// bar, the icon), the soft round edge, then the gold border along it.
uint32_t PanelPixel(uint32_t drawn, int x, int y, int w, int h, const PanelLook& look, const Px* overlay)
{
    // Measured at the pixel's centre; the distance is positive inside the rounded shape and
    // negative outside it.
    const float d = RoundedRectDistance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                                        static_cast<float>(w), static_cast<float>(h), look.radius);
    const float edge = Clamp01(d + 0.5f);
    if (edge <= 0) return 0;
    Px p = Over(Drawn(drawn), Solid(look.panel, look.panelAlpha));
    if (overlay) p = Over(*overlay, p);
    // The panel fades before the border is laid over it, so the border has to carry its own edge
    // factor below.
    p = Scaled(p, edge);
    // The border is full up to one pixel short of its width and then fades over that pixel. With a
    // width of 1.6, d = 0.5 gives 1, d = 1.5 gives 0.1 and d = 2.5 gives none.
    const float border = look.borderStrength * Clamp01(look.borderWidth - d) * edge;
    return Pack(Over(Solid(kGold, border), p));
}

bool Inside(float v, float lo, float hi)
{
    return v > lo && v < hi;
}

// The disk's colour at (u, v) in disk coordinates (edge d): the dark case, and on the inner
// body the shutter, the label and the blue.
Rgb DiskColour(float u, float v, float d)
{
    const float inset = 0.085f * d, inner = d - 2 * inset;
    if (RoundedRectDistance(u - inset, v - inset, inner, inner, 0.11f * inner) <= 0) return kIconDark;
    // From here on positions are fractions of the disk's edge, so the drawing is the same at any
    // icon size.
    const float U = u / d, V = v / d;
    if (Inside(U, 0.30f, 0.70f) && Inside(V, 0.15f, 0.43f)) {
        // The smaller shapes are tested first because they lie inside the larger ones: (0.60,
        // 0.30) is blue, (0.50, 0.30) cream, and (0.32, 0.30) falls through to the dark rim.
        if (Inside(U, 0.555f, 0.635f) && Inside(V, 0.22f, 0.36f)) return kIconBlue;
        if (Inside(U, 0.34f, 0.66f) && Inside(V, 0.19f, 0.39f)) return kIconCream;
        return kIconDark;
    }
    if (Inside(U, 0.21f, 0.79f) && Inside(V, 0.55f, 0.87f)) {
        if (!Inside(U, 0.25f, 0.75f) || !Inside(V, 0.59f, 0.83f)) return kIconDark;
        if (Inside(U, 0.31f, 0.69f) && (Inside(V, 0.655f, 0.695f) || Inside(V, 0.745f, 0.785f))) return kIconDark;
        return kIconCream;
    }
    return kIconBlue;
}

Px IconPremul(const IconPixel& p)
{
    return {p.r * p.coverage, p.g * p.coverage, p.b * p.coverage, p.coverage};
}

}  // namespace

void CopyNoticeText(char* out, size_t size, const char* text)
{
    if (!out || size == 0) return;
    size_t n = 0;
    // The size test comes before the read and reserves the last place for the NUL, so a 64-byte
    // buffer takes 63 characters and cuts the rest.
    if (text)
        while (n + 1 < size && text[n]) out[n] = text[n], ++n;
    out[n] = '\0';
}

const char* NoticeTitleOrDefault(const char* title)
{
    return title && title[0] ? title : "Notice";
}

float OverlayScale(int height)
{
    if (height <= 0) return 1.0f;
    return std::clamp(static_cast<float>(height) / kReferenceHeight, 0.6f, 3.0f);
}

int ScaleByHeight(int base, int height, int lo, int hi)
{
    const double h = height <= 0 ? kReferenceHeight : height;
    // The limits apply after rounding: base 40 at 720 lines is 26.67, so 27, while at 300 lines it
    // is 11 and a lower limit of 16 wins.
    return std::clamp(static_cast<int>(h * base / kReferenceHeight + 0.5), lo, hi);
}

int ScaledPixels(double k, float s)
{
    return static_cast<int>(k * s + 0.5);
}

int FontCharHeight(double k, float s)
{
    // The cast truncates towards zero, so subtracting 0.5 rounds a negative size to the nearest:
    // 19.6 gives -20.1 and then -20.
    return static_cast<int>(-0.5 - k * s);
}

int IconBounceOffset(uint64_t t, int height)
{
    const int a = ScaleByHeight(8, height, 4, 32);
    const double phase = static_cast<double>(t % kBounceMs) / kBounceMs;
    // Rounded while positive and negated afterwards. At 1080 lines the height is 8, so t = 155
    // gives 5.66 and then -6, and t = 310, the top of the hop, gives -8.
    return -static_cast<int>(std::sin(kPi * phase) * a + 0.5);
}

uint64_t ToastEnd(uint64_t start, bool icon)
{
    // An icon toast lasts 160 + 1520 + 320 = 2000 ms with its fade-out, as long as the in-frame
    // icon.
    return start + kFadeInMs + (icon ? kIconToastHoldMs : kToastHoldMs);
}

int ToastAlpha(uint64_t now, uint64_t start, uint64_t end)
{
    // Without this test the unsigned now - start below would wrap to a huge number.
    if (now < start) return 0;  // a tick taken before the toast showed
    if (now < start + kFadeInMs) return static_cast<int>((now - start) * 255 / kFadeInMs);
    if (now < end) return 255;
    const uint64_t out = now - end;
    // Comes before the subtraction below, which would wrap once out passed the fade's length.
    // Halfway, at out = 160, the result is 127.
    if (out >= kFadeOutMs) return -1;
    return static_cast<int>(255 * (kFadeOutMs - out) / kFadeOutMs);
}

uint32_t InFrameStampAge(uint32_t stamp, uint32_t now)
{
    // A request at tick 1000 is stamped 1001; clearing bit 0 gives 1000 back, so a frame at tick
    // 1000 sees age 0 and not a wrapped one. An odd tick merely reads 1 ms older.
    return now - (stamp & ~1u);
}

bool InFrameStampActive(uint32_t stamp, uint32_t now)
{
    return stamp != 0 && InFrameStampAge(stamp, now) < kInFrameIconMs;
}

float InFrameIconAlpha(uint32_t age)
{
    if (age < kFadeInMs) return static_cast<float>(age) / kFadeInMs;
    if (age <= kInFrameIconMs - kInFrameFadeOutMs) return 1.0f;
    if (age >= kInFrameIconMs) return 0.0f;
    // Reached for ages 1681 to 1999: at 1840 it gives 160 / 320 = 0.5, which InFrameIconFactor
    // turns into 128.
    return static_cast<float>(kInFrameIconMs - age) / kInFrameFadeOutMs;
}

uint8_t InFrameIconFactor(uint32_t age)
{
    return static_cast<uint8_t>(InFrameIconAlpha(age) * 255.0f + 0.5f);
}

bool UseInFrameIcon(int kind, uint32_t now, uint32_t lastPresent, bool inFrameFailed)
{
    // The zero test is separate because 0 means no frame yet; soon after the tick counter starts,
    // 0 would otherwise look recent. The unsigned difference stays right when the 32-bit tick
    // wraps.
    return kind == 1 && lastPresent != 0 && now - lastPresent < kPresentedRecentlyMs && !inFrameFailed;
}

bool NoticeRequestExpired(uint64_t now, uint64_t requestTime)
{
    return now - requestTime > kNoticeShowWithinMs;
}

bool NoticeBoxCloses(bool* needsRelease, uint64_t now, uint64_t guardUntil, bool pressed, bool clicked)
{
    if (now < guardUntil) return false;
    if (*needsRelease) {
        if (clicked) return true;
        // The pass that sees the keys up only arms the box; closing takes a press on a later pass.
        // This way a key still held from play does not dismiss it.
        if (!pressed) *needsRelease = false;
        return false;
    }
    return pressed || clicked;
}

ToastLayout LayoutToast(float s, TextBox title, TextBox text, bool hasText, int style)
{
    ToastLayout L{};
    L.style = style;
    L.sidePad = ScaledPixels(16, s);
    const int vpad = ScaledPixels(11, s), bar = ScaledPixels(3, s), icon = ScaledPixels(30, s);
    // At scale 1 the text starts at 3 + 11 + 16 = 30 with the bar and at 30 + 11 + 16 = 57 with
    // the icon.
    L.textLeft = (style ? icon : bar) + vpad + L.sidePad;
    L.width = L.textLeft + std::max(title.width, hasText ? text.width : 0) + L.sidePad;
    const int block = title.height + (hasText ? bar + text.height : 0);
    L.height = 2 * vpad + block;
    // A lone title 20 high would make the panel 42, too low for the icon; this raises it to 30 +
    // 22 = 52, and titleTop then centres the title at 16.
    if (style) L.height = std::max(L.height, icon + 2 * vpad);
    L.titleTop = (L.height - block) / 2;
    L.textTop = L.titleTop + title.height + bar;
    L.barLeft = L.sidePad, L.barRight = L.sidePad + bar;
    L.barTop = vpad, L.barBottom = L.height - vpad;
    L.iconSize = icon;
    L.iconLeft = L.sidePad;
    L.iconTop = (L.height - icon) / 2;
    L.radius = 9 * s;
    L.borderWidth = 1.6f * s;
    return L;
}

int NoticeWrapWidth(float s)
{
    return ScaledPixels(520, s);
}

NoticeLayout LayoutNotice(float s, TextBox title, TextBox text, TextBox hint, bool hasText)
{
    NoticeLayout L{};
    L.pad = ScaledPixels(30, s);
    const int vpad = ScaledPixels(22, s), textGap = ScaledPixels(12, s), hintGap = ScaledPixels(16, s);
    L.width = std::max(title.width, std::max(hasText ? text.width : 0, hint.width)) + 2 * L.pad;
    L.titleTop = vpad;
    L.textTop = vpad + title.height + textGap;
    // Without a text both its height and its gap drop out. At scale 1 a title 30 high puts the
    // hint at 22 + 30 + 16 = 68, and a text 40 high moves it to 120.
    L.hintTop = vpad + title.height + (hasText ? textGap + text.height : 0) + hintGap;
    L.height = L.hintTop + hint.height + vpad;
    L.radius = 12 * s;
    L.borderWidth = 2.2f * s;
    return L;
}

ScreenPoint ToastPosition(ScreenRect game, int w, int)
{
    return {game.right - w - 24, game.top + 24};
}

ScreenPoint IconToastPosition(ScreenRect game, int w, int h, int offset)
{
    const int m = ScaleByHeight(40, game.bottom - game.top, 16, 160);
    return {game.right - m - w, game.bottom + offset - m - h};
}

ScreenPoint NoticePosition(ScreenRect game, int w, int h)
{
    // The limit matters when the box is larger than the window: 900 wide in 0..800 would start at
    // -50 and is put at 0, so its left part stays in view.
    return {std::max(game.left, (game.left + game.right) / 2 - w / 2),
            std::max(game.top, (game.top + game.bottom) / 2 - h / 2)};
}

IconSpot InFrameIconSpot(unsigned targetWidth, unsigned targetHeight, int size, uint32_t age)
{
    const int height = static_cast<int>(targetHeight);
    const int m = ScaleByHeight(40, height, 16, 160);
    // Converting to float before subtracting keeps a target narrower than the icon from wrapping
    // the unsigned width. The half pixel lines texels up with Direct3D 9 pixel centres, which lie
    // on whole coordinates.
    return {static_cast<float>(targetWidth) - static_cast<float>(size) - static_cast<float>(m) - 0.5f,
            static_cast<float>(IconBounceOffset(age, height) + height - size - m) - 0.5f};
}

IconPixel SaveIconPixel(float x, float y, float size)
{
    // Cosine and sine of a tilt of about 7 degrees. The disk's edge is 0.86 of the icon so that
    // the turned corners still fit.
    constexpr float kCos = 0.99263f, kSin = 0.121f;
    const float d = 0.86f * size, half = size * 0.5f;
    float r = 0, g = 0, b = 0, covered = 0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const float ox = x - 0.5f + (static_cast<float>(i) + 0.5f) / 4 - half;
            const float oy = y - 0.5f + (static_cast<float>(j) + 0.5f) / 4 - half;
            // Turns the sample back by the tilt about the icon's centre, so the disk can be tested
            // as an upright square from 0 to d.
            const float u = ox * kCos + oy * kSin + d / 2, v = oy * kCos - ox * kSin + d / 2;
            if (!Inside(u, 0, d) || !Inside(v, 0, d)) continue;
            const float k = Clamp01(RoundedRectDistance(u, v, d, d, 0.15f * d) + 0.5f);
            if (k <= 0) continue;
            const Rgb c = DiskColour(u, v, d);
            r += c.r * k, g += c.g * k, b += c.b * k, covered += k;
        }
    }
    if (covered <= 0) return {0, 0, 0, 0};
    // The colour is averaged over the covered weight and the coverage over all 16 samples, so edge
    // pixels keep the disk's full colour. Zero coverage returned above, which avoids dividing by
    // zero.
    return {r / covered, g / covered, b / covered, covered / 16};
}

void SaveIconPixels(uint32_t* pixels, int size, int stride)
{
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            pixels[y * stride + x] = Pack(IconPremul(SaveIconPixel(static_cast<float>(x) + 0.5f,
                                                                   static_cast<float>(y) + 0.5f,
                                                                   static_cast<float>(size))));
}

void ShadeToast(uint32_t* pixels, const ToastLayout& L)
{
    const PanelLook look{kPanelColour, kToastPanelAlpha, L.radius, L.borderWidth, 0.55f};
    const Px bar = Solid(kGold, kToastBarOpacity);
    for (int y = 0; y < L.height; ++y) {
        for (int x = 0; x < L.width; ++x) {
            // The drawn text is read and replaced in place, so a buffer may be shaded once per
            // drawing; a second pass would take the panel itself for text. Rows are L.width pixels
            // apart, without padding.
            uint32_t& p = pixels[y * L.width + x];
            Px overlay;
            const Px* over = nullptr;
            if (!L.style) {
                if (x >= L.barLeft && x < L.barRight && y >= L.barTop && y < L.barBottom) over = &bar;
            } else if (x >= L.iconLeft && x < L.iconLeft + L.iconSize && y >= L.iconTop && y < L.iconTop + L.iconSize) {
                overlay = IconPremul(SaveIconPixel(static_cast<float>(x - L.iconLeft) + 0.5f,
                                                   static_cast<float>(y - L.iconTop) + 0.5f,
                                                   static_cast<float>(L.iconSize)));
                over = &overlay;
            }
            p = PanelPixel(p, x, y, L.width, L.height, look, over);
        }
    }
}

void ShadeNoticeBox(uint32_t* pixels, const NoticeLayout& L)
{
    const PanelLook look{kPanelColour, kNoticePanelAlpha, L.radius, L.borderWidth, 0.85f};
    for (int y = 0; y < L.height; ++y)
        for (int x = 0; x < L.width; ++x) {
            uint32_t& p = pixels[y * L.width + x];
            p = PanelPixel(p, x, y, L.width, L.height, look, nullptr);
        }
}
