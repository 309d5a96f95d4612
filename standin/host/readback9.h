#pragma once
// The Direct3D 9 back buffer as Present would show it: resolved to one sample a pixel into a
// plain render target, copied to system memory, one 32-bit pixel each (the stand-in's formats
// are all of 4 bytes), row by row. Shared by the stand-in's records and the tests that read a
// device of their own the same way.
#include <d3d9.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline HRESULT ReadResolvedBackBuffer9(IDirect3DDevice9* d, std::vector<uint32_t>& pixels, D3DSURFACE_DESC& desc)
{
    IDirect3DSurface9 *back = nullptr, *resolved = nullptr, *copy = nullptr;
    desc = D3DSURFACE_DESC{};
    pixels.clear();
    HRESULT hr = d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(hr)) hr = back->GetDesc(&desc);
    if (SUCCEEDED(hr))
        hr = d->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved,
                                   nullptr);
    if (SUCCEEDED(hr)) hr = d->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_NONE);
    if (SUCCEEDED(hr))
        hr = d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr)) hr = d->GetRenderTargetData(resolved, copy);
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(hr)) hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(hr)) {
        pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            memcpy(&pixels[static_cast<size_t>(y) * desc.Width],
                   static_cast<const uint8_t*>(locked.pBits) + y * static_cast<UINT>(locked.Pitch), desc.Width * 4);
        copy->UnlockRect();
    }
    for (IDirect3DSurface9* s : {back, resolved, copy})
        if (s) s->Release();
    return hr;
}
