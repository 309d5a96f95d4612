/*
 * Gives tests a live desktop to work against: game windows, a thread running the overlay pump,
 * captured pixels, system input, and files beside the binary. Each game window and the pump run on
 * a thread started in the constructor and joined in the destructor. Screen checks pass through
 * Grab, and Unlike reduces its pixels to the box that differs from the game colour. Painted and
 * GrabSettled repeat that under WaitFor until it holds or time runs out.
 */
#include "notice_bed.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/paths.h"
#include "core/settings.h"
#include "record.h"
#include "ui/notices.h"
#include "win_harness.h"

namespace bed {

namespace {

constexpr char kGameClass[] = "VeltraTestGame";

// Draws nothing itself: DefWindowProcA erases the window with the class brush, which is what gives
// it its one colour. The quit message posted on destruction ends the loop of the window's own
// thread.
LRESULT CALLBACK GameProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(w, m, wp, lp);
}

}  // namespace

GameWindow::GameWindow(int x, int y, int w, int h, bool visible)
{
    std::mutex m;
    std::condition_variable ready;
    bool made = false;
    thread_ = std::thread([&, x, y, w, h, visible] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = GameProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kGameClass;
        wc.hbrBackground = CreateSolidBrush(kGameColour);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // With a second GameWindow the class already exists and this call fails; the result is
        // ignored because the earlier registration serves.
        RegisterClassA(&wc);
        // Shown without activating it: Wine under a display without a window manager waits two
        // seconds for the manager on every hide of an activated window.
        HWND window = CreateWindowExA(0, kGameClass, "game", WS_POPUP, x, y, w, h, nullptr, nullptr, wc.hInstance, nullptr);
        if (window && visible) ShowWindow(window, SW_SHOWNOACTIVATE);
        {
            std::lock_guard<std::mutex> lock(m);
            window_ = window;
            // Set even when creation failed, so the constructor does not wait forever; Handle() is
            // then null.
            made = true;
        }
        ready.notify_one();
        MSG msg;
        // Messages reach only the thread that created the window, so the loop must run here.
        // Without a window it is skipped and the thread ends.
        while (window && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    });
    std::unique_lock<std::mutex> lock(m);
    ready.wait(lock, [&] { return made; });
}

