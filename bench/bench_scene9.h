#pragma once
// What the Direct3D 9 frame benchmarks draw and print: a frame's scene of three full-screen
// draws of colours that move with the frame, left open for the effect's step and EndScene; and
// one row of a figure against its baseline.
#include <windows.h>

#include <d3d9.h>

#include <cstdio>

#include "bench/bench_clock.h"

inline void DrawBenchScene(IDirect3DDevice9* d, UINT w, UINT h, int n)
{
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(n & 0xFF, 40, 90), 1.0f, 0);
    d->BeginScene();
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const DWORD c = D3DCOLOR_ARGB(0xFF, 200, (n * 3) & 0xFF, 60);
    const Vertex quad[4] = {{0, 0, 0.5f, 1, c}, {fw, 0, 0.5f, 1, c}, {0, fh, 0.5f, 1, c}, {fw, fh, 0.5f, 1, c}};
    d->SetTexture(0, nullptr);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    for (int i = 0; i < 3; ++i) d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
}

// "  what  least ms [least-most]  ratio x" against `base`.
inline void PrintFrameRow(const char* what, const Runs& r, const Runs& base)
{
    printf("  %-34s %8.3f ms [%.3f-%.3f]  %5.2f x\n", what, r.least, r.least, r.most, r.least / base.least);
}
