// The game window's size, by which the on-screen notices are placed and scaled.
//   --window-size W,H   the game window's size (default 640,480)
//   --window-client     that size is the window's client area, the frame around it
// Record lines: "window_size w=.. h=.." with the window's rectangle as made, and "window_client
// w=.. h=.." with its client area.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

int g_width = 640, g_height = 480;
bool g_client = false;

}  // namespace

void WindowSizeOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--window-client")) g_client = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--window-size")) continue;
        char* end = nullptr;
        const long w = strtol(argv[i + 1], &end, 10);
        const long h = *end == ',' ? strtol(end + 1, nullptr, 10) : 0;
        if (w > 0 && h > 0) g_width = static_cast<int>(w), g_height = static_cast<int>(h);
    }
}

void GameWindowSize(int* width, int* height)
{
    RECT r{0, 0, g_width, g_height};
    if (g_client) AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

void RecordWindowSize(HWND window)
{
    RECT r{};
    if (window && GetWindowRect(window, &r)) Record("window_size w=%ld h=%ld", r.right - r.left, r.bottom - r.top);
    if (window && GetClientRect(window, &r)) Record("window_client w=%ld h=%ld", r.right - r.left, r.bottom - r.top);
}
