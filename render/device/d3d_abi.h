/*
 * Lets code call and replace Direct3D methods without either SDK header, through untyped object
 * pointers, slot numbers and matching function types. A caller picks a slot constant and its
 * function type, and Slot reads the entry from the object's method table and casts it. Nothing
 * checks that object, slot and type belong together, so each constant must be used on the
 * interface and version it was numbered for. The structures repeat the SDK's memory layout because
 * the runtime reads and writes them directly.
 */
#pragma once
// The parts of the Direct3D 8 and 9 interfaces that device capture and the filters touch,
// declared by method-table slot (the SDK's order) so that one source file can serve both
// versions: the two SDK headers give the same names to different types and cannot share one.
// Every method is __stdcall with the object first.
#include <windows.h>

#include <cstdint>

namespace d3d {

using Object = void;
// A COM object starts with the pointer to its method table, so one dereference gives the table.
// Objects of one class normally share it, so an entry swapped here changes the method for them
// all.
inline void** VtableOf(Object* object)
{
    return *static_cast<void***>(object);
}
// Slots count from zero, with the three IUnknown methods first: kRelease = 2 picks the third
// entry. The object must not be null.
template <class Fn>
Fn Slot(Object* object, int slot)
{
    return reinterpret_cast<Fn>(VtableOf(object)[slot]);
}

constexpr UINT kSdkVersion9 = 32;
constexpr UINT kSdkVersion8 = 220;

// IUnknown
constexpr int kRelease = 2;
using ReleaseFn = ULONG(__stdcall*)(Object*);
// Returns the reference count left; at zero the object is gone and the pointer must not be used
// again.
inline ULONG Release(Object* object)
{
    return Slot<ReleaseFn>(object, kRelease)(object);
}

// IDirect3D9 / IDirect3D8
constexpr int kCheckDeviceFormat = 10;
constexpr int kCreateDevice9 = 16;
// One lower than in Direct3D 9, whose interface has CheckDeviceFormatConversion ahead of
// CreateDevice.
constexpr int kCreateDevice8 = 15;
// Valid only on an interface from Direct3DCreate9Ex: the plain Direct3D 9 table ends at slot 16.
constexpr int kCreateDeviceEx = 20;  // IDirect3D9Ex
using CheckDeviceFormatFn = HRESULT(__stdcall*)(Object*, UINT adapter, UINT deviceType, UINT adapterFormat,
                                                DWORD usage, UINT resourceType, UINT checkFormat);
using CreateDeviceFn = HRESULT(__stdcall*)(Object*, UINT adapter, UINT deviceType, HWND focus, DWORD behaviour,
                                           void* presentParameters, Object** device);
using CreateDeviceExFn = HRESULT(__stdcall*)(Object*, UINT adapter, UINT deviceType, HWND focus, DWORD behaviour,
                                             void* presentParameters, void* fullscreenMode, Object** device);
using Create9Fn = Object*(WINAPI*)(UINT sdk);
using Create9ExFn = HRESULT(WINAPI*)(UINT sdk, Object** out);
using Create8Fn = Object*(WINAPI*)(UINT sdk);

constexpr UINT kAdapterDefault = 0;
constexpr UINT kDevTypeHal = 1;
// As a windowed back buffer format in Direct3D 9 this means the current display format; the
// Direct3D 8 dummy devices name a real format instead.
constexpr UINT kFormatUnknown = 0;
constexpr UINT kFormatA8R8G8B8 = 21;
constexpr UINT kFormatX8R8G8B8 = 22;
constexpr UINT kResourceTexture = 3;
constexpr DWORD kUsageAutoGenMipMap = 0x400;
// The sign bit is clear, so SUCCEEDED accepts this code; a caller must compare with it to learn
// that mipmaps won't be generated.
constexpr HRESULT kNoAutoGen = 0x0876086F;  // D3DOK_NOAUTOGEN
constexpr UINT kSwapEffectDiscard = 1;

// D3DPRESENT_PARAMETERS of Direct3D 9.
struct PresentParameters9 {
    UINT BackBufferWidth, BackBufferHeight, BackBufferFormat, BackBufferCount;
    UINT MultiSampleType;
    DWORD MultiSampleQuality;
    UINT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed, EnableAutoDepthStencil;
    UINT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz, PresentationInterval;
};
// Fourteen fields of 4 bytes make 56, which holds only while HWND is 4 bytes, so a 64-bit build
// stops here.
static_assert(sizeof(PresentParameters9) == 56, "the SDK layout");
// D3DPRESENT_PARAMETERS of Direct3D 8: no multisample quality, and the interval is the
// full-screen one.
struct PresentParameters8 {
    UINT BackBufferWidth, BackBufferHeight, BackBufferFormat, BackBufferCount;
    UINT MultiSampleType;
    UINT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed, EnableAutoDepthStencil;
    UINT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz, FullScreen_PresentationInterval;
};
// Thirteen fields make 52. Without the quality field, Windowed sits at offset 28 instead of 32 and
// the interval at 48 instead of 52, so parameters must be cast by API version.
static_assert(sizeof(PresentParameters8) == 52, "the SDK layout");

// IDirect3DDevice9 / IDirect3DDevice8
constexpr int kReset9 = 16;
constexpr int kPresent9 = 17, kPresent8 = 15;
constexpr int kCreateTexture9 = 23;
constexpr int kBeginScene9 = 41, kBeginScene8 = 34;
constexpr int kEndScene9 = 42, kEndScene8 = 35;
constexpr int kSetSamplerState9 = 69;
// Direct3D 8 has no sampler states: filtering is set among the texture stage states. Both methods
// take three DWORDs, so SetStateFn fits either slot.
constexpr int kSetTextureStageState8 = 63;
using SetStateFn = HRESULT(__stdcall*)(Object*, DWORD stageOrSampler, DWORD state, DWORD value);
using SceneFn = HRESULT(__stdcall*)(Object*);
using PresentFn = HRESULT(__stdcall*)(Object*, const RECT* source, const RECT* dest, HWND window,
                                      const RGNDATA* dirty);
using ResetFn = HRESULT(__stdcall*)(Object*, void* presentParameters);
using CreateTexture9Fn = HRESULT(__stdcall*)(Object*, UINT width, UINT height, UINT levels, DWORD usage,
                                             UINT format, UINT pool, Object** texture, HANDLE* shared);

constexpr int kGetCreationParameters9 = 9;
// The same slot as kSetSamplerState9; the two must stay equal.
constexpr int kSetSamplerStateSlot9 = 69;
// Combined with the behaviour a game asks for: 0x42 becomes 0x46.
constexpr DWORD kCreateMultithreaded = 0x4;  // D3DCREATE_MULTITHREADED
// D3DDEVICE_CREATION_PARAMETERS
struct CreationParameters9 {
    UINT AdapterOrdinal;
    UINT DeviceType;
    HWND hFocusWindow;
    DWORD BehaviorFlags;
};
using GetCreationParametersFn = HRESULT(__stdcall*)(Object*, CreationParameters9*);

// IDirect3DDevice9: what the draw-time checks of the texture features call and replace.
constexpr int kGetRenderState9 = 58;
// GetTexture adds a reference to the texture it returns, so the caller must release it; an empty
// stage gives null.
constexpr int kGetTexture9 = 64;
constexpr int kSetTexture9 = 65;
constexpr int kDrawPrimitive9 = 81;
constexpr int kDrawIndexedPrimitive9 = 82;
constexpr DWORD kRsAlphaTestEnable = 15;
using GetRenderStateFn = HRESULT(__stdcall*)(Object*, DWORD state, DWORD* value);
using GetTextureFn = HRESULT(__stdcall*)(Object*, DWORD stage, Object** texture);
using SetTextureFn = HRESULT(__stdcall*)(Object*, DWORD stage, Object* texture);
using DrawPrimitiveFn = HRESULT(__stdcall*)(Object*, UINT type, UINT startVertex, UINT primitiveCount);
using DrawIndexedPrimitiveFn = HRESULT(__stdcall*)(Object*, UINT type, INT baseVertex, UINT minIndex, UINT vertices,
                                                   UINT startIndex, UINT primitiveCount);

// IUnknown
constexpr int kAddRef = 1;
using AddRefFn = ULONG(__stdcall*)(Object*);

// IDirect3DBaseTexture9 / IDirect3DTexture9
constexpr int kGetLevelCount9 = 13;
// Slots 17 to 20 belong to IDirect3DTexture9, not to the base texture: a cube or volume texture
// has methods with other parameters there.
constexpr int kGetLevelDesc9 = 17;
constexpr int kLockRect9 = 19;
constexpr int kUnlockRect9 = 20;
using GetLevelCountFn = DWORD(__stdcall*)(Object*);
// D3DSURFACE_DESC of Direct3D 9.
struct SurfaceDesc9 {
    UINT Format, Type;
    DWORD Usage;
    UINT Pool, MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width, Height;
};
static_assert(sizeof(SurfaceDesc9) == 32, "the SDK layout");
// D3DLOCKED_RECT
struct LockedRect {
    // Bytes from one row to the next, which can exceed the width times the pixel size; for
    // block-compressed formats a row is a row of blocks.
    INT Pitch;
    void* pBits;
};
// Promises that the locked memory won't be written to. The pointer in LockedRect is valid only
// until UnlockRect on the same level.
constexpr DWORD kLockReadOnly = 0x10;
using GetLevelDescFn = HRESULT(__stdcall*)(Object*, UINT level, SurfaceDesc9* desc);
using LockRectFn = HRESULT(__stdcall*)(Object*, UINT level, LockedRect* locked, const RECT* rect, DWORD flags);
using UnlockRectFn = HRESULT(__stdcall*)(Object*, UINT level);

}  // namespace d3d
