#pragma once
// The probe of a Direct3D 9 device's resource classes, shared by the command queue and the call
// census: throw-away resources of each kind asked for are made through the device, each handed
// to the caller as it is made and released afterwards. The callers learn the classes' method
// tables from them; the objects are gone once the probe returns. The order is fixed: the
// buffers (a vertex and an index buffer of 256 bytes in each of the pools MANAGED, DEFAULT,
// DEFAULT dynamic and SYSTEMMEM), the 4 x 4 A8R8G8B8 textures (MANAGED, DEFAULT dynamic,
// SYSTEMMEM), each followed by its level 0, the back buffer, the depth surface, a 4 x 4
// offscreen surface, an event and an occlusion query, a vertex declaration.
#include <cstdint>

#include "render/device/d3d_abi.h"

enum class ProbeKind { kVertexBuffer, kIndexBuffer, kTexture, kTextureLevel, kSurface, kQuery, kDeclaration };

constexpr uint32_t ProbeBit(ProbeKind kind)
{
    return 1u << static_cast<int>(kind);
}

struct ProbeObject {
    d3d::Object* object;
    ProbeKind kind;
    // What it was made as: the pool ("managed", "default", "default-dynamic", "sysmem") for a
    // buffer, the pool ("managed", "default", "sysmem") for a texture; "texture level", "back
    // buffer", "depth" or "offscreen" for a surface; "event" or "occlusion" for a query;
    // "declaration".
    const char* what;
};

// Makes the objects of the kinds in `kinds` (ProbeBit of each) and hands each to `take`.
void ProbeResourceClasses(d3d::Object* device, uint32_t kinds, void (*take)(const ProbeObject& probe, void* context),
                          void* context);
