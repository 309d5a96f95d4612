/*
 * Forces a multisample level into the present parameters of Direct3D 9 device creation and Reset,
 * and changes that level in a running game by answering Present and TestCooperativeLevel as if the
 * device were lost, so that the game resets it. Creation and Reset share one path: keep the
 * caller's fields, force the level, call, and go back to the kept fields on a refusal. The level
 * and the progress of a live change sit in g_live, which the menu setter, the frame tick and the
 * table detours share. The last part gates SetRenderState so that the game's alpha-test writes can
 * bring a write of the driver's supersampling state with them. Work on the device in the ticks and
 * before a Reset runs under GuardedCall, and each caller puts its state in order after a fault.
 */
#include "render/effects/aa.h"

#include <d3d9.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/player_services.h"
#include "core/settings.h"
#include "render/device/capture.h"
#include "render/device/chains.h"
#include "render/device/table_slots.h"
#include "render/effects/aa_core.h"

using d3d::Object;

namespace {

// IDirect3DDevice9 method slots this file writes.
constexpr int kSlotTestCooperativeLevel = 3;
constexpr int kSlotReset = 16;
constexpr int kSlotPresent = 17;
constexpr int kSlotSetRenderState = 57;
constexpr DWORD kRenderStateAlphaTest = D3DRS_ALPHATESTENABLE;   // 15
constexpr DWORD kRenderStateSupersample = D3DRS_ADAPTIVETESS_Y;  // 181, the driver's switch
constexpr DWORD kLockableBackBuffer = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;

using PresentFn = d3d::PresentFn;
using CheckFn = HRESULT(__stdcall*)(Object*);
using SetRenderStateFn = HRESULT(__stdcall*)(Object*, DWORD state, DWORD value);

// The live change and what it answers the game device; the detours and the ticks run on the
// thread that draws, the menu's setter on the service thread.
AaLiveChange g_live;
AaPickLog g_pickLog;

// AaDeviceHooks: the tables whose slots lead to our detours, and what the slots held. A record
// is whole before the counter names it; a ninth table takes the first record's place.
struct AaDeviceHook {
    // Null while the record is being refilled, so RecordOf cannot match a half-written one;
    // CountRingRecord sets it last.
    void** vtable;
    // Filled even when the Reset slot is not swapped; it then serves only the log line.
    void* reset;
    void* testCooperativeLevel;
    void* present;
};
constexpr uint32_t kRingSize = 8;
AaDeviceHook g_ring[kRingSize];
// Counts every table hooked and is not wrapped; the record is the count modulo kRingSize, so count
// 8 means the next table goes into record 0.
uint32_t g_ringCount;

// Shared by the gate, the tick, the Reset path and the menu. A successful Reset of the game device
// clears alphaTest and written, because the device has then forgotten both states.
AaTransparency g_transparency;
// The device the gate works for, and what slot 57 held in each table it gated: a gated call ends
// in its own class's SetRenderState, whichever class was gated last.
constexpr int kGatedTables = 8;
// Read as a pair with g_gatedDevice: a table can serve several devices, and only the gated one
// gets the extra supersampling writes.
void** g_gatedVtable;
Object* g_gatedDevice;
SavedMethodTable<1, kGatedTables> g_gatedTables;

// Wraps to zero after about 49.7 days, so two readings compare correctly only by unsigned
// subtraction.
uint32_t NowMs()
{
    return GetTickCount();
}

// May be null: the transparency tick clears the captured device after a fault. Callers test for
// null or compare with the device they were handed.
Object* GameDevice9()
{
    return __atomic_load_n(&GfxContext9().gameDevice, __ATOMIC_ACQUIRE);
}

IDirect3DDevice9* Device(Object* device)
{
    return static_cast<IDirect3DDevice9*>(device);
}

// A COM object begins with the pointer to its method table. Callers handle a null result as "no
// table".
void** TableOf(Object* device)
{
    return reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(device)));
}

// The newest record of the table.
const AaDeviceHook* RecordOf(void** vtable)
{
    const uint32_t n = __atomic_load_n(&g_ringCount, __ATOMIC_ACQUIRE);
    // Walks from the newest record back, so a table hooked twice yields its later entries. With n
    // = 10 the records are visited in the order 1, 0, 7, 6, 5, 4, 3, 2.
    for (uint32_t i = 0; i < kRingSize && i < n; ++i) {
        const AaDeviceHook& r = g_ring[(n - 1 - i) % kRingSize];
        // The null test matters because a record under refill has a null vtable, which a null
        // lookup would otherwise match.
        if (vtable && r.vtable == vtable) return &r;
    }
    return nullptr;
}

