// The window measure of the widescreen HUD layout: the game window's client size, taken at most
// once a second, and the HUD extensions it gives.
#include <windows.h>

#include "core/log.h"
#include "render/fixes/hud_internal.h"

namespace hud_detail {

namespace {

// The game window: the largest client area among this process's visible, unowned top-level
// windows.
struct WindowSearch {
    DWORD pid;
    LONG area, w, h;
};

BOOL CALLBACK NoteWindow(HWND hwnd, LPARAM param)
{
    WindowSearch* s = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
    RECT rc;
    if (!GetClientRect(hwnd, &rc)) return TRUE;
    const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w > 0 && h > 0 && w * h > s->area) *s = WindowSearch{s->pid, w * h, w, h};
    return TRUE;
}

}  // namespace

// The window measure, at most once a second; any thread.
void HudRefreshClientSize()
{
    EnterCriticalSection(&g.measureLock);
    const DWORD now = GetTickCount();
    if (!g.measured || now - g.measuredAt >= 1000) {
        g.measured = true;
        g.measuredAt = now;
        WindowSearch s{GetCurrentProcessId(), 0, 0, 0};
        EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&s));
        const HudMeasure m = MeasureHud(s.w, s.h);
        if (m.edge != g.m.edge || m.width != g.m.width || m.height != g.m.height) {
            g.m = m;
            RequestClearOnce();
            Log("[hud] client %dx%d (%.3f:1): gameplay extensions left=%d mapRight=%d itemRight=%d px.", m.width,
                m.height, m.height ? static_cast<double>(m.width) / m.height : 0.0, m.edge, m.mapRight, m.itemRight);
        }
    }
    LeaveCriticalSection(&g.measureLock);
}

HudMeasure Measure()
{
    EnterCriticalSection(&g.measureLock);
    const HudMeasure m = g.m;
    LeaveCriticalSection(&g.measureLock);
    return m;
}

}  // namespace hud_detail
