// The command queue's treatment of the device's methods: the recorders that take a call into
// the ring and answer D3D_OK, the Gets answered from the device-state shadow, Present with its
// frame throttle, the state-block and buffer-creation methods, and the drain stubs that empty
// the queue before a method whose effect or answer cannot wait. Render thread only; every
// recorder hands any other thread, and the render thread while a state block records, to the
// method the slot held.
#include <cstring>
#include <type_traits>

#include "core/log.h"
#include "render/device/queue.h"
#include "render/device/queue_core.h"
#include "render/device/queue_internal.h"

using d3d::Object;

extern "C" {
void* g_queueSaved[kDeviceSlotCount];
}

namespace {

constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086C);

// ---- the device-state shadow: plain values and pointers, no references held

struct StateShadow {
    uint32_t renderState[256];
    uint8_t renderStateValid[256];
    float transform[512][16];
    uint8_t transformValid[512];
    uint8_t viewport[24];
    uint8_t viewportValid;
    uint8_t material[68];
    uint8_t materialValid;
    uint8_t light[16][104];
    uint8_t lightValid[16];
    uint32_t lightEnable[16];
    uint8_t lightEnableValid[16];
    float clipPlane[6][4];
    uint8_t clipPlaneValid[6];
    uint32_t stageState[8][33];
    uint8_t stageStateValid[8][33];
    uint32_t samplerState[21][14];
    uint8_t samplerStateValid[21][14];
    Object* texture[21];
    uint8_t textureValid[21];
    Object* renderTarget[4];
    uint8_t renderTargetValid[4];
    Object* depthStencil;
    uint8_t depthStencilValid;
    Object* vertexShader;
    uint8_t vertexShaderValid;
    Object* pixelShader;
    uint8_t pixelShaderValid;
    Object* declaration;
    uint8_t declarationValid;
    uint32_t fvf;
    uint8_t fvfValid;
    float nPatchSegments;
    uint8_t nPatchValid;
};

// The devices the queue records for, each with a shadow of its own and one reference the queue
// holds while records may still use it. Render thread only. A device of a wrapped class joins at
// its first recorded call; it leaves when the game lets it go (its Release leaves only the
// queue's reference) or when capture gives the queue a new device in its place.
struct ServedDevice {
    Object* device;  // null: free
    StateShadow* shadow;
};
ServedDevice g_served[kQueueMaxDevices];
ServedDevice g_lastServed;  // the device last looked up, and its shadow
StateShadow* g_shadows;     // kQueueMaxDevices of them, committed at the queue's start
uint8_t g_servedFullLogged;

void AddRefIfAny(Object* o)
{
    if (o) d3d::Slot<d3d::AddRefFn>(o, d3d::kAddRef)(o);
}

ServedDevice* FindServed(Object* device)
{
    for (auto& d : g_served)
        if (d.device && d.device == device) return &d;
    return nullptr;
}

// The shadow of a device the render thread records for; the device joins when it is new and
// there is room. Null for a device beyond the queue's four.
StateShadow* ShadowOf(Object* device)
{
    if (g_lastServed.device == device && device) return g_lastServed.shadow;
    ServedDevice* d = FindServed(device);
    if (!d && ServeQueueDevice(device)) d = FindServed(device);
    if (!d) return nullptr;
    g_lastServed = *d;
    return d->shadow;
}

// The shadow a recorder works with: null when the call goes to the device instead (another
// thread, a state block recording, or a device the queue has no room for, after a drain, so that
// it still comes after every record queued before it).
StateShadow* RecordingFor(Object* device, int slot)
{
    if (!QueueRecording()) return nullptr;
    StateShadow* s = ShadowOf(device);
    if (!s) DrainQueue(slot);
    return s;
}

// Samplers 0-15 and the displacement-map and vertex-texture samplers 256-260; -1 for any other.
int SamplerEntry(DWORD sampler)
{
    if (sampler < 16) return static_cast<int>(sampler);
    if (sampler >= 256 && sampler <= 260) return static_cast<int>(sampler - 256 + 16);
    return -1;
}
// The filter states, MIPMAPLODBIAS and MAXANISOTROPY are recorded but never shadowed.
bool SamplerTypeShadowed(DWORD type)
{
    return type < 14 && !(type >= 5 && type <= 8) && type != 10;
}

