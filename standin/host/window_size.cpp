// The game window's size, by which the on-screen notices are placed and scaled.
//   --window-size W,H   the game window's size (default 640,480)
//   --window-client     that size is the window's client area, the frame around it
//   --resize-at F:W     before frame F the window's client area becomes W px wide, its height
//                       kept ("window_resize" in the record: the frame and the client area as
//                       resized)
//   --show-window-at F  the window is hidden as soon as it is made and shown before frame F
//                       ("window_shown frame=F"): a game whose window comes up late
// Record lines: "window_size w=.. h=.." with the window's rectangle as made, and "window_client
// w=.. h=.." with its client area.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {

int g_width = 640, g_height = 480;
bool g_client = false;
HWND g_window = nullptr;
int g_resizeAt = 0, g_resizeWidth = 0;
int g_showAt = 0;

}  // namespace

void WindowSizeOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--window-client")) g_client = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--resize-at")) sscanf(argv[i + 1], "%d:%d", &g_resizeAt, &g_resizeWidth);
        if (!strcmp(argv[i], "--show-window-at")) g_showAt = atoi(argv[i + 1]);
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
    g_window = window;
    if (window && g_showAt > 0) ShowWindow(window, SW_HIDE);
    RECT r{};
    if (window && GetWindowRect(window, &r)) Record("window_size w=%ld h=%ld", r.right - r.left, r.bottom - r.top);
    if (window && GetClientRect(window, &r)) Record("window_client w=%ld h=%ld", r.right - r.left, r.bottom - r.top);
}

int GameWindowClientWidth()
{
    RECT r{};
    return g_window && GetClientRect(g_window, &r) ? static_cast<int>(r.right - r.left) : 0;
}

bool GameWindowVisible()
{
    return g_window && IsWindowVisible(g_window);
}

void WindowSizeBeforeFrame(int frame)
{
    if (g_window && frame == g_showAt) {
        ShowWindow(g_window, SW_SHOWNOACTIVATE);
        Record("window_shown frame=%d visible=%d", frame, IsWindowVisible(g_window) ? 1 : 0);
    }
    if (!g_window || frame != g_resizeAt || g_resizeWidth <= 0) return;
    RECT client{};
    GetClientRect(g_window, &client);
    RECT r{0, 0, g_resizeWidth, client.bottom - client.top};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(g_window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(g_window, GWL_EXSTYLE)));
    SetWindowPos(g_window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (GetClientRect(g_window, &client))
        Record("window_resize frame=%d client_w=%ld client_h=%ld", frame, client.right - client.left, client.bottom - client.top);
}
