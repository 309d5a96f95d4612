// ZoneRequest: the record of event 77 and the call into RenderManager::HandleEvent.
#include "world/zone_request.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/plausible.h"

namespace {

// Hands the host a zone-load record by calling its event handler directly. Both senders read the
// manager pointer afresh, check the listener's vtable and raise g_ownRequests around the call; one
// builds the record from a list copied into static storage, the other passes the caller's record
// through. A single set of storage serves SendZoneRequest, so a request overwrites the one before.
constexpr uintptr_t kRenderManager = 0x6C87B4;
constexpr uint32_t kListenerVtable = 0x60BFC0;  // RenderManager + 8: the event listener
constexpr uintptr_t kHandleEvent = 0x4A96D0;    // RenderManager::HandleEvent, thiscall (event, data)
constexpr uint32_t kLayers = 0x1C;
constexpr uint32_t kLayerIndex = 0x40;

// The request storage: in this image, alive after the call, for the host to keep pointers to.
uint8_t g_record[kZoneRequestSize];
WholeMapList g_names;
uint32_t g_emptyList;
// A count and not a flag, so that a request sent from inside another's call leaves it above zero
// until the outer one returns.
volatile LONG g_ownRequests;

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// thiscall: ECX the listener, the event and the record on the stack, popped by the host.
void CallHandleEvent(uint32_t listener, uint32_t event, uint32_t record)
{
    uint32_t fn = kHandleEvent;
    // Both arguments sit in registers because the first push moves ESP, which would shift a
    // stack-relative operand. ECX and EAX are in-out as the callee may change them.
    __asm__ volatile(
        "pushl %[record]\n\t"
        "pushl %[event]\n\t"
        "call *%[fn]\n\t"
        : "+c"(listener), [fn] "+a"(fn)
        : [record] "r"(record), [event] "r"(event)
        : "edx", "memory", "cc");
}

}  // namespace

bool RenderManagerIdentityOk(uint32_t* vtableFound)
{
    const uint32_t rm = SafeReadDword(kRenderManager);
    if (!IsPlausibleAboveImageBase(rm)) {
        if (vtableFound) *vtableFound = 0;
        return false;
    }
    const uint32_t vt = SafeReadDword(rm + 8);
    if (vtableFound) *vtableFound = vt;
    return vt == kListenerVtable;
}

ZoneRequestResult SendZoneRequest(const WholeMapList& list, uint32_t* vtableFound)
{
    const uint32_t rm = SafeReadDword(kRenderManager);
    // This exit leaves vtableFound unwritten; the identity check after it fills it, on success
    // too.
    if (!IsPlausibleAboveImageBase(rm)) return ZoneRequestResult::NoRenderManager;
    if (!RenderManagerIdentityOk(vtableFound)) return ZoneRequestResult::IdentityFailed;
    if (list.count == 0) return ZoneRequestResult::Empty;
    if (&list != &g_names) g_names = list;
    g_emptyList = 0;
    FillZoneRequest(g_record, Addr(g_names.offsets), static_cast<uint32_t>(g_names.count), Addr(&g_emptyList),
                    Addr(g_names.text));
    InterlockedIncrement(&g_ownRequests);
    CallHandleEvent(rm + 8, kZoneRequestEvent, Addr(g_record));
    InterlockedDecrement(&g_ownRequests);
    return ZoneRequestResult::Sent;
}

ZoneRequestResult SendZoneRequestRecord(const uint8_t* record, uint32_t* vtableFound)
{
    const uint32_t rm = SafeReadDword(kRenderManager);
    if (!IsPlausibleAboveImageBase(rm)) return ZoneRequestResult::NoRenderManager;
    if (!RenderManagerIdentityOk(vtableFound)) return ZoneRequestResult::IdentityFailed;
    InterlockedIncrement(&g_ownRequests);
    CallHandleEvent(rm + 8, kZoneRequestEvent, Addr(record));
    InterlockedDecrement(&g_ownRequests);
    return ZoneRequestResult::Sent;
}

long GetOwnZoneRequestDepth()
{
    return g_ownRequests;
}

uint32_t CurrentRenderLayer()
{
    const uint32_t rm = SafeReadDword(kRenderManager);
    if (!IsPlausibleAboveImageBase(rm)) return 0;
    uint32_t index = 0;
    // Nine slots: index 8 reads 0x1C + 32 = 0x3C, the last dword before the index itself at 0x40.
    if (!TryReadDword(rm + kLayerIndex, &index) || index > 8) return 0;
    const uint32_t layer = SafeReadDword(rm + kLayers + 4 * index);
    return IsPlausibleAboveImageBase(layer) ? layer : 0;
}
