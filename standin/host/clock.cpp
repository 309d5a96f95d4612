// The host's frame clock when it paces itself (--paced): each frame is due at a steady rate,
// and the host measures the time since the last frame in whole milliseconds, as the game's
// own timer does, carrying the fractions over.
#include <windows.h>

#include "host.h"

unsigned PacedFrameMs(double fps, int frame)
{
    static LARGE_INTEGER frequency, start;
    static unsigned long long lastMs;
    if (frame == 0) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        lastMs = 0;
    }
    const double due = static_cast<double>(start.QuadPart) + frame * static_cast<double>(frequency.QuadPart) / fps;
    LARGE_INTEGER now;
    for (;;) {
        QueryPerformanceCounter(&now);
        const double leftMs = (due - static_cast<double>(now.QuadPart)) * 1000.0 / static_cast<double>(frequency.QuadPart);
        if (leftMs <= 0) break;
        // Sleep wakes late by up to a millisecond or so; the last stretch is waited out.
        if (leftMs > 2.0) Sleep(1);
    }
    const unsigned long long nowMs =
        static_cast<unsigned long long>((now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
    const unsigned ms = static_cast<unsigned>(nowMs - lastMs);
    lastMs = nowMs;
    return ms;
}

double NowMs()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}
