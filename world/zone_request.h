#pragma once
// The one way every streaming feature asks the host to load zone files: a ZoneRequest record
// passed with event 77 (DYNAMIC_ZONE) to RenderManager::HandleEvent. The record, its offsets
// and its names stay in this DLL's own static storage, so that they outlive the call and so
// that whoever looks at RenderManager + 0x58 can tell the system's own loads from the host's.
// Main thread.
#include <cstdint>

#include "world/residency_core.h"

enum class ZoneRequestResult { Sent, NoRenderManager, IdentityFailed, Empty };
// Checks the RenderManager's identity, copies the list into the request storage and raises
// the own-request count around the host's call. `vtableFound` gets the dword seen at the
// manager + 8 when the identity check fails.
ZoneRequestResult SendZoneRequest(const WholeMapList& list, uint32_t* vtableFound = nullptr);
// Sends a record the caller filled (kZoneRequestSize bytes, in storage that outlives the host's
// queueing of it), after the same checks, with the own-request count raised around the call.
ZoneRequestResult SendZoneRequestRecord(const uint8_t* record, uint32_t* vtableFound = nullptr);
// Whether the RenderManager exists and passes its identity check (the dword at + 8).
bool RenderManagerIdentityOk(uint32_t* vtableFound = nullptr);
// Above zero while one of our requests is inside the host. Any thread reads it.
long GetOwnZoneRequestDepth();
// The current render layer of the RenderManager (+ 0x1C + 4 x the index at + 0x40), 0 when
// there is none that is plausible.
uint32_t CurrentRenderLayer();