// ---- the level check

struct LevelCheck {
    IDirect3D9* d3d;
    UINT adapter;
    D3DDEVTYPE type;
    const d3d::PresentParameters9* pp;
    D3DFORMAT format;
};

// The question AaHighestOffered asks about a level. The level is cast straight to the Direct3D
// type because that enum's values from 2 to 16 are the sample counts themselves.
bool Offers(void* context, int32_t level)
{
    auto* c = static_cast<LevelCheck*>(context);
    const auto samples = static_cast<D3DMULTISAMPLE_TYPE>(level);
    const BOOL windowed = c->pp->Windowed;
    if (FAILED(c->d3d->CheckDeviceMultiSampleType(c->adapter, c->type, c->format, windowed, samples, nullptr)))
        return false;
    // An automatic depth buffer is created with the same sample count as the back buffer, so its
    // format must offer the level too, or the device call would be refused. Without one, the back
    // buffer's format decides alone.
    return !c->pp->EnableAutoDepthStencil ||
           SUCCEEDED(c->d3d->CheckDeviceMultiSampleType(c->adapter, c->type,
                                                        static_cast<D3DFORMAT>(c->pp->AutoDepthStencilFormat),
                                                        windowed, samples, nullptr));
}

// Packs the arguments and the result of the level check into one object, since GuardedCall passes
// a single pointer.
struct OfferedLevel {
    Object* d3d;
    UINT adapter;
    UINT type;
    const d3d::PresentParameters9* pp;
    int32_t wanted;
    int32_t level;
};

void FindOfferedLevel(void* context)
{
    auto* o = static_cast<OfferedLevel*>(context);
    o->level = AaHighestOfferedLevel(o->d3d, o->adapter, o->type, *o->pp, o->wanted);
}

}  // namespace

// Writes the snapped level straight into g_live rather than through AaRequestLevel: at start the
// level is simply taken, with no live change to run.
void InstallAntiAliasing()
{
    const Settings& s = *GetSettings();
    g_live.live = SnapAaLevel(s.gfx_anti_aliasing);
    g_transparency.on = s.gfx_transparency_aa != 0;
}

// Keeps the four fields AaPickMultisample may overwrite. A field newly forced there must be added
// here and in AaRestore, or a retry would not get the caller's own parameters.
AaKeptFields AaKeep(const d3d::PresentParameters9& pp)
{
    return {pp.MultiSampleType, pp.MultiSampleQuality, pp.SwapEffect, pp.Flags};
}

void AaRestore(d3d::PresentParameters9& pp, const AaKeptFields& kept)
{
    pp.MultiSampleType = kept.multiSampleType;
    pp.MultiSampleQuality = kept.multiSampleQuality;
    pp.SwapEffect = kept.swapEffect;
    pp.Flags = kept.flags;
}

void AaLogRefused(const char* label, HRESULT hr)
{
    Log("[aa] %s refused the forced level (hr=%08lX) - retrying with the parameters as they came.", label,
        static_cast<unsigned long>(hr));
}

int32_t AaHighestOfferedLevel(Object* d3d9, UINT adapter, UINT deviceType, const d3d::PresentParameters9& pp,
                              int32_t wanted)
{
    LevelCheck check{static_cast<IDirect3D9*>(d3d9), adapter, static_cast<D3DDEVTYPE>(deviceType), &pp,
                     static_cast<D3DFORMAT>(pp.BackBufferFormat)};
    // A windowed device may leave the format unknown, meaning that of the desktop. The multisample
    // check needs a real format, so the adapter's current mode supplies it.
    if (check.format == D3DFMT_UNKNOWN) {
        D3DDISPLAYMODE mode{};
        check.d3d->GetAdapterDisplayMode(adapter, &mode);
        check.format = mode.Format;
    }
    return AaHighestOffered(wanted, Offers, &check);
}

