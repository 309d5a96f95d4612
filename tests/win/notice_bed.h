#pragma once
// What the notice and update tests share: a game window of the test's own (on a thread of its
// own, painted one colour), a pump thread like the service thread's, captures of the screen,
// real key and mouse input, the notices' windows of this process, and waiting for a condition
// with a deadline.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bed {

// The game window's colour: none of the panels' colours.
constexpr COLORREF kGameColour = RGB(40, 160, 90);

class GameWindow {
public:
    GameWindow(int x, int y, int w, int h, bool visible = true);
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;
    HWND Handle() const { return window_; }
    RECT Rect() const;
    void Place(int x, int y, int w, int h);
    void Show(bool visible);
    // Until the screen shows the window's colour all over the left half of its part of the
    // screen (a window is drawn a little after it is made or moved); false at the deadline.
    bool Painted(unsigned deadlineMs = 5000) const;

private:
    std::thread thread_;
    HWND window_ = nullptr;
};

// Every 30 ms: the polls given, then PumpOverlay, as the service thread runs them.
class PumpThread {
public:
    explicit PumpThread(std::vector<void (*)()> polls = {});
    ~PumpThread();
    PumpThread(const PumpThread&) = delete;
    PumpThread& operator=(const PumpThread&) = delete;
    long Passes() const { return passes_.load(); }
    // Until `count` more passes have run (false at the deadline).
    bool WaitPasses(long count, unsigned deadlineMs = 15000) const;

private:
    std::vector<void (*)()> polls_;
    std::atomic<bool> stop_{false};
    std::atomic<long> passes_{0};
    std::thread thread_;
};

// Whether `done` came true before the deadline; asks every `everyMs`.
bool WaitFor(const std::function<bool()>& done, unsigned deadlineMs, unsigned everyMs = 2);
uint64_t Now();

// ---- the screen
struct Shot {
    RECT rect{};  // screen coordinates
    std::vector<uint32_t> px;  // 0x00RRGGBB
    int Width() const { return rect.right - rect.left; }
    int Height() const { return rect.bottom - rect.top; }
    bool Inside(int x, int y) const { return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom; }
    uint32_t At(int x, int y) const { return px[static_cast<size_t>((y - rect.top) * Width() + (x - rect.left))]; }
};
Shot Grab(const RECT& rect);
// A shot once the screen has settled: two grabs in a row the same, and something other than
// the game window's colour in them. False at the deadline.
bool GrabSettled(const RECT& rect, Shot* shot, unsigned deadlineMs = 2000);

inline int Red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int Green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int Blue(uint32_t p) { return static_cast<int>(p & 0xFF); }
bool Near(uint32_t p, int r, int g, int b, int tolerance);
bool IsGame(uint32_t p);
// The box around every pixel of the shot that is not the game window's colour; empty (all
// zero) when there is none.
RECT Unlike(const Shot& shot, COLORREF colour = kGameColour);
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
std::string Describe(const RECT& r);
// The first and last rows of `inner` holding a pixel near a colour (a text drawn in it at full
// coverage); -1 when none.
struct Rows {
    int first = -1, last = -1;
};
Rows RowsOf(const Shot& shot, const RECT& inner, int r, int g, int b, int tolerance);

// ---- input through the system's queue
// Under Wine, a window mapped under the pointer takes the X focus, and Wine then takes the keys
// X reports as up for up: keys pressed through SendInput (which X never saw) let go. Tests that
// hold keys park the pointer where no window comes first.
void ParkPointer();
// Whether the key is down for the whole desktop, as GetAsyncKeyState sees it.
bool KeyHeld(int vk);
void Key(int vk, bool down);
void ClickAt(int x, int y);
// The stand-in pad (xinput1_4.dll copied beside the binary, loaded in place of Wine's own):
// the buttons it holds, any of "A", "B", "Start".
void UseStandinPad();
void PadHolds(const char* buttons);

// ---- this process's own windows
// The top-level window of this process with that class, or null.
HWND OwnWindow(const char* className);
bool Shown(const char* className);
RECT WindowRectOf(const char* className);

// ---- Direct3D
// Puts `value` into slot `slot` of a method table whatever its protection; answers what was
// there.
void* SwapSlot(void** table, int slot, void* value);

// ---- files beside the test binary (its private copy's folder)
std::string Beside(const std::string& name);
// Writes veltra.ini beside the binary and reads it into the settings record.
void UseIni(const std::string& text);
// The log's lines so far, without their stamps.
std::vector<std::string> LogLines();
bool LogHas(const std::string& text);
int LogCount(const std::string& text);

}  // namespace bed
