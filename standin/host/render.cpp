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
}  // namespace

int RenderParseOption(const char* arg, const char* next)
{
    if (!strcmp(arg, "--render") && next) {
        g_settings.api = !strcmp(next, "d3d8") ? 8 : !strcmp(next, "d3d9") ? 9 : 0;
        if (!g_settings.api) g_unknownApi = next;
        return 2;
    }
    if (!strcmp(arg, "--texture-every") && next) {
        g_settings.textureEvery = atoi(next);
        return 2;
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
    if (g_settings.api == 8) OpenD3d8(window, g_settings);
    if (g_settings.api == 9) OpenD3d9(window, g_settings);
}

void RenderFrame(int n)
{
    if (g_settings.api == 8) FrameD3d8(n);
    if (g_settings.api == 9) FrameD3d9(n);
}

void RenderClose()
{
    if (g_settings.api == 8) CloseD3d8();
    if (g_settings.api == 9) CloseD3d9();
}