// True means the parameters were overwritten, which is what makes a refused call worth retrying
// with the kept ones. On false they are as the caller passed them.
bool AaPickMultisample(Object* d3d9, UINT adapter, UINT deviceType, void* parameters, const char* label)
{
    // Read once, because the menu may store another level from its own thread while the check
    // runs; the check and the log line must speak of the same one.
    const int32_t live = __atomic_load_n(&g_live.live, __ATOMIC_RELAXED);
    if (live == kAaGameLevel || !parameters || !d3d9) return false;
    auto* pp = static_cast<d3d::PresentParameters9*>(parameters);
    OfferedLevel offered{d3d9, adapter, deviceType, pp, live, 0};
    if (!GuardedCall(FindOfferedLevel, &offered)) {
        Log("[aa] %s: the level check faulted - parameters left as they came.", label);
        return false;
    }
    const uint32_t callerType = pp->MultiSampleType;
    const AaForcedFields forced = AaForce(offered.level);
    // Direct3D 9 accepts multisampling only with the discard swap effect and without a lockable
    // back buffer; leaving either as the game set it would get the call refused.
    if (forced.discard) {
        pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp->Flags &= ~kLockableBackBuffer;
    }
    pp->MultiSampleType = forced.multiSampleType;
    // The caller's quality belonged to its own sample type and may not exist for the new one;
    // quality 0 exists for every type the check accepts.
    pp->MultiSampleQuality = 0;
    if (AaPickLogTakes(g_pickLog, callerType, offered.level)) {
        Log("[aa] %s: anti-aliasing %lux -> %dx (wanted %dx%s).", label, static_cast<unsigned long>(callerType),
            offered.level, live, offered.level != live ? "; the card does not offer that for this picture format" : "");
    }
    return true;
}

// The fields are kept before the level is forced, since AaPickMultisample writes into the caller's
// own structure. `create` can run a second time after a refusal, so it must be repeatable with the
// same context and must read the parameters anew.
HRESULT AaCreateDevice(Object* d3d9, UINT adapter, UINT deviceType, void* parameters, const char* label,
                       HRESULT (*create)(void* context), void* context)
{
    if (!parameters) return create(context);
    auto* pp = static_cast<d3d::PresentParameters9*>(parameters);
    const AaKeptFields kept = AaKeep(*pp);
    const bool forced = AaPickMultisample(d3d9, adapter, deviceType, pp, label);
    return AaCallWithRetry(label, forced, pp, kept, [&] { return create(context); });
}

namespace {

// Forcing at a Reset: the game device's own adapter and interface.
struct ResetForcing {
    Object* device;
    d3d::PresentParameters9* pp;
    AaKeptFields kept;
    // Separates a fault while keeping the fields from a later one. Without it, PutBack could write
    // the zeroed `kept` over the game's parameters.
    bool haveKept;
    bool forced;
};

void ForceAtReset(void* context)
{
    auto* f = static_cast<ResetForcing*>(context);
    // Comes before any call on the device, so a fault in the calls below can still be undone.
    f->kept = AaKeep(*f->pp);
    f->haveKept = true;
    D3DDEVICE_CREATION_PARAMETERS created{};
    IDirect3D9* d3d = nullptr;
    // Adapter and interface are asked of the device itself, because the game may have created it
    // on an adapter other than the first.
    if (FAILED(Device(f->device)->GetCreationParameters(&created)) || FAILED(Device(f->device)->GetDirect3D(&d3d)) ||
        !d3d)
        return;
    f->forced = AaPickMultisample(d3d, created.AdapterOrdinal, created.DeviceType, f->pp, "Reset");
    // GetDirect3D hands over a reference, which is given back once the level check is done with
    // it.
    d3d->Release();
}

void PutBack(void* context)
{
    auto* f = static_cast<ResetForcing*>(context);
    AaRestore(*f->pp, f->kept);
}

}  // namespace

// Forces the level when one is set and this is the game device; any other device's Reset passes
// with `forced` false and its parameters untouched.
HRESULT AaResetDevice(Object* device, void* parameters, d3d::ResetFn reset)
{
    ResetForcing f{device, static_cast<d3d::PresentParameters9*>(parameters), {}, false, false};
    if (parameters && __atomic_load_n(&g_live.live, __ATOMIC_RELAXED) != kAaGameLevel && device &&
        device == GameDevice9() && !GuardedCall(ForceAtReset, &f)) {
        // A fault part-way leaves no half-forced parameters behind: the game's own go to the
        // Reset, and a refusal is not retried.
        if (f.haveKept) GuardedCall(PutBack, &f);
        f.forced = false;
    }
    // Cleared before the Reset and whatever its result, so the pretended loss does not outlast the
    // game's attempt to recover from it.
    g_live.lost = AaLost::None;
    HRESULT hr = AaCallWithRetry("Reset", f.forced, f.pp, f.kept, [&] { return reset(device, parameters); });
    if (FAILED(hr)) {
        Log("[aa] Reset FAILED hr=%08lX.", static_cast<unsigned long>(hr));
        return hr;
    }
    if (device && device == GameDevice9()) {
        AaNoteGameReset(g_live);
        // The Reset took the device's render states back to their defaults.
        g_transparency.alphaTest = false;
        // Left true, it would claim that the supersampling state still stands on the device after
        // the Reset wiped it.
        g_transparency.written = false;
    }
    return hr;
}

