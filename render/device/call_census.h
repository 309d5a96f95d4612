#pragma once
// The Direct3D 9 device call census: counts every call on the game device per method and per
// calling thread (the render thread or any other), the lock flags of buffer Lock and texture
// LockRect calls and the Issue and GetData calls of queries, and reports a window every 5 s
// under the command queue's tag. Switched by [debug] cmdq_census; never while [debug] d3d_queue
// asks for the queue. Once on, on for the rest of the process.
#include <cstdint>

#include "render/device/d3d_abi.h"

// Device capture calls this on the thread that owns the device, after the command queue.
void InstallCallCensus(d3d::Object* device);
// The service thread's poll: the report every 5 s.
void PollCallCensus();
void ReportCallCensus(uint32_t windowMs);
// Counts the lock and query methods of the buffer, texture and query classes the device makes
// (the resource-class probe, resource_probe.h); run by the first installation.
void CensusResourceClasses(d3d::Object* device);
bool IsCallCensusOn();
