#pragma once
// What the stand-in hook library's files share: its record, the host's command line, and its
// writes into host code.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Appends one line to hacks_record.txt beside the library: a tag, then key=value fields.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The value after `option` on the host's command line (quotes and blanks skipped), or null.
const char* Option(const char* option);
// The library's own module.
HMODULE Self();
// The library's own import slot of `function` (by name from KERNEL32), null when it has none.
uintptr_t* KernelImportSlot(const char* function);
// Writes host code as the launcher does: VirtualProtect to make it writable, the bytes (with
// WriteProcessMemory, or a plain copy in the build without that import), the old protection
// back, FlushInstructionCache. Every write is recorded ("write").
bool WriteHost(uintptr_t at, const void* bytes, size_t n);
// Up to 12 bytes as hex digits, as the record gives them.
std::string HexBytes(const void* bytes, size_t n);
// The launcher's writes the patch watch sees (writes.cpp): the three import slots of its writes
// recorded at load (frame 0) and whenever they change; --hacks-writes made in a frame;
// --hacks-add-character's add from the library's own code; whether the writes are done.
void RecordWriteSlots(int frame);
void HacksWritesFrame(int frame);
// --hacks-bad-slot: the library's GetModuleHandleW import slot given a data pointer at load.
void SpoilLookupSlot();
// The frame the host last announced (from 1; 0 before the first).
int CurrentFrame();
// The launcher's code hook at a host function (jump.cpp): put in at load, its calls recorded
// at unload.
void InstallHacksJump();
void ReportHacksJump();
// The launcher's larger trigger-volume list (addtrigger.cpp): AddTrigger's store rewritten at load.
void InstallHacksAddTrigger();
// The launcher's traffic groups (groups.cpp): laid out at load, their maxima recorded at unload.
void LayTrafficGroups();
void ReportTrafficGroups();
// The launcher's frame limiter (limiter.cpp): set up at load with --hacks-limiter, a wait in
// every frame once it runs.
void StartLimiter();
void LimiterFrame(int frame);