// ---- the device's table

HRESULT __stdcall AaPresentDetour(Object* device, const RECT* source, const RECT* dest, HWND window,
                                  const RGNDATA* dirty)
{
    // The record is found through the device's own table, so each class reaches its own Present.
    // Without a record the answer is plain success: calling through the slot instead would lead
    // back into this detour.
    const AaDeviceHook* r = RecordOf(TableOf(device));
    // Returns without calling the real Present, so the frame is dropped.
    if (AaPresentAnswersLost(g_live, device == GameDevice9(), NowMs())) return D3DERR_DEVICELOST;
    return r && r->present ? reinterpret_cast<PresentFn>(r->present)(device, source, dest, window, dirty) : 0;
}

HRESULT __stdcall AaTestCooperativeLevelDetour(Object* device)
{
    const AaDeviceHook* r = RecordOf(TableOf(device));
    // A game that saw the loss at Present polls here. "Not reset" is Direct3D's word that the
    // device is back and waits for a Reset, which is the call the new level needs.
    if (AaCheckAnswersNotReset(g_live, device == GameDevice9(), NowMs())) return D3DERR_DEVICENOTRESET;
    return r && r->testCooperativeLevel ? reinterpret_cast<CheckFn>(r->testCooperativeLevel)(device) : 0;
}

HRESULT __stdcall AaResetVtableDetour(Object* device, void* parameters)
{
    // What the features hold in the default pool would make the Reset fail.
    GfxResetReleaseChain();
    const AaDeviceHook* r = RecordOf(TableOf(device));
    // Unlike the two detours above, a missing record is answered with an error: reporting success
    // for a Reset that never ran would let the game go on with an unreset device.
    if (!r || !r->reset) return D3DERR_INVALIDCALL;
    return AaResetDevice(device, parameters, reinterpret_cast<d3d::ResetFn>(r->reset));
}

namespace {

struct RingRecord {
    AaDeviceHook* record;
    void** vtable;
    uint32_t index;
};
// The publish step of SwapTableSlots: the old entries are already in the record and no slot has
// changed yet. The table is named before the count moves, so a detour entered right after the
// first slot write finds its record.
void CountRingRecord(void* context)
{
    auto* r = static_cast<RingRecord*>(context);
    __atomic_store_n(&r->record->vtable, r->vtable, __ATOMIC_RELEASE);
    __atomic_store_n(&g_ringCount, r->index + 1, __ATOMIC_RELEASE);
}

}  // namespace

