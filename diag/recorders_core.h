#pragma once
// The rules of the crash-sound and prompt traces, Windows-free: how a host object is described,
// which stack values are return addresses, and the per-car trigger verdicts. Host memory comes
// through a reader the caller gives (the guarded reads in the DLL, a fake map in the tests).
#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/host_reader.h"

// The host's Vehicle method table: a described car carries its name, place and locomotion.
constexpr uint32_t kRecordersVehicleVtable = 0x60832C;
// Where a class name or method table may lie: inside the host's image past its first byte.
constexpr uint32_t kRecordersImageFirst = 0x400001, kRecordersImageLast = 0x6FFFFF;

// "(none)" for a pointer at or below 0xFFFF; else the address, the class name from the host's
// run-time type information and the 64-bit uid at +8; a Vehicle adds its name, position and
// the dword at +388. At most 200 characters.
std::string DescribeHostObject(uint32_t object, const HostReader& r);

// At most `max` printable characters of the text at `at` (stops at the first other byte);
// empty when unreadable.
std::string ReadPrintable(uint32_t at, size_t max, const HostReader& r);

// The first (up to) five return addresses among `count` stack dwords: values inside the host's
// code (0x401000..0x5F2FFF) whose byte 5 before is a call (E8). Missing ones are 0.
constexpr size_t kPromptReturnAddresses = 5;
constexpr size_t kPromptStackDwords = 120;
void FindReturnAddresses(const uint32_t* stack, size_t count, const HostReader& r,
                         uint32_t out[kPromptReturnAddresses]);

// The last trigger verdict of up to 40 cars.
constexpr size_t kVerdictCars = 40;
struct VerdictTable {
    uint32_t car[kVerdictCars] = {};
    uint8_t verdict[kVerdictCars] = {};
};
enum class VerdictNote {
    Stored,   // a car seen for the first time: kept, no line
    Same,     // as stored: nothing
    Changed,  // stored anew: counted and (within the cap) logged
    NoRoom,   // a new car and every entry taken: nothing
};
VerdictNote NoteVerdict(VerdictTable& table, uint32_t car, uint8_t verdict);

// Caps of the traces' lines.
constexpr unsigned long kCrashSoundLines = 300;
constexpr unsigned long kBottomOutLines = 300;
constexpr unsigned long kHandlerLines = 60;
constexpr unsigned long kVerdictLines = 400;