template <class T>
uint32_t Word(T v)
{
    if constexpr (std::is_same_v<T, float>) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        return bits;
    } else if constexpr (std::is_pointer_v<T>) {
        return U32(v);
    } else {
        return static_cast<uint32_t>(v);
    }
}
Object* Ptr(uint32_t word)
{
    return reinterpret_cast<Object*>(static_cast<uintptr_t>(word));
}
float Float(uint32_t word)
{
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}

// What a recorded Set leaves in the shadow.
template <int Slot>
void ShadowAfterSet(StateShadow& s, const uint32_t* w)
{
    if constexpr (Slot == 37) {
        if (w[1] < 4) {
            s.renderTarget[w[1]] = Ptr(w[2]);
            s.renderTargetValid[w[1]] = 1;
        }
        s.viewportValid = 0;  // the device sets the viewport to the new target
    } else if constexpr (Slot == 39) {
        s.depthStencil = Ptr(w[1]);
        s.depthStencilValid = 1;
    } else if constexpr (Slot == 44) {
        if (w[1] < 512) {
            memcpy(s.transform[w[1]], Ptr(w[2]), 64);
            s.transformValid[w[1]] = 1;
        }
    } else if constexpr (Slot == 46) {
        if (w[1] < 512) s.transformValid[w[1]] = 0;
    } else if constexpr (Slot == 47) {
        memcpy(s.viewport, Ptr(w[1]), 24);
        s.viewportValid = 1;
    } else if constexpr (Slot == 49) {
        memcpy(s.material, Ptr(w[1]), 68);
        s.materialValid = 1;
    } else if constexpr (Slot == 51) {
        if (w[1] < 16) {
            memcpy(s.light[w[1]], Ptr(w[2]), 104);
            s.lightValid[w[1]] = 1;
        }
    } else if constexpr (Slot == 53) {
        if (w[1] < 16) {
            s.lightEnable[w[1]] = w[2] != 0;
            s.lightEnableValid[w[1]] = 1;
        }
    } else if constexpr (Slot == 55) {
        if (w[1] < 6) {
            memcpy(s.clipPlane[w[1]], Ptr(w[2]), 16);
            s.clipPlaneValid[w[1]] = 1;
        }
    } else if constexpr (Slot == 57) {
        if (w[1] < 256) {
            s.renderState[w[1]] = w[2];
            s.renderStateValid[w[1]] = 1;
        }
    } else if constexpr (Slot == 65) {
        const int e = SamplerEntry(w[1]);
        if (e >= 0) {
            s.texture[e] = Ptr(w[2]);
            s.textureValid[e] = 1;
        }
    } else if constexpr (Slot == 67) {
        if (w[1] < 8 && w[2] < 33) {
            s.stageState[w[1]][w[2]] = w[3];
            s.stageStateValid[w[1]][w[2]] = 1;
        }
    } else if constexpr (Slot == 69) {
        const int e = SamplerEntry(w[1]);
        if (e >= 0 && SamplerTypeShadowed(w[2])) {
            s.samplerState[e][w[2]] = w[3];
            s.samplerStateValid[e][w[2]] = 1;
        }
    } else if constexpr (Slot == 79) {
        s.nPatchSegments = Float(w[1]);
        s.nPatchValid = 1;
    } else if constexpr (Slot == 87) {
        s.declaration = Ptr(w[1]);
        s.declarationValid = 1;
        s.fvfValid = 0;
    } else if constexpr (Slot == 89) {
        s.fvf = w[1];
        s.fvfValid = 1;
        s.declarationValid = 0;
    } else if constexpr (Slot == 92) {
        s.vertexShader = Ptr(w[1]);
        s.vertexShaderValid = 1;
    } else if constexpr (Slot == 107) {
        s.pixelShader = Ptr(w[1]);
        s.pixelShaderValid = 1;
    }
}