bool AaHookDeviceVtable(Object* device)
{
    void** vt = TableOf(device);
    if (!vt) return false;
    const auto ours = [&](int slot, void* detour) { return __atomic_load_n(&vt[slot], __ATOMIC_ACQUIRE) == detour; };
    // Any slot of ours says the table was done: slots another layer took since then are its
    // own, and what they lead to is not ours to keep.
    if (ours(kSlotPresent, reinterpret_cast<void*>(AaPresentDetour)) ||
        ours(kSlotTestCooperativeLevel, reinterpret_cast<void*>(AaTestCooperativeLevelDetour)) ||
        ours(kSlotReset, reinterpret_cast<void*>(AaResetVtableDetour)))
        return true;
    // Where Reset has its code hook, every Reset already passes the forcing.
    const bool withReset = !GfxHasResetCodeHook();
    const uint32_t n = g_ringCount;
    AaDeviceHook& r = g_ring[n % kRingSize];
    // Hides the record while its fields are rewritten. Once the ring is full, this is the moment
    // the oldest table loses its entry.
    r.vtable = nullptr;
    // The Reset slot keeps what it holds without the vtable Reset detour, and is then only read.
    r.reset = vt[kSlotReset];
    // In the order the slots always changed: Reset, TestCooperativeLevel, Present; the record is
    // whole and counted before the first of them leads here.
    const SlotSwap swaps[] = {
        {kSlotReset, reinterpret_cast<void*>(AaResetVtableDetour), &r.reset},
        {kSlotTestCooperativeLevel, reinterpret_cast<void*>(AaTestCooperativeLevelDetour), &r.testCooperativeLevel},
        {kSlotPresent, reinterpret_cast<void*>(AaPresentDetour), &r.present},
    };
    RingRecord record{&r, vt, n};
    // `swaps + 1` with a count of 2 leaves out the Reset entry. If the slots cannot be made
    // writable, the publish step does not run: the count stays, and the next attempt takes the
    // same record.
    if (!SwapTableSlots(vt, withReset ? swaps : swaps + 1, withReset ? 3 : 2, CountRingRecord, &record)) return false;
    char reset[MAX_PATH + 32];
    DescribeAddress(r.reset, reset, sizeof reset);
    if (withReset)
        Log("[aa] device Reset, TestCooperativeLevel and Present hooked through vtable %p (Reset was %s).",
            static_cast<void*>(vt), reset);
    else
        Log("[aa] device TestCooperativeLevel and Present hooked through vtable %p (Reset keeps its code hook at %s).",
            static_cast<void*>(vt), reset);
    return true;
}

namespace {

// Set at the first success, so GfxResetHookChain is told once although HookGameTable runs again
// and again.
uint8_t g_gradeToldOfReset;

void HookGameTable(void* device)
{
    // Without the code hook this table's Reset is ours from now on, and it runs the release
    // chain: what the post-effects hold is released, so they may draw on the game device.
    if (AaHookDeviceVtable(device) && !GfxHasResetCodeHook() && !g_gradeToldOfReset) {
        g_gradeToldOfReset = 1;
        GfxResetHookChain(true);
    }
}

}  // namespace

// Cheap to repeat: once a slot is ours, AaHookDeviceVtable returns after reading the table pointer
// and at most three slots. A new game device with another table is hooked at its first call here.
void AaHookResetAtEndScene(Object* device)
{
    if (!device || device != GameDevice9()) return;
    GuardedCall(HookGameTable, device);
}

namespace {

void TickLiveChange(void* context)
{
    Object* device = context;
    AaLiveChange& s = g_live;
    // A copy, so both uses in the log line below show one level even if the menu changes it
    // meanwhile.
    const int32_t live = s.live;
    if (AaTickCountFrame(s, device)) {
        IDirect3DSwapChain9* chain = nullptr;
        D3DPRESENT_PARAMETERS pp{};
        bool ok = SUCCEEDED(Device(device)->GetSwapChain(0, &chain)) && chain;
        if (ok) {
            ok = SUCCEEDED(chain->GetPresentParameters(&pp));
            // Given back whether or not the parameters could be read, since GetSwapChain added a
            // reference.
            chain->Release();
        }
        // A failed read is passed on too, with `ok` false and a zeroed sample type, so the state
        // machine learns of it.
        if (AaTickTookBackBuffer(s, ok, static_cast<uint32_t>(pp.MultiSampleType), NowMs())) {
            Log("[aa] back buffer %lux%lu is %dx (setting: %s%d).", static_cast<unsigned long>(pp.BackBufferWidth),
                static_cast<unsigned long>(pp.BackBufferHeight), s.backBuffer,
                live == kAaGameLevel ? "the launcher's, " : "", live);
        }
    }
    void** vt = TableOf(device);
    // Looked at again on every tick because another layer may have taken the Present slot since;
    // the loss could then not be reported through it.
    const bool presentIsOurs = vt && vt[kSlotPresent] == reinterpret_cast<void*>(AaPresentDetour);
    switch (AaTickChange(s, presentIsOurs, NowMs())) {
    case AaTickEvent::None:
        break;
    case AaTickEvent::NotOurs:
        Log("[aa] the device's Present is not ours to answer - the level applies at the next launch.");
        RequestToast("Anti-Aliasing", "Applies at the next launch", 0);
        break;
    case AaTickEvent::Started:
        Log("[aa] reporting the device lost once, so the game resets it, for %s%d.",
            s.live == kAaGameLevel ? "the launcher's level, " : "level ", s.live);
        break;
    case AaTickEvent::NoReset:
        // The two counts show how far the game got: Presents answered but no device checks means
        // it never polled for the device's return.
        Log("[aa] NO Reset followed within 4 s (%u Present and %u device check(s) answered 'lost'): the level cannot "
            "change live here and applies at the next launch.",
            s.presentsLost, s.checksNotReset);
        RequestToast("Anti-Aliasing", "Applies at the next launch", 0);
        break;
    case AaTickEvent::Completed: {
        // `resets` runs on across changes, so the value at the start is subtracted: 3 now and 2 at
        // the start logs 1 Reset.
        const uint32_t resets = s.resets - s.resetsAtStart;
        Log("[aa] the game reset its display (%u Reset%s; %u Present and %u device check(s) answered 'lost').", resets,
            resets > 1 ? "s" : "", s.presentsLost, s.checksNotReset);
        break;
    }
    }
}

}  // namespace

