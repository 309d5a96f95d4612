#pragma once
// An off-screen 32-bit top-down DIB section with its own memory DC: what the notices (and the
// menu) draw their panels into with GDI, shade pixel by pixel and push to a layered window.
#include <windows.h>

#include <cstdint>

struct DibSurface {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;  // what the DC held before the bitmap
    uint32_t* pixels;  // BGRA, top row first, width x height
    int width, height;
};

// Frees what the surface held, then makes a width x height surface of zeroed (black,
// transparent) pixels. False, with the surface empty, when GDI refuses.
bool MakeDibSurface(DibSurface& surface, int width, int height);
// Restores the DC's old object, deletes the DC and the bitmap and zeroes the record.
void FreeDibSurface(DibSurface& surface);
