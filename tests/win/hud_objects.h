#pragma once
// The host's HUD objects as a binary with the host's layout builds them for itself: its groups,
// each with a virtual-base table naming its Drawable, whose method tables stand in that image;
// and the game's window, whose client area the layout measures.
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" uint32_t host_vt_Drawable[], host_vt_DrawableThunked[], host_vt_GroupOther[];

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
