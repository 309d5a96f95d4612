// What the Direct3D 9 frame offers effects that rework the whole picture at the end of the
// scene: the host's RenderManager with its shock strength scripted by frame, pictures of known
// content on a back buffer of known alpha, and the resolved frame read back after EndScene.
//   --shock F-G:A           frames F to G carry shock strength A (f32 at +0x6C of the
//                           RenderManager behind 0x6C87B4; repeatable, the last range that holds
//                           a frame wins; A may be nan, inf, -inf; other frames carry 0)
//   --no-render-manager     the RenderManager pointer stays null
//   --free-render-manager N before frame N the manager's memory is freed, its pointer kept
//   --picture bands|solid   bands: four rows (grey, red, green, blue) of 16 levels from 0 to 255
//                           (post_picture.h); solid: one colour for the whole frame, another
//                           each frame (PostSolidColour); both at alpha 0x5A
//   --bar-at N              with solid: frame N also draws a white bar (PostBar) over it
//   --alpha-back-buffer     the back buffer is A8R8G8B8 (the desktop's format otherwise)
//   --post-pixels X:Y,...   pixels read back after each frame's EndScene (at most 96)
//   --post-rows Y,...       rows read back whole after each frame's EndScene (at most 8;
//                           those past the frame's height are left out)
//   --reset-size W,H        the scripted Reset (--reset-at) asks for this back buffer size
// Record lines, after each frame's EndScene while a picture is drawn:
//   post n=.. begin_us=.. end_us=.. w=.. h=.. hr=.. px=AARRGGBB,...  (the performance counter
//                           when EndScene was called and when it returned)
//   post_row n=.. y=.. x=.. px=AARRGGBB... (96 of the row's pixels from x, no separator)
#include <d3d9.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "post_picture.h"
#include "readback9.h"
#include "render.h"

extern "C" uint32_t host_RenderManager;

namespace {

unsigned long Hr(HRESULT hr)
{
    return static_cast<unsigned long>(hr);
}

struct ShockRange {
    int from, to;
    float strength;
};

struct Point {
    unsigned x, y;
};

struct PostSettings {
    std::vector<ShockRange> shocks;
    bool noManager = false;
    int freeManagerAt = 0;
    int picture = 0;  // 0 none, 1 bands, 2 solid
    int barAt = 0;
    bool alphaBackBuffer = false;
    std::vector<Point> pixels;
    std::vector<unsigned> rows;
    unsigned resetWidth = 0, resetHeight = 0;
};
PostSettings g_post;

// The host's RenderManager as far as the shock goes: the strength at +0x6C.
constexpr uintptr_t kShockStrength = 0x6C;
constexpr size_t kManagerSize = 0x200;
uint8_t* g_manager;

float StrengthAt(int n)
{
    float a = 0.0f;
    for (const ShockRange& s : g_post.shocks)
        if (n >= s.from && n <= s.to) a = s.strength;
    return a;
}

unsigned ParseUnsigned(const char*& p)
{
    char* end = nullptr;
    const unsigned long v = strtoul(p, &end, 10);
    p = end;
    return static_cast<unsigned>(v);
}

IDirect3DDevice9* Device(void* device)
{
    return static_cast<IDirect3DDevice9*>(device);
}

HRESULT Fill(IDirect3DDevice9* d, LONG x0, LONG y0, LONG x1, LONG y1, D3DCOLOR colour)
{
    const D3DRECT r{x0, y0, x1, y1};
    return d->Clear(1, &r, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

}  // namespace

int PostParseOption(const char* arg, const char* next)
{
    if (!strcmp(arg, "--shock") && next) {
        // F-G:A
        const char* p = next;
        ShockRange s{};
        s.from = static_cast<int>(ParseUnsigned(p));
        s.to = *p == '-' ? static_cast<int>(ParseUnsigned(++p)) : s.from;
        if (*p == ':') s.strength = strtof(p + 1, nullptr);
        g_post.shocks.push_back(s);
        return 2;
    }
    if (!strcmp(arg, "--no-render-manager")) {
        g_post.noManager = true;
        return 1;
    }
    if (!strcmp(arg, "--free-render-manager") && next) {
        g_post.freeManagerAt = atoi(next);
        return 2;
    }
    if (!strcmp(arg, "--picture") && next) {
        g_post.picture = !strcmp(next, "bands") ? 1 : !strcmp(next, "solid") ? 2 : 0;
        return 2;
    }
    if (!strcmp(arg, "--bar-at") && next) {
        g_post.barAt = atoi(next);
        return 2;
    }
    if (!strcmp(arg, "--alpha-back-buffer")) {
        g_post.alphaBackBuffer = true;
        return 1;
    }
    if (!strcmp(arg, "--post-pixels") && next) {
        for (const char* p = next; *p && g_post.pixels.size() < 96;) {
            Point pt{};
            pt.x = ParseUnsigned(p);
            if (*p == ':') pt.y = ParseUnsigned(++p);
            g_post.pixels.push_back(pt);
            if (*p == ',') ++p;
            else break;
        }
        return 2;
    }
    if (!strcmp(arg, "--post-rows") && next) {
        for (const char* p = next; *p && g_post.rows.size() < 8;) {
            g_post.rows.push_back(ParseUnsigned(p));
            if (*p == ',') ++p;
            else break;
        }
        return 2;
    }
    if (!strcmp(arg, "--reset-size") && next) {
        const char* p = next;
        g_post.resetWidth = ParseUnsigned(p);
        if (*p == ',') g_post.resetHeight = ParseUnsigned(++p);
        return 2;
    }
    return 0;
}

bool PostDrawsPicture()
{
    return g_post.picture != 0;
}

bool PostAlphaBackBuffer()
{
    return g_post.alphaBackBuffer;
}

bool PostResetSize(unsigned* width, unsigned* height)
{
    if (!g_post.resetWidth || !g_post.resetHeight) return false;
    *width = g_post.resetWidth;
    *height = g_post.resetHeight;
    return true;
}

void PostBeforeFrame9(int n)
{
    if (g_post.shocks.empty() || g_post.noManager) return;
    if (!g_manager) {
        g_manager = static_cast<uint8_t*>(VirtualAlloc(nullptr, kManagerSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!g_manager) return;
        if (!host_RenderManager) host_RenderManager = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_manager));
        Record("post_manager at=%08X", host_RenderManager);
    }
    if (g_post.freeManagerAt && n >= g_post.freeManagerAt) {
        if (n == g_post.freeManagerAt && host_RenderManager == reinterpret_cast<uintptr_t>(g_manager)) {
            VirtualFree(g_manager, 0, MEM_RELEASE);
            Record("post_manager_freed n=%d at=%08X", n, host_RenderManager);
        }
        return;
    }
    const float a = StrengthAt(n);
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(host_RenderManager) + kShockStrength), &a, sizeof a);
}