// A Set or draw taken into the ring as the slot's plan says: the device and the method's own
// arguments, a block of fixed size copied inline, an object marked in flight.
template <int Slot, class... A>
HRESULT __stdcall Plain(Object* device, A... a)
{
    using Fn = HRESULT(__stdcall*)(Object*, A...);
    const uint32_t words[] = {U32(device), Word(a)...};
    const SlotPlan& plan = kSlotPlans[Slot];
    const void* block = plan.inlineArgument >= 0 ? Ptr(words[plan.inlineArgument]) : nullptr;
    StateShadow* s = nullptr;
    if ((plan.inlineArgument >= 0 && !block) || !(s = RecordingFor(device, Slot)))
        return SavedMethod<Fn>(Slot)(device, a...);
    uint32_t* args = QueueAllocRecord(Slot, g_queueSaved[Slot], sizeof words / 4, plan.inlineBytes);
    memcpy(args, words, sizeof words);
    if (block) AttachInlineData(static_cast<uint32_t>(plan.inlineArgument), block, plan.inlineBytes);
    CommitRecord();
    if (plan.inFlightArgument >= 0) MarkInFlight(Ptr(words[plan.inFlightArgument]));
    ShadowAfterSet<Slot>(*s, words);
    return 0;
}

HRESULT __stdcall RecordEndScene(Object* device)
{
    const HRESULT hr = Plain<42>(device);
    if (QueueRecording() && g_queue.frameCallback) g_queue.frameCallback();
    return hr;
}

HRESULT __stdcall RecordClear(Object* device, DWORD count, const void* rects, DWORD flags, DWORD colour, float z,
                              DWORD stencil)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, const void*, DWORD, DWORD, float, DWORD);
    if (!RecordingFor(device, 43)) return SavedMethod<Fn>(43)(device, count, rects, flags, colour, z, stencil);
    // A count the ring could not take, or one whose size would wrap, goes to the device.
    if (rects && !FitsInlineBlock(count, 16)) {
        DrainQueue(43);
        return SavedMethod<Fn>(43)(device, count, rects, flags, colour, z, stencil);
    }
    const uint32_t bytes = rects ? count * 16 : 0;
    uint32_t* args = QueueAllocRecord(43, g_queueSaved[43], 7, bytes);
    args[0] = U32(device);
    args[1] = count;
    args[3] = flags;
    args[4] = colour;
    args[5] = Word(z);
    args[6] = stencil;
    AttachInlineData(2, rects, bytes);
    CommitRecord();
    return 0;
}

// Set*ShaderConstantF, I and B: the constants inline up to 64 KB, else drained and direct.
template <int Slot, uint32_t BytesEach>
HRESULT __stdcall RecordInlineArray(Object* device, UINT start, const void* data, UINT count)
{
    using Fn = HRESULT(__stdcall*)(Object*, UINT, const void*, UINT);
    if (!RecordingFor(device, Slot)) return SavedMethod<Fn>(Slot)(device, start, data, count);
    if (!data || !FitsInlineBlock(count, BytesEach)) {
        DrainQueue(Slot);
        return SavedMethod<Fn>(Slot)(device, start, data, count);
    }
    uint32_t* args = QueueAllocRecord(Slot, g_queueSaved[Slot], 4, count * BytesEach);
    args[0] = U32(device);
    args[1] = start;
    args[3] = count;
    AttachInlineData(2, data, count * BytesEach);
    CommitRecord();
    return 0;
}

// ---- Gets: each device's answers come from its own shadow

template <int Slot, class Fn, class... A>
HRESULT ReadThrough(Object* device, A... a)
{
    ++g_queue.counters.getsReadThrough;
    DrainQueue(Slot);
    return SavedMethod<Fn>(Slot)(device, a...);
}

// A plain value or block of the shadow: copied out when valid, else read through and kept.
template <int Slot, class Fn, class Out, class... A>
HRESULT ShadowedGet(Object* device, Out* out, void* entry, size_t bytes, uint8_t* valid, A... a)
{
    if (*valid) {
        memcpy(out, entry, bytes);
        ++g_queue.counters.getsShadowed;
        return 0;
    }
    const HRESULT hr = ReadThrough<Slot, Fn>(device, a..., out);
    if (SUCCEEDED(hr)) {
        memcpy(entry, out, bytes);
        *valid = 1;
    }
    return hr;
}

