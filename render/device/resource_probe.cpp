/*
 * Runs through the resource kinds a caller asks for and hands one live sample after another to its
 * callback. The entry point packs the kind mask, callback and context into a Probe that the
 * helpers share, so the mask is tested in one way throughout. A helper creates or fetches an
 * object, reports it and gives its reference back before it goes on. What the device refuses is
 * passed over without a report, so the callback may see fewer objects than were asked for. The
 * pointer is only lent for the length of the callback.
 */
#include "render/device/resource_probe.h"

#include <d3d9.h>

namespace {

struct Probe {
    uint32_t kinds;
    void (*take)(const ProbeObject& probe, void* context);
    void* context;

    // The mask holds one bit per kind: kinds = 5 has bits 0 and 2 set, so it selects kVertexBuffer
    // and kTexture and nothing else.
    bool Wants(ProbeKind kind) const { return (kinds & ProbeBit(kind)) != 0; }
    void Take(void* object, ProbeKind kind, const char* what) const { take({object, kind, what}, context); }
};

void ProbeBuffers(IDirect3DDevice9* device, const Probe& p)
{
    struct PoolCase {
        DWORD usage;
        D3DPOOL pool;
        const char* name;
    };
    const PoolCase pools[] = {{0, D3DPOOL_MANAGED, "managed"},
                              {D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, "default"},
                              {D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, "default-dynamic"},
                              {0, D3DPOOL_SYSTEMMEM, "sysmem"}};
    for (const auto& c : pools) {
        IDirect3DVertexBuffer9* vb = nullptr;
        if (p.Wants(ProbeKind::kVertexBuffer) &&
            SUCCEEDED(device->CreateVertexBuffer(256, c.usage, D3DFVF_XYZ, c.pool, &vb, nullptr)) && vb) {
            p.Take(vb, ProbeKind::kVertexBuffer, c.name);
            vb->Release();
        }
        IDirect3DIndexBuffer9* ib = nullptr;
        // Tested apart from the vertex buffer, so a failure there does not cost the index buffer
        // of the same pool.
        if (p.Wants(ProbeKind::kIndexBuffer) &&
            SUCCEEDED(device->CreateIndexBuffer(256, c.usage, D3DFMT_INDEX16, c.pool, &ib, nullptr)) && ib) {
            p.Take(ib, ProbeKind::kIndexBuffer, c.name);
            ib->Release();
        }
    }
}

void ProbeTextures(IDirect3DDevice9* device, const Probe& p)
{
    struct PoolCase {
        DWORD usage;
        D3DPOOL pool;
        const char* name;
    };
    // The DEFAULT texture is the dynamic one and is labelled plain "default"; in ProbeBuffers that
    // label means the buffer without D3DUSAGE_DYNAMIC.
    const PoolCase pools[] = {
        {0, D3DPOOL_MANAGED, "managed"}, {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, "default"}, {0, D3DPOOL_SYSTEMMEM, "sysmem"}};
    for (const auto& c : pools) {
        IDirect3DTexture9* texture = nullptr;
        // Made even when only kTextureLevel is wanted, because the level surface can be had only
        // from a texture.
        if (FAILED(device->CreateTexture(4, 4, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &texture, nullptr)) || !texture)
            continue;
        if (p.Wants(ProbeKind::kTexture)) p.Take(texture, ProbeKind::kTexture, c.name);
        IDirect3DSurface9* level = nullptr;
        if (p.Wants(ProbeKind::kTextureLevel) && SUCCEEDED(texture->GetSurfaceLevel(0, &level)) && level) {
            p.Take(level, ProbeKind::kTextureLevel, "texture level");
            level->Release();
        }
        texture->Release();
    }
}

void ProbeSurfaces(IDirect3DDevice9* device, const Probe& p)
{
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface)) && surface) {
        p.Take(surface, ProbeKind::kSurface, "back buffer");
        // GetBackBuffer added a reference; this gives back that one alone, and the device keeps
        // its buffer. The depth surface below works the same way.
        surface->Release();
    }
    surface = nullptr;
    if (SUCCEEDED(device->GetDepthStencilSurface(&surface)) && surface) {
        p.Take(surface, ProbeKind::kSurface, "depth");
        surface->Release();
    }
    surface = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr)) &&
        surface) {
        p.Take(surface, ProbeKind::kSurface, "offscreen");
        surface->Release();
    }
}

void ProbeQueries(IDirect3DDevice9* device, const Probe& p)
{
    const struct {
        D3DQUERYTYPE type;
        const char* name;
    } queries[] = {{D3DQUERYTYPE_EVENT, "event"}, {D3DQUERYTYPE_OCCLUSION, "occlusion"}};
    for (const auto& q : queries) {
        IDirect3DQuery9* query = nullptr;
        if (FAILED(device->CreateQuery(q.type, &query)) || !query) continue;
        p.Take(query, ProbeKind::kQuery, q.name);
        query->Release();
    }
}

void ProbeDeclaration(IDirect3DDevice9* device, const Probe& p)
{
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (SUCCEEDED(device->CreateVertexDeclaration(elements, &declaration)) && declaration) {
        p.Take(declaration, ProbeKind::kDeclaration, "declaration");
        declaration->Release();
    }
}

}  // namespace

void ProbeResourceClasses(d3d::Object* object, uint32_t kinds, void (*take)(const ProbeObject& probe, void* context),
                          void* context)
{
    // The cast checks nothing, so the caller must pass a Direct3D 9 device.
    auto* device = static_cast<IDirect3DDevice9*>(object);
    const Probe p{kinds, take, context};
    if (p.Wants(ProbeKind::kVertexBuffer) || p.Wants(ProbeKind::kIndexBuffer)) ProbeBuffers(device, p);
    if (p.Wants(ProbeKind::kTexture) || p.Wants(ProbeKind::kTextureLevel)) ProbeTextures(device, p);
    // ProbeSurfaces, ProbeQueries and ProbeDeclaration do not look at the mask themselves, so
    // these tests are their only gate. The buffer and texture helpers serve two kinds each and
    // test again inside.
    if (p.Wants(ProbeKind::kSurface)) ProbeSurfaces(device, p);
    if (p.Wants(ProbeKind::kQuery)) ProbeQueries(device, p);
    if (p.Wants(ProbeKind::kDeclaration)) ProbeDeclaration(device, p);
}