HRESULT PostDrawPicture9(void* device, int n, unsigned width, unsigned height)
{
    IDirect3DDevice9* d = Device(device);
    HRESULT hr = S_OK;
    const auto keep = [&hr](HRESULT h) {
        if (SUCCEEDED(hr)) hr = h;
    };
    if (g_post.picture == 1) {
        for (int row = 0; row < 4; ++row)
            for (int i = 0; i < kPostLevelCount; ++i) {
                const PostRect r = PostBand(width, height, row, i);
                keep(Fill(d, static_cast<LONG>(r.x0), static_cast<LONG>(r.y0), static_cast<LONG>(r.x1),
                          static_cast<LONG>(r.y1), PostBandColour(row, i)));
            }
    } else {
        keep(Fill(d, 0, 0, static_cast<LONG>(width), static_cast<LONG>(height), PostSolidColour(n)));
        if (n == g_post.barAt) {
            const PostRect r = PostBar(width, height);
            keep(Fill(d, static_cast<LONG>(r.x0), static_cast<LONG>(r.y0), static_cast<LONG>(r.x1),
                      static_cast<LONG>(r.y1), kPostBarColour));
        }
    }
    return hr;
}

void PostAfterEndScene9(void* device, int n, long long calledMicroseconds, long long returnedMicroseconds)
{
    std::vector<uint32_t> pixels;
    D3DSURFACE_DESC desc{};
    const HRESULT hr = ReadResolvedBackBuffer9(Device(device), pixels, desc);
    const unsigned width = desc.Width, height = desc.Height;
    std::string px;
    char one[16];
    for (const Point& p : g_post.pixels) {
        const uint32_t v = p.x < width && p.y < height && !pixels.empty() ? pixels[p.y * width + p.x] : 0;
        snprintf(one, sizeof one, "%s%08X", px.empty() ? "" : ",", v);
        px += one;
    }
    Record("post n=%d begin_us=%lld end_us=%lld w=%u h=%u hr=%08lX px=%s", n, calledMicroseconds, returnedMicroseconds,
           width, height, Hr(hr),
           px.empty() ? "-" : px.c_str());
    for (unsigned y : g_post.rows) {
        if (y >= height || pixels.empty()) continue;
        for (unsigned from = 0; from < width; from += 96) {
            std::string row;
            for (unsigned x = from; x < width && x < from + 96; ++x) {
                snprintf(one, sizeof one, "%08X", pixels[y * width + x]);
                row += one;
            }
            Record("post_row n=%d y=%u x=%u px=%s", n, y, from, row.c_str());
        }
    }
}