HRESULT __stdcall GetRenderState(Object* device, DWORD state, DWORD* value)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, DWORD*);
    StateShadow* s = nullptr;
    if (!value || state > 255 || !(s = RecordingFor(device, 58))) return SavedMethod<Fn>(58)(device, state, value);
    return ShadowedGet<58, Fn>(device, value, &s->renderState[state], 4, &s->renderStateValid[state], state);
}

HRESULT __stdcall GetTransform(Object* device, DWORD state, void* matrix)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, void*);
    StateShadow* s = nullptr;
    if (!matrix || state > 511 || !(s = RecordingFor(device, 45))) return SavedMethod<Fn>(45)(device, state, matrix);
    return ShadowedGet<45, Fn>(device, static_cast<uint8_t*>(matrix), s->transform[state], 64, &s->transformValid[state],
                               state);
}

HRESULT __stdcall GetViewport(Object* device, void* viewport)
{
    using Fn = HRESULT(__stdcall*)(Object*, void*);
    StateShadow* s = nullptr;
    if (!viewport || !(s = RecordingFor(device, 48))) return SavedMethod<Fn>(48)(device, viewport);
    return ShadowedGet<48, Fn>(device, static_cast<uint8_t*>(viewport), s->viewport, 24, &s->viewportValid);
}

HRESULT __stdcall GetMaterial(Object* device, void* material)
{
    using Fn = HRESULT(__stdcall*)(Object*, void*);
    StateShadow* s = nullptr;
    if (!material || !(s = RecordingFor(device, 50))) return SavedMethod<Fn>(50)(device, material);
    return ShadowedGet<50, Fn>(device, static_cast<uint8_t*>(material), s->material, 68, &s->materialValid);
}

HRESULT __stdcall GetLight(Object* device, DWORD index, void* light)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, void*);
    StateShadow* s = nullptr;
    if (!light || index > 15 || !(s = RecordingFor(device, 52))) return SavedMethod<Fn>(52)(device, index, light);
    return ShadowedGet<52, Fn>(device, static_cast<uint8_t*>(light), s->light[index], 104, &s->lightValid[index], index);
}

HRESULT __stdcall GetLightEnable(Object* device, DWORD index, BOOL* enable)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, BOOL*);
    StateShadow* s = nullptr;
    if (!enable || index > 15 || !(s = RecordingFor(device, 54))) return SavedMethod<Fn>(54)(device, index, enable);
    return ShadowedGet<54, Fn>(device, enable, &s->lightEnable[index], 4, &s->lightEnableValid[index], index);
}

HRESULT __stdcall GetClipPlane(Object* device, DWORD index, float* plane)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, float*);
    StateShadow* s = nullptr;
    if (!plane || index > 5 || !(s = RecordingFor(device, 56))) return SavedMethod<Fn>(56)(device, index, plane);
    return ShadowedGet<56, Fn>(device, plane, s->clipPlane[index], 16, &s->clipPlaneValid[index], index);
}

HRESULT __stdcall GetTextureStageState(Object* device, DWORD stage, DWORD type, DWORD* value)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, DWORD, DWORD*);
    StateShadow* s = nullptr;
    if (!value || stage > 7 || type > 32 || !(s = RecordingFor(device, 66)))
        return SavedMethod<Fn>(66)(device, stage, type, value);
    return ShadowedGet<66, Fn>(device, value, &s->stageState[stage][type], 4, &s->stageStateValid[stage][type], stage,
                               type);
}

HRESULT __stdcall GetSamplerState(Object* device, DWORD sampler, DWORD type, DWORD* value)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, DWORD, DWORD*);
    const int e = SamplerEntry(sampler);
    StateShadow* s = nullptr;
    if (!value || e < 0 || type > 13 || !(s = RecordingFor(device, 68)))
        return SavedMethod<Fn>(68)(device, sampler, type, value);
    if (s->samplerStateValid[e][type]) {
        *value = s->samplerState[e][type];
        ++g_queue.counters.getsShadowed;
        return 0;
    }
    // Not kept: only SetSamplerState fills these entries.
    return ReadThrough<68, Fn>(device, sampler, type, value);
}

