// What the in-game menu costs, each as a ratio against a baseline from the same run (needs a
// display: Xvfb under Wine):
//  - a pump pass with the menu open and nothing changed (the redraw hash formats the page's
//    texts from the menu's snapshot; the game window is the cache's; once in kMenuSnapshotPasses
//    passes the rows are read again and the window searched for), and beside it what such a
//    pass did every time before (six searches for the game window, two
//    readings of every row's getter, the panel placed again); a repaint (the view built, the
//    panel drawn with GDI, the per-pixel pass and the push to the layered window); a pass with
//    the menu closed;
//  - WriteSetting on the shipped veltra.ini (the whole file read, one line changed, the new file
//    moved over the old) against the profile functions' own WritePrivateProfileStringA.
// Run on demand; it fails nothing. The argument is the shipped veltra.ini (dist/veltra.ini).
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "ui/menu.h"
#include "ui/notices.h"
#include "ui/own_windows.h"

namespace {

HWND MakeGameWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "bench_game";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "bench_game", "game", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 960, nullptr, nullptr,
                             wc.hInstance, nullptr);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return w;
}

template <class Fn>
double MicrosPerCall(Fn fn, int calls)
{
    Runs runs;
    for (int r = 0; r < 5; ++r) {
        const double start = Now();
        for (int i = 0; i < calls; ++i) fn(i);
        runs.Add((Now() - start) * 1e6 / calls);
    }
    return runs.least;
}

void Pump()
{
    if (!MakeGameWindow()) {
        printf("no game window: no display?\n");
        return;
    }
    const double closed = MicrosPerCall([](int) { MenuPump(); }, 2000);
    ToggleMenu();
    MenuPump();  // the window made and the first paint
    // Whole rounds of kMenuSnapshotPasses passes, so that the snapshot and the game window's
    // search that one pass in each round makes are in the average.
    const int passes = 16 * static_cast<int>(kMenuSnapshotPasses);
    const double unchanged = MicrosPerCall([](int) { MenuPump(); }, passes);
    // What an unchanged pass did every time before the snapshot and the cache: six searches for
    // the game window, two readings of every row's getters, the panel placed again.
    const double search = MicrosPerCall([](int) { FindGameWindow(); }, 200);
    const double snapshot = MicrosPerCall([](int) { TakeMenuSnapshot(); }, 200);
    RECT r;
    GetWindowRect(GetMenuWindow(), &r);
    const double place = MicrosPerCall(
        [&](int) {
            SetWindowPos(GetMenuWindow(), HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOACTIVATE | SWP_SHOWWINDOW);
        },
        200);
    DibSurface surface{};
    const double repaint = MicrosPerCall(
        [&](int) {
            MenuView view;
            BuildMenuView(view);
            RenderMenuPanel(view, 960.0f / 1080.0f, surface);
            PushLayeredBitmap(GetMenuWindow(), surface, 255);
        },
        50);
    FreeDibSurface(surface);
    ToggleMenu();
    const double before = 6 * search + 2 * snapshot + place;
    printf("menu pump, open and unchanged:  %8.1f us a pass (baseline; the target is 100 us: %s)\n", unchanged,
           unchanged <= 100 ? "met" : "MISSED");
    printf("  one game-window search:       %8.1f us        (%.1fx)\n", search, search / unchanged);
    printf("  one snapshot of the rows:     %8.1f us        (%.1fx)\n", snapshot, snapshot / unchanged);
    printf("  placing the panel:            %8.1f us        (%.1fx)\n", place, place / unchanged);
    printf("  what a pass did before, six searches, two snapshots and a placing:\n"
           "                                %8.1f us        (%.1fx)\n",
           before, before / unchanged);
    printf("menu repaint (main page):       %8.1f us        (%.1fx)\n", repaint, repaint / unchanged);
    printf("menu pump, closed:              %8.2f us a pass (%.4fx)\n", closed, closed / unchanged);
}

void Write(const char* shipped)
{
    std::string text;
    if (FILE* f = fopen(shipped, "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        fclose(f);
    }
    if (text.empty()) {
        printf("the shipped veltra.ini was not found at %s\n", shipped);
        return;
    }
    char path[MAX_PATH];
    GetIniPath(path, sizeof path);
    auto put = [&] {
        if (FILE* f = fopen(path, "wb")) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    };
    static const char* const kValues[] = {"1.00", "2.00"};
    put();
    const double profile = MicrosPerCall(
        [&](int i) {
            WritePrivateProfileStringA("gfx", "lod_bias", kValues[i & 1], path);
            WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);  // to the disk, as each of ours goes
        },
        200);
    put();
    const double ours = MicrosPerCall([&](int i) { WriteSetting("gfx", "lod_bias", kValues[i & 1]); }, 200);
    DeleteFileA(path);
    printf("WritePrivateProfileStringA on the shipped file (%u bytes): %8.1f us a key (baseline)\n",
           static_cast<unsigned>(text.size()), profile);
    printf("WriteSetting, the same key:                               %8.1f us a key (%.2fx)\n", ours, ours / profile);
}

}  // namespace

int main(int argc, char** argv)
{
    Pump();
    Write(argc > 1 ? argv[1] : "dist/veltra.ini");
    return 0;
}
