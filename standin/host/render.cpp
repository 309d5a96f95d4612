// Which device the stand-in draws with, from its command line. The two versions' SDK headers
// cannot share a translation unit (their types collide), so each version's device lives in its
// own file over the frame written once in render_device.h.
#include "render.h"

#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {
RenderSettings g_settings;
const char* g_unknownApi;  // the options are read before the record opens
HWND g_window;

void OpenDevice()
{
    if (g_settings.api == 8) OpenD3d8(g_window, g_settings);
    if (g_settings.api == 9) OpenD3d9(g_window, g_settings);
}
}  // namespace

int RenderParseOption(const char* arg, const char* next)
{
    if (!strcmp(arg, "--render") && next) {
        g_settings.api = !strcmp(next, "d3d8") ? 8 : !strcmp(next, "d3d9") ? 9 : 0;
        if (!g_settings.api) g_unknownApi = next;
        return 2;
    }
    struct IntOption {
        const char* name;
        int* value;
    } options[] = {
        {"--texture-every", &g_settings.textureEvery},
        {"--device-at", &g_settings.deviceAt},
        {"--reset-at", &g_settings.resetAt},
        {"--states-from", &g_settings.statesFrom},
    };
    for (const auto& o : options) {
        if (!strcmp(arg, o.name) && next) {
            *o.value = atoi(next);
            return 2;
        }
    }
    if (!strcmp(arg, "--ex")) {
        g_settings.ex = true;
        return 1;
    }
    return 0;
}

void RenderOpen(HWND window)
{
    if (g_unknownApi) Record("render unknown=%s", g_unknownApi);
    if (!g_settings.api) return;
    if (!window) {
        // A device needs a window to present into; the record says why nothing was drawn.
        Record("render api=%d window=0", g_settings.api);
        g_settings.api = 0;
        return;
    }
    g_window = window;
    if (g_settings.deviceAt <= 0) OpenDevice();
}

void RenderFrame(int n)
{
    if (g_settings.api && n == g_settings.deviceAt) OpenDevice();
    if (g_settings.api == 8) FrameD3d8(n);
    if (g_settings.api == 9) FrameD3d9(n);
}

void RenderClose()
{
    if (g_settings.api == 8) CloseD3d8();
    if (g_settings.api == 9) CloseD3d9();
}