float __stdcall GetNPatchMode(Object* device)
{
    using Fn = float(__stdcall*)(Object*);
    StateShadow* s = RecordingFor(device, 80);
    if (!s) return SavedMethod<Fn>(80)(device);
    if (s->nPatchValid) {
        ++g_queue.counters.getsShadowed;
        return s->nPatchSegments;
    }
    ++g_queue.counters.getsReadThrough;
    DrainQueue(80);
    s->nPatchSegments = SavedMethod<Fn>(80)(device);
    s->nPatchValid = 1;
    return s->nPatchSegments;
}

HRESULT __stdcall GetFVF(Object* device, DWORD* fvf)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD*);
    StateShadow* s = nullptr;
    if (!fvf || !(s = RecordingFor(device, 90))) return SavedMethod<Fn>(90)(device, fvf);
    return ShadowedGet<90, Fn>(device, fvf, &s->fvf, 4, &s->fvfValid);
}

// An interface pointer of the shadow, AddRef'd for the caller as the device's own Get does.
template <int Slot, Object* StateShadow::*Entry, uint8_t StateShadow::*Valid>
HRESULT __stdcall GetShadowedInterface(Object* device, Object** out)
{
    using Fn = HRESULT(__stdcall*)(Object*, Object**);
    StateShadow* s = nullptr;
    if (!out || !(s = RecordingFor(device, Slot))) return SavedMethod<Fn>(Slot)(device, out);
    if (s->*Valid) {
        *out = s->*Entry;
        AddRefIfAny(*out);
        ++g_queue.counters.getsShadowed;
        return 0;
    }
    const HRESULT hr = ReadThrough<Slot, Fn>(device, out);
    if (SUCCEEDED(hr)) {
        s->*Entry = *out;
        s->*Valid = 1;
    }
    return hr;
}

HRESULT __stdcall GetTexture(Object* device, DWORD stage, Object** out)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, Object**);
    const int e = SamplerEntry(stage);
    StateShadow* s = nullptr;
    if (!out || e < 0 || !(s = RecordingFor(device, 64))) return SavedMethod<Fn>(64)(device, stage, out);
    if (s->textureValid[e]) {
        *out = s->texture[e];
        AddRefIfAny(*out);
        ++g_queue.counters.getsShadowed;
        return 0;
    }
    const HRESULT hr = ReadThrough<64, Fn>(device, stage, out);
    if (SUCCEEDED(hr)) {
        s->texture[e] = *out;
        s->textureValid[e] = 1;
    }
    return hr;
}

// A target the device has not answers D3DERR_INVALIDCALL from the shadow once it was asked.
HRESULT KeptSurfaceAnswer(Object** out, Object* entry)
{
    ++g_queue.counters.getsShadowed;
    *out = entry;
    if (!entry) return kInvalidCall;
    AddRefIfAny(entry);
    return 0;
}

HRESULT __stdcall GetRenderTarget(Object* device, DWORD index, Object** out)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, Object**);
    StateShadow* s = nullptr;
    if (!out || index > 3 || !(s = RecordingFor(device, 38))) return SavedMethod<Fn>(38)(device, index, out);
    if (s->renderTargetValid[index]) return KeptSurfaceAnswer(out, s->renderTarget[index]);
    const HRESULT hr = ReadThrough<38, Fn>(device, index, out);
    s->renderTarget[index] = SUCCEEDED(hr) ? *out : nullptr;
    s->renderTargetValid[index] = 1;
    return hr;
}

HRESULT __stdcall GetDepthStencilSurface(Object* device, Object** out)
{
    using Fn = HRESULT(__stdcall*)(Object*, Object**);
    StateShadow* s = nullptr;
    if (!out || !(s = RecordingFor(device, 40))) return SavedMethod<Fn>(40)(device, out);
    if (s->depthStencilValid) return KeptSurfaceAnswer(out, s->depthStencil);
    const HRESULT hr = ReadThrough<40, Fn>(device, out);
    s->depthStencil = SUCCEEDED(hr) ? *out : nullptr;
    s->depthStencilValid = 1;
    return hr;
}

// ---- Present

HRESULT __stdcall ReplayPresent(Object* device, const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty)
{
    const HRESULT hr = SavedMethod<d3d::PresentFn>(17)(device, source, dest, window, dirty);
    __atomic_store_n(&g_queue.lastPresentResult, hr, __ATOMIC_RELEASE);
    __atomic_add_fetch(&g_queue.framesReplayed, 1, __ATOMIC_ACQ_REL);
    return hr;
}

