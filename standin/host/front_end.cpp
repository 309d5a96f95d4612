// The host's window size and its front end, for the on-screen notices: they are placed and
// scaled by the game window, and the update notice waits for the host's main menu.
//   --window-size W,H   the game window's size (default 640,480)
//   --front-end-at N    the host's GameFlow object (behind 0x6C9014) exists from the start in
//                       state 1 and is in state 2, the front end, from frame N on (default 0:
//                       no GameFlow object)
// Record lines: "window_size w=.. h=.." with the window's rectangle as made, "gameflow
// frame=.. state=.. at=.." with the state as read through 0x6C9014 (the object's address).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host.h"

extern "C" uint32_t host_GameFlow;

namespace {

int g_width = 640, g_height = 480;
int g_frontEndAt;

struct GameFlow {
    uint32_t vtable;
    uint32_t unused;
    uint32_t state;  // +8
};
static_assert(offsetof(GameFlow, state) == 8);
GameFlow g_gameFlow;

void SetState(uint32_t state, int frame)
{
    g_gameFlow.state = state;
    // What a reader of the host's fixed address finds there.
    const uint32_t object = *reinterpret_cast<const volatile uint32_t*>(0x6C9014);
    Record("gameflow frame=%d state=%u at=%08X", frame, *reinterpret_cast<const uint32_t*>(object + 8), object);
}

}  // namespace

void FrontEndOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--window-size")) {
            char* end = nullptr;
            const long w = strtol(argv[i + 1], &end, 10);
            const long h = *end == ',' ? strtol(end + 1, nullptr, 10) : 0;
            if (w > 0 && h > 0) g_width = static_cast<int>(w), g_height = static_cast<int>(h);
        } else if (!strcmp(argv[i], "--front-end-at")) {
            g_frontEndAt = atoi(argv[i + 1]);
        }
    }
    if (g_frontEndAt > 0) host_GameFlow = reinterpret_cast<uint32_t>(&g_gameFlow);
}

void GameWindowSize(int* width, int* height)
{
    *width = g_width;
    *height = g_height;
}

void RecordWindowSize(HWND window)
{
    RECT r{};
    if (window && GetWindowRect(window, &r)) Record("window_size w=%ld h=%ld", r.right - r.left, r.bottom - r.top);
}

void FrontEndBeforeFrame(int frame)
{
    if (g_frontEndAt <= 0) return;
    if (frame == 1) SetState(1, frame);
    if (frame == g_frontEndAt) SetState(2, frame);
}
