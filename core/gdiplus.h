#pragma once
// GDI+ by its flat interface, looked up at run time (gdiplus.dll is not linked): the launcher
// window and the loading-screen prompt decode their PNG pictures with it. Loading the table
// does not start GDI+: each user starts it (GdiplusStartup) for as long as it needs it.
#include <windows.h>

#include <cstddef>

using GpStatus = int;
using GpImage = void;
using GpGraphics = void;
using GpImageAttributes = void;
using GpFontFamily = void;
using GpFont = void;
using GpBrush = void;
using GpStringFormat = void;

struct GdiplusStartupInput {
    UINT32 version = 1;
    void* debugCallback = nullptr;
    BOOL suppressBackgroundThread = FALSE;
    BOOL suppressExternalCodecs = FALSE;
};
struct RectF {
    float x, y, width, height;
};

constexpr int kPixelFormat32bppArgb = 0x26200A;
constexpr int kInterpolationHighQualityBicubic = 7;
constexpr int kPixelOffsetHighQuality = 2;
constexpr int kWrapTileFlipXY = 3;
constexpr int kUnitPixel = 2;
constexpr int kStringAlignCenter = 1;
constexpr int kStringNoWrap = 0x1000;
constexpr int kTrimEllipsisCharacter = 3;
constexpr int kTextAntiAliasGridFit = 3;

struct GpRect {
    INT x, y, width, height;
};
struct GpBitmapData {
    UINT width, height;
    INT stride;
    INT pixelFormat;
    void* scan0;
    UINT_PTR reserved;
};
constexpr UINT kImageLockRead = 1;

struct Gdiplus {
    HMODULE module;
    GpStatus(WINAPI* Startup)(ULONG_PTR*, const GdiplusStartupInput*, void*);
    void(WINAPI* Shutdown)(ULONG_PTR);
    GpStatus(WINAPI* CreateBitmapFromStream)(IStream*, GpImage**);
    GpStatus(WINAPI* CreateBitmapFromScan0)(INT, INT, INT, INT, BYTE*, GpImage**);
    GpStatus(WINAPI* GetImageWidth)(GpImage*, UINT*);
    GpStatus(WINAPI* GetImageHeight)(GpImage*, UINT*);
    GpStatus(WINAPI* DisposeImage)(GpImage*);
    GpStatus(WINAPI* GetImageGraphicsContext)(GpImage*, GpGraphics**);
    GpStatus(WINAPI* DeleteGraphics)(GpGraphics*);
    GpStatus(WINAPI* DrawImageRectI)(GpGraphics*, GpImage*, INT, INT, INT, INT);
    GpStatus(WINAPI* DrawImageRectRectI)(GpGraphics*, GpImage*, INT, INT, INT, INT, INT, INT, INT, INT, int,
                                         GpImageAttributes*, void*, void*);
    GpStatus(WINAPI* SetInterpolationMode)(GpGraphics*, int);
    GpStatus(WINAPI* SetPixelOffsetMode)(GpGraphics*, int);
    GpStatus(WINAPI* SetTextRenderingHint)(GpGraphics*, int);
    GpStatus(WINAPI* CreateImageAttributes)(GpImageAttributes**);
    GpStatus(WINAPI* SetImageAttributesWrapMode)(GpImageAttributes*, int, DWORD, BOOL);
    GpStatus(WINAPI* DisposeImageAttributes)(GpImageAttributes*);
    GpStatus(WINAPI* CreateHBITMAPFromBitmap)(GpImage*, HBITMAP*, DWORD);
    GpStatus(WINAPI* CreateFontFamilyFromName)(const WCHAR*, void*, GpFontFamily**);
    GpStatus(WINAPI* CreateFontFromLogfontW)(HDC, const LOGFONTW*, GpFont**);
    GpStatus(WINAPI* DeleteFontFamily)(GpFontFamily*);
    GpStatus(WINAPI* CreateFont)(GpFontFamily*, float, int, int, GpFont**);
    GpStatus(WINAPI* DeleteFont)(GpFont*);
    GpStatus(WINAPI* CreateSolidFill)(DWORD, GpBrush**);
    GpStatus(WINAPI* DeleteBrush)(GpBrush*);
    GpStatus(WINAPI* CreateStringFormat)(INT, LANGID, GpStringFormat**);
    GpStatus(WINAPI* DeleteStringFormat)(GpStringFormat*);
    GpStatus(WINAPI* SetStringFormatAlign)(GpStringFormat*, int);
    GpStatus(WINAPI* SetStringFormatLineAlign)(GpStringFormat*, int);
    GpStatus(WINAPI* SetStringFormatTrimming)(GpStringFormat*, int);
    GpStatus(WINAPI* DrawString)(GpGraphics*, const WCHAR*, INT, const GpFont*, const RectF*, const GpStringFormat*,
                                 const GpBrush*);
    GpStatus(WINAPI* BitmapLockBits)(GpImage*, const GpRect*, UINT, int, GpBitmapData*);
    GpStatus(WINAPI* BitmapUnlockBits)(GpImage*, GpBitmapData*);
};
// The table, filled by LoadGdiplus.
extern Gdiplus g_gdiplus;

// Loads gdiplus.dll once and fills the table: false when the library or any entry is missing.
bool LoadGdiplus();
// A GDI+ bitmap decoded from `size` bytes of an image file (a PNG), through a memory stream over
// a copy of them; null when no stream could be made or GDI+ cannot decode them. GDI+ must be
// started. The caller disposes of it.
GpImage* GdiplusImageFromBytes(const void* bytes, size_t size);
