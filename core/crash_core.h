#pragma once
// The crash report's and the host-executable report's rules without Windows: which addresses
// are host code, the report's byte and stack texts, the digest's verdict, when the scan of the
// host's code is due, and the regions in which the code in memory differs from the file.
#include <cstddef>
#include <cstdint>

// Host code, for marking stack words: 0x00401000..0x006D3FFF inclusive.
constexpr uint32_t kHostCodeFirst = 0x00401000;
constexpr uint32_t kHostCodeLast = 0x006D3FFF;
bool IsHostCode(uint32_t address);

// Bytes as "%02X " each.
void FormatHexBytes(const uint8_t* bytes, size_t count, char* out, size_t size);

// One word read from the stack; `readable` false for one that could not be read.
struct StackWord {
    uint32_t value;
    bool readable;
};
// The stack line's text: each word "%08lX", with "*" after a word in host code, or "????????"
// for one that could not be read, separated by one blank; no further word once the text has
// reached kStackTextLimit characters.
constexpr size_t kStackTextLimit = 304;
void FormatStackWords(const StackWord* words, size_t count, char* out, size_t size);

// A digest the host executable may have, with the verdict its line then carries.
struct ReferenceDigest {
    const char* md5;      // 32 lower-case hexadecimal characters
    const char* verdict;  // "  OK", "  OK (LAA-patched)"
};
// The digest line's expected text (the first reference, the retail build's) and verdict: the
// verdict of the reference equal to `md5` without regard to case, "  <-- MISMATCH" when none
// is, and "  (no reference digest)" when there is no reference to compare with.
const char* ExpectedDigest(const ReferenceDigest* references, size_t count);
const char* DigestVerdict(const char* md5, const ReferenceDigest* references, size_t count);

// The exe scan's poll: it runs once, 8000 ms after the first poll.
struct ExeScanClock {
    bool started = false;
    bool done = false;
    uint32_t firstTick = 0;
};
constexpr uint32_t kExeScanDelayMs = 8000;
// True exactly once: on the first poll at least kExeScanDelayMs after the first (tick counts
// wrap around).
bool ExeScanDue(ExeScanClock& clock, uint32_t nowTick);

// A run of host code that differs from the file: from a differing byte on until 8 equal bytes
// in a row (or the end); `first` and `last` are its first and last differing addresses.
struct DiffRegion {
    uint32_t first, last;
    uint32_t length() const { return last - first + 1; }
};
struct DiffTotals {
    uint32_t regions;
    uint32_t bytes;  // bytes that differ
};
constexpr size_t kEqualBytesEndingARegion = 8;
// Compares `count` bytes of memory with the file's; `address` is the first byte's host address.
// Each region goes to `onRegion` (when given) in address order.
DiffTotals ScanDifferences(const uint8_t* memory, const uint8_t* file, size_t count, uint32_t address,
                           void (*onRegion)(const DiffRegion& region, void* context), void* context);
