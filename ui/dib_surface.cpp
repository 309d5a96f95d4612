/*
 * Pairs a memory DC with a DIB section so that GDI calls and direct pixel writes reach the same
 * memory; a failed make leaves the record empty.
 */
#include "ui/dib_surface.h"

bool MakeDibSurface(DibSurface& s, int width, int height)
{
    // The record must be zeroed or made earlier, as its handles are released here.
    FreeDibSurface(s);
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    s.dc = CreateCompatibleDC(screen);
    if (screen) ReleaseDC(nullptr, screen);
    if (!s.dc) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    s.bitmap = CreateDIBSection(s.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!s.bitmap || !bits) {
        FreeDibSurface(s);
        return false;
    }
    s.previous = SelectObject(s.dc, s.bitmap);
    s.pixels = static_cast<uint32_t*>(bits);
    s.width = width;
    s.height = height;
    return true;
}

void FreeDibSurface(DibSurface& s)
{
    // GDI does not delete a bitmap that is still selected into a DC.
    if (s.dc && s.previous) SelectObject(s.dc, s.previous);
    if (s.dc) DeleteDC(s.dc);
    if (s.bitmap) DeleteObject(s.bitmap);
    s = DibSurface{};
}