HRESULT __stdcall RecordPresent(Object* device, const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty)
{
    if (!RecordingFor(device, 17)) return SavedMethod<d3d::PresentFn>(17)(device, source, dest, window, dirty);
    if (dirty) {
        DrainQueue(17);
        return SavedMethod<d3d::PresentFn>(17)(device, source, dest, window, dirty);
    }
    const uint32_t bytes = (source ? 16 : 0) + (dest ? 16 : 0);
    uint32_t* args = QueueAllocRecord(17, reinterpret_cast<void*>(ReplayPresent), 5, bytes);
    args[0] = U32(device);
    args[3] = U32(window);
    args[4] = 0;
    AttachInlineData(1, source, 16);
    AttachInlineData(2, dest, 16);
    CommitRecord();
    ++g_queue.counters.presents;
    const uint32_t n = __atomic_add_fetch(&g_queue.framesRecorded, 1, __ATOMIC_ACQ_REL);
    if (FrameThrottleWaits(n, __atomic_load_n(&g_queue.framesReplayed, __ATOMIC_ACQUIRE),
                           static_cast<uint32_t>(g_queue.framesAhead))) {
        const uint32_t start = QueueNowMicros();
        uint32_t spin = 0;
        while (FrameThrottleWaits(n, __atomic_load_n(&g_queue.framesReplayed, __ATOMIC_ACQUIRE),
                                  static_cast<uint32_t>(g_queue.framesAhead)))
            WaitBackoff(&spin, start, "frame throttle");
        g_queue.counters.throttleUs += QueueNowMicros() - start;
    }
    uint16_t control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    if ((control & kX87KeptBits) != g_queue.x87Control) {
        const auto restored = static_cast<uint16_t>(X87Restored(control, g_queue.x87Control));
        __asm__ volatile("fldcw %0" : : "m"(restored));
        ++g_queue.counters.x87Restores;
    }
    return __atomic_load_n(&g_queue.lastPresentResult, __ATOMIC_ACQUIRE);
}

// ---- Reset, state blocks, buffer creation

HRESULT __stdcall RecordReset(Object* device, void* parameters)
{
    if (QueueRecording()) {
        DrainQueue(16);
        if (ServedDevice* d = FindServed(device)) memset(d->shadow, 0, sizeof *d->shadow);
    }
    return SavedMethod<d3d::ResetFn>(16)(device, parameters);
}

// The game's Release of a device the queue records for: once only the queue's own reference is
// left, the queue lets the device go too, after the worker has replayed what was queued for it,
// so that the device ends when the game ends it.
ULONG __stdcall RecordDeviceRelease(Object* device)
{
    const ULONG n = SavedMethod<d3d::ReleaseFn>(d3d::kRelease)(device);
    if (n != 1 || !IsRenderThread() || !IsCommandQueueOn() || !FindServed(device)) return n;
    LetGoQueueDevice(device, d3d::kRelease);
    return 0;
}

HRESULT __stdcall RecordCreateStateBlock(Object* device, DWORD type, Object** block)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, Object**);
    const bool recording = QueueRecording();
    if (recording) DrainQueue(59);
    const HRESULT hr = SavedMethod<Fn>(59)(device, type, block);
    if (recording && SUCCEEDED(hr) && block && *block) WrapResourceClass(kKindStateBlock, *block, "state block");
    return hr;
}

HRESULT __stdcall RecordBeginStateBlock(Object* device)
{
    using Fn = HRESULT(__stdcall*)(Object*);
    if (!QueueRecording()) return SavedMethod<Fn>(60)(device);
    DrainQueue(60);
    const HRESULT hr = SavedMethod<Fn>(60)(device);
    // Until EndStateBlock every call goes to the device, in order, for the block to see it.
    if (SUCCEEDED(hr)) __atomic_store_n(&g_queue.bypass, 1, __ATOMIC_RELEASE);
    return hr;
}