void AaTickLiveChange(Object* device)
{
    if (!device || device != GameDevice9()) return;
    // A fault can leave the change half stepped, so the state is handed to AaTickFaulted rather
    // than carried into the next tick as it stands.
    if (!GuardedCall(TickLiveChange, device)) AaTickFaulted(g_live);
}

// ---- transparency anti-aliasing

void GfxCheckTransparencyAaVendor(Object* device)
{
    AaTransparency& t = g_transparency;
    // Set before the queries, so a failed one also counts as read.
    t.vendorRead = true;
    D3DDEVICE_CREATION_PARAMETERS created{};
    IDirect3D9* d3d = nullptr;
    if (FAILED(Device(device)->GetCreationParameters(&created)) || FAILED(Device(device)->GetDirect3D(&d3d)) || !d3d) {
        Log("[gfx] transparency AA: GetDirect3D failed - vendor unknown, staying off");
        return;
    }
    D3DADAPTER_IDENTIFIER9 id{};
    const HRESULT idHr = d3d->GetAdapterIdentifier(created.AdapterOrdinal, 0, &id);
    d3d->Release();
    // Only feeds the log; a failure here changes nothing about the vendor check. It runs before
    // the identifier's result is tested, so the back buffer is logged even when that query failed.
    IDirect3DSwapChain9* chain = nullptr;
    if (SUCCEEDED(Device(device)->GetSwapChain(0, &chain)) && chain) {
        D3DPRESENT_PARAMETERS pp{};
        if (SUCCEEDED(chain->GetPresentParameters(&pp))) {
            Log("[gfx] backbuffer %lux%lu MultiSampleType=%lu quality=%lu%s",
                static_cast<unsigned long>(pp.BackBufferWidth), static_cast<unsigned long>(pp.BackBufferHeight),
                static_cast<unsigned long>(pp.MultiSampleType), static_cast<unsigned long>(pp.MultiSampleQuality),
                pp.MultiSampleType == 0 ? " - no MSAA: Transparency AA needs Graphics > Anti-Aliasing on" : "");
        }
        chain->Release();
    }
    if (FAILED(idHr)) {
        Log("[gfx] transparency AA: adapter id hr=%08lX", static_cast<unsigned long>(idHr));
        return;
    }
    t.vendor = id.VendorId;
    // Terminated by hand, because the text goes to a %s below and comes from the driver.
    id.Description[sizeof id.Description - 1] = 0;
    Log("[gfx] transparency AA: adapter %lu \"%s\" vendor %04lX -> %s", static_cast<unsigned long>(created.AdapterOrdinal),
        id.Description, static_cast<unsigned long>(id.VendorId),
        id.VendorId == kVendorNvidia ? "supported" : "not NVIDIA, unavailable");
}

