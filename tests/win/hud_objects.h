#pragma once
// The host's HUD objects as a binary with the host's layout builds them for itself: its groups,
// each with a virtual-base table naming its Drawable, whose method tables stand in that image;
// and the game's window, whose client area the layout measures.
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" uint32_t host_vt_Drawable[], host_vt_DrawableThunked[], host_vt_GroupOther[], host_vt_EngineView[];

namespace hudobj {

struct alignas(4) Block {
    uint8_t b[0x400] = {};
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
    int32_t I(uint32_t at) const
    {
        int32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void SetF(uint32_t at, float v) { memcpy(b + at, &v, 4); }
    float F(uint32_t at) const
    {
        float v;
        memcpy(&v, b + at, 4);
        return v;
    }
};

// A group's virtual-base table: its Drawable at +0x18 (slot 1), slot 2 out of reach, another
// interface at +0x28 (slot 3). The direct Drawable keeps its x at +0x20; the thunked one's methods
// work on the group itself, x at +0x40.
inline const int32_t kBases[4] = {-4, 0x14, 0x300, 0x24};
inline uint32_t XAt(bool thunked)
{
    return thunked ? 0x40 : 0x20;
}

inline void MakeGroup(Block& g, bool thunked, int32_t x)
{
    g.Point(0, host_vt_GroupOther);
    g.Point(4, kBases);
    g.Point(0x18, thunked ? host_vt_DrawableThunked : host_vt_Drawable);
    g.Point(0x28, host_vt_GroupOther);
    g.Set(XAt(thunked), static_cast<uint32_t>(x));
}

// An engine view object as the host's viewport code takes it (ESI there): the view itself (what
// the CHudMap points at) kViewAt in, its engine sub-object 0x20 further through its virtual-base
// table, whose methods adjust by -0x40 to the object 300 past the first. The stand-in's set-up
// (image.S, 0x53D300) reads the view's left (+0x7C, a fraction of the screen's width), its
// translation (+0x13C, HUD units) and its size (+0x84, +0x88, HUD units), and keeps the viewport
// it used at +0x150 (left) and +0x154 (width), beside the vertical offset +0xC4.
constexpr uint32_t kViewAt = 0xCC;
inline const int32_t kViewBases[2] = {-4, 0x1C};

inline void MakeView(Block& v, int32_t left, int32_t width, int32_t height, float vertical)
{
    v.Point(kViewAt + 4, kViewBases);
    v.Set(kViewAt + 0x1C, static_cast<uint32_t>(-0x40));
    v.Point(kViewAt + 0x20, host_vt_EngineView);
    v.SetF(0x7C, static_cast<float>(left) / 640.0f);
    v.Set(0x84, static_cast<uint32_t>(width));
    v.Set(0x88, static_cast<uint32_t>(height));
    v.SetF(0xC4, vertical);
}

// A visible window of this process with a client area of w x h.
inline HWND GameWindow(int w, int h, const char* className)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    RECT r{0, 0, w, h};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowExA(0, wc.lpszClassName, "game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
}

}  // namespace hudobj