HRESULT __stdcall RecordEndStateBlock(Object* device, Object** block)
{
    using Fn = HRESULT(__stdcall*)(Object*, Object**);
    if (!IsRenderThread() || !IsCommandQueueOn()) return SavedMethod<Fn>(61)(device, block);
    const HRESULT hr = SavedMethod<Fn>(61)(device, block);
    __atomic_store_n(&g_queue.bypass, 0, __ATOMIC_RELEASE);
    if (ServedDevice* d = FindServed(device)) memset(d->shadow, 0, sizeof *d->shadow);
    if (SUCCEEDED(hr) && block && *block) WrapResourceClass(kKindStateBlock, *block, "state block");
    return hr;
}

template <int Slot>
HRESULT __stdcall RecordCreateBuffer(Object* device, UINT length, DWORD usage, DWORD format, DWORD pool,
                                     Object** buffer, HANDLE* shared)
{
    using Fn = HRESULT(__stdcall*)(Object*, UINT, DWORD, DWORD, DWORD, Object**, HANDLE*);
    const HRESULT hr = SavedMethod<Fn>(Slot)(device, length, usage, format, pool, buffer, shared);
    if (SUCCEEDED(hr) && buffer && *buffer && IsCommandQueueOn()) NoteNewBuffer(*buffer);
    return hr;
}

}  // namespace

// ---- the drain stubs: push the slot, keep every register and the flags, drain, and go on into
// the saved method with the caller's stack untouched, whatever its signature. Ten bytes each.
extern "C" char QueueDrainStubs[];
__asm__(
    ".text\n"
    "QueueDrainStubCommon:\n"
    "    pushal\n"
    "    pushfl\n"
    "    pushl 36(%esp)\n"
    "    call _QueueDrainIfRenderThread@4\n"
    "    movl 36(%esp), %eax\n"
    "    movl _g_queueSaved(,%eax,4), %eax\n"
    "    movl %eax, 36(%esp)\n"
    "    popfl\n"
    "    popal\n"
    "    ret\n"
    ".globl _QueueDrainStubs\n"
    "_QueueDrainStubs:\n"
    ".set slot, 0\n"
    ".rept 119\n"
    "    .byte 0x68\n"
    "    .long slot\n"
    "    .byte 0xE9\n"
    "    .long QueueDrainStubCommon - (. + 4)\n"
    "    .set slot, slot + 1\n"
    ".endr\n");
constexpr int kDrainStubBytes = 10;

void ResetStateShadow()
{
    for (auto& d : g_served)
        if (d.device) memset(d.shadow, 0, sizeof *d.shadow);
}