bool GfxGateSetRenderState(Object* device)
{
    void** vt = TableOf(device);
    if (!vt) return false;
    // Both are compared: a new device can share the old table, and a new device at a freed address
    // can have another table.
    if (vt == g_gatedVtable && device == g_gatedDevice) return true;
    // A table gated before, for another device of its class, keeps its gate and its record.
    if (__atomic_load_n(&vt[kSlotSetRenderState], __ATOMIC_ACQUIRE) == reinterpret_cast<void*>(AaSetRenderStateGate)) {
        g_gatedVtable = vt;
        g_gatedDevice = device;
        return true;
    }
    // Tested ahead of PatchTableSlots, which answers null both for a full store and for an
    // unwritable slot; this keeps the two log lines apart.
    if (g_gatedTables.Full()) {
        Log("[gfx] transparency AA: more than %d device classes gated - off", kGatedTables);
        return false;
    }
    const auto* record = PatchTableSlots(g_gatedTables, vt, {kSlotSetRenderState},
                                         {reinterpret_cast<void*>(AaSetRenderStateGate)});
    if (!record) {
        Log("[gfx] transparency AA: vtable slot 57 not writable - off");
        return false;
    }
    // The gate saw none of the states set before it was in place, so tracking starts from "alpha
    // test off, nothing written".
    g_transparency.alphaTest = false;
    g_transparency.written = false;
    g_gatedVtable = vt;
    // Set after the slot is patched. Calls that arrive in between find their saved method and pass
    // straight through, without the extra write.
    g_gatedDevice = device;
    char was[MAX_PATH + 32];
    DescribeAddress(record->method[0], was, sizeof was);
    Log("[gfx] transparency AA: SetRenderState gated on dev=%p (was %s)", static_cast<void*>(device), was);
    return true;
}

namespace {

// The SetRenderState the device's own class had, null for a table the gate never patched.
SetRenderStateFn SavedSetRenderState(Object* device)
{
    return g_gatedTables.Method<SetRenderStateFn>(TableOf(device), 0);
}

}  // namespace

HRESULT __stdcall AaSetRenderStateGate(Object* device, DWORD state, DWORD value)
{
    const SetRenderStateFn saved = SavedSetRenderState(device);
    // There is no method to pass the call to, and the slot itself would lead back here.
    if (!saved) return 0;
    if (state == kRenderStateAlphaTest && device == g_gatedDevice) {
        const AaSupersampleWrite w = AaTransparencyAlphaTest(g_transparency, value);
        // Goes through the saved method, so it does not enter the gate again, and lands before the
        // alpha-test change it belongs to. Its result is dropped; the game gets the result of its
        // own call.
        if (w.write) saved(device, kRenderStateSupersample, w.value);
    }
    return saved(device, state, value);
}

namespace {

void TickTransparency(void* context)
{
    Object* device = context;
    AaTransparency& t = g_transparency;
    if (AaTransparencyCountFrame(t)) GfxCheckTransparencyAaVendor(device);
    const bool wanted = AaTransparencyWanted(t);
    if (wanted && !GfxGateSetRenderState(device)) {
        // Switches the setting itself off, so the menu shows it and the failed gate is not tried
        // and logged again each frame.
        t.on = false;
        return;
    }
    const SetRenderStateFn saved = SavedSetRenderState(device);
    // The last argument says whether a write can be sent: `saved` is null for a table never gated.
    // The next line calls it untested, so AaTransparencySettle must ask for no write when this is
    // false.
    const AaSupersampleWrite w = AaTransparencySettle(t, wanted, saved && device == g_gatedDevice);
    if (w.write) saved(device, kRenderStateSupersample, w.value);
    const int32_t changed = AaTransparencyLogChange(t);
    // A negative value means nothing new to log; 0 is off and anything above is on.
    if (changed >= 0) Log("[gfx] transparency AA -> %s", changed ? "on (SSAA while alpha testing)" : "off");
}

}  // namespace

void GfxTickTransparencyAa()
{
    if (!AaTransparencyBusy(g_transparency)) return;
    DeviceHookContext& c = GfxContext9();
    Object* device = GameDevice9();
    if (!device) return;
    if (!GuardedCall(TickTransparency, device)) {
        // A device gone from under us: it is captured again at its next set-state call.
        c.gameDevice = nullptr;
        // Cleared together with the device, since both belong to the same capture.
        c.gameSetState = nullptr;
    }
}

// ---- menu accessors

int32_t GetAntiAliasing()
{
    return __atomic_load_n(&g_live.live, __ATOMIC_RELAXED);
}

// Only files the request, with its time. TickLiveChange carries it out on the drawing thread, so
// the new level is not in the back buffer when this returns.
void SetAntiAliasing(int32_t level)
{
    AaRequestLevel(g_live, level, NowMs());
}

bool IsTransparencyAaEnabled()
{
    return g_transparency.on;
}

// Touches no device: the next GfxTickTransparencyAa sees the flag, then installs the gate or
// settles the supersampling state.
void SetTransparencyAaEnabled(bool on)
{
    g_transparency.on = on;
}
