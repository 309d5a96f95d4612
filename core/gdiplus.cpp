/*
 * Fills the shared table g_gdiplus with entry points found by name, and decodes image bytes
 * through it. LoadGdiplus has to succeed first, and the caller must then start GDI+ through the
 * table before it asks for an image. Decoding copies the bytes into a global memory block, wraps
 * that in a COM stream and gives the stream to GDI+.
 */
#include "core/gdiplus.h"

#include <objidl.h>

#include <cstring>

// Zero-initialised as a global, so every entry is null until it has been looked up.
Gdiplus g_gdiplus;

namespace {

template <typename F>
bool Find(HMODULE m, F& fn, const char* name)
{
    // F is deduced from the table's member, so the pointer takes the signature declared there, and
    // nothing checks that against the library.
    fn = reinterpret_cast<F>(GetProcAddress(m, name));
    return fn != nullptr;
}

}  // namespace

bool LoadGdiplus()
{
    Gdiplus& g = g_gdiplus;
    // The module handle is kept, so a later call loads nothing again but does repeat the look-ups.
    if (!g.module) g.module = LoadLibraryA("gdiplus.dll");
    HMODULE m = g.module;
    // The chain stops at the first missing entry and leaves those after it unset, so after a false
    // result the table may be partly filled.
    return m && Find(m, g.Startup, "GdiplusStartup") && Find(m, g.Shutdown, "GdiplusShutdown") &&
           Find(m, g.CreateBitmapFromStream, "GdipCreateBitmapFromStream") &&
           Find(m, g.CreateBitmapFromScan0, "GdipCreateBitmapFromScan0") && Find(m, g.GetImageWidth, "GdipGetImageWidth") &&
           Find(m, g.GetImageHeight, "GdipGetImageHeight") && Find(m, g.DisposeImage, "GdipDisposeImage") &&
           Find(m, g.GetImageGraphicsContext, "GdipGetImageGraphicsContext") &&
           Find(m, g.DeleteGraphics, "GdipDeleteGraphics") && Find(m, g.DrawImageRectI, "GdipDrawImageRectI") &&
           Find(m, g.DrawImageRectRectI, "GdipDrawImageRectRectI") &&
           Find(m, g.SetInterpolationMode, "GdipSetInterpolationMode") &&
           Find(m, g.SetPixelOffsetMode, "GdipSetPixelOffsetMode") &&
           Find(m, g.SetTextRenderingHint, "GdipSetTextRenderingHint") &&
           Find(m, g.CreateImageAttributes, "GdipCreateImageAttributes") &&
           Find(m, g.SetImageAttributesWrapMode, "GdipSetImageAttributesWrapMode") &&
           Find(m, g.DisposeImageAttributes, "GdipDisposeImageAttributes") &&
           Find(m, g.CreateHBITMAPFromBitmap, "GdipCreateHBITMAPFromBitmap") &&
           Find(m, g.CreateFontFamilyFromName, "GdipCreateFontFamilyFromName") &&
           Find(m, g.CreateFontFromLogfontW, "GdipCreateFontFromLogfontW") &&
           Find(m, g.DeleteFontFamily, "GdipDeleteFontFamily") && Find(m, g.CreateFont, "GdipCreateFont") &&
           Find(m, g.DeleteFont, "GdipDeleteFont") && Find(m, g.CreateSolidFill, "GdipCreateSolidFill") &&
           Find(m, g.DeleteBrush, "GdipDeleteBrush") && Find(m, g.CreateStringFormat, "GdipCreateStringFormat") &&
           Find(m, g.DeleteStringFormat, "GdipDeleteStringFormat") &&
           Find(m, g.SetStringFormatAlign, "GdipSetStringFormatAlign") &&
           Find(m, g.SetStringFormatLineAlign, "GdipSetStringFormatLineAlign") &&
           Find(m, g.SetStringFormatTrimming, "GdipSetStringFormatTrimming") && Find(m, g.DrawString, "GdipDrawString") &&
           Find(m, g.BitmapLockBits, "GdipBitmapLockBits") && Find(m, g.BitmapUnlockBits, "GdipBitmapUnlockBits");
}


using CreateStreamOnHGlobalFn = HRESULT(WINAPI*)(HGLOBAL, BOOL, IStream**);

GpImage* GdiplusImageFromBytes(const void* bytes, size_t size)
{
    if (!bytes || !size || !g_gdiplus.CreateBitmapFromStream) return nullptr;
    // Looked up on the first call that gets this far, and the answer is kept, even a null one. The
    // library stays loaded because the kept pointer leads into it.
    static CreateStreamOnHGlobalFn createStream = [] {
        HMODULE ole = LoadLibraryA("ole32.dll");
        return ole ? reinterpret_cast<CreateStreamOnHGlobalFn>(GetProcAddress(ole, "CreateStreamOnHGlobal")) : nullptr;
    }();
    if (!createStream) return nullptr;
    // CreateStreamOnHGlobal requires a movable block, which has to be locked to get an address to
    // copy to.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) return nullptr;
    void* to = GlobalLock(copy);
    if (!to) {
        GlobalFree(copy);
        return nullptr;
    }
    memcpy(to, bytes, size);
    GlobalUnlock(copy);
    IStream* stream = nullptr;
    // The stream owns the block from here.
    if (FAILED(createStream(copy, TRUE, &stream))) {
        // No stream was made to take the block over, so it is still ours to free.
        GlobalFree(copy);
        return nullptr;
    }
    GpImage* image = nullptr;
    // Any status but 0 is a failure, and the caller then gets null whatever was left in `image`.
    if (g_gdiplus.CreateBitmapFromStream(stream, &image) != 0) image = nullptr;
    // Gives up this function's own reference; the block is freed with the stream's last one,
    // because TRUE was passed above.
    stream->Release();
    return image;
}