bool AllocateDeviceShadows()
{
    g_shadows = static_cast<StateShadow*>(
        VirtualAlloc(nullptr, kQueueMaxDevices * sizeof(StateShadow), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_shadows) return false;
    for (int i = 0; i < kQueueMaxDevices; ++i) g_served[i].shadow = &g_shadows[i];
    return true;
}

bool ServeQueueDevice(Object* device)
{
    if (!device) return false;
    if (FindServed(device)) return true;
    for (auto& d : g_served) {
        if (d.device) continue;
        memset(d.shadow, 0, sizeof *d.shadow);
        AddRefIfAny(device);
        d.device = device;
        return true;
    }
    if (!g_servedFullLogged) {
        g_servedFullLogged = 1;
        Log("[cmdq] WARNING: more than %d devices of the wrapped classes - device %p and any further one are called "
            "directly, after a drain.",
            kQueueMaxDevices, device);
    }
    return false;
}

bool IsQueueDevice(Object* device)
{
    return device && FindServed(device);
}

void LetGoQueueDevice(Object* device, int cause)
{
    ServedDevice* d = FindServed(device);
    if (!d) return;
    // Nothing queued may still use the device once the queue's reference is gone.
    DrainQueue(cause);
    d->device = nullptr;
    if (g_lastServed.device == device) g_lastServed = {};
    if (g_queue.device == device) g_queue.device = nullptr;
    SavedMethod<d3d::ReleaseFn>(d3d::kRelease)(device);
}

void* RecorderForSlot(int slot)
{
#define VELTRA_R(fn) reinterpret_cast<void*>(fn)
    switch (slot) {
    case 2: return VELTRA_R(RecordDeviceRelease);
    case 16: return VELTRA_R(RecordReset);
    case 17: return VELTRA_R(RecordPresent);
    case 26: return VELTRA_R((RecordCreateBuffer<26>));
    case 27: return VELTRA_R((RecordCreateBuffer<27>));
    case 37: return VELTRA_R((Plain<37, DWORD, Object*>));
    case 38: return VELTRA_R(GetRenderTarget);
    case 39: return VELTRA_R((Plain<39, Object*>));
    case 40: return VELTRA_R(GetDepthStencilSurface);
    case 41: return VELTRA_R((Plain<41>));
    case 42: return VELTRA_R(RecordEndScene);
    case 43: return VELTRA_R(RecordClear);
    case 44: return VELTRA_R((Plain<44, DWORD, const void*>));
    case 45: return VELTRA_R(GetTransform);
    case 46: return VELTRA_R((Plain<46, DWORD, const void*>));
    case 47: return VELTRA_R((Plain<47, const void*>));
    case 48: return VELTRA_R(GetViewport);
    case 49: return VELTRA_R((Plain<49, const void*>));
    case 50: return VELTRA_R(GetMaterial);
    case 51: return VELTRA_R((Plain<51, DWORD, const void*>));
    case 52: return VELTRA_R(GetLight);
    case 53: return VELTRA_R((Plain<53, DWORD, BOOL>));
    case 54: return VELTRA_R(GetLightEnable);
    case 55: return VELTRA_R((Plain<55, DWORD, const void*>));
    case 56: return VELTRA_R(GetClipPlane);
    case 57: return VELTRA_R((Plain<57, DWORD, DWORD>));
    case 58: return VELTRA_R(GetRenderState);
    case 59: return VELTRA_R(RecordCreateStateBlock);
    case 60: return VELTRA_R(RecordBeginStateBlock);
    case 61: return VELTRA_R(RecordEndStateBlock);
    case 64: return VELTRA_R(GetTexture);
    case 65: return VELTRA_R((Plain<65, DWORD, Object*>));
    case 66: return VELTRA_R(GetTextureStageState);
    case 67: return VELTRA_R((Plain<67, DWORD, DWORD, DWORD>));
    case 68: return VELTRA_R(GetSamplerState);
    case 69: return VELTRA_R((Plain<69, DWORD, DWORD, DWORD>));
    case 75: return VELTRA_R((Plain<75, const void*>));
    case 79: return VELTRA_R((Plain<79, float>));
    case 80: return VELTRA_R(GetNPatchMode);
    case 81: return VELTRA_R((Plain<81, DWORD, UINT, UINT>));
    case 82: return VELTRA_R((Plain<82, DWORD, INT, UINT, UINT, UINT, UINT>));
    case 87: return VELTRA_R((Plain<87, Object*>));
    case 88: return VELTRA_R((GetShadowedInterface<88, &StateShadow::declaration, &StateShadow::declarationValid>));
    case 89: return VELTRA_R((Plain<89, DWORD>));
    case 90: return VELTRA_R(GetFVF);
    case 92: return VELTRA_R((Plain<92, Object*>));
    case 93: return VELTRA_R((GetShadowedInterface<93, &StateShadow::vertexShader, &StateShadow::vertexShaderValid>));
    case 94: return VELTRA_R((RecordInlineArray<94, 16>));
    case 96: return VELTRA_R((RecordInlineArray<96, 16>));
    case 98: return VELTRA_R((RecordInlineArray<98, 4>));
    case 100: return VELTRA_R((Plain<100, UINT, Object*, UINT, UINT>));
    case 102: return VELTRA_R((Plain<102, UINT, UINT>));
    case 104: return VELTRA_R((Plain<104, Object*>));
    case 107: return VELTRA_R((Plain<107, Object*>));
    case 108: return VELTRA_R((GetShadowedInterface<108, &StateShadow::pixelShader, &StateShadow::pixelShaderValid>));
    case 109: return VELTRA_R((RecordInlineArray<109, 16>));
    case 111: return VELTRA_R((RecordInlineArray<111, 16>));
    case 113: return VELTRA_R((RecordInlineArray<113, 4>));
    default: break;
    }
#undef VELTRA_R
    if (slot >= 0 && slot < kDeviceSlotCount && kSlotPlans[slot].treatment == SlotTreatment::kDrain)
        return QueueDrainStubs + kDrainStubBytes * slot;
    return nullptr;
}