GameWindow::~GameWindow()
{
    // DestroyWindow works only on the creating thread, so the close is posted: it leads to
    // WM_DESTROY, then the quit message, and the join can return.
    if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

RECT GameWindow::Rect() const
{
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
}

void GameWindow::Place(int x, int y, int w, int h)
{
    SetWindowPos(window_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void GameWindow::Show(bool visible)
{
    ShowWindow(window_, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

bool GameWindow::Painted(unsigned deadlineMs) const
{
    // Its left half: the notices stand to the right and in the middle.
    RECT r = Rect(), on{};
    // A window at x 10 and 320 wide spans 10 to 330, so the check stops at 170.
    r.right = (r.left + r.right) / 2;
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Pixels off the screen could never show the colour. A window wholly outside leaves an empty
    // rectangle, which counts as painted at once.
    IntersectRect(&on, &r, &screen);
    return WaitFor([&] { return Empty(Unlike(Grab(on))); }, deadlineMs, 10);
}

PumpThread::PumpThread(std::vector<void (*)()> polls) : polls_(std::move(polls))
{
    thread_ = std::thread([this] {
        while (!stop_) {
            for (auto poll : polls_) poll();
            PumpOverlay();
            // Counted after the polls and the overlay, so a counted pass has done its work.
            ++passes_;
            Sleep(30);
        }
    });
}

PumpThread::~PumpThread()
{
    // Read only between passes: the one under way finishes, its sleep included, before the join
    // returns.
    stop_ = true;
    thread_.join();
}

bool PumpThread::WaitPasses(long count, unsigned deadlineMs) const
{
    // A pass already running counts towards the total. Only a count of 2 or more assures one that
    // began after this call.
    const long until = passes_ + count;
    return WaitFor([&] { return passes_ >= until; }, deadlineMs);
}

bool WaitFor(const std::function<bool()>& done, unsigned deadlineMs, unsigned everyMs)
{
    const uint64_t end = Now() + deadlineMs;
    for (;;) {
        // Asked before the clock is read, so the condition is tried at least once, even with a
        // deadline of 0, and once more after the last sleep.
        if (done()) return true;
        if (Now() >= end) return false;
        Sleep(everyMs);
    }
}

uint64_t Now()
{
    return GetTickCount64();
}

Shot Grab(const RECT& rect)
{
    Shot shot;
    shot.rect = rect;
    const int w = shot.Width(), h = shot.Height();
    // An empty or inverted rectangle gives a shot without pixels, for which Unlike finds nothing.
    shot.px.assign(static_cast<size_t>(w > 0 && h > 0 ? w * h : 0), 0);
    if (shot.px.empty()) return shot;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height puts the top row first, the order in which Shot::At counts rows.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch its drawing; the copy must be finished before the bits are read directly.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    // The top byte carries no colour and is cleared, so that whole shots can be compared by value.
    for (size_t i = 0; i < shot.px.size(); ++i) shot.px[i] = p[i] & 0xFFFFFF;
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return shot;
}

bool GrabSettled(const RECT& rect, Shot* shot, unsigned deadlineMs)
{
    Shot last = Grab(rect);
    return WaitFor(
        [&] {
            Shot now = Grab(rect);
            const bool settled = now.px == last.px && !Empty(Unlike(now));
            last = std::move(now);
            // Written only on success; at the deadline the caller's shot is left as it was.
            if (settled) *shot = last;
            return settled;
        },
        deadlineMs, 10);
}

// The tolerance is inclusive and applies to each channel alone: with 40 and 2, 42 passes and 43
// does not.
bool Near(uint32_t p, int r, int g, int b, int tolerance)
{
    return abs(Red(p) - r) <= tolerance && abs(Green(p) - g) <= tolerance && abs(Blue(p) - b) <= tolerance;
}

bool IsGame(uint32_t p)
{
    return Near(p, GetRValue(kGameColour), GetGValue(kGameColour), GetBValue(kGameColour), 2);
}

RECT Unlike(const Shot& shot, COLORREF colour)
{
    // Starts inside out, so the first differing pixel sets all four sides. A lone one at (30,20)
    // gives 30,20 to 31,21, right and bottom being exclusive.
    RECT box{shot.rect.right, shot.rect.bottom, shot.rect.left, shot.rect.top};
    for (int y = shot.rect.top; y < shot.rect.bottom; ++y)
        for (int x = shot.rect.left; x < shot.rect.right; ++x) {
            if (Near(shot.At(x, y), GetRValue(colour), GetGValue(colour), GetBValue(colour), 2)) continue;
            if (x < box.left) box.left = x;
            if (y < box.top) box.top = y;
            if (x + 1 > box.right) box.right = x + 1;
            if (y + 1 > box.bottom) box.bottom = y + 1;
        }
    if (Empty(box)) return RECT{};
    return box;
}

std::string Describe(const RECT& r)
{
    char text[96];
    snprintf(text, sizeof text, "[%ld,%ld - %ld,%ld] (%ldx%ld)", r.left, r.top, r.right, r.bottom, r.right - r.left,
             r.bottom - r.top);
    return text;
}

void ParkPointer()
{
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

bool KeyHeld(int vk)
{
    // The high bit is the present state; the low bit, about earlier presses, is masked off.
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

void UseStandinPad()
{
    PadHolds("");
    CopyFileA((harness::BinDir() + "xinput1_4.dll").c_str(), Beside("xinput1_4.dll").c_str(), FALSE);
}

void PadHolds(const char* buttons)
{
    // The stand-in reads the file at every poll: a write that meets a read is refused, and
    // made again.
    const std::string path = Beside("xinput_pad.txt");
    WaitFor([&] { return harness::WriteFile(path, buttons); }, 5000, 1);
}

// `inner` must lie within the shot, since At does not check its coordinates.
Rows RowsOf(const Shot& shot, const RECT& inner, int r, int g, int b, int tolerance)
{
    Rows rows;
    for (int y = inner.top; y < inner.bottom; ++y)
        for (int x = inner.left; x < inner.right; ++x)
            if (Near(shot.At(x, y), r, g, b, tolerance)) {
                if (rows.first < 0) rows.first = y;
                rows.last = y;
                break;
            }
    return rows;
}

void* SwapSlot(void** table, int slot, void* value)
{
    DWORD old;
    VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &old);
    void* was = table[slot];
    table[slot] = value;
    // The call fails without a place for the previous protection, so `old` is reused for it.
    VirtualProtect(&table[slot], sizeof(void*), old, &old);
    return was;
}

void Key(int vk, bool down)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof in);
}

void ClickAt(int x, int y)
{
    SetCursorPos(x, y);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // Both events go in one call, so no other input can come between press and release.
    SendInput(2, in, sizeof in[0]);
}

namespace {
struct ClassSearch {
    const char* name;
    HWND found;
};
BOOL CALLBACK FindOwn(HWND w, LPARAM p)
{
    auto& s = *reinterpret_cast<ClassSearch*>(p);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    char name[64];
    if (process != GetCurrentProcessId() || !GetClassNameA(w, name, sizeof name) || strcmp(name, s.name)) return TRUE;
    s.found = w;
    // Stops at the first match; TRUE above goes on to the next window.
    return FALSE;
}
}  // namespace

HWND OwnWindow(const char* className)
{
    ClassSearch s{className, nullptr};
    EnumWindows(FindOwn, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool Shown(const char* className)
{
    HWND w = OwnWindow(className);
    return w && IsWindowVisible(w);
}

RECT WindowRectOf(const char* className)
{
    RECT r{};
    if (HWND w = OwnWindow(className)) GetWindowRect(w, &r);
    return r;
}

std::string Beside(const std::string& name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name.c_str());
    return path;
}

void UseIni(const std::string& text)
{
    const std::string path = Beside("veltra.ini");
    harness::WriteFile(path, text);
    // All nulls make Windows drop its cached copy of the file, so this belongs between the write
    // and the load.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    LoadSettings();
}

std::vector<std::string> LogLines()
{
    char path[MAX_PATH];
    BuildDataPath(path, sizeof path, "veltra.log");
    return rec::LogTexts(harness::ReadFile(path));
}

int LogCount(const std::string& text)
{
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const auto& l : LogLines()) n += l.find(text) != std::string::npos;
    return n;
}

bool LogHas(const std::string& text)
{
    return LogCount(text) > 0;
}

}  // namespace bed
