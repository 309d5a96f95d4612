#pragma once
// One Direct3D device drawing the stand-in's frames, written once for both versions. Each
// version's file includes its SDK header, describes the version in an Api struct (its types,
// state ids, method slots and the calls whose shape differs) and instantiates these templates.
// The two SDKs give the same names to different types, so nothing here names an SDK type
// directly: every one comes through Api, and the templates mean the same in both files.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host.h"
#include "render.h"

namespace render {

// Values both versions' enums agree on.
constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kPoolDefault = 0;
constexpr uint32_t kPoolManaged = 1;
constexpr uint32_t kUsageRenderTarget = 0x1;
constexpr uint32_t kUsageDynamic = 0x200;
constexpr uint32_t kLockDiscard = 0x2000;
constexpr uint32_t kDevTypeHal = 1;
constexpr uint32_t kResourceTexture = 3;
constexpr uint32_t kCreateSoftwareVp = 0x20;
constexpr uint32_t kCreateHardwareVp = 0x40;
constexpr uint32_t kCreatePureDevice = 0x10;
constexpr uint32_t kUsageAutoGenMipMap = 0x400;
constexpr uint32_t kCapHardwareTnL = 0x10000;  // D3DDEVCAPS_HWTRANSFORMANDLIGHT
constexpr uint32_t kClearTargetAndZ = 0x3;
constexpr uint32_t kTriangleStrip = 5;
constexpr uint32_t kFvfXyzrhwTex1 = 0x104;
constexpr unsigned kTextureSize = 64;
constexpr HRESULT kDeviceLost = static_cast<HRESULT>(0x88760868);      // D3DERR_DEVICELOST
constexpr HRESULT kDeviceNotReset = static_cast<HRESULT>(0x88760869);  // D3DERR_DEVICENOTRESET

struct TextureRequest {
    const char* kind;
    uint32_t format;
    uint32_t levels;
    uint32_t usage;
    uint32_t pool;
};

// The first frame makes one texture of each kind that texture features must tell apart: the
// single-level managed textures the host loads its art into, in every format from R8G8B8 (20)
// to A4R4G4B4 (26), and beside them textures that must stay exactly as they were asked for.
inline constexpr TextureRequest kFirstFrameTextures[] = {
    {"managed", 20, 1, 0, kPoolManaged},
    {"managed", 21, 1, 0, kPoolManaged},
    {"managed", 22, 1, 0, kPoolManaged},
    {"managed", 23, 1, 0, kPoolManaged},
    {"managed", 24, 1, 0, kPoolManaged},
    {"managed", 25, 1, 0, kPoolManaged},
    {"managed", 26, 1, 0, kPoolManaged},
    {"fullchain", 21, 0, 0, kPoolManaged},
    {"twolevel", 22, 2, 0, kPoolManaged},
    {"rendertarget", 22, 1, kUsageRenderTarget, kPoolDefault},
    {"dynamic", 21, 1, kUsageDynamic, kPoolDefault},
    {"default", 21, 1, 0, kPoolDefault},
};
// What the host streams in while it plays.
inline constexpr TextureRequest kStreamedTexture = {"managed", 21, 1, 0, kPoolManaged};

// The filters the host asks for, one row a frame in turn: mostly point and plain bilinear
// without a mip filter, and the requests a filter rewrite must treat apart (anisotropic, a
// minification filter of NONE, a non-zero LOD bias).
struct FilterRequest {
    uint32_t min, mag, mip, aniso;
    float bias;
};
inline constexpr FilterRequest kFilterRequests[] = {
    {2, 2, 0, 1, 0.0f},
    {1, 1, 1, 1, 0.0f},
    {3, 2, 2, 4, -0.5f},
    {0, 1, 0, 1, 1.0f},
    {2, 1, 1, 2, 0.25f},
};
constexpr int kFilterRequestCount = sizeof kFilterRequests / sizeof kFilterRequests[0];
// The host sets stages 0 and 1; 2 and 3 are read back too, as a per-frame re-send of filters
// may write stages 0 to 3.
constexpr int kStagesSet = 2;
constexpr int kStagesRead = 4;
// Stage s of frame n asks for row (n - 1 + 2 s) of the table.
inline const FilterRequest& FilterRequestFor(int n, int stage)
{
    return kFilterRequests[(n - 1 + 2 * stage) % kFilterRequestCount];
}

// Positions in Api::kStateIds.
enum FilterState { kMin, kMag, kMip, kAniso, kBias, kFilterStateCount };

inline unsigned Addr(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}
inline unsigned long Hr(HRESULT hr)
{
    return static_cast<unsigned long>(hr);
}
inline DWORD FloatBits(float f)
{
    DWORD d;
    memcpy(&d, &f, sizeof d);
    return d;
}
inline unsigned BytesPerPixel(uint32_t format)
{
    return format == 20 ? 3 : format <= 22 ? 4 : 2;
}

// A windowed game sizes its window to its resolution, so the back buffer is not stretched.
inline void SizeClientArea(HWND window, unsigned width, unsigned height)
{
    RECT rc{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

template <class Api>
struct Renderer {
    struct Made {
        typename Api::Texture* texture;
        TextureRequest request;
    };
    RenderSettings settings;
    typename Api::Interface* d3d = nullptr;
    typename Api::Device* device = nullptr;
    typename Api::Texture* drawn = nullptr;
    // As the game asked for them: it fills them from its settings again for every Reset.
    typename Api::PresentParameters presentParameters{};
    std::vector<Made> textures;
    uint32_t adapterFormat = 0;
    int frames = 0;
    bool lost = false;  // Present said the device was lost; nothing is drawn until it is back
};

// The multisample type the device's back buffer (and, on Direct3D 9, its swap chain) runs with.
template <class Api>
void RecordMultisample(Renderer<Api>& r, int n, const char* when)
{
    const auto asked = static_cast<unsigned>(r.presentParameters.MultiSampleType);
    if constexpr (Api::kVersion == 9) RecordMultisample9(r.device, n, when, asked);
    else RecordMultisample8(r.device, n, when, asked);
}

// The first bytes of a method's code, where a code hook on it would write its jump.
inline void CodeBytes(const void* fn, char (&out)[11])
{
    const auto* b = static_cast<const uint8_t*>(fn);
    snprintf(out, sizeof out, "%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4]);
}
// The same bytes as the module's file holds them; false outside every module's file.
inline bool CodeAsShipped(const void* fn, char (&out)[11])
{
    uint8_t b[5];
    if (!ReadAsShipped(fn, b, sizeof b)) return false;
    snprintf(out, sizeof out, "%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4]);
    return true;
}

// The file name of the module that holds an address, "-" outside every module.
inline void ModuleOf(const void* address, char (&out)[64])
{
    HMODULE m = nullptr;
    char path[MAX_PATH] = "";
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &m) ||
        !GetModuleFileNameA(m, path, sizeof path)) {
        snprintf(out, sizeof out, "-");
        return;
    }
    const char* file = strrchr(path, '\\');
    snprintf(out, sizeof out, "%s", file ? file + 1 : path);
}

// Every slot of the Direct3D 9 device's method table that no longer holds what the table's
// module shipped in it, and the modules those slots lead to now ("device_table ... changed=
// SLOT,... modules=NAME,..."; "-" for none).
inline void RecordDeviceTable(void* const* vt, const char* when)
{
    constexpr int kSlots = 119;
    char slots[kSlots * 4 + 1] = "", modules[256] = "";
    size_t n = 0, m = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (SlotAsShipped(vt, slot) == vt[slot]) continue;
        n += static_cast<size_t>(snprintf(slots + n, sizeof slots - n, "%s%d", n ? "," : "", slot));
        char module[64];
        ModuleOf(vt[slot], module);
        if (!strstr(modules, module) && m + strlen(module) + 2 < sizeof modules)
            m += static_cast<size_t>(snprintf(modules + m, sizeof modules - m, "%s%s", m ? "," : "", module));
    }
    Record("device_table api=9 when=%s vt=%08X changed=%s modules=%s", when, Addr(vt), n ? slots : "-", m ? modules : "-");
}

// The device's method slots and the interface's CreateDevice: where each slot leads now, and
// the code of the method the slot holds in its module's file (the method the device came with,
// whatever the slot was given since), both as it runs now (`_code`) and as the file holds it
// (`_shipped_code`, "-" outside every module's file). A hook on a method shows in the first,
// one on the slot in the address and its module.
template <class Api>
void RecordSlots(const Renderer<Api>& r, const char* when)
{
    void* const* vt = *reinterpret_cast<void* const* const*>(r.device);
    void* const* ivt = *reinterpret_cast<void* const* const*>(r.d3d);
    struct {
        const char* name;
        void* const* table;
        int slot;
    } const slots[] = {{"reset", vt, Api::kSlotReset},         {"present", vt, Api::kSlotPresent},
                       {"createtexture", vt, Api::kSlotCreateTexture}, {"begin", vt, Api::kSlotBeginScene},
                       {"end", vt, Api::kSlotEndScene},         {"setstate", vt, Api::kSlotSetState},
                       {"createdevice", ivt, Api::kSlotCreateDevice}};
    char text[1024];
    int n = snprintf(text, sizeof text, "slots api=%d when=%s vt=%08X", Api::kVersion, when, Addr(vt));
    for (const auto& s : slots) {
        const void* shipped = SlotAsShipped(s.table, s.slot);
        char live[11], asShipped[11];
        CodeBytes(shipped, live);
        if (!CodeAsShipped(shipped, asShipped)) snprintf(asShipped, sizeof asShipped, "-");
        n += snprintf(text + n, sizeof text - n, " %s=%08X %s_code=%s %s_shipped_code=%s", s.name, Addr(s.table[s.slot]),
                      s.name, live, s.name, asShipped);
    }
    char setStateModule[64], presentModule[64], createModule[64];
    ModuleOf(vt[Api::kSlotSetState], setStateModule);
    ModuleOf(vt[Api::kSlotPresent], presentModule);
    ModuleOf(ivt[Api::kSlotCreateDevice], createModule);
    Record("%s setstate_module=%s present_module=%s createdevice_module=%s", text, setStateModule, presentModule,
           createModule);
    if constexpr (Api::kVersion == 9) RecordDeviceTable(vt, when);
}

template <class Api>
void OpenRenderer(Renderer<Api>& r, HWND window, const RenderSettings& settings)
{
    using Create = typename Api::Interface*(WINAPI*)(UINT);
    r.settings = settings;
    // A device made again starts over: its first frame makes the first textures anew.
    r.frames = 0;
    r.lost = false;
    const bool ex = settings.ex && Api::kHasEx;
    HMODULE module = LoadLibraryA(Api::kModule);
    void* create = module ? reinterpret_cast<void*>(GetProcAddress(module, ex ? Api::kCreateExName : Api::kCreateName))
                          : nullptr;
    Record("render api=%d module=%08X module_local=%d create_fn=%08X error=%lu%s", Api::kVersion, Addr(module),
           module && IsInOwnFolder(module) ? 1 : 0, Addr(create), create ? 0ul : GetLastError(), ex ? " ex=1" : "");
    if (!create) return;
    r.d3d = ex ? Api::CreateInterfaceEx(create, Api::kSdkVersion) : reinterpret_cast<Create>(create)(Api::kSdkVersion);
    if (!r.d3d) {
        Record("d3d api=%d create=FAILED iface=00000000", Api::kVersion);
        return;
    }
    const auto hal = static_cast<typename Api::DevType>(kDevTypeHal);
    typename Api::DisplayMode mode{};
    HRESULT modeHr = r.d3d->GetAdapterDisplayMode(0, &mode);
    r.adapterFormat = static_cast<uint32_t>(mode.Format);
    typename Api::Caps caps{};
    HRESULT capsHr = r.d3d->GetDeviceCaps(0, hal, &caps);
    // As a game of its time does: hardware vertex processing where the device offers it.
    DWORD behaviour = SUCCEEDED(capsHr) && (caps.DevCaps & kCapHardwareTnL) ? kCreateHardwareVp : kCreateSoftwareVp;
    if (settings.pure && behaviour == kCreateHardwareVp) behaviour |= kCreatePureDevice;

    SizeClientArea(window, r.settings.width, r.settings.height);
    typename Api::PresentParameters pp{};
    Api::FillPresentParameters(pp, window, r.adapterFormat, r.settings.width, r.settings.height);
    pp.MultiSampleType = static_cast<decltype(pp.MultiSampleType)>(settings.multisample);
    if (Api::kVersion == 9 && PostAlphaBackBuffer())
        pp.BackBufferFormat = static_cast<typename Api::Format>(kFormatA8R8G8B8);
    const typename Api::PresentParameters asked = pp;
    typename Api::Device* device = nullptr;
    const uint32_t askedInterval = Api::Interval(pp);
    HRESULT hr = ex ? Api::CreateDeviceEx(r.d3d, window, behaviour, &pp, &device)
                    : r.d3d->CreateDevice(0, hal, window, behaviour, &pp, &device);
    bool ok = SUCCEEDED(hr) && device;
    // What the device runs with, from its own swap chain where the version can say.
    char interval[40] = "";
    uint32_t running = 0;
    if (ok && Api::RunningInterval(device, &running)) snprintf(interval, sizeof interval, " interval=%08X", running);
    Record("d3d api=%d create=%s hr=%08lX iface=%08X mode_hr=%08lX adapter_fmt=%u caps_hr=%08lX behaviour=%08lX "
           "width=%u height=%u backbuffer_fmt=%u windowed=%d device=%08X asked_interval=%08X%s",
           Api::kVersion, ok ? "OK" : "FAILED", Hr(hr), Addr(r.d3d), Hr(modeHr), r.adapterFormat, Hr(capsHr),
           behaviour, pp.BackBufferWidth, pp.BackBufferHeight, static_cast<unsigned>(pp.BackBufferFormat),
           pp.Windowed ? 1 : 0, Addr(device), askedInterval, interval);
    if (!ok) return;
    r.device = device;
    r.presentParameters = asked;
    RecordSlots(r, "create");
    RecordMultisample(r, 0, "create");
}

// A pattern with hard edges and, in formats that carry it, alpha that goes from opaque to
// nearly clear: what filtering and mip building would visibly change.
template <class Api>
HRESULT FillLevel0(typename Api::Texture* texture, uint32_t format, DWORD lockFlags)
{
    typename Api::LockedRect locked{};
    HRESULT hr = texture->LockRect(0, &locked, nullptr, lockFlags);
    if (FAILED(hr)) return hr;
    const unsigned bpp = BytesPerPixel(format);
    for (unsigned y = 0; y < kTextureSize; ++y) {
        auto* row = static_cast<uint8_t*>(locked.pBits) + y * static_cast<unsigned>(locked.Pitch);
        for (unsigned x = 0; x < kTextureSize; ++x) memset(row + x * bpp, ((x ^ y) & 8) ? 0xFF : 0x20, bpp);
    }
    return texture->UnlockRect(0);
}

template <class Api>
void MakeTexture(Renderer<Api>& r, int n, const TextureRequest& t)
{
    using Format = typename Api::Format;
    HRESULT check = r.d3d->CheckDeviceFormat(0, static_cast<typename Api::DevType>(kDevTypeHal),
                                             static_cast<Format>(r.adapterFormat), t.usage,
                                             static_cast<typename Api::ResourceType>(kResourceTexture),
                                             static_cast<Format>(t.format));
    // Whether the device could generate a chain for such a texture (Direct3D 9 only): D3D_OK, or
    // D3DOK_NOAUTOGEN where it makes the texture but no chain.
    char autogen[32] = "";
    if (Api::kHasAutoGen) {
        HRESULT can = r.d3d->CheckDeviceFormat(0, static_cast<typename Api::DevType>(kDevTypeHal),
                                               static_cast<Format>(r.adapterFormat), t.usage | kUsageAutoGenMipMap,
                                               static_cast<typename Api::ResourceType>(kResourceTexture),
                                               static_cast<Format>(t.format));
        snprintf(autogen, sizeof autogen, " autogen_check=%08lX", Hr(can));
    }
    typename Api::Texture* texture = nullptr;
    HRESULT hr = Api::CreateTexture(r.device, kTextureSize, kTextureSize, t.levels, t.usage, static_cast<Format>(t.format),
                                    static_cast<typename Api::Pool>(t.pool), &texture);
    unsigned long gotLevels = 0, gotUsage = 0;
    char lock[32] = "";
    if (SUCCEEDED(hr) && texture) {
        // A chain the device generates counts as one level; its usage says it is there.
        gotLevels = texture->GetLevelCount();
        typename Api::SurfaceDesc desc{};
        if (SUCCEEDED(texture->GetLevelDesc(0, &desc))) gotUsage = desc.Usage;
        // Only what the host could fill: managed textures and dynamic ones.
        if (t.pool == kPoolManaged || (t.usage & kUsageDynamic)) {
            HRESULT lockHr = FillLevel0<Api>(texture, t.format, (t.usage & kUsageDynamic) ? kLockDiscard : 0);
            snprintf(lock, sizeof lock, " lock=%08lX", Hr(lockHr));
        }
        r.textures.push_back({texture, t});
        if (!r.drawn && t.pool == kPoolManaged && t.format == kFormatA8R8G8B8) r.drawn = texture;
    }
    Record("texture api=%d n=%d kind=%s fmt=%u w=%u h=%u levels=%u usage=%08X pool=%u check=%08lX%s hr=%08lX "
           "got_levels=%lu got_usage=%08lX%s",
           Api::kVersion, n, t.kind, t.format, kTextureSize, kTextureSize, t.levels, t.usage, t.pool, Hr(check),
           autogen, Hr(hr), gotLevels, gotUsage, lock);
}

// The streamed texture made on a thread of its own, which the frame waits for
// ("texture_thread n=... tid=...").
template <class Api>
struct TextureJob {
    Renderer<Api>* r;
    int n;
};
template <class Api>
DWORD WINAPI TextureThreadMain(LPVOID p)
{
    auto* j = static_cast<TextureJob<Api>*>(p);
    MakeTexture(*j->r, j->n, kStreamedTexture);
    return 0;
}
template <class Api>
void MakeTextureOnThread(Renderer<Api>& r, int n)
{
    TextureJob<Api> job{&r, n};
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, TextureThreadMain<Api>, &job, 0, &id);
    Record("texture_thread n=%d tid=%lu started=%d", n, id, t ? 1 : 0);
    if (!t) return;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

// Sets the frame's filters and reads them back through the device's own getter right away:
// a hook that rewrites a value shows as a difference between the two.
template <class Api>
void SetAndReadFilters(Renderer<Api>& r, int n)
{
    for (int stage = 0; stage < kStagesRead; ++stage) {
        const bool set = stage < kStagesSet && n >= r.settings.statesFrom;
        char setText[128] = "";
        if (set) {
            const FilterRequest& f = FilterRequestFor(n, stage);
            const DWORD want[kFilterStateCount] = {f.min, f.mag, f.mip, f.aniso, FloatBits(f.bias)};
            HRESULT setHr = S_OK;
            for (int s = 0; s < kFilterStateCount; ++s) {
                HRESULT h = Api::SetState(r.device, static_cast<DWORD>(stage), Api::kStateIds[s], want[s]);
                if (FAILED(h) && SUCCEEDED(setHr)) setHr = h;
            }
            snprintf(setText, sizeof setText, " min=%lu mag=%lu mip=%lu aniso=%lu bias=%08lX set_hr=%08lX", want[kMin],
                     want[kMag], want[kMip], want[kAniso], want[kBias], Hr(setHr));
        }
        if (!r.settings.readStates) continue;
        DWORD got[kFilterStateCount] = {};
        HRESULT getHr = S_OK;
        for (int s = 0; s < kFilterStateCount; ++s) {
            HRESULT h = Api::GetState(r.device, static_cast<DWORD>(stage), Api::kStateIds[s], &got[s]);
            if (FAILED(h) && SUCCEEDED(getHr)) getHr = h;
        }
        Record("states api=%d n=%d stage=%d set=%d%s got_min=%lu got_mag=%lu got_mip=%lu got_aniso=%lu "
               "got_bias=%08lX get_hr=%08lX",
               Api::kVersion, n, stage, set ? 1 : 0, setText, got[kMin], got[kMag], got[kMip], got[kAniso],
               got[kBias], Hr(getHr));
    }
}

struct QuadVertex {
    float x, y, z, rhw, u, v;
};

// The busy frame in place of the quad (Direct3D 9), over the managed textures in the order
// they were made; false when it cannot be drawn.
template <class Api>
bool DrawBusy(Renderer<Api>& r, int n)
{
    std::vector<void*> managed;
    for (const auto& t : r.textures)
        if (t.request.pool == kPoolManaged) managed.push_back(t.texture);
    BusyResults b{};
    if (!BusyScene9(r.device, n, r.settings, managed.data(), static_cast<int>(managed.size()), &b)) return false;
    if (r.settings.ReadsBack(n)) {
        uint32_t hash = 0;
        HRESULT hr = Api::HashBackBuffer(r.device, &hash);
        Record("readback api=%d n=%d hr=%08lX hash=%08X", Api::kVersion, n, Hr(hr), hash);
    }
    HRESULT present = BusyPresent9(r.device, n, r.settings.draws);
    Record("scene api=%d n=%d clear=%08lX begin=%08lX draw=%08lX end=%08lX present=%08lX", Api::kVersion, n,
           Hr(b.clear), Hr(b.begin), Hr(b.draw), Hr(b.end), Hr(present));
    if (present == kDeviceLost) r.lost = true;
    return true;
}

// Every call is made whatever the one before returned, so the record holds the device's own
// answer to each.
template <class Api>
void DrawScene(Renderer<Api>& r, int n)
{
    const float w = static_cast<float>(r.settings.width), h = static_cast<float>(r.settings.height);
    const float x0 = static_cast<float>(n % 64) / 64.0f * w * 0.5f, y0 = h * 0.25f;
    const float x1 = x0 + w * 0.5f, y1 = h * 0.75f;
    const QuadVertex quad[4] = {
        {x0, y0, 0.5f, 1.0f, 0.0f, 0.0f},
        {x1, y0, 0.5f, 1.0f, 1.0f, 0.0f},
        {x0, y1, 0.5f, 1.0f, 0.0f, 1.0f},
        {x1, y1, 0.5f, 1.0f, 1.0f, 1.0f},
    };
    const DWORD colour = 0xFF000000u | (static_cast<DWORD>(n * 4) & 0xFF) << 8 | 0x30;
    const bool edge = Api::kVersion == 9 && r.settings.edgeEvery > 0 && n % r.settings.edgeEvery == 0;
    if constexpr (Api::kVersion == 9)
        if (r.settings.busy && !edge && DrawBusy(r, n)) return;
    HRESULT clear = r.device->Clear(0, nullptr, kClearTargetAndZ, edge ? 0xFF000000u : colour, 1.0f, 0);
    HRESULT begin = r.device->BeginScene();
    [[maybe_unused]] AlphaTestProbe probe{};
    if constexpr (Api::kVersion == 9)
        if (r.settings.alphaTest) probe = AlphaTestBegin9(r.device);
    HRESULT draw;
    const bool picture = Api::kVersion == 9 && PostDrawsPicture();
    if (edge) {
        draw = DrawEdge9(r.device, r.settings.width, r.settings.height);
    } else if (picture) {
        draw = PostDrawPicture9(r.device, n, r.settings.width, r.settings.height);
    } else {
        r.device->SetTexture(0, r.drawn);
        Api::SetVertexFormat(r.device, kFvfXyzrhwTex1);
        draw = r.device->DrawPrimitiveUP(static_cast<typename Api::Primitive>(kTriangleStrip), 2, quad,
                                         sizeof(QuadVertex));
    }
    if constexpr (Api::kVersion == 9) {
        if (r.settings.alphaTest) AlphaTestEnd9(r.device, n, probe);
        LauncherLensFlares(r.device);
    }
    LARGE_INTEGER called, returned, frequency;
    QueryPerformanceCounter(&called);
    HRESULT end = r.device->EndScene();
    QueryPerformanceCounter(&returned);
    if (picture) {
        QueryPerformanceFrequency(&frequency);
        PostAfterEndScene9(r.device, n, called.QuadPart * 1000000 / frequency.QuadPart,
                           returned.QuadPart * 1000000 / frequency.QuadPart);
    }
    if (edge) RecordEdge9(r.device, n);
    if constexpr (Api::kVersion == 9)
        if (r.settings.ReadsBack(n)) {
            uint32_t hash = 0;
            HRESULT hr = Api::HashBackBuffer(r.device, &hash);
            Record("readback api=%d n=%d hr=%08lX hash=%08X", Api::kVersion, n, Hr(hr), hash);
        }
    HRESULT present = r.device->Present(nullptr, nullptr, nullptr, nullptr);
    Record("scene api=%d n=%d clear=%08lX begin=%08lX draw=%08lX end=%08lX present=%08lX", Api::kVersion, n,
           Hr(clear), Hr(begin), Hr(draw), Hr(end), Hr(present));
    // As a game does: from now on it asks the device whether it is back before it draws again.
    if (present == kDeviceLost) r.lost = true;
}

// A Reset, as a game does when its window changes: the default-pool resources go first (the
// device refuses to reset while they live) and are made again after it.
template <class Api>
void ResetDevice(Renderer<Api>& r, int n, const char* cause)
{
    std::vector<TextureRequest> remake;
    for (auto it = r.textures.begin(); it != r.textures.end();) {
        if (it->request.pool != kPoolDefault) {
            ++it;
            continue;
        }
        remake.push_back(it->request);
        it->texture->Release();
        it = r.textures.erase(it);
    }
    // A scripted Reset may ask for another size, as a game whose resolution was changed.
    unsigned width, height;
    if (Api::kVersion == 9 && !strcmp(cause, "scripted") && PostResetSize(&width, &height)) {
        r.presentParameters.BackBufferWidth = width;
        r.presentParameters.BackBufferHeight = height;
        r.settings.width = width;
        r.settings.height = height;
    }
    if constexpr (Api::kVersion == 9) BusyBeforeReset9();
    typename Api::PresentParameters pp = r.presentParameters;
    HRESULT hr = r.device->Reset(&pp);
    Record("reset api=%d n=%d hr=%08lX released=%u cause=%s", Api::kVersion, n, Hr(hr),
           static_cast<unsigned>(remake.size()), cause);
    if (FAILED(hr)) return;
    r.lost = false;
    if constexpr (Api::kVersion == 9) BusyAfterReset9(r.device);
    RecordMultisample(r, n, "reset");
    for (const auto& t : remake) MakeTexture(r, n, t);
}

// A game's lost-device path, every frame while Present said the device was lost: it asks
// TestCooperativeLevel, resets the device when told it needs that (unless it never resets),
// and draws again once the device is back. True when this frame draws.
template <class Api>
bool MeetLostDevice(Renderer<Api>& r, int n)
{
    if (!r.lost) return true;
    HRESULT hr = r.device->TestCooperativeLevel();
    Record("coop api=%d n=%d hr=%08lX", Api::kVersion, n, Hr(hr));
    if (hr == kDeviceNotReset && !r.settings.neverReset) ResetDevice(r, n, "lost");
    else if (SUCCEEDED(hr)) r.lost = false;
    if (r.lost) Record("lost api=%d n=%d", Api::kVersion, n);
    return !r.lost;
}

// Car window textures as the host's cars carry them: 32 x 32, every texel's alpha 145 (the
// nibble 9 in A4R4G4B4, the alpha bit set in A1R5G5B5), each uploaded as the host does or in a
// way a texture feature must tell apart; and beside them what only looks like glass.
struct GlassRequest {
    const char* kind;
    uint32_t format, side, levels;
    bool oneAt144;  // one texel's alpha 144 (the nibble 8)
    bool partial;   // the upload names a rectangle (the whole level) instead of locking all of it
    bool level1;    // the upload fills level 1 of a two-level texture, level 0 left alone
};
inline constexpr GlassRequest kGlassTextures[] = {
    {"glass", 21, 32, 1, false, false, false},        {"glass", 26, 32, 1, false, false, false},
    {"glass", 25, 32, 1, false, false, false},        {"glass144", 21, 32, 1, true, false, false},
    {"glass144", 26, 32, 1, true, false, false},      {"glass64", 21, 64, 1, false, false, false},
    {"glasspartial", 21, 32, 1, false, true, false},  {"glasslevel1", 21, 32, 2, false, false, true},
};

// The alpha of a texel: 8 bits, the nibble of A4R4G4B4, the bit of A1R5G5B5.
inline unsigned TexelAlpha(uint32_t format, const uint8_t* p)
{
    if (format == kFormatA8R8G8B8) return p[3];
    const unsigned v = static_cast<unsigned>(p[0] | p[1] << 8);
    return format == 26 ? v >> 12 : v >> 15;
}

template <class Api>
void MakeGlassTexture(Renderer<Api>& r, int n, const GlassRequest& g)
{
    typename Api::Texture* texture = nullptr;
    HRESULT hr = Api::CreateTexture(r.device, g.side, g.side, g.levels, 0, static_cast<typename Api::Format>(g.format),
                                    static_cast<typename Api::Pool>(kPoolManaged), &texture);
    if (FAILED(hr) || !texture) {
        Record("glass api=%d n=%d kind=%s fmt=%u side=%u hr=%08lX", Api::kVersion, n, g.kind, g.format, g.side, Hr(hr));
        return;
    }
    const unsigned bpp = BytesPerPixel(g.format);
    const UINT level = g.level1 ? 1 : 0;
    const unsigned side = g.level1 ? g.side / 2 : g.side;
    const RECT rect{0, 0, static_cast<LONG>(side), static_cast<LONG>(side)};  // all of it, but named
    typename Api::LockedRect locked{};
    HRESULT lockHr = texture->LockRect(level, &locked, g.partial ? &rect : nullptr, 0);
    if (SUCCEEDED(lockHr)) {
        for (unsigned y = 0; y < side; ++y) {
            auto* row = static_cast<uint8_t*>(locked.pBits) + y * static_cast<unsigned>(locked.Pitch);
            for (unsigned x = 0; x < side; ++x) {
                uint8_t* p = row + x * bpp;
                const bool odd = g.oneAt144 && x == 5 && y == 17;
                if (g.format == kFormatA8R8G8B8) {
                    p[0] = static_cast<uint8_t>(40 + x);
                    p[1] = 60;
                    p[2] = 90;
                    p[3] = odd ? 144 : 145;
                } else {
                    const uint16_t v = g.format == 26 ? (odd ? 0x8ABC : 0x9ABC) : 0x8000 | 0x1234;
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        lockHr = texture->UnlockRect(level);
    }
    // Each level's alpha as the device holds it after the upload, read back: one value when every
    // texel has it, else -1. Level 0 of a level-1 upload is not read (-3): its unlock would have
    // the texture features rebuild the levels below it from it.
    char alphas[128] = "";
    size_t used = 0;
    const unsigned levels = texture->GetLevelCount();
    for (unsigned l = 0; l < levels && used + 8 < sizeof alphas; ++l) {
        typename Api::SurfaceDesc desc{};
        typename Api::LockedRect read{};
        int alpha = -2;
        if (g.level1 && l == 0) alpha = -3;
        else if (SUCCEEDED(texture->GetLevelDesc(l, &desc)) && SUCCEEDED(texture->LockRect(l, &read, nullptr, 0x10))) {
            for (unsigned y = 0; y < desc.Height; ++y)
                for (unsigned x = 0; x < desc.Width; ++x) {
                    const int a = static_cast<int>(TexelAlpha(
                        g.format, static_cast<const uint8_t*>(read.pBits) + y * static_cast<unsigned>(read.Pitch) + x * bpp));
                    alpha = alpha == -2 || alpha == a ? a : -1;
                }
            texture->UnlockRect(l);
        }
        used += static_cast<size_t>(snprintf(alphas + used, sizeof alphas - used, "%s%d", l ? "," : "", alpha));
    }
    Record("glass api=%d n=%d kind=%s fmt=%u side=%u hr=%08lX lock=%08lX levels=%u alphas=%s", Api::kVersion, n, g.kind,
           g.format, g.side, Hr(hr), Hr(lockHr), levels, alphas);
    r.textures.push_back({texture, TextureRequest{g.kind, g.format, g.levels, 0, kPoolManaged}});
}

template <class Api>
void RenderFrameOn(Renderer<Api>& r, int n)
{
    if constexpr (Api::kVersion == 9) PostBeforeFrame9(n);
    if (!r.device || !MeetLostDevice(r, n)) return;
    if (n == r.settings.resetAt) ResetDevice(r, n, "scripted");
    if (++r.frames == 1) {
        for (const auto& t : kFirstFrameTextures) MakeTexture(r, n, t);
    } else if (r.settings.textureEvery > 0 && n % r.settings.textureEvery == 0) {
        if (r.settings.textureThread) MakeTextureOnThread(r, n);
        else MakeTexture(r, n, kStreamedTexture);
    }
    if (n == r.settings.glassAt)
        for (const auto& g : kGlassTextures) MakeGlassTexture(r, n, g);
    SetAndReadFilters(r, n);
    DrawScene(r, n);
}

template <class Api>
void CloseRenderer(Renderer<Api>& r)
{
    if (r.device) {
        r.device->SetTexture(0, nullptr);
        if constexpr (Api::kVersion == 9) {
            r.device->SetStreamSource(0, nullptr, 0, 0);
            r.device->SetIndices(nullptr);
            BusyClose9();
        }
        const size_t textures = r.textures.size();
        for (auto& t : r.textures) t.texture->Release();
        r.textures.clear();
        r.drawn = nullptr;
        RecordSlots(r, "close");
        ULONG deviceRefs = r.device->Release();
        r.device = nullptr;
        Record("d3d_close api=%d frames=%d textures=%u device_refs=%lu", Api::kVersion, r.frames,
               static_cast<unsigned>(textures), deviceRefs);
    }
    if (r.d3d) r.d3d->Release();
    r.d3d = nullptr;
}

}  // namespace render
