/*
 * Finds the game's main window by taking the largest visible, unowned top-level window of this
 * process that is not registered as our own. GameWindow caches the answer, and SetOwnWindow marks
 * that cache stale. The cache and the window list have no locking; only the menu flag is atomic.
 */
#include "ui/own_windows.h"

namespace {

HWND g_own[3];
bool g_menuOpen;

struct GameWindowCache {
    HWND window;
    uint32_t looks;        // since the last search
    uint32_t searches;
    bool ownChanged;       // one of our windows came or went
} g_cache;

struct GameWindowSearch {
    DWORD process;
    HWND best;
    long long bestArea;
};

BOOL CALLBACK FindGameWindowProc(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<GameWindowSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search.process || IsOwnWindow(window) || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    RECT r;
    if (!GetWindowRect(window, &r)) return TRUE;
    const long long area = static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    // The best area starts at -1, so even a window of no size can be chosen; on a tie the first
    // one enumerated stays.
    if (area > search.bestArea) search.bestArea = area, search.best = window;
    return TRUE;
}

}  // namespace

void SetOwnWindow(OwnWindow which, HWND window)
{
    g_own[static_cast<int>(which)] = window;
    g_cache.ownChanged = true;
}

HWND GetOwnWindow(OwnWindow which)
{
    return g_own[static_cast<int>(which)];
}

bool IsOwnWindow(HWND window)
{
    // Unused entries are null, so a null handle would otherwise match one of them.
    if (!window) return false;
    for (HWND own : g_own)
        if (own == window) return true;
    return false;
}

void SetMenuOpenFlag(bool open)
{
    // Relaxed order covers the flag alone; it does not publish other data to the reader.
    __atomic_store_n(&g_menuOpen, open, __ATOMIC_RELAXED);
}

bool IsMenuOpen()
{
    return __atomic_load_n(&g_menuOpen, __ATOMIC_RELAXED);
}

HWND FindGameWindow()
{
    GameWindowSearch search{GetCurrentProcessId(), nullptr, -1};
    EnumWindows(FindGameWindowProc, reinterpret_cast<LPARAM>(&search));
    return search.best;
}

HWND GameWindow(bool fresh)
{
    GameWindowCache& c = g_cache;
    // The tests stop at the first true one, so a look is counted only when the cached window has
    // passed those before it. While no window is found, every call searches again.
    const bool stale = fresh || c.ownChanged || !c.window || ++c.looks >= kGameWindowRecheckPasses ||
                       !IsWindow(c.window) || !IsWindowVisible(c.window);
    if (stale) {
        c.window = FindGameWindow();
        c.looks = 0;
        c.ownChanged = false;
        ++c.searches;
    }
    return c.window;
}

uint32_t GameWindowSearches()
{
    return g_cache.searches;
}

int GameWindowHeight(HWND game)
{
    RECT r;
    // Without a window or a readable rectangle the height counts as 1080, so callers do not get 0
    // for a missing window.
    return game && GetWindowRect(game, &r) ? r.bottom - r.top : 1080;
}
